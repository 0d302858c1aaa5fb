// Coherent-module SDK stand-in (see cohsdk.h and cohsdk_ctl.h).
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/sim/cohsdk/cohsdk_ctl.h"

// These records cross the SDK boundary and are kept as raw bytes for coh_sdk_ctl_last, so a change
// in size or padding must stop the build.
static_assert(sizeof(coh_sdk_device_record) == 74, "device record layout");
static_assert(offsetof(coh_sdk_device_record, i2c_write) == 21 && offsetof(coh_sdk_device_record, port) == 37 &&
                  offsetof(coh_sdk_device_record, slot) == 45 && offsetof(coh_sdk_device_record, vendor) == 73,
              "device record offsets");
static_assert(sizeof(coh_sdk_laser_rec) == 6, "laser record");
static_assert(sizeof(coh_sdk_traffic_rec) == 36, "traffic record");
static_assert(sizeof(coh_sdk_perf_mon_rec) == 12, "perf-mon record");
// With the 48-byte threshold record, this makes up the 160-byte block kept for a configuration
// update.
static_assert(sizeof(coh_sdk_cfg_rec) == 112 && offsetof(coh_sdk_cfg_rec, flags) == 108, "configuration record");
static_assert(sizeof(coh_sdk_thr_rec) == 48 && offsetof(coh_sdk_thr_rec, flags) == 36, "threshold record");
static_assert(sizeof(coh_sdk_cdb_rec) == 40 && offsetof(coh_sdk_cdb_rec, result_len) == 36, "CDB record");

namespace {

struct Sdk {
  std::mutex mu;
  coh_sdk_print_fn print = nullptr;
  std::map<uint32_t, coh_sdk_device_record> devices;
  hostos::ctl::fault_plan faults{COH_SDK_CALL_COUNT};
  hostos::ctl::call_log<> calls{COH_SDK_CALL_COUNT, 1024};  // counts, and the calls in order
  // Indexed by call number; an entry stays empty for calls that pass no record to enter.
  std::array<std::vector<uint8_t>, COH_SDK_CALL_COUNT> last;
  // Keyed by slot, independently of devices: a state can be set for a slot without a device, and
  // deleting the device keeps the list.
  std::map<uint32_t, std::vector<uint8_t>> lasers;
  uint32_t qsfp_type = 1;
  // Copies in and out use size() as the byte count, so these vectors must keep their full length.
  std::vector<uint8_t> cfg = std::vector<uint8_t>(COH_SDK_CFG_OUT_SIZE), thr = std::vector<uint8_t>(COH_SDK_THR_OUT_SIZE),
                       pm = std::vector<uint8_t>(COH_SDK_PM_SIZE);
  std::array<uint32_t, COH_SDK_ALARM_WORDS> alarms{};
  std::array<uint32_t, COH_SDK_FLAG_WORDS> flags{};
  std::array<uint8_t, COH_SDK_INVENTORY_SIZE> inventory{};
  std::string debug_text = "coherent sdk debug\n";
  uint32_t cdb_len = 0;

  // Records the call; the injected failure code when one is due. The record's copy is made before the call is
  // noted, so that out of memory (thrown) the call leaves no trace.
  int enter(int call, const void *rec = nullptr, size_t len = 0) {
    std::vector<uint8_t> copy;
    if (rec) copy.assign(static_cast<const uint8_t *>(rec), static_cast<const uint8_t *>(rec) + len);
    calls.note(call, {call});
    // The swap can't throw, so once the call is noted its record is kept as well. A call without a
    // record leaves the earlier bytes alone.
    if (rec) last[size_t(call)].swap(copy);
    // Taken after noting, so a call that fails by injection is still counted and its record kept.
    // 0 lets the caller go on.
    return faults.take(call).value_or(0);
  }
};

Sdk &sdk() {
  // Built on first use, so code that runs during static initialisation still gets a constructed
  // object.
  static Sdk s;
  return s;
}

using Lock = std::lock_guard<std::mutex>;

}  // namespace

extern "C" {

// Every call runs through hostos::c_entry: out of memory ENOMEM, and the call leaves no trace (not noted, no
// device, laser state or record kept).

int coh_sdk_init(int, coh_sdk_print_fn print) {
  return hostos::c_entry([&]() -> int {
    Sdk &s = sdk();
    Lock g(s.mu);
    if (int rc = s.enter(COH_SDK_INIT)) return rc;
    // Reached only without an injected failure; otherwise the earlier callback stays in place.
    s.print = print;
    return 0;
  });
}

int coh_sdk_device_create(const coh_sdk_device_record *rec) {
  // A null record is refused before enter, so the call is neither counted nor able to use up an
  // injected failure.
  if (!rec) return EINVAL;
  return hostos::c_entry([&]() -> int {
    Sdk &s = sdk();
    Lock g(s.mu);
    const uint32_t slot = rec->slot;  // packed: read by value
    auto found = s.devices.find(slot);
    // For a new slot the map node is allocated before the call is noted, since inserting a ready
    // node needs no memory. A known slot needs no node, because its record is overwritten in
    // place.
    auto made = found == s.devices.end() ? hostos::c_entry_node<decltype(s.devices)>(slot, *rec)
                                         : decltype(s.devices)::node_type{};
    if (int rc = s.enter(COH_SDK_DEVICE_CREATE, rec, sizeof *rec)) return rc;
    if (made)
      s.devices.insert(std::move(made));
    else
      found->second = *rec;
    return 0;
  });
}

int coh_sdk_device_delete(uint32_t slot) {
  return hostos::c_entry([&]() -> int {
    Sdk &s = sdk();
    Lock g(s.mu);
    if (int rc = s.enter(COH_SDK_DEVICE_DELETE, &slot, sizeof slot)) return rc;
    // An unknown slot gives ENODEV, yet the call has been noted by then.
    return s.devices.erase(slot) ? 0 : ENODEV;
  });
}

// One scripted type answers for every slot, whether or not a device was created there.
int coh_sdk_get_qsfp_type(uint32_t slot, uint32_t *type) {
  if (!type) return EINVAL;
  return hostos::c_entry([&]() -> int {
    Sdk &s = sdk();
    Lock g(s.mu);
    if (int rc = s.enter(COH_SDK_GET_QSFP_TYPE, &slot, sizeof slot)) return rc;
    *type = s.qsfp_type;
    return 0;
  });
}

int coh_sdk_module_set_laser(const coh_sdk_laser_rec *rec) {
  if (!rec) return EINVAL;
  return hostos::c_entry([&]() -> int {
    Sdk &s = sdk();
    Lock g(s.mu);
    const uint32_t slot = rec->slot;
    auto found = s.lasers.find(slot);
    auto made = found == s.lasers.end() ? hostos::c_entry_node<decltype(s.lasers)>(slot, std::vector<uint8_t>{})
                                        : decltype(s.lasers)::node_type{};
    // Refers to the list inside the new, still detached node or to the one already in the map, so
    // the steps below serve both cases.
    std::vector<uint8_t> &states = made ? made.mapped() : found->second;
    // With room for one more reserved here, the push_back after enter can't run out of memory.
    states.reserve(states.size() + 1);  // the state's room before the call is noted
    if (int rc = s.enter(COH_SDK_SET_LASER, rec, sizeof *rec)) return rc;
    states.push_back(rec->state);
    // On an injected failure this isn't reached and the node is dropped, so a new slot still has
    // no entry.
    if (made) s.lasers.insert(std::move(made));
    return 0;
  });
}

int coh_sdk_module_config_traffic(const coh_sdk_traffic_rec *rec) {
  if (!rec) return EINVAL;
  return hostos::c_entry([&]() -> int {
    Sdk &s = sdk();
    Lock g(s.mu);
    // Recording is the whole effect: the result is 0 or the injected code, and a test reads the
    // traffic record back with coh_sdk_ctl_last.
    return s.enter(COH_SDK_CONFIG_TRAFFIC, rec, sizeof *rec);
  });
}

int coh_sdk_module_config_perf_mon(const coh_sdk_perf_mon_rec *rec) {
  if (!rec) return EINVAL;
  return hostos::c_entry([&]() -> int {
    Sdk &s = sdk();
    Lock g(s.mu);
    return s.enter(COH_SDK_CONFIG_PERF_MON, rec, sizeof *rec);
  });
}

int coh_sdk_module_cfg_and_thresholds_update(uint32_t, const coh_sdk_cfg_rec *cfg, const coh_sdk_thr_rec *thr) {
  return hostos::c_entry([&]() -> int {
    // Zeroed so that a missing part reads as zeros. The thresholds start at byte 112 even when cfg
    // is null.
    uint8_t both[sizeof(coh_sdk_cfg_rec) + sizeof(coh_sdk_thr_rec)] = {};
    if (cfg) std::memcpy(both, cfg, sizeof *cfg);
    if (thr) std::memcpy(both + sizeof *cfg, thr, sizeof *thr);
    Sdk &s = sdk();
    Lock g(s.mu);
    return s.enter(COH_SDK_CFG_THR_UPDATE, both, sizeof both);
  });
}

int coh_sdk_handle_cdb_cmd(uint32_t, coh_sdk_cdb_rec *rec) {
  if (!rec) return EINVAL;
  return hostos::c_entry([&]() -> int {
    Sdk &s = sdk();
    Lock g(s.mu);
    // Keeps the record as it came in, before result_len is overwritten below.
    if (int rc = s.enter(COH_SDK_HANDLE_CDB, rec, sizeof *rec)) return rc;
    rec->result_len = s.cdb_len;
    return 0;
  });
}

int coh_sdk_read_write_reg(uint32_t slot, uint32_t, uint32_t page, uint32_t offset, uint32_t len, uint8_t *buf,
                           uint32_t is_read) {
  if (!buf || !len || offset > 255 || offset + len > 256 || page > 255) return EINVAL;
  return hostos::c_entry([&]() -> int {
    coh_sdk_device_record d;
    {
      Sdk &s = sdk();
      Lock g(s.mu);
      // No record is passed, so these calls show up in the counts and the sequence but not in
      // coh_sdk_ctl_last.
      if (int rc = s.enter(COH_SDK_READ_WRITE_REG)) return rc;
      auto it = s.devices.find(slot);
      if (it == s.devices.end()) return ENODEV;
      // Copied so that the callbacks below run without the lock. One that called back into the SDK
      // would otherwise deadlock, and the record stays usable if the slot is deleted meanwhile.
      d = it->second;
    }
    // The SDK does its own paging over the module callbacks.
    if (offset + len > 128) {
      // Bytes from 128 up are paged, so the page goes into byte 127 first. Offset 126 with length
      // 4 ends at 130 and selects the page; offset 0 with length 128 stays in the lower half and
      // doesn't. If the selection fails, the access itself is not tried.
      uint8_t p = uint8_t(page);
      if (int rc = d.i2c_write(d.port, 127, 1, &p)) return rc;
    }
    return is_read ? d.i2c_read(d.port, offset, len, buf) : d.i2c_write(d.port, offset, len, buf);
  });
}

int coh_sdk_module_get_debug_info(uint32_t, char *buf, uint32_t space, uint32_t *len) {
  return hostos::c_entry([&]() -> int {
    Sdk &s = sdk();
    Lock g(s.mu);
    if (int rc = s.enter(COH_SDK_GET_DEBUG_INFO)) return rc;
    uint32_t n = 0;
    if (buf && space) {
      // Leaves room for the terminator: a 19-character text with space 8 copies 7 characters and a
      // NUL. Space 0 is kept out above because space - 1 would wrap.
      n = uint32_t(s.debug_text.size() < space - 1 ? s.debug_text.size() : space - 1);
      std::memcpy(buf, s.debug_text.data(), n);
      buf[n] = '\0';
    }
    // Gets the number of characters copied, without the terminator, and 0 when there was no
    // buffer.
    if (len) *len = n;
    return 0;
  });
}

int coh_sdk_get_hw_cfg_alarms_pm_data(uint32_t, void *cfg, void *thr, void *extra, void *pm, uint32_t *alarms,
                                      uint32_t *flags) {
  return hostos::c_entry([&]() -> int {
    Sdk &s = sdk();
    Lock g(s.mu);
    if (int rc = s.enter(COH_SDK_GET_HW_PM)) return rc;
    // Each output is optional, but one that is given must have room for the full block, as no size
    // is passed.
    if (cfg) std::memcpy(cfg, s.cfg.data(), s.cfg.size());
    if (thr) std::memcpy(thr, s.thr.data(), s.thr.size());
    // Has no scripted source, so it reads as zeros.
    if (extra) std::memset(extra, 0, COH_SDK_EXTRA_OUT_SIZE);
    if (pm) std::memcpy(pm, s.pm.data(), s.pm.size());
    if (alarms) std::memcpy(alarms, s.alarms.data(), sizeof s.alarms);
    if (flags) std::memcpy(flags, s.flags.data(), sizeof s.flags);
    return 0;
  });
}

int coh_sdk_get_inventory_info(uint32_t, void *inventory) {
  if (!inventory) return EINVAL;
  return hostos::c_entry([&]() -> int {
    Sdk &s = sdk();
    Lock g(s.mu);
    if (int rc = s.enter(COH_SDK_GET_INVENTORY)) return rc;
    std::memcpy(inventory, s.inventory.data(), s.inventory.size());
    return 0;
  });
}

int coh_sdk_set_sim_alarms(uint32_t, const void *alarms) {
  if (!alarms) return EINVAL;
  return hostos::c_entry([&]() -> int {
    Sdk &s = sdk();
    Lock g(s.mu);
    // The pointer carries no length, so the caller must supply COH_SDK_SIM_ALARM_SIZE readable
    // bytes.
    return s.enter(COH_SDK_SET_SIM_ALARMS, alarms, COH_SDK_SIM_ALARM_SIZE);
  });
}

int coh_sdk_get_firmware_update_progress(uint32_t slot, void *, void *, void *) {
  return hostos::c_entry([&]() -> int {
    Sdk &s = sdk();
    Lock g(s.mu);
    // The three output pointers are ignored, so a caller's buffers stay unwritten even on success.
    return s.enter(COH_SDK_FW_PROGRESS, &slot, sizeof slot);
  });
}

// ---- control ----

void hostos_cohsdk_ctl_reset(void) {
  Sdk &s = sdk();
  Lock g(s.mu);
  s.devices.clear();
  s.calls.clear();
  for (auto &l : s.last) l.clear();
  s.lasers.clear();
  s.faults.clear();
  s.qsfp_type = 1;
  // Filled rather than cleared, because the copies rely on the vectors' size.
  std::fill(s.cfg.begin(), s.cfg.end(), 0);
  std::fill(s.thr.begin(), s.thr.end(), 0);
  std::fill(s.pm.begin(), s.pm.end(), 0);
  s.alarms.fill(0);
  s.flags.fill(0);
  s.inventory.fill(0);
  s.debug_text = "coherent sdk debug\n";
  s.cdb_len = 0;
}

int hostos_cohsdk_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  if (key != HOSTOS_CTL_ANY) return EINVAL;  // no call of the SDK has a key
  return sdk().faults.arm(op, key, err, skip, count);
}

uint64_t hostos_cohsdk_ctl_calls(int op) { return sdk().calls.calls(op); }

size_t coh_sdk_ctl_sequence(int *calls, size_t cap) {
  const auto seq = sdk().calls.entries();
  size_t n = seq.size() < cap ? seq.size() : cap;
  for (size_t i = 0; i < n && calls; ++i) calls[i] = seq[i].op;
  // A null array asks for the number of logged calls, so a caller can size its buffer first. With
  // 5 logged and cap 2, the first two are copied and 2 is returned.
  return calls ? n : seq.size();
}

size_t coh_sdk_ctl_last(int call, void *out, size_t cap) {
  if (call < 0 || call >= COH_SDK_CALL_COUNT) return 0;
  Sdk &s = sdk();
  Lock g(s.mu);
  const auto &l = s.last[size_t(call)];
  if (out) std::memcpy(out, l.data(), l.size() < cap ? l.size() : cap);
  // The full length, even when less was copied: a 74-byte device record with cap 16 copies 16
  // bytes and returns 74.
  return l.size();
}

size_t coh_sdk_ctl_laser_states(uint32_t slot, uint8_t *states, size_t cap) {
  Sdk &s = sdk();
  Lock g(s.mu);
  // Looked up, never made: asking changes nothing (and an empty list copies nothing).
  auto it = s.lasers.find(slot);
  if (it == s.lasers.end()) return 0;
  const auto &l = it->second;
  if (states && !l.empty()) std::memcpy(states, l.data(), l.size() < cap ? l.size() : cap);
  return l.size();
}

void coh_sdk_ctl_set_qsfp_type(uint32_t type) {
  Sdk &s = sdk();
  Lock g(s.mu);
  s.qsfp_type = type;
}

void coh_sdk_ctl_set_hw_pm(const void *cfg, const void *thr, const void *pm, const uint32_t *alarms,
                           const uint32_t *flags) {
  Sdk &s = sdk();
  Lock g(s.mu);
  // A null argument keeps what was scripted before; one that is given must cover the whole block.
  if (cfg) std::memcpy(s.cfg.data(), cfg, s.cfg.size());
  if (thr) std::memcpy(s.thr.data(), thr, s.thr.size());
  if (pm) std::memcpy(s.pm.data(), pm, s.pm.size());
  if (alarms) std::memcpy(s.alarms.data(), alarms, sizeof s.alarms);
  if (flags) std::memcpy(s.flags.data(), flags, sizeof s.flags);
}

void coh_sdk_ctl_set_inventory(const void *inventory) {
  if (!inventory) return;
  Sdk &s = sdk();
  Lock g(s.mu);
  std::memcpy(s.inventory.data(), inventory, s.inventory.size());
}

void coh_sdk_ctl_set_debug_text(const char *text) {
  Sdk &s = sdk();
  Lock g(s.mu);
  s.debug_text = text ? text : "";
}

void coh_sdk_ctl_set_cdb_result_len(uint32_t len) {
  Sdk &s = sdk();
  Lock g(s.mu);
  // Stays in force for later CDB commands until it is set again or reset.
  s.cdb_len = len;
}

int coh_sdk_ctl_device(uint32_t slot, coh_sdk_device_record *out) {
  Sdk &s = sdk();
  Lock g(s.mu);
  auto it = s.devices.find(slot);
  if (it == s.devices.end()) return ENOENT;
  // Hands out a copy, so the caller can use the callbacks after the lock is released. A null out
  // just tests whether the slot exists.
  if (out) *out = it->second;
  return 0;
}

int coh_sdk_ctl_i2c_read(uint32_t slot, uint32_t offset, uint32_t len, uint8_t *buf) {
  coh_sdk_device_record d;
  // The lookup releases the lock before the callback runs. Unlike coh_sdk_read_write_reg, this
  // neither notes a call nor selects a page, so the offset reaches the callback unchanged.
  if (coh_sdk_ctl_device(slot, &d)) return ENOENT;
  return d.i2c_read(d.port, offset, len, buf);
}

int coh_sdk_ctl_pins(uint32_t slot, uint32_t *status, uint32_t *ctrl) {
  coh_sdk_device_record d;
  if (coh_sdk_ctl_device(slot, &d)) return ENOENT;
  int rc = d.read_status_pin(d.port, status);
  if (!rc) rc = d.read_ctrl_pin(d.port, ctrl);
  // Changes the device, unlike the two reads. It comes last so that *ctrl holds the value from
  // before the write, and a failed read skips it.
  if (!rc) rc = d.write_ctrl_pin(d.port, 1);
  return rc;
}

void coh_sdk_ctl_print(int level, const char *text) {
  coh_sdk_print_fn p;
  {
    Sdk &s = sdk();
    Lock g(s.mu);
    // Copied out so that the callback runs unlocked and may call the SDK itself.
    p = s.print;
  }
  // The text goes in as an argument, not as the format, so a percent sign in it is printed as it
  // stands. Nothing happens until an init has supplied a callback.
  if (p && text) p(level, "%s", text);
}

}  // extern "C"

HOSTOS_CTL_REGISTER(cohsdk, hostos_cohsdk_ctl_reset)
