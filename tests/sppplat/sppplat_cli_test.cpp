// The show and clear commands, run by keyword path through the host's parser, byte for byte (TZ is UTC).
#include <string>

#include "hostos/trap/trap.h"
#include "sppplat_world.h"

namespace {

using sppplat_test::World;

// Checks the command output as whole strings, so a changed space or digit in a row fails. Each
// test registers the plug-in first, which puts the commands and the context in place, then writes
// figures straight into that context or its trap table and runs a command that reads them back. No
// packets flow here; the table entries are planted by hand. The clear test goes the other way and
// reads the table after the command has run.
class Commands : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    registered();
  }
  // The trap name comes from the same lookup by code that the host offers, so expected rows follow
  // its wording; the code is padded to three places and the name to 45.
  static std::string line(uint32_t code, long count, const char *stamps) {
    char buf[512];
    snprintf(buf, sizeof buf, "[%3d] %-45s: %ld [%s]\n", static_cast<int>(code), dnx_trap_code_str(code), count,
             stamps);
    return buf;
  }
  const std::string header = "VELKOR SPP TRAP and Counters: Size(8224)bytes\n"
                             "---------------------------------------------\n"
                             "TrapId|TRAP Name                                     |last two PacketTimetamp\n";
  // 1970-01-02 01:01:01 UTC and 2001-09-09 01:46:40 UTC.
  static constexpr uint64_t kStampA = (uint64_t{90061} << 32) | 500;
  // Seconds sit in the upper 32 bits and the fraction in the lower. The fraction prints without
  // padding: 500 in kStampA shows as .500, not .000000500.
  static constexpr uint64_t kStampB = (uint64_t{1000000000} << 32) | 999999999;
};

TEST_F(Commands, InfoShowsEveryFigureWithSixtyFourBitCounts) {
  velkor_spp_gen_ctx *g = gen();
  g->disposed = 7;
  // Both this total and the bulk count exceed 32 bits. Cut to 32 bits they would print as 0 and 5.
  g->total_injects = uint64_t{1} << 40;
  g->non_bulk_injects = 3;
  g->bulk_injects = (uint64_t{1} << 32) + 5;
  for (uint16_t i = 0; i < 20; i++) g->burst[i] = static_cast<uint16_t>(i * 3);
  g->burst[19] = 65535;
  char idx[64];
  snprintf(idx, sizeof idx, "client inject node index = %d\n", g->inject_node);
  EXPECT_EQ(std::string("VELKOR SPP general context info\n"
                        "disposed ctxs = 7\n") +
                idx +
                "Total inject pkts = 1099511627776\n"
                "Non Bulk injects = 3\n"
                "Bulk Injects = 4294967301\n"
                "0,3,6,9,12,15,18,21,24,27,30,33,36,39,42,45,48,51,54,65535 \n",
            run("velkor_spp info"));
}

TEST_F(Commands, TrapCountersShowOneAndTwoStampsNewestFirst) {
  velkor_spp_trap_entry *t = gen()->trap_table;
  // The fields are the newest index, the count and the two stamps. A zero stamp is left out of the
  // row, and the newest index decides which stamp prints first: 1 in entry 17 puts slot 1 ahead of
  // slot 0.
  t[5] = {0, 3, {kStampA, 0}};
  t[17] = {1, 7, {kStampA, kStampB}};
  t[256] = {0, 1, {kStampB, kStampA}};
  const std::string l5 = line(5, 3, "[Jan 02 01:01:01.500]");
  const std::string l17 = line(17, 7, "[Sep 09 01:46:40.999999999][Jan 02 01:01:01.500]");
  const std::string l256 = line(256, 1, "[Sep 09 01:46:40.999999999][Jan 02 01:01:01.500]");
  EXPECT_EQ(header + l5 + l17 + l256, run("velkor_spp trap counter"));
  EXPECT_EQ(header + l5 + l17 + l256, run("velkor_spp trap counter 0")) << "id 0 is every trap code";
  EXPECT_EQ(header + l17, run("velkor_spp trap counter 17"));
  EXPECT_EQ(header + l17, run("velkor_spp trap counter 0x11"));
  EXPECT_EQ(header + l256, run("velkor_spp trap counter 256"));
  EXPECT_EQ(header, run("velkor_spp trap counter 6")) << "no packets, no line";
}

TEST_F(Commands, IdsPastTheTableAreRefusedWithoutReading) {
  struct row {
    const char *cmd;
    std::string out;
  };
  // 4294967295 still fits 32 bits, so it reaches the range check; one more no longer parses as a
  // number and the whole command goes unmatched.
  const row rows[] = {
      {"velkor_spp trap counter 257", "trap id 257 out of range (0-256)\n"},
      {"velkor_spp trap counter 300", "trap id 300 out of range (0-256)\n"},
      {"velkor_spp trap counter 4294967295", "trap id 4294967295 out of range (0-256)\n"},
      {"velkor_spp trap counter 4294967296", "<no command>"},
      {"velkor_spp trap counter -1", "<no command>"},
      {"velkor_spp trap counter 5x", "<no command>"},
      {"velkor_spp trap", "<no command>"},
      {"velkor_spp info extra", "<no command>"},
      {"velkor_spp", "<no command>"},
      {"", "<no command>"},
  };
  for (const row &r : rows) EXPECT_EQ(r.out, run(r.cmd)) << r.cmd;
}

TEST_F(Commands, ClearZeroesTheWholeTableNewestIndexesIncluded) {
  velkor_spp_trap_entry *t = gen()->trap_table;
  t[9] = {1, 4, {kStampA, kStampB}};
  EXPECT_EQ("VELKOR SPP TRAP and Counters cleared\n------------------------------\n", run("velkor_spp trap clear"));
  // Clearing leaves the newest index at 0, while registration sets it to -1.
  for (uint32_t i = 0; i < sppplat::kTrapCodes; i++) {
    EXPECT_EQ(0, t[i].newest) << i;
    EXPECT_EQ(0u, t[i].count + t[i].ts[0] + t[i].ts[1]) << i;
  }
  EXPECT_EQ(header, run("velkor_spp trap counter"));
  // The next packet of a trap writes the slot after the newest: slot 1 once cleared.
  t[9].newest = 1 - t[9].newest;
  // Slot 0 stays zero, so the row below carries a single stamp although the newest index is 1.
  t[9].ts[t[9].newest] = kStampA;
  t[9].count++;
  EXPECT_EQ(header + line(9, 1, "[Jan 02 01:01:01.500]"), run("velkor_spp trap counter 9"));
  EXPECT_EQ(kStampA, t[9].ts[1]);
}

}  // namespace
