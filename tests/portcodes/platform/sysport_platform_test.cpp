// System-port ids through the exported functions on simulated cards. The library keeps the board type and its
// settings for the life of a process, so every card is asked in a fresh child process.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hostos/platform/platform_ctl.h"
#include "hostos/settings/settings_ctl.h"
#include "hostos_test.h"
#include "portcodes/portcodes.h"

namespace {

// Each test sets up a simulated card, then hands a list of queries to a child process, which runs
// them in order against the exported functions. The child writes one line per query into a results
// file under HOSTOS_ROOT, and run() reads the lines back for comparison. Card and settings have to
// be in place before run(), because the child reads them as the queries need them. The order
// within a script matters too, as later queries see what earlier ones cached or armed.
std::string results_path() { return std::string(getenv("HOSTOS_ROOT")) + "/portcodes-results"; }

// Runs a script of queries, one result line "rc value" per query:
//   sys R S U K | oam U | rcy PP | unused N | ext BOARD | set KEY VALUE | fail GETTER ERR COUNT
LC_CHILD(sysport_queries) {
  // Opening truncates the file, so a test that calls run() twice does not see the first run's
  // lines.
  std::ofstream out(results_path());
  // There is no step in the loop header: each operation moves i past its own arguments.
  for (size_t i = 0; i < args.size();) {
    const std::string &op = args[i++];
    // Base 0 lets a script use decimal or 0x numbers, and at() throws if the script ends too
    // early.
    auto num = [&]() { return std::stoul(args.at(i++), nullptr, 0); };
    int rc = 0;
    std::string value = "-";
    if (op == "sys") {
      // Declarators are initialised from left to right, so the arguments are taken in script
      // order. Inside one call's argument list that order would not be guaranteed.
      uint8_t r = num(), s = num(), u = num();
      uint16_t k = num(), id = 0xeeee;
      rc = dpa_fwdlib_construct_sysport_id(r, s, u, k, &id);
      value = std::to_string(id);
    } else if (op == "oam") {
      uint8_t u = num();
      uint16_t id = 0xeeee;
      rc = dpa_fwdlib_get_oam_sysport(0, u, &id);
      value = std::to_string(id);
    } else if (op == "rcy") {
      uint16_t pp = num(), id = 0xeeee;
      rc = dpa_fwdlib_sysport_rcy(pp, &id);
      value = std::to_string(id);
    } else if (op == "unused") {
      int32_t n = static_cast<int32_t>(num());
      // One element more than asked for: the last must still print as 61166, which is 0xeeee, or
      // the function wrote past its count.
      std::vector<uint16_t> ids(n + 1, 0xeeee);
      rc = dpa_fwdlib_get_unused_sysport_id(n, ids.data());
      value.clear();
      for (uint16_t id : ids) value += std::to_string(id) + ",";
    } else if (op == "ext") {
      // The answer is the return code itself, so it shows in the rc column and the value stays
      // "-".
      rc = dpa_fwdlib_is_ext_nif_system_portid(static_cast<uint32_t>(num()));
    } else if (op == "set") {
      const std::string &key = args.at(i++);
      rc = hostos_platform_set(key.c_str(), args.at(i++).c_str());
    } else if (op == "fail") {
      const std::string &getter = args.at(i++);
      // The error is read in a statement of its own, so that the count is taken after it.
      int err = static_cast<int>(num());
      rc = hostos_platform_ctl_fail(hostos_platform_ctl_op(getter.c_str()), HOSTOS_CTL_ANY, err, 0,
                                    static_cast<int>(num()));
    } else {
      // An unknown operation ends the child with a nonzero code, which fails the check in run().
      return 2;
    }
    out << rc << " " << value << "\n";
  }
  return 0;
}

class SysportOnCard : public lctest::HostosTest {
 protected:
  void board(uint32_t type) { ASSERT_EQ(0, hostos_platform_set("board_type", std::to_string(type).c_str())); }
  void setting(const char *key, const char *value) { ASSERT_EQ(0, hostos_settings_set(key, value)); }

  std::vector<std::string> run(const std::vector<std::string> &script) {
    // A function with a return value cannot use ASSERT, so a failed child is reported and its
    // lines are still compared.
    EXPECT_EQ(0, lctest::run_child("sysport_queries", script));
    std::ifstream in(results_path());
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
};

using Lines = std::vector<std::string>;

TEST_F(SysportOnCard, Block140Card) {
  board(VELKOR_BOARD_A01);
  // Kind 5 is refused and leaves 61166. The regular space ends at 13440 and 38 global recycle ids
  // follow, so the unused ids start at 13478. Asking for 0 of them succeeds and writes nothing.
  EXPECT_EQ((Lines{"0 1259", "0 115", "22 61166", "0 108", "0 13453", "0 13478,13479,13480,61166,", "0 61166,"}),
            run({"sys", "0", "1", "2", "255", "sys", "0", "0", "0", "129", "sys", "0", "0", "0", "5", "sys", "0",
                 "0", "0", "246", "rcy", "136", "unused", "3", "unused", "0"}));
}

TEST_F(SysportOnCard, SecondGenerationUnitsTakeKinds246And247AtTheTop) {
  board(VELKOR_BOARD_A01);
  ASSERT_EQ(0, hostos_platform_set("gen2", "1"));
  EXPECT_EQ((Lines{"0 138", "0 138", "0 139"}),
            run({"sys", "0", "0", "0", "246", "sys", "0", "0", "0", "247", "sys", "0", "0", "0", "255"}));
}

TEST_F(SysportOnCard, Group247CardTakes138ForKind247OnAFirstGenerationUnit) {
  board(VELKOR_BOARD_C05);
  EXPECT_EQ((Lines{"0 138", "0 108"}), run({"sys", "0", "0", "0", "247", "sys", "0", "0", "0", "246"}));
}

TEST_F(SysportOnCard, Block192And300Cards) {
  board(VELKOR_BOARD_P54);
  EXPECT_EQ((Lines{"0 3067", "0 18432"}), run({"sys", "0", "2", "3", "232", "rcy", "128"}));
  // A second card in the same test works only because run() starts a new process, which holds no
  // board type yet.
  board(VELKOR_BOARD_B10);
  EXPECT_EQ((Lines{"0 597", "0 278", "0 2438,61166,"}), run({"sys", "0", "0", "1", "208", "sys", "0", "0", "0", "253",
                                                       "unused", "1"}));
}

TEST_F(SysportOnCard, ConfigurableCardWithDefaultSettings) {
  board(VELKOR_BOARD_CONFIGURABLE);
  EXPECT_EQ((Lines{"0 143", "0 144", "0 182,61166,", "0 -"}),
            run({"sys", "0", "0", "0", "255", "rcy", "128", "unused", "1", "ext", std::to_string(VELKOR_BOARD_CONFIGURABLE)}));
}

TEST_F(SysportOnCard, ConfigurableCardFollowsItsSettings) {
  board(VELKOR_BOARD_CONFIGURABLE);
  setting("tarvo.eqo.kq.multichassis", "1");
  setting("tarvo.eqo.kq.portmap.max_sysports_per_unit", "200");
  setting("tarvo.eqo.kq.portmap.max_num_lcs_per_lcc", "4");
  setting("tarvo.eqo.kq.portmap.max_units_per_slot", "2");
  // Makes the extended NIF answer 1 for this board; without the setting it is 0, as the test
  // before shows.
  setting("tarvo.eqo.kq.portmap.extended_nif_enabled", "true");
  // ((rack 1 * 4 + slot 2) * 2 + unit 1) * 200 + 199; total 48 * 4 * 2 * 200 = 76800, kept to 16 bits.
  EXPECT_EQ((Lines{"0 2799", "0 11264", "1 -"}),
            run({"sys", "1", "2", "1", "255", "rcy", "128", "ext", std::to_string(VELKOR_BOARD_CONFIGURABLE)}));
}

TEST_F(SysportOnCard, OamPortOfThisNode) {
  board(VELKOR_BOARD_A01);
  ASSERT_EQ(0, hostos_platform_set("slot", "3"));
  EXPECT_EQ((Lines{"0 2795"}), run({"oam", "1"}));  // 3 * 840 + 140 + 135
  ASSERT_EQ(0, hostos_platform_ctl_fail(hostos_platform_ctl_op("platform_get_my_nodeid"), HOSTOS_CTL_ANY, EIO, 0, -1));
  // Without a node id the slot is unknown, so the platform's error is returned and the id stays
  // untouched.
  EXPECT_EQ((Lines{"0 -", std::to_string(EIO) + " 61166"}),
            run({"fail", "platform_get_my_nodeid", std::to_string(EIO), "1", "oam", "1"}));
}

// A failed read is not cached: the armed failure hits one query, and the next one asks again and
// succeeds.
TEST_F(SysportOnCard, FailedBoardQueryIsReturnedAndAskedAgainByEachFunction) {
  board(VELKOR_BOARD_A16);
  const std::string eio = std::to_string(EIO);
  // Each function keeps a board-type cache of its own: once the id function has read the board, a failing
  // platform no longer reaches it, while the recycle function still has to ask.
  EXPECT_EQ((Lines{"0 -", eio + " 61166", "0 191", "0 -", "0 191", eio + " 61166", "0 18432"}),
            run({"fail", "platform_get_hw_board_type_revision", eio, "1", "sys", "0", "0", "0", "255", "sys", "0",
                 "0", "0", "255", "fail", "platform_get_hw_board_type_revision", eio, "1", "sys", "0", "0", "0",
                 "255", "rcy", "128", "rcy", "128"}));
}

TEST_F(SysportOnCard, BoardTypeIsKeptOnceRead) {
  board(VELKOR_BOARD_A16);
  // The board changes between two equal queries. B07 would give 299, so the second 191 shows the
  // cached type in use.
  EXPECT_EQ((Lines{"0 191", "0 -", "0 191"}),
            run({"sys", "0", "0", "0", "255", "set", "board_type", std::to_string(VELKOR_BOARD_B07), "sys", "0", "0",
                 "0", "255"}));
}

TEST_F(SysportOnCard, ExtendedNifIdsAreAPropertyOfTheGivenBoardType) {
  board(VELKOR_BOARD_A01);
  const struct {
    uint32_t board;
    int ext;
  } rows[] = {{VELKOR_BOARD_B10, 1}, {VELKOR_PA_8, 1}, {VELKOR_PA_2, 0}, {VELKOR_BOARD_A01, 0}, {0, 0},
              {VELKOR_BOARD_CONFIGURABLE, 0}};
  // The card stays A01 throughout while the answers change with the argument. The calls run in the
  // test process itself, not in a child.
  for (const auto &r : rows) EXPECT_EQ(r.ext, dpa_fwdlib_is_ext_nif_system_portid(r.board)) << r.board;
}

}  // namespace
