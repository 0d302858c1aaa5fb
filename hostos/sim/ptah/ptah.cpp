// PTAH alarm library stand-in: inits, ports, bitmaps, thresholds and polls kept in process, for tests.
#include "hostos/ptah/ptah.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/ptah/ptah_ctl.h"

namespace {

struct Port {
  hostos_ptah_port pub{};
};

// Library-side data per handle, kept apart from the ports: it can be seeded for a handle that has
// no port, and deleting the port leaves it in place. Entries appear on first use, with zeroed
// contents.
struct LibData {
  ptah_bmap kind1{}, kind6{};
  std::vector<uint8_t> area;
  // Tells a seeded readback from an untouched one, for which ptah_al_get_tca_thresholds answers
  // with the defaults.
  bool has_readback = false;
  ptah_tca_thresholds readback{};
  // What the caller registered, held apart from readback: registering thresholds does not change
  // what a later get returns.
  ptah_tca_thresholds registered{};
  uint32_t registrations = 0;
  uint8_t cur_vals[PTAH_TCA_VALS_SIZE] = {};
  uint32_t cur_vals_count = 0;
};

// mu guards the fields, and the ptah_al_ calls that use this state also enter ctl while holding
// it, so an injected failure and the state it leaves are seen as one step.
struct State {
  std::mutex mu;
  hostos::ctl::control ctl{HOSTOS_PTAH_OP_COUNT};
  uint64_t last_ns = 0;
  // Only appended to until a reset, so an init's position serves as its identity in queued polls.
  std::vector<hostos_ptah_init> inits;
  std::map<uint32_t, Port> ports;
  std::map<uint32_t, LibData> lib;
  uint32_t resyncs = 0;
};

State &st() {
  static State *s = new State;  // never destroyed: callers may run while the process exits
  return *s;
}

// One call: counted, then maybe failed by an injection for its handle.
std::optional<int> enter(State &s, int op, uint64_t key = hostos::ctl::any) { return s.ctl.enter(op, key); }

// The lock must be held, and the pointer is good only until the port is erased or the lock is
// released.
Port *port_of(State &s, uint32_t ifh) {
  auto it = s.ports.find(ifh);
  return it == s.ports.end() ? nullptr : &it->second;
}

// A poll handed to the owning manager: the init's index and the handle packed in the event's context word.
void run_poll(void *ctx) {
  const auto word = reinterpret_cast<uintptr_t>(ctx);
  const size_t idx = static_cast<size_t>(word >> 32);
  const auto ifh = static_cast<uint32_t>(word & 0xffffffffu);
  ptah_poll_cb_fn cb = nullptr;
  {
    State &s = st();
    std::lock_guard l(s.mu);
    // A reset may have emptied the list between the post and this run, so an index past the end
    // drops the poll quietly.
    if (idx < s.inits.size()) cb = s.inits[idx].poll_cb;
  }
  if (cb != nullptr) cb(ifh);  // outside the lock: the callback calls the library back
}

// Posted outside the library's lock: the manager may be running a poll that calls the library.
int post_poll(void *evm, size_t idx, uint32_t ifh) {
  // The index goes in the upper 32 bits and the handle in the lower, so nothing is allocated and
  // nothing leaks if the event never runs. Init 2 with handle 0x10 gives 0x200000010. This needs a
  // 64-bit uintptr_t.
  const uintptr_t word = (static_cast<uintptr_t>(idx) << 32) | ifh;
  return hostos_evm_post(evm, run_poll, reinterpret_cast<void *>(word));
}

}  // namespace

extern "C" {

int ptah_al_standby_go_active(void) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  // Stamped before the injection is consulted, so a call made to fail records its time as well.
  s.last_ns = hostos_clock_mono_ns();
  return enter(s, HOSTOS_PTAH_OP_GO_ACTIVE).value_or(0);
}

// Each successful call adds another init, even for a manager that already has one;
// hostos_ptah_poll then uses the latest.
int ptah_al_module_init(void *evm, const uint32_t *nodeid, uint32_t period_ms, uint32_t capacity, uint32_t restart,
                        uint32_t numbered, uint32_t standby, ptah_poll_cb_fn poll_cb, const ptah_al_init_info *info) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto err = enter(s, HOSTOS_PTAH_OP_MODULE_INIT)) return *err;
  if (evm == nullptr || nodeid == nullptr || poll_cb == nullptr || info == nullptr) return 22;
  hostos_ptah_init r{};
  r.evm = evm;
  r.nodeid = *nodeid;
  r.period_ms = period_ms;
  r.capacity = capacity;
  r.restart = restart;
  r.numbered = numbered;
  r.standby = standby;
  r.poll_cb = poll_cb;
  // r starts zeroed and the last byte is never written, so a name that is too long is cut and
  // still terminated.
  if (info->client_name != nullptr) strncpy(r.client_name, info->client_name, sizeof r.client_name - 1);
  r.info_numbered = info->numbered;
  r.info_instance = info->instance;
  r.info_one = info->one;
  s.inits.push_back(r);
  return 0;
}

int ptah_al_port_create(uint32_t intf_type, uint32_t ifh, const char *name, uint32_t value, uint8_t admin_state,
                        uint64_t *out) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto err = enter(s, HOSTOS_PTAH_OP_PORT_CREATE, ifh)) return *err;
  if (ifh == 0 || name == nullptr || (intf_type != PTAH_INTF_OPTICS && intf_type != PTAH_INTF_COH_DSP)) return 22;
  // A second create for a live handle gives 17 (EEXIST) and leaves the existing port unchanged.
  if (port_of(s, ifh) != nullptr) return 17;
  // operator[] inserts the port, so this must come after the checks, or a refused create would
  // leave an empty one behind.
  Port &p = s.ports[ifh];
  p.pub.intf_type = intf_type;
  strncpy(p.pub.name, name, sizeof p.pub.name - 1);
  p.pub.value = value;
  p.pub.admin_state = admin_state;
  if (out != nullptr) *out = ifh;
  return 0;
}

int ptah_al_port_delete(uint32_t ifh) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto err = enter(s, HOSTOS_PTAH_OP_PORT_DELETE, ifh)) return *err;
  return s.ports.erase(ifh) == 1 ? 0 : 2;
}

int ptah_al_port_update(uint32_t ifh, uint8_t admin_state) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto err = enter(s, HOSTOS_PTAH_OP_PORT_UPDATE, ifh)) return *err;
  Port *p = port_of(s, ifh);
  if (p == nullptr) return 2;
  p->pub.admin_state = admin_state;
  return 0;
}

// Only the number of clears is kept; no statistics exist here to reset, and the two unnamed
// arguments are ignored.
int ptah_al_port_clear_stats(uint32_t ifh, uint32_t, uint32_t) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto err = enter(s, HOSTOS_PTAH_OP_CLEAR_STATS, ifh)) return *err;
  Port *p = port_of(s, ifh);
  if (p == nullptr) return 2;
  p->pub.stats_clears++;
  return 0;
}

// Replaces the stored bitmap rather than merging into it. Readers of ptah_al_get_all_from_ptah
// don't see it until ptah_al_send_bmap_counter publishes it.
int ptah_al_store_bmap(uint32_t ifh, const ptah_bmap *bmap, uint32_t) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto err = enter(s, HOSTOS_PTAH_OP_STORE_BMAP, ifh)) return *err;
  Port *p = port_of(s, ifh);
  if (bmap == nullptr) return 22;
  if (p == nullptr) return 2;
  p->pub.stored = *bmap;
  return 0;
}

int ptah_al_send_bmap_counter(uint32_t ifh) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto err = enter(s, HOSTOS_PTAH_OP_SEND_BMAP, ifh)) return *err;
  Port *p = port_of(s, ifh);
  if (p == nullptr) return 2;
  // The stored bitmap stays in place, so sending again without a new store publishes the same bits
  // and counts once more.
  p->pub.sent = p->pub.stored;
  p->pub.sends++;
  return 0;
}

// Answers from the bitmaps seeded by hostos_ptah_set_lib_bmap, not from what the port stored or
// sent. A handle nobody seeded succeeds with an empty bitmap.
int ptah_al_get_bmap(uint32_t ifh, ptah_bmap *out, uint32_t kind) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto err = enter(s, HOSTOS_PTAH_OP_GET_BMAP, ifh)) return *err;
  if (out == nullptr || (kind != 1 && kind != 6)) return 22;
  const LibData &d = s.lib[ifh];
  *out = kind == 1 ? d.kind1 : d.kind6;
  return 0;
}

// Bits are only added, never cleared. It works on the caller's two bitmaps alone, so it takes no
// lock and isn't counted.
void ptah_al_merge_bmap(ptah_bmap *dst, const ptah_bmap *src) {
  if (dst == nullptr || src == nullptr) return;
  dst->word[0] |= src->word[0];
  dst->word[1] |= src->word[1];
}

int ptah_al_get_all_from_ptah(uint32_t ifh, ptah_bmap *out, void *area, uint32_t, uint32_t, uint32_t, uint32_t) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto err = enter(s, HOSTOS_PTAH_OP_GET_ALL, ifh)) return *err;
  if (out == nullptr) return 22;
  const Port *p = port_of(s, ifh);
  if (p == nullptr) return 2;
  *out = p->pub.sent;
  if (area != nullptr) {
    // The port's type decides how much is written, and the caller's area must hold that full size.
    const size_t size = p->pub.intf_type == PTAH_INTF_OPTICS ? PTAH_OPTICS_AREA_SIZE : PTAH_DSP_AREA_SIZE;
    const std::vector<uint8_t> &a = s.lib[ifh].area;
    // Cleared first because the seeded area may be shorter: with 10 seeded bytes the caller gets
    // those 10 followed by zeros. A longer one is cut to size.
    memset(area, 0, size);
    if (!a.empty()) memcpy(area, a.data(), a.size() < size ? a.size() : size);
  }
  return 0;
}

int ptah_al_declare_resync_complete(void) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto err = enter(s, HOSTOS_PTAH_OP_RESYNC_COMPLETE)) return *err;
  s.resyncs++;
  return 0;
}

int ptah_al_get_tca_thresholds(uint32_t ifh, ptah_tca_thresholds *out) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto err = enter(s, HOSTOS_PTAH_OP_GET_TCA, ifh)) return *err;
  if (out == nullptr) return 22;
  const LibData &d = s.lib[ifh];
  if (d.has_readback)
    *out = d.readback;
  else
    ptah_al_init_tca_threshold_struct(out);
  return 0;
}

// Takes no lock, because ptah_al_get_tca_thresholds calls it while already holding the mutex.
void ptah_al_init_tca_threshold_struct(ptah_tca_thresholds *t) {
  if (t == nullptr) return;
  for (int i = 0; i < PTAH_TCA_WORDS; i++) t->word[i] = HOSTOS_PTAH_TCA_DEFAULT(i);
}

int ptah_al_register_tca_thresholds(uint32_t ifh, const ptah_tca_thresholds *t) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto err = enter(s, HOSTOS_PTAH_OP_REGISTER_TCA, ifh)) return *err;
  if (t == nullptr) return 22;
  LibData &d = s.lib[ifh];
  d.registered = *t;
  d.registrations++;
  return 0;
}

// Copies exactly PTAH_TCA_VALS_SIZE bytes, so vals must point to at least that many. Only the
// latest values are kept, along with a count of the calls.
int ptah_al_process_cur_tca_vals(uint32_t ifh, const void *vals) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto err = enter(s, HOSTOS_PTAH_OP_CUR_TCA_VALS, ifh)) return *err;
  if (vals == nullptr) return 22;
  LibData &d = s.lib[ifh];
  memcpy(d.cur_vals, vals, PTAH_TCA_VALS_SIZE);
  d.cur_vals_count++;
  return 0;
}

int ptah_is_alarm_bit_set(const ptah_bmap *bmap, uint32_t bit) {
  if (bmap == nullptr || bit >= 128) return 0;
  // Bit 70, for example, is bit 6 of word 1. Bits from 128 on lie outside the two words and were
  // answered with 0 above.
  return (bmap->word[bit / 64] >> (bit % 64)) & 1u ? 1 : 0;
}

// ---- test control ----

void hostos_ptah_ctl_reset(void) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  s.ctl.reset();
  s.last_ns = 0;
  s.inits.clear();
  s.ports.clear();
  s.lib.clear();
  s.resyncs = 0;
}

int hostos_ptah_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return st().ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_ptah_ctl_calls(int op) { return st().ctl.calls.calls(op); }

uint64_t hostos_ptah_go_active_last_ns(void) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  return s.last_ns;
}

size_t hostos_ptah_inits(void) {
  State &s = st();
  std::lock_guard l(s.mu);
  return s.inits.size();
}

// Hands out a copy, so the caller can read it after the lock is gone; -1 marks a null out or an
// index past the end.
int hostos_ptah_init_get(size_t i, hostos_ptah_init *out) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (out == nullptr || i >= s.inits.size()) return -1;
  *out = s.inits[i];
  return 0;
}

int hostos_ptah_port_get(uint32_t ifh, hostos_ptah_port *out) {
  State &s = st();
  std::lock_guard l(s.mu);
  const Port *p = port_of(s, ifh);
  if (p == nullptr) return -1;
  if (out != nullptr) *out = p->pub;
  return 0;
}

size_t hostos_ptah_ports(void) {
  State &s = st();
  std::lock_guard l(s.mu);
  return s.ports.size();
}

// Kind 1 picks the first bitmap and any other value the second, without the check for 1 or 6 that
// ptah_al_get_bmap makes.
void hostos_ptah_set_lib_bmap(uint32_t ifh, uint32_t kind, const ptah_bmap *bmap) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (bmap == nullptr) return;
  (kind == 1 ? s.lib[ifh].kind1 : s.lib[ifh].kind6) = *bmap;
}

void hostos_ptah_set_area(uint32_t ifh, const void *area, size_t len) {
  State &s = st();
  std::lock_guard l(s.mu);
  const auto *b = static_cast<const uint8_t *>(area);
  // Capped at the optics size whatever the port's type, since the port may not exist yet; reading
  // cuts it again to the type's own size.
  if (len > PTAH_OPTICS_AREA_SIZE) len = PTAH_OPTICS_AREA_SIZE;
  // A null area counts as length 0 and empties what was seeded before.
  s.lib[ifh].area.assign(b, b + (b == nullptr ? 0 : len));
}

void hostos_ptah_set_tca_readback(uint32_t ifh, const ptah_tca_thresholds *t) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (t == nullptr) return;
  s.lib[ifh].readback = *t;
  s.lib[ifh].has_readback = true;
}

uint32_t hostos_ptah_tca_last(uint32_t ifh, ptah_tca_thresholds *out) {
  State &s = st();
  std::lock_guard l(s.mu);
  // Looked up with find so that asking does not create an entry. Without an entry the result is 0
  // and out is left untouched.
  auto it = s.lib.find(ifh);
  if (it == s.lib.end()) return 0;
  if (out != nullptr) *out = it->second.registered;
  return it->second.registrations;
}

uint32_t hostos_ptah_cur_vals_last(uint32_t ifh, uint8_t out[PTAH_TCA_VALS_SIZE]) {
  State &s = st();
  std::lock_guard l(s.mu);
  auto it = s.lib.find(ifh);
  if (it == s.lib.end()) return 0;
  if (out != nullptr) memcpy(out, it->second.cur_vals, PTAH_TCA_VALS_SIZE);
  return it->second.cur_vals_count;
}

uint32_t hostos_ptah_resyncs(void) {
  State &s = st();
  std::lock_guard l(s.mu);
  return s.resyncs;
}

int hostos_ptah_poll(void *evm, uint32_t ifh) {
  State &s = st();
  size_t idx = 0;
  {
    std::lock_guard l(s.mu);
    // Walks backwards to find the latest init on this manager. With no match idx-- wraps past 0 to
    // the largest size_t, which is the value tested below.
    for (idx = s.inits.size(); idx-- > 0;)
      if (s.inits[idx].evm == evm) break;
    if (idx == static_cast<size_t>(-1)) return -1;
  }
  return post_poll(evm, idx, ifh);
}

// Queues one poll per init and optics port and returns how many posts succeeded: 2 inits with 3
// optics ports and 1 DSP port give at most 6.
int hostos_ptah_poll_all(void) {
  State &s = st();
  std::vector<std::pair<size_t, uint32_t>> polls;
  std::vector<void *> evms;
  {
    std::lock_guard l(s.mu);
    for (size_t i = 0; i < s.inits.size(); i++) {
      // Added once per init, even when there are no ports, so evms[i] lines up with the init index
      // in polls.
      evms.push_back(s.inits[i].evm);
      for (const auto &[ifh, p] : s.ports)
        if (p.pub.intf_type == PTAH_INTF_OPTICS) polls.emplace_back(i, ifh);
    }
  }
  int n = 0;
  // The posts work from the copied lists after the lock is released, so ports or inits may change
  // meanwhile without upsetting the loop.
  for (const auto &[i, ifh] : polls)
    if (post_poll(evms[i], i, ifh) == 0) n++;
  return n;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(ptah, hostos_ptah_ctl_reset)
