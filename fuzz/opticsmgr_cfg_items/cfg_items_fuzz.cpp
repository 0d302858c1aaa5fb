// Configuration items from the database into the optics item handlers on a described card (slot 3, four ports):
// the input picks a registered path, the interface name or keys in it, the event bits, options and the values; the
// item goes through the database stand-in's commit and backend into the real handlers, a held batch is resumed or
// abandoned, and the same item, built directly with the input's batch position, meets the breakout and speed apply
// handlers and the abort handlers. Nothing may crash, read past a value or leak.
//
// Input: selector, event, options, item number, batch size, flags, then up to four fields separated by 0x00: the
// interface name or key text, the old, the new and the delete value; then, optionally, three 32-bit port-mode keys
// (start port, end port, controller) and two 8-bit quad keys (controller, quad) with which the port-mode and quad
// handlers are called directly, the quad batch at the input's item number and batch size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostos/platform/platform.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "optics_config.h"
#include "optics_queue.h"
#include "tests/opticsmgr/support/queue_rig.h"

namespace {

constexpr uint32_t kPorts = 4;

// The registered paths, each with the place of the input's text.
std::string item_path(uint8_t sel, const std::string &t, const std::string &own, const std::string &card) {
  const std::string ifp = "/cfg/if/act/" + t;
  switch (sel % 12) {
    case 0: return ifp + "/Breakout/breakout";
    case 1: return ifp + "/Xponder/xponder";
    case 2: return ifp + "/MediaType/media-type";
    case 3: return ifp + "/optics_dac/dac";
    case 4: return ifp + "/Speed/speed";
    case 5: return ifp + "/Speed/breakout";
    case 6: return card + "quad_config/" + t + "/1/mode/speed";
    case 7: return own + "port_config/" + t + "/0/1/mode/speed";
    case 8: return own + "optics/fan/control/offset";
    case 9: return card + "flex_group/" + t + "/speed";
    case 10: return ifp + "/Optics/modulation/0x2";
    default: return ifp + "/Optics/modulation/0x3";
  }
}

std::string own_path() {
  uint32_t nodeid = 0;
  char name[256] = {0};
  if (platform_get_my_nodeid(&nodeid) != 0 || platform_get_node_name_from_nodeid(nodeid, name, sizeof name) != 0)
    return "/cfg/node/act/none/";
  return std::string("/cfg/node/act/") + (name + 4) + "/";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  optest::QueueRig &g = optest::queue_rig(1, kPorts);
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  optics_card_ctx &card = ctx->card[0];
  card.nodeid = nodeid_create(0, 3, 0);
  ctx->instance_valid = 0;
  static const std::string own = own_path();
  const std::string card_path = "/cfg/node/act/0_3_CPU0/";
  for (uint32_t q = 0; q < kPorts; ++q) {
    optics_ctx *p = g.port(0, q);
    p->ifhandles[0] = 0x100 + q;
    p->ifh_count = 1;
    p->media_type = 0;
    p->media_type_sysdb_batch = nullptr;
  }

  // A fresh database with the manager's registrations each time.
  hostos_sysdb_ctl_reset();
  ctx->sysdb_if_bind = nullptr;
  card.quad_bind = card.flex_bind = nullptr;
  if (optics_sysdb_cfg_init(g.evm) != 0) abort();
  g.run();

  size_t pos = 0;
  auto byte = [&] { return pos < size ? data[pos++] : uint8_t{0}; };
  const uint8_t sel = byte(), event = byte(), options = byte(), item_num = byte(), batch = byte(), flags = byte();
  std::vector<std::string> fields(4);
  for (size_t f = 0; f < fields.size() && pos < size; ++f) {
    while (pos < size && data[pos] != 0) fields[f].push_back(static_cast<char>(data[pos++]));
    pos++;
  }
  const std::string path = item_path(sel, fields[0], own, card_path);
  // Numbers are their first bytes; texts are the field as it stands (no NUL).
  auto val = [&](const std::string &f, bool as_number) {
    if (f.empty() && (flags & 1) == 0) return hostos_sysdb_val{};
    return hostos_sysdb_val{as_number ? SYSDB_DATATYPE_UINT32 : SYSDB_DATATYPE_STRING, f.data(),
                            static_cast<uint32_t>(f.size())};
  };
  const bool number = (flags & 2) != 0;
  hostos_sysdb_commit_item it{};
  it.path = path.c_str();
  it.event = event;
  it.old_v = val(fields[1], number);
  it.new_v = val(fields[2], number);
  it.del_v = val(fields[3], number);
  it.options = options;
  const uint64_t id = hostos_sysdb_ctl_commit(&it, 1);
  g.run();
  hostos_sysdb_commit_info info{};
  if (id != 0 && hostos_sysdb_ctl_commit_info(id, &info) == 0 && info.held != nullptr) {
    if (flags & 4)
      hostos_sysdb_ctl_abort(id);
    else
      optics_sysdb_resume(info.held);
    g.run();
  }

  // Keys straight from the input into the port-mode and quad handlers (any value: beyond the controller, end before
  // start, controller 16 or more, quad numbers beyond the count).
  uint32_t pk[3] = {0, 1, 0};
  uint8_t qk[2] = {0, 0};
  for (uint32_t &k : pk)
    for (int b = 0; b < 4 && pos < size; ++b) k = (k & ~(0xffu << (8 * b))) | (uint32_t)data[pos++] << (8 * b);
  for (uint8_t &k : qk) k = byte();
  sysdb_vrfn_item_t *direct = hostos_sysdb_ctl_item_build(path.c_str(), event, &it.old_v, &it.new_v, &it.del_v,
                                                          options, flags, item_num, batch);
  void *port_keys[3] = {&pk[0], &pk[1], &pk[2]};
  void *quad_keys[2] = {&qk[0], &qk[1]};
  char *msg = nullptr;
  uint32_t accepted = 0;
  (void)optics_cfg_port_mode_verify(direct, &msg, &accepted, nullptr, port_keys);
  free(msg);
  msg = nullptr;
  (void)optics_cfg_port_mode_apply(direct, nullptr, port_keys);
  (void)optics_cfg_quad_verify(direct, &msg, &accepted, nullptr, quad_keys);
  free(msg);
  (void)optics_cfg_quad_apply(direct, nullptr, quad_keys);
  g.run();

  // The same item with the input's batch position, straight into the abort handlers.
  sysdb_vrfn_item_t *built = hostos_sysdb_ctl_item_build(path.c_str(), event, &it.old_v, &it.new_v, &it.del_v,
                                                         options, 1, item_num, batch);
  // The breakout and speed apply handlers with that batch position: gathered batches, a last item without a
  // first, a sequence number that drops an older batch.
  sysdb_backend_ifname_t rec{};
  snprintf(rec.name, sizeof rec.name, "%s", fields[0].c_str());
  void *keys[1] = {&rec};
  if (sel % 12 == 0 || sel % 12 == 1) (void)optics_cfg_breakout_apply(built, nullptr, keys);
  if (sel % 12 == 4) (void)optics_cfg_speed_apply(built, nullptr, keys);
  if (sel % 12 == 5) (void)optics_cfg_speed_bo_apply(built, nullptr, keys);
  optics_cfg_breakout_backend_abort(built);
  optics_cfg_speed_abort(built);

  g.drain();
  g.run();
  optics_cfg_batches_reset();
  for (uint32_t q = 0; q < kPorts; ++q) g.port(0, q)->media_type_sysdb_batch = nullptr;
  return 0;
}
