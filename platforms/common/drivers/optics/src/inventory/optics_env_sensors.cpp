// Sensor entities of a module: the ids handed in by the inventory answers, their registration on the first poll
// and removal, the bulk notification of one DOM read (values, thresholds, status changes), the LED reports and
// the oper state of an entity.
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "hostos/clock/clock.h"
#include "hostos/platform/platform.h"
#include "optics_coherent.h"
#include "optics_hw_status_alarms.h"
#include "optics_inventory.h"

namespace {

#define ENV_TRACE(...) optics_trace(OPTICS_TRACE_ENV, __VA_ARGS__)
#define ENV_ERR(...) optics_trace(OPTICS_TRACE_ENV_ERR, __VA_ARGS__)

// Flag byte for the temperature and voltage registrations, and for the single request that
// unregisters a port's ids.
constexpr uint8_t kFlagAll = 0xff;
// Flag byte for the bias, power and extended ids, which are registered one request at a time.
constexpr uint8_t kFlagLane = 0x01;
constexpr uint16_t kScaleBits = 0x7f;

// A platform float times a scale, truncated; NaN gives 0 and values beyond 32 bits the nearest limit.
int32_t scaled(float v, float scale) { return optics_coh::saturate<int32_t>((double)(v * scale)); }

// Uptime in hundredths of a second.
uint64_t timeticks() { return hostos_clock_mono_ns() / 10000000ull; }

// High flags are tested before low ones, so a high warning outranks a low alarm: with both set the
// result is 2 (HIGH_WARN), not 3. The argument order is alarm, warning, alarm, warning, unlike the
// bit order in status_of_bits.
uint32_t status_of(uint32_t high_alarm, uint32_t high_warn, uint32_t low_alarm, uint32_t low_warn) {
  if (high_alarm != 0) return OPTICS_ENV_ST_HIGH_ALARM;
  if (high_warn != 0) return OPTICS_ENV_ST_HIGH_WARN;
  if (low_alarm != 0) return OPTICS_ENV_ST_LOW_ALARM;
  if (low_warn != 0) return OPTICS_ENV_ST_LOW_WARN;
  return OPTICS_ENV_ST_NONE;
}
// Four flag bits (high alarm, low alarm, high warning, low warning) from bit `shift` on.
uint32_t status_of_bits(uint32_t word, uint32_t shift) {
  // Bit 1 holds the low alarm and bit 2 the high warning, so the two middle flags swap places in
  // the call. Example: word 0x60 with shift 4 gives b = 6, low alarm and high warning together,
  // and the result is OPTICS_ENV_ST_HIGH_WARN.
  const uint32_t b = word >> shift;
  return status_of(b & 1u, b & 4u, b & 2u, b & 8u);
}

// Stores the new status; 1 when it changed.
uint8_t update_status(uint32_t *kept, uint32_t now) {
  // The comparison must come before the store, since the kept value is overwritten next.
  const uint8_t changed = *kept != now ? 1 : 0;
  *kept = now;
  return changed;
}

// Turns the stored oper state into the code sent to the service: 1 becomes 2, 2 becomes 3, and
// everything else, including the 0 of a cleared record, becomes 1.
uint32_t mapped_oper(uint32_t oper) { return oper == 1 ? 2 : oper == 2 ? 3 : 1; }

// The sensor record of a port, refusing a card without context, a controller without records and a port beyond
// them.
optics_env_port_ctx *record_of(uint32_t card, uint32_t ctrl, uint32_t port, int *rc) {
  // The result code starts as 2 and turns 0 only once the port index has passed every check, so
  // each early return already carries the refusal. The lookup here is by index; the unregistration
  // and optics_env_port_ctx_get search by the record's port field instead.
  optics_env_ctx *e = optics_env_ctx_of(card);
  *rc = 2;
  if (e == nullptr || ctrl >= OPTICS_MAX_CTRL) return nullptr;
  optics_env_ctrl_ctx &ec = e->ctrl[ctrl];
  if (ec.ports == nullptr || port >= ec.port_count) return nullptr;
  *rc = 0;
  return &ec.ports[port];
}

// The port's DOM mutex held for a scope (the setters' side of the sensor record).
class DomGuard {
 public:
  // A port without a driver context leaves the pointer null; then nothing is locked and the
  // destructor has nothing to unlock.
  DomGuard(uint32_t card, uint32_t ctrl, uint32_t port) : p_(optics_port_by_idx((int)card, ctrl, port)) {
    if (p_ != nullptr) pthread_mutex_lock(&p_->dom_lock);
  }
  ~DomGuard() {
    if (p_ != nullptr) pthread_mutex_unlock(&p_->dom_lock);
  }
  // A copied guard would unlock the same mutex a second time, so copying and assignment are ruled
  // out.
  DomGuard(const DomGuard &) = delete;
  DomGuard &operator=(const DomGuard &) = delete;

 private:
  optics_ctx *p_;
};

// Replaces n ids of a record and marks them known (a new registration follows on the next poll).
using IdField = morl_eid *(*)(optics_env_port_ctx &);
// Shared body of the five sensor id setters: the field accessor picks a single id or the start of
// an id array, and n must not exceed that array's length. The guard is taken before the record is
// looked up and held until return, so a poller holding the same mutex sees either the old ids or
// the complete new set.
int set_ids(IdField field, const morl_eid *src, uint32_t n, uint32_t card, uint32_t ctrl, uint32_t port) {
  int rc = 0;
  DomGuard g(card, ctrl, port);
  optics_env_port_ctx *rec = record_of(card, ctrl, port, &rc);
  if (rec == nullptr) return rc;
  morl_eid *to = field(*rec);
  for (uint32_t i = 0; i < n; ++i) {
    // The old id's storage is released before the new one is copied in, so src must not point into
    // the same record. A null source or a failed copy leaves an empty id rather than one whose
    // storage is already freed.
    inv_util_free_morl_tsi(&to[i]);
    if (src == nullptr || inv_util_copy_morl_eid_to_morl_eid(&src[i], &to[i]) != INV_UTIL_OK) to[i] = morl_eid{};
  }
  rec->ids_known = 1;
  // Clearing this makes optics_env_port_ctx_get register the ids on its next call; with the value
  // left at 1 it would return early and the new ids would never reach the service.
  rec->registered = 0;
  return 0;
}

// Registers one id with the flag byte; 0 or the service's result.
int register_one(void *h, const morl_eid *id, uint8_t flag, uint32_t ctrl) {
  // A request for exactly one id. The controller number travels by value in the pointer-sized last
  // argument and is not an address.
  const cpmi_eid_reg_req req{id, 1, flag};
  const int rc = cpmi_register_eid_req(h, &req, reinterpret_cast<void *>((uintptr_t)ctrl));
  if (rc != 0) ENV_ERR("cpmi_register_eid req fail controller:%d\n", (int)ctrl);
  return rc;
}

void fill_hdr(cpmi_sensor_hdr *h, const morl_eid &id, uint32_t oper) {
  // Plain structure assignment: the header shares the storage of the id it is given, so the id
  // must outlive the request and must not be freed through the header.
  h->eid = id;
  h->oper_state = oper;
  h->present = CPMI_SENSOR_HDR_PRESENT;
}

// The copies the builder made, released in every case.
struct Copies {
  morl_eid ids[2 * 3 * OPTICS_ENV_LANES + 2 + OPTICS_ENV_EXT_PARAMS];
  uint32_t n = 0;
  ~Copies() {
    for (uint32_t i = 0; i < n; ++i) inv_util_free_morl_tsi(&ids[i]);
  }
  // A copy of the id, or nullptr when the copy failed.
  const morl_eid *copy(const morl_eid &from) {
    morl_eid &to = ids[n];
    to = morl_eid{};
    if (inv_util_copy_morl_eid_to_morl_eid(&from, &to) != INV_UTIL_OK) {
      ENV_ERR("Inv util_copy morl_eid fail");
      return nullptr;
    }
    // The count grows only after a successful copy, so a failed slot is not released by the
    // destructor and would be reused by the next call.
    n++;
    return &to;
  }
};

// Describes how one extended parameter is converted: group picks the row of vdm_thresh, scale the
// conversion in ext_value, and flag_word with shift the four status bits in vdm_flags.
struct ExtRow {
  uint8_t group;
  float scale; // 0: raw 32-bit copy
  int8_t flag_word; // -1: no flags
  uint8_t shift;
};
// The row index is also the index into vdm_value, ext_eid and ext_status, so rows cannot be
// reordered alone. Neighbouring rows may share a threshold group, as rows 0 and 1 do with group 0,
// while their flags sit at shifts 0 and 4. Rows 8 to 15 have no flags and report
// OPTICS_ENV_ST_NONE.
constexpr ExtRow kExtRows[OPTICS_ENV_EXT_PARAMS] = {
    {0, 100.f, 0, 0},        {0, 100.f, 0, 4},        {1, 0.f, 0, 8},          {1, 0.f, 0, 12},
    {2, 0.f, 0, 16},         {2, 0.f, 0, 20},         {3, 10000000.f, 0, 24},  {4, 10000000.f, 0, 28},
    {5, 100.f, -1, 0},       {5, 100.f, -1, 0},       {6, 100.f, -1, 0},       {6, 100.f, -1, 0},
    {7, 100.f, -1, 0},       {7, 100.f, -1, 0},       {8, 10000000.f, -1, 0},  {9, 10000000.f, -1, 0},
    {10, 10000000.f, 1, 0},  {11, 10000000.f, 1, 4},  {12, 10000000.f, 1, 8},  {13, 10000000.f, 1, 12},
    {14, 10000000.f, 1, 16}, {15, 10000000.f, 1, 20},
};

// A scale of 0 marks a value whose 32 bits are passed on unchanged: the float 1.0 leaves as
// 0x3f800000, while with scale 100 it leaves as 100. memcpy reads the bits without breaking the
// aliasing rules.
int32_t ext_value(float v, float scale) {
  if (scale != 0.f) return scaled(v, scale);
  int32_t raw;
  memcpy(&raw, &v, sizeof raw);
  return raw;
}

// Fan threshold of the temperature sensor, compared unsigned as the platform does.
uint32_t fan_threshold(float thresh, uint8_t offset, uint32_t rate) {
  const uint32_t t = (uint32_t)optics_coh::saturate<int32_t>((double)thresh);
  const uint32_t o = offset;
  if (t <= o) return 0;
  const uint32_t d = t - o;
  return d >= rate ? 1000u * (d - rate) : 1000u * d;
}

// Owns the buffers of one bulk request. All pointers start null and free accepts null, so the
// builder can return after any allocation without its own cleanup.
struct Bulk {
  cpmi_sensor_lane *bias = nullptr, *power = nullptr;
  cpmi_sensor_temp *temp = nullptr;
  cpmi_sensor_volt *volt = nullptr;
  cpmi_sensor_ext *ext = nullptr;
  ~Bulk() {
    free(bias);
    free(power);
    free(temp);
    free(volt);
    free(ext);
  }
};

// Fills one bias or power record. Value and thresholds use the same scale so that they stay
// comparable, and th_idx selects the four thresholds in the order the record expects. The changed
// field is left to the caller, which sets it only for lanes with usable flags.
void fill_lane(cpmi_sensor_lane *r, const morl_eid &id, float value, float scale, const float *th, const int *th_idx,
               uint64_t ts) {
  r->eid = id;
  r->value = scaled(value, scale);
  r->timestamp = ts;
  for (int k = 0; k < 4; ++k) r->thresh[k] = scaled(th[th_idx[k]], scale);
  r->scale_bits = kScaleBits;
  r->present = 0x02 | 0x04 | 0x08;
}

// Threshold indexes (into the status record's threshold block at byte 140 + 4k) of the lane sensors.
constexpr int kBiasTh[4] = {5, 4, 15, 14};   // bytes 160, 156, 200, 196
// Transmit and receive power share one record type and scale but use different thresholds, so each
// table must be paired with its own half of the power array.
constexpr int kTxTh[4] = {3, 2, 13, 12};     // 152, 148, 192, 188
constexpr int kRxTh[4] = {1, 0, 11, 10};     // 144, 140, 184, 180
constexpr int kTempTh[4] = {9, 8, 19, 18};   // 176, 172, 216, 212
constexpr int kVoltTh[4] = {7, 6, 17, 16};   // 168, 164, 208, 204

}  // namespace

extern "C" {

// The five setters below differ only in the field and the count handed to set_ids. The lambdas
// capture nothing, which lets them convert to the plain function pointer IdField.
int optics_env_set_voltage_eid(const morl_eid *id, uint32_t card, uint32_t ctrl, uint32_t port) {
  return set_ids([](optics_env_port_ctx &r) { return &r.voltage_eid; }, id, 1, card, ctrl, port);
}
int optics_env_set_temp_eid(const morl_eid *id, uint32_t card, uint32_t ctrl, uint32_t port) {
  return set_ids([](optics_env_port_ctx &r) { return &r.temp_eid; }, id, 1, card, ctrl, port);
}
// The source must hold all 16 ids whatever the module's lane count is; only the ids of lanes in
// use are registered later.
int optics_env_set_bias_eids(const morl_eid *ids, uint32_t card, uint32_t ctrl, uint32_t port) {
  return set_ids([](optics_env_port_ctx &r) { return r.bias_eid; }, ids, OPTICS_ENV_LANE_EIDS, card, ctrl, port);
}
int optics_env_set_power_eids(const morl_eid *ids, uint32_t card, uint32_t ctrl, uint32_t port) {
  return set_ids([](optics_env_port_ctx &r) { return r.power_eid; }, ids, OPTICS_ENV_LANE_EIDS, card, ctrl, port);
}
int optics_env_set_ext_eids(const morl_eid *ids, uint32_t card, uint32_t ctrl, uint32_t port) {
  return set_ids([](optics_env_port_ctx &r) { return r.ext_eid; }, ids, OPTICS_ENV_EXT_PARAMS, card, ctrl, port);
}

// The handle is kept as a 64-bit integer and turned back into a pointer when
// optics_env_port_ctx_get registers the ids.
int optics_env_set_cpmi_handle(uint32_t card, uint64_t handle) {
  optics_env_ctx *e = optics_env_ctx_of(card);
  if (e == nullptr) return 2;
  e->cpmi_handle = handle;
  return 0;
}

// Stores the number by which the unregistration and optics_env_port_ctx_get find the record. Only
// a missing card context gives 2; a port without a record is passed over and still gives 0.
int optics_env_set_port_num(uint32_t card, uint32_t ctrl, uint32_t port) {
  if (optics_env_ctx_of(card) == nullptr) return 2;
  int rc = 0;
  DomGuard g(card, ctrl, port);
  if (optics_env_port_ctx *rec = record_of(card, ctrl, port, &rc)) rec->port = port;
  return 0;
}

// LED ids belong to the controller context and not to a sensor record, so they are bounded by
// OPTICS_MAX_PORTS, need no sensor records, and leave the ids_known and registered marks
// untouched.
int optics_env_set_led_eid(const morl_eid *id, uint32_t card, uint32_t ctrl, uint32_t port) {
  optics_env_ctx *e = optics_env_ctx_of(card);
  if (e == nullptr || ctrl >= OPTICS_MAX_CTRL || port >= OPTICS_MAX_PORTS) return 2;
  morl_eid &to = e->ctrl[ctrl].led_eid[port];
  inv_util_free_morl_tsi(&to);
  if (id == nullptr || inv_util_copy_morl_eid_to_morl_eid(id, &to) != INV_UTIL_OK) to = morl_eid{};
  return 0;
}

// Finds the record by its port field, unregisters its ids, frees them and clears the whole record.
// A failed unregistration is traced and the cleanup goes on, so 0 means only that the record was
// found and cleared.
int optics_env_port_unregister(void *h, uint32_t card, uint32_t ctrl, uint32_t port) {
  optics_env_ctx *e = optics_env_ctx_of(card);
  optics_env_ctrl_ctx *ec = e != nullptr && ctrl < OPTICS_MAX_CTRL ? &e->ctrl[ctrl] : nullptr;
  optics_env_port_ctx *rec = nullptr;
  for (uint32_t i = 0; ec != nullptr && ec->ports != nullptr && i < ec->port_count; ++i)
    if (ec->ports[i].port == port) rec = &ec->ports[i];
  if (rec == nullptr) {
    ENV_ERR("port context search failed for port %d", (int)port);
    return 2;
  }
  // The mutex is chosen by the record's index in the array, the same index the setters lock by,
  // because the match above was made on the stored port number.
  DomGuard g(card, ctrl, (uint32_t)(rec - ec->ports));
  // This has to run before the ids are freed below, since the request is built from copies of
  // them.
  if (optics_env_unregister_sensor_eids(h, rec) != 0)
    ENV_ERR("failed to unreg optics sensor eids for port %d", (int)port);
  for (morl_eid *m : {&rec->voltage_eid, &rec->temp_eid}) inv_util_free_morl_tsi(m);
  for (morl_eid &m : rec->bias_eid) inv_util_free_morl_tsi(&m);
  for (morl_eid &m : rec->power_eid) inv_util_free_morl_tsi(&m);
  for (morl_eid &m : rec->ext_eid) inv_util_free_morl_tsi(&m);
  // Clears the freed ids so that they cannot be released twice, and ids_known so that nothing is
  // registered until a setter supplies new ids. It also wipes the port number, which
  // optics_env_port_release puts back.
  memset(static_cast<void *>(rec), 0, sizeof *rec);
  return 0;
}

int optics_env_port_release(void *h, uint32_t card, uint32_t ctrl, uint32_t port) {
  if (optics_env_ctx_of(card) == nullptr) return 2;
  // The call takes the port's DOM mutex itself and drops it before returning, so the guard below
  // must come after it; taking the guard first would lock the same mutex twice in one thread.
  optics_env_port_unregister(h, card, ctrl, port);
  int rc = 0;
  DomGuard g(card, ctrl, port);
  // Restores the number wiped by the unregistration; without it a later search for this port would
  // not find its record, unless the port is 0.
  if (optics_env_port_ctx *rec = record_of(card, ctrl, port, &rc)) rec->port = port;
  return 0;
}

// Pollers fetch a port's record here, and the first fetch after new ids were set also registers
// them. Until the card's DOM leaf has been started the call gives 22, and a port without a record
// gives 2.
int optics_env_port_ctx_get(const optics_env_port_key *key, uint32_t ext_count, uint8_t lanes,
                            optics_env_port_ctx **out) {
  (void)lanes;
  if (key == nullptr) {
    ENV_ERR("Port ctx null");
    return CERR_POSIX_EINVAL;
  }
  optics_env_ctx *e = optics_env_ctx_of(key->card);
  if (e == nullptr || e->dom_leaf_started == 0) {
    ENV_ERR("Env lib init not done yet, port %d", (int)key->port);
    return CERR_POSIX_EINVAL;
  }
  optics_env_ctrl_ctx *ec = key->ctrl < OPTICS_MAX_CTRL ? &e->ctrl[key->ctrl] : nullptr;
  optics_env_port_ctx *rec = nullptr;
  for (uint32_t i = 0; ec != nullptr && ec->ports != nullptr && i < ec->port_count && rec == nullptr; ++i)
    if (ec->ports[i].port == key->port) rec = &ec->ports[i];
  if (rec == nullptr) return 2;
  // Set before the registration, so the caller has the record even when the registration fails and
  // its result is returned.
  if (out != nullptr) *out = rec;
  // Without ids there is nothing to register yet, and registered ids need no second request; both
  // cases succeed at once.
  if (rec->ids_known == 0 || rec->registered == 1) return 0;
  // Registered once per set of ids: a failure waits for the next setter.
  const uint8_t l = (uint8_t)(key->lanes > OPTICS_ENV_LANES ? OPTICS_ENV_LANES : key->lanes);
  const optics_env_port_key k{key->port, l, key->ctrl, key->card};
  const int rc = optics_env_register_sensor_eids(&k, reinterpret_cast<void *>((uintptr_t)e->cpmi_handle),
                                                 &rec->voltage_eid, ext_count, l);
  rec->registered = 1;
  return rc;
}

// voltage_eid must point at the voltage_eid member of a real sensor record, because the record is
// recovered by stepping back 208 bytes from it; the address of a separate id would make every
// other id read from unrelated memory. A failed id does not stop the remaining ones from being
// tried.
int optics_env_register_sensor_eids(const optics_env_port_key *key, void *h, const morl_eid *voltage_eid,
                                    uint32_t ext_count, uint8_t lanes) {
  // The voltage id leads the record's ids: temperature, bias and power ids follow it.
  const optics_env_port_ctx *rec = reinterpret_cast<const optics_env_port_ctx *>(
      reinterpret_cast<const uint8_t *>(voltage_eid) - offsetof(optics_env_port_ctx, voltage_eid));
  const uint32_t ctrl = key->ctrl, port = key->port;
  const uint32_t l = key->lanes > OPTICS_ENV_LANES ? OPTICS_ENV_LANES : key->lanes;
  (void)lanes;
  bool bias_failed = false;
  // The compound assignment calls register_one for every lane; a short-circuit || would stop
  // registering after the first failure.
  for (uint32_t i = 0; i < l; ++i) bias_failed |= register_one(h, &rec->bias_eid[i], kFlagLane, ctrl) != 0;
  if (bias_failed) ENV_ERR("Current sensor eid reg failed for port %d", (int)port);
  if (register_one(h, &rec->temp_eid, kFlagAll, ctrl) != 0)
    ENV_ERR("Temperature sensor eid reg failed for port %d", (int)port);
  if (register_one(h, &rec->voltage_eid, kFlagAll, ctrl) != 0)
    ENV_ERR("Voltage sensor eid reg failed for port %d", (int)port);
  int rc = 0;
  // Transmit ids come first and receive ids follow directly, so 4 lanes register power ids 0 to 7
  // and leave 8 to 15 alone.
  for (uint32_t i = 0; i < 2 * l; ++i) rc = register_one(h, &rec->power_eid[i], kFlagLane, ctrl);
  if (rc != 0) ENV_ERR("Power sensor eid reg failed for port %d", (int)port);
  if (ext_count != 0) {
    for (uint32_t i = 0; i < OPTICS_ENV_EXT_PARAMS; ++i) rc = register_one(h, &rec->ext_eid[i], kFlagLane, ctrl);
    if (rc != 0) ENV_ERR("Extended sensor eid reg failed for port %d", (int)port);
  }
  return rc;
}

// Resets the kept statuses and removes the ids with one request built from copies. The number of
// ids follows the lane count and extended parameters of the last DOM read: 4 lanes give 2 + 12 =
// 14 ids, or 36 with the 22 extended ones.
int optics_env_unregister_sensor_eids(void *h, optics_env_port_ctx *rec) {
  const uint32_t l = rec->lane_count > OPTICS_ENV_LANES ? OPTICS_ENV_LANES : rec->lane_count;
  const uint32_t count = 2 + 3 * l + (rec->ext_count != 0 ? OPTICS_ENV_EXT_PARAMS : 0);
  rec->temp_status = rec->volt_status = 0;
  rec->temp_ref = 0;
  // With the kept statuses back at 0, the next flag seen on the port counts as a change again.
  for (uint32_t i = 0; i < l; ++i) rec->bias_status[i] = rec->tx_status[i] = rec->rx_status[i] = 0;
  morl_eid *ids = inv_util_alloc_morl_eid(count);
  if (ids == nullptr) {
    ENV_ERR("Fail to allocate memory for unregister the eids, count %d", 0);
    return CERR_POSIX_ENOMEM;
  }
  uint32_t n = 0;
  // n advances only on success, so a failed copy's slot is taken by the next id and the request
  // stays without gaps. The incremented n is never 0 here, which makes the lambda's result true
  // for each successful copy.
  auto add = [&](const morl_eid &m) { return inv_util_copy_morl_eid_to_morl_eid(&m, &ids[n]) == INV_UTIL_OK && ++n; };
  add(rec->voltage_eid);
  add(rec->temp_eid);
  for (uint32_t i = 0; i < l; ++i)
    if (!add(rec->bias_eid[i]))
      ENV_ERR("Failed to copy bias morl eid for port:%d lane_index:%d", (int)rec->port, (int)i);
  for (uint32_t i = 0; i < 2 * l; ++i) add(rec->power_eid[i]);
  if (rec->ext_count != 0)
    for (uint32_t i = 0; i < OPTICS_ENV_EXT_PARAMS; ++i) {
      rec->ext_status[i] = 0;
      add(rec->ext_eid[i]);
    }
  const cpmi_eid_reg_req req{ids, n, kFlagAll};
  const int rc = cpmi_unregister_eid(h, &req, nullptr);
  if (rc != 0) ENV_ERR("Fail to unregister the eids, count %d", (int)n);
  // Freed with the allocated count, not with n, because the whole array was allocated in one
  // piece.
  inv_util_free_morl_eid(ids, count);
  return rc;
}

// Turns one DOM read into a single bulk request: buffers first, then lanes, temperature, voltage
// and extended parameters, then the send. Each sensor gets a detailed record and a header with its
// oper state. One failed allocation or id copy abandons the whole request, and the two owner
// objects release what was built. It changes the record's kept statuses, so the caller must hold
// the port's DOM mutex.
int optics_env_build_bulk(void *h, optics_env_port_ctx *rec, const optics_hw_status_alarms *dom,
                          uint32_t some_lane_valid, uint32_t lanes) {
  (void)lanes;  // receive ids follow the record's own lanes, whatever the poller counted
  const uint32_t l = rec->lane_count > OPTICS_ENV_LANES ? OPTICS_ENV_LANES : rec->lane_count;
  const bool ext = rec->ext_count != 0;
  Bulk b;
  // Zero lanes must skip the allocation, since calloc may return null for a size of zero and that
  // would be taken for a lack of memory. calloc also leaves changed at 0 for sensors whose status
  // is not updated.
  if (l > 0 && (b.bias = static_cast<cpmi_sensor_lane *>(calloc(l, sizeof *b.bias))) == nullptr) {
    ENV_ERR("Failed to allocate memory for current data ");
    return CERR_POSIX_ENOMEM;
  }
  if ((b.volt = static_cast<cpmi_sensor_volt *>(calloc(1, sizeof *b.volt))) == nullptr) {
    ENV_ERR("Failed to allocate memory for Voltage data ");
    return CERR_POSIX_ENOMEM;
  }
  if (l > 0 && (b.power = static_cast<cpmi_sensor_lane *>(calloc(2 * l, sizeof *b.power))) == nullptr) {
    ENV_ERR("Failed to allocate memory for power data ");
    return CERR_POSIX_ENOMEM;
  }
  if ((b.temp = static_cast<cpmi_sensor_temp *>(calloc(1, sizeof *b.temp))) == nullptr) {
    ENV_ERR("Failed to allocate memory for temp data ");
    return CERR_POSIX_ENOMEM;
  }
  if ((b.ext = static_cast<cpmi_sensor_ext *>(calloc(OPTICS_ENV_EXT_PARAMS, sizeof *b.ext))) == nullptr) {
    ENV_ERR("Failed to allocate memory for base sensor data for ext params ");
    return CERR_POSIX_ENOMEM;
  }
  // Room for the largest request: 8 bias, 16 power, temperature, voltage and 22 extended headers,
  // 48 in all.
  cpmi_sensor_hdr hdrs[3 * OPTICS_ENV_LANES + 2 + OPTICS_ENV_EXT_PARAMS];
  memset(hdrs, 0, sizeof hdrs);
  uint32_t nh = 0;
  Copies copies;
  const uint32_t oper = mapped_oper(rec->oper_state);
  const uint64_t ts = timeticks();
  const float *th = dom->thresholds;
  auto lane_group = [&](cpmi_sensor_lane *out, const morl_eid *ids, const float *values, float scale, const int *thi,
                        const uint32_t *ha, const uint32_t *la, const uint32_t *hw, const uint32_t *lw,
                        uint32_t *kept, const char *fail) -> int {
    // One pass per group: copy the id, fill the record, update the status, add the header. It is
    // called for bias, transmit power and receive power with their own values, thresholds, flags
    // and kept statuses.
    for (uint32_t i = 0; i < l; ++i) {
      const morl_eid *id = copies.copy(ids[i]);
      if (id == nullptr) {
        ENV_ERR(fail, (int)rec->port);
        return CERR_POSIX_EINVAL;
      }
      fill_lane(&out[i], *id, values[i], scale, th, thi, ts);
      // A lane with a non-zero mask still sends its value and thresholds, but its flags are
      // ignored: the kept status stays and changed remains 0.
      if (dom->lane_mask[i] == 0) out[i].changed = update_status(&kept[i], status_of(ha[i], hw[i], la[i], lw[i]));
      fill_hdr(&hdrs[nh++], *id, oper);
    }
    return 0;
  };
  if (int rc = lane_group(b.bias, rec->bias_eid, dom->lane_tx_bias, 1000.f, kBiasTh, dom->tx_bias_high_alarm,
                          dom->tx_bias_low_alarm, dom->tx_bias_high_warn, dom->tx_bias_low_warn, rec->bias_status,
                          "Update current info failed for port %d\n"))
    return rc;
  if (int rc = lane_group(b.power, rec->power_eid, dom->lane_tx_power, 100000.f, kTxTh, dom->tx_power_high_alarm,
                          dom->tx_power_low_alarm, dom->tx_power_high_warn, dom->tx_power_low_warn, rec->tx_status,
                          "Update power tx info failed for port %d\n"))
    return rc;
  // Receive data starts l entries into both the buffer and the ids. With 4 lanes, receive lane 2
  // is entry 6 in each.
  if (int rc = lane_group(b.power + l, rec->power_eid + l, dom->lane_rx_power, 100000.f, kRxTh,
                          dom->rx_power_high_alarm, dom->rx_power_low_alarm, dom->rx_power_high_warn,
                          dom->rx_power_low_warn, rec->rx_status, "Update power Rx info failed for port %d\n"))
    return rc;

  const morl_eid *tid = copies.copy(rec->temp_eid);
  if (tid == nullptr) {
    ENV_ERR("Update temp info failed for port %d\n", (int)rec->port);
    return CERR_POSIX_EINVAL;
  }
  cpmi_sensor_temp &t = *b.temp;
  t.eid = *tid;
  // The debug value is added before scaling, so it is in the same unit as the reading: 45.5 with a
  // test value of 2 is sent as 47500. The flags still come from the module and do not react to it.
  t.value = scaled(dom->temperature + rec->test_val, 1000.f);
  t.reference = scaled(rec->temp_ref, 1000.f);
  t.timestamp = ts;
  t.one56 = 1;
  t.one60 = 1;
  t.ten64 = 10;
  // Module-wide flags are used only when the poller found some valid lane; otherwise the previous
  // status is kept and no change is reported.
  if (some_lane_valid != 0)
    t.changed = update_status(&rec->temp_status, status_of(dom->temp_high_alarm, dom->temp_high_warn,
                                                           dom->temp_low_alarm, dom->temp_low_warn));
  for (int k = 0; k < 4; ++k) t.thresh[k] = scaled(th[kTempTh[k]], 1000.f);
  t.scale_bits = kScaleBits;
  t.present = 0x82 | 0x7c;
  if (rec->temp_offset_enabled != 0) {
    // Uses the same threshold entry that fills thresh[3], but unscaled, as fan_threshold does its
    // own multiplication by 1000. The extra present bit is set only here, together with the field.
    t.fan_threshold = fan_threshold(th[18], rec->temp_offset, optics_get_driver_ctx()->fan_ctrl_offset);
    t.present = (uint16_t)(t.present | 0x1000);
  }
  fill_hdr(&hdrs[nh++], *tid, oper);

  const morl_eid *vid = copies.copy(rec->voltage_eid);
  if (vid == nullptr) {
    ENV_ERR("Update voltage info failed for port %d\n", (int)rec->port);
    return CERR_POSIX_EINVAL;
  }
  cpmi_sensor_volt &v = *b.volt;
  v.eid = *vid;
  // The large scale narrows the range: 3.25 becomes 32500000, and readings above about 214.7 are
  // held at the 32-bit limit.
  v.value = scaled(dom->voltage, 10000000.f);
  v.timestamp = ts;
  if (some_lane_valid != 0)
    v.changed = update_status(&rec->volt_status, status_of(dom->vcc_high_alarm, dom->vcc_high_warn,
                                                           dom->vcc_low_alarm, dom->vcc_low_warn));
  for (int k = 0; k < 4; ++k) v.thresh[k] = scaled(th[kVoltTh[k]], 10000000.f);
  v.scale_bits = kScaleBits;
  v.present = 0x12 | 0x04;
  fill_hdr(&hdrs[nh++], *vid, oper);

  if (ext) {
    const uint32_t words[2] = {(uint32_t)dom->vdm_flags[0], (uint32_t)dom->vdm_flags[1]};
    for (uint32_t i = 0; i < OPTICS_ENV_EXT_PARAMS; ++i) {
      const ExtRow &row = kExtRows[i];
      const morl_eid *id = copies.copy(rec->ext_eid[i]);
      if (id == nullptr) {
        ENV_ERR("Failed to Update extended sensor data for index - %d\n", (int)i);
        return CERR_POSIX_EINVAL;
      }
      cpmi_sensor_ext &x = b.ext[i];
      x.eid = *id;
      x.timestamp = ts;
      const float *g = dom->vdm_thresh[row.group];
      // Swaps the two entries within each half of the group, so thresh[0] comes from entry 1 and
      // thresh[1] from entry 0.
      const int order[4] = {1, 0, 3, 2};
      for (int k = 0; k < 4; ++k) x.thresh[k] = ext_value(g[order[k]], row.scale);
      x.scale_bits = kScaleBits;
      x.value = ext_value(dom->vdm_value[i], row.scale);
      x.one100 = 1;
      x.present = 0x80 | 0x100 | 0x06;
      if (some_lane_valid != 0) {
        // The negative flag_word has to be tested before it is used as an index into words.
        const uint32_t st = row.flag_word < 0 ? OPTICS_ENV_ST_NONE : status_of_bits(words[row.flag_word], row.shift);
        x.changed = update_status(&rec->ext_status[i], st);
      }
      fill_hdr(&hdrs[nh++], *id, oper);
    }
  }

  cpmi_sensor_bulk_req req;
  memset(&req, 0, sizeof req);
  // The extended buffer is always allocated, but it is announced only when the parameters are
  // present; pointer, count and present bit must agree.
  req.ext = ext ? b.ext : nullptr;
  req.ext_count = ext ? OPTICS_ENV_EXT_PARAMS : 0;
  req.temp = b.temp;
  req.temp_count = 1;
  req.volt = b.volt;
  req.volt_count = 1;
  req.bias = b.bias;
  req.bias_count = l;
  req.power = b.power;
  req.power_count = 2 * l;
  req.hdrs = hdrs;
  req.hdr_count = nh;
  req.present = (uint8_t)(CPMI_BULK_BASE | (ext ? CPMI_BULK_EXT : 0));
  // Headers, buffers and id copies are all released when this function returns, so they are valid
  // only for the duration of the call.
  const int rc = cpmi_notify_sensor_optics_bulk_data(h, &req);
  if (rc != 0) ENV_ERR("cpmi Notify bulk sensor data req fail");
  return rc;
}

int optics_env_notify_bulk(void *h, optics_env_port_ctx *rec, const optics_hw_status_alarms *dom, void *,
                           uint32_t some_lane_valid, uint32_t lanes) {
  const int rc = optics_env_build_bulk(h, rec, dom, some_lane_valid, lanes);
  if (rc != 0) ENV_ERR("Sending Optics sensor Bulk update failed");
  return rc;
}

// Sends the given code without mapping it; callers with a stored oper state go through
// optics_env_notify_entity_oper. The record only borrows the caller's id and lives on the stack
// until the call returns.
int optics_env_send_oper_state(void *h, const morl_eid *eid, uint32_t oper_state) {
  cpmi_oper_state rec;
  memset(&rec, 0, sizeof rec);
  rec.eid = *eid;
  struct timespec now;
  hostos_clock_mono_ts(&now);
  rec.oper_state = oper_state;
  rec.ts_sec = (uint32_t)now.tv_sec;
  rec.ts_nsec = (uint32_t)now.tv_nsec;
  rec.present = 0x0e;
  const cpmi_oper_state_req req{&rec, 1, 0xff};
  return cpmi_update_entity_oper_state(h, &req, nullptr);
}

// The id arrives by value but still shares the caller's storage, so the request uses its own copy,
// which is freed whether or not the send succeeds. A failed copy returns the helper's code and
// sends nothing.
int optics_env_notify_entity_oper(void *h, uint32_t oper_state, morl_eid id) {
  const uint32_t mapped = mapped_oper(oper_state);
  morl_eid copy;
  memset(&copy, 0, sizeof copy);
  const int copied = inv_util_copy_morl_eid_to_morl_eid(&id, &copy);
  if (copied != INV_UTIL_OK) {
    ENV_ERR("Inv util_copy morl_eid fail");
    return copied;
  }
  const int rc = optics_env_send_oper_state(h, &copy, mapped);
  if (rc != 0) ENV_ERR("cpmi update entity_oper_state req fail %d\n", (int)mapped);
  inv_util_free_morl_tsi(&copy);
  return rc;
}

// Sends the LED code first and the LED entity's oper state second; if the first step fails, the
// second is skipped and 22 is returned whatever the service answered.
int optics_env_notify_led(uint32_t card, void *h, optics_env_ctrl_ctx *ctrl, uint32_t port, uint32_t led_state) {
  static constexpr uint32_t kLedCodes[7] = {1, 2, 3, 4, 5, 8, 9};
  if (ctrl == nullptr || port >= OPTICS_MAX_PORTS) return CERR_POSIX_EINVAL;
  cpmi_led_status rec;
  memset(&rec, 0, sizeof rec);
  const optics_card_ctx *cr = optics_card_by_idx((int)card);
  if (cr != nullptr) {
    uint16_t pair[2] = {0, 0};
    optics_platform_get_rack_slot(cr->board_type, 0, &cr->slot, &cr->rack, pair);
    rec.eid.rack = pair[0];
    rec.eid.present = 2;
  }
  if (inv_util_copy_morl_eid_to_morl_eid(&ctrl->led_eid[port], &rec.eid) != INV_UTIL_OK) {
    ENV_ERR("Inv util_copy morl_eid fail");
    ENV_ERR("Fail to send led sensor data for port %d", (int)port);
    return CERR_POSIX_EINVAL;
  }
  rec.two40 = 2;
  // The table is indexed by the LED state and is not continuous: state 4 gives 5, state 5 gives 8,
  // state 6 gives 9, and anything from 7 on gives 0.
  rec.code = led_state < 7 ? kLedCodes[led_state] : 0;
  rec.byte56 = 14;
  const int sent = cpmi_report_led_status_data(h, &rec, nullptr);
  // Released before the result is checked, so the success and failure paths both free the copied
  // id.
  inv_util_free_morl_tsi(&rec.eid);
  if (sent != 0) {
    ENV_ERR("cpmi Notify sensor led_data req fail");
    ENV_ERR("Fail to send led sensor data for port %d", (int)port);
    return CERR_POSIX_EINVAL;
  }
  // LED ids exist for more ports than may have sensor records, so a port without one uses 0, which
  // mapped_oper turns into 1.
  const uint32_t oper = ctrl->ports != nullptr && port < ctrl->port_count ? ctrl->ports[port].oper_state : 0;
  const int rc = optics_env_notify_entity_oper(h, oper, ctrl->led_eid[port]);
  if (rc != 0) ENV_ERR("Fail to send led oper state for port %d", (int)port);
  return rc;
}

}  // extern "C"
