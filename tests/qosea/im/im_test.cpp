// The interface-manager client on the interface-manager stand-in.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/evm/evm.h"
#include "hostos/im/im.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "qosea_classify.h"
#include "qosea_ctx.h"
#include "qosea_debug.h"
#include "qosea_fixture.h"
#include "qosea_types.h"
#include "qosea_world.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "qosea_im.h"
#include "qosea_tp.h"
#include "hostos/pidb/pidb.h"
#include "portcodes/portcodes.h"
#include "qosea_bndl.h"
#include "qosea_bndl_mbr.h"

namespace im_test {

using namespace qoseatest;

namespace {

class QoseaIm : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    evm_ = hostos_evm_new("qosea_im_test");
    ASSERT_NE(evm_, nullptr);
    memset(&octx_, 0, sizeof octx_);
    octx_.evm = evm_;
  }
  std::vector<hostos_im_attr_registration> attr_regs() {
    std::vector<hostos_im_attr_registration> v(hostos_im_attr_registrations_ex(nullptr, 0));
    hostos_im_attr_registrations_ex(v.data(), v.size());
    return v;
  }
  std::vector<hostos_im_registration> regs() {
    std::vector<hostos_im_registration> v(hostos_im_registrations(nullptr, 0));
    hostos_im_registrations(v.data(), v.size());
    return v;
  }

 public:
  // A capability message of one entry: length, type @4, batch count @12.
  static std::vector<uint8_t> message(uint16_t type, uint32_t count = 1) {
    std::vector<uint8_t> m(16, 0);
    const uint32_t len = 16;
    memcpy(&m[0], &len, 4);
    memcpy(&m[4], &type, 2);
    memcpy(&m[12], &count, 4);
    return m;
  }

 protected:
  void *evm_ = nullptr;
  dpa_qosea_oper_ctx octx_;
};

TEST_F(QoseaIm, ConnectMakesTheRegistrationsOnTheirChannels) {
  const int connid = dpa_qosea_im_connect(&octx_);
  ASSERT_GE(connid, 0);
  EXPECT_EQ(hostos_im_server_connections(), 2u);
  const auto r = regs();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].connid, connid);
  EXPECT_EQ(r[0].bind_type, 4u);
  EXPECT_EQ(r[0].flags, 0u);
  EXPECT_EQ(r[0].msg_class[0], 4u);
  EXPECT_EQ(r[0].msg_class[1], 10u);
  EXPECT_EQ(r[0].msg_class[2], 31u);
  EXPECT_EQ(r[0].cb_handle, octx_.caps_cb_id);
  EXPECT_EQ(r[1].bind_type, 8u);
  EXPECT_EQ(r[1].flags, 0x44u);
  EXPECT_EQ(r[1].cb_handle, octx_.pic_cb_id);

  struct want {
    uint32_t type, attr, mode, kind;
  };
  const want expected[] = {{28, 82, 1, 4},  {0xffff, 28, 1, 4}, {15, 60, 17, 8},  {30, 60, 17, 8},
                           {197, 60, 17, 8}, {87, 60, 17, 8},    {198, 60, 17, 8}, {73, 60, 17, 8},
                           {204, 60, 17, 8}, {205, 60, 17, 8},   {25, 60, 17, 8}};
  const auto a = attr_regs();
  ASSERT_EQ(a.size(), std::size(expected));
  for (size_t i = 0; i < a.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i].reg.key.intf_type, expected[i].type);
    EXPECT_EQ(a[i].reg.attr, expected[i].attr);
    EXPECT_EQ(a[i].mode, expected[i].mode);
    EXPECT_EQ(a[i].bind_type, expected[i].kind);
    EXPECT_EQ(a[i].reg.cb_handle, expected[i].kind == 4 ? octx_.caps_cb_id : octx_.pic_cb_id);
  }
}

TEST_F(QoseaIm, AFailingStepReleasesBothChannels) {
  struct row {
    const char *what;
    int op;
    uint64_t key;
    int skip;
  };
  const row rows[] = {
      {"caps bind", HOSTOS_IM_CALL_SERVER_BIND, 4, 0},
      {"connection id", HOSTOS_IM_CALL_CONNID, HOSTOS_CTL_ANY, 0},
      {"caps callback", HOSTOS_IM_CALL_REGISTER, HOSTOS_CTL_ANY, 0},
      {"membership attribute entry", HOSTOS_IM_CALL_ATTR_ENTRY, 82, 0},
      {"bandwidth attribute call", HOSTOS_IM_CALL_ATTR_REGISTER, HOSTOS_CTL_ANY, 1},
      {"PIC bind", HOSTOS_IM_CALL_SERVER_BIND, 8, 0},
      {"PIC callback", HOSTOS_IM_CALL_REGISTER, HOSTOS_CTL_ANY, 1},
      {"one PIC type entry", HOSTOS_IM_CALL_ATTR_ENTRY, 60, 3},
      {"sub-interface PIC entry", HOSTOS_IM_CALL_ATTR_ENTRY, 60, 8},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    hostos_im_ctl_reset();
    ASSERT_EQ(0, hostos_im_ctl_fail(r.op, r.key, IMC_ERR_BAD_ARG, r.skip, 1));
    EXPECT_EQ(dpa_qosea_im_connect(&octx_), -1);
    EXPECT_EQ(hostos_im_server_connections(), 0u);
    EXPECT_EQ(octx_.caps_chan, nullptr);
    EXPECT_EQ(octx_.pic_chan, nullptr);
    EXPECT_EQ(octx_.caps_cb_id, 0u);
    EXPECT_EQ(octx_.pic_cb_id, 0u);
    EXPECT_EQ(hostos_im_registrations(nullptr, 0), 0u);
  }
}

TEST_F(QoseaIm, DisconnectAndErrorReleaseBothChannelsAndALaterOpenConnectsAgain) {
  for (uint32_t event : {0x2000u, 0x4000u}) {
    SCOPED_TRACE(event);
    ASSERT_GE(dpa_qosea_im_connect(&octx_), 0);
    EXPECT_EQ(dpa_qosea_im_conn_event_handler(nullptr, event, &octx_), 0);
    EXPECT_EQ(hostos_im_server_connections(), 0u);
    EXPECT_EQ(hostos_im_registrations(nullptr, 0), 0u);
    EXPECT_EQ(hostos_im_attr_registrations(nullptr, 0), 0u);
    EXPECT_EQ(octx_.caps_chan, nullptr);
    EXPECT_EQ(octx_.pic_chan, nullptr);
    EXPECT_EQ(hostos_im_ctl_calls(HOSTOS_IM_CALL_UNREGISTER), event == 0x2000u ? 2u : 4u);
  }
  ASSERT_GE(dpa_qosea_im_connect(&octx_), 0);
  EXPECT_EQ(attr_regs().size(), 11u);
}

TEST_F(QoseaIm, AnOpenWithCountsSavesThemAndZeroesBoth) {
  octx_.num_policies_in = 7;
  octx_.num_policies_out = 3;
  dpa_qosea_im_conn_event_handler(nullptr, 0x1000, &octx_);
  EXPECT_EQ(octx_.saved_num_policies_in, 7u);
  EXPECT_EQ(octx_.saved_num_policies_out, 3u);
  EXPECT_EQ(octx_.compare_counts, 1u);
  EXPECT_EQ(octx_.num_policies_in, 0u);
  EXPECT_EQ(octx_.num_policies_out, 0u);
  // Nothing counted: nothing to compare after the replay.
  octx_.compare_counts = 0;
  dpa_qosea_im_conn_event_handler(nullptr, 0x1000, &octx_);
  EXPECT_EQ(octx_.compare_counts, 0u);
  EXPECT_EQ(octx_.saved_num_policies_in, 7u);
}

// One type-20 record with attributes.
std::vector<uint8_t> attr_message(uint32_t ifh, std::vector<imc_attr_notif_attr> attrs, uint32_t rec_len = 0) {
  std::vector<uint8_t> m(16, 0);
  const uint16_t type = 20;
  memcpy(&m[4], &type, 2);
  const uint32_t n = static_cast<uint32_t>(attrs.size());
  const uint32_t len = rec_len != 0 ? rec_len : IMC_ATTR_NOTIF_REC_HDR + n * sizeof(imc_attr_notif_attr);
  std::vector<uint8_t> rec(IMC_ATTR_NOTIF_REC_HDR + n * sizeof(imc_attr_notif_attr));
  memcpy(&rec[0], &len, 4);
  memcpy(&rec[4], &ifh, 4);
  memcpy(&rec[8], &n, 4);
  memcpy(&rec[IMC_ATTR_NOTIF_REC_HDR], attrs.data(), n * sizeof(imc_attr_notif_attr));
  m.insert(m.end(), rec.begin(), rec.end());
  return m;
}

// Dispatch by type, seen through the trace rows each type writes (the decoder's contract). Runs in its own
// process: the trace buffers are process-wide.
LC_CHILD(qosea_im_dispatch) {
  use_card();
  if (dpa_qosea_ltrace_init() != 0) return 1;
  dpa_qosea_oper_ctx o{};
  struct row {
    uint16_t type;
    uint32_t model;
    uint64_t evt;  // trace point written to the events buffer, 0 for none
    uint64_t err;  // to the errors buffer, 0 for none
  };
  const row rows[] = {
      // The bare header claims five entries it does not hold: every batch that walks entries refuses it whole.
      {26, 0, 0x101000100, 0x06000018}, {27, 0, 0x101000101, 0x206000026},
      {28, 0, 0x101000102, 0x31c000511}, {29, 0, 0x101000103, 0x31c000511},
      {31, 0, 0x101000104, 0x408000079}, {31, 1, 0, 0}, {21, 0, 0, 0},           {32, 0, 0, 0},
      {77, 0, 0, 0x102000103},
  };
  int code = 10;
  for (const row &r : rows) {
    o.qos_stats_model = r.model;
    const auto evts = trace_ids("qos_ea/int_evts");
    const auto errs = trace_ids("qos_ea/errors");
    auto m = QoseaIm::message(r.type, 5);
    if (dpa_qosea_im_msg_handler(&o, m.data(), static_cast<uint32_t>(m.size())) != IMC_NOTIF_CONSUMED) return code;
    auto e = trace_ids("qos_ea/int_evts");
    auto x = trace_ids("qos_ea/errors");
    std::vector<uint64_t> we = evts, wx = errs;
    if (r.evt != 0) we.push_back(r.evt);
    if (r.err != 0) wx.push_back(r.err);
    if (e != we) return code + 1;
    if (x != wx) return code + 2;
    code += 10;
  }
  if (dpa_qosea_im_msg_handler(nullptr, QoseaIm::message(26).data(), 16) != 0) return 2;
  if (dpa_qosea_im_msg_handler(&o, nullptr, 16) != 0) return 3;
  if (trace_ids("qos_ea/errors").back() != 0x202000100u) return 4;
  // Shorter than its header: consumed, nothing read past it.
  const uint8_t tiny[3] = {};
  if (dpa_qosea_im_msg_handler(&o, tiny, sizeof tiny) != IMC_NOTIF_CONSUMED) return 5;
  return 0;
}

TEST_F(QoseaIm, DispatchByMessageType) { EXPECT_EQ(lctest::run_child("qosea_im_dispatch"), 0); }

TEST_F(QoseaIm, DeliveredOnTheRegisteringManagerAndConsumed) {
  ASSERT_GE(dpa_qosea_im_connect(&octx_), 0);
  auto m = message(9);
  EXPECT_EQ(hostos_im_notify_kind(4, m.data(), m.size()), 1u);
  EXPECT_EQ(octx_.resync_end_received, 0u);  // never inside the injecting call
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(octx_.resync_end_received, 1u);
  const auto r = regs();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].last_rc, IMC_NOTIF_CONSUMED);
  EXPECT_EQ(r[0].handled, 1u);
  EXPECT_EQ(r[1].handled, 0u);
}

TEST_F(QoseaIm, ResyncEndWithErrorsWaitsTenSecondsAndSignalsTheConnection) {
  ASSERT_EQ(dpa_qosea_im_init(&octx_), 0u);
  ASSERT_NE(octx_.im_evt_conn, nullptr);
  hostos_evm_run_until_idle(evm_);
  ASSERT_EQ(hostos_im_server_binds(4), 1u);
  octx_.im_resync_retry = 1;
  const uint64_t before = hostos_clock_mono_ms();
  auto m = message(9);
  dpa_qosea_im_msg_handler(&octx_, m.data(), 16);
  EXPECT_GE(hostos_clock_mono_ms() - before, 10000u);
  EXPECT_EQ(octx_.resync_end_received, 0u);
  // The signalled connection drops both channels and opens again: a fresh connect, ready for the replay.
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(hostos_im_server_binds(4), 2u);
  EXPECT_EQ(hostos_im_server_connections(), 2u);
  EXPECT_EQ(octx_.im_resync_retry, 0u);
  EXPECT_EQ(dpa_qosea_im_init(nullptr), 0x4f9ba000u);
}

// A zero or unchanged bandwidth is not acted on; a record longer than the message, shorter than its header or
// with more attributes than it holds ends the batch with a trace, and nothing past the message is read.
LC_CHILD(qosea_im_attr_bounds) {
  use_card();
  if (dpa_qosea_ltrace_init() != 0) return 1;
  dpa_qosea_oper_ctx o{};
  const uint32_t ifh = 0x1000;
  auto zero = attr_message(ifh, {{28, 0, 1, 100}, {28, 100, 0, 100}});
  if (dpa_qosea_im_msg_handler(&o, zero.data(), static_cast<uint32_t>(zero.size())) != 2) return 2;
  if (!trace_ids("qos_ea/errors").empty()) return 3;
  auto longer = attr_message(ifh, {{28, 5, 1, 1}}, 4096);
  auto shorter = attr_message(ifh, {{28, 5, 1, 1}}, 4);
  auto counted = attr_message(ifh, {{28, 5, 1, 1}});
  const uint32_t many = 1000;
  memcpy(&counted[16 + 8], &many, 4);
  for (auto *m : {&longer, &shorter, &counted})
    if (dpa_qosea_im_msg_handler(&o, m->data(), static_cast<uint32_t>(m->size())) != 2) return 4;
  const std::vector<uint64_t> want(3, 0x102000118u);
  if (trace_ids("qos_ea/errors") != want) return 5;
  return 0;
}

TEST_F(QoseaIm, BandwidthNotificationsAndBadRecords) { EXPECT_EQ(lctest::run_child("qosea_im_attr_bounds"), 0); }

TEST_F(QoseaIm, PicInterfaceTypesAndSpeeds) {
  for (uint32_t t : {15u, 30u, 73u, 87u, 197u, 198u, 204u, 205u}) EXPECT_EQ(dpa_qosea_is_supported_pic_intf_type(t), 1) << t;
  for (uint32_t t : {0u, 28u, 78u, 0xffffu}) EXPECT_EQ(dpa_qosea_is_supported_pic_intf_type(t), 0) << t;
  ASSERT_EQ(0, hostos_syspro_set("config_get_is_platform_centralized", 0));
  EXPECT_EQ(dpa_qosea_is_supported_pic_intf_type(25), 0);
  ASSERT_EQ(0, hostos_syspro_set("config_get_is_platform_centralized", 1));
  EXPECT_EQ(dpa_qosea_is_supported_pic_intf_type(25), 1);
  const uint64_t kbps[] = {100000000, 1000000, 10000000, 25000000, 40000000, 50000000, 100000000, 200000000, 400000000,
                           100000000};
  for (uint32_t code = 0; code < std::size(kbps); code++) EXPECT_EQ(dpa_qosea_pic_speed_kbps(code), kbps[code]) << code;
  EXPECT_EQ(dpa_qosea_pic_speed_kbps(0xffffffffu), 100000000u);
}

}  // namespace

namespace {

// The ids the QoS trace decoder reads for the interface-manager client.
TEST(QoseaImTrace, TracePointIdsAreTheDecodersContract) {
  namespace tp = qosea::tp;
  const std::pair<uint64_t, uint64_t> rows[] = {
      {tp::int_im_msg_handler_100, 0x101000100ull},     {tp::int_im_msg_handler_101, 0x101000101ull},
      {tp::int_im_msg_handler_102, 0x101000102ull},     {tp::int_im_msg_handler_103, 0x101000103ull},
      {tp::int_im_msg_handler_104, 0x101000104ull},     {tp::int_im_connect_done_106, 0x1000106ull},
      {tp::int_im_init_done_107, 0x1000107ull},         {tp::int_im_connect_117, 0x1000117ull},
      {tp::int_err_im_msg_handler_100, 0x202000100ull}, {tp::int_err_im_msg_handler_103, 0x102000103ull},
      {tp::int_err_handle_attr_event_118, 0x102000118ull},
  };
  for (const auto &[id, want] : rows) EXPECT_EQ(id, want) << std::hex << want;
}

}  // namespace

namespace {

constexpr uint32_t kPort = 0x1000, kSub = 0x1001, kBundle = 0x6000, kBundleSub = 0x6001;
constexpr uint32_t kMbr[4] = {0x6100, 0x6200, 0x6300, 0x6400};

// The agent's world: contexts and window, a main port with a sub-interface, a bundle with a sub-interface and
// four member ports (the third on another card).
class QoseaImWorld : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    ASSERT_EQ(world_up(), 0u);
    world_intf(kPort, "HundredGigE0/0/0/0", 30, 0);
    world_intf(kSub, "HundredGigE0/0/0/0.1", HOSTOS_IM_TYPE_SUBINTF, 0, kPort);
    world_intf(kBundle, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE, 0);
    world_intf(kBundleSub, "Bundle-Ether1.1", HOSTOS_IM_TYPE_SUBINTF, 0, kBundle);
    const char *names[] = {"HundredGigE0/0/0/1", "HundredGigE0/0/0/2", "HundredGigE0/0/0/3", "HundredGigE0/0/0/4"};
    for (int i = 0; i < 4; i++) world_intf(kMbr[i], names[i], 30, 0);
    hostos_im_intf row{};
    ASSERT_EQ(hostos_im_get(kMbr[2], &row), 0);
    row.remote = 1;
    ASSERT_EQ(hostos_im_add(&row), 0);
  }
  void TearDown() override {
    world_down();
    QoseaTest::TearDown();
  }
  // INCONSISTENCY syslogs since the last clear.
  static size_t inconsistencies() {
    size_t n = 0;
    for (size_t i = 0; i < syslog_ctl_count(); ++i) {
      syslog_ctl_msg m{};
      if (syslog_ctl_get(i, &m) == 0 && strstr(m.mnemonic, "INCONSISTENCY") != nullptr) ++n;
    }
    return n;
  }
  static void tm_port(uint32_t ifh, uint32_t speed) {
    dpa_tmport_key k{};
    k.intf = ifh;
    uint64_t v = speed;
    ASSERT_EQ(hostos_npuobj_ctl_put(hostos_npuobj_ctl_table_id("tmport"), &k, sizeof k, "port_speed", 0, &v, 4), 0);
  }
  static uint64_t tm_speed(uint32_t ifh) {
    dpa_tmport_key k{};
    k.intf = ifh;
    uint64_t v = ~0ull;
    EXPECT_EQ(hostos_npuobj_ctl_get(hostos_npuobj_ctl_table_id("tmport"), &k, sizeof k, "port_speed", 0, 0, &v), 0);
    return v;
  }
  // Scheduler-tree updates of an interface's own TM interface, as the object store logged them.
  static size_t sched_updates(uint32_t ifh) {
    const uint32_t table = hostos_npuobj_ctl_table_id("schedtree");
    size_t n = 0;
    for (size_t i = 0; i < hostos_npuobj_ctl_log_size(); i++) {
      hostos_npuobj_call c{};
      if (hostos_npuobj_ctl_log_entry(i, &c) != 0 || c.table_id != table || c.oper != HOSTOS_NPUOBJ_UPDATE) continue;
      dpa_tmport_key k{};
      memcpy(&k, c.key, sizeof k < c.key_len ? sizeof k : c.key_len);
      if (k.intf == ifh && k.aggr_intf == 0) n++;
    }
    return n;
  }
  // The bundle's members as the database records them (member, active), in the array a policy kind selects.
  static dpa_qosea_bndl_ctx *record_members(const dpa_qosea_pol_type_info *pti,
                                            const std::vector<std::pair<uint32_t, uint32_t>> &mbrs) {
    dpa_qosea_bndl_ctx *c = nullptr;
    if (dpa_qosea_bndl_ctx_find(kBundle, &c, pti) != 0) {
      EXPECT_EQ(dpa_qosea_bundle_ctx_create(kBundle, &c, pti), 0u);
    }
    if (c == nullptr) return nullptr;
    std::vector<uint32_t> handles;
    std::vector<mbr_info_attr> attrs;
    for (auto [m, active] : mbrs) {
      mbr_info_attr a{};
      EXPECT_EQ(ifh_2_spa_id(m, nullptr, &a.mbr_idx), 0);
      a.kbps = 10000;
      a.active = active;
      a.valid = 1;
      handles.push_back(m);
      attrs.push_back(a);
    }
    mbr_info info{handles.data(), attrs.data(), nullptr, static_cast<uint16_t>(handles.size()),
                  static_cast<uint16_t>(handles.size())};
    EXPECT_EQ(dpa_qosea_bndl_mbrs_add(&info, c, nullptr, 1), 0u);
    return c;
  }
  // The recorded state of a member on NPU 0: 1 active, 0 not, -1 not recorded.
  static int recorded_active(const dpa_qosea_bndl_ctx *c, uint32_t m) {
    uint16_t id = 0;
    if (c == nullptr || ifh_2_spa_id(m, nullptr, &id) != 0) return -1;
    const bundle_member &slot = c->npu[0].member_array[id];
    return slot.mbr_ifh == m ? static_cast<int>(slot.mbr_active) : -1;
  }
  // One type-20 record of attribute 82 for the bundle, with the new and (optionally) old member lists.
  static std::vector<uint8_t> members_message(const std::vector<std::pair<uint32_t, uint8_t>> &now,
                                              const std::vector<std::pair<uint32_t, uint8_t>> *before) {
    auto enc = [](const std::vector<std::pair<uint32_t, uint8_t>> &l) {
      std::vector<uint32_t> h;
      std::vector<uint8_t> st;
      for (auto &[m, s] : l) h.push_back(m), st.push_back(s);
      std::vector<uint8_t> b(hostos_im_encode_members(h.data(), st.data(), static_cast<uint32_t>(h.size()), nullptr, 0));
      hostos_im_encode_members(h.data(), st.data(), static_cast<uint32_t>(h.size()), b.data(), b.size());
      return b;
    };
    const auto n = enc(now);
    const auto o = before != nullptr ? enc(*before) : std::vector<uint8_t>{};
    const uint32_t at_new = IMC_ATTR_NOTIF_REC_HDR + sizeof(imc_attr_notif_attr);
    const uint32_t at_old = before != nullptr ? at_new + static_cast<uint32_t>(n.size()) : 0;
    auto m = attr_message(kBundle, {{82, at_new, 1, at_old}}, at_new + static_cast<uint32_t>(n.size() + o.size()));
    m.insert(m.end(), n.begin(), n.end());
    m.insert(m.end(), o.begin(), o.end());
    return m;
  }
  dpa_qosea_oper_ctx o_{};
};

TEST_F(QoseaImWorld, BandwidthChangePaths) {
  tm_port(kPort, 100000000);
  // A bundle sub-interface is left alone: no TM update, no hand-over.
  const size_t store_calls = hostos_npuobj_ctl_log_size();
  dpa_qosea_hndl_bw_change(kBundleSub, 40000000);
  EXPECT_EQ(hostos_npuobj_ctl_log_size(), store_calls);
  dpa_qosea_hndl_bw_change(kBundle, 40000000);
  // A main port without a queueing record: its TM port takes the new speed, no policy is modified.
  dpa_qosea_hndl_bw_change(kPort, 40000000);
  EXPECT_EQ(tm_speed(kPort), 40000000u);
  // A bundle member: the change sets its port speed and hands the member over before any scheduler update of its
  // own; the bundle-member path finds no bundle context and updates the member's schedulers once.
  tm_port(kMbr[0], 100000000);
  ASSERT_EQ(hostos_im_bundle_add_member(kBundle, kMbr[0], 3), 0);
  const size_t member = sched_updates(kMbr[0]);
  dpa_qosea_hndl_bw_change(kMbr[0], 10000000);
  EXPECT_EQ(tm_speed(kMbr[0]), 10000000u);
  EXPECT_EQ(sched_updates(kMbr[0]) - member, 1u);
}

TEST_F(QoseaImWorld, AQueueingEgressRecordIsModifiedWithItsPendingWordCleared) {
  tm_port(kPort, 100000000);
  dpa_qosea_pol_type_info q{};
  q.queueing = 1;
  if_qos *eg = world_record(kPort, 1, 0, DNX_QOSEA_L3_MAIN_IF, &q);
  ASSERT_NE(eg, nullptr);
  ASSERT_EQ(dpa_qosea_if_qos_insert_to_db(world_npu(0), eg), 0u);
  eg->instance_pol_mod_count = 5;
  if_qos *in = world_record(kPort, 0, 0, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(dpa_qosea_if_qos_insert_to_db(world_npu(0), in), 0u);
  in->policer_base = 64;
  // Neither record carries a policy the client knows: each bandwidth modify is refused and the interface is
  // reported inconsistent, once per record handed to it.
  eg->bw_fail_flags = in->bw_fail_flags = 0x3;
  syslog_ctl_clear();
  dpa_qosea_hndl_bw_change(kPort, 40000000);
  EXPECT_EQ(eg->instance_pol_mod_count, 0u);
  EXPECT_EQ(eg->bw_fail_flags, 0u);
  EXPECT_EQ(in->bw_fail_flags, 0u);
  EXPECT_EQ(inconsistencies(), 2u);
  // The ingress record's policy was verified at the new rate, as the client's own check.
  hostos_policy_verify_call v{};
  ASSERT_EQ(hostos_policy_ctl_last_verify(&v), 0);
  EXPECT_EQ(v.target.ifh, kPort);
  EXPECT_EQ(v.params.bw, 40000000u);
  EXPECT_EQ(v.ver_flags, 0xC13u);
  EXPECT_EQ(v.with_verifiers, 0);
  // Without a policer base the ingress record is not touched.
  in->policer_base = 0;
  in->bw_fail_flags = 0x3;
  syslog_ctl_clear();
  dpa_qosea_hndl_bw_change(kPort, 25000000);
  EXPECT_EQ(inconsistencies(), 1u);
  EXPECT_EQ(in->bw_fail_flags, 0x3u);
}

TEST_F(QoseaImWorld, MemberChangesLandInTheAddAndDeleteLists) {
  fwdlib_imc_attr_conn = nullptr;  // the stand-ins were reset under the forwarding library's connection
  for (int i : {0, 1, 3}) {
    ASSERT_EQ(hostos_im_bundle_add_member(kBundle, kMbr[i], 3), 0);
    ASSERT_EQ(hostos_im_set_pic(kMbr[i], 0x10), 0);
  }
  const std::vector<std::pair<uint32_t, uint8_t>> before = {{kMbr[1], 3}, {kMbr[3], 3}};
  const std::vector<std::pair<uint32_t, uint8_t>> now = {{kMbr[0], 3}, {kMbr[1], 1}, {kMbr[2], 3}};
  dpa_qosea_pol_type_info marking{};
  marking.marking = 1;
  marking.dual_policy = 1;
  for (int dual : {0, 1}) {
    SCOPED_TRACE(dual);
    ASSERT_EQ(0, hostos_syspro_set("qosea_get_is_dual_policy_supported", dual));
    // The database as the old list left it, in both arrays.
    const std::vector<std::pair<uint32_t, uint32_t>> recorded = {{kMbr[0], 0}, {kMbr[1], 1}, {kMbr[3], 1}};
    dpa_qosea_bndl_ctx *queueing = record_members(nullptr, recorded);
    dpa_qosea_bndl_ctx *mark = record_members(&marking, recorded);
    ASSERT_NE(queueing, nullptr);
    ASSERT_NE(mark, nullptr);
    ASSERT_NE(queueing, mark);
    auto m = members_message(now, &before);
    EXPECT_EQ(dpa_qosea_im_msg_handler(&o_, m.data(), static_cast<uint32_t>(m.size())), 2);
    // Member 0 is new and active; member 2 is remote and skipped; member 1 left ACTIVE, member 3 is gone. The
    // marking array follows only with dual policies.
    EXPECT_EQ(recorded_active(queueing, kMbr[0]), 1);
    EXPECT_EQ(recorded_active(queueing, kMbr[1]), 0);
    EXPECT_EQ(recorded_active(queueing, kMbr[3]), 0);
    EXPECT_EQ(queueing->npu[0].active_mbrs, 1u);
    EXPECT_EQ(recorded_active(mark, kMbr[0]), dual);
    EXPECT_EQ(recorded_active(mark, kMbr[1]), 1 - dual);
    EXPECT_EQ(recorded_active(mark, kMbr[3]), 1 - dual);
    EXPECT_EQ(mark->npu[0].active_mbrs, dual ? 1u : 2u);
    EXPECT_EQ(dpa_qosea_bundle_ctx_delete(queueing, nullptr), 0u);
    EXPECT_EQ(dpa_qosea_bundle_ctx_delete(mark, &marking), 0u);
  }
  EXPECT_EQ(hostos_im_vimi_lists_held(), 0u);
}

TEST_F(QoseaImWorld, MembershipOnANonBundleOrABadListChangesNothing) {
  // Without an old list, active members are adds; an inactive one is nothing.
  const std::vector<std::pair<uint32_t, uint8_t>> now = {{kMbr[0], 3}, {kMbr[1], 1}};
  fwdlib_imc_attr_conn = nullptr;  // the stand-ins were reset under the forwarding library's connection
  for (int i : {0, 1}) {
    ASSERT_EQ(hostos_im_bundle_add_member(kBundle, kMbr[i], 3), 0);
    ASSERT_EQ(hostos_im_set_pic(kMbr[i], 0x10), 0);
  }
  dpa_qosea_bndl_ctx *c = record_members(nullptr, {{kMbr[0], 0}, {kMbr[1], 1}});
  ASSERT_NE(c, nullptr);
  auto m = members_message(now, nullptr);
  dpa_qosea_im_msg_handler(&o_, m.data(), static_cast<uint32_t>(m.size()));
  EXPECT_EQ(recorded_active(c, kMbr[0]), 1);
  EXPECT_EQ(recorded_active(c, kMbr[1]), 1);
  // Member 0 inactive again: any message below that got through would make it active.
  ASSERT_EQ(dpa_qosea_process_ul_active_intf_notif(kBundle, 0, nullptr, &kMbr[0], 1), 0u);
  ASSERT_EQ(recorded_active(c, kMbr[0]), 0);
  // The same record for a main port: not a bundle.
  auto port = m;
  memcpy(&port[16 + 4], &kPort, 4);
  dpa_qosea_im_msg_handler(&o_, port.data(), static_cast<uint32_t>(port.size()));
  // A list offset outside the record, a count the list cannot hold, and decode and compare failures.
  auto outside = m;
  const uint32_t far = 4000;
  memcpy(&outside[16 + IMC_ATTR_NOTIF_REC_HDR + 4], &far, 4);
  dpa_qosea_im_msg_handler(&o_, outside.data(), static_cast<uint32_t>(outside.size()));
  auto counted = m;
  const uint32_t many = 70000;
  memcpy(&counted[16 + IMC_ATTR_NOTIF_REC_HDR + sizeof(imc_attr_notif_attr)], &many, 4);
  dpa_qosea_im_msg_handler(&o_, counted.data(), static_cast<uint32_t>(counted.size()));
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_VIMI_DECODE, HOSTOS_CTL_ANY, IMC_ERR_NO_MEMORY, 0, 1));
  dpa_qosea_im_msg_handler(&o_, m.data(), static_cast<uint32_t>(m.size()));
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_VIMI_COMPARE, HOSTOS_CTL_ANY, IMC_ERR_NO_MEMORY, 0, 1));
  dpa_qosea_im_msg_handler(&o_, m.data(), static_cast<uint32_t>(m.size()));
  EXPECT_EQ(recorded_active(c, kMbr[0]), 0);
  EXPECT_EQ(c->npu[0].active_mbrs, 1u);
  EXPECT_EQ(hostos_im_vimi_lists_held(), 0u);
}

}  // namespace

namespace {

// Sub-interface attribute registrations under main interfaces, on the capability channel.
LC_CHILD(qosea_im_subid) {
  use_card();
  if (dpa_qosea_ltrace_init() != 0) return 1;
  oper_ctx.evm = hostos_evm_new("qosea_im_subid");
  if (dpa_qosea_im_connect(&oper_ctx) < 0) return 2;
  const size_t base = hostos_im_attr_registrations_ex(nullptr, 0);
  const uint32_t mains[] = {0x1000, 0x2000, 0x3000};
  int32_t st[] = {0, IMC_ERR_ABSENT, 0};  // the second main failed before: skipped
  if (dpa_qosea_im_subid_register(3, mains, st, 2, 1) != 0) return 3;
  std::vector<hostos_im_attr_registration> a(hostos_im_attr_registrations_ex(nullptr, 0));
  hostos_im_attr_registrations_ex(a.data(), a.size());
  if (a.size() != base + 4) return 4;
  const uint32_t want[4][2] = {{70, 0x1000}, {70, 0x3000}, {4, 0x1000}, {4, 0x3000}};
  for (size_t i = 0; i < 4; i++) {
    const auto &r = a[base + i];
    if (r.reg.attr != want[i][0] || r.reg.parent_ifh != want[i][1] || r.reg.key.intf_type != 25 ||
        r.mode != IMC_ATTR_MODE_ON || r.bind_type != 4 || r.reg.cb_handle != oper_ctx.caps_cb_id)
      return 10 + static_cast<int>(i);
  }
  if (st[0] != 0 || st[1] != IMC_ERR_ABSENT || st[2] != 0) return 5;
  // Disable removes them again.
  if (dpa_qosea_im_subid_register(3, mains, st, 2, 0) != 0) return 6;
  if (hostos_im_attr_registrations_ex(nullptr, 0) != base) return 7;
  // A newly failing entry is counted (one error row) and its main is skipped for the second attribute.
  const auto errs = trace_ids("qos_ea/errors").size();
  int32_t st2[] = {0, 0, 0};
  if (hostos_im_ctl_fail(HOSTOS_IM_CALL_ATTR_ENTRY, 70, IMC_ERR_ABSENT, 1, 1) != 0) return 8;
  if (dpa_qosea_im_subid_register(3, mains, st2, 3, 1) != 0) return 9;
  if (st2[0] != 0 || st2[1] != IMC_ERR_ABSENT || st2[2] != 0) return 20;
  const auto x = trace_ids("qos_ea/errors");
  if (x.size() != errs + 1 || x.back() != 0x102000111u) return 21;
  if (hostos_im_attr_registrations_ex(nullptr, 0) != base + 4) return 22;
  if (dpa_qosea_im_subid_register(0, mains, st2, 0, 1) != static_cast<int>(0x4f9b8200u)) return 23;
  if (dpa_qosea_im_subid_register(3, nullptr, st2, 3, 1) != static_cast<int>(0x4f9b8200u)) return 24;
  return 0;
}

TEST_F(QoseaIm, SubInterfaceAttributesAreRegisteredUnderEachGoodMain) {
  EXPECT_EQ(lctest::run_child("qosea_im_subid"), 0);
}

}  // namespace

namespace {

// The interface queries ride the capability channel: unbound, they fail as not bound; the channel the connect binds
// (once the virtual-Ethernet agent registers) answers them, with no connection set up beside the agent.
TEST_F(QoseaImWorld, ClassificationRidesTheChannelTheConnectBinds) {
  oper_ctx.caps_chan = nullptr;
  uint32_t flag = 7;
  EXPECT_EQ(dpa_qosea_ifh_is_bundle(kBundleSub, &flag), static_cast<uint32_t>(IMC_ERR_NOT_BOUND));
  oper_ctx.evm = hostos_evm_new("qosea_im_world");
  ASSERT_NE(oper_ctx.evm, nullptr);
  ASSERT_GE(dpa_qosea_im_connect(&oper_ctx), 0);
  ASSERT_NE(oper_ctx.caps_chan, nullptr);
  EXPECT_EQ(dpa_qosea_ifh_is_bundle(kBundleSub, &flag), 0u);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(dpa_qosea_ifh_is_bundle(kSub, &flag), 0u);
  EXPECT_EQ(flag, 0u);
}

TEST_F(QoseaImWorld, InterfaceQueries) {
  const std::pair<uint32_t, int> bundles[] = {{0, 0}, {kPort, 0}, {kSub, 0}, {kBundle, 1}, {kBundleSub, 1}};
  for (const auto &[ifh, want] : bundles) EXPECT_EQ(dnx_qosea_is_bundle(ifh), want) << std::hex << ifh;
  uint32_t v = 7;
  EXPECT_EQ(dnx_qosea_get_l2trans_attr(0, &v), 22);
  EXPECT_EQ(dnx_qosea_get_l2trans_attr(kPort, &v), 0);  // not set: 0
  EXPECT_EQ(v, 0u);
  const uint32_t on = 1;
  ASSERT_EQ(hostos_im_set_group_attr(kPort, 30, 58, &on, sizeof on), 0);
  EXPECT_EQ(dnx_qosea_get_l2trans_attr(kPort, &v), 0);
  EXPECT_EQ(v, 1u);
  uint32_t parent = 0;
  EXPECT_EQ(dpa_qosea_get_parent_ifh(0, &parent), 22u);
  EXPECT_EQ(dpa_qosea_get_parent_ifh(kSub, &parent), 0u);
  EXPECT_EQ(parent, kPort);
}

}  // namespace

}  // namespace im_test
