// What completes a module's inventory entry after an accepted FRU registration (prefix, EEPROM data, entity
// states, OID, names, sensor hand-over), the EEPROM report again on a new version word, and the FPD data
// reports, requests and answers, checked against the simulated inventory service's model.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/platform/platform.h"
#include "hostos/sim/cpmi/cpmi_ctl.h"
#include "inv_fixture.h"
#include "optics_hw_status_alarms.h"
#include "optics_inventory.h"

namespace {

using invtest::line;
using invtest::make_eid;
using invtest::tagged;
using invtest::traced;

using invtest::g_speed_answer;
using invtest::speed_op;
// Speeds in these tests are in kilobits per second: 1000000 gives the GigabitEthernet prefix and
// this value gives HundredGigE.
constexpr uint32_t k100G = 100000000;
// Stands in for the platform's slot and port translation. The outputs it sets, 5 and 9, take the
// place of controller 0 and port 2, so HundredGigE2/1/0/2- becomes HundredGigE2/1/5/9-. The first
// output is left untouched.
int translate_5_9(optics_pd_ctrl_id, uint32_t, uint32_t out[3]) {
  out[1] = 5;
  out[2] = 9;
  return 0;
}

// The text of a module entity as the service sees it: the id with the port's logical slot.
std::string entity_text(const morl_eid &id, uint32_t slot) {
  inv_eid e{};
  // An id that does not convert gives an empty string, so a caller can assert on the text before
  // using it as a key into the model.
  if (inv_util_convert_morl_eid_to_eid(&id, &e) != INV_UTIL_OK) return "";
  inv_util_set_eid_slot_number(&e, (uint16_t)slot);
  return invtest::morl_text(e);
}

// Writes strlen(text) + 1 bytes without a bound, so the text must be shorter than its field. Bytes
// after the terminator keep what they held, which the test with the filled second block relies on.
void put_text(uint8_t *blk, size_t off, const char *text) {
  memcpy(blk + off, text, strlen(text));
  blk[off + strlen(text)] = '\0';
}
// The blocks are plain byte arrays and an offset need not be aligned for a uint32_t, so words go
// in and out through memcpy, in host byte order.
void put_word(uint8_t *blk, size_t off, uint32_t w) { memcpy(blk + off, &w, sizeof w); }
uint32_t word_at(const uint8_t *blk, size_t off) {
  uint32_t w;
  memcpy(&w, blk + off, sizeof w);
  return w;
}

// Sized for 64 requests and then cut to the number the service reports, so that a comparison with
// an expected list also fails on an extra or a missing request.
std::vector<int> request_log() {
  std::vector<int> v(64);
  v.resize(hostos_cpmi_request_log(v.data(), v.size()));
  return v;
}

// Tests drive the module's entry in two ways: through a full registration from module_in(), or by
// delivering an answer directly with fru_answer() or calling a report function on ids from
// set_ids(). The second way leaves the request log free of the registration's own requests.
class ReportTest : public invtest::CpmiTest {
 protected:
  void SetUp() override {
    CpmiTest::SetUp();
    // g_speed_answer is a global shared with the fixture's speed_op. It is put back here because
    // the prefix test overwrites it, and a left-over speed would change the prefix expected
    // elsewhere.
    g_speed_answer = k100G;
  }
  // A module in port 2 whose container is registered and whose description the registration finds.
  optics_ctx &module_in(const char *pid = "SIM-400G-DR4") {
    optics_ctx &p = ctrl_->optics[2];
    insert_module(p, pid, "SN-2");
    // Set by hand because no container registration runs here; the module's own registration is
    // what the tests exercise.
    p.container_registered = 1;
    p.pd_port_ops[OPTICS_PD_OP_SPEED] = reinterpret_cast<optics_pd_fn>(speed_op);
    p.pd_port_ops[OPTICS_PD_OP_GET_DEFAULT_SPEED] = nullptr;
    // The description names the module entity and its IDPROM entity, and uses the same pid as the
    // inserted module, so the registration can match the two.
    describe(line(6, 9, 61, "module", 0, 0, tagged(1, 1)) + line(6, 9, 0x26, "idprom", 0, 0, tagged(2, 1)), 12, 7,
             pid);
    return p;
  }
  // A FRU answer for port 2 as the service would deliver it (with or without a handle).
  void fru_answer(uint32_t ack, int rc, bool with_handle) {
    // The key comes from malloc and goes along with the answer; nothing here frees it. Its last
    // value, 2, is the port the answer is for.
    auto *key = static_cast<optics_inv_key *>(malloc(sizeof(optics_inv_key)));
    *key = optics_inv_key{0, 0, 2};
    const cpmi_answer a{ack, 0, nullptr, 0, nullptr, nullptr};
    // A fatal assertion leaves just this helper, and it needs a function returning void. That is
    // why fru_answer() and set_ids() return nothing, and why a test goes on after a failure in
    // them.
    ASSERT_EQ(0, hostos_cpmi_deliver_answer(HOSTOS_CPMI_REQ_REGISTER_FRU, &a, rc, key, with_handle ? 1 : 0));
    pump();
  }
  // Port 2 with its module's ids and empty identity blocks, for the reports alone.
  optics_ctx &blank_module() {
    optics_ctx &p = ctrl_->optics[2];
    // Both identity blocks are cleared, including the kind word of the second one. A test that
    // does not set that word therefore has the first block in use.
    memset(p.hw_info, 0, sizeof p.hw_info);
    memset(p.hw_info2, 0, sizeof p.hw_info2);
    // Ids already present are kept, so calling this again for another table row does not convert
    // over ids that are still held.
    if (p.module_eid.elem_count == 0) set_ids(p);
    return p;
  }
  // The module's ids as the description parse sets them, without a registration.
  void set_ids(optics_ctx &p) {
    // The two entities differ in their first number, 0x51 for the module and 0x52 for its IDPROM,
    // so a report sent to the wrong one of them is not found under the expected text.
    const inv_eid m = make_eid(0x51, 2), id = make_eid(0x52, 2);
    ASSERT_EQ(INV_UTIL_OK, inv_util_convert_eid_to_morl_eid(&m, &p.module_eid));
    ASSERT_EQ(INV_UTIL_OK, inv_util_convert_eid_to_morl_eid(&id, &p.idprom_eid));
  }
};

// ---- FRU answer ----

TEST_F(ReportTest, AnAcceptedFruCompletesTheEntryInItsOrder) {
  // Acknowledgements 1 and 3 both count as accepted for a FRU; the refusal test below covers 2 and
  // 4.
  for (uint32_t ack : {1u, 3u}) {
    SCOPED_TRACE("ack " + std::to_string(ack));
    reset_all();
    optics_ctx &p = module_in();
    p.bo_type = 5;
    hostos_cpmi_set_ack(HOSTOS_CPMI_REQ_REGISTER_FRU, nullptr, ack);
    optics_inv_register_fru(0, &p);
    pump();
    // The whole order is compared, not just the set of requests. The REGISTER_EID right before
    // REPORT_EEPROM belongs to the IDPROM entity, which has to be known to the service before data
    // is reported on it.
    const std::vector<int> want = {HOSTOS_CPMI_REQ_REGISTER_FRU,      HOSTOS_CPMI_REQ_REGISTER_EID,
                                   HOSTOS_CPMI_REQ_UPDATE_PREFIX,     HOSTOS_CPMI_REQ_REGISTER_EID,
                                   HOSTOS_CPMI_REQ_REPORT_EEPROM,     HOSTOS_CPMI_REQ_ADMIN_STATE,
                                   HOSTOS_CPMI_REQ_OPER_STATE,        HOSTOS_CPMI_REQ_POWER_ADMIN_STATE,
                                   HOSTOS_CPMI_REQ_POWER_OPER_STATE,  HOSTOS_CPMI_REQ_UPDATE_OID};
    EXPECT_EQ(want, request_log());
    const std::string ent = entity_text(p.module_eid, p.logical_slot);
    ASSERT_FALSE(ent.empty());
    char prefix[64];
    ASSERT_EQ(0, hostos_cpmi_prefix_get(ent.c_str(), prefix, sizeof prefix));
    EXPECT_STREQ("HundredGigE2/1/0/2-", prefix) << "rack 2, slot 1, controller 0 and the port without a translation";
    uint32_t states[4];
    ASSERT_EQ(0, hostos_cpmi_entity_states(ent.c_str(), states));
    // Compared as vectors so that a mismatch prints the four states together.
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 1, 2}), std::vector<uint32_t>(states, states + 4));
    char oid[64];
    // A result of 1 means that the request carried an OID; 0 would be a request without one and -1
    // no request. The value comes from the built-in table by the module's PID.
    EXPECT_EQ(1, hostos_cpmi_oid_get(ent.c_str(), oid, sizeof oid));
    EXPECT_STREQ("1.3.6.1.4.1.32473.39.1.1", oid);
    hostos_cpmi_eeprom e;
    ASSERT_EQ(0, hostos_cpmi_eeprom_get(entity_text(p.idprom_eid, p.logical_slot).c_str(), &e))
        << "the report names the IDPROM entity";
    EXPECT_EQ(1u, hostos_cpmi_eid_ack(entity_text(p.idprom_eid, p.logical_slot).c_str())) << "registered first";
    // The breakout type set before the registration must be remembered with the ids, so 5 has to
    // come back here.
    EXPECT_EQ(5u, p.eid_breakout_type);

    // Gives up the ids that this round's registration stored in the port, before the next round
    // registers the same port again.
    optics_inv_release_module_eids(&p);
  }
}

TEST_F(ReportTest, ARefusedFruIsRegisteredAgainASecondLaterFromAFreshDescription) {
  struct Row {
    uint32_t ack;
    int rc;
  };
  // The first two rows are refused by their acknowledgement. The third has an accepting
  // acknowledgement but return code 5, which shows that a failed return code outweighs the
  // acknowledgement.
  for (const Row r : {Row{2, 0}, Row{4, 0}, Row{1, 5}}) {
    SCOPED_TRACE("ack " + std::to_string(r.ack) + " rc " + std::to_string(r.rc));
    reset_all();
    optics_ctx &p = module_in();
    hostos_cpmi_set_ack(HOSTOS_CPMI_REQ_REGISTER_FRU, nullptr, r.ack);
    hostos_cpmi_set_rc(HOSTOS_CPMI_REQ_REGISTER_FRU, r.rc);
    optics_inv_register_fru(0, &p);
    // The request already sent keeps the result configured at that time, so switching to
    // acceptance here affects the retry alone. Doing this before the registration call would leave
    // nothing to retry.
    hostos_cpmi_set_ack(HOSTOS_CPMI_REQ_REGISTER_FRU, nullptr, 1);
    hostos_cpmi_set_rc(HOSTOS_CPMI_REQ_REGISTER_FRU, 0);
    const uint64_t t0 = hostos_clock_mono_ms();
    pump();
    // Just a lower bound: the retry may come later than one second after the refusal, but not
    // earlier.
    EXPECT_GE(hostos_clock_mono_ms() - t0, 1000u);
    EXPECT_TRUE(traced("optics_inv_err", "Inv cpmi fru type resp reg err cb"));
    // One refused request and one accepted retry. A third would mean that the accepted answer had
    // started another attempt.
    EXPECT_EQ(2u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_FRU));
    EXPECT_EQ(2u, hostos_invparser_ctl_calls(HOSTOS_INVPARSER_OP_OPEN)) << "the description is read again";
    EXPECT_EQ(1u, hostos_cpmi_eeprom_reports()) << "only the accepted registration completes the entry";
    EXPECT_EQ(1u, hostos_cpmi_frus());
    optics_inv_release_module_eids(&p);
  }
}

TEST_F(ReportTest, AnAnswerWithoutAHandleSendsNothingButStillSetsNamesAndSensors) {
  optics_ctx &p = module_in();
  // No registration has run in this test, so the ids are set by hand. The missing handle is then
  // the reason for the refusals, not missing ids.
  set_ids(p);
  fru_answer(1, 0, false);
  // Each step after the FRU answer checks the handle for itself and leaves its own trace, so one
  // refusal does not keep the following steps from running.
  for (const char *t : {"Update optics entity prefix failed, bad input", "Update optics eeprom failed, invalid input",
                        "Update optics admin state failed, invalid input", "Update optics oper state err, invalid input",
                        "Invalid input in optics power admin state",
                        "optics update power oper state failed, wrong input", "optics update EID OID, wrong input"})
    EXPECT_TRUE(traced("optics_inv_err", t)) << t;
  EXPECT_TRUE(request_log().empty());

  // An accepted FRU whose module has gone does nothing more.
  reset_all();
  // Cleared after reset_all() and before the answer arrives, since presence is checked when the
  // answer is handled. The reset also drops the traces and counts of the first half.
  p.state = 0;
  fru_answer(1, 0, true);
  EXPECT_TRUE(traced("optics_inv", "Inv cpmi port 2 not present"));
  EXPECT_TRUE(request_log().empty());
  EXPECT_EQ(0u, hostos_cpmi_names_sent());
}

TEST_F(ReportTest, ThePrefixNamesThePortBySpeedAndBreakout) {
  struct Row {
    uint32_t speed, bo;
    bool translate;
    const char *prefix;
  };
  // The breakout type can raise the name above the port speed: 100G with type 8 is named
  // TwoHundredGigE and 400G with type 14 EightHundredGigE, while 400G with type 8 stays
  // FourHundredGigE. A speed without a name, such as 12345, falls back to the form 2/1-PORT-5/9-.
  const Row rows[] = {
      {1000000, 0, false, "GigabitEthernet2/1/0/2-"},      {10000000, 0, false, "TenGigE2/1/0/2-"},
      {25000000, 0, false, "TwentyFiveGigE2/1/0/2-"},      {40000000, 0, false, "FortyGigE2/1/0/2-"},
      {50000000, 0, false, "FiftyGigE2/1/0/2-"},           {k100G, 0, true, "HundredGigE2/1/5/9-"},
      {k100G, 8, false, "TwoHundredGigE2/1/0/2-"},         {200000000, 0, false, "TwoHundredGigE2/1/0/2-"},
      {400000000, 0, false, "FourHundredGigE2/1/0/2-"},    {400000000, 14, false, "EightHundredGigE2/1/0/2-"},
      {400000000, 8, false, "FourHundredGigE2/1/0/2-"},    {800000000, 0, false, "EightHundredGigE2/1/0/2-"},
      {12345, 0, true, "2/1-PORT-5/9-"},
  };
  optics_ctx &p = module_in();
  set_ids(p);
  // Worked out once for the whole table, because the rows change speed, breakout and translation
  // but not the entity.
  const std::string ent = entity_text(p.module_eid, p.logical_slot);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.prefix);
    reset_all();
    // Speed, breakout and translation have to be in place before fru_answer(), because the prefix
    // is built while that answer is handled.
    g_speed_answer = r.speed;
    p.bo_type = r.bo;
    // Without a translation function the prefix uses controller 0 and the port's own number, 2.
    ctrl_->pd_ctrl_ops[OPTICS_CTRL_OP_TRANSLATE_SLOT_PORT] =
        r.translate ? reinterpret_cast<optics_pd_fn>(translate_5_9) : nullptr;
    fru_answer(1, 0, true);
    char prefix[64] = "";
    ASSERT_EQ(0, hostos_cpmi_prefix_get(ent.c_str(), prefix, sizeof prefix));
    EXPECT_STREQ(r.prefix, prefix);
  }
  // A rack the node id cannot carry: no prefix, the rest goes on.
  reset_all();
  card_->rack = 300;
  fru_answer(1, 0, true);
  EXPECT_TRUE(traced("optics_inv_err", "Nodeid extract rack fields failed for rack 300"));
  EXPECT_EQ(0u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_UPDATE_PREFIX));
  // The EEPROM report comes after the prefix in the order of steps, so its count shows that the
  // failed prefix did not end the sequence.
  EXPECT_EQ(1u, hostos_cpmi_eeprom_reports());
}

// ---- EEPROM report ----

TEST_F(ReportTest, EepromReportFields) {
  struct Row {
    const char *what;
    uint32_t first_party;
    const char *pid, *vid, *part, *rev, *type, *serial;
    uint32_t format, version;
    const char *want_pid, *want_vid, *want_desc, *want_serial;
    uint32_t count, v0, v1;
  };
  // First-party modules report PID and VID, others part number and revision; empty or unprintable
  // text becomes N/A. With format 0 the version word is split, so 0x0102 gives 1 and 2; with
  // format 1 it is sent whole, as 0x1234. Word 0, and 0xff in either of the low two bytes (0x01ff,
  // 0xff02), give no version at all.
  const Row rows[] = {
      {"first party", 1, "FP-PID", "V01", "PN-1", "A", "QSFP-100G-SR4", "SN1", 0, 0x0102, "FP-PID", "V01",
       "Tarvo QSFP-100G-SR4 Pluggable Optics Module", "SN1", 2, 1, 2},
      {"third party", 0, "FP-PID", "V01", "PN-3", "B", "QSFP-100G-LR4", "SN3", 1, 0x1234, "PN-3", "B",
       "Non-Tarvo QSFP-100G-LR4 Pluggable Optics Module", "SN3", 1, 0x1234, 0},
      {"third party without part number and revision", 0, "FP-PID", "V01", "", "\x01", "X", "SN4", 0, 0x01ff, "N/A",
       "N/A", "Non-Tarvo X Pluggable Optics Module", "SN4", 0, 0, 0},
      {"first party, unprintable texts", 1, "\x7f", "", "PN", "A", "", "\x02", 0, 0xff02, "N/A", "N/A",
       "Unknown Pluggable Optics Module", "N/A", 0, 0, 0},
      {"no version", 1, "P", "V", "PN", "A", "T", "S", 0, 0, "P", "V", "Tarvo T Pluggable Optics Module", "S", 0, 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    reset_all();
    optics_ctx &p = blank_module();
    // PID, VID, part number and revision are filled in for each row, whichever pair is expected,
    // so that taking the wrong pair shows up as a wrong text.
    put_text(p.hw_info, offsetof(hw_id_block, pid), r.pid);
    put_text(p.hw_info, offsetof(hw_id_block, vid), r.vid);
    put_text(p.hw_info, offsetof(hw_id_block, part_number), r.part);
    put_text(p.hw_info, offsetof(hw_id_block, revision), r.rev);
    put_text(p.hw_info, offsetof(hw_id_block, serial), r.serial);
    put_text(p.hw_info, offsetof(hw_id_block, manufacturer), "SIMOPTICS");
    put_word(p.hw_info, offsetof(hw_id_block, format), r.format);
    put_word(p.hw_info, offsetof(hw_id_block, version), r.version);
    put_word(p.hw_info, offsetof(hw_id_block, hw_version), 7);
    snprintf(p.optics_type_str, sizeof p.optics_type_str, "%s", r.type);
    p.first_party = r.first_party;
    optics_inv_report_eeprom(h_, &p);
    hostos_cpmi_eeprom e;
    ASSERT_EQ(0, hostos_cpmi_eeprom_get(entity_text(p.idprom_eid, p.logical_slot).c_str(), &e));
    EXPECT_STREQ(r.want_pid, e.pid);
    EXPECT_STREQ(r.want_vid, e.vid);
    EXPECT_STREQ(r.want_desc, e.description);
    EXPECT_STREQ(r.want_serial, e.serial);
    EXPECT_STREQ("SIMOPTICS", e.manufacturer);
    EXPECT_STREQ("N/A", e.na1);
    EXPECT_STREQ("N/A", e.na2);
    // The report has two revision fields that must agree. They are compared with each other
    // because the rows differ in where the revision comes from.
    EXPECT_STREQ(e.revision, e.revision2);
    EXPECT_EQ(7u, e.hw_version);
    // Fatal, because the loop below reads as many version entries as the row expects. Entries
    // beyond that count are not checked.
    ASSERT_EQ(r.count, e.version_count);
    const uint32_t want[2] = {r.v0, r.v1};
    for (uint32_t i = 0; i < r.count; ++i) EXPECT_EQ(want[i], e.version[i]) << i;
    // Compared in both directions: the trace must appear for a third-party module without a part
    // number and must be absent in the other rows.
    EXPECT_EQ(r.first_party == 0 && r.part[0] == '\0',
              traced("optics_inv", "Optics PID and Part No not programmed for 3rd party.Setting NA as PID for port 2"));
  }

  // The second block in use gives every text; a text without a terminator ends at the block's end; a type name
  // that fills its 64 bytes is read within them.
  reset_all();
  optics_ctx &p = blank_module();
  // Filling the block with a printable character removes the terminators, so a read that runs past
  // its field would show as extra S characters. The fields set below must be written after this.
  memset(p.hw_info2, 'S', sizeof p.hw_info2);
  put_text(p.hw_info2, offsetof(hw_id_block, pid), "SECOND");
  put_word(p.hw_info2, offsetof(hw_id_block, kind), OPTICS_HW_ID_KIND_SECOND);
  // Format and version would otherwise hold the fill bytes and be taken for a real version word.
  put_word(p.hw_info2, offsetof(hw_id_block, format), 0);
  put_word(p.hw_info2, offsetof(hw_id_block, version), 0);
  p.hw_info2[offsetof(hw_id_block, kind) - 1] = '\0';  // the serial runs from 150 up to here
  // Leaves no terminator inside the array. The expected description has exactly 64 T characters,
  // so reading beyond the array would make it longer.
  memset(p.optics_type_str, 'T', sizeof p.optics_type_str);
  p.first_party = 1;
  optics_inv_report_eeprom(h_, &p);
  hostos_cpmi_eeprom e;
  // No entity is named here; one report has been made since the reset, so there is no other it
  // could be.
  ASSERT_EQ(0, hostos_cpmi_eeprom_get(nullptr, &e));
  EXPECT_STREQ("SECOND", e.pid);
  EXPECT_EQ(std::string(63, 'S'), e.serial) << "the model keeps 63 characters of a long serial";
  EXPECT_EQ("Tarvo " + std::string(64, 'T') + " Pluggable Optics Module", e.description);
  memset(p.optics_type_str, 0, sizeof p.optics_type_str);

  // Refusals: no handle, and an IDPROM entity the service will not register.
  reset_all();
  optics_inv_report_eeprom(nullptr, &p);
  optics_inv_report_eeprom(h_, nullptr);
  // One refusal for the missing handle and one for the missing module, both with the same text,
  // hence the count instead of a plain search.
  EXPECT_EQ(2u, invtest::traced_count("optics_inv_err", "Update optics eeprom failed, invalid input"));
  // Makes the registration of the entity fail with 5, the code quoted in the trace. The report
  // must then be dropped, as the service does not know the entity.
  ASSERT_EQ(0, hostos_cpmi_ctl_fail(HOSTOS_CPMI_REQ_REGISTER_EID, HOSTOS_CTL_ANY, 5, 0, 1));
  optics_inv_report_eeprom(h_, &p);
  EXPECT_TRUE(traced("optics_inv_err", "EEPROM cpmi register eid for port 2 failed, err 0x5"));
  EXPECT_EQ(0u, hostos_cpmi_eeprom_reports());
}

TEST_F(ReportTest, ANewValidVersionWordIsStoredInTheBlockInUseAndReportedOnce) {
  struct Row {
    const char *what;
    uint32_t word;
    uint8_t b2133, b1172;
    bool second;
    bool reported;
  };
  // A word is taken when at least one of the two valid bytes is set, the word is not 0, neither of
  // its low two bytes is 0xff, and it differs from the word held, 0x0101. Each of the last five
  // rows breaks one of these conditions.
  const Row rows[] = {
      {"new word", 0x0203, 1, 0, false, true},         {"the other valid byte", 0x0203, 0, 1, false, true},
      {"second block in use", 0x0203, 1, 1, true, true}, {"word 0", 0, 1, 1, false, false},
      {"neither byte", 0x0203, 0, 0, false, false},     {"low byte 0xff", 0x02ff, 1, 0, false, false},
      {"second byte 0xff", 0xff03, 1, 0, false, false}, {"the word held", 0x0101, 1, 0, false, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    reset_all();
    optics_ctx &p = blank_module();
    put_word(p.hw_info, offsetof(hw_id_block, version), 0x0101);
    // Both blocks start with the same word, so a write to the block not in use is caught by the
    // check on the other block below.
    put_word(p.hw_info2, offsetof(hw_id_block, version), 0x0101);
    if (r.second) put_word(p.hw_info2, offsetof(hw_id_block, kind), OPTICS_HW_ID_KIND_SECOND);
    optics_hw_status_alarms rec{};
    rec.eeprom_version = r.word;
    rec.eeprom_valid2133 = r.b2133;
    rec.eeprom_valid1172 = r.b1172;
    optics_inv_eeprom_changed(&p, &rec);
    EXPECT_EQ(r.reported ? 1u : 0u, hostos_cpmi_eeprom_reports());
    const uint8_t *in_use = r.second ? p.hw_info2 : p.hw_info;
    const uint8_t *other = r.second ? p.hw_info : p.hw_info2;
    EXPECT_EQ(r.reported ? r.word : 0x0101u, word_at(in_use, offsetof(hw_id_block, version)));
    EXPECT_EQ(0x0101u, word_at(other, offsetof(hw_id_block, version)));
    if (!r.reported) continue;
    hostos_cpmi_eeprom e;
    ASSERT_EQ(0, hostos_cpmi_eeprom_get(nullptr, &e));
    // The format word is 0 after blank_module(), so 0x0203 is reported as the two numbers 2 and 3.
    ASSERT_EQ(2u, e.version_count);
    EXPECT_EQ(2u, e.version[0]);
    EXPECT_EQ(3u, e.version[1]);
    // The first call stored the word in the block in use, so the same record now matches the word
    // held and the count stays at 1.
    optics_inv_eeprom_changed(&p, &rec);
    EXPECT_EQ(1u, hostos_cpmi_eeprom_reports()) << "the same word again is not reported";
  }
  // There is nothing to check afterwards; the call just has to return when both arguments are
  // null.
  optics_inv_eeprom_changed(nullptr, nullptr);
}

// ---- Entity OID ----

TEST_F(ReportTest, TheOidComesFromTheFirstMatchingRow) {
  // A-PID stands before A-PID-EXT on purpose: for the PID A-PID-EXT in the second block, the
  // prefix match takes the first row and its 1.1, although a later row matches exactly. The row
  // with an empty PID and a null OID ends the table.
  const optics_inv_oid_row table[] = {{"A-PID", "1.1"}, {"B-PID", "2.2"}, {"A-PID-EXT", "3.3"}, {"", nullptr}};
  // A table holding nothing but its end row still leads to a request, sent without an OID. A
  // filled table without a match sends nothing.
  const optics_inv_oid_row empty[] = {{"", nullptr}};
  struct Row {
    const char *what;
    const optics_inv_oid_row *table;
    const char *pid, *pid2;  // pid2: the second block's PID, in use when given
    int sent;                // 1 with OID, 0 without, -1 nothing
    const char *oid;
  };
  const Row rows[] = {
      {"exact match", table, "B-PID", nullptr, 1, "2.2"},
      {"no prefix match in the first block", table, "B-PID-X", nullptr, -1, nullptr},
      {"prefix match in the second block, first row wins", table, "OTHER", "A-PID-EXT", 1, "1.1"},
      {"no match in the second block", table, "A-PID", "C-PID", -1, nullptr},
      {"empty table", empty, "ANY", nullptr, 0, nullptr},
      {"the built-in table", optics_inv_oid_table, "SIM-400G-ZR", nullptr, 1, "1.3.6.1.4.1.32473.39.1.3"},
  };
  optics_ctx &p = blank_module();
  const std::string ent = entity_text(p.module_eid, p.logical_slot);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    reset_all();
    // Clears the identity blocks again, since a PID or kind word left from the previous row would
    // keep the second block in use.
    blank_module();
    put_text(p.hw_info, offsetof(hw_id_block, pid), r.pid);
    if (r.pid2 != nullptr) {
      put_text(p.hw_info2, offsetof(hw_id_block, pid), r.pid2);
      put_word(p.hw_info2, offsetof(hw_id_block, kind), OPTICS_HW_ID_KIND_SECOND);
    }
    optics_inv_update_oid(h_, &p, r.table);
    char oid[64] = "";
    EXPECT_EQ(r.sent, hostos_cpmi_oid_get(ent.c_str(), oid, sizeof oid));
    if (r.sent == 1) {
      EXPECT_STREQ(r.oid, oid);
    }
    // The trace quotes the PID of the first block, also in rows where the second block is used for
    // the match: the row OTHER with A-PID-EXT sends 1.1 but traces OTHER.
    if (r.sent < 0)
      EXPECT_TRUE(traced("optics_inv", std::string("cpmi update OID -- PID not found (") + r.pid + ")"));
    else
      EXPECT_TRUE(traced("optics_inv", std::string("cpmi update EID OID : PID (") + r.pid + ") rc 0."));
  }
  optics_inv_update_oid(nullptr, &p, table);
  EXPECT_TRUE(traced("optics_inv_err", "optics update EID OID, wrong input"));
}

// ---- FPD data ----

class FpdTest : public ReportTest {
 protected:
  void set_callbacks() override {
    // Keeps the base callbacks, which the FRU and entity answers need, and adds the service's data
    // request and the response to a report.
    ReportTest::set_callbacks();
    cpmi_set_get_fpga_data_callback(h_, optics_inv_cpmi_get_fpga_data_cb);
    cpmi_set_resp_report_fpga_data_callback(h_, optics_inv_cpmi_resp_report_fpga_data_cb);
  }
  void SetUp() override {
    ReportTest::SetUp();
    uint16_t pair[2] = {0, 0};
    // The platform call fills the card's slot and rack as well as the pair. The first value of the
    // pair is the rack and the second the slot, and add_device() puts both into the device ids.
    ASSERT_EQ(0, optics_platform_get_rack_slot(card_->board_type, 0, &card_->slot, &card_->rack, pair));
    rack_ = pair[0];
    // The count must match the devices added below, which take the indexes 0 and 1 of the shared
    // device table.
    optics_fpd_devs()->fpd_count = 2;
    add_device(0, "MIFPGA", OPTICS_FPD_DEV_MAIN_FPGA, pair);
    add_device(1, "QDD_FW_C0_P03", 7, pair);
  }
  void add_device(uint32_t i, const char *name, uint32_t type, const uint16_t pair[2]) {
    optics_fpd_data &d = optics_fpd_devs()->fpd_data[i];
    // Starts from an empty record, so flags, init state and re-registration count left by an
    // earlier test do not carry over.
    d = optics_fpd_data{};
    d.eid = make_eid(0x90, i);
    d.eid.rack = pair[0];
    d.eid.slot = pair[1];
    snprintf(d.name, sizeof d.name, "%s", name);
    d.name_len = (uint8_t)strlen(name);
    d.dev_type = type;
    d.reported_flag = 1;
    // The version numbers and the state are all different, so two fields swapped on their way into
    // a report would be noticed.
    d.hw_version[0] = 3;
    d.hw_version[1] = 4;
    d.running_version[0] = 1;
    d.running_version[1] = 2;
    d.installed_version[0] = 5;
    d.installed_version[1] = 6;
    d.fpd_state = 9;
  }
  std::string device_text(uint32_t i) {
    morl_eid m{};
    // Not a fatal assertion, because those cannot be used in a function that returns a value.
    EXPECT_EQ(INV_UTIL_OK, inv_util_convert_eid_to_morl_eid(&optics_fpd_devs()->fpd_data[i].eid, &m));
    // Reports are filed under the card's rack, so the rack is set here and its presence bit with
    // it; without that bit the field would not count as present.
    m.rack = rack_;
    m.present |= MORL_EID_HAS_RACK;
    // Copied into a std::string before the id is freed, so the returned text does not depend on
    // the id's memory.
    std::string t = inv_util_dump_morl_eid_to_string(&m);
    inv_util_free_morl_tsi(&m);
    return t;
  }
  // An entity-id answer for device i with one acknowledgement.
  void eid_answer(uint32_t i, uint32_t ack) {
    morl_eid m{};
    ASSERT_EQ(INV_UTIL_OK, inv_util_convert_eid_to_morl_eid(&optics_fpd_devs()->fpd_data[i].eid, &m));
    // One entity and one acknowledgement in parallel arrays of length 1. Entity answers carry
    // their result there, not in the leading field that the FRU answer uses.
    const cpmi_answer a{0, 1, &m, 1, &ack, nullptr};
    ASSERT_EQ(0, hostos_cpmi_deliver_answer(HOSTOS_CPMI_REQ_REGISTER_EID, &a, 0, nullptr, 1));
    inv_util_free_morl_tsi(&m);
    pump();
  }
  uint32_t rack_ = 0;
};

TEST_F(FpdTest, AReportCarriesTheDeviceRecordWithTheCardsRack) {
  ctx_->cpmi_connected = 0;
  EXPECT_EQ(-1, optics_inv_cpmi_report_fpd_data(h_, ctx_, &optics_fpd_devs()->fpd_data[1]));
  EXPECT_TRUE(traced("optics_inv_err", "Cannot report FPD data due to missing CPMI connection"));
  EXPECT_EQ(0u, hostos_cpmi_fpga_reports());
  ctx_->cpmi_connected = 1;
  // Set to a value other than zero so that the check on the report's flags proves they were
  // copied.
  optics_fpd_devs()->fpd_data[1].attr_flags = OPTICS_FPD_ATTR_HIDDEN;
  ASSERT_EQ(0, optics_inv_cpmi_report_fpd_data(h_, ctx_, &optics_fpd_devs()->fpd_data[1]));
  cpmi_fpga_data d{};
  ASSERT_EQ(0, hostos_cpmi_fpga_get(device_text(1).c_str(), &d));
  EXPECT_EQ(1u, d.flag);
  EXPECT_EQ(3u, d.hw_major);
  EXPECT_EQ(4u, d.hw_minor);
  EXPECT_EQ(1u, d.running_major);
  EXPECT_EQ(2u, d.running_minor);
  EXPECT_EQ(5u, d.installed_major);
  EXPECT_EQ(6u, d.installed_minor);
  EXPECT_EQ(9u, d.fpd_state);
  EXPECT_EQ(OPTICS_FPD_ATTR_HIDDEN, d.attr_flags);
  // An id without levels makes the conversion fail after the connection check has passed, which
  // reaches the second way a report can end early.
  optics_fpd_devs()->fpd_data[1].eid.level_count = 0;  // does not convert
  EXPECT_NE(0, optics_inv_cpmi_report_fpd_data(h_, ctx_, &optics_fpd_devs()->fpd_data[1]));
  EXPECT_TRUE(traced("optics_inv_err", "optics_inv_cpmi_report_fpd_data(): inv_util_convert_eid_to_morl_eid failed"));
  // Still the one report from the successful call; the failed conversion added none.
  EXPECT_EQ(1u, hostos_cpmi_fpga_reports());
}

TEST_F(FpdTest, TheServicesRequestIsAnsweredWithItsIdOnlyForAKnownDevice) {
  morl_eid known{}, unknown{};
  ASSERT_EQ(INV_UTIL_OK, inv_util_convert_eid_to_morl_eid(&optics_fpd_devs()->fpd_data[0].eid, &known));
  // The devices were added under 0x90, so an id under 0x91 converts well but belongs to none of
  // them.
  const inv_eid other = make_eid(0x91, 0);
  ASSERT_EQ(INV_UTIL_OK, inv_util_convert_eid_to_morl_eid(&other, &unknown));
  // Three requests with different ids go in, and the id tells which was answered: 77 for the known
  // device, while 78 and 79 leave just a trace.
  ASSERT_EQ(0, hostos_cpmi_deliver_get_fpga_data(&known, 77));
  ASSERT_EQ(0, hostos_cpmi_deliver_get_fpga_data(&unknown, 78));
  ASSERT_EQ(0, hostos_cpmi_deliver_get_fpga_data(nullptr, 79));
  pump();
  ASSERT_EQ(1u, hostos_cpmi_fpga_answers());
  uint32_t id = 0;
  char text[256];
  cpmi_fpga_data d{};
  ASSERT_EQ(0, hostos_cpmi_fpga_answer_get(0, &id, text, &d));
  EXPECT_EQ(77u, id);
  // Unlike a report, the answer repeats the entity without replacing its rack, so it is compared
  // with the plain text of the request and not with device_text().
  EXPECT_STREQ(inv_util_dump_morl_eid_to_string(&known), text) << "the entity as requested";
  EXPECT_EQ(3u, d.hw_major);
  EXPECT_EQ(9u, d.fpd_state);
  EXPECT_TRUE(traced("optics_inv_err", "optics_inv_cpmi_get_fpga_data_cb(): Failed to get FPD data for"));
  EXPECT_TRUE(traced("optics_inv_err", "optics_inv_cpmi_get_fpga_data_cb(): NULL message"));
  inv_util_free_morl_tsi(&known);
  inv_util_free_morl_tsi(&unknown);
}

TEST_F(FpdTest, TheFirstAcceptedReportMakesTheDeviceReadyAndStartsTheCardInit) {
  optics_fpd_data &d = optics_fpd_devs()->fpd_data[0];
  const std::string kCardInit = "FPD init started for card in";
  ASSERT_EQ(0, optics_inv_cpmi_report_fpd_data(h_, ctx_, &d));
  pump();
  EXPECT_EQ((uint32_t)OPTICS_FPD_INIT_READY, d.init_state);
  EXPECT_EQ(1u, invtest::traced_count("optics_inv", kCardInit));
  EXPECT_TRUE(traced("optics_inv", "CPMI report_fpga_data_cb response ack OK for MIFPGA FPD in"));

  // An accepted answer moves a device to ready when it has not got that far yet. It must not take
  // a finished device back, or its init would start again.
  d.init_state = OPTICS_FPD_INIT_DONE;
  ASSERT_EQ(0, optics_inv_cpmi_report_fpd_data(h_, ctx_, &d));
  pump();
  EXPECT_EQ((uint32_t)OPTICS_FPD_INIT_DONE, d.init_state);
  EXPECT_EQ(1u, invtest::traced_count("optics_inv", kCardInit)) << "a done device stays done";

  d.init_state = OPTICS_FPD_INIT_NOT_READY;
  hostos_cpmi_set_ack(HOSTOS_CPMI_REQ_REPORT_FPGA, nullptr, 2);
  ASSERT_EQ(0, optics_inv_cpmi_report_fpd_data(h_, ctx_, &d));
  // Changed between the two reports and before pump(), so both failures are handled in one go: the
  // first report was sent with acknowledgement 2 and return code 0, the second with return code 3.
  hostos_cpmi_set_rc(HOSTOS_CPMI_REQ_REPORT_FPGA, 3);
  ASSERT_EQ(0, optics_inv_cpmi_report_fpd_data(h_, ctx_, &d));
  pump();
  EXPECT_TRUE(traced("optics_inv_err", "CPMI report_fpga_data_cb response ack with failure code 2"));
  EXPECT_TRUE(traced("optics_inv_err", "CPMI report_fpga_data_cb response CAPI returned failure (rc = 0x3"));
  EXPECT_EQ((uint32_t)OPTICS_FPD_INIT_NOT_READY, d.init_state);

  // An accepted answer naming no device.
  const inv_eid other = make_eid(0x91, 0);
  morl_eid m{};
  ASSERT_EQ(INV_UTIL_OK, inv_util_convert_eid_to_morl_eid(&other, &m));
  // For a report's answer the leading field is the acknowledgement and the last one names the
  // entity. Here the answer is accepted, so the search for the device is reached and fails.
  const cpmi_answer a{1, 0, nullptr, 0, nullptr, &m};
  ASSERT_EQ(0, hostos_cpmi_deliver_answer(HOSTOS_CPMI_REQ_REPORT_FPGA, &a, 0, nullptr, 1));
  pump();
  EXPECT_TRUE(traced("optics_inv_err", "optics_inv_cpmi_resp_report_fpga_data_cb(): Cannot find FPD data for"));
  EXPECT_EQ(1u, invtest::traced_count("optics_inv", kCardInit));
  inv_util_free_morl_tsi(&m);
}

TEST_F(FpdTest, AnAcceptedDeviceIsShownByItsInstanceAndReported) {
  struct Row {
    uint32_t device;
    uint32_t present;
    bool hidden;
  };
  // Device 1 (type 7) is instance 5; device 0 (the main FPGA) instance 0.
  for (const Row r : {Row{1, 0, true}, Row{1, 1, false}, Row{0, 1, false}, Row{0, 0, true}}) {
    SCOPED_TRACE("device " + std::to_string(r.device) + " present " + std::to_string(r.present));
    reset_all();
    optics_fpd_devs()->fpga_inst[r.device == 1 ? 5 : 0].present = r.present;
    // Starts with the opposite of the expected flag, so the handler has to set it in one case and
    // clear it in the other.
    optics_fpd_devs()->fpd_data[r.device].attr_flags = r.hidden ? 0 : OPTICS_FPD_ATTR_HIDDEN;
    // Acknowledgement 4 counts as accepted for an entity id, although it is a refusal for a FRU.
    eid_answer(r.device, 4);
    EXPECT_EQ(r.hidden, (optics_fpd_devs()->fpd_data[r.device].attr_flags & OPTICS_FPD_ATTR_HIDDEN) != 0);
    cpmi_fpga_data d{};
    ASSERT_EQ(0, hostos_cpmi_fpga_get(device_text(r.device).c_str(), &d));
    // The report must already carry the new flag, so the flag has to be updated before the report
    // is sent.
    EXPECT_EQ(r.hidden ? OPTICS_FPD_ATTR_HIDDEN : 0, d.attr_flags);
    EXPECT_EQ(r.hidden, traced("optics_inv", "QDD FW upgrade not supported"));
  }
  // A device type without a map index is left alone.
  reset_all();
  optics_fpd_devs()->fpd_data[1].dev_type = OPTICS_FPD_DEV_NONE;
  eid_answer(1, 1);
  EXPECT_TRUE(traced("optics_inv_err", "No instance found for device type 40"));
  EXPECT_EQ(0u, hostos_cpmi_fpga_reports());
}

TEST_F(FpdTest, ARefusedDeviceIsRegisteredAgainAfterTwoSecondsTenTimes) {
  optics_fpd_data &d = optics_fpd_devs()->fpd_data[1];
  for (uint32_t round = 1; round <= 10; ++round) {
    const uint64_t t0 = hostos_clock_mono_ms();
    eid_answer(1, 2);
    // The delivered answer is not itself a request, so the count of registrations equals the
    // number of retries, as does the device's own counter.
    EXPECT_EQ(round, d.rereg_count);
    EXPECT_GE(hostos_clock_mono_ms() - t0, 2000u);
    EXPECT_EQ(round, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_EID));
  }
  EXPECT_TRUE(traced("optics_inv", "CPMI Re-register QDD_FW_C0_P03 in"));
  // The refusal in round 10 arrives while the counter is still 9, which is why the trace speaks of
  // attempt 9.
  EXPECT_TRUE(traced("optics_inv_err", "CPMI EID re-registration #9 failed for QDD_FW_C0_P03"));
  // The eleventh refusal finds the counter at its limit of 10 and sends no further request.
  eid_answer(1, 2);
  EXPECT_EQ(10u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_EID));
  EXPECT_TRUE(traced("optics_inv_err", "CPMI Re-registration attempt of QDD_FW_C0_P03 in"));
  // Running out of attempts does not shut the device out: a later acceptance is still handled and
  // traced with the counter's value, 10.
  eid_answer(1, 1);
  EXPECT_TRUE(traced("optics_inv", "CPMI EID re-registration #10 went OK for QDD_FW_C0_P03"));

  // Not connected: no further attempt.
  reset_all();
  // Put back to 0 so that the missing connection, and not the used-up attempts, is what prevents
  // the retry.
  d.rereg_count = 0;
  ctx_->cpmi_connected = 0;
  eid_answer(1, 2);
  EXPECT_EQ(0u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_EID));
  EXPECT_EQ(0u, d.rereg_count);
}

}  // namespace
