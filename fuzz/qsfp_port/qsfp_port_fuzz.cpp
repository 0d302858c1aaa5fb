// A random 640-byte module image and random callback failures through port creation and every operation slot.
// Input: the image (lower page 0, upper pages 0-3), then control bytes: the port's options, the failure script
// of the register callbacks (one byte per call), and the operations to run.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "qsfp/qsfpdrv.h"

namespace {

struct Module {
  uint8_t mem[640];
  uint8_t upper[256][128];  // pages above 3, all zero
  uint8_t page = 0;
  const uint8_t *script;
  size_t script_len, pos = 0;
  uint32_t admin_pending = 0;

  // One byte of the script per callback: a multiple of 7 fails the call with a code taken from it.
  int next_fault() {
    if (pos >= script_len) return 0;
    uint8_t b = script[pos++];
    return (b % 7 == 0) ? (b >> 3) + 1 : 0;
  }
  uint8_t *at(uint32_t linear, uint8_t pg) {
    if (linear < 128) return &mem[linear];
    uint32_t p = pg + (linear - 128) / 128, off = (linear - 128) % 128;
    if (p > 255) return nullptr;
    return p <= 3 ? &mem[128 * (p + 1) + off] : &upper[p][off];
  }
};

Module *g_mod;

int rd(void *o, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf) {
  auto *m = static_cast<Module *>(o);
  if (int f = m->next_fault()) return f;
  // A read longer than a half page is the direct form: it runs on from `page` through the next pages.
  for (uint32_t i = 0; i < len; ++i) {
    uint32_t a = offset + i;
    uint8_t *c = m->at(a, len > 128 ? page : (a < 128 ? 0 : m->page));
    if (!c) return 5;
    buf[i] = *c;
  }
  return 0;
}

int bb(void *o, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf, uint32_t) { return rd(o, offset, page, len, buf); }

int wr(void *o, uint8_t offset, uint8_t, uint32_t len, const uint8_t *buf) {
  auto *m = static_cast<Module *>(o);
  if (int f = m->next_fault()) return f;
  for (uint32_t i = 0; i < len; ++i) {
    uint32_t a = offset + i;
    if (a == 127) m->page = buf[i];
    uint8_t *c = m->at(a, a < 128 ? 0 : m->page);
    if (!c) return 5;
    *c = buf[i];
  }
  return 0;
}

int admin(uint32_t, uint32_t, uint32_t op, uint32_t *pending) {
  if (op == 0 && pending) *pending = g_mod->admin_pending;
  return 0;
}

int si_update(const qsfp_si_update_in *, qsfp_si_update_out *out) {
  out->tx_eq = 0x22;
  return 0;
}

void init_done(void *, uint32_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Waits run on the virtual clock; timers expire on an event manager this thread dispatches.
  static void *evm = [] {
    hostos_clock_set_virtual(1);
    return event_manager_create(0, "qsfp_fuzz", 0, nullptr);
  }();
  if (size < 640 + 4) return 0;
  // Whichever way this input ends, the stand-ins' records of it (trace and syslog lines, call logs) go, so memory
  // stays flat from one input to the next and libFuzzer keeps its leak check on.
  struct ResetAfterInput {
    ~ResetAfterInput() { hostos_ctl_reset_all(); }
  } reset_after_input;
  auto *m = new Module;
  std::memcpy(m->mem, data, 640);
  std::memset(m->upper, 0, sizeof m->upper);
  const uint8_t *ctl = data + 640;
  size_t ctl_len = size - 640;
  uint8_t opts = ctl[0], nscript = ctl[1];
  m->script = ctl + 2;
  m->script_len = nscript < ctl_len - 2 ? nscript : ctl_len - 2;
  const uint8_t *ops = m->script + m->script_len;
  size_t nops = ctl_len - 2 - m->script_len;
  g_mod = m;
  m->admin_pending = (opts >> 5) & 1;
  qsfp_get_ctx()->default_unknown = (opts >> 4) & 1;

  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  qsfp_port_create_args a{};
  a.opaque = m;
  a.evm = evm;
  a.controller = 0;
  a.port = opts & 0x0F;
  a.read_fn = rd;
  a.bb_read_fn = (opts & 0x40) ? nullptr : bb;
  a.write_fn = wr;
  a.init_done_fn = init_done;
  a.update_func = (opts & 0x80) ? si_update : nullptr;
  a.admin_notify_fn = admin;
  a.hw_init = opts & 1;
  a.is_direct_page_rd_support = (opts >> 1) & 1;
  a.is_direct_page_wr_support = (opts >> 2) & 1;
  a.retimer_port = (opts >> 3) & 1;
  a.lock = &mu;
  a.multirate_port_speed = 40000000;
  qsfp_port_create_result r{};
  qsfp_port_create(&a, &r);
  void *h = r.handle;
  if (h) {
    std::vector<char> buf(4096);
    for (size_t i = 0; i < nops; ++i) {
      uint8_t op = ops[i], arg = i + 1 < nops ? ops[i + 1] : 0;
      uint8_t v = arg;
      int32_t i32 = 0;
      uint32_t u32 = 0;
      uint8_t rb[256];
      switch (op % 32) {
        case 0: qsfp_port_lane_tx_enable(h, arg, op & 0x20); break;
        case 1: qsfp_port_lane_rx_enable(h, arg, op & 0x20); break;
        case 2: qsfp_port_lane_tx_cdr_enable(h, arg, op & 0x20); break;
        case 3: qsfp_port_lane_rx_cdr_enable(h, arg, op & 0x20); break;
        case 4: {
          char t[65];
          int32_t q, d;
          qsfp_port_type(h, &u32, t, sizeof t, &q, &d);
          break;
        }
        case 5: qsfp_modify_eq(h, 0xF, &v); break;
        case 6: qsfp_modify_deemphasis(h, 0xF, &v); break;
        case 7: qsfp_modify_amp(h, 0xF, &v); break;
        case 8: qsfp_port_dom_info(h, buf.data(), arg % 8, int32_t(arg & 0x80 ? 64 : buf.size())); break;
        case 9: {
          qsfp_port_hw_status_rec s;
          qsfp_port_hw_status(h, &s);
          break;
        }
        case 10: {
          qsfp_port_hw_info_rec info;
          qsfp_port_hw_info(h, &info);
          break;
        }
        case 11: qsfp_port_admin_state(h, arg & 1, (arg >> 1) & 1, arg >> 4); break;
        case 12: qsfp_port_tx_disable(h, arg & 1, (arg >> 1) & 1, arg >> 4); break;
        case 13: qsfp_port_mode_config(h, arg % 16); break;
        case 14: {
          char *t = nullptr;
          int32_t len;
          if (qsfp_port_phy_reg_decode(h, &t, &len) == 0 || t) std::free(t);
          break;
        }
        case 15: {
          char *t = nullptr;
          int32_t len;
          qsfp_port_read_reg(h, &t, &len);
          std::free(t);
          break;
        }
        case 16: qsfp_module_get_debug_info(h, buf.data(), arg & 0x80 ? 100 : uint32_t(buf.size()), &i32); break;
        case 17: qsfp_port_read(h, arg, op >> 5, 1 + (arg & 0x3F), rb); break;
        case 18: qsfp_port_write(h, arg, op >> 5, 1 + (arg & 0x3), rb); break;
        case 19: qsfp_port_rate(h, &i32); break;
        case 20: {
          qsfp_hw_thresholds_rec t;
          qsfp_port_hw_thresholds(h, &t);
          break;
        }
        case 21: qsfp_port_qsa_sfp_inserted(h, &i32); break;
        case 22: is_qsfp_multirate(h, &v); break;
        case 23: qsfp_port_get_default_fec(h, &i32); qsfp_port_get_default_autoneg(h, &i32); break;
        case 24: qsfp_get_module_type(h); qsfp_is_active_copper_type(h); break;
        case 25: qsfp_modify_si_values(h, 1, &v, 1, &v, 1, &v, 1, &v); qsfp_port_set_sim_alarms(h, nullptr); break;
        case 26:
          qsfp_module_config_traffic(h, nullptr);
          qsfp_module_config_perf_mon(h, nullptr);
          qsfp_module_config_update(h, nullptr, nullptr);
          qsfp_module_cdb_cmd_execute(h, nullptr);
          qsfp_port_get_firmware_update_progress(h, nullptr, nullptr, nullptr);
          break;
        case 27:
          hostos_clock_advance_ms(uint64_t(arg) * 100);
          hostos_evm_run_until_idle(evm);
          break;
        case 28: m->admin_pending ^= 1; break;
        case 29: qsfp_port_handle_event_irq(h); break;
        default: break;
      }
    }
    hostos_clock_advance_ms(20000);
    hostos_evm_run_until_idle(evm);
    qsfp_port_delete(h);
  }
  delete m;
  return 0;
}
