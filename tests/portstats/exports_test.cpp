// The built library's dynamic symbol table holds exactly the names the library exports.
#include <cstdio>
#include <set>
#include <string>

#include "portstats_fixture.h"

namespace {

// Runs nm on the built library and gathers the names it defines into a set, which the test
// compares with a list written out by hand. The comparison is exact, so a missing name and an
// extra one both fail. If nm cannot be run the set comes back empty, which the test checks before
// comparing.
std::set<std::string> defined_dynamic_names() {
  std::set<std::string> names;
  // The -D option reads the dynamic table, and --defined-only leaves out the symbols the library
  // merely imports.
  const std::string cmd = std::string(NM_PATH) + " -D --defined-only " + PORTSTATS_PATH;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return names;
  char line[512];
  while (fgets(line, sizeof line, p) != nullptr) {
    char addr[64], kind[8], name[400];
    // Each width is one less than its buffer, leaving room for the terminator. Lines without all
    // three fields are skipped.
    if (sscanf(line, "%63s %7s %399s", addr, kind, name) != 3) continue;
    const std::string n(name);
    if (n.find('@') != std::string::npos) continue;  // the version node
    names.insert(n);
  }
  pclose(p);
  return names;
}

// A newly exported function or variable has to be added to this list, and a removed one taken out.
TEST(PortstatsExports, ExactlyTheLibrarysNames) {
  const std::set<std::string> want = {
      "vether_plat_stats_init", "vether_plat_intf_stats_create", "vether_plat_intf_stats_delete",
      "vether_stats_reg_pending_intfs", "eth_get_hw_stats", "vether_stats_mark_all_idbs",
      "vether_stats_sweep_all_idbs", "velkor_eth_stats_db_init", "velkor_eth_stats_shm_init",
      "velkor_eth_stats_client_shm_open", "velkor_eth_stats_shm_avl_fn_init", "velkor_eth_stats_insert_info",
      "velkor_eth_stats_get_info_data", "velkor_eth_stats_entry_delete", "velkor_eth_stats_walk_shm_db",
      "velkor_eth_stats_shm_db_walker", "velkor_eth_stats_shmem_malloc", "velkor_eth_stats_shmem_malloc_avl_fn",
      "velkor_eth_stats_shmem_free", "velkor_eth_stats_compare", "velkor_eth_stats_test_insert_n_read",
      "velkor_eth_stats_test_db_read", "velkor_eth_stats_shm_ctx", "respawn_count", "ethernet_statsd_init",
      "ethernet_statsd_term", "eth_stats_thread_main", "eth_netio_init", "ethernet_get_netio_stats",
      "eth_stats_bulk_handler", "eth_stats_handler", "eth_stats_handler_free",
      "velkor_eth_stat_ctx", "eth_db_phy_idb_create", "eth_db_phy_idb_add", "eth_db_phy_idb_delete",
      "eth_db_idb_find", "eth_db_phy_idb_find", "eth_db_walk_phy_idbs", "eth_db_delete_walk_phy_idbs",
      "eth_db_idb_get_first", "eth_db_idb_get_next", "vether_stats_lock_init", "vether_stats_lock",
      "vether_stats_unlock"};
  const std::set<std::string> got = defined_dynamic_names();
  ASSERT_FALSE(got.empty()) << "nm gave nothing";
  EXPECT_EQ(want, got);
}

}  // namespace
