// The QoS fuzz targets' window kept between inputs (fuzz/qosea_fuzz_rig.h): after an input that changed the window's
// heap, records and header, the after-input reset and the next start give the agent the window and process state a
// fresh build gave it, without building again; a card with other settings gets its own build.
#include <gmock/gmock.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/qosea_fuzz_rig.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "qosea_bank.h"
#include "qosea_fixture.h"
#include "qosea_init.h"

namespace fuzz_window_test {

namespace {

// The card as the fuzz targets bring it up, with dual policies (a setting that changes what is built) or not.
uint32_t card_up(bool dual) {
  static const std::string board = std::to_string(static_cast<unsigned>(VELKOR_BOARD_J2_1));
  if (hostos_platform_set("board_type", board.c_str()) != 0) return 1;
  hostos_syspro_set("qosea_get_is_dual_policy_supported", dual ? 1 : 0);
  if (!qosea_fuzz_bind_im()) return 2;
  dpa_qosea_board_based_info_get(&oper_ctx.board);
  dnx_qosea_lag_profile = {kQoseaLagProfileMarker, kQoseaFuzzMaxTrunks, 16, 2};
  if (dpa_qosea_oper_context_init() != 0) return 3;
  return qosea_fuzz_start_window(dual ? 1 : 0) == 0 ? 0 : 4;
}

// What an input can change: the window's pages, its heap, and what the agent holds of it.
struct agent_state {
  std::vector<std::pair<size_t, std::vector<unsigned char>>> pages;
  shmwin_heap_info heap{};
  const void *header = nullptr, *bank = nullptr;
  uint32_t is_restart = 0, buckets = 0;

  bool operator==(const agent_state &o) const {
    return pages == o.pages && heap.heap_bytes == o.heap.heap_bytes && heap.free_bytes == o.heap.free_bytes &&
           heap.largest_free == o.heap.largest_free && heap.used_blocks == o.heap.used_blocks &&
           heap.free_blocks == o.heap.free_blocks && header == o.header && bank == o.bank &&
           is_restart == o.is_restart && buckets == o.buckets;
  }
};

agent_state state_now() {
  agent_state s;
  s.pages = qosea_fuzz_window_capture(0).runs;
  if (shmwin_ctl_heap_check(shmwin_ctx->id, &s.heap) != 0) s.heap = {};
  s.header = shmwin_ctx;
  s.bank = res_bank;
  s.is_restart = oper_ctx.is_restart;
  s.buckets = shmwin_ctx->npu_ctx_array[0].if_qos_hash_table->size;
  return s;
}

// An input's work: a block of the heap written past the built pages, bank ids reserved, the header's polling stopped.
bool input_runs() {
  void *block = nullptr;
  if (dpa_qosea_shmwin_alloc(&block, 3 << 20) != 0) return false;
  memset(block, 0x5a, 3 << 20);
  uint32_t stats = 0, pol = 0;
  if (dpa_qosea_policer_stats_id_create(0, 2, 32, &stats, &pol) != 0) return false;
  shmwin_ctx->stop_stats_polling = 1;
  return true;
}

}  // namespace

LC_CHILD(qosea_fuzz_window_put_back) {
  if (card_up(false) != 0) return 1;
  const agent_state fresh = state_now();
  if (fresh.pages.empty() || fresh.is_restart != 0 || hostos_shm_ctl_calls(SHMWIN_FAULT_MALLOC) == 0) return 2;
  if (!input_runs()) return 3;
  if (state_now() == fresh) return 4;  // the comparison sees what the input changed

  qosea_fuzz_reset_agent();
  if (card_up(false) != 0) return 5;
  if (hostos_shm_ctl_calls(SHMWIN_FAULT_MALLOC) != 0) return 6;  // put back, not built again
  if (!(state_now() == fresh)) return 7;

  // Dual policies size the interface tables otherwise: a build of its own, not the first card's image.
  if (!input_runs()) return 8;
  qosea_fuzz_reset_agent();
  if (card_up(true) != 0) return 9;
  if (hostos_shm_ctl_calls(SHMWIN_FAULT_MALLOC) == 0) return 10;
  if (state_now().buckets == fresh.buckets) return 11;

  // Back to the first card over the window the other one built and an input changed.
  if (!input_runs()) return 12;
  qosea_fuzz_reset_agent();
  if (card_up(false) != 0) return 13;
  if (hostos_shm_ctl_calls(SHMWIN_FAULT_MALLOC) != 0 || !(state_now() == fresh)) return 14;
  qosea_fuzz_reset_agent();
  return 0;
}

// The window stays mapped from input to input, so its open no longer walks the heap: the put-back must still find
// a heap the last input damaged.
LC_CHILD(qosea_fuzz_window_damaged) {
  if (card_up(false) != 0) return 1;
  qosea_fuzz_reset_agent();
  if (card_up(false) != 0) return 2;
  void *block = nullptr;
  if (dpa_qosea_shmwin_alloc(&block, 64) != 0) return 3;
  void *base = nullptr;
  if (shmwin_platform_info(QOSEA_SHMWIN_NAME, &base, nullptr) != 0) return 4;
  const size_t tag = static_cast<size_t>(static_cast<char *>(block) - static_cast<char *>(base)) - 16;
  if (shmwin_ctl_poke(QOSEA_SHMWIN_NAME, tag + 3, 0x99) != 0) return 5;
  qosea_fuzz_reset_agent();
  card_up(false);  // aborts: the damage is a finding
  return 0;
}

class FuzzWindow : public qoseatest::QoseaTest {};

TEST_F(FuzzWindow, AnInputsWindowIsPutBackToTheFreshBuildOfItsCard) {
  EXPECT_EQ(lctest::run_child("qosea_fuzz_window_put_back"), 0);
}

TEST_F(FuzzWindow, AHeapTheLastInputDamagedIsAFinding) {
  testing::internal::CaptureStderr();
  const int rc = lctest::run_child("qosea_fuzz_window_damaged");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, -1) << err;
  EXPECT_THAT(err, testing::HasSubstr("qosea_fuzz_window_put_back: check at line")) << err;
}

}  // namespace fuzz_window_test
