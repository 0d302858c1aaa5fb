// The call log the policy paths' earlier stand-ins wrote, kept for the suites that clear and read it: what a
// stand-in was handed, in call order. Words a..d are the call's scalar arguments in order.
#pragma once

#include <stdint.h>

#include <mutex>
#include <utility>
#include <vector>

#include "qosea_types.h"

struct dpa_qosea_nb_call {
  const char *fn;
  uint64_t a, b, c, d;
  dpa_qosea_pol_type_info pti;
  std::vector<uint32_t> members;
};

namespace qoseatest {
struct nb_call_log {
  std::mutex mu;
  std::vector<dpa_qosea_nb_call> calls;
};
inline nb_call_log &nb_calls_of_process() {
  static nb_call_log log;
  return log;
}
}  // namespace qoseatest

inline void dpa_qosea_nb_record(dpa_qosea_nb_call call) {
  std::lock_guard lock(qoseatest::nb_calls_of_process().mu);
  qoseatest::nb_calls_of_process().calls.push_back(std::move(call));
}

inline std::vector<dpa_qosea_nb_call> dpa_qosea_nb_calls(void) {
  std::lock_guard lock(qoseatest::nb_calls_of_process().mu);
  return qoseatest::nb_calls_of_process().calls;
}

inline void dpa_qosea_nb_calls_clear(void) {
  std::lock_guard lock(qoseatest::nb_calls_of_process().mu);
  qoseatest::nb_calls_of_process().calls.clear();
}
