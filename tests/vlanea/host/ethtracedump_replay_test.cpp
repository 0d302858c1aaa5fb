// The buffers the loaded libvlanea.so writes on its real paths, shown by the built ethtracedump: bind (the node's
// name as the one text argument), a create and delete of each kind of interface, and a batch its argument check
// refuses. Every record the agent wrote prints decoded; only its writer-only points above 808 print raw.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "hostos/ltrace/ltrace_ctl.h"
#include "run_program.h"
#include "tests/vlanea/slots_fixture.h"

namespace {

using namespace vlanea_slots;

constexpr const char *kBuffers[] = {"ether_ea/event", "ether_ea/info", "ether_ea/error", "ether_ea/warn"};

// The points of every record in the agent's four buffers.
std::vector<uint32_t> written_points() {
  std::vector<uint32_t> out;
  for (const char *name : kBuffers)
    ltrace_ctl_records(
        name,
        [](const ltrace_show_record *rec, void *ctx) {
          static_cast<std::vector<uint32_t> *>(ctx)->push_back(static_cast<uint32_t>(rec->id));
          return 0;
        },
        &out);
  return out;
}

TEST_F(Slots, WhatTheAgentWritesShowsDecoded) {
  // A create and delete of an L2 port, an L3 sub-interface and a BVI.
  port(kBase + 0x100, 0, 1, 0x1);
  batch l2 = make(1, {{kBase + 0x100, main_desc(1, true)}});
  port(kBase + 0x200, 1, 2, 0x2, true);
  child(kBase + 0x201, kBase + 0x200);
  batch l3sub = make(3, {{kBase + 0x201, sub_desc(3, kBase + 0x200, 12)}});
  bvi(kBviBase + 0x300, 0x43, 0x103, kBase + 0x100);
  batch b = make(10, {{kBviBase + 0x300, main_desc(10, false)}});
  for (batch *each : {&l2, &l3sub, &b}) {
    ASSERT_EQ(0u, create(*each));
    ASSERT_EQ(0u, remove(*each));
  }
  // The argument check of a batch call: no status array.
  batch refused = make(1, {{kBase + 0x100, main_desc(1, true)}});
  hostos_ethea_batch a = args(refused);
  a.status_array = nullptr;
  EXPECT_NE(0u, hostos_ethea_create(&a, 0, nullptr, nullptr));

  const std::vector<uint32_t> points = written_points();
  size_t decodable = 0, above = 0;
  for (uint32_t tp : points) (tp >= 1 && tp <= 808 ? decodable : above)++;
  ASSERT_GT(decodable, 10u);

  const lctest::ProgramRun run = lctest::run_program(ETHTRACEDUMP_PATH, {"-V", "-E"});
  EXPECT_EQ(0, run.status) << run.err;
  std::istringstream lines(run.out);
  size_t decoded = 0, raw = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("TP", 0) == 0) {
      ++decoded;
      continue;
    }
    const size_t at = line.find(": id 0x");
    if (at == std::string::npos) continue;  // the empty line a text ending in two newlines leaves
    ++raw;
    const uint64_t rid = std::strtoull(line.c_str() + at + 7, nullptr, 16);
    EXPECT_GT(static_cast<uint32_t>(rid), 808u) << line;
  }
  EXPECT_EQ(decodable, decoded) << run.out;
  EXPECT_EQ(above, raw) << run.out;

  // Bind's node text, between the node id and the high-scale flag; the refused batch's check.
  EXPECT_NE(std::string::npos, run.out.find("TP345,nodeid 0x")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("],is_high_scale 0x")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("TP587,NULL status_array\n")) << run.out;
}

}  // namespace
