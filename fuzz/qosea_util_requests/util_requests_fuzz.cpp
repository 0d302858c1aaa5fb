// The QoS client utility's statistics and clear batches on arbitrary bytes: the batch size (0 to 5), which of the
// arrays are there, handles from a table (attached, plain, bundle, remote, unknown), pre-set statuses, command
// codes, the capability type, the counter-set word and 64-byte names without NUL, handed to the agent's two
// callbacks. A refused batch allocates nothing; an answered statistics batch hands over a bag for every entry it
// filled and none for the others. Each input starts from reset stand-ins and a fresh agent.
#include <cstdlib>

#include "fuzz/qosea_stats_rig.h"
#include "qosea_dpc.h"

namespace {

#define check(ok) qosea_fuzz_check((ok), "util_requests_fuzz", __LINE__)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qosea_stats_rig::input_scope scope;
  qosea_fuzz_private_run_dir("qosea_util_fuzz");
  qosea_fuzz_reader in{data, size};
  scope.evm = qosea_stats_rig::world("util_requests_fuzz", in.u8());

  const uint8_t sel = in.u8();
  const uint32_t type = sel & 1;
  const uint32_t n = in.u8() % 6;
  std::vector<uint32_t> ifhs(n), codes(n), ul(n);
  std::vector<int32_t> status(n);
  std::vector<char[64]> names(n);
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t e = in.u8();
    ifhs[i] = qosea_stats_rig::kIfhs[e & 7];
    ul[i] = (e & 0x08) != 0 ? qosea_stats_rig::kIfhs[(e >> 4) & 7] : 0;
    status[i] = (e & 0x80) != 0 ? static_cast<int32_t>(in.u32()) : 0;
    codes[i] = (e & 0x40) != 0 ? in.u32() : in.u8() % 17;
    for (int k = 0; k < 64; k++) names[i][k] = static_cast<char>(in.u8() | 1);
    if ((e & 0x20) == 0) snprintf(names[i], 64, "%s", (e & 0x10) != 0 ? "pq" : "pm");
  }
  qos_client_util_req req{};
  req.util_batch_size = (sel & 0x80) != 0 ? in.u8() % 6 : n;
  if (req.util_batch_size > n) req.util_batch_size = n;  // the arrays hold the batch the service names
  req.util_ifh_arr = (sel & 0x02) != 0 || n == 0 ? nullptr : ifhs.data();
  req.util_status_array = (sel & 0x04) != 0 || n == 0 ? nullptr : status.data();
  req.cmd_codes = (sel & 0x08) != 0 || n == 0 ? nullptr : codes.data();
  req.ul_ifh_arr = (sel & 0x10) != 0 || n == 0 ? nullptr : ul.data();
  req.pname_arr = (sel & 0x20) != 0 || n == 0 ? nullptr : names.data();
  req.ma_caps = (sel & 0x40) != 0 ? in.u32() : in.u8() & 1;
  req.counter_set = in.u32();
  const std::vector<int32_t> given = status;

  const int rc = type == 0 ? dpa_qosea_voq_stats_req_cb(&req) : dpa_qosea_voq_stats_clear_req_cb(&req);
  if (rc != 0) {
    check(req.util_result == nullptr && req.util_result_size == nullptr);
    check(status == given);
    return 0;
  }
  check(req.util_batch_size != 0 && req.util_ifh_arr != nullptr && req.util_status_array != nullptr &&
        req.cmd_codes != nullptr);
  if (type == 1) {
    check(req.util_result == nullptr);
    return 0;
  }
  check(req.util_result != nullptr && req.util_result_size != nullptr);
  for (uint32_t i = 0; i < req.util_batch_size; i++) {
    if (given[i] != 0) check(status[i] == given[i] && req.util_result[i] == nullptr);
    check((status[i] == 0) == (req.util_result[i] != nullptr) || given[i] != 0);
    free(req.util_result[i]);
  }
  free(req.util_result);
  free(req.util_result_size);
  return 0;
}
