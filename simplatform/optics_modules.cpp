// The simulated platform layer's module reads: identifies the module behind a cage of the simulated card the way
// the platform layer does, by creating a driver port over the module memory with libqsfpdrv or libsfpdrv and
// asking it for the module's type, identity and rate, and runs the manager's CDB commands through the driver's CDB
// engine over the same kind of port. This layer's library links the drivers, so it calls them directly.
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hostos/cerr/cerr.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/card/card_hw.h"
#include "qsfp/qsfp_cmis.h"
#include "qsfp/qsfpdrv.h"
#include "sfp/sfpdrv.h"
#include "xcvr/cmis_map.h"
#include "xcvr/sff8472_map.h"
#include "xcvr/sff8636_map.h"
#include "simplatform_internal.h"

namespace {

constexpr int kNotSupported = CERR_POSIX_EOPNOTSUPP;
constexpr int kNoMemory = CERR_POSIX_ENOMEM;
constexpr int kEio = CERR_POSIX_EIO;
constexpr int kEinval = CERR_POSIX_EINVAL;
constexpr uint32_t kKbitPerGbit = 1000000;
constexpr uint32_t kKbitPerMbit = 1000;
constexpr uint32_t kPageA0 = 0, kPageA2 = 1;  // an SFF-8472 bus's two address spaces

// The drivers keep one event manager for their timers from the first port on; identification starts none,
// so a manager of our own that nobody dispatches is enough.
void *reader_evm() {
  static void *evm = event_manager_create(0, "card_xcvr", 0, nullptr);
  return evm;
}

// The drivers pad texts with spaces as the module does.
void trim(char *text) {
  for (size_t n = strlen(text); n > 0 && text[n - 1] == ' '; --n) text[n - 1] = '\0';
}

void copy_text(char *dst, size_t size, const char *src) {
  snprintf(dst, size, "%s", src);
  trim(dst);
}

// SFF-8024 module media type (CMIS lower byte 85).
const char *cmis_media(uint8_t code) {
  static const char *const kNames[] = {"undefined", "MMF", "SMF", "passive copper", "active cable", "BASE-T"};
  return code < sizeof kNames / sizeof kNames[0] ? kNames[code] : "unknown";
}

// SFF-8636 transmitter technology (byte 147 bits 7-4): 850 nm VCSELs drive multimode fibre, cables from 1010b.
const char *sff8636_media(uint8_t tech) {
  const uint8_t t = tech & xcvr::sff8636::kDevTechTransmitterMask;
  if (t == 0) return "MMF";
  if (t >= xcvr::sff8636::kDevTechCopperFirst) return "copper";
  return t == 0x80 ? "optical" : "SMF";
}

// SFF-8472: cable technology, then the 1G BASE-T and short-reach codes.
const char *sff8472_media(const uint8_t *a0) {
  namespace m = xcvr::sff8472;
  if (a0[m::kCableTech] & (m::kCablePassive | m::kCableActive)) return "copper";
  if (a0[m::kEthCompliance] & 0x08) return "BASE-T";
  if ((a0[m::kEthCompliance] & 0x01) || (a0[m::kCompliance] & 0x10)) return "MMF";  // 1000BASE-SX, 10GBASE-SR
  return "SMF";
}

// One lock per cage, as a card's module buses are: reads of different cages run side by side.
pthread_mutex_t *cage_lock(uint32_t ctrl, uint32_t port) {
  static pthread_mutex_t locks[OPTICS_PD_MAX_CTRLS][OPTICS_PD_MAX_PORTS];
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, [] {
    for (auto &row : locks)
      for (auto &m : row) pthread_mutex_init(&m, nullptr);
  });
  return &locks[ctrl % OPTICS_PD_MAX_CTRLS][port % OPTICS_PD_MAX_PORTS];
}

// Runs fn on a driver port created over the module memory (no bring-up writes) and deletes the port.
template <typename Fn>
int with_qsfp_port(uint32_t ctrl, uint32_t port, const hostos_card_module_bus *bus, Fn fn) {
  hostos_card::BusAccess io;
  if (!hostos_card::bus_access(*bus, &io)) return kEinval;
  qsfp_port_create_args a{};
  a.opaque = io.opaque;
  a.controller = ctrl;
  a.port = port;
  a.evm = reader_evm();
  a.read_fn = io.read;
  a.bb_read_fn = io.bb_read;
  a.write_fn = io.write;
  a.hw_init = 0;  // the manager's own port initialisation brings the module up
  a.lock = cage_lock(ctrl, port);
  qsfp_port_create_result res{};
  int rc = qsfp_port_create(&a, &res);
  if (res.handle == nullptr) return rc != 0 ? rc : kNoMemory;
  rc = fn(res.handle);
  qsfp_port_delete(res.handle);
  return rc;
}

int with_sfp_port(uint32_t ctrl, uint32_t port, const hostos_card_module_bus *bus, sfp_port_create_args &a,
                  int (*fn)(void *hdl, const sfp_port_create_args &a, void *out), void *out) {
  hostos_card::BusAccess io;
  if (!hostos_card::bus_access(*bus, &io)) return kEinval;
  a.opaque = io.opaque;
  a.controller = ctrl;
  a.port = port;
  a.evm = reader_evm();
  a.read_fn = io.read;
  a.write_fn = io.write;
  a.phy_read_fn = io.phy_read;
  a.phy_write_fn = io.phy_write;
  a.is_direct_page_rd_support = 1;
  a.is_direct_page_wr_support = 1;
  // The platform layer hands the driver the EEPROM it read: A0h, then A2h.
  if (hostos_card::bus_peek(*bus, kPageA0, 0, 256, a.eeprom) != 0 ||
      hostos_card::bus_peek(*bus, kPageA2, 0, 256, a.eeprom + 256) != 0)
    return kEio;
  a.eeprom_len = 512;
  sfp_port_create_result res{};
  int rc = sfp_port_create(&a, &res);
  if (res.hdl == nullptr) return rc != 0 ? rc : kNoMemory;
  rc = fn(res.hdl, a, out);
  sfp_port_delete(res.hdl);
  return rc;
}

int identify_qsfp(uint32_t ctrl, uint32_t port, const hostos_card_module_bus *bus, hostos_card_module_id *out) {
  return with_qsfp_port(ctrl, port, bus, [&](void *h) {
    int32_t qualified = 0, defaulted = 0;
    int rc = qsfp_port_type(h, &out->type, out->type_text, sizeof out->type_text, &qualified, &defaulted);
    qsfp_port_hw_info_rec hi{};
    if (rc == 0) rc = qsfp_port_hw_info(h, &hi);
    if (rc != 0) return rc;
    out->unknown = out->type == 0 ? 1 : 0;
    trim(out->type_text);
    out->speed = static_cast<qsfp_port_ctx *>(h)->rate * kKbitPerGbit;
    copy_text(out->vendor, sizeof out->vendor, hi.vendor_name);
    copy_text(out->part, sizeof out->part, hi.vendor_pn);
    copy_text(out->serial, sizeof out->serial, hi.serial_no);
    copy_text(out->rev, sizeof out->rev, hi.vendor_rev);
    copy_text(out->pid, sizeof out->pid, hi.pid);
    uint8_t b = 0;
    if (bus->kind == HOSTOS_CARD_KIND_SFF8636) {
      hostos_card::bus_peek(*bus, 0, xcvr::sff8636::kDeviceTech, 1, &b);
      snprintf(out->media, sizeof out->media, "%s", sff8636_media(b));
    } else {
      hostos_card::bus_peek(*bus, 0, xcvr::cmis::kMediaType, 1, &b);
      snprintf(out->media, sizeof out->media, "%s", cmis_media(b));
    }
    snprintf(out->reader, sizeof out->reader, "libqsfpdrv");
    return 0;
  });
}

template <size_t N>
void lanes_u32(uint32_t (&dst)[8], const int32_t (&src)[N]) {
  static_assert(N == 8, "eight lanes");
  for (size_t i = 0; i < N; ++i) dst[i] = static_cast<uint32_t>(src[i]);
}

int status_qsfp(uint32_t ctrl, uint32_t port, const hostos_card_module_bus *bus, hostos_card_module_status *out) {
  return with_qsfp_port(ctrl, port, bus, [&](void *h) {
    qsfp_port_hw_status_rec st{};
    const int rc = qsfp_port_hw_status(h, &st);
    if (rc != 0) return rc;
    static_assert(sizeof st.rx_power == sizeof out->rx_power, "eight lanes");
    memcpy(out->rx_power, st.rx_power, sizeof out->rx_power);
    memcpy(out->tx_power, st.tx_power, sizeof out->tx_power);
    memcpy(out->tx_bias, st.tx_bias, sizeof out->tx_bias);
    out->vcc = st.vcc;
    out->temperature = st.temperature;
    static_assert(sizeof st.thresholds == sizeof out->thresholds, "twenty thresholds in one order");
    memcpy(out->thresholds, &st.thresholds, sizeof out->thresholds);
    lanes_u32(out->rx_los, st.rx_los);
    lanes_u32(out->tx_los, st.tx_los);
    lanes_u32(out->tx_fault, st.tx_fault);
    lanes_u32(out->rx_lol, st.rx_cdr_lol);
    lanes_u32(out->tx_lol, st.tx_cdr_lol);
    return 0;
  });
}

int identify_sfp(void *hdl, const sfp_port_create_args &a, void *result) {
  auto *out = static_cast<hostos_card_module_id *>(result);
  uint32_t qualified = 0, defaulted = 0, rate = 0;
  int rc = sfp_port_type(hdl, &out->type, out->type_text, sizeof out->type_text, &qualified, &defaulted);
  sfp_port_hw_info_rec hi{};
  if (rc == 0) rc = sfp_port_hw_info(hdl, &hi);
  if (rc != 0) return rc;
  out->unknown = out->type == 0 ? 1 : 0;
  trim(out->type_text);
  if (sfp_port_rate(hdl, &rate) == 0) out->speed = rate * kKbitPerMbit;
  copy_text(out->vendor, sizeof out->vendor, hi.vendor_name);
  copy_text(out->part, sizeof out->part, hi.vendor_pn);
  copy_text(out->serial, sizeof out->serial, hi.vendor_sn);
  copy_text(out->rev, sizeof out->rev, hi.vendor_rev);
  copy_text(out->pid, sizeof out->pid, hi.pid);
  snprintf(out->media, sizeof out->media, "%s", sff8472_media(a.eeprom));
  snprintf(out->reader, sizeof out->reader, "libsfpdrv");
  return 0;
}

// One lane: the driver's slots of the single channel.
int status_sfp(void *hdl, const sfp_port_create_args &, void *result) {
  auto *out = static_cast<hostos_card_module_status *>(result);
  sfp_port_hw_status_rec st{};
  const int rc = sfp_port_hw_status(hdl, &st);
  if (rc != 0) return rc;
  out->rx_power[0] = st.slot[SFP_HWS_RX_POWER].f;
  out->tx_power[0] = st.slot[SFP_HWS_TX_POWER].f;
  out->tx_bias[0] = st.slot[SFP_HWS_BIAS].f;
  out->vcc = st.slot[SFP_HWS_VCC].f;
  out->temperature = st.slot[SFP_HWS_TEMP].f;
  for (size_t i = 0; i < 10; ++i) {
    out->thresholds[i] = st.slot[SFP_HWS_TH_ALARM + i].f;
    out->thresholds[10 + i] = st.slot[SFP_HWS_TH_WARN + i].f;
  }
  out->rx_los[0] = st.slot[SFP_HWS_RX_LOS].u;
  out->tx_fault[0] = st.slot[SFP_HWS_TX_FAULT].u;
  return 0;
}

bool is_qsfp(uint32_t kind) {
  return kind == HOSTOS_CARD_KIND_SFF8636 || kind == HOSTOS_CARD_KIND_CMIS || kind == HOSTOS_CARD_KIND_CMIS_COHERENT;
}

int identify(uint32_t ctrl, uint32_t port, const hostos_card_module_bus *bus, hostos_card_module_id *out) {
  if (bus == nullptr || bus->module == nullptr || out == nullptr) return kEinval;
  if (is_qsfp(bus->kind)) return identify_qsfp(ctrl, port, bus, out);
  if (bus->kind != HOSTOS_CARD_KIND_SFF8472) return kNotSupported;
  sfp_port_create_args a{};
  return with_sfp_port(ctrl, port, bus, a, identify_sfp, out);
}

int status(uint32_t ctrl, uint32_t port, const hostos_card_module_bus *bus, hostos_card_module_status *out) {
  if (bus == nullptr || bus->module == nullptr || out == nullptr) return kEinval;
  if (is_qsfp(bus->kind)) return status_qsfp(ctrl, port, bus, out);
  if (bus->kind != HOSTOS_CARD_KIND_SFF8472) return kNotSupported;
  sfp_port_create_args a{};
  return with_sfp_port(ctrl, port, bus, a, status_sfp, out);
}

// A CDB command record of the optics manager, run by the driver's CDB engine on a port over the cage's CMIS
// module, as the platform layer runs it.
int cdb(uint32_t ctrl, uint32_t port, const hostos_card_module_bus *bus, void *record) {
  if (bus == nullptr || bus->module == nullptr || record == nullptr) return kEinval;
  if (bus->kind != HOSTOS_CARD_KIND_CMIS && bus->kind != HOSTOS_CARD_KIND_CMIS_COHERENT) return kNotSupported;
  return with_qsfp_port(ctrl, port, bus, [&](void *h) {
    const int rc = qsfp_module_cdb_cmd_execute(h, static_cast<cdb_cmd_info *>(record));
    return rc < 0 ? kNotSupported : rc;  // a driver without a CDB slot
  });
}

const hostos_card_module_reader kReader = {identify, status};

}  // namespace

const hostos_card_module_reader *simplatform::driver_reader() { return &kReader; }

hostos_card_module_cdb_fn simplatform::driver_cdb() { return cdb; }
