// PM engine client of coherent ports: the per-node engine init and its thread, controller information, PM port
// create/delete/provision, the parameter-information callback, and the conversion of a port's alarm and PM record
// into the engine's Optics, FEC and OTN records.
#include <stdio.h>

#include <cmath>
#include <errno.h>
#include <limits>

#include "hostos/cerr/cerr.h"
#include "hostos/evm/evm.h"
#include "hostos/platform/platform.h"
#include "hostos/pm/pm.h"
#include "hostos/ptah/ptah.h"
#include "optics_coh_internal.h"
#include "optics_coh_records.h"
#include "optics_coherent.h"
#include "optics_ha.h"
#include "xcvr/xcvr_module_types.h"

using namespace optics_coh;

namespace {

constexpr uint32_t kPmLayers = 28;

const char *rc_str(int rc) { return cerr_strerror((uint32_t)rc); }

// Byte access to the engine's records and nodes (their layouts are the engine's, given by offset).
void put16(uint8_t *b, size_t off, uint32_t v) {
  // Only the low 16 bits are kept, so a sum of 70000 is stored as 4464. The memcpy allows offsets
  // that are not aligned for the type.
  const auto w = (uint16_t)v;
  memcpy(b + off, &w, sizeof w);
}
void put32(uint8_t *b, size_t off, uint32_t v) { memcpy(b + off, &v, sizeof v); }
void put64(uint8_t *b, size_t off, uint64_t v) { memcpy(b + off, &v, sizeof v); }
// Reads four bytes whatever the width of the field at that offset. For a 16-bit field the upper
// half belongs to its neighbour and has to be masked off or avoided.
uint32_t get32(const void *b, size_t off) {
  uint32_t v;
  memcpy(&v, static_cast<const uint8_t *>(b) + off, sizeof v);
  return v;
}
// Reinterprets the bits without converting the value, so 0xFFFFFC18 comes back as -1000.
int32_t as_i32(uint32_t w) {
  int32_t v;
  memcpy(&v, &w, sizeof v);
  return v;
}

// The product is formed in double, so it cannot wrap at 32 bits before saturate sees it.
uint32_t times_u32(uint32_t v, double k) { return saturate<uint32_t>((double)v * k); }

// Node words taken from the record as they are: {node offset, record offset}.
struct Copy {
  size_t node, rec;
};
// optics_layer reads several of these node words back when it builds the record, among them 2904,
// 2908, 2912, 2896, 2456, 2472, 2804 and 2488. Removing such a row would feed the record with
// whatever the node held before.
constexpr Copy kOpticsNodeCopies[] = {
    {2904, 1836}, {2908, 1840}, {2912, 1844}, {2896, 1848}, {2804, 1812}, {2488, 1820}, {2472, 1808},
    {2456, 1800}, {2460, 1880}, {2464, 1884}, {2468, 1876}, {2476, 1892}, {2480, 1896}, {2484, 1888},
    {2492, 1928}, {2496, 1932}, {2500, 1924}, {2808, 1900}, {2812, 1904}, {2816, 1908}, {2832, 1912},
    {2836, 1916}, {2840, 1920}};
// These words move as raw bits, with no scaling or conversion, unlike the FEC record's versions of
// the same kind of reading.
constexpr Copy kDspNodeFloats[] = {{2504, 1176}, {2508, 1180}, {2520, 1232}, {2512, 1224}, {2516, 1228}};

// A port without a simulation record gets a static all-zero one. Callers can therefore add the
// simulated values unconditionally, since adding zero changes nothing.
const optics_test_sim_rec &sim_of(const optics_ctx *p) {
  static const optics_test_sim_rec kNone{};
  const optics_test_sim_rec *r = optics_test_sim_rec_get(0, 0, inst_of(p), p->port);
  return r != nullptr ? *r : kNone;
}

// Optics PM record offsets.
enum : size_t {
  // Field widths are mixed. The entries at 16, 32, 34, 36, 38, 46 and 184 are written as 16 bits,
  // the others as 32. A 32-bit write at kODgd would spill into kOSopmd two bytes later.
  kOTx = 0, kORx = 4, kOBias = 12, kOBiasPc = 16, kOCd = 28, kODgd = 32, kOSopmd = 34, kOOsnr = 36, kOPdl = 38,
  kOPcr = 40, kORxSig = 46, kOLowSig = 48, kOSnr = 184, kOFlags = 432
};

// Writes the Optics node and record of a port with PM enabled; true when any simulated value is set.
void optics_layer(uint8_t *n, uint8_t *r, const optics_hw_status_alarms *R, const optics_pm_sim_image &s) {
  const auto *raw = reinterpret_cast<const uint8_t *>(R);
  // The node has to be filled first, because most of the record below is computed from node words
  // rather than from the status.
  for (const Copy &c : kOpticsNodeCopies) put32(n, c.node, get32(raw, c.rec));
  // These two node words are scaled, so they are written here instead of through the copy table.
  // The record then takes the scaled values from the node.
  put32(n, 2828, times_u32(R->pdl, 10));
  put32(n, 2820, times_u32(R->pcr, 100000));
  // The node keeps the raw reading while the record gets its power-of-ten form. The simulated
  // amount is added after the conversion, so it is in the record's unit and not in the reading's.
  put32(r, kOTx, optics_pm_pow10_u32(as_i32(get32(n, 2904)), s.tx_power));
  put32(r, kORx, optics_pm_pow10_u32(as_i32(get32(n, 2908)), s.rx_power));
  put32(r, kOBias, (uint32_t)(R->laser_bias / 500));
  put16(r, kOBiasPc, get32(n, 2896) + s.laser_bias_pc);
  // The addition is unsigned but works for negative values through two's complement: -500 plus a
  // simulated 200 leaves the bits of -300.
  put32(r, kOCd, get32(n, 2456) + (uint32_t)s.cd);
  put16(r, kODgd, get32(n, 2472) + s.dgd);
  put16(r, kOSopmd, get32(n, 2804) + s.sopmd);
  // The record carries ten times the node's value, so 235 in the node becomes 2350. The threshold
  // values in optics_pme_counters_update divide by 100 and would get 23 from it.
  put16(r, kOOsnr, get32(n, 2488) * 10u + s.osnr);
  put16(r, kOPdl, get32(n, 2828) + s.pdl);
  put32(r, kOPcr, get32(n, 2820) + s.pcr);
  put16(r, kORxSig, optics_pm_pow10_u32(as_i32(get32(n, 2912)), s.rx_sig_pow));
  put32(r, kOLowSig, R->low_sig_freq_off + (uint32_t)s.low_sig_freq_off);
  put16(r, kOSnr, R->snr * 10u + s.snr);
}

bool any_sim(const optics_pm_sim_image &s) {
  return s.rx_power || s.laser_bias_pc || s.cd || s.dgd || s.osnr || s.pdl || s.sopmd || s.pcr ||
         s.low_sig_freq_off || s.snr;
}

// One host lane of the FEC record and the CoherentDSP node.
void host_lane(uint8_t *d, uint8_t *f, const optics_hw_status_alarms *R, uint32_t i, const optics_ctx *p) {
  const auto &cur = R->host_pm[i];
  const auto &st = R->host_pm_stats[i];
  // The order here is the order of the node's rows: current, minimum, maximum and average, first
  // for ber and then for ferc. Changing it moves values into the wrong row.
  const float node_vals[8] = {cur.ber_cur, st.ber_min, st.ber_max, st.ber_avg,
                              cur.ferc_cur, st.ferc_min, st.ferc_max, st.ferc_avg};
  // Each quantity has a row of eight floats, 32 bytes apart, with one float per lane. Row 1 of
  // lane 3 lands at 2524 + 32 + 12 = 2568. The last slot ends at 2780, just below the
  // corrected-bit count at 2784, so the lane index must stay below 8.
  for (uint32_t k = 0; k < 8; k++) memcpy(d + 2524 + 32 * k + 4 * i, &node_vals[k], sizeof(float));
  // The current-value entries take the lane's averages; the current values are only traced.
  const uint64_t rec_vals[8] = {optics_pm_ber_u64(st.ber_avg),  optics_pm_ber_u64(st.ber_min),
                                optics_pm_ber_u64(st.ber_max),  optics_pm_ber_u64(st.ber_avg),
                                optics_pm_ber_u64(st.ferc_avg), optics_pm_ber_u64(st.ferc_min),
                                optics_pm_ber_u64(st.ferc_max), optics_pm_ber_u64(st.ferc_avg)};
  // Same row and lane scheme with 64-bit values: row 4 of lane 2 is at 176 + 256 + 16 = 448.
  for (uint32_t k = 0; k < 8; k++) put64(f, 176 + 64 * k + 8 * i, rec_vals[k]);
  // The mask grows by one bit per call, so lanes 0 to 3 leave 0xf. This relies on the record
  // starting as zero and being shared by the lanes of one update.
  const uint32_t mask = get32(f, 168) | (1u << i);
  put32(f, 168, mask);
  put32(f, 172, mask);
  OPTICS_TRACE_PM("Inst %d, Port %d ber_curr: %lu,  ber_min: %lu ber_max: %lu,  ber_ave: %lu ferc_curr: %lu,  ferc_min: "
                  "%lu ferc_max: %lu,  ferc_ave: %lu ber_curr_act: %lu ferc_curr_act: %luber_lane_bitmask: 0x%x, "
                  "ferc_lane_bitmask: 0x%x \n",
                  (int)inst_of(p), (int)p->port, (unsigned long)rec_vals[0], (unsigned long)rec_vals[1],
                  (unsigned long)rec_vals[2], (unsigned long)rec_vals[3], (unsigned long)rec_vals[4],
                  (unsigned long)rec_vals[5], (unsigned long)rec_vals[6], (unsigned long)rec_vals[7],
                  (unsigned long)optics_pm_ber_u64(cur.ber_cur), (unsigned long)optics_pm_ber_u64(cur.ferc_cur), mask,
                  mask);
  OPTICS_TRACE_PM("Inst %d, Port %d Optics driver host pm sdk current counters bits_rx_pm: %lu corr_bits_rx_pm: %lu "
                  "frames_rx_pm: %lu frames_rx_uncorr_errs_pm: %lu \n",
                  (int)inst_of(p), (int)p->port, (unsigned long)cur.bits_rx, (unsigned long)cur.corr_bits_rx,
                  (unsigned long)cur.frames_rx, (unsigned long)cur.frames_uncorr);
}

// OTN flag bits from the CoherentDSP port's alarm bits: {flag bit, alarm bit}.
constexpr uint32_t kOtnBits[][2] = {{0, 1}, {1, 2}, {2, 3}, {4, 7}, {5, 6}, {6, 0}};

// Writes 1 at the listed word positions and leaves the others alone, so it never withdraws a flag
// that is already set.
void set_flags(uint32_t *w, const uint32_t *idx, size_t n) {
  for (size_t i = 0; i < n; i++) w[idx[i]] = 1;
}

}  // namespace

extern "C" {

// Scales the ratio by 10^15 so that it fits an integer field: 0.5 becomes 500000000000000. The
// product is formed in double because a float would lose digits.
uint64_t optics_pm_ber_u64(float ber) { return saturate<uint64_t>((double)ber * 1e15); }

// Raises ten to milli/1000, multiplies by 10000 and then adds the offset: milli 0 with add 5 gives
// 10005. The sum is still a double when it reaches saturate, so the offset cannot wrap a 32-bit
// value.
uint32_t optics_pm_pow10_u32(int32_t milli, uint32_t add) {
  const float e = (float)milli * 0.001f;
  return saturate<uint32_t>(std::pow(10.0, (double)e) * 10000.0 + (double)add);
}

// The event manager comes first because the engine's init needs it; if its thread cannot be
// started, nothing else is touched. The result returned after that is the engine's init result.
int optics_pme_init(uint32_t nodeid, const char *client_name, uint32_t suite_index) {
  OPTICS_TRACE("PME node ID, 0x%x, client-name %s \n", nodeid, client_name != nullptr ? client_name : "");
  void *evm = nullptr;
  int rc = start_card_manager(optics_pme_thread, "pm", "PM engine", &evm);
  if (rc != 0) return rc;
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  // Stores the event manager on the present cards with this node ID. Finding no such card is not
  // treated as an error.
  for (optics_card_ctx &card : ctx->card)
    if (card.present == 1 && card.nodeid == nodeid) card.pm_evm = evm;
  static pm_ui_init_info info;  // the engine may keep the pointer
  // Only the pointer is stored, so the name must outlive this call. The static record is shared,
  // and a second init overwrites the first one's values.
  info.client_name = client_name;
  info.zero = 0;
  rc = pm_ui_init_hardware(evm, nodeid, kPmLayers, optics_pme_param_info_cb, &info);
  if (rc == 0)
    OPTICS_TRACE("pme hw init success \n");
  else
    OPTICS_TRACE_ERROR("pme hw init failed, errno=%d \n", rc);
  // Runs even when the engine's init failed; its own outcome does not affect the return value.
  optics_test_events_init(evm, suite_index);
  return rc;
}

// Entry function that optics_pme_init hands to start_card_manager. It spends its life dispatching
// events for evm and returns what dispatch_forever returns.
void *optics_pme_thread(void *evm) {
  OPTICS_TRACE("PM engine thread started \n");
  return dispatch_forever(evm, "Optics PM engine");
}

// Finds the port from the interface handle in the first word of hw_ctx, then marks the supported
// parameters and default thresholds for the layer. An unknown handle is traced but still answered
// with success, using zero for the port's type and breakout. Thresholds may be null, in which case
// the flags are still set.
int optics_pme_param_info_cb(uint32_t layer, void *param_supp, void *hw_ctx, void *sub_port, void *thresholds) {
  OPTICS_TRACE_PM("Get pm param info For layer %d\n", (int)layer);
  if (param_supp == nullptr || hw_ctx == nullptr || sub_port == nullptr) {
    OPTICS_TRACE_ERROR("Null aruments param_supp %p hw_ctx %p sub_port %p\n", param_supp, hw_ctx, sub_port);
    return CERR_POSIX_EINVAL;
  }
  const uint32_t ifh = get32(hw_ctx, 0);
  uint32_t bo = 0, type = 0;
  bool found = false;
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  // The break further down leaves just the innermost loop; the found tests in the two outer loop
  // conditions stop the rest of the search.
  for (uint32_t k = 0; k < OPTICS_MAX_CARDS && !found; k++) {
    if (ctx->card[k].present != 1) continue;
    for (uint32_t c = 0; c < OPTICS_MAX_CTRL && !found; c++) {
      const Optics_Ctrl_ctx &ctrl = ctx->card[k].controller[c];
      if (ctrl.present == 0) continue;
      for (const optics_ctx &p : ctrl.optics) {
        // Handle 0 is refused because a port whose handle is still 0 would otherwise match it.
        // Either the optics or the DSP handle identifies the port.
        if (ifh == 0 || p.coh_cfg == nullptr || (p.coh_cfg->ctrl_info.ifhandle != ifh && dsp_ifh(&p) != ifh)) continue;
        bo = p.bo_type;
        type = p.optics_type;
        found = true;
        break;
      }
    }
  }
  if (!found) OPTICS_TRACE_ERROR("ifhandle 0x%x not found\n", ifh);
  auto *supp = static_cast<uint32_t *>(param_supp);
  auto *thr = static_cast<uint8_t *>(thresholds);
  // Positions count 32-bit words, so word 20 is byte offset 80. A null threshold buffer turns the
  // call into a no-op, sparing the cases below a check of their own.
  auto tw = [thr](size_t word, int32_t v) {
    if (thr != nullptr) memcpy(thr + 4 * word, &v, sizeof v);
  };
  // Fills six consecutive words with three low/high pairs; first = 20 covers words 20 to 25, and
  // the next group starts at 26.
  auto pairs = [&tw](size_t first, int32_t lo, int32_t hi) {
    for (size_t i = 0; i < 3; i++) {
      tw(first + 2 * i, lo);
      tw(first + 2 * i + 1, hi);
    }
  };
  switch (layer) {
    case 10: {
      static const uint32_t kFlags[] = {1, 8, 11, 12, 13, 16};
      set_flags(supp, kFlags, sizeof kFlags / sizeof kFlags[0]);
      static const size_t kMax[] = {0, 5, 6, 7};
      for (size_t w : kMax) tw(w, 65536000);
      // 10^x x 1000, truncated, for x = -1.5, 0.5, -3.0 and 0.8.
      tw(1, 31);
      tw(2, 3162);
      tw(3, 1);
      tw(4, 6309);
      pairs(20, 0, 200000);
      pairs(26, 0, 700);
      pairs(32, 0, 250000000);
      pairs(44, -160000, 160000);
      pairs(50, 0, 8000);
      pairs(56, 0, 4000);
      pairs(62, 0, 524);
      pairs(68, 1, 1258);  // 10^-3 x 1000 and 10^0.1 x 1000
      pairs(74, -3600, 3600);
      pairs(102, 700, 10000);
      break;
    }
    case 13: {
      static const uint32_t kFlags[] = {0, 1, 2, 3};
      set_flags(supp, kFlags, sizeof kFlags / sizeof kFlags[0]);
      break;
    }
    case 15: {
      // The 5225830000000 and 3344530000000 below are the engine's defaults as they stand.
      uint64_t row[3] = {111484000000ull, 3344530000000ull, 321075000000000ull};
      // The module type is tested before the breakout, so this type keeps its own row whatever the
      // breakout is. A port matching none of the tests keeps the values row was initialised with.
      if (type == QSFP_TYPE_DD_400G_ZR_S) {
        row[0] = 83203400000ull, row[1] = 2496100000000ull, row[2] = 239626000000000ull;
      } else if (bo == OPTICS_BO_GAUI_2X100) {
        row[0] = 41806700000ull, row[1] = 1254200000000ull, row[2] = 120403000000000ull;
      } else if (bo == OPTICS_BO_4X100) {
        row[0] = 111484000000ull, row[1] = 3344540000000ull, row[2] = 321075000000000ull;
      } else if (bo == OPTICS_BO_1X100) {
        row[0] = 17419400000ull, row[1] = 5225830000000ull, row[2] = 50168000000000ull;
      } else if (bo == OPTICS_BO_3X100) {
        row[0] = 73161700000ull, row[1] = 2194850000000ull, row[2] = 210706000000000ull;
      }
      // The three values are 64-bit and sit 16 bytes apart, so they are copied by byte offset
      // instead of through tw. The eight bytes between them are left untouched.
      if (thr != nullptr) {
        memcpy(thr + 912, &row[0], 8);
        memcpy(thr + 928, &row[1], 8);
        memcpy(thr + 944, &row[2], 8);
      }
      break;
    }
    case 17: {
      static const uint32_t kFlags[] = {2,  4,  5,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 19, 20,
                                        21, 23, 24, 25, 26, 27, 28, 29, 31, 38, 39, 40, 41, 42, 43};
      set_flags(supp, kFlags, sizeof kFlags / sizeof kFlags[0]);
      break;
    }
    // Other layers succeed without changing the flags or the thresholds.
    default:
      break;
  }
  return 0;
}

// Builds the handle, type and name that identify one controller of the port to the engine; type 0
// is Optics and type 1 is CoherentDSP. On a non-zero return out may be cleared or partly filled
// and must not be used.
int optics_pme_ctrl_info_get(optics_ctx *p, uint32_t type, optics_ctrl_info *out) {
  if (p == nullptr) {
    OPTICS_TRACE_ERROR("Optics driver pme intf info get null params \n");
    return CERR_POSIX_EINVAL;
  }
  const int inst = (int)inst_of(p), fp = p->port;
  OPTICS_TRACE("Inst %d, Port %d, cntrl_type %d pme ctrl info get request\n", inst, fp, (int)type);
  // A null out only checks that the port exists: it succeeds before the configuration is looked
  // at.
  if (out == nullptr) return 0;
  if (p->coh_cfg == nullptr || p->dsp_cfg == nullptr) {
    OPTICS_TRACE_ERROR("Inst %d, Port %d, cntrl_type %d pme ctrl info get null inputs, optics_coh_cfg %p "
                       "optics_dsp_cfg %p \n",
                       inst, fp, (int)type, static_cast<void *>(p->coh_cfg), static_cast<void *>(p->dsp_cfg));
    return CERR_POSIX_EINVAL;
  }
  memset(out, 0, sizeof *out);
  int rc = 0;
  // Tells whether the name parts can be used. When it turns false, out stays zeroed, and the
  // handle check near the end then adds its own error.
  bool named = true;
  uint32_t node = 0, kind = 0, rack = 0, cpu = 0, slot = 0, id = 0;
  optics_ptah_get_nodeid(p, &node);
  if (const int r = nodeid_extract_fields2(node, &kind, &rack, &cpu, &slot, &id); r != 0) {
    OPTICS_TRACE_ERROR("PME Failed to extract feilds from nodeid %d\n", (int)node);
    rack = slot = id = 0;
    rc = r;
    if (inst == 0) named = false;
  }
  // Instance 0 uses the id taken from the node ID as it is; other instances have theirs translated
  // to an SPA id first.
  if (named && inst != 0) {
    uint32_t spa = 0;
    if (const int r = nodeid_inst_to_SPAid(id, &spa); r != 0) {
      OPTICS_TRACE_ERROR("PME Failed to get SPAid from  instance %d\n", (int)id);
      rack = slot = id = 0;
      rc = r;
      named = false;
    } else {
      id = spa;
    }
  }
  if (type == 0) {
    if (named) {
      *out = p->coh_cfg->ctrl_info;
      // Written after the structure copy, which would otherwise overwrite it. Rack 0, slot 1, id 0
      // and port 3 give Optics0_1_0_3.
      snprintf(out->name, sizeof out->name, "Optics%d_%d_%d_%d", (int)rack, (int)slot, (int)id, fp);
    }
  } else if (type == 1) {
    if (named) {
      // Built field by field: the DSP record keeps its name and handle at other positions.
      out->ifhandle = p->dsp_cfg->dsp_ifhandle;
      out->intf_type = p->dsp_cfg->intf_type;
      snprintf(out->name, sizeof out->name, "CoherentDSP%d_%d_%d_%d", (int)rack, (int)slot, (int)id, fp);
    }
  } else {
    OPTICS_TRACE_ERROR("Inst %d, Port %d, cntrl_type %d pme ctrl info get  unknown controller \n", inst, fp, (int)type);
    rc = CERR_POSIX_EINVAL;
  }
  // A controller without a handle is an error even if the name was built. The code is ORed into an
  // earlier one, so the result is good for a test against zero but may not be a single error code.
  if (out->ifhandle == 0) {
    OPTICS_TRACE_ERROR("Inst %d, Port %d, cntrl_type %d pme ifhandle is NULL/0 \n", inst, fp, (int)type);
    rc |= CERR_POSIX_EINVAL;
  }
  OPTICS_TRACE("Inst %d, Port %d, cntrl_type %d pme ctrl info, iftype,%d, ifhandle,0x%x, ifname,%s, rc,%d \n", inst, fp,
               (int)type, (int)out->intf_type, out->ifhandle, out->name, rc);
  return rc;
}

// Creates or deletes one engine port for the given controller type. Failures to identify the
// controller are all returned as EINVAL, while an engine failure is passed on unchanged.
int optics_pme_port_oper(optics_ctx *p, uint32_t type, uint8_t is_create) {
  optics_ctrl_info info;
  if (optics_pme_ctrl_info_get(p, type, &info) != 0) {
    OPTICS_TRACE_ERROR("Optics driver pme port oper is_create,%d, invalid inputs \n", (int)is_create);
    return CERR_POSIX_EINVAL;
  }
  const int inst = (int)inst_of(p), fp = p->port;
  OPTICS_TRACE("Inst %d, Port %d, cntrl_type %d pm port oper is_create,%d, request\n", inst, fp, (int)type,
               (int)is_create);
  // Declared outside the block so that the guard covers the engine call alone and the result is
  // still available for tracing and threshold registration.
  int rc;
  {
    OPTICS_COH_HW_GUARD(p);  // the poll thread writes the counters into this port's engine nodes
    rc = is_create == 1 ? pm_ui_port_create(info.intf_type, info.ifhandle, &info) : pm_ui_port_delete(info.ifhandle);
  }
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Inst %d, Port %d, cntrl_type %d pm port opern is_create,%d, failed, str_rc %s \n", inst, fp,
                       (int)type, (int)is_create, rc_str(rc));
    return rc;
  }
  OPTICS_TRACE("Inst %d, Port %d, cntrl_type %d pm port oper is_create,%d, success \n", inst, fp, (int)type,
               (int)is_create);
  // For Optics the threshold registration decides the final result, so
  // optics_pme_port_create_delete sets the created flag only when registration succeeded as well.
  if (type == 0 && is_create != 0) return optics_ptah_tca_thresholds_register(p, 1);
  return 0;
}

// Handles both controllers of a port, and a failure of Optics does not stop the attempt for
// CoherentDSP. The state is checkpointed in either case, and the first engine error takes
// precedence over a checkpoint error.
int optics_pme_port_create_delete(optics_ctx *p, uint8_t is_create) {
  if (p == nullptr || p->coh_cfg == nullptr || p->dsp_cfg == nullptr) return CERR_POSIX_EINVAL;
  const int inst = (int)inst_of(p), fp = p->port;
  const int r_opt = optics_pme_port_oper(p, 0, is_create);
  if (r_opt == 0) {
    OPTICS_TRACE("Inst %d, Port %d, Optics PME port is_create,%d, success \n", inst, fp, (int)is_create);
    // Set on success only; a failed create leaves the flag as it was. optics_pm_ptah_port_recover
    // reads these flags to decide whether ports are missing.
    if (is_create == 1) p->coh_cfg->opt_pm_port_created = 1;
  } else {
    OPTICS_TRACE_ERROR("Inst %d, Port %d, Optics PME port is_create,%d, failed, err 0x%x\n", inst, fp, (int)is_create,
                       (unsigned)r_opt);
  }
  const char *what = is_create ? "create" : "delete";
  const int r_dsp = optics_pme_port_oper(p, 1, is_create);
  if (r_dsp == 0) {
    OPTICS_TRACE("Inst %d, Port %d, CoherentDSP PME port %s success \n", inst, fp, what);
    if (is_create == 1) p->dsp_cfg->dsp_pm_port_created = 1;
  } else {
    OPTICS_TRACE_ERROR("Inst %d, Port %d, CoherentDSP PME port %s failed, err 0x%x\n", inst, fp, what,
                       (unsigned)r_dsp);
  }
  // A delete clears the created flags and admin states whatever the engine answered, although its
  // error is still returned. Provisioning is then skipped until a create succeeds again.
  if (is_create == 0) {
    p->dsp_cfg->dsp_pm_port_created = 0;
    p->coh_cfg->opt_pm_port_created = 0;
    p->dsp_cfg->otu_pm_admin_state = 0;
    p->coh_cfg->optics_pm_admin_state = 0;
  }
  // The bitwise OR makes both saves run; a logical OR would skip the second one when the first
  // failed.
  const int saved = optics_chkpt_save_dsp_cfg(p) | optics_chkpt_save_coh_cfg(p);
  // The engine's answer counts: a caller must not take a port that failed for one that exists.
  return r_opt != 0 ? r_opt : r_dsp != 0 ? r_dsp : saved;
}

int optics_pme_port_provision(optics_ctx *p, uint32_t type, uint32_t spa_nodeid, uint8_t admin) {
  if (p == nullptr || p->coh_cfg == nullptr || p->dsp_cfg == nullptr) return CERR_POSIX_EINVAL;
  const int inst = (int)inst_of(p), fp = p->port;
  // The flag must belong to the requested controller type. An unknown type never counts as
  // existing, so it ends in the skip below and returns 0.
  const bool exists = (type == 0 && p->coh_cfg->opt_pm_port_created) || (type == 1 && p->dsp_cfg->dsp_pm_port_created);
  if (!exists) {
    OPTICS_TRACE("Inst %d, Port %d, Optics driver pme port provision skip, pme port not ready \n", inst, fp);
    return 0;
  }
  optics_ctrl_info info;
  if (optics_pme_ctrl_info_get(p, type, &info) != 0) {
    OPTICS_TRACE_ERROR("Inst %d, Port %d, Optics driver pme port provision invalid inputs \n", inst, fp);
    return CERR_POSIX_EINVAL;
  }
  const int rc = pm_ui_port_provision(spa_nodeid, &info, admin);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Inst %d, port %d, ctrl_type %d, pme port provision failed, admin_state,%d, rc,%d \n", inst, fp,
                       (int)type, (int)admin, rc);
    return rc;
  }
  // The admin state is recorded only after the engine accepted it, so a failed request leaves the
  // previous state in place.
  if (type == 0)
    p->coh_cfg->optics_pm_admin_state = admin;
  else
    p->dsp_cfg->otu_pm_admin_state = admin;
  OPTICS_TRACE("Inst %d, port %d, ctrl_type %d, pme port provision success, admin_state,%d \n", inst, fp, (int)type,
               (int)admin);
  return 0;
}

// Feeds one status into the engine in two halves, Optics first and CoherentDSP second, each
// writing the engine's node and then submitting a record. A missing Optics node does not stop the
// DSP half. A missing DSP node ends the update with 0, and otherwise the result is that of the
// alarm bitmap fetch.
int optics_pme_counters_update(optics_ctx *p, const optics_hw_status_alarms *R) {
  optics_shmem_data *sd = shmem(p);
  if (p == nullptr || R == nullptr || sd == nullptr || p->coh_cfg == nullptr || p->dsp_cfg == nullptr)
    return CERR_POSIX_EINVAL;
  const int inst = (int)inst_of(p), fp = p->port;
  // Missing PM data does not end the update; further down it only holds back the threshold check.
  if (R->pm_data_ready == 0) OPTICS_TRACE_PM("Inst %d, Port %d, pm data not ready \n", inst, fp);
  const optics_test_sim_rec &sim = sim_of(p);
  const optics_pm_sim_image &s = sim.optics_pm;
  const uint32_t opt_ifh = p->coh_cfg->ctrl_info.ifhandle;
  if (auto *n = static_cast<uint8_t *>(pm_ui_db_search_node(opt_ifh)); n == nullptr) {
    OPTICS_TRACE_PM("ihandle %x not found in pm db\n", opt_ifh);
  } else {
    uint8_t r[PM_OPTICS_PRIM_SIZE] = {};
    if (sd->optics_pm_enable == 0) {
      // With PM disabled the record is zero apart from this flag, and the node's words are not
      // refreshed.
      put32(r, kOFlags, 1);
    } else {
      // Controls the trace alone; optics_layer adds the simulated values in any case.
      if (any_sim(s))
        OPTICS_TRACE_PM("Inst %d, Port %d, opt_pm_enable %d tx_power[0x%x], rx_power[0x%x], laser_bias_pc[0x%x], "
                        "cd[0x%x], dgd[0x%x], osnr[0x%x], pdl[0x%x] pcr[0x%x] sopmd[0x%x] low_sig_freq_off[0x%x] "
                        "rx_sig_pow[0x%x] snr[0x%x]\n",
                        inst, fp, (int)sd->optics_pm_enable, s.tx_power, s.rx_power, (unsigned)s.laser_bias_pc,
                        (unsigned)s.cd, (unsigned)s.dgd, (unsigned)s.osnr, (unsigned)s.pdl, s.pcr, (unsigned)s.sopmd,
                        (unsigned)s.low_sig_freq_off, (unsigned)s.rx_sig_pow, (unsigned)s.snr);
      optics_layer(n, r, R, s);
      if (R->pm_data_ready != 0) {
        // The threshold values come from the finished record rather than from the status, so
        // simulated values can trigger threshold crossings too.
        uint8_t v[PTAH_TCA_VALS_SIZE] = {};
        uint16_t dgd = 0, osnr = 0;
        // Copied as 16 bits because get32 would also pick up the neighbouring field, for example
        // sopmd behind dgd.
        memcpy(&dgd, r + kODgd, 2);
        memcpy(&osnr, r + kOOsnr, 2);
        put32(v, 76, get32(r, kOCd));
        put32(v, 80, dgd / 100u);
        // Multiplying before dividing keeps precision in whole numbers: 262 gives 26200 / 524 =
        // 50, while dividing first would give 0.
        put32(v, 84, get32(r, kOBias) * 100u / 524u);
        put32(v, 88, osnr / 100u);
        if (const int rc = ptah_al_process_cur_tca_vals(opt_ifh, v); rc != 0)
          OPTICS_TRACE_ERROR("Ptah procss current TCA vals failed for IFH:0x%x rc %s\n", opt_ifh, rc_str(rc));
      }
    }
    // Stands outside the branches so that the disabled record is submitted as well as the measured
    // one.
    pm_ui_set_optics_prim(opt_ifh, r, 1);
    OPTICS_TRACE_PM("Inst %d, Port %d, opt_pm_enable %d ief %d tx_power[0x%x], rx_power[0x%x], laser_bias[%d], "
                    "laser_bias_pc[0x%x], cd[0x%x], dgd[0x%x], osnr[0x%x], pdl[0x%x] pcr[0x%x] sopmd[0x%x] "
                    "low_sig_freq_off[0x%x] rx_sig_pow[0x%x] snr[0x%x] acquisition_cnt[0x%x] "
                    "is_acquisition_cnt_valid[0x%x]\n",
                    inst, fp, (int)sd->optics_pm_enable, (int)get32(r, kOFlags), get32(r, kOTx), get32(r, kORx),
                    as_i32(get32(r, kOBias)), get32(r, kOBiasPc) & 0xffffu, get32(r, kOCd), get32(r, kODgd) & 0xffffu,
                    get32(r, kOOsnr) & 0xffffu, get32(r, kOPdl) & 0xffffu, get32(r, kOPcr),
                    get32(r, kOSopmd) & 0xffffu, get32(r, kOLowSig), get32(r, kORxSig) & 0xffffu,
                    get32(r, kOSnr) & 0xffffu, R->acquisition_cnt, (unsigned)R->acquisition_cnt_valid);
  }
  const uint32_t dsp = dsp_ifh(p);
  auto *d = static_cast<uint8_t *>(pm_ui_db_search_node(dsp));
  if (d == nullptr) {
    OPTICS_TRACE_PM("port_num %d inst %d ihandle %x not found in pm db\n", fp, inst, dsp);
    return 0;
  }
  uint8_t f[PM_FEC_PRIM_SIZE] = {};
  uint8_t o[PM_OTN_PRIM_SIZE] = {};
  uint16_t otn_flags = 0;
  int rc = 0;
  // The disabled state is marked in both records, as bit 10 of the OTN flags and bit 2 of the FEC
  // word at 24, and the DSP counters in the node are not refreshed.
  if (sd->dsp_pm_enable == 0) {
    otn_flags |= 1u << 10;
    put32(f, 24, 1u << 2);
  } else {
    const uint32_t uncorr = (uint32_t)R->fec_uncorrected_words + sim.fec_uncor_words;
    const uint64_t corr = R->fec_corrected_bits + sim.fec_cor_bits;
    if (sim.fec_uncor_words) OPTICS_TRACE_PM("Inst %d Port %d simulated fec uncorrected pm %u \n", inst, fp,
                                             sim.fec_uncor_words);
    if (sim.fec_cor_bits) OPTICS_TRACE_PM("Inst %d Port %d simulated fec corrected pm %u \n", inst, fp, sim.fec_cor_bits);
    // The node and the FEC record get the same two totals, with the simulated counts already
    // included.
    put32(d, 2792, uncorr);
    put64(d, 2784, corr);
    const auto *raw = reinterpret_cast<const uint8_t *>(R);
    for (const Copy &c : kDspNodeFloats) put32(d, c.node, get32(raw, c.rec));
    if (sim.q_factor) OPTICS_TRACE_PM("Inst %d Port %d simulated Q_factor %u \n", inst, fp, sim.q_factor);
    if (sim.q_margin) OPTICS_TRACE_PM("Inst %d Port %d simulated Q_margin %u \n", inst, fp, sim.q_margin);
    put64(f, 0, corr);
    put32(f, 20, uncorr);
    put64(f, 32, optics_pm_ber_u64(R->pre_fec_ber));
    put64(f, 40, optics_pm_ber_u64(R->post_fec_ber));
    // Simulated amounts go into the current Q values only; the minimum, maximum and average below
    // come from the status unchanged.
    put32(f, 48, times_u32(R->q_factor, 10) + sim.q_factor);
    put32(f, 52, times_u32(R->q_margin, 10) + sim.q_margin);
    // Minimum, maximum and average form three groups 32 bytes apart, starting at 64, 96 and 128.
    // In each, the pre-FEC value comes first, the post-FEC value 8 bytes later and Q 16 bytes
    // later.
    put64(f, 64, optics_pm_ber_u64(R->pre_fec_ber_min));
    put64(f, 72, optics_pm_ber_u64(R->post_fec_ber_min));
    put32(f, 80, times_u32(R->q_factor_min, 10));
    put64(f, 96, optics_pm_ber_u64(R->pre_fec_ber_max));
    put64(f, 104, optics_pm_ber_u64(R->post_fec_ber_max));
    put32(f, 112, times_u32(R->q_factor_max, 10));
    put64(f, 128, optics_pm_ber_u64(R->pre_fec_ber_avg));
    put64(f, 136, optics_pm_ber_u64(R->post_fec_ber_avg));
    put32(f, 144, times_u32(R->q_factor_avg, 10));
    ptah_bmap b{};
    // If the fetch fails the alarm flags stay zero and the records are still submitted; the error
    // is returned at the end.
    rc = ptah_al_get_bmap(dsp, &b, 1);
    if (rc == 0)
      for (const auto &m : kOtnBits)
        if (ptah_is_alarm_bit_set(&b, m[1])) otn_flags |= (uint16_t)(1u << m[0]);
    OPTICS_TRACE_PM("Inst %d, Port %d, preFecBER-raw[%x] postFecBER-raw[%x] preFecBER_avg-raw[0x%x] "
                    "preFecBER_min-raw[0x%x] preFecBER_max-raw[0x%x] postFecBER_avg-raw[0x%x] "
                    "postFecBER_min-raw[0x%x] postFecBER_max-raw[0x%x] \n",
                    inst, fp, saturate<uint32_t>(R->pre_fec_ber), saturate<uint32_t>(R->post_fec_ber),
                    saturate<uint32_t>(R->pre_fec_ber_avg), saturate<uint32_t>(R->pre_fec_ber_min),
                    saturate<uint32_t>(R->pre_fec_ber_max), saturate<uint32_t>(R->post_fec_ber_avg),
                    saturate<uint32_t>(R->post_fec_ber_min), saturate<uint32_t>(R->post_fec_ber_max));
  }
  OPTICS_TRACE_PM("Inst %d Port %d is_host_pm_supported: %d dsp_present: %d \n", inst, fp, (int)p->is_host_pm_supported,
                  (int)p->dsp_present);
  // Host lanes depend on these two port properties and not on dsp_pm_enable, so they are filled
  // even when the DSP's PM is off.
  if (p->is_host_pm_supported && p->dsp_present) {
    const uint32_t cm = sd->traffic.client_mode;
    const uint32_t trunk = optics_coh_trunk_rate_get(cm), client = optics_coh_client_rate_get(cm);
    OPTICS_TRACE_PM("Inst %d Port %d lane_enabled: %d trunk_rate: %d client_rate: %d client_mode: %d\n", inst, fp,
                    (int)(trunk / client), (int)trunk, (int)client, (int)cm);
    if (client <= trunk) {
      uint32_t lanes = trunk / client;
      if (lanes == 0) lanes = 1;
      // host_lane has room for eight lanes in each row, and a higher index would write into the
      // next row. A trunk rate of 400 with a client rate of 100 uses 4 lanes.
      if (lanes > OPTICS_HW_LANES) lanes = OPTICS_HW_LANES;
      for (uint32_t i = 0; i < lanes; i++) host_lane(d, f, R, i, p);
    }
  }
  // Written last, once the disabled mark or the alarm bits have been collected. Nothing else is
  // put into the OTN record, so its remaining bytes go out as zero.
  put16(o, 16, otn_flags);
  pm_ui_set_otn_prim(dsp, o, 1);
  pm_ui_set_fec_prim(dsp, f, 1);
  OPTICS_TRACE_PM("Inst %d, Port %d, fec_ief %d otn_ief %d unrec_word[%u], bit_ec[%lu],  Q [0x%x] Q_margin [0x%x] "
                  "preFecBER[0x%lx], postFecBER[0x%lx] preFecBER_avg[0x%lx] preFecBER_min[0x%lx] preFecBER_max[0x%lx] \n",
                  inst, fp, (int)((get32(f, 24) >> 2) & 1u), (int)((otn_flags >> 10) & 1u), get32(f, 20),
                  (unsigned long)get32(f, 0), get32(f, 48), get32(f, 52), (unsigned long)get32(f, 32),
                  (unsigned long)get32(f, 40), (unsigned long)get32(f, 128), (unsigned long)get32(f, 64),
                  (unsigned long)get32(f, 96));
  return rc;
}

}  // extern "C"
