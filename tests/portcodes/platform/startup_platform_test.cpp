// Start-up through the shared library in a fresh process, as a host loads it: the exported debug records, the
// trace of a completed start-up, and the refusals of indexes outside the port model read back from the buffers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "hostos/debug/debug_ctl.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos_test.h"
#include "portcodes/portcodes.h"

namespace {

LC_CHILD(start_card) {
  int bad = 0;
  uint16_t n = 0;
  bad |= dpa_fwdlib_get_num_port_per_npu(0, &n) != 11;
  bad |= dpa_fwdlib_init() != 0;
  bad |= dpa_fwdlib_init() != 0;
  bad |= dpa_fwdlib_get_num_port_per_npu(0, &n) != 0 || n != 6;
  uint8_t slices = 0;
  bad |= velkor_fwdlib_get_num_local_slices(&slices) != 0 || slices != 2;
  bad |= debug_ctl_table("/debug/fwdlib/api/") != &_fwdlib_events;
  // An adapter in bay 0 of a bay board: no such (bay, port) in the 12-port adapter table.
  bad |= velkor_fwdlib_port_to_subport(VELKOR_PA_12A, 3, 0, 2, 0) != VELKOR_FWDLIB_NO_SUBPORT;
  bad |= velkor_is_valid_subport(VELKOR_BOARD_BAY_1, VELKOR_PA_12B, 9, 8) != 0;
  return bad;
}

struct Rec {
  uint64_t id;
  std::vector<uint64_t> words;
};

std::vector<Rec> records(const char *buffer) {
  std::vector<Rec> out;
  EXPECT_EQ(0, ltrace_ctl_records(
                   buffer,
                   [](const ltrace_show_record *r, void *ctx) {
                     static_cast<std::vector<Rec> *>(ctx)->push_back({r->id, {r->words, r->words + r->nwords}});
                     return 0;
                   },
                   &out));
  return out;
}

class LibraryStart : public lctest::HostosTest {};

TEST_F(LibraryStart, LineCardStartsOnceAndTracesIt) {
  ASSERT_EQ(0, hostos_platform_set("board_type", std::to_string(VELKOR_BOARD_BAY_1).c_str()));
  ASSERT_EQ(0, hostos_platform_set("npus", "2"));
  ASSERT_EQ(0, lctest::run_child("start_card"));
  std::vector<Rec> ev = records("fwdlib/events");
  ASSERT_EQ(1u, ev.size());
  EXPECT_EQ(0x2000aull, ev[0].id);
  std::vector<Rec> er = records("fwdlib/errors");
  ASSERT_EQ(2u, er.size());
  EXPECT_EQ(0x300010020ull, er[0].id);  // (what: a sub-port table, bay, port)
  EXPECT_EQ((std::vector<uint64_t>{3, 0, 3}), er[0].words);
  EXPECT_EQ(0x300010005ull, er[1].id);  // (index, limit, port)
  EXPECT_EQ((std::vector<uint64_t>{8, 8, 9}), er[1].words);
}

}  // namespace
