// PIC notifications of remote interfaces, the interface queries on the capability channel and the bundle member
// state query, on the interface-manager, platform and NPU-object stand-ins.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/ltrace/ltrace.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/im/im.h"
#include "hostos/platform/platform.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "portcodes/portcodes.h"
#include "qosea_classify.h"
#include "qosea_ctx.h"
#include "qosea_debug.h"
#include "qosea_destmap.h"
#include "qosea_fixture.h"
#include "qosea_iftree.h"
#include "qosea_im.h"
#include "qosea_tp.h"
#include "qosea_tm.h"
#include "qosea_tm_store.h"
#include "qosea_world.h"

namespace im_pic_test {

extern "C" void *fwdlib_imc_attr_conn;

namespace {

using namespace qoseatest;

constexpr uint32_t kRemote = 0x7000;      // a port of another card
constexpr uint32_t kRemoteSub = 0x7001;   // one of its sub-interfaces
constexpr uint32_t kPicMain = 0x1000, kPicSub = 0x1001, kPicBundle = 0x6000, kPicBundleSub = 0x6001;
constexpr uint32_t kPicL2 = 0x1100, kPicL2Sub = 0x1101;
constexpr uint32_t kPicMbr[3] = {0x6100, 0x6200, 0x6300};
constexpr uint32_t kConnIndex = 3;
constexpr uint32_t kVoq = 0x400;

uint32_t node_of_slot(uint32_t slot) { return nodeid_create(0, slot, 0); }

uint64_t port_pic(uint32_t speed, uint32_t conn_index, uint8_t npu = 1, uint32_t credit = 0) {
  uint64_t pic = 0;
  EXPECT_EQ(dpa_fwdlib_construct_port_pic(&pic, speed, 1500, kVoq, conn_index, 12, 1, npu, 0, credit), 0);
  return pic;
}

uint64_t sub_pic() {
  uint64_t pic = 0;
  EXPECT_EQ(dpa_fwdlib_construct_sub_intf_pic(&pic, 6, 1600, 14, 0, 2, kVoq, kConnIndex, 0, 0), 0);
  return pic;
}

// A type-20 notification of one record carrying attribute 60 with these PICs.
std::vector<uint8_t> pic_message(uint32_t ifh, uint16_t intf_type, const std::vector<hostos_im_pic> &pics) {
  std::vector<uint8_t> block(hostos_im_encode_pics(pics.data(), static_cast<uint32_t>(pics.size()), nullptr, 0));
  hostos_im_encode_pics(pics.data(), static_cast<uint32_t>(pics.size()), block.data(), block.size());
  const hostos_im_ea_attr a{60, 0, 1, 0, block.data(), static_cast<uint32_t>(block.size()), nullptr, 0};
  const hostos_im_ea_attr_rec rec{ifh, intf_type, &a, 1};
  hostos_im_ea *m = hostos_im_ea_attrs(&rec, 1);
  size_t len = 0;
  const uint8_t *b = hostos_im_ea_bytes(m, &len);
  std::vector<uint8_t> out(b, b + len);
  hostos_im_ea_free(m);
  return out;
}

// A recorded remote interface of ifh, not yet programmed (one class slot, a policy the client does not know), and
// what the PIC handler did with it: processed by the pending-VOQ programmer (which asks the policy client for the
// node's policy), removed, or left alone.
enum class tree_effect { none, processed, removed };
struct recorded_remote {
  uint32_t ifh;
  uint64_t asks_before = 0;
  std::vector<dpa_qosea_rclass> slots = std::vector<dpa_qosea_rclass>(2);
  explicit recorded_remote(uint32_t i) : ifh(i) {
    if_info info{};
    info.ifh = ifh;
    snprintf(info.u.remote_info.policy_name, sizeof info.u.remote_info.policy_name, "pic-pending");
    info.u.remote_info.num_classes = 1;
    info.u.remote_info.num_voqs = 1;
    info.u.remote_info.max_levels = 1;
    slots[1].valid = 1;
    slots[1].class_id = 1;
    slots[1].cosq = 3;
    info.u.remote_info.rclass_array = slots.data();
    EXPECT_EQ(dpa_qosea_if_tree_interface_add(QOSEA_IF_TREE_REMOTE, &info, 0), 0u);
    asks_before = hostos_policy_ctl_calls(HOSTOS_POLICY_OP_GET_POLICY);
  }
  ~recorded_remote() { dpa_qosea_if_tree_interface_remove(QOSEA_IF_TREE_REMOTE, ifh, 0); }
  tree_effect effect() const {
    void *node = nullptr;
    EXPECT_EQ(dpa_qosea_if_tree_interface_lookup(ifh, 0, 0, &node), 0u);
    if (node == nullptr) return tree_effect::removed;
    return hostos_policy_ctl_calls(HOSTOS_POLICY_OP_GET_POLICY) > asks_before ? tree_effect::processed
                                                                               : tree_effect::none;
  }
};

class QoseaImPic : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    fwdlib_imc_attr_conn = nullptr;
    qosea_tm_reset_for_test();
    ASSERT_EQ(world_up(), 0u);
    world_intf(kRemote, "HundredGigE0/3/0/0", 30, 0);
    world_intf(kRemoteSub, "HundredGigE0/3/0/0.1", HOSTOS_IM_TYPE_SUBINTF, 0, kRemote);
  }
  void TearDown() override {
    qosea_tm_reset_for_test();
    world_down();
    QoseaTest::TearDown();
  }
  static void handle(const std::vector<uint8_t> &m) {
    // An exact-size copy: a read past the message is caught.
    std::vector<uint8_t> copy(m);
    EXPECT_EQ(dpa_qosea_im_pic_handler(&oper_ctx, copy.data(), static_cast<uint32_t>(copy.size())), 0);
  }
};

// The PIC cases: what each notification leaves in the NPU object store and hands to the remote-interface tree.
TEST_F(QoseaImPic, PicCases) {
  enum setup { kNone, kPartner5, kCentralized, kTmPortExists };
  struct row {
    const char *what;
    setup before;
    uint32_t ifh;
    uint16_t intf_type;
    uint64_t pic;
    uint32_t node;
    uint8_t present;
    tree_effect tree;               // on the interface's remote-interface entry
    bool tm_port;                   // the TM port of ifh stands afterwards
    bool destmap;                   // the remote destination map of ifh stands afterwards
    uint64_t port_speed;            // of the new TM port, when one is made
  };
  const tree_effect process = tree_effect::processed, remove = tree_effect::removed, none = tree_effect::none;
  const row rows[] = {
      {"type-1 add from a remote card", kNone, kRemote, 30, port_pic(6, kConnIndex), node_of_slot(3), 1, process,
       true, false, 100000000},
      {"400G is speed code 8", kNone, kRemote, 30, port_pic(8, kConnIndex), node_of_slot(3), 1, process, true,
       false, 400000000},
      {"type-1 add with a zero connection map: the standby's", kNone, kRemote, 30, port_pic(6, 0), node_of_slot(3), 1,
       none, false, false, 0},
      {"type-1 delete with a zero connection map is processed", kNone, kRemote, 30, port_pic(6, 0), node_of_slot(3),
       0, remove, false, false, 0},
      {"type-1 add when the TM port exists programs the pending VOQs", kTmPortExists, kRemote, 30,
       port_pic(6, kConnIndex), node_of_slot(3), 1, process, true, false, 0},
      {"type-1 delete", kTmPortExists, kRemote, 30, port_pic(6, kConnIndex), node_of_slot(3), 0, remove, false,
       false, 0},
      {"from this node", kNone, kRemote, 30, port_pic(6, kConnIndex), node_of_slot(0), 1, none, false, false, 0},
      {"from the partner", kPartner5, kRemote, 30, port_pic(6, kConnIndex), node_of_slot(5), 1, none, false, false, 0},
      {"without a node", kNone, kRemote, 30, port_pic(6, kConnIndex), 0xffffffffu, 1, none, false, false, 0},
      {"not a PIC interface type", kNone, kRemote, 28, port_pic(6, kConnIndex), node_of_slot(3), 1, none, false, false,
       0},
      {"type 25 on a distributed platform", kNone, kRemoteSub, 25, sub_pic(), node_of_slot(3), 1, none, false, false, 0},
      {"type 25 on a centralized platform", kCentralized, kRemoteSub, 25, sub_pic(), node_of_slot(3), 1, none, false,
       true, 0},
      {"type-4 add", kNone, kRemoteSub, 30, sub_pic(), node_of_slot(3), 1, none, false, true, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    qosea_tm_reset_for_test();
    hostos_npuobj_ctl_reset();
    ASSERT_EQ(hostos_platform_set("partner_slot", r.before == kPartner5 ? "5" : "-1"), 0);
    ASSERT_EQ(hostos_syspro_set("config_get_is_platform_centralized", r.before == kCentralized ? 1 : 0), 0);
    if (r.before == kTmPortExists) {
      dpa_qosea_voq_create_req req{};
      req.ifh = kRemote;
      req.slot = 3;
      req.max_bw_kbps = 1000;
      ASSERT_EQ(dpa_qosea_tm_remote_intf_create(&req, kVoq, kConnIndex * fia_hal_get_max_fapid(), 0, 0), 0u);
    }
    const size_t creates = tm_calls("tmport", HOSTOS_NPUOBJ_CREATE);
    const recorded_remote entry(r.ifh);
    handle(pic_message(r.ifh, r.intf_type, {{r.pic, r.node, r.present}}));
    EXPECT_EQ(entry.effect(), r.tree);
    EXPECT_EQ(tm_exists("tmport", port_key(r.ifh)), r.tm_port);
    EXPECT_EQ(destmap_field(r.ifh, 0, "sys_port_id") != ~0ull, r.destmap);
    if (r.port_speed != 0) {
      EXPECT_EQ(tm_field("tmport", port_key(r.ifh), "port_speed"), r.port_speed);
      EXPECT_EQ(tm_field("tmport", port_key(r.ifh), "is_local"), 0u);
    }
    if (r.before == kTmPortExists && r.present != 0) {
      EXPECT_EQ(tm_calls("tmport", HOSTOS_NPUOBJ_CREATE), creates) << "no second port";
    }
  }
}

TEST_F(QoseaImPic, ASubInterfacePicMapsItsSystemPortAndADeleteRemovesIt) {
  const recorded_remote entry(kRemoteSub);
  handle(pic_message(kRemoteSub, 30, {{sub_pic(), node_of_slot(3), 1}}));
  struct field {
    const char *name;
    uint64_t value;
  };
  // PP port, unit and core from the PIC; rack and slot from the node that reported it.
  for (const field &f : {field{"sys_port_id", 1600}, field{"voq_base", kVoq}, field{"pp_port", 14}, field{"slot", 3},
                         field{"unit", 2}, field{"core", 0}, field{"rack", 0}})
    EXPECT_EQ(destmap_field(kRemoteSub, 0, f.name), f.value) << f.name;
  EXPECT_EQ(entry.effect(), tree_effect::none);
  handle(pic_message(kRemoteSub, 30, {{sub_pic(), node_of_slot(3), 0}}));
  EXPECT_EQ(destmap_field(kRemoteSub, 0, "sys_port_id"), ~0ull);
  EXPECT_EQ(entry.effect(), tree_effect::removed);
  // Where the slot is not in the node id, the NPU unit carries it.
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_slot_num_derived_from_npu", 1), 0);
  handle(pic_message(kRemoteSub, 30, {{sub_pic(), node_of_slot(3), 1}}));
  EXPECT_EQ(destmap_field(kRemoteSub, 0, "slot"), 1u);
}

TEST_F(QoseaImPic, TheFirstUsablePicOfAValueIsTaken) {
  // A standby's PIC (no connection map) first, then the active one: the active one is acted on.
  const uint64_t standby = port_pic(6, 0), active = port_pic(4, kConnIndex);
  handle(pic_message(kRemote, 30, {{standby, node_of_slot(3), 1}, {active, node_of_slot(4), 1}}));
  EXPECT_EQ(tm_field("tmport", port_key(kRemote), "port_speed"), 40000000u);
  uint64_t pic = 0;
  uint32_t node = 0, present = 0;
  std::vector<uint8_t> block(sizeof(uint64_t) + IMC_PIC_REC_SIZE);
  const hostos_im_pic one{standby, node_of_slot(3), 1};
  hostos_im_encode_pics(&one, 1, block.data(), block.size());
  imc_attr_entry e{0, 0, block.data()};
  // None qualifies: the last read stands.
  EXPECT_EQ(dpa_qosea_ifh_pic_details_extract(&e, &pic, &node, &present), 0u);
  EXPECT_EQ(pic, standby);
  EXPECT_EQ(node, node_of_slot(3));
  EXPECT_EQ(present, 1u);
  // No PIC at all, or a failing read.
  std::vector<uint8_t> empty(sizeof(uint64_t), 0);
  imc_attr_entry none{0, 0, empty.data()};
  EXPECT_EQ(dpa_qosea_ifh_pic_details_extract(&none, &pic, &node, &present), 0x4f9aa600u);
  ASSERT_EQ(hostos_im_ctl_fail(HOSTOS_IM_CALL_PIC_GET_NODE, HOSTOS_CTL_ANY, IMC_ERR_NO_MEMORY, 0, 1), 0);
  EXPECT_EQ(dpa_qosea_ifh_pic_details_extract(&e, &pic, &node, &present), static_cast<uint32_t>(IMC_ERR_NO_MEMORY));
}

// Records and PIC values that do not lie whole in the message end the batch; nothing is acted on and nothing past
// the message is read (the copy is exact-size).
TEST_F(QoseaImPic, MalformedBatchesAreBounded) {
  const auto good = pic_message(kRemote, 30, {{port_pic(6, kConnIndex), node_of_slot(3), 1}});
  constexpr uint32_t rec = 16, attr0 = rec + IMC_ATTR_NOTIF_REC_HDR;
  auto put32 = [](std::vector<uint8_t> m, uint32_t at, uint32_t v) {
    memcpy(&m[at], &v, 4);
    return m;
  };
  auto put64 = [](std::vector<uint8_t> m, uint32_t at, uint64_t v) {
    memcpy(&m[at], &v, 8);
    return m;
  };
  uint32_t value_at = 0;
  memcpy(&value_at, &good[attr0 + 4], 4);
  struct row {
    const char *what;
    std::vector<uint8_t> msg;
  };
  const row rows[] = {
      {"record longer than the message", put32(good, rec, 4096)},
      {"record shorter than its header", put32(good, rec, 8)},
      {"record of length 0", put32(good, rec, 0)},
      {"more attributes than the record holds", put32(good, rec + 8, 1000)},
      {"value offset past the record", put32(good, attr0 + 4, 4000)},
      {"value offset inside the attributes", put32(good, attr0 + 4, IMC_ATTR_NOTIF_REC_HDR)},
      {"value length past the record", put64(good, rec + value_at, 1u << 20)},
      {"value length not a PIC list", put64(good, rec + value_at, 12)},
      {"message cut inside the record", std::vector<uint8_t>(good.begin(), good.end() - 4)},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 16)},
      {"shorter than the header", std::vector<uint8_t>(good.begin(), good.begin() + 5)},
      {"not an attribute notification", [&] {
         auto m = good;
         m[4] = 21;
         return m;
       }()},
  };
  const recorded_remote entry(kRemote);
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    handle(r.msg);
    EXPECT_FALSE(tm_exists("tmport", port_key(kRemote)));
    EXPECT_EQ(entry.effect(), tree_effect::none);
  }
  EXPECT_EQ(dpa_qosea_im_pic_handler(&oper_ctx, nullptr, 64), 0);
  // The same bytes whole are acted on.
  handle(good);
  EXPECT_TRUE(tm_exists("tmport", port_key(kRemote)));
}

// A batch of several records: each record is its own slot, a bad one in the middle ends the batch there.
TEST_F(QoseaImPic, EachRecordOfABatchIsActedOnUntilABadOne) {
  uint8_t b1[sizeof(uint64_t) + IMC_PIC_REC_SIZE], b2[sizeof b1];
  const hostos_im_pic p1{port_pic(6, kConnIndex), node_of_slot(3), 1}, p2{sub_pic(), node_of_slot(3), 1};
  hostos_im_encode_pics(&p1, 1, b1, sizeof b1);
  hostos_im_encode_pics(&p2, 1, b2, sizeof b2);
  const hostos_im_ea_attr a1{60, 0, 1, 0, b1, sizeof b1, nullptr, 0}, a2{60, 0, 1, 0, b2, sizeof b2, nullptr, 0};
  const hostos_im_ea_attr_rec recs[] = {{kRemote, 30, &a1, 1}, {kRemoteSub, 30, &a2, 1}, {kRemote, 30, &a1, 1}};
  hostos_im_ea *m = hostos_im_ea_attrs(recs, 3);
  size_t len = 0;
  const uint8_t *bytes = hostos_im_ea_bytes(m, &len);
  handle(std::vector<uint8_t>(bytes, bytes + len));
  EXPECT_TRUE(tm_exists("tmport", port_key(kRemote)));
  EXPECT_EQ(destmap_field(kRemoteSub, 0, "sys_port_id"), 1600u);
  // The second record's length now runs past the message: only the first is acted on.
  qosea_tm_reset_for_test();
  hostos_npuobj_ctl_reset();
  ASSERT_EQ(hostos_im_ea_put32(m, 1, 0, 0x10000), 0);
  bytes = hostos_im_ea_bytes(m, &len);
  handle(std::vector<uint8_t>(bytes, bytes + len));
  EXPECT_TRUE(tm_exists("tmport", port_key(kRemote)));
  EXPECT_EQ(destmap_field(kRemoteSub, 0, "sys_port_id"), ~0ull);
  hostos_im_ea_free(m);
}

// Delivered by the PIC channel to the registered handler on its manager; a PIC change in the table produces it.
TEST_F(QoseaImPic, APicChangeInTheTableReachesTheHandlerOnItsManager) {
  const recorded_remote entry(kRemote);
  oper_ctx.evm = hostos_evm_new("qosea_im_pic");
  ASSERT_GE(dpa_qosea_im_connect(&oper_ctx), 0);
  hostos_im_intf row{};
  ASSERT_EQ(hostos_im_get(kRemote, &row), 0);
  row.pic_node = node_of_slot(3);
  ASSERT_EQ(hostos_im_add(&row), 0);
  hostos_im_set_attr_notify(1);
  ASSERT_EQ(hostos_im_set_pic(kRemote, port_pic(6, kConnIndex)), 0);
  EXPECT_FALSE(tm_exists("tmport", port_key(kRemote)));  // never inside the change
  hostos_evm_run_until_idle(oper_ctx.evm);
  EXPECT_TRUE(tm_exists("tmport", port_key(kRemote)));
  EXPECT_EQ(entry.effect(), tree_effect::processed);
  ASSERT_EQ(hostos_im_clear_attr(kRemote, 60), 0);
  hostos_evm_run_until_idle(oper_ctx.evm);
  EXPECT_EQ(entry.effect(), tree_effect::removed);
}

// The records of one trace buffer, each its id and words.
std::vector<std::vector<uint64_t>> traces(const char *buffer) {
  std::vector<std::vector<uint64_t>> out;
  ltrace_ctl_records(
      buffer,
      [](const ltrace_show_record *r, void *ctx) {
        std::vector<uint64_t> v(1, r->id);
        v.insert(v.end(), r->words, r->words + r->nwords);
        static_cast<std::vector<std::vector<uint64_t>> *>(ctx)->push_back(std::move(v));
        return 0;
      },
      &out);
  return out;
}
bool has_trace(const char *buffer, const std::vector<uint64_t> &record) {
  const auto all = traces(buffer);
  return std::find(all.begin(), all.end(), record) != all.end();
}

// What phase 1 counts and what a skipped slot writes, in the rows the trace decoder reads. Runs in its own process:
// the trace buffers are process-wide.
LC_CHILD(qosea_im_pic_traces) {
  use_card();
  if (dpa_qosea_ltrace_init() != 0) return 1;
  if (world_up() != 0) return 2;
  world_intf(kRemote, "HundredGigE0/3/0/0", 30, 0);
  world_intf(kRemoteSub, "HundredGigE0/3/0/0.1", HOSTOS_IM_TYPE_SUBINTF, 0, kRemote);
  uint8_t b1[sizeof(uint64_t) + IMC_PIC_REC_SIZE], b2[sizeof b1], b3[sizeof b1];
  const hostos_im_pic add{port_pic(6, 0), node_of_slot(3), 1}, del{sub_pic(), node_of_slot(4), 0},
      mine{sub_pic(), node_of_slot(0), 1};
  hostos_im_encode_pics(&add, 1, b1, sizeof b1);
  hostos_im_encode_pics(&del, 1, b2, sizeof b2);
  hostos_im_encode_pics(&mine, 1, b3, sizeof b3);
  const hostos_im_ea_attr a1{60, 0, 1, 0, b1, sizeof b1, nullptr, 0}, a2{60, 0, 1, 0, b2, sizeof b2, nullptr, 0},
      a3{60, 0, 1, 0, b3, sizeof b3, nullptr, 0};
  // A delete, a standby's add, one from this node (no slot).
  const hostos_im_ea_attr_rec recs[] = {{kRemoteSub, 30, &a2, 1}, {kRemote, 30, &a1, 1}, {kRemoteSub, 30, &a3, 1}};
  hostos_im_ea *m = hostos_im_ea_attrs(recs, 3);
  size_t len = 0;
  const uint8_t *bytes = hostos_im_ea_bytes(m, &len);
  std::vector<uint8_t> msg(bytes, bytes + len);
  hostos_im_ea_free(m);
  if (dpa_qosea_im_pic_handler(&oper_ctx, msg.data(), static_cast<uint32_t>(msg.size())) != 0) return 3;
  // The handler's later phases write their own records (the remote-interface tree's among them) after these.
  if (!has_trace("qos_ea/int_evts", {0x301000116u, 2, 1, 1})) return 4;
  if (!has_trace("qos_ea/errors", {0x102000125u, kRemote})) return 5;
  // The second record cut short ends the batch there, with its trace.
  uint32_t first = 0;
  memcpy(&first, &msg[16], 4);
  msg.resize(16 + first + IMC_ATTR_NOTIF_REC_HDR + 4);
  if (dpa_qosea_im_pic_handler(&oper_ctx, msg.data(), static_cast<uint32_t>(msg.size())) != 0) return 6;
  if (!has_trace("qos_ea/int_evts", {0x301000116u, 1, 0, 1})) return 7;
  const auto errs = traces("qos_ea/errors");
  if (std::find(errs.begin(), errs.end(), std::vector<uint64_t>{0x102000118u, 16 + first}) == errs.end()) return 8;
  return 0;
}

TEST(QoseaImPicTrace, PhaseOneCountsAndSkippedSlotsAreTraced) {
  EXPECT_EQ(lctest::run_child("qosea_im_pic_traces"), 0);
}

// The ids of the PIC handler and the member state query, as the trace decoder reads them.
TEST(QoseaImPicTrace, TracePointIdsAreTheDecodersContract) {
  namespace tp = qosea::tp;
  const std::pair<uint64_t, uint64_t> rows[] = {
      {tp::int_im_pic_handler_116, 0x301000116ull},      {tp::int_im_pic_handler_118, 0x101000118ull},
      {tp::int_err_im_pic_handler_125, 0x102000125ull},  {tp::int_err_im_pic_handler_11a, 0x10200011aull},
      {tp::int_err_im_pic_handler_11b, 0x10200011bull},  {tp::int_err_im_pic_handler_11c, 0x30200011cull},
      {tp::int_err_im_pic_handler_11d, 0x30200011dull},  {tp::int_err_im_pic_handler_121, 0x302000121ull},
      {tp::int_err_im_pic_handler_122, 0x302000122ull},  {tp::int_err_ifh_pic_details_extract_119, 0x102000119ull},
      {tp::int_err_bndl_mbrs_state_query_20a, 0x20200020aull},
  };
  for (const auto &[id, want] : rows) EXPECT_EQ(id, want) << std::hex << want;
}

// The interface queries on the capability channel and the classification-based ones.
class QoseaImQuery : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    ASSERT_EQ(world_up(), 0u);
    world_intf(kPicMain, "HundredGigE0/0/0/0", 30, 0);
    world_intf(kPicSub, "HundredGigE0/0/0/0.1", HOSTOS_IM_TYPE_SUBINTF, 0, kPicMain);
    world_intf(kPicBundle, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE, 0);
    world_intf(kPicBundleSub, "Bundle-Ether1.1", HOSTOS_IM_TYPE_SUBINTF, 0, kPicBundle);
    world_intf(kPicL2, "HundredGigE0/0/0/5", 30, 0, 0, 1);
    world_intf(kPicL2Sub, "HundredGigE0/0/0/5.1", HOSTOS_IM_TYPE_SUBINTF, 0, kPicL2, 1);
    const char *names[] = {"HundredGigE0/0/0/1", "HundredGigE0/0/0/2", "HundredGigE0/0/0/3"};
    for (int i = 0; i < 3; i++) world_intf(kPicMbr[i], names[i], 30, 0);
    oper_ctx.evm = hostos_evm_new("qosea_im_query");
    ASSERT_GE(dpa_qosea_im_connect(&oper_ctx), 0);
  }
  void TearDown() override {
    world_down();
    QoseaTest::TearDown();
  }
};

TEST_F(QoseaImQuery, ParentsAndTypes) {
  uint32_t parent = 7;
  EXPECT_EQ(dpa_qosea_im_get_main_ifh(static_cast<imc_conn *>(oper_ctx.caps_chan), kPicSub, &parent), 0);
  EXPECT_EQ(parent, kPicMain);
  EXPECT_EQ(dpa_qosea_im_get_main_ifh(static_cast<imc_conn *>(oper_ctx.caps_chan), kPicMain, &parent),
            IMC_ERR_ABSENT);
  EXPECT_EQ(dnx_qosea_get_intf_type(kPicBundle), 28u);
  EXPECT_EQ(dnx_qosea_get_intf_type(kPicSub), 25u);
  EXPECT_EQ(dnx_qosea_get_intf_type(0x9999), 0u);
  uint32_t ptype = 0;
  EXPECT_EQ(dnx_qosea_get_parent_ifh(kPicBundleSub, &ptype), kPicBundle);
  EXPECT_EQ(ptype, 28u);
  EXPECT_EQ(dnx_qosea_get_parent_ifh(kPicSub, nullptr), kPicMain);
  ptype = 5;
  EXPECT_EQ(dnx_qosea_get_parent_ifh(kPicMain, &ptype), 0u);
  EXPECT_EQ(ptype, 5u) << "no parent: the type is left alone";
  // A failing lookup answers 0.
  ASSERT_EQ(hostos_im_ctl_fail(HOSTOS_IM_CALL_PARENT_LOOKUP, HOSTOS_CTL_ANY, IMC_ERR_NO_MEMORY, 0, 1), 0);
  EXPECT_EQ(dnx_qosea_get_parent_ifh(kPicSub, nullptr), 0u);
}

TEST_F(QoseaImQuery, PhysicalAndSubInterfaceByClassification) {
  struct row {
    uint32_t ifh;
    uint32_t physical, subintf;  // 1, or 7 when left untouched
  };
  const row rows[] = {
      {kPicMain, 1, 7},     {kPicSub, 1, 1},       {kPicL2, 1, 7}, {kPicL2Sub, 1, 1},
      {kPicBundle, 7, 7},   {kPicBundleSub, 7, 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.ifh);
    uint32_t phys = 7, sub = 7;
    EXPECT_EQ(dpa_qosea_ifh_is_physical(r.ifh, &phys), 0u);
    EXPECT_EQ(dpa_qosea_ifh_is_subintf(r.ifh, &sub), 0u);
    EXPECT_EQ(phys, r.physical);
    EXPECT_EQ(sub, r.subintf);
  }
  uint32_t v = 7;
  EXPECT_EQ(dpa_qosea_ifh_is_physical(0, &v), 22u);
  EXPECT_EQ(dpa_qosea_ifh_is_subintf(0, &v), 22u);
  EXPECT_NE(dpa_qosea_ifh_is_physical(0x9999, &v), 0u) << "a classification failure is returned";
  EXPECT_EQ(v, 7u);
}

TEST_F(QoseaImQuery, BundleMemberStates) {
  ASSERT_EQ(hostos_im_bundle_add_member(kPicBundle, kPicMbr[0], 3), 0);
  ASSERT_EQ(hostos_im_bundle_add_member(kPicBundle, kPicMbr[1], 1), 0);
  // Asked for the bundle or one of its sub-interfaces: the bundle's members with their states.
  for (uint32_t ifh : {kPicBundle, kPicBundleSub}) {
    SCOPED_TRACE(ifh);
    imc_vimi_list *l = nullptr;
    ASSERT_EQ(dpa_qosea_bndl_mbrs_state_query(ifh, &l), 0);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->count, 2u);
    EXPECT_EQ(l->members[0].ifh, kPicMbr[0]);
    EXPECT_EQ(l->members[0].state, 3u);
    EXPECT_EQ(l->members[1].ifh, kPicMbr[1]);
    EXPECT_EQ(l->members[1].state, 1u);
    imc_attr_vimi_decode_cleanup(l);
  }
  // A list that does not decode: an empty list all the same.
  ASSERT_EQ(hostos_im_ctl_fail(HOSTOS_IM_CALL_VIMI_DECODE, HOSTOS_CTL_ANY, IMC_ERR_BAD_ARG, 0, 1), 0);
  imc_vimi_list *l = nullptr;
  ASSERT_EQ(dpa_qosea_bndl_mbrs_state_query(kPicBundle, &l), 0);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->count, 0u);
  imc_attr_vimi_decode_cleanup(l);
  // Not even the empty list can be made.
  ASSERT_EQ(hostos_im_ctl_fail(HOSTOS_IM_CALL_VIMI_DECODE, HOSTOS_CTL_ANY, IMC_ERR_BAD_ARG, 0, 2), 0);
  EXPECT_EQ(dpa_qosea_bndl_mbrs_state_query(kPicBundle, &l), static_cast<int>(0x4f9b9600u));
  EXPECT_EQ(l, nullptr);
  // A failing query is returned; a main port has no member attribute.
  EXPECT_EQ(dpa_qosea_bndl_mbrs_state_query(kPicMain, &l), IMC_ERR_ABSENT);
  EXPECT_EQ(l, nullptr);
  EXPECT_EQ(hostos_im_vimi_lists_held(), 0u);
  EXPECT_EQ(hostos_im_attr_values_held(), 0u);
}

}  // namespace

}  // namespace im_pic_test
