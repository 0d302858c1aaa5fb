// The capability block: the module's twenty readings scaled into the block, the type words, the coherent class
// and the coherent fill, from a described card whose simulated status record holds the readings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "optics_driver_lib.h"
#include "optics_queue.h"
#include "port_fixture.h"
#include "vexl_optics.h"

namespace porttest {
namespace {

using Caps = vexl_optics_icpe_intf_capabilities_data;
// Marks a threshold nobody wrote. It differs from 0 because a failed or skipped read writes 0 into
// the thresholds, while a reading of -1.0 or an unmapped type leaves them alone.
constexpr int32_t kUntouched = 0x5a5a5a;

// Each case builds a one-module card, prepares a block with fresh(), calls
// optics_fill_port_hw_status and compares members. Table tests that need a new card per row call
// TearDown and SetUp at the top of the loop. The calls still balance, because the framework's own
// SetUp precedes the first row and its TearDown follows the last.
class CapsTest : public PortTest {
 protected:
  // Port 0 holds a module of the given type; the card may be coherent (coherent records for every port).
  void build_port(uint32_t type, bool coherent = false, const std::string &card_words = "") {
    // card_words must start with a space, since small_card appends the words straight after the
    // board revision. Only port 0 gets a module, so the other three cages stay empty.
    build(small_card(std::string(" lane_display=1 power_mw=1") + (coherent ? " coherent=1" : "") + card_words, "",
                     "module 0 0 speed=100000000 type=" + std::to_string(type) + "\n"));
    // The fill takes the type from the port context, so the case sets it here and may change it
    // later without rebuilding the card.
    port(0, 0)->optics_type = type;
  }
  // A block as a caller prepares it: zero, with the four thresholds' member 3 marked.
  static Caps fresh() {
    Caps c;
    // Clears the presence bits too, so any bit found set after the call was set by the fill.
    memset(&c, 0, sizeof c);
    c.f61.f3 = c.f62.f3 = c.f75.f3 = c.f76.f3 = kUntouched;
    return c;
  }
};

// Readings chosen to be exact in float: products truncate toward zero; R[10] and R[17] saturate, R[11] too (low).
constexpr float kGolden[OPTICS_PD_HW_READINGS] = {12.5f,  3.25f, -7.75f, 45.5f,   0.5f,  -0.25f, 1.25f,
                                                  2.5f,   -3.75f, 0.125f, 4000.0f, -4000.0f, 12.75f, -1.5f,
                                                  -2.0f,  -1.0f, 300.0f, 400.0f, -0.5f,  1.0f};

// The pointer to member lets one loop check all sixteen members, and the name identifies the one
// that failed.
struct Field16 {
  const char *name;
  int16_t Caps::*member;
  int16_t want;
};
// Each name gives the reading and its scale. Truncation toward zero shows in R[1], 3.25 x 10 =
// 32.5 giving 32, and in R[2], -7.75 x 10 = -77.5 giving -77, not -78. The four readings absent
// here, R[4], R[5], R[14] and R[15], are those left for the thresholds.
const Field16 kGoldenFields[] = {
    {"f6 R1x10", &Caps::f6, 32},         {"f29 R0x10", &Caps::f29, 125},       {"f35 R3x10", &Caps::f35, 455},
    {"f36 R2x10", &Caps::f36, -77},      {"f48 R9x100", &Caps::f48, 12},       {"f49 R8x100", &Caps::f49, -375},
    {"f51 R7x100", &Caps::f51, 250},     {"f52 R6x100", &Caps::f52, 125},      {"f67 R11x10", &Caps::f67, -32768},
    {"f68 R10x10", &Caps::f68, 32767},   {"f69 R13x10", &Caps::f69, -15},      {"f70 R12x10", &Caps::f70, 127},
    {"f71 R19x100", &Caps::f71, 100},    {"f72 R18x100", &Caps::f72, -50},     {"f73 R17x100", &Caps::f73, 32767},
    {"f74 R16x100", &Caps::f74, 30000},
};

TEST_F(CapsTest, GoldenRecord) {
  build_port(1);  // mapped to 10 / 7
  set_readings(0, 0, kGolden);
  Caps c = fresh();
  EXPECT_EQ(0, optics_fill_port_hw_status(port(0, 0), &c, 1));
  for (const Field16 &f : kGoldenFields) EXPECT_EQ(f.want, c.*f.member) << f.name;
  EXPECT_EQ(1, c.module_present);
  EXPECT_EQ(1u, c.f11);
  EXPECT_EQ(7u, c.f21);
  EXPECT_EQ(10u, c.f22);
  EXPECT_EQ(1, c.f54);
  EXPECT_EQ(0u, c.coherent_class);
  // Thresholds scale by 1000: R[5] = -0.25 gives -250 and R[4] = 0.5 gives 500. A negative reading
  // can therefore be a valid threshold, unlike the -1.0 and -2.0 of the next pair.
  EXPECT_EQ(-250, c.f61.f3);
  EXPECT_EQ(500, c.f62.f3);
  EXPECT_EQ(kUntouched, c.f75.f3) << "R[15] = -1.0 is no threshold";
  EXPECT_EQ(kUntouched, c.f76.f3);
  EXPECT_EQ(0, c.f86);
  EXPECT_EQ(0, c.coherent);
  EXPECT_EQ(1, c.f138);
  EXPECT_EQ(1, c.f139);
  // Only the type words of type 765 carry presence bits.
  for (uint8_t b : c.vexl_present) EXPECT_EQ(0, b);
  // Members the block does not own stay as prepared.
  EXPECT_EQ(0, c.f1);
  EXPECT_EQ(0u, c.f15);
  EXPECT_EQ(0, c.f12);
  // The readings are kept with the port.
  EXPECT_EQ(0, memcmp(kGolden, port(0, 0)->hw_readings, sizeof kGolden));
  // One fill costs exactly one hardware read, however many members it sets.
  EXPECT_EQ(1u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_HW_STATUS_READ, 0, 0));
}

// Two narrowing rules apply to the same product. 4000.0 x 10 = 40,000 wraps to 40,000 - 65,536 =
// -25,536 in f29, but 400.0 x 100 = 40,000 clamps to 32,767 in f71. Giving a member the other rule
// changes what callers see for large readings.
TEST_F(CapsTest, SixteenBitMembersKeepTheLowBitsExceptTheSaturatedOnes) {
  struct Case {
    int index;
    float value;
    int16_t Caps::*member;
    int16_t want;
  } cases[] = {
      {0, 4000.0f, &Caps::f29, static_cast<int16_t>(40000 - 65536)},
      {10, 4000.0f, &Caps::f68, 32767},
      {10, -4000.0f, &Caps::f68, -32768},
      {9, 400.0f, &Caps::f48, static_cast<int16_t>(40000 - 65536)},
      {19, 400.0f, &Caps::f71, 32767},
      {1, 6553.6f, &Caps::f6, 0},  // 65,536 keeps no low bits
  };
  build_port(1);
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "R[" << c.index << "] = " << c.value);
    // All other readings stay 0, so the one under test is the only source of a non-zero value.
    float r[OPTICS_PD_HW_READINGS] = {};
    r[c.index] = c.value;
    set_readings(0, 0, r);
    Caps caps = fresh();
    ASSERT_EQ(0, optics_fill_port_hw_status(port(0, 0), &caps, 1));
    EXPECT_EQ(c.want, caps.*c.member);
  }
}

// NaN, infinities and readings far outside the range give defined results in every member (clean under UBSan).
TEST_F(CapsTest, ReadingsOutsideTheRangeSaturate) {
  const float inf = std::numeric_limits<float>::infinity();
  // The low-bits results follow from a 32-bit limit first: INT32_MAX is 0x7fffffff, whose low
  // sixteen bits 0xffff read as -1, and INT32_MIN has sixteen zero low bits, hence 0. The
  // saturated members clamp to the 16-bit limits instead, and NaN becomes 0 in both groups.
  struct Case {
    const char *what;
    float value;
    int16_t low, sat;   // low-bits members, saturated members
    bool threshold;     // thresholds written
    int32_t threshold_value;
  } cases[] = {
      {"NaN", std::nanf(""), 0, 0, false, 0},
      {"+inf", inf, -1, 32767, true, INT32_MAX},
      {"1e12", 1e12f, -1, 32767, true, INT32_MAX},
      {"-inf", -inf, 0, -32768, false, 0},
      {"-1e12", -1e12f, 0, -32768, false, 0},
  };
  build_port(1);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    float r[OPTICS_PD_HW_READINGS];
    for (float &v : r) v = c.value;
    set_readings(0, 0, r);
    Caps caps = fresh();
    ASSERT_EQ(0, optics_fill_port_hw_status(port(0, 0), &caps, 1));
    for (const Field16 &f : kGoldenFields) {
      // These eight members, fed by R[10] to R[13] and R[16] to R[19], clamp. The other eight in
      // the table keep the low bits. A new saturated member in kGoldenFields has to be added here
      // as well.
      const bool saturated = f.member == &Caps::f67 || f.member == &Caps::f68 || f.member == &Caps::f69 ||
                             f.member == &Caps::f70 || f.member == &Caps::f71 || f.member == &Caps::f72 ||
                             f.member == &Caps::f73 || f.member == &Caps::f74;
      EXPECT_EQ(saturated ? c.sat : c.low, caps.*f.member) << f.name;
    }
    // NaN and the large negative values must leave the marker in place, so they count as no
    // threshold rather than as 0.
    for (const vexl_lbc_th_t *t : {&caps.f61, &caps.f62, &caps.f75, &caps.f76})
      EXPECT_EQ(c.threshold ? c.threshold_value : kUntouched, t->f3);
  }
}

// Disabling the transceiver clears f11 and both mapping words for an ordinary type. Type 765
// ignores the flag: f11 stays 2 and its mapping words survive.
TEST_F(CapsTest, TransceiverDisabledAndTheOwnCapabilityType) {
  struct Case {
    const char *what;
    uint32_t type;
    uint8_t disabled;
    uint32_t f11;
    bool type_words;
    bool zero_mapping;
  } cases[] = {
      {"enabled", 1, 0, 1, false, false},
      {"disabled", 1, 1, 0, false, true},
      {"type 765", OPTICS_TYPE_OWN_CAPS, 0, 2, true, false},
      {"type 765 disabled keeps its words", OPTICS_TYPE_OWN_CAPS, 1, 2, true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    build_port(c.type);
    port(0, 0)->restart_rec->transceiver_disable = c.disabled;
    Caps caps = fresh();
    // A non-zero start tells the two outcomes apart: type 765 must overwrite it with 0, the other
    // types must leave 77.
    caps.f15 = 77;
    int32_t first = 0, second = 0;
    // The expected words come from the mapping itself. Its first result belongs in f22 and its
    // second in f21, so type 1 with 10 / 7 gives f22 = 10 and f21 = 7.
    ASSERT_EQ(0, optics_driver_map_qsfp_type_to_vexl(c.type, &first, &second));
    EXPECT_EQ(0, optics_fill_port_hw_status(port(0, 0), &caps, 1));
    EXPECT_EQ(1, caps.module_present);
    EXPECT_EQ(c.f11, caps.f11);
    EXPECT_EQ(c.zero_mapping ? 0u : static_cast<uint32_t>(second), caps.f21);
    EXPECT_EQ(c.zero_mapping ? 0u : static_cast<uint32_t>(first), caps.f22);
    const unsigned bits[] = {vexl_optics_icpe_intf_capabilities_data__bit_f1, vexl_optics_icpe_intf_capabilities_data__bit_f2,
                             vexl_optics_icpe_intf_capabilities_data__bit_f3, vexl_optics_icpe_intf_capabilities_data__bit_f12,
                             vexl_optics_icpe_intf_capabilities_data__bit_f15};
    for (unsigned b : bits) EXPECT_EQ(c.type_words ? 1 : 0, vexl_has(caps.vexl_present, b)) << b;
    if (c.type_words) {
      EXPECT_EQ(1, caps.f1);
      EXPECT_EQ(96, caps.f2);
      EXPECT_EQ(49, caps.f3);
      EXPECT_EQ(1, caps.f12);
      EXPECT_EQ(0u, caps.f15);
    } else {
      EXPECT_EQ(77u, caps.f15);
    }
  }
}

// The steps share one port and build on each other: the call counts run from build, and the
// failing read needs the snapshot left by the successful read before it.
TEST_F(CapsTest, ModuleStatesAndReadFailures) {
  build_port(1);
  set_readings(0, 0, kGolden);
  optics_ctx *p = port(0, 0);
  // No module: only the presence member, no read.
  p->state = OPTICS_STATE_NO_MODULE;
  Caps caps = fresh();
  // Set to the opposite of the expected result, so the 0 below proves a write; the 9 in f11 proves
  // that nothing else was touched.
  caps.module_present = 1;
  caps.f11 = 9;
  EXPECT_EQ(0, optics_fill_port_hw_status(p, &caps, 1));
  EXPECT_EQ(0, caps.module_present);
  EXPECT_EQ(9u, caps.f11);
  EXPECT_EQ(0, caps.f54);
  EXPECT_EQ(0u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_HW_STATUS_READ));
  // Transceiver disabled by configuration: zero readings without a read.
  p->state = OPTICS_STATE_XCVR_DISABLED;
  caps = fresh();
  caps.f29 = 99;
  EXPECT_EQ(0, optics_fill_port_hw_status(p, &caps, 1));
  EXPECT_EQ(1, caps.module_present);
  EXPECT_EQ(0, caps.f29);
  EXPECT_EQ(0, caps.f61.f3);
  EXPECT_EQ(0u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_HW_STATUS_READ));
  // A failing read: traced, zero readings, the previous snapshot kept.
  p->state = OPTICS_STATE_PRESENT;
  // Stores the golden readings with the port, which the memcmp after the failing read compares
  // against.
  ASSERT_EQ(0, optics_fill_port_hw_status(p, &caps, 1));
  // The failure must be used up by the next fill, since the unmapped-type step after it expects
  // real readings again (f29 = 125).
  ASSERT_EQ(0, hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_HW_STATUS_READ),
                                    HOSTOS_CARD_KEY(0, 0), 5, 0, 1));
  caps = fresh();
  EXPECT_EQ(0, optics_fill_port_hw_status(p, &caps, 1));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Optics hw status read failed"));
  EXPECT_EQ(0, caps.f29);
  EXPECT_EQ(0, caps.f61.f3);
  EXPECT_EQ(0, memcmp(kGolden, p->hw_readings, sizeof kGolden));
  // An unmapped type: the mapping's result, no thresholds.
  p->optics_type = 10;
  caps = fresh();
  // The error does not undo the work: the readings are already scaled into the block, and only the
  // mapping words and thresholds are left out.
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_fill_port_hw_status(p, &caps, 1));
  EXPECT_EQ(kUntouched, caps.f61.f3);
  EXPECT_EQ(125, caps.f29);
  EXPECT_EQ(0u, caps.f21);
  // Bad arguments.
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_fill_port_hw_status(p, nullptr, 1));
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_fill_port_hw_status(nullptr, &caps, 1));
  // A zeroed context has a null controller pointer, so it belongs to no card and must be refused.
  optics_ctx stray{};
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_fill_port_hw_status(&stray, &caps, 1));
}

TEST_F(CapsTest, MissingReadOperationGivesZeroReadings) {
  // Taken out before build, so the card is set up without the operation. The golden readings are
  // still loaded, and f29 = 125 would show that they had been read anyway.
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_HW_STATUS_READ, -1, -1));
  build_port(1);
  set_readings(0, 0, kGolden);
  Caps caps = fresh();
  caps.f29 = 99;
  EXPECT_EQ(0, optics_fill_port_hw_status(port(0, 0), &caps, 1));
  EXPECT_EQ(0, caps.f29);
  EXPECT_EQ(0, caps.f62.f3);
}

// On a coherent card, types 208 and 220 give 0x40000 and type 207 gives 0x80000, whatever the FEC
// word says. Otherwise fec_supported decides: 0 gives class 0, and 1 gives 0x10 when byte 171 is 1
// or 0x20 when it is 0. The coherent flag is set only in the first group.
TEST_F(CapsTest, CoherentClassAndFlag) {
  struct Case {
    bool coherent_card;
    uint32_t type, fec_supported;
    uint8_t hw171;
    uint32_t coherent_class;
    uint8_t coherent;
  } cases[] = {
      {true, 208, 0, 0, 0x40000, 1}, {true, 220, 1, 1, 0x40000, 1}, {true, 207, 0, 0, 0x80000, 1},
      {true, 1, 0, 0, 0, 0},         {true, 1, 1, 0, 0x20, 0},      {false, 208, 1, 1, 0x10, 0},
      {false, 207, 1, 0, 0x20, 0},   {false, 1, 0, 1, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "coherent card " << c.coherent_card << " type " << c.type << " fec "
                                    << c.fec_supported << " byte " << int(c.hw171));
    TearDown();
    SetUp();
    build_port(c.type, c.coherent_card);
    optics_ctx *p = port(0, 0);
    ASSERT_EQ(c.coherent_card, p->coh_cfg != nullptr);
    p->fec_supported = c.fec_supported;
    p->hw_info[171] = c.hw171;
    Caps caps = fresh();
    EXPECT_EQ(0, optics_fill_port_hw_status(p, &caps, 1));
    EXPECT_EQ(c.coherent_class, caps.coherent_class);
    EXPECT_EQ(c.coherent, caps.coherent);
  }
}

// The fill needs coherent records and the main interface, plus one of three grounds: a nominal
// speed of 400G or 800G, a set coherent_word, or 100G with no_default_2x100. The 200G row shows
// that no_default_2x100 alone is not enough.
TEST_F(CapsTest, CoherentFillOnlyForTheMainInterfaceOfACoherentPort) {
  struct Case {
    bool coherent_card;
    uint32_t nominal, coherent_word, no_default_2x100, main_intf, state;
    bool filled;
  } cases[] = {
      {true, 400 * G, 0, 0, 1, OPTICS_STATE_PRESENT, true},
      {true, 800 * G, 0, 0, 1, OPTICS_STATE_PRESENT, true},
      {true, 100 * G, 1, 0, 1, OPTICS_STATE_PRESENT, true},
      {true, 100 * G, 0, 1, 1, OPTICS_STATE_PRESENT, true},
      {true, 100 * G, 0, 0, 1, OPTICS_STATE_PRESENT, false},
      {true, 200 * G, 0, 1, 1, OPTICS_STATE_PRESENT, false},
      {true, 400 * G, 0, 0, 0, OPTICS_STATE_PRESENT, false},
      {false, 400 * G, 1, 1, 1, OPTICS_STATE_PRESENT, false},
      {true, 400 * G, 0, 0, 1, OPTICS_STATE_NO_MODULE, true},  // an empty cage still gets the coherent members
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.coherent_card << " " << c.nominal << " " << c.coherent_word << " "
                                    << c.no_default_2x100 << " " << c.main_intf << " " << c.state);
    TearDown();
    SetUp();
    build_port(208, c.coherent_card);
    optics_ctx *p = port(0, 0);
    p->nominal_speed = c.nominal;
    p->coherent_word = c.coherent_word;
    p->state = c.state;
    ctx_->no_default_2x100 = c.no_default_2x100;
    Caps caps = fresh();
    // The result is ignored because only the coherent members matter here.
    optics_fill_port_hw_status(p, &caps, c.main_intf);
    // The CoherentDSP defaults always carry field 85 = 28 with its presence bit.
    const bool coh_filled = vexl_has(caps.vexl_present, vexl_optics_icpe_intf_capabilities_data__bit_f85) && caps.f85 == 28;
    EXPECT_EQ(c.filled, coh_filled);
  }
}

}  // namespace
}  // namespace porttest
