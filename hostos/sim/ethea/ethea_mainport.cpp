// Ethernet execution-agent host stand-in, the main-port host: the entry and the slots of a main-port agent run on
// the host thread with batches built from the interfaces a test gives, and the host's replay of what it holds.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/ethea/ethea_ctl.h"

namespace {

// Plays the host side of a main-port agent: keeps a map of the interfaces the agent has accepted,
// builds create, delete and update requests as parallel arrays, and runs the agent's slots on the
// host thread. After each slot returns, the map is brought up to date, and a replay feeds it back
// to the agent as create batches. The public calls pack a request record, run it through
// hostos_ethea_on_host and read the outcome from it. The shared mutex is not held while a slot
// runs, because the agent may call eth_intf_ea_replay from there, which takes it.
struct mp_held {
  char name[64];
  eth_intf_ea_plat_port_cfg_type settings;
};

struct mp_state {
  std::mutex mu;
  eth_intf_ea_plat_ops_type ops{};  // the host's record: written by the agent on the host thread only
  // Ordered by interface handle, so a replay presents the interfaces in ascending order.
  std::map<uint32_t, mp_held> intfs;
  uint32_t replay_batch = 16;
  uint32_t replay_fail = 0;
  size_t replays = 0;
  size_t replays_queued = 0;  // asked for, not yet started
  std::vector<hostos_ethea_mp_result> replay_results;
  std::vector<std::vector<uint8_t>> plugin_calls[HOSTOS_ETHEA_MP_HOOKS];
  hostos::ctl::fault_plan plugin_results{HOSTOS_ETHEA_MP_HOOKS};
  void (*plugin_replay)(void *) = nullptr;
};

mp_state &mp() {
  static mp_state *s = new mp_state;  // never destroyed: the host thread may run past the end of main
  return *s;
}

eth_intf_ea_plat_ops_type mp_ops_copy() {
  std::lock_guard l(mp().mu);
  return mp().ops;
}

// One create batch, built and run on the host thread; held interfaces updated from the statuses.
struct mp_create_call {
  const hostos_ethea_mp_intf *intfs;
  int32_t count;
  uint32_t null_mask;
  hostos_ethea_mp_result *out;
  bool ran = false;
};

void mp_run_create(void *p) {
  auto *c = static_cast<mp_create_call *>(p);
  eth_intf_ea_create_fn slot = mp().ops.intf_create;
  if (slot == nullptr) return;
  c->ran = true;
  // A negative count reaches the agent unchanged, but with empty arrays: count -1 gives n = 0
  // while req.count stays -1.
  const size_t n = c->count > 0 ? static_cast<size_t>(c->count) : 0;
  std::vector<uint32_t> handles(n);
  std::vector<std::array<char, 64>> names(n);
  std::vector<eth_intf_ea_plat_port_cfg_type> settings(n);
  std::vector<uint64_t> pics(n, ~uint64_t{0});
  // Seeded so that an entry the agent skips shows as unwritten; pics and locals start at all ones
  // in the same way.
  std::vector<uint32_t> status(n, HOSTOS_ETHEA_MP_UNWRITTEN);
  std::vector<uint32_t> locals(n, ~uint32_t{0});
  for (size_t i = 0; i < n; i++) {
    handles[i] = c->intfs[i].ifh;
    std::memcpy(names[i].data(), c->intfs[i].name, 64);
    settings[i] = c->intfs[i].settings;
  }
  // Each array sized to the count: a zero count hands the agent arrays it must not touch.
  auto pick = [&](uint32_t bit, auto *p) -> decltype(p) { return (c->null_mask & bit) != 0 ? nullptr : p; };
  eth_intf_ea_plat_create_req_type req{};
  req.count = c->count;
  req.handles = pick(HOSTOS_ETHEA_MP_NULL_HANDLES, handles.data());
  // A vector cannot hold raw char[64] elements, so the names are std::array, whose contiguous
  // storage is handed over in the slot's own array type.
  req.names = pick(HOSTOS_ETHEA_MP_NULL_NAMES, reinterpret_cast<const char(*)[64]>(names.data()));
  req.settings = pick(HOSTOS_ETHEA_MP_NULL_SETTINGS, settings.data());
  req.pics = pick(HOSTOS_ETHEA_MP_NULL_PICS, pics.data());
  req.status = pick(HOSTOS_ETHEA_MP_NULL_STATUS, status.data());
  req.local_ports = pick(HOSTOS_ETHEA_MP_NULL_LOCAL_PORTS, locals.data());
  slot((c->null_mask & HOSTOS_ETHEA_MP_NULL_REQUEST) != 0 ? nullptr : &req);
  std::lock_guard l(mp().mu);
  for (size_t i = 0; i < n; i++) {
    if (c->out != nullptr) c->out[i] = hostos_ethea_mp_result{status[i], locals[i], pics[i]};
    // A status of 0 makes the interface held. A refused one that is already in the map keeps its
    // old record, and of two accepted entries with one handle the later wins.
    if (status[i] == 0) {
      mp_held &h = mp().intfs[handles[i]];
      std::memcpy(h.name, names[i].data(), 64);
      h.settings = settings[i];
    }
  }
}

struct mp_delete_call {
  const hostos_ethea_mp_intf *intfs;
  uint32_t count;
  uint32_t null_mask;
  bool ran = false;
};

void mp_run_delete(void *p) {
  auto *c = static_cast<mp_delete_call *>(p);
  eth_intf_ea_delete_fn slot = mp().ops.intf_delete;
  if (slot == nullptr) return;
  c->ran = true;
  std::vector<uint32_t> handles(c->count);
  std::vector<eth_intf_ea_plat_port_cfg_type> settings(c->count);
  for (uint32_t i = 0; i < c->count; i++) {
    handles[i] = c->intfs[i].ifh;
    settings[i] = c->intfs[i].settings;
  }
  eth_intf_ea_plat_delete_req_type req{};
  req.count = c->count;
  req.handles = (c->null_mask & HOSTOS_ETHEA_MP_NULL_HANDLES) != 0 ? nullptr : handles.data();
  req.settings = (c->null_mask & HOSTOS_ETHEA_MP_NULL_SETTINGS) != 0 ? nullptr : settings.data();
  slot((c->null_mask & HOSTOS_ETHEA_MP_NULL_REQUEST) != 0 ? nullptr : &req);
  std::lock_guard l(mp().mu);
  // No status is read for a delete, so each handle leaves the map whatever the agent did, even
  // after a null request. Erasing an unknown handle does nothing.
  for (uint32_t h : handles) mp().intfs.erase(h);
}

struct mp_update_call {
  const hostos_ethea_mp_change *changes;
  int32_t count;
  uint32_t null_mask;
  uint32_t *out;
  bool ran = false;
};

void mp_run_update(void *p) {
  auto *c = static_cast<mp_update_call *>(p);
  eth_intf_ea_update_fn slot = mp().ops.intf_update;
  if (slot == nullptr) return;
  c->ran = true;
  const size_t n = c->count > 0 ? static_cast<size_t>(c->count) : 0;
  std::vector<uint32_t> handles(n);
  std::vector<eth_intf_ea_plat_port_cfg_type> fresh(n), old(n);
  std::vector<uint64_t> flags(n);
  std::vector<uint32_t> status(n, HOSTOS_ETHEA_MP_UNWRITTEN);
  for (size_t i = 0; i < n; i++) {
    handles[i] = c->changes[i].intf.ifh;
    fresh[i] = c->changes[i].intf.settings;
    // Taken from the caller and not from the map, so a test can present an old state that differs
    // from what the host holds.
    old[i] = c->changes[i].old_settings;
    flags[i] = c->changes[i].change_flags;
  }
  auto pick = [&](uint32_t bit, auto *p) -> decltype(p) { return (c->null_mask & bit) != 0 ? nullptr : p; };
  eth_intf_ea_plat_update_req_type req{};
  req.count = c->count;
  req.handles = pick(HOSTOS_ETHEA_MP_NULL_HANDLES, handles.data());
  req.new_settings = pick(HOSTOS_ETHEA_MP_NULL_SETTINGS, fresh.data());
  req.old_settings = pick(HOSTOS_ETHEA_MP_NULL_OLD, old.data());
  req.change_flags = pick(HOSTOS_ETHEA_MP_NULL_FLAGS, flags.data());
  req.status = pick(HOSTOS_ETHEA_MP_NULL_STATUS, status.data());
  slot((c->null_mask & HOSTOS_ETHEA_MP_NULL_REQUEST) != 0 ? nullptr : &req);
  std::lock_guard l(mp().mu);
  for (size_t i = 0; i < n; i++) {
    if (c->out != nullptr) c->out[i] = status[i];
    if (status[i] != 0) continue;
    // An update does not add an interface: an accepted change for a handle that is not held leaves
    // the map as it is. The held name stays too.
    if (auto it = mp().intfs.find(handles[i]); it != mp().intfs.end()) it->second.settings = fresh[i];
  }
}

// The host's replay: every interface it holds, in batches, then the end of the replay. Runs on the host thread.
void mp_run_replay(void *) {
  std::vector<hostos_ethea_mp_intf> all;
  uint32_t batch;
  {
    std::lock_guard l(mp().mu);
    // Copied out first, because mp_run_create takes the same mutex and writes to this map for the
    // interfaces the agent accepts.
    for (const auto &[ifh, h] : mp().intfs) {
      hostos_ethea_mp_intf i{};
      i.ifh = ifh;
      std::memcpy(i.name, h.name, 64);
      i.settings = h.settings;
      all.push_back(i);
    }
    // A batch of 0 would keep the loop below at its first position for ever.
    batch = std::max<uint32_t>(mp().replay_batch, 1);
    mp().replays++;
  }
  // With 35 interfaces held and a batch of 16, the agent sees 16, 16 and 3.
  for (size_t at = 0; at < all.size(); at += batch) {
    const auto n = static_cast<int32_t>(std::min<size_t>(batch, all.size() - at));
    std::vector<hostos_ethea_mp_result> out(static_cast<size_t>(n));
    mp_create_call c{&all[at], n, 0, out.data()};
    mp_run_create(&c);
    std::lock_guard l(mp().mu);
    mp().replay_results.insert(mp().replay_results.end(), out.begin(), out.end());
  }
  static int end_arg = 1;  // the slot wants a non-null argument
  if (eth_intf_ea_replay_end_fn end = mp().ops.replay_end) end(&end_arg);
  std::lock_guard l(mp().mu);
  mp().replays_queued--;  // only now: an unload waits for the whole replay
}

}  // namespace

extern "C" {

// The record starts as prefill, or zeroed, so the caller can compare afterwards what the entry
// wrote. In null_mask, bit 0 withholds the handles and bit 1 the record, so 3 passes neither. A
// return of 0 says that the entry ran, not that it succeeded.
int hostos_ethea_mp_init(const eth_intf_ea_plat_ops_type *prefill, uint32_t null_mask) {
  return hostos::c_entry([&]() -> int {
    eth_intf_ea_plat_init_fn entry = hostos_ethea_mp_entry();
    if (entry == nullptr) return ENOENT;
    {
      std::lock_guard l(mp().mu);
      mp().ops = prefill != nullptr ? *prefill : eth_intf_ea_plat_ops_type{};
    }
    struct call {
      eth_intf_ea_plat_init_fn entry;
      uint32_t null_mask;
    } c{entry, null_mask};
    return hostos_ethea_on_host(
        [](void *p) {
          auto *k = static_cast<call *>(p);
          // Lives for this call only: an agent that needs the values later must copy them out.
          eth_intf_ea_plat_handles_type handles{hostos_ethea_host_evm(), HOSTOS_ETHEA_MP_PD_HDL};
          k->entry((k->null_mask & 1u) != 0 ? nullptr : &handles, (k->null_mask & 2u) != 0 ? nullptr : &mp().ops);
        },
        &c) == 0
               ? 0
               : EIO;
  });
}

void hostos_ethea_mp_ops(eth_intf_ea_plat_ops_type *out) {
  if (out != nullptr) *out = mp_ops_copy();
}

// EIO means the host thread could not run the batch, ENOENT that it found no create slot. Zero
// says only that the slot was called; the agent's answers for each interface are in out.
int hostos_ethea_mp_create(const hostos_ethea_mp_intf *intfs, int32_t count, uint32_t null_mask,
                           hostos_ethea_mp_result *out) {
  return hostos::c_entry([&]() -> int {
    if (count > 0 && intfs == nullptr) return EINVAL;
    mp_create_call c{intfs, count, null_mask, out};
    if (hostos_ethea_on_host(mp_run_create, &c) != 0) return EIO;
    return c.ran ? 0 : ENOENT;
  });
}

int hostos_ethea_mp_delete(const hostos_ethea_mp_intf *intfs, uint32_t count, uint32_t null_mask) {
  return hostos::c_entry([&]() -> int {
    if (count > 0 && intfs == nullptr) return EINVAL;
    mp_delete_call c{intfs, count, null_mask};
    if (hostos_ethea_on_host(mp_run_delete, &c) != 0) return EIO;
    return c.ran ? 0 : ENOENT;
  });
}

int hostos_ethea_mp_update(const hostos_ethea_mp_change *changes, int32_t count, uint32_t null_mask,
                           uint32_t *status) {
  return hostos::c_entry([&]() -> int {
    if (count > 0 && changes == nullptr) return EINVAL;
    mp_update_call c{changes, count, null_mask, status};
    if (hostos_ethea_on_host(mp_run_update, &c) != 0) return EIO;
    return c.ran ? 0 : ENOENT;
  });
}

void hostos_ethea_mp_forget(uint32_t ifh) {
  std::lock_guard l(mp().mu);
  mp().intfs.erase(ifh);
}

// Stores the interface without calling the agent, replacing a record with the same handle; the
// next replay then presents it.
int hostos_ethea_mp_hold(const hostos_ethea_mp_intf *intf) {
  return hostos::c_entry([&]() -> int {
    if (intf == nullptr) return EINVAL;
    std::lock_guard l(mp().mu);
    mp_held &h = mp().intfs[intf->ifh];
    std::memcpy(h.name, intf->name, sizeof h.name);
    h.settings = intf->settings;
    return 0;
  });
}

// A which of 0 picks get_oper_data, any other value get_pfc_mib_data. The five pointers pass
// through untouched, and result is written only when the slot ran.
int hostos_ethea_mp_oper(int which, void *req, void *a2, void *a3, void *a4, void *a5, uint32_t *result) {
  return hostos::c_entry([&]() -> int {
    struct call {
      eth_intf_ea_oper_fn slot;
      void *args[5];
      uint32_t result;
    } c{};
    {
      std::lock_guard l(mp().mu);
      c.slot = which == 0 ? mp().ops.get_oper_data : mp().ops.get_pfc_mib_data;
    }
    if (c.slot == nullptr) return ENOENT;
    c.args[0] = req, c.args[1] = a2, c.args[2] = a3, c.args[3] = a4, c.args[4] = a5;
    if (hostos_ethea_on_host(
            [](void *p) {
              auto *k = static_cast<call *>(p);
              k->result = k->slot(k->args[0], k->args[1], k->args[2], k->args[3], k->args[4]);
            },
            &c) != 0)
      return EIO;
    if (result != nullptr) *result = c.result;
    return 0;
  });
}

size_t hostos_ethea_mp_held(void) {
  std::lock_guard l(mp().mu);
  return mp().intfs.size();
}

void hostos_ethea_mp_set_replay_batch(uint32_t size) {
  std::lock_guard l(mp().mu);
  mp().replay_batch = size;
}

void hostos_ethea_mp_fail_replay(uint32_t code) {
  std::lock_guard l(mp().mu);
  mp().replay_fail = code;
}

size_t hostos_ethea_mp_replays(void) {
  std::lock_guard l(mp().mu);
  return mp().replays;
}

// Returns the total kept since the last reset, not the number copied: with 35 results and max 10,
// it copies 10 and returns 35. A null out asks for the total alone.
size_t hostos_ethea_mp_replay_results(hostos_ethea_mp_result *out, size_t max) {
  std::lock_guard l(mp().mu);
  const size_t n = std::min(max, mp().replay_results.size());
  if (out != nullptr) std::copy_n(mp().replay_results.begin(), n, out);
  return mp().replay_results.size();
}

uint32_t eth_intf_ea_replay(void *pd_hdl) {
  return hostos::c_entry_or<uint32_t>(ENOMEM, EFAULT, [&]() -> uint32_t {
    {
      std::lock_guard l(mp().mu);
      // A code set by hostos_ethea_mp_fail_replay comes before the handle check and stays until it
      // is changed or reset, so repeated requests fail alike.
      if (mp().replay_fail != 0) return mp().replay_fail;
    }
    if (pd_hdl != HOSTOS_ETHEA_MP_PD_HDL) return EINVAL;
    // Asked from the agent's own slot: the replay runs after that call returns, as the host queues it.
    std::lock_guard l(mp().mu);
    // Posted and counted under one lock: mp_run_replay needs the same mutex before it counts down,
    // so a replay that starts at once cannot take the unsigned replays_queued below 0.
    if (hostos_evm_post(hostos_ethea_host_evm(), mp_run_replay, nullptr) != 0) return static_cast<uint32_t>(EIO);
    mp().replays_queued++;
    return 0u;
  });
}

// Keeps a copy of the bytes for the test to read, then answers with the scripted result, or 0 when
// there is none to take. A null pointer gives an empty record whatever len says.
uint32_t hostos_ethea_mp_plugin_call(int hook, const void *bytes, size_t len) {
  return hostos::c_entry_or<uint32_t>(ENOMEM, EFAULT, [&]() -> uint32_t {
    if (hook < 0 || hook >= HOSTOS_ETHEA_MP_HOOKS) return EINVAL;
    const auto *p = static_cast<const uint8_t *>(bytes);
    std::lock_guard l(mp().mu);
    mp().plugin_calls[hook].emplace_back(p, p + (p != nullptr ? len : 0));
    return static_cast<uint32_t>(mp().plugin_results.take(hook).value_or(0));
  });
}

int hostos_ethea_mp_plugin_script(int hook, uint32_t result, int skip, int count) {
  if (hook < 0 || hook >= HOSTOS_ETHEA_MP_HOOKS) return EINVAL;
  std::lock_guard l(mp().mu);
  return mp().plugin_results.arm(hook, HOSTOS_CTL_ANY, static_cast<int>(result), skip, count);
}

size_t hostos_ethea_mp_plugin_calls(int hook) {
  if (hook < 0 || hook >= HOSTOS_ETHEA_MP_HOOKS) return 0;
  std::lock_guard l(mp().mu);
  return mp().plugin_calls[hook].size();
}

// Returns the full size of the record, or -1 if there is none: 24 bytes read with cap 16 copies 16
// and returns 24.
int64_t hostos_ethea_mp_plugin_call_get(int hook, size_t index, void *buf, size_t cap) {
  if (hook < 0 || hook >= HOSTOS_ETHEA_MP_HOOKS) return -1;
  std::lock_guard l(mp().mu);
  if (index >= mp().plugin_calls[hook].size()) return -1;
  const auto &b = mp().plugin_calls[hook][index];
  if (buf != nullptr && !b.empty()) std::memcpy(buf, b.data(), std::min(cap, b.size()));
  return static_cast<int64_t>(b.size());
}

void hostos_ethea_mp_plugin_keep_replay(void (*replay)(void *)) {
  std::lock_guard l(mp().mu);
  mp().plugin_replay = replay;
}

// The pointer is copied out and the mutex released before the call, because this thread then waits
// for plug-in code that may need the same mutex.
int hostos_ethea_mp_plugin_replay(void) {
  void (*replay)(void *);
  {
    std::lock_guard l(mp().mu);
    replay = mp().plugin_replay;
  }
  if (replay == nullptr) return ENOENT;
  return hostos_ethea_on_host([](void *p) { reinterpret_cast<void (*)(void *)>(p)(nullptr); },
                              reinterpret_cast<void *>(replay)) == 0
             ? 0
             : EIO;
}

}  // extern "C"

// Needs a caller off the host thread: on it, the empty call runs in place and waits for nothing
// queued. The limit of 8 rounds keeps an agent that asks for a new replay each time from holding
// up an unload for ever.
void hostos_ethea_mp_drain() {
  // Each round trip runs what the host thread had queued before it (and orders its writes before the unload); a
  // replay may end by asking for another (a delete-all does).
  for (int round = 0; round < 8; round++) {
    if (hostos_ethea_on_host([](void *) {}, nullptr) != 0) return;
    std::lock_guard l(mp().mu);
    if (mp().replays_queued == 0) return;
  }
}

// Leaves replays_queued alone: a replay still in the queue counts down when it ends, and from 0
// the unsigned counter would wrap. The agent's ops stay installed too.
void hostos_ethea_mp_reset() {
  std::lock_guard l(mp().mu);
  mp().intfs.clear();
  mp().replay_batch = 16;
  mp().replay_fail = 0;
  mp().replays = 0;
  mp().replay_results.clear();
  for (auto &c : mp().plugin_calls) c.clear();
  mp().plugin_results.clear();
  mp().plugin_replay = nullptr;
}
