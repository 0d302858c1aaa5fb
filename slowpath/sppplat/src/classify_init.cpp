// The classify node's initialisations: the receive settings (parser, bridge window, recycle ports, pool start,
// dispositions), the node itself and the 1588 time-of-day check; the IRB modes, read once on first need.
#include <cerrno>
#include <mutex>

#include "classify_internal.h"
#include "hostos/platform/platform.h"
#include "hostos/shm/shm.h"
#include "hostos/syspro/syspro.h"
#include "hostos/sysdb/sysdb.h"
#include "hostos/time/hostos_time.h"

extern "C" {
// Exported through register.cpp's definitions.
extern uint32_t velkor_classify_disposition;
extern uint32_t velkor_classify_copp_disposition;
extern int velkor_enable_copp;
extern int ing_bvi_op_mode;
extern int egr_bvi_op_mode;
}

namespace sppplat::classify {

// Filled once by velkor_spp_classify_rx_init; a field whose step was not reached, or does not
// apply, keeps its default.
settings g_settings;

namespace {

constexpr char kBridgeWindow[] = "l2fib_brg_shm";
constexpr uint32_t kWindowOption = 16;
constexpr size_t kWindowHeader = 584;
constexpr uint8_t kTodCapabilityBit = 0x20;
constexpr char kIrbPath[] = "/cfg/gl/early/hw-module/";

int open_bridge_window() {
  void *base = nullptr;
  size_t size = 0;
  if (const int rc = shmwin_platform_info(kBridgeWindow, &base, &size); rc != 0) return rc;
  return shmwin_open_win(kBridgeWindow, kWindowOption, base, size, kWindowHeader, &g_settings.brg_window, nullptr);
}

// Stops at the first port that fails, leaving the ports before it already written. It reads
// s.native, so that flag has to be settled before the call.
int recycle_ports() {
  settings &s = g_settings;
  struct pair {
    uint16_t pp;
    uint16_t *out;
  };
  const pair ports[] = {{144, &s.rcy_144}, {145, &s.rcy_145}, {136, &s.rcy_136}, {137, &s.rcy_137}};
  for (const pair &p : ports)
    if (const int rc = dpa_fwdlib_sysport_rcy(p.pp, p.out); rc != 0) return rc;
  // System ports 152 and 153 are asked for in native mode only; otherwise rcy_152 and rcy_153 stay
  // 0.
  if (!s.native) return 0;
  if (const int rc = dpa_fwdlib_sysport_rcy(152, &s.rcy_152); rc != 0) return rc;
  return dpa_fwdlib_sysport_rcy(153, &s.rcy_153);
}

// A syspro query's failure is 0 with errno set.
int pool_start(uint32_t *out) {
  // A leftover errno from an earlier call would look like a failure of this query, so it is
  // cleared first.
  errno = 0;
  const uint32_t v = syspro_grid_get_rif_vsi_pool_start();
  if (errno != 0) return errno;
  *out = v + 3;
  return 0;
}

// The light edition sends both dispositions to kClassrx and turns CoPP off; otherwise packets go
// to kClientPunt, or to kCopp with CoPP enabled.
void dispositions() {
  const bool light = light_edition();
  velkor_classify_disposition = light ? kClassrx : kClientPunt;
  velkor_classify_copp_disposition = light ? kClassrx : kCopp;
  velkor_enable_copp = light ? 0 : 1;
}

// Folds the configured item into 1 or 2: stored values 2 and 3 both give 2, and anything else
// gives 1, as do a failed read and an item that is not four bytes long.
int irb_mode(sysdb_binding_t *b, const char *item) {
  uint32_t v = 0, len = sizeof v, type = 0;
  if (sysdb_item_get(b, item, &v, &len, &type, 0) != 0 || len != sizeof v) return 1;
  return v == 2 || v == 3 ? 2 : 1;
}

std::once_flag g_irb_once;

}  // namespace

// The flag is spent even when the bind fails: both modes then keep the values they had, and later
// calls do not try again.
void read_irb_modes() {
  std::call_once(g_irb_once, [] {
    sysdb_binding_t *b = nullptr;
    if (_sysdb_bind(&b, kIrbPath, 0) != 0) return;
    __atomic_store_n(&ing_bvi_op_mode, irb_mode(b, "irb/l2_l3/mode"), __ATOMIC_RELAXED);
    __atomic_store_n(&egr_bvi_op_mode, irb_mode(b, "irb/l3_l2/mode"), __ATOMIC_RELAXED);
    _sysdb_unbind(b);
  });
}

}  // namespace sppplat::classify

using namespace sppplat;
using namespace sppplat::classify;

extern "C" {

int velkor_spp_classify_rx_init(void) {
  if (const int rc = dpa_fwdlib_init(); rc != 0) return rc;
  if (const int rc = dnx_fwd_parse_init(); rc != 0) return rc;
  if (const int rc = open_bridge_window(); rc != 0) return rc;
  // Must come before recycle_ports(), which decides by this flag whether to ask for the last two
  // ports.
  g_settings.native = platform_is_npu_in_native_mode() != 0;
  g_settings.rp_datapath = platform_am_i_rp_plus_datapath() != 0;
  if (const int rc = recycle_ports(); rc != 0) return rc;
  if (const int rc = pool_start(&g_settings.rif_vsi); rc != 0) return rc;
  dispositions();
  return 0;
}

int velkor_spp_classify_init(void) {
  if (const int rc = velkor_spp_classify_rx_init(); rc != 0) return rc;
  const uint32_t idx = SPPPLAT_HOST(spp_create_node)("velkor/classify", &velkor_spp_classify_node, 0, kNextNames,
                                                     kCounterNames);
  if (idx == SPP_NODE_INVALID) {
    rows::write<tp::classify_node_failed>();
    return EIO;
  }
  // Time of day starts as usable and either check below can clear it. Neither failure ends the
  // initialisation, unlike a failed receive setting or node creation above.
  p_gen_ctx->tod_usable = 1;
  if (const int rc = spio_pd_hal_ptp_1588_tod_init(); rc != 0) {
    rows::write<tp::tod_init_failed>(rc);
    p_gen_ctx->tod_usable = 0;
  }
  uint8_t cap[4] = {};
  // Only bit 0x20 of the first byte counts: 0x24 passes, 0x1F does not.
  if (platform_get_timing_capability(cap, sizeof cap) != 0 || (cap[0] & kTodCapabilityBit) == 0) {
    rows::write<tp::tod_not_capable>(cap[0]);
    p_gen_ctx->tod_usable = 0;
  }
  g_trace_ctl = host<spp_trace_ctl *>(host_index("spp_trace_data"));
  return 0;
}

}  // extern "C"

namespace sppplat {

int classify_init() { return velkor_spp_classify_init(); }

}  // namespace sppplat
