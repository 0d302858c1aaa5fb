// The FEC texts of the four sides: the mode and type words, where a failure stops and what it leaves, and the
// reports; the current parser keeps each word in an 8-byte buffer, the older one decides words of any length by
// their leading characters and has its own report texts ("Uknown").
#include <string.h>

#include <string>
#include <vector>

#include "vega_test.h"

namespace {

// Supplies two starting points. fresh() returns a record holding plain defaults, while rules_
// holds the defaults with a different HRX pair and is rebuilt before each test.
class FecText : public vegatest::VegaTest {
 protected:
  // The defaults of a record whose every byte was set first: the setter must clear them all, padding included.
  vega_rules fresh() {
    vega_rules r;
    memset(&r, 0x5a, sizeof r);
    EXPECT_EQ(vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &r), 0);
    return r;
  }
  void SetUp() override {
    VegaTest::SetUp();
    reset();
  }
  void reset() {
    ASSERT_EQ(vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &rules_), 0);
    // A pair that the defaults do not hold, so a side left alone shows.
    rules_.hrx.fec = {VEGA_FEC_MODE_DECODE, VEGA_FEC_TYPE_FIRECODE};
  }
  // Shared by the tests of the older parser. A test that parses more than once calls reset()
  // between attempts, because accepted words stay in the record.
  vega_rules rules_{};
};

// The texts are passed in the order HRX, LTX, LRX, HTX. Each is a mode, optionally followed by "+"
// and a type, and a single letter is enough for the mode.
TEST_F(FecText, ShortWordsParseInTheirSideOrder) {
  vega_rules r = fresh();
  // The B text for LTX carries no type, so a value other than the default is placed here to show
  // whether the parser leaves it alone.
  r.ltx.fec.type = VEGA_FEC_TYPE_FIRECODE;
  EXPECT_EQ(vega_interface_rules_set_fec(&r, "E+544", "B", "P", "D+528"), 0);
  EXPECT_EQ(r.hrx.fec.mode, VEGA_FEC_MODE_ENCODE);
  EXPECT_EQ(r.hrx.fec.type, VEGA_FEC_TYPE_RS544);
  EXPECT_EQ(r.ltx.fec.mode, VEGA_FEC_MODE_BYPASS);
  EXPECT_EQ(r.ltx.fec.type, VEGA_FEC_TYPE_FIRECODE);  // unchanged by B
  EXPECT_EQ(r.lrx.fec.mode, VEGA_FEC_MODE_PASSTHROUGH);
  EXPECT_EQ(r.htx.fec.mode, VEGA_FEC_MODE_DECODE);
  EXPECT_EQ(r.htx.fec.type, VEGA_FEC_TYPE_RS528);
  // A second parse on the same record replaces earlier results: LRX goes from passthrough to
  // encode and takes a type as well.
  EXPECT_EQ(vega_interface_rules_set_fec(&r, "B", "B", "E+FC", "B"), 0);
  EXPECT_EQ(r.lrx.fec.mode, VEGA_FEC_MODE_ENCODE);
  EXPECT_EQ(r.lrx.fec.type, VEGA_FEC_TYPE_FIRECODE);
}

// Covers the refusals of the current parser, the report each one gives, and how much of the record
// has changed by then.
VEGA_CURRENT_TEST_F(FecText, BadTextsReportAndKeepWhatWasAlreadySet) {
  struct Case {
    const char *hrx, *ltx;
    const char *report;
  };
  // An empty text reports the missing type, not the missing mode. The reports also quote different
  // parts: an unknown mode is shown with the full text, as in "ENCODE12+544", but an unknown type
  // is shown alone, as in "RS544XXX".
  const Case cases[] = {
      {"X+544", "B", "vega_interface_rules_set_fec: [CRITICAL]Unknown FEC mode X\n"},
      {"E", "B", "vega_interface_rules_set_fec: [CRITICAL]Can't parse the input FEC type\n"},
      {"E+", "B", "vega_interface_rules_set_fec: [CRITICAL]Can't parse the input FEC type\n"},
      {"+544", "B", "vega_interface_rules_set_fec: [CRITICAL]Can't parse the input FEC mode\n"},
      {"", "B", "vega_interface_rules_set_fec: [CRITICAL]Can't parse the input FEC type\n"},
      {"E+Z", "B", "vega_interface_rules_set_fec: [CRITICAL]Unknown FEC type Z\n"},
      // Mode and type texts live in 8-byte buffers: 8 characters are refused.
      {"ENCODE12+544", "B", "vega_interface_rules_set_fec: [CRITICAL]Unknown FEC mode ENCODE12+544\n"},
      {"E+RS544XXX", "B", "vega_interface_rules_set_fec: [CRITICAL]Unknown FEC type RS544XXX\n"},
      {"B", "BYPASS_X", "vega_interface_rules_set_fec: [CRITICAL]Unknown FEC mode BYPASS_X\n"},
  };
  for (const Case &c : cases) {
    hostos_phyhost_log_clear();
    vega_rules r = fresh();
    EXPECT_EQ(vega_interface_rules_set_fec(&r, c.hrx, c.ltx, "B", "B"), -1) << c.hrx;
    // Exactly one report means that parsing stops at the first failure instead of going on to the
    // other sides.
    ASSERT_EQ(logs().size(), 1u) << c.hrx;
    EXPECT_EQ(logs()[0], c.report);
  }
  // Seven characters is the limit: accepted.
  vega_rules r = fresh();
  // Seven characters and the terminating null fill the 8-byte buffer. The extra characters do not
  // matter: "5444444" is still RS544 and "F000000" is still Firecode.
  EXPECT_EQ(vega_interface_rules_set_fec(&r, "ENCODE1+5444444", "BYPASS1", "B", "DECODE1+F000000"), 0);
  EXPECT_EQ(r.hrx.fec.mode, VEGA_FEC_MODE_ENCODE);
  EXPECT_EQ(r.hrx.fec.type, VEGA_FEC_TYPE_RS544);
  EXPECT_EQ(r.htx.fec.mode, VEGA_FEC_MODE_DECODE);
  EXPECT_EQ(r.htx.fec.type, VEGA_FEC_TYPE_FIRECODE);

  // The unknown mode comes after the type was stored; a failure on a later side keeps the earlier ones.
  r = fresh();
  // Starting from Firecode makes the store visible: the type becomes RS544 although the X mode is
  // then refused, and the mode keeps its default.
  r.hrx.fec.type = VEGA_FEC_TYPE_FIRECODE;
  EXPECT_EQ(vega_interface_rules_set_fec(&r, "X+544", "B", "B", "B"), -1);
  EXPECT_EQ(r.hrx.fec.type, VEGA_FEC_TYPE_RS544);
  EXPECT_EQ(r.hrx.fec.mode, VEGA_FEC_MODE_BYPASS);
  r = fresh();
  // The third text fails on its mode Q. HRX and LTX are already set, LRX has taken the Firecode
  // type, and HTX is never reached, so its mode stays at the default bypass.
  EXPECT_EQ(vega_interface_rules_set_fec(&r, "D+528", "P", "Q+FC", "E+544"), -1);
  EXPECT_EQ(r.hrx.fec.mode, VEGA_FEC_MODE_DECODE);
  EXPECT_EQ(r.ltx.fec.mode, VEGA_FEC_MODE_PASSTHROUGH);
  EXPECT_EQ(r.lrx.fec.type, VEGA_FEC_TYPE_FIRECODE);
  EXPECT_EQ(r.htx.fec.mode, VEGA_FEC_MODE_BYPASS);

  hostos_phyhost_log_clear();
  r = fresh();
  const vega_rules before = r;
  // The first text is valid, yet nothing may change: all pointers are checked before any side is
  // parsed. The memcmp covers the whole record, not just the FEC fields.
  EXPECT_EQ(vega_interface_rules_set_fec(&r, "E+544", nullptr, "B", "B"), -1);
  EXPECT_EQ(memcmp(&r, &before, sizeof r), 0);
  ASSERT_EQ(logs().size(), 1u);
  EXPECT_EQ(logs()[0], "vega_interface_rules_set_fec: [CRITICAL]Input arguments cannot be NULL\n");
}

// Extends word to len characters with fill. A word that is already long enough is returned as it
// is, which also keeps the unsigned subtraction from wrapping around.
std::string pad(const std::string &word, size_t len, char fill) {
  return word.size() >= len ? word : word + std::string(len - word.size(), fill);
}

// One text for HRX with the return code, the mode and type the record must hold afterwards, and
// the report without its function-name prefix.
struct FecCase {
  std::string text;
  int rc;
  VEGA_FEC_MODE mode;
  VEGA_FEC_TYPE type;
  std::string log;  // "" for none
};

// Runs the older parser over one side at a time, with short words and with words far longer than 8
// characters.
VEGA_OLDER_TEST_F(FecText, OneSideTable) {
  // "ENCODE" followed by 14 X characters, which must still be taken as encode.
  const std::string long_mode = pad("ENCODE", 20, 'X');
  // Every row starts from decode and Firecode, so that pair in a failing row means nothing was
  // stored. "QNCODE+RS528" ends with RS528 because the type is stored before the mode is judged.
  // Bypass and passthrough ignore whatever type follows. Matching is case-sensitive, the "RS"
  // prefix is optional, and text after a second "+" has no effect. Reports quote at most seven
  // characters of a long word, so the 20-character XY word appears as "XYYYYYY".
  const std::vector<FecCase> cases = {
      {"BYPASS+XYZ", 0, VEGA_FEC_MODE_BYPASS, VEGA_FEC_TYPE_FIRECODE, ""},
      {"BYPASS", 0, VEGA_FEC_MODE_BYPASS, VEGA_FEC_TYPE_FIRECODE, ""},
      {"PZ+RS528", 0, VEGA_FEC_MODE_PASSTHROUGH, VEGA_FEC_TYPE_FIRECODE, ""},
      {"ENCODE", -1, VEGA_FEC_MODE_DECODE, VEGA_FEC_TYPE_FIRECODE, "[CRITICAL]Can't parse the input FEC type\n"},
      {"ENCODE+", -1, VEGA_FEC_MODE_DECODE, VEGA_FEC_TYPE_FIRECODE, "[CRITICAL]Can't parse the input FEC type\n"},
      {"+RS544", -1, VEGA_FEC_MODE_DECODE, VEGA_FEC_TYPE_FIRECODE, "[CRITICAL]Can't parse the input FEC mode\n"},
      {"+", -1, VEGA_FEC_MODE_DECODE, VEGA_FEC_TYPE_FIRECODE, "[CRITICAL]Can't parse the input FEC type\n"},
      {"", -1, VEGA_FEC_MODE_DECODE, VEGA_FEC_TYPE_FIRECODE, "[CRITICAL]Can't parse the input FEC type\n"},
      {"ENCODE+XY", -1, VEGA_FEC_MODE_DECODE, VEGA_FEC_TYPE_FIRECODE, "[CRITICAL]Uknown FEC type XY\n"},
      {"ENCODE+RSX", -1, VEGA_FEC_MODE_DECODE, VEGA_FEC_TYPE_FIRECODE, "[CRITICAL]Uknown FEC type RSX\n"},
      {"ENCODE+RS", -1, VEGA_FEC_MODE_DECODE, VEGA_FEC_TYPE_FIRECODE, "[CRITICAL]Uknown FEC type RS\n"},
      {"ENCODE+rs544", -1, VEGA_FEC_MODE_DECODE, VEGA_FEC_TYPE_FIRECODE, "[CRITICAL]Uknown FEC type rs544\n"},
      {"QNCODE+RS528", -1, VEGA_FEC_MODE_DECODE, VEGA_FEC_TYPE_RS528, "[CRITICAL]Uknown FEC mode QNCODE\n"},
      {"encode+RS544", -1, VEGA_FEC_MODE_DECODE, VEGA_FEC_TYPE_RS544, "[CRITICAL]Uknown FEC mode encode\n"},
      {"ENCODE+RS544", 0, VEGA_FEC_MODE_ENCODE, VEGA_FEC_TYPE_RS544, ""},
      {"ENCODE+544", 0, VEGA_FEC_MODE_ENCODE, VEGA_FEC_TYPE_RS544, ""},
      {"ENCODE+RS528", 0, VEGA_FEC_MODE_ENCODE, VEGA_FEC_TYPE_RS528, ""},
      {"E+528", 0, VEGA_FEC_MODE_ENCODE, VEGA_FEC_TYPE_RS528, ""},
      {"DECODE+F", 0, VEGA_FEC_MODE_DECODE, VEGA_FEC_TYPE_FIRECODE, ""},
      {"DECODE+FC", 0, VEGA_FEC_MODE_DECODE, VEGA_FEC_TYPE_FIRECODE, ""},
      {"ENCODE+FC+RS544", 0, VEGA_FEC_MODE_ENCODE, VEGA_FEC_TYPE_FIRECODE, ""},
      // Words of 20 characters are decided by their leading characters, as short ones are.
      {pad("BYPASS", 20, 'S') + "+" + pad("XYZ", 20, 'Z'), 0, VEGA_FEC_MODE_BYPASS, VEGA_FEC_TYPE_FIRECODE, ""},
      {pad("PZ", 20, 'Z') + "+RS528", 0, VEGA_FEC_MODE_PASSTHROUGH, VEGA_FEC_TYPE_FIRECODE, ""},
      {long_mode, -1, VEGA_FEC_MODE_DECODE, VEGA_FEC_TYPE_FIRECODE, "[CRITICAL]Can't parse the input FEC type\n"},
      {"+" + pad("RS544", 20, '4'), -1, VEGA_FEC_MODE_DECODE, VEGA_FEC_TYPE_FIRECODE,
       "[CRITICAL]Can't parse the input FEC mode\n"},
      {long_mode + "+" + pad("XY", 20, 'Y'), -1, VEGA_FEC_MODE_DECODE, VEGA_FEC_TYPE_FIRECODE,
       "[CRITICAL]Uknown FEC type XYYYYYY\n"},
      {pad("QNCODE", 20, 'Q') + "+" + pad("RS528", 20, '8'), -1, VEGA_FEC_MODE_DECODE, VEGA_FEC_TYPE_RS528,
       "[CRITICAL]Uknown FEC mode QNCODEQ\n"},
      {long_mode + "+" + pad("RS544", 20, '4'), 0, VEGA_FEC_MODE_ENCODE, VEGA_FEC_TYPE_RS544, ""},
      {long_mode + "+" + pad("544", 20, '4'), 0, VEGA_FEC_MODE_ENCODE, VEGA_FEC_TYPE_RS544, ""},
      {pad("DECODE", 20, 'D') + "+" + pad("FC", 20, 'C'), 0, VEGA_FEC_MODE_DECODE, VEGA_FEC_TYPE_FIRECODE, ""},
  };
  for (const FecCase &c : cases) {
    SCOPED_TRACE(c.text);
    // Without this, values stored by one row would become the starting values of the next and hide
    // whether a text changed anything.
    reset();
    hostos_phyhost_log_clear();
    // The other three sides get a text that always parses, so the return code and any report come
    // from the HRX text.
    EXPECT_EQ(vega_interface_rules_set_fec(&rules_, c.text.c_str(), "BYPASS", "BYPASS", "BYPASS"), c.rc);
    EXPECT_EQ(rules_.hrx.fec.mode, c.mode);
    EXPECT_EQ(rules_.hrx.fec.type, c.type);
    const std::vector<std::string> got = logs();
    if (c.log.empty()) {
      EXPECT_TRUE(got.empty());
    } else {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], "vega_interface_rules_set_fec: " + c.log);
    }
  }
}

// The four sides' pairs in the order HRX, LTX, LRX, HTX.
std::vector<vega_fec_rules_t> sides(const vega_rules &r) { return {r.hrx.fec, r.ltx.fec, r.lrx.fec, r.htx.fec}; }

// Compares mode and type field by field. want may hold at most four entries, since its length
// drives the loop over the four sides. The traced index runs from 0 for HRX to 3 for HTX.
void expect_sides(const vega_rules &r, const std::vector<vega_fec_rules_t> &want) {
  const std::vector<vega_fec_rules_t> got = sides(r);
  for (size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(got[k].mode, want[k].mode);
    EXPECT_EQ(got[k].type, want[k].type);
  }
}

// Gives each side its own text, so a result stored in the wrong side is noticed.
VEGA_OLDER_TEST_F(FecText, SidesInOrderAndWhereAFailureStops) {
  // "PASSTHROUGH" has no type, so LRX is expected to keep RS544, the type it had from the
  // defaults.
  ASSERT_EQ(vega_interface_rules_set_fec(&rules_, "ENCODE+RS528", "DECODE+FC", "PASSTHROUGH", "ENCODE+544"), 0);
  expect_sides(rules_, {{VEGA_FEC_MODE_ENCODE, VEGA_FEC_TYPE_RS528},
                        {VEGA_FEC_MODE_DECODE, VEGA_FEC_TYPE_FIRECODE},
                        {VEGA_FEC_MODE_PASSTHROUGH, VEGA_FEC_TYPE_RS544},
                        {VEGA_FEC_MODE_ENCODE, VEGA_FEC_TYPE_RS544}});

  // LRX fails on its mode: HRX and LTX keep their new values, LRX its new type, HTX stays as it was.
  reset();
  // "XNCODE" is refused, but its 528 has already been stored, so LRX ends as bypass with RS528.
  // The HTX text also asks for 528, and finding RS544 there proves that it was not parsed.
  EXPECT_EQ(vega_interface_rules_set_fec(&rules_, "ENCODE+544", "ENCODE+RS528", "XNCODE+528", "ENCODE+528"), -1);
  expect_sides(rules_, {{VEGA_FEC_MODE_ENCODE, VEGA_FEC_TYPE_RS544},
                        {VEGA_FEC_MODE_ENCODE, VEGA_FEC_TYPE_RS528},
                        {VEGA_FEC_MODE_BYPASS, VEGA_FEC_TYPE_RS528},
                        {VEGA_FEC_MODE_BYPASS, VEGA_FEC_TYPE_RS544}});
}

// Puts a null in each of the four text positions in turn. The other texts are valid and would
// change the record if any of them were parsed first.
VEGA_OLDER_TEST_F(FecText, NullArgumentChangesNothing) {
  const vega_rules before = rules_;
  const char *ok = "ENCODE+RS544";
  const char *texts[4] = {ok, ok, ok, ok};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    hostos_phyhost_log_clear();
    // A new copy for each round, so that exactly one pointer is null and the earlier positions are
    // valid again.
    const char *t[4] = {texts[0], texts[1], texts[2], texts[3]};
    t[k] = nullptr;
    EXPECT_EQ(vega_interface_rules_set_fec(&rules_, t[0], t[1], t[2], t[3]), -1);
    EXPECT_EQ(memcmp(&rules_, &before, sizeof before), 0);
    EXPECT_EQ(log_count("vega_interface_rules_set_fec: [CRITICAL]Input arguments cannot be NULL\n"), 1u);
  }
  // A null record is refused too, even when all four texts are good.
  EXPECT_EQ(vega_interface_rules_set_fec(nullptr, ok, ok, ok, ok), -1);
}

}  // namespace
