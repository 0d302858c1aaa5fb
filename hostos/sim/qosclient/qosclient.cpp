// QoS client library stand-in: feature queries from a QoS feature profile, the policer library's books, the
// client side of the QoS client messages (recorder, or sent to the QoS agent through hostos/msg), the fabric and
// utility registrations, the statistics class walk and the hook of the CEM driver test library.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/msg/msg.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"

namespace {

// ---- Feature profiles: one row per query, one column per named profile ----

struct FeatureRow {
  // Must spell the query function's name exactly: the public queries look themselves up by
  // __func__, and the test controls compare against the same text.
  const char *query;
  // One value per profile, wide enough for the 64-bit mark map query; the narrower queries cast
  // the value down on return.
  uint64_t def, hqos, p8, tcam, push;
};
// A query without a row here answers 0 and cannot be overridden either, because the controls
// accept only names that feature_row finds. A new query therefore needs its row as well as its
// function.
constexpr FeatureRow kFeatures[] = {
    // query                                        default  hqos   8p     tcam   push
    {"dpa_is_hqos_enabled", 0, 1, 0, 0, 0},
    {"dpa_is_physical_hqos_enabled", 0, 1, 0, 0, 0},
    {"dpa_qosea_is_8p_mode", 0, 0, 1, 0, 0},
    {"dpa_qosea_is_tcam_based_npu", 0, 0, 0, 1, 0},
    {"dpa_qosea_is_l2_match_dest_addr_v4v6_enabled", 0, 0, 0, 1, 0},
    {"dpa_is_ecn_marking_stats_enabled", 0, 0, 0, 0, 1},
    {"dpa_is_wred_stats_enabled", 0, 0, 0, 0, 1},
    {"dpa_is_sha_pol_per_class_stats_enabled", 0, 0, 0, 0, 1},
    {"dpa_qosea_get_max_classmaps_per_policy", 32, 32, 32, 255, 32},
    {"dpa_qosea_get_max_qos_policer_scale", 64000, 48000, 64000, 64000, 64000},
    {"dpa_qosea_get_qosg_dscp_mark_map", 0, 0, 0, 0, 0},
    {"dpa_qosea_get_queues_per_intf", 8, 8, 8, 8, 8},
    {"dpa_get_qos_stats_model", 0, 0, 0, 0, 1},
    {"dpa_qosea_get_counter_grp_size", 8, 8, 8, 8, 8},
    {"dpa_qosea_get_last_rsvd_voq", 1023, 1023, 1023, 1023, 1023},
    {"dpa_qosea_get_queues_offset", 1, 1, 1, 1, 1},
};
// The position in this array is what State::profile holds, so the order must match both the
// columns of FeatureRow and the list in profile_value.
constexpr const char *kProfiles[] = {"default", "hqos", "8p", "tcam", "push"};

// The profile must be 0 to 4, as there is no range check on the index. That holds because it is
// set only by reset, to 0, and by hostos_qosclient_ctl_use_profile, from a position in kProfiles.
// For the classmap row, profile 3 gives 255 and the others 32.
uint64_t profile_value(const FeatureRow &r, int profile) {
  const uint64_t v[] = {r.def, r.hqos, r.p8, r.tcam, r.push};
  return v[profile];
}

using PolicerKey = std::tuple<uint32_t, uint64_t, uint8_t>;

// Kept per client name. A null notify is accepted at registration; a later notification for that
// name then answers ENOENT.
struct Registration {
  void *evm = nullptr;
  dpa_qosea_lib_notify_fn notify = nullptr;
};

// A prepared answer for one operation and interface handle. The create calls return all three
// values in the result slot, while the delete calls look only at rc.
struct Scripted {
  int32_t rc;
  uint32_t out1, out2;
};

// A noted driver call; hostos_qosclient_cem_note keeps at most 6 arguments.
struct CemCall {
  std::string call;
  std::vector<uint32_t> args;
};

// Shared by the library calls, the test controls and the callbacks run on event managers. The
// books are read and changed under mu, and mu is released around NPU store calls, agent exchanges
// and client callbacks. A new field also needs its line in hostos_qosclient_ctl_reset.
struct State {
  std::mutex mu;
  hostos::ctl::control ctl{HOSTOS_QOSCLIENT_OP_COUNT};
  int profile = 0;
  // An entry here wins over the profile's column and stays in force when the profile is changed.
  std::map<std::string, uint64_t> overrides;
  // Policer library.
  std::map<PolicerKey, std::pair<uint32_t, uint32_t>> groups;  // base, size
  // The next free policer id; 0 stands for an NPU that has handed out none yet.
  std::map<uint8_t, uint32_t> next_base;                       // per NPU
  std::map<PolicerKey, uint32_t> entries;
  // Index 0 is never handed out, so a vector holding entries 1 to 3 has size 4.
  std::map<uint8_t, std::vector<bool>> entry_used;  // per NPU, index = entry
  // The NPU policer sets in the store by their key (a shared instance's by its id alone): how many, and how many
  // groups and entries use them.
  std::map<PolicerKey, std::pair<uint32_t, uint32_t>> npu_sets;
  // Messages.
  std::string channel;
  void *pump = nullptr;
  int timeout_ms = 5000;
  // Incremented before use, so the first request carries 1. A reset leaves it running, so
  // numbering goes on across resets.
  uint32_t seq = 0;
  std::map<std::string, Registration> regs;
  std::map<std::string, int> register_results;
  // Keyed by operation and interface handle. An answer is not used up by a call: it applies until
  // it is replaced or everything is reset.
  std::map<std::pair<int, uint32_t>, Scripted> scripted;
  std::map<uint32_t, uint32_t> destmaps;                          // ifh -> system port
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> default_voqs;  // ifh -> VOQ base, connection
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> default_policers;  // ifh -> mask, deletes
  // Filled only by the test control; creating a policer group does not enter anything here.
  std::map<PolicerKey, uint32_t> base_rm_ids;
  uint32_t next_sys_port = 0x100, next_spa = 0x200, next_voq = 1024, next_conn = 1;
  // The raw entries of the latest batch per operation, without any message header, kept in
  // recorder and integration mode alike.
  std::map<int, std::vector<uint8_t>> last_request;
  // Callbacks.
  void *fab_evm = nullptr;
  qos_client_fab_fn fab_cb = nullptr;
  void *fab_arg = nullptr;
  // False from the posting of a fabric call until run_fab has stored its result, which is how a
  // test polls for completion.
  bool fab_done = false;
  int fab_rc = 0;
  std::string fab_text;
  void *util_evm = nullptr;
  std::map<uint32_t, qos_client_util_fn> utils;
  // A type that is absent has no finished call; hostos_qosclient_ctl_util_call removes the old
  // result before posting.
  std::map<uint32_t, int> util_results;
  void *walk_key = nullptr;
  // CEM test library.
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> cem_ifhs;
  std::vector<CemCall> cem_calls;
};

State &st() {
  static State *s = new State;  // never destroyed: callbacks may be posted while the process exits
  return *s;
}

// ---- The NPU policers of a group or cascade entry ----

// The library makes an interface's policers in the NPU object store, one per class slot of a policy and the
// parent's past them (offsets 0 .. count - 1), keyed as the agent reads and updates them: a shared instance by its
// id alone. Creates and deletes are outside the books' lock: the store has its own.
dpa_policer_key policer_key(uint32_t ifh, uint64_t spi_id, uint8_t npu_id, uint32_t offset) {
  // Interface 5 without an instance gives a key holding 5 and instance 0. With instance 9 the
  // interface field becomes 0, so interfaces 5 and 6 reach the same objects.
  return dpa_policer_key{spi_id != 0 ? 0u : ifh, 0u, spi_id, npu_id, offset};
}

// A failed delete does not stop the loop, so the remaining offsets are still tried and the first
// error is what the caller gets. Failing to allocate a key object ends it at once with ENOMEM.
int npu_policers_delete(uint32_t ifh, uint64_t spi_id, uint8_t npu_id, uint32_t count) {
  int first = 0;
  for (uint32_t off = 0; off < count; off++) {
    dpa_policer *p = dpa_policer_ctor();
    if (p == nullptr) return ENOMEM;
    dpa_policer_set_key(p, policer_key(ifh, spi_id, npu_id, off));
    const int rc = dpa_policer_delete(p);
    dpa_policer_dtor(p);
    if (rc != 0 && first == 0) first = rc;
  }
  return first;
}

// A failed create leaves none of them behind.
int npu_policers_create(uint32_t ifh, uint64_t spi_id, uint8_t npu_id, uint32_t first_id, uint32_t count) {
  for (uint32_t off = 0; off < count; off++) {
    dpa_policer *p = dpa_policer_ctor();
    // Stays in place when the constructor returns null, so an allocation failure takes the same
    // rollback path below as a refused create.
    int rc = ENOMEM;
    if (p != nullptr) {
      dpa_policer_set_key(p, policer_key(ifh, spi_id, npu_id, off));
      // Ids run in step with the offsets: with first_id 0x10000, the policer at offset 2 gets
      // 0x10002.
      dpa_policer_set_policer_id(p, first_id + off);
      // One bit per NPU, so NPU 3 gives 0x8. The index is cut to 6 bits because shifting a 64-bit
      // value by 64 or more is undefined.
      dpa_policer_set_npu_mask(p, 1ull << (npu_id & 63u));
      rc = dpa_policer_create(p);
      dpa_policer_dtor(p);
    }
    if (rc != 0) {
      // Passing off as the count removes offsets 0 to off - 1, the ones that were made, and leaves
      // out the one that failed. The create's error is reported, not the outcome of the cleanup.
      npu_policers_delete(ifh, spi_id, npu_id, off);
      return rc;
    }
  }
  return 0;
}

// Takes the lock itself, so code already holding it must not call this. Precedence is injected
// failure, then override, then the current profile's column, then 0 for an unknown name.
uint64_t feature(const char *query) {
  State &s = st();
  std::lock_guard l(s.mu);
  // The queries have no way to return an error, so an injected failure shows up as the value 0
  // whatever error code was armed.
  if (s.ctl.enter(HOSTOS_QOSCLIENT_OP_FEATURE, hostos_ctl_key_name(query))) return 0;
  auto it = s.overrides.find(query);
  if (it != s.overrides.end()) return it->second;
  for (const FeatureRow &r : kFeatures)
    if (strcmp(r.query, query) == 0) return profile_value(r, s.profile);
  return 0;
}

// Returns null for a null or unknown name, which the controls turn into EINVAL. The pointer refers
// to the constant table and stays valid.
const FeatureRow *feature_row(const char *query) {
  if (query == nullptr) return nullptr;
  for (const FeatureRow &r : kFeatures)
    if (strcmp(r.query, query) == 0) return &r;
  return nullptr;
}

// The set of NPU policers a group or entry of (ifh, spi_id, npu) uses: made by the first user (ids from first_id),
// deleted with the last. Called with the lock held (l), which the store calls run outside of.
PolicerKey set_key(uint32_t ifh, uint64_t spi_id, uint8_t npu_id) { return {spi_id != 0 ? 0u : ifh, spi_id, npu_id}; }

// The lock is held on entry and again on return, but may be dropped in between, so callers must
// not rely on iterators found before the call. For interfaces 5 and 6 sharing instance 9, the
// first call stores {count, 1} and creates the policers; the second only raises the user count to
// 2, and its first_id and count are ignored.
int policers_take(State &s, std::unique_lock<std::mutex> &l, uint32_t ifh, uint64_t spi_id, uint8_t npu_id,
                  uint32_t first_id, uint32_t count) {
  const PolicerKey k = set_key(ifh, spi_id, npu_id);
  auto it = s.npu_sets.find(k);
  if (it != s.npu_sets.end()) {
    it->second.second++;
    return 0;
  }
  // Recorded before the lock is dropped, so another user arriving during the creates finds the set
  // and does not try to create the same keys.
  s.npu_sets[k] = {count, 1};
  l.unlock();
  const int rc = npu_policers_create(ifh, spi_id, npu_id, first_id, count);
  l.lock();
  // Without this a later attempt would find a set whose policers had been rolled back, and would
  // not create them again.
  if (rc != 0) s.npu_sets.erase(k);
  return rc;
}

// Counterpart of policers_take with the same lock rule. It returns 0 without touching the store
// while other users remain, or when no set is recorded.
int policers_give(State &s, std::unique_lock<std::mutex> &l, uint32_t ifh, uint64_t spi_id, uint8_t npu_id) {
  auto it = s.npu_sets.find(set_key(ifh, spi_id, npu_id));
  if (it == s.npu_sets.end() || --it->second.second != 0) return 0;
  // Read before the erase invalidates the iterator. This is the count the set was created with, so
  // as many offsets are deleted as were made.
  const uint32_t count = it->second.first;
  s.npu_sets.erase(it);
  l.unlock();
  const int rc = npu_policers_delete(ifh, spi_id, npu_id, count);
  l.lock();
  return rc;
}

// Caller holds the lock. Ids of a new group or entry: from above the ids callers reserve themselves, so the two
// never meet.
uint32_t next_ids(State &s, uint8_t npu_id, uint32_t size) {
  uint32_t &next = s.next_base[npu_id];
  // Indexing the map inserts 0 for a new NPU, which marks the start of its range. Two groups of
  // size 4 then get 0x10000 and 0x10004. Deleting a group does not give its ids back.
  if (next == 0) next = 0x10000;
  const uint32_t first = next;
  next += size;
  return first;
}

// Caller holds the lock. An entry's policers: one per class slot of a policy, then the parent's.
uint32_t cascade_policers(const State &s) {
  // Works the value out here instead of through feature(), which would lock the same non-recursive
  // mutex again and also count as a feature query. The row lookup cannot be null, since this name
  // is in the table.
  const char *query = "dpa_qosea_get_max_classmaps_per_policy";
  auto it = s.overrides.find(query);
  // With the default profile this is 32 + 1 = 33 policers, with the tcam profile 255 + 1 = 256; an
  // override changes it the same way.
  return static_cast<uint32_t>(it != s.overrides.end() ? it->second : profile_value(*feature_row(query), s.profile)) +
         1;
}

// ---- Messages ----

template <class T>
void append(std::vector<uint8_t> &b, const T &v) {
  // Copies the value's bytes as they lie in memory, in host byte order and including padding, so T
  // has to be a plain, trivially copyable type.
  const auto *p = reinterpret_cast<const uint8_t *>(&v);
  b.insert(b.end(), p, p + sizeof v);
}

// A request body after the message layer's header: our header, then the payload.
std::vector<uint8_t> request(State &s, uint32_t msg_id) {
  std::vector<uint8_t> b;
  // Changes the sequence number, so the caller must hold the lock while the request is built.
  append(b, dpa_qosea_lib_hdr{DPA_QOSEA_LIB_MAGIC, msg_id, ++s.seq, static_cast<uint32_t>(getpid()), 0});
  return b;
}

// Entries of a bulk request: the count, padding to byte 48 for the destination requests, the entries.
std::vector<uint8_t> bulk(State &s, uint32_t msg_id, const void *entries, size_t entry_size, uint32_t n,
                          bool padded) {
  std::vector<uint8_t> b = request(s, msg_id);
  append(b, n);
  if (padded) append(b, uint32_t{0});
  const auto *p = static_cast<const uint8_t *>(entries);
  // The product is computed in size_t, and bad_batch has already limited it to what one message
  // can carry.
  b.insert(b.end(), p, p + entry_size * n);
  return b;
}

// A copy of the integration settings taken under the lock. The exchange can then run unlocked
// while a test changes or resets the channel.
struct Route {
  std::string channel;
  void *pump;
  int timeout_ms;
};

// Sends one request and waits for its reply (no lock held). 0 with the status and body, or an errno value.
int exchange(const Route &r, uint32_t type, const std::vector<uint8_t> &body, int32_t *status,
             std::vector<uint8_t> *reply, size_t cap) {
  // Each request opens and closes a connection of its own, so no client handle is kept between
  // calls and a changed channel applies from the next call.
  hostos_msg_client_t *c = hostos_msg_client_open(r.channel.c_str(), r.pump, r.timeout_ms);
  // The fallback code matters because returning 0 here would read as success with an empty reply.
  if (c == nullptr) return errno != 0 ? errno : EPIPE;
  reply->assign(cap, 0);
  size_t len = 0;
  const int rc = hostos_msg_client_call(c, type, body.data(), body.size(), status, reply->data(), cap, &len,
                                        r.timeout_ms);
  // errno is saved before the close below, which could overwrite it.
  const int err = rc != 0 ? (errno != 0 ? errno : EIO) : 0;
  hostos_msg_client_close(c);
  if (err != 0) return err;
  // Shrinks the buffer to the bytes received, so callers can compare its size with what they
  // expect. The minimum keeps a reported length above cap from growing it with bytes that never
  // arrived.
  reply->resize(std::min(len, cap));
  return 0;
}

// The route when integration mode is on, else nothing (the caller holds the lock).
bool integration(State &s, Route *r) {
  // Having no channel is what selects recorder mode; the route is left untouched then.
  if (s.channel.empty()) return false;
  *r = Route{s.channel, s.pump, s.timeout_ms};
  return true;
}

void keep_request(State &s, int op, const void *entries, size_t bytes) {
  const auto *p = static_cast<const uint8_t *>(entries);
  // Replaces the batch kept before for this operation, so tests see only the most recent one.
  s.last_request[op].assign(p, p + bytes);
}

// A create batch sent to the agent: its reply slots decoded into results. The call's result.
int send_create(const Route &r, uint32_t type, std::vector<uint8_t> body, uint32_t n, dpa_qosea_lib_result *results) {
  // There are three ways to fail: an errno value from the exchange, a nonzero status from the
  // agent, or a reply of the wrong size. In each of them the caller's results are left unwritten.
  int32_t status = 0;
  std::vector<uint8_t> reply;
  if (int e = exchange(r, type, body, &status, &reply, static_cast<size_t>(n) * sizeof(dpa_qosea_lib_result)))
    return e;
  if (status != 0) return status;
  // Exactly n slots are required. For n = 3, a reply holding two slots is refused whole instead of
  // filling part of the results.
  if (reply.size() != static_cast<size_t>(n) * sizeof(dpa_qosea_lib_result)) return EBADMSG;
  memcpy(results, reply.data(), reply.size());
  return 0;
}

// A delete batch sent to the agent: status 0 with n codes, or the first failing code without a body.
int send_delete(const Route &r, uint32_t type, std::vector<uint8_t> body, uint32_t n, int32_t *results) {
  int32_t status = 0;
  std::vector<uint8_t> reply;
  if (int e = exchange(r, type, body, &status, &reply, static_cast<size_t>(n) * sizeof(int32_t))) return e;
  if (status != 0) return status;
  // Checked before the copy, so the memcpy below writes exactly n codes into the caller's array.
  if (reply.size() != static_cast<size_t>(n) * sizeof(int32_t)) return EBADMSG;
  memcpy(results, reply.data(), reply.size());
  return 0;
}

// A batch the message layer could not carry (16 MiB) is refused before anything is read.
template <class T>
bool bad_batch(const T *entries, uint32_t n, const void *results) {
  // The 8 bytes leave room for the count and padding word that bulk adds. The multiplication is
  // done in 64 bits, so a huge n cannot wrap round to a small size and pass.
  return n == 0 || entries == nullptr || results == nullptr ||
         static_cast<uint64_t>(n) * sizeof(T) > MSG_MAX_SIZE - 2 * MSG_HDR_SIZE - 8;
}

// These overloads give begin_batch one way to read the handle from whichever entry type it is
// given; a default VOQ delete passes bare handles, hence the last one.
uint32_t ifh_of(const dpa_qosea_destmap_req &e) { return e.ifh; }
uint32_t ifh_of(const dpa_qosea_destination_req &e) { return e.ifh; }
uint32_t ifh_of(const dpa_qosea_destmap_del &e) { return e.ifh; }
uint32_t ifh_of(const dpa_qosea_voq_create_req &e) { return e.ifh; }
uint32_t ifh_of(const uint32_t &ifh) { return ifh; }

// The start every batch call shares: counted and injected (key: the first entry's handle), checked, its entries
// kept; in integration mode sent to the agent, whose answer is the call's. Nothing when the recorder goes on (the
// lock still held).
template <class T, class R>
std::optional<int> begin_batch(std::unique_lock<std::mutex> &l, int op, uint32_t msg_id, bool padded, const T *entries,
                               uint32_t n, R *results) {
  State &s = st();
  // Comes before the argument check, so a malformed call is counted too and can have a failure
  // injected; without a first entry its key is 0.
  if (auto e = s.ctl.enter(op, n > 0 && entries != nullptr ? ifh_of(entries[0]) : 0)) return *e;
  if (bad_batch(entries, n, results)) return EINVAL;
  keep_request(s, op, entries, sizeof(T) * n);
  Route r;
  if (!integration(s, &r)) return std::nullopt;
  // Built while the lock is still held, because it advances the sequence number.
  std::vector<uint8_t> body = bulk(s, msg_id, entries, sizeof(T), n, padded);
  // The exchange waits for the agent, so other callers must not be blocked meanwhile. From here a
  // value is always returned, and the batch functions return it without touching the books again.
  l.unlock();
  // The result type decides how the reply is decoded: slots with two output values for creates,
  // plain codes for deletes.
  if constexpr (std::is_same_v<R, dpa_qosea_lib_result>)
    return send_create(r, msg_id, std::move(body), n, results);
  else
    return send_delete(r, msg_id, std::move(body), n, results);
}

// The pointer refers into the map, so it may be used only while the lock is held.
const Scripted *scripted(State &s, int op, uint32_t ifh) {
  auto it = s.scripted.find({op, ifh});
  return it != s.scripted.end() ? &it->second : nullptr;
}

void post_notify(void *ctx);

// Allocated by hostos_qosclient_ctl_notify and freed by post_notify after the callback, or by the
// poster itself when posting fails. The function is copied when the notification is posted, so a
// later registration under the name does not redirect it.
struct NotifyCall {
  dpa_qosea_lib_notify_fn fn;
  uint32_t status;
};

void post_notify(void *ctx) {
  auto *c = static_cast<NotifyCall *>(ctx);
  // Runs without the library lock, so the client may call back into the library from its
  // notification.
  c->fn(c->status);
  delete c;
}

// Runs on the event manager given at registration. It reads the callback when it runs, not when it
// was posted, so a registration made in between is the one used.
void run_fab(void *) {
  State &s = st();
  qos_client_fab_fn cb = nullptr;
  void *arg = nullptr;
  {
    std::lock_guard l(s.mu);
    cb = s.fab_cb;
    arg = s.fab_arg;
  }
  // Zeroed and one byte longer than the callback's limit, so the text stays terminated even when
  // the callback fills every byte it may use.
  char text[QOS_CLIENT_ERR_STR_SIZE + 1] = {};
  // The callback is null only if a reset came between posting and running. It is called with the
  // lock released, so it may use the library.
  const int rc = cb != nullptr ? cb(arg, text) : ENOENT;
  std::lock_guard l(s.mu);
  s.fab_done = true;
  s.fab_rc = rc;
  s.fab_text.assign(text, strnlen(text, QOS_CLIENT_ERR_STR_SIZE));
}

// Owns only itself: req is the test's own object and must stay valid until the callback has run.
struct UtilCall {
  uint32_t type;
  qos_client_util_fn fn;
  qos_client_util_req *req;
};

void run_util(void *ctx) {
  auto *c = static_cast<UtilCall *>(ctx);
  // Called without the lock; the result is stored only afterwards, so a result that can be read
  // means the callback has finished with the request.
  const int rc = c->fn(c->req);
  State &s = st();
  {
    std::lock_guard l(s.mu);
    s.util_results[c->type] = rc;
  }
  delete c;
}

}  // namespace

extern "C" {

// ---- Feature queries ----

int dpa_is_hqos_enabled(void) { return feature(__func__) != 0; }
// __func__ is the key into kFeatures, so renaming one of these functions means renaming its row
// too; otherwise it would answer 0.
int dpa_is_physical_hqos_enabled(void) { return feature(__func__) != 0; }
int dpa_qosea_is_8p_mode(void) { return feature(__func__) != 0; }
int dpa_qosea_is_tcam_based_npu(void) { return feature(__func__) != 0; }
int dpa_qosea_is_l2_match_dest_addr_v4v6_enabled(void) { return feature(__func__) != 0; }
int dpa_is_ecn_marking_stats_enabled(void) { return feature(__func__) != 0; }
int dpa_is_wred_stats_enabled(void) { return feature(__func__) != 0; }
int dpa_is_sha_pol_per_class_stats_enabled(void) { return feature(__func__) != 0; }
// The argument is ignored: the answer depends only on the profile and overrides.
uint32_t dpa_qosea_get_max_classmaps_per_policy(uint32_t) { return static_cast<uint32_t>(feature(__func__)); }
uint32_t dpa_qosea_get_max_qos_policer_scale(void) { return static_cast<uint32_t>(feature(__func__)); }
uint64_t dpa_qosea_get_qosg_dscp_mark_map(void) { return feature(__func__); }
uint32_t dpa_qosea_get_queues_per_intf(void) { return static_cast<uint32_t>(feature(__func__)); }
uint32_t dpa_get_qos_stats_model(void) { return static_cast<uint32_t>(feature(__func__)); }
uint32_t dpa_qosea_get_counter_grp_size(void) { return static_cast<uint32_t>(feature(__func__)); }
uint32_t dpa_qosea_get_last_rsvd_voq(void) { return static_cast<uint32_t>(feature(__func__)); }
uint32_t dpa_qosea_get_queues_offset(uint32_t queue_id) {
  // The feature value is a factor, not the offset itself. With the table's 1, queue 3 is at offset
  // 3; with an override of 8 it would be at 24.
  return queue_id * static_cast<uint32_t>(feature(__func__));
}

// ---- Policer library ----

int dpa_qosea_lib_policer_group_create(uint32_t ifh, uint64_t spi_id, uint32_t /*parent_ifh*/, uint8_t npu_id,
                                       uint32_t *base, uint32_t size, uint32_t /*is_bundle*/) {
  State &s = st();
  std::unique_lock l(s.mu);
  if (auto e = s.ctl.enter(HOSTOS_QOSCLIENT_OP_GROUP_CREATE, ifh)) return *e;
  if (base == nullptr || size == 0) return EINVAL;
  // The book keeps the real interface even for a shared instance, unlike set_key. Two interfaces
  // on one instance thus have a group each but a single set of NPU policers.
  const PolicerKey key{ifh, spi_id, npu_id};
  if (s.groups.count(key) != 0) return EEXIST;
  // A nonzero base is the caller's own reservation and is used as given; 0 asks for one to be
  // chosen.
  uint32_t first = *base;
  if (first == 0) first = next_ids(s, npu_id, size);
  // The group is recorded and the base handed back only after this succeeds, so a failure leaves
  // neither a group nor a changed *base.
  if (const int rc = policers_take(s, l, ifh, spi_id, npu_id, first, size)) return rc;
  s.groups[key] = {first, size};
  *base = first;
  return 0;
}

int dpa_qosea_lib_policer_group_delete(uint32_t ifh, uint64_t spi_id, uint8_t npu_id, uint32_t size) {
  State &s = st();
  std::unique_lock l(s.mu);
  if (auto e = s.ctl.enter(HOSTOS_QOSCLIENT_OP_GROUP_DELETE, ifh)) return *e;
  auto it = s.groups.find(PolicerKey{ifh, spi_id, npu_id});
  if (it == s.groups.end()) return ENOENT;
  // The size must equal the one given at creation; a mismatch leaves the group in place.
  if (it->second.second != size) return EINVAL;
  s.groups.erase(it);
  // The group is already out of the book here, so an error from the store is reported although a
  // second delete would answer ENOENT.
  return policers_give(s, l, ifh, spi_id, npu_id);
}

int dpa_qosea_lib_policer_create(uint32_t ifh, uint64_t spi_id, uint8_t npu_id, uint32_t, uint32_t,
                                 uint32_t /*parent_ifh*/, uint32_t *entry) {
  State &s = st();
  std::unique_lock l(s.mu);
  if (auto e = s.ctl.enter(HOSTOS_QOSCLIENT_OP_POLICER_CREATE, ifh)) return *e;
  if (entry == nullptr) return EINVAL;
  const PolicerKey key{ifh, spi_id, npu_id};
  if (s.entries.count(key) != 0) return EEXIST;
  const uint32_t count = cascade_policers(s);
  if (const int rc = policers_take(s, l, ifh, spi_id, npu_id, next_ids(s, npu_id, count), count)) return rc;
  // Finds the lowest free number: with 1 and 3 in use, the new entry is 2. The first entry of an
  // NPU finds an empty vector, stops at 1 and grows it to size 2.
  std::vector<bool> &used = s.entry_used[npu_id];
  size_t i = 1;  // entry 0 means none
  while (i < used.size() && used[i]) i++;
  if (i >= used.size()) used.resize(i + 1);
  used[i] = true;
  s.entries[key] = static_cast<uint32_t>(i);
  *entry = static_cast<uint32_t>(i);
  return 0;
}

int dpa_qosea_lib_policer_delete(uint32_t ifh, uint64_t spi_id, uint8_t npu_id) {
  State &s = st();
  std::unique_lock l(s.mu);
  if (auto e = s.ctl.enter(HOSTOS_QOSCLIENT_OP_POLICER_DELETE, ifh)) return *e;
  auto it = s.entries.find(PolicerKey{ifh, spi_id, npu_id});
  if (it == s.entries.end()) return ENOENT;
  // Makes the number available to the next create on this NPU. It has to come before the erase,
  // which invalidates the iterator.
  s.entry_used[npu_id][it->second] = false;
  s.entries.erase(it);
  return policers_give(s, l, ifh, spi_id, npu_id);
}

// ---- Messages ----

int dpa_qosea_lib_register(const char *name, void *evm, dpa_qosea_lib_notify_fn notify, void * /*reserved*/) {
  State &s = st();
  std::unique_lock l(s.mu);
  if (auto e = s.ctl.enter(HOSTOS_QOSCLIENT_OP_REGISTER, hostos_ctl_key_name(name))) return *e;
  if (name == nullptr || hostos_evm_of(evm) == nullptr) return EINVAL;
  // Recorded before any answer is known, in both modes. A client whose registration is answered
  // with an error therefore still counts as registered for the test controls.
  s.regs[name] = Registration{evm, notify};
  Route r;
  if (!integration(s, &r)) {
    auto it = s.register_results.find(name);
    return it != s.register_results.end() ? it->second : 0;
  }
  std::vector<uint8_t> body = request(s, DPA_QOSEA_MSG_REGISTER);
  // The name is sent with its terminating zero byte.
  body.insert(body.end(), name, name + strlen(name) + 1);
  l.unlock();
  int32_t status = 0;
  std::vector<uint8_t> reply;
  // Three layers can fail in turn: the exchange, the message status, and the agent's answer in the
  // body, which becomes the result of the call.
  if (int e = exchange(r, DPA_QOSEA_MSG_REGISTER, body, &status, &reply, sizeof(int32_t))) return e;
  if (status != 0) return status;
  int32_t answer = 0;
  if (reply.size() != sizeof answer) return EBADMSG;
  memcpy(&answer, reply.data(), sizeof answer);
  return answer;
}

int dpa_qosea_lib_create_destmap(const dpa_qosea_destmap_req *reqs, uint32_t n, dpa_qosea_lib_result *results) {
  State &s = st();
  std::unique_lock l(s.mu);
  if (auto done = begin_batch(l, HOSTOS_QOSCLIENT_OP_DESTMAP_CREATE, DPA_QOSEA_MSG_BULK_DESTMAP_CREATE, true, reqs, n,
                              results))
    return *done;
  for (uint32_t i = 0; i < n; i++) {
    if (const Scripted *sc = scripted(s, HOSTOS_QOSCLIENT_OP_DESTMAP_CREATE, reqs[i].ifh)) {
      results[i] = dpa_qosea_lib_result{sc->rc, sc->out1, sc->out2};
      // A failing entry does not end a create batch: the call still returns 0, and callers must
      // check each slot's rc. The book is not changed for that entry.
      if (sc->rc != 0) continue;
    } else {
      // A known interface gets its system port again, so repeating a create is harmless. New ones
      // are numbered from 0x100 upwards.
      auto it = s.destmaps.find(reqs[i].ifh);
      results[i] = dpa_qosea_lib_result{0, it != s.destmaps.end() ? it->second : s.next_sys_port++, 0};
    }
    // The caller's slot keeps the full value while the book keeps the low 16 bits: a scripted
    // 0x20105 is recorded as 0x0105.
    s.destmaps[reqs[i].ifh] = results[i].out1 & 0xffffu;
  }
  return 0;
}

int dpa_qosea_lib_create_delete_destination(const dpa_qosea_destination_req *reqs, uint32_t n,
                                            dpa_qosea_lib_result *results) {
  State &s = st();
  std::unique_lock l(s.mu);
  if (auto done = begin_batch(l, HOSTOS_QOSCLIENT_OP_DESTINATION, DPA_QOSEA_MSG_BULK_DESTINATION, true, reqs, n,
                              results))
    return *done;
  for (uint32_t i = 0; i < n; i++) {
    if (const Scripted *sc = scripted(s, HOSTOS_QOSCLIENT_OP_DESTINATION, reqs[i].ifh)) {
      results[i] = dpa_qosea_lib_result{sc->rc, sc->out1, sc->out2};
      continue;
    }
    // Drawn for each entry without a scripted answer, whatever its operation. If the first one has
    // op 3, it gets out1 0x200 and out2 0x10200; other operations succeed with zeros.
    const uint32_t k = s.next_spa++;
    results[i] = reqs[i].op == 3 ? dpa_qosea_lib_result{0, k, 0x10000u | k} : dpa_qosea_lib_result{0, 0, 0};
  }
  return 0;
}

int dpa_qosea_lib_delete_destmap(const dpa_qosea_destmap_del *recs, uint32_t n, int32_t *results) {
  State &s = st();
  std::unique_lock l(s.mu);
  if (auto done = begin_batch(l, HOSTOS_QOSCLIENT_OP_DESTMAP_DELETE, DPA_QOSEA_MSG_BULK_DESTMAP_DELETE, true, recs, n,
                              results))
    return *done;
  // As the agent does: the first failure ends the batch; the entries before it stay deleted.
  for (uint32_t i = 0; i < n; i++) {
    const Scripted *sc = scripted(s, HOSTOS_QOSCLIENT_OP_DESTMAP_DELETE, recs[i].ifh);
    // The result slots from this entry on are not written, so on a nonzero return the caller can
    // go only by the returned code.
    if (sc != nullptr && sc->rc != 0) return sc->rc;
    // Erasing a handle that has no mapping does nothing, so such a delete succeeds as well.
    s.destmaps.erase(recs[i].ifh);
    results[i] = 0;
  }
  return 0;
}

int dpa_qosea_lib_create_if_default_voq(const dpa_qosea_voq_create_req *reqs, uint32_t n,
                                        dpa_qosea_lib_result *results) {
  State &s = st();
  std::unique_lock l(s.mu);
  if (auto done = begin_batch(l, HOSTOS_QOSCLIENT_OP_VOQ_CREATE, DPA_QOSEA_MSG_BULK_INTF_CREATE, false, reqs, n,
                              results))
    return *done;
  for (uint32_t i = 0; i < n; i++) {
    if (const Scripted *sc = scripted(s, HOSTOS_QOSCLIENT_OP_VOQ_CREATE, reqs[i].ifh)) {
      results[i] = dpa_qosea_lib_result{sc->rc, sc->out1, sc->out2};
      if (sc->rc != 0) continue;
    } else {
      // An interface that already has a default VOQ gets the same base and connection again. New
      // ones advance by 8 VOQs: the first gets 1024 and connection 1, the second 1032 and
      // connection 2.
      auto it = s.default_voqs.find(reqs[i].ifh);
      if (it != s.default_voqs.end()) {
        results[i] = dpa_qosea_lib_result{0, it->second.first, it->second.second};
      } else {
        results[i] = dpa_qosea_lib_result{0, s.next_voq, s.next_conn++};
        s.next_voq += 8;
      }
    }
    // Also runs for scripted successes, so a test's chosen values become what
    // hostos_qosclient_ctl_default_voq reports.
    s.default_voqs[reqs[i].ifh] = {results[i].out1, results[i].out2};
  }
  return 0;
}

int dpa_qosea_lib_delete_if_default_voq(const uint32_t *ifhs, uint32_t n, int32_t *results) {
  State &s = st();
  std::unique_lock l(s.mu);
  if (auto done = begin_batch(l, HOSTOS_QOSCLIENT_OP_VOQ_DELETE, DPA_QOSEA_MSG_BULK_INTF_DELETE, false, ifhs, n,
                              results))
    return *done;
  for (uint32_t i = 0; i < n; i++) {
    const Scripted *sc = scripted(s, HOSTOS_QOSCLIENT_OP_VOQ_DELETE, ifhs[i]);
    if (sc != nullptr && sc->rc != 0) return sc->rc;
    s.default_voqs.erase(ifhs[i]);
    results[i] = 0;
  }
  return 0;
}

int dpa_qosea_lib_default_policer_delete(uint32_t ifh) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto e = s.ctl.enter(HOSTOS_QOSCLIENT_OP_DEFAULT_POLICER_DELETE, ifh)) return *e;
  // Only counts the delete; the mask of the last update stays readable. An interface not seen
  // before gets a record with mask 0.
  s.default_policers[ifh].second++;
  return 0;
}

int dpa_qosea_lib_default_policer_update(uint32_t ifh, uint32_t npu_mask) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto e = s.ctl.enter(HOSTOS_QOSCLIENT_OP_DEFAULT_POLICER_UPDATE, ifh)) return *e;
  s.default_policers[ifh].first = npu_mask;
  return 0;
}

int dpa_qosea_lib_policer_get_base_rm_id(uint32_t ifh, uint64_t spi_id, uint8_t npu_id, uint32_t *base) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto e = s.ctl.enter(HOSTOS_QOSCLIENT_OP_BASE_RM_ID, ifh)) return *e;
  if (base == nullptr) return EINVAL;
  // An id that was not set by the test is no error: the call succeeds and hands back 0.
  auto it = s.base_rm_ids.find(PolicerKey{ifh, spi_id, npu_id});
  *base = it != s.base_rm_ids.end() ? it->second : 0;
  return 0;
}

// ---- Fabric policy, utilities, statistics walk ----

int qos_client_fab_register(void *evm, qos_client_fab_fn cb, void *arg) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto e = s.ctl.enter(HOSTOS_QOSCLIENT_OP_FAB_REGISTER)) return *e;
  if (hostos_evm_of(evm) == nullptr || cb == nullptr) return EINVAL;
  // There is a single registration, so a second call replaces the first.
  s.fab_evm = evm;
  s.fab_cb = cb;
  s.fab_arg = arg;
  return 0;
}

int qos_client_util_reg(void *evm, const qos_client_util_entry *table, uint32_t count) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto e = s.ctl.enter(HOSTOS_QOSCLIENT_OP_UTIL_REG)) return *e;
  if (hostos_evm_of(evm) == nullptr || table == nullptr || count == 0) return EINVAL;
  // The whole table is checked before anything is stored, so one bad row leaves the earlier
  // registrations as they were.
  for (uint32_t i = 0; i < count; i++)
    if (table[i].cb == nullptr) return EINVAL;
  // Shared by all utility types: after a second registration, callbacks registered earlier are
  // posted to the new event manager as well.
  s.util_evm = evm;
  // Adds to the existing table; a type registered again gets the new callback and the others keep
  // theirs.
  for (uint32_t i = 0; i < count; i++) s.utils[table[i].type] = table[i].cb;
  return 0;
}

int qos_client_stats_do_for_all_classes_2(void *policy_data, void *walk_key, plwkr_walk_fn sol, plwkr_walk_fn class_fn,
                                          plwkr_walk_fn eol, void **bag, uint32_t *bag_len, void *ctx) {
  {
    // This block exists to release the lock before the walk starts.
    State &s = st();
    std::lock_guard l(s.mu);
    if (auto e = s.ctl.enter(HOSTOS_QOSCLIENT_OP_STATS_WALK)) return *e;
    if (bag == nullptr || bag_len == nullptr || class_fn == nullptr) return EINVAL;
    s.walk_key = walk_key;
  }
  *bag = nullptr;
  *bag_len = 0;
  // The walker's own lock is taken inside; ours is not held while the caller's callbacks run.
  return hostos_qosclient_stats_walk(policy_data, sol, class_fn, eol, bag, bag_len, ctx);
}

// ---- Test control ----

int hostos_qosclient_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return st().ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_qosclient_ctl_calls(int op) { return st().ctl.calls.calls(op); }

void hostos_qosclient_ctl_reset(void) {
  // Brings back the initial values of State by hand, as the object is never rebuilt. Only the
  // books are cleared: no store deletes are made for recorded policer sets, and the request
  // sequence number carries on.
  State &s = st();
  std::lock_guard l(s.mu);
  s.ctl.reset();
  s.profile = 0;
  s.overrides.clear();
  s.groups.clear();
  s.next_base.clear();
  s.entries.clear();
  s.npu_sets.clear();
  s.entry_used.clear();
  s.channel.clear();
  s.pump = nullptr;
  s.timeout_ms = 5000;
  s.regs.clear();
  s.register_results.clear();
  s.scripted.clear();
  s.destmaps.clear();
  s.default_voqs.clear();
  s.default_policers.clear();
  s.base_rm_ids.clear();
  s.next_sys_port = 0x100;
  s.next_spa = 0x200;
  s.next_voq = 1024;
  s.next_conn = 1;
  s.last_request.clear();
  s.fab_evm = nullptr;
  s.fab_cb = nullptr;
  s.fab_arg = nullptr;
  s.fab_done = false;
  s.fab_rc = 0;
  s.fab_text.clear();
  s.util_evm = nullptr;
  s.utils.clear();
  s.util_results.clear();
  s.walk_key = nullptr;
  s.cem_ifhs.clear();
  s.cem_calls.clear();
}

int hostos_qosclient_ctl_use_profile(const char *name) {
  State &s = st();
  std::lock_guard l(s.mu);
  // A null or unknown name gives EINVAL and keeps the current profile.
  for (int i = 0; i < static_cast<int>(std::size(kProfiles)); i++)
    if (name != nullptr && strcmp(name, kProfiles[i]) == 0) {
      s.profile = i;
      return 0;
    }
  return EINVAL;
}

int hostos_qosclient_ctl_set_feature(const char *query, uint64_t value) {
  // Refusing names outside the table makes a misspelt query fail at once instead of setting a
  // value nobody reads.
  if (feature_row(query) == nullptr) return EINVAL;
  State &s = st();
  std::lock_guard l(s.mu);
  s.overrides[query] = value;
  return 0;
}

int hostos_qosclient_ctl_clear_feature(const char *query) {
  if (feature_row(query) == nullptr) return EINVAL;
  State &s = st();
  std::lock_guard l(s.mu);
  // Returns the query to the current profile's value; clearing one that has no override succeeds
  // too.
  s.overrides.erase(query);
  return 0;
}

int hostos_qosclient_ctl_policer_group(uint32_t ifh, uint64_t spi_id, uint8_t npu_id, uint32_t *base, uint32_t *size) {
  State &s = st();
  std::lock_guard l(s.mu);
  // Needs the exact interface even for a shared instance, since groups are booked per interface.
  // Either output pointer may be null.
  auto it = s.groups.find(PolicerKey{ifh, spi_id, npu_id});
  if (it == s.groups.end()) return ENOENT;
  if (base != nullptr) *base = it->second.first;
  if (size != nullptr) *size = it->second.second;
  return 0;
}

int hostos_qosclient_ctl_policer_entry(uint32_t ifh, uint64_t spi_id, uint8_t npu_id, uint32_t *entry) {
  State &s = st();
  std::lock_guard l(s.mu);
  auto it = s.entries.find(PolicerKey{ifh, spi_id, npu_id});
  if (it == s.entries.end()) return ENOENT;
  if (entry != nullptr) *entry = it->second;
  return 0;
}

size_t hostos_qosclient_ctl_policer_group_count(void) {
  State &s = st();
  std::lock_guard l(s.mu);
  return s.groups.size();
}

size_t hostos_qosclient_ctl_policer_entry_count(void) {
  State &s = st();
  std::lock_guard l(s.mu);
  return s.entries.size();
}

int hostos_qosclient_ctl_set_integration(const char *channel, void *pump_evm, int timeout_ms) {
  State &s = st();
  std::lock_guard l(s.mu);
  // A null channel returns to recorder mode. An empty name is refused, as it would be stored as if
  // no channel were set.
  if (channel != nullptr && channel[0] == '\0') return EINVAL;
  s.channel = channel != nullptr ? channel : "";
  s.pump = pump_evm;
  s.timeout_ms = timeout_ms;
  return 0;
}

int hostos_qosclient_ctl_set_result(int op, uint32_t ifh, int32_t rc, uint32_t out1, uint32_t out2) {
  // Only the batch operations look up scripted answers, so accepting another operation would store
  // something without effect. In integration mode the agent's answer is used instead.
  if (op != HOSTOS_QOSCLIENT_OP_DESTMAP_CREATE && op != HOSTOS_QOSCLIENT_OP_DESTINATION &&
      op != HOSTOS_QOSCLIENT_OP_DESTMAP_DELETE && op != HOSTOS_QOSCLIENT_OP_VOQ_CREATE &&
      op != HOSTOS_QOSCLIENT_OP_VOQ_DELETE)
    return EINVAL;
  State &s = st();
  std::lock_guard l(s.mu);
  s.scripted[{op, ifh}] = Scripted{rc, out1, out2};
  return 0;
}

int hostos_qosclient_ctl_set_register_result(const char *name, int code) {
  if (name == nullptr) return EINVAL;
  State &s = st();
  std::lock_guard l(s.mu);
  // Used in recorder mode only; with a channel set, the agent's reply decides.
  s.register_results[name] = code;
  return 0;
}

int hostos_qosclient_ctl_registered(const char *name) {
  State &s = st();
  std::lock_guard l(s.mu);
  return name != nullptr && s.regs.count(name) != 0 ? 1 : 0;
}

int hostos_qosclient_ctl_notify(const char *name, uint32_t status) {
  State &s = st();
  std::lock_guard l(s.mu);
  auto it = name != nullptr ? s.regs.find(name) : s.regs.end();
  if (it == s.regs.end() || it->second.notify == nullptr) return ENOENT;
  // Ownership passes to the posted call once the post succeeds; until then it is freed here.
  auto *c = new NotifyCall{it->second.notify, status};
  if (hostos_evm_post(hostos_evm_of(it->second.evm), post_notify, c) != 0) {
    delete c;
    return ENOENT;
  }
  return 0;
}

// Returns 1 or 0 for present or absent, not an errno value as the policer queries do.
int hostos_qosclient_ctl_destmap(uint32_t ifh, uint32_t *sys_port) {
  State &s = st();
  std::lock_guard l(s.mu);
  auto it = s.destmaps.find(ifh);
  if (it == s.destmaps.end()) return 0;
  if (sys_port != nullptr) *sys_port = it->second;
  return 1;
}

int hostos_qosclient_ctl_default_voq(uint32_t ifh, uint32_t *voq_base, uint32_t *conn) {
  State &s = st();
  std::lock_guard l(s.mu);
  auto it = s.default_voqs.find(ifh);
  if (it == s.default_voqs.end()) return 0;
  if (voq_base != nullptr) *voq_base = it->second.first;
  if (conn != nullptr) *conn = it->second.second;
  return 1;
}

int hostos_qosclient_ctl_default_policer(uint32_t ifh, uint32_t *mask, uint32_t *deletes) {
  State &s = st();
  std::lock_guard l(s.mu);
  auto it = s.default_policers.find(ifh);
  if (it == s.default_policers.end()) return 0;
  if (mask != nullptr) *mask = it->second.first;
  if (deletes != nullptr) *deletes = it->second.second;
  return 1;
}

int hostos_qosclient_ctl_set_base_rm_id(uint32_t ifh, uint64_t spi_id, uint8_t npu_id, uint32_t base) {
  State &s = st();
  std::lock_guard l(s.mu);
  s.base_rm_ids[PolicerKey{ifh, spi_id, npu_id}] = base;
  return 0;
}

size_t hostos_qosclient_ctl_last_request(int op, void *buf, size_t cap) {
  State &s = st();
  std::lock_guard l(s.mu);
  auto it = s.last_request.find(op);
  if (it == s.last_request.end()) return 0;
  // Copies at most cap bytes but returns the full size, so a test can call with a null buffer
  // first or notice that its buffer was too small.
  if (buf != nullptr) memcpy(buf, it->second.data(), std::min(cap, it->second.size()));
  return it->second.size();
}

int hostos_qosclient_ctl_fab_call(void) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (s.fab_cb == nullptr) return ENOENT;
  // Cleared before posting, so a test waiting for the result cannot pick up the previous call's.
  s.fab_done = false;
  return hostos_evm_post(hostos_evm_of(s.fab_evm), run_fab, nullptr) == 0 ? 0 : ENOENT;
}

int hostos_qosclient_ctl_fab_result(int *rc, char *text, size_t len) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (!s.fab_done) return 0;
  if (rc != nullptr) *rc = s.fab_rc;
  if (text != nullptr && len > 0) {
    // Leaves one byte for the terminator: with len 4, a text of five characters is cut to its
    // first three.
    const size_t n = std::min(len - 1, s.fab_text.size());
    memcpy(text, s.fab_text.data(), n);
    text[n] = '\0';
  }
  return 1;
}

int hostos_qosclient_ctl_util_call(uint32_t type, qos_client_util_req *req) {
  State &s = st();
  std::lock_guard l(s.mu);
  auto it = s.utils.find(type);
  if (it == s.utils.end()) return ENOENT;
  // Drops the previous result of this type, so a later 1 from hostos_qosclient_ctl_util_result
  // belongs to this call.
  s.util_results.erase(type);
  auto *c = new UtilCall{type, it->second, req};
  if (hostos_evm_post(hostos_evm_of(s.util_evm), run_util, c) != 0) {
    delete c;
    return ENOENT;
  }
  return 0;
}

int hostos_qosclient_ctl_util_result(uint32_t type, int *rc) {
  State &s = st();
  std::lock_guard l(s.mu);
  auto it = s.util_results.find(type);
  if (it == s.util_results.end()) return 0;
  if (rc != nullptr) *rc = it->second;
  return 1;
}

void *hostos_qosclient_ctl_last_walk_key(void) {
  State &s = st();
  std::lock_guard l(s.mu);
  return s.walk_key;
}

void hostos_qosclient_cem_note(const char *call, const uint32_t *args, size_t n) {
  State &s = st();
  std::lock_guard l(s.mu);
  CemCall c;
  c.call = call != nullptr ? call : "";
  // Arguments past the sixth are dropped, which bounds what hostos_qosclient_ctl_cem_get copies
  // out.
  if (args != nullptr) c.args.assign(args, args + std::min<size_t>(n, 6));
  s.cem_calls.push_back(std::move(c));
}

uint32_t hostos_qosclient_cem_internal_ifh(uint32_t instance, uint32_t port) {
  State &s = st();
  std::lock_guard l(s.mu);
  auto it = s.cem_ifhs.find({instance, port});
  // Without a set value the handle is composed from its parts: instance 2, port 5 gives 0x4000000
  // | 0x200 | 5 = 0x4000205.
  return it != s.cem_ifhs.end() ? it->second : 0x4000000u | (instance << 8) | port;
}

void hostos_qosclient_ctl_set_cem_internal_ifh(uint32_t instance, uint32_t port, uint32_t ifh) {
  State &s = st();
  std::lock_guard l(s.mu);
  s.cem_ifhs[{instance, port}] = ifh;
}

size_t hostos_qosclient_ctl_cem_count(void) {
  State &s = st();
  std::lock_guard l(s.mu);
  return s.cem_calls.size();
}

int hostos_qosclient_ctl_cem_get(size_t i, char *call, size_t len, uint32_t *args) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (i >= s.cem_calls.size()) return -1;
  const CemCall &c = s.cem_calls[i];
  if (call != nullptr && len > 0) {
    const size_t n = std::min(len - 1, c.call.size());
    memcpy(call, c.call.data(), n);
    call[n] = '\0';
  }
  // Copies without a length from the caller, so args needs room for 6 values. The return value
  // tells how many were written.
  if (args != nullptr) std::copy(c.args.begin(), c.args.end(), args);
  return static_cast<int>(c.args.size());
}

}  // extern "C"

HOSTOS_CTL_REGISTER(qosclient, hostos_qosclient_ctl_reset)
