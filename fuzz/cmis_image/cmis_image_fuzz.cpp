// A random CMIS memory map on the CMIS module simulator, through port creation and the CMIS slots.
// Input: lower page 0 and upper pages 00h, 01h, 02h, 03h, 10h, 11h (7 x 128 bytes), then control bytes: options,
// a fault byte pair, and the operations to run.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/cohsdk/cohsdk_ctl.h"
#include "hostos/sim/module/module_cmis.h"
#include "qsfp/qsfp_cmis.h"

namespace {
constexpr size_t kImage = 7 * 128;
// Order matters: entry i is filled from the 128-byte block i + 1 of the input, block 0 being the
// lower page. Another page here needs kImage raised by 128 as well.
const uint8_t kPages[] = {0, 1, 2, 3, 0x10, 0x11};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Built on the first input only and reused by each later one; the clock turns virtual before the
  // event manager exists.
  static void *evm = [] {
    hostos_clock_set_virtual(1);
    return event_manager_create(0, "cmis_fuzz", 0, nullptr);
  }();
  // At least 899 bytes: ctl[0] to ctl[2] are read unconditionally below, and nctl - 3 must not
  // wrap.
  if (size < kImage + 3) return 0;
  hostos_cohsdk_ctl_reset();
  hostos_cmis_desc d;
  hostos_cmis_desc_default(&d);
  hostos_cmis_module *m = hostos_cmis_new(&d);
  if (!m) return 0;
  hostos_module *mem = hostos_cmis_memory(m);
  hostos_module_poke(mem, 0, 0, 128, data);
  for (size_t i = 0; i < sizeof kPages; ++i) hostos_module_poke(mem, kPages[i], 128, 128, data + 128 * (i + 1));
  for (uint32_t off : {3u, 14u, 15u, 16u, 17u}) hostos_module_set_condition(mem, off, data[off]);
  const uint8_t *ctl = data + kImage;
  size_t nctl = size - kImage;
  uint8_t opts = ctl[0];
  // The fault fields share bits. With ctl[1] = 0x53 the fault is on, hits writes, and the last
  // three arguments become 5 + 5 = 10, 0 and 1 + 1 = 2.
  if (ctl[1] & 1)
    hostos_module_inject_fault(mem, (ctl[1] >> 1) & 1 ? HOSTOS_MODULE_WRITE : HOSTOS_MODULE_READ, -1, ctl[2],
                               5 + (ctl[1] >> 4), ctl[1] >> 2 & 3, 1 + (ctl[1] >> 6));
  // One option byte feeds several settings, so they vary together: 0x08 selects the never-ready
  // delay and is also part of a.port.
  hostos_cmis_set_config_outcome(m, opts, uint8_t(opts >> 4), opts & 0x40 ? 1000 : 5);
  if (opts & 0x08) hostos_cmis_set_ready_delay(m, HOSTOS_CMIS_NEVER);
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  qsfp_port_create_args a{};
  // The port's callbacks get the module through this pointer and the lock lives on this stack
  // frame, so the port is deleted before the module is freed.
  a.opaque = m;
  a.evm = evm;
  a.controller = opts & 3;
  a.port = opts >> 2;
  a.read_fn = hostos_cmis_cb_read;
  a.bb_read_fn = hostos_cmis_cb_bb_read;
  a.write_fn = hostos_cmis_cb_write;
  a.hw_init = (opts >> 7) & 1;
  a.oper_mode = (opts & 0x20) ? 14 : 0;
  a.skip_tx_eq = opts & 0x10;
  a.si_rx_post_set = opts & 0x04;
  a.rx_post = opts;
  a.lock = &mu;
  qsfp_port_create_result r{};
  qsfp_port_create(&a, &r);
  void *h = r.handle;
  if (h) {
    const uint8_t *ops = ctl + 3;
    size_t nops = nctl - 3;
    std::vector<char> buf(9000);
    // The index moves by one, so an argument byte is also the next operation: 02 03 runs case 2
    // with argument 3, then case 3. The last operation gets argument 0, and 64 operations bound
    // the run time.
    for (size_t i = 0; i < nops && i < 64; ++i) {
      uint8_t op = ops[i], arg = i + 1 < nops ? ops[i + 1] : 0;
      uint8_t v[8];
      std::memset(v, arg, sizeof v);
      switch (op % 12) {
        case 0: {
          qsfp_port_hw_status_rec s;
          qsfp_port_hw_status(h, &s);
          break;
        }
        case 1: {
          qsfp_port_hw_info_rec info;
          qsfp_port_hw_info(h, &info);
          break;
        }
        case 2: qsfp_port_admin_state(h, arg & 1, (arg >> 1) & 1, arg); break;
        case 3: qsfp_port_mode_config(h, arg % 17); break;
        case 4: qsfp_modify_si_values(h, arg, v, arg >> 1, v, arg >> 2, v, arg >> 3, v); break;
        case 5: {
          char *t = nullptr;
          int32_t len;
          qsfp_port_phy_reg_decode(h, &t, &len);
          // The text belongs to the caller; starting from null keeps this valid when none was
          // produced.
          std::free(t);
          break;
        }
        case 6: {
          uint32_t type;
          char text[65];
          qsfp_port_type(h, &type, text, sizeof text, nullptr, nullptr);
          break;
        }
        case 7: {
          cdb_cmd_info ci{};
          ci.command = (arg & 1) ? 402 : 0;
          qsfp_module_cdb_cmd_execute(h, &ci);
          break;
        }
        case 8: hostos_clock_advance_ms(uint64_t(arg) * 10); break;
        case 9: {
          int32_t len = 0;
          qsfp_module_get_debug_info(h, buf.data(), arg & 1 ? 300 : uint32_t(buf.size()), &len);
          break;
        }
        case 10: {
          qsfp_port_hw_status_rec s{};
          std::memset(&s, arg, sizeof s);
          qsfp_port_set_sim_alarms(h, &s);
          break;
        }
        default: {
          uint8_t rb[8];
          // The offset is 128 to 191, so the eight bytes end at 198 at the latest.
          qsfp_port_read(h, 128 + (arg & 0x3F), op >> 4, 8, rb);
          break;
        }
      }
    }
    qsfp_port_delete(h);
  }
  hostos_cmis_free(m);
  return 0;
}
