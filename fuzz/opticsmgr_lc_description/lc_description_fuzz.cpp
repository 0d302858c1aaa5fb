// The line-card and module descriptions are outside input: every name, level count, port index, owner and list
// length the description parser answers is built here from the fuzz input, then read through
// optics_driver_parse_lc_xml_file (name or positional mode) and optics_driver_parse_optics_xml_file. Nothing may
// be read or written past a record, and every id and handle must be released.
//
// Input: flags (bit 0 name mode, bit 1 odd ports are 400G-capable, bit 2 the card reports four 100G lanes, bit 3 a
// hook board, bit 4 repeats count in 256s), PHY count, port count, module subtype; then entities, each: kind, level
// count, two level words (4 bytes each), owner, port index (2 bytes), name form (0 raw: length and bytes; 1
// "%dGE Port%d"; 2 "%dGE Breakout Port%d/%d"; 3 "A_TEMP_PHY_%d" and a token variant; numbers 4 bytes each),
// repeat count.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "hostos/common/ctl.h"
#include "hostos/sim/invparser/invparser_ctl.h"
#include "optics_core.h"
#include "optics_inventory.h"
#include "optics_shmem_internal.h"
#include "optics_startup.h"

namespace {

constexpr uint32_t kPi = 0x11, kPd = 0x22, kModPi = 12, kModPd = 7;
constexpr size_t kMaxEntities = 65535;

struct Kind {
  uint32_t type, subtype, third;
};
constexpr Kind kKinds[] = {
    {4, 10, 0x36}, {4, 10, 0x2a}, {4, 10, 0x2b}, {4, 10, 0x09}, {4, 10, 0x27}, {4, 10, 0x28}, {4, 10, 0x0e},
    {4, 10, 0x0b}, {4, 10, 0x0d}, {4, 9, 0x44},  {8, 8, 0x19},  {6, 8, 0x13},  {4, 5, 14},    {4, 5, 28},
    {4, 5, 31},    {4, 5, 21},    {4, 5, 30},    {6, 9, 0},     {6, 9, 0x26},  {6, 8, 0x1d},  {6, 8, 0x19},
    {6, 8, 0x07},  {6, 8, 0x17},  {6, 8, 0x1f}};
constexpr size_t kModuleKind = 17;
constexpr uint32_t kSpeeds[] = {400000000, 100000000, 800000000, 40000000, 10000000,
                                25000000,  50000000,  1000000,   200000000, 0};

struct Reader {
  const uint8_t *p;
  size_t n;
  bool take(void *out, size_t len) {
    if (n < len) return false;
    memcpy(out, p, len);
    p += len;
    n -= len;
    return true;
  }
  template <class T>
  bool get(T &v) {
    return take(&v, sizeof v);
  }
};

int four_lanes(optics_pd_ctrl_id, uint8_t, optics_pd_port_cap *cap) {
  cap->answer = 1;
  cap->speed = 100000000;
  return 0;
}

// The ids of the one controller the parses fill. An id left anywhere else is lost when the records are reset, and
// the leak check reports it.
void release_ids() {
  Optics_Ctrl_ctx &ctl = optics_get_driver_ctx()->card[0].controller[0];
  for (optics_ctx &p : ctl.optics) {
    for (morl_eid *m : {&p.container_eid, &p.module_eid, &p.idprom_eid, &p.voltage_eid, &p.temp_eid})
      inv_util_free_morl_tsi(m);
    for (morl_eid &m : p.bias_eid) inv_util_free_morl_tsi(&m);
    for (morl_eid &m : p.power_eid) inv_util_free_morl_tsi(&m);
    for (morl_eid &m : p.ext_param_eid) inv_util_free_morl_tsi(&m);
  }
  for (morl_eid &m : ctl.led_eid) inv_util_free_morl_tsi(&m);
  for (optics_phy_temp_sensor &s : ctl.phy_temp_sensor) inv_util_free_morl_tsi(&s.eid);
  ctl.inv_parser_handle = nullptr;  // the parser's reset closes it
}

void setup_card(uint8_t flags, uint8_t phys, uint8_t ports) {
  optics_wire_parts();  // the parts' hooks, as start-up hands them down
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  optics_driver_ctx_reset_records();
  optics_fpd_devs_reset();
  ctx->lc_eid_by_name = flags & 1;
  optics_card_ctx &card = ctx->card[0];
  card.present = 1;
  card.slot = 1;
  card.rack = 2;
  card.board_type = (flags & 8) ? 0x7a01 : 0x3e8;
  card.num_controllers = 1;
  card.card_ops2[1] = (flags & 4) ? reinterpret_cast<optics_pd_fn>(four_lanes) : nullptr;
  Optics_Ctrl_ctx &ctl = card.controller[0];
  ctl.card = &card;
  ctl.pi_hw_type = kPi;
  ctl.pd_hw_type = kPd;
  ctl.num_phys = phys % (OPTICS_MAX_PHYS + 1);
  ctl.num_ports = ports % (OPTICS_MAX_PORTS + 1);
  ctl.has_sfp_plus = ctl.has_sfp_28 = ctl.has_sfp_56 = ctl.has_qsfp_28 = ctl.has_qsfp_dd = 1;
  for (uint32_t j = 0; j < OPTICS_MAX_PORTS; ++j) {
    optics_ctx &p = ctl.optics[j];
    p.port = (uint8_t)j;
    p.controller = &ctl;
    p.default_speed = kSpeeds[j % (sizeof kSpeeds / sizeof kSpeeds[0])];
    p.pd_port_type = ((flags & 2) && (j & 1)) ? 7 : 0;
    p.logical_slot = j;
  }
}

std::string clean(std::string s) {
  for (char &c : s)
    if (c == '|' || c == '\n' || c == '\r' || c == '\0') c = '_';
  return s;
}

bool read_name(Reader &r, std::string &name) {
  uint8_t form = 0;
  if (!r.get(form)) return false;
  int32_t a = 0, b = 0, c = 0;
  char buf[96];
  switch (form & 3) {
    case 0: {
      uint8_t len = 0;
      if (!r.get(len) || r.n < len) return false;
      name.assign(reinterpret_cast<const char *>(r.p), len);
      r.p += len;
      r.n -= len;
      return true;
    }
    case 1:
      if (!r.get(a) || !r.get(b)) return false;
      snprintf(buf, sizeof buf, "%dGE Port%d", a, b);
      break;
    case 2:
      if (!r.get(a) || !r.get(b) || !r.get(c)) return false;
      snprintf(buf, sizeof buf, "%dGE Breakout Port%d/%d", a, b, c);
      break;
    default:
      if (!r.get(a)) return false;
      snprintf(buf, sizeof buf, (form & 4) ? "A_TMP_PHY_%d" : (form & 8) ? "A_TEMP_%d" : "A_TEMP_PHY_%d", a);
      break;
  }
  name = buf;
  return true;
}

// The description text of the input; false when the input holds no header.
bool build_text(Reader &r, uint8_t flags, uint8_t subtype, std::string &text) {
  size_t total = 0;
  for (;;) {
    uint8_t kind = 0, levels = 0, owner = 0, repeat = 0;
    uint32_t w0 = 0, w1 = 0;
    uint16_t port = 0;
    std::string name;
    if (!r.get(kind) || !r.get(levels) || !r.get(w0) || !r.get(w1) || !r.get(owner) || !r.get(port) ||
        !read_name(r, name) || !r.get(repeat))
      return true;
    const size_t k = kind % (sizeof kKinds / sizeof kKinds[0]);
    const Kind &kd = kKinds[k];
    char head[160];
    snprintf(head, sizeof head, "%u %u %u | ", kd.type, kd.subtype, k == kModuleKind ? subtype : kd.third);
    char tail[96];
    snprintf(tail, sizeof tail, " | d | %u | 0 | 0 | %u | %u,%u/%u\n", owner, port, w0, w1, levels);
    const std::string entry = head + clean(name) + tail;
    size_t times = (size_t)repeat + 1;
    if (flags & 16) times *= 256;
    for (size_t i = 0; i < times && total < kMaxEntities; ++i, ++total) text += entry;
    if (total >= kMaxEntities) return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader r{data, size};
  uint8_t flags = 0, phys = 0, ports = 0, subtype = 0;
  if (!r.get(flags) || !r.get(phys) || !r.get(ports) || !r.get(subtype)) return 0;
  hostos_ctl_reset_all();
  setup_card(flags, phys, ports);
  std::string text;
  build_text(r, flags, subtype, text);
  char err[128];
  if (hostos_invparser_add_text(kPi, kPd, nullptr, text.data(), text.size(), err, sizeof err) != 0 ||
      hostos_invparser_add_text(kModPi, kModPd, "FUZZ", text.data(), text.size(), err, sizeof err) != 0)
    abort();  // the text is built to be well formed
  optics_driver_parse_lc_xml_file(0, 0);
  optics_driver_parse_lc_xml_file(0, 0);  // a re-parse replaces the description
  Optics_Ctrl_ctx &ctl = optics_get_driver_ctx()->card[0].controller[0];
  if (ctl.num_led_eids > OPTICS_MAX_PORTS || hostos_invparser_open_handles() > 1) abort();
  for (const optics_phy_temp_sensor &s : ctl.phy_temp_sensor)
    if (s.valid && s.phy >= OPTICS_MAX_PHYS) abort();
  optics_driver_parse_optics_xml_file(kModPi, kModPd, subtype, "FUZZ", &ctl.optics[ports % OPTICS_MAX_PORTS]);
  if (hostos_invparser_open_handles() > 1) abort();
  release_ids();
  hostos_ctl_reset_all();
  return 0;
}
