// The older build's export set: the current build's names without the ones it lacks, with its own ones, and its
// data symbols; the current build carries none of the older build's own names.
#include <dlfcn.h>
#include <stdio.h>

#include <fstream>
#include <map>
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

// Defined dynamic symbols of a library, without the linker's own, each with nm's kind letter.
std::map<std::string, char> defined_symbols(const char *lib) {
  std::map<std::string, char> defined;
  const std::string cmd = std::string(NM_PATH) + " -D --defined-only " + lib;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return defined;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    char addr[64], kind[8], name[400];
    if (sscanf(line, "%63s %7s %399s", addr, kind, name) == 3 && std::string("TDBRWV").find(kind[0]) != std::string::npos)
      defined[name] = kind[0];
  }
  if (pclose(p) != 0) defined.clear();
  for (const char *skip : {"_init", "_fini", "_edata", "_end", "__bss_start"}) defined.erase(skip);
  return defined;
}

bool is_function(char kind) { return kind == 'T' || kind == 'W'; }

std::set<std::string> names_of(const std::map<std::string, char> &symbols) {
  std::set<std::string> names;
  for (const auto &s : symbols) names.insert(s.first);
  return names;
}

// The exported data of the older build: the two image pairs, the check table, the three order tables and the
// progress flag.
const std::set<std::string> older_data = {
    "vegaa_app_fw_image", "vegaa_app_fw_image_length", "zidov_app_fw_image", "zidov_app_fw_image_length",
    "g_vega_diag_fields", "g_vega_egress_order", "g_vega_ingress_order", "order", "g_vega_show_progress"};

TEST(ExportsV0, NameListsHoldThePartsSets) {
  // The lists are the contract between the two builds: a name lost or duplicated in them changes an export set.
  EXPECT_EQ(read_names(OLDER_ONLY).size(), 24u);
  EXPECT_EQ(read_names(CURRENT_ONLY).size(), 134u);
  EXPECT_EQ(read_names(OLDER_DATA), std::set<std::string>{"g_vega_show_progress"});
  // Every name the older build leaves out is one the current build really exports: a stale entry would hide a
  // name the older build lost.
  const std::set<std::string> current = names_of(defined_symbols(VEGAPHY_PATH));
  ASSERT_FALSE(current.empty());
  for (const std::string &n : read_names(CURRENT_ONLY)) EXPECT_TRUE(current.count(n)) << "not exported: " << n;
  for (const std::string &n : read_names(OLDER_ONLY)) EXPECT_FALSE(current.count(n)) << "current build exports " << n;
  EXPECT_FALSE(current.count("g_vega_show_progress"));
}

TEST(ExportsV0, OlderBuildExportsExactlyTheComputedSet) {
  const std::set<std::string> older_only = read_names(OLDER_ONLY);
  const std::set<std::string> current_only = read_names(CURRENT_ONLY);
  const std::map<std::string, char> current = defined_symbols(VEGAPHY_PATH);
  const std::map<std::string, char> v0 = defined_symbols(VEGAPHY_V0_PATH);
  ASSERT_FALSE(current.empty());
  ASSERT_FALSE(v0.empty());

  // The current build's exports without its own names, the older build's own names and its progress flag.
  std::set<std::string> want;
  for (const auto &s : current)
    if (!current_only.count(s.first)) want.insert(s.first);
  want.insert(older_only.begin(), older_only.end());
  want.insert("g_vega_show_progress");
  for (const std::string &n : want) EXPECT_TRUE(v0.count(n)) << "older build lacks " << n;
  for (const auto &s : v0) EXPECT_TRUE(want.count(s.first)) << "older build exports " << s.first;

  std::set<std::string> data;
  size_t functions = 0, shared = 0;
  for (const auto &s : v0) {
    if (!is_function(s.second)) data.insert(s.first);
    else ++functions;
    if (is_function(s.second) && current.count(s.first)) ++shared;
  }
  EXPECT_EQ(data, older_data);
  for (const std::string &n : older_only) {
    const auto it = v0.find(n);
    if (it != v0.end()) { EXPECT_TRUE(is_function(it->second)) << n << " is not a function"; }
  }
  size_t current_functions = 0;
  for (const auto &s : current) current_functions += is_function(s.second) ? 1 : 0;
  // The operation sets' sizes: 462 functions in the current build, 328 of them shared with the older build's 24.
  EXPECT_EQ(current_functions, 462u);
  EXPECT_EQ(shared, 328u);
  EXPECT_EQ(functions, 352u);
  printf("older build: %zu functions (%zu shared, %zu its own) and %zu data symbols; current build %zu functions\n",
         functions, shared, functions - shared, data.size(), current_functions);
}

TEST(ExportsV0, LookupsInEachBuild) {
  void *v0 = dlopen(VEGAPHY_V0_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(v0, nullptr) << dlerror();
  for (const char *name : {"vegaa_app_fw_image", "vegaa_app_fw_image_length", "zidov_app_fw_image",
                           "zidov_app_fw_image_length", "g_vega_diag_fields", "g_vega_egress_order",
                           "g_vega_ingress_order", "order", "g_vega_show_progress", "vega_mcu_dsp_get_histogram",
                           "vega_mcu_msg_xbar_set", "vega_dbg_translate_lrx_qc_ber_threshold",
                           "vega_mcu_get_buffer_address", "vega_mcu_block_application_mode", "zerud_phy_debug"})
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

// Every name of the older build's own list is defined and exported by it (the device-level entries included).
TEST(ExportsV0, OlderOnlyNamesAreAllExported) {
  const std::set<std::string> v0 = names_of(defined_symbols(VEGAPHY_V0_PATH));
  ASSERT_FALSE(v0.empty());
  for (const std::string &n : read_names(OLDER_ONLY)) EXPECT_TRUE(v0.count(n)) << "older build lacks " << n;
  for (const char *n : {"vega_rules_set_default", "vega_init", "vega_enter_operational_state", "vega_dbg_dump_rules"})
    EXPECT_TRUE(v0.count(n)) << n;
  EXPECT_FALSE(v0.count("vega_interface_check_rules")) << "stays internal";
  EXPECT_FALSE(names_of(defined_symbols(VEGAPHY_PATH)).count("vega_interface_check_rules")) << "in both builds";
}

}  // namespace
