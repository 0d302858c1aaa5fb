// EVPN split-horizon objects the layer holds, kept from the calls it answered 0: local labels of main ports,
// remote labels of peers and remote peer ids. Tests read them as hardware state, not only as calls.
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "hostos/sim/l2hal/l2hal_ctl.h"
#include "hostos/sim/l2hal/l2hal_engine.h"

namespace {

// Words the layer reads from the records by layout: a main port's local label and interface, an SHG's peer,
// remote label and parent interface.
constexpr size_t kMainLabel = 36, kMainIfh = 40, kShgPeer = 20, kShgLabel = 24, kShgIfh = 28;
constexpr uint64_t kActionDelete = 2;

struct evpn_state {
  std::mutex mu;
  std::map<const void *, hostos::l2hal::shl_object> local, remote;
  std::map<uint32_t, uint32_t> peer_ids;
};

evpn_state &ev() {
  static evpn_state *s = new evpn_state;
  return *s;
}

uint32_t word_at(uint64_t record, size_t off) {
  uint32_t w = 0;
  std::memcpy(&w, reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(record)) + off, sizeof w);
  return w;
}

hostos::l2hal::shl_object local_of(uint64_t record) {
  return {reinterpret_cast<const void *>(record), word_at(record, kMainIfh), 0, word_at(record, kMainLabel)};
}
hostos::l2hal::shl_object remote_of(uint64_t record) {
  return {reinterpret_cast<const void *>(record), word_at(record, kShgIfh), word_at(record, kShgPeer),
          word_at(record, kShgLabel)};
}

enum class op { none, create, update, remove };
using table = std::map<const void *, hostos::l2hal::shl_object>;

void apply(table &t, op o, const hostos::l2hal::shl_object &obj) {
  if (o == op::create) {
    t[obj.record] = obj;
  } else if (o == op::update) {
    // An update changes an object the layer holds; it makes none.
    if (auto it = t.find(obj.record); it != t.end()) it->second = obj;
  } else if (o == op::remove) {
    t.erase(obj.record);
  }
}

op op_of(std::string_view name, std::string_view stem) {
  if (name.substr(0, stem.size()) != stem) return op::none;
  const std::string_view rest = name.substr(stem.size());
  if (rest == "create") return op::create;
  if (rest == "update") return op::update;
  if (rest == "delete") return op::remove;
  return op::none;
}

}  // namespace

void hostos_l2hal_evpn_track(const char *name, const std::vector<uint64_t> &args, uint64_t result) {
  if (result != 0 || args.size() < 2 || args[1] == 0) return;
  const std::string_view n(name);
  evpn_state &s = ev();
  std::lock_guard lock(s.mu);
  if (const op o = op_of(n, "dnx_l2fib_l2evpnactlocalshl_"); o != op::none) {
    apply(s.local, o, local_of(args[1]));
  } else if (const op r = op_of(n, "dnx_l2fib_l2evpnactremoteshl_"); r != op::none) {
    apply(s.remote, r, remote_of(args[1]));
  } else if (n == "dnx_l2fib_l2evpnactremote_ves_shl_update") {
    // The VES form carries its operation in the action: a delete removes the label, any other sets it.
    const hostos::l2hal::shl_object obj = remote_of(args[1]);
    apply(s.remote, args[0] == kActionDelete ? op::remove : op::create, obj);
  } else if (const op p = op_of(n, "dnx_l2fib_l2evpnactremotepeerid_"); p != op::none) {
    const auto peer = static_cast<uint32_t>(args[1]);
    if (p == op::create) {
      s.peer_ids[peer]++;
    } else if (auto it = s.peer_ids.find(peer); it != s.peer_ids.end() && --it->second == 0) {
      s.peer_ids.erase(it);
    }
  }
}

void hostos_l2hal_evpn_reset() {
  evpn_state &s = ev();
  std::lock_guard lock(s.mu);
  s.local.clear();
  s.remote.clear();
  s.peer_ids.clear();
}

namespace hostos::l2hal {

namespace {
std::vector<shl_object> values(const table &t) {
  std::vector<shl_object> out;
  for (const auto &[rec, obj] : t) out.push_back(obj);
  return out;
}
}  // namespace

std::vector<shl_object> local_shl_objects() {
  std::lock_guard lock(ev().mu);
  return values(ev().local);
}

std::vector<shl_object> remote_shl_objects() {
  std::lock_guard lock(ev().mu);
  return values(ev().remote);
}

std::map<uint32_t, uint32_t> peer_id_objects() {
  std::lock_guard lock(ev().mu);
  return ev().peer_ids;
}

}  // namespace hostos::l2hal
