// The older build's export set: the current build's names without the ones it lacks, with its own ones, and its
// data symbols; the current build carries none of the older build's own names.
#include <dlfcn.h>
#include <stdio.h>

#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

std::set<std::string> read_names(const char *path) {
  std::set<std::string> names;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    line.erase(line.find_last_not_of(" \t\r") + 1);
    line.erase(0, line.find_first_not_of(" \t"));
    if (!line.empty()) names.insert(line);
  }
  return names;
}

// Defined dynamic symbols of a library, without the linker's own.
std::set<std::string> defined_symbols(const char *lib) {
  std::set<std::string> defined;
  const std::string cmd = std::string(NM_PATH) + " -D --defined-only " + lib;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return defined;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    char addr[64], kind[8], name[400];
    if (sscanf(line, "%63s %7s %399s", addr, kind, name) == 3 && std::string("TDBRWV").find(kind[0]) != std::string::npos)
      defined.insert(name);
  }
  if (pclose(p) != 0) defined.clear();
  for (const char *skip : {"_init", "_fini", "_edata", "_end", "__bss_start"}) defined.erase(skip);
  return defined;
}

TEST(ExportsV0, NameListsHoldThePartsSets) {
  // The lists are the contract between the two builds: a name lost or duplicated in them changes an export set.
  EXPECT_EQ(read_names(OLDER_ONLY).size(), 24u);
  EXPECT_EQ(read_names(CURRENT_ONLY).size(), 136u);
}

TEST(ExportsV0, OlderBuildExportsTheComputedSet) {
  const std::set<std::string> older_only = read_names(OLDER_ONLY);
  const std::set<std::string> current_only = read_names(CURRENT_ONLY);
  const std::set<std::string> current = defined_symbols(VEGAPHY_PATH);
  const std::set<std::string> v0 = defined_symbols(VEGAPHY_V0_PATH);
  ASSERT_FALSE(current.empty());
  ASSERT_FALSE(v0.empty());

  std::set<std::string> allowed;
  for (const std::string &n : current)
    if (!current_only.count(n)) allowed.insert(n);
  allowed.insert(older_only.begin(), older_only.end());
  allowed.insert("g_vega_show_progress");
  for (const std::string &n : v0) EXPECT_TRUE(allowed.count(n)) << "older build exports " << n;
  for (const std::string &n : current_only) EXPECT_FALSE(v0.count(n)) << "older build exports current-only " << n;
  for (const std::string &n : older_only) EXPECT_FALSE(current.count(n)) << "current build exports older-only " << n;
  EXPECT_FALSE(current.count("g_vega_show_progress"));
}

TEST(ExportsV0, LookupsInEachBuild) {
  void *v0 = dlopen(VEGAPHY_V0_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(v0, nullptr) << dlerror();
  for (const char *name : {"vegaa_app_fw_image", "vegaa_app_fw_image_length", "zidov_app_fw_image",
                           "zidov_app_fw_image_length", "g_vega_diag_fields", "g_vega_egress_order",
                           "g_vega_ingress_order", "order", "g_vega_show_progress", "vega_mcu_dsp_get_histogram",
                           "vega_mcu_msg_xbar_set", "vega_dbg_translate_lrx_qc_ber_threshold",
                           "vega_mcu_get_buffer_address", "vega_mcu_block_application_mode"})
    EXPECT_NE(dlsym(v0, name), nullptr) << name;
  for (const char *name : {"vega_msg_recv", "za115050_pcs_status", "vega_interrupts_clear", "vega_mcu_msg_id"})
    EXPECT_EQ(dlsym(v0, name), nullptr) << name;
  auto *progress = static_cast<const unsigned char *>(dlsym(v0, "g_vega_show_progress"));
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(*progress, 1);  // on at load
  dlclose(v0);

  void *cur = dlopen(VEGAPHY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(cur, nullptr) << dlerror();
  for (const char *name : {"vega_interface_disable", "vega_kran_set_an_enable", "g_vega_show_progress",
                           "vega_mcu_dsp_get_histogram"})
    EXPECT_EQ(dlsym(cur, name), nullptr) << name;
  EXPECT_NE(dlsym(cur, "vega_mcu_msg_id"), nullptr);
  dlclose(cur);
}

}  // namespace

namespace {

// Every name of the older build's own list is defined and exported by it (the device-level entries included).
TEST(ExportsV0, OlderOnlyNamesAreAllExported) {
  const std::set<std::string> v0 = defined_symbols(VEGAPHY_V0_PATH);
  ASSERT_FALSE(v0.empty());
  for (const std::string &n : read_names(OLDER_ONLY)) EXPECT_TRUE(v0.count(n)) << "older build lacks " << n;
  for (const char *n : {"vega_rules_set_default", "vega_init", "vega_enter_operational_state", "vega_dbg_dump_rules"})
    EXPECT_TRUE(v0.count(n)) << n;
  EXPECT_FALSE(v0.count("vega_interface_check_rules")) << "stays internal";
}

}  // namespace
