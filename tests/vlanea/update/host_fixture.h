// Fixture of the slot tests that drive the loaded libvlanea.so through the host harness: the library loaded, its
// entry called and its connection bound on the host's thread, and the contexts of the records a test made ended
// afterwards as the host's delete would.
#pragma once

#include <cstdlib>
#include <vector>

#include "hostos/sim/ethea/ethea_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos_test.h"

namespace vlanea_host_test {

class HostSlots : public lctest::HostosTest {
 protected:
  void SetUp() override {
    lctest::HostosTest::SetUp();
    ASSERT_EQ(0, hostos_ethea_load(VLANEA_PATH, 0)) << hostos_ethea_last_error();
    ASSERT_EQ(0u, hostos_ethea_init(0, 0));
    const eth_ea_plat_ops_type *ops = hostos_ethea_ops();
    struct bind_call {
      const eth_ea_plat_ops_type *ops;
      eth_ea_plat_conn_h_type conn;
      uint32_t rc;
    } b{ops, nullptr, 1};
    ASSERT_EQ(0, hostos_ethea_on_host(
                     [](void *p) {
                       auto *k = static_cast<bind_call *>(p);
                       k->rc = k->ops->bind(hostos_ethea_host_evm(), &k->conn);
                     },
                     &b));
    ASSERT_EQ(0u, b.rc);
    conn_ = b.conn;
  }
  void TearDown() override {
    for (auto idb : idbs_) {
      void *ctx = nullptr;
      if (eth_ea_db_get_plat_ctx_ptr(idb, &ctx) == 0) free(ctx);
      eth_ea_db_set_plat_ctx_ptr(idb, nullptr);
    }
    hostos_ethea_unload(0);
    lctest::HostosTest::TearDown();
  }
  // An interface of the host's database with its PIDB record, created as L2 (context byte 0 bit 0) or L3; no
  // context at all when with_ctx is false.
  eth_ea_idb_h_type intf(uint32_t ifh, uint32_t type, bool l2, bool with_ctx = true, uint32_t parent = 0) {
    eth_ea_idb_h_type idb = hostos_ethea_db_add(ifh, type, nullptr);
    EXPECT_NE(nullptr, idb);
    idbs_.push_back(idb);
    if (with_ctx) {
      auto *ctx = static_cast<uint8_t *>(calloc(1, 4));
      ctx[0] = l2 ? 1 : 0;
      EXPECT_EQ(0, eth_ea_db_set_plat_ctx_ptr(idb, ctx));
    }
    hostos_im_intf row{};
    row.ifh = ifh;
    row.parent = parent;
    EXPECT_EQ(0, hostos_im_add(&row));
    const int seeded = hostos_pidb_seed(ifh);
    EXPECT_TRUE(seeded == 0 || seeded == 17) << seeded;
    return idb;
  }
  // The first byte of a record's context (-1 when it holds none).
  static int ctx_byte(eth_ea_idb_h_type idb) {
    uint8_t b[4] = {};
    return hostos_ethea_db_ctx(idb, b) != nullptr ? b[0] : -1;
  }
  static uint64_t get(uint32_t table, uint32_t ifh, const char *f) {
    uint64_t v = ~0ull;
    hostos_npuobj_ctl_get(table, &ifh, 4, f, 0, 0, &v);
    return v;
  }
  static void put(uint32_t table, uint32_t ifh, const char *f, uint64_t v, size_t len) {
    ASSERT_EQ(0, hostos_npuobj_ctl_put(table, &ifh, 4, f, 0, &v, len));
  }

  eth_ea_plat_conn_h_type conn_ = nullptr;
  std::vector<eth_ea_idb_h_type> idbs_;
};

}  // namespace vlanea_host_test
