// libvlanea exports exactly the names the host and the other components use; the internal routines (among them
// the slot reader the QoS agent exports under the same name) stay inside.
#include <stdio.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

// Runs nm over the built library and compares the names it defines with a hand-kept list, in both
// directions. The list becomes one set, nm's output is filtered by symbol kind into another, and
// each mismatch is reported by name. A new export therefore needs its name here and a new total at
// the end of the test, and a removed one needs both taken back. The order of the list has no
// effect.
const char *const vlanea_exported[] = {
    "eth_ea_plat_lib_init_7",
    "dnx_eth_debug_fn",
    "dnx_eth_debug_table",
    "dnx_eth_trace_table",
    "DNX_ETH_TRACE_BUF_EVENT",
    "DNX_ETH_TRACE_BUF_DETAIL",
    "DNX_ETH_TRACE_BUF_PERIODIC",
    "DNX_ETH_TRACE_BUF_UNBULKED",
    "dnx_ether_ea_get_slot",
    "dnx_ether_ea_get_rack",
    "ether_ea_interface_debug_thread",
    "_dnx_ether_ea_lib_fatal",
    "_dnx_ether_ea_lib_error",
    "_dnx_ether_ea_lib_info",
    "dnx_vlan_ea_plat_conn",
    "vlan_ea_fwd_connected",
    "pon_done_npu_mask",
    "dnx_eth_ea_parent_bundle_mtu_change",
    "dnx_ether_ea_is_bundle_member",
    "dnx_ether_ea_has_sub_intf",
    "dnx_ether_ea_bcmdpa_sub_intf_wide_data_update",
    "dnx_eth_ea_get_mtu",
    "dnx_vrrp_ctx",
    "g_imc_conn_ctx",
    "g_op_stats",
    "init_interface_action_stats",
    "successful_l2intf_creates",
    "failed_l2intf_creates",
    "successful_l2intf_updates",
    "failed_l2intf_updates",
    "successful_l2intf_deletes",
    "failed_l2intf_deletes",
    "successful_l3intf_creates",
    "failed_l3intf_creates",
    "successful_l3intf_updates",
    "failed_l3intf_updates",
    "successful_l3intf_deletes",
    "failed_l3intf_deletes",
    "successful_l2port_creates",
    "failed_l2port_creates",
    "successful_l2port_updates",
    "failed_l2port_updates",
    "successful_l2port_deletes",
    "failed_l2port_deletes",
    "successful_fhrp_creates",
    "failed_fhrp_creates",
    "successful_fhrp_updates",
    "failed_fhrp_updates",
    "successful_fhrp_deletes",
    "failed_fhrp_deletes",
    "successful_create_l2intf_number_update",
    "failed_create_l2intf_number_update",
    "successful_update_l2intf_number_update",
    "failed_update_l2intf_number_update",
    "successful_delete_l2intf_number_update",
    "failed_delete_l2intf_number_update",
    "successful_create_l3intf_number_update",
    "failed_create_l3intf_number_update",
    "successful_update_l3intf_number_update",
    "failed_update_l3intf_number_update",
    "successful_delete_l3intf_number_update",
    "failed_delete_l3intf_number_update",
    "successful_create_l2port_number_update",
    "failed_create_l2port_number_update",
    "successful_update_l2port_number_update",
    "failed_update_l2port_number_update",
    "successful_delete_l2port_number_update",
    "failed_delete_l2port_number_update",
    "successful_create_fhrp_number_update",
    "failed_create_fhrp_number_update",
    "successful_update_fhrp_number_update",
    "failed_update_fhrp_number_update",
    "successful_delete_fhrp_number_update",
    "failed_delete_fhrp_number_update",
    "dnx_ether_ea_trace_err",
    "dnx_ether_ea_trace_event",
    "dnx_ether_ea_trace_warn",
    "dnx_ether_ea_trace_info",
    "dnx_ether_ea_get_error_ltrace",
    "dnx_ether_ea_get_eve_ltrace",
    "dnx_ether_ea_get_warn_ltrace",
    "dnx_ether_ea_get_info_ltrace",
    "eqo_msg_rec_dnx_vlan_ea_config_error",
    "eqo_msg_rec_dnx_vlan_ea_error",
    "eqo_msg_rec_dnx_vlan_ea_hsrp_no_support",
    "eqo_msg_rec_dnx_vlan_ea_hsrp_support",
    "eqo_msg_rec_dnx_vlan_ea_max_vrrp",
    "eqo_msg_rec_dnx_vlan_ea_vrrp_hsrp",
    "eqo_msg_limit_dnx_vlan_ea_config_error",
    "eqo_msg_limit_dnx_vlan_ea_error",
    "eqo_msg_limit_dnx_vlan_ea_hsrp_no_support",
    "eqo_msg_limit_dnx_vlan_ea_hsrp_support",
    "eqo_msg_limit_dnx_vlan_ea_max_vrrp",
    "eqo_msg_limit_dnx_vlan_ea_vrrp_hsrp",
    "eqo_msg_rec_dnx_vlan_ea_config_error_getfn",
    "eqo_msg_rec_dnx_vlan_ea_error_getfn",
    "eqo_msg_rec_dnx_vlan_ea_hsrp_no_support_getfn",
    "eqo_msg_rec_dnx_vlan_ea_hsrp_support_getfn",
    "eqo_msg_rec_dnx_vlan_ea_max_vrrp_getfn",
    "eqo_msg_rec_dnx_vlan_ea_vrrp_hsrp_getfn",
    "eqo_msg_limit_dnx_vlan_ea_config_error_getfn",
    "eqo_msg_limit_dnx_vlan_ea_error_getfn",
    "eqo_msg_limit_dnx_vlan_ea_hsrp_no_support_getfn",
    "eqo_msg_limit_dnx_vlan_ea_hsrp_support_getfn",
    "eqo_msg_limit_dnx_vlan_ea_max_vrrp_getfn",
    "eqo_msg_limit_dnx_vlan_ea_vrrp_hsrp_getfn",
    "dnx_ether_ea_bcmdpa_sub_intf_get_pic",
    "dnx_ether_ea_bundle_sub_update_pic",
    "dnx_ether_ea_update_pic_array",
    "dnx_ether_ea_is_reserved_vlan",
    "REPLAY_FLAG",
    "dnx_ether_ea_clear_mark",
    "dnx_ether_ea_show_edm_init",
    "dnx_ether_ea_svr_init",
    "interface_debug_dump_bag",
    "table_entry_bag",
    "op_entry_bag",
    "op_stats_info_bag",
    "interface_debug_stats_dump_bag",
    "interface_debug_dump_bag_getfn",
    "table_entry_bag_getfn",
    "op_entry_bag_getfn",
    "op_stats_info_bag_getfn",
    "interface_debug_stats_dump_bag_getfn",
    "l2port_output_buffer",
    "l3intf_output_buffer",
    "l2intf_output_buffer",
    "extlif_output_buffer",
    "pidb_info_buffer",
    "pmdb_info_buffer",
    "temp_buffer",
    "dpa_pmdb_prep_punt_key",
    "swt_func",
};

TEST(VlaneaExports, EveryNameAndNothingElse) {
  // -D reads the dynamic symbol table, the one the loader resolves against, so a function shared
  // between the library's own sources but hidden from outside doesn't count. --defined-only leaves
  // out the names the library imports.
  const std::string cmd = std::string(NM_PATH) + " -D --defined-only " + VLANEA_PATH;
  FILE *p = popen(cmd.c_str(), "r");
  // popen succeeds once the shell starts, so a missing nm or library gets past this check and
  // shows up only in the exit status below.
  ASSERT_NE(p, nullptr);
  char line[512];
  std::set<std::string> defined;
  while (fgets(line, sizeof line, p)) {
    // Each scan width is one less than its array, which leaves room for the terminating null: 63
    // in 64, 7 in 8, 399 in 400.
    char addr[64], kind[8], name[400];
    // A line such as "0000000000001a40 T swt_func" gives three fields and adds swt_func. T is
    // code, D, B and R are kinds of data, W and V are weak definitions. Other kinds, such as A for
    // absolute symbols, are passed over, as is a line with fewer than three fields.
    if (sscanf(line, "%63s %7s %399s", addr, kind, name) == 3 && std::string("TDBRWV").find(kind[0]) != std::string::npos)
      defined.insert(name);
  }
  // The loop has read to the end of the output, so nm isn't cut off by a closed pipe. A nonzero
  // status stops the test here, before a partial or empty set is reported as a long run of missing
  // names.
  ASSERT_EQ(pclose(p), 0);
  // The toolchain can add these names to a shared object by itself. Erasing one that is absent
  // does nothing, so the test holds whether or not they are exported.
  for (const char *skip : {"_init", "_fini", "_edata", "_end", "__bss_start"}) defined.erase(skip);
  const std::set<std::string> want(std::begin(vlanea_exported), std::end(vlanea_exported));
  // Two one-way passes with EXPECT name every offender in a single run, where comparing the sets
  // would only say that they differ.
  for (const std::string &name : want) EXPECT_TRUE(defined.count(name)) << "listed but not exported: " << name;
  for (const std::string &name : defined) EXPECT_TRUE(want.count(name)) << "exported but not listed: " << name;
  // The passes above accept a name that is both exported and listed. This check still fails if
  // someone adds the slot reader to the list to quiet them.
  EXPECT_EQ(0u, defined.count("platform_get_my_slot"));
  // The agent's own formatters of the debug dump stay inside.
  for (const char *internal : {"dpa_l2port_get_item_formatted", "dpa_l3intf_get_item_formatted",
                               "dpa_l2intf_get_item_formatted", "dpa_extlif_get_item_formatted", "pidb_get_func",
                               "pmdb_get_func"})
    EXPECT_EQ(0u, defined.count(internal)) << internal;
  // Counts distinct names, so a repeated entry doesn't add to it: overwrite one name with a copy
  // of another and the size is 132. It also catches a name dropped from the library and the list
  // together, which both passes would accept.
  EXPECT_EQ(133u, want.size());
}

}  // namespace
