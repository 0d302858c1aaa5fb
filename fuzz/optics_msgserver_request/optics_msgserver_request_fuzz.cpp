// Requests as a message-server client sends them, through the server into the client library's entry points.
// Input: byte 0 picks the request kind (hw-info, hw-action, skip-creation), byte 1 the number of handles the
// client names (0-255), the rest is the request buffer exactly as sent. The manager's handlers touch every
// handle and every record byte they are given, so any count the library lets through past the buffers shows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/msgserver/msgserver_ctl.h"
#include "optics_driver_lib.h"

namespace {

volatile uint64_t g_sink;

void touch_get_hw_info(uint32_t count, uint32_t *ifhandles, void *records) {
  auto *r = static_cast<uint8_t *>(records);
  uint64_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    sum += ifhandles[i];
    std::memset(r + size_t{i} * OPTICS_HW_INFO_RECORD_SIZE, static_cast<int>(i), OPTICS_HW_INFO_RECORD_SIZE);
  }
  g_sink = sum;
}

void touch_trig_hw_action(uint32_t count, uint32_t *ifhandles, uint32_t count2) {
  uint64_t sum = count2;
  for (uint32_t i = 0; i < count; ++i) sum += ifhandles[i];
  g_sink = sum;
}

void touch_skip(uint32_t a, uint32_t b, uint32_t c) { g_sink = a + b + c; }

optics_driver_lib_callbacks g_table = [] {
  optics_driver_lib_callbacks t{};
  t.get_hw_info = touch_get_hw_info;
  t.trig_hw_action = touch_trig_hw_action;
  t.skip_intf_creation_done = touch_skip;
  return t;
}();

void *g_evm;
uint32_t g_conn;

// The server and one client connection; again after every input's reset.
void serve() {
  if (optics_srvr_ipc_init(g_evm, OPTICS_SRVR_CHANNEL, 0) != 0 || hostos_msgserver_connect(0, nullptr, &g_conn) != 0)
    std::abort();
}

void setup() {
  g_evm = hostos_evm_new(nullptr);
  if (g_evm == nullptr) std::abort();
  serve();
  g_callbacks = &g_table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = (setup(), true);
  (void)ready;
  if (size < 2) return 0;
  const uint32_t kind = 1u + data[0] % 3u;
  std::vector<uint32_t> handles(data[1]);
  for (size_t i = 0; i < handles.size(); ++i) handles[i] = static_cast<uint32_t>(i + 1);
  // The request in a buffer of exactly its size, so a read past it is caught.
  const size_t len = size - 2;
  std::unique_ptr<uint8_t[]> req(new uint8_t[len ? len : 1]);
  if (len) std::memcpy(req.get(), data + 2, len);
  uint64_t id = 0;
  if (hostos_msgserver_inject(g_conn, kind, handles.data(), handles.size(), req.get(), len, &id) != 0) std::abort();
  hostos_evm_run_until_idle(g_evm);
  int status = 0;
  if (hostos_msgserver_result(id, &status) != 0) std::abort();
  // Only whole, counted requests are answered; a reply never outgrows its count.
  size_t n = hostos_msgserver_sent_count(g_conn);
  if (n > 0) {
    size_t rlen = 0;
    hostos_msgserver_sent(g_conn, n - 1, nullptr, 0, &rlen);
    if (rlen > len + OPTICS_HW_INFO_RECORD_SIZE) std::abort();
  }
  // Every input starts from the same state, so memory stays flat from one input to the next and libFuzzer keeps
  // its leak check on: the stand-ins' records of this input (results, sent buffers, logs, trace lines) go.
  hostos_ctl_reset_all();
  serve();
  return 0;
}
