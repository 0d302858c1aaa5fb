// The agent's own buffers shown through the trace-show front end with the QoS decoder loaded: a refused step of
// rate resolution's class-id tree, a bundle member's state reports, a statistics-collection clear that fails and a
// PFC watchdog action, run as on the card; every record of categories 7-47 decodes, none but the writer-only points
// print raw.
#include <gtest/gtest.h>
#include <stdint.h>

#include <sstream>
#include <string>
#include <vector>

#include "hostos/avl/avl.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "qosea_bndl.h"
#include "qosea_classid.h"
#include "qosea_codes.h"
#include "qosea_fixture.h"
#include "qosea_init.h"
#include "qosea_pfcwd.h"
#include "qosea_scol.h"
#include "qosea_tp.h"
#include "qosea_world.h"
#include "run_program.h"

namespace trace_show_upper_test {

namespace {

constexpr uint32_t kBundle = 0x6000, kMember = 0x6100, kNeverAdded = 0x6700;

LC_CHILD(qosea_trace_show_upper_paths) {
  hostos_ctl_reset_all();
  qoseatest::use_card();
  if (dpa_qosea_init(hostos_evm_new("/dev/qosea_trace_show_upper")) != 0) return 1;
  qoseatest::world_intf(kBundle, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE, 0);
  qoseatest::add_interface({kMember, "HundredGigE0/0/0/0", 30});
  if (hostos_im_set_bandwidth(kMember, 10000) != 0 || hostos_im_set_pic(kMember, 0x10) != 0) return 2;
  dpa_qosea_bndl_ctx *b = nullptr;
  if (dpa_qosea_bundle_ctx_create(kBundle, &b, nullptr) != 0 || b == nullptr) return 3;
  // One active member in slot 3 of NPU 0; then its active report twice (the second changes nothing) and an
  // inactive one.
  uint32_t ifh = kMember, status = 0;
  mbr_info_attr attr{3, 10000, 0, 1, 1};
  mbr_info info{&ifh, &attr, &status, 1, 1};
  uint64_t mask = 0;
  if (dpa_qosea_bndl_mbrs_add(&info, b, &mask, 0) != 0) return 4;
  uint32_t no_update = 0;
  if (dpa_qosea_mbr_state_update(b, 0, 3, 1, nullptr) != 0) return 5;
  if (dpa_qosea_mbr_state_update(b, 0, 3, 1, &no_update) != 0 || no_update != 1) return 6;
  no_update = 0;
  if (dpa_qosea_mbr_state_update(b, 0, 3, 0, &no_update) != 0 || no_update != 0) return 7;
  // A clear of statistics the collector never had.
  if (dpa_qosea_scol_clear_stats(kNeverAdded, 1, DNX_QOSEA_L3_MAIN_IF) == 0) return 8;
  // An operator's queue reset on traffic class 3.
  dpa_qosea_pfc_watchdog_reset_queue(nullptr, kMember, 3);
  // Rate resolution's class-id tree of NPU 5: a class added, another looked up in vain, an add without a class.
  dnx_qosea_pcid_tree t{};
  int classes[2];
  dnx_qosea_pcid_node *found = nullptr;
  if (dpa_qosea_pcid_tree_init(&t, 5) != 0 || dpa_qosea_pcid_add_to_tree(&t, &classes[0], 1) != 0) return 9;
  if (dpa_qosea_pcid_lookup(&t, &classes[1], &found) == 0) return 10;
  if (dpa_qosea_pcid_add_to_tree(&t, nullptr, 1) != QOSEA_INVALID_INPUT) return 11;
  avl_tree_free_object(t.tree, t.key);
  avl_tree_shutdown(t.tree);
  return 0;
}

class QoseaTraceShowUpper : public qoseatest::QoseaTest {};

TEST_F(QoseaTraceShowUpper, RateBundleCollectorAndWatchdogRecordsDecode) {
  ASSERT_EQ(lctest::run_child("qosea_trace_show_upper_paths"), 0);
  const size_t written = qoseatest::trace_ids("qos_ea/errors").size() + qoseatest::trace_ids("qos_ea/int_evts").size();
  const lctest::ProgramRun run =
      lctest::run_program(LTRACE_FRONT_PATH, {QOSTRACEFMT_PATH, "dpa_qosea_show_ltrace_main", "-A"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("", run.err);
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(written, lines.size()) << run.out;
  for (const std::string &line : lines) {
    const size_t at = line.find("qos_ea/errors: id 0x") != std::string::npos ||
                              line.find("qos_ea/int_evts: id 0x") != std::string::npos
                          ? line.find(": id 0x")
                          : std::string::npos;
    if (at == std::string::npos) continue;
    const uint64_t id = std::stoull(line.substr(at + 7, 16), nullptr, 16);
    const unsigned category = static_cast<unsigned>((id & 0x3f000000u) >> 24) - 1;
    if (category < 7) continue;  // categories 0-6 have their own cross-test
    bool writer_only = false;
    for (const qosea::tp::trace_point_info &p : qosea::tp::trace_points) writer_only |= p.id == id && !p.decoder_row;
    EXPECT_TRUE(writer_only) << "printed raw: " << line;
  }
  // Worked out from what the paths wrote: the member and bundle handles (the add reports the member active, then
  // the two active reports, the second changing nothing), the clear's handle, the class; the member has no
  // watchdog entry, so the reset's update fails; the class-id tree of NPU 5 (its pointers are the process's).
  const struct {
    const char *text;
    size_t times;
  } want[] = {
      {"BNDL: mbr_state_update: RX ACTIVE notif for mbr ifh 0x6100 on bundle ifh 0x6000 ", 3},
      {"BNDL: mbr_state_update: No updates, the members current state is ACTIVE ", 2},
      {"BNDL: mbr_state_update: RX non-ACTIVE notif for mbr ifh 0x6100 on bundle ifh 0x6000 ", 1},
      {"SCOL-ERR: scol_clear_stats : ifh: 0x6700 - Failed to clear stats. err=", 1},
      {"dpa_qosea_pfc_watchdog_reset_queue ifh=0x6100 tc=3", 1},
      {"dpa_pfc_watchdog_update failed rc ", 1},
      {"RATE: pcid_tree_init : npu_id 5 pcid tree 0x", 1},
      {"RATE-ERR: pcid_lookup : npu_id 5 pclass_hd 0x", 1},
      {"RATE-ERR: pcid_add_to_tree : Invalid input : pcid_tree 0x", 1},
  };
  for (const auto &w : want) {
    size_t hits = 0;
    for (const std::string &line : lines) hits += line.find(w.text) != std::string::npos;
    EXPECT_EQ(w.times, hits) << w.text << "\n" << run.out;
  }
}

}  // namespace

}  // namespace trace_show_upper_test
