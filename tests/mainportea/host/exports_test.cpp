// libmainportea exports exactly the names the host and the other components use.
#include <stdio.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

// Compares the dynamic symbols that nm finds in the built library with a fixed contract. The
// expected set is assembled from literal names plus prefixes joined to short stems, and the test
// parses nm's output into a second set. Comparing for equality makes an extra export fail just as
// a missing one does.
std::set<std::string> mainportea_exports() {
  std::set<std::string> want = {
      "eth_intf_ea_plat_init", "vee_pd_hdl", "dnx_veea_trace_err", "dnx_veea_trace_event", "dpa_veea_ltrace_init",
      "dpa_veea_ltrace_close", "dpa_veea_get_error_ltrace", "dpa_veea_get_eve_ltrace", "dpa_vee_set_status",
      "dpa_vee_speed_2_pfi_iftype", "dpa_vee_fia_update_intf"};
  for (const char *hook : {"bw", "mtu", "ipg", "speed", "duplex", "auto_neg", "flowctrl", "loopback", "state",
                           "carrier_delay"})
    want.insert(std::string("dpa_vee_set_port_") + hook);
  // Order matters: the rate-limited loop below picks entries by index, 0 to 3 and 7, so a
  // reordering changes which limit names are expected.
  const char *const messages[] = {"bcmdpa_l1_pfc_unsupported_hqos_mode",
                                  "bcmdpa_l1_pfc_unsupported_hw_profile",
                                  "bcmdpa_l1_pfc_unsupported_plat",
                                  "bcmdpa_l1_port_creation_failure",
                                  "bcmdpa_l1_port_pfc_llfc_unsupported_coexist",
                                  "bcmdpa_l1_port_unsupported_llfc_on_pfc_enabled_intf",
                                  "bcmdpa_l1_port_unsupported_pfc_on_llfc_enabled_intf",
                                  "invalid_mtu"};
  for (const char *m : messages) {
    want.insert(std::string("eqo_msg_rec_veea_") + m);
    want.insert(std::string("eqo_msg_rec_veea_") + m + "_getfn");
  }
  // Rate-limited: the first four and INVALID_MTU.
  for (const char *m : {messages[0], messages[1], messages[2], messages[3], messages[7]}) {
    want.insert(std::string("eqo_msg_limit_veea_") + m);
    want.insert(std::string("eqo_msg_limit_veea_") + m + "_getfn");
  }
  return want;
}

TEST(MainPortExports, ExactlyTheContractNames) {
  const std::string cmd = std::string(NM_PATH) + " -D --defined-only " + MAINPORTEA_PATH;
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, p);
  std::set<std::string> got;
  char line[512];
  while (fgets(line, sizeof line, p) != nullptr) {
    char addr[64], kind[8], name[400];
    // The widths leave room for the terminating null in each buffer. Lines without three fields
    // are skipped, as are absolute symbols (kind A).
    if (sscanf(line, "%63s %7s %399s", addr, kind, name) == 3 && kind[0] != 'A') got.insert(name);
  }
  // popen succeeds once the shell starts, so a failing nm shows only in this exit status.
  ASSERT_EQ(0, pclose(p));
  EXPECT_EQ(mainportea_exports(), got);
  EXPECT_EQ(47u, got.size());  // 21 functions and data, 8 + 5 records, 13 getters
}

}  // namespace
