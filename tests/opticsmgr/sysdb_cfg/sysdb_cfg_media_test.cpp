// The media type, DAC rate, modulation and fan offset items through their handlers: verdicts and texts, and what
// the applies leave in the records and the queue.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "hostos/cerr/cerr.h"
#include "optics_driver_lib.h"
#include "sysdb_cfg_fixture.h"
#include "optics_coh_records.h"

namespace cfgtest {
namespace {

// Supplies one card for all the media, DAC, modulation and fan tests. Text items come from the
// base fixture's item(), numeric ones from num_item() here, and both go to the handlers through
// verify() or apply().
class MediaTest : public SysdbCfgTest {
 protected:
  void SetUp() override {
    SysdbCfgTest::SetUp();
    // Port 2 takes no media type; every port has a restart record.
    start_card("", "", "port 0 2 media_type_supported=0\n");
  }
  static sysdb_vrfn_item_t *num_item(const char *path, uint32_t event, uint32_t v) {
    // The value record holds an address, not the number, so the storage has to outlive this call.
    // There is a single slot for all items: build one, use it, then build the next.
    static uint32_t keep;
    keep = v;
    const hostos_sysdb_val n = number(&keep);
    // A delete carries the number as its old value and has no new one; other events do the
    // opposite. Handlers therefore see the side they would get for that event.
    return hostos_sysdb_ctl_item_build(path, event, event == SYSDB_EVENT_DELETE ? &n : nullptr,
                                       event == SYSDB_EVENT_DELETE ? nullptr : &n, nullptr, 0, 1, 1, 1);
  }
};

constexpr char kMediaPath[] = "/cfg/if/act/Optics0_3_0_1/MediaType/media-type";
constexpr char kDacPath[] = "/cfg/if/act/Optics0_3_0_1/optics_dac/dac";

TEST_F(MediaTest, MediaTypeVerdicts) {
  // Starts from no media type, so that setting rj45 is a real change and not a repeat.
  p(1)->media_type = OPTICS_MEDIA_TYPE_NONE;
  struct Case {
    const char *what;
    const char *ifname;
    uint32_t event;
    // Null leaves that side of the item without a value. This is how the table tells a modify with
    // an old value from one without, and a set that carries nothing at all.
    const char *old_v, *new_v;
    // 22 is EINVAL. A refused row also expects accepted to be written as 0, which is not the same
    // as leaving it untouched.
    Verdict want;
  } cases[] = {
      {"capitals", "Optics0_3_0_1", SYSDB_EVENT_SET, nullptr, "RJ45", {0, 1, ""}},
      {"mixed case", "Optics0_3_0_1", SYSDB_EVENT_SET, nullptr, "Rj45", {0, 1, ""}},
      {"other text", "Optics0_3_0_1", SYSDB_EVENT_SET, nullptr, "sfp",
       {22, 0, "Unsupported media type config, check CLI help !\n"}},
      {"longer than any name", "Optics0_3_0_1", SYSDB_EVENT_SET, nullptr, "rj45rj45rj45rj45rj45",
       {22, 0, "Unsupported media type config, check CLI help !\n"}},
      {"no value", "Optics0_3_0_1", SYSDB_EVENT_SET, nullptr, nullptr,
       {22, 0, "Unsupported media type config, check CLI help !\n"}},
      {"delete", "Optics0_3_0_1", SYSDB_EVENT_DELETE, "rj45", nullptr, {0, 1, ""}},
      {"modify without old value", "Optics0_3_0_1", SYSDB_EVENT_MODIFY, nullptr, "rj45", {0, 1, ""}},
      {"modify with old value (no verdict before)", "Optics0_3_0_1", SYSDB_EVENT_MODIFY, "rj45", "rj45", {0, 1, ""}},
      {"port without media types", "Optics0_3_0_2", SYSDB_EVENT_SET, nullptr, "rj45",
       {22, 0, "Media type config is not supported on this platform/port, cannot proceed!\n"}},
      {"port past the controller", "Optics0_3_0_4", SYSDB_EVENT_SET, nullptr, "rj45",
       {22, 0, "Invalid port, cannot proceed!\n"}},
      {"controller past the records", "Optics0_3_15_0", SYSDB_EVENT_SET, nullptr, "rj45",
       {22, 0, "Invalid port, cannot proceed!\n"}},
      {"no card in the slot", "Optics0_5_0_1", SYSDB_EVENT_SET, nullptr, "rj45", {22, 0, "Invalid Interface\n"}},
      {"virtual interface", "Null0", SYSDB_EVENT_SET, nullptr, "rj45", {22, 0, "Error in extracting slot fields"}},
      {"unparsable name", "Optics0_3", SYSDB_EVENT_SET, nullptr, "rj45", {22, 0, "Failed to parse interface"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Matching ignores case but takes the whole text: "Rj45" passes, while a long run that merely
    // begins with rj45 is refused. Ports are numbered from 0, so with four of them Optics0_3_0_4
    // is the first one out of range.
    const Verdict v = verify(optics_cfg_media_type_verify, item(kMediaPath, c.event, c.old_v, c.new_v), c.ifname);
    EXPECT_EQ(c.want.rc, v.rc);
    EXPECT_EQ(c.want.accepted, v.accepted);
    EXPECT_EQ(c.want.message, v.message);
  }
  // The set of a different media type (no verdict before) now accepts.
  p(1)->media_type = OPTICS_MEDIA_TYPE_REMOVED;
  const Verdict v = verify(optics_cfg_media_type_verify, item(kMediaPath, SYSDB_EVENT_SET, nullptr, "rj45"),
                           "Optics0_3_0_1");
  EXPECT_EQ(0, v.rc);
  EXPECT_EQ(1u, v.accepted);
  EXPECT_EQ("", v.message);
  EXPECT_EQ(CERR_POSIX_EINVAL, verify(optics_cfg_media_type_verify, nullptr, "Optics0_3_0_1").rc);
  // With no item the handler returns before it writes a verdict, so the starting value is still
  // there. Other refusals in this test set it to 0.
  EXPECT_EQ(kNoVerdict, verify(optics_cfg_media_type_verify, nullptr, "Optics0_3_0_1").accepted);
}

// Works on a different port for each outcome: 1 for the delete, 3 for the insertion, 0 for the
// cases that queue nothing. An operation left in one port's list then can't be mistaken for the
// result of another.
TEST_F(MediaTest, MediaTypeApplyQueuesAControllerStateZeroUpdateOrChangesNothing) {
  // Delete: media type 2 and an update of controller state 0 that carries the item.
  p(1)->state = 3;
  // Kept in a variable because the pointer itself is compared further down, in the update and in
  // the port record.
  sysdb_vrfn_item_t *del = item(kMediaPath, SYSDB_EVENT_DELETE, "rj45", nullptr);
  // Suspended means the database is still owed an answer for this item. The port record is changed
  // right away, before the queued update has run, as the next two checks show.
  EXPECT_EQ(static_cast<int>(CERR_SYSDB_BATCH_SUSPENDED), apply(optics_cfg_media_type_apply, del, "Optics0_3_0_1"));
  EXPECT_EQ(OPTICS_MEDIA_TYPE_REMOVED, p(1)->media_type);
  EXPECT_EQ(0u, p(1)->state);
  // ASSERT here and on the update below, since both pointers are followed next.
  ASSERT_NE(nullptr, p(1)->op_list);
  const optics_driver_controller_update_type *u = p(1)->op_list->update_req;
  ASSERT_NE(nullptr, u);
  // A bulk of one, so index 0 is the sole entry in the arrays. It names port 1 in this slot,
  // carries state 0 in place of the 3 set above, and keeps the port's present speed.
  EXPECT_EQ(1, u->bulk_count);
  EXPECT_EQ(0u, u->controller_state_array[0]);
  EXPECT_EQ(1u, u->optics_num_optics_update_type[0]);
  EXPECT_EQ(queuetest::kSlot, u->slot_num_optics_update_type[0]);
  EXPECT_EQ(p(1)->speed, u->capabilities_array[0].speed);
  EXPECT_EQ(1u, u->state_valid);
  EXPECT_EQ(1u, u->capabilities_valid);
  EXPECT_EQ(1u, u->media_type_chg);
  EXPECT_EQ(OPTICS_CFG_OP_MEDIA_TYPE_CHG, u->op_type);
  // The item is remembered twice, in the update and on the port, so that the suspended batch can
  // be found again. The insertion below leaves both null.
  EXPECT_EQ(static_cast<void *>(del), u->verify_info);
  EXPECT_EQ(static_cast<void *>(del), p(1)->media_type_sysdb_batch);

  // Treated as an insertion: op type 1, nothing to resume.
  sysdb_vrfn_item_t *ins = item(kMediaPath, SYSDB_EVENT_SET, nullptr, "rj45", SYSDB_ITEM_OPT_INSERTION);
  p(3)->media_type = OPTICS_MEDIA_TYPE_NONE;
  apply(optics_cfg_media_type_apply, ins, "Optics0_3_0_3");
  ASSERT_NE(nullptr, p(3)->op_list);
  EXPECT_EQ(OPTICS_CFG_OP_INSERTION, p(3)->op_list->update_req->op_type);
  EXPECT_EQ(nullptr, p(3)->op_list->update_req->verify_info);
  EXPECT_EQ(nullptr, p(3)->media_type_sysdb_batch);
  EXPECT_EQ(OPTICS_MEDIA_TYPE_RJ45, p(3)->media_type);

  // The media type the port already has, and a modify without an old value: no operation.
  p(0)->media_type = OPTICS_MEDIA_TYPE_RJ45;
  // Equal media types end the apply early with 0. Port 0's empty list, checked at the end of this
  // block, covers this call and the modify after it.
  EXPECT_EQ(0, apply(optics_cfg_media_type_apply, item(kMediaPath, SYSDB_EVENT_SET, nullptr, "rj45"),
                     "Optics0_3_0_0"));
  p(0)->media_type = OPTICS_MEDIA_TYPE_NONE;
  // A modify without an old value does store RJ45 on the port, but it queues no update and doesn't
  // suspend the batch.
  EXPECT_EQ(0, apply(optics_cfg_media_type_apply, item(kMediaPath, SYSDB_EVENT_MODIFY, nullptr, "rj45"),
                     "Optics0_3_0_0"));
  EXPECT_EQ(OPTICS_MEDIA_TYPE_RJ45, p(0)->media_type);
  EXPECT_EQ(nullptr, p(0)->op_list);

  // Names that lead nowhere.
  EXPECT_EQ(IMC_ERR_BAD_ARG, apply(optics_cfg_media_type_apply, ins, "Optics0_3"));
  // A name that parses but leads to no card or no port gives EINVAL, while one that doesn't parse
  // gives the parser's own error code. Verify answers EINVAL for that same short name, so the two
  // handlers differ here.
  EXPECT_EQ(CERR_POSIX_EINVAL, apply(optics_cfg_media_type_apply, ins, "Optics0_6_0_1"));
  EXPECT_EQ(CERR_POSIX_EINVAL, apply(optics_cfg_media_type_apply, ins, "Optics0_3_0_200"));
  EXPECT_EQ(CERR_POSIX_EINVAL, apply(optics_cfg_media_type_apply, nullptr, "Optics0_3_0_1"));
}

TEST_F(MediaTest, DacVerdicts) {
  optics_coh_cfg coh{};
  struct Case {
    const char *what;
    const char *ifname;
    // Decides whether port 1 has a coherent record. A zeroed one is enough, because these verdicts
    // depend on its presence.
    bool coherent;
    // This speed, the bandwidth flag and the capability bit are alternatives: a coherent port
    // passes with any one of them, as with 100G plus the flag. Without a coherent record, having
    // all three still ends in a refusal.
    uint32_t nominal;
    uint32_t bandwidth_check;
    uint32_t cap;
    Verdict want;
  } cases[] = {
      {"400G default speed", "Optics0_3_0_1", true, 400000000, 0, 0, {0, 1, ""}},
      {"800G default speed", "Optics0_3_0_1", true, 800000000, 0, 0, {0, 1, ""}},
      {"bandwidth check", "Optics0_3_0_1", true, 100000000, 1, 0, {0, 1, ""}},
      {"400G capabilities", "Optics0_3_0_1", true, 100000000, 0, 1, {0, 1, ""}},
      {"no such platform", "Optics0_3_0_1", true, 100000000, 0, 0,
       {22, 0, "Not supported port/platform , cannot proceed!\n"}},
      {"not coherent", "Optics0_3_0_1", false, 400000000, 1, 1,
       {22, 0, "Not supported port/platform , cannot proceed!\n"}},
      {"sub-port, before the card is looked up", "Optics0_9_0_1_2", true, 400000000, 0, 0,
       {22, 0, "DAC Rate config not supported on a subport\n"}},
      {"no card", "Optics0_9_0_1", true, 400000000, 0, 0, {22, 0, "Invalid Interface\n"}},
      {"port past the controller", "Optics0_3_0_4", true, 400000000, 0, 0,
       {22, 0, "Not a supported port number, cannot proceed!\n"}},
      {"virtual interface", "Null0", true, 400000000, 0, 0, {22, 0, "Error in extracting slot fields"}},
      {"unparsable name", "Optics", true, 400000000, 0, 0, {static_cast<int>(IMC_ERR_BAD_ARG), 0, ""}},
  };
  // The sub-port row names slot 9, which has no card, and still gets the sub-port text; the plain
  // port in slot 9 gets "Invalid Interface". That fixes the order of the two checks. The
  // unparsable name is refused with an error code and no text.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    p(1)->coh_cfg = c.coherent ? &coh : nullptr;
    p(1)->nominal_speed = c.nominal;
    ctx_->bandwidth_check = c.bandwidth_check;
    p(1)->cap_400g_800g = c.cap;
    const Verdict v = verify(optics_cfg_dac_verify, num_item(kDacPath, SYSDB_EVENT_SET, 1), c.ifname);
    EXPECT_EQ(c.want.rc, v.rc);
    EXPECT_EQ(c.want.accepted, v.accepted);
    EXPECT_EQ(c.want.message, v.message);
  }
  // coh lives on this test's stack while the port record outlasts it, so the pointer must be
  // dropped before returning.
  p(1)->coh_cfg = nullptr;
}

TEST_F(MediaTest, DacApplyWritesTheRateAndItsChangeBitIntoTheRestartRecord) {
  ASSERT_NE(nullptr, p(1)->restart_rec);
  // The set stores the number from the item as it stands: 2 in, 2 in the record.
  EXPECT_EQ(0, apply(optics_cfg_dac_apply, num_item(kDacPath, SYSDB_EVENT_SET, 2), "Optics0_3_0_1"));
  EXPECT_EQ(2u, p(1)->restart_rec->coh.traffic.dac_rate);
  EXPECT_EQ(0, apply(optics_cfg_dac_apply, num_item(kDacPath, SYSDB_EVENT_DELETE, 2), "Optics0_3_0_1"));
  // A delete writes a marker of its own and ignores the 2 that comes as the old value. The trace
  // line shows the marker as 5.
  EXPECT_EQ(OPTICS_DAC_RATE_REMOVED, p(1)->restart_rec->coh.traffic.dac_rate);
  // Tested with a mask, so other change bits in the same word don't matter.
  EXPECT_NE(0u, p(1)->restart_rec->coh.traffic.flags & OPTICS_TRAFFIC_DAC_RATE_CHANGED);
  EXPECT_TRUE(optest::has_trace_line("optics", "update DAC rate in shared mem :5"));
  EXPECT_EQ(0u, p(0)->restart_rec->coh.traffic.dac_rate) << "only the item's port";
  EXPECT_EQ(CERR_POSIX_EINVAL, apply(optics_cfg_dac_apply, num_item(kDacPath, SYSDB_EVENT_SET, 2), "Optics0_3_0_99"));
}

TEST_F(MediaTest, ModulationIsAlwaysRefusedAndTheFanOffsetNeverVerifiesButIsStored) {
  struct Case {
    const char *path;
    const char *message;
  } cases[] = {
      {"/cfg/if/act/Optics0_3_0_1/Optics/modulation/0x3", "Baud Rate config not supported by platorm\n"},
      {"/cfg/if/act/Optics0_3_0_1/Optics/modulation/0x2", "Platform does not support BPS config\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    char *msg = nullptr;
    uint32_t accepted = kNoVerdict;
    sysdb_vrfn_item_t *it = num_item(c.path, SYSDB_EVENT_SET, 1);
    // This handler takes a context argument first and no key array, so verify() can't call it. The
    // last path element picks the text: 0x3 gives the baud rate refusal and 0x2 the BPS one.
    EXPECT_EQ(22, optics_cfg_bps_verify(nullptr, it, &msg, &accepted));
    EXPECT_EQ(0u, accepted);
    ASSERT_NE(nullptr, msg);
    EXPECT_STREQ(c.message, msg);
    // The handler allocates the text and the caller owns it. verify() does the same release for
    // the other handlers.
    free(msg);
    EXPECT_EQ(22, optics_cfg_bps_apply(nullptr, it));
  }

  const char *fan = "/cfg/node/act/0_3_CPU0/optics/fan/control/offset";
  // The item belongs to the node and not to a port, so the interface name is empty.
  const Verdict v = verify(optics_cfg_fan_ctrl_verify, num_item(fan, SYSDB_EVENT_SET, 7), "");
  EXPECT_EQ(22, v.rc);
  EXPECT_EQ(0u, v.accepted);
  EXPECT_EQ("No support for this CLI", v.message);
  // The apply doesn't repeat the refusal of the verify: called directly, it stores the 7 on the
  // card context.
  EXPECT_EQ(0, apply(optics_cfg_fan_ctrl_apply, num_item(fan, SYSDB_EVENT_SET, 7), ""));
  EXPECT_EQ(7u, ctx_->fan_ctrl_offset);
  EXPECT_TRUE(optest::has_trace_line("optics", "Fan Control rate applied :7"));
  // The old value 7 rides along with the delete, yet the offset goes back to 0.
  EXPECT_EQ(0, apply(optics_cfg_fan_ctrl_apply, num_item(fan, SYSDB_EVENT_DELETE, 7), ""));
  EXPECT_EQ(0u, ctx_->fan_ctrl_offset);
  EXPECT_EQ(22, apply(optics_cfg_fan_ctrl_apply, nullptr, ""));
}

}  // namespace
}  // namespace cfgtest
