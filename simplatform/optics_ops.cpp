// The simulated card's platform layer: the operations of the optics platform contract (hostos/optics_pd/optics_pd.h)
// over the simulated hardware of hostos/sim/card. The slots are wired from the contract's slot tables: a slot that
// only answers a port word reads it from the attribute store by row; only the operations with behaviour (module
// memory and status, insertion and removal, port, PHY and card state) are written here by hand. A module is
// identified and read through the transceiver drivers (optics_modules.cpp), as a real platform layer reads it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/rundir/rundir.h"
#include "hostos/sim/card/card_hw.h"
#include "hostos/sysdb/sysdb.h"
#include "simplatform_internal.h"

using namespace hostos_card;
using simplatform::contains;
using simplatform::copy_block;

// The drivers' reader unless a test put its own (or none) in place (the card's reset puts the drivers' back).
const hostos_card_module_reader *simplatform::module_reader(const Card &s) {
  const std::optional<const hostos_card_module_reader *> test = s.test_reader();
  return test ? *test : driver_reader();
}

// What the reader decoded from a present module with a kind, asked once per insertion; null when the
// description's words stand (plain module, no reader, or the reader failed).
const hostos_card_module_id *simplatform::decoded(const Card &s, Port &r, uint32_t ctrl, uint32_t port) {
  const hostos_card_module_reader *reader = module_reader(s);
  if (!r.present() || r.module().kind == HOSTOS_CARD_KIND_PLAIN || reader == nullptr || reader->identify == nullptr)
    return nullptr;
  Port::Decoded &d = r.decoded();
  if (!d.asked) {
    d.asked = true;
    ModuleMemory *m = r.memory();
    if (m == nullptr) return nullptr;
    const hostos_card_module_bus bus = m->bus();
    hostos_card_module_id &id = d.id;
    id = hostos_card_module_id{};
    d.rc = reader->identify(ctrl, port, &bus, &id);
    id.type_text[sizeof id.type_text - 1] = '\0';
    id.vendor[sizeof id.vendor - 1] = '\0';
    id.part[sizeof id.part - 1] = '\0';
    id.serial[sizeof id.serial - 1] = '\0';
    id.rev[sizeof id.rev - 1] = '\0';
    id.pid[sizeof id.pid - 1] = '\0';
    id.media[sizeof id.media - 1] = '\0';
    id.reader[sizeof id.reader - 1] = '\0';
  }
  return d.rc == 0 ? &d.id : nullptr;
}

// The description's speed unless the reader could tell the module's own.
uint32_t simplatform::module_speed(const Card &s, Port &r, uint32_t ctrl, uint32_t port) {
  const hostos_card_module_id *id = decoded(s, r, ctrl, port);
  return id != nullptr && id->speed != 0 ? id->speed : r.module().speed;
}

namespace {

using simplatform::decoded;
using simplatform::module_reader;
using simplatform::module_speed;

#define KIND_PORT_CALL(kind, pos)                              \
  Card s;                                                      \
  Target t = s.port_target(kind, pos, key, port);             \
  auto finish = [&](int rc, uint64_t arg = 0, uint64_t out = 0) { \
    s.log(kind, pos, t.ctrl, t.port, rc, arg, out);      \
    return rc;                                                 \
  };                                                           \
  if (t.rc != 0) return finish(t.rc)
#define PORT_CALL(pos) KIND_PORT_CALL(HOSTOS_CARD_PORT_OP, pos)

// Same for the operations whose answer is nonzero = yes: off the card the answer is 0; an injected result is
// returned as it stands.
#define BOOL_PORT_CALL(pos, arg)                                        \
  Card s;                                                               \
  Target t = s.port_target(HOSTOS_CARD_PORT_OP, pos, key, port);       \
  if (t.rc != 0) {                                                      \
    const int rc_ = t.rt == nullptr ? 0 : t.rc;                         \
    s.log(HOSTOS_CARD_PORT_OP, pos, t.ctrl, t.port, rc_, arg);    \
    return rc_;                                                         \
  }

// ---- port operations -----------------------------------------------------------------------------------------

int op_module_reg_read(optics_pd_ctrl_id key, uint32_t port, uint32_t offset, uint32_t page, uint32_t count,
                       uint8_t *buf, uint32_t) {
  PORT_CALL(OPTICS_PD_OP_MODULE_REG_READ);
  if (buf == nullptr || page > 255) return finish(CERR_POSIX_EINVAL, offset);
  if (!t.rt->present()) return finish(kNoDevice, offset);
  ModuleMemory *m = t.rt->memory();
  if (m == nullptr) return finish(CERR_POSIX_ENOMEM, offset);
  return finish(m->read(offset, page, count, buf), offset);
}

int op_module_reg_write(optics_pd_ctrl_id key, uint32_t port, uint32_t offset, uint32_t page, uint32_t count,
                        const uint8_t *data, uint32_t) {
  PORT_CALL(OPTICS_PD_OP_MODULE_REG_WRITE);
  if (data == nullptr || page > 255) return finish(CERR_POSIX_EINVAL, offset);
  if (!t.rt->present()) return finish(kNoDevice, offset);
  ModuleMemory *m = t.rt->memory();
  if (m == nullptr) return finish(CERR_POSIX_ENOMEM, offset);
  return finish(m->write(offset, page, count, data), offset);
}

int op_oir_init(optics_pd_ctrl_id key, uint32_t port, void *) {
  PORT_CALL(OPTICS_PD_OP_OIR_INIT);
  if (t.rt->present() && t.rt->module().unsupported) return finish(OPTICS_PD_NOT_SUPPORTED);
  t.rt->set_initialised(true);
  t.count(Attr::init_count);
  return finish(0);
}

int op_delete(optics_pd_ctrl_id key, uint32_t port) {
  PORT_CALL(OPTICS_PD_OP_DELETE);
  t.rt->set_initialised(false);
  return finish(0);
}

int op_type(optics_pd_ctrl_id key, uint32_t port, uint32_t *type, char *name, uint32_t name_max, uint32_t *ext,
            uint32_t *unknown) {
  PORT_CALL(OPTICS_PD_OP_TYPE);
  if (type == nullptr) return finish(CERR_POSIX_EINVAL);
  if (!t.rt->present()) return finish(kNoDevice);
  const ModuleDesc &m = t.rt->module();
  const hostos_card_module_id *id = decoded(s, *t.rt, static_cast<uint32_t>(t.ctrl), port);
  *type = id != nullptr ? id->type : m.type;
  if (name != nullptr) {
    const char *text = id != nullptr ? id->type_text : m.name.c_str();
    const size_t len = strlen(text);
    size_t n = len < name_max ? len : name_max;
    memcpy(name, text, n);
    name[n] = '\0';
  }
  if (ext != nullptr) *ext = m.type_ext;
  if (unknown != nullptr) *unknown = id != nullptr ? id->unknown : (m.unknown ? 1 : 0);
  return finish(0, 0, *type);
}

int op_dom_read(optics_pd_ctrl_id key, uint32_t port, uint8_t *buf, uint64_t request, uint32_t size, uint32_t) {
  PORT_CALL(OPTICS_PD_OP_DOM_READ);
  if (buf == nullptr || size > OPTICS_PD_DOM_SIZE) return finish(CERR_POSIX_EINVAL, request);
  if (!t.rt->present()) return finish(kNoDevice, request);
  memset(buf, 0, size);
  ModuleMemory *m = t.rt->memory();
  if (m == nullptr) return finish(CERR_POSIX_ENOMEM, request);
  uint32_t n = size < 256 ? size : 256;
  int rc = n > 0 ? m->peek_id(n, buf) : 0;
  return finish(rc, request);
}

template <size_t N, typename T>
void put_lanes(uint8_t *rec, size_t at, const T (&v)[N]) {
  memcpy(rec + at, v, sizeof v);
}

// The test's rendezvous of driver status reads: each waits, outside the card's lock, until `want` reads are under
// way at once (or a second went by; once met, later reads go through), so a test sees reads of different ports
// overlap; `peak` is the most seen.
struct ReadRendezvous {
  std::mutex mu;
  std::condition_variable cv;
  uint32_t want = 0, under_way = 0, peak = 0;

  void enter() {
    std::unique_lock lk(mu);
    ++under_way;
    if (under_way > peak) peak = under_way;
    cv.notify_all();
    if (want > 1 && cv.wait_for(lk, std::chrono::seconds(1), [this] { return under_way >= want; })) want = 0;
  }
  void leave() {
    std::lock_guard lk(mu);
    --under_way;
  }
};
ReadRendezvous g_rendezvous;

// A decoded module's status as its driver reads it now, where no test set one: false otherwise. The card's lock is
// let go while the driver reads where the caller allows it (unlock: a CMIS status read may wait half a second
// for an admin notification, and other ports must not queue behind it); `r` is not touched after that, the module
// is kept alive by its own reference.
bool driver_status(Card &s, bool unlock, Port &r, uint32_t ctrl, uint32_t port, uint8_t *rec) {
  const hostos_card_module_reader *reader = module_reader(s);
  if (!r.test_status().empty() || decoded(s, r, ctrl, port) == nullptr || reader->status == nullptr) return false;
  const std::shared_ptr<ModuleMemory> keep = r.hold();
  if (keep == nullptr) return false;
  const hostos_card_module_bus bus = keep->bus();
  hostos_card_module_status st{};
  if (unlock) s.lock().unlock();
  g_rendezvous.enter();
  const int rc = reader->status(ctrl, port, &bus, &st);
  g_rendezvous.leave();
  if (unlock) s.lock().lock();
  if (rc != 0) return false;
  memset(rec, 0, OPTICS_PD_HW_STATUS_SIZE);
  put_lanes(rec, OPTICS_PD_HWS_RX_POWER, st.rx_power);
  put_lanes(rec, OPTICS_PD_HWS_TX_POWER, st.tx_power);
  put_lanes(rec, OPTICS_PD_HWS_TX_BIAS, st.tx_bias);
  memcpy(rec + OPTICS_PD_HWS_VCC, &st.vcc, sizeof st.vcc);
  memcpy(rec + OPTICS_PD_HWS_TEMPERATURE, &st.temperature, sizeof st.temperature);
  put_lanes(rec, OPTICS_PD_HWS_READINGS, st.thresholds);
  put_lanes(rec, OPTICS_PD_HWS_RX_LOS, st.rx_los);
  put_lanes(rec, OPTICS_PD_HWS_TX_LOS, st.tx_los);
  put_lanes(rec, OPTICS_PD_HWS_TX_FAULT, st.tx_fault);
  put_lanes(rec, OPTICS_PD_HWS_RX_LOL, st.rx_lol);
  put_lanes(rec, OPTICS_PD_HWS_TX_LOL, st.tx_lol);
  return true;
}

// The port's status as the test set it, else as a decoded module's driver reads it (zeros when neither): 0, or
// 22 / 19 for no record / an empty cage.
int answer_status(Card &s, bool unlock, const Target &t, void *status) {
  if (status == nullptr) return CERR_POSIX_EINVAL;
  if (!t.rt->present()) return kNoDevice;
  auto *rec = static_cast<uint8_t *>(status);
  if (!t.rt->test_status().empty()) {
    copy_block(status, t.rt->test_status(), OPTICS_PD_HW_STATUS_SIZE);
    return 0;
  }
  if (driver_status(s, unlock, *t.rt, static_cast<uint32_t>(t.ctrl), static_cast<uint32_t>(t.port), rec)) return 0;
  memset(status, 0, OPTICS_PD_HW_STATUS_SIZE);
  return 0;
}

int op_hw_status_get(optics_pd_ctrl_id key, uint32_t port, void *status, uint32_t) {
  PORT_CALL(OPTICS_PD_OP_HW_STATUS_GET);
  return finish(answer_status(s, true, t, status));
}

// The status words a simulated-alarm record raises.
constexpr size_t kSimAlarmWords[] = {OPTICS_PD_HWS_MODULE_ALARMS, OPTICS_PD_HWS_OPT_ALARMS,
                                     OPTICS_PD_HWS_NTWK_ALARMS, OPTICS_PD_HWS_PCS_ALARMS0};

uint32_t word_at(const uint8_t *rec, size_t off) {
  uint32_t v;
  memcpy(&v, rec + off, sizeof v);
  return v;
}

// Alarms and PM counters: the status, with the alarm words of the last simulated-alarm record raised on top.
int op_alarms_pm_get(optics_pd_ctrl_id key, uint32_t port, void *status, uint32_t) {
  PORT_CALL(OPTICS_PD_OP_ALARMS_PM_GET);
  const int rc = answer_status(s, false, t, status);  // its record is read after
  if (rc != 0) return finish(rc);
  auto *rec = static_cast<uint8_t *>(status);
  const auto &sim = t.rt->sim_alarms();
  if (sim.size() == OPTICS_PD_HW_STATUS_SIZE)
    for (size_t off : kSimAlarmWords) {
      const uint32_t v = word_at(rec, off) | word_at(sim.data(), off);
      memcpy(rec + off, &v, sizeof v);
    }
  return finish(0, 0, word_at(rec, OPTICS_PD_HWS_MODULE_ALARMS));
}

// Simulated alarms reach the module, so an empty cage refuses them; the record is kept whole.
int op_set_sim_alarms(optics_pd_ctrl_id key, uint32_t port, const void *alarms) {
  KIND_PORT_CALL(HOSTOS_CARD_PORT_EXT_OP, OPTICS_PD_EXT_OP_SET_SIM_ALARMS);
  if (alarms == nullptr) return finish(CERR_POSIX_EINVAL);
  if (!t.rt->present()) return finish(kNoDevice);
  const auto *rec = static_cast<const uint8_t *>(alarms);
  t.rt->keep_sim_alarms(rec);
  return finish(0, word_at(rec, OPTICS_PD_HWS_MODULE_ALARMS));
}

// Coherent hardware info: kept whole; the laser state rides at byte 20 under mask bit 0x200 (mask at byte 28).
int op_write_hw_info(optics_pd_ctrl_id key, uint32_t port, const void *rec) {
  KIND_PORT_CALL(HOSTOS_CARD_PORT_EXT_OP, OPTICS_PD_EXT_OP_WRITE_HW_INFO);
  if (rec == nullptr) return finish(CERR_POSIX_EINVAL);
  const auto *b = static_cast<const uint8_t *>(rec);
  t.rt->keep_hw_info(b);
  const uint32_t mask = word_at(b, 28);
  if (mask & 0x200u) t.put(Attr::laser, b[20] != 0 ? 1 : 0);
  return finish(0, mask);
}

int op_traffic_setup(optics_pd_ctrl_id key, uint32_t port, const void *rec, void *) {
  KIND_PORT_CALL(HOSTOS_CARD_PORT_EXT_OP, OPTICS_PD_EXT_OP_TRAFFIC_SETUP);
  if (rec == nullptr) return finish(CERR_POSIX_EINVAL);
  const auto *b = static_cast<const uint8_t *>(rec);
  t.rt->keep_traffic(b);
  return finish(0, word_at(b, 8));
}

// The twenty readings sit in the status record's gap between the module readings and the per-lane flags, so a
// status restored from a checkpoint answers the same readings as the live one.
constexpr size_t kReadingsAt = 0x8c;
static_assert(kReadingsAt + OPTICS_PD_HW_READINGS * sizeof(float) == 0xdc, "readings end where the lane flags start");
static_assert(kReadingsAt == OPTICS_PD_HWS_READINGS && OPTICS_PD_HWS_RX_LOS == 0xdc, "the readings' place");

int op_hw_status_read(optics_pd_ctrl_id key, uint32_t port, float readings[OPTICS_PD_HW_READINGS]) {
  PORT_CALL(OPTICS_PD_OP_HW_STATUS_READ);
  if (readings == nullptr) return finish(CERR_POSIX_EINVAL);
  if (!t.rt->present()) return finish(kNoDevice);
  const auto &blk = t.rt->test_status();
  std::vector<uint8_t> rec(OPTICS_PD_HW_STATUS_SIZE);
  if (blk.size() == OPTICS_PD_HW_STATUS_SIZE)
    memcpy(readings, blk.data() + kReadingsAt, OPTICS_PD_HW_READINGS * sizeof(float));
  else if (driver_status(s, true, *t.rt, static_cast<uint32_t>(t.ctrl), port, rec.data()))
    memcpy(readings, rec.data() + kReadingsAt, OPTICS_PD_HW_READINGS * sizeof(float));
  else
    memset(readings, 0, OPTICS_PD_HW_READINGS * sizeof(float));
  return finish(0);
}

void put_text(uint8_t *block, size_t at, size_t size, const char *text) {
  const size_t len = strnlen(text, size - 1);
  memcpy(block + at, text, len);
  block[at + len] = 0;
}

// A decoded module's identity in the first block, where the test set none.
void identity_block(uint8_t *block, const hostos_card_module_id &id) {
  memset(block, 0, OPTICS_PD_HW_INFO_SIZE);
  put_text(block, OPTICS_PD_HWI_VENDOR, OPTICS_PD_HWI_VENDOR_SIZE, id.vendor);
  put_text(block, OPTICS_PD_HWI_REVISION, OPTICS_PD_HWI_REVISION_SIZE, id.rev);
  put_text(block, OPTICS_PD_HWI_PID, OPTICS_PD_HWI_PID_SIZE, id.pid);
  put_text(block, OPTICS_PD_HWI_PART, OPTICS_PD_HWI_PART_SIZE, id.part);
  put_text(block, OPTICS_PD_HWI_SERIAL, OPTICS_PD_HWI_SERIAL_SIZE, id.serial);
}

int op_hw_info(optics_pd_ctrl_id key, uint32_t port, void *a, void *b, uint32_t) {
  PORT_CALL(OPTICS_PD_OP_HW_INFO);
  if (a == nullptr || b == nullptr) return finish(CERR_POSIX_EINVAL);
  if (!t.rt->present()) return finish(kNoDevice);
  const hostos_card_module_id *id = decoded(s, *t.rt, static_cast<uint32_t>(t.ctrl), port);
  if (t.rt->test_info_a().empty() && id != nullptr)
    identity_block(static_cast<uint8_t *>(a), *id);
  else
    copy_block(a, t.rt->test_info_a(), OPTICS_PD_HW_INFO_SIZE);
  copy_block(b, t.rt->test_info_b(), OPTICS_PD_HW_INFO_SIZE);
  return finish(0);
}

int op_admin_state(optics_pd_ctrl_id key, uint32_t port, uint32_t, uint32_t admin_state, uint8_t, uint32_t,
                   uint32_t, uint32_t) {
  PORT_CALL(OPTICS_PD_OP_ADMIN_STATE);
  t.put(Attr::admin_state, admin_state);
  return finish(0, admin_state);
}

// Logged with the lane (the sub-port the interface name gave) as its out value.
int op_admin_state_by_ifname(optics_pd_ctrl_id key, uint32_t port, uint32_t, uint32_t admin_state, uint8_t lane,
                             uint32_t) {
  PORT_CALL(OPTICS_PD_OP_ADMIN_STATE_BY_IFNAME);
  t.put(Attr::admin_state, admin_state);
  return finish(0, admin_state, lane);
}

int op_tx_disable(optics_pd_ctrl_id key, uint32_t port, uint32_t, uint32_t state, uint32_t lane_mask) {
  PORT_CALL(OPTICS_PD_OP_TX_DISABLE);
  t.put(Attr::tx_disabled, state);
  return finish(0, static_cast<uint64_t>(state) << 32 | lane_mask);
}

int op_speed(optics_pd_ctrl_id key, uint32_t port, uint32_t *out) {
  PORT_CALL(OPTICS_PD_OP_SPEED);
  if (out == nullptr) return finish(CERR_POSIX_EINVAL);
  *out = t.rt->present() ? module_speed(s, *t.rt, static_cast<uint32_t>(t.ctrl), port) : 0;
  return finish(0, 0, *out);
}

int op_qsa_sfp_status(uint32_t slot, uint32_t port, uint8_t *state) {
  optics_pd_ctrl_id key = OPTICS_PD_KEY(0, slot);
  PORT_CALL(OPTICS_PD_OP_QSA_SFP_STATUS);
  if (state == nullptr) return finish(CERR_POSIX_EINVAL);
  *state = t.rt->present() ? 1 : 0;
  return finish(0, 0, *state);
}

int op_reset(optics_pd_ctrl_id key, uint32_t port, uint32_t flag) {
  PORT_CALL(OPTICS_PD_OP_RESET);
  if (!t.rt->present()) return finish(kNoDevice, flag);
  t.count(Attr::resets);
  return finish(0, flag);
}

// The copper module's PHY registers: read (is_read 1) or write (0) one 16-bit register of the module.
int op_kestrum_reg_access(optics_pd_ctrl_id key, uint32_t port, uint32_t reg, uint16_t *value, uint32_t is_read,
                          uint32_t) {
  PORT_CALL(OPTICS_PD_OP_KESTRUM_REG_ACCESS);
  if (value == nullptr) return finish(CERR_POSIX_EINVAL, reg);
  if (!t.rt->present()) return finish(kNoDevice, reg);
  if (is_read != 0) {
    *value = t.rt->copper_reg(reg);
  } else {
    t.rt->set_copper_reg(reg, *value);
  }
  return finish(0, reg, *value);
}

int op_port_mode_config(optics_pd_ctrl_id key, uint32_t port, uint32_t bo_type, void *) {
  PORT_CALL(OPTICS_PD_OP_PORT_MODE_CONFIG);
  if (bo_type != 0 && !t.desc->breakouts.empty() && !contains(t.desc->breakouts, bo_type)) return finish(CERR_POSIX_EINVAL, bo_type);
  t.put(Attr::breakout, bo_type);
  return finish(0, bo_type);
}

int read_alloc(Target &t, uint8_t **buf, uint32_t *len) {
  if (buf == nullptr || len == nullptr) return CERR_POSIX_EINVAL;
  if (!t.rt->present()) return kNoDevice;
  ModuleMemory *m = t.rt->memory();
  if (m == nullptr) return CERR_POSIX_ENOMEM;
  auto *p = static_cast<uint8_t *>(malloc(256));
  if (p == nullptr) return CERR_POSIX_ENOMEM;
  int rc = m->peek_id(256, p);
  if (rc != 0) {
    free(p);
    return rc;
  }
  *buf = p;
  *len = 256;
  return 0;
}

int op_read_reg(optics_pd_ctrl_id key, uint32_t port, uint8_t **buf, uint32_t *len, uint32_t) {
  PORT_CALL(OPTICS_PD_OP_READ_REG);
  return finish(read_alloc(t, buf, len));
}

// A port line's eeprom_len= makes the read longer than the module's 256 identity bytes: byte i past them is
// (uint8_t)i, so a caller's cut and copy can be checked.
int op_read_eeprom(optics_pd_ctrl_id key, uint32_t port, uint8_t **buf, uint32_t *len, uint32_t) {
  PORT_CALL(OPTICS_PD_OP_READ_EEPROM);
  const int rc = read_alloc(t, buf, len);
  if (rc != 0 || t.desc->eeprom_len <= *len) return finish(rc);
  auto *p = static_cast<uint8_t *>(realloc(*buf, t.desc->eeprom_len));
  if (p == nullptr) {
    free(*buf);
    *buf = nullptr;
    return finish(CERR_POSIX_ENOMEM);
  }
  for (uint32_t i = *len; i < t.desc->eeprom_len; ++i) p[i] = static_cast<uint8_t>(i);
  *buf = p;
  *len = t.desc->eeprom_len;
  return finish(0, *len);
}

int op_set_speed(optics_pd_ctrl_id key, uint32_t port, uint32_t speed, void *) {
  PORT_CALL(OPTICS_PD_OP_SET_SPEED);
  const uint32_t old = t.get(Attr::config_speed);
  t.put(Attr::config_speed, speed == 0xFFFFFFFFu ? 0 : speed);
  // 0 tells the caller the module must be re-initialised for the new speed.
  if (t.desc->reinit_speeds_set) return finish(contains(t.desc->reinit_speeds, speed) ? 0 : 1, speed);
  return finish(t.get(Attr::config_speed) != old ? 0 : 1, speed);
}

// The module's one-line account ("module"): as the module reader decoded it, or the description's words.
int module_account(const Card &s, const Target &t, uint32_t port, char *buf, uint32_t cap) {
  Port &r = *t.rt;
  if (!r.present()) return -1;
  const uint32_t c = static_cast<uint32_t>(t.ctrl);
  if (const hostos_card_module_id *id = decoded(s, r, c, port))
    return snprintf(buf, cap, "simulated card: controller %u cage %u: %s %s rev %s sn %s, type %u \"%s\", media %s (%s)",
                    c, port, id->vendor, id->part, id->rev, id->serial, id->type, id->type_text, id->media,
                    id->reader);
  return snprintf(buf, cap, "simulated card: controller %u cage %u: %s %s, type %u \"%s\" (description)", c, port,
                  r.module().vendor.c_str(), r.module().pn.c_str(), r.module().type, r.module().name.c_str());
}

int op_debug_dump(optics_pd_ctrl_id key, uint32_t port, const char *what, char *buf, uint32_t *len) {
  PORT_CALL(OPTICS_PD_OP_DEBUG_DUMP);
  if (buf == nullptr || len == nullptr) return finish(CERR_POSIX_EINVAL);
  const uint32_t cap = *len;
  if (what != nullptr && strcmp(what, "module") == 0) {
    const int n = cap == 0 ? -1 : module_account(s, t, port, buf, cap);
    if (n < 0) return finish(t.rt->present() ? CERR_POSIX_EINVAL : kNoDevice);
    *len = static_cast<uint32_t>(n) < cap ? static_cast<uint32_t>(n) : cap - 1;
    return finish(0);
  }
  int n = snprintf(buf, cap, "port %d present %d type %u speed %u\n", t.port, t.rt->present() ? 1 : 0,
                   t.rt->module().type, t.rt->module().speed);
  *len = n < 0 ? 0 : (static_cast<uint32_t>(n) < cap ? static_cast<uint32_t>(n) : (cap > 0 ? cap - 1 : 0));
  const uint32_t pad_to = cap == 0 ? 0 : std::min(t.desc->debug_dump_size, cap - 1);
  if (pad_to > *len) {
    memset(buf + *len, '.', pad_to - *len);
    buf[pad_to] = '\0';
    *len = pad_to;
  }
  return finish(0);
}

// The PHY register dump: a text into the caller's buffer and, for a path, the same text into that file of the run
// directory (opened safely: no link followed, 0600, a regular file of ours).
int op_phydebug(uint32_t slot, uint32_t port, const char *path, uint32_t side, uint32_t command, uint32_t, uint32_t lanes,
                uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, char *buf, uint32_t size) {
  optics_pd_ctrl_id key = OPTICS_PD_KEY(0, slot);
  PORT_CALL(OPTICS_PD_OP_PHYDEBUG);
  if (buf == nullptr || size == 0) return finish(CERR_POSIX_EINVAL);
  const int n = snprintf(buf, size, "phy dump port %u side %u command %u lanes 0x%x\n", port, side, command, lanes);
  if (path != nullptr && path[0] != '\0') {
    const int fd = hostos_open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return finish(errno != 0 ? errno : CERR_POSIX_EIO);
    const ssize_t w = write(fd, buf, n > 0 ? std::min<size_t>((size_t)n, size - 1) : 0);
    close(fd);
    if (w < 0) return finish(CERR_POSIX_EIO);
  }
  return finish(0, lanes);
}

int op_lineside_autoneg(uint32_t slot, uint32_t port, uint32_t, uint32_t, uint32_t autoneg) {
  optics_pd_ctrl_id key = OPTICS_PD_KEY(0, slot);
  PORT_CALL(OPTICS_PD_OP_LINESIDE_AUTONEG);
  t.put(Attr::lineside_an, autoneg);
  return finish(0, autoneg);
}

int op_update_fec(optics_pd_ctrl_id key, uint32_t port, uint32_t fec, uint8_t lane, uint32_t, uint32_t, uint32_t) {
  PORT_CALL(OPTICS_PD_OP_UPDATE_FEC);
  if (lane >= HOSTOS_CARD_LANES) return finish(CERR_POSIX_EINVAL, fec);
  t.put(Attr::lane_fec, static_cast<uint8_t>(fec), lane);
  return finish(0, static_cast<uint64_t>(lane) << 32 | fec);
}

// A speed outside the port's speed list (when it has one) is reported unsupported.
int op_set_phy_speed(optics_pd_ctrl_id key, uint32_t port, uint32_t, uint32_t speed, uint32_t, uint32_t *unsupported) {
  PORT_CALL(OPTICS_PD_OP_SET_PHY_SPEED);
  if (unsupported == nullptr) return finish(CERR_POSIX_EINVAL, speed);
  *unsupported = !t.desc->speeds.empty() && !contains(t.desc->speeds, speed) ? 1 : 0;
  t.put(Attr::config_speed, speed);
  return finish(0, speed, *unsupported);
}

int op_set_synce(optics_pd_ctrl_id key, uint32_t port, uint8_t a, uint8_t b) {
  PORT_CALL(OPTICS_PD_OP_SET_SYNCE);
  t.put(Attr::synce_a, a);
  t.put(Attr::synce_b, b);
  return finish(0, static_cast<uint64_t>(a) << 8 | b);
}

// The SyncE word is the two values side by side with 0x5e in the high byte, so a reader sees all three were
// filled.
int op_get_synce(optics_pd_ctrl_id key, uint32_t port, uint8_t *a, uint8_t *b, uint32_t *word) {
  PORT_CALL(OPTICS_PD_OP_GET_SYNCE);
  if (a == nullptr || b == nullptr || word == nullptr) return finish(CERR_POSIX_EINVAL);
  *a = static_cast<uint8_t>(t.get(Attr::synce_a));
  *b = static_cast<uint8_t>(t.get(Attr::synce_b));
  *word = 0x5e000000u | static_cast<uint32_t>(*a) << 8 | *b;
  return finish(0, 0, *word);
}

int op_set_phy_mode(optics_pd_ctrl_id key, uint32_t port, uint8_t sub_port, uint32_t, uint32_t phy_mode) {
  PORT_CALL(OPTICS_PD_OP_SET_PHY_MODE);
  if (sub_port >= HOSTOS_CARD_SUBPORTS) return finish(CERR_POSIX_EINVAL, sub_port);
  t.put(Attr::phy_mode, phy_mode, sub_port);
  return finish(0, static_cast<uint64_t>(sub_port) << 32 | phy_mode);
}

// FEC is on by default for the FEC modes the port can run (any mode but 0).
int op_default_fec_enabled(optics_pd_ctrl_id key, uint32_t port, uint32_t fec_mode, uint32_t *out) {
  PORT_CALL(OPTICS_PD_OP_DEFAULT_FEC_ENABLED);
  if (out == nullptr) return finish(CERR_POSIX_EINVAL, fec_mode);
  *out = fec_mode != 0 ? 1 : 0;
  return finish(0, fec_mode, *out);
}


int op_port_link_monitor(optics_pd_ctrl_id key, uint32_t port) {
  PORT_CALL(OPTICS_PD_OP_PORT_LINK_MONITOR);
  return finish(0);
}

int op_set_media_type(optics_pd_ctrl_id key, uint32_t port, uint32_t media) {
  PORT_CALL(OPTICS_PD_OP_SET_MEDIA_TYPE);
  t.put(Attr::media_type, media);
  return finish(0, media);
}

int op_set_power_mode(optics_pd_ctrl_id key, uint32_t port, uint32_t mode, uint32_t) {
  PORT_CALL(OPTICS_PD_OP_SET_POWER_MODE);
  t.put(Attr::power_mode, mode);
  return finish(0, mode);
}

int op_serdes_sharing_ports(optics_pd_ctrl_id key, uint32_t port, uint32_t **list, uint32_t *count) {
  PORT_CALL(OPTICS_PD_OP_SERDES_SHARING_PORTS);
  if (list == nullptr || count == nullptr) return finish(CERR_POSIX_EINVAL);
  *list = nullptr;
  *count = 0;
  const auto &v = t.desc->serdes_share;
  if (!v.empty()) {
    auto *p = static_cast<uint32_t *>(malloc(v.size() * sizeof(uint32_t)));
    if (p == nullptr) return finish(CERR_POSIX_ENOMEM);
    memcpy(p, v.data(), v.size() * sizeof(uint32_t));
    *list = p;
    *count = static_cast<uint32_t>(v.size());
  }
  return finish(0, 0, v.size());
}

int op_port_phy_disable(optics_pd_ctrl_id key, uint32_t port) {
  PORT_CALL(OPTICS_PD_OP_PORT_PHY_DISABLE);
  t.count(Attr::phy_disables);
  return finish(0);
}

// Fills the database's reply with the port's statistics record (value kind 7, a malloc'd buffer).
int op_get_phy_rmon_stats(optics_pd_ctrl_id key, uint32_t port, uint8_t sub_port, uint32_t bo_type, void *record) {
  PORT_CALL(OPTICS_PD_OP_GET_PHY_RMON_STATS);
  auto *reply = static_cast<sysdb_edm_reply_t *>(record);
  if (reply == nullptr) return finish(CERR_POSIX_EINVAL);
  auto *rec = static_cast<hostos_card_rmon_record *>(malloc(sizeof(hostos_card_rmon_record)));
  if (rec == nullptr) return finish(CERR_POSIX_ENOMEM);
  *rec = hostos_card_rmon_record{port, sub_port, bo_type, t.get(Attr::rmon_clears)};
  reply->kind = SYSDB_EDM_VALUE_BAG;
  reply->buffer = rec;
  reply->length = sizeof *rec;
  return finish(0);
}

int op_clear_phy_rmon_stats(optics_pd_ctrl_id key, uint32_t port, uint8_t sub_port, uint32_t bo_type) {
  (void)sub_port;
  (void)bo_type;
  PORT_CALL(OPTICS_PD_OP_CLEAR_PHY_RMON_STATS);
  t.count(Attr::rmon_clears);
  return finish(0);
}

int op_get_breakout_type(optics_pd_ctrl_id key, uint32_t port, uint32_t *out) {
  PORT_CALL(OPTICS_PD_OP_GET_BREAKOUT_TYPE);
  if (out == nullptr) return finish(CERR_POSIX_EINVAL);
  *out = t.get(Attr::breakout);
  return finish(0, 0, *out);
}

// Whether the module accepts the breakout the port runs (the last one applied, else the port's default); a port
// without a breakout has none to accept.
int op_is_breakout_cfg_spprtd(optics_pd_ctrl_id key, uint32_t port, uint8_t *flag) {
  PORT_CALL(OPTICS_PD_OP_IS_BREAKOUT_CFG_SPPRTD);
  if (flag == nullptr) return finish(CERR_POSIX_EINVAL);
  *flag = 0;
  const uint32_t bo = t.get(Attr::breakout);
  if (!t.rt->present()) return finish(kNoDevice, bo);
  const auto &v = t.rt->module().breakouts;
  *flag = bo != 0 && (v.empty() || contains(v, bo)) ? 1 : 0;
  return finish(0, bo, *flag);
}

int op_simulate_presence(optics_pd_ctrl_id key, uint32_t port, uint32_t present, const char *) {
  PORT_CALL(OPTICS_PD_OP_SIMULATE_PRESENCE_RSIP);
  t.rt->set_present(present != 0);
  return finish(0, present);
}

// FEC of a lane: with a port line's `fec_state=`, that enabled answer and a recognisable 24-byte FEC record (the
// status display's view); else what the lane's FEC update left.
int op_lane_fec(optics_pd_ctrl_id key, uint32_t port, uint32_t lane, uint32_t *fec, uint8_t scratch[24]) {
  PORT_CALL(OPTICS_PD_OP_LANE_FEC);
  if (t.desc->fec_state_set) {
    if (fec == nullptr || scratch == nullptr) return finish(CERR_POSIX_EINVAL, lane);
    *fec = t.desc->fec_state;
    for (uint8_t i = 0; i < 24; ++i) scratch[i] = static_cast<uint8_t>(0xf0 + i);
    return finish(0, lane, *fec);
  }
  if (fec == nullptr || lane >= HOSTOS_CARD_LANES) return finish(CERR_POSIX_EINVAL, lane);
  if (scratch != nullptr) memset(scratch, 0, 24);
  *fec = static_cast<uint8_t>(t.get(Attr::lane_fec, lane));
  return finish(0, lane, *fec);
}

// Channel and transmit power: logged as arg = channel << 32 | power, out = channel valid << 32 | power valid.
int op_update_hw_info(optics_pd_ctrl_id key, uint32_t port, uint16_t channel, uint32_t channel_valid,
                      uint32_t tx_power, uint32_t power_valid, uint32_t) {
  PORT_CALL(OPTICS_PD_OP_UPDATE_HW_INFO);
  return finish(0, uint64_t{channel} << 32 | tx_power, uint64_t{channel_valid} << 32 | power_valid);
}

int op_get_an(optics_pd_ctrl_id key, uint32_t port, void *an_info) {
  PORT_CALL(OPTICS_PD_OP_GET_AN);
  if (an_info == nullptr) return finish(CERR_POSIX_EINVAL);
  memcpy(an_info, s.running()->ctrl[t.ctrl].an_info, 16);
  return finish(0);
}

// A module runs a configured speed up to its own speed, within what the port allows.
int op_speed_compatible(optics_pd_ctrl_id key, uint32_t port, uint32_t optics_speed, uint32_t config_speed) {
  BOOL_PORT_CALL(OPTICS_PD_OP_SPEED_COMPATIBLE, config_speed);
  uint32_t max = t.desc->max_speed != 0 ? t.desc->max_speed : t.desc->nominal_speed;
  int ok = config_speed <= max && config_speed <= optics_speed ? 1 : 0;
  s.log(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_SPEED_COMPATIBLE, t.ctrl, t.port, ok, config_speed, optics_speed);
  return ok;
}

// ---- operations that only answer an attribute -----------------------------------------------------------------

// A port slot that answers one attribute of the port: its position, the attribute, and whether the answer is a
// yes/no (off the card it answers 0 rather than refusing).
struct AnswerRow {
  int pos;
  Attr attr;
  bool yes_no;
};
constexpr AnswerRow kAnswerRows[] = {
    {OPTICS_PD_OP_GET_DEFAULT_SPEED, Attr::default_speed, false},
    {OPTICS_PD_OP_LANE_ATTR, Attr::lane_attr, false},
    {OPTICS_PD_OP_FEC_REPORT_CHECK, Attr::fec_report, false},
    {OPTICS_PD_OP_GET_DEFAULT_PORT_MODE, Attr::default_port_mode, false},
    {OPTICS_PD_OP_IS_PORT_MODE_CFG_VALID, Attr::port_mode_cfg_valid, false},
    {OPTICS_PD_OP_GET_MAX_ALLOWED_SPEED, Attr::max_allowed_speed, false},
    {OPTICS_PD_OP_SPEED_HW_LIMITED, Attr::speed_hw_limited, true},
};

constexpr const AnswerRow *answer_row(int pos) {
  for (const AnswerRow &r : kAnswerRows)
    if (r.pos == pos) return &r;
  return nullptr;
}

// One answering operation per slot shape.
template <int pos, class Fn>
struct Answer;

// A word out; an attribute the description leaves unset answers "not supported" (use the default).
template <int pos, class Out>
int answer_out(optics_pd_ctrl_id key, uint32_t port, Out *out) {
  PORT_CALL(pos);
  if (out == nullptr) return finish(CERR_POSIX_EINVAL);
  const std::optional<uint32_t> v = s.attrs().get(static_cast<uint32_t>(t.ctrl), port, answer_row(pos)->attr);
  if (!v) return finish(OPTICS_PD_NOT_SUPPORTED);
  *out = static_cast<Out>(*v);
  return finish(0, 0, *out);
}
template <int pos>
struct Answer<pos, optics_pd_port_u32_out_fn> {
  static int fn(optics_pd_ctrl_id key, uint32_t port, uint32_t *out) { return answer_out<pos>(key, port, out); }
};
template <int pos>
struct Answer<pos, optics_pd_lane_attr_fn> {
  static int fn(optics_pd_ctrl_id key, uint32_t port, uint8_t *out) { return answer_out<pos>(key, port, out); }
};
// The attribute is the answer.
template <int pos>
struct Answer<pos, optics_pd_port_fn> {
  static int fn(optics_pd_ctrl_id key, uint32_t port) {
    if constexpr (answer_row(pos)->yes_no) {
      BOOL_PORT_CALL(pos, 0);
      const int answer = static_cast<int>(s.attrs().get(static_cast<uint32_t>(t.ctrl), port, answer_row(pos)->attr).value_or(0));
      s.log(HOSTOS_CARD_PORT_OP, pos, t.ctrl, t.port, answer, 0);
      return answer;
    } else {
      PORT_CALL(pos);
      return finish(static_cast<int>(s.attrs().get(static_cast<uint32_t>(t.ctrl), port, answer_row(pos)->attr).value_or(0)));
    }
  }
};

#undef PORT_CALL
#undef BOOL_PORT_CALL

// ---- controller operations -----------------------------------------------------------------------------------

struct CtrlTarget {
  int ctrl = -1;
  int rc = 0;
};

CtrlTarget ctrl_target(Card &s, int kind, int op, optics_pd_ctrl_id key, int port) {
  CtrlTarget t;
  uint32_t c = OPTICS_PD_KEY_CTRL(key);
  t.ctrl = c < OPTICS_PD_MAX_CTRLS ? static_cast<int>(c) : -1;
  if (!s.running() || s.ctrl(0) == nullptr || OPTICS_PD_KEY_SLOT(key) != s.running()->slot || c >= OPTICS_PD_MAX_CTRLS ||
      !s.running()->ctrl[c].used) {
    t.rc = CERR_POSIX_EINVAL;
    return t;
  }
  t.rc = s.injected(kind, op, t.ctrl, port);
  return t;
}

#define CTRL_CALL(kind, pos, port)                                    \
  Card s;                                                            \
  CtrlTarget t = ctrl_target(s, kind, pos, key, static_cast<int>(port)); \
  auto finish = [&](int rc, uint64_t arg = 0, uint64_t out = 0) {       \
    s.log(kind, pos, t.ctrl, static_cast<int>(port), rc, arg, out); \
    return rc;                                                       \
  };                                                                 \
  if (t.rc != 0) return finish(t.rc)

int op_presence_get(optics_pd_ctrl_id key, uint32_t port, uint64_t bitmap[3]) {
  CTRL_CALL(HOSTOS_CARD_CTRL_OP, 0, port);
  if (bitmap == nullptr) return finish(CERR_POSIX_EINVAL);
  bitmap[0] = bitmap[1] = bitmap[2] = 0;
  for (uint32_t p = 0; p < OPTICS_PD_MAX_PORTS; ++p)
    if (s.ctrl(t.ctrl)->port(p).present()) bitmap[p / 64] |= uint64_t{1} << (p % 64);
  return finish(0, 0, bitmap[0]);
}

// Interface names may count ports from an offset (port_offset=); translate_slot_port reads a name's port back.
int op_translate_slot_port(optics_pd_ctrl_id key, uint32_t port, uint32_t out[3]) {
  CTRL_CALL(HOSTOS_CARD_CTRL_OP, 1, port);
  if (out == nullptr) return finish(CERR_POSIX_EINVAL);
  const uint32_t off = s.running()->port_offset;
  out[0] = 0;
  out[1] = static_cast<uint32_t>(t.ctrl);
  out[2] = port >= off ? port - off : 255u;
  return finish(0);
}

int op_port_location_get(optics_pd_ctrl_id key, uint32_t port, uint32_t out[3]) {
  CTRL_CALL(HOSTOS_CARD_CTRL_OP, 2, port);
  if (out == nullptr) return finish(CERR_POSIX_EINVAL);
  out[0] = 0;
  out[1] = static_cast<uint32_t>(t.ctrl);
  out[2] = port + s.running()->port_offset;
  return finish(0);
}

int op_repeater_init(optics_pd_ctrl_id key, uint32_t port, uint32_t txrx, uint32_t) {
  CTRL_CALL(HOSTOS_CARD_CTRL_OP, 3, port);
  return finish(0, txrx);
}

int op_ctrl_init(optics_pd_ctrl_id key, uint32_t, uint32_t default_phy_mode, void *, uint32_t size) {
  CTRL_CALL(HOSTOS_CARD_CTRL_OP, 5, -1);
  s.ctrl(t.ctrl)->set_inited(true, default_phy_mode);
  return finish(0, default_phy_mode, size);
}

int op_ctrl_uninit(optics_pd_ctrl_id key, uint32_t) {
  CTRL_CALL(HOSTOS_CARD_CTRL_OP, 6, -1);
  s.ctrl(t.ctrl)->set_inited(false, 0);
  return finish(0);
}

int op_oir_detect_enable(optics_pd_ctrl_id key, uint32_t) {
  CTRL_CALL(HOSTOS_CARD_CTRL_OP, 7, -1);
  return finish(0);
}

int op_set_led_status(uint32_t slot, uint32_t port, uint32_t state) {
  optics_pd_ctrl_id key = OPTICS_PD_KEY(0, slot);
  CTRL_CALL(HOSTOS_CARD_CTRL_OP, 8, port);
  if (port >= OPTICS_PD_MAX_PORTS) return finish(CERR_POSIX_EINVAL, state);
  s.attrs().set(static_cast<uint32_t>(t.ctrl), port, Attr::led, state);
  return finish(0, state);
}

int op_led_state_get(optics_pd_ctrl_id key, uint32_t port, uint32_t *state) {
  CTRL_CALL(HOSTOS_CARD_CTRL_OP, 4, port);
  if (state == nullptr || port >= OPTICS_PD_MAX_PORTS) return finish(CERR_POSIX_EINVAL);
  *state = s.attrs().word(static_cast<uint32_t>(t.ctrl), port, Attr::led);
  return finish(0, 0, *state);
}

int op_event_notif_register(optics_pd_ctrl_id key, uint32_t) {
  CTRL_CALL(HOSTOS_CARD_CTRL_OP, 9, -1);
  return finish(0);
}

// ---- PHY operations: each PHY a retimer die, driven through the PHY library ---------------------------------

#define PHY_CALL(pos)                                                        \
  CTRL_CALL(HOSTOS_CARD_PHY_OP, pos, phy);                                   \
  if (phy >= OPTICS_PD_MAX_PHYS || phy >= s.running()->ctrl[t.ctrl].phys) return finish(CERR_POSIX_EINVAL); \
  const uint32_t die = s.ctrl(t.ctrl)->phy_die(phy)

int op_phy_reg_read(optics_pd_ctrl_id key, uint32_t phy, uint32_t offset, uint32_t page, uint32_t count,
                    uint8_t *buf, uint32_t) {
  PHY_CALL(0);
  if (buf == nullptr || !simplatform::phy_words_in_range(offset, page, count)) return finish(CERR_POSIX_EINVAL, offset);
  return finish(simplatform::phy_words_read(die, offset, page, count, buf), offset);
}

int op_phy_reg_write(optics_pd_ctrl_id key, uint32_t phy, uint32_t offset, uint32_t page, uint32_t count,
                     const uint32_t *value, uint32_t) {
  PHY_CALL(1);
  if (value == nullptr || !simplatform::phy_words_in_range(offset, page, count))
    return finish(CERR_POSIX_EINVAL, offset);
  return finish(simplatform::phy_words_write(die, offset, page, count, value), offset, count ? value[0] : 0);
}

int op_phy_init(optics_pd_ctrl_id key, uint32_t phy) {
  PHY_CALL(2);
  return finish(simplatform::phy_bring_up(die));
}

int op_phy_delete(optics_pd_ctrl_id key, uint32_t phy) {
  PHY_CALL(3);
  return finish(simplatform::phy_take_down(die));
}

// Up while the die's firmware application runs.
int op_phy_debug(optics_pd_ctrl_id key, uint32_t phy, const uint8_t *, char *buf, uint32_t *size) {
  PHY_CALL(4);
  if (buf == nullptr || size == nullptr || *size == 0) return finish(CERR_POSIX_EINVAL);
  int n = snprintf(buf, *size, "PHY %u: %s\n", phy, simplatform::phy_running(die) ? "up" : "down");
  *size = n < 0 ? 0 : (static_cast<uint32_t>(n) < *size ? static_cast<uint32_t>(n) : *size - 1);
  return finish(0);
}

#undef PHY_CALL
#undef CTRL_CALL

// Not keyed: (slot, PHY, capacity, ports, count). The PHY belongs to the card's first controller.
int op_phy_affected_ports(uint32_t slot, uint32_t phy, uint32_t capacity, uint32_t *ports, uint32_t *count) {
  Card s;
  int ctrl = -1;
  if (s.running())
    for (uint32_t c = 0; c < OPTICS_PD_MAX_CTRLS && ctrl < 0; ++c)
      if (s.running()->ctrl[c].used) ctrl = static_cast<int>(c);
  int rc = 0;
  if (!s.running() || slot != s.running()->slot || ctrl < 0 || phy >= OPTICS_PD_MAX_PHYS || count == nullptr ||
      (capacity > 0 && ports == nullptr))
    rc = CERR_POSIX_EINVAL;
  if (rc == 0) rc = s.injected(HOSTOS_CARD_PHY_OP, 6, ctrl, static_cast<int>(phy));
  if (rc == 0) {
    const auto &v = s.running()->ctrl[ctrl].phy_ports[phy];
    uint32_t n = v.size() < capacity ? static_cast<uint32_t>(v.size()) : capacity;
    if (n > 0) memcpy(ports, v.data(), n * sizeof(uint32_t));
    *count = n;
  }
  s.log(HOSTOS_CARD_PHY_OP, 6, ctrl, static_cast<int>(phy), rc);
  return rc;
}

// ---- card operations -----------------------------------------------------------------------------------------

// `bad`: the answer for a key or port that is not on the card.
#define CARD_CALL(num, bad)                                      \
  Card s;                                                        \
  Target t = s.port_target(HOSTOS_CARD_CARD_OP, num, key, port); \
  auto finish = [&](int rc, uint64_t arg = 0) {                  \
    s.log(HOSTOS_CARD_CARD_OP, num, t.ctrl, t.port, rc, arg); \
    return rc;                                                   \
  };                                                             \
  if (t.rc != 0 && t.rt == nullptr) return finish(bad);          \
  if (t.rc != 0) return finish(t.rc)

int card_speed_supported(optics_pd_ctrl_id key, uint32_t port, uint32_t speed, uint32_t) {
  CARD_CALL(1, 0);
  const auto &v = t.desc->speeds;
  return finish((v.empty() ? speed == t.desc->nominal_speed : contains(v, speed)) ? 1 : 0, speed);
}

int card_speed_supported2(optics_pd_ctrl_id key, uint32_t port, uint32_t speed, uint32_t) {
  CARD_CALL(3, 0);
  return finish(contains(t.desc->alt_speeds, speed) ? 1 : 0, speed);
}

int card_port_deleted_in_mode(optics_pd_ctrl_id key, uint32_t port, uint32_t, uint32_t mode) {
  CARD_CALL(12, 0);
  return finish(contains(t.desc->deleted_modes, mode) ? 1 : 0, mode);
}

int card_emp_data_update(optics_pd_ctrl_id key, uint32_t port, void *area) {
  CARD_CALL(8, CERR_POSIX_EINVAL);
  return finish(area == nullptr ? CERR_POSIX_EINVAL : 0);
}

// Accepts unless the group's start port refuses the new mode, whose reason it writes.
int card_pd_port_mode_check(optics_pd_ctrl_id key, uint32_t, uint32_t port, uint32_t end, uint32_t new_mode,
                            uint32_t old_mode, char *msg, uint32_t msg_len, uint32_t) {
  CARD_CALL(11, 0);
  if (!contains(t.desc->mode_refuse, new_mode)) return finish(1, static_cast<uint64_t>(new_mode) << 32 | old_mode);
  if (msg != nullptr && msg_len > 0)
    snprintf(msg, msg_len, "Port mode %u not supported on ports %u-%u", new_mode, port, end);
  return finish(0, static_cast<uint64_t>(new_mode) << 32 | old_mode);
}

int card_set_port_mode(optics_pd_ctrl_id key, uint32_t port, uint32_t mode) {
  CARD_CALL(16, CERR_POSIX_EINVAL);
  t.put(Attr::port_mode, mode);
  return finish(0, mode);
}

// Card operations that only answer an attribute of the port: (operation number, attribute). Off the card they
// answer 0.
struct CardAnswerRow {
  int num;
  Attr attr;
};
constexpr CardAnswerRow kCardAnswerRows[] = {
    {4, Attr::quad},
    {6, Attr::media_type_supported},
    {7, Attr::config_mode},
    {9, Attr::mode_end_port},
    {15, Attr::mode_port_count},
    {5, Attr::skip_mirror},
    {24, Attr::quad_speed},
    {26, Attr::run_speed},
};
constexpr Attr card_answer_attr(int num) {
  for (const CardAnswerRow &r : kCardAnswerRows)
    if (r.num == num) return r.attr;
  return Attr::count;
}
template <int num>
int card_attr(optics_pd_ctrl_id key, uint32_t port, uint64_t arg) {
  static_assert(card_answer_attr(num) != Attr::count, "a card operation answers an attribute only with a row");
  CARD_CALL(num, 0);
  return finish(static_cast<int>(s.attrs().get(static_cast<uint32_t>(t.ctrl), port, card_answer_attr(num)).value_or(0)),
                arg);
}
// The answering templates of the card operations' shapes: (key, port), (key, port, mode), (key, port, mode, bo).
template <int num>
int card_answer(optics_pd_ctrl_id key, uint32_t port) {
  return card_attr<num>(key, port, 0);
}
template <int num>
uint32_t card_answer_mode(optics_pd_ctrl_id key, uint32_t port, uint32_t mode) {
  return static_cast<uint32_t>(card_attr<num>(key, port, mode));
}
template <int num>
uint32_t card_answer_mode_bo(optics_pd_ctrl_id key, uint32_t port, uint32_t mode, uint32_t bo) {
  return static_cast<uint32_t>(card_attr<num>(key, port, static_cast<uint64_t>(mode) << 32 | bo));
}

// The ports of a controller's quad (quad number q: the ports whose quad= is q + 1), first or last; 0 for none.
uint32_t quad_port(int num, uint32_t quad, optics_pd_ctrl_id key, bool last) {
  Card s;
  const uint32_t c = OPTICS_PD_KEY_CTRL(key);
  int rc = s.injected(HOSTOS_CARD_CARD_OP, num, static_cast<int>(c), static_cast<int>(quad));
  uint32_t found = 0;
  bool any = false;
  if (rc == 0 && s.running() && OPTICS_PD_KEY_SLOT(key) == s.running()->slot && c < OPTICS_PD_MAX_CTRLS) {
    const hostos_card::CtrlDesc &cd = s.running()->ctrl[c];
    for (uint32_t p = cd.start; p < cd.start + cd.count && p < OPTICS_PD_MAX_PORTS; ++p)
      if (cd.port[p].quad == quad + 1 && (last || !any)) found = p, any = true;
  }
  s.log(HOSTOS_CARD_CARD_OP, num, static_cast<int>(c), static_cast<int>(quad), rc, quad, found);
  return rc != 0 ? static_cast<uint32_t>(rc) : found;
}

uint32_t card_quad_first_port(uint32_t quad, optics_pd_ctrl_id key, uint32_t) {
  return quad_port(14, quad, key, false);
}
uint32_t card_quad_last_port(uint32_t quad, optics_pd_ctrl_id key, uint32_t) { return quad_port(10, quad, key, true); }

// Highest quad number of the controller + 2 (quad numbers up to the count minus 2 are valid); 0 without quads.
uint32_t card_quad_count(optics_pd_ctrl_id key, uint32_t) {
  Card s;
  const uint32_t c = OPTICS_PD_KEY_CTRL(key);
  int rc = s.injected(HOSTOS_CARD_CARD_OP, 13, static_cast<int>(c), -1);
  uint32_t count = 0;
  if (rc == 0 && s.running() && c < OPTICS_PD_MAX_CTRLS) {
    const hostos_card::CtrlDesc &cd = s.running()->ctrl[c];
    for (uint32_t p = cd.start; p < cd.start + cd.count && p < OPTICS_PD_MAX_PORTS; ++p)
      if (cd.port[p].quad + 1 > count && cd.port[p].quad != 0) count = cd.port[p].quad + 1;
  }
  s.log(HOSTOS_CARD_CARD_OP, 13, static_cast<int>(c), -1, rc, key, count);
  return rc != 0 ? 0 : count;
}

int card_port_mode_bo_check(optics_pd_ctrl_id key, uint32_t port, uint32_t, uint32_t mode) {
  CARD_CALL(17, 0);
  return finish(contains(t.desc->bo_modes, mode) ? 1 : 0, mode);
}

struct BoName {
  const char *name;
  uint32_t bo;
};
constexpr BoName kBoNames[] = {{"4x10", 3},  {"4x25", 5},  {"2x50", 6},  {"GAUI_2x100", 7},
                               {"2x100", 8}, {"4x100", 9}, {"8x50", 10}, {"1x100", 11},
                               {"3x100", 12}, {"8x100", 13}, {"2x200", 15}};

// The second check answers 0 (may be created) or 1 (refused) with reason 1 (hardware) or 255 (module). The first
// check always answers 0 and gives its verdict in the reason alone: 0 may be created, 2 the hardware refuses,
// 255 the module refuses; its caller reads the reason only when the answer is 0.
int verify_common(int num, optics_pd_ctrl_id key, uint32_t port, uint32_t present, const char *name,
                  uint32_t *reason) {
  const bool v2 = num == 21;
  const uint32_t hw_refuses = v2 ? 1 : 2;
  if (reason != nullptr) *reason = hw_refuses;
  CARD_CALL(num, v2 ? 1 : 0);
  uint32_t bo = 0;
  for (const auto &b : kBoNames)
    if (name != nullptr && strcmp(name, b.name) == 0) bo = b.bo;
  uint32_t why = 0;
  if (bo == 0 || (!t.desc->breakouts.empty() && !contains(t.desc->breakouts, bo)))
    why = hw_refuses;
  else if (present && t.rt->present() && !t.rt->module().breakouts.empty() && !contains(t.rt->module().breakouts, bo))
    why = 255;
  if (reason != nullptr) *reason = why;
  return finish(v2 && why != 0 ? 1 : 0, bo);
}

int card_verify_breakout(optics_pd_ctrl_id key, uint32_t port, uint32_t present, const char *name, uint32_t *reason,
                         uint32_t, uint32_t) {
  return verify_common(20, key, port, present, name, reason);
}

int card_verify_breakout_v2(optics_pd_ctrl_id key, uint32_t port, uint32_t present, const char *name,
                            uint32_t *reason, uint32_t, uint32_t) {
  return verify_common(21, key, port, present, name, reason);
}

int card_breakout_apply(optics_pd_ctrl_id key, uint32_t port, uint32_t bo) {
  CARD_CALL(22, CERR_POSIX_EINVAL);
  t.put(Attr::breakout, bo);
  return finish(0, bo);
}

int card_retimer_breakout_config(optics_pd_ctrl_id key, uint32_t port, uint32_t bo) {
  CARD_CALL(2, CERR_POSIX_EINVAL);
  t.put(Attr::retimer_breakout, bo);
  return finish(0, bo);
}

uint8_t card_skip_mirror_port(uint32_t card_type, optics_pd_ctrl_id key, uint32_t port) {
  Card s;
  Target t = s.port_target(HOSTOS_CARD_CARD_OP, 5, key, port);
  const uint8_t answer =
      t.rc == 0 && t.rt != nullptr ? static_cast<uint8_t>(t.get(card_answer_attr(5))) : 0;
  s.log(HOSTOS_CARD_CARD_OP, 5, t.ctrl, t.port, t.rc, card_type, answer);
  return answer;
}

int card_2x_handling_needed(optics_pd_ctrl_id key, uint32_t port, uint32_t, uint32_t with_mode) {
  CARD_CALL(19, 0);
  return finish(static_cast<int>(t.get(with_mode == 1 ? Attr::twox_mode : Attr::twox)), with_mode);
}

int card_quad_speed(optics_pd_ctrl_id key, uint32_t port, uint32_t *speed) {
  CARD_CALL(24, CERR_POSIX_EINVAL);
  if (speed == nullptr) return finish(CERR_POSIX_EINVAL);
  const std::optional<uint32_t> v = s.attrs().get(static_cast<uint32_t>(t.ctrl), port, card_answer_attr(24));
  if (!v) return finish(OPTICS_PD_NOT_SUPPORTED);
  *speed = *v;
  return finish(0, *speed);
}

int card_port_mode_init(optics_pd_ctrl_id key, uint32_t port, uint32_t mode, void *) {
  CARD_CALL(23, CERR_POSIX_EINVAL);
  t.put(Attr::port_mode, mode);
  return finish(0, mode);
}

// The running speed of a port (0 when the port is not on the card or the call fails).
uint32_t card_port_speed_get(optics_pd_ctrl_id key, uint8_t port) {
  Card s;
  Target t = s.port_target(HOSTOS_CARD_CARD_OP, 26, key, port);
  const uint32_t speed = t.rc == 0 ? t.get(card_answer_attr(26)) : 0;
  s.log(HOSTOS_CARD_CARD_OP, 26, t.ctrl, t.port, t.rc, 0, speed);
  return speed;
}

int card_port_cap_get(optics_pd_ctrl_id key, uint8_t port, optics_pd_port_cap *cap) {
  CARD_CALL(27, CERR_POSIX_EINVAL);
  if (cap == nullptr) return finish(CERR_POSIX_EINVAL);
  // The query kind's words by their row; a kind the card knows nothing of answers 0, 0.
  cap->answer = cap->speed = 0;
  for (uint32_t k = 0; k < kCapKindCount; ++k)
    if (kCapKinds[k] == cap->kind) {
      cap->answer = t.get(Attr::cap_answer, k);
      cap->speed = t.get(Attr::cap_speed, k);
    }
  return finish(0, cap->kind);
}

#undef CARD_CALL

int card_switchover(uint32_t instance, uint32_t) {
  Card s;
  int rc = s.injected(HOSTOS_CARD_CARD_OP, 25, -1, -1);
  s.log(HOSTOS_CARD_CARD_OP, 25, -1, -1, rc, instance);
  return rc;
}

// ---- the hand-written operations, by slot ---------------------------------------------------------------------
// Only the operations with behaviour: module memory and CDB, insertion and removal, port and PHY state. A slot
// with neither a row here nor an answer row stays empty (the firmware slots are a test's to place:
// hostos_card_fw_op).

template <int pos>
struct PortOp {
  static constexpr std::nullptr_t fn = nullptr;
};
template <int pos>
struct CtrlOp {
  static constexpr std::nullptr_t fn = nullptr;
};
template <int pos>
struct PhyOp {
  static constexpr std::nullptr_t fn = nullptr;
};
template <int num>
struct CardOp {
  static constexpr std::nullptr_t fn = nullptr;
};
#define SIMCARD_OP_(table, pos, f)           \
  template <>                                \
  struct table<pos> {                        \
    static constexpr auto fn = f;            \
  };
SIMCARD_OP_(PortOp, 0, op_module_reg_read)
SIMCARD_OP_(PortOp, 1, op_module_reg_write)
SIMCARD_OP_(PortOp, 2, op_oir_init)
SIMCARD_OP_(PortOp, 3, op_delete)
SIMCARD_OP_(PortOp, 4, op_type)
SIMCARD_OP_(PortOp, 5, op_dom_read)
SIMCARD_OP_(PortOp, 6, op_hw_status_get)
SIMCARD_OP_(PortOp, 7, op_hw_status_read)
SIMCARD_OP_(PortOp, 8, op_hw_info)
SIMCARD_OP_(PortOp, 9, op_admin_state)
SIMCARD_OP_(PortOp, 10, op_admin_state_by_ifname)
SIMCARD_OP_(PortOp, 11, op_tx_disable)
SIMCARD_OP_(PortOp, 13, op_speed)
SIMCARD_OP_(PortOp, 14, op_phydebug)
SIMCARD_OP_(PortOp, 15, op_lineside_autoneg)
SIMCARD_OP_(PortOp, 16, op_alarms_pm_get)
SIMCARD_OP_(PortOp, 17, op_qsa_sfp_status)
SIMCARD_OP_(PortOp, 18, op_reset)
SIMCARD_OP_(PortOp, 20, op_update_fec)
SIMCARD_OP_(PortOp, 21, op_set_phy_speed)
SIMCARD_OP_(PortOp, 22, op_kestrum_reg_access)
SIMCARD_OP_(PortOp, 23, op_port_mode_config)
SIMCARD_OP_(PortOp, 24, op_read_reg)
SIMCARD_OP_(PortOp, 25, op_read_eeprom)
SIMCARD_OP_(PortOp, 26, op_set_synce)
SIMCARD_OP_(PortOp, 27, op_get_synce)
SIMCARD_OP_(PortOp, 29, op_set_phy_mode)
SIMCARD_OP_(PortOp, 30, op_default_fec_enabled)
SIMCARD_OP_(PortOp, 31, op_get_phy_rmon_stats)
SIMCARD_OP_(PortOp, 32, op_clear_phy_rmon_stats)
SIMCARD_OP_(PortOp, 34, op_set_speed)
SIMCARD_OP_(PortOp, 35, op_update_hw_info)
SIMCARD_OP_(PortOp, 36, op_debug_dump)
SIMCARD_OP_(PortOp, 38, op_lane_fec)
SIMCARD_OP_(PortOp, 39, op_set_media_type)
SIMCARD_OP_(PortOp, 40, op_port_link_monitor)
SIMCARD_OP_(PortOp, 44, op_set_power_mode)
SIMCARD_OP_(PortOp, 45, op_serdes_sharing_ports)
SIMCARD_OP_(PortOp, 47, op_port_phy_disable)
SIMCARD_OP_(PortOp, 48, op_get_breakout_type)
SIMCARD_OP_(PortOp, 51, op_is_breakout_cfg_spprtd)
SIMCARD_OP_(PortOp, 52, op_simulate_presence)
SIMCARD_OP_(PortOp, 54, op_get_an)
SIMCARD_OP_(PortOp, 55, op_speed_compatible)
SIMCARD_OP_(CtrlOp, 0, op_presence_get)
SIMCARD_OP_(CtrlOp, 1, op_translate_slot_port)
SIMCARD_OP_(CtrlOp, 2, op_port_location_get)
SIMCARD_OP_(CtrlOp, 3, op_repeater_init)
SIMCARD_OP_(CtrlOp, 4, op_led_state_get)
SIMCARD_OP_(CtrlOp, 5, op_ctrl_init)
SIMCARD_OP_(CtrlOp, 6, op_ctrl_uninit)
SIMCARD_OP_(CtrlOp, 7, op_oir_detect_enable)
SIMCARD_OP_(CtrlOp, 8, op_set_led_status)
SIMCARD_OP_(CtrlOp, 9, op_event_notif_register)
SIMCARD_OP_(PhyOp, 0, op_phy_reg_read)
SIMCARD_OP_(PhyOp, 1, op_phy_reg_write)
SIMCARD_OP_(PhyOp, 2, op_phy_init)
SIMCARD_OP_(PhyOp, 3, op_phy_delete)
SIMCARD_OP_(PhyOp, 4, op_phy_debug)
SIMCARD_OP_(PhyOp, 6, op_phy_affected_ports)
SIMCARD_OP_(CardOp, 1, card_speed_supported)
SIMCARD_OP_(CardOp, 3, card_speed_supported2)
SIMCARD_OP_(CardOp, 4, card_answer<4>)
SIMCARD_OP_(CardOp, 6, card_answer<6>)
SIMCARD_OP_(CardOp, 7, card_answer<7>)
SIMCARD_OP_(CardOp, 8, card_emp_data_update)
SIMCARD_OP_(CardOp, 9, card_answer_mode<9>)
SIMCARD_OP_(CardOp, 10, card_quad_last_port)
SIMCARD_OP_(CardOp, 11, card_pd_port_mode_check)
SIMCARD_OP_(CardOp, 12, card_port_deleted_in_mode)
SIMCARD_OP_(CardOp, 13, card_quad_count)
SIMCARD_OP_(CardOp, 14, card_quad_first_port)
SIMCARD_OP_(CardOp, 15, card_answer_mode_bo<15>)
SIMCARD_OP_(CardOp, 16, card_set_port_mode)
SIMCARD_OP_(CardOp, 17, card_port_mode_bo_check)
SIMCARD_OP_(CardOp, 20, card_verify_breakout)
SIMCARD_OP_(CardOp, 21, card_verify_breakout_v2)
SIMCARD_OP_(CardOp, 22, card_breakout_apply)
SIMCARD_OP_(CardOp, 23, card_port_mode_init)
#undef SIMCARD_OP_

// Slots a port has only where its line gives the word.
bool port_slot_offered(int pos, const PortDesc &pd) {
  switch (pos) {
    case OPTICS_PD_OP_FEC_REPORT_CHECK: return pd.fec_report_set;
    case OPTICS_PD_OP_UPDATE_HW_INFO: return pd.hw_update != 0;
    default: return true;
  }
}

// Card operations a card has only where its description gives their words.
bool card_op_offered(int num, const CardDesc &d) {
  switch (num) {
    case 21: return d.verify_v2;
    case 15: return d.has_mode_count();
    case 6: return d.has_media_type_supported();
    case 7: return d.has_config_mode();
    case 10:
    case 13:
    case 14: return d.has_quads();
    default: return true;
  }
}

// The LED state is read only on a controller where a port line gives one.
bool ctrl_slot_offered(int pos, bool any_led) { return pos != 4 || any_led; }

// What a slot of the contract's tables holds: its answering operation, its hand-written one (of exactly the slot's
// shape), or nothing.
template <template <int> class Table, int pos, class Fn>
Fn slot_fn() {
  using Hand = std::remove_cv_t<decltype(Table<pos>::fn)>;
  if constexpr (std::is_same_v<Hand, std::nullptr_t>) {
    return nullptr;
  } else {
    static_assert(std::is_same_v<Hand, Fn>, "a hand-written operation has its slot's shape");
    return Table<pos>::fn;
  }
}
template <int pos, class Fn>
Fn port_slot(const PortDesc &pd) {
  if (!port_slot_offered(pos, pd)) return nullptr;
  if constexpr (answer_row(pos) != nullptr) {
    static_assert(std::is_same_v<std::remove_cv_t<decltype(PortOp<pos>::fn)>, std::nullptr_t>,
                  "a slot is answered or hand-written, not both");
    return &Answer<pos, Fn>::fn;
  } else {
    return slot_fn<PortOp, pos, Fn>();
  }
}

// ---- output building -----------------------------------------------------------------------------------------

template <typename F>
optics_pd_any_fn any(F f) {
  return reinterpret_cast<optics_pd_any_fn>(f);
}

// Further operations exist on a coherent card only (start-up takes them only with both coherent flags).
void offer_coherent_ops(const Card &s, optics_pd_port_block &pb, uint32_t ci, uint32_t p) {
  const std::pair<int, optics_pd_any_fn> ops[] = {{OPTICS_PD_EXT_OP_WRITE_HW_INFO, any(op_write_hw_info)},
                                                  {OPTICS_PD_EXT_OP_TRAFFIC_SETUP, any(op_traffic_setup)},
                                                  {OPTICS_PD_EXT_OP_SET_SIM_ALARMS, any(op_set_sim_alarms)}};
  for (const auto &[pos, fn] : ops)
    if (!s.is_null(HOSTOS_CARD_PORT_EXT_OP, pos, static_cast<int>(ci), static_cast<int>(p))) pb.ext_ops.op[pos] = fn;
}

}  // namespace

// Boards (controllers a pluggable board adds) are described only at their insertion.
void simplatform::fill_output(const Card &s, const CardDesc &d, optics_pd_init_output *o, bool boards) {
  o->card_cfg_valid = d.valid;
  o->card_nodeid = d.nodeid;
  o->board_type = d.board_type;
  o->board_rev = d.board_rev;
  o->num_controllers = static_cast<uint8_t>(d.num_controllers(boards));
  for (uint32_t c = 0; c < OPTICS_PD_MAX_CTRLS; ++c) {
    const auto &cd = d.ctrl[c];
    if (!cd.used || (cd.board && !boards)) continue;
    auto &cb = o->ctrl[c];
    int ci = static_cast<int>(c);
    cb.num_ports = static_cast<uint8_t>(cd.count);
    cb.ctrl_word = cd.pd_hw_type;
    cb.ctrl_word2 = cd.pi_hw_type;
    cb.num_phys = static_cast<uint8_t>(cd.phys);
    cb.start_port = static_cast<uint8_t>(cd.start);
    bool any_led = false;
    for (const PortDesc &pd : cd.port) any_led = any_led || pd.led_state_set;
    optics_pd_ctrl_ops &ops = cb.ops;
    ops = optics_pd_ctrl_ops{};
#define SIMCARD_WIRE_CTRL_(pos, member, name, type)                                                  \
  ops.member = s.is_null(HOSTOS_CARD_CTRL_OP, pos, ci, -1) || !ctrl_slot_offered(pos, any_led) ? nullptr \
                                                                                                : slot_fn<CtrlOp, pos, type>();
    OPTICS_PD_CTRL_OP_SLOTS(SIMCARD_WIRE_CTRL_)
#undef SIMCARD_WIRE_CTRL_
    for (uint32_t p = 0; p < OPTICS_PD_MAX_PORTS; ++p) {
      uint32_t end = cd.start + cd.count;
      if (p < cd.start || p >= end) continue;
      const PortDesc &pd = cd.port[p];
      auto &pb = cb.port[p];
      optics_pd_port_ops &po = pb.ops;
      const int pi = static_cast<int>(p);
#define SIMCARD_WIRE_PORT_(pos, member, name, type) \
  po.member = s.is_null(HOSTOS_CARD_PORT_OP, pos, ci, pi) ? nullptr : port_slot<pos, type>(pd);
      OPTICS_PD_PORT_OP_SLOTS(SIMCARD_WIRE_PORT_)
#undef SIMCARD_WIRE_PORT_
      // Further operations exist on a coherent card only (start-up takes them only with both coherent flags).
      if (d.coherent) offer_coherent_ops(s, pb, c, p);
      pb.position = pd.position_set ? pd.position : p;
      pb.nominal_speed = pd.nominal_speed;
      pb.port_mode = pd.port_mode;
      pb.pd_port_type = pd.pd_port_type;
      pb.skip_intf_create = pd.skip_intf_create;
      pb.skip_intf_create2 = pd.skip2;
      pb.default_autoneg = pd.default_autoneg;
      pb.coherent_word = pd.coherent_word;
      pb.hw_info_path = pd.hw_info_path;
      pb.default_bo_type = pd.default_bo;
      pb.pd_skip_port = pd.pd_skip_port;
    }
    for (uint32_t ph = 0; ph < cd.phys && ph < OPTICS_PD_MAX_PHYS; ++ph) {
      optics_pd_phy_ops &po = cb.phy[ph];
      po = optics_pd_phy_ops{};
      const int phi = static_cast<int>(ph);
#define SIMCARD_WIRE_PHY_(pos, member, name, type) \
  po.member = s.is_null(HOSTOS_CARD_PHY_OP, pos, ci, phi) ? nullptr : slot_fn<PhyOp, pos, type>();
      OPTICS_PD_PHY_OP_SLOTS(SIMCARD_WIRE_PHY_)
#undef SIMCARD_WIRE_PHY_
    }
    memcpy(cb.an_info, cd.an_info, sizeof cb.an_info);
    cb.fec_enable = cd.fec_enable;
    cb.use_port_threads = cd.threads;
    cb.early_port_cfg = cd.early_cfg;
    cb.has_sfp_plus = cd.cages[0];
    cb.has_sfp_28 = cd.cages[1];
    cb.has_sfp_56 = cd.cages[2];
    cb.has_qsfp_28 = cd.cages[3];
    cb.has_qsfp_dd = cd.cages[4];
    cb.power_budget_feature_enabled = cd.power_budget;
    cb.pol_factor = cd.pol_factor;
    cb.flex_config_supported = cd.flex;
  }
  auto &co = o->card_ops;
#define SIMCARD_WIRE_CARD_(num, name, type) \
  co.name = s.is_null(HOSTOS_CARD_CARD_OP, num, -1, -1) || !card_op_offered(num, d) ? nullptr : slot_fn<CardOp, num, type>();
  OPTICS_PD_CARD_OP_SLOTS(SIMCARD_WIRE_CARD_)
#undef SIMCARD_WIRE_CARD_
  // The three operations the contract carries untyped.
  auto untyped = [&](int num, bool offered, optics_pd_any_fn fn) {
    return offered && !s.is_null(HOSTOS_CARD_CARD_OP, num, -1, -1) ? fn : nullptr;
  };
  co.card_op2 = untyped(2, true, any(card_retimer_breakout_config));
  co.card_op5 = untyped(5, d.has_skip_mirror(), any(card_skip_mirror_port));
  co.card_op19 = untyped(19, d.has_twox(), any(card_2x_handling_needed));
  o->switchover = card_switchover;
  if (s.is_null(HOSTOS_CARD_CARD_OP, 25, -1, -1)) o->switchover = nullptr;
  o->card_op24 = d.has_quad_speed() && !s.is_null(HOSTOS_CARD_CARD_OP, 24, -1, -1) ? any(card_quad_speed) : nullptr;
  o->card_op26 = d.has_run_speed() && !s.is_null(HOSTOS_CARD_CARD_OP, 26, -1, -1) ? any(card_port_speed_get) : nullptr;
  o->card_op27 = d.has_caps() && !s.is_null(HOSTOS_CARD_CARD_OP, 27, -1, -1) ? any(card_port_cap_get) : nullptr;
  o->pd_reload = d.pd_reload;
  o->coherent_support1 = d.coherent;
  o->coherent_support2 = d.coherent;
  o->no_default_2x100 = d.no_default_2x100;
  o->platform_fault = d.platform_fault;
  o->hw_type_gen = d.hw_type_gen;
  o->lc_eid_by_name = d.lc_eid_by_name;
  o->port_speed_cap = d.port_speed_cap;
  o->bandwidth_check = d.bandwidth_check;
  o->serdes_sharing = d.serdes_sharing;
  o->non_strict_400g = d.non_strict_400g;
  o->pending_breakout = d.pending_breakout;
  o->port_mode_sync_wait = d.port_mode_sync_wait;
  o->delete_coalescing = static_cast<uint8_t>(d.delete_coalescing);
  o->pd_shmem_size = d.pd_shmem_size;
  o->defer_ctrl_init = d.defer_ctrl_init;
  o->fan_ctrl_temp = d.fan_temp;
  o->fan_ctrl_value = d.fan_value;
  o->display_power_mw = d.power_mw;
}


void simplatform::rendezvous_reset() { hostos_card_ctl_status_read_rendezvous(0); }

extern "C" {

void hostos_card_ctl_status_read_rendezvous(uint32_t reads) {
  std::lock_guard lk(g_rendezvous.mu);
  g_rendezvous.want = reads;
  g_rendezvous.peak = g_rendezvous.under_way;
}

uint32_t hostos_card_ctl_status_reads_peak(void) {
  std::lock_guard lk(g_rendezvous.mu);
  return g_rendezvous.peak;
}

}  // extern "C"
