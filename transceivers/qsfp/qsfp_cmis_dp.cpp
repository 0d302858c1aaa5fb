// CMIS data paths and operating modes: application codes, staged control set 0, data-path init, signal
// integrity overrides, lane enable and disable, low power.
#include <cstdio>
#include <cstring>

#include "qsfp_cmis_priv.h"

using namespace qsfp;
using namespace qsfp::cmis;

namespace {

// One accepted media interface. find_app_sel_code compares media_type with the module's media
// type, media_code with byte 1 of the advertised application entry, and lanes with the requested
// media lane count.
struct Candidate {
  uint8_t media_type, media_code, lanes;  // media code 0: any; lanes 255: any
};
// Candidates for one interface speed in G. Only the first n elements of c are filled in, so n has
// to change together with the list; the rest are zero-initialized and must not be scanned.
struct SpeedRow {
  uint32_t speed;
  Candidate c[10];
  int n;
};
// The 400 row ends with wildcard entries for media types 4 and 3, so a cable of those types
// matches on type alone, whatever media code it advertises.
const SpeedRow kSpeeds[] = {
    {10, {{1, 2, 1}}, 1},
    {25, {{1, 3, 1}}, 1},
    {40, {{1, 4, 4}}, 1},
    {50, {{3, 255, 255}}, 1},
    {100, {{1, 9, 4}, {2, 13, 4}, {2, 14, 4}, {2, 15, 4}, {2, 16, 4}, {2, 20, 1}, {2, 21, 1}, {2, 22, 1}}, 8},
    {400,
     {{1, 17, 4}, {1, 15, 16}, {1, 16, 8}, {2, 26, 8}, {2, 27, 8}, {2, 28, 4}, {2, 29, 4}, {2, 30, 4}, {4, 0, 255},
      {3, 0, 255}},
     10},
};

// Indexed directly by the 4-bit configuration status code, so the order matters.
// qsfp_dd_config_status_str guards the upper bound, and a code above 6, including the in-progress
// code 0xC, prints as UNDEFINED.
const char *const kCfgText[] = {"NO STATUS",          "ACCEPTED",           "REJECTED UNKNOWN",
                                "REJECTED INVALID CODE", "REJECTED INVALID COMBO", "REJECTED INVALID SI",
                                "REJECTED INVALID IN USE"};

// Per-lane 4-bit fields are packed two to a byte with the even lane in the low half. With b[1] =
// 0x41, lane 2 reads 1 and lane 3 reads 4. Lanes count from 0 here, while several log messages
// count from 1.
uint8_t nibble(const uint8_t *b, uint32_t lane) {
  return (lane & 1) ? uint8_t(b[lane / 2] >> 4) : uint8_t(b[lane / 2] & 0x0F);
}

// CMIS shows a configuration still being worked on as 0xC; an empty status reads the same way.
bool cfg_in_progress(uint8_t s) { return s == 0 || s == 0x0C; }

// Fills 4 bytes, one nibble for each of the 8 host lanes, so b must have room for 4. The last
// argument of qsfp_access selects the direction: 1 reads, 0 writes.
int read_states(qsfp_port_ctx *c, uint8_t *b) { return qsfp_access(c, cm::kDataPathState, 4, kStsPage, b, 1); }

// True when each lane selected by mask is in the given state. Lanes outside the mask are ignored,
// so a mask of 0 gives true at once.
bool all_lanes(const uint8_t *b, uint8_t state, uint8_t mask = 0xFF) {
  for (uint32_t l = 0; l < 8; ++l)
    if ((mask >> l & 1) && nibble(b, l) != state) return false;
  return true;
}

// Expands to eight separate arguments to fit the eight %d fields of the state messages. The
// argument b is evaluated eight times, so pass a plain array.
#define LANES8(b) nibble(b, 0), nibble(b, 1), nibble(b, 2), nibble(b, 3), nibble(b, 4), nibble(b, 5), nibble(b, 6), nibble(b, 7)

int write1(qsfp_port_ctx *c, uint32_t off, uint32_t page, uint8_t v) { return qsfp_access(c, off, 1, page, &v, 0); }

// These flags mean that the context holds lane values to be applied. Despite their names, a
// nonzero skip_tx_eq or skip_amp makes qsfp_dd_port_apply_si write the stored Tx EQ or Rx
// amplitude values.
bool any_override(qsfp_port_ctx *c) { return c->skip_tx_eq || c->si_rx_pre_set || c->si_rx_post_set || c->skip_amp; }

// The same data-path control register is used with two opposite bit meanings. This picks the
// polarity for lane_ctrl and the state that tells it the lanes are up.
struct DpVariant {
  bool active_is_one;  // register bit 1 means the lane is active
  uint8_t target;      // data-path state enable waits for
};

// Enables or disables the media lanes in bitmap b. Tx disable is indexed by media lane, while Rx
// output disable and data-path control are indexed by host lane, so b is first widened to a host
// bitmap h. Needs active_app to be set, which qsfp_dd_port_deactivate does once the application is
// programmed.
int lane_ctrl(qsfp_port_ctx *c, uint8_t b, uint32_t enable, const DpVariant &v) {
  State &s = st(c);
  uint8_t a = s.active_app;
  if (a < 1 || a > 8) {
    QERR(c, "Controller %d Port %d: Module is programmed with invalid app_code(%d).  Cannot enable/disable port\n", a);
    return CERR_POSIX_EINVAL;
  }
  // Application codes are 1-based, while the table of advertised entries is 0-based.
  const uint8_t *d = s.apps[a - 1];
  uint8_t hl = host_lanes(d), ml = media_lanes(d);
  if (!hl || !ml) {
    QERR(c,
         "Controller %d Port %d: App_code %d. Module is programmed with invalid host media lane count(0x%x).  Cannot "
         "enable/disable port\n",
         a, d[2]);
    return CERR_POSIX_EINVAL;
  }
  // Number of host lanes carried by each media lane. With 8 host and 4 media lanes the ratio is 2,
  // so b = 0x5 (media lanes 0 and 2) becomes h = 0x33 (host lanes 0, 1, 4 and 5).
  uint32_t ratio = hl / ml;
  uint8_t h = b;
  if (ratio != 1) {
    uint32_t m = 0;
    for (uint32_t k = 0; k < 4; ++k)
      if (b >> k & 1)
        for (uint32_t i = 0; i < ratio; ++i) m |= 1u << (k * ratio + i);
    h = uint8_t(m);
  }
  QEVT(c, "Controller %d Port %d: Host to media lane ratio %d media_lane_cnt %d lane_bitmap 0x%x rx_lane_bitmap 0x%x\n",
       ratio, ml, b, h);
  uint8_t txd, rxd, dp;
  int rc;
  const uint8_t all_active = v.active_is_one ? 0xFF : 0x00;
  // When all host lanes are affected, the register values are known without reading them first.
  // Enabling with b = 0x0F and ratio 2 gives txd = 0xF0, which keeps the unused Tx lanes disabled.
  // A partial bitmap takes the other branch, which reads the registers so that the remaining lanes
  // keep their settings.
  if (h == 0xFF) {
    txd = enable ? uint8_t(~b) : b;
    rxd = enable ? 0x00 : 0xFF;
    dp = enable ? all_active : uint8_t(~all_active);
  } else {
    if ((rc = qsfp_access(c, cm::kTxDisable, 1, kCtlPage, &txd, 1)) || (rc = qsfp_access(c, cm::kRxOutputDisable, 1, kCtlPage, &rxd, 1)) ||
        (rc = qsfp_access(c, cm::kDataPathDeinit, 1, kCtlPage, &dp, 1))) {
      QERR(c, "Controller %d Port %d: Lane control read error. rc 0x%x\n", unsigned(rc));
      return rc;
    }
    // Whether the selected data-path bits are to be set or cleared: enabling sets them when 1
    // means active and clears them when 1 means deinitialize. Disabling is the reverse.
    bool make_one = enable ? v.active_is_one : !v.active_is_one;
    if (enable) {
      txd = uint8_t(txd & ~b);
      rxd = uint8_t(rxd & ~h);
    } else {
      txd = uint8_t(txd | b);
      rxd = uint8_t(rxd | h);
    }
    dp = make_one ? uint8_t(dp | h) : uint8_t(dp & ~h);
  }
  // On disable the outputs are switched off before the data path goes down, so they don't carry
  // the signal of a path being torn down. Enable uses the opposite order.
  if (!enable) {
    if ((rc = write1(c, cm::kRxOutputDisable, kCtlPage, rxd)) || (rc = write1(c, cm::kTxDisable, kCtlPage, txd)) ||
        (rc = write1(c, cm::kDataPathDeinit, kCtlPage, dp))) {
      QERR(c, "Controller %d Port %d: Lane disable write error. rc 0x%x\n", unsigned(rc));
      return rc;
    }
  } else {
    if ((rc = write1(c, cm::kDataPathDeinit, kCtlPage, dp)) != 0) {
      QERR(c, "Controller %d Port %d: Datapath control write error. rc 0x%x\n", unsigned(rc));
      return rc;
    }
    Timing t = duration(s.dp_init_code);
    // There is no initial sleep here. The initial wait is converted into extra polls instead, so a
    // fast module is noticed early. With 100 ms initial, 20 ms interval and 5 polls, it reads up
    // to 100 / 20 + 5 = 10 times. interval_ms must not be 0.
    uint32_t polls = t.initial_ms / t.interval_ms + t.polls;
    uint8_t states[4] = {};
    bool done = false;
    for (uint32_t i = 0; i < polls && !done; ++i) {
      if (i) sleep_ms(t.interval_ms);
      // A failed state read counts as not ready yet and is tried again on the next poll. Only the
      // lanes in h have to reach the target.
      if (read_states(c, states) == 0 && all_lanes(states, v.target, h)) done = true;
    }
    // Running out of polls is logged but not returned as an error; the output registers are still
    // written below.
    if (done)
      QEVT(c, "Controller %d Port %d: Datapath bitmap 0x%x all activated: %d,%d,%d,%d,%d,%d,%d,%d\n", h, LANES8(states));
    else
      QERR(c, "Controller %d Port %d: Datapath bitmap 0x%x NOT all activated: %d,%d,%d,%d,%d,%d,%d,%d\n", h,
           LANES8(states));
    if ((rc = write1(c, cm::kTxDisable, kCtlPage, txd)) || (rc = write1(c, cm::kRxOutputDisable, kCtlPage, rxd))) {
      QERR(c, "Controller %d Port %d: Lane enable write error. rc 0x%x\n", unsigned(rc));
      return rc;
    }
  }
  QEVT(c, "Controller %d Port %d: %s lanes: tx_disable 0x%x rx_output_disable 0x%x datapath 0x%x\n",
       enable ? "Enabled" : "Disabled", txd, rxd, dp);
  return 0;
}

// State 4 is DataPathActivated in CMIS and state 7 is DataPathInitialized. With the deinit
// polarity the wait ends at 7, the state a path holds while its Tx output is still disabled,
// because lane_ctrl clears Tx disable only after the wait.
const DpVariant kPowerCtl{true, 4};
const DpVariant kDeinitCtl{false, 7};

}  // namespace

extern "C" {

const char *qsfp_dd_config_status_str(uint8_t s) { return s <= 6 ? kCfgText[s] : "UNDEFINED"; }

// The default comes from the type table row for the module's qsfp_type. A type without a row gives
// EINVAL and leaves *mode untouched.
int qsfp_dd_port_get_default_oper_mode(qsfp_port_ctx *c, uint32_t *mode) {
  if (!c || !mode) return CERR_POSIX_EINVAL;
  const TypeRow *r = type_row(c->hw_info.qsfp_type);
  if (!r) return CERR_POSIX_EINVAL;
  *mode = r->default_mode;
  return 0;
}

// Walks the advertised applications in order and returns the 1-based position of the first one
// whose lane count and media code fit the speed. Finding nothing is not an error: the result is 0
// with *code = 255, so callers must check both. A negative result leaves *code unwritten.
int qsfp_dd_port_find_app_sel_code(qsfp_port_ctx *c, uint32_t speed, uint32_t lanes, uint8_t *code) {
  if (!c || !code) return CERR_POSIX_EINVAL;
  State &s = st(c);
  // Cables are limited to a single speed and lane combination: 400G over 8 lanes, or 50G over 1
  // lane for the 8x50 copper type. Other requests fail before the table is searched.
  if (s.media_type == 4 || (s.media_type == 3 && c->hw_info.qsfp_type != QSFP_TYPE_DD_8X50G_CU)) {
    if (speed != 400 || lanes != 8) {
      QERR(c, "Controller %d Port %d: AOC cable. media_lane_cnt(%d) should be 8. intf speed(%d) should be 400G\n",
           lanes, speed);
      return -1;
    }
  } else if (s.media_type == 3) {
    if (speed != 50 || lanes != 1) {
      QERR(c,
           "Controller %d Port %d: 8x50 Copper cable. media_lane_cnt(%d) should be 1. intf speed(%d) should be 50G\n",
           lanes, speed);
      return -1;
    }
  }
  const SpeedRow *row = nullptr;
  for (const auto &r : kSpeeds)
    if (r.speed == speed) row = &r;
  for (uint32_t a = 0; a < 8; ++a) {
    const uint8_t *d = s.apps[a];
    // A zero lane-count byte marks the end of the advertised list.
    if (d[2] == 0) {
      QEVT(c, "Controller %d Port %d: App Advert Entry %d: Exhausted all valid app entries\n", a + 1);
      break;
    }
    if (media_lanes(d) != lanes) continue;
    // An unknown speed is reported only once an entry with the requested lane count turns up. If
    // none does, the result is the ordinary 255.
    if (!row) {
      QERR(c, "Controller %d Port %d: App Code %d: Unsupported Intf speed(%d)\n", a + 1, speed);
      return -1;
    }
    for (int k = 0; k < row->n; ++k) {
      const Candidate &cd = row->c[k];
      if (cd.media_type != s.media_type) continue;
      if (cd.media_code != 0 && cd.media_code != d[1]) continue;
      if (cd.lanes != 255 && cd.lanes != lanes) continue;
      *code = uint8_t(a + 1);
      return 0;
    }
  }
  *code = 255;
  return 0;
}

// Turns an operating mode into speed and lane searches; mode 0 means the module type's default.
// For qsfp_type 0, or a mode the switch doesn't list, it returns 0 without writing *code, so the
// caller should initialize it.
int qsfp_dd_port_oper_mode_2_app_sel_code(qsfp_port_ctx *c, uint32_t mode, uint8_t *code) {
  if (!c || !code) return CERR_POSIX_EINVAL;
  if (c->hw_info.qsfp_type == 0) return 0;
  if (mode == 0) {
    if (qsfp_dd_port_get_default_oper_mode(c, &mode) != 0) {
      QERR(c, "Controller %d Port %d: Can't find our type (0x%x) in the type table\n", c->hw_info.qsfp_type);
      return -1;
    }
  }
  struct Try {
    uint32_t speed, lanes;
  };
  auto search = [&](const Try &t) {
    int rc = qsfp_dd_port_find_app_sel_code(c, t.speed, t.lanes, code);
    if (rc == 0 && *code != 255)
      QEVT(c, "Controller %d Port %d: Found app sel code for %dG, media lane cnt %d.  app code sel %d\n", t.speed,
           t.lanes, *code);
    else
      QEVT(c, "Controller %d Port %d: Failed to find app sel code for %dG, media lane cnt %d\n", t.speed, t.lanes);
    return rc;
  };
  switch (mode) {
    case QSFP_DD_OPER_MODE_1X400: {
      int rc = 0;
      // Tries the lane counts in this order and stops at the first hit. A 400G cable fails the
      // 4-lane try with -1 and then matches at 8 lanes, so an error from one try must not end the
      // loop. If all fail, the rc of the last try is returned.
      for (const Try &t : {Try{400, 4}, Try{400, 8}, Try{400, 1}}) {
        rc = search(t);
        if (rc == 0 && *code != 255) return 0;
      }
      return rc;
    }
    case QSFP_DD_OPER_MODE_8X50: return search({50, 1});
    case QSFP_DD_OPER_MODE_4X100: return search({100, 1}) ? -1 : 0;
    case QSFP_DD_OPER_MODE_2X100: return search({100, 4}) ? -1 : 0;
    default: return 0;
  }
}

// Reads the register, changes only bit 0x40 and writes it back so that the other global controls
// survive: 0x10 becomes 0x50 when set.
int qsfp_dd_port_set_low_power(qsfp_port_ctx *c, uint32_t set) {
  if (!c) return CERR_POSIX_EINVAL;
  uint8_t v = 0;
  int rc = qsfp_access(c, cm::kGlobalControls, 1, 0, &v, 1);
  if (rc) return rc;
  QEVT(c, "Controller %d Port %d: Power Reset Control Reg 0x%x: %s the Low Pwr Down Bit\n", v, set ? "set" : "unset");
  v = set ? uint8_t(v | 0x40) : uint8_t(v & ~0x40);
  return qsfp_access(c, cm::kGlobalControls, 1, 0, &v, 0);
}

// Stages application a on all 8 host lanes, triggers the data-path init and waits for each lane to
// report its result. Bit 0 of x becomes the CMIS explicit-control bit: 0 uses the application's
// own signal integrity settings, 1 uses the staged ones. Returns 0 only when all lanes report
// ACCEPTED.
int qsfp_dd_port_datapath_init(qsfp_port_ctx *c, uint8_t a, uint32_t x) {
  if (!c) return CERR_POSIX_EINVAL;
  State &s = st(c);
  if (a < 1 || a > 8 || host_lanes(s.apps[a - 1]) == 0) {
    QERR(c, "Controller %d Port %d: host_media_intf[%d].host_media_lane_count = 0x%x\n", a,
         a >= 1 && a <= 8 ? s.apps[a - 1][2] : 0);
    return CERR_POSIX_EINVAL;
  }
  const uint8_t opts = s.apps[a - 1][3];
  uint8_t id = 0;
  for (uint32_t l = 0; l < 8; ++l) {
    // Each set bit in opts marks a lane where a data path may start, and following lanes inherit
    // that lane number as their data-path ID. With opts = 0x11, lanes 0-3 get ID 0 and lanes 4-7
    // get ID 4, so for a = 2 and x = 0 lane 5 is written as 0x28.
    if ((opts >> l & 1) && opts != 1) id = uint8_t(l);
    uint8_t v = uint8_t((a << 4) | (id << 1) | (x & 1));
    int rc = write1(c, cm::kStagedSet0 + l, kCtlPage, v);
    if (rc) {
      QERR(c, "Controller %d Port %d: Failed to write to stage ctrl set %d reg (0x%lx) rc 0x%x\n", 0,
           (unsigned long)(cm::kStagedSet0 + l), unsigned(rc));
      return rc;
    }
  }
  QEVT(c, "Controller %d Port %d: Set Staged Control Set 0 Apply Datapath Init for all 8 lanes\n");
  // The staged bytes take effect only through this trigger, so it has to follow all eight lane
  // writes.
  if (int rc = write1(c, cm::kApplyDpInit, kCtlPage, 0xFF)) return rc;
  Timing t = duration(s.dp_init_code);
  sleep_ms(t.initial_ms);
  uint8_t b[4] = {};
  const char *txt[8];
  auto texts = [&]() {
    for (uint32_t l = 0; l < 8; ++l) txt[l] = qsfp_dd_config_status_str(nibble(b, l));
  };
  for (uint32_t p = 0; p < t.polls; ++p) {
    if (p) sleep_ms(t.interval_ms);
    int rc = qsfp_access(c, cm::kConfigStatus, 4, kStsPage, b, 1);
    if (rc) return rc;
    bool waiting = false;
    // The scan stops at the first lane still in progress, so a rejection on a higher lane is
    // noticed only once the lanes below it have finished.
    for (uint32_t l = 0; l < 8 && !waiting; ++l) {
      uint8_t v = nibble(b, l);
      if (cfg_in_progress(v)) {
        QEVT(c, "Controller %d Port %d: Lane %d Config in process.  Wait\n", l + 1);
        waiting = true;
      } else if (v != 1) {
        texts();
        QERR(c,
             "Controller %d Port %d: Config Error! Ln 1: %s. Ln 2: %s. Ln 3: %s. Ln 4: %sLn 5: %s. Ln 6: %s. Ln 7: "
             "%s. Ln 8: %s\n",
             txt[0], txt[1], txt[2], txt[3], txt[4], txt[5], txt[6], txt[7]);
        return CERR_POSIX_EINVAL;
      }
    }
    if (!waiting) {
      QEVT(c, "Controller %d Port %d: Config accepted by all lanes. retries left %d\n", int(t.polls - p - 1));
      return 0;
    }
  }
  // Decodes the status from the last poll, so the message shows which lanes were still pending.
  texts();
  QERR(c,
       "Controller %d Port %d: Config Timeout! Ln 1: %s. Ln 2: %s. Ln 3: %s. Ln 4: %sLn 5: %s. Ln 6: %s. Ln 7: %s. "
       "Ln 8: %s\n",
       txt[0], txt[1], txt[2], txt[3], txt[4], txt[5], txt[6], txt[7]);
  return QSFP_DD_ECONFIG_TIMEOUT;
}

// Overlays the stored per-lane overrides on the module's active settings, stages the result and
// re-runs the data-path init with explicit control. Active settings are read first, so the
// application must already be programmed when this is called.
int qsfp_dd_port_apply_si(qsfp_port_ctx *c, uint8_t a) {
  if (!c) return CERR_POSIX_EINVAL;
  if (c->is_copper || c->passive_lb || c->flat_mem) {
    QERR(c,
         "Controller %d Port %d: No support for SI settings on copper(%d), passive(%d), or flat mem(%d) modules\n",
         c->is_copper, c->passive_lb, c->flat_mem);
    return CERR_POSIX_EOPNOTSUPP;
  }
  State &s = st(c);
  uint8_t act[21];
  int rc = qsfp_access(c, cm::kActiveSi, sizeof act, kStsPage, act, 1);
  if (rc) {
    QERR(c, "Controller %d Port %d: Active SI settings read error. rc 0x%x\n", unsigned(rc));
    return rc;
  }
  uint8_t nw[21];
  // Starting from the active values means that fields without an override are staged unchanged,
  // since whole Tx and Rx blocks are written.
  std::memcpy(nw, act, sizeof nw);
  // Packs eight lane values into four bytes, even lane low: v[0] = 3 and v[1] = 5 give 0x53. Only
  // the low 4 bits of each value survive.
  auto pack = [](uint8_t *dst, const uint8_t *v) {
    for (int k = 0; k < 4; ++k) dst[k] = uint8_t((v[2 * k + 1] << 4) | (v[2 * k] & 0x0F));
  };
  // Tx block: 0 adaptive enable, 1-2 recall, 3-6 input EQ, 7 CDR; Rx block from 8: 8 CDR, 9-12 pre, 13-16 post,
  // 17-20 amplitude.
  if (act[0] != 0xFF && (s.si_impl[0] & 0x04) && c->skip_tx_eq) {
    pack(nw + 3, c->si_tx_eq);
    QEVT(c, "Controller %d Port %d: Tx input EQ 0x%x 0x%x 0x%x 0x%x\n", nw[3], nw[4], nw[5], nw[6]);
  }
  if (c->si_rx_pre_set && (s.si_impl[1] & 0x08)) {
    pack(nw + 9, c->si_rx_pre);
    QEVT(c, "Controller %d Port %d: Rx pre-cursor 0x%x 0x%x 0x%x 0x%x\n", nw[9], nw[10], nw[11], nw[12]);
  }
  if (c->si_rx_post_set && (s.si_impl[1] & 0x10)) {
    pack(nw + 13, c->si_rx_post);
    QEVT(c, "Controller %d Port %d: Rx post-cursor 0x%x 0x%x 0x%x 0x%x\n", nw[13], nw[14], nw[15], nw[16]);
  }
  if (c->skip_amp && (s.si_impl[1] & 0x04)) {
    pack(nw + 17, c->si_rx_amp);
    QEVT(c, "Controller %d Port %d: Rx amplitude 0x%x 0x%x 0x%x 0x%x\n", nw[17], nw[18], nw[19], nw[20]);
  }
  // If the overlay changes nothing, the data path is not reinitialized, which avoids disturbing a
  // running link.
  if (std::memcmp(nw, act, sizeof nw) == 0) return 0;
  if ((rc = qsfp_access(c, cm::kStagedTxSi, cm::kStagedRxSi - cm::kStagedTxSi, kCtlPage, nw, 0)) != 0) {
    QERR(c, "Controller %d Port %d: Failed to write TX SI settings to stage ctrl set %d reg (0x%lx) rc 0x%x\n", 0,
         static_cast<unsigned long>(cm::kStagedTxSi), unsigned(rc));
    return rc;
  }
  if ((rc = qsfp_access(c, cm::kStagedRxSi, sizeof nw - 8, kCtlPage, nw + 8, 0)) != 0) {
    QERR(c, "Controller %d Port %d: Failed to write RX SI settings to stage ctrl set %d reg (0x%lx) rc 0x%x\n", 0,
         static_cast<unsigned long>(cm::kStagedRxSi), unsigned(rc));
    return rc;
  }
  return qsfp_dd_port_datapath_init(c, a, 1);
}

// Stores new override values for the lanes selected in each bitmap and applies them at once to the
// active application. Values and flags stay in the context, so a later qsfp_dd_port_deactivate
// applies them again. A bitmap of 0 leaves that kind alone, and its pointer may then be null.
int qsfp_dd_port_modify_si_values(qsfp_port_ctx *c, uint8_t tx_map, const uint8_t *tx, uint8_t pre_map,
                                  const uint8_t *pre, uint8_t post_map, const uint8_t *post, uint8_t amp_map,
                                  const uint8_t *amp) {
  if (!c) return -1;
  if (!tx_map && !pre_map && !post_map && !amp_map) {
    QERR(c, "Controller %d Port %d: No valid bitmaps\n");
    return -1;
  }
  struct Kind {
    uint8_t map;
    const uint8_t *v;
    uint8_t *dst;
    uint32_t *flag;
  } kinds[] = {{tx_map, tx, c->si_tx_eq, &c->skip_tx_eq},
               {pre_map, pre, c->si_rx_pre, &c->si_rx_pre_set},
               {post_map, post, c->si_rx_post, &c->si_rx_post_set},
               {amp_map, amp, c->si_rx_amp, &c->skip_amp}};
  for (auto &k : kinds) {
    if (!k.map) continue;
    if (!k.v) {
      QERR(c, "Controller %d Port %d: No values for a set bitmap\n");
      return -1;
    }
    // Lanes outside the bitmap keep the value stored in the context earlier.
    for (uint32_t n = 0; n < 8; ++n)
      if (k.map >> n & 1) k.dst[n] = k.v[n];
    *k.flag = 1;
  }
  return qsfp_dd_port_apply_si(c, st(c).active_app);
}

// Uses the register polarity where a 1 bit powers the lane up, and waits for state 4.
int qsfp_dd_port_datapath_ctrl(qsfp_port_ctx *c, uint8_t lanes, uint32_t enable) {
  return c ? lane_ctrl(c, lanes, enable, kPowerCtl) : CERR_POSIX_EINVAL;
}
// Uses the register polarity where a 1 bit deinitializes the lane, and waits for state 7.
int qsfp_dd_port_datapath_deinit_ctrl(qsfp_port_ctx *c, uint8_t lanes, uint32_t enable) {
  return c ? lane_ctrl(c, lanes, enable, kDeinitCtl) : CERR_POSIX_EINVAL;
}
// The third argument is ignored here and in the three wrappers that follow.
int qsfp_dd_port_disable(qsfp_port_ctx *c, uint8_t lanes, uint32_t) { return qsfp_dd_port_datapath_ctrl(c, lanes, 0); }
int qsfp_dd_port_enable(qsfp_port_ctx *c, uint8_t lanes, uint32_t) { return qsfp_dd_port_datapath_ctrl(c, lanes, 1); }
int qsfp_dd_port_deinit_disable(qsfp_port_ctx *c, uint8_t lanes, uint32_t) {
  return qsfp_dd_port_datapath_deinit_ctrl(c, lanes, 0);
}
int qsfp_dd_port_deinit_enable(qsfp_port_ctx *c, uint8_t lanes, uint32_t) {
  return qsfp_dd_port_datapath_deinit_ctrl(c, lanes, 1);
}

// Brings the module to the application for the given mode and leaves all outputs disabled.
// Reprogramming happens only if a lane runs another application or overrides are pending. Lanes
// are turned on afterwards through the enable functions, which rely on the active_app stored here.
int qsfp_dd_port_deactivate(qsfp_port_ctx *c, uint32_t mode) {
  if (!c) return CERR_POSIX_EINVAL;
  State &s = st(c);
  // This early return and the next one leave active_app as it was.
  if (c->passive_lb) {
    QEVT(c, "Controller %d Port %d: Nothing to configure for passive modules\n");
    return 0;
  }
  if (s.revision == 0x28 && std::strncmp(c->hw_info.vendor_name, "FINISAR", 7) == 0) {
    QEVT(c, "Controller %d Port %d: Finisar Alpha module.  Nothing to do\n");
    return 0;
  }
  // Starts at 0 because the lookup can succeed without writing it; datapath_init rejects 0 if
  // programming turns out to be needed. The 255 of an unsuccessful search is caught by the check
  // against 8.
  uint8_t a = 0;
  int rc = qsfp_dd_port_oper_mode_2_app_sel_code(c, mode, &a);
  if (rc) return rc;
  if (a > 8) {
    QERR(c, "Controller %d Port %d: ERR: Got an invalid app_code(%d) from oper_mode(%d)\n", a, mode);
    return -1;
  }
  uint8_t act[8];
  if ((rc = qsfp_access(c, cm::kActiveSet, 8, kStsPage, act, 1)) != 0) {
    QERR(c, "Controller %d Port %d: Active control set read error. rc 0x%x\n", unsigned(rc));
    return rc;
  }
  bool same = true;
  // The high nibble of each active-set byte is the application code, so 0x8F is the largest value
  // with a code of 8 or less. All lanes are checked before any comparison, so a bad code stops the
  // operation before anything is written.
  for (uint32_t l = 0; l < 8; ++l)
    if (act[l] > 0x8F) {
      QERR(c, "Controller %d Port %d: Active Set Ln%d has a wrong app code (%d)\n", l + 1, act[l] >> 4);
      return -1;
    }
  for (uint32_t l = 0; l < 8; ++l)
    if ((act[l] >> 4) != a) {
      QEVT(c,
           "Controller %d Port %d: Active Set Ln%d app code %d (reg val 0x%x) != Desired app_code %d.  Require "
           "programming\n",
           l + 1, act[l] >> 4, act[l], a);
      same = false;
      break;
    }
  if (!same || any_override(c)) {
    uint8_t states[4];
    if ((rc = read_states(c, states)) != 0) {
      QERR(c, "Controller %d Port %d: Datapath state read error. rc 0x%x\n", unsigned(rc));
      return rc;
    }
    // State 1 is DataPathDeactivated. If all lanes are already there, the power-down and its wait
    // are skipped.
    if (!all_lanes(states, 1)) {
      // Revision 0x40 takes 1 bits as deinitialize, and the others take 0 bits as powered down,
      // matching the two polarities in DpVariant.
      if ((rc = write1(c, cm::kDataPathDeinit, kCtlPage, s.revision == 0x40 ? 0xFF : 0x00)) != 0) {
        QERR(c, "Controller %d Port %d: Datapath control write error. rc 0x%x\n", unsigned(rc));
        return rc;
      }
      QEVT(c, "Controller %d Port %d: Powered down all datapaths\n");
      Timing t = duration(s.dp_deinit_code);
      sleep_ms(t.initial_ms);
      bool down = false;
      for (uint32_t p = 0; p < t.polls && !down; ++p) {
        if (p) sleep_ms(t.interval_ms);
        if ((rc = read_states(c, states)) != 0) return rc;
        down = all_lanes(states, 1);
      }
      if (!down)
        QERR(c, "Controller %d Port %d: Not all datapath lanes are deactivated: %d,%d,%d,%d,%d,%d,%d,%d\n",
             LANES8(states));
    }
    // The application goes in first with its own settings. Overrides need a second pass, because
    // apply_si builds on the active settings this init leaves behind.
    if ((rc = qsfp_dd_port_datapath_init(c, a, 0)) != 0) return rc;
    if (any_override(c) && (rc = qsfp_dd_port_apply_si(c, a)) != 0) return rc;
  }
  s.active_app = a;
  QEVT(c, "Controller %d Port %d: Disable both Tx and Rx output on all lanes\n");
  if ((rc = write1(c, cm::kTxDisable, kCtlPage, 0xFF)) || (rc = write1(c, cm::kRxOutputDisable, kCtlPage, 0xFF))) {
    QERR(c, "Controller %d Port %d: Output disable write error. rc 0x%x\n", unsigned(rc));
    return rc;
  }
  uint8_t v = 0;
  if ((rc = qsfp_access(c, cm::kGlobalControls, 1, 0, &v, 1)) != 0) return rc;
  // Written only when the module is being held in low power. The software reset bit is cleared in
  // the same write so that the value written back can't request a reset.
  if (v & cm::kForceLowPwr) {
    QEVT(c, "Controller %d Port %d: Power Reset Control Reg 0x%x: Need to unset the Force Low Pwr Down Bit\n", v);
    v = uint8_t(v & ~(cm::kForceLowPwr | cm::kSoftwareReset));
    if ((rc = qsfp_access(c, cm::kGlobalControls, 1, 0, &v, 0)) != 0) return rc;
  }
  return 0;
}

// Checks the requested mode against the port rate, then reprograms the module if the effective
// mode changes. Mode 0 means the default and skips the rate checks.
int qsfp_dd_port_mode_config(qsfp_port_ctx *c, uint32_t m) {
  if (!c) return -1;
  uint32_t cur = c->oper_mode;
  if (m) {
    if (c->rate == 200) {
      if (m != 15) {
        QERR(c, "Controller %d Port %d: 200G with unsupported mode %d\n", m);
        return -1;
      }
    } else if (c->rate == 400) {
      if (c->passive_lb) {
        QERR(c, "Controller %d Port %d: Copper/Passive 400G with unsupported mode %d\n", m);
        return -1;
      }
      if (m != 13 && m != 14 && m != 15) {
        QERR(c, "Controller %d Port %d: 400G with unsupported mode %d\n", m);
        return -1;
      }
    } else {
      QERR(c, "Controller %d Port %d: Non-QSFP-DD optics! rate %d mode %d\n", c->rate, m);
      return -1;
    }
  }
  if (m == cur) return 0;
  // A 0 on either side is replaced by the type's default before comparing again. Asking for the
  // default mode explicitly while oper_mode is 0 therefore returns 0 without touching the module.
  // A missing default is an error only when the request itself was 0.
  if (m == 0 || cur == 0) {
    uint32_t d = 0;
    bool have = qsfp_dd_port_get_default_oper_mode(c, &d) == 0;
    if (m == 0 && !have) {
      QERR(c, "Controller %d Port %d: Failed to find the default mode\n");
      return -1;
    }
    if (m == 0) m = d;
    if (cur == 0 && have) cur = d;
    if (m == cur) return 0;
  }
  QEVT(c, "Controller %d Port %d: Current oper mode %d. New oper mode %d\n", cur, m);
  c->oper_mode = m;
  return qsfp_dd_port_deactivate(c, m);
}

}  // extern "C"
