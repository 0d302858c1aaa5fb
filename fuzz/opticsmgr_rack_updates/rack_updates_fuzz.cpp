// The standby's rack-scope client fed what a peer or the service directory may send: endpoint lists with any
// kinds, encoded endpoints and attributes, then encoded op-type and module insertion/removal updates on the chosen
// connection or a foreign one. Nothing may crash, read past an attribute or write a record outside the checked
// ranges (every port keeps an interface count the handle array holds).
//
// Input: byte 0 bit 0 puts a well-formed entry of the active (partner node, "optics_driver_0") first; byte 1 the
// entry count (0-3); per entry: kind, endpoint length (0-31) and bytes, attribute count (0-3, 0xff: NULL array
// with count 1), per attribute type, flags and 32 value bytes (no terminator promised); then messages, each a
// selector byte (bit 0: OIR event, bit 1: foreign connection), a length byte and that many bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/private_root.h"
#include "hostos/evm/evm.h"
#include "hostos/platform/platform.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/optics_srv/optics_srv_ctl.h"
#include "optics_core.h"
#include "optics_ha.h"
#include "optics_startup.h"

namespace {

constexpr size_t kValueLen = 32;
uint32_t g_partner = 0;
std::vector<optics_port_restart_rec> g_restart(OPTICS_MAX_CTRL * OPTICS_MAX_PORTS);
uint8_t g_ea_shmem[OPTICS_EA_SHMEM_SIZE];

void setup() {
  optics_wire_parts();  // the parts' hooks, as start-up hands them down
  static bool done = false;
  if (done) return;
  done = true;
  fuzzsupport::use_private_root("rack_fuzz");
  hostos_platform_set("partner_slot", "9");
  if (platform_get_my_partner_node(&g_partner) != 0) abort();
  optics_driver_ctx *d = optics_get_driver_ctx();
  d->instance_valid = 1;
  d->instance = 0;
  d->ha_role = OPTICS_HA_ROLE_STANDBY;
  d->evh = hostos_evm_new("rack_fuzz");
  d->ea_shmem = g_ea_shmem;
  optics_card_ctx &card = d->card[0];
  card.present = 1;
  card.slot = 4;
  for (uint32_t c = 0; c < OPTICS_MAX_CTRL; ++c)
    for (uint32_t p = 0; p < OPTICS_MAX_PORTS; ++p) {
      card.controller[c].optics[p].port = (uint8_t)p;
      card.controller[c].optics[p].restart_rec = &g_restart[c * OPTICS_MAX_PORTS + p];
    }
}

struct Reader {
  const uint8_t *p;
  size_t left;
  bool take(size_t n, const uint8_t **out) {
    if (n > left) return false;
    *out = p;
    p += n;
    left -= n;
    return true;
  }
  int byte() {
    const uint8_t *b;
    return take(1, &b) ? *b : -1;
  }
};

// The storage behind one endpoint-list entry.
struct Entry {
  std::vector<uint8_t> endpoint;
  std::vector<optics_srv_ds_attr> attrs;
  std::vector<std::vector<char>> values;
  std::vector<size_t> lens;
  optics_srv_ds_entry e{};
};

void add_active(std::vector<Entry> &entries) {
  Entry en;
  en.endpoint.resize(hostos_optics_srv_ctl_encode_endpoint(g_partner, 1, 2, nullptr, 0));
  hostos_optics_srv_ctl_encode_endpoint(g_partner, 1, 2, en.endpoint.data(), en.endpoint.size());
  en.values.emplace_back(kValueLen, '\0');
  memcpy(en.values.back().data(), "optics_driver_0", 15);
  en.attrs.push_back(optics_srv_ds_attr{OPTICS_SRV_DS_ATTR_NAME, 0, nullptr, OPTICS_SRV_DS_ATTR_VALUE_PRESENT, {}});
  en.lens.push_back(kValueLen);
  en.e.kind = OPTICS_SRV_DS_KIND_USABLE;
  en.e.attr_count = 1;
  entries.push_back(std::move(en));
}

bool read_entry(Reader &r, std::vector<Entry> &entries) {
  Entry en;
  const int kind = r.byte(), len = r.byte();
  if (kind < 0 || len < 0) return false;
  const uint8_t *b;
  if (!r.take((size_t)len % 32, &b)) return false;
  en.endpoint.assign(b, b + len % 32);
  en.e.kind = (uint32_t)kind % 3;
  const int count = r.byte();
  if (count < 0) return false;
  if (count == 0xff) {
    en.e.attr_count = 1;  // a count without an array
    entries.push_back(std::move(en));
    return true;
  }
  for (int a = 0; a < count % 4; ++a) {
    const int type = r.byte(), flags = r.byte();
    if (type < 0 || flags < 0 || !r.take(kValueLen, &b)) return false;
    en.values.emplace_back(b, b + kValueLen);
    en.attrs.push_back(optics_srv_ds_attr{(uint32_t)type % 12, 0, nullptr, (uint32_t)flags, {}});
    en.lens.push_back(kValueLen);
  }
  en.e.attr_count = (uint32_t)en.attrs.size();
  entries.push_back(std::move(en));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup();
  Reader r{data, size};
  const int mode = r.byte(), count = r.byte();
  if (mode < 0 || count < 0) return 0;
  std::vector<Entry> entries;
  if (mode & 1) add_active(entries);
  for (int i = 0; i < count % 4; ++i)
    if (!read_entry(r, entries)) break;
  std::vector<optics_srv_ds_entry> list;
  std::vector<const size_t *> lens;
  for (Entry &en : entries) {
    for (size_t a = 0; a < en.attrs.size(); ++a) en.attrs[a].value = en.values[a].data();
    en.e.endpoint = en.endpoint.empty() ? nullptr : en.endpoint.data();
    en.e.endpoint_len = (uint32_t)en.endpoint.size();
    en.e.attrs = en.attrs.empty() ? nullptr : en.attrs.data();
    list.push_back(en.e);
    lens.push_back(en.lens.empty() ? nullptr : en.lens.data());
  }
  hostos_optics_srv_ctl_reset();
  optics_rack_client_reset();
  hostos_optics_srv_ctl_set_directory(list.data(), (int)list.size(), lens.data());
  optics_driver_ctx *d = optics_get_driver_ctx();
  optics_rack_client_open();
  hostos_evm_run_until_idle(d->evh);
  hostos_optics_srv_conn conn{};
  const uint32_t chosen = hostos_optics_srv_ctl_connections(&conn, 1) > 0 ? conn.id : 0;
  const uint32_t foreign = hostos_optics_srv_ctl_add_connection(g_partner + 1);
  for (;;) {
    const int sel = r.byte(), len = r.byte();
    const uint8_t *b;
    if (sel < 0 || len < 0 || !r.take((size_t)len, &b)) break;
    const std::vector<uint8_t> msg(b, b + len);  // exactly len bytes: ASan sees any read past them
    const uint32_t on = (sel & 2) ? foreign : chosen;
    if (sel & 1)
      hostos_optics_srv_ctl_oir_event(on, msg.data(), msg.size());
    else
      hostos_optics_srv_ctl_op_type(on, msg.data(), msg.size());
    hostos_evm_run_until_idle(d->evh);
  }
  for (const Optics_Ctrl_ctx &c : d->card[0].controller)
    for (const optics_ctx &p : c.optics)
      if (p.ifh_count > OPTICS_MAX_IFH) abort();
  optics_rack_client_close();
  return 0;
}
