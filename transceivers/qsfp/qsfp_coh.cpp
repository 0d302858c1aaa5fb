// Coherent QSFP-DD modules, driven through the coherent-module SDK: device creation, laser, configuration,
// CDB, register access, hardware status with the performance and alarm data, inventory, simulated alarms.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hostos/cohsdk/cohsdk.h"
#include "qsfp_cmis_priv.h"

using namespace qsfp;
using namespace qsfp::cmis;

// The copy and simulation code below reaches these records by byte offset rather than by member
// name, so the numbers there hold only while this layout does. A member added or resized in the
// shared header has to stop the build here instead of shifting data silently.
static_assert(sizeof(qsfp_port_hw_status_rec) == 1624, "hardware-status record size");
static_assert(offsetof(qsfp_port_hw_status_rec, wavelength) == 136, "wavelength offset");
static_assert(offsetof(qsfp_port_hw_status_rec, coh_value) == 1168, "coherent block offset");
static_assert(offsetof(qsfp_port_hw_status_rec, inv_present) == 1604, "inventory values offset");
static_assert(offsetof(qsfp_port_hw_info_rec, ext_value) == 204 && offsetof(qsfp_port_hw_info_rec, clei) == 46 &&
                  offsetof(qsfp_port_hw_info_rec, vendor_rev_num) == 188 &&
                  offsetof(qsfp_port_hw_info_rec, cmis_val4) == 216 && sizeof(qsfp_port_hw_info_rec) == 236,
              "inventory offsets");
// Callers pass these two as untyped pointers, and the update copies exactly sizeof bytes from
// them, so the size is part of the interface.
static_assert(sizeof(qsfp_coh_module_cfg) == 28 && sizeof(qsfp_coh_thresholds_cfg) == 40, "caller records");

namespace {

// Set only after the SDK initialisation succeeds, so a failed attempt is repeated by the next
// device creation. Deleting a device leaves it set.
bool g_sdk_ready = false;  // library-wide: the SDK is initialised once per process

// The accessors go through memcpy because the blocks are plain byte arrays and an offset need not
// be aligned for its type. Values are taken in host byte order.
uint32_t rd32(const void *base, size_t off) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t *>(base) + off, 4);
  return v;
}
// Signed, for powers and temperatures that can be below zero.
int16_t rd16s(const void *base, size_t off) {
  int16_t v;
  std::memcpy(&v, static_cast<const uint8_t *>(base) + off, 2);
  return v;
}
uint16_t rd16(const void *base, size_t off) {
  uint16_t v;
  std::memcpy(&v, static_cast<const uint8_t *>(base) + off, 2);
  return v;
}
void wr32(void *base, size_t off, uint32_t v) { std::memcpy(static_cast<uint8_t *>(base) + off, &v, 4); }
void wrf(void *base, size_t off, float v) { std::memcpy(static_cast<uint8_t *>(base) + off, &v, 4); }

// One translation rule: when a bit of src is set in the SDK's 32-bit word, dst is set in the
// record's byte.
struct Bit {
  uint32_t src;
  uint8_t dst;
};
// Source bits without a row are dropped and destination bits without a row stay 0. With kGrp0 the
// word 0x1001 gives 0x01 | 0x40 = 0x41.
template <size_t N>
uint8_t map_bits(uint32_t word, const Bit (&t)[N]) {
  uint8_t out = 0;
  for (const Bit &b : t)
    if (word & b.src) out = uint8_t(out | b.dst);
  return out;
}

// Two SDK words share two record bytes: A[1] fills bits 0-4 of byte 1544, A[0] bits 0-2 fill its
// bits 5-7, and A[0] bits 3-7 go on into byte 1545. For A[0] = 0x0A that is 0x40 in byte 1544 and
// 0x01 in byte 1545.
const Bit kNetA1[] = {{0x01, 0x01}, {0x02, 0x02}, {0x04, 0x04}, {0x08, 0x08}, {0x10, 0x10}};
const Bit kNetA0lo[] = {{0x01, 0x20}, {0x02, 0x40}, {0x04, 0x80}};
const Bit kNetA0hi[] = {{0x08, 0x01}, {0x10, 0x02}, {0x20, 0x04}, {0x40, 0x08}, {0x80, 0x10}};
// One alarm word per group is spread over three bytes. Bits 0-5 and 12-13 make the first byte,
// bits 6-11 and 14-15 the second, bits 17-21 and 25-26 the third, whose bit 0 has no source.
const Bit kGrp0[] = {{0x01, 0x01}, {0x02, 0x02}, {0x04, 0x04}, {0x08, 0x08},
                     {0x10, 0x10}, {0x20, 0x20}, {0x1000, 0x40}, {0x2000, 0x80}};
const Bit kGrp1[] = {{0x40, 0x01},  {0x80, 0x02},  {0x100, 0x04},  {0x200, 0x08},
                     {0x400, 0x10}, {0x800, 0x20}, {0x4000, 0x40}, {0x8000, 0x80}};
const Bit kGrp2[] = {{0x20000, 0x02},  {0x40000, 0x04},   {0x80000, 0x08},  {0x100000, 0x10},
                     {0x200000, 0x20}, {0x2000000, 0x40}, {0x4000000, 0x80}};
const Bit kLane[] = {{0x01, 0x01}, {0x02, 0x02}, {0x04, 0x04}, {0x08, 0x08}};
// Destination 0x40 is missing from this table because it depends on two source bits; the copy
// routine sets it by hand.
const Bit kOpt0[] = {{0x01, 0x01},   {0x80000, 0x02},    {0x40000, 0x04},  {0x20000, 0x08},
                     {0x10000, 0x10}, {0x10000000, 0x20}, {0x8000000, 0x80}};
const Bit kOpt1[] = {{0x4000000, 0x01}, {0x2000000, 0x02}, {0x1000000, 0x04}, {0x800, 0x08},
                     {0x1000, 0x10},    {0x2000, 0x20},    {0x4000, 0x40},    {0x8000, 0x80}};
const Bit kOpt2[] = {{0x100000, 0x01}, {0x200000, 0x02}, {0x400000, 0x04}, {0x800000, 0x08}};
const Bit kMod0[] = {{0x01, 0x01}, {0x02, 0x02}, {0x04, 0x04}, {0x08, 0x08},
                     {0x10, 0x10}, {0x20, 0x20}, {0x40, 0x40}, {0x80, 0x80}};
// The first six rows follow on from kMod0, then the source jumps from bit 13 to bit 17, so a plain
// shift by 8 would not do.
const Bit kMod1[] = {{0x100, 0x01},  {0x200, 0x02},  {0x400, 0x04},   {0x800, 0x08},
                     {0x1000, 0x10}, {0x2000, 0x20}, {0x20000, 0x40}, {0x40000, 0x80}};
// B words in record-bit order of byte 1540.
const int kFlagWord[8] = {0, 4, 2, 3, 1, 5, 6, 7};

// Simulated alarms: record bit -> SDK bit.
struct Bit32 {
  uint32_t src, dst;
};
// The simulation tables run the other way, from the record's bits to the SDK's. The source is a
// 32-bit read of the record, so byte 1545 appears as bits 8-15: record bit 0x400 (byte 1545, 0x04)
// becomes SDK bit 0x20, the reverse of kNetA0hi. Record bits without a row cannot be simulated and
// are dropped.
const Bit32 kSimNet1[] = {{0x02, 0x02}, {0x04, 0x04}, {0x08, 0x08}, {0x10, 0x10}};
const Bit32 kSimNet0[] = {{0x400, 0x20}, {0x800, 0x40}, {0x1000, 0x80}};
const Bit32 kSimOpt[] = {{0x02, 0x80000},    {0x04, 0x40000},    {0x08, 0x20000},   {0x10, 0x10000},
                         {0x20, 0x10000000}, {0x40, 0x40},       {0x80, 0x8000000}, {0x100, 0x4000000},
                         {0x200, 0x2000000}, {0x400, 0x1000000}, {0x800, 0x800},    {0x1000, 0x1000}};
const Bit32 kSimMod[] = {{0x04, 0x04},   {0x08, 0x08},   {0x10, 0x10},   {0x20, 0x20},   {0x40, 0x40},
                         {0x80, 0x80},   {0x100, 0x100}, {0x200, 0x200}, {0x8000, 0x40000}};
template <size_t N>
uint32_t map32(uint32_t word, const Bit32 (&t)[N]) {
  uint32_t out = 0;
  for (const Bit32 &b : t)
    if (word & b.src) out |= b.dst;
  return out;
}

// Case-insensitive substring search. The inner loop stops at the end of hay, so a needle longer
// than the rest never matches; an empty hay gives false whatever the needle. The casts to unsigned
// char are needed because tolower is undefined for negative char values.
bool icontains(const char *hay, const char *needle) {
  size_t n = std::strlen(needle);
  for (const char *p = hay; *p; ++p) {
    size_t i = 0;
    while (i < n && p[i] && std::tolower(static_cast<unsigned char>(p[i])) == std::tolower(static_cast<unsigned char>(needle[i])))
      ++i;
    if (i == n) return true;
  }
  return false;
}

uint32_t slot_of(qsfp_port_ctx *c) { return coherent_calculate_RSIP_slot(c); }

qsfp_port_ctx *port_of(void *p) { return static_cast<qsfp_port_ctx *>(p); }

}  // namespace

extern "C" {

// The slot is the key by which the SDK calls find the module, so it must come out the same from
// device creation to deletion. Controller 0 uses the port number itself (port 3 is slot 3); others
// use port + 10 * controller + 60, so controller 1 port 3 is slot 73.
uint32_t coherent_calculate_RSIP_slot(qsfp_port_ctx *c) {
  if (!c) return 0;
  return c->controller ? c->port + 10 * c->controller + 60 : (c->port & 0xFF);
}

// Touches no hardware and succeeds even for a null port; the device is created in
// qsfp_dd_coh_port_device_init.
int coherent_module_init(qsfp_port_ctx *c) {
  if (c) QEVT(c, "Controller %d Port %d: Entry coherent_module_init\n");
  return 0;
}

// Bus callback handed to the SDK with the port as its context pointer. An access has to stay
// inside the 256-byte window: offset 128 with length 128 passes, offset 129 with the same length
// is refused. A zero length is an error too, not an empty success.
int coherent_module_i2c_read(void *p, uint32_t offset, uint32_t len, uint8_t *buf) {
  qsfp_port_ctx *c = port_of(p);
  if (!c || !c->read_fn || !buf || !len || offset > 255 || offset + len > 256) return CERR_POSIX_EINVAL;
  return c->read_fn(c->opaque, uint8_t(offset), 0, len, buf);
}

int coherent_module_i2c_write(void *p, uint32_t offset, uint32_t len, uint8_t *buf) {
  qsfp_port_ctx *c = port_of(p);
  if (!c || !c->write_fn || !buf || !len || offset > 255 || offset + len > 256) return CERR_POSIX_EINVAL;
  return c->write_fn(c->opaque, uint8_t(offset), 0, len, buf);
}

// The pin callbacks reach no hardware. Status and control reads report constants, and a control
// write is only logged, so a read after a write still returns the constant.
int coherent_module_read_status_pin(void *p, uint32_t *value) {
  qsfp_port_ctx *c = port_of(p);
  if (!c || !value) return CERR_POSIX_EINVAL;
  *value = 5;
  QEVT(c, "Controller %d Port %d: status PIN val 0x%x \n", *value);
  return 0;
}

int coherent_module_read_ctrl_pin(void *p, uint32_t *value) {
  qsfp_port_ctx *c = port_of(p);
  if (!c || !value) return CERR_POSIX_EINVAL;
  *value = 4;
  QEVT(c, "Controller %d Port %d: Control PIN read val 0x%x \n", *value);
  return 0;
}

int coherent_module_write_ctrl_pin(void *p, uint32_t value) {
  qsfp_port_ctx *c = port_of(p);
  if (!c) return CERR_POSIX_EINVAL;
  QEVT(c, "Controller %d Port %d: Control PIN write val 0x%x \n", value);
  return 0;
}

// Log sink registered with the SDK at initialisation and also called directly by the CDB code.
// Levels 1, 2 and 3 pick the error, periodic and ALPM traces, and any other level goes to the
// event trace. Text beyond 511 characters is cut.
void coherent_module_print(int level, const char *fmt, ...) {
  if (!fmt) return;
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  qsfp_lib_ctx *g = qsfp_get_ctx();
  void *buf = level == 1 ? g->trc_err : level == 2 ? g->trc_periodic : level == 3 ? g->trc_alpm : g->trc_evt;
  // The finished text is passed as an argument, not as the format, so a percent sign in it is not
  // interpreted again.
  qsfp_trace(buf, "%s", text);
}

// Any nonzero value means on. The SDK's answer is only logged, since the function returns nothing;
// callers cannot learn from it that the laser did not switch.
void coherent_port_set_laser_state(qsfp_port_ctx *c, uint32_t on) {
  if (!c) return;
  QEVT(c, "Controller %d Port %d: Entry coherent port set laser state\n");
  coh_sdk_laser_rec r{slot_of(c), uint8_t(on ? 2 : 1), 2};
  int rc = coh_sdk_module_set_laser(&r);
  QEVT(c, "Controller %d Port %d: coherent port laser state %d, set done, rc 0x%x \n", int(on), unsigned(rc));
}

// Brings a port under SDK control in a fixed order: library, device, laser, type. The port's
// hw_info must already hold the type and the vendor name, because the device record is built from
// them before the SDK has been asked anything.
int qsfp_dd_coh_port_device_init(qsfp_port_ctx *c, uint32_t hw_init) {
  if (!c) return CERR_POSIX_EINVAL;
  QEVT(c, "Controller %d Port %d: coherent module init-hw:%d\n", int(hw_init));
  if (!g_sdk_ready) {
    int rc = coh_sdk_init(1, coherent_module_print);
    if (rc) {
      // The port cannot be driven without the SDK: say so to the caller.
      QERR(c, "Controller %d Port %d: coh-sdk init FAILED\n");
      return rc;
    }
    QEVT(c, "Controller %d Port %d: coh-sdk init SUCCESS\n");
    g_sdk_ready = true;
  }
  qsfp_port_hw_info_rec &h = c->hw_info;
  coh_sdk_device_record d{};
  d.one_a = d.one_b = d.one_c = 1;
  // Chosen from the type known before creation. A type corrected further down does not change the
  // kind the device was created with.
  d.module_kind = (h.qsfp_type == QSFP_TYPE_DD_400G_ZRP || h.qsfp_type == QSFP_TYPE_DD_400G_KRV_ZRP) ? 2 : 1;
  d.hw_init = uint8_t(hw_init ? 1 : 0);
  d.i2c_write = coherent_module_i2c_write;
  d.i2c_read = coherent_module_i2c_read;
  d.port = c;
  d.slot = slot_of(c);
  d.read_status_pin = coherent_module_read_status_pin;
  d.read_ctrl_pin = coherent_module_read_ctrl_pin;
  d.write_ctrl_pin = coherent_module_write_ctrl_pin;
  // Besides choosing the SDK's vendor setting, this flag decides below whether the SDK's own idea
  // of the type may replace the stored one.
  d.vendor = (c->is_tarvo_qualified_qsfp || icontains(h.vendor_name, "Ostrel")) ? 1 : 0;
  int rc = coh_sdk_device_create(&d);
  if (rc) {
    QERR(c, "Controller %d Port %d: coh-sdk port init FAILED\n");
    return rc;
  }
  QEVT(c, "Controller %d Port %d: coh-sdk port init SUCCESS\n");
  // After a hardware init the laser stays off until the port is enabled or a configuration update
  // switches it on. Without hardware init the laser is left as it was found.
  if (hw_init) coherent_port_set_laser_state(c, 0);
  uint32_t sdk_type = 0;
  // Refining the type is optional: a failed query, a clear vendor flag or an SDK type outside the
  // table keeps the stored type, and the call still succeeds.
  if (coh_sdk_get_qsfp_type(d.slot, &sdk_type) == 0 && d.vendor) {
    static const struct {
      uint32_t sdk, type;
      const char *text;
    } kMap[] = {{1, QSFP_TYPE_DD_400G_ZR_S, "QSFPDD 400G ZR S"},
                {2, QSFP_TYPE_DD_400G_ZRP, "QSDD 400G ZRP"},
                {3, QSFP_TYPE_DD_400G_KRV_ZRP, "QDD 400G KRV ZRP"}};
    for (const auto &m : kMap)
      if (m.sdk == sdk_type) {
        h.qsfp_type = m.type;
        std::snprintf(h.qsfp_type_str, sizeof h.qsfp_type_str, "%s", m.text);
        // A qualified module keeps the product id it already has. For others the row's id serves
        // as a format whose length text is filled with an empty string.
        if (!c->is_tarvo_qualified_qsfp)
          if (const TypeRow *row = type_row(m.type)) std::snprintf(h.pid, sizeof h.pid, row->pid, "");
      }
  }
  QEVT(c, "Controller %d Port %d: sdk qsfp_type %d modified qsfp type %d modified qsfp_str %s modified qsfp pid %s in QDD lib\n",
       int(sdk_type), int(h.qsfp_type), h.qsfp_type_str, h.pid);
  return 0;
}

// Answers from the cached block without touching the module, so after device creation it reports
// the refined type. Only the port and type are required; text and qualified may be null.
int qsfp_dd_coh_port_get_type(qsfp_port_ctx *c, uint32_t *type, char *text, uint32_t size, int32_t *qualified,
                              int32_t *) {
  if (!c) return CERR_POSIX_EINVAL;
  if (!type) {
    QERR(c, "Controller %d Port %d: QSFP Get type Null parameters\n");
    return CERR_POSIX_EINVAL;
  }
  *type = c->hw_info.qsfp_type;
  if (text && size) std::snprintf(text, size, "%s", c->hw_info.qsfp_type_str);
  if (qualified) *qualified = int32_t(c->is_tarvo_qualified_qsfp);
  QEVT(c, "Controller %d Port %d: QSFP type 0x%x %s\n", *type, c->hw_info.qsfp_type_str);
  return 0;
}

// Disable and enable come down to the laser command, and both report success even when the SDK
// refused it; the two unnamed parameters are ignored.
int qsfp_dd_coh_port_disable(qsfp_port_ctx *c, uint8_t, uint32_t) {
  if (!c) return CERR_POSIX_EINVAL;
  coherent_port_set_laser_state(c, 0);
  QEVT(c, "Controller %d Port %d: coherent port disable done, rc 0x%x \n", 0u);
  return 0;
}

int qsfp_dd_coh_port_enable(qsfp_port_ctx *c, uint8_t, uint32_t) {
  if (!c) return CERR_POSIX_EINVAL;
  coherent_port_set_laser_state(c, 1);
  QEVT(c, "Controller %d Port %d: coherent port enable done, rc 0x%x \n", 0u);
  return 0;
}

int qsfp_dd_coh_port_mode_config(qsfp_port_ctx *c, uint32_t) {
  if (c) QEVT(c, "Controller %d Port %d: No op for coherent modules\n");
  return 0;
}

// The caller's record is 32 bytes: 28 bytes of settings, then a 32-bit flag word.
int coherent_module_config_traffic(qsfp_port_ctx *c, void *rec) {
  if (!c || !rec) return CERR_POSIX_EINVAL;
  coh_sdk_traffic_rec r{};
  r.slot = slot_of(c);
  std::memcpy(r.words, rec, 28);
  // Keeps flag bits 1-7; a caller's 0x1FF reaches the SDK as 0xFE.
  r.flags = rd32(rec, 28) & 0xFEu;
  QEVT(c, "Controller %d Port %d: module config traffic \n");
  int rc = coh_sdk_module_config_traffic(&r);
  if (rc) QERR(c, "Controller %d Port %d: coherent traffic config FAILED, rc = %d\n", rc);
  else QEVT(c, "Controller %d Port %d: coherent traffic config SUCCESS\n");
  return rc;
}

// The caller's record is 8 bytes: four configuration bytes, the second being the on/off switch the
// log reports, then a flag word of which bits 1-4 are kept.
int coherent_module_config_perf_mon(qsfp_port_ctx *c, void *rec) {
  if (!c || !rec) return CERR_POSIX_EINVAL;
  coh_sdk_perf_mon_rec r{};
  r.slot = slot_of(c);
  std::memcpy(r.cfg, rec, 4);
  r.flags = rd32(rec, 4) & 0x1Eu;
  QEVT(c, "Controller %d Port %d: module config perf-mon \n");
  QEVT(c, r.cfg[1] ? "Controller %d Port %d: module perf-mon enabled\n" : "Controller %d Port %d: module perf-mon disabled\n");
  int rc = coh_sdk_module_config_perf_mon(&r);
  if (rc) QERR(c, "Controller %d Port %d: coherent perf-mon config FAILED, rc = %d\n", rc);
  else QEVT(c, "Controller %d Port %d: coherent perf-mon config SUCCESS\n");
  return rc;
}

// Either record may be null, and the SDK then gets a null for it, so settings and thresholds can
// be updated separately. The laser is not part of the SDK's record; it is switched by its own
// command around the update.
int coherent_module_config_update(qsfp_port_ctx *c, void *cfg_in, void *thr_in) {
  if (!c) return CERR_POSIX_EINVAL;
  QEVT(c, "Controller %d Port %d: updating module config and thresholds \n");
  coh_sdk_cfg_rec cfg{};
  coh_sdk_thr_rec thr{};
  bool laser_change = false;
  uint8_t laser_state = 0;
  if (cfg_in) {
    qsfp_coh_module_cfg in;
    std::memcpy(&in, cfg_in, sizeof in);
    cfg.tx_power = in.tx_power;
    cfg.cd_min = in.cd_min;
    cfg.cd_max = in.cd_max;
    cfg.frequency = in.frequency;
    cfg.opt_lb_internal = in.opt_lb_internal;
    cfg.opt_lb_line = in.opt_lb_line;
    cfg.dsp_lb_internal = in.dsp_lb_internal;
    cfg.dsp_lb_line = in.dsp_lb_line;
    // Bits 1-8 go to the SDK, as many as there are settings copied above. The laser request is
    // tested on the caller's unmasked word.
    cfg.flags = in.flags & 0x1FEu;
    laser_change = (in.flags & QSFP_COH_CFG_LASER_CHANGE) != 0;
    laser_state = in.laser_state;
    QEVT(c,
         "Controller %d Port %d: tx power %d, cd_min %d, cd_max %d, frequency %u, opt-lb-internal %d, opt-lb-line %d, "
         "dsp-lb-internal %d, dsp-lb-line %d, laser_state %d, flags 0x%x \n",
         in.tx_power, in.cd_min, in.cd_max, in.frequency, in.opt_lb_internal, in.opt_lb_line, in.dsp_lb_internal,
         in.dsp_lb_line, in.laser_state, in.flags);
  }
  if (thr_in) {
    qsfp_coh_thresholds_cfg in;
    std::memcpy(&in, thr_in, sizeof in);
    thr.rx_power_th = in.rx_power_th;
    thr.rx_max_power_th = in.rx_max_power_th;
    thr.tx_power_th = in.tx_power_th;
    thr.tx_high_power_th = in.tx_high_power_th;
    thr.lbc_th = in.lbc_th;
    thr.cd_low_th = in.cd_low_th;
    thr.cd_high_th = in.cd_high_th;
    thr.osnr_low_th = in.osnr_low_th;
    thr.dgd_high_th = in.dgd_high_th;
    // Bits 1-9 are kept, again one for each of the nine thresholds copied.
    thr.flags = in.flags & 0x3FEu;
    QEVT(c,
         "Controller %d Port %d: rx_power_th %d, rx_max_power_th %d, tx_power_th %d, tx_high_power_th %d, lbc_th %d, "
         "cd_low_th %d, cd_high_th %d, osnr_low_th %d, dgd_high_th %d, flags 0x%x \n",
         in.rx_power_th, in.rx_max_power_th, in.tx_power_th, in.tx_high_power_th, in.lbc_th, in.cd_low_th,
         in.cd_high_th, in.osnr_low_th, in.dgd_high_th, in.flags);
  }
  // Switching off comes before the update and switching on after it, so a laser that is to go dark
  // does not emit under the new settings, and one that is to light up starts with them already
  // sent.
  if (laser_change && laser_state == 0) coherent_port_set_laser_state(c, 0);
  int rc = coh_sdk_module_cfg_and_thresholds_update(slot_of(c), cfg_in ? &cfg : nullptr, thr_in ? &thr : nullptr);
  if (rc) QERR(c, "Controller %d Port %d: module config and thresholds update failed, rc 0x%x \n", unsigned(rc));
  else QEVT(c, "Controller %d Port %d: module config and thresholds update success \n");
  if (laser_change && laser_state != 0) coherent_port_set_laser_state(c, 1);
  // A failed update is the caller's to know, whatever the laser did.
  return rc;
}

int coherent_module_cdb_cmd_execute(qsfp_port_ctx *c, void *cmd) {
  return hostos::c_entry([&]() -> int {
    if (!c) return CERR_POSIX_EINVAL;
    QEVT(c, "Controller %d Port %d: Entry cdb cmd execute\n");
    auto *info = static_cast<cdb_cmd_info *>(cmd);
    if (!info) {
      QERR(c, "Controller %d Port %d: cdb cmd execute failed, null param\n");
      return CERR_POSIX_EINVAL;
    }
    uint32_t sdk_cmd;
    // Translates the caller's command numbers into the SDK's own numbering; an unlisted number is
    // refused before the SDK is called.
    switch (info->command) {
      case 0: sdk_cmd = 1; break;
      case 400: sdk_cmd = 2; break;
      case 402: sdk_cmd = 3; break;
      case 403: sdk_cmd = 4; break;
      default:
        QERR(c, "Controller %d Port %d: cdb cmd %d unknown\n", int(info->command));
        return CERR_POSIX_EINVAL;
    }
    coh_sdk_cdb_rec r{};
    r.cmd = sdk_cmd;
    r.file_name = info->file_name;
    r.result = info->result;
    r.result_size = info->result_size;
    // In and out value: the caller's length goes in, and the SDK's length is written back even
    // when the command fails. Without a pointer the SDK starts from 0.
    r.result_len = info->result_len ? *info->result_len : 0;
    uint32_t slot = slot_of(c);
    int rc = coh_sdk_handle_cdb_cmd(slot, &r);
    if (rc) coherent_module_print(1, "RSIP 0x%x cdb cmd %d, failed, rc 0x%x", slot, int(info->command), unsigned(rc));
    else coherent_module_print(0, "RSIP 0x%x cdb cmd %d, success", slot, int(info->command));
    if (info->result_len) *info->result_len = r.result_len;
    return rc;
  });
}

// A dir of 1 is passed on as 1, the value the register reads in this file use; every other value
// is passed as 0.
int coherent_module_reg_read_write(qsfp_port_ctx *c, uint32_t offset, uint32_t len, uint32_t page, uint8_t *buf,
                                   uint32_t dir) {
  if (!c) return CERR_POSIX_EINVAL;
  int rc = coh_sdk_read_write_reg(slot_of(c), 0, page, offset, len, buf, dir == 1 ? 1 : 0);
  if (rc)
    QERR(c, "Controller %d Port %d: coherent module reg access failed,offset %d, size %d, page %d, rd_wr %d, rc %d\n",
         int(offset), int(len), int(page), int(dir), rc);
  return rc;
}

// Builds one text dump: the lower page, upper pages 0-3, 10h and 11h, then the SDK's own text.
// `used` is the write position, and len receives the total.
int coherent_module_get_debug_info(qsfp_port_ctx *c, char *buf, uint32_t size, int32_t *len) {
  if (!c || !buf || !len) return CERR_POSIX_EINVAL;
  *len = 0;
  if (size) buf[0] = '\0';
  uint32_t slot = slot_of(c), used = 0;
  uint8_t data[128];
  auto add = [&](uint32_t offset, int32_t page) -> int {
    int rc = coh_sdk_read_write_reg(slot, 0, uint32_t(page), offset, 128, data, 1);
    if (rc) return rc;
    // Stays 0 when the buffer has no room left, so the remaining pages are still read but add
    // nothing.
    uint32_t n = 0;
    if (used + 1 < size) qsfp_debug_copy_page_info(buf + used, offset, page, data, size - used, &n);
    used += n;
    return 0;
  };
  // If even the lower page cannot be read, the result is an empty dump with length 0 and return
  // value 0.
  if (add(0, 0)) return 0;
  // A failed upper page ends the dump early; the text gathered so far is kept, and its length is
  // both stored and returned.
  for (int32_t page : {0, 1, 2, 3, 16, 17})
    if (add(128, page)) {
      *len = int32_t(used);
      return int(used);
    }
  uint32_t extra = 0;
  int rc = 0;
  // The guard also keeps size - used - 1 at 1 or more, so the clamp inside cannot wrap around.
  // With a full buffer the SDK is not asked and `extra` stays 0.
  if (used + 1 < size) {
    rc = coh_sdk_module_get_debug_info(slot, buf + used, size - used, &extra);
    if (extra > size - used - 1) extra = size - used - 1;  // the SDK's count is not trusted past the buffer
  }
  *len = int32_t(used + extra);
  return rc;
}

int coherent_module_delete_device(qsfp_port_ctx *c) {
  if (!c) return CERR_POSIX_EINVAL;
  int rc = coh_sdk_device_delete(slot_of(c));
  if (rc) QERR(c, "Controller %d Port %d: coherent module device delete failed \n");
  else QEVT(c, "Controller %d Port %d: coherent module device delete success \n");
  return rc;
}

// Translates the SDK's raw blocks into the caller's record and calls nothing in the SDK. It needs
// at least 36 words in A and 12 in B. Gaps, unused groups and unused lanes are not written, so the
// record must be cleared beforehand, as the hardware-status call does.
void coherent_module_copy_hw_config_alarms_pm_data(qsfp_port_hw_status_rec *rec, const void *C, const void *F,
                                                   const void *, const void *P, const uint32_t *A,
                                                   const uint32_t *B) {
  if (!rec || !C || !F || !P || !A || !B) return;
  uint8_t *r = reinterpret_cast<uint8_t *>(rec);
  // The frequency is in units of 0.0001 THz, and the speed of light over it gives nanometres:
  // 1931000 is 193.1 THz, or about 1552.52 nm.
  uint32_t freq = rd32(F, 12);
  // 0 is "no frequency": no wavelength rather than a division by zero.
  wrf(r, 136, freq ? float(299792.458 / (double(freq) / 10000.0)) : 0.0f);
  wr32(r, 1168, rd32(F, 16));
  r[1172] = 1;
  r[1173] = static_cast<const uint8_t *>(P)[COH_SDK_PM_SIZE - 1];
  struct Copy {
    size_t dst, src, len;
  };
  // The destinations leave out 1188 and 1344; the latter is filled after the loop because it needs
  // a conversion. The 72-byte row covers 1260-1331 and so carries the two power values at 1320 and
  // 1324 that the hardware-status call reads back.
  static const Copy kP[] = {{1176, 24, 4},  {1180, 96, 4},  {1184, 28, 4},  {1192, 32, 32}, {1224, 72, 4},
                            {1228, 76, 4},  {1232, 80, 4},  {1236, 104, 4}, {1240, 108, 4}, {1244, 100, 4},
                            {1248, 84, 4},  {1252, 88, 4},  {1256, 92, 4},  {1260, 112, 72}, {1332, 0, 4},
                            {1336, 184, 4}, {1340, 188, 4}, {1348, 16, 4},  {1352, 220, 144}};
  for (const Copy &k : kP) std::memcpy(r + k.dst, static_cast<const uint8_t *>(P) + k.src, k.len);
  // Signed fixed point with 8 fraction bits: a raw 6528 becomes 25.5.
  wrf(r, 1344, float(rd16s(P, 12)) / 256.0f);
  std::memcpy(r + 1496, static_cast<const uint8_t *>(C) + 4, 28);
  wr32(r, 1528, freq);
  wr32(r, 1532, rd32(F, 4));
  wr32(r, 1536, rd32(F, 8));
  uint8_t f0 = 0, f1 = 0;
  // Each flag has a whole word, and any nonzero value counts as set. The order is not straight:
  // bit 1 comes from B[4] and bit 4 from B[1].
  for (int i = 0; i < 8; ++i)
    if (B[kFlagWord[i]]) f0 = uint8_t(f0 | (1u << i));
  for (int i = 0; i < 4; ++i)
    if (B[8 + i]) f1 = uint8_t(f1 | (1u << i));
  r[1540] = f0;
  r[1541] = f1;
  r[1544] = uint8_t(map_bits(A[1], kNetA1) | map_bits(A[0], kNetA0lo));
  r[1545] = map_bits(A[0], kNetA0hi);
  // Values 3 to 6 set how many alarm groups and lanes are in use: 3 gives 4 groups and 8 lanes, 4
  // gives 3 and 6, 5 gives 2 and 4, 6 gives 1 and 2. Anything else takes 1 group and 8 lanes. At
  // the maximum the groups end before byte 1564 and the lanes before byte 1596, so neither runs
  // into the next block.
  uint32_t w = rd32(C, 12);
  uint32_t groups = 1, lanes = 8;
  if (w >= 3 && w <= 6) {
    groups = 7 - w;
    lanes = 14 - 2 * w;
  }
  for (uint32_t k = 0; k < groups; ++k) {
    r[1548 + 4 * k] = map_bits(A[2 + k], kGrp0);
    r[1549 + 4 * k] = map_bits(A[2 + k], kGrp1);
    r[1550 + 4 * k] = map_bits(A[2 + k], kGrp2);
  }
  for (uint32_t k = 0; k < lanes; ++k) r[1564 + 4 * k] = map_bits(A[26 + k], kLane);
  uint32_t a34 = A[34];
  uint8_t o0 = map_bits(a34, kOpt0);
  // Source bit 0x10000000 already sets 0x20 through kOpt0 and takes precedence: 0x40 alone gives
  // 0x40, both together give only 0x20.
  if ((a34 & 0x40) && !(a34 & 0x10000000)) o0 = uint8_t(o0 | 0x40);
  r[1596] = o0;
  r[1597] = map_bits(a34, kOpt1);
  r[1598] = map_bits(a34, kOpt2);
  r[1600] = map_bits(A[35], kMod0);
  r[1601] = map_bits(A[35], kMod1);
}

// Fills the record in layers: cleared first, then single register reads, then cached values, then
// the SDK's bulk data on top. A failed register read is logged and leaves its field at 0 while the
// rest goes on; once the bulk query has run, its result is the answer.
int qsfp_dd_coh_port_get_hw_status(qsfp_port_ctx *c, qsfp_port_hw_status_rec *rec) {
  if (!c || !rec) return CERR_POSIX_EINVAL;
  std::memset(rec, 0, sizeof *rec);
  rec->module_kind = 1;
  // Missing monitor support is only logged; the readings below are attempted anyway.
  if ((c->dom_supported & 0x1F) == 0)
    QEVT(c, "Controller %d Port %d: Coherent module DOM not supported, flags 0x%x\n", c->dom_supported);
  const uint32_t slot = slot_of(c);
  uint8_t b[2];
  int rc = coh_sdk_read_write_reg(slot, 0, 0, 14, 2, b, 1);
  if (rc) QERR(c, "Controller %d Port %d: Coherent module Temp Monitor Read error. rc 0x%x\n", unsigned(rc));
  else rec->temperature = temp_c(be16(b));
  rc = coh_sdk_read_write_reg(slot, 0, 0, 16, 2, b, 1);
  if (rc) QERR(c, "Controller %d Port %d: Coherent module Voltage Monitor Read error. rc 0x%x\n", unsigned(rc));
  else rec->vcc = vcc_v(be16(b));
  rc = coh_sdk_read_write_reg(slot, 0, 0x10, 130, 1, b, 1);
  if (rc) QERR(c, "Controller %d Port %d: Coherent module Tx Disable Read error. rc 0x%x\n", unsigned(rc));
  else rec->tx_disable[0] = b[0] & 1;
  // A stand-by from the module's own bytes. When the bulk query succeeds, the copy routine
  // overwrites this field with the value computed from the frequency.
  rec->wavelength = float(be16(c->wavelength_bytes) / 20);
  rec->ext_monitoring = 0;
  rec->coh_marker = 1;
  rec->inv_val1 = c->hw_info.ext_value;
  rec->inv_val2 = c->hw_info.cmis_val1;
  rec->inv_val3 = c->hw_info.cmis_val2;
  rec->inv_val4 = c->hw_info.cmis_val3;
  // Allocated without throwing, so running out of memory becomes a logged return instead of an
  // exception, and zeroed because the copy routine reads it at fixed offsets.
  std::unique_ptr<uint8_t[]> pm(new (std::nothrow) uint8_t[COH_SDK_PM_SIZE]());
  if (!pm) {
    QERR(c, "Controller %d Port %d: memory alloc failed,hw status and pm data get failed\n");
    return rc;
  }
  uint8_t C[COH_SDK_CFG_OUT_SIZE] = {}, F[COH_SDK_THR_OUT_SIZE] = {}, X[COH_SDK_EXTRA_OUT_SIZE] = {};
  uint32_t A[COH_SDK_ALARM_WORDS] = {}, B[COH_SDK_FLAG_WORDS] = {};
  rc = coh_sdk_get_hw_cfg_alarms_pm_data(slot, C, F, X, pm.get(), A, B);
  if (rc) {
    QERR(c, "Controller %d Port %d: coherent module hw config, alarms and pm data get failed, rc 0x%x\n", unsigned(rc));
  } else {
    coherent_module_copy_hw_config_alarms_pm_data(rec, C, F, X, pm.get(), A, B);
    const uint8_t *r = reinterpret_cast<const uint8_t *>(rec);
    // Read back from the record after the copy, so this must follow it. The powers are signed
    // hundredths (-1050 becomes -10.5), and the bias is in steps of 1/500 (1000 becomes 2.0).
    rec->rx_power[0] = float(int32_t(rd32(r, 1324))) / 100.0f;
    rec->tx_power[0] = float(int32_t(rd32(r, 1320))) / 100.0f;
    rec->tx_bias[0] = float(int32_t(rd32(r, 1348))) / 500.0f;
    // The threshold part is used only when this byte is nonzero. It goes into the port's cache, so
    // a later call without it still reports the last values.
    if (F[26]) {
      qsfp_hw_thresholds_rec &t = c->thresholds;
      t.tx_pwr_high_alarm = float(rd16s(F, 28) / 100);
      t.tx_pwr_low_alarm = float(rd16s(F, 30) / 100);
      t.tx_pwr_high_warn = float(rd16s(F, 32) / 100);
      t.tx_pwr_low_warn = float(rd16s(F, 34) / 100);
      t.rx_pwr_high_alarm = float(rd16s(F, 36) / 100);
      t.rx_pwr_low_alarm = float(rd16s(F, 38) / 100);
      t.rx_pwr_high_warn = float(rd16s(F, 40) / 100);
      t.rx_pwr_low_warn = float(rd16s(F, 42) / 100);
      t.temp_high_alarm = float(rd16s(F, 58)) / 256.0f;
      t.temp_low_alarm = float(rd16s(F, 60)) / 256.0f;
      t.temp_high_warn = float(rd16s(F, 62)) / 256.0f;
      t.temp_low_warn = float(rd16s(F, 64)) / 256.0f;
    }
  }
  // Done on failure too, so the caller gets the cached thresholds even when the bulk query did not
  // answer.
  rec->thresholds = c->thresholds;
  return rc;
}

// Refreshes the port's cached inventory and returns a copy of the whole block. The hardware-status
// call takes its inventory values from the same cache and does not fetch them itself.
int qsfp_dd_coh_port_get_hw_info(qsfp_port_ctx *c, qsfp_port_hw_info_rec *out) {
  if (!c || !out) return CERR_POSIX_EINVAL;
  uint8_t inv[COH_SDK_INVENTORY_SIZE] = {};
  int rc = coh_sdk_get_inventory_info(slot_of(c), inv);
  if (rc) {
    // The cached block may be stale: the caller gets it, and the error with it.
    QERR(c, "Controller %d Port %d: coherent module inventory info get failed, rc 0x%x \n", unsigned(rc));
  } else {
    qsfp_port_hw_info_rec &h = c->hw_info;
    h.vendor_rev_num = rd16(inv, 212);
    h.ext_value = rd16(inv, 214);
    h.cmis_val1 = rd16(inv, 218);
    h.cmis_val4 = rd16(inv, 218);
    h.cmis_val2 = rd16(inv, 216);
    h.cmis_val3 = rd16(inv, 220);
    // The 10 characters are copied without looking for an end, so the terminator is added by hand.
    std::memcpy(h.clei, inv + 60, 10);
    h.clei[10] = '\0';
  }
  *out = c->hw_info;
  return rc;
}

// The input has the layout of the hardware-status record and must be readable up to byte 1603. The
// results go to words 0, 1, 34 and 35, the same indices the copy routine reads real alarms from;
// all other words are sent as 0.
int qsfp_dd_coh_port_set_sim_alarms(qsfp_port_ctx *c, void *in) {
  if (!c || !in) return CERR_POSIX_EINVAL;
  const uint8_t *r = static_cast<const uint8_t *>(in);
  uint32_t net = rd32(r, 1544), opt = rd32(r, 1596), mod = rd32(r, 1600);
  uint32_t out[COH_SDK_SIM_ALARM_SIZE / 4] = {};
  out[1] = map32(net, kSimNet1);
  out[0] = map32(net, kSimNet0);
  out[34] = map32(opt, kSimOpt);
  out[35] = map32(mod, kSimMod);
  QEVT(c,
       "Controller %d Port %d: Coherent module sim ntwk alarms Index[%d] src-sim-ntwk-alarms-bmp[0x%x] "
       "dst-sim-ntwk-alarms-bmp[0x%x] dst-sim-ntwk-flexo-alarms-bmp[0x%x] \n",
       0, net, out[1], out[0]);
  QEVT(c, "Controller %d Port %d: Coherent module sim optical alarms src-bmp[0x%x] dst-bmp[0x%x] \n", opt, out[34]);
  QEVT(c, "Controller %d Port %d: Coherent module sim module alarms src-bmp[0x%x] dst-bmp[0x%x] \n", mod, out[35]);
  return coh_sdk_set_sim_alarms(slot_of(c), out);
}

// The three pointers go to the SDK as they come, and its answer is returned unchanged.
int qsfp_dd_coh_port_get_fw_update_progress(qsfp_port_ctx *c, void *a, void *b, void *cc) {
  if (!c) return CERR_POSIX_EINVAL;
  return coh_sdk_get_firmware_update_progress(slot_of(c), a, b, cc);
}

}  // extern "C"
