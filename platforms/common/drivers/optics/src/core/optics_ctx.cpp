// The driver context and the small lookups over it that the platform layer's callbacks and the rest of the
// manager use.
#include <stdarg.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <type_traits>

#include "optics_core.h"
#include "optics_port_caps.h"
#include "optics_shmem_internal.h"

namespace {

// About 100 MB, of which a manager fills one card's part: what nobody wrote is never backed by memory.
alignas(4096) optics_driver_ctx g_ctx;

// The whole pages of the record: [*begin, *begin + *len).
bool whole_pages(char **begin, size_t *len) {
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  const uintptr_t lo = ((uintptr_t)&g_ctx + page - 1) & ~(page - 1);
  const uintptr_t hi = ((uintptr_t)&g_ctx + sizeof g_ctx) & ~(page - 1);
  if (page == 0 || hi <= lo) return false;
  *begin = reinterpret_cast<char *>(lo);
  *len = hi - lo;
  return true;
}

char g_short_name[OPTICS_PROG_NAME_MAX] = "opticsmgr";

constexpr const char *kDriverStateText[OPTICS_DRIVER_STATE_MAX] = {
    "UNKNOWN",        "INIT IN PROG",   "INIT SUCCESS",   "INIT FAILURE",
    "UNINIT IN PROG", "UNINIT SUCCESS", "UNINIT FAILURE", "INTF OPER IN PROG",
};

struct BoVerifyName {
  uint32_t bo;
  const char *name;
};
constexpr BoVerifyName kBoVerifyName[] = {
    {OPTICS_BO_4X10, "4x10"},   {OPTICS_BO_4X25, "4x25"},   {OPTICS_BO_2X50, "2x50"},
    {OPTICS_BO_GAUI_2X100, "GAUI_2x100"}, {OPTICS_BO_2X100, "2x100"}, {OPTICS_BO_4X100, "4x100"},
    {OPTICS_BO_8X50, "8x50"},   {OPTICS_BO_1X100, "1x100"}, {OPTICS_BO_3X100, "3x100"},
    {OPTICS_BO_8X100, "8x100"}, {OPTICS_BO_2X200, "2x200"},
};

constexpr uint32_t kQuadSpeed10G = 10000000u;
constexpr uint32_t kQuadSpeed25G = 25000000u;

}  // namespace

extern "C" {

const char *optics_prog_short_name(void) { return g_short_name; }

void optics_prog_short_name_set(const char *name) {
  if (name == nullptr) name = "";
  const size_t n = strnlen(name, sizeof g_short_name - 1);
  memcpy(g_short_name, name, n);
  g_short_name[n] = '\0';
}

optics_driver_ctx *optics_get_driver_ctx(void) { return &g_ctx; }

uint32_t optics_fw_download_state_get(const optics_ctx *port) {
  return port != nullptr ? __atomic_load_n(&port->fw_download_state, __ATOMIC_ACQUIRE) : 0;
}

optics_driver_ctx *optics_get_driver_ctx_arg(uint32_t /*unused*/) { return &g_ctx; }

void optics_trace(optics_trace_buf buf, const char *fmt, ...) {
  if (static_cast<unsigned>(buf) >= OPTICS_NUM_TRACE) return;
  va_list ap;
  va_start(ap, fmt);
  hostos::vtrace_text(g_ctx.trace[buf], static_cast<uint32_t>(buf), fmt, ap);
  va_end(ap);
}

const char *optics_driver_state_str(uint32_t state) {
  return state < OPTICS_DRIVER_STATE_MAX ? kDriverStateText[state] : kDriverStateText[0];
}

const char *optics_bo_type_verify_name(uint32_t bo_type) {
  for (const BoVerifyName &b : kBoVerifyName)
    if (b.bo == bo_type) return b.name;
  return nullptr;
}

int optics_get_card_idx_by_slot(optics_pd_ctrl_id key) {
  const uint32_t slot = OPTICS_PD_KEY_SLOT(key);
  for (int i = 0; i < OPTICS_MAX_CARDS; ++i) {
    const optics_card_ctx &c = g_ctx.card[i];
    if (c.present == 1 && c.slot == slot) return i;
  }
  return -1;
}

optics_card_ctx *optics_card_by_idx(int card_idx) {
  if (card_idx < 0 || card_idx >= OPTICS_MAX_CARDS) return nullptr;
  return &g_ctx.card[card_idx];
}

Optics_Ctrl_ctx *optics_ctrl_by_idx(int card_idx, uint32_t ctrl_idx) {
  optics_card_ctx *c = optics_card_by_idx(card_idx);
  if (c == nullptr || ctrl_idx >= OPTICS_MAX_CTRL) return nullptr;
  return &c->controller[ctrl_idx];
}

optics_ctx *optics_port_by_idx(int card_idx, uint32_t ctrl_idx, uint32_t port) {
  Optics_Ctrl_ctx *ctrl = optics_ctrl_by_idx(card_idx, ctrl_idx);
  if (ctrl == nullptr || port >= OPTICS_MAX_PORTS) return nullptr;
  return &ctrl->optics[port];
}

optics_pd_ctrl_id optics_pd_key(const optics_card_ctx *card, uint32_t ctrl_idx) {
  return OPTICS_PD_KEY(ctrl_idx, card != nullptr ? card->slot : 0);
}

void optics_get_port_bo_and_mode(optics_pd_ctrl_id key, uint32_t port, uint32_t *bo_type, uint32_t *port_mode) {
  const int k = optics_get_card_idx_by_slot(key);
  optics_ctx *p = k < 0 ? nullptr : optics_port_by_idx(k, OPTICS_PD_KEY_CTRL(key), port);
  if (p == nullptr) {
    // The controller half and the port come from the platform layer: both are checked before use.
    OPTICS_TRACE_ERROR("Slot %d Inst %d Port %d found invalid card idx\n", (int)OPTICS_PD_KEY_SLOT(key),
                       (int)OPTICS_PD_KEY_CTRL(key), (int)port);
    return;
  }
  if (bo_type != nullptr) *bo_type = p->bo_type;
  if (port_mode != nullptr) *port_mode = p->port_mode;
}

uint32_t optics_get_quad_port_speed(optics_pd_ctrl_id key, uint32_t port, uint32_t quad) {
  const int k = optics_get_card_idx_by_slot(key);
  Optics_Ctrl_ctx *ctrl = k < 0 ? nullptr : optics_ctrl_by_idx(k, OPTICS_PD_KEY_CTRL(key));
  if (ctrl == nullptr || quad >= OPTICS_MAX_QUADS) {
    OPTICS_TRACE_ERROR("Slot %d Inst %d Port %d found invalid card idx\n", (int)OPTICS_PD_KEY_SLOT(key),
                       (int)OPTICS_PD_KEY_CTRL(key), (int)port);
    return CERR_POSIX_EINVAL;
  }
  const uint32_t speed = ctrl->quad_speed[quad] == OPTICS_QUAD_SPEED_10G ? kQuadSpeed10G : kQuadSpeed25G;
  OPTICS_TRACE("speed for quad(%d)/port(%d) is (%d)\n", (int)quad, (int)port, (int)speed);
  return speed;
}

int optics_port_skip_inv_registration(const optics_ctx *port) { return port != nullptr && port->pd_port_type == 11; }

void optics_driver_ctx_reset_records(void) {
  // Reads started for a completion that never came name ports of these records: they end here, not in the next
  // life's completion (whose controllers sit at the same addresses).
  optics_drop_early_readings();
  // Every member zero, as at process start. Writing zeros would fault in all 100 MB of the record: its whole pages
  // are handed back instead (a zero-initialised record lives in anonymous memory, which reads as zero until
  // written again), and only the partial pages at its ends are cleared.
  static_assert(std::is_trivially_default_constructible_v<optics_driver_ctx>, "a zeroed record is a fresh one");
  char *begin;
  size_t len;
  if (!whole_pages(&begin, &len) || madvise(begin, len, MADV_DONTNEED) != 0) {
    new (&g_ctx) optics_driver_ctx();
    return;
  }
  char *const first = reinterpret_cast<char *>(&g_ctx);
  memset(first, 0, (size_t)(begin - first));
  memset(begin + len, 0, (size_t)(first + sizeof g_ctx - (begin + len)));
}

}  // extern "C"
