// MAC learning in the engine library: OLP frames built bit by bit go through the parsers, the lookup table turns
// them into hardware MAC events for the core (checked against values worked out by hand), and the MAC event log
// keeps and dumps what it is given. Each scenario runs in a process of its own (the table lives as long as it).
#include <linux/if_packet.h>
#include <net/if.h>
#include <pthread.h>
#include <search.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hostos/cerr/cerr.h"
#include "hostos/evm/evm.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/rundir/rundir.h"
#include "hostos/settings/settings_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "hostos/thread/thread_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_engine.h"
#include "l2fib/l2fib_types.h"
#include "tests/support/hostos_test.h"
#include "tests/support/netns.h"
#include "tests/support/run_program.h"
#include "l2fib_child.h"

namespace maclearn_test {

namespace l2 = hostos::l2fib;
using l2fib::dnx_l2fib_ac_ctx_type;
using l2fib::dnx_l2fib_bport_ctx_type;
using l2fib::dnx_l2fib_brg_ctx_type;
using l2fib::dnx_l2fib_pw_ctx_type;
using mac_t = std::array<uint8_t, 6>;

using l2test::sym;

// The libraries loaded and the common context handed over, without the service inits: the bridging init starts the
// MAC-learn reader, which sets the lookup table up itself, and these scenarios drive the table by hand.
bool start() {
  std::string why;
  if (l2::driver_load(L2FIB_LIB_DIR, &why) != 0) {
    std::fprintf(stderr, "driver: %s\n", why.c_str());
    return false;
  }
  return true;
}

// Records of one trace point in a buffer of the MAC code ("errors" or "events").
std::vector<std::vector<uint64_t>> points(const char *kind, uint32_t point) {
  struct ctx {
    uint32_t point;
    std::vector<std::vector<uint64_t>> out;
  } c{point, {}};
  const std::string buffer = std::string("dnx-l2fib/vpls_mac/") + kind;
  ltrace_ctl_records(
      buffer.c_str(),
      [](const ltrace_show_record *r, void *p) {
        auto *c = static_cast<ctx *>(p);
        if (static_cast<uint32_t>(r->id) == c->point) c->out.emplace_back(r->words, r->words + r->nwords);
        return 0;
      },
      &c);
  return c.out;
}

// Bits of a record, position 0 the most significant bit of byte 0.
void put_bits(uint8_t *rec, unsigned first, unsigned width, uint64_t v) {
  for (unsigned i = 0; i < width; ++i) {
    const unsigned pos = first + i;
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (pos % 8));
    if ((v >> (width - 1 - i)) & 1)
      rec[pos / 8] |= mask;
    else
      rec[pos / 8] &= static_cast<uint8_t>(~mask);
  }
}
uint64_t get_bits(const uint8_t *rec, unsigned first, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = v << 1 | ((rec[(first + i) / 8] >> (7 - (first + i) % 8)) & 1);
  return v;
}
uint64_t mac_bits(const mac_t &m) {
  uint64_t v = 0;
  for (uint8_t b : m) v = v << 8 | b;
  return v;
}

// A Jericho record: 18 bytes.
struct jer_rec {
  unsigned type;
  uint32_t lif_or_label;  // out-LIF (AC) or VC label (PW)
  uint32_t port_or_fec;   // DSP (AC) or FEC (PW)
  mac_t mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  bool pw = false;
  bool short_label = false;  // the 18-bit label form
  uint16_t vsi = 0x00AB;
  bool valid = true;
};
std::vector<uint8_t> jer_bytes(const jer_rec &r) {
  std::vector<uint8_t> b(18, 0);
  put_bits(b.data(), 0, 1, r.valid);
  put_bits(b.data(), 1, 3, r.type);
  put_bits(b.data(), 29, 16, r.vsi);
  put_bits(b.data(), 45, 48, mac_bits(r.mac));
  put_bits(b.data(), 99, 1, r.pw);
  if (r.pw && r.short_label) {
    put_bits(b.data(), 100, 2, 3);
    put_bits(b.data(), 102, 2, r.lif_or_label >> 16);
    put_bits(b.data(), 108, 16, r.lif_or_label & 0xFFFF);
  } else if (r.pw) {
    put_bits(b.data(), 104, 20, r.lif_or_label);
  } else {
    put_bits(b.data(), 104, 16, r.lif_or_label);
  }
  if (r.pw)
    put_bits(b.data(), 124, 15, r.port_or_fec);
  else
    put_bits(b.data(), 121, 18, r.port_or_fec);
  return b;
}

// A Jericho2 record: 23 bytes.
struct jer2_rec {
  unsigned type;
  unsigned result_type;
  uint32_t dest;
  uint32_t outlif;
  mac_t mac{0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
  uint16_t vsi = 0x0C01;
  bool valid = true;
};
std::vector<uint8_t> jer2_bytes(const jer2_rec &r) {
  std::vector<uint8_t> b(23, 0);
  put_bits(b.data(), 5, 1, r.valid);
  put_bits(b.data(), 6, 3, r.type);
  put_bits(b.data(), 34, 6, r.result_type);
  put_bits(b.data(), 46, 21, r.dest);
  if (r.result_type == 0x30) put_bits(b.data(), 67, 22, r.outlif);
  if (r.result_type == 0x20) put_bits(b.data(), 70, 21, r.outlif);
  put_bits(b.data(), 114, 16, r.vsi);
  put_bits(b.data(), 130, 48, mac_bits(r.mac));
  return b;
}

// A frame: `headers` bytes of packet headers, the OLP header, then the records.
std::vector<uint8_t> frame(uint32_t headers, const std::vector<std::vector<uint8_t>> &records) {
  std::vector<uint8_t> f(headers, 0x5A);
  f.push_back(0xAB);
  f.push_back(0x00);
  for (const auto &r : records) f.insert(f.end(), r.begin(), r.end());
  return f;
}

// Hardware events the core received since the last call.
struct hw_event {
  uint32_t op, xcid, one;
  mac_t mac;
  uint8_t seq;
};
std::vector<hw_event> new_events() {
  static size_t seen = 0;
  const auto all = l2::recorded().hw_events;
  std::vector<hw_event> out;
  for (; seen < all.size(); ++seen) {
    l2fib::hw_mac_event e;
    std::memcpy(&e, all[seen].data(), sizeof e);
    hw_event h{e.local_op, e.xcid, e.one, {}, e.mac_seq};
    std::memcpy(h.mac.data(), e.mac, 6);
    // Every other byte of the record is 0.
    l2fib::hw_mac_event z = e;
    z.local_op = 0;
    z.xcid = 0;
    z.one = 0;
    z.mac_seq = 0;
    std::memset(z.mac, 0, 6);
    const l2fib::hw_mac_event zero{};
    if (std::memcmp(&z, &zero, sizeof z) != 0) h.one = 0xDEAD;
    out.push_back(h);
  }
  return out;
}

std::vector<l2fib::mac_log_rec> log_records() {
  std::vector<l2fib::mac_log_rec> out;
  for (const auto &b : l2::drain_mac_events()) {
    l2fib::mac_log_rec r;
    std::memcpy(&r, b.data(), sizeof r);
    out.push_back(r);
  }
  return out;
}

using parser_fn = uint32_t (*)(const uint8_t *, uint32_t);
using parser_j2_fn = uint32_t (*)(const uint8_t *, uint32_t, int);
using insert_fn = void (*)(dnx_l2fib_ac_ctx_type *, dnx_l2fib_bport_ctx_type *, uint32_t);
using insert_pw_fn = void (*)(dnx_l2fib_pw_ctx_type *, uint32_t);

struct api {
  parser_fn jer = sym<parser_fn>("dnx_l2fib_mac_learn_olp_frame_parser");
  parser_j2_fn jer2 = sym<parser_j2_fn>("dnx_l2fib_mac_learn_olp_frame_parser_j2");
  insert_fn insert = sym<insert_fn>("dnx_l2fib_mac_learn_insert_entry");
  insert_fn remove = sym<insert_fn>("dnx_l2fib_mac_learn_delete_entry");
  insert_pw_fn insert_pw = sym<insert_pw_fn>("dnx_l2fib_mac_learn_insert_entry_pw");
  insert_pw_fn remove_pw = sym<insert_pw_fn>("dnx_l2fib_mac_learn_delete_entry_pw");
  uint32_t (*distr_init)(void *, uint32_t) = sym<uint32_t (*)(void *, uint32_t)>("dnx_l2fib_mac_learning_distr_init");
};

uint32_t parse(const api &a, const std::vector<uint8_t> &f) {
  // An exact-size heap copy: a read past the frame is caught under ASan.
  std::vector<uint8_t> copy(f);
  return a.jer(copy.data(), static_cast<uint32_t>(copy.size()));
}
uint32_t parse_j2(const api &a, const std::vector<uint8_t> &f, int native = 0) {
  std::vector<uint8_t> copy(f);
  return a.jer2(copy.data(), static_cast<uint32_t>(copy.size()), native);
}

// ---- Jericho: frames, the lookup by LIF or label, the cross-connect ids ----

LC_CHILD(mac_jericho) {
  // The OLP header offset: 32, +1 load-balancing key, +2 stacking, +2 DSP extension.
  CHILD_CHECK(hostos_syspro_set("config_get_ftmh_lb_ext_hdr_enabled", 1) == 0);
  CHILD_CHECK(hostos_syspro_set("config_get_ftmh_stacking_hdr_enabled", 1) == 0);
  CHILD_CHECK(hostos_syspro_set("config_get_ftmh_dsp_ext_hdr_enabled", 1) == 0);
  CHILD_CHECK(start());
  const api a;
  CHILD_CHECK(a.distr_init(l2::driver_evm(), 1) == 0);
  CHILD_CHECK(l2::mac_distr_throttle() == sym<void (*)(uint32_t)>("dnx_l2fib_throttle_learning_callback"));
  constexpr uint32_t kOff = 37;

  dnx_l2fib_brg_ctx_type bridge{};
  bridge.flush_counter = 5;
  dnx_l2fib_ac_ctx_type ac{};
  ac.state = 2;
  ac.rack = 1;
  ac.slot = 3;
  ac.glif = 0x60123;  // 19-bit part above 0x7F00: 0x60123 - 0x600FF = 0x24
  ac.ac_ifh = 0x5000;
  ac.flush_counter = 2;
  ac.bridge = &bridge;
  ac.unit = 0;
  ac.hw[0].lif = 0xF1234;  // the table keys the low 16 bits
  dnx_l2fib_bport_ctx_type bp{};
  bp.xid = 0x777;
  a.insert(&ac, &bp, 9);
  CHILD_CHECK(ac.learn_flag == 1);
  CHILD_CHECK(points("events", 763).size() == 1 && points("events", 763)[0] == (std::vector<uint64_t>{0x1234, 0x777, 0x60123, 9}));

  const mac_t m{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  // A learn: rack 1 -> bit 28, slot 3 -> bits 23 and 24; sequence 2 + 5.
  CHILD_CHECK(parse(a, frame(kOff, {jer_bytes({3, 0x1234, 0x2ABCD})})) == 0);
  auto ev = new_events();
  CHILD_CHECK(ev.size() == 1 && ev[0].op == 18 && ev[0].xcid == 0x11800024u && ev[0].seq == 7 && ev[0].one == 1 &&
              ev[0].mac == m);
  auto sent = points("events", 754);
  CHILD_CHECK(sent.size() == 1 && sent[0] == (std::vector<uint64_t>{0x1234, 0x0011, 0x2233, 0x4455, 0x11800024u,
                                                                     0x2ABCD, 0}));

  // Ten complete age records: the first eight only; an age carries no sequence.
  std::vector<std::vector<uint8_t>> ten(10, jer_bytes({0, 0x1234, 0x10}));
  CHILD_CHECK(parse(a, frame(kOff, ten)) == 0);
  ev = new_events();
  CHILD_CHECK(ev.size() == 8 && ev[7].op == 19 && ev[7].seq == 0 && ev[7].xcid == 0x11800024u);

  // Frame bounds: offset + 2 bytes is refused; a header with an incomplete record yields nothing.
  const std::vector<uint8_t> header_only = frame(kOff, {});
  CHILD_CHECK(parse(a, header_only) == 22 && !points("errors", 772).empty());
  auto partial = frame(kOff, {std::vector<uint8_t>(17, 0xFF)});
  CHILD_CHECK(parse(a, partial) == 0 && new_events().empty());
  CHILD_CHECK(a.jer(nullptr, 100) == 22 && points("errors", 771).size() == 1);
  // A wrong OLP header: nothing read.
  auto bad = frame(kOff, {jer_bytes({3, 0x1234, 1})});
  bad[kOff + 1] = 0x01;
  CHILD_CHECK(parse(a, bad) == 0 && new_events().empty());

  // A bridge port's 19-bit part of 0x7F00 or less is sent as it is; rack 0 and slot 0 add nothing.
  ac.glif = 0x87F00;
  ac.rack = 0;
  ac.slot = 0;
  CHILD_CHECK(parse(a, frame(kOff, {jer_bytes({2, 0x1234, 1})})) == 0);
  ev = new_events();
  CHILD_CHECK(ev.size() == 1 && ev[0].xcid == 0x7F00);
  // A virtual interface: (global LIF + 0x7FFF8001) | 0x80000000.
  hostos_im_intf intf{};
  intf.ifh = 0x5000;
  std::strcpy(intf.name, "Loopback1");
  intf.is_virtual = 1;
  CHILD_CHECK(hostos_im_add(&intf) == 0);
  ac.glif = 0x10;
  CHILD_CHECK(parse(a, frame(kOff, {jer_bytes({2, 0x1234, 1})})) == 0);
  ev = new_events();
  CHILD_CHECK(ev.size() == 1 && ev[0].xcid == 0xFFFF8011u);
  // RP with a data path, physical interfaces as virtual, not centralized: global LIF - 0x7FFF. Jericho frames are
  // parsed there only when the core's platform block allows it.
  CHILD_CHECK(hostos_platform_set("rp_dp", "1") == 0 && hostos_platform_set("phys_as_virtual", "1") == 0);
  ac.glif = 0x9000;
  CHILD_CHECK(parse(a, frame(kOff, {jer_bytes({2, 0x1234, 1})})) == 0 && new_events().empty());
  dnx_l2fib_shm_platf_ctx_type *block = l2fib_shm_get_platform_info();
  CHILD_CHECK(block != nullptr);
  reinterpret_cast<uint8_t *>(&block->olp_on_rp)[0] = 1;
  CHILD_CHECK(parse(a, frame(kOff, {jer_bytes({2, 0x1234, 1})})) == 0);
  ev = new_events();
  CHILD_CHECK(ev.size() == 1 && ev[0].xcid == 0x9000 - 0x7FFF);
  CHILD_CHECK(hostos_platform_set("rp_dp", "0") == 0 && hostos_platform_set("phys_as_virtual", "0") == 0);
  CHILD_CHECK(hostos_im_remove(0x5000) == 0);

  // A transplant the security service wants to hear of.
  ac.glif = 0x100;
  l2::set_efp_sec_answer(0x100, 1);
  CHILD_CHECK(parse(a, frame(kOff, {jer_bytes({6, 0x1234, 1})})) == 0);
  auto sec = l2::recorded().efp_sec;
  CHILD_CHECK(sec.size() == 1 && sec[0].xcid == 0x100 && sec[0].value == 0xFFFFFFFFu &&
              sec[0].mac == std::vector<uint8_t>(m.begin(), m.end()) && sec[0].area == std::vector<uint8_t>(6, 0xFF));
  CHILD_CHECK(new_events().size() == 1);
  // A refresh (type 2) of the same AC is no transplant.
  CHILD_CHECK(parse(a, frame(kOff, {jer_bytes({2, 0x1234, 1})})) == 0 && l2::recorded().efp_sec.size() == 1);
  new_events();

  // Not bound: a learn sends nothing, an age is sent.
  ac.state = 1;
  CHILD_CHECK(parse(a, frame(kOff, {jer_bytes({3, 0x1234, 1}), jer_bytes({0, 0x1234, 1})})) == 0);
  ev = new_events();
  CHILD_CHECK(ev.size() == 1 && ev[0].op == 19);
  ac.state = 2;

  // A PW record with both label-form bits: the 18-bit label 0x2BEEF keys the table.
  dnx_l2fib_brg_ctx_type pw_bridge{};
  pw_bridge.flush_counter = 250;
  dnx_l2fib_pw_ctx_type pw{};
  pw.xid = 0xA0000042;
  pw.flush_counter = 10;  // 10 + 250 = 260: 4 in eight bits
  pw.bridge = &pw_bridge;
  a.insert_pw(&pw, 0x2BEEF);
  jer_rec pwr{2, 0x2BEEF, 0x4321};
  pwr.pw = true;
  pwr.short_label = true;
  CHILD_CHECK(parse(a, frame(kOff, {jer_bytes(pwr)})) == 0);
  ev = new_events();
  CHILD_CHECK(ev.size() == 1 && ev[0].op == 18 && ev[0].xcid == 0xA0000042u && ev[0].seq == 4);
  auto pw_sent = points("events", 755);
  CHILD_CHECK(pw_sent.size() == 1 && pw_sent[0][0] == 0x2BEEF && pw_sent[0][5] == 0x4321);

  // Zero LIF or label: traced and skipped.
  jer_rec zero_pw{3, 0, 5};
  zero_pw.pw = true;
  CHILD_CHECK(parse(a, frame(kOff, {jer_bytes({3, 0, 7}), jer_bytes(zero_pw)})) == 0 && new_events().empty());
  CHILD_CHECK(points("errors", 774) == (std::vector<std::vector<uint64_t>>{{0, 0, 7}, {1, 0, 5}}));
  // Invalid records are skipped but count towards the eight.
  jer_rec invalid{3, 0x1234, 1};
  invalid.valid = false;
  std::vector<std::vector<uint8_t>> nine(8, jer_bytes(invalid));
  nine.push_back(jer_bytes({3, 0x1234, 1}));
  CHILD_CHECK(parse(a, frame(kOff, nine)) == 0 && new_events().empty());

  // Logging on: insert (1) and ack (5) are logged, not sent; a learn logs the raw event and then code 17.
  mac_event_log_debugging = 1;
  CHILD_CHECK(parse(a, frame(kOff, {jer_bytes({1, 0x1234, 0x99}), jer_bytes({5, 0x1234, 0x99})})) == 0);
  CHILD_CHECK(new_events().empty());
  auto logs = log_records();
  CHILD_CHECK(logs.size() == 2 && logs[0].entry.event == 1 && logs[1].entry.event == 5);
  CHILD_CHECK(logs[0].entry.lif_or_label == 0x1234 && logs[0].entry.port_or_fec == 0x99 && logs[0].entry.vsi == 0xAB &&
              logs[0].entry.is_pw == 0 && std::memcmp(logs[0].mac, m.data(), 6) == 0 && logs[0].zero == 0);
  CHILD_CHECK(parse(a, frame(kOff, {jer_bytes({3, 0x1234, 0x99})})) == 0);
  logs = log_records();
  CHILD_CHECK(logs.size() == 2 && logs[0].entry.event == 3 && logs[1].entry.event == 17 && logs[1].entry.flags == 1 &&
              logs[1].entry.xcid == 0x100 && logs[1].entry.mac_seq == 7 && logs[1].entry.result == 0);
  new_events();

  // After delete: the entry is null, nothing is sent, and the log record has no XCID.
  a.remove(&ac, &bp, 11);
  CHILD_CHECK(parse(a, frame(kOff, {jer_bytes({3, 0x1234, 0x99})})) == 0 && new_events().empty());
  logs = log_records();
  CHILD_CHECK(logs.size() == 2 && logs[1].entry.event == 17 && logs[1].entry.xcid == 0 && logs[1].entry.result == 0);
  CHILD_CHECK(points("errors", 753).size() == 1);
  // A key never entered: traced, not logged.
  CHILD_CHECK(parse(a, frame(kOff, {jer_bytes({0, 0x4444, 0x99})})) == 0 && new_events().empty());
  CHILD_CHECK(log_records().size() == 1 && points("errors", 756).size() == 1);
  mac_event_log_debugging = 0;

  // Insert of a present key replaces its data without growing the table.
  const unsigned filled = (*sym<hsearch_data **>("port_lkup_tbl"))->filled;
  dnx_l2fib_ac_ctx_type other = ac;
  other.glif = 0x200;
  a.insert(&other, &bp, 12);
  CHILD_CHECK((*sym<hsearch_data **>("port_lkup_tbl"))->filled == filled && points("events", 761).size() == 1);
  CHILD_CHECK(parse(a, frame(kOff, {jer_bytes({3, 0x1234, 0x99})})) == 0);
  ev = new_events();
  CHILD_CHECK(ev.size() == 1 && ev[0].xcid == 0x200);
  l2::driver_stop();
  return 0;
}

// ---- Jericho2: destination or LIF keys, the PW range, native mode ----

LC_CHILD(mac_jericho2) {
  CHILD_CHECK(hostos_platform_set("gen2", "1") == 0);
  CHILD_CHECK(hostos_syspro_set("config_get_ftmh_lb_ext_hdr_enabled", 0) == 0);  // offset 32
  CHILD_CHECK(start());
  const api a;
  CHILD_CHECK(a.distr_init(l2::driver_evm(), 1) == 0);
  constexpr uint32_t kOff = 32;
  auto &pw_start = *sym<uint32_t *>("G_pw_lif_start");
  auto &pw_end = *sym<uint32_t *>("G_pw_lif_end");
  pw_start = 0x40000;
  pw_end = 0x40FFF;

  dnx_l2fib_ac_ctx_type ac{};
  ac.state = 2;
  ac.glif = 0x300;
  dnx_l2fib_bport_ctx_type bp{};
  bp.lif = 0xF1ABCD;  // low 19 bits 0x1ABCD: the AC's destination
  a.insert(&ac, &bp, 1);
  dnx_l2fib_pw_ctx_type pw{};
  pw.xid = 0xA0000007;
  a.insert_pw(&pw, 0x40010);

  // AC (out-LIF outside the PW range): keyed by its destination.
  CHILD_CHECK(parse_j2(a, frame(kOff, {jer2_bytes({4, 0x20, 0x1ABCD, 0x3456})})) == 0);
  auto ev = new_events();
  CHILD_CHECK(ev.size() == 1 && ev[0].op == 18 && ev[0].xcid == 0x300);
  // PW (out-LIF in range) with destination 0: a PW learn keyed by the LIF; a delete (2) is an age.
  CHILD_CHECK(parse_j2(a, frame(kOff, {jer2_bytes({0, 0x30, 0, 0x40010}), jer2_bytes({2, 0x30, 0, 0x40010})})) == 0);
  ev = new_events();
  CHILD_CHECK(ev.size() == 2 && ev[0].op == 18 && ev[0].xcid == 0xA0000007u && ev[1].op == 19);
  // An AC record with destination 0 is refused.
  CHILD_CHECK(parse_j2(a, frame(kOff, {jer2_bytes({4, 0x20, 0, 0x3456})})) == 0 && new_events().empty());
  CHILD_CHECK(points("errors", 786) == (std::vector<std::vector<uint64_t>>{{0, 0x3456, 0}}));
  // Result type 0x10 has no out-LIF: with a non-zero range start it is an AC record keyed by its destination.
  CHILD_CHECK(parse_j2(a, frame(kOff, {jer2_bytes({3, 0x10, 0x1ABCD, 0})})) == 0 && new_events().size() == 1);
  // Another result type has neither destination nor out-LIF.
  CHILD_CHECK(parse_j2(a, frame(kOff, {jer2_bytes({3, 0x11, 0x1ABCD, 0})})) == 0 && new_events().empty());
  // With the range starting at 0, out-LIF 0 is refused even with a destination.
  pw_start = 0;
  CHILD_CHECK(parse_j2(a, frame(kOff, {jer2_bytes({3, 0x10, 0x1ABCD, 0})})) == 0 && new_events().empty());
  CHILD_CHECK(points("errors", 786).size() == 3);
  pw_start = 0x40000;
  // Type 7 is traced and skipped; ack and flush reply send nothing.
  CHILD_CHECK(parse_j2(a, frame(kOff, {jer2_bytes({7, 0x20, 0x1ABCD, 1}), jer2_bytes({5, 0x20, 0x1ABCD, 1}),
                                       jer2_bytes({6, 0x20, 0x1ABCD, 1})})) == 0);
  CHILD_CHECK(new_events().empty() && points("errors", 785) == (std::vector<std::vector<uint64_t>>{{7}}));
  // Transplant on this generation is type 1.
  l2::set_efp_sec_answer(0x300, 1);
  CHILD_CHECK(parse_j2(a, frame(kOff, {jer2_bytes({1, 0x20, 0x1ABCD, 1})})) == 0 && new_events().size() == 1);
  CHILD_CHECK(l2::recorded().efp_sec.size() == 1 && l2::recorded().efp_sec[0].xcid == 0x300);

  // Native mode: 7 more header bytes, counted in the length check.
  CHILD_CHECK(parse_j2(a, frame(kOff + 7, {jer2_bytes({4, 0x20, 0x1ABCD, 1})}), 1) == 0 && new_events().size() == 1);
  std::vector<uint8_t> short_native = frame(kOff + 7, {});  // offset + 7 + 2 bytes
  CHILD_CHECK(parse_j2(a, short_native, 1) == 22 && new_events().empty());
  CHILD_CHECK(points("errors", 784).size() == 1 && points("errors", 784)[0] == (std::vector<uint64_t>{41, 32, 1}));
  CHILD_CHECK(a.jer2(nullptr, 50, 0) == 22 && points("errors", 783).size() == 1);

  // An RP with a data path whose platform flag is clear still parses this generation.
  CHILD_CHECK(hostos_platform_set("rp_dp", "1") == 0);
  CHILD_CHECK(parse_j2(a, frame(kOff, {jer2_bytes({4, 0x20, 0x1ABCD, 1})})) == 0 && new_events().size() == 1);
  l2::driver_stop();
  return 0;
}

// ---- Accessors and names ----

LC_CHILD(mac_accessors) {
  CHILD_CHECK(start());
  using acc = uint32_t (*)(const uint8_t *);
  using acc_rt = uint32_t (*)(const uint8_t *, uint32_t);
  const acc vsi = sym<acc>("jer_usd_mac_olp_get_vsi"), outlif = sym<acc>("jer_usd_mac_olp_get_outlif"),
            dsp = sym<acc>("jer_usd_mac_olp_get_dsp"), vc = sym<acc>("jer_usd_mac_olp_get_vc_label"),
            fec = sym<acc>("jer_usd_mac_olp_get_fec"), ev = sym<acc>("jer2_usd_mac_olp_get_ev_type"),
            stamp = sym<acc>("jer2_usd_mac_olp_get_stamp"), app = sym<acc>("jer2_usd_mac_olp_get_app_db"),
            enc = sym<acc>("jer2_usd_mac_olp_get_entry_encode"), vsi2 = sym<acc>("jer2_usd_mac_olp_get_vsi"),
            cfg = sym<acc>("jer2_usd_mac_olp_get_jer_jer2_cfg");
  const acc_rt dest = sym<acc_rt>("jer2_usd_mac_olp_get_destination"), out2 = sym<acc_rt>("jer2_usd_mac_olp_get_outlif"),
               group = sym<acc_rt>("jer2_usd_mac_olp_get_entry_group");
  // A copy of rec shifted so that position `from` becomes the first bit (with room to read past the record).
  auto realign = [](const std::vector<uint8_t> &rec, unsigned from) {
    std::vector<uint8_t> out(rec.size(), 0);
    for (unsigned p = from; p < rec.size() * 8; ++p) put_bits(out.data(), p - from, 1, get_bits(rec.data(), p, 1));
    return out;
  };
  std::mt19937 rng(122);
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> j(18), k(23);
    for (auto &b : j) b = static_cast<uint8_t>(rng());
    for (auto &b : k) b = static_cast<uint8_t>(rng());
    CHILD_CHECK((vsi(j.data()) & 0xFFFF) == get_bits(j.data(), 29, 16));
    CHILD_CHECK(vsi(j.data()) == get_bits(j.data(), 13, 32));  // the upper bits as read
    CHILD_CHECK((outlif(j.data()) & 0xFFFF) == get_bits(j.data(), 104, 16));
    CHILD_CHECK(dsp(j.data()) == get_bits(j.data(), 121, 18) && fec(j.data()) == get_bits(j.data(), 124, 15));
    const uint64_t label = get_bits(j.data(), 100, 2) == 3
                               ? get_bits(j.data(), 102, 2) << 16 | get_bits(j.data(), 108, 16)
                               : get_bits(j.data(), 104, 20);
    CHILD_CHECK(vc(j.data()) == label);
    CHILD_CHECK(ev(k.data()) == get_bits(k.data(), 6, 3) && stamp(k.data()) == get_bits(k.data(), 14, 8) &&
                app(k.data()) == get_bits(k.data(), 22, 6) && enc(k.data()) == get_bits(k.data(), 28, 6));
    const auto from34 = realign(k, 34), from98 = realign(k, 98);
    for (uint32_t rt : {0x10u, 0x20u, 0x30u, 0x11u}) {
      const bool known = rt == 0x10 || rt == 0x20 || rt == 0x30;
      CHILD_CHECK(dest(from34.data(), rt) == (known ? get_bits(k.data(), 46, 21) : 0));
      const uint64_t want_out = rt == 0x20 ? get_bits(k.data(), 70, 21) : rt == 0x30 ? get_bits(k.data(), 67, 22) : 0;
      CHILD_CHECK(out2(from34.data(), rt) == want_out);
      CHILD_CHECK(group(from34.data(), rt) == (rt == 0x20 || rt == 0x30 ? get_bits(k.data(), 40, 4) : 0));
    }
    CHILD_CHECK(vsi2(from98.data()) == get_bits(k.data(), 112, 18));
    const uint32_t b = from98[1];
    CHILD_CHECK(cfg(from98.data()) == ((b >> 2) | (b << 6)));
  }
  using name_fn = const char *(*)(uint8_t);
  const name_fn jname = sym<name_fn>("jer_usd_mac_olp_ev_to_str"), j2name = sym<name_fn>("jer2_usd_mac_olp_ev_to_str");
  CHILD_CHECK(std::strcmp(jname(0), "MACT_DELETE_AGED_OUT:") == 0 && std::strcmp(jname(7), "MACT_RESERVED_2") == 0);
  CHILD_CHECK(std::strcmp(jname(8), "INVALID MACT EVENT") == 0 && std::strcmp(jname(255), "INVALID MACT EVENT") == 0);
  CHILD_CHECK(std::strcmp(j2name(6), "MACT_FLUSH_REPLY") == 0 && std::strcmp(j2name(7), "INVALID MACT EVENT") == 0);
  using conv_fn = uint32_t (*)(uint32_t);
  const conv_fn conv = sym<conv_fn>("dnx_l2fib_convert_l2fib_local_op_type_to_mac_event");
  for (auto [in, out] : {std::pair{18u, 17u}, {23u, 22u}, {17u, 23u}, {24u, 23u}, {20u, 19u}})
    CHILD_CHECK(conv(in) == out);
  l2::driver_stop();
  return 0;
}

// ---- A full table, throttling and the learn limit ----

LC_CHILD(mac_table_full_and_globals) {
  CHILD_CHECK(hostos_syspro_set("scale_l2vpn_cap_get_max_ac_system", 1) == 0);
  CHILD_CHECK(hostos_syspro_set("scale_l2vpn_cap_get_max_pw_system", 1) == 0);
  CHILD_CHECK(hostos_syspro_set("scale_l2vpn_cap_get_max_mac_system", 64000) == 0);
  CHILD_CHECK(start());
  const api a;
  // Before the table exists, an insert is traced and lost.
  dnx_l2fib_ac_ctx_type early{};
  dnx_l2fib_bport_ctx_type bp{};
  a.insert(&early, &bp, 31);
  CHILD_CHECK(points("errors", 760) == (std::vector<std::vector<uint64_t>>{{31}}) && early.learn_flag == 0);
  CHILD_CHECK(a.distr_init(l2::driver_evm(), 1) == 0);
  std::vector<dnx_l2fib_ac_ctx_type> acs(16);
  size_t entered = 0;
  for (size_t i = 0; i < acs.size() && points("errors", 762).empty(); ++i) {
    acs[i].hw[0].lif = static_cast<uint32_t>(0x100 + i);
    a.insert(&acs[i], &bp, 1);
    if (acs[i].learn_flag == 1) ++entered;
  }
  CHILD_CHECK(points("errors", 762).size() == 1 && entered >= 2 && entered < acs.size());
  CHILD_CHECK(acs[entered].learn_flag == 0);  // the one refused keeps its flag
  dnx_l2fib_pw_ctx_type pw{};
  a.insert_pw(&pw, 0x999);
  CHILD_CHECK(points("errors", 765).size() == 1);

  using throttle_fn = void (*)(uint32_t);
  const throttle_fn throttle = l2::mac_distr_throttle();
  const uint32_t key = 0;
  const uint32_t global = hostos_npuobj_ctl_table_id("global");
  auto field = [&](const char *f) {
    uint64_t v = ~0ull;
    hostos_npuobj_ctl_get(global, &key, sizeof key, f, 0, 0, &v);
    return v;
  };
  // The bridging service's init sets the learn limit through the engine: the profile's MAC count.
  CHILD_CHECK(l2::driver_init(L2FIB_SVC_VPLS) == 0);
  CHILD_CHECK(field("mac_learn_limit_system") == 64000 && field("updt_type") == 3 && field("create_opt") == 1);
  CHILD_CHECK(points("events", 782).size() == 1 && points("events", 782)[0][0] == 64000);
  throttle(0);  // over the existing object: create option 1
  CHILD_CHECK(field("mac_learning_action") == 1 && field("updt_type") == 2 && field("mac_learn_limit_system") == 64000);
  throttle(1);
  CHILD_CHECK(field("mac_learning_action") == 0 && points("events", 777).size() == 2);
  hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(global, HOSTOS_NPUOBJ_CREATE), HOSTOS_CTL_ANY, 0x4b62f000, 0, 1);
  throttle(0);
  CHILD_CHECK(points("errors", 776).size() == 1 && points("errors", 776)[0][0] == 0x4b62f000);
  sym<void (*)(uint32_t)>("dnx_l2fib_hal_vpls_mac_learn_cleanup")(32);
  l2::driver_stop();
  return 0;
}

// The table's lock exists before the table is seen: inserts racing the distribution init are clean (TSan).
LC_CHILD(mac_insert_races_init) {
  CHILD_CHECK(start());
  const api a;
  std::vector<dnx_l2fib_ac_ctx_type> acs(64);
  std::vector<dnx_l2fib_bport_ctx_type> bps(64);
  std::atomic<bool> go{false};
  std::thread inserter([&] {
    while (!go.load()) {
    }
    for (size_t i = 0; i < acs.size(); ++i) {
      acs[i].hw[0].lif = static_cast<uint32_t>(i + 1);
      a.insert(&acs[i], &bps[i], 0);
    }
  });
  go = true;
  const uint32_t rc = a.distr_init(l2::driver_evm(), 1);
  inserter.join();
  CHILD_CHECK(rc == 0);
  // Every insert was either entered or traced as too early.
  size_t entered = 0;
  for (const auto &ac : acs) entered += ac.learn_flag;
  CHILD_CHECK(entered + points("errors", 760).size() == acs.size());
  l2::driver_stop();
  return 0;
}

// ---- The MAC event log ----

using log_insert_fn = void (*)(const uint8_t *, l2fib::mac_log_entry);
using log_generic_fn = void (*)(l2fib::mac_log_entry);
using log_mac_fn = void (*)(const uint8_t *);

std::string dump_path(const char *platform_path) {
  char p[4096];
  return hostos_path(platform_path, p, sizeof p) == 0 ? p : "";
}
std::vector<std::string> lines_of(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}
mac_t nth_mac(uint32_t i) {
  return {0x02, 0x00, static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8),
          static_cast<uint8_t>(i)};
}
l2fib::mac_log_entry entry(uint32_t event, uint32_t xcid) {
  l2fib::mac_log_entry e{};
  e.event = event;
  e.xcid = xcid;
  return e;
}

LC_CHILD(mac_log_histories_and_dumps) {
  setenv("TZ", "UTC", 1);
  CHILD_CHECK(start());
  const auto insert = sym<log_insert_fn>("dnx_l2fib_mac_event_log_entry_insert");
  const auto generic = sym<log_generic_fn>("dnx_l2fib_mac_event_log_entry_insert_generic");
  const auto display = sym<log_mac_fn>("dnx_l2fib_mac_event_log_entry_display");
  const auto display_all = sym<void (*)()>("dnx_l2fib_mac_event_log_entry_display_all");
  const auto name = sym<const char *(*)(uint32_t)>("mac_event_log_event_to_str");
  const std::string one = dump_path("/tmp/mac_log_single_mac_events.txt"),
                    gen = dump_path("/tmp/mac_log_generic_events.txt"), all = dump_path("/tmp/mac_log.txt");

  // Eight events of one MAC keep the last seven; the generic node keeps 1000.
  const mac_t m = nth_mac(0x0102);
  for (uint32_t x = 1; x <= 8; ++x) insert(m.data(), entry(3, x));
  for (uint32_t x = 1; x <= 1001; ++x) generic(entry(20, x));
  display(m.data());
  auto l = lines_of(one);
  CHILD_CHECK(l.size() == 7 && l[0].find("XCID:0x2 ") != std::string::npos && l[0].rfind("1.1 ", 0) == 0 &&
              l[6].rfind("1.7 ", 0) == 0);
  const mac_t zero{};
  display(zero.data());
  l = lines_of(gen);
  CHILD_CHECK(l.size() == 1000 && l[0].find("XCID:0x2 ") != std::string::npos);
  CHILD_CHECK(*sym<uint32_t *>("mac_event_log_count") == 2);

  // The line format, by hand: time 0 is "Thu Jan  1 00:00:00" in UTC.
  const mac_t first = nth_mac(0x0201);  // last byte 01: listed first
  l2fib::mac_log_entry e = entry(3, 0x10);
  e.vsi = 5;
  e.lif_or_label = 0x1234;
  e.port_or_fec = 0x99;
  e.mac_seq = 3;
  e.flags = 1;
  insert(first.data(), e);
  e.is_pw = 1;
  e.event = 17;
  e.result = 0;
  insert(first.data(), e);
  display_all();
  l = lines_of(all);
  CHILD_CHECK(l.size() == 1000 + 2 + 7);
  // The all-zero MAC sorts first, then ...02:01 before ...01:02.
  const std::string ok = cerr_strerror(0);
  CHILD_CHECK(l[1000] == "2.1 Thu Jan  1 00:00:00 MAC:0200.0000.0201 vsi:5 event:MACT_NEW_LEARN_EV_HW_TO_PD XCID:0x10 "
                         "for AC Outlif:0x1234 DSP:0x99 mac_seq:3 flags:0x1 rc:0 " + ok + " \r");
  CHILD_CHECK(l[1001] == "2.2 Thu Jan  1 00:00:00 MAC:0200.0000.0201 vsi:5 event:L2FIB_MAC_OP_HW_MAC_UPDATE_PD_TO_PI "
                         "XCID:0x10 for PW VC label:0x1234 Fec Index:0x99 mac_seq:3 flags:0x1 rc:0 " + ok + " \r");
  CHILD_CHECK(l[1002].rfind("3.1 ", 0) == 0 && l[1002].find("MAC:0200.0000.0102") != std::string::npos);

  // Names: 11-16 and above 22 are invalid.
  for (uint32_t c : {11u, 16u, 23u, 1000u}) CHILD_CHECK(std::strcmp(name(c), "INVALID MACT EVENT") == 0);
  CHILD_CHECK(std::strcmp(name(10), "L2FIB_ACTION_DELETE_PI_TO_PD") == 0 &&
              std::strcmp(name(22), "L2FIB_MAC_OP_HW_MAC_REPLAY_END_PD_TO_PI") == 0);

  // A dump never writes through a link planted under its name: a symbolic link and a second hard link.
  const std::string target = all + ".target";
  { std::ofstream(target) << "keep\n"; }
  CHILD_CHECK(::unlink(all.c_str()) == 0 && ::symlink(target.c_str(), all.c_str()) == 0);
  display_all();
  CHILD_CHECK(lines_of(target) == std::vector<std::string>{"keep"});
  struct stat st {};
  CHILD_CHECK(::lstat(all.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  CHILD_CHECK(::unlink(one.c_str()) == 0 && ::link(target.c_str(), one.c_str()) == 0);
  display(m.data());
  CHILD_CHECK(lines_of(target) == std::vector<std::string>{"keep"});
  // The log carries on: the next dump under a clean name is written.
  CHILD_CHECK(::unlink(all.c_str()) == 0);
  display_all();
  CHILD_CHECK(lines_of(all).size() == 1009);
  struct stat made {};
  CHILD_CHECK(::stat(all.c_str(), &made) == 0 && (made.st_mode & 0777) == 0600);
  l2::driver_stop();
  return 0;
}

LC_CHILD(mac_log_eviction) {
  CHILD_CHECK(start());
  const auto insert = sym<log_insert_fn>("dnx_l2fib_mac_event_log_entry_insert");
  const auto display = sym<log_mac_fn>("dnx_l2fib_mac_event_log_entry_display");
  const auto &count = *sym<uint32_t *>("mac_event_log_count");
  void *const &dtree = *sym<void **>("mac_event_delete_rootp");
  const std::string one = dump_path("/tmp/mac_log_single_mac_events.txt");
  auto shown = [&](const mac_t &m) {
    ::unlink(one.c_str());
    display(m.data());
    return lines_of(one).size();
  };
  constexpr uint32_t kMax = 129000;
  // MAC 1 was deleted on the PI side (code 10), then seen again: no longer a candidate.
  insert(nth_mac(1).data(), entry(10, 1));
  CHILD_CHECK(dtree != nullptr);
  insert(nth_mac(1).data(), entry(3, 1));
  CHILD_CHECK(dtree == nullptr);
  // MAC 2 is the candidate.
  insert(nth_mac(2).data(), entry(10, 2));
  for (uint32_t i = 3; i <= kMax; ++i) insert(nth_mac(i).data(), entry(3, i));
  CHILD_CHECK(count == kMax);
  // The 129,001st MAC evicts MAC 2.
  insert(nth_mac(kMax + 1).data(), entry(3, 0));
  CHILD_CHECK(count == kMax && dtree == nullptr && shown(nth_mac(2)) == 0 && shown(nth_mac(kMax + 1)) == 1);
  CHILD_CHECK(shown(nth_mac(1)) == 2);
  // No candidate left: a new MAC is dropped, a known one still recorded.
  insert(nth_mac(kMax + 2).data(), entry(3, 0));
  CHILD_CHECK(count == kMax && shown(nth_mac(kMax + 2)) == 0);
  insert(nth_mac(kMax + 1).data(), entry(3, 0));
  CHILD_CHECK(shown(nth_mac(kMax + 1)) == 2);
  // A delete takes a MAC out with its history.
  sym<log_mac_fn>("dnx_l2fib_mac_event_log_entry_delete")(nth_mac(1).data());
  CHILD_CHECK(count == kMax - 1 && shown(nth_mac(1)) == 0);
  l2::driver_stop();
  return 0;
}

// ---- The reader and processing threads, end to end: frames sent from the peer end of a veth pair in the child's
// own network namespace reach the reader's socket on the OLP interface ----

constexpr const char *kOlpIf = "olpt0";
constexpr const char *kPeerIf = "olpp0";
const mac_t kOlpSrc{0x02, 0x00, 0x00, 0x00, 0x0A, 0x01};
constexpr uint32_t kAcLif = 0x1234;
// The OLP header offset of the default resource profile: 32 and the load-balancing key extension.
constexpr uint32_t kProfileOff = 33;

template <class F>
bool wait_for(F done, int ms = 10000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Records of one point in the bridging library's buffers.
std::vector<std::vector<uint64_t>> vpls_points(const char *kind, uint32_t point) {
  std::vector<std::vector<uint64_t>> out;
  for (const auto &r : l2test::points((std::string("dnx-l2fib/vpls/") + kind).c_str(), point)) out.push_back(r.words);
  return out;
}

using l2test::threads_named;

// The peer end: frames written there arrive on the OLP interface.
struct olp_peer {
  int fd = -1;
  int ifindex = 0;
  bool open() {
    fd = socket(AF_PACKET, SOCK_RAW, 0);
    ifindex = static_cast<int>(if_nametoindex(kPeerIf));
    return fd >= 0 && ifindex > 0;
  }
  bool send(std::vector<uint8_t> f, const mac_t &src = kOlpSrc) const {
    std::memcpy(f.data() + 6, src.data(), 6);  // the packet headers' source address
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = ifindex;
    to.sll_halen = 6;
    return sendto(fd, f.data(), f.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
           static_cast<ssize_t>(f.size());
  }
  ~olp_peer() {
    if (fd >= 0) close(fd);
  }
};

// What every thread scenario starts with: a namespace with the veth pair, the OLP interface in the card profile,
// the OLP's source address in the settings, the libraries with all three inits (the bridging one starts both
// threads), and one AC in the lookup table once the reader has set it up.
struct olp_rig {
  dnx_l2fib_brg_ctx_type bridge{};
  dnx_l2fib_ac_ctx_type ac{};
  dnx_l2fib_bport_ctx_type bp{};
  olp_peer peer;
  std::string why;

  // Jericho unless the scenario says otherwise (the core's flags pick the parser and the header's place).
  bool up(const char *olp_intf = kOlpIf, bool j2 = false) {
    is_npu_j2_family = j2 ? 1 : 0;
    is_npu_native_mode = j2 ? 1 : 0;
    if (!lctest::enter_network_namespace(&why) || !lctest::make_veth_pair(kOlpIf, kPeerIf, &why)) return false;
    if (hostos_platform_set("olp_intf", olp_intf) != 0 ||
        hostos_settings_set("tarvo.eqo.kq.platform.olp_src_mac", "02:00:00:00:0a:01") != 0)
      return false;
    l2::init_results r;
    if (l2::driver_start(L2FIB_LIB_DIR, &r, &why) != 0 || r.vpls != 0) return false;
    return peer.open();
  }
  // Up, the reader's socket bound (frames sent before would be lost: the reader traces the receive buffer it got
  // once it is bound), and the AC in the table.
  bool ready(const char *olp_intf = kOlpIf, bool j2 = false) {
    if (!up(olp_intf, j2)) {
      std::fprintf(stderr, "olp rig: %s\n", why.c_str());
      return false;
    }
    return wait_for([] { return !vpls_points("events", 600).empty(); }) && table_ready();
  }
  // The reader has made the table and handed the throttle callback to the core.
  bool table_ready() {
    if (!wait_for([] { return l2::mac_distr_throttle() != nullptr; })) return false;
    ac.state = 2;
    ac.glif = 0x100;
    ac.ac_ifh = 0x5000;
    ac.bridge = &bridge;
    ac.hw[0].lif = kAcLif;
    bp.xid = 0x777;
    sym<insert_fn>("dnx_l2fib_mac_learn_insert_entry")(&ac, &bp, 1);
    return ac.learn_flag == 1;
  }
  static void cleanup() { sym<void (*)(uint32_t)>("dnx_l2fib_hal_vpls_mac_learn_cleanup")(32); }
  // A scenario that stops at a failed check still ends both threads and the core before the process exits: a
  // thread left running while the exit takes the process apart crashes it, and the failed line is lost.
  ~olp_rig() {
    if (l2::driver_evm() == nullptr) return;
    cleanup();
    l2::driver_stop();
  }
};

std::vector<uint8_t> learn_frame(uint8_t last_mac_byte) {
  jer_rec r{3, kAcLif, 0x10};
  r.mac[5] = last_mac_byte;
  return frame(kProfileOff, {jer_bytes(r)});
}

uint64_t queued_heap_batches() {
  auto *mu = sym<pthread_mutex_t *>("dnx_l2fib_mutex_for_not_processed_counter");
  pthread_mutex_lock(mu);
  const uint64_t n = *sym<uint64_t *>("queued_olp_count");
  pthread_mutex_unlock(mu);
  return n;
}

size_t events_seen() { return l2::recorded().hw_events.size(); }

// The bridging init starts both threads; frames pass the kernel filter only with the OLP header bytes and the
// OLP's source address, and a learn sent through the pair reaches the core as a hardware event.
LC_CHILD(olp_threads_learn) {
  // What the kernel grants of the 192 MiB asked for: twice the request, capped by the global maximum.
  uint64_t rmem_max = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> rmem_max;
  olp_rig rig;
  CHILD_CHECK(rig.ready());
  CHILD_CHECK(*sym<uint8_t *>("olp_pkt_size") == 200);
  CHILD_CHECK(threads_named("olp_processing") == 1 && threads_named("mac_learn_socke") == 1);
  CHILD_CHECK(wait_for([] { return !vpls_points("events", 600).empty(); }));
  const uint64_t granted = 2 * std::min<uint64_t>(201326592, rmem_max);
  CHILD_CHECK(rmem_max == 0 || vpls_points("events", 600)[0][0] == granted);
  CHILD_CHECK(vpls_points("errors", 599).empty() && vpls_points("errors", 601).empty());

  // Refused in the kernel: a short frame would be traced by the parser (772) if it got there.
  auto short_frame = frame(kProfileOff, {});
  CHILD_CHECK(rig.peer.send(short_frame, mac_t{0x02, 0, 0, 0, 0x0A, 0x02}));  // another source
  auto no_header = short_frame;
  no_header[kProfileOff] = 0xAC;
  CHILD_CHECK(rig.peer.send(no_header));
  CHILD_CHECK(rig.peer.send(learn_frame(0x01), mac_t{0x02, 0, 0, 0, 0x0A, 0x02}));
  CHILD_CHECK(rig.peer.send(learn_frame(0x02)));
  CHILD_CHECK(wait_for([] { return events_seen() == 1; }));
  auto ev = new_events();
  CHILD_CHECK(ev.size() == 1 && ev[0].op == 18 && ev[0].mac[5] == 0x02 && ev[0].xcid == 0x100);
  CHILD_CHECK(points("errors", 772).empty());
  // The same short frame with the right source and header does reach the parser.
  CHILD_CHECK(rig.peer.send(short_frame));
  CHILD_CHECK(wait_for([] { return points("errors", 772).size() == 1; }));
  olp_rig::cleanup();
  CHILD_CHECK(threads_named("olp_processing") == 0 && threads_named("mac_learn_socke") == 0);
  CHILD_CHECK(*sym<void **>("evm_mac_learn") == nullptr);
  l2::driver_stop();
  return 0;
}

// Frames past the per-second limit are dropped and counted; the rest are learnt.
LC_CHILD(olp_threads_rate_limit) {
  CHILD_CHECK(hostos_settings_set("tarvo.eqo.kq.platform.olp_max_frames_per_sec", "10") == 0);
  olp_rig rig;
  CHILD_CHECK(rig.ready());
  for (uint8_t i = 0; i < 25; ++i) CHILD_CHECK(rig.peer.send(learn_frame(i)));
  CHILD_CHECK(wait_for([] {
    const auto d = vpls_points("errors", 1204);
    return !d.empty() && d.back()[1] == 15;
  }));
  uint64_t dropped = 0;
  for (const auto &d : vpls_points("errors", 1204)) dropped += d[0];
  CHILD_CHECK(dropped == 15);
  CHILD_CHECK(wait_for([] { return events_seen() == 10; }));
  olp_rig::cleanup();
  CHILD_CHECK(events_seen() == 10);
  l2::driver_stop();
  return 0;
}

// While the processing thread is held, batches fill the ring and then go through the heap, one count per batch;
// they all arrive once it runs again. Over 1280 pending heap batches the reader waits until one is taken.
LC_CHILD(olp_threads_heap_and_backpressure) {
  olp_rig rig;
  CHILD_CHECK(rig.ready());
  // The learn handler takes the table lock: holding it holds the processing thread inside its batch.
  auto *table_mu = sym<pthread_mutex_t *>("port_lkup_tbl_mutex");
  CHILD_CHECK(pthread_mutex_lock(table_mu) == 0);
  size_t sent = 0;
  while (queued_heap_batches() < 2 && sent < 200) {
    CHILD_CHECK(rig.peer.send(learn_frame(static_cast<uint8_t>(sent))));
    ++sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  CHILD_CHECK(queued_heap_batches() >= 2 && sent > 32);
  CHILD_CHECK(pthread_mutex_unlock(table_mu) == 0);
  CHILD_CHECK(wait_for([&] { return events_seen() == sent; }));
  CHILD_CHECK(queued_heap_batches() == 0);

  // 1281 pending: the next socket event waits (589) and reads nothing until the count falls.
  auto *mu = sym<pthread_mutex_t *>("dnx_l2fib_mutex_for_not_processed_counter");
  auto *cond = sym<pthread_cond_t *>("dnx_l2fib_cond_for_not_processed_counter");
  auto *queued = sym<uint64_t *>("queued_olp_count");
  pthread_mutex_lock(mu);
  *queued = 1281;
  pthread_mutex_unlock(mu);
  CHILD_CHECK(rig.peer.send(learn_frame(0xEE)));
  CHILD_CHECK(wait_for([] { return !vpls_points("errors", 589).empty(); }));
  CHILD_CHECK(vpls_points("errors", 589)[0][0] == 1281);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  CHILD_CHECK(events_seen() == sent);
  pthread_mutex_lock(mu);
  *queued = 1280;
  pthread_cond_signal(cond);
  pthread_mutex_unlock(mu);
  CHILD_CHECK(wait_for([&] { return events_seen() == sent + 1; }));
  olp_rig::cleanup();
  l2::driver_stop();
  return 0;
}

// Pipe writes: a short write is completed, so the batch arrives; a failed one gives its slot back, and after 32
// failures in a row the ring still takes batches.
LC_CHILD(olp_threads_pipe_faults) {
  olp_rig rig;
  CHILD_CHECK(rig.ready());
  CHILD_CHECK(hostos_thread_ctl_fail(HOSTOS_THREAD_OP_KQ_WRITE_SHORT, HOSTOS_CTL_ANY, 0, 0, 1) == 0);
  CHILD_CHECK(rig.peer.send(learn_frame(1)));
  CHILD_CHECK(wait_for([] { return events_seen() == 1; }));
  CHILD_CHECK(hostos_thread_ctl_fail(HOSTOS_THREAD_OP_KQ_WRITE, HOSTOS_CTL_ANY, EPIPE, 0, 32) == 0);
  for (int i = 0; i < 32; ++i) {
    CHILD_CHECK(rig.peer.send(learn_frame(static_cast<uint8_t>(0x10 + i))));
    CHILD_CHECK(wait_for([&] { return vpls_points("errors", 1205).size() == static_cast<size_t>(i + 1); }));
  }
  const auto failed = vpls_points("errors", 1205);
  for (const auto &f : failed) CHILD_CHECK(f[0] == 0 && f[2] == EPIPE);
  // Every failure gave back the same slot: the ring index never moved past it.
  CHILD_CHECK(failed.front()[1] == failed.back()[1]);
  CHILD_CHECK(rig.peer.send(learn_frame(0x77)));
  CHILD_CHECK(wait_for([] { return events_seen() == 2; }));
  CHILD_CHECK(queued_heap_batches() == 0);
  olp_rig::cleanup();
  l2::driver_stop();
  return 0;
}

// The OLP interface going down is an exception without a readable event: one syslog message, then the socket is
// attached again and frames are read once the link is back.
LC_CHILD(olp_threads_port_flap) {
  olp_rig rig;
  CHILD_CHECK(rig.ready());
  const auto flaps = [] {
    size_t n = 0;
    for (size_t i = 0; i < syslog_ctl_count(); i++) {
      syslog_ctl_msg m{};
      if (syslog_ctl_get(i, &m) == 0 && std::strcmp(m.mnemonic, "OLP_PORT_FLAP_SOFTWARE_MAC_LEARNING_ERR") == 0 &&
          m.severity == 1)
        n++;
    }
    return n;
  };
  CHILD_CHECK(lctest::run_program("/usr/sbin/ip", {"link", "set", kOlpIf, "down"}).status == 0);
  CHILD_CHECK(wait_for([&] { return flaps() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto exception = vpls_points("errors", 596);
  CHILD_CHECK(flaps() == 1 && exception.size() == 1 && vpls_points("errors", 597).empty());
  // The socket's descriptor and the event's mask (an exception alone) in the decoder row's words.
  const uint64_t fd = exception[0][2];
  CHILD_CHECK(exception[0] ==
              (std::vector<uint64_t>{l2fib::OBJ_NONE, l2fib::ACT_COUNT, fd, EVENT_FILE_EXCEPT, 0, 0, 0}));
  CHILD_CHECK(fd > 2);
  CHILD_CHECK(lctest::run_program("/usr/sbin/ip", {"link", "set", kOlpIf, "up"}).status == 0);
  CHILD_CHECK(wait_for([&] {
    (void)rig.peer.send(learn_frame(5));
    return events_seen() > 0;
  }));
  const uint64_t granted = vpls_points("events", 600).at(0).at(0);
  olp_rig::cleanup();
  l2::driver_stop();
  // The trace show program prints both records with the decoder's texts.
  const lctest::ProgramRun run = lctest::run_program(L2TRACEDUMP_PATH, {"-i", "0/0/CPU0", "-3", "-R", "-E"});
  CHILD_CHECK(run.status == 0);
  CHILD_CHECK(run.out.find("TP596,hal_handle_socket_pulse,programmed,object,NONE,prev_action,UNKNOWN,label," +
                           std::to_string(fd) + ",bp_ifh,0x8,dpa_hdl,0x0,slot,0,trans_id,0\n") != std::string::npos);
  CHILD_CHECK(run.out.find("TP600,hal_vpls_mac_learn_thread_init,setsockoption set sock buffer," +
                           std::to_string(granted) + ",\n") != std::string::npos);
  return 0;
}

// Without the OLP interface the reader closes its socket and ends, traced; nothing is learnt and the cleanup still
// stops the processing thread.
LC_CHILD(olp_threads_no_interface) {
  olp_rig rig;
  CHILD_CHECK(rig.up("olpnone0") || (std::fprintf(stderr, "olp rig: %s\n", rig.why.c_str()), false));
  CHILD_CHECK(wait_for([] { return !vpls_points("errors", 1206).empty(); }));
  CHILD_CHECK(vpls_points("errors", 1206)[0] == (std::vector<uint64_t>{2, ENODEV}));
  CHILD_CHECK(wait_for([] { return threads_named("mac_learn_socke") == 0; }));
  CHILD_CHECK(rig.peer.send(learn_frame(1)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  CHILD_CHECK(events_seen() == 0 && threads_named("olp_processing") == 1);
  olp_rig::cleanup();
  CHILD_CHECK(threads_named("olp_processing") == 0);
  l2::driver_stop();
  return 0;
}

// On the Jericho2 family frames are 230-byte slots and go to the Jericho2 parser (native mode: 7 more bytes).
LC_CHILD(olp_threads_jericho2) {
  CHILD_CHECK(hostos_platform_set("gen2", "1") == 0);
  // The PW in-LIF range the reader reads: a result type 0x10 record (out-LIF 0) is then an AC's.
  CHILD_CHECK(hostos_syspro_set("grid_get_inlif_res_pool_bank_19_min", 0x1000) == 0);
  CHILD_CHECK(hostos_syspro_set("grid_get_inlif_res_pool_bank_19_max", 0x1FFF) == 0);
  olp_rig rig;
  CHILD_CHECK(rig.ready(kOlpIf, true));
  CHILD_CHECK(*sym<uint8_t *>("olp_pkt_size") == 230);
  // An AC keyed by its destination on this family.
  CHILD_CHECK(*sym<uint32_t *>("G_pw_lif_start") == 0x1000 && *sym<uint32_t *>("G_pw_lif_end") == 0x1FFF);
  rig.bp.lif = 0x4321;
  sym<insert_fn>("dnx_l2fib_mac_learn_insert_entry")(&rig.ac, &rig.bp, 2);
  jer2_rec r{4, 0x10, 0x4321, 0};
  auto f = frame(kProfileOff + 7, {jer2_bytes(r)});
  f.resize(250, 0);  // past the slot: cut to 230
  CHILD_CHECK(rig.peer.send(f));
  CHILD_CHECK(wait_for([] { return events_seen() == 1; }));
  olp_rig::cleanup();
  l2::driver_stop();
  return 0;
}

// The cleanup in the middle of a burst stops both threads before the ring goes (ASan and TSan runs).
LC_CHILD(olp_threads_cleanup_in_burst) {
  olp_rig rig;
  CHILD_CHECK(rig.ready());
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    for (unsigned i = 0; !stop.load(); ++i) (void)rig.peer.send(learn_frame(static_cast<uint8_t>(i)));
  });
  CHILD_CHECK(wait_for([] { return events_seen() > 100; }));
  olp_rig::cleanup();
  CHILD_CHECK(threads_named("olp_processing") == 0 && threads_named("mac_learn_socke") == 0);
  const size_t after = events_seen();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  sender.join();
  CHILD_CHECK(events_seen() == after);
  l2::driver_stop();
  return 0;
}

class L2MacLearn : public lctest::HostosTest {};

TEST_F(L2MacLearn, JerichoFramesBecomeLearnAndAgeEvents) { EXPECT_EQ(0, lctest::run_child("mac_jericho")); }
TEST_F(L2MacLearn, Jericho2FramesKeyAcsByDestinationAndPwsByLif) { EXPECT_EQ(0, lctest::run_child("mac_jericho2")); }
TEST_F(L2MacLearn, AccessorsReadTheRecordLayouts) { EXPECT_EQ(0, lctest::run_child("mac_accessors")); }
TEST_F(L2MacLearn, FullTableThrottlingAndLearnLimit) {
  EXPECT_EQ(0, lctest::run_child("mac_table_full_and_globals"));
}
TEST_F(L2MacLearn, InsertRacingTheInitIsClean) { EXPECT_EQ(0, lctest::run_child("mac_insert_races_init")); }
TEST_F(L2MacLearn, EventLogHistoriesAndDumps) { EXPECT_EQ(0, lctest::run_child("mac_log_histories_and_dumps")); }
TEST_F(L2MacLearn, EventLogEvictsPiDeletedMacsFirst) { EXPECT_EQ(0, lctest::run_child("mac_log_eviction")); }
TEST_F(L2MacLearn, ThreadsLearnThroughTheFilteredSocket) { EXPECT_EQ(0, lctest::run_child("olp_threads_learn")); }
TEST_F(L2MacLearn, ThreadsDropFramesOverTheRateLimit) { EXPECT_EQ(0, lctest::run_child("olp_threads_rate_limit")); }
TEST_F(L2MacLearn, ThreadsOverflowToTheHeapAndWaitOverTheHighWater) {
  EXPECT_EQ(0, lctest::run_child("olp_threads_heap_and_backpressure"));
}
TEST_F(L2MacLearn, ThreadsSurvivePipeWriteFaults) { EXPECT_EQ(0, lctest::run_child("olp_threads_pipe_faults")); }
TEST_F(L2MacLearn, ThreadsReattachAfterAPortFlap) { EXPECT_EQ(0, lctest::run_child("olp_threads_port_flap")); }
TEST_F(L2MacLearn, ThreadsWithoutTheOlpInterface) { EXPECT_EQ(0, lctest::run_child("olp_threads_no_interface")); }
TEST_F(L2MacLearn, ThreadsOnJericho2) { EXPECT_EQ(0, lctest::run_child("olp_threads_jericho2")); }
TEST_F(L2MacLearn, ThreadsCleanupDuringABurst) { EXPECT_EQ(0, lctest::run_child("olp_threads_cleanup_in_burst")); }

}  // namespace maclearn_test
