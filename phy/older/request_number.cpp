// The older build's request numbers, its request payload buffer and its exported progress switch.
#include <stdlib.h>

#include <atomic>

#include "core/mbox.h"
#include "core/internal.h"
#include "core/variant.h"
#include "vega/vega_interface.h"
#include "vega/vega_v0.h"

namespace VEGA_NS {
namespace {

// One counter for every die and thread; one fetch-and-add per number, so two requests never share one.
std::atomic<uint8_t> vega_msg_req_id{0};
std::atomic<int> payload_failures{0};

}  // namespace

uint8_t next_request_number() { return vega_msg_req_id.fetch_add(1, std::memory_order_relaxed); }

PayloadBuffer::PayloadBuffer() : words_(nullptr) {
  int left = payload_failures.load();
  while (left > 0 && !payload_failures.compare_exchange_weak(left, left - 1)) {
  }
  if (left <= 0) words_ = static_cast<uint32_t *>(calloc(capacity, sizeof(uint32_t)));
  if (!words_)
    ZERUD_LOG("trvo_allocate_mem", "%s: [CRITICAL]malloc failed for g_vega_msg_payload size %d\n",
              static_cast<int>(bytes));
}

PayloadBuffer::~PayloadBuffer() { free(words_); }

void payload_fail_next(int n) { payload_failures.store(n); }

}  // namespace VEGA_NS

extern "C" {

VEGA_API uint8_t g_vega_show_progress = 1;

bool vega_show_progress(void) { return g_vega_show_progress != 0; }
void vega_show_progress_enable(bool on) { g_vega_show_progress = on ? 1 : 0; }

}  // extern "C"
