// SFF-8636 module driver: identification and classification, device init, lane and CDR controls, signal
// integrity, the cool time with its timers, enable and disable, speed mode, register and page dumps.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qsfp_priv.h"
#include "xcvr/sff8636_map.h"
#include "xcvr/xcvr_module_types.h"

using namespace qsfp;
namespace m = xcvr::sff8636;

namespace {

// The maker's own bytes beside the published fields.
constexpr uint8_t kMakerTecReady = 8;       // lower page: bit 0 TEC ready
constexpr uint8_t kMakerTecReadyMask = 107; // lower page: bit 0 masks the TEC-ready interrupt
constexpr uint8_t kMakerDomFlag = 106;      // lower page: 0 on a qualified module without monitoring
constexpr uint8_t kMakerCtle = 223;         // page 03h: vendor CTLE byte
constexpr uint8_t kMakerCoolTime = 228;     // page 03h: cool time, s
// qsfp_port_enable multiplies this byte by 100000 to get microseconds, so 20 means a wait of 2
// seconds.
constexpr uint8_t kMakerAdaptDelay = 229;   // page 03h: adaptive EQ settle time, 100 ms
constexpr uint8_t kMakerTec = 230;          // page 03h: bit 0 TEC present
constexpr uint8_t kPage20Refresh = 250;     // page 20h: bit 7 refreshes the extended monitors
constexpr uint8_t kRevClass8 = 0x08;        // revision compliance that carries power class 8
// Two bits per lane: 0xAA is 10 10 10 10, the value 2 for each of the four lanes.
constexpr uint8_t kSelectedRates = 0xAA;    // high rate on every lane
constexpr uint8_t kQsaModAbs = 1;           // a QSA adapter's lower byte 1: bit 0 set while its cage is empty

// Type from byte 192 (byte 131 bit 7 set). need142 < 0: any byte 142.
struct ExtRow {
  uint8_t b192;
  // Second key, compared with byte 142 when it is not negative; it separates two types that share
  // one byte 192 value.
  int need142;
  uint32_t code;
  const char *text;
  bool copper;
  bool pages2021;
};
// The first matching row wins, so a row with a need142 must stand before the open row of the same
// code. Byte 192 = 39 with byte 142 = 25 gives ERL S; 39 with any other byte 142 falls through to
// LR.
constexpr ExtRow kByExtCompliance[] = {
    {1, -1, QSFP_TYPE_100G_AOC, "QSFP28 100G AOC", false, false},
    {24, -1, QSFP_TYPE_100G_AOC, "QSFP28 100G AOC", false, false},
    {2, -1, QSFP_TYPE_100G_SR4, "QSFP28 100G SR4", false, false},
    {3, -1, QSFP_TYPE_100G_LR4, "QSFP28 100G LR4", false, false},
    {4, -1, QSFP_TYPE_100G_ER4, "QSFP28 100G ER4", false, false},
    {5, -1, QSFP_TYPE_100G_SR10, "QSFP28 100G SR10", false, false},
    {6, -1, QSFP_TYPE_100G_CWDM4_FEC, "QSFP28 100G CWDM4 MSA WITH FEC", false, false},
    {7, -1, QSFP_TYPE_100G_PSM4, "QSFP28 100G PSM4 PARALLEL SMF", false, false},
    {9, -1, QSFP_TYPE_100G_CWDM4_NOFEC, "QSFP28 100G CWDM4 MSA WITHOUT FEC", false, false},
    {11, -1, QSFP_TYPE_100G_CR4, "QSFP28 100G CR4", true, false},
    {13, -1, QSFP_TYPE_100G_CR4_NOFEC, "QSFP28 100G CR4 NO FEC", true, false},
    {16, -1, QSFP_TYPE_40G_ER4_EXT, "QSFP+ 40G ER4", false, false},
    {17, -1, QSFP_TYPE_4X10G_SR, "4x10G SR", false, false},
    {18, -1, QSFP_TYPE_40G_PSM4, "QSFP+ 40G PSM4 PARALLEL SMF", false, false},
    {19, -1, QSFP_TYPE_G959_P1I1_2D1, "QSFP TYPE G959 1 P1I1 2D1", false, false},
    {20, -1, QSFP_TYPE_G959_P1S1_2D2, "QSFP TYPE G959 1 P1S1 2D2", false, false},
    {21, -1, QSFP_TYPE_G959_P1L1_2D2, "QSFP TYPE G959 1 P1L1 2D2", false, false},
    {22, -1, QSFP_TYPE_10G_BASE_T_SFI, "QSFP TYPE 10G BASE T WITH SFI", false, false},
    {25, -1, QSFP_TYPE_100G_AEC, "QSFP28 100G AEC", false, false},
    {26, -1, QSFP_TYPE_100G_DWDM2, "QSFP28 100G DWDM2", false, true},
    {34, -1, QSFP_TYPE_100G_4WDM_10I, "QSFP28 100G 4WDM 10I", false, false},
    {36, -1, QSFP_TYPE_100G_4WDM_40I, "QSFP28 100G 4WDM 40I", false, false},
    {37, -1, QSFP_TYPE_100G_DR_S, "QSFP28 100G DR-S", false, false},
    {38, -1, QSFP_TYPE_100G_FR, "QSFP28 100G FR", false, false},
    {39, 25, QSFP_TYPE_100G_ERL_S, "QSFP28 100G ERL S", false, false},
    {39, -1, QSFP_TYPE_100G_LR, "QSFP28 100G LR", false, false},
};

// Type from byte 131 (non-zero, bit 7 clear). need224 < 0: any byte 224.
struct EthRow {
  uint8_t b131;
  int need224;
  uint32_t code;
  const char *text;
  bool copper;
};
// Byte 131 is compared as a whole, not bit by bit, which is why combinations such as 0x14 and 0x15
// have rows of their own. The first match wins: 0x04 with byte 224 = 3 is the loopback, and 0x04
// with anything else is SR4, so those two rows must keep their order.
constexpr EthRow kByEthCompliance[] = {
    {0x01, -1, QSFP_TYPE_40G_AOC, "QSFP+ 40G AOC", false},
    {0x02, -1, QSFP_TYPE_40G_LR4, "QSFP+ 40G LR4", false},
    {0x04, 3, QSFP_TYPE_100G_PLPBK, "QSFP TYPE 100G PLPBKE", true},
    {0x04, -1, QSFP_TYPE_40G_SR4, "QSFP+ 40G SR4", false},
    {0x14, -1, QSFP_TYPE_40G_SR4, "QSFP+ 40G SR4", false},
    {0x08, -1, QSFP_TYPE_40G_CR4, "QSFP+ 40G CR4", true},
    {0x10, -1, QSFP_TYPE_10G_BASE_SR, "QSFP TYPE 10G BASE SR", false},
    {0x15, -1, QSFP_TYPE_40G_PSM4, "QSFP+ 40G PSM4 PARALLEL SMF", false},
    {0x20, -1, QSFP_TYPE_40G_4X10G_LR, "QSFP+ 40G 4x10G BASE LR", false},
    {0x22, -1, QSFP_TYPE_40G_PLR4, "QSFP+ 40G PARALLEL LR4", false},
    {0x23, -1, QSFP_TYPE_40G_ESR4, "QSFP+ 40G ESR4", false},
    {0x40, -1, QSFP_TYPE_10G_BASE_LRM, "QSFP TYPE 10G BASE LRM", false},
};

// Type from the maker-assigned byte 224 (code = byte + 128), when byte 131 is 0.
struct TransRow {
  // Inclusive range of type codes. A single type has lo equal to hi; a wider row gives a family of
  // codes the same text.
  uint32_t lo, hi;
  const char *text;
  bool copper;
};
// The code computed from the module is what gets stored, not lo, so members of a range stay
// distinguishable by number although their text is the same.
constexpr TransRow kByTransId[] = {
    {QSFP_TYPE_100G_ER4L, QSFP_TYPE_100G_ER4L, "QSFP28 100G ER4L", false},
    {QSFP_TYPE_100G_ACTIVE_LB, QSFP_TYPE_100G_ACTIVE_LB, "QSFP28 100G ACTIVE LOOPBACK", false},
    {QSFP_TYPE_100G_PASSIVE_LB_DMI, QSFP_TYPE_100G_PASSIVE_LB_DMI, "QSFP28 100G PASSIVE LOOPBACK DMI", false},
    {QSFP_TYPE_100G_OCTOPUS_CU, QSFP_TYPE_100G_OCTOPUS_CU, "QSFP28 100G OCTOPUS PASSIVE COPPER", true},
    {QSFP_TYPE_100G_SM_SR, QSFP_TYPE_100G_SM_SR, "QSFP28 100G SM SR", false},
    {QSFP_TYPE_100G_SR_BD, QSFP_TYPE_100G_SR_BD, "QSFP28 100G SR BD", false},
    {QSFP_TYPE_100G_ZR4_S, QSFP_TYPE_100G_ZR4_S, "QSFP28 100G ZR4 S", false},
    {QSFP_TYPE_4X10G_CU_FIRST, QSFP_TYPE_4X10G_CU_LAST, "4x10G COPPER", true},
    {QSFP_TYPE_4X10G_CU_ALT, QSFP_TYPE_4X10G_CU_ALT, "4x10G COPPER", true},
    {QSFP_TYPE_4X10G_ACU_FIRST, QSFP_TYPE_4X10G_ACU_LAST, "4x10G ACTIVE COPPER", true},
    {QSFP_TYPE_40G_ACU_FIRST, QSFP_TYPE_40G_ACU_LAST, "QSFP+ 40G ACTIVE COPPER", true},
    {QSFP_TYPE_40G_CSR4, QSFP_TYPE_40G_CSR4, "QSFP+ 40G CSR4", false},
    {QSFP_TYPE_40G_SR_BD, QSFP_TYPE_40G_SR_BD, "QSFP+ 40G SR BD", false},
    {QSFP_TYPE_40G_AOC, QSFP_TYPE_40G_AOC, "QSFP+ 40G AOC", false},
    {QSFP_TYPE_4X10G_AOC, QSFP_TYPE_4X10G_AOC, "4x10G AOC", false},
    {QSFP_TYPE_40G_ER4, QSFP_TYPE_40G_ER4, "QSFP+ 40G ER4", false},
    {QSFP_TYPE_40G_QLR4, QSFP_TYPE_40G_QLR4, "QSFP+ 40G QLR4", false},
    {QSFP_TYPE_40G_CSR_S, QSFP_TYPE_40G_CSR_S, "QSFP+ 40G CSR_S", false},
};

struct DumpRow {
  const char *name;
  uint8_t offset;
};
// Row order is line order in the report of qsfp_reg_access. Names are padded to 30 characters
// there, so a longer one would widen its line and use up more of the fixed report buffer.
constexpr DumpRow kRegDump[] = {
    {"QSFP_Ident", m::kIdentifier},
    {"Data_Ready_Status", m::kStatus},
    {"RX LOSS", m::kLosFlags},
    {"TX FAULT STATUS", m::kFaultFlags},
    {"TX CDR LOL STATUS", m::kLolFlags},
    {"Interrupt Flag", m::kTempFlags},
    {"TX DISABLE", m::kTxDisable},
    {"TX CDR CNTL", m::kCdrControl},
    {"Identifier", m::kUpperIdentifier},
    {"Extended Identifer", m::kExtIdentifier},
    {"Ether compliance", m::kSpecCompliance},
    {"Device Technology", m::kDeviceTech},
    {"Ext Ether compliance", m::kExtCompliance},
    {"TX CTLE", m::kOptions},
    {"CDR Power", m::kOptions2},
    {"TX12 Input Eq control", m::kTxEqControl},
    {"TX34 Input Eq control", m::kTxEqControl + 1},
    {"RX12 Output Emphasis control", m::kRxEmphasisControl},
    {"RX34 Output Emphasis control", m::kRxEmphasisControl + 1},
    {"RX12 Output Amp control", m::kRxAmplitudeControl},
    {"RX34 Output Amp control", m::kRxAmplitudeControl + 1},
    {"TXRX Output Disable", m::kRxOutputDisable},
};

constexpr const char *kUnknown = "QSFP TYPE UNKNOWN";

// Sets code and text together so they cannot drift apart; text that is too long is cut to the
// field. Code 0 stands for an unknown type and makes qsfp_port_get_type classify again on its next
// call.
void set_type(qsfp_port_ctx *c, uint32_t code, const char *text) {
  c->hw_info.qsfp_type = code;
  std::snprintf(c->hw_info.qsfp_type_str, sizeof c->hw_info.qsfp_type_str, "%s", text);
}

// Answers from the bytes that classify cached in the context, without a bus access. A byte outside
// this list reads as 0, which callers would take as a feature the module lacks, so a new option
// test needs its byte cached and added here.
uint8_t ub(const qsfp_port_ctx *c, int byte) {
  switch (byte) {
    case m::kOptions: return c->opt_bytes[0];
    case m::kOptions2: return c->opt_bytes[1];
    case m::kOptions3: return c->opt_bytes[2];
    case m::kDeviceTech: return c->dev_tech;
    case m::kEnhancedOptions: return c->enh_options;
    default: return 0;
  }
}

// Decides between the two equaliser schemes: ctle_ena_dis does nothing without it, and fixed Tx
// values are written only when it is false or an override applies.
bool adaptive_eq(const qsfp_port_ctx *c) { return ub(c, m::kOptions) & m::kOptTxEqAutoAdaptive; }

// Writes one SI value to a pair of page 3 bytes; ORed results.
int write_pair(qsfp_port_ctx *c, int first, uint8_t v, bool pause) {
  // The second byte is written even when the first write failed. As the codes are ORed, a non-zero
  // result proves a failure but may be no real code: 5 and 6 would come back as 7.
  int rc = write_byte(c, uint32_t(first), m::kPage03, v);
  // The port wrappers ask for the pause; bring-up and enable pass false and do their settling
  // once, after the pair.
  if (pause) sleep_ms(kBringupTimings[kWaitSiPair].ms);
  rc |= write_byte(c, uint32_t(first + 1), m::kPage03, v);
  if (pause) sleep_ms(kBringupTimings[kWaitSiPair].ms);
  return rc;
}

// Reads the channel interrupt flags (bytes 3-14, or the whole lower page for direct readers).
int read_intr_flags(qsfp_port_ctx *c, uint8_t *lower, const char *page_msg) {
  int rc;
  // Both branches leave every flag at its own byte number in `lower`, so callers can index it with
  // the register names whichever way it was read. The flags are latched and clear on reading, so a
  // call also resets what it reports.
  if (c->is_direct_page_rd_support) {
    rc = qsfp_access(c, 0, m::kPageSize, 0, lower, 1);
    if (rc) QERR(c, page_msg, unsigned(rc));
  } else {
    rc = qsfp_access(c, m::kLosFlags, m::kTxPowerFlags + 2 - m::kLosFlags, 0, lower + m::kLosFlags, 1);
    if (rc) QERR(c, "Controller %d Port %d: QSFP Read Channel Interrupt Flags failed in port_enableerror 0x%x\n",
                 unsigned(rc));
  }
  return rc;
}

void start_leaf(void *leaf, uint64_t ms, uint64_t extra_ns = 0) {
  // Splits milliseconds into the timer's two fields: 10300 ms becomes 10 s and 300000000 ns.
  // extra_ns is added without a carry into the seconds.
  os::timer_leaf_start(leaf, ms / 1000, (ms % 1000) * 1000000ull + extra_ns);
}

}  // namespace

namespace qsfp {

int read_byte(qsfp_port_ctx *c, uint32_t offset, uint32_t page, uint8_t *v) { return qsfp_access(c, offset, 1, page, v, 1); }

int write_byte(qsfp_port_ctx *c, uint32_t offset, uint32_t page, uint8_t v) {
  return qsfp_access(c, offset, 1, page, &v, 0);
}

// `page` counts for the upper half only; the lower half is the same on every page and is requested
// with page 0. buf must hold 128 bytes.
int read_half(qsfp_port_ctx *c, bool upper, uint32_t page, uint8_t *buf) {
  return qsfp_access(c, upper ? m::kUpperFirst : 0, m::kPageSize, upper ? page : 0, buf, 1);
}

int read_image(qsfp_port_ctx *c, uint8_t *img) {
  // Pages that are not read, such as 1 to 3 of a flat module, stay zero instead of holding stale
  // data.
  std::memset(img, 0, kImageSize);
  if (c->is_direct_page_rd_support) {
    // A direct reader takes the image in one access: 256 bytes cover lower page and upper page 0
    // of a flat module, 640 add upper pages 1 to 3.
    int rc = qsfp_access(c, 0, c->flat_mem ? 256 : kImageSize, 0, img, 1);
    if (rc) QERR(c, "Controller %d Port %d: QSFP page data: Read error\n");
    return rc;
  }
  static const char *const msgs[] = {"Controller %d Port %d: QSFP Lower Page 0 Read error\n",
                                     "Controller %d Port %d: QSFP Upper Page 0 Read error\n",
                                     "Controller %d Port %d: QSFP Upper Page 1 Read error\n",
                                     "Controller %d Port %d: QSFP Upper Page 2 Read error\n",
                                     "Controller %d Port %d: QSFP Upper Page 3 Read error\n"};
  // Block 0 is the lower page and block b above 0 is upper page b - 1, stored at 128 * b. Block 4
  // is thus page 3 at offset 512, the layout up() computes. The messages above are indexed by the
  // same block number.
  int blocks = c->flat_mem ? 2 : 5;
  for (int b = 0; b < blocks; ++b) {
    int rc = read_half(c, b > 0, b > 0 ? uint32_t(b - 1) : 0, img + kHalf * uint32_t(b));
    if (rc) {
      QERR(c, msgs[b]);
      return rc;
    }
  }
  return 0;
}

// Changes only the bits in `mask`; a non-zero `clear` clears them, zero sets them. Reading and
// writing are two separate accesses and no lock is taken here, so callers must keep other users of
// the register out in between.
int reg_bits_set_clear(qsfp_port_ctx *c, uint32_t offset, uint32_t page, uint32_t clear, uint8_t mask) {
  uint8_t v = 0;
  int rc = read_byte(c, offset, page, &v);
  if (rc) {
    QERR(c, "Controller %d Port %d: QSFP Set/Clear : Read register error\n");
    return rc;
  }
  uint8_t nv = clear ? uint8_t(v & ~mask) : uint8_t(v | mask);
  // Saves a write when the bits already stand as wanted. Clearing 0x03 in 0x0F writes 0x0C; doing
  // it again writes nothing.
  if (nv == v) return 0;
  rc = write_byte(c, offset, page, nv);
  if (rc) QERR(c, "Controller %d Port %d: QSFP Set/Clear : Write register error\n");
  return rc;
}

// A module counts as multirate when byte 195 announces rate select and byte 221 has bit 3 set with
// bit 2 clear: 0x08 passes, 0x04 and 0x0C do not. On a read error *multirate is left as it was, so
// callers must look at the return code first.
int check_multirate(qsfp_port_ctx *c, uint8_t *multirate) {
  uint8_t b195 = 0, b221 = 0;
  int rc = read_byte(c, m::kOptions3, m::kPage00, &b195);
  if (rc) {
    QERR(c, "Controller %d Port %d: QSFP read failed for port: %d at byte 195 in upper page0.\n", c->port);
    return rc;
  }
  rc = read_byte(c, m::kEnhancedOptions, m::kPage00, &b221);
  if (rc) {
    QERR(c, "Controller %d Port %d: QSFP read failed for port: %d at byte 221 in upper page0.\n", c->port);
    return rc;
  }
  *multirate = (b195 & m::kOptRateSelect) && (b221 & 0x0C) == 0x08;
  return 0;
}

int ctle_ena_dis(qsfp_port_ctx *c, uint32_t enable) {
  // Lack of the adaptive equaliser is no error: callers get 0 and the register is left alone.
  if (!adaptive_eq(c)) {
    QEVT(c, "Controller %d Port %d: QSFP CTLE enable %d is not supported for this module\n", enable);
    return 0;
  }
  // The low four bits of this byte enable the adaptive equaliser per lane, while the high four
  // disable the Rx outputs. The two halves have opposite senses, so this must stay a masked
  // change; enable therefore passes clear = 0.
  int rc = reg_bits_set_clear(c, m::kRxOutputDisable, m::kPage03, enable ? 0 : 1, 0x0F);
  if (rc) QERR(c, "Controller %d Port %d: QSFP CTLE enable %d error\n", enable);
  return rc;
}

// Byte 131 picks one of three sources: bit 7 set looks up byte 192, any other non-zero value is
// looked up itself, and zero falls back to byte 224. c->dev_tech must already be cached, since the
// fallbacks depend on it. u0 is upper page 0, starting at byte 128. The flags for copper, pages
// 20h/21h, loopback and a defaulted type are only raised here, not reset.
int type_description(qsfp_port_ctx *c, const uint8_t *u0) {
  auto B = [u0](int byte) { return u0[byte - m::kUpperFirst]; };
  qsfp_lib_ctx *g = qsfp_get_ctx();
  c->hw_info.qsfp_type = 0;
  c->hw_info.qsfp_type_str[0] = '\0';
  const uint8_t eth = B(m::kSpecCompliance);
  const bool copper_tech = m::copper_cable_tech(c->dev_tech);
  if (eth & m::kComplianceExtended) {
    QEVT(c, "Controller %d Port %d: SFF-8636 type QSFP. QSFP ether_compliance val = 0x%x \n", eth);
    const ExtRow *hit = nullptr;
    for (const auto &r : kByExtCompliance)
      if (r.b192 == B(m::kExtCompliance) && (r.need142 < 0 || r.need142 == B(m::kLengthSmf))) {
        hit = &r;
        break;
      }
    if (hit) {
      set_type(c, hit->code, hit->text);
      if (hit->copper) c->is_copper = 1;
      if (hit->pages2021) c->pages_20_21 = 1;
    } else {
      QEVT(c, "Controller %d Port %d: QSFP extended_trans_id val = 0x%x \n", B(m::kExtCompliance));
      if (copper_tech) {
        // A copper technology with no copper length given counts as copper even if the type then
        // stays unknown.
        if (B(m::kLengthCopper) == 0) c->is_copper = 1;
        if (g->default_unknown) {
          set_type(c, 11, "QSFP28 100G CR4");
          c->is_copper = 1;
        } else {
          set_type(c, 0, kUnknown);
        }
      } else {
        set_type(c, g->default_unknown ? 2 : 0, g->default_unknown ? "QSFP28 100G SR4" : kUnknown);
      }
      // type_defaulted tells callers that the type is an assumption. It is set only if
      // default_unknown let the fallback replace the unknown type.
      if (g->default_unknown) {
        c->type_defaulted = 1;
        QEVT(c, "Controller %d Port %d: Could be unknown qsfp optics, defaulting to QSFP type %d \n",
             c->hw_info.qsfp_type);
      }
    }
  } else if (eth != 0) {
    QEVT(c, "Controller %d Port %d: SFF-8436 type QSFP. QSFP ether_compliance val = 0x%x \n", eth);
    const EthRow *hit = nullptr;
    for (const auto &r : kByEthCompliance)
      if (r.b131 == eth && (r.need224 < 0 || r.need224 == B(m::kVendorSpecific))) {
        hit = &r;
        break;
      }
    if (hit) {
      set_type(c, hit->code, hit->text);
      if (hit->copper) c->is_copper = 1;
    } else if (g->default_unknown) {
      set_type(c, 66, "QSFP+ 40G SR4");
      c->type_defaulted = 1;
      QEVT(c, "Controller %d Port %d: Could be unknown type of qsfp optics, defaulting to QSFP type %d \n", 66);
    } else {
      set_type(c, 0, kUnknown);
    }
  } else {
    // Byte 224 = 1 gives code 129, so this path yields codes 128 to 383. Adding 128 keeps them
    // apart from the low codes such as 2 and 11 used above.
    uint32_t code = uint32_t(B(m::kVendorSpecific)) + 128;
    const TransRow *hit = nullptr;
    for (const auto &r : kByTransId)
      if (code >= r.lo && code <= r.hi) {
        hit = &r;
        break;
      }
    if (hit) {
      set_type(c, code, hit->text);
      if (hit->copper) c->is_copper = 1;
    } else {
      // Copper technology with every length byte at zero is taken for a passive loopback plug, not
      // a cable. This is tested before the defaults, so a loopback keeps its own type and is not
      // marked as defaulted.
      bool lengths_zero = true;
      for (int i = m::kLengthSmf; i <= m::kLengthCopper; ++i) lengths_zero = lengths_zero && B(i) == 0;
      if (copper_tech && lengths_zero) {
        set_type(c, 127, "QSFP 100G PASSIVE LB");
        c->passive_lb = 1;
      } else if (copper_tech) {
        if (g->default_unknown) {
          set_type(c, 365, "QSFP+ 40G ACTIVE COPPER");
          c->is_copper = 1;
          c->type_defaulted = 1;
        } else {
          set_type(c, 0, kUnknown);
        }
      } else if (g->default_unknown) {
        set_type(c, 129, "QSFP28 100G ER4L");
        c->type_defaulted = 1;
      } else {
        set_type(c, 0, kUnknown);
      }
    }
  }
  QEVT(c, "Controller %d Port %d: QSFP qsfp_type = 0x%x, qsfp_type_str = %s\n", c->hw_info.qsfp_type,
       c->hw_info.qsfp_type_str);
  // Classification has no failure result: a module that matches nothing ends with type 0 and the
  // unknown text.
  return 0;
}

}  // namespace qsfp

extern "C" {

int qsfp_port_get_type(qsfp_port_ctx *c, uint32_t *type, char *text, uint32_t size, int32_t *qualified,
                       int32_t *defaulted) {
  if (!c) return CERR_POSIX_EINVAL;
  if (!type || !qualified || !defaulted) {
    QERR(c, "Controller %d Port %d: QSFP Get type Null parameters\n");
    return CERR_POSIX_EINVAL;
  }
  // The cached type is normally used. Type 0 means not classified or unknown, so an unknown module
  // has its upper page read again on each call.
  if (c->hw_info.qsfp_type == 0) {
    uint8_t u0[128];
    int rc = read_half(c, true, 0, u0);
    if (rc) {
      QERR(c, "Controller %d Port %d: QSFP get type upper page0 data : Read error\n");
      return rc;
    }
    rc = type_description(c, u0);
    if (rc) {
      QERR(c, "Controller %d Port %d: QSFP get optics type, error 0x%x\n", unsigned(rc));
      return rc;
    }
  }
  *type = c->hw_info.qsfp_type;
  // The text is optional and is cut to `size`; the three other outputs are required.
  if (text && size) std::snprintf(text, size, "%s", c->hw_info.qsfp_type_str);
  *qualified = int32_t(c->is_tarvo_qualified_qsfp);
  *defaulted = int32_t(c->type_defaulted);
  return 0;
}

int qsfp_port_lane_tx_ena_dis(qsfp_port_ctx *c, uint8_t lanes, uint32_t enable) {
  if (!c) return CERR_POSIX_EINVAL;
  // Such a cable is treated as having no laser control, and the request succeeds without a bus
  // access.
  if (c->flat_mem && c->is_copper) {
    QEVT(c, "Controller %d Port %d: QSFP has flat memory and is copper, skip TX enable/disable\n");
    return 0;
  }
  int rc;
  if (c->hw_info.qsfp_type == QSFP_TYPE_QSA) {
    // On a QSA adapter the whole byte is written and `lanes` is not used: 0 enables, 1 disables.
    uint8_t v = enable ? 0 : 1;
    QEVT(c, "Controller %d Port %d: QSA port:%u set:%u reg_addr:%u \n", c->port, v, unsigned(m::kTxDisable));
    rc = write_byte(c, m::kTxDisable, 0, v);
    if (rc) QERR(c, "Controller %d Port %d: QSA Set/Clear : Write register error\n");
  } else {
    // The register holds disable bits, so `enable` goes in as the clear argument. Enabling lanes
    // 0x03 while it reads 0x0F leaves 0x0C, with lanes 3 and 4 still off.
    rc = reg_bits_set_clear(c, m::kTxDisable, 0, enable, uint8_t(lanes & 0x0F));
  }
  if (rc) QERR(c, "Controller %d Port %d: QSFP Tx Enable Write error\n");
  return rc;
}

// There is no per-lane Rx entry for these modules; qsfp_port_enable and qsfp_port_disable switch
// the Rx outputs as part of their sequence.
int qsfp_port_lane_rx_ena_dis(qsfp_port_ctx *, uint8_t, uint32_t) { return CERR_POSIX_EOPNOTSUPP; }

int qsfp_port_tx_cdr_ena_dis(qsfp_port_ctx *c, uint8_t lanes, uint32_t enable) {
  if (!c) return CERR_POSIX_EINVAL;
  // Tx CDR bits are the high half of the register, Rx bits the low half. Lanes 0x03 become mask
  // 0x30, and the cast drops lane bits above the fourth.
  int rc = reg_bits_set_clear(c, m::kCdrControl, 0, enable ? 0 : 1, uint8_t(lanes << 4));
  if (rc) QERR(c, "Controller %d Port %d: QSFP Tx CDR Enable Write error \n");
  return rc;
}

int qsfp_port_rx_cdr_ena_dis(qsfp_port_ctx *c, uint8_t lanes, uint32_t enable) {
  if (!c) return CERR_POSIX_EINVAL;
  int rc = reg_bits_set_clear(c, m::kCdrControl, 0, enable ? 0 : 1, uint8_t(lanes & 0x0F));
  if (rc) QERR(c, "Controller %d Port %d: QSFP Rx CDR Enable Write error\n");
  return rc;
}

// The lane argument is not used: the first byte of `value` goes to both registers of the pair and
// so to all four lanes.
int qsfp_port_set_tx_eq(qsfp_port_ctx *c, uint8_t, const uint8_t *value) {
  if (!c || !value) return CERR_POSIX_EINVAL;
  // Fixed values are pointless on a module that cannot take them or that equalises adaptively,
  // unless the update hook asked for fixed ones. Skipping counts as success.
  if (c->skip_tx_eq || (adaptive_eq(c) && !c->fixed_eq)) return 0;
  int rc = write_pair(c, m::kTxEqControl, *value, true);
  if (rc) QERR(c, "Controller %d Port %d: Failed to write QSFP EQ values, rc: 0x%x\n", unsigned(rc));
  return rc;
}

int qsfp_port_set_rx_emphasis(qsfp_port_ctx *c, uint8_t, const uint8_t *value) {
  if (!c || !value) return CERR_POSIX_EINVAL;
  // Set when the module does not announce Rx emphasis control or the update hook asked for the
  // skip; the caller still gets 0.
  if (c->skip_rx_eq) return 0;
  int rc = write_pair(c, m::kRxEmphasisControl, *value, true);
  if (rc) QERR(c, "Controller %d Port %d: Failed to write QSFP DEEMPH values, rc: 0x%x\n", unsigned(rc));
  return rc;
}

int qsfp_port_set_rx_amplitude(qsfp_port_ctx *c, uint8_t, const uint8_t *value) {
  if (!c || !value) return CERR_POSIX_EINVAL;
  if (c->skip_amp) return 0;
  int rc = write_pair(c, m::kRxAmplitudeControl, *value, true);
  if (rc) QERR(c, "Controller %d Port %d: Failed to write QSFP AMP values, rc: 0x%x\n", unsigned(rc));
  return rc;
}

}  // extern "C"

// ---- Bring-up of an SFF-8636 module ----
//
// Slot 0 runs these states in order; each state does its register work and names the next. A failed read of
// the status byte or of the image ends the bring-up with that read's code; a port created without hardware
// init stops after classification; every later step reports its failure and goes on, as the module may still
// carry traffic.

namespace qsfp {

// Indexed by bringup_wait, so the rows must keep the order of that enum. The sleeping states take
// their milliseconds from here; the cool time and equaliser waits are handed to the port's timer
// instead.
const bringup_timing kBringupTimings[kWaitCount] = {
    {"psm4_squelch", 1000, "a PSM4 module needs a second after its squelch controls change"},
    {"tx_disable", 100, "lasers settle off before power class and equalisers change"},
    {"power_mode", 300, "the module leaves low-power mode before its controls are written"},
    {"tec_poll", 5, "the TEC-ready flag is polled five times this far apart"},
    {"cool_default", 10000, "a cooled transmitter of an outside vendor gets ten seconds to settle"},
    {"ctle_settle", 300, "fixed Tx equalisers settle before the lanes are enabled"},
    {"si_pair", 10, "the two bytes of an equaliser pair are written this far apart by the wrappers"},
};

const char *bringup_state_name(bringup_state s) {
  // Kept in the order of the bringup_state enum, which is the index; a value beyond the table
  // yields "?".
  static const char *const kNames[] = {"read_status", "read_image", "classify",   "squelch",    "tx_disable",
                                       "rx_output",   "tec_mask",   "power_class", "cool_time", "equalisers",
                                       "rx_si",       "timers",     "rate_select", "multirate", "done",
                                       "failed"};
  const auto i = size_t(s);
  return i < sizeof kNames / sizeof kNames[0] ? kNames[i] : "?";
}

namespace {

uint32_t wait_ms(bringup_wait w) { return kBringupTimings[w].ms; }

// Module quirks keyed by vendor (and part number where one part alone needs it).
enum quirk : unsigned {
  kQuirkQualified = 1u << 0,      // the platform's own module: maker bytes on page 02h/03h are meaningful
  kQuirkKeepRxOutput = 1u << 1,   // Rx outputs are never disabled
  kQuirkLr4FixedTxEq = 1u << 2,   // 100G LR4: Tx equalisers forced, Rx output disable cleared
};
struct quirk_row {
  // Matched as a prefix because the module pads its vendor field with blanks.
  const char *vendor;  // prefix of the vendor name
  const char *part;    // prefix of the part number; nullptr for any
  unsigned fixups;
};
// Every matching row adds its bits, so a vendor-wide row and a row for one part can both apply.
constexpr quirk_row kQuirks[] = {
    {"TARVO", nullptr, kQuirkQualified},
    {"Mellanox", nullptr, kQuirkKeepRxOutput},
    {"SOURCE PHOTONICS", nullptr, kQuirkLr4FixedTxEq},
};

// Compares no more characters than the prefix has, as the fields in the image are padded and carry
// no terminator. Case matters, and longer names that begin with the prefix match too.
bool prefix_at(const uint8_t *field, const char *prefix) {
  return std::strncmp(reinterpret_cast<const char *>(field), prefix, std::strlen(prefix)) == 0;
}

// u0 starts at byte 128, hence the subtraction of kUpperFirst from the register numbers.
unsigned quirks_of(const uint8_t *u0) {
  unsigned q = 0;
  for (const auto &r : kQuirks)
    if (prefix_at(u0 + (m::kVendorName - m::kUpperFirst), r.vendor) &&
        (!r.part || prefix_at(u0 + (m::kVendorPn - m::kUpperFirst), r.part)))
      q |= r.fixups;
  return q;
}

bringup_state read_status(bringup &b) {
  qsfp_port_ctx *c = b.c;
  uint8_t b2 = 0;
  b.rc = read_byte(c, m::kStatus, 0, &b2);
  if (b.rc) {
    QERR(c, "Controller %d Port %d: QSFP data ready : Read error\n");
    return bringup_state::failed;
  }
  // Must be known before the next state, because read_image decides from it whether pages 1 to 3
  // are read.
  c->flat_mem = (b2 & m::kStatusFlatMem) != 0;
  uint8_t multirate = 0;
  // A failure here is logged and does not stop the bring-up; the last state checks again before it
  // writes any rate.
  if (check_multirate(c, &multirate))
    QERR(c, "Controller %d Port %d: QSFP multirate check failed for port: %d\n", c->port);
  return bringup_state::read_image;
}

bringup_state read_module_image(bringup &b) {
  // On failure b.rc keeps the code of the failed read, which qsfp_port_device_init returns to its
  // caller.
  b.rc = read_image(b.c, b.img);
  return b.rc ? bringup_state::failed : bringup_state::classify;
}

// Lets the platform's hook replace the signal integrity values for the detected type. It needs the
// type code and text, so it may run only after type_description. A non-zero return from the hook
// leaves all settings as they were.
void apply_si_update(qsfp_port_ctx *c) {
  qsfp_si_update_in in{};
  qsfp_si_update_out out{};
  in.controller = c->controller;
  in.port = c->port;
  in.qsfp_type = c->hw_info.qsfp_type;
  std::snprintf(in.qsfp_type_str, sizeof in.qsfp_type_str, "%.39s", c->hw_info.qsfp_type_str);
  int urc = c->update_func(&in, &out);
  if (urc == 0) {
    c->fixed_eq = out.fixed_eq;
    // The skip and no-control flags are ORed in: the hook can add a restriction, but it cannot
    // lift one that the module's own option bytes imposed. fixed_eq is a plain choice and is
    // overwritten.
    c->skip_tx_eq |= out.skip_tx_eq;
    c->skip_rx_eq |= out.skip_rx_eq;
    c->skip_amp |= out.skip_amp;
    c->no_rx_squelch_ctl |= out.no_rx_squelch_ctl;
    c->no_tx_squelch_ctl |= out.no_tx_squelch_ctl;
    std::memset(c->si_tx_eq, out.tx_eq, 8);
    std::memset(c->si_rx_emph, out.rx_emph, 8);
    std::memset(c->si_rx_amp, out.rx_amp, 8);
    QEVT(c, "Controller %d Port %d: Init: update_func overrides tx/rx/actle/amp 0x%x\n", unsigned(urc));
  } else {
    QEVT(c, "Controller %d Port %d: Init: update_func dont override tx/rx/actle/amp 0x%x\n", unsigned(urc));
  }
}

bringup_state classify(bringup &b) {
  qsfp_port_ctx *c = b.c;
  const uint8_t *img = b.img;
  const uint8_t *u0 = img + m::kUpperFirst;
  auto B = [img](int byte) { return img[byte]; };  // lower page and upper page 0 by byte number
  // Takes the three option bytes in one copy; ub() later hands them out by register number, so
  // their order must stay.
  std::memcpy(c->opt_bytes, img + m::kOptions, 3);
  // Needed by type_description below to tell copper from optics.
  c->dev_tech = B(m::kDeviceTech);
  std::memcpy(c->length_bytes, img + m::kLengthSmf, 5);
  std::memcpy(c->wavelength_bytes, img + m::kWavelength, 2);
  c->enh_options = B(m::kEnhancedOptions);
  // The option bits say what a module can do, the flags what to leave out, hence the negation: a
  // control that is not announced is skipped.
  c->skip_tx_eq = !(B(m::kOptions) & m::kOptTxEqFixed);
  c->skip_rx_eq = !(B(m::kOptions) & m::kOptRxEmphasisFixed);
  c->skip_amp = !(B(m::kOptions) & m::kOptRxAmplitudeFixed);
  c->no_tx_squelch_ctl = !(B(m::kOptions2) & m::kOptTxSquelchDisable);
  c->no_rx_squelch_ctl = !(B(m::kOptions2) & m::kOptRxSquelchDisable);

  int rc;
  if ((rc = type_description(c, u0)) != 0)
    QERR(c, "Controller %d Port %d: Init: optics fetchtype, error 0x%x\n", unsigned(rc));
  if ((rc = qsfp_port_save_hw_info(c, b.img)) != 0)
    QERR(c, "Controller %d Port %d: Init: optics cache HWIFNO, error 0x%x\n", unsigned(rc));
  // Runs after the option bytes have set the skip flags, since the hook's answer is merged into
  // them.
  if (c->update_func) apply_si_update(c);

  b.quirks = quirks_of(u0);
  c->is_tarvo_qualified_qsfp = (b.quirks & kQuirkQualified) != 0;
  c->skip_rx_disable = (b.quirks & kQuirkKeepRxOutput) != 0;
  QEVT(c, "Controller %d Port %d: Is Tarvo Qualified optics is_tarvo_qualified_qsfp = %d skip_rx_disable = %d \n",
       c->is_tarvo_qualified_qsfp, c->skip_rx_disable);
  // Only a qualified module can declare that it has no monitoring, through a zero in its own byte.
  // For other vendors that byte carries no such meaning, so monitoring is assumed.
  c->dom_supported = !(c->is_tarvo_qualified_qsfp && B(kMakerDomFlag) == 0);
  QEVT(c, "Controller %d Port %d: QSFP has flat memory:%u QSFP has DOM support:%u\n", c->flat_mem, c->dom_supported);
  // The thresholds are on page 03h, which a flat module does not have.
  if (!c->flat_mem && c->dom_supported) qsfp_port_save_threshold_data(c, b.img + up(m::kPage03, m::kUpperFirst));

  // The identifier byte gives the rate class that the later states and the enable path branch on:
  // 100 opens the CDR, power class and equaliser steps.
  c->rate = qsfp_port_get_rate(B(m::kUpperIdentifier));
  if (c->rate == 100) QEVT(c, "Controller %d Port %d: Init: Qsfp28 optics \n");
  else QEVT(c, "Controller %d Port %d: Init: Non Qsfp28 optics \n");

  if (b.hw_init == 0) {
    QEVT(c, "Controller %d Port %d: Init: Skipping HW Init\n");
    // No cool timer is started on this path. Without the flag, qsfp_port_enable would go on
    // queueing lanes that no expiry ever turns on.
    c->cool_done = 1;
    return bringup_state::done;
  }
  return bringup_state::squelch;
}

bringup_state squelch(bringup &b) {
  qsfp_port_ctx *c = b.c;
  // Touches the register only if the module can control both its Tx and its Rx squelch.
  // qsfp_port_enable tests the same condition and writes 0 back once the lanes are up.
  if (c->hw_info.qsfp_type == QSFP_TYPE_100G_PSM4 && !c->no_rx_squelch_ctl && !c->no_tx_squelch_ctl) {
    write_byte(c, m::kSquelchDisable, m::kPage03, 0x0F);
    QEVT(c, "Controller %d Port %d: Init : PSM4 optics Page3 WR Reg 0x%x val 0x%x \n", unsigned(m::kSquelchDisable),
         0x0Fu);
    sleep_ms(wait_ms(kWaitPsm4Squelch));
  }
  return bringup_state::tx_disable;
}

bringup_state tx_disable(bringup &b) {
  qsfp_port_ctx *c = b.c;
  // The option bit comes from the image. Without it there is no Tx disable to use, and the
  // settling wait is saved as well.
  if (b.img[m::kOptions3] & m::kOptTxDisable) {
    qsfp_port_lane_tx_ena_dis(c, 0x0F, 0);
    sleep_ms(wait_ms(kWaitTxDisable));
    QEVT(c, "Controller %d Port %d: Init: Tx disable\n");
  }
  return bringup_state::rx_output;
}

bringup_state rx_output(bringup &b) {
  qsfp_port_ctx *c = b.c;
  if ((b.img[m::kOptions2] & m::kOptRxOutputDisable) && !c->skip_rx_disable) {
    // The high four bits turn off the Rx outputs of all four lanes; the low four belong to the
    // adaptive equaliser and are kept. qsfp_port_enable clears the high bits again for the lanes
    // it brings up.
    if (reg_bits_set_clear(c, m::kRxOutputDisable, m::kPage03, 0, 0xF0))
      QERR(c, "Controller %d Port %d: QSFP Rx output enable %d error\n", 0);
    QEVT(c, "Controller %d Port %d: Init: Rx output disabled\n");
  }
  return bringup_state::tec_mask;
}

bringup_state tec_mask(bringup &b) {
  qsfp_port_ctx *c = b.c;
  c->tec_present = 0;
  // The byte lies on page 03h, so it is looked at only if the module has that page. tec_present
  // later steers the polling in cool_time and the check at timer expiry.
  if (!c->flat_mem && (b.img[up(m::kPage03, kMakerTec)] & 0x01)) {
    c->tec_present = 1;
    // Builds the new value from the image, which keeps the other mask bits without a second read.
    if (write_byte(c, kMakerTecReadyMask, 0, uint8_t(b.img[kMakerTecReadyMask] | 0x01)))
      QERR(c, "Controller %d Port %d: Unable to mask TEC ready flag intr\n");
  }
  return bringup_state::power_class;
}

bringup_state power_class(bringup &b) {
  qsfp_port_ctx *c = b.c;
  if (c->rate == 100) {
    // The two tests are independent, so one module may get both enable bits. They are set before
    // the module is taken out of low-power mode below.
    if (b.img[m::kExtIdentifier] & m::kExtIdPowerClass5to7) {
      QEVT(c, "Controller %d Port %d: Init: Enabling high power class \n");
      if (reg_bits_set_clear(c, m::kPowerControl, 0, 0, m::kHighPowerClassEnable))
        QERR(c, "Controller %d Port %d: QSFP High Power class enable %d error\n", 1);
    }
    if (b.img[m::kRevisionCompliance] == kRevClass8) {
      QEVT(c, "Controller %d Port %d: Init: Enabling high power class 8. \n");
      if (reg_bits_set_clear(c, m::kPowerControl, 0, 0, m::kClass8Enable))
        QERR(c, "Controller %d Port %d: QSFP High Power class 8 enable %d error\n", 1);
    }
  } else {
    QEVT(c, "Controller %d Port %d: Init: Non Qsfp28 Optics - High power class skipped \n");
  }
  if (!c->flat_mem) {
    // Override and power-set are cleared together, then override alone is set, which makes
    // software select high power whatever the low-power pin says. The class enable bits survive:
    // 0x06 goes to 0x04 and then to 0x05.
    if (reg_bits_set_clear(c, m::kPowerControl, 0, 1, m::kPowerOverride | m::kPowerSet))
      QERR(c, "Controller %d Port %d: QSFP High/Low Power mode clear %d error\n", 0);
    if (reg_bits_set_clear(c, m::kPowerControl, 0, 0, m::kPowerOverride))
      QERR(c, "Controller %d Port %d: QSFP High/Low Power mode enable %d error\n", 1);
  } else {
    QEVT(c, "Controller %d Port %d: Do not access 93_0:1 bitin case of flat memory i.e. CR4 optics type\n");
  }
  QEVT(c, "Controller %d Port %d: Init: High power mode enable\n");
  // Later states write page 03h controls, which need a module that has left low-power mode.
  sleep_ms(wait_ms(kWaitPowerMode));
  return bringup_state::cool_time;
}

// Works out how long the transmitter needs but does not wait for it: cool_ms is passed on to the
// timers state. An uncooled transmitter needs nothing.
bringup_state cool_time(bringup &b) {
  qsfp_port_ctx *c = b.c;
  b.cool_ms = 0;
  if (!(c->dev_tech & m::kDevTechCooled)) return bringup_state::equalisers;
  bool ready = false;
  if (c->tec_present) {
    // Up to five reads with 5 ms after each miss, so at most about 25 ms of sleeping. A failed
    // read counts as not ready.
    for (int i = 0; i < kTecPolls && !ready; ++i) {
      uint8_t v = 0;
      if (read_byte(c, kMakerTecReady, 0, &v) == 0) {
        QEVT(c, "Controller %d Port %d: TEC ready reg 0x%x\n", v);
        ready = v & 0x01;
      }
      if (!ready) sleep_ms(wait_ms(kWaitTecPoll));
    }
    if (ready) QEVT(c, "Controller %d Port %d: Init: TEC ready flag set\n");
  }
  if (!ready) {
    // A qualified module names its own time in seconds, and 0 there means no wait. Others get the
    // table's 10000 ms, which is 10 s. This also covers a TEC that stayed silent during the
    // polling.
    uint32_t secs = c->is_tarvo_qualified_qsfp ? b.img[up(m::kPage03, kMakerCoolTime)]
                                               : wait_ms(kWaitCoolDefault) / 1000;
    QEVT(c, "Controller %d Port %d: Init: TX Cool sleep time %d secs\n", secs);
    b.cool_ms = uint64_t(secs) * 1000;
  }
  return bringup_state::equalisers;
}

// Chooses one of three treatments for a 100G module: forced values for the quirk vendor's LR4, the
// adaptive equaliser switched off until the lanes are enabled, or fixed values for other paged
// optics. Only the last one asks for a settle time.
bringup_state equalisers(bringup &b) {
  qsfp_port_ctx *c = b.c;
  b.eq_ms = 0;
  if (c->rate != 100) {
    QEVT(c, "Controller %d Port %d: Init: Non Qsfp28 optics - CTLE Check Skipped\n");
    return bringup_state::rx_si;
  }
  if (c->hw_info.qsfp_type == QSFP_TYPE_100G_LR4 && (b.quirks & kQuirkLr4FixedTxEq)) {
    // Writes the whole byte, which switches the adaptive equaliser off and also releases the Rx
    // outputs that rx_output may have disabled.
    write_byte(c, m::kRxOutputDisable, m::kPage03, 0);
    if (c->retimer_port) c->si_tx_eq[0] = c->si_tx_eq[1] = 0xAA;
    if (!c->skip_tx_eq) write_pair(c, m::kTxEqControl, c->si_tx_eq[0], false);
  } else if (adaptive_eq(c)) {
    // Adaptation stays off while the lasers are dark; qsfp_port_enable switches it on and waits
    // for it to settle.
    ctle_ena_dis(c, 0);
    QEVT(c, "Controller %d Port %d: Init: CTLE disable\n");
  } else if (!c->is_copper && !c->flat_mem) {
    int erc = 0;
    if (!c->skip_tx_eq) erc = write_pair(c, m::kTxEqControl, c->si_tx_eq[0], false);
    // The vendor byte has a meaning only on the platform's own modules and is needed only behind a
    // retimer.
    if (c->is_tarvo_qualified_qsfp && c->retimer_port) {
      int vrc = write_byte(c, kMakerCtle, m::kPage03, 1);
      if (vrc) QERR(c, "Controller %d Port %d: Init: Vendor CTLE Byte Write Error, rc: 0x%x\n", unsigned(vrc));
      else QEVT(c, "Controller %d Port %d: Init: Vendor CTLE Byte updated\n");
    }
    if (erc) QERR(c, "Controller %d Port %d: Init: Failed to write QSFP EQ values, rc: 0x%x\n", unsigned(erc));
    else QEVT(c, "Controller %d Port %d: Init: skip_tx_eq %d, Non-adp CTLE peaking values 0x%x\n", c->skip_tx_eq,
              c->si_tx_eq[0]);
    QEVT(c, "Controller %d Port %d: Init: Non-adaptive CTLE sleep time 300 msecs\n");
    b.eq_ms = wait_ms(kWaitCtle);
  }
  return bringup_state::rx_si;
}

bringup_state rx_si(bringup &b) {
  qsfp_port_ctx *c = b.c;
  // Copper has no emphasis or amplitude to set, so the state ends before any register is written.
  if (c->is_copper) {
    c->hw_info.si_support = 0;
    return bringup_state::timers;
  }
  const uint8_t opt = b.img[m::kOptions];
  if (c->rate == 40) c->hw_info.si_support = 0;
  else c->hw_info.si_support = ((opt & 0x03) == 0x03 && (opt & 0x0C)) ? 1 : 2;
  if (!c->flat_mem) {
    // Each pair is skipped on its own flag, and the ORed code serves for one common message; a
    // failure does not stop the bring-up.
    int src = 0;
    if (!c->skip_rx_eq) src |= write_pair(c, m::kRxEmphasisControl, c->si_rx_emph[0], false);
    if (!c->skip_amp) src |= write_pair(c, m::kRxAmplitudeControl, c->si_rx_amp[0], false);
    if (src) QERR(c, "Controller %d Port %d: Failed to write QSFP RXEQ/AMP values, rc: %x\n", unsigned(src));
    else QEVT(c, "Controller %d Port %d: Init: skip_rx_eq %d skip_amp %d, Forcing deemp 0x%x,0x%x amp 0x%x 0x%x values\n",
              c->skip_rx_eq, c->skip_amp, c->si_rx_emph[0], c->si_rx_emph[0], c->si_rx_amp[0], c->si_rx_amp[0]);
  }
  return bringup_state::timers;
}

// The cool time (the longer of the transmitter's and the equalisers' settle times) runs on the port's timer:
// enables wait for its expiry. Modules with the extended monitoring pages get their refresh timer.
bringup_state timers(bringup &b) {
  qsfp_port_ctx *c = b.c;
  // Both settle at the same time, so the longer wait covers the shorter: 10000 ms and 300 ms need
  // 10 s, not 10.3 s.
  uint64_t wait = b.eq_ms > b.cool_ms ? b.eq_ms : b.cool_ms;
  if (wait == 0) {
    c->cool_done = 1;
  } else {
    // Cleared before the timer starts, so that an enable arriving from now on is queued in
    // pending_lanes and the expiry finds it there.
    c->cool_done = 0;
    QEVT(c, "Controller %d Port %d: Init: Final sleep time %d sec %d nsec\n", int(wait / 1000),
         int((wait % 1000) * 1000000));
    start_leaf(c->cool_timer, wait);
  }
  if (c->pages_20_21) {
    // Type 2 is what qsfp_timer_tree_handler tests for. The leaf is created once and used again
    // when the port is initialised another time.
    if (!c->page20_timer) c->page20_timer = os::timer_leaf_new(qsfp_get_ctx()->timer_tree, 2, c);
    // Fires after 900 s and 1000 ns; the handler starts it again after each refresh.
    os::timer_leaf_start(c->page20_timer, 900, 1000);
  }
  return bringup_state::rate_select;
}

// Byte 141 tells which version of rate selection the module follows. Bit 1, version 2, is tested
// first, so a module that announces both versions gets the registers written; bit 0 alone leads
// only to a trace line.
void rate_select_v2(qsfp_port_ctx *c, uint8_t b221, uint8_t b195) {
  uint8_t b141 = 0;
  int rrc = read_byte(c, m::kExtRateSelect, 0, &b141);
  if (rrc) {
    QERR(c, "Controller %d Port %d: Failed to read QSFP Extended rate selection compliance tag values, rc: %x\n",
         unsigned(rrc));
    QERR(c, "Controller %d Port %d: Failed to set QSFP bit rate, rc: %x\n", unsigned(rrc));
  } else if (b141 & 0x02) {
    int wrc = write_byte(c, m::kTxRateSelect, 0, kSelectedRates);
    // The Rx register is written only if the Tx write worked, so wrc holds the first failure.
    if (!wrc) wrc = write_byte(c, m::kRxRateSelect, 0, kSelectedRates);
    if (wrc) {
      QERR(c, "Controller %d Port %d: Failed to set QSFP rate selection Tx/Rx register, rc:%x\n", unsigned(wrc));
      QERR(c, "Controller %d Port %d: Failed to set QSFP bit rate, rc: %x\n", unsigned(wrc));
    } else {
      QEVT(c,
           "Controller %d Port %d: BR Set 0x%x , Supported BR type: 0x%x, Rate Sel implemnented: 0x%x, version "
           "supported: 0x%x\n",
           0xAAu, b221, b195, b141);
    }
  } else if (b141 & 0x01) {
    QEVT(c,
         "Controller %d Port %d: QSFP module does NOT support BR Version 2, Supported BR type: 0x%x, Rate Sel "
         "implemnented: 0x%x,  version supported: 0x%x\n",
         b221, b195, b141);
  } else {
    QEVT(c,
         "Controller %d Port %d: QSFP module does NOT support BR Version 1 or 2.Supported BR type: 0x%x, Rate Sel "
         "implemnented: 0x%x,  version supported: 0x%x\n",
         b221, b195, b141);
  }
}

// Reads the two support bytes anew and sorts by byte 221: bit 3 means selection through registers,
// bit 2 through application select, and either needs the rate select option too. Nothing here ends
// the bring-up.
bringup_state rate_select(bringup &b) {
  qsfp_port_ctx *c = b.c;
  if (c->flat_mem) return bringup_state::multirate;
  uint8_t b221 = 0, b195 = 0, b141 = 0;
  int rrc = read_byte(c, m::kEnhancedOptions, 0, &b221);
  if (!rrc) rrc = read_byte(c, m::kOptions3, 0, &b195);
  if (rrc) {
    QERR(c, "Controller %d Port %d: Failed to read QSFP rate selection support values, rc: %x\n", unsigned(rrc));
    QERR(c, "Controller %d Port %d: Failed to set QSFP bit rate, rc: %x\n", unsigned(rrc));
  } else if ((b221 & 0x08) && (b195 & m::kOptRateSelect)) {
    rate_select_v2(c, b221, b195);
  } else if ((b221 & 0x04) && (b195 & m::kOptRateSelect)) {
    QEVT(c,
         "Controller %d Port %d: QSFP module supports only BR using Application Select.Supported BR type: 0x%x, "
         "Rate Sel is implemnented: 0x%x,  version supported: 0x%x\n",
         b221, b195, b141);
  } else {
    QEVT(c,
         "Controller %d Port %d: QSFP module does NOT support Rate SelectionSupported BR type: 0x%x, Rate Sel "
         "implemnented: 0x%x,  version supported: 0x%x\n",
         b221, b195, b141);
  }
  return bringup_state::multirate;
}

bringup_state multirate(bringup &b) {
  qsfp_port_ctx *c = b.c;
  uint8_t multirate = 0;
  // A failed check is treated like a module with one rate: the bring-up still ends well and the
  // rate registers stay as they are.
  if (check_multirate(c, &multirate) != 0 || !multirate) {
    QEVT(c, "Controller %d Port %d: QSFP is not multirated, skip the config for port: %d\n", c->port);
    return bringup_state::done;
  }
  // This has the last word on the rate registers: whatever rate_select wrote is replaced by 0 for
  // a port speed of 40000000 and by 0xAA for any other speed.
  uint8_t v = c->multirate_port_speed == 40000000 ? 0 : 0xAA;
  QEVT(c,
       "Controller %d Port %d: QSFP is multirated, write input speed into EEPROM multirate_port_speed %d port %d "
       "optics_rate_sel_val %x\n",
       c->multirate_port_speed, c->port, v);
  // Unlike the earlier setup steps, a failed write here is returned to the caller of
  // qsfp_port_device_init, and the second register is then not tried.
  b.rc = write_byte(c, m::kRxRateSelect, 0, v);
  if (b.rc) {
    QERR(c, "Controller %d Port %d: QSFP write rx_rate_sel(byte 87) 0x%x failed for port: %d\n", v, c->port);
    return bringup_state::failed;
  }
  b.rc = write_byte(c, m::kTxRateSelect, 0, v);
  if (b.rc) {
    QERR(c, "Controller %d Port %d: QSFP write tx_rate_sel(byte 88) 0x%x failed for port: %d\n", v, c->port);
    return bringup_state::failed;
  }
  return bringup_state::done;
}

}  // namespace

// The end states return themselves, so stepping a finished bring-up changes nothing. The return
// after the switch catches values outside the enum and stops the loop.
bringup_state bringup_step(bringup &b, bringup_state s) {
  switch (s) {
    case bringup_state::read_status: return read_status(b);
    case bringup_state::read_image: return read_module_image(b);
    case bringup_state::classify: return classify(b);
    case bringup_state::squelch: return squelch(b);
    case bringup_state::tx_disable: return tx_disable(b);
    case bringup_state::rx_output: return rx_output(b);
    case bringup_state::tec_mask: return tec_mask(b);
    case bringup_state::power_class: return power_class(b);
    case bringup_state::cool_time: return cool_time(b);
    case bringup_state::equalisers: return equalisers(b);
    case bringup_state::rx_si: return rx_si(b);
    case bringup_state::timers: return timers(b);
    case bringup_state::rate_select: return rate_select(b);
    case bringup_state::multirate: return multirate(b);
    case bringup_state::done:
    case bringup_state::failed: return s;
  }
  return bringup_state::failed;
}

}  // namespace qsfp

extern "C" {

int qsfp_port_device_init(qsfp_port_ctx *c, uint32_t hw_init) {
  return hostos::c_entry([&]() -> int {
    if (!c) return CERR_POSIX_EINVAL;
    // The working state, image included, lives for this one call; whatever later calls need has
    // been copied into the port context by the states.
    bringup b{};
    b.c = c;
    b.hw_init = hw_init;
    bringup_state s = bringup_state::read_status;
    while (s != bringup_state::done && s != bringup_state::failed) s = bringup_step(b, s);
    // b.rc is set by the reads and writes whose failure ends the bring-up, so it holds the code to
    // report.
    return s == bringup_state::done ? 0 : b.rc;
  });
}

// Brings lanes up in a fixed order: CDRs, Tx equalisers, a first reading of the flags, lasers,
// fault check, then Rx outputs and squelch. The waits block the calling thread.
int qsfp_port_enable(qsfp_port_ctx *c, uint8_t lanes, uint32_t tx_only) {
  if (!c || !lanes) return CERR_POSIX_EINVAL;
  if (!c->cool_done) {
    // Success here means queued, not lit. Requests add up: 0x01 and then 0x02 leave 0x03, which
    // the cool timer's expiry enables in one go. tx_only is not recorded, and the expiry runs the
    // full sequence.
    c->pending_lanes |= lanes;
    QEVT(c, "Controller %d Port %d: Optics still in cool time, updated pending enable 0x%x\n", c->pending_lanes);
    return 0;
  }
  QEVT(c, "Controller %d Port %d: qsfp_port enable, lane 0x%x\n", lanes);
  uint8_t lower[128] = {};
  int rc;
  const uint32_t type = c->hw_info.qsfp_type;
  if (c->rate == 100) {
    if (ub(c, m::kOptions2) & m::kOptTxCdrControl) {
      qsfp_port_tx_cdr_ena_dis(c, lanes, 1);
      QEVT(c, "Controller %d Port %d: Tx CDR enable\n");
    }
    if (ub(c, m::kOptions2) & m::kOptRxCdrControl) {
      qsfp_port_rx_cdr_ena_dis(c, lanes, 1);
      QEVT(c, "Controller %d Port %d: Rx CDR enable\n");
    }
    // The image is gone after bring-up, so the quirk is recognised from the cached vendor name; 16
    // characters are just the length of this name.
    const bool source_lr4 = type == QSFP_TYPE_100G_LR4 &&
                            std::strncmp(c->hw_info.vendor_name, "SOURCE PHOTONICS", 16) == 0;
    if (source_lr4) {
      // Switches the adaptive equaliser off for this vendor's LR4 before the forced values are
      // written, as in the equalisers state.
      write_byte(c, m::kRxOutputDisable, m::kPage03, 0);
      if (c->retimer_port) c->si_tx_eq[0] = c->si_tx_eq[1] = 0xAA;
      if (!c->skip_tx_eq) {
        write_byte(c, m::kTxEqControl, m::kPage03, c->si_tx_eq[0]);
        write_byte(c, m::kTxEqControl + 1, m::kPage03, c->si_tx_eq[1]);
      }
    } else if (adaptive_eq(c) && !c->fixed_eq) {
      QEVT(c, "Controller %d Port %d: Adp CTLE enable\n");
      ctle_ena_dis(c, 1);
      // Five seconds for adaptation unless a qualified module states its own time.
      uint64_t us = 5000000;
      if (c->is_tarvo_qualified_qsfp) {
        QEVT(c, "Controller %d Port %d: QSFP Tarvo qualified adp delay read\n");
        uint8_t d = 0;
        rc = read_byte(c, kMakerAdaptDelay, m::kPage03, &d);
        if (rc) {
          QERR(c, "Controller %d Port %d: QSFP CTLE Stabilization Time Read failed in port_enable, error 0x%x\n",
               unsigned(rc));
          // Returns before the lasers are switched on, so a module that does not answer stays
          // dark.
          return rc;
        }
        // Steps of 100 ms: a byte of 20 gives 2000000 us, and the largest, 255, gives 25.5 s.
        us = uint64_t(d) * 100000;
      }
      QEVT(c, "Controller %d Port %d: CTLE sleep time %d usecs\n", int(us));
      hostos_sleep_us(us);
    } else if (!c->is_copper && !c->flat_mem) {
      int erc = 0;
      if (!c->skip_tx_eq) erc = write_pair(c, m::kTxEqControl, c->si_tx_eq[0], false);
      if (c->is_tarvo_qualified_qsfp && c->retimer_port) {
        int vrc = write_byte(c, kMakerCtle, m::kPage03, 1);
        if (vrc) QERR(c, "Controller %d Port %d: Port Enable: Vendor CTLE Byte Write Error, rc: 0x%x\n", unsigned(vrc));
        else QEVT(c, "Controller %d Port %d: Port Enable: Vendor CTLE Byte updated\n");
      }
      if (erc) QERR(c, "Controller %d Port %d: Failed to write QSFP EQ values, rc: 0x%x\n", unsigned(erc));
      // The settle time is only worth waiting for if new values were written.
      if (!c->skip_tx_eq) {
        QEVT(c, "Controller %d Port %d: Non-adaptive CTLE sleep time 300 msecs\n");
        sleep_ms(300);
      }
    }
    // Clears what was latched during the setup, so that the readings after the lasers go on show
    // new events.
    rc = read_intr_flags(c, lower, "Controller %d Port %d: QSFP PAGE0 read failed in port_enable, error 0x%x\n");
    if (rc) return rc;
    // The high four bits are the Tx lanes' loss of lock, so a value above 15 means at least one of
    // them is set; the low four are the Rx lanes. Both are only traced, and the enable goes on.
    if ((ub(c, m::kOptions2) & 0x20) && lower[m::kLolFlags] > 15) QEVT(c, "Controller %d Port %d: Tx CDR LOL \n");
    if ((ub(c, m::kOptions2) & 0x10) && (lower[m::kLolFlags] & 0x0F)) QEVT(c, "Controller %d Port %d: Rx CDR LOL \n");
  }
  // Comes after the CDR and equaliser setup so that the lasers do not send a signal that is still
  // settling.
  qsfp_port_lane_tx_ena_dis(c, lanes, 1);
  QEVT(c, "Controller %d Port %d: Tx enabled\n");
  sleep_ms(400);
  uint8_t b4 = 0;
  // Byte 4 is read on its own before the whole flag range. Reading clears latched flags, so b4
  // keeps the fault bits for the trace below.
  rc = read_byte(c, m::kFaultFlags, 0, &b4);
  if (rc) {
    QERR(c, "Controller %d Port %d: QSFP Read Page 0 Byte 0x4 for TX CLR failed in port_enableerror 0x%x\n",
         unsigned(rc));
    return rc;
  }
  rc = read_intr_flags(c, lower, "Controller %d Port %d: QSFP PAGE0 Read2 failed in port_enable, error 0x%x\n");
  if (rc) return rc;
  QEVT(c, "Controller %d Port %d: Complete clear Tx Fault\n");
  // The low four bits are the Tx faults per lane, and only the requested lanes matter: b4 = 0x05
  // with lanes 0x03 reports lane 1 and ignores lane 3.
  if (b4 & lanes & 0x0F) QEVT(c, "Controller %d Port %d: Tx fault reg4 0x%x, lane bitmap 0x%x\n", b4, lanes);
  if (tx_only) {
    QEVT(c, "Controller %d Port %d: Tx enabled, return\n");
    return 0;
  }
  if ((ub(c, m::kOptions2) & m::kOptRxOutputDisable) && !c->skip_rx_disable) {
    // Clears the disable bits in the high half for the requested lanes: lanes 0x03 give mask 0x30,
    // and the other lanes keep their state.
    if (reg_bits_set_clear(c, m::kRxOutputDisable, m::kPage03, 1, uint8_t(lanes << 4)))
      QERR(c, "Controller %d Port %d: QSFP Rx output enable %d error\n", 1);
    QEVT(c, "Controller %d Port %d: Rx output enabled\n");
  }
  if (type == QSFP_TYPE_100G_PSM4 && !c->no_rx_squelch_ctl && !c->no_tx_squelch_ctl) {
    // Undoes the 0x0F that the squelch state wrote during bring-up.
    write_byte(c, m::kSquelchDisable, m::kPage03, 0);
    QEVT(c, "Controller %d Port %d: Port Enable : PSM4 optics Page3 WR Reg 0x%x val 0x%x \n", 240u, 0u);
  }
  // Reads the flags once more to clear those latched while the Rx side came up.
  rc = qsfp_access(c, m::kLosFlags, m::kTxPowerFlags + 2 - m::kLosFlags, 0, lower + m::kLosFlags, 1);
  if (rc) {
    QERR(c, "Controller %d Port %d: QSFP Read Channel Interrupt Flags failed in port_enableerror 0x%x\n", unsigned(rc));
    return rc;
  }
  if (c->pages_20_21) {
    // The data and the result of this read are dropped, so a failure does not turn a finished
    // enable into an error.
    uint8_t p20[128];
    (void)read_half(c, true, 0x20, p20);
  }
  QEVT(c, "Controller %d Port %d: Enable done, rc 0x%x\n", 0u);
  return 0;
}

int qsfp_port_disable(qsfp_port_ctx *c, uint8_t lanes, uint32_t tx_only) {
  if (!c) return CERR_POSIX_EINVAL;
  if (!c->cool_done) {
    // Takes the lanes back out of the queue: pending 0x0F less 0x03 leaves 0x0C for the expiry to
    // enable.
    c->pending_lanes = uint8_t(c->pending_lanes & ~lanes);
    QEVT(c, "Controller %d Port %d: Optics still in cool time, updated pending disable 0x%x\n", c->pending_lanes);
    return 0;
  }
  QEVT(c, "Controller %d Port %d: qsfp_port disable, lane 0x%x \n", lanes);
  QEVT(c, "Controller %d Port %d: Tx laser disable\n");
  // The lasers go off first, with 100 ms to settle, before equaliser and Rx outputs change.
  qsfp_port_lane_tx_ena_dis(c, lanes, 0);
  sleep_ms(100);
  if (tx_only) {
    QEVT(c, "Controller %d Port %d: Tx laser disable only,            return\n");
    return 0;
  }
  if (c->rate == 100 && adaptive_eq(c)) {
    ctle_ena_dis(c, 0);
    QEVT(c, "Controller %d Port %d: CTLE disable\n");
  }
  if ((ub(c, m::kOptions2) & m::kOptRxOutputDisable) && !c->skip_rx_disable) {
    if (reg_bits_set_clear(c, m::kRxOutputDisable, m::kPage03, 0, uint8_t(lanes << 4)))
      QERR(c, "Controller %d Port %d: QSFP Rx output enable %d error\n", 0);
    QEVT(c, "Controller %d Port %d: Rx output disabled\n");
  }
  return 0;
}

// Only checks that the mode fits the module's rate class and writes no register: 0, 10 and 11 pass
// at 100, 0 and 8 at 40, and all else returns -1.
int qsfp_port_speed_mode_config(qsfp_port_ctx *c, uint32_t mode) {
  if (!c) return CERR_POSIX_EINVAL;
  if (c->rate == 100) {
    if (mode == 0 || mode == 10 || mode == 11) {
      QEVT(c, "Controller %d Port %d: 100G with mode %d\n", mode);
      return 0;
    }
    QERR(c, "Controller %d Port %d: 100G with unsupported mode %d\n", mode);
    return -1;
  }
  if (c->rate == 40) {
    if (mode == 0 || mode == 8) {
      QEVT(c, "Controller %d Port %d: 40G with mode %d\n", mode);
      return 0;
    }
    QERR(c, "Controller %d Port %d: 40G with unsupported mode %d\n", mode);
    return -1;
  }
  QERR(c, "Controller %d Port %d: Unsupported port rate %d, mode %d\n", c->rate, mode);
  return -1;
}

int qsfp_port_fvt_unsupported(qsfp_port_ctx *, uint8_t, const uint8_t *, uint8_t, const uint8_t *, uint8_t,
                              const uint8_t *, uint8_t, const uint8_t *) {
  return -1;
}

// Runs on the event manager's thread. Each expiry takes the port lock: the enable sequence moves the page
// select, which a wrapper on another thread may be using at the same time.
void qsfp_timer_tree_handler(void *tree) {
  hostos::c_entry([&] {
    qsfp_lib_ctx *g = qsfp_get_ctx();
    if (!tree) return;
    // Handles one expired leaf per turn until the tree has no more.
    for (;;) {
      // The library lock covers finding the leaf and checking its port, so the port cannot leave
      // the list between the two steps.
      if (pthread_mutex_lock(&g->lock)) return;
      void *leaf = os::timer_first_expired(tree);
      if (!leaf) {
        pthread_mutex_unlock(&g->lock);
        return;
      }
      auto *c = static_cast<qsfp_port_ctx *>(os::timer_leaf_context(leaf));
      // Must come before any `continue`; a leaf left expired would be found again on the next
      // turn.
      os::timer_leaf_stop(leaf);
      if (!c || !port_in_list(c)) {
        QLIBERR("NULL port ctx in timer expiry\n");
        pthread_mutex_unlock(&g->lock);
        continue;
      }
      const int type = os::timer_leaf_type(leaf);
      // Announced while the library lock is still held, so the delete path sees the running expiry
      // and waits. The order is library lock, then port lock; the library lock is released before
      // the slow register work.
      handler_enter(c);
      int lrc = c->lock ? pthread_mutex_lock(c->lock) : 0;
      pthread_mutex_unlock(&g->lock);
      if (lrc == 0) {
        // Wrappers rely on cur_page matching the module, so the page in use before the expiry is
        // put back at the end.
        uint32_t saved_page = c->cur_page;
        if (type == 2) {
          write_byte(c, kPage20Refresh, m::kPage20, 0x80);
          // The leaf was stopped above, so it needs a new start to get the next refresh.
          os::timer_leaf_start(c->page20_timer, 900, 1000);
        } else if (type == 1) {
          // Must be set before qsfp_port_enable is called below, or that call would queue the
          // lanes again instead of enabling them.
          c->cool_done = 1;
          QEVT(c, "Controller %d Port %d: Init: Cool timer expiry\n");
          // For the trace only: a TEC that is still not ready is logged as a fault, and the lanes
          // are enabled all the same.
          if (c->tec_present) {
            uint8_t v = 0;
            read_byte(c, kMakerTecReady, 0, &v);
            QEVT(c, "Controller %d Port %d: TEC ready reg 0x%x\n", v);
            if (v & 1) QEVT(c, "Controller %d Port %d: Init: TEC ready flag set after timer expiry\n");
            else QERR(c, "Controller %d Port %d: Init: TEC fault, ready flag not set after timer expiry\n");
          }
          if (c->rate == 100 && adaptive_eq(c) && !c->fixed_eq) {
            uint8_t b4 = 0;
            int rc = read_byte(c, m::kFaultFlags, 0, &b4);
            if (rc)
              QERR(c,
                   "Controller %d Port %d: QSFP Read Page 0 Byte 4 for CTLE failed in qsfp_timer_tree_handler error "
                   "0x%x\n",
                   unsigned(rc));
            else if (b4 > 15)
              QEVT(c, "Controller %d Port %d: CTLE fault \n");
          }
          // Enables what was queued during the cool time. With nothing queued the call returns at
          // once because of its zero lane mask. Its waits run on this thread with the port lock
          // held.
          qsfp_port_enable(c, c->pending_lanes, 0);
        } else {
          QERR(c, "Controller %d Port %d: Unknown timer expired \n");
        }
        // cur_page changes only if the page select worked, so it does not claim a page the module
        // is not on.
        if (!c->flat_mem && c->cur_page != saved_page && qsfp_set_page(uint8_t(saved_page), c) == 0)
          c->cur_page = saved_page;
        if (c->lock) pthread_mutex_unlock(c->lock);
        // The caller hears of the end of the cool time without the port lock held, so it may call back in.
        if (type == 1 && c->init_done_fn) c->init_done_fn(c->opaque, c->port);
      }
      // Reached even if the port lock could not be taken, and only after the callback has
      // returned. The delete path therefore waits for the callback as well.
      pthread_mutex_lock(&g->lock);
      handler_leave(c);
      pthread_mutex_unlock(&g->lock);
    }
  });
}

int qsfp_reg_access(void *handle, char **text, int32_t *len, uint32_t is_read) {
  auto *c = static_cast<qsfp_port_ctx *>(handle);
  if (!c) {
    QLIBERR("NULL Qsfp Port\n");
    return CERR_POSIX_EINVAL;
  }
  if (!c->write_fn || !c->read_fn || !text) {
    QERR(c, "Controller %d Port %d: QSFP REG Access : Call with empty parameters\n");
    return CERR_POSIX_EINVAL;
  }
  const bool rd = is_read == 1;
  // With direct page access the page travels with each request, so the page select has to be
  // written only for the other kind.
  const bool selects = rd ? !c->is_direct_page_rd_support : !c->is_direct_page_wr_support;
  if (!c->flat_mem && selects && c->cur_page != 0) {
    int rc = qsfp_set_page(0, c);
    if (rc) return rc;
  }
  c->cur_page = 0;
  // Room for the full report: 19 characters of heading and 22 lines of 56 make 1251. About four
  // more rows fit before the text is cut.
  constexpr int32_t kSize = 1500;
  // Allocated with calloc and handed over through *text, so the caller has to free it.
  char *out = static_cast<char *>(std::calloc(1, kSize));
  if (!out) return CERR_POSIX_ENOMEM;
  std::snprintf(out, kSize, "\nOPTICS registers:\n");
  int rc = 0;
  for (const auto &r : kRegDump) {
    uint8_t v = 0;
    // One failed register is logged and still gets its line; the loop goes on so that the rest of
    // the report is complete.
    rc = c->read_fn(c->opaque, r.offset, 0, 1, &v);
    if (rc)
      QERR(c, "Controller %d Port %d: access error. Reg %s Sz %d page %d rw %d rc: 0x%x\n", r.name, 1, 0, 1,
           unsigned(rc));
    char line[80];
    std::snprintf(line, sizeof line, "0x%04X \t  %-30s \t : 0x%08X\n", r.offset, r.name, v);
    // Appends at the end of the text with only the remaining room, so a full buffer cuts the
    // report instead of overrunning it.
    size_t used = std::strlen(out);
    std::snprintf(out + used, kSize - used, "%s", line);
  }
  *text = out;
  // This is the size of the buffer, not the length of the text in it, which ends at its
  // terminator.
  if (len) *len = kSize;
  return rc;
}

int qsfp_port_read_reg(void *handle, char **text, int32_t *len) {
  // Takes the port lock on success, so each path after this point must reach the unlock. A bad
  // handle has no usable trace buffer, hence the message on stderr.
  int rc = qsfp_check_and_lock_hdl(handle, __LINE__);
  if (rc) {
    std::fputs("qsfp port read check hdl failed \n", stderr);
    return rc;
  }
  rc = qsfp_reg_access(handle, text, len, 1);
  qsfp_port_unlock(handle);
  return rc;
}

int qsfp_special_bit_bang_read(void *handle, uint32_t offset, uint32_t length, uint32_t page, uint8_t *buf,
                               uint32_t flag) {
  auto *c = static_cast<qsfp_port_ctx *>(handle);
  if (!c) {
    QLIBERR("bb NULL Qsfp Port\n");
    return CERR_POSIX_EINVAL;
  }
  // The three limits together keep the read within bytes 0 to 255: offset 250 with length 6 is the
  // last that fits, and length 7 is refused.
  if (!c->write_fn || !buf || !c->bb_read_fn || offset > 255 || page > 255 || length == 0 ||
      offset + length > 256) {
    QERR(c, "Controller %d Port %d: bb QSFP Access : Call with empty parameters\n");
    return CERR_POSIX_EINVAL;
  }
  if (!c->is_direct_page_rd_support) {
    // Lower and upper half are separate reads when a page must be selected: offset 120 with length
    // 16 would end at byte 135 and is refused.
    if (offset < 128 && offset + length - 1 > 127) {
      QERR(c, "Controller %d Port %d: bb QSFP Access : register address cross lower page boundary\n");
      return CERR_POSIX_EINVAL;
    }
    if (offset >= 128 && offset + length - 1 > 255) {
      QERR(c, "Controller %d Port %d: bb QSFP Access : register address cross upper page boundary\n");
      return CERR_POSIX_EINVAL;
    }
  }
  // The page matters only in the upper half; bytes below 128 are the same on every page.
  if (offset >= 128) {
    if (c->flat_mem && page != 0) {
      QERR(c, "Controller %d Port %d: bb QSFP Access : requested PAGE %d is beyond page 0 for this flat memory module\n",
           int(page));
      return CERR_POSIX_EINVAL;
    }
    // Pages 0 to 3, 32 and 33 pass on any paged module; higher ones need pages_20_21.
    if (!c->pages_20_21 && page > 3 && page != 32 && page != 33) {
      QERR(c, "Controller %d Port %d: bb QSFP Access : requested PAGE %u is not a supported page\n", page);
      return CERR_POSIX_EINVAL;
    }
  }
  // The page is written only when it differs from the one already selected.
  if (!c->is_direct_page_rd_support && !c->flat_mem && page != c->cur_page) {
    int rc = qsfp_set_page(uint8_t(page), c);
    if (rc) {
      QERR(c, "Controller %d Port %d: bb cannot set page. rc: 0x%x\n", unsigned(rc));
      return rc;
    }
  }
  c->cur_page = page;
  std::memset(buf, 0, length);
  int rc = c->bb_read_fn(c->opaque, uint8_t(offset), uint8_t(page), length, buf, flag);
  if (rc)
    QERR(c, "Controller %d Port %d: bb access error. Reg 0x%x Sz %d page %d read rc: 0x%x\n", offset, int(length),
         int(page), unsigned(rc));
  return rc;
}

int qsfp_port_qsa_sfp_inserted(void *handle, int32_t *present) {
  int rc = qsfp_check_and_lock_hdl(handle, __LINE__);
  if (rc) {
    std::fputs("QSA qsfp port write check hdl failed \n", stderr);
    return rc;
  }
  auto *c = static_cast<qsfp_port_ctx *>(handle);
  if (present) {
    // The read below may select another page; the old one is restored before the lock is released.
    uint32_t saved = c->cur_page;
    uint8_t v = 0;
    // Bit 0 is set while the cage is empty, so v = 0 gives present = 1. A failed read reports an
    // empty cage and the function still returns 0.
    if (read_byte(c, kQsaModAbs, 0, &v)) {
      QERR(c, "Controller %d Port %d: QSA  : Read error lower page0 mod_abs port:%d\n", c->port);
      *present = 0;
    } else {
      QEVT(c, "Controller %d Port %d: QSA : port:%d sfp_mod_abs 0x%x\n", c->port, v);
      *present = (v & 1) == 0;
    }
    if (!c->flat_mem && c->cur_page != saved && qsfp_set_page(uint8_t(saved), c) == 0) c->cur_page = saved;
  } else {
    // Only noted, not returned at once, because the lock taken above must still be released.
    rc = CERR_POSIX_EINVAL;
  }
  qsfp_port_unlock(handle);
  return rc;
}

int is_qsfp_multirate(void *handle, uint8_t *multirate) {
  int rc = qsfp_check_and_lock_hdl(handle, __LINE__);
  if (rc) {
    std::fputs("qsfp port hw info check hdl failed \n", stderr);
    return rc;
  }
  auto *c = static_cast<qsfp_port_ctx *>(handle);
  if (!multirate) {
    rc = CERR_POSIX_EINVAL;
  } else {
    uint32_t saved = c->cur_page;
    // On failure *multirate is not written; the caller has to check the return code before using
    // it.
    rc = check_multirate(c, multirate);
    if (rc) QERR(c, "Controller %d Port %d: check_qsfp_is_multirate is failed for port: %d\n", c->port);
    if (!c->flat_mem && c->cur_page != saved && qsfp_set_page(uint8_t(saved), c) == 0) c->cur_page = saved;
  }
  qsfp_port_unlock(handle);
  return rc;
}

// Formats one half page of 128 bytes as hex text, and `data` must hold that many. *len gets the
// length of the text without its terminator, or 0 if there was nothing to write to or from.
int qsfp_debug_copy_page_info(char *buf, uint32_t offset, int32_t page, const uint8_t *data, uint32_t size,
                              uint32_t *len) {
  if (!len) return CERR_POSIX_EINVAL;
  *len = 0;
  if (size == 0 || !buf || !data) return 0;
  buf[0] = '\0';
  uint32_t n = report_add(buf, size, "\nRead Data :\n\n    Page = %d, Offset = 0x%08x :  ", page, offset);
  // Stops once only the terminator's byte is left; without this a small buffer would keep being
  // offered text that cannot fit.
  for (uint32_t i = 0; i < 128 && n + 1 < size; ++i) {
    n = report_add(buf, size, "0x%02x  ", data[i]);
    // Starts a new row with its own heading after every 16 bytes: after i = 15 it shows offset +
    // 16. The last byte is left out so that the text does not end in an empty row.
    if ((i + 1) % 16 == 0 && i != 127)
      n = report_add(buf, size, "\n    Page = %d, Offset = 0x%08x :  ", page, offset + i + 1);
  }
  *len = n;
  return 0;
}

int qsfp_port_get_debug_info(qsfp_port_ctx *c, char *buf, uint32_t size, int32_t *len) {
  if (!c || !buf || !len) return CERR_POSIX_EINVAL;
  *len = 0;
  if (size) buf[0] = '\0';
  uint32_t total = 0;
  uint8_t data[128];
  // Reads one half page and appends it to the text. *len moves on after each piece, so if a later
  // read fails the caller still has a valid length for what was written. When the buffer is full
  // the reads go on, but nothing more is added.
  auto dump = [&](bool upper, uint32_t page) -> int {
    int rc = read_half(c, upper, page, data);
    if (rc) return rc;
    uint32_t n = 0;
    if (total < size) qsfp_debug_copy_page_info(buf + total, upper ? 128 : 0, int32_t(page), data, size - total, &n);
    total += n;
    *len = int32_t(total);
    return 0;
  };
  int rc = dump(false, 0);
  if (rc) return rc;
  // At most six entries are used: page 0, pages 1 to 3 and one pair of extended pages.
  uint32_t pages[8];
  int np = 0;
  pages[np++] = 0;
  if (!c->flat_mem) {
    pages[np++] = 1;
    pages[np++] = 2;
    pages[np++] = 3;
    // The extended pages depend on the rate class: 20h and 21h for a 40 or 100 module that has
    // them, 10h and 11h for 200 and 400. A flat module gets only upper page 0.
    if ((c->rate == 40 || c->rate == 100) && c->pages_20_21) {
      pages[np++] = 0x20;
      pages[np++] = 0x21;
    } else if (c->rate == 200 || c->rate == 400) {
      pages[np++] = 0x10;
      pages[np++] = 0x11;
    }
  }
  for (int i = 0; i < np; ++i)
    if ((rc = dump(true, pages[i])) != 0) return rc;
  return 0;
}

}  // extern "C"
