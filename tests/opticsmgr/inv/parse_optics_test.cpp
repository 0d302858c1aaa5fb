// Optics module description parsing through optics_driver_parse_optics_xml_file: the ids it stores, the status
// rules, the IDPROM failure with its syslog line, and the description closed on every path.
#include <gtest/gtest.h>
#include <string.h>

#include "hostos/syslog/syslog_ctl.h"
#include "inv_fixture.h"

namespace {

using invtest::line;
using invtest::tagged;
using invtest::traced;

constexpr uint32_t kModPi = 12, kModPd = 7;
constexpr uint8_t kSubtype = 61;

// The first three arguments are the same triple that HOSTOS_INVPARSER_QUERY_KEY takes when a test
// makes the module query fail, so the two must be changed together.
std::string module_line(const std::string &levels) { return line(6, 9, kSubtype, "module", 0, 0, levels); }
std::string idprom_line() { return line(6, 9, 0x26, "idprom", 0, 0, tagged(0x26, 0)); }
// The number n comes back as second_level(id) >> 8 once the id is stored, which lets a test tell
// which entry landed in which array place.
std::string sensor_line(uint32_t third, const std::string &name, uint32_t n) {
  return line(6, 8, third, name, 0, 0, tagged(third, n));
}
// Joins the two fields of the second level into one number, with sub_index starting at bit 9. An
// entry number read from bit 8 up therefore spans both: 15 is bit 8 of index plus a sub_index of
// 7. An id without exactly two levels gives ~0u, so a missing id cannot pass for entry 0.
uint32_t second_level(const morl_eid &m) { return m.elem_count == 2 ? m.elem[1].index | m.elem[1].sub_index << 9 : ~0u; }

class ParseOpticsTest : public invtest::InvTest {
 protected:
  void SetUp() override {
    InvTest::SetUp();
    port_ = &ctrl_->optics[3];
    port_->logical_slot = 9;
  }
  // The default pid must equal the one in describe_module, or the open finds no description.
  int parse(const char *pid = "SIM-400G-DR4") {
    return optics_driver_parse_optics_xml_file(kModPi, kModPd, kSubtype, pid, port_);
  }
  void describe_module(const std::string &text) { describe(text, kModPi, kModPd, "SIM-400G-DR4"); }
  optics_ctx *port_ = nullptr;
};

TEST_F(ParseOpticsTest, AFullDescriptionFillsModuleIdpromAndSensorIdsWithRackAndLogicalSlot) {
  std::string text = module_line(tagged(1, 1)) + idprom_line() + sensor_line(0x1d, "volt", 0) +
                     sensor_line(0x19, "temp", 0);
  for (uint32_t i = 0; i < 4; ++i) text += sensor_line(0x07, "bias" + std::to_string(i), i);
  for (uint32_t i = 0; i < 18; ++i) text += sensor_line(0x17, "power" + std::to_string(i), i);  // 2 beyond 16
  text += sensor_line(0x1f, "ext", 0);
  describe_module(text);
  // The two surplus power entries are no error: the status is still 0.
  EXPECT_EQ(0, parse());
  for (const morl_eid *m : {&port_->module_eid, &port_->idprom_eid, &port_->voltage_eid, &port_->temp_eid,
                            &port_->bias_eid[3], &port_->power_eid[15], &port_->ext_param_eid[0]}) {
    EXPECT_EQ(2u, m->elem_count);
    EXPECT_EQ(2u, m->rack) << "the card's rack";
    EXPECT_TRUE(m->present & MORL_EID_HAS_RACK);
  }
  EXPECT_EQ(9u, port_->voltage_eid.slot) << "sensor ids take the logical slot";
  EXPECT_EQ(9u, port_->bias_eid[0].slot);
  // Only four bias entries were described, so the fifth place must stay empty.
  EXPECT_EQ(0u, port_->bias_eid[4].elem_count);
  EXPECT_EQ(15u, second_level(port_->power_eid[15]) >> 8);
  EXPECT_EQ(0u, hostos_invparser_open_handles()) << "closed after the parse";
  inv_parser_open_req req;
  ASSERT_EQ(0, hostos_invparser_last_open(&req));
  EXPECT_EQ(kModPi, req.pi_hw_type);
  EXPECT_EQ(kModPd, req.pd_hw_type);
  EXPECT_EQ(0u, req.hw_major);
  EXPECT_EQ(0u, req.hw_minor);
  EXPECT_STREQ("SIM-400G-DR4", req.pid);
  EXPECT_EQ(9u, req.slot);
  EXPECT_TRUE(traced("optics_inv", "optics_driver_parse_optics_xml_file PID (SIM-400G-DR4) PI 12 pd 7 subtype 61"));
}

TEST_F(ParseOpticsTest, StatusRules) {
  // The extra level makes the module id fail to convert, which shows as status 14 unless a later
  // step overwrites it.
  const std::string bad_module = module_line(tagged(1, 1) + "/17");
  struct Row {
    const char *what;
    std::string text;
    const char *fail_data;  // entity name whose data lookup fails with 5
    int status;
  };
  // Voltage and temperature lookups overwrite the running status, whether with an error or with 0,
  // while bias and power lookups leave it alone. So a 14 from the module survives a bias entry but
  // not a good voltage entry, and a 5 from voltage is lost once temperature succeeds. A good
  // IDPROM entry clears neither.
  const Row rows[] = {
      {"all good", module_line(tagged(1, 1)) + idprom_line(), nullptr, 0},
      {"failed module conversion, then a good voltage lookup",
       bad_module + sensor_line(0x1d, "volt", 0) + idprom_line(), nullptr, 0},
      {"failed module conversion, then only bias entries",
       bad_module + sensor_line(0x07, "bias0", 0) + idprom_line(), nullptr, 14},
      {"the last voltage lookup fails", module_line(tagged(1, 1)) + sensor_line(0x1d, "volt", 0) + idprom_line(),
       "volt", 5},
      {"a later temperature lookup clears it",
       module_line(tagged(1, 1)) + sensor_line(0x1d, "volt", 0) + sensor_line(0x19, "temp", 0) + idprom_line(),
       "volt", 0},
      {"a failed power lookup leaves the status", module_line(tagged(1, 1)) + sensor_line(0x17, "p0", 0) +
                                                      idprom_line(), "p0", 0},
      {"IDPROM id does not convert", module_line(tagged(1, 1)) + line(6, 9, 0x26, "idprom", 0, 0, "1,2/0"), nullptr,
       14},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // The reset has to come before the description and the injected failure of each row. It does
    // not touch port_ here, so ids may remain from an earlier row, and the loop compares only the
    // status and the open handles.
    hostos_ctl_reset_all();
    describe_module(r.text);
    if (r.fail_data != nullptr) {
      ASSERT_EQ(0, hostos_invparser_ctl_fail(HOSTOS_INVPARSER_OP_DATA, hostos_ctl_key_name(r.fail_data), 5, 0, 1));
    }
    EXPECT_EQ(r.status, parse());
    EXPECT_EQ(0u, hostos_invparser_open_handles());
  }
}

// Voltage has a single place, so v1 replaces v0. A bias entry uses up its index even when its
// lookup fails: b1 leaves place 1 empty and b2 still goes to place 2, with the overall status 0.
TEST_F(ParseOpticsTest, EntriesKeepTheirPlacesAndTheLastVoltageStays) {
  describe_module(module_line(tagged(1, 1)) + idprom_line() + sensor_line(0x1d, "v0", 0) +
                  sensor_line(0x1d, "v1", 1) + sensor_line(0x07, "b0", 0) + sensor_line(0x07, "b1", 1) +
                  sensor_line(0x07, "b2", 2));
  ASSERT_EQ(0, hostos_invparser_ctl_fail(HOSTOS_INVPARSER_OP_DATA, hostos_ctl_key_name("b1"), 5, 0, 1));
  EXPECT_EQ(0, parse());
  EXPECT_EQ(1u, second_level(port_->voltage_eid) >> 8) << "the second voltage entry remains";
  EXPECT_EQ(0u, second_level(port_->bias_eid[0]) >> 8);
  EXPECT_EQ(0u, port_->bias_eid[1].elem_count) << "a gap where the lookup failed";
  EXPECT_EQ(2u, second_level(port_->bias_eid[2]) >> 8);
  EXPECT_TRUE(traced("optics_inv_err", "Failed to get inv_parser_get_eid_datafor bias, error: 5"));
}

TEST_F(ParseOpticsTest, FailuresThatEndTheParseGive22AndCloseTheDescription) {
  struct Row {
    const char *what;
    // Selects one query by its triple, so the other query in the same parse still works.
    uint64_t query_key;
    const char *trace;
    bool syslog;
  };
  const Row rows[] = {
      {"module query", HOSTOS_INVPARSER_QUERY_KEY(6, 9, kSubtype), "Failed to get eids for Optics Modules, error: 7",
       false},
      {"IDPROM query", HOSTOS_INVPARSER_QUERY_KEY(6, 9, 0x26), "Failed to get eids for Optics IDPROM, error: 7", true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    hostos_ctl_reset_all();
    describe_module(module_line(tagged(1, 1)) + sensor_line(0x19, "temp", 0) + idprom_line());
    ASSERT_EQ(0, hostos_invparser_ctl_fail(HOSTOS_INVPARSER_OP_QUERY, r.query_key, 7, 0, 1));
    // The injected error 7 appears only in the trace; the caller gets EINVAL, unlike a failed
    // voltage lookup, whose own code is returned.
    EXPECT_EQ(CERR_POSIX_EINVAL, parse());
    EXPECT_TRUE(traced("optics_inv_err", r.trace));
    EXPECT_EQ(0u, hostos_invparser_open_handles());
    // Together with the zero open handles, this excludes both a leaked handle and a second close
    // on the error path. The count starts afresh in each row because of the reset.
    EXPECT_EQ(1u, hostos_invparser_ctl_calls(HOSTOS_INVPARSER_OP_CLOSE));
    ASSERT_EQ(r.syslog ? 1u : 0u, syslog_ctl_count());
    if (r.syslog) {
      syslog_ctl_msg m;
      ASSERT_EQ(0, syslog_ctl_get(0, &m));
      // Severity 3 is the standard syslog error level, matching the ERR prefix of the text.
      EXPECT_EQ(3, m.severity);
      EXPECT_STREQ("ERR: Failed to get eids for Optics IDPROM, error: 7", m.text);
      EXPECT_EQ(2u, port_->temp_eid.elem_count) << "ids stored before the failure stay";
    }
  }
}

TEST_F(ParseOpticsTest, AnUnopenableDescriptionGives22WithoutAClose) {
  describe_module(module_line(tagged(1, 1)) + idprom_line());
  // The description is registered under another pid, so the open fails and there is no handle that
  // could be closed.
  EXPECT_EQ(CERR_POSIX_EINVAL, parse("OTHER-PID"));
  EXPECT_EQ(0u, hostos_invparser_ctl_calls(HOSTOS_INVPARSER_OP_CLOSE));
  EXPECT_TRUE(traced("optics_inv_err",
                     "Failed to parse optics xml file for pi_hw_type 12, pd_hw_type 7 pid OTHER-PID, slot:9"));
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_driver_parse_optics_xml_file(kModPi, kModPd, kSubtype, "x", nullptr));
}

TEST_F(ParseOpticsTest, ANullOrEmptyPidOpensWithAnEmptyPidAndALongOneIsCut) {
  // Calls describe directly because describe_module fixes the pid, and here the description must
  // be found under an empty one.
  describe(module_line(tagged(1, 1)) + idprom_line(), kModPi, kModPd, "");
  // The cast gives both list elements the same type; a bare nullptr beside a string literal would
  // not compile.
  for (const char *pid : {(const char *)nullptr, ""}) {
    EXPECT_EQ(0, parse(pid));
    inv_parser_open_req req;
    ASSERT_EQ(0, hostos_invparser_last_open(&req));
    EXPECT_STREQ("", req.pid);
  }
  const std::string long_pid(60, 'P');
  // No description has this pid, so the parse fails, but the request is still recorded and can be
  // inspected.
  EXPECT_EQ(CERR_POSIX_EINVAL, parse(long_pid.c_str()));
  inv_parser_open_req req;
  ASSERT_EQ(0, hostos_invparser_last_open(&req));
  // Building the string stops at the first NUL, so equality proves both the cut from 60 to 36
  // characters and the terminator right after them.
  EXPECT_EQ(std::string(36, 'P'), std::string(req.pid));
  EXPECT_EQ(0, req.reserved60[0]);
}

}  // namespace
