// What the PFC watchdog tests share: the agent's contexts in 8-priority mode, the watchdog's table and queue set
// up on the test's own event manager (the thread's set-up, run where the test can drive it), ports in the
// interface manager and the object store, and readers of what the watchdog left in the store.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/evm/evm.h"
#include "hostos/group/group.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/ethpfc/ethpfc_ctl.h"
#include "hostos/sim/group/group_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "portcodes/portcodes.h"
#include "qosea_ctx.h"
#include "qosea_distrib.h"
#include "qosea_fixture.h"
#include "qosea_pfcwd.h"
#include "qosea_world.h"

namespace qoseatest {

inline constexpr uint32_t kPortA = 0x01000010, kPortB = 0x01000020, kPortC = 0x01000030, kSubA = 0x01000011;
inline constexpr uint32_t kAggr = 0x0F000001;

// One node's drop record as the statistics thread and the other nodes send it.
inline dpa_qosea_distrib_pfc_drop_st drop_record(uint32_t ifh, std::vector<uint64_t> drops) {
  dpa_qosea_distrib_pfc_drop_st r{};
  r.ifh = ifh;
  for (size_t c = 0; c < drops.size() && c < 8; ++c) r.taildrop[c] = drops[c];
  return r;
}

class PfcwdTest : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    fwdlib_imc_attr_conn = nullptr;  // the stand-ins were reset under the forwarding library's connection
    ASSERT_EQ(world_up(), 0u);
    ASSERT_EQ(hostos_qosclient_ctl_use_profile("8p"), 0);
    hostos_clock_set_virtual(1);
    evm_ = hostos_evm_new("pfcwd_test");
    ASSERT_NE(evm_, nullptr);
    oper_ctx.evm = evm_;
  }
  void TearDown() override {
    qosea_pfcwd_stop();
    qosea_pfcwd_forget_global_resync();
    world_down();
    hostos_clock_set_virtual(0);
    QoseaTest::TearDown();
  }

  // Start-up without the thread, then the thread's set-up on this test's manager.
  void start() {
    bool table = false;
    ASSERT_EQ(qosea_pfcwd_setup(&oper_ctx, evm_, &table), 0u);
    ASSERT_TRUE(table);
    ASSERT_EQ(qosea_pfcwd_attach(evm_, &oper_ctx), 0u);
  }
  void run() { hostos_evm_run_until_idle(evm_); }

  // A port in the interface manager and in the store as the main-port agent leaves it: its name and PFC mode on
  // the L1 port, its watchdog setting (0 not configured, 1 off, 2 on) on its watchdog object.
  // A port sits on NPU unit 1, core 1, at PP port ifh & 0xFF; a sub-interface on its parent.
  void port(uint32_t ifh, const char *name, uint8_t pfc, uint32_t wd_cfg = 2, uint32_t parent = 0) {
    hostos_im_intf row{};
    row.ifh = ifh;
    snprintf(row.name, sizeof row.name, "%s", name);
    row.im_type = parent != 0 ? HOSTOS_IM_TYPE_SUBINTF : 1;
    row.parent = parent;
    row.npu = 1;
    row.core = 1;
    row.has_cid = parent == 0;
    row.cid = (1u << 8) | (ifh & 0xFFu);
    ASSERT_EQ(hostos_im_add(&row), 0) << name;
    if (parent == 0) { ASSERT_EQ(hostos_im_set_pic(ifh, (1ull << 59) | 0x10), 0); }
    char n[65] = {};
    snprintf(n, sizeof n, "%s", name);
    ASSERT_EQ(hostos_npuobj_ctl_put(DPA_TABLE_ID_L1PORT, &ifh, 4, "intf_name", 0, n, sizeof n), 0);
    ASSERT_EQ(hostos_npuobj_ctl_put(DPA_TABLE_ID_L1PORT, &ifh, 4, "pfc", 0, &pfc, 1), 0);
    // The setting is the record's first word; the others are the main-port agent's timers.
    const pfc_watchdog_intf_cfg cfg{wd_cfg, 100, 3, 4, 5};
    ASSERT_EQ(hostos_npuobj_ctl_put(DPA_TABLE_ID_PFC_WATCHDOG, &ifh, 4, "intf_cfg", 0, &cfg, sizeof cfg), 0);
  }
  void set_pfc(uint32_t ifh, uint8_t pfc) {
    ASSERT_EQ(hostos_npuobj_ctl_put(DPA_TABLE_ID_L1PORT, &ifh, 4, "pfc", 0, &pfc, 1), 0);
  }
  void add(uint32_t ifh, uint32_t resync = 0) {
    dpa_qosea_pfcwd_send_msg(ifh, kAggr, 1, resync);
    run();
  }
  void del(uint32_t ifh) {
    dpa_qosea_pfcwd_send_msg(ifh, kAggr, 0, 0);
    run();
  }
  void drops(uint16_t node, const std::vector<dpa_qosea_distrib_pfc_drop_st> &recs) {
    dnx_qosea_pfcwd_send_stats_msg(recs.data(), static_cast<uint32_t>(recs.size() * sizeof recs[0]), node, 2);
    run();
  }

  uint32_t count() const { return oper_ctx.pfcwd_info != nullptr ? oper_ctx.pfcwd_info->count : 0; }
  pfc_intf_entry *entry(uint32_t ifh) { return qosea_pfcwd_find(ifh, nullptr); }
  uint32_t index_of(uint32_t ifh) {
    uint32_t i = UINT32_MAX;
    qosea_pfcwd_find(ifh, &i);
    return i;
  }

  // A numeric field of an object as the store holds it (UINT64_MAX when there is no such object).
  static uint64_t field(uint32_t table, uint64_t key, size_t len, const char *name) {
    uint64_t v = 0;
    return hostos_npuobj_ctl_get(table, &key, len, name, 0, 0, &v) == 0 ? v : UINT64_MAX;
  }
  static uint64_t l1(uint32_t ifh, const char *name) { return field(DPA_TABLE_ID_L1PORT, ifh, 4, name); }
  static uint64_t wd(uint32_t key, const char *name) { return field(DPA_TABLE_ID_PFC_WATCHDOG, key, 4, name); }

  // The two arrays of a port's NPU statistics object, read as a peer reads them; false when it does not exist.
  struct pushed {
    uint32_t flags = 0, node_down = 0;
    dpa_qosea_distrib_pfc_drop_st frames[16], cleared[16];
  };
  static bool read_pushed(uint8_t unit, uint32_t ifh, pushed *out) {
    dpa_qospfcstats *st = dpa_qospfcstats_ctor();
    dpa_qospfcstats_set_key(st, (static_cast<uint64_t>(unit) << 32) | ifh);
    const bool ok = dpa_qospfcstats_get(st) == 0;
    if (ok) {
      dpa_qospfcstats_get_flags(st, &out->flags);
      dpa_qospfcstats_get_node_down(st, &out->node_down);
      dpa_qospfcstats_get_kq_pfc_rx_drop_data_frames(st, reinterpret_cast<uint8_t *>(out->frames), sizeof out->frames);
      dpa_qospfcstats_get_last_cleared_pfc_rx_drops(st, reinterpret_cast<uint8_t *>(out->cleared),
                                                     sizeof out->cleared);
    }
    dpa_qospfcstats_dtor(st);
    return ok;
  }

  // Notification registrations of the configuration database, active ones only.
  static std::vector<hostos_sysdb_notif_info> notifications() {
    std::vector<hostos_sysdb_notif_info> all(hostos_sysdb_ctl_notifications(nullptr, 0));
    all.resize(hostos_sysdb_ctl_notifications(all.data(), all.size()));
    std::vector<hostos_sysdb_notif_info> out;
    for (const auto &n : all)
      if (n.active) out.push_back(n);
    return out;
  }

  // Reads of a port's L1 object from the store's call log.
  static size_t l1_reads(uint32_t ifh) {
    size_t n = 0;
    for (size_t i = 0; i < hostos_npuobj_ctl_log_size(); ++i) {
      hostos_npuobj_call c{};
      if (hostos_npuobj_ctl_log_entry(i, &c) != 0) continue;
      uint32_t key = 0;
      memcpy(&key, c.key, sizeof key);
      if (c.table_id == DPA_TABLE_ID_L1PORT && c.oper == HOSTOS_NPUOBJ_GET && key == ifh) n++;
    }
    return n;
  }

  // The PFC modes announced to the other nodes since the group was joined: {ifh, pfc}.
  static std::vector<std::pair<uint32_t, uint32_t>> announced() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (size_t i = 0; i < hostos_group_captured(); ++i) {
      hostos_group_msg m{};
      uint8_t buf[64] = {};
      const int64_t len = hostos_group_captured_get(i, &m, buf, sizeof buf);
      uint32_t oper = 0;
      memcpy(&oper, buf, sizeof oper);
      if (len < static_cast<int64_t>(QOSEA_DISTRIB_HDR + sizeof(dpa_qosea_distrib_pfc_data_st)) || oper != VOQ_PFC_PROG)
        continue;
      dpa_qosea_distrib_pfc_data_st e{};
      memcpy(&e, buf + QOSEA_DISTRIB_HDR, sizeof e);
      out.emplace_back(e.tgt_ifh, e.pfc);
    }
    return out;
  }
  // Joins the node-to-node group with one other node, so that announcements are captured.
  void join_group() {
    hostos_group_set_local_node(1);
    ASSERT_EQ(dpa_qosea_distrib_init(), 0u);
    ASSERT_GT(hostos_group_join(QOSEA_VOQ_GROUP_NAME, 2), 0);
    run();
    hostos_group_captured_clear();
  }

  void *evm_ = nullptr;
};

}  // namespace qoseatest
