// A port's capability block: the module's twenty readings scaled into the block's members, the module type's
// mapping and the coherent class.
#include "optics_port_caps.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "optics_driver_lib.h"
#include "optics_port_place.h"
#include "vexl_optics.h"
#include "xcvr/xcvr_module_types.h"

namespace {

using optics::PortPlace;
using Caps = vexl_optics_icpe_intf_capabilities_data;

constexpr uint32_t k100G = 100000000, k400G = 400000000, k800G = 800000000;
// Byte of hw_info that tells the FEC class of a module with FEC: nonzero 0x10, zero 0x20.
constexpr size_t kHwInfoFecClassAt = 171;
constexpr uint32_t kFecClassSet = 0x10, kFecClassClear = 0x20;
constexpr uint32_t kCoherentClass400G = 0x40000, kCoherentClassZr = 0x80000;
// A threshold reading at or below this means the module reports none.
constexpr float kNoThreshold = -1.0f;

// A scaled reading as a signed 32-bit integer: the product in float, truncated toward zero; NaN gives 0 and
// values beyond the range saturate (the plain conversion is undefined there).
int32_t to_i32(float reading, float scale) {
  const float v = reading * scale;
  if (isnan(v)) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v < -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// 16-bit members keep the low 16 bits of the integer, except those the block saturates.
int16_t low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }
int16_t sat16(int32_t v) { return static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v); }

// Reading R[index] x scale into a 16-bit member.
struct Reading16 {
  int16_t Caps::*field;
  int index;
  float scale;
  bool saturate;
};
constexpr Reading16 kReadings16[] = {
    {&Caps::f6, 1, 10, false},    {&Caps::f29, 0, 10, false},   {&Caps::f35, 3, 10, false},
    {&Caps::f36, 2, 10, false},   {&Caps::f48, 9, 100, false},  {&Caps::f49, 8, 100, false},
    {&Caps::f51, 7, 100, false},  {&Caps::f52, 6, 100, false},  {&Caps::f67, 11, 10, true},
    {&Caps::f68, 10, 10, true},   {&Caps::f69, 13, 10, true},   {&Caps::f70, 12, 10, true},
    {&Caps::f71, 19, 100, true},  {&Caps::f72, 18, 100, true},  {&Caps::f73, 17, 100, true},
    {&Caps::f74, 16, 100, true},
};

// Threshold readings R[index] x 1000 into member 3 of a nested threshold record.
struct Threshold {
  vexl_lbc_th_t Caps::*field;
  int index;
};
constexpr Threshold kThresholds[] = {{&Caps::f61, 5}, {&Caps::f62, 4}, {&Caps::f75, 15}, {&Caps::f76, 14}};
constexpr float kThresholdScale = 1000;

// The platform's read of a present module's readings: 0, 1 when there is nothing to read (no module, no
// operation), or the read's code.
bool readable(const optics_ctx &p) {
  return OPTICS_STATE_IS_PRESENT(p.state) && optics_pd_port_op_read_hw_status(p.pd_port_ops) != nullptr;
}

int platform_read(optics_pd_ctrl_id key, const optics_ctx &p, float (&r)[OPTICS_PD_HW_READINGS]) {
  if (!readable(p)) return 1;
  return optics_pd_port_op_read_hw_status(p.pd_port_ops)(key, p.port, r);
}

// A read done ahead of the port's fill, and what it answered (main event thread only).
struct Prefetched {
  const optics_ctx *port;
  int rc;
  float r[OPTICS_PD_HW_READINGS];
};
std::vector<Prefetched> g_prefetched;

std::atomic<optics_caps_coherent_fill_fn> g_coherent_fill{nullptr};

// The port's readings: read ahead where they were, else read now. 0, 1 (nothing to read) or the read's code.
int port_readings(const PortPlace &pp, float (&r)[OPTICS_PD_HW_READINGS]) {
  for (auto it = g_prefetched.begin(); it != g_prefetched.end(); ++it) {
    if (it->port != pp.port) continue;
    const int rc = it->rc;
    memcpy(r, it->r, sizeof r);
    g_prefetched.erase(it);
    return rc;
  }
  return platform_read(pp.key, *pp.port, r);
}

// The twenty readings of a present module; zeros for a module that cannot be read or a port without one.
void read_readings(const PortPlace &pp, float (&r)[OPTICS_PD_HW_READINGS]) {
  const int rc = port_readings(pp, r);
  if (rc != 0) {
    if (rc != 1) OPTICS_TRACE_ERROR("Optics hw status read failed\n");
    memset(r, 0, sizeof r);
    return;
  }
  memcpy(pp.port->hw_readings, r, sizeof r);
}

// One port's read ahead, on a device worker: it touches only its own job.
struct PrefetchJob {
  optics_pd_ctrl_id key;
  const optics_ctx *port;
  const void *head;  // the port's queue head when the read started (reads for a completion)
  int rc;
  float r[OPTICS_PD_HW_READINGS];
  optics_work_ticket ticket;
  bool started;
};

void *prefetch_one(void *arg) {
  auto *j = static_cast<PrefetchJob *>(arg);
  j->rc = platform_read(j->key, *j->port, j->r);
  return nullptr;
}

uint32_t coherent_class(const optics_ctx &p) {
  if (p.coh_cfg != nullptr) {
    if (p.optics_type == QSFP_TYPE_DD_400G_ZRP || p.optics_type == QSFP_TYPE_DD_400G_KRV_ZRP) return kCoherentClass400G;
    if (p.optics_type == QSFP_TYPE_DD_400G_ZR_S) return kCoherentClassZr;
  }
  if (p.fec_supported == 0) return 0;
  return p.hw_info[kHwInfoFecClassAt] != 0 ? kFecClassSet : kFecClassClear;
}

// A module type with capability words of its own; others tell whether the transceiver is enabled.
void fill_type_words(const optics_ctx &p, Caps *caps) {
  if (p.optics_type == OPTICS_TYPE_OWN_CAPS) {
    vexl_optics_icpe_intf_capabilities_data_set_f1(caps, 1);
    vexl_optics_icpe_intf_capabilities_data_set_f2(caps, 96);
    vexl_optics_icpe_intf_capabilities_data_set_f3(caps, 49);
    caps->f11 = 2;
    vexl_optics_icpe_intf_capabilities_data_set_f12(caps, 1);
    vexl_optics_icpe_intf_capabilities_data_set_f15(caps, 0);
    return;
  }
  const bool disabled = p.restart_rec != nullptr && p.restart_rec->transceiver_disable != 0;
  caps->f11 = disabled ? 0 : 1;
  if (disabled) {
    caps->f21 = 0;
    caps->f22 = 0;
  }
}

bool wants_coherent_fill(const optics_ctx &p, uint32_t main_intf) {
  const uint32_t nominal = p.nominal_speed;
  const bool coherent_port = nominal == k400G || nominal == k800G || p.coherent_word != 0 ||
                             (optics_get_driver_ctx()->no_default_2x100 && nominal == k100G);
  return p.coh_cfg != nullptr && coherent_port && main_intf != 0;
}

}  // namespace

extern "C" void optics_caps_set_coherent_fill(optics_caps_coherent_fill_fn fn) {
  g_coherent_fill.store(fn, std::memory_order_release);
}

extern "C" optics_caps_coherent_fill_fn optics_caps_get_coherent_fill(void) {
  return g_coherent_fill.load(std::memory_order_acquire);
}

extern "C" int optics_fill_port_hw_status(optics_ctx *port, vexl_optics_icpe_intf_capabilities_data *caps,
                                          uint32_t main_intf) {
  PortPlace pp;
  if (!optics::port_place(port, "optics_fill_port_hw_status", pp)) return CERR_POSIX_EINVAL;
  if (caps == nullptr) {
    OPTICS_TRACE_ERROR("optics_fill_port_hw_status: port %d has no capability block\n", (int)port->port);
    return CERR_POSIX_EINVAL;
  }
  optics_ctx &p = *port;
  int result = 0;
  if (p.state == OPTICS_STATE_NO_MODULE) {
    caps->module_present = 0;
  } else {
    float r[OPTICS_PD_HW_READINGS];
    read_readings(pp, r);
    int32_t first = 0, second = 0;
    result = optics_driver_map_qsfp_type_to_vexl(p.optics_type, &first, &second);
    caps->module_present = 1;
    caps->f21 = static_cast<uint32_t>(second);
    caps->f22 = static_cast<uint32_t>(first);
    caps->f86 = 0;
    caps->f138 = p.display_power_mw != 0 ? 1 : 0;
    uint32_t not_legacy = 0;
    caps->f139 = optics_driver_lane_display_not_legacy(&not_legacy) == 0 && not_legacy != 0 ? 1 : 0;
    fill_type_words(p, caps);
    for (const Reading16 &f : kReadings16) {
      const int32_t v = to_i32(r[f.index], f.scale);
      caps->*f.field = f.saturate ? sat16(v) : low16(v);
    }
    caps->f54 = 1;
    if (result == 0)
      for (const Threshold &t : kThresholds)
        if (r[t.index] > kNoThreshold) (caps->*t.field).f3 = to_i32(r[t.index], kThresholdScale);
    caps->coherent_class = coherent_class(p);
    caps->coherent = p.coh_cfg != nullptr && OPTICS_TYPE_IS_COHERENT(p.optics_type) ? 1 : 0;
  }
  if (wants_coherent_fill(p, main_intf))
    if (const optics_caps_coherent_fill_fn fill = g_coherent_fill.load(std::memory_order_acquire)) fill(&p, caps);
  return result;
}

struct optics_read_ahead {
  std::unique_ptr<PrefetchJob[]> jobs;
  uint32_t count = 0;
};

namespace {

// Waits for every started read of ra; with keep, hands each reading whose port's queue head is still the one it
// was started under (or that was started under none) to the next fills. Frees ra.
void finish(optics_read_ahead *ra, bool keep, bool by_head) {
  if (ra == nullptr) return;
  for (uint32_t i = 0; i < ra->count; ++i) {
    PrefetchJob &j = ra->jobs[i];
    if (!j.started) continue;
    optics_work_wait(&j.ticket);
    if (!keep || (by_head && j.port->op_list != j.head)) continue;
    Prefetched done{j.port, j.rc, {}};
    memcpy(done.r, j.r, sizeof j.r);
    g_prefetched.push_back(done);
  }
  delete ra;
}

// The early reads of each controller, by controller (main event thread only).
std::vector<std::pair<const Optics_Ctrl_ctx *, optics_read_ahead *>> g_early;

}  // namespace

extern "C" optics_read_ahead *optics_read_ahead_start(optics_ctx *const *ports, uint32_t count) {
  if (ports == nullptr || count == 0) return nullptr;
  std::unique_ptr<optics_read_ahead> ra(new (std::nothrow) optics_read_ahead);
  if (!ra) return nullptr;  // every fill then reads for itself
  ra->jobs.reset(new (std::nothrow) PrefetchJob[count]());
  if (!ra->jobs) return nullptr;
  ra->count = count;
  // Readings already waiting for their fills, per port: so many of the port's namings need no read.
  std::vector<std::pair<const optics_ctx *, uint32_t>> waiting;
  for (const Prefetched &p : g_prefetched) {
    auto it = std::find_if(waiting.begin(), waiting.end(), [&](const auto &w) { return w.first == p.port; });
    if (it == waiting.end())
      waiting.emplace_back(p.port, 1);
    else
      ++it->second;
  }
  bool any = false;
  for (uint32_t i = 0; i < count; ++i) {
    PrefetchJob &j = ra->jobs[i];
    PortPlace pp;
    j.port = ports[i];
    j.rc = 1;
    if (j.port == nullptr || !optics::port_place(ports[i], "optics_prefetch_port_readings", pp)) {
      j.port = nullptr;
      continue;
    }
    j.key = pp.key;
    j.head = j.port->op_list;
    auto w = std::find_if(waiting.begin(), waiting.end(), [&](const auto &x) { return x.first == j.port; });
    if (w != waiting.end() && w->second != 0) {
      --w->second;
      continue;
    }
    // An empty cage has nothing to wait for: its fill answers at once, and a job per such port would be wasted.
    if (!readable(*j.port)) continue;
    // Where no worker can be had, the port's own fill reads later, as without the read-ahead.
    j.started = optics_work_start_device(&j.ticket, prefetch_one, &j) == 0;
    any = any || j.started;
  }
  return any ? ra.release() : nullptr;
}

extern "C" void optics_read_ahead_take(optics_read_ahead *ra) { finish(ra, true, false); }

extern "C" void optics_read_ahead_drop(optics_read_ahead *ra) { finish(ra, false, false); }

extern "C" void optics_prefetch_port_readings(optics_ctx *const *ports, uint32_t count) {
  optics_read_ahead_take(optics_read_ahead_start(ports, count));
}

extern "C" void optics_read_ahead_for_completion(const Optics_Ctrl_ctx *ctrl, optics_ctx *const *ports,
                                                 uint32_t count) {
  if (ctrl == nullptr) return;
  optics_read_ahead *ra = optics_read_ahead_start(ports, count);
  for (auto &e : g_early)
    if (e.first == ctrl) {
      finish(e.second, false, false);
      e.second = ra;
      return;
    }
  if (ra != nullptr) g_early.emplace_back(ctrl, ra);
}

extern "C" void optics_read_ahead_claim_early(const Optics_Ctrl_ctx *ctrl) {
  for (auto it = g_early.begin(); it != g_early.end(); ++it)
    if (it->first == ctrl) {
      optics_read_ahead *ra = it->second;
      g_early.erase(it);
      finish(ra, true, true);
      return;
    }
}

extern "C" void optics_drop_early_readings(void) {
  for (auto &e : g_early) finish(e.second, false, false);
  g_early.clear();
}

extern "C" void optics_forget_port_readings(void) { g_prefetched.clear(); }
