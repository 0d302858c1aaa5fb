// Everything the inventory service hands the optics manager is outside input: acknowledgements, id and
// acknowledgement counts that disagree, keys and cookies that are missing, stale or foreign, and discovered
// endpoint lists (negative and large counts, undecodable bytes). The answers are built from the fuzz input and
// handed to the callbacks the service would call; nothing may be read past an array, and every key is released.
//
// Input: a sequence of steps, each a kind byte and its fields (see step()); the answers' re-sends and retries are
// dispatched before the input ends (the retry timer on the virtual clock).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/cpmi/cpmi_ctl.h"
#include "optics_core.h"
#include "optics_hw_status_alarms.h"
#include "optics_inventory.h"
#include "optics_shmem_internal.h"
#include "optics_startup.h"

namespace {

struct Reader {
  const uint8_t *p;
  size_t n;
  template <class T>
  bool get(T &v) {
    if (n < sizeof v) return false;
    memcpy(&v, p, sizeof v);
    p += sizeof v;
    n -= sizeof v;
    return true;
  }
};

void *g_levm, *g_evm, *g_handle;

inv_eid tagged(uint32_t tag, uint32_t n, uint8_t levels) {
  inv_eid e{};
  e.level_count = levels;
  const uint32_t w[2] = {tag, n << 8};
  for (int i = 0; i < 2; ++i)
    for (int b = 0; b < 4; ++b) e.level[i][b] = (uint8_t)(w[i] >> (24 - 8 * b));
  return e;
}

void setup_once() {
  optics_wire_parts();  // the parts' hooks, as start-up hands them down
  if (g_levm != nullptr) return;
  hostos_clock_set_virtual(1);
  g_levm = levm_create("cpmi_fuzz");
  g_evm = event_manager_create(0, "cpmi_fuzz_main", 0, nullptr);
  if (g_levm == nullptr || g_evm == nullptr || cpmi_handle_create(&g_handle, g_levm, 0) != 0) abort();
  cpmi_set_resp_register_eid_callback(g_handle, optics_inv_cpmi_resp_register_eid_cb);
  cpmi_set_resp_register_container_eid_callback(g_handle, optics_inv_cpmi_resp_register_container_eid_cb);
  cpmi_set_resp_register_fru_type_callback(g_handle, optics_inv_cpmi_resp_register_fru_type_cb);
  cpmi_set_resp_unregister_fru_type_callback(g_handle, optics_inv_cpmi_resp_unregister_fru_type_cb);
}

void setup_records() {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  optics_driver_ctx_reset_records();
  optics_fpd_devs_reset();
  ctx->evh = g_evm;
  ctx->cpmi_handle = (uint64_t)(uintptr_t)g_handle;
  ctx->cpmi_connected = 1;
  optics_card_ctx &card = ctx->card[0];
  card.present = 1;
  card.slot = 1;
  card.num_controllers = 1;
  Optics_Ctrl_ctx &ctl = card.controller[0];
  ctl.card = &card;
  ctl.num_ports = 8;
  for (uint32_t j = 0; j < OPTICS_MAX_PORTS; ++j) {
    ctl.optics[j].port = (uint8_t)j;
    ctl.optics[j].controller = &ctl;
    const inv_eid c = tagged(0x21, j, 2);
    if (inv_util_convert_eid_to_morl_eid(&c, &ctl.optics[j].container_eid) != INV_UTIL_OK) abort();
  }
}

void release_records() {
  for (optics_card_ctx &card : optics_get_driver_ctx()->card)
    for (Optics_Ctrl_ctx &ctl : card.controller)
      for (optics_ctx &p : ctl.optics) {
        inv_util_free_morl_tsi(&p.container_eid);
        optics_inv_release_module_eids(&p);
      }
}

// A key as a service could return it: none, a valid one, or one naming nothing.
void *key_from(Reader &r) {
  uint8_t kind = 0, card = 0, ctrl = 0, port = 0;
  if (!r.get(kind) || !r.get(card) || !r.get(ctrl) || !r.get(port)) return nullptr;
  if (kind % 3 == 0) return nullptr;
  auto *k = static_cast<optics_inv_key *>(malloc(sizeof(optics_inv_key)));
  if (k == nullptr) return nullptr;
  *k = kind % 3 == 1 ? optics_inv_key{0, 0, (uint8_t)(port % 8)} : optics_inv_key{card, ctrl, port};
  return k;
}

// A cookie: none, a port record, a pointer into the middle of one, or a number.
void *cookie_from(Reader &r) {
  uint8_t kind = 0;
  uint32_t v = 0;
  if (!r.get(kind) || !r.get(v)) return nullptr;
  optics_ctx *ports = optics_get_driver_ctx()->card[0].controller[0].optics;
  switch (kind % 4) {
    case 0: return nullptr;
    case 1: return &ports[v % OPTICS_MAX_PORTS];
    case 2: return reinterpret_cast<uint8_t *>(&ports[v % OPTICS_MAX_PORTS]) + 1 + v % 64;
    default: return reinterpret_cast<void *>((uintptr_t)v);
  }
}

bool eid_answer(Reader &r) {
  int8_t rc = 0;
  uint16_t eids = 0, acks = 0;
  uint8_t levels = 0;
  if (!r.get(rc) || !r.get(eids) || !r.get(acks) || !r.get(levels)) return false;
  eids %= 600;
  acks %= 600;
  std::vector<morl_eid> ids(eids);
  for (uint16_t i = 0; i < eids; ++i) {
    const inv_eid e = tagged(0x30, i, (uint8_t)(levels % 18));
    if (inv_util_convert_eid_to_morl_eid(&e, &ids[i]) != INV_UTIL_OK) ids[i] = morl_eid{};
  }
  std::vector<uint32_t> ack(acks);
  for (uint32_t &a : ack) {
    uint8_t b = 0;
    if (!r.get(b)) break;
    a = b;
  }
  const cpmi_answer ans{0, eids, ids.empty() ? nullptr : ids.data(), acks, ack.empty() ? nullptr : ack.data(),
                        nullptr};
  optics_inv_cpmi_resp_register_eid_cb(g_handle, &ans, 0, rc, reinterpret_cast<void *>((uintptr_t)levels));
  for (morl_eid &m : ids) inv_util_free_morl_tsi(&m);
  return true;
}

bool keyed_answer(Reader &r, uint8_t which) {
  int8_t rc = 0;
  uint8_t ack = 0;
  if (!r.get(rc) || !r.get(ack)) return false;
  void *key = key_from(r);
  const cpmi_answer ans{ack, 0, nullptr, 0, nullptr, nullptr};
  switch (which) {
    case 0: optics_inv_cpmi_resp_register_container_eid_cb(g_handle, &ans, 0, rc, key); break;
    case 1: optics_inv_cpmi_resp_register_fru_type_cb(g_handle, &ans, 0, rc, key); break;
    default: optics_inv_cpmi_resp_unregister_fru_type_cb(g_handle, &ans, 0, rc, key); break;
  }
  return true;
}

bool cookie_answer(Reader &r) {
  int8_t rc = 0;
  uint8_t ack = 0, which = 0;
  if (!r.get(rc) || !r.get(ack) || !r.get(which)) return false;
  void *cookie = cookie_from(r);
  const cpmi_answer ans{ack, 0, nullptr, 0, nullptr, nullptr};
  if (which & 1)
    optics_inv_cpmi_resp_report_eeprom_data_cb(g_handle, &ans, 0, rc, cookie);
  else
    optics_inv_cpmi_resp_update_fru_prefix_cb(g_handle, &ans, 0, rc, cookie);
  optics_inv_cpmi_resp_report_fpga_data_cb(g_handle, (which & 2) ? nullptr : &ans, 0, rc, nullptr);
  return true;
}

bool endpoints(Reader &r) {
  int16_t count = 0;
  uint8_t entries = 0;
  if (!r.get(count) || !r.get(entries)) return false;
  std::vector<cpmi_ds_info> list(entries);
  std::vector<std::vector<uint8_t>> bytes(entries);
  std::vector<std::vector<cpmi_ds_attr>> attrs(entries);
  for (uint8_t i = 0; i < entries; ++i) {
    uint8_t len = 0, nattr = 0;
    int32_t scope = 0;
    if (!r.get(len) || !r.get(scope) || !r.get(nattr)) break;
    bytes[i].resize(len);
    for (uint8_t &b : bytes[i]) r.get(b);
    attrs[i].resize(nattr % 4);
    for (cpmi_ds_attr &a : attrs[i]) r.get(a);
    list[i].endpoint = bytes[i].data();
    list[i].endpoint_len = len;
    list[i].scope = scope;
    list[i].attr_count = (uint32_t)attrs[i].size();
    list[i].attrs = attrs[i].empty() ? nullptr : attrs[i].data();
  }
  // The count the service claims never exceeds the list it hands over.
  const int claimed = count < 0 ? count : (count > entries ? entries : count);
  optics_inv_cpmi_ds_endpoint_filter_cb(g_handle, list.empty() ? nullptr : list.data(), claimed);
  return true;
}

bool fpga_request(Reader &r) {
  uint8_t with = 0;
  uint32_t id = 0;
  if (!r.get(with) || !r.get(id)) return false;
  morl_eid m{};
  const inv_eid e = tagged(0x40, id, 2);
  if (inv_util_convert_eid_to_morl_eid(&e, &m) != INV_UTIL_OK) m = morl_eid{};
  optics_inv_cpmi_get_fpga_data_cb(g_handle, (with & 1) ? &m : nullptr, id);
  inv_util_free_morl_tsi(&m);
  return true;
}

// A module whose identity blocks, type name and polled version word come from the input: the EEPROM report, the
// version-change check and the OID lookup read them only within their records.
bool identity(Reader &r) {
  uint8_t port = 0, first_party = 0, len = 0;
  if (!r.get(port) || !r.get(first_party) || !r.get(len)) return false;
  optics_ctx &p = optics_get_driver_ctx()->card[0].controller[0].optics[port % 8];
  for (uint8_t *blk : {p.hw_info, p.hw_info2})
    for (size_t i = 0; i < OPTICS_HW_INFO_SIZE && i < len; ++i) r.get(blk[i]);
  for (char &c : p.optics_type_str) r.get(c);
  p.first_party = first_party & 1;
  p.state = OPTICS_STATE_PRESENT;
  const inv_eid id = tagged(0x52, port, 2);
  inv_util_free_morl_tsi(&p.idprom_eid);
  if (inv_util_convert_eid_to_morl_eid(&id, &p.idprom_eid) != INV_UTIL_OK) p.idprom_eid = morl_eid{};
  optics_hw_status_alarms rec{};
  r.get(rec.eeprom_version);
  r.get(rec.eeprom_valid2133);
  optics_inv_report_eeprom(g_handle, &p);
  optics_inv_eeprom_changed(&p, &rec);
  optics_inv_update_oid(g_handle, &p, optics_inv_oid_table);
  return true;
}

bool step(Reader &r) {
  uint8_t kind = 0;
  if (!r.get(kind)) return false;
  switch (kind % 8) {
    case 7: return identity(r);
    case 0: return eid_answer(r);
    case 1: return keyed_answer(r, 0);
    case 2: return keyed_answer(r, 1);
    case 3: return keyed_answer(r, 2);
    case 4: return cookie_answer(r);
    case 5: return endpoints(r);
    default: return fpga_request(r);
  }
}

void drain() {
  for (int round = 0; round < 4; ++round) {
    hostos_evm_run_until_idle(hostos_evm_of(g_levm));
    hostos_clock_advance_ms(5000);
    hostos_evm_run_until_idle(g_evm);
  }
  hostos_evm_run_until_idle(hostos_evm_of(g_levm));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup_once();
  hostos_ctl_reset_all();
  setup_records();
  optics_inv_eid_retry_reset();
  Reader r{data, size};
  for (int steps = 0; steps < 64 && step(r); ++steps) {
  }
  // Refused entity ids are retried without end while refused; the simulated service accepts every retry.
  drain();
  release_records();
  optics_inv_eid_retry_reset();
  return 0;
}
