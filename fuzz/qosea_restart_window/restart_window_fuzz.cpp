// The agent's window as a restart finds it: a first life starts on a fresh window (the rig puts the card's fresh
// build back) and attaches three records (two on NPU 0, one on NPU 1), ends, and the input then changes bytes of the
// window as a crash, a stray write or a stale file would leave them. The second life's start must re-attach a window
// it can use or move the window aside and build a fresh one, never crash or fail: afterwards the window is built, its
// heap sound, and every record the start kept is found through both indexes of its NPU and can be searched, added
// beside and removed.
//
// Input: a byte of options (bit 0: the changes are counted from the window's base, where the window service keeps
// its header and the heap's tags, else from the agent's header; bit 1: the first life is marked unfinished), then
// changes of 5 bytes each: a 32-bit offset (taken modulo the bytes the first life used) and the byte written there.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "dnx_intf_types.h"
#include "fuzz/qosea_fuzz_rig.h"
#include "hostos/common/ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/shm/shm.h"
#include "hostos/shm/shm_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/procmgr/procmgr_ctl.h"
#include "portcodes/portcodes.h"
#include "qosea_ctx.h"
#include "qosea_ifqos.h"
#include "qosea_init.h"
#include "qosea_shm.h"
#include "qosea_spi.h"

namespace {

#define check(ok) qosea_fuzz_check((ok), "qosea_restart_window_fuzz", __LINE__)

struct Port {
  uint32_t ifh;
  const char *name;
  uint8_t npu;
  uint32_t direction;
};
constexpr Port kPorts[] = {{0x1000, "HundredGigE0/0/0/0", 0, 0},
                           {0x2000, "HundredGigE0/0/0/1", 0, 1},
                           {0x3000, "HundredGigE0/0/1/0", 1, 1}};
constexpr uint32_t kAdded = 0x4000;
constexpr size_t kChangeLen = 5;
constexpr size_t kMaxChanges = 64;

void interfaces() {
  for (const Port &p : kPorts) {
    hostos_im_intf row{};
    row.ifh = p.ifh;
    snprintf(row.name, sizeof row.name, "%s", p.name);
    row.im_type = 1;
    row.npu = p.npu;
    check(hostos_im_add(&row) == 0);
  }
  hostos_im_intf row{};
  row.ifh = kAdded;
  snprintf(row.name, sizeof row.name, "HundredGigE0/0/0/2");
  row.im_type = 1;
  check(hostos_im_add(&row) == 0);
}

// One life's start on the card: contexts, then the window with the respawn count given. The first life gets the
// window a fresh build gives the card (put back, not built again); the second maps what the first left anew, so
// that its open checks all of it as a restarted process's does.
uint32_t start(uint32_t is_restart) {
  hostos_procmgr_ctl_set_respawn_count(is_restart != 0 ? 2 : 0);
  check(qosea_fuzz_bind_im());
  dpa_qosea_board_based_info_get(&oper_ctx.board);
  dnx_qosea_lag_profile.max_trunks = kQoseaFuzzMaxTrunks;
  dnx_qosea_lag_profile.max_members = 64;
  check(dpa_qosea_oper_context_init() == 0);
  uint32_t rc = 0;
  if (is_restart == 0) {
    rc = qosea_fuzz_start_window(0);
  } else {
    const int released = shmwin_ctl_hold(QOSEA_SHMWIN_NAME, 0);
    check(released == 0 || released == ENOENT);
    rc = dpa_qosea_shmwin_context_alloc(nullptr, 1);
  }
  return rc != 0 ? rc : qos_ea_instance_manager_init_globals();
}

if_qos *attach(uint32_t ifh, uint32_t direction, uint8_t npu) {
  if_qos *rec = nullptr;
  if (dpa_qosea_if_qos_alloc(&rec) != 0) return nullptr;
  const uint8_t sum[16] = {1};
  dpa_qosea_accounting acct{1, 20};
  npu_ctx *ctx = nullptr;
  if (dpa_qosea_if_qos_init(rec, direction, direction, 0, 0, ifh, 0, 1, DNX_QOSEA_L3_MAIN_IF, 1000000, 0, 0, 1, npu,
                            sum, "pm", 0, direction == 0 ? 165 : 166, &acct, nullptr, nullptr, nullptr, nullptr) != 0 ||
      dpa_qosea_npu_context_get(npu, &ctx) != 0 || dpa_qosea_if_qos_insert_to_db(ctx, rec) != 0 ||
      dpa_qosea_insert_if_qos_to_list_by_npu_ctx(rec, ctx) != 0)
    return nullptr;
  return rec;
}

if_qos *find(uint32_t ifh, uint32_t direction, uint8_t npu) {
  npu_ctx *ctx = nullptr;
  if_qos *rec = nullptr;
  check(dpa_qosea_npu_context_get(npu, &ctx) == 0);
  return dpa_qosea_if_qos_search(ctx, ifh, 0, 0, direction, &rec, nullptr) == 0 ? rec : nullptr;
}

// Bytes from the window's base to the end of the last block the first life allocated (the heap hands out from its
// low end), and the agent's header's offset in them.
size_t used_bytes(size_t *header_at) {
  void *base = nullptr;
  check(shmwin_platform_info(QOSEA_SHMWIN_NAME, &base, nullptr) == 0);
  shmwin_heap_info heap{};
  check(shmwin_ctl_heap_check(shmwin_ctx->id, &heap) == 0);
  *header_at = static_cast<size_t>(reinterpret_cast<uintptr_t>(shmwin_ctx) - reinterpret_cast<uintptr_t>(base));
  return *header_at + sizeof(dpa_qosea_shmwin_hdr) + (heap.heap_bytes - heap.free_bytes) + 4096;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  struct ResetAfterInput {
    ~ResetAfterInput() {
      // The second life's window stays mapped for the next input, whose first life puts the card's image back over
      // it: rewriting the pages that differ costs far less than faulting in a new file's.
      const int held = shmwin_ctl_hold(QOSEA_SHMWIN_NAME, 1);
      check(held == 0 || held == ENOENT);
      qosea_shm_reset_for_test();
      qosea_ctx_reset_for_test();
      hostos_ctl_reset_all();
    }
  } reset_after_input;
  qosea_fuzz_private_run_dir("qosea_restart_window_fuzz");
  hostos_ctl_reset_all();
  static const std::string board = std::to_string(static_cast<unsigned>(VELKOR_BOARD_J2_1));
  check(hostos_platform_set("board_type", board.c_str()) == 0);
  interfaces();

  // First life.
  check(start(0) == 0);
  for (const Port &p : kPorts) check(attach(p.ifh, p.direction, p.npu) != nullptr);
  qosea_fuzz_reader in{data, size};
  const uint8_t options = in.u8();
  if ((options & 2) != 0) shmwin_ctx->initialized = 0;
  size_t header_at = 0;
  const size_t span = used_bytes(&header_at);
  qosea_shm_reset_for_test();
  qosea_ctx_reset_for_test();

  // What the input changed while no life ran.
  const size_t from = (options & 1) != 0 ? 0 : header_at;
  for (size_t n = 0; n < kMaxChanges && size - in.pos >= kChangeLen; ++n) {
    const uint32_t at = in.u32();
    const uint8_t value = in.u8();
    check(shmwin_ctl_poke(QOSEA_SHMWIN_NAME, from + at % (span - from), value) == 0);
  }

  // Second life.
  const uint32_t rc = start(1);
  if (rc != 0) std::fprintf(stderr, "qosea_restart_window_fuzz: the start failed: 0x%x\n", rc);
  check(rc == 0);
  check(shmwin_ctx != nullptr && shmwin_ctx->initialized == 1);
  shmwin_heap_info heap{};
  check(shmwin_ctl_heap_check(shmwin_ctx->id, &heap) == 0);
  if (oper_ctx.is_restart == 0) {
    for (const Port &p : kPorts) check(find(p.ifh, p.direction, p.npu) == nullptr);
  } else {
    for (const Port &p : kPorts) find(p.ifh, p.direction, p.npu);  // kept or not, never a crash
  }
  if_qos *added = attach(kAdded, 0, 0);
  check(added != nullptr && find(kAdded, 0, 0) == added);
  npu_ctx *ctx = nullptr;
  check(dpa_qosea_npu_context_get(0, &ctx) == 0);
  check(dpa_qosea_if_qos_remove_from_db(ctx, added) == 0);
  check(find(kAdded, 0, 0) == nullptr);
  return 0;
}
