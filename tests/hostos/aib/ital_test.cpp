// The adjacency base's VRF table store, keyed by the table ids hostos/time encodes.
#include <gtest/gtest.h>

#include <cerrno>

#include "hostos/aib/aib.h"
#include "hostos/sim/aib/aib_ctl.h"
#include "hostos/time/hostos_time.h"
#include "hostos_test.h"

namespace {

using VrfTables = lctest::HostosTest;

// Checks how table ids are built from address family, kind and VSI, then seeds a record under such
// an id and looks it up before, during and after its life.
TEST_F(VrfTables, TableIdsPerFamilyAndVsiAndTheirRecords) {
  // 0xE0000000 | kind 1 << 24 | IPv6 1 << 20 | VSI.
  EXPECT_EQ(0xE1000055u, rsi_c_tbl_id_encode2(2, 1, 0x55));
  EXPECT_EQ(0xE1100055u, rsi_c_tbl_id_encode2(10, 1, 0x55));
  // 0x1FFFFF keeps only 0xFFFFF, so bit 20 cannot pass for the IPv6 bit.
  EXPECT_EQ(0xE10FFFFFu, rsi_c_tbl_id_encode2(2, 1, 0x1FFFFF)) << "the VSI is cut to 20 bits";
  ital_tbl_info t{};
  EXPECT_EQ(ENOENT, ital_shm_lookup_tbl(0xE1000055u, &t));
  ASSERT_EQ(0, hostos_aib_ital_add(0xE1000055u, 0x60000007));
  ASSERT_EQ(0, ital_shm_lookup_tbl(0xE1000055u, &t));
  EXPECT_EQ(0xE1000055u, t.tbl_id);
  EXPECT_EQ(0x60000007u, t.vrf_id);
  EXPECT_EQ(EINVAL, ital_shm_lookup_tbl(0xE1000055u, nullptr));
  // The miss, the hit and the refused null call all count.
  EXPECT_EQ(3u, hostos_aib_ital_lookups());
  hostos_ctl_reset_all();
  EXPECT_EQ(ENOENT, ital_shm_lookup_tbl(0xE1000055u, &t));
}

}  // namespace
