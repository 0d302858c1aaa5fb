// The hardware-information record of one interface: the port's status read once per request, turned into lane
// readings, alarm bits, the extended monitoring block, FEC and LED state, and the module's identity strings.
//
// Everything the platform reports here is outside input: floats become integers with saturation, the module's
// lane count is clamped to the eight lanes before it bounds a loop, and the identity texts are read within their
// fields of the 272-byte block.
#include <stdio.h>
#include <string.h>

#include <string>

#include "optics_coh_records.h"
#include "optics_coherent.h"
#include "optics_events.h"
#include "optics_ha.h"
#include "optics_lookup.h"
#include "xcvr/xcvr_module_types.h"

using optics_coh::saturate;

namespace {

constexpr uint32_t kLanes = OPTICS_HW_LANES;
constexpr uint8_t kMainLane = 255;

// Readings are scaled in single precision, as the platform's floats are, then truncated.
int32_t x100(float v) { return saturate<int32_t>(static_cast<double>(v * 100.0f)); }
// The value is widened to double before scaling, unlike in x100, so the large factor adds no
// single-precision rounding. Readings under 1e-7 truncate to 0, and results outside int64
// saturate.
int64_t x1e7(float v) { return saturate<int64_t>(static_cast<double>(v) * 10000000.0); }

// ---- alarm bits ----

using LaneFlags = uint32_t (optics_hw_status_alarms::*)[OPTICS_HW_LANES];

// A lane flag sets bit `low` + L in alarm_bmap for lanes 0-3 and bit `high` + L in alarm_bmap_hi for lanes 4-7.
struct LaneAlarm {
  // Points at one of the per-lane flag arrays in the status, so fill_lanes can handle the
  // different alarms with one loop.
  LaneFlags flags;
  int low;
  // Added to a lane number that is at least 4, so a base of -4 is valid: lane 4 lands on bit 0.
  int high;
};
// The low bases step by 4 from 20 and fill bits 20-43 of alarm_bmap; the high ones fill bits 0-23
// of alarm_bmap_hi. For example, rx_power_low_alarm is bit 26 of alarm_bmap for lane 2 and bit 5
// of alarm_bmap_hi for lane 5. A new row must not overlap these ranges.
constexpr LaneAlarm kLaneAlarms[] = {
    {&optics_hw_status_alarms::rx_power_high_alarm, 20, -4}, {&optics_hw_status_alarms::rx_power_low_alarm, 24, 0},
    {&optics_hw_status_alarms::tx_power_high_alarm, 28, 4},  {&optics_hw_status_alarms::tx_power_low_alarm, 32, 8},
    {&optics_hw_status_alarms::tx_bias_high_alarm, 36, 12},  {&optics_hw_status_alarms::tx_bias_low_alarm, 40, 16},
};

// Any reported lane with the flag sets the summary bit.
struct SummaryAlarm {
  LaneFlags flags;
  int bit;
};
// Bits 44-48 of alarm_bmap, directly above the last per-lane bit (43). The lane number is not
// added here, so several flagged lanes share one bit.
constexpr SummaryAlarm kSummaryAlarms[] = {
    {&optics_hw_status_alarms::rx_los, 44}, {&optics_hw_status_alarms::tx_los, 45},
    {&optics_hw_status_alarms::rx_lol, 46}, {&optics_hw_status_alarms::tx_lol, 47},
    {&optics_hw_status_alarms::tx_fault, 48},
};

struct ModuleAlarm {
  uint32_t optics_hw_status_alarms::*flag;
  int bit;
};
// Bits 49-52 of alarm_bmap. These flags belong to the whole module, so they are reported whichever
// lanes the record covers.
constexpr ModuleAlarm kModuleAlarms[] = {
    {&optics_hw_status_alarms::temp_low_alarm, 49}, {&optics_hw_status_alarms::temp_high_alarm, 50},
    {&optics_hw_status_alarms::vcc_low_alarm, 51},  {&optics_hw_status_alarms::vcc_high_alarm, 52},
};

// ---- extended monitoring ----

// Bits of the extended flags re-packed into ext_mon_flags: {source bit, record bit}.
struct BitMove {
  uint8_t from, to;
};
// Neighbouring source bits are mostly swapped on the way: source bit 1 goes to record bit 0 and
// source bit 0 to record bit 1. Together with kExtFlags32 the targets cover bits 0-29 once each;
// bits 23, 24 and 26-29 come from the other table.
constexpr BitMove kExtFlags64[] = {{1, 0},   {0, 1},   {5, 2},   {4, 3},   {9, 4},   {8, 5},   {13, 6},
                                   {12, 7},  {17, 8},  {16, 9},  {21, 10}, {20, 11}, {33, 12}, {32, 13},
                                   {37, 14}, {36, 15}, {41, 16}, {40, 17}, {45, 18}, {44, 19}, {24, 20},
                                   {56, 21}, {60, 22}, {28, 25}};
constexpr BitMove kExtFlags32[] = {{0, 23}, {4, 24}, {8, 26}, {12, 27}, {16, 28}, {20, 29}};

// The conversion also fixes the width in the record: kX100 writes 4 bytes per float, kX1e7 writes
// 8, and kCopy keeps the bytes as they are.
enum class Conv { kX100, kX1e7, kCopy };
// One run of the extended monitoring block: `count` floats (kCopy: bytes) from the status into the record.
struct ExtRun {
  // Both offsets are in bytes from the start of their structure; count is in floats, except for
  // kCopy, where it is in bytes.
  size_t to, from, count;
  Conv conv;
};
#define EXT_REC(m) offsetof(optics_hw_info_rec, m)
#define EXT_VAL(i) offsetof(optics_hw_status_alarms, vdm_value[i])
#define EXT_THR(g) offsetof(optics_hw_status_alarms, vdm_thresh[g][0])
// Rows must stay in the record's field order without gaps, because ext_runs_fit adds up their
// sizes. The source offsets may jump, as they do from the values to the thresholds.
constexpr ExtRun kExtRuns[] = {
    {EXT_REC(ext_mon_a), EXT_VAL(0), 2, Conv::kX100},      {EXT_REC(ext_mon_raw_a), EXT_VAL(2), 16, Conv::kCopy},
    {EXT_REC(ext_mon_ber_a), EXT_VAL(6), 2, Conv::kX1e7},  {EXT_REC(ext_mon_b), EXT_VAL(8), 4, Conv::kX100},
    {EXT_REC(ext_mon_c), EXT_VAL(12), 2, Conv::kX100},     {EXT_REC(ext_mon_ber_b), EXT_VAL(14), 8, Conv::kX1e7},
    {EXT_REC(ext_mon_d), EXT_THR(0), 4, Conv::kX100},      {EXT_REC(ext_mon_raw_b), EXT_THR(1), 16, Conv::kCopy},
    {EXT_REC(ext_mon_raw_c), EXT_THR(2), 16, Conv::kCopy}, {EXT_REC(ext_mon_ber_c), EXT_THR(3), 8, Conv::kX1e7},
    {EXT_REC(ext_mon_e), EXT_THR(5), 12, Conv::kX100},     {EXT_REC(ext_mon_ber_d), EXT_THR(8), 32, Conv::kX1e7},
};
#undef EXT_REC
#undef EXT_VAL
#undef EXT_THR

// Walks the runs at compile time and requires each to start where the one before ended. ext_mon_a
// takes 2 x 4 = 8 bytes, so ext_mon_raw_a must start 8 bytes after it; the twelve runs add up to
// 544 bytes, where ext_mon_flags must begin.
constexpr bool ext_runs_fit() {
  size_t to = offsetof(optics_hw_info_rec, ext_mon_a);
  for (const ExtRun &r : kExtRuns) {
    if (r.to != to) return false;
    to += r.conv == Conv::kCopy ? r.count : r.count * (r.conv == Conv::kX100 ? 4 : 8);
  }
  // The source bound is tested on row 11, the last one, with its count of 32 written out. Adding a
  // row or changing that count means updating this expression as well.
  return to == offsetof(optics_hw_info_rec, ext_mon_flags) &&
         kExtRuns[11].from + 32 * sizeof(float) <= sizeof(optics_hw_status_alarms);
}
static_assert(ext_runs_fit(), "the runs cover the extended monitoring block in order, inside the status");

// Call it when vdm_valid is set. It writes the record from ext_mon_a up to, but not including,
// ext_mon_flags, which has its own conversion.
void convert_ext_mon(const optics_hw_status_alarms &s, optics_hw_info_rec *rec) {
  const auto *src = reinterpret_cast<const uint8_t *>(&s);
  auto *dst = reinterpret_cast<uint8_t *>(rec);
  for (const ExtRun &r : kExtRuns) {
    if (r.conv == Conv::kCopy) {
      memcpy(dst + r.to, src + r.from, r.count);
      continue;
    }
    for (size_t i = 0; i < r.count; ++i) {
      float v;
      // Offsets are plain byte positions, so values move through memcpy rather than through cast
      // pointers, which avoids alignment and aliasing trouble.
      memcpy(&v, src + r.from + i * sizeof v, sizeof v);
      if (r.conv == Conv::kX100) {
        const int32_t w = x100(v);
        memcpy(dst + r.to + i * sizeof w, &w, sizeof w);
      } else {
        const int64_t w = x1e7(v);
        memcpy(dst + r.to + i * sizeof w, &w, sizeof w);
      }
    }
  }
}

uint64_t ext_mon_flags(const optics_hw_status_alarms &s) {
  const uint64_t w64 = s.vdm_flags[0];
  // Just the low 32 bits of the second word are used; the highest source bit in kExtFlags32 is 20.
  const uint32_t w32 = static_cast<uint32_t>(s.vdm_flags[1]);
  uint64_t out = 0;
  // The shift binds tighter than the mask, so this tests one source bit at a time. With w64 = 0x2,
  // source bit 1 is set and the result is 0x1.
  for (const BitMove &m : kExtFlags64)
    if (w64 >> m.from & 1u) out |= uint64_t{1} << m.to;
  for (const BitMove &m : kExtFlags32)
    if (w32 >> m.from & 1u) out |= uint64_t{1} << m.to;
  return out;
}

// ---- lanes ----

// The plain module's lane data of lanes [first, first + count): readings, per-lane and summary alarm bits.
void fill_lanes(const optics_hw_status_alarms &s, optics_hw_info_rec *rec, uint32_t first, uint32_t count) {
  // Both maps are built from zero and assigned at the end, so alarm bits left in the record from
  // an earlier fill do not survive.
  uint64_t lo = 0, hi = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // l is the lane in the module and i the slot in the record: slots are packed from 0. With
    // first = 4 and count = 2, lanes 4 and 5 go to slots 0 and 1, and e.lane keeps the module's
    // number. The caller must ensure first + count does not exceed kLanes.
    const uint32_t l = first + i;
    optics_hw_info_lane &e = rec->lanes[i];
    e.tx_bias_x100 = x100(s.lane_tx_bias[l]);
    e.rx_power_x100 = x100(s.lane_rx_power[l]);
    e.tx_power_x100 = x100(s.lane_tx_power[l]);
    e.lane = l;
    rec->lane_tx_disable[i] = s.lane_mask[l];
    for (const LaneAlarm &a : kLaneAlarms) {
      if ((s.*a.flags)[l] == 0) continue;
      // The module lane selects the map, not the slot. A tx_bias_low_alarm on lane 5 sets bit 16 +
      // 5 = 21 of alarm_bmap_hi.
      if (l < 4) lo |= uint64_t{1} << (a.low + static_cast<int>(l));
      else hi |= uint64_t{1} << (a.high + static_cast<int>(l));
    }
    for (const SummaryAlarm &a : kSummaryAlarms)
      if ((s.*a.flags)[l] != 0) lo |= uint64_t{1} << a.bit;
  }
  for (const ModuleAlarm &a : kModuleAlarms)
    if (s.*a.flag != 0) lo |= uint64_t{1} << a.bit;
  rec->alarm_bmap = lo;
  rec->alarm_bmap_hi = hi;
}

// ---- identity texts ----

// The port keeps the block as bytes (no alignment): read it as a copy.
hw_id_block id_block(const uint8_t (&bytes)[OPTICS_HW_INFO_SIZE]) {
  // The copy below takes sizeof b bytes from the array, so the two sizes must agree.
  static_assert(sizeof(hw_id_block) == OPTICS_HW_INFO_SIZE, "one identity block");
  hw_id_block b;
  memcpy(&b, bytes, sizeof b);
  return b;
}

}  // namespace

namespace optics_hwinfo {

// The text at `from`, ending at a NUL or at `to` (the next field), never past the block.
std::string field(const hw_id_block &b, size_t from, size_t to) {
  const char *p = reinterpret_cast<const char *>(&b) + from;
  // A text that fills its field without a NUL is taken up to the field's end. `to` must not be
  // below `from`, since the unsigned difference would wrap to a huge length.
  return std::string(p, strnlen(p, to - from));
}

// The text, or "N/A" when it is empty or holds a character that is not printable (traced).
std::string shown(const std::string &t) { return optics_hw_info_str_is_printable(t.c_str()) ? t : "N/A"; }

bool is_basic(const hw_id_block &b) {
  // rfind with position 0 can match at the start alone, so this is a prefix test: "BASIC-X"
  // matches and "X-BASIC" does not.
  return field(b, offsetof(hw_id_block, pid), offsetof(hw_id_block, type_valid)).rfind("BASIC", 0) == 0;
}

}  // namespace optics_hwinfo

namespace {

using optics_hwinfo::field;
using optics_hwinfo::shown;

// `next` must be the member laid out directly after `m`, as its offset is the reading limit. A
// macro is needed because offsetof takes member names.
#define ID_FIELD(b, m, next) field(b, offsetof(hw_id_block, m), offsetof(hw_id_block, next))

// The text is passed as an argument, not as the format, so a '%' read from a module stays literal.
// Texts too long for the field are cut and still terminated.
void put_text(char *dst, size_t size, const std::string &t) { snprintf(dst, size, "%s", t.c_str()); }

void fill_identity(const hw_id_block &b, optics_hw_info_rec *rec) {
  // Part number and revision are kept unfiltered here because they also stand in for pid and vid
  // further down.
  const std::string pn = ID_FIELD(b, part_number, serial), rev = ID_FIELD(b, revision, vid);
  put_text(rec->part_number, sizeof rec->part_number, shown(pn));
  put_text(rec->revision, sizeof rec->revision, shown(rev));
  put_text(rec->serial_number, sizeof rec->serial_number, shown(ID_FIELD(b, serial, fec_cache)));
  put_text(rec->adapter_type, sizeof rec->adapter_type,
           shown(field(b, offsetof(hw_id_block, adapter_type), offsetof(hw_id_block, part_number))));
  put_text(rec->vendor_name, sizeof rec->vendor_name, shown(ID_FIELD(b, manufacturer, revision)));
  snprintf(rec->vendor_oui, sizeof rec->vendor_oui, "%02x.%02x.%02x", b.oui[0], b.oui[1], b.oui[2]);
  const std::string pid = field(b, offsetof(hw_id_block, pid), offsetof(hw_id_block, type_valid));
  const std::string vid = ID_FIELD(b, vid, pid);
  // For a pid starting with "BASIC" the record shows the part number as pid and the revision as
  // vid.
  if (optics_hwinfo::is_basic(b)) {
    put_text(rec->pid, sizeof rec->pid, shown(pn));
    put_text(rec->vid, sizeof rec->vid, shown(rev));
  } else {
    // Here the module's own pid and vid come first, and the part number or revision replaces one
    // that fails the printable test.
    put_text(rec->pid, sizeof rec->pid, optics_hw_info_str_is_printable(pid.c_str()) ? pid : pn);
    put_text(rec->vid, sizeof rec->vid, optics_hw_info_str_is_printable(vid.c_str()) ? vid : rev);
  }
  const std::string date = field(b, offsetof(hw_id_block, date_code), offsetof(hw_id_block, reserved224));
  // Unlike the other texts, an unprintable date gets no "N/A": the record's date_code keeps what
  // it held.
  if (optics_hw_info_str_is_printable(date.c_str())) put_text(rec->date_code, sizeof rec->date_code, date);
}
#undef ID_FIELD

// Needs the coherent settings as well as the type. A coherent type without coh_cfg takes the plain
// path for lanes and alarms, although read_status goes by the type alone.
bool coherent(const optics_ctx &p) { return OPTICS_TYPE_IS_COHERENT(p.optics_type) && p.coh_cfg != nullptr; }

// The subport whose FEC a lane shows: the two halves of a 2x breakout module, else the lane itself.
uint32_t fec_subport(uint32_t optics_type, uint32_t lane) {
  // The range test relies on the order of the type constants: a type numbered between these two is
  // treated as a 2x module.
  const bool halves = (optics_type >= QSFP_TYPE_DD_2X100G_SR4 && optics_type <= QSFP_TYPE_DD_2X100G_LR4) ||
                      optics_type == QSFP_TYPE_DD_PLATFORM_212 || optics_type == QSFP_TYPE_DD_PLATFORM_213 ||
                      optics_type == QSFP_TYPE_DD_PLATFORM_214;
  // On a 2x module lanes 0-3 give subport 0 and lanes 4-7 give 1; on others lane 5 stays 5.
  return halves ? (lane >= 4 ? 1 : 0) : lane;
}

uint32_t fec_from_cache(const hw_id_block &b, uint32_t subport) {
  // The index is not checked here. The caller of fill_fec has already rejected lanes of kLanes or
  // more, and fec_subport never returns more than the lane it was given.
  return b.fec_cache[subport] != 0 ? OPTICS_HW_FEC_ENABLED : OPTICS_HW_FEC_DISABLED;
}

// The state comes from the platform on a fresh read, and from the port's cached identity block
// when the read fails, when the request reuses an earlier read, or when the platform has no FEC
// getter.
void fill_fec(optics_ctx &p, optics_pd_ctrl_id key, uint32_t lane, uint32_t read, optics_hw_info_rec *rec) {
  const hw_id_block b = id_block(p.hw_info);
  auto get_fec = optics_pd_port_op_lane_fec(p.pd_port_ops);
  if (get_fec != nullptr && read == 1) {
    const uint32_t sub = fec_subport(p.optics_type, lane);
    uint32_t enabled = 0;
    uint8_t fec[24] = {};
    const int rc = get_fec(key, p.port, sub, &enabled, fec);
    if (rc == 0) {
      rec->fec_state = enabled ? OPTICS_HW_FEC_ENABLED : OPTICS_HW_FEC_DISABLED;
      // A failed checkpoint is traced but does not change the state just read, which still goes
      // into the record.
      const int crc = optics_chkpt_save_fec_enabled(&p, static_cast<uint8_t>(sub), enabled ? 1 : 0, fec);
      if (crc != 0) OPTICS_TRACE_ERROR("Port %d, Subport %d. FEC chkpt save failed 0x%x\n", p.port, (int)sub, crc);
    } else {
      OPTICS_TRACE_ERROR("Optics get fec failed 0x%x \n", rc);
      rec->fec_state = fec_from_cache(b, sub);
    }
  } else if (get_fec != nullptr) {
    rec->fec_state = fec_from_cache(b, lane);
  } else {
    // Without a getter, a cache entry of zero means disabled just when the port supports FEC;
    // otherwise the state is 0, neither enabled nor disabled.
    rec->fec_state = b.fec_cache[lane] != 0 ? OPTICS_HW_FEC_ENABLED
                     : p.fec_supported != 0  ? OPTICS_HW_FEC_DISABLED
                                             : 0;
    auto report = optics_pd_port_op_fec_report_check(p.pd_port_ops);
    // A return of 0 from the platform's check overrides the state above, even an enabled one.
    if (report != nullptr && report(key, p.port) == 0) rec->fec_state = 0;
  }
  OPTICS_TRACE("Optics get fec %d \n", (int)rec->fec_state);
}

// The port can be read when no breakout is running on it or in bulk, no operation list is pending
// and it has at least one interface handle. One failing condition is enough to skip the read.
bool busy(const optics_ctx &p, const optics_driver_ctx &ctx) {
  if (p.breakout_in_progress == 0 && p.op_list == nullptr && p.ifh_count != 0 &&
      ctx.breakout_bulk_cfg_in_progress == 0)
    return false;
  optics_trace(OPTICS_TRACE_PERIODIC,
               "HW_STATUS bypassed port:%d, breakout_in_progress:%d op_list:%s, ifh_cnt: %d, "
               "breakout_bulk_cfg_in_progress:%d\n",
               p.port, (int)p.breakout_in_progress, p.op_list != nullptr ? "yes" : "no", p.ifh_count,
               (int)ctx.breakout_bulk_cfg_in_progress);
  return true;
}

// The port's status into `status`: the coherent copy or the platform's read. 0 or the read's code.
int read_status(optics_ctx &p, optics_pd_ctrl_id key, optics_hw_status_alarms *status, optics_hw_info_rec *rec) {
  // The coherent branch queries no platform operation and reports success in each case; it also
  // receives the record.
  if (OPTICS_TYPE_IS_COHERENT(p.optics_type)) {
    optics_get_coh_hw_status_alarms(status, rec, &p);
    return 0;
  }
  auto get = optics_pd_port_op_get_hw_status(p.pd_port_ops);
  if (get == nullptr) return CERR_POSIX_EOPNOTSUPP;
  // The platform fills a zeroed local that is copied on success, so fields it does not set read as
  // zero and a failed read leaves *status as it was.
  optics_hw_status_alarms fresh;
  memset(&fresh, 0, sizeof fresh);
  const int rc = get(key, p.port, &fresh, 0);
  if (rc == 0) *status = fresh;
  return rc;
}

}  // namespace

extern "C" {

// With read 1 the port is queried and *status filled for later calls; with read 0 *status and
// `first` must already describe this same port. Nothing is returned, and an early exit leaves the
// remaining fields as the caller passed them.
void optics_retrieve_hw_status(uint32_t ifh, optics_hw_info_rec *rec, const optics_hw_info_rec *first,
                               optics_hw_status_alarms *status, uint32_t read) {
  // `first` is required for a reusing call because the LED state is copied from it.
  if (ifh == 0 || rec == nullptr || status == nullptr || (read == 0 && first == nullptr)) {
    OPTICS_TRACE_ERROR("Invalid i/p params in retrieve hw info cb fn\n");
    return;
  }
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (ctx == nullptr) {
    fprintf(stderr, "Invalid optics ctx\n");
    return;
  }
  uint32_t card_idx = 0, ctrl_idx = 0, port_num = 0;
  uint8_t lane = kMainLane, is_dsp = 0;
  const int lrc = optics_get_ctrl_port_by_ifh(ifh, &card_idx, &ctrl_idx, &port_num, &lane, &is_dsp);
  optics_ctx *pp = lrc == 0 ? optics_port_by_idx(static_cast<int>(card_idx), ctrl_idx, port_num) : nullptr;
  if (pp == nullptr) {
    OPTICS_TRACE_ERROR("Fetch port number failed. err 0x%x\n", lrc != 0 ? lrc : CERR_POSIX_EINVAL);
    return;
  }
  optics_ctx &p = *pp;
  // An absent module ends the call before the record is touched; the busy and firmware-upgrade
  // checks below do the same.
  if (!OPTICS_STATE_IS_PRESENT(p.state)) return;
  if (busy(p, *ctx)) return;
  if (p.fw_upgrade_in_progress != 0) {
    optics_trace(OPTICS_TRACE_PERIODIC, "Optics FW upgrade inprogress,skip hw status read \n");
    return;
  }
  const optics_pd_ctrl_id key = optics_pd_key(&ctx->card[card_idx], ctrl_idx);
  if (read == 1) {
    const int rc = read_status(p, key, status, rec);
    if (rc != 0) {
      OPTICS_TRACE_ERROR("Optics hw status read failed. err 0x%x \n", rc);
      return;
    }
  }
  const optics_hw_status_alarms &s = *status;
  const bool coh = coherent(p);
  if (coh) {
    optics_coh_fill_hw_status(&s, rec, &p, lane, 1, is_dsp);
    // A DSP handle is finished here: its status is checkpointed, and the lane, LED, FEC and
    // identity steps below are skipped.
    if (is_dsp) {
      optics_chkpt_save_port_hw_sts(&p, &s);
      return;
    }
  }

  // Lanes to report: a lane interface spans its sub-interface's lanes, the main one the module's lanes.
  uint32_t first_lane = 0, count = 0;
  if (lane != kMainLane) {
    uint8_t per = 0;
    if (optics_get_lanes_for_bo_type(p.bo_type, &per) != 0) {
      OPTICS_TRACE_ERROR("Failed to get number of lanes for breakout port");
      OPTICS_TRACE_ERROR("Optics hw status update failed. err 0x%x \n", CERR_POSIX_EINVAL);
      return;
    }
    // The span starts at the interface's own lane: lane 4 with 4 lanes per sub-interface covers
    // lanes 4-7.
    first_lane = lane;
    count = per;
  } else {
    count = s.lane_count;
  }
  // The platform's count is clamped to the record's lanes before it bounds anything.
  if (first_lane >= kLanes) count = 0;
  else if (count > kLanes - first_lane) count = kLanes - first_lane;
  // count is now at most kLanes - first_lane, so the narrowing loses nothing. Lane 6 with 4 lanes
  // per sub-interface gives 2.
  rec->lane_count = static_cast<uint8_t>(count);
  rec->module_state_byte = s.module_state;
  // The single-precision product matters here: 3.3 x 100 rounds to 330, while a double product of
  // the same float would be 329.99999 and truncate to 329.
  rec->voltage_x100 = x100(s.module_voltage);
  rec->module_value_x100 = x100(s.module_value);
  rec->temperature_x100 = x100(s.module_temperature);

  if (coh) {
    optics_coh_fill_hw_status(&s, rec, &p, first_lane, first_lane + count, 0);
  } else {
    fill_lanes(s, rec, first_lane, count);
    rec->tx_disabled = s.tx_disabled;
    // Cleared explicitly when there is no monitoring data, because convert_ext_mon is then skipped
    // and does not cover this field anyway.
    rec->ext_mon_flags = s.vdm_valid != 0 ? ext_mon_flags(s) : 0;
  }
  rec->ext_mon_valid = s.vdm_valid;
  if (s.vdm_valid != 0) convert_ext_mon(s, rec);

  // Runs after the lane readings and before the rest. If it fails, LED, vendor text, FEC and
  // identity stay unfilled.
  const int crc = optics_chkpt_save_port_hw_sts(&p, &s);
  if (crc != 0) {
    OPTICS_TRACE_ERROR("Optics hw status update failed. err 0x%x \n", crc);
    return;
  }
  OPTICS_TRACE(" ICPE HW status success for controller %d and port %d ln_index %d\n", (int)ctrl_idx, p.port,
               (int)lane);

  auto led = optics_pd_ctrl_op_led_state_get(p.controller->pd_ctrl_ops);
  if (led != nullptr) {
    uint32_t state = 0;
    // Starting from 0 gives a defined value if the operation writes nothing. Further lanes of the
    // port skip this query and take the first record's state.
    if (read == 1) led(key, p.port, &state);
    else state = first->led_status;
    rec->led_status = state;
    rec->led_valid = 1;
    OPTICS_TRACE(" ICPE Led status for port %d : %d\n", p.port, (int)state);
  }

  const hw_id_block b = id_block(p.hw_info);
  const hw_id_block inner = id_block(p.hw_info2);
  // hw_info2 counts as a second identity block when its vendor data is present. If its kind is
  // also OPTICS_HW_ID_KIND_SECOND, both the vendor text and the identity fields from the first
  // block are left out.
  const bool qsa = inner.vendor_data_present != 0;
  if (!(qsa && inner.kind == OPTICS_HW_ID_KIND_SECOND)) {
    char text[OPTICS_HW_INFO_TEXT_SIZE] = "";
    if (optics_fill_vendor_info(&b, text, &s) == 0)
      snprintf(rec->vendor_info_text, sizeof rec->vendor_info_text, "%s", text);
    else
      OPTICS_TRACE_ERROR("Optics hw status hw info fill failed\n");
  }

  // The main interface uses lane 0 for its FEC state, since kMainLane (255) is no valid index.
  const uint32_t lane_idx = lane == kMainLane ? 0 : lane;
  if (lane_idx >= kLanes) {
    OPTICS_TRACE_ERROR("Invalid optics lane: %d port: %d\n", (int)lane_idx, p.port);
    return;
  }
  fill_fec(p, key, lane_idx, read, rec);
  rec->port_flags_byte = coh ? 0 : p.hw_info_flag;

  bool identity = true;
  if (qsa) {
    char text[OPTICS_HW_INFO_TEXT_SIZE] = "";
    if (optics_fill_vendor_info(&inner, text, &s) == 0) {
      // The text and its line end, cut to fit.
      char *dst = rec->qsa_vendor_info_text;
      // Two bytes are held back for the line end and the NUL, so dst[n + 1] is at most the last
      // byte of the field.
      const size_t n = strnlen(text, sizeof rec->qsa_vendor_info_text - 2);
      memcpy(dst, text, n);
      dst[n] = '\n';
      dst[n + 1] = '\0';
    } else {
      OPTICS_TRACE_ERROR("QSA hw status hw info fill failed\n");
    }
    identity = inner.kind != OPTICS_HW_ID_KIND_SECOND;
  }
  if (identity) fill_identity(b, rec);
  // The precision limits how much of the port's string is read, so it need not be terminated
  // within its array.
  snprintf(rec->optics_type_str, sizeof rec->optics_type_str, "%.*s", (int)sizeof p.optics_type_str - 1,
           p.optics_type_str);
  // Set last, so calls that returned early do not mark the type as valid.
  rec->optics_type_valid = 1;
}

}  // extern "C"
