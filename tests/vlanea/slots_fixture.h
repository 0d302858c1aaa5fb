// Fixture of the end-to-end suites that drive the loaded libvlanea.so through the host harness as the real host
// does: the library loaded, entered and bound, its forwarder connected; batches of encoded policies with their host
// records handed to slots 4, 5 and 6; the contexts of what a test left ended afterwards as the host's delete would.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "hostos/sim/ethea/ethea_ctl.h"
#include "hostos_test.h"
#include "tests/vlanea/vlanea_world.h"

namespace vlanea_slots {

constexpr uint32_t kBase = 0x01000100;  // ports and their sub-interfaces, one block of 0x100 handles per case
constexpr uint32_t kBundleBase = 0x02000100, kBviBase = 0x05000100, kPwheBase = 0x06000100;

class Slots : public lctest::HostosTest {
 protected:
  void SetUp() override {
    lctest::HostosTest::SetUp();
    load();
  }
  void TearDown() override {
    forget_contexts();
    unload();
    lctest::HostosTest::TearDown();
  }
  // The library loaded, entered and bound on the host's thread; its forwarder connects, so that creates and deletes
  // go on without waiting.
  void load() {
    ASSERT_EQ(0, hostos_ethea_load(VLANEA_PATH, 0)) << hostos_ethea_last_error();
    ASSERT_EQ(0u, hostos_ethea_init(0, 0));
    ops_ = hostos_ethea_ops();
    ASSERT_NE(HOSTOS_ETHEA_OPS_UNSET, ops_);
    uint32_t rc = 1;
    on_host([&] { rc = ops_->bind(hostos_ethea_host_evm(), &conn_); });
    ASSERT_EQ(0u, rc);
    ASSERT_EQ(0, vlanea_world::connect_forwarder());
  }
  void unload() {
    if (ops_ != nullptr && ops_ != HOSTOS_ETHEA_OPS_UNSET) on_host([&] { ops_->unbind(&conn_); });
    ops_ = nullptr;
    hostos_ethea_unload(0);
  }
  // Interfaces a test created and left (or whose create failed) keep their contexts until a delete the test never
  // makes: they are ended here as that delete would (and as a restarted host starts without them).
  static void forget_contexts() {
    for (eth_ea_idb_h_type idb = eth_ea_db_get_next(nullptr); idb != nullptr; idb = eth_ea_db_get_next(idb)) {
      void *ctx = nullptr;
      if (eth_ea_db_get_plat_ctx_ptr(idb, &ctx) == 0 && ctx != nullptr) {
        free(ctx);
        eth_ea_db_set_plat_ctx_ptr(idb, nullptr);
      }
    }
  }

  template <class F>
  static void on_host(F f) {
    ASSERT_EQ(0, hostos_ethea_on_host([](void *c) { (*static_cast<F *>(c))(); }, &f));
  }

  static void port(uint32_t ifh, uint8_t unit, uint8_t pp, uint64_t mask, bool with_l2port = false) {
    ASSERT_EQ(0, vlanea_world::port(ifh, unit, pp, mask, with_l2port));
  }
  static void record(uint32_t ifh, uint64_t mask) { ASSERT_EQ(0, vlanea_world::record(ifh, mask)); }
  static void child(uint32_t ifh, uint32_t parent) { ASSERT_EQ(0, vlanea_world::child(ifh, parent)); }
  static void bvi(uint32_t ifh, uint16_t bd, uint32_t id, uint32_t bd_port = 0) {
    ASSERT_EQ(0, vlanea_world::bvi(ifh, bd, id, bd_port));
  }

  // A bundle comes with its MAC.
  static hostos::ethea::policy_desc main_desc(uint32_t type, bool l2) {
    hostos::ethea::policy_desc d = vlanea_world::main_record(type, l2);
    if (type == 4) {
      d.valid |= 0x20;
      d.mac = {0, 1, 2, 3, 4, 5};
    }
    return d;
  }
  static hostos::ethea::policy_desc sub_desc(uint32_t type, uint32_t parent, uint16_t vlan) {
    return vlanea_world::sub_record(type, parent, vlan);
  }

  using batch = vlanea_world::host_batch;
  static batch make(uint32_t type, const std::vector<std::pair<uint32_t, hostos::ethea::policy_desc>> &rows) {
    return vlanea_world::make_batch(type, rows);
  }
  hostos_ethea_batch args(batch &b) {
    return hostos_ethea_batch{conn_,          b.type,         static_cast<uint32_t>(b.ifhs.size()),
                              b.status.data(), &b.ok,         b.ifhs.data(),
                              b.idbs.data(),   b.plcys.data(), b.mbrs.empty() ? nullptr : b.mbrs.data(),
                              nullptr,         0};
  }
  uint32_t create(batch &b, bool pic_lists = true) {
    const hostos_ethea_batch a = args(b);
    return hostos_ethea_create(&a, pic_lists ? 1 : 0, nullptr, nullptr);
  }
  uint32_t remove(batch &b) {
    b.status.assign(b.ifhs.size(), 0xdead);
    b.ok = 0xdead;
    const hostos_ethea_batch a = args(b);
    return hostos_ethea_delete(&a);
  }
  // Slot 5 with the batch's records as the old configuration and `now` as the new one; the batch takes the new
  // records, so that a later delete hands over what the interfaces have.
  uint32_t update(batch &b, const std::vector<hostos::ethea::policy_desc> &now) {
    std::vector<hostos::ethea::encoded> enc;
    std::vector<const eth_if_plcy_enc_type *> plcys;
    for (const auto &d : now) enc.push_back(hostos::ethea::encode(d));
    for (const auto &e : enc) plcys.push_back(e.policy());
    b.status.assign(b.ifhs.size(), 0xdead);
    b.ok = 0xdead;
    hostos_ethea_update_batch u{args(b), b.plcys.data(), nullptr};
    u.b.policy_array = plcys.data();
    const uint32_t rc = hostos_ethea_update(&u);
    b.enc = std::move(enc);
    b.plcys = std::move(plcys);
    return rc;
  }

  static std::vector<uint8_t> opers(const std::vector<std::pair<uint8_t, std::vector<uint32_t>>> &pm) {
    std::vector<uint8_t> out;
    for (const auto &m : pm) out.push_back(m.first);
    return out;
  }

  const eth_ea_plat_ops_type *ops_ = nullptr;
  eth_ea_plat_conn_h_type conn_ = nullptr;
};

}  // namespace vlanea_slots
