// Trace records of the PIC constructors, read back from the buffer files as another process would.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos_test.h"
#include "portcodes/portcodes.h"

namespace {

// Runs in a child process so that the test reads the buffers from outside the writer. Results are
// ORed together, so the child returns 0 only if each call behaved as expected.
LC_CHILD(build_pics) {
  if (!args.empty() && args[0] == "fail-open")
    hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_INIT, hostos_ctl_key_name("fwdlib/events"), EACCES, 0,
                           HOSTOS_CTL_UNTIL_CLEARED);
  uint64_t pic = 0;
  int bad = 0;
  bad |= velkor_fwdlib_construct_port_pic(&pic, 6, 0x1234, 0x10009, 5, 17, 1, 2, 1);
  bad |= dpa_fwdlib_construct_sub_intf_pic(&pic, 8, 0x55, 0x1ff, 3, 9, 0x40, 7, 0, 0);
  bad |= velkor_fwdlib_construct_lb_pic(&pic, 1, 2, 0);
  bad |= velkor_fwdlib_construct_mgmt_pic(&pic);
  // This call must be refused with 22; the comparison turns the expected refusal into 0 and a
  // success into a failure of the child.
  bad |= velkor_fwdlib_construct_port_pic(&pic, 9, 1, 1, 1, 1, 1, 1, 1) != 22;
  return bad;
}

struct TraceRec {
  uint64_t id;
  std::vector<uint64_t> words;
};

// The callback copies each record's words into its own vector, so nothing in the result points
// into the reader's memory. It captures nothing and reaches the result through the context
// pointer.
std::vector<TraceRec> records(const char *buffer, int *rc) {
  std::vector<TraceRec> out;
  *rc = ltrace_ctl_records(
      buffer,
      [](const ltrace_show_record *r, void *ctx) {
        static_cast<std::vector<TraceRec> *>(ctx)->push_back({r->id, {r->words, r->words + r->nwords}});
        return 0;
      },
      &out);
  return out;
}

class PicTrace : public lctest::HostosTest {};

TEST_F(PicTrace, PortAndSubInterfaceConstructorsWriteEventRecords) {
  ASSERT_EQ(0, lctest::run_child("build_pics"));
  int rc = -1;
  std::vector<TraceRec> ev = records("fwdlib/events", &rc);
  ASSERT_EQ(0, rc);
  ASSERT_EQ(2u, ev.size()) << "the LB and management constructors and refusals write nothing";
  EXPECT_EQ(0x400020005ull, ev[0].id);
  EXPECT_EQ((std::vector<uint64_t>{6, 1, 17, 0x1802c00242248d31ull}), ev[0].words);

  // Word order differs from argument order: arguments 8, 0x55, 0x1ff, 3 are recorded as 8, 3,
  // 0x1ff, and 0x55 has no word of its own.
  EXPECT_EQ(0x400020006ull, ev[1].id);
  // The arguments as given, the code as built (speed 8 carried as field value 0).
  EXPECT_EQ((std::vector<uint64_t>{8, 3, 0x1ff, 0x080380113fe01544ull}), ev[1].words);

  std::vector<TraceRec> er = records("fwdlib/errors", &rc);
  EXPECT_EQ(0, rc);
  EXPECT_TRUE(er.empty());
}

TEST_F(PicTrace, ABufferThatCannotOpenLosesTheRecordsNotTheCodes) {
  // A zero result here proves that the constructors return the same codes with the buffer failing
  // to open.
  ASSERT_EQ(0, lctest::run_child("build_pics", {"fail-open"}));
  int rc = 0;
  EXPECT_TRUE(records("fwdlib/events", &rc).empty());
  EXPECT_EQ(ENOENT, rc);
}

}  // namespace
