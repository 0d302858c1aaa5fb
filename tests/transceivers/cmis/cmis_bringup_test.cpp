// The CMIS bring-up as a state machine: each transition driven on its own against the CMIS module simulator,
// with the waits measured on the virtual clock and register failures injected.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "cmis_fixture.h"
#include "qsfp_cmis_priv.h"

namespace cmistest {
namespace {

using qsfp::cmis::init_state;
using S = init_state;

// A case has two parts: walk_to brings a module to the state under test, then step runs that one
// state and measures its wait. The record `r` is made afresh for the walk, while what state()
// returns belongs to the port and keeps what create() left there, so a row that wants to see a
// field written has to overwrite it first.
class CmisBringup : public CmisTest {
 public:
  // The table's rows reach the fixture through a reference.
  using CmisTest::clear_log;
  using CmisTest::mod;
  using CmisTest::peek;
  using CmisTest::poke;
  using CmisTest::port;
  using CmisTest::traced;
  using CmisTest::write_count;

  // A port created with the full bring-up, then a fresh bring-up record walked from the first state to `to`
  // over the module as it is now.
  void walk_to(S to) {
    create();
    ASSERT_NE(port, nullptr);
    r = qsfp::cmis::init_run{};
    r.c = port;
    r.hw_init = 1;
    S s = S::read_image;
    // The target is compared before the end states are refused, so `to` may itself be done. An
    // ASSERT here returns from walk_to alone, which is why the caller looks at HasFatalFailure().
    while (s != to) {
      ASSERT_NE(s, S::done) << "passed by " << qsfp::cmis::init_state_name(to);
      ASSERT_NE(s, S::failed) << "passed by " << qsfp::cmis::init_state_name(to);
      s = qsfp::cmis::init_step(r, s);
    }
  }
  // Runs one state; returns the next and how long it waited on the clock.
  S step(S from, uint64_t *waited_ms) {
    // The waits run on the virtual clock, so the difference is exact and can be compared with
    // EXPECT_EQ.
    const uint64_t t0 = hostos_clock_mono_ms();
    S next = qsfp::cmis::init_step(r, from);
    *waited_ms = hostos_clock_mono_ms() - t0;
    return next;
  }
  qsfp::cmis::State &state() { return qsfp::cmis::st(port); }

  qsfp::cmis::init_run r{};
};

// The members are used in a fixed order: `module` before the module is built, `before` once the
// walk has reached `from`, then `waited_ms` and `check` after the step. Faults belong in `before`,
// since one set earlier would hit create() or the walk.
struct Row {
  const char *what;
  std::function<void(hostos_cmis_desc &)> module;  // changes to the default CMIS 4.0 400G FR4
  std::function<void(CmisBringup &)> before;       // faults, knobs, record state
  S from, to;
  std::function<uint64_t(CmisBringup &)> waited_ms;  // empty: the waits belong to another table
  std::function<void(CmisBringup &)> check;
};

// The lanes byte has the host lane count in its high nibble and the media lane count in its low
// one: 0x81 is eight host lanes on one media lane. Option 0x01 lets the data path start on lane 1.
void bringup_app(hostos_cmis_desc &d, int i, uint8_t host, uint8_t media, uint8_t lanes) {
  d.apps[i][0] = host;
  d.apps[i][1] = media;
  d.apps[i][2] = lanes;
  d.apps[i][3] = 0x01;
}

// Makes a read of that register answer 5, the value failed_with_5 looks for in the record. Rows
// pass page -1 for the lower memory, which is not paged.
void fail_read(CmisBringup &t, int page, uint32_t offset) {
  hostos_module_inject_fault(hostos_cmis_memory(t.mod), HOSTOS_MODULE_READ, page, offset, 5, 0, 1);
}

void failed_with_5(CmisBringup &t) { EXPECT_EQ(t.r.rc, 5); }

// The module's advertised power-up wait: its first wait, then every poll (a module that never gets ready).
uint64_t power_up_timeout(CmisBringup &t) {
  // The code comes from the port's state, so the row follows what the module advertised. With the
  // 50 ms and the 50 polls of 1 ms that go with power-up code 4, the sum is 50 + 50 * 1 = 100 ms.
  const qsfp::cmis::Timing d = qsfp::cmis::duration(t.state().pwr_up_code);
  return d.initial_ms + uint64_t(d.polls) * d.interval_ms;
}

uint64_t alpha_ms() { return qsfp::cmis::kInitTimings[qsfp::cmis::kWaitAlphaSample].ms; }

TEST_F(CmisBringup, EveryTransition) {
  auto none = [](auto &&...) {};
  // This is a real expectation: the state must not move the clock at all. A row that leaves its
  // wait unchecked gives nullptr instead.
  auto no_wait = [](CmisBringup &) -> uint64_t { return 0; };
  const Row rows[] = {
      {"identity read", none, none, S::read_image, S::early_map, no_wait,
       [](CmisBringup &t) { EXPECT_EQ(t.state().revision, 0x40); }},
      {"identity read fails", none, [](CmisBringup &t) { fail_read(t, -1, 0); }, S::read_image, S::failed, no_wait,
       failed_with_5},
      {"current map goes on", none, none, S::early_map, S::identify, no_wait, none},
      {"revision 0.4 loopback ends", [](hostos_cmis_desc &d) { d.revision = 0x04; }, none, S::early_map, S::done,
       no_wait, [](CmisBringup &t) { EXPECT_EQ(t.port->passive_lb, 1u); }},
      {"revision 0.4: its thresholds unreadable", [](hostos_cmis_desc &d) { d.revision = 0x04; },
       [](CmisBringup &t) { fail_read(t, 2, 128); }, S::early_map, S::failed, no_wait, failed_with_5},
      {"classified, monitors next", none, none, S::identify, S::dom_support, no_wait,
       [](CmisBringup &t) { EXPECT_EQ(t.port->hw_info.qsfp_type, 194u); }},
      {"no known application: the unknown type ends it", [](hostos_cmis_desc &d) { std::memset(d.apps, 0, sizeof d.apps); },
       none, S::identify, S::done, no_wait, [](CmisBringup &t) { EXPECT_EQ(t.port->hw_info.qsfp_type, 0u); }},
      {"loopback plug ends it", [](hostos_cmis_desc &d) { d.vendor_name = "MULTILANE"; }, none, S::identify,
       S::done, no_wait, [](CmisBringup &t) { EXPECT_EQ(t.port->hw_info.qsfp_type, 196u); }},
      {"monitors of an outside module", none, none, S::dom_support, S::thresholds, no_wait,
       [](CmisBringup &t) { EXPECT_EQ(t.port->dom_supported, 0x1Fu); }},
      {"qualified module: its monitor byte unreadable",
       [](hostos_cmis_desc &d) {
         d.vendor_name = "TARVO";
         d.ext_id = 6;
       },
       [](CmisBringup &t) { fail_read(t, 3, 154); }, S::dom_support, S::failed, no_wait, failed_with_5},
      {"thresholds and wavelength", [](hostos_cmis_desc &d) { d.wavelength = 0x6590; },
       [](CmisBringup &t) { std::memset(t.port->wavelength_bytes, 0, 2); }, S::thresholds, S::coherent, no_wait,
       [](CmisBringup &t) { EXPECT_EQ(qsfp::be16(t.port->wavelength_bytes), 0x6590); }},
      {"thresholds unreadable", none, [](CmisBringup &t) { fail_read(t, 2, 130); }, S::thresholds, S::failed,
       no_wait, failed_with_5},
      {"not coherent", none, none, S::coherent, S::alpha_sample, no_wait, none},
      {"400ZR: the coherent table takes over",
       [](hostos_cmis_desc &d) { bringup_app(d, 0, 17, 62, 0x81); },
       [](CmisBringup &t) { t.port->fvt = qsfp_dd_fvt; }, S::coherent, S::done, no_wait,
       [](CmisBringup &t) { EXPECT_EQ(t.port->fvt.config_update, qsfp_dd_coh_dsp_fvt.config_update); }},
      {"not an alpha sample", none, none, S::alpha_sample, S::durations, no_wait, none},
      {"alpha sample waits, deinitialises its data paths and ends",
       [](hostos_cmis_desc &d) {
         // create() has already run this path and left 0xFF in the deinit register, so the row
         // puts 0 there after the walk to see this step write it.
         d.vendor_name = "TARVO-AVAGO";
         d.vendor_rev = "A0";
       },
       [](CmisBringup &t) { t.poke(0x10, 128, 0); }, S::alpha_sample, S::done,
       [](CmisBringup &) { return alpha_ms(); }, [](CmisBringup &t) { EXPECT_EQ(t.peek(0x10, 128), 0xFF); }},
      {"durations", [](hostos_cmis_desc &d) { d.mod_durations = 0x36; d.dp_durations = 0x54; },
       [](CmisBringup &t) { t.state().pwr_up_code = t.state().dp_init_code = 0; }, S::durations, S::warm_start,
       no_wait,
       [](CmisBringup &t) {
         // Each duration byte holds two codes, with the power-up or init code in the low nibble:
         // 0x36 gives 6 and 3, 0x54 gives 4 and 5. Those two low codes are zeroed beforehand so
         // that values left by create() cannot pass.
         EXPECT_EQ(t.state().pwr_up_code, 6);
         EXPECT_EQ(t.state().pwr_down_code, 3);
         EXPECT_EQ(t.state().dp_init_code, 4);
         EXPECT_EQ(t.state().dp_deinit_code, 5);
       }},
      {"data-path durations unreadable", none, [](CmisBringup &t) { fail_read(t, 1, 144); }, S::durations,
       S::failed, no_wait, failed_with_5},
      {"hardware init: no warm start", none, none, S::warm_start, S::power_up, no_wait, none},
      {"warm start: one application on every lane leaves the module alone", none,
       [](CmisBringup &t) {
         // An active-set byte has the application code in its high nibble, so 0x10 on eight lanes
         // is application 1 throughout. The log is cleared last so that the write count covers
         // this step alone.
         t.r.hw_init = 0;
         for (uint32_t l = 0; l < 8; ++l) t.poke(0x11, 206 + l, 0x10);
         t.clear_log();
       },
       S::warm_start, S::done, no_wait,
       [](CmisBringup &t) {
         EXPECT_EQ(t.write_count(), 0u);
         EXPECT_EQ(t.state().active_app, 1);
       }},
      {"warm start: lanes differ, full bring-up", none,
       [](CmisBringup &t) {
         t.r.hw_init = 0;
         for (uint32_t l = 0; l < 8; ++l) t.poke(0x11, 206 + l, l == 3 ? 0x20 : 0x10);
       },
       S::warm_start, S::power_up, no_wait,
       [](CmisBringup &t) { EXPECT_TRUE(t.traced("Active Set Ln4 app code 2 differs from Ln3 app code 1")); }},
      {"warm start: active set unreadable, full bring-up", none,
       [](CmisBringup &t) {
         t.r.hw_init = 0;
         // An unreadable active set does not fail the bring-up: the running application is then
         // unknown, so the state goes on to power_up as if the module were cold.
         fail_read(t, 0x11, 206);
       },
       S::warm_start, S::power_up, no_wait, none},
      {"low power released, ModuleReady after the advertised wait", none,
       [](CmisBringup &t) { ASSERT_EQ(qsfp_dd_port_set_low_power(t.port, 1), 0); }, S::power_up, S::deactivate,
       [](CmisBringup &t) -> uint64_t { return qsfp::cmis::duration(t.state().pwr_up_code).initial_ms; },
       [](CmisBringup &t) { EXPECT_EQ((t.peek(0, 3) >> 1) & 7, 3); }},
      {"ModuleReady never comes: the advertised polls time out",
       none,
       [](CmisBringup &t) {
         // The module is ready after create(), so low power is requested to take it out of that
         // state. Releasing it in power_up then starts a wait that this delay keeps from ending.
         hostos_cmis_set_ready_delay(t.mod, HOSTOS_CMIS_NEVER);
         ASSERT_EQ(qsfp_dd_port_set_low_power(t.port, 1), 0);
       },
       S::power_up, S::failed, power_up_timeout, [](CmisBringup &t) { EXPECT_EQ(t.r.rc, 14); }},
      {"undefined power-up code: polled once a second for a minute",
       none,
       [](CmisBringup &t) {
         hostos_cmis_set_ready_delay(t.mod, HOSTOS_CMIS_NEVER);
         ASSERT_EQ(qsfp_dd_port_set_low_power(t.port, 1), 0);
         t.state().pwr_up_code = 14;
       },
       S::power_up, S::failed,
       [](CmisBringup &) -> uint64_t {
         const uint64_t every = qsfp::cmis::kInitTimings[qsfp::cmis::kWaitUnknownDuration].ms;
         // One interval passes before the polls and one with each poll, so the total is
         // kUnknownDurationPolls + 1 intervals.
         return every + qsfp::cmis::kUnknownDurationPolls * every;
       },
       [](CmisBringup &t) { EXPECT_EQ(t.r.rc, 14); }},
      {"low power unreadable", none, [](CmisBringup &t) { fail_read(t, -1, 26); }, S::power_up, S::failed,
       no_wait, failed_with_5},
      {"the port's application configured with the data paths left off", none,
       [](CmisBringup &t) {
         // Application 2 on the lanes gives the deactivation something to change; with the port's
         // own application already active it would switch the outputs off and program nothing.
         for (uint32_t l = 0; l < 8; ++l) t.poke(0x11, 206 + l, 0x20);
       },
       S::deactivate, S::done, nullptr,
       [](CmisBringup &t) {
         for (uint32_t l = 0; l < 8; ++l) EXPECT_EQ(t.peek(0x11, 206 + l) >> 4, 1) << l;
         EXPECT_TRUE(t.traced("Config accepted by all lanes"));
         EXPECT_EQ(t.peek(0x10, 130), 0xFF);
       }},
      {"deactivation fails", none, [](CmisBringup &t) { fail_read(t, 0x11, 206); }, S::deactivate, S::failed,
       no_wait, failed_with_5},
      {"an end state stays", none, none, S::done, S::done, no_wait, none},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    hostos_cmis_desc_default(&desc);
    row.module(desc);
    build();
    walk_to(row.from);
    // Leaves the whole test, because the step below would run from a wrong state or on a null
    // port.
    if (HasFatalFailure()) return;
    row.before(*this);
    uint64_t waited = 0;
    EXPECT_STREQ(qsfp::cmis::init_state_name(step(row.from, &waited)), qsfp::cmis::init_state_name(row.to));
    if (row.waited_ms) {
      EXPECT_EQ(waited, row.waited_ms(*this));
    }
    row.check(*this);
    hostos_module_clear_faults(mem());
    del();
    // Without this a message from one row could satisfy traced() in a later one.
    qsfp::os::trace_clear();
  }
}

// The whole run ends with the answer of the state that ended it.
TEST_F(CmisBringup, RunAnswersWhatEndedIt) {
  build();
  // Set between build() and create(): it needs the module, and it must be in place before the
  // bring-up polls for ModuleReady.
  hostos_cmis_set_ready_delay(mod, HOSTOS_CMIS_NEVER);
  create(14);
  EXPECT_TRUE(traced("Module is not in ready state", qsfp::os::kErr));
}

TEST_F(CmisBringup, EveryWaitSaysWhy) {
  for (const auto &t : qsfp::cmis::kInitTimings) {
    EXPECT_GT(t.ms, 0u) << t.name;
    EXPECT_GT(std::string(t.why).size(), 10u) << t.name;
  }
  EXPECT_STREQ(qsfp::cmis::init_state_name(S::failed), "failed");
  EXPECT_STREQ(qsfp::cmis::init_state_name(S::read_image), "read_image");
}

}  // namespace
}  // namespace cmistest
