// OLP MAC event frames of both NPU generations: the record layouts as data, one extraction routine, the two frame
// parsers and the exported field accessors.
#include <array>
#include <cstdlib>
#include <cstring>

#include "hostos/common/c_entry.h"
#include "hostos/platform/platform.h"
#include "engine_mac_internal.h"

#pragma GCC visibility push(default)
extern "C" {
uint32_t G_pw_lif_start = 0;
uint32_t G_pw_lif_end = 0;
}
#pragma GCC visibility pop

namespace engine::mac {
uint32_t g_olp_offset = 32;
}

namespace {

using engine::mac::trace;
namespace tp = l2fib::tp;

// A field of a record: its first bit position (0 is the most significant bit of byte 0) and its width.
struct bit_field {
  uint16_t first;
  uint8_t width;
};

// Bits first .. first+width-1 of rec as a number, first bit most significant. width <= 64.
uint64_t extract(const uint8_t *rec, bit_field f) {
  uint64_t v = 0;
  unsigned pos = f.first;
  unsigned left = f.width;
  while (left > 0) {
    const unsigned in_byte = 8 - pos % 8;
    const unsigned take = left < in_byte ? left : in_byte;
    const unsigned shift = in_byte - take;
    v = v << take | ((rec[pos / 8] >> shift) & ((1u << take) - 1));
    pos += take;
    left -= take;
  }
  return v;
}

// Jericho record: 18 bytes.
enum jer_field { J_VALID, J_TYPE, J_VSI, J_MAC, J_PW, J_LABEL_FORM, J_LABEL_HI, J_OUTLIF, J_VC_LABEL, J_VC_LOW, J_DSP,
                 J_FEC, J_FIELDS };
constexpr std::array<bit_field, J_FIELDS> kJerLayout = {{
    {0, 1},     // valid
    {1, 3},     // event type
    {29, 16},   // VSI
    {45, 48},   // MAC
    {99, 1},    // learnt on a pseudowire
    {100, 2},   // label form: 3 is the 18-bit form
    {102, 2},   // label bits 17-16 of the 18-bit form
    {104, 16},  // out-LIF
    {104, 20},  // VC label
    {108, 16},  // label bits 15-0 of the 18-bit form
    {121, 18},  // DSP
    {124, 15},  // FEC
}};
constexpr unsigned kJerRecord = 18;

// Jericho2 record: 23 bytes.
enum jer2_field { K_VALID, K_TYPE, K_STAMP, K_APP_DB, K_ENCODE, K_RESULT, K_GROUP, K_DEST, K_OUTLIF_30, K_OUTLIF_20,
                  K_VSI18, K_VSI16, K_MAC, K_FIELDS };
constexpr std::array<bit_field, K_FIELDS> kJer2Layout = {{
    {5, 1},     // valid
    {6, 3},     // event type
    {14, 8},    // stamp
    {22, 6},    // application database
    {28, 6},    // entry encoding
    {34, 6},    // result type
    {40, 4},    // entry group
    {46, 21},   // destination
    {67, 22},   // out-LIF of result type 0x30
    {70, 21},   // out-LIF of result type 0x20
    {112, 18},  // VSI
    {114, 16},  // VSI as the parser keeps it
    {130, 48},  // MAC
}};
constexpr unsigned kJer2Record = 23;
constexpr unsigned kNativeHeader = 7;
constexpr unsigned kMaxRecords = 8;
// A frame that cannot hold an OLP header and one byte after it.
constexpr uint32_t kEinval = 22;

enum : uint32_t { RT_DEST = 0x10, RT_OUTLIF_20 = 0x20, RT_OUTLIF_30 = 0x30 };

uint32_t jer(const uint8_t *rec, jer_field f) { return static_cast<uint32_t>(extract(rec, kJerLayout[f])); }
uint32_t jer2(const uint8_t *rec, jer2_field f) { return static_cast<uint32_t>(extract(rec, kJer2Layout[f])); }
// A Jericho2 field read from a copy realigned so that record position `start` is its first bit.
uint32_t jer2_from(const uint8_t *copy, unsigned start, jer2_field f) {
  const bit_field b = kJer2Layout[f];
  return static_cast<uint32_t>(extract(copy, {static_cast<uint16_t>(b.first - start), b.width}));
}
// The 32 record bits that end with field f (what a word read of the hardware layout returns).
uint32_t jer_word_ending(const uint8_t *rec, jer_field f) {
  const bit_field b = kJerLayout[f];
  const unsigned end = b.first + b.width;
  return static_cast<uint32_t>(extract(rec, {static_cast<uint16_t>(end - 32), 32}));
}

void mac_of(const uint8_t *rec, bit_field f, uint8_t mac[6]) {
  const uint64_t v = extract(rec, f);
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(v >> (40 - 8 * i));
}

uint32_t vc_label(const uint8_t *rec) {
  if (jer(rec, J_LABEL_FORM) == 3) return jer(rec, J_LABEL_HI) << 16 | jer(rec, J_VC_LOW);
  return jer(rec, J_VC_LABEL);
}

// A Jericho2 record's destination and out-LIF by its result type; other types have neither.
uint32_t jer2_destination(uint32_t result_type, uint32_t dest) {
  return result_type == RT_DEST || result_type == RT_OUTLIF_20 || result_type == RT_OUTLIF_30 ? dest : 0;
}
uint32_t jer2_outlif(uint32_t result_type, uint32_t outlif20, uint32_t outlif30) {
  if (result_type == RT_OUTLIF_20) return outlif20;
  if (result_type == RT_OUTLIF_30) return outlif30;
  return 0;
}

// The OLP header: bytes 0xAB 0x00 at `at`; otherwise the frame is not one of ours.
bool olp_header_ok(const uint8_t *frame, uint32_t at) {
  if (frame[at] == 0xAB && frame[at + 1] == 0x00) return true;
  ENGINE_DEBUG(engine::DBG_ERROR, "Invalid OLP Header 0x%04x", static_cast<unsigned>(frame[at] << 8 | frame[at + 1]));
  return false;
}

// An RP with a data path parses Jericho frames only when the core's platform block allows it.
bool olp_allowed_here() {
  if (platform_am_i_rp_plus_datapath() == 0) return true;
  const dnx_l2fib_shm_platf_ctx_type *p = l2fib_shm_get_platform_info();
  return p != nullptr && reinterpret_cast<const uint8_t *>(&p->olp_on_rp)[0] != 0;
}

struct olp_event {
  uint8_t mac[6];
  uint32_t vsi, type, is_pw, lif_or_label, port_or_fec;
};

// Logs one raw event; the result code carried is the previous enqueue's in this frame.
template <uint64_t FailPoint>
void log_raw(const olp_event &e, uint32_t &last_rc) {
  l2fib::mac_log_entry entry{};
  entry.time = engine::mac::now_seconds();
  entry.lif_or_label = e.lif_or_label;
  entry.port_or_fec = e.port_or_fec;
  entry.vsi = static_cast<uint16_t>(e.vsi);
  entry.is_pw = e.is_pw;
  entry.event = e.type;
  entry.result = last_rc;
  last_rc = engine::mac::log_event(e.mac, entry);
  if (last_rc != 0) trace<FailPoint>(last_rc);
}

void parse_jer_record(const uint8_t *rec, bool log, uint32_t &last_rc) {
  if (jer(rec, J_VALID) == 0) return;
  olp_event e{};
  mac_of(rec, kJerLayout[J_MAC], e.mac);
  e.vsi = jer(rec, J_VSI);
  e.type = jer(rec, J_TYPE);
  e.is_pw = jer(rec, J_PW);
  e.lif_or_label = e.is_pw != 0 ? vc_label(rec) : jer(rec, J_OUTLIF);
  e.port_or_fec = e.is_pw != 0 ? jer(rec, J_FEC) : jer(rec, J_DSP);
  if (e.lif_or_label == 0) {
    trace<tp::engine_olp_zero_lif>(e.is_pw, e.lif_or_label, e.port_or_fec);
    return;
  }
  if (log) log_raw<tp::engine_olp_log_enqueue_failed>(e, last_rc);
  switch (e.type) {
    case 0:
      jer_usd_l2_age_cb(e.mac, e.port_or_fec, e.lif_or_label, e.is_pw);
      break;
    case 2:
    case 3:
    case 6:
      jer_usd_mac_new_learn_cb(static_cast<int>(e.port_or_fec), e.lif_or_label, e.mac, e.type, e.is_pw, 0);
      break;
    default:  // insert, reserved and ack events carry nothing to learn
      break;
  }
}

void parse_jer2_record(const uint8_t *rec, bool log, uint32_t &last_rc) {
  if (jer2(rec, K_VALID) == 0) return;
  olp_event e{};
  e.type = jer2(rec, K_TYPE);
  if (e.type == 7) {
    trace<tp::engine_olp_j2_invalid_type>(e.type);
    return;
  }
  mac_of(rec, kJer2Layout[K_MAC], e.mac);
  e.vsi = jer2(rec, K_VSI16);
  const uint32_t rt = jer2(rec, K_RESULT);
  e.port_or_fec = jer2_destination(rt, jer2(rec, K_DEST));
  e.lif_or_label = jer2_outlif(rt, jer2(rec, K_OUTLIF_20), jer2(rec, K_OUTLIF_30));
  e.is_pw = G_pw_lif_start <= e.lif_or_label && e.lif_or_label <= G_pw_lif_end ? 1 : 0;
  if ((e.lif_or_label == 0 && e.lif_or_label >= G_pw_lif_start) || (e.port_or_fec == 0 && e.is_pw == 0)) {
    trace<tp::engine_olp_j2_invalid_lif>(e.is_pw, e.lif_or_label, e.port_or_fec);
    return;
  }
  if (log) log_raw<tp::engine_olp_j2_log_enqueue_failed>(e, last_rc);
  switch (e.type) {
    case 2:
      jer_usd_l2_age_cb(e.mac, e.port_or_fec, e.lif_or_label, e.is_pw);
      break;
    case 0:
    case 1:
    case 3:
    case 4:
      jer_usd_mac_new_learn_cb(static_cast<int>(e.port_or_fec), e.lif_or_label, e.mac, e.type, e.is_pw, 1);
      break;
    default:  // ack and flush-reply events carry nothing to learn
      break;
  }
}

// Walks at most eight records that lie wholly inside the frame.
template <class Parse>
void walk_records(const uint8_t *frame, uint32_t len, uint32_t first, unsigned size, Parse parse) {
  const bool log = mac_event_log_debugging != 0;
  uint32_t last_rc = 0;
  for (unsigned i = 0; i < kMaxRecords; ++i) {
    const uint64_t at = first + static_cast<uint64_t>(i) * size;
    if (at + size > len) break;
    parse(frame + at, log, last_rc);
  }
}

const char *const kJerEvents[] = {"MACT_DELETE_AGED_OUT:", "MACT_INSERT_EVENT", "MACT_REFRESH_AGE_TIMER",
                                  "MACT_NEW_LEARN_EV",     "MACT_RESERVED_1",   "MACT_ACK_EVENT",
                                  "MACT_TRANSPLANT",       "MACT_RESERVED_2"};
const char *const kJer2Events[] = {"MACT_INSERT:", "MACT_TRANSPLANT:", "MACT_DELETE:",    "MACT_REFRESH:",
                                   "MACT_LEARN:",  "MACT_ACK_EVENT",   "MACT_FLUSH_REPLY"};
constexpr const char *kInvalidEvent = "INVALID MACT EVENT";

}  // namespace

extern "C" {

// Where the OLP header starts in a frame (before the native-mode bytes): the socket's filter checks it there.
__attribute__((visibility("default"))) uint32_t dnx_l2fib_mac_learn_olp_header_offset(void) {
  return engine::mac::g_olp_offset;
}

__attribute__((visibility("default"))) uint32_t dnx_l2fib_mac_learn_olp_frame_parser(const uint8_t *frame,
                                                                                    uint32_t len) {
  return hostos::c_entry([&]() -> uint32_t {
    const uint32_t off = engine::mac::g_olp_offset;
    if (frame == nullptr) {
      trace<tp::engine_olp_null_frame>();
      trace<tp::engine_olp_short_frame>(len, off);
      return kEinval;
    }
    if (static_cast<uint64_t>(off) + 2 >= len) {
      trace<tp::engine_olp_short_frame>(len, off);
      return kEinval;
    }
    if (!olp_allowed_here() || !olp_header_ok(frame, off)) return 0;
    walk_records(frame, len, off + 2, kJerRecord, parse_jer_record);
    return 0;
  });
}

__attribute__((visibility("default"))) uint32_t dnx_l2fib_mac_learn_olp_frame_parser_j2(const uint8_t *frame,
                                                                                       uint32_t len, int native) {
  return hostos::c_entry([&]() -> uint32_t {
    if (frame == nullptr) {
      trace<tp::engine_olp_j2_null_frame>();
      return kEinval;
    }
    // The native-mode header bytes count: a frame must hold the OLP header and one byte after it.
    const uint32_t header = engine::mac::g_olp_offset + (native != 0 ? kNativeHeader : 0);
    if (static_cast<uint64_t>(header) + 2 >= len) {
      trace<tp::engine_olp_j2_short_frame>(len, engine::mac::g_olp_offset, static_cast<uint32_t>(native != 0));
      return kEinval;
    }
    if (!olp_header_ok(frame, header)) return 0;
    walk_records(frame, len, header + 2, kJer2Record, parse_jer2_record);
    return 0;
  });
}

// Field accessors. The Jericho VSI and out-LIF accessors return the whole 32-bit word that ends with the field.
__attribute__((visibility("default"))) uint32_t jer_usd_mac_olp_get_vsi(const uint8_t *rec) {
  return jer_word_ending(rec, J_VSI);
}
__attribute__((visibility("default"))) uint32_t jer_usd_mac_olp_get_outlif(const uint8_t *rec) {
  return jer_word_ending(rec, J_OUTLIF);
}
__attribute__((visibility("default"))) uint32_t jer_usd_mac_olp_get_dsp(const uint8_t *rec) { return jer(rec, J_DSP); }
__attribute__((visibility("default"))) uint32_t jer_usd_mac_olp_get_vc_label(const uint8_t *rec) {
  return vc_label(rec);
}
__attribute__((visibility("default"))) uint32_t jer_usd_mac_olp_get_fec(const uint8_t *rec) { return jer(rec, J_FEC); }

__attribute__((visibility("default"))) uint32_t jer2_usd_mac_olp_get_ev_type(const uint8_t *rec) {
  return jer2(rec, K_TYPE);
}
__attribute__((visibility("default"))) uint32_t jer2_usd_mac_olp_get_stamp(const uint8_t *rec) {
  return jer2(rec, K_STAMP);
}
__attribute__((visibility("default"))) uint32_t jer2_usd_mac_olp_get_app_db(const uint8_t *rec) {
  return jer2(rec, K_APP_DB);
}
__attribute__((visibility("default"))) uint32_t jer2_usd_mac_olp_get_entry_encode(const uint8_t *rec) {
  return jer2(rec, K_ENCODE);
}
// These take the record realigned from position 34 (the result type).
__attribute__((visibility("default"))) uint32_t jer2_usd_mac_olp_get_destination(const uint8_t *from34,
                                                                                uint32_t result_type) {
  return jer2_destination(result_type, jer2_from(from34, 34, K_DEST));
}
__attribute__((visibility("default"))) uint32_t jer2_usd_mac_olp_get_outlif(const uint8_t *from34,
                                                                           uint32_t result_type) {
  return jer2_outlif(result_type, jer2_from(from34, 34, K_OUTLIF_20), jer2_from(from34, 34, K_OUTLIF_30));
}
__attribute__((visibility("default"))) uint32_t jer2_usd_mac_olp_get_entry_group(const uint8_t *from34,
                                                                                uint32_t result_type) {
  return result_type == RT_OUTLIF_20 || result_type == RT_OUTLIF_30 ? jer2_from(from34, 34, K_GROUP) : 0;
}
// These take the record realigned from position 98.
__attribute__((visibility("default"))) uint32_t jer2_usd_mac_olp_get_vsi(const uint8_t *from98) {
  return jer2_from(from98, 98, K_VSI18);
}
__attribute__((visibility("default"))) uint32_t jer2_usd_mac_olp_get_jer_jer2_cfg(const uint8_t *from98) {
  const uint32_t b = from98[1];
  return (b >> 2) | (b << 6);
}

__attribute__((visibility("default"))) const char *jer_usd_mac_olp_ev_to_str(uint8_t type) {
  return type < std::size(kJerEvents) ? kJerEvents[type] : kInvalidEvent;
}
__attribute__((visibility("default"))) const char *jer2_usd_mac_olp_ev_to_str(uint8_t type) {
  return type < std::size(kJer2Events) ? kJer2Events[type] : kInvalidEvent;
}

}  // extern "C"
