// The L2 core's services to the libraries: trace buffers and debug categories per module, the interface-manager
// client, the small recorded calls, the flush list, the MAC event logger queue and the bundle database.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "hostos/cerr/cerr.h"
#include "hostos/common/c_entry.h"
#include "hostos/debug/debug.h"
#include "hostos/evm/evm.h"
#include "hostos/im/im.h"
#include "hostos/l2fib/l2fib.h"
#include "hostos/platform/platform.h"
#include "hostos/sim/l2fib/l2fib_internal.h"

extern "C" {
// Shared with the libraries under C linkage. hostos_l2fib_ctl_reset puts these variables back to
// the values given here, so a changed initial value must be changed there too. The exception is
// the MAC event logger queue pointer, which the reset drains but leaves set.
dnx_l2fib_common_ctx_type dnx_l2fib_global_ctx = {};
uint32_t is_npu_j2_comp_mode = 0;
uint32_t is_npu_j2_family = 1;
uint32_t is_npu_native_mode = 1;
uint32_t mac_event_log_debugging = 0;
void *dnx_l2fib_im_conn_gdp = nullptr;
void *dnx_l2fib_im_db_conn_ldp = nullptr;
// Head of a singly linked list, guarded by the mutex below. drain_flush_messages releases the
// nodes with free(), so they must come from malloc or calloc.
dnx_l2fib_flush_msg *dnx_l2fib_msg_queue = nullptr;
pthread_mutex_t dnx_l2fib_flush_msg_mutex = PTHREAD_MUTEX_INITIALIZER;
void *dnx_l2fib_mac_event_logger_queue = nullptr;
}

namespace {

using namespace hostos::l2fib::internal;

// Buffer prefixes of the modules; the others have none.
const char *module_prefix(uint32_t module) {
  // Null doubles as the validity test: dnx_l2fib_ltrace_init answers EINVAL for a module without a
  // prefix, such as 7.
  switch (module) {
    case 1: return "dnx-l2fib/common/";
    case 2: return "dnx-l2fib/nhop/";
    case 3: return "dnx-l2fib/atom/";
    case 4: return "dnx-l2fib/local-sw/";
    case 5: return "dnx-l2fib/vpls/";
    case 6: return "dnx-l2fib/l2mc-snoop/";
    case 9: return "dnx-l2fib/l2tp/";
    case 10: return "dnx-l2fib/vpls_mac/";
    default: return nullptr;
  }
}

// The position is the category number: entry i names debug record i in dnx_l2fib_debug_init.
const char *const kCategoryNames[L2FIB_DEBUG_CATEGORIES] = {"entry", "errors", "detail", "info", "init"};

// A value is the error the caller has to answer with; empty means carry on. The key narrows a
// fault to one module, path or interface, and calls with nothing to tell them apart leave it at
// HOSTOS_CTL_ANY.
std::optional<int> enter(int op, uint64_t key = HOSTOS_CTL_ANY) { return st().ctl.enter(op, key); }

// Takes a copy, so a record stays as it was at the call even if the caller reuses its buffer. All
// n bytes at p must be readable.
std::vector<uint8_t> bytes_of(const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  return {b, b + n};
}


}  // namespace

extern "C" {

// Creates four buffers named prefix plus kind: module 2 gives "dnx-l2fib/nhop/errors", then
// events, detail and critical.
uint32_t dnx_l2fib_ltrace_init(uint32_t module, ltrace_handle_t *errors, ltrace_handle_t *events,
                               ltrace_handle_t *detail, ltrace_handle_t *critical) {
  return hostos::c_entry([&]() -> uint32_t {
    const char *prefix = module_prefix(module);
    if (prefix == nullptr || errors == nullptr || events == nullptr || detail == nullptr || critical == nullptr)
      return CERR_POSIX_EINVAL;
    // Comes after the argument checks, so an invalid call never reaches the fault control.
    if (auto err = enter(HOSTOS_L2FIB_OP_LTRACE_INIT, module)) return static_cast<uint32_t>(*err);
    struct {
      const char *kind;
      ltrace_handle_t *out;
    } const bufs[] = {{"errors", errors}, {"events", events}, {"detail", detail}, {"critical", critical}};
    for (const auto &b : bufs) {
      // The longest name, "dnx-l2fib/l2mc-snoop/critical", takes 29 characters; a longer prefix
      // must still fit, as snprintf would cut it silently and two names could become equal.
      char name[64];
      std::snprintf(name, sizeof name, "%s%s", prefix, b.kind);
      // Stops at the first failure. Handles from earlier rows stay set and are not undone.
      if (int rc = ltrace_init2(name, 0, 0, 0, 0, 0, b.out); rc != 0) return static_cast<uint32_t>(rc);
    }
    return 0;
  });
}

// The caller's array must hold L2FIB_DEBUG_CATEGORIES records of L2FIB_DEBUG_RECORD_SIZE bytes
// each, laid end to end.
uint32_t dnx_l2fib_debug_init(void *evm, const char *path, void *array) {
  return hostos::c_entry([&]() -> uint32_t {
    if (evm == nullptr || path == nullptr || array == nullptr) return CERR_POSIX_EINVAL;
    if (auto err = enter(HOSTOS_L2FIB_OP_DEBUG_INIT, hostos_ctl_key_name(path))) return static_cast<uint32_t>(*err);
    auto *base = static_cast<uint8_t *>(array);
    std::memset(base, 0, L2FIB_DEBUG_CATEGORIES * L2FIB_DEBUG_RECORD_SIZE);
    for (int i = 0; i < L2FIB_DEBUG_CATEGORIES; i++)
      if (int rc = debug_init_event(base + L2FIB_DEBUG_RECORD_SIZE * i, base, i, 0, kCategoryNames[i], 0))
        return static_cast<uint32_t>(rc);
    // Registered last, once each record has been initialised; a failed category returns earlier
    // and leaves the path unregistered.
    return static_cast<uint32_t>(debug_register(path, base, evm, 0, 0, 0, 0));
  });
}

// Binds two connections, and publishes either both or none.
uint32_t dnx_l2fib_imc_init(void *evm) {
  return hostos::c_entry([&]() -> uint32_t {
    if (evm == nullptr) return CERR_POSIX_EINVAL;
    if (auto err = enter(HOSTOS_L2FIB_OP_IMC_INIT)) return static_cast<uint32_t>(*err);
    imc_conn *gdp = nullptr, *ldp = nullptr;
    // The bind results land in locals through these addresses, so the global handles keep their
    // old values until both binds have succeeded.
    imc_db_bind_info a{IMC_DB_SELECTOR, &gdp}, b{IMC_DB_SELECTOR, &ldp};
    if (int rc = imc_db_bind(&a, 4, nullptr)) return static_cast<uint32_t>(rc);
    if (int rc = imc_db_bind(&b, 8, nullptr)) {
      // Gives back the first connection, which nobody else knows yet and which would otherwise
      // stay bound.
      imc_db_unbind(gdp, 0);
      return static_cast<uint32_t>(rc);
    }
    dnx_l2fib_im_conn_gdp = gdp;
    dnx_l2fib_im_db_conn_ldp = ldp;
    std::lock_guard lock(st().mu);
    st().rec.imc_evm_set++;
    return 0;
  });
}

void dnx_l2fib_imc_cleanup(void) {
  hostos::c_entry([&] {
    // The result is ignored because a void cleanup has no way to report an injected error; the
    // unbinding goes ahead regardless.
    enter(HOSTOS_L2FIB_OP_IMC_CLEANUP);
    if (dnx_l2fib_im_conn_gdp != nullptr) imc_db_unbind(static_cast<imc_conn *>(dnx_l2fib_im_conn_gdp), 0);
    if (dnx_l2fib_im_db_conn_ldp != nullptr) imc_db_unbind(static_cast<imc_conn *>(dnx_l2fib_im_db_conn_ldp), 0);
    // Cleared so that a second cleanup, or one without a successful init, finds nothing to unbind.
    dnx_l2fib_im_conn_gdp = nullptr;
    dnx_l2fib_im_db_conn_ldp = nullptr;
  });
}

// Stores nothing: the slot is worked out from the node id whenever dnx_l2fib_get_my_slot_number is
// asked.
uint32_t dnx_l2fib_store_my_slot_num_and_chassis_type(void) {
  return hostos::c_entry([&]() -> uint32_t {
    if (auto err = enter(HOSTOS_L2FIB_OP_STORE_SLOT)) return static_cast<uint32_t>(*err);
    return 0;
  });
}

// The slot is bits 8 to 15 of the node id: the reset value 0x100 gives slot 1, and 0x305 gives
// slot 3.
uint32_t dnx_l2fib_get_my_slot_number(void) { return (l2fib_my_nodeid() >> 8) & 0xff; }

uint32_t l2fib_my_nodeid(void) {
  std::lock_guard lock(st().mu);
  return st().node_id;
}

uint32_t dnx_l2fib_default_terminate(dnx_l2fib_common_ctx_type *) { return 0; }

uint32_t dnx_l2fib_vpls_vni_handler(void *, dnx_l2fib_common_ctx_type *, uint32_t, uint32_t, void *) { return 0; }

uint32_t dnx_l2fib_default_show_handler(void *, uint32_t, void *, void *, l2fib_show_reply *reply, uint32_t) {
  // Clears the reply so the caller doesn't show stale contents after a success that filled nothing
  // in.
  if (reply != nullptr) *reply = {};
  return 0;
}

uint32_t dnx_l2fib_vpls_exports_init(ltrace_handle_t, ltrace_handle_t, ltrace_handle_t, void *) {
  return hostos::c_entry([&]() -> uint32_t {
    if (auto err = enter(HOSTOS_L2FIB_OP_EXPORTS_INIT)) return static_cast<uint32_t>(*err);
    return 0;
  });
}

// Only passes through the fault control; the flush list itself is left for drain_flush_messages.
void dnx_l2fib_wake_up_msg_flush_thread(void) { enter(HOSTOS_L2FIB_OP_WAKE_FLUSH); }
int dnx_l2fib_pulse_mac_table(void *, void *, int, int) {
  // An injected error is dropped here, so the answer stays 0.
  enter(HOSTOS_L2FIB_OP_PULSE_MAC);
  return 0;
}

uint32_t dnx_l2fib_hw_update_mac_aging_time(uint32_t seconds) {
  return hostos::c_entry([&]() -> uint32_t {
    if (auto err = enter(HOSTOS_L2FIB_OP_AGING)) return static_cast<uint32_t>(*err);
    std::lock_guard lock(st().mu);
    st().rec.aging.push_back(seconds);
    return 0;
  });
}

// Reads 48 bytes from rec whatever the record holds, and keeps them in call order for
// take_hw_events.
uint32_t l2fib_hw_event_update_send(const void *rec) {
  return hostos::c_entry([&]() -> uint32_t {
    if (rec == nullptr) return L2FIB_ERR_INVALID;
    if (auto err = enter(HOSTOS_L2FIB_OP_HW_EVENT)) return static_cast<uint32_t>(*err);
    std::lock_guard lock(st().mu);
    st().rec.hw_events.push_back(bytes_of(rec, 48));
    return 0;
  });
}

// Accepts version 1 only. The throttle callback is kept, not called; a later call replaces it, and
// mac_distr_throttle hands it to the test.
uint32_t l2fib_mac_learning_distr_init_3(const l2fib_mac_learning_distr_info *info) {
  return hostos::c_entry([&]() -> uint32_t {
    if (info == nullptr || info->evm == nullptr || info->version != 1) return L2FIB_ERR_INVALID;
    if (auto err = enter(HOSTOS_L2FIB_OP_MAC_DISTR)) return static_cast<uint32_t>(*err);
    std::lock_guard lock(st().mu);
    st().throttle = info->throttle;
    return 0;
  });
}

uint32_t dnx_efp_sec_validate_notify_to_pi(uint32_t xcid) {
  return hostos::c_entry([&]() -> uint32_t {
    // The return value is an answer, not an error code, so an injected fault turns into 0, the
    // same as an xcid with no answer set.
    if (enter(HOSTOS_L2FIB_OP_EFP_SEC)) return 0;
    std::lock_guard lock(st().mu);
    const auto it = st().efp_answers.find(xcid);
    return it == st().efp_answers.end() ? 0 : it->second;
  });
}

uint32_t dnx_efp_sec_notify_pi(uint32_t xcid, uint32_t value, const uint8_t *mac, const uint8_t *area) {
  return hostos::c_entry([&]() -> uint32_t {
    if (mac == nullptr || area == nullptr) return L2FIB_ERR_INVALID;
    // Shares its operation with dnx_efp_sec_validate_notify_to_pi, so a fault armed for it can hit
    // either call.
    if (auto err = enter(HOSTOS_L2FIB_OP_EFP_SEC)) return static_cast<uint32_t>(*err);
    std::lock_guard lock(st().mu);
    st().rec.efp_sec.push_back({xcid, value, bytes_of(mac, 6), bytes_of(area, 6)});
    return 0;
  });
}

uint32_t l2fib_notify_mroute_data(const void *msg) {
  return hostos::c_entry([&]() -> uint32_t {
    if (msg == nullptr) return L2FIB_ERR_INVALID;
    if (auto err = enter(HOSTOS_L2FIB_OP_MROUTE)) return static_cast<uint32_t>(*err);
    std::lock_guard lock(st().mu);
    st().rec.mroute.push_back(bytes_of(msg, 32));
    return 0;
  });
}

// Recorded in the same list and under the same operation as plain mroute data, so the record
// doesn't tell the two apart.
uint32_t l2fib_notify_mroute_flood_data(const void *msg) { return l2fib_notify_mroute_data(msg); }

// FNV-1a over the key bytes, with the 32-bit products wrapping, then folded to 16 bits by XOR of
// the halves: 0x12345678 becomes 0x1234 ^ 0x5678 = 0x444c. A zero length still hashes, to 0x1cd9,
// while a null key gives 0.
uint32_t dnx_l2fib_lb_hash(const void *key, uint32_t len) {
  if (key == nullptr) return 0;
  uint32_t h = 2166136261u;
  const auto *b = static_cast<const uint8_t *>(key);
  for (uint32_t i = 0; i < len; i++) h = (h ^ b[i]) * 16777619u;
  return (h >> 16) ^ (h & 0xffff);
}

uint32_t dnx_l2fib_msti_mport_children_walker(uint32_t, void *child, void *data, uint32_t *answer) {
  return hostos::c_entry([&]() -> uint32_t {
    // Written before the data check, so the caller gets a defined answer even when the call fails.
    if (answer != nullptr) *answer = 0;
    if (data == nullptr) return L2FIB_ERR_INVALID;
    const auto *w = static_cast<const dnx_l2fib_mport_walk_rec *>(data);
    std::lock_guard lock(st().mu);
    st().rec.msti_walks.push_back({child, w->action, w->mport_pd});
    return 0;
  });
}

uint32_t dnx_l2fib_shg_msti_walk_update(void *parent, void *shg_pd, uint32_t action, uint32_t) {
  return hostos::c_entry([&]() -> uint32_t {
    std::lock_guard lock(st().mu);
    st().rec.shg_walks.push_back({parent, shg_pd, action});
    return 0;
  });
}

uint32_t dnx_l2fib_get_is_adj_remote(void *ac, uint32_t *remote) {
  return hostos::c_entry([&]() -> uint32_t {
    if (remote == nullptr) return L2FIB_ERR_INVALID;
    // Starts as null so that a successful lookup which yields no adjacency is told apart and
    // becomes NOT_FOUND. The caller's output is written only on success, from bit 0 of the first
    // adjacency word.
    const uint32_t *adj = nullptr;
    if (uint32_t rc = l2fib_access_field(2, ac, 170, &adj)) return rc;
    if (adj == nullptr) return L2FIB_ERR_NOT_FOUND;
    *remote = adj[0] & 1u;
    return 0;
  });
}

uint64_t l2fib_mplsnh_key_to_uint64(const void *key) {
  if (key == nullptr) return 0;
  // memcpy lets the key be unaligned. The first word goes into the high half: words 1 and 2 give
  // 0x0000000100000002.
  uint32_t w[2];
  std::memcpy(w, key, sizeof w);
  return (static_cast<uint64_t>(w[0]) << 32) | w[1];
}

uint64_t l2fib_legacy_trace_id(uint32_t argc, uint32_t module, uint32_t point) {
  // The masks keep an oversized module or point out of its neighbour's bits. argc 2, module 3,
  // point 5 give 0x0000000200030005.
  return (static_cast<uint64_t>(argc) << 32) | (static_cast<uint64_t>(module & 0xffff) << 16) | (point & 0xffff);
}

// The core's own catalogue record, raised by the flexible cross-connect path with the formatted VLAN text and the
// interface handle.
eqo_msg_limit_type eqo_msg_limit_plat_l2fib_fxs_second_tag_any = {};
const eqo_msg_rec_type *eqo_msg_rec_plat_l2fib_fxs_second_tag_any_normalization_vlan_err_getfn(void) {
  // Static, so each call returns the same pointer and it stays valid. The format takes a string,
  // then an unsigned value, and callers must pass them in that order.
  static const eqo_msg_rec_type rec = {0,
                                       "Second tag 'any' normalization not supported (%s) on interface 0x%x",
                                       nullptr,
                                       "PLAT_L2FIB",
                                       "PLATFORM",
                                       "FXS_SECOND_TAG_ANY_NORMALIZATION_VLAN_ERR",
                                       3ull << 16,
                                       0,
                                       0x18A00001};
  return &rec;
}

// ---- Bundles ----

uint32_t dnx_l2fib_bundle_get(uint32_t ifh, l2fib_bundle **bundle, uint32_t *id) {
  // The pointer handed out leads into the record the database owns. It survives
  // set_bundle_members, but not hostos_l2fib_ctl_reset.
  return hostos::c_entry([&]() -> uint32_t {
    if (bundle == nullptr) return L2FIB_ERR_INVALID;
    if (auto err = enter(HOSTOS_L2FIB_OP_BUNDLE, ifh)) return static_cast<uint32_t>(*err);
    state &s = st();
    std::lock_guard lock(s.mu);
    // A database with no bundles at all has its own error, distinct from an interface missing
    // among existing ones.
    if (s.bundles.empty()) return L2FIB_ERR_NO_BUNDLE_DB;
    auto it = s.bundles.find(ifh);
    if (it == s.bundles.end()) return L2FIB_ERR_NOT_FOUND;
    *bundle = &it->second->rec;
    if (id != nullptr) *id = it->second->rec.id;
    return 0;
  });
}

}  // extern "C"

namespace {

// Compares addresses and never reads through b, so a null or outdated pointer simply finds
// nothing. The caller must hold st().mu, also for as long as it uses the result.
bundle_rec *bundle_of(l2fib_bundle *b) {
  for (auto &[ifh, rec] : st().bundles)
    if (&rec->rec == b) return rec.get();
  return nullptr;
}

// Common to both hash lookups below: gathers the eligible members in list order and picks one by
// hash. npu and is_local may be null.
uint32_t hash_member(l2fib_bundle *b, uint32_t hash, bool all, uint32_t *member, uint32_t *npu, uint32_t *is_local) {
  if (member == nullptr) return L2FIB_ERR_INVALID;
  state &s = st();
  std::lock_guard lock(s.mu);
  bundle_rec *r = bundle_of(b);
  if (r == nullptr) return L2FIB_ERR_INVALID;
  // Comes after the lookup, unlike in the other calls, because the fault key is the interface
  // handle of the bundle found.
  if (auto err = s.ctl.enter(HOSTOS_L2FIB_OP_BUNDLE, r->rec.ifh)) return static_cast<uint32_t>(*err);
  // Points into the bundle's member list, so it is usable only while the lock is held.
  std::vector<const hostos::l2fib::member *> pick;
  for (const auto &m : r->members)
    if (all || m.local) pick.push_back(&m);
  // Also keeps the modulo below from dividing by zero.
  if (pick.empty()) return L2FIB_ERR_NOT_FOUND;
  // With members A local, B remote and C local, hash 4 picks from A and C when all is false, 4 % 2
  // = 0, giving A; with all true it is 4 % 3 = 1, giving B.
  const hostos::l2fib::member &m = *pick[hash % pick.size()];
  *member = m.ifh;
  if (npu != nullptr) *npu = m.npu;
  if (is_local != nullptr) *is_local = m.local ? 1 : 0;
  return 0;
}

}  // namespace

extern "C" {

// Considers local members only, so a bundle whose members are all remote answers NOT_FOUND.
uint32_t dnx_l2fib_bundle_get_hash_member_ifhandle(l2fib_bundle *b, uint32_t hash, uint32_t *member, uint32_t *npu,
                                                   uint32_t *is_local) {
  return hostos::c_entry([&]() -> uint32_t { return hash_member(b, hash, false, member, npu, is_local); });
}

uint32_t dnx_l2fib_bundle_get_hash_member_info_include_all_mbrs(l2fib_bundle *b, uint32_t hash, uint32_t *member,
                                                                uint32_t *npu, uint32_t *is_local) {
  return hostos::c_entry([&]() -> uint32_t { return hash_member(b, hash, true, member, npu, is_local); });
}

uint32_t dnx_l2fib_bundle_member_present(l2fib_bundle *b, uint32_t member) {
  return hostos::c_entry([&]() -> uint32_t {
    std::lock_guard lock(st().mu);
    bundle_rec *r = bundle_of(b);
    // The result is a yes or no, so an unknown bundle reads as not present instead of as an error.
    if (r == nullptr) return 0;
    for (const auto &m : r->members)
      if (m.ifh == member) return 1;
    return 0;
  });
}

// No local members is a success with count 0, whereas the local hash lookup fails in that state.
uint32_t dnx_l2fib_bundle_get_local_member_cnt(l2fib_bundle *b, uint32_t *count) {
  return hostos::c_entry([&]() -> uint32_t {
    std::lock_guard lock(st().mu);
    bundle_rec *r = bundle_of(b);
    if (r == nullptr || count == nullptr) return L2FIB_ERR_INVALID;
    *count = static_cast<uint32_t>(std::count_if(r->members.begin(), r->members.end(),
                                                 [](const hostos::l2fib::member &m) { return m.local; }));
    return 0;
  });
}

int hostos_l2fib_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  // An injected 0 would read as success in the calls that return it, so it is refused.
  if (err == 0) return EINVAL;
  return st().ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_l2fib_ctl_calls(int op) { return st().ctl.calls.calls(op); }

void hostos_l2fib_ctl_reset(void) {
  hostos::l2fib::driver_stop();  // no core thread outlives the objects and the context it reads
  state &s = st();
  {
    // Held for this block only: drain_flush_messages and close_window take locks of their own and
    // run after it is released.
    std::lock_guard lock(s.mu);
    s.ctl.reset();
    s.by_id.clear();
    s.by_subifh.clear();
    s.by_pd.clear();
    s.objects.clear();
    s.live.clear();
    s.size_override.clear();
    s.walk_answers.clear();
    s.rec = {};
    s.throttle = nullptr;
    s.node_id = 0x100;
    s.efp_answers.clear();
    s.bundles.clear();
  }
  // The drains serve here for their side effect of freeing queued messages; the returned copies
  // are dropped.
  hostos::l2fib::drain_flush_messages();
  hostos::l2fib::drain_mac_events();
  // Also clears platf_ctx and forgets a block given through l2fib_shm_set_platform_info.
  close_window();
  std::memset(&dnx_l2fib_global_ctx, 0, sizeof dnx_l2fib_global_ctx);
  dnx_l2fib_im_conn_gdp = nullptr;
  dnx_l2fib_im_db_conn_ldp = nullptr;
  is_npu_j2_comp_mode = 0;
  is_npu_j2_family = 1;
  is_npu_native_mode = 1;
  mac_event_log_debugging = 0;
}

// Closes the shared memory window alone and keeps the objects and records; the next request for
// the platform block opens it again.
void hostos_l2fib_ctl_close_window(void) { close_window(); }

}  // extern "C"

HOSTOS_CTL_REGISTER(l2fib, hostos_l2fib_ctl_reset)

namespace hostos::l2fib {

// Returns a copy, so the test can inspect it while calls go on recording.
captured recorded() {
  std::lock_guard lock(st().mu);
  return st().rec;
}

size_t hw_event_count() {
  std::lock_guard lock(st().mu);
  return st().rec.hw_events.size();
}

std::vector<std::vector<uint8_t>> take_hw_events() {
  std::lock_guard lock(st().mu);
  // Reads and empties in one step under the lock, so an event lands in this batch or the next,
  // never in both.
  return std::exchange(st().rec.hw_events, {});
}

void set_efp_sec_answer(uint32_t xcid, uint32_t answer) {
  std::lock_guard lock(st().mu);
  st().efp_answers[xcid] = answer;
}

// Returns a function pointer taking a uint32_t. It is null after a reset until
// l2fib_mac_learning_distr_init_3 supplies one.
void (*mac_distr_throttle())(uint32_t) {
  std::lock_guard lock(st().mu);
  return st().throttle;
}

void set_node_id(uint32_t node) {
  std::lock_guard lock(st().mu);
  st().node_id = node;
}

// Misuse throws instead of returning a code, and both checks come before the map is changed.
void add_bundle(uint32_t ifh, uint32_t id, const std::vector<member> &members) {
  if (members.empty()) throw std::invalid_argument("l2fib: a bundle needs members");
  state &s = st();
  std::lock_guard lock(s.mu);
  if (s.bundles.count(ifh) != 0) throw std::invalid_argument("l2fib: bundle added twice");
  auto r = std::make_unique<bundle_rec>();
  r->rec.ifh = ifh;
  r->rec.id = id;
  // Libraries see this count while lookups use the member list, so the two must be set together,
  // as in set_bundle_members.
  r->rec.member_count = static_cast<uint32_t>(members.size());
  r->members = members;
  s.bundles[ifh] = std::move(r);
}

// Changes the bundle in place, so l2fib_bundle pointers already handed out stay valid. Unlike
// add_bundle it accepts an empty list, after which hash lookups answer NOT_FOUND.
void set_bundle_members(uint32_t ifh, const std::vector<member> &members) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.bundles.find(ifh);
  if (it == s.bundles.end()) throw std::invalid_argument("l2fib: no such bundle");
  it->second->rec.member_count = static_cast<uint32_t>(members.size());
  it->second->members = members;
}

std::vector<std::vector<uint8_t>> drain_flush_messages() {
  std::vector<std::vector<uint8_t>> out;
  pthread_mutex_lock(&dnx_l2fib_flush_msg_mutex);
  dnx_l2fib_flush_msg *m = dnx_l2fib_msg_queue;
  // Detaches the whole list under the mutex; the nodes then belong to this function, and copying
  // and freeing them needs no lock.
  dnx_l2fib_msg_queue = nullptr;
  pthread_mutex_unlock(&dnx_l2fib_flush_msg_mutex);
  while (m != nullptr) {
    // Read before the node is freed.
    dnx_l2fib_flush_msg *next = m->next;
    out.push_back(bytes_of(m->body, sizeof m->body));
    std::free(m);
    m = next;
  }
  return out;
}

// Takes ownership of each dequeued message: it must be at least L2FIB_MAC_EVENT_SIZE bytes long
// and releasable with free(). Without a queue the result is empty.
std::vector<std::vector<uint8_t>> drain_mac_events() {
  std::vector<std::vector<uint8_t>> out;
  if (dnx_l2fib_mac_event_logger_queue == nullptr) return out;
  void *msg = nullptr;
  while (event_queue_dequeue(dnx_l2fib_mac_event_logger_queue, &msg) == 0 && msg != nullptr) {
    out.push_back(bytes_of(msg, L2FIB_MAC_EVENT_SIZE));
    std::free(msg);
    // Cleared so that a dequeue which succeeds without setting msg ends the loop instead of
    // freeing the old message again.
    msg = nullptr;
  }
  return out;
}

}  // namespace hostos::l2fib
