// The agent's own buffers shown through the trace-show front end with the QoS decoder loaded: the records its
// start-up, an interface-manager message and refused policies write decode (categories 0-6), none printed raw.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "qosea_ctx.h"
#include "qosea_fixture.h"
#include "qosea_ifqos.h"
#include "qosea_im.h"
#include "qosea_init.h"
#include "qosea_program.h"
#include "qosea_world.h"
#include "run_program.h"

namespace trace_show_test {

namespace {

constexpr uint32_t kSaneIfh = 0x4100;

// The agent as on the card: start-up, then an interface-manager message of an unknown type, then two records that
// the sane check refuses (one left dirty, one whose policy's checksum changed).
LC_CHILD(qosea_trace_show_paths) {
  hostos_ctl_reset_all();
  qoseatest::use_card();
  if (dpa_qosea_init(hostos_evm_new("/dev/qosea_trace_show")) != 0) return 1;
  // Length 16, type 77 at byte 4, one entry: the handler consumes it and says it does not know the type.
  std::vector<uint8_t> m(16, 0);
  const uint32_t len = 16, count = 1;
  const uint16_t type = 77;
  memcpy(&m[0], &len, 4);
  memcpy(&m[4], &type, 2);
  memcpy(&m[12], &count, 4);
  if (dpa_qosea_im_msg_handler(dpa_qosea_oper_context_get(), m.data(), 16) != IMC_NOTIF_CONSUMED) return 2;
  const uint8_t same[16] = {1, 2, 3}, other[16] = {9};
  if_qos *dirty_rec = qoseatest::world_record(kSaneIfh, 1, 0, DNX_QOSEA_L3_MAIN_IF);
  if_qos *changed = qoseatest::world_record(kSaneIfh + 1, 1, 0, DNX_QOSEA_L3_MAIN_IF);
  if (dirty_rec == nullptr || changed == nullptr) return 3;
  dirty_rec->dirty = 1;
  int remove = 0, dirty = 0;
  if (!(dpa_qosea_if_qos_sane(dirty_rec, 0x111, 0x222, same, &remove, &dirty) != 0 && dirty == 1)) return 4;
  if (!(dpa_qosea_if_qos_sane(changed, 0x111, 0x222, other, &remove, &dirty) != 0 && remove == 1)) return 5;
  return 0;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

size_t records_in(const char *buffer) { return qoseatest::trace_ids(buffer).size(); }

class QoseaTraceShow : public qoseatest::QoseaTest {};

TEST_F(QoseaTraceShow, TheAgentsOwnRecordsAllDecodeThroughTheFrontEnd) {
  ASSERT_EQ(lctest::run_child("qosea_trace_show_paths"), 0);
  const size_t written = records_in("qos_ea/errors") + records_in("qos_ea/int_evts");
  ASSERT_GT(written, 0u);
  const lctest::ProgramRun run =
      lctest::run_program(LTRACE_FRONT_PATH, {QOSTRACEFMT_PATH, "dpa_qosea_show_ltrace_main", "-A"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("", run.err);
  const std::vector<std::string> lines = lines_of(run.out);
  // One line per record (the silent rows of categories 16 and 17 and INT 277 aside, which these paths do not write).
  EXPECT_EQ(written, lines.size()) << run.out;
  // Every record of categories 0-6 decodes; the rows of categories 7 and up are still being written, so theirs
  // print raw until then.
  size_t decoded = 0;
  for (const std::string &line : lines) {
    EXPECT_FALSE(line.empty());
    const size_t at = line.find(": id 0x");
    if (at == std::string::npos) {
      ++decoded;
      continue;
    }
    const uint64_t id = std::stoull(line.substr(at + 7, 16), nullptr, 16);
    const unsigned field = static_cast<unsigned>((id & 0x3f000000u) >> 24);
    EXPECT_GT(field, 7u) << "printed raw: " << line;
  }
  EXPECT_GE(decoded, 4u) << run.out;
  // Worked out from what the paths wrote: the type, the policy name "pmap", the ifh and the egress direction.
  const char *const want[] = {
      "INT: Done ltrace init",
      "INT-ERR: im_msg_handler : INVALID CAPS message received from IM: 0x4d",
      "CAPS-ERR: if_qos_sane : if_qos (policy pmap ifh 0x4100 direction 1) is dirty, need to remove existing policy "
      "and reprogram",
      "CAPS-ERR: if_qos_sane : Checksum for policy pmap on ifh 0x4101, direction egress does not match with the "
      "existing checksum, removing programmed policy",
  };
  for (const char *w : want) {
    size_t hits = 0;
    for (const std::string &line : lines) hits += line.ends_with(w);
    EXPECT_EQ(1u, hits) << w << "\n" << run.out;
  }
}

}  // namespace

}  // namespace trace_show_test
