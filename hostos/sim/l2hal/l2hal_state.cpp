// The hardware state the recorder keeps as the real layer would: each AC's cross-connect toward its pseudowire and
// each AC's local-switching entry toward its peer, changed only by calls that succeed. The layer also keeps two
// members of the contexts it is given, which the libraries read by layout: the XID of the pseudowire an AC is
// programmed toward, and the number of ACs programmed toward a pseudowire.
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/l2hal/l2hal_ctl.h"
#include "hostos/sim/l2hal/l2hal_engine.h"

namespace {

constexpr size_t kAcPwXidAt = 96;    // AC context: XID of the pseudowire programmed toward
constexpr size_t kPwXidAt = 28;      // PW context: its XID
constexpr size_t kPwAcCountAt = 72;  // PW context: ACs programmed toward it (16 bits)
constexpr uint64_t kActModify = 1, kActBind = 3, kActUnbind = 4;

struct hw_state {
  std::mutex mu;
  std::map<const void *, hostos::l2hal::xc_entry> xc;
  std::map<const void *, const void *> locsw;
};

hw_state &hw() {
  static hw_state *h = new hw_state;
  return *h;
}

void *ptr(uint64_t v) { return reinterpret_cast<void *>(static_cast<uintptr_t>(v)); }

// Writes only into a live PD block of the core that holds the member whole.
bool member_fits(const void *rec, size_t at, size_t len) {
  const void *start = nullptr;
  size_t size = 0;
  return rec != nullptr && hostos_l2fib_pd_block_of(rec, &start, &size) == 0 && start == rec && at + len <= size;
}

// What a call does to the contexts, done after the state's lock is let go: the checks of the blocks take the L2
// objects stand-in's lock, which a walk of that stand-in holds while it calls into here.
struct context_writes {
  std::vector<std::pair<const void *, int>> counts;  // PW, AC count change
  const void *ac = nullptr, *pw = nullptr;            // AC takes the PW's XID
};

void count_acs(const void *pw, int delta) {
  if (!member_fits(pw, kPwAcCountAt, 2)) return;
  uint16_t n = 0;
  std::memcpy(&n, static_cast<const uint8_t *>(pw) + kPwAcCountAt, 2);
  if (delta < 0 && n == 0) return;
  n = static_cast<uint16_t>(n + delta);
  std::memcpy(static_cast<uint8_t *>(const_cast<void *>(pw)) + kPwAcCountAt, &n, 2);
}

void apply(const context_writes &w) {
  for (auto [pw, delta] : w.counts) count_acs(pw, delta);
  if (member_fits(w.ac, kAcPwXidAt, 4) && member_fits(w.pw, kPwXidAt, 4))
    std::memcpy(static_cast<uint8_t *>(const_cast<void *>(w.ac)) + kAcPwXidAt,
                static_cast<const uint8_t *>(w.pw) + kPwXidAt, 4);
}

void program_xc(const void *ac, const void *pw, uint32_t ls, context_writes *w) {
  hw_state &h = hw();
  if (auto it = h.xc.find(ac); it != h.xc.end()) w->counts.emplace_back(it->second.pw, -1);
  h.xc[ac] = {pw, ls};
  w->counts.emplace_back(pw, +1);
  w->ac = ac;
  w->pw = pw;
}

void remove_xc(const void *ac, context_writes *w) {
  hw_state &h = hw();
  auto it = h.xc.find(ac);
  if (it == h.xc.end()) return;
  w->counts.emplace_back(it->second.pw, -1);
  h.xc.erase(it);
}

// dnx_l2fib_hal_l2xc_atom_modify (type, action, local switching, AC, PW, remote, transaction id).
void xc_modify(const std::vector<uint64_t> &a, context_writes *w) {
  if (a.size() < 5) return;
  const void *ac = ptr(a[3]), *pw = ptr(a[4]);
  const uint32_t ls = static_cast<uint32_t>(a[2]);
  hw_state &h = hw();
  switch (a[1]) {
    case kActBind: program_xc(ac, pw, ls, w); break;
    case kActModify:
      // A refresh of what is programmed; it programs nothing new.
      if (auto it = h.xc.find(ac); it != h.xc.end()) program_xc(ac, pw != nullptr ? pw : it->second.pw, ls, w);
      break;
    case kActUnbind: remove_xc(ac, w); break;
    default: break;
  }
}

}  // namespace

void hostos_l2hal_keep_state(const char *name, const std::vector<uint64_t> &args, uint64_t result) {
  if (result != 0) return;
  hw_state &h = hw();
  context_writes w;
  std::unique_lock lock(h.mu);
  if (std::strcmp(name, "dnx_l2fib_hal_l2xc_atom_modify") == 0) {
    xc_modify(args, &w);
  } else if (std::strcmp(name, "dnx_l2fib_hal_l2xc_atom_delete") == 0) {
    if (!args.empty()) remove_xc(ptr(args[0]), &w);
  } else if (std::strcmp(name, "dnx_l2fib_hal_fxs_locsw_bind") == 0 ||
             std::strcmp(name, "dnx_l2fib_hal_fxs_locsw_modify") == 0) {
    if (args.size() >= 2) h.locsw[ptr(args[0])] = ptr(args[1]);
  } else if (std::strcmp(name, "dnx_l2fib_hal_fxs_locsw_unbind") == 0) {
    if (!args.empty()) h.locsw.erase(ptr(args[0]));
  }
  lock.unlock();
  apply(w);
}

void hostos_l2hal_forget_state() {
  hw_state &h = hw();
  std::lock_guard lock(h.mu);
  h.xc.clear();
  h.locsw.clear();
}

namespace hostos::l2hal {

bool xc_of(const void *ac, xc_entry *out) {
  hw_state &h = hw();
  std::lock_guard lock(h.mu);
  auto it = h.xc.find(ac);
  if (it == h.xc.end()) return false;
  if (out != nullptr) *out = it->second;
  return true;
}

const void *locsw_peer_of(const void *ac) {
  hw_state &h = hw();
  std::lock_guard lock(h.mu);
  auto it = h.locsw.find(ac);
  return it == h.locsw.end() ? nullptr : it->second;
}

}  // namespace hostos::l2hal
