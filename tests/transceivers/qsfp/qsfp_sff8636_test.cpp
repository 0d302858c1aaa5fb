// SFF-8636 driver: classification, device init writes, cool time, enable and disable, lane controls.
#include <cstdlib>
#include <cstring>

#include "qsfp_fixture.h"

namespace qsfptest {
namespace {

// Drives the QSFP driver against a simulated SFF-8636 module and checks the registers, port
// fields, trace and clock it leaves behind. A test edits the fields of desc, load() puts them into
// the module, and create() then builds the port, whose first argument is the result code that must
// come back. An edit to desc has no effect until the next load(), and what the driver derives
// during the init needs a new create() as well, with del() in between. After that peek() reads a
// register by page and offset, writes() and log() show the bus traffic, and advance_and_fire()
// moves the time so that the port's timers run.
class Sff8636 : public QsfpTest {};

// One row is a set of module bytes with the classification they must lead to; what only labels a
// failure.
struct ClassCase {
  const char *what;
  // b142 and b146 go to length[0] and length[4]. They matter to the type: byte 192 = 0x27 gives
  // code 40 with a length of 25 but 39 with 10.
  uint8_t b131, b192, b224, dev_tech, b142, b146;
  // Goes into the driver context, not the module. With 1 an unlisted code gets a default type, so
  // 0x7F in byte 192 becomes 2 for an optic and 11 for copper, and defaulted is reported as 1.
  uint32_t default_unknown;
  uint32_t code;
  const char *text;
  // Independent of the code: an unlisted copper module can stay type 0 and still have copper set,
  // as the row "192 unlisted copper" shows.
  uint32_t copper, passive_lb, defaulted, pages_20_21;
};

// Codes from the SFF-8024 extended compliance (byte 192), the SFF-8636 compliance (byte 131) and the maker's
// extended id (byte 224).
const ClassCase kClassCases[] = {
    {"192=1 AOC", 0x80, 0x01, 0, 0x00, 10, 0, 0, 1, "QSFP28 100G AOC", 0, 0, 0, 0},
    {"192=0x18 AOC", 0x80, 0x18, 0, 0x00, 10, 0, 0, 1, "QSFP28 100G AOC", 0, 0, 0, 0},
    {"192=2 SR4", 0x80, 0x02, 0, 0x00, 10, 0, 0, 2, "QSFP28 100G SR4", 0, 0, 0, 0},
    {"192=3 LR4", 0x80, 0x03, 0, 0x00, 10, 0, 0, 3, "QSFP28 100G LR4", 0, 0, 0, 0},
    {"192=6 CWDM4", 0x80, 0x06, 0, 0x00, 10, 0, 0, 6, "QSFP28 100G CWDM4 MSA WITH FEC", 0, 0, 0, 0},
    {"192=0x0B CR4", 0x80, 0x0B, 0, 0xA0, 0, 3, 0, 11, "QSFP28 100G CR4", 1, 0, 0, 0},
    {"192=0x0D CR4 no FEC", 0x80, 0x0D, 0, 0xA0, 0, 3, 0, 13, "QSFP28 100G CR4 NO FEC", 1, 0, 0, 0},
    {"192=0x1A DWDM2", 0x80, 0x1A, 0, 0x00, 10, 0, 0, 26, "QSFP28 100G DWDM2", 0, 0, 0, 1},
    {"192=0x27 ERL", 0x80, 0x27, 0, 0x00, 25, 0, 0, 40, "QSFP28 100G ERL S", 0, 0, 0, 0},
    {"192=0x27 LR", 0x80, 0x27, 0, 0x00, 10, 0, 0, 39, "QSFP28 100G LR", 0, 0, 0, 0},
    {"192 unlisted", 0x80, 0x7F, 0, 0x00, 10, 0, 0, 0, "QSFP TYPE UNKNOWN", 0, 0, 0, 0},
    {"192 unlisted defaulted", 0x80, 0x7F, 0, 0x00, 10, 0, 1, 2, "QSFP28 100G SR4", 0, 0, 1, 0},
    {"192 unlisted copper defaulted", 0x80, 0x7F, 0, 0xA0, 0, 2, 1, 11, "QSFP28 100G CR4", 1, 0, 1, 0},
    {"192 unlisted copper", 0x80, 0x7F, 0, 0xA0, 0, 0, 0, 0, "QSFP TYPE UNKNOWN", 1, 0, 0, 0},
    {"131=1 AOC", 0x01, 0, 0, 0x00, 10, 0, 0, 374, "QSFP+ 40G AOC", 0, 0, 0, 0},
    {"131=2 LR4", 0x02, 0, 0, 0x00, 10, 0, 0, 65, "QSFP+ 40G LR4", 0, 0, 0, 0},
    {"131=4 224=3 plug", 0x04, 0, 3, 0x00, 10, 0, 0, 127, "QSFP TYPE 100G PLPBKE", 1, 0, 0, 0},
    {"131=4 SR4", 0x04, 0, 0, 0x00, 10, 0, 0, 66, "QSFP+ 40G SR4", 0, 0, 0, 0},
    {"131=0x14 SR4", 0x14, 0, 0, 0x00, 10, 0, 0, 66, "QSFP+ 40G SR4", 0, 0, 0, 0},
    {"131=8 CR4", 0x08, 0, 0, 0xA0, 0, 0, 0, 67, "QSFP+ 40G CR4", 1, 0, 0, 0},
    {"131=0x15 PSM4", 0x15, 0, 0, 0x00, 10, 0, 0, 18, "QSFP+ 40G PSM4 PARALLEL SMF", 0, 0, 0, 0},
    {"131=0x40 LRM", 0x40, 0, 0, 0x00, 10, 0, 0, 70, "QSFP TYPE 10G BASE LRM", 0, 0, 0, 0},
    {"131 unlisted", 0x41, 0, 0, 0x00, 10, 0, 0, 0, "QSFP TYPE UNKNOWN", 0, 0, 0, 0},
    {"131 unlisted defaulted", 0x41, 0, 0, 0x00, 10, 0, 1, 66, "QSFP+ 40G SR4", 0, 0, 1, 0},
    {"224=1 ER4L", 0, 0, 1, 0x00, 10, 0, 0, 129, "QSFP28 100G ER4L", 0, 0, 0, 0},
    {"224=4 octopus", 0, 0, 4, 0xA0, 0, 0, 0, 132, "QSFP28 100G OCTOPUS PASSIVE COPPER", 1, 0, 0, 0},
    {"224=0xE0 4x10 cu", 0, 0, 0xE0, 0xA0, 0, 1, 0, 352, "4x10G COPPER", 1, 0, 0, 0},
    {"224=0xF3 4x10 cu", 0, 0, 0xF3, 0xA0, 0, 1, 0, 371, "4x10G COPPER", 1, 0, 0, 0},
    {"224=0xE5 40G acu", 0, 0, 0xE5, 0xA0, 0, 1, 0, 357, "4x10G ACTIVE COPPER", 1, 0, 0, 0},
    {"224=0xF1 CSR4", 0, 0, 0xF1, 0x00, 10, 0, 0, 369, "QSFP+ 40G CSR4", 0, 0, 0, 0},
    {"224=0xFE CSR_S", 0, 0, 0xFE, 0x00, 10, 0, 0, 382, "QSFP+ 40G CSR_S", 0, 0, 0, 0},
    {"224 unlisted passive lb", 0, 0, 0x20, 0xA0, 0, 0, 0, 127, "QSFP 100G PASSIVE LB", 0, 1, 0, 0},
    {"224 unlisted cu", 0, 0, 0x20, 0xA0, 3, 0, 0, 0, "QSFP TYPE UNKNOWN", 0, 0, 0, 0},
    {"224 unlisted cu defaulted", 0, 0, 0x20, 0xA0, 3, 0, 1, 365, "QSFP+ 40G ACTIVE COPPER", 1, 0, 1, 0},
    {"224 unlisted optical defaulted", 0, 0, 0x20, 0x00, 3, 0, 1, 129, "QSFP28 100G ER4L", 0, 0, 1, 0},
};

// Each row gets its own module image and port, so no classification carries over from the row
// before.
TEST_F(Sff8636, ClassificationTable) {
  for (const auto &c : kClassCases) {
    SCOPED_TRACE(c.what);
    desc.eth_compliance = c.b131;
    desc.ext_compliance = c.b192;
    desc.ext_trans_id = c.b224;
    desc.dev_tech = c.dev_tech;
    // desc outlives the row, so lengths left from the previous one have to be cleared before bytes
    // 142 and 146 are set.
    std::memset(desc.length, 0, sizeof desc.length);
    desc.length[0] = c.b142;
    desc.length[4] = c.b146;
    load();
    // Has to be set before create(), which classifies the module under this setting.
    qsfp_get_ctx()->default_unknown = c.default_unknown;
    // The second 0 leaves out the hardware init, as classification needs none of its writes.
    create(0, 0);
    // 99 is no code in the table and the flags below start at -1, so an output the driver leaves
    // unset fails the comparison.
    uint32_t type = 99;
    char text[65] = {};
    int32_t q = -1, d = -1;
    ASSERT_EQ(qsfp_port_type(port, &type, text, sizeof text, &q, &d), 0);
    EXPECT_EQ(type, c.code);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(port->is_copper, c.copper);
    EXPECT_EQ(port->passive_lb, c.passive_lb);
    // The cast turns an untouched -1 into 0xFFFFFFFF, which matches neither 0 nor 1.
    EXPECT_EQ(uint32_t(d), c.defaulted);
    EXPECT_EQ(port->pages_20_21, c.pages_20_21);
    EXPECT_EQ(q, 0);
    del();
  }
}

// Type 0 means not yet known: the query then classifies the module again instead of returning the
// stored value.
TEST_F(Sff8636, GetTypeReclassifiesAnUnknownModule) {
  load();
  create(0, 0);
  uint32_t type = 0;
  int32_t q, d;
  // A null type pointer is refused with 22 (EINVAL), while the later calls show that a null text
  // with size 0 is accepted.
  EXPECT_EQ(qsfp_port_type(port, nullptr, nullptr, 0, &q, &d), 22);
  port->hw_info.qsfp_type = 0;
  ASSERT_EQ(qsfp_port_type(port, &type, nullptr, 0, &q, &d), 0);
  EXPECT_EQ(type, 3u);
  // This vendor name is what makes the module count as qualified, which the last check sees as q =
  // 1.
  desc.vendor_name = "TARVO";
  load();
  del();
  create(0, 0);
  ASSERT_EQ(qsfp_port_type(port, &type, nullptr, 0, &q, &d), 0);
  EXPECT_EQ(q, 1);
}

// The init writes of a QSFP28: power class, power override, Rx SI, rate select and the Tx disable.
TEST_F(Sff8636, DeviceInitWritesWhatTheModuleAdvertises) {
  desc.ext_identifier = 0xCF;  // power class 7
  desc.revision = 0x08;        // high power class 8
  desc.enh_options = 0x08;     // rate select by extended rate compliance
  desc.options[2] = 0x3E;      // Tx disable and rate select implemented
  desc.ext_rate_compl = 0x02;  // version 2
  load();
  hostos_module_log_clear(mod);
  create(0);
  EXPECT_EQ(peek(0, 93), 0x0D);  // class 5-7 (bit 2), class 8 (bit 3), override on with high power (bit 0)
  EXPECT_EQ(peek(0, 86), 0x0F);  // all Tx disabled until enabled
  // 0xAA is 10b four times, one two-bit rate select for each lane; byte 88 holds the same for the
  // other direction.
  EXPECT_EQ(peek(0, 87), 0xAA);
  EXPECT_EQ(peek(0, 88), 0xAA);
  EXPECT_EQ(peek(3, 236), 0x22);  // Rx emphasis and amplitude from the create arguments
  EXPECT_EQ(peek(3, 237), 0x22);
  EXPECT_EQ(peek(3, 238), 0x11);
  EXPECT_EQ(peek(3, 239), 0x11);
  EXPECT_EQ(peek(3, 234), 0x33);  // fixed Tx EQ
  EXPECT_EQ(port->hw_info.si_support, 1u);  // Rx emphasis, amplitude and fixed Tx EQ programmable
  EXPECT_EQ(port->cool_done, 0u);           // the 300 ms after a fixed EQ write
  EXPECT_EQ(hostos_module_page_select(mod), 0);  // put back where it was
  EXPECT_EQ(port->cur_page, 0u);
}

// With the hardware init off, the one register that may be written is the page select at offset
// 127, because reading the upper pages needs it.
TEST_F(Sff8636, HwInitZeroTouchesNothing) {
  load();
  hostos_module_log_clear(mod);
  create(0, 0);
  // Only the page select moves (and is put back).
  for (const auto &e : log()) {
    if (e.dir == HOSTOS_MODULE_WRITE) {
      EXPECT_EQ(e.offset, 127u);
    }
  }
  EXPECT_EQ(hostos_module_page_select(mod), 0);
  // No fixed EQ was written, so there is no settling time to wait for and the port is ready at
  // once.
  EXPECT_EQ(port->cool_done, 1u);
  // Without the Rx emphasis, amplitude and fixed-EQ controls the SI support code is 2.
  desc.options[0] = 0x04;
  load();
  del();
  create(0);
  // 0x04 leaves the Rx emphasis (0x02) and Rx amplitude (0x01) bits of this options byte clear,
  // and the code drops from the 1 seen on a fully equipped module to 2.
  EXPECT_EQ(port->hw_info.si_support, 2u);
}

// Follows byte 240 (squelch) and byte 241 (adaptive EQ) of page 3 through init and then enable,
// which set them in opposite ways.
TEST_F(Sff8636, Psm4SquelchAndAdaptiveEqualisation) {
  desc.ext_compliance = 0x07;  // PSM4
  desc.options[0] = 0x0F;      // adaptive Tx EQ too
  // Both bits of 0x0A, the Rx and Tx squelch disable, are already set in 0xDE, so the byte stays
  // 0xDE.
  desc.options[1] = 0xDE | 0x0A;
  load();
  // Starts with adaptive EQ on in all four lanes, so that the zero found after create() must come
  // from a driver write.
  uint8_t ctle = 0x0F;
  hostos_module_poke(mod, 3, 241, 1, &ctle);
  create(0);
  EXPECT_EQ(port->hw_info.qsfp_type, 7u);
  EXPECT_EQ(peek(3, 240), 0x0F);         // squelch disabled at init
  EXPECT_EQ(peek(3, 241) & 0x0F, 0x00);  // adaptive EQ off at init
  EXPECT_EQ(writes(3, 234), 0u);         // no fixed EQ on an adaptive module
  EXPECT_EQ(port->cool_done, 1u);
  EXPECT_EQ(port->hw_info.si_support, 1u);
  // Enable turns adaptive EQ on, waits for it to settle (5 s) and drops the squelch override.
  uint64_t t0 = hostos_clock_mono_ms();
  // The pair 0, 1 enables the lanes in the mask; 1, 0 disables them.
  ASSERT_EQ(qsfp_port_admin_state(port, 0, 1, 0x0F), 0);
  // The settling wait happens inside the call, so the caller is held for the full 5 s.
  EXPECT_GE(hostos_clock_mono_ms() - t0, 5000u);
  EXPECT_EQ(peek(3, 241) & 0x0F, 0x0F);
  EXPECT_EQ(peek(3, 240), 0x00);
  EXPECT_EQ(peek(0, 86) & 0x0F, 0x00);
}

// The callback's values replace the ones from the create arguments, and its skip flag suppresses a
// write altogether.
TEST_F(Sff8636, UpdateFunctionOverridesSignalIntegrity) {
  load();
  auto a = args();
  a.update_func = [](const qsfp_si_update_in *in, qsfp_si_update_out *out) {
    EXPECT_EQ(in->qsfp_type, 3u);
    EXPECT_STREQ(in->qsfp_type_str, "QSFP28 100G LR4");
    // The same port number indexes si_tx_eq below, where the value in force is kept.
    EXPECT_EQ(in->port, 7u);
    out->tx_eq = 0x44;
    out->rx_emph = 0x55;
    out->rx_amp = 0x66;
    out->skip_amp = 1;
    out->fixed_eq = 1;
    return 0;
  };
  create_with(a, 0);
  // Also proves that the callback ran; otherwise its own expectations would pass unnoticed.
  EXPECT_EQ(port->si_tx_eq[7], 0x44);
  EXPECT_EQ(peek(3, 234), 0x44);
  EXPECT_EQ(peek(3, 236), 0x55);
  EXPECT_EQ(writes(3, 238), 0u);  // amplitude skipped
  EXPECT_EQ(port->fixed_eq, 1u);
}

// On a multirate module the rate select follows the speed given at create: 40000000 clears both
// bytes, 10000000 sets 10b in each lane.
TEST_F(Sff8636, MultirateModulesTakeThePortSpeed) {
  desc.identifier = 0x0D;
  desc.eth_compliance = 0x04;
  desc.options[2] = 0x20;
  desc.enh_options = 0x08;
  for (uint32_t speed : {40000000u, 10000000u}) {
    load();
    auto a = args();
    a.multirate_port_speed = speed;
    create_with(a, 0);
    uint8_t want = speed == 40000000u ? 0x00 : 0xAA;
    EXPECT_EQ(peek(0, 87), want);
    EXPECT_EQ(peek(0, 88), want);
    uint8_t mr = 0;
    EXPECT_EQ(is_qsfp_multirate(port, &mr), 0);
    EXPECT_EQ(mr, 1);
    del();
  }
  // A failed rate-select write ends the init with its code.
  load();
  // The injected code 121 must come back unchanged as the result of create().
  hostos_module_inject_fault(mod, HOSTOS_MODULE_WRITE, -1, 87, 121, 0, -1);
  create(121);
}

// Which read fails decides the retry hint: page 3 gives 0, the lower memory gives 1. In both cases
// the injected code is the result.
TEST_F(Sff8636, InitReadFailuresEndTheInit) {
  load();
  // Offset 130 lies inside the upper page, so a fault on a single byte is enough to fail the page
  // read.
  hostos_module_inject_fault(mod, HOSTOS_MODULE_READ, 3, 130, 5, 0, 1);
  create(5);
  EXPECT_EQ(result.retry, 0u);
  EXPECT_TRUE(traced("QSFP Upper Page 3 Read error", qsfp::os::kErr));
  del();
  hostos_module_clear_faults(mod);
  hostos_module_inject_fault(mod, HOSTOS_MODULE_READ, -1, 2, 11, 0, 1);
  create(11);
  EXPECT_EQ(result.retry, 1u);
}

// A cooled transmitter without TEC waits 10 s (5 s as the maker's byte 228 says on a qualified module); the
// lanes enabled and disabled meanwhile are remembered and applied at expiry.
TEST_F(Sff8636, CoolTimeKeepsPendingLanes) {
  desc.dev_tech = 0x44;
  load();
  create(0);
  EXPECT_EQ(port->cool_done, 0u);
  // Succeeds although the lanes cannot be switched yet: the request is only recorded. Enabling
  // 0x03 and then disabling 0x01 leaves 0x02 pending.
  EXPECT_EQ(qsfp_port_admin_state(port, 0, 1, 0x03), 0);
  EXPECT_EQ(qsfp_port_admin_state(port, 1, 0, 0x01), 0);
  EXPECT_EQ(port->pending_lanes, 0x02);
  // The hardware still has all four lanes disabled while the wait runs.
  EXPECT_EQ(peek(0, 86), 0x0F);
  advance_and_fire(9000);
  EXPECT_EQ(port->cool_done, 0u);
  EXPECT_EQ(init_done_calls, 0);
  advance_and_fire(1000);
  EXPECT_EQ(port->cool_done, 1u);
  // 0x0D is 1101b: bit 1 is clear, and a clear bit means the lane transmits.
  EXPECT_EQ(peek(0, 86), 0x0D);  // only lane 2 enabled
  EXPECT_EQ(init_done_calls, 1);
  // Applying the pending lanes does not clear the mask.
  EXPECT_EQ(port->pending_lanes, 0x02);
  EXPECT_EQ(hostos_module_page_select(mod), 0);
}

TEST_F(Sff8636, QualifiedModuleCoolTimeComesFromPage3) {
  desc.dev_tech = 0x44;
  desc.vendor_name = "TARVO";
  desc.cool_time_s = 5;
  load();
  create(0);
  // 4900 ms and then 100 ms bracket the 5 s from the module; the 10 s default would still be
  // running.
  advance_and_fire(4900);
  EXPECT_EQ(port->cool_done, 0u);
  advance_and_fire(100);
  EXPECT_EQ(port->cool_done, 1u);
  EXPECT_EQ(init_done_calls, 1);
  EXPECT_TRUE(traced("Enable done") == false);  // nothing was pending: no enable ran
}

// A TEC that reports ready replaces the timed wait, so the port is cool when create() returns.
TEST_F(Sff8636, ReadyTecEndsTheCoolTimeAtOnce) {
  desc.dev_tech = 0x44;
  desc.tec = 1;
  desc.options[0] = 0x0F;  // adaptive EQ: no EQ wait either
  load();
  hostos_module_schedule_bits(mod, 8, 0x01, 0x00, 0x01, 12);  // ready before the init polls it
  create(0);
  EXPECT_EQ(port->tec_present, 1u);
  EXPECT_EQ(peek(0, 107) & 1, 1);  // TEC flag interrupt masked
  EXPECT_EQ(port->cool_done, 1u);
  EXPECT_TRUE(traced("Init: TEC ready flag set\n"));
}

TEST_F(Sff8636, StuckTecFallsBackToTheCoolWaitAndReportsAtExpiry) {
  desc.dev_tech = 0x44;
  desc.tec = 1;
  load();
  // A change due at UINT64_MAX never arrives, so the ready flag stays unset.
  hostos_module_schedule_bits(mod, 8, 0x01, 0x00, 0x01, UINT64_MAX);
  // A TEC that is not ready does not fail the init; the error is traced only when the 10 s are
  // over.
  create(0);
  EXPECT_EQ(port->cool_done, 0u);
  advance_and_fire(10000);
  EXPECT_EQ(port->cool_done, 1u);
  EXPECT_TRUE(traced("TEC fault, ready flag not set after timer expiry", qsfp::os::kErr));
}

// A module with pages 20h/21h gets page 20h byte 250 refreshed every 900 s for as long as the port lives.
TEST_F(Sff8636, ExtendedPagesAreRefreshedEvery900Seconds) {
  desc.ext_compliance = 0x1A;
  load();
  // 128 zero bytes fill one upper page, so a later 0x80 can only be the driver's refresh.
  uint8_t page[128] = {};
  hostos_module_set_page(mod, 0x20, page);
  hostos_module_set_page(mod, 0x21, page);
  create(0);
  EXPECT_EQ(port->pages_20_21, 1u);
  advance_and_fire(899 * 1000);
  EXPECT_EQ(peek(0x20, 250), 0x00);
  // 899000 + 1001 = 900001 ms, just past the period.
  advance_and_fire(1001);
  EXPECT_EQ(peek(0x20, 250), 0x80);
  uint8_t zero = 0;
  // Cleared by hand so that the next 0x80 proves a second refresh and not the remains of the
  // first.
  hostos_module_poke(mod, 0x20, 250, 1, &zero);
  advance_and_fire(900 * 1000 + 1);
  EXPECT_EQ(peek(0x20, 250), 0x80);
  EXPECT_EQ(hostos_module_page_select(mod), 0);
  // Deleting the port stops it.
  del();
  hostos_module_poke(mod, 0x20, 250, 1, &zero);
  // Longer than one whole period, so a timer that survived del() would show.
  advance_and_fire(1000 * 1000);
  EXPECT_EQ(peek(0x20, 250), 0x00);
}

// The lane masks change only the named lanes and keep the others, except with a QSA adapter.
TEST_F(Sff8636, LaneAndCdrControls) {
  load();
  create(0, 0);
  ASSERT_EQ(qsfp_port_lane_tx_enable(port, 0x05, 0), 0);
  // A set bit in byte 86 disables, so disabling lanes 1 and 3 gives 0x05 and enabling lane 3 again
  // leaves 0x01.
  EXPECT_EQ(peek(0, 86), 0x05);
  ASSERT_EQ(qsfp_port_lane_tx_enable(port, 0x04, 1), 0);
  EXPECT_EQ(peek(0, 86), 0x01);
  // Rx lane control is refused with 95 (EOPNOTSUPP) on this module.
  EXPECT_EQ(qsfp_port_lane_rx_enable(port, 0x01, 1), 95);
  ASSERT_EQ(qsfp_port_lane_tx_cdr_enable(port, 0x03, 1), 0);
  ASSERT_EQ(qsfp_port_lane_rx_cdr_enable(port, 0x0C, 1), 0);
  // Tx lanes are in the high nibble and Rx lanes in the low one: 0x03 and 0x0C make 0x3C, and
  // turning Tx lane 1 off clears bit 4, giving 0x2C.
  EXPECT_EQ(peek(0, 98), 0x3C);
  ASSERT_EQ(qsfp_port_lane_tx_cdr_enable(port, 0x01, 0), 0);
  EXPECT_EQ(peek(0, 98), 0x2C);
  // A QSA adapter gets byte 86 written whole.
  port->hw_info.qsfp_type = 370;
  ASSERT_EQ(qsfp_port_lane_tx_enable(port, 0x02, 0), 0);
  // Merging mask 0x02 into the earlier 0x01 would give 0x03; 0x01 shows that the lane mask plays
  // no part here.
  EXPECT_EQ(peek(0, 86), 0x01);
  ASSERT_EQ(qsfp_port_lane_tx_enable(port, 0x02, 1), 0);
  EXPECT_EQ(peek(0, 86), 0x00);
}

TEST_F(Sff8636, SignalIntegritySlotsHonourTheSkipFlags) {
  load();
  create(0, 0);
  hostos_module_log_clear(mod);
  uint8_t v = 0x77;
  // One value fills both bytes of a slot, 234 and 235.
  EXPECT_EQ(qsfp_modify_eq(port, 0x0F, &v), 0);
  EXPECT_EQ(peek(3, 234), 0x77);
  EXPECT_EQ(peek(3, 235), 0x77);
  port->skip_rx_eq = 1;
  // A skipped slot still returns 0, so the caller cannot tell from the result that nothing was
  // written.
  EXPECT_EQ(qsfp_modify_deemphasis(port, 0x0F, &v), 0);
  EXPECT_EQ(writes(3, 236), 0u);
  EXPECT_EQ(qsfp_modify_amp(port, 0x0F, &v), 0);
  EXPECT_EQ(peek(3, 239), 0x77);
  EXPECT_EQ(qsfp_modify_eq(port, 0x0F, nullptr), 22);
  // The fault hits the second byte of the pair, so success on the first must not hide it.
  hostos_module_inject_fault(mod, HOSTOS_MODULE_WRITE, 3, 235, 121, 0, 1);
  EXPECT_NE(qsfp_modify_eq(port, 0x0F, &v), 0);
  EXPECT_EQ(qsfp_modify_si_values(port, 1, &v, 1, &v, 1, &v, 1, &v), -1);
}

// A mode is valid only for certain rates: 10 passes at 100 but fails at 40, and rate 0 does not
// even accept mode 0.
TEST_F(Sff8636, SpeedModeByRate) {
  load();
  create(0, 0);
  const struct {
    uint32_t rate, mode;
    int rc;
  } cases[] = {{100, 0, 0}, {100, 10, 0}, {100, 11, 0}, {100, 9, -1}, {40, 8, 0}, {40, 0, 0}, {40, 10, -1}, {0, 0, -1}};
  hostos_module_log_clear(mod);
  for (const auto &c : cases) {
    port->rate = c.rate;
    EXPECT_EQ(qsfp_port_mode_config(port, c.mode), c.rc) << c.rate << "/" << c.mode;
  }
  // Nothing was logged, so the call checks the mode without any module access.
  EXPECT_EQ(hostos_module_log_size(mod), 0u);
}

TEST_F(Sff8636, RegisterDumpAlwaysReports1500Bytes) {
  load();
  create(0, 0);
  char *text = nullptr;
  int32_t len = 0;
  ASSERT_EQ(qsfp_port_read_reg(port, &text, &len), 0);
  ASSERT_NE(text, nullptr);
  // The reported length is a fixed 1500, so the string below is built up to its terminator and not
  // from len.
  EXPECT_EQ(len, 1500);
  std::string t(text);
  // rfind with position 0 tests for a prefix.
  EXPECT_EQ(t.rfind("\nOPTICS registers:\n", 0), 0u);
  EXPECT_NE(t.find("0x0080 \t  Identifier                     \t : 0x00000011\n"), std::string::npos);
  EXPECT_NE(t.find("0x00F1 \t  TXRX Output Disable"), std::string::npos);
  // The driver allocates the text and the caller has to free it.
  std::free(text);
  EXPECT_EQ(qsfp_reg_access(port, nullptr, &len, 1), 22);
}

TEST_F(Sff8636, PageDumpFormatterAndDebugDump) {
  uint8_t data[128];
  for (int i = 0; i < 128; ++i) data[i] = uint8_t(i);
  char buf[2048];
  uint32_t len = 7;
  // Size 0 is not an error; len is reset from 7 to 0 to say that nothing was written.
  ASSERT_EQ(qsfp_debug_copy_page_info(buf, 128, 3, data, 0, &len), 0);
  EXPECT_EQ(len, 0u);
  ASSERT_EQ(qsfp_debug_copy_page_info(buf, 128, 3, data, sizeof buf, &len), 0);
  std::string t(buf);
  EXPECT_EQ(t.rfind("\nRead Data :\n\n    Page = 3, Offset = 0x00000080 :  0x00  0x01  ", 0), 0u);
  // Sixteen bytes go on a line, so 0x0f ends the line of 0x80 and the next starts at 0x90.
  EXPECT_NE(t.find("0x0f  \n    Page = 3, Offset = 0x00000090 :  0x10  "), std::string::npos);
  EXPECT_EQ(len, t.size());
  EXPECT_EQ(t.substr(t.size() - 6), "0x7f  ");
  // Small buffer: cut, terminated.
  char small[40];
  ASSERT_EQ(qsfp_debug_copy_page_info(small, 0, 0, data, sizeof small, &len), 0);
  // 40 bytes hold 39 characters and the terminator, which len does not count.
  EXPECT_EQ(len, 39u);
  EXPECT_EQ(std::strlen(small), 39u);

  load();
  create(0, 0);
  std::vector<char> out(8192);
  int32_t dl = 0;
  ASSERT_EQ(qsfp_module_get_debug_info(port, out.data(), uint32_t(out.size()), &dl), 0);
  std::string d(out.data());
  EXPECT_EQ(size_t(dl), d.size());
  EXPECT_NE(d.find("Page = 3, Offset = 0x00000080"), std::string::npos);
  hostos_module_inject_fault(mod, HOSTOS_MODULE_READ, 2, 130, 9, 0, 1);
  // A failed page read returns its code, but the text gathered so far stays terminated and its
  // length is still reported.
  EXPECT_EQ(qsfp_module_get_debug_info(port, out.data(), uint32_t(out.size()), &dl), 9);
  EXPECT_EQ(size_t(dl), std::strlen(out.data()));
  EXPECT_EQ(std::string(out.data()).find("Page = 2"), std::string::npos);
}

TEST_F(Sff8636, BitBangReadAndQsaPresence) {
  load();
  create(0, 0);
  uint8_t b[4];
  hostos_module_log_clear(mod);
  ASSERT_EQ(qsfp_special_bit_bang_read(port, 128, 4, 3, b, 200000), 0);
  EXPECT_EQ(b[0], 75);
  size_t bb = 0;
  for (const auto &e : log()) bb += e.bb;
  EXPECT_EQ(bb, 4u);  // one bus transaction per byte
  // 124 + 8 = 132 would cross offset 128, where lower memory ends and the paged half begins.
  EXPECT_EQ(qsfp_special_bit_bang_read(port, 124, 8, 0, b, 0), 22);
  EXPECT_EQ(qsfp_special_bit_bang_read(port, 128, 1, 4, b, 0), 22);
  // Without the port's bit-bang callback there is no other path, so the call is refused as well.
  port->bb_read_fn = nullptr;
  EXPECT_EQ(qsfp_special_bit_bang_read(port, 128, 1, 0, b, 0), 22);
  int32_t present = -1;
  // Bit 0 of byte 1 is inverted: 0 means that an SFP is inserted, 1 that the adapter is empty.
  uint8_t there = 0x00;
  hostos_module_poke(mod, 0, 1, 1, &there);
  ASSERT_EQ(qsfp_port_qsa_sfp_inserted(port, &present), 0);
  EXPECT_EQ(present, 1);
  uint8_t absent = 0x01;
  hostos_module_poke(mod, 0, 1, 1, &absent);
  ASSERT_EQ(qsfp_port_qsa_sfp_inserted(port, &present), 0);
  EXPECT_EQ(present, 0);
}

}  // namespace
}  // namespace qsfptest
