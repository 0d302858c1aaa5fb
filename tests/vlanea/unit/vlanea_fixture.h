// Fixture of the agent's white-box tests: the agent's globals as a fresh load leaves them, a debug table and print
// recorder standing for the host's, and the records of the agent's trace buffers.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos_test.h"
#include "portcodes/portcodes.h"
#include "vlanea_internal.h"

namespace vlanea_test {

struct trace_rec {
  uint64_t id;
  std::vector<uint64_t> words;
  std::vector<std::string> strings;  // per word: its text when the word is a string
};

inline std::vector<trace_rec> records(const char *buffer) {
  std::vector<trace_rec> out;
  ltrace_ctl_records(
      buffer,
      [](const ltrace_show_record *r, void *ctx) {
        trace_rec t{r->id, {}, {}};
        for (unsigned k = 0; k < r->nwords; k++) {
          t.words.push_back(r->words[k]);
          t.strings.push_back((r->strmask >> k) & 1 ? reinterpret_cast<const char *>(r->words[k]) : "");
        }
        static_cast<std::vector<trace_rec> *>(ctx)->push_back(t);
        return 0;
      },
      &out);
  return out;
}

// Records of one point in a buffer.
inline std::vector<trace_rec> records_of(const char *buffer, uint64_t id) {
  std::vector<trace_rec> out;
  for (const trace_rec &r : records(buffer))
    if (r.id == id) out.push_back(r);
  return out;
}

struct print {
  uint64_t category;
  std::string text;
};
inline std::mutex &prints_mu() {
  static std::mutex m;
  return m;
}
// Read under prints_mu() while an agent thread may still print.
inline std::vector<print> &prints() {
  static std::vector<print> p;
  return p;
}
inline int record_print(uint64_t category, const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  std::lock_guard l(prints_mu());
  prints().push_back({category, buf});
  return n;
}

class VlaneaTest : public lctest::HostosTest {
 protected:
  void SetUp() override {
    lctest::HostosTest::SetUp();
    fwdlib_imc_attr_conn = nullptr;  // the stand-ins were reset under the forwarding library's connection
    prints().clear();
    dnx_eth_debug_fn = nullptr;
    dnx_eth_debug_table = nullptr;
    init_interface_action_stats();
    dnx_eth_ea_bvi_op_mode_forget();
  }
  void TearDown() override {
    dnx_ether_ea_lib_threads_stop();
    dnx_ether_ea_ltrace_close();
    dnx_eth_debug_fn = nullptr;
    dnx_eth_debug_table = nullptr;
    lctest::HostosTest::TearDown();
  }
  // Hands the agent the recorder and this fixture's table with the given categories enabled.
  void enable_debug(std::initializer_list<unsigned> categories) {
    for (unsigned c : categories) table_[c * 24 + 1] = 1;
    dnx_eth_debug_fn = record_print;
    dnx_eth_debug_table = table_;
  }
  static bool printed(const std::string &text) {
    std::lock_guard l(prints_mu());
    for (const print &p : prints())
      if (p.text == text) return true;
    return false;
  }

  alignas(8) uint64_t table_[16 * 24] = {};  // 16 categories of 192 bytes
};

}  // namespace vlanea_test
