// The interface-manager stand-in: one table of interfaces behind every call.
#include "hostos/im/im.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/evm/evm.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/im/im_ea_enc.h"

// Answers the interface-manager calls from one process-wide state: a table of interface rows keyed
// by handle, with indexes beside it, behind a single mutex. A call on a connection is counted and
// may take an injected failure first, then the connection is checked, then the arguments, and
// after that the table is read or changed. A control-server client binds, registers a callback on
// an event manager, then sends with that callback's handle. The send changes the table during the
// call, but its reply, like a notification, becomes a delivery that runs later on that event
// manager with the mutex released. The hostos_im_* calls fill the table, script answers, failures
// and delays, and read back what was captured.
struct imc_conn {
  uint32_t kind;
  bool server = false;  // a control-server connection: kind is its bind type
  int id = 0;
  bool every_kind = false;  // the agents' bind: sees the interfaces of every kind
};

namespace {

// One interface: its fixed record plus attributes held as raw bytes under their number. Group 0 is
// kept in attrs and other groups in group_attrs, so a lookup picks the map by group first. The
// order of members counts: a member's position is the slot hostos_im_bundle_of reports.
struct row {
  hostos_im_intf intf{};
  std::map<uint16_t, std::vector<uint8_t>> attrs;
  std::map<std::pair<uint32_t, uint16_t>, std::vector<uint8_t>> group_attrs;  // groups other than 0
  std::vector<std::pair<uint32_t, uint8_t>> members;
  std::map<uint32_t, uint32_t> caps;  // capability -> state
};

// An error with its uses left: a positive number counts down, 0 means none, and -1 lasts until it
// is set again or reset.
struct failure {
  int32_t error;
  int times;
};

// A call that names no handle, kind or attribute.
constexpr uint32_t kNoKey = 0xffffffffu;

// The handle layout at start and after a reset, until hostos_im_set_format replaces it.
constexpr imc_ifh_format default_format{8, 24, 8, 16, 4, 12};

// The manager's create reply as it puts it on the wire: field 1 the handle it gave, field 2 the interface's speed
// when it has one (unsigned varints, protobuf-shaped). Returns the full length, written only when it fits.
uint64_t put_varint(uint8_t *out, uint32_t v) {
  // Seven bits go out per byte, lowest first, with the top bit set while more follow: 300 gives
  // 0xac 0x02. The loop body runs once even for 0, which takes one byte. With a null out it only
  // counts, so the same code serves for sizing.
  uint64_t n = 0;
  do {
    if (out != nullptr) out[n] = static_cast<uint8_t>((v & 0x7f) | (v > 0x7f ? 0x80 : 0));
    ++n;
    v >>= 7;
  } while (v != 0);
  return n;
}

// The length is worked out first with null outputs, so a caller can ask with no buffer, allocate,
// and call again, as apply does. Handle 0x1000 gives 08 80 20, three bytes; a second value of 100
// adds 10 64, five in all. A buffer that is too short is left unwritten.
uint64_t default_create_reply(uint32_t handle, uint32_t second, uint8_t has_second, uint8_t *buf, uint64_t cap) {
  const uint64_t len = 1 + put_varint(nullptr, handle) + (has_second != 0 ? 1 + put_varint(nullptr, second) : 0);
  if (buf == nullptr || cap < len) return len;
  uint8_t *p = buf;
  *p++ = 0x08;
  p += put_varint(p, handle);
  if (has_second != 0) {
    *p++ = 0x10;
    put_varint(p, second);
  }
  return len;
}

struct state {
  std::mutex mu;
  std::map<uint32_t, row> table;
  // What the table is asked by key, kept beside it as the real manager keeps its own indexes: the rows of a name,
  // the rows under a control parent (non-zero) and the bundles whose member lists hold a handle. Every change of a
  // row's name, parent or members goes through the helpers below.
  std::unordered_map<std::string, std::set<uint32_t>> rows_named;
  // The index values are ordered sets, so hostos_im_children lists handles in ascending order, and
  // the lookups that take the first element get the lowest handle.
  std::unordered_map<uint32_t, std::set<uint32_t>> rows_under;
  std::unordered_map<uint32_t, std::set<uint32_t>> bundles_holding;
  // Live connections, owned here. A caller's pointer is looked up in this set before it is read
  // through, so one that was unbound or swept away by a reset is answered with IMC_ERR_NOT_BOUND.
  std::set<imc_conn *> conns;
  hostos::ctl::control ctl{HOSTOS_IM_CALL_COUNT_};
  std::map<uint32_t, uint64_t> binds;
  imc_ifh_format format = default_format;
  std::map<uint32_t, uint32_t> issu_v1;  // v2 handle -> its v1 form

  // Control-server side.
  struct registration {
    // Taken from next_cb, which starts at 1. Sends, attribute registrations and deliveries name a
    // callback by this number and not by address, because regs is a vector whose elements move as
    // callbacks come and go.
    uint32_t handle;
    imc_conn *conn;
    uint32_t flags;
    void *evm;
    std::string name;
    imc_notif_handler_t handler;
    void *ctx;
    uint32_t msg_class[3] = {};
    // Starts at -1, then holds what the handler last returned. A handler may return -1 too;
    // handled, the number of finished runs, tells the two apart.
    int last_rc = -1;
    uint64_t handled = 0;
    std::vector<uint8_t> last_notif;  // what an EA reply of this callback answers
  };
  // One captured imc_ea_notif_reply. The arrays the reply points to are copied into the vectors,
  // since the caller's memory need not outlive the call. An array the caller left null stays an
  // empty vector, and hostos_im_ea_reply_entry reads it as zeros.
  struct ea_reply {
    hostos_im_ea_reply rec{};
    std::vector<uint32_t> ifhs;
    std::vector<int32_t> statuses;
    std::vector<std::vector<int32_t>> members;
    uint8_t bytes[IMC_EA_REPLY_SIZE]{};
  };
  // An attribute a callback asked to hear about. It keeps its connection as well, so an unbind can
  // drop the entry directly and the listing calls can give the connection's id and kind.
  struct attr_entry {
    imc_attr_reg reg;
    imc_conn *conn;
    uint32_t mode;
  };
  // One interface of a send, copied from the caller's arrays. A send by name leaves ifh at 0 and a
  // send by handle leaves name empty.
  struct sent_intf {
    std::string name;
    uint16_t type = 0;
    uint32_t ifh = 0;
    std::vector<uint8_t> data;
  };
  struct sent {
    hostos_im_send rec{};
    std::vector<sent_intf> intfs;
  };
  // A scripted answer. raw owns the bytes, and answer.raw is null once set_script has stored it.
  // times is the number of uses left, or -1 for an answer that stays until it is replaced or
  // cleared.
  struct script {
    hostos_im_answer answer{};
    std::vector<uint8_t> raw;
    int times;
  };
  // A reply or notification on its way to a manager: owned here until it runs, so nothing leaks when a manager
  // goes away first.
  struct delivery {
    // The event manager is handed this number, not a pointer. A posted run whose delivery has been
    // dropped meanwhile then finds nothing under the number and returns.
    uint64_t id;
    void *evm;
    uint64_t due_ns;  // 0: posted; UINT64_MAX: held
    bool notification = false;
    imca_reply_handler_t reply_handler = nullptr;
    void *ctx = nullptr;
    int32_t error = 0;
    uint32_t kind = 0;
    // errors, data and has_data run in parallel, one element for each interface of the send.
    // has_data 0 makes run_delivery pass a null data pointer for that interface.
    std::vector<int32_t> errors;
    std::vector<std::vector<uint8_t>> data;
    std::vector<uint8_t> has_data;
    imc_notif_handler_t notif_handler = nullptr;
    uint32_t reg_handle = 0;
    std::vector<uint8_t> notif;
    std::vector<std::unique_ptr<uint8_t[]>> blocks;  // what the notification's entries point to
  };
  std::vector<registration> regs;
  std::vector<attr_entry> attr_regs;
  uint32_t next_cb = 1;
  int next_connid = 100;
  std::map<uint32_t, uint64_t> server_binds;
  std::vector<sent> sends;
  std::map<std::string, script> by_name;
  std::map<uint32_t, script> by_ifh;
  hostos_im_reply_encoder encoder = default_create_reply;
  bool creates_without_data = false;
  hostos_im_send_hook send_hook = nullptr;
  void *send_hook_ctx = nullptr;
  failure reply_error{0, 0};
  // Replies still to be dropped: a positive number counts down, -1 drops them until it is changed,
  // 0 drops none. delay_times below counts in the same way.
  int drop = 0;
  uint64_t delay_ms = 0;
  int delay_times = 0;
  bool hold = false;
  std::map<uint64_t, delivery> deliveries;
  // A reset does not put this back. A run posted before the reset must not meet a newer delivery
  // that was given the same number.
  uint64_t next_delivery = 1;
  uint32_t next_ifh = 0x1000;
  bool listening = false;
  // Answer bytes a test chose (hostos_im_ctl_answer), in the order they were set.
  struct answer {
    int op;
    uint64_t key;
    uint32_t attr;
    std::vector<uint8_t> bytes;
    int count;  // uses left, -1 until cleared
  };
  std::vector<answer> answers;
  std::set<void *> values;  // imc_attr_query blocks not given back
  uint64_t bad_frees = 0;
  // Off at start and after a reset, so changes to the table send no attribute notifications until
  // hostos_im_set_attr_notify turns them on.
  bool attr_notify = false;
  std::vector<ea_reply> ea_replies;

  ~state() {
    for (imc_conn *c : conns) delete c;
  }
};

// Never destroyed: threads of the loaded libraries may still ask while the process exits.
state &st() {
  static state *s = new state;
  return *s;
}

// A call's key for the kit: handles, kinds and attributes as they are; none for kNoKey.
uint64_t ctl_key(uint32_t key) { return key == kNoKey ? HOSTOS_CTL_ANY : key; }

// Counts the call and answers an injected failure for key (or for any key); 0 when none applies.
int32_t enter(state &s, hostos_im_call call, uint32_t key) { return s.ctl.enter(call, ctl_key(key)).value_or(0); }

// Maps a connection's kind to its bit in a row's dbs. Any other kind gives 0, which imc_db_bind
// refuses except for the agents' bind, and which matches no row in visible.
uint32_t db_bit(uint32_t kind) {
  return kind == IMC_DB_KIND_4 ? HOSTOS_IM_DB_4 : kind == IMC_DB_KIND_8 ? HOSTOS_IM_DB_8 : 0;
}

// Any row, whatever the connection's kind: attributes, names and CIDs are served on every kind.
row *any(state &s, uint32_t ifh) {
  auto it = s.table.find(ifh);
  return it == s.table.end() ? nullptr : &it->second;
}

// The row of ifh as the connection's kind sees it for types and parents.
row *visible(state &s, const imc_conn *conn, uint32_t ifh) {
  auto it = s.table.find(ifh);
  if (it == s.table.end()) return nullptr;
  // A row with dbs 0 belongs to all databases. A row marked with HOSTOS_IM_DB_4 alone is hidden
  // from a connection of IMC_DB_KIND_8, whose callers then treat it as absent; every_kind skips
  // the test.
  const uint32_t dbs = it->second.intf.dbs == 0 ? HOSTOS_IM_DB_ALL : it->second.intf.dbs;
  return conn->every_kind || (dbs & db_bit(conn->kind)) != 0 ? &it->second : nullptr;
}

// Compares the pointer without reading through it, so it must come before any use of a
// connection's fields. The cast is there because the set's key type is a non-const pointer.
bool live(const state &s, const imc_conn *conn) { return conn != nullptr && s.conns.count(const_cast<imc_conn *>(conn)); }

// Null when the row lacks the attribute. The pointer leads into the row, so it may be used only
// while the lock is held and the attribute is unchanged.
const std::vector<uint8_t> *attr_of(const row &r, uint16_t attr) {
  auto it = r.attrs.find(attr);
  return it == r.attrs.end() ? nullptr : &it->second;
}

// The answer a test chose for one use by (op, ifh, attr): the exact handle before any handle, then the exact
// attribute before any; its bytes move to out and it is used up after its count. False when none applies.
bool chosen_answer(state &s, hostos_im_call op, uint32_t ifh, uint32_t attr, std::vector<uint8_t> &out) {
  // The ranks run: this handle and attribute, this handle with any attribute, any handle with this
  // attribute, any with any. So an answer set for handle 5 and any attribute wins over one set for
  // any handle and attribute 82.
  for (int rank = 0; rank < 4; rank++) {
    const uint64_t key = rank < 2 ? uint64_t{ifh} : HOSTOS_CTL_ANY;
    const uint32_t at = rank % 2 == 0 ? attr : HOSTOS_IM_ANY_ATTR;
    for (auto it = s.answers.begin(); it != s.answers.end(); ++it) {
      if (it->op != op || it->key != key || it->attr != at) continue;
      // A count of -1 fails the first test and is copied without being used up. On the last use
      // the bytes are moved out before the erase, which destroys the entry.
      if (it->count > 0 && --it->count == 0) {
        out = std::move(it->bytes);
        s.answers.erase(it);
      } else {
        out = it->bytes;
      }
      return true;
    }
  }
  return false;
}

// ---- The table's indexes (caller holds the lock) ----

template <class K>
void index_put(std::unordered_map<K, std::set<uint32_t>> &idx, const K &key, uint32_t ifh) {
  idx[key].insert(ifh);
}

template <class K>
void index_drop(std::unordered_map<K, std::set<uint32_t>> &idx, const K &key, uint32_t ifh) {
  auto it = idx.find(key);
  if (it == idx.end()) return;
  it->second.erase(ifh);
  // An empty set must not stay in the index: row_by_name and hostos_im_bundle_of take the first
  // element of a set they find without checking that there is one.
  if (it->second.empty()) idx.erase(it);
}

// Enters a row under its name, its parent and each member. Parent 0 means none and is left out, so
// rows without a parent are not gathered under a key 0. Entering a row twice changes nothing, as
// the values are sets.
void index_row(state &s, const row &r) {
  index_put(s.rows_named, std::string(r.intf.name), r.intf.ifh);
  if (r.intf.parent != 0) index_put(s.rows_under, r.intf.parent, r.intf.ifh);
  for (const auto &m : r.members) index_put(s.bundles_holding, m.first, r.intf.ifh);
}

// Reads the keys from the row itself, so it has to run while the row still has its old name,
// parent and members. Run after a change, it would miss the old keys and leave the handle under
// them.
void unindex_row(state &s, const row &r) {
  index_drop(s.rows_named, std::string(r.intf.name), r.intf.ifh);
  if (r.intf.parent != 0) index_drop(s.rows_under, r.intf.parent, r.intf.ifh);
  for (const auto &m : r.members) index_drop(s.bundles_holding, m.first, r.intf.ifh);
}

// Puts a row in place of the one of its handle, if any.
void put_row(state &s, row &&r) {
  // The new row replaces the old one whole: attributes, capability states and members set earlier
  // for this handle are gone afterwards. The old row leaves the indexes before it is overwritten,
  // because its keys are read from it.
  auto it = s.table.find(r.intf.ifh);
  if (it != s.table.end()) {
    unindex_row(s, it->second);
    it->second = std::move(r);
  } else {
    it = s.table.emplace(r.intf.ifh, std::move(r)).first;
  }
  index_row(s, it->second);
}

// Takes a row out; the member lists of other bundles keep the handle, as they would keep a stale one.
void erase_row(state &s, std::map<uint32_t, row>::iterator it) {
  unindex_row(s, it->second);
  s.table.erase(it);
}

// The caller has checked that the name and its terminator fit into IMC_IFNAME_SIZE, as apply does;
// the copy here does not check. The old name leaves the index first, while the row still holds it.
void rename_row(state &s, row &r, const std::string &name) {
  index_drop(s.rows_named, std::string(r.intf.name), r.intf.ifh);
  std::memcpy(r.intf.name, name.c_str(), name.size() + 1);
  index_put(s.rows_named, name, r.intf.ifh);
}


// The table's name of ifh, for the name calls of either connection kind.
int name_of(hostos_im_call call, const imc_conn *conn, uint32_t ifh, char *name) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, call, ifh)) return err;
  if (!live(s, conn)) return IMC_ERR_NOT_BOUND;
  if (name == nullptr) return IMC_ERR_BAD_ARG;
  const row *r = any(s, ifh);
  if (r == nullptr) return IMC_ERR_ABSENT;
  // Writes IMC_IFNAME_SIZE bytes whatever the length of the name, so the caller's buffer must be
  // that large.
  std::memcpy(name, r->intf.name, IMC_IFNAME_SIZE);
  name[IMC_IFNAME_SIZE - 1] = '\0';
  return 0;
}

// ---- Control-server helpers ----

bool live_server(const state &s, const imc_conn *conn) { return live(s, conn) && conn->server; }

// The pointer is into the regs vector: it holds only under the lock and until a callback is
// registered or removed. An unknown handle gives null.
state::registration *reg_of(state &s, uint32_t handle) {
  for (auto &r : s.regs)
    if (r.handle == handle) return &r;
  return nullptr;
}

void run_delivery(void *ctx);
void schedule(state &s, state::delivery &&d);

// A copy of a notification on its way to one registration's handler, on its manager.
void queue_notification(state &s, const state::registration &r, hostos_im_ea_enc::deep_copy &&copy) {
  // The handler and its context are copied, because the run happens later without the lock. The
  // registration is named by its handle, so that run_delivery can look it up again to record the
  // outcome.
  state::delivery d;
  d.reg_handle = r.handle;
  d.notification = true;
  d.evm = r.evm;
  d.notif_handler = r.handler;
  d.ctx = r.ctx;
  d.notif = std::move(copy.bytes);
  d.blocks = std::move(copy.blocks);
  schedule(s, std::move(d));
}
// For a message that lies in one piece: the bytes are copied and there are no separate blocks to
// keep alive.
void queue_notification(state &s, const state::registration &r, const uint8_t *msg, size_t len) {
  queue_notification(s, r, hostos_im_ea_enc::deep_copy{std::vector<uint8_t>(msg, msg + len), {}});
}
void pic_changed(uint32_t ifh, uint64_t pic, uint8_t present);

// Hands a delivery to its manager (under the lock); a manager that cannot take it drops it.
void post_delivery(state &s, uint64_t id) {
  auto it = s.deliveries.find(id);
  if (it == s.deliveries.end()) return;
  // Marks the delivery as posted before it is handed over. run_delivery ignores one whose due time
  // is not 0, and on_clock passes over a 0, so a delivery is not posted a second time.
  it->second.due_ns = 0;
  if (hostos_evm_post(it->second.evm, run_delivery, reinterpret_cast<void *>(static_cast<uintptr_t>(id))) != 0)
    s.deliveries.erase(it);
}

void on_clock(void *) {
  state &s = st();
  std::lock_guard lock(s.mu);
  const uint64_t now = hostos_clock_mono_ns();
  // The numbers are gathered first because post_delivery may erase from the map being walked. They
  // come in ascending order, so replies that fall due together are posted in the order they were
  // queued, not by due time.
  std::vector<uint64_t> due;
  for (auto &[id, d] : s.deliveries)
    if (d.due_ns != 0 && d.due_ns != UINT64_MAX && d.due_ns <= now) due.push_back(id);
  for (uint64_t id : due) post_delivery(s, id);
}

void run_delivery(void *ctx) {
  const auto id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ctx));
  state &s = st();
  // The delivery is moved out and erased under the lock, and its handler runs after the lock is
  // released. A handler may therefore call back into this interface, which would lock the mutex
  // again. The moved delivery keeps the handler's data alive until it returns.
  state::delivery d;
  {
    std::lock_guard lock(s.mu);
    auto it = s.deliveries.find(id);
    if (it == s.deliveries.end() || it->second.due_ns != 0) return;
    d = std::move(it->second);
    s.deliveries.erase(it);
  }
  if (d.notification) {
    if (d.notif_handler != nullptr) {
      {
        // A handler answers its message before it returns: the reply reads this one.
        std::lock_guard lock(s.mu);
        if (state::registration *r = reg_of(s, d.reg_handle)) r->last_notif = d.notif;
      }
      const int rc = d.notif_handler(d.ctx, d.notif.data(), static_cast<uint32_t>(d.notif.size()));
      // The registration is looked up afresh after the handler: it may have been removed during
      // the run, by the handler itself or by another thread, and then there is nowhere to record
      // the result.
      std::lock_guard lock(s.mu);
      if (state::registration *r = reg_of(s, d.reg_handle)) {
        r->last_rc = rc;
        r->handled++;
      }
    }
    return;
  }
  // Builds the arrays the reply handler expects out of the delivery's vectors. They point into d
  // and die when this function returns, so a handler that needs the data later must copy it. A
  // reply for no interfaces, such as a resync, has null arrays.
  const size_t n = d.errors.size();
  std::vector<uint32_t> lengths(n);
  std::vector<uint8_t *> ptrs(n);
  for (size_t i = 0; i < n; i++) {
    lengths[i] = static_cast<uint32_t>(d.data[i].size());
    ptrs[i] = d.has_data[i] ? d.data[i].data() : nullptr;
  }
  imca_reply_info_type reply{d.kind, d.error, n, n ? d.errors.data() : nullptr, n ? lengths.data() : nullptr,
                             n ? ptrs.data() : nullptr};
  d.reply_handler(&reply, d.ctx);
}

// Queues a delivery for its manager: at once, after the scripted delay, or held.
void schedule(state &s, state::delivery &&d) {
  // Holding and delays apply to replies; a notification keeps due time 0 and is posted at once.
  // Holding is tested first, so a held reply does not use up one of the delayed ones.
  const uint64_t id = s.next_delivery++;
  d.id = id;
  uint64_t due = 0;
  if (!d.notification) {
    if (s.hold) {
      due = UINT64_MAX;
    } else if (s.delay_times != 0) {
      // The delay is in milliseconds and the clock in nanoseconds: at 5 s with a delay of 200 ms
      // the reply is due at 5200000000. With a delay of 0 it still waits for the next on_clock.
      due = hostos_clock_mono_ns() + s.delay_ms * 1000000u;
      if (s.delay_times > 0) s.delay_times--;
      // Listens to the clock once, at the first delayed reply. The flag survives a reset, since
      // nothing here stops the listening, and a second registration is thereby avoided.
      if (!s.listening) {
        hostos_clock_listen(on_clock, nullptr);
        s.listening = true;
      }
    }
  }
  d.due_ns = due;
  // The delivery must be in the map before it is posted, because post_delivery and run_delivery
  // find it by number.
  s.deliveries.emplace(id, std::move(d));
  if (due == 0) post_delivery(s, id);
}

// The scripted answer for an interface, used up by one send.
bool take_script(std::map<std::string, state::script> &m, const std::string &key, hostos_im_answer &out,
                 std::vector<uint8_t> &raw) {
  auto it = m.find(key);
  if (it == m.end()) return false;
  // The answer is copied before its use is counted, since the last use erases the entry. A script
  // with times 1 serves one send and is gone; -1 is not counted down.
  out = it->second.answer;
  raw = it->second.raw;
  if (it->second.times > 0 && --it->second.times == 0) m.erase(it);
  return true;
}
bool take_script(std::map<uint32_t, state::script> &m, uint32_t key, hostos_im_answer &out,
                 std::vector<uint8_t> &raw) {
  auto it = m.find(key);
  if (it == m.end()) return false;
  out = it->second.answer;
  raw = it->second.raw;
  if (it->second.times > 0 && --it->second.times == 0) m.erase(it);
  return true;
}

// The first row (in handle order) of that name.
row *row_by_name(state &s, const std::string &name) {
  auto it = s.rows_named.find(name);
  return it == s.rows_named.end() ? nullptr : any(s, *it->second.begin());
}

// Steps over handles already in the table and over 0, which is no handle, including when the
// counter wraps. With 0x1000 and 0x1001 taken by a test's rows, the first create gets 0x1002.
uint32_t new_handle(state &s) {
  while (s.next_ifh == 0 || s.table.count(s.next_ifh)) s.next_ifh++;
  return s.next_ifh++;
}

// Carries out one interface of a send on the table; returns its error and fills the reply data of a create.
int32_t apply(state &s, uint32_t attr, bool by_name, const state::sent_intf &in, std::vector<uint8_t> &data,
              uint8_t &has_data) {
  hostos_im_answer a{};
  std::vector<uint8_t> raw;
  // A script is looked up by the key the send uses, a name or a handle, and this takes one of its
  // uses whatever the attribute is. A scripted error returns before the table is touched, so the
  // interface stays as it was.
  const bool scripted = by_name ? take_script(s.by_name, in.name, a, raw) : take_script(s.by_ifh, in.ifh, a, raw);
  if (scripted && a.error != 0) return a.error;
  if (attr == IMCA_ATTR_CREATE && by_name) {
    // Keeps the name short enough for rename_row, which copies it with its terminator into the
    // row's fixed array.
    if (in.name.empty() || in.name.size() >= IMC_IFNAME_SIZE) return IMC_ERR_BAD_ARG;
    row *r = row_by_name(s, in.name);
    // A scripted handle wins, then the handle of the row that has the name, then a new one. If the
    // name sits at 0x1000 and the script says 0x2000, the row at 0x1000 is erased and the
    // interface continues at 0x2000. Creating an existing name again keeps its handle and row.
    uint32_t ifh = a.handle != 0 ? a.handle : r != nullptr ? r->intf.ifh : new_handle(s);
    if (r != nullptr && r->intf.ifh != ifh) erase_row(s, s.table.find(r->intf.ifh));
    if (s.table.count(ifh) == 0) {
      // The fresh row goes in with its handle alone, and rename_row then gives it its name and
      // index entry just as for an existing row. An existing row at the chosen handle keeps its
      // attributes and is renamed.
      row fresh;
      fresh.intf.ifh = ifh;
      put_row(s, std::move(fresh));
    }
    row &nr = s.table[ifh];
    rename_row(s, nr, in.name);
    nr.intf.im_type = in.type;
    // A script decides for itself whether the create answers without data; the general switch
    // counts for interfaces that have no script.
    if ((scripted && a.no_data) || (!scripted && s.creates_without_data)) return 0;
    if (!raw.empty() || (scripted && a.raw != nullptr)) {
      data = raw;
      has_data = 1;
      return 0;
    }
    if (s.encoder != nullptr) {
      // The encoder is called twice, first for the length and then to fill the buffer, so it must
      // give the same length both times. It runs with the lock held and must not call functions
      // that lock the table.
      const uint64_t len = s.encoder(ifh, a.second, a.has_second, nullptr, 0);
      data.resize(len);
      s.encoder(ifh, a.second, a.has_second, data.data(), len);
      has_data = 1;
    }
    return 0;
  }
  if (attr == IMCA_ATTR_DELETE && by_name) {
    row *r = row_by_name(s, in.name);
    if (r == nullptr) return IMC_ERR_ABSENT;
    erase_row(s, s.table.find(r->intf.ifh));
    return 0;
  }
  // An update checks that the interface exists and changes nothing in the row. Other combinations
  // of attribute and addressing are accepted with 0 and leave the table alone; the send is
  // recorded either way.
  if (attr == IMCA_ATTR_UPDATE && !by_name) return s.table.count(in.ifh) ? 0 : IMC_ERR_ABSENT;
  return 0;
}

int send(imc_conn *conn, uint64_t count, imca_send_info *info, bool by_name) {
  state &s = st();
  std::lock_guard lock(s.mu);
  // The key for injected failures is normally the attribute. A resync, a send of no interfaces
  // with an op, uses 0x100 plus the op, so op 2 is 0x102 and cannot be taken for attribute 2. The
  // send hook gets the same value.
  const uint32_t key = info == nullptr ? kNoKey : info->op != 0 && count == 0 ? 0x100 + info->op : info->attr;
  if (const int32_t err = enter(s, by_name ? HOSTOS_IM_CALL_SEND_BY_NAME : HOSTOS_IM_CALL_SEND_BY_HANDLE, key))
    return err;
  if (!live_server(s, conn)) return IMC_ERR_NOT_BOUND;
  // The limit of 1048576 interfaces is tested before anything is sized or read by count.
  if (info == nullptr || count > 1u << 20) return IMC_ERR_BAD_ARG;
  state::registration *reg = reg_of(s, info->cb_handle);
  // The callback must belong to the connection that sends; its event manager is where the reply
  // will run.
  if (reg == nullptr || reg->conn != conn) return IMC_ERR_BAD_ARG;
  if (count > 0 && (by_name ? info->names == nullptr : info->ifhandles == nullptr)) return IMC_ERR_BAD_ARG;
  // Data lengths and data pointers come together or not at all, because the loop below reads the
  // length wherever it finds a pointer.
  if (count > 0 && (info->per_intf_data.data_len_array == nullptr) != (info->per_intf_data.data_ptr_array == nullptr))
    return IMC_ERR_BAD_ARG;
  // The client copies everything during the call.
  state::sent rec;
  rec.rec = hostos_im_send{by_name ? HOSTOS_IM_SEND_BY_NAME : HOSTOS_IM_SEND_BY_HANDLE, info->attr, info->op,
                           info->cb_handle, count, hostos_clock_mono_ns()};
  // The input is copied and checked in full before the table changes. A null name at index 2 fails
  // the call while the table is as it was, though status has already been set to 0 for the first
  // two.
  for (uint64_t i = 0; i < count; i++) {
    state::sent_intf si;
    if (by_name) {
      if (info->names[i] == nullptr) return IMC_ERR_BAD_ARG;
      si.name.assign(info->names[i], strnlen(info->names[i], IMC_IFNAME_SIZE));
    } else {
      si.ifh = info->ifhandles[i];
    }
    si.type = info->intf_types != nullptr ? info->intf_types[i] : 0;
    if (info->per_intf_data.data_ptr_array != nullptr && info->per_intf_data.data_ptr_array[i] != nullptr) {
      const uint8_t *p = info->per_intf_data.data_ptr_array[i];
      si.data.assign(p, p + info->per_intf_data.data_len_array[i]);
    }
    // The status set here says no more than that the entry was taken. What the table made of the
    // interface goes into the reply's errors.
    if (info->status != nullptr) info->status[i] = 0;
    rec.intfs.push_back(std::move(si));
  }
  state::delivery d;
  d.evm = reg->evm;
  d.reply_handler = info->reply_handler;
  d.ctx = info->reply_ctx;
  d.kind = count == 0 && info->op != 0 ? IMCA_REPLY_KIND_RESYNC : IMCA_REPLY_KIND_SEND;
  d.errors.assign(count, 0);
  d.data.assign(count, {});
  d.has_data.assign(count, 0);
  // An injected reply error covers the whole reply: no interface is carried out, no script is used
  // up, and the per-interface errors stay 0.
  if (s.reply_error.times != 0) {
    d.error = s.reply_error.error;
    if (s.reply_error.times > 0) s.reply_error.times--;
  } else {
    for (uint64_t i = 0; i < count; i++) d.errors[i] = apply(s, info->attr, by_name, rec.intfs[i], d.data[i], d.has_data[i]);
  }
  // Recorded after the interfaces were carried out, since that step reads the copies moved here. A
  // send without a reply handler, or whose reply is dropped, is recorded too.
  s.sends.push_back(std::move(rec));
  if (d.reply_handler == nullptr) return 0;
  // Dropping affects the reply alone: the table has already changed, as when a reply is lost on
  // its way.
  if (s.drop != 0) {
    if (s.drop > 0) s.drop--;
    return 0;
  }
  schedule(s, std::move(d));
  return 0;
}

// Takes its own copy of the raw bytes and clears the stored pointer, so the script does not depend
// on the caller's memory after the call. Any negative times becomes -1, which take_script does not
// count down.
void set_script(state::script &sc, const hostos_im_answer *a, int times) {
  sc.answer = *a;
  sc.raw.clear();
  if (a->raw != nullptr) sc.raw.assign(a->raw, a->raw + a->raw_len);
  sc.answer.raw = nullptr;
  sc.times = times < 0 ? -1 : times;
}

}  // namespace

extern "C" {

int imc_db_bind(const imc_db_bind_info *info, uint32_t kind, imc_conn **out) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_DB_BIND, kind)) return err;
  if (info != nullptr && info->selector == IMC_DB_SELECTOR_AGENT) {
    // The agents' record is the selector word alone: nothing past it is read.
    if (out == nullptr) return IMC_ERR_BAD_ARG;
    // The kind is kept without a check here, because every_kind lets this connection see rows
    // whatever database they are in.
    auto *c = new imc_conn{kind};
    c->every_kind = true;
    s.conns.insert(c);
    s.binds[kind]++;
    *out = c;
    return 0;
  }
  // The new connection can be handed back through the record, through out, or through both, but at
  // least one must be there. The kind must be one db_bit knows, as visible would hide each row
  // otherwise.
  if (info == nullptr || info->selector != IMC_DB_SELECTOR || db_bit(kind) == 0 ||
      (info->conn == nullptr && out == nullptr))
    return IMC_ERR_BAD_ARG;
  auto *c = new imc_conn{kind};
  s.conns.insert(c);
  // Counts binds made, not connections alive: an unbind does not lower it, and
  // hostos_im_live_connections gives the current number.
  s.binds[kind]++;
  if (info->conn != nullptr) *info->conn = c;
  if (out != nullptr) *out = c;
  return 0;
}

int imc_db_unbind(imc_conn *conn, uint32_t) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_DB_UNBIND, kNoKey)) return err;
  if (!live(s, conn)) return IMC_ERR_NOT_BOUND;
  s.conns.erase(conn);
  delete conn;
  return 0;
}

int imc_interface_get_type(imc_conn *conn, uint32_t count, const imc_ifh_key *keys, uint32_t,
                           imc_type_result *results) {
  state &s = st();
  std::lock_guard lock(s.mu);
  // Failures for a batch are keyed by its first handle, read with care because the arguments have
  // not been checked yet at this point.
  const uint32_t key = count > 0 && keys != nullptr && keys[0].ifh != nullptr ? *keys[0].ifh : kNoKey;
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_GET_TYPE, key)) return err;
  if (!live(s, conn)) return IMC_ERR_NOT_BOUND;
  if (count == 0 || keys == nullptr || results == nullptr) return IMC_ERR_BAD_ARG;
  // The pointers of the whole batch are checked before the first result is written, so a bad
  // argument leaves the caller's results untouched.
  for (uint32_t i = 0; i < count; i++)
    if (keys[i].ifh == nullptr || results[i].type == nullptr) return IMC_ERR_BAD_ARG;
  for (uint32_t i = 0; i < count; i++) {
    // An interface that is unknown, or hidden from this connection, gets type 0 while the call
    // still answers 0. imc_s_interface_get_type answers IMC_ERR_ABSENT in the same case.
    const row *r = visible(s, conn, *keys[i].ifh);
    *results[i].type = r == nullptr ? 0 : r->intf.im_type;
    if (results[i].scratch != nullptr) *results[i].scratch = r == nullptr ? 0 : r->intf.type_status;
  }
  return 0;
}

int imc_control_parent_interface_lookup(imc_conn *conn, uint32_t count, const imc_ifh_key *keys, uint32_t,
                                        imc_parent_result *results) {
  state &s = st();
  std::lock_guard lock(s.mu);
  const uint32_t key = count > 0 && keys != nullptr && keys[0].ifh != nullptr ? *keys[0].ifh : kNoKey;
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_PARENT_LOOKUP, key)) return err;
  if (!live(s, conn)) return IMC_ERR_NOT_BOUND;
  if (count == 0 || keys == nullptr || results == nullptr) return IMC_ERR_BAD_ARG;
  // A first pass over the batch: one interface without a visible parent fails the whole call
  // before any result is written. The second pass can then use visible without a null check, since
  // the lock is held throughout.
  for (uint32_t i = 0; i < count; i++) {
    if (keys[i].ifh == nullptr || results[i].parent == nullptr) return IMC_ERR_BAD_ARG;
    const row *r = visible(s, conn, *keys[i].ifh);
    if (r == nullptr || r->intf.parent == 0) return IMC_ERR_ABSENT;
  }
  for (uint32_t i = 0; i < count; i++) {
    *results[i].parent = visible(s, conn, *keys[i].ifh)->intf.parent;
    if (results[i].scratch != nullptr) *results[i].scratch = 0;
  }
  return 0;
}

int imc_control_parent_attr_lookup(imc_conn *conn, uint32_t, imc_attr_lookup *req) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_PARENT_ATTR_LOOKUP, req != nullptr ? req->ifh : kNoKey))
    return err;
  if (!live(s, conn)) return IMC_ERR_NOT_BOUND;
  // A null buffer is accepted with length 0. The value fields are cleared right after this check,
  // so a caller does not read an old value when nothing is found.
  if (req == nullptr || (req->buffer == nullptr && req->buffer_len != 0)) return IMC_ERR_BAD_ARG;
  req->value = nullptr;
  req->value_len = 0;
  if (std::vector<uint8_t> v; chosen_answer(s, HOSTOS_IM_CALL_PARENT_ATTR_LOOKUP, req->ifh, req->attr, v)) {
    const size_t n = std::min<size_t>(v.size(), req->buffer_len);
    if (n > 0) std::memcpy(req->buffer, v.data(), n);
    // The value pointer is the caller's own buffer, not memory of the table. A longer attribute is
    // cut: 8 bytes into a buffer of 4 give the first 4 and a value_len of 4.
    req->value = req->buffer;
    req->value_len = static_cast<uint32_t>(n);
    return 0;
  }
  const row *r = any(s, req->ifh);
  if (r == nullptr) return IMC_ERR_ABSENT;
  // Up the control parents; a loop in the table ends the walk.
  std::set<uint32_t> seen;
  // The interface itself is asked first, then its parent, and so on upwards; the nearest row that
  // has the attribute answers. A parent handle missing from the table ends the walk like parent 0.
  while (r != nullptr && seen.insert(r->intf.ifh).second) {
    if (const auto *v = attr_of(*r, req->attr)) {
      const size_t n = std::min<size_t>(v->size(), req->buffer_len);
      if (n > 0) std::memcpy(req->buffer, v->data(), n);
      req->value = req->buffer;
      req->value_len = static_cast<uint32_t>(n);
      return 0;
    }
    r = r->intf.parent != 0 ? any(s, r->intf.parent) : nullptr;
  }
  // An attribute found nowhere on the way is still success, with the value pointer left null.
  // IMC_ERR_ABSENT is kept for a starting handle that is not in the table.
  return 0;
}

int imc_attr_query(imc_conn *conn, uint32_t count, const imc_attr_req *req, uint32_t flag,
                   imc_attr_result *result) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_ATTR_QUERY, kNoKey)) return err;
  if (!live(s, conn)) return IMC_ERR_NOT_BOUND;
  if (count == 0 || req == nullptr || req->ifhs == nullptr || result == nullptr || result->values == nullptr ||
      flag > 1 || (flag == 0 && result->value_size == 0))
    return IMC_ERR_BAD_ARG;
  // Per-handle failures: the entry's status with flag 1, the whole query with flag 0.
  auto handle_failure = [&](uint32_t ifh) -> int32_t {
    if (ifh == kNoKey) return 0;
    return s.ctl.faults.take_exact(HOSTOS_IM_CALL_ATTR_QUERY, ifh).value_or(0);
  };
  // Each handle's value: a chosen answer, else the table's.
  std::vector<uint8_t> chosen;
  // The result may point at the shared buffer chosen, which the next call overwrites, so it must
  // be used or copied before the next handle is asked. A chosen answer also serves for a handle
  // the table does not have.
  auto value_of = [&](uint32_t ifh) -> const std::vector<uint8_t> * {
    if (chosen_answer(s, HOSTOS_IM_CALL_ATTR_QUERY, ifh, req->attr, chosen)) return &chosen;
    const row *r = any(s, ifh);
    return r == nullptr ? nullptr : attr_of(*r, req->attr);
  };
  if (flag == 0) {
    // With flag 0 the values are gathered before any output is written, so a failure at the third
    // handle leaves the caller's array as it was.
    std::vector<std::vector<uint8_t>> values(count);
    for (uint32_t i = 0; i < count; i++) {
      if (const int32_t err = handle_failure(req->ifhs[i])) return err;
      const auto *v = value_of(req->ifhs[i]);
      if (v == nullptr) return IMC_ERR_ABSENT;
      values[i] = *v;
    }
    auto *out = static_cast<uint8_t *>(result->values);
    for (uint32_t i = 0; i < count; i++) {
      // Results lie value_size bytes apart, each zeroed first. With value_size 8 the third starts
      // at byte 16, and a 4-byte attribute leaves its last 4 bytes zero; a longer one is cut.
      uint8_t *dst = out + static_cast<size_t>(i) * result->value_size;
      std::memset(dst, 0, result->value_size);
      const size_t n = std::min<size_t>(values[i].size(), result->value_size);
      if (n > 0) std::memcpy(dst, values[i].data(), n);
      if (result->statuses != nullptr) result->statuses[i] = 0;
    }
    return 0;
  }
  auto *entries = static_cast<imc_attr_entry *>(result->values);
  for (uint32_t i = 0; i < count; i++) {
    imc_attr_entry &e = entries[i];
    e = imc_attr_entry{};
    // With flag 1 each handle fails on its own and the call still answers 0. The order matters: an
    // injected failure skips value_of, so a chosen answer is not used up, and the allocation
    // failure is asked for only once there is a value.
    int32_t status = handle_failure(req->ifhs[i]);
    const row *r = any(s, req->ifhs[i]);
    const auto *v = status == 0 ? value_of(req->ifhs[i]) : nullptr;
    if (status == 0 && v == nullptr) status = IMC_ERR_ABSENT;
    if (status == 0) status = s.ctl.enter(HOSTOS_IM_CALL_ATTR_VALUE_ALLOC, req->ifhs[i]).value_or(0);
    if (status == 0) {
      // The block: the value's length, then the value.
      void *block = std::calloc(1, sizeof(uint64_t) + v->size());
      if (block == nullptr) {
        status = IMC_ERR_NO_MEMORY;
      } else {
        // The length takes the first 8 bytes and is copied from a 64-bit variable, so a 4-byte
        // attribute makes a block of 12 bytes. The PIC calls read the same layout.
        const uint64_t len = v->size();
        std::memcpy(block, &len, sizeof len);
        if (!v->empty()) std::memcpy(static_cast<uint8_t *>(block) + sizeof len, v->data(), v->size());
        // Noted so that imc_attr_value_free knows the block as one of its own. The client owns it
        // until it is given back.
        s.values.insert(block);
        e.block = block;
        // The row can be missing here when a chosen answer gave the value, and the node is then 0.
        e.node = r != nullptr ? r->intf.pic_node : 0;
      }
    }
    e.status = status;
    if (result->statuses != nullptr) result->statuses[i] = status;
  }
  return 0;
}

void imc_attr_value_free(void *block) {
  if (block == nullptr) return;
  state &s = st();
  {
    std::lock_guard lock(s.mu);
    // A pointer that is not in the set, such as one given back twice, is counted and left alone,
    // not passed to free. Removing it under the lock means that of two threads returning the same
    // block one frees it.
    if (s.values.erase(block) == 0) {
      s.bad_frees++;
      return;
    }
  }
  std::free(block);
}

namespace {
// The PICs of an entry's value: the query's single 8-byte PIC, or a list of IMC_PIC_REC_SIZE records.
int pic_count(const imc_attr_entry *entry, uint32_t *count, uint64_t *len) {
  if (entry->status != 0) return entry->status;
  if (entry->block == nullptr) return IMC_ERR_ABSENT;
  // The length decides the form: under 8 bytes there is no PIC, exactly 8 is one bare PIC, and a
  // multiple of IMC_PIC_REC_SIZE is a list, so three times that size counts 3. Any other length is
  // refused.
  std::memcpy(len, entry->block, sizeof *len);
  if (*len < sizeof(uint64_t)) {
    *count = 0;
  } else if (*len == sizeof(uint64_t)) {
    *count = 1;
  } else if (*len % IMC_PIC_REC_SIZE == 0 && *len / IMC_PIC_REC_SIZE <= UINT32_MAX) {
    *count = static_cast<uint32_t>(*len / IMC_PIC_REC_SIZE);
  } else {
    return IMC_ERR_BAD_ARG;
  }
  return 0;
}
}  // namespace

int imc_pic_get_count(const imc_attr_entry *entry, uint32_t *count) {
  state &s = st();
  {
    // The lock covers the injected failure alone. The entry and its block belong to the caller and
    // are read after it is released.
    std::lock_guard lock(s.mu);
    if (const int32_t err = enter(s, HOSTOS_IM_CALL_PIC_GET_COUNT, kNoKey)) return err;
  }
  if (entry == nullptr || count == nullptr) return IMC_ERR_BAD_ARG;
  uint64_t len = 0;
  return pic_count(entry, count, &len);
}

int imc_pic_get_node(const imc_attr_entry *entry, uint32_t index, uint32_t *node, imc_pic_desc *desc) {
  state &s = st();
  {
    std::lock_guard lock(s.mu);
    if (const int32_t err = enter(s, HOSTOS_IM_CALL_PIC_GET_NODE, kNoKey)) return err;
  }
  if (entry == nullptr || desc == nullptr) return IMC_ERR_BAD_ARG;
  *desc = imc_pic_desc{};
  uint64_t len = 0;
  uint32_t count = 0;
  if (const int rc = pic_count(entry, &count, &len)) return rc;
  const auto *value = static_cast<const uint8_t *>(entry->block) + sizeof len;
  // Index 0 of such a value succeeds with the description still zeroed, so the caller sees an
  // interface that is not present, not an error. Higher indexes fail below.
  if (count == 0 && index == 0) {  // a value too short to be a PIC: not present
    if (node != nullptr) *node = entry->node;
    return 0;
  }
  if (index >= count) return IMC_ERR_BAD_ARG;
  if (len == sizeof(uint64_t)) {
    if (node != nullptr) *node = entry->node;
    desc->present = 1;
    // Points into the entry's block, so the PIC can be read until the block goes to
    // imc_attr_value_free and not after.
    desc->pic = reinterpret_cast<const uint64_t *>(value);
    return 0;
  }
  // Each record starts with the PIC; the node is at byte 8 and the presence byte at 12. Record 2
  // starts twice IMC_PIC_REC_SIZE after the length word. The node is copied bytewise, and any
  // non-zero presence byte becomes 1.
  const uint8_t *rec = value + static_cast<size_t>(index) * IMC_PIC_REC_SIZE;
  if (node != nullptr) std::memcpy(node, rec + 8, sizeof *node);
  desc->present = rec[12] != 0 ? 1 : 0;
  desc->pic = reinterpret_cast<const uint64_t *>(rec);
  return 0;
}

int imc_ifhandle_get_format(imc_ifh_format *fmt) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_GET_FORMAT, kNoKey)) return err;
  if (fmt == nullptr) return IMC_ERR_BAD_ARG;
  *fmt = s.format;
  return 0;
}

int imc_issu_map_ifh_v2_to_v1(imc_conn *conn, uint32_t count, const uint32_t *in, uint32_t *out, int32_t *status) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_ISSU_MAP, count > 0 && in != nullptr ? in[0] : kNoKey)) return err;
  if (!live(s, conn)) return IMC_ERR_NOT_BOUND;
  if (count == 0 || in == nullptr || out == nullptr || status == nullptr) return IMC_ERR_BAD_ARG;
  for (uint32_t i = 0; i < count; i++) {
    // The batch was counted once above under its own call; each handle is counted again under the
    // entry call, so a test can fail one handle and let the rest through.
    status[i] = enter(s, HOSTOS_IM_CALL_ISSU_MAP_ENTRY, in[i]);
    auto it = s.issu_v1.find(in[i]);
    // A handle without a mapping, or with an injected failure, maps to itself. With 0x20 mapped to
    // 0x10, the input 0x20 and 0x30 gives 0x10 and 0x30.
    out[i] = status[i] == 0 && it != s.issu_v1.end() ? it->second : in[i];
  }
  return 0;
}

int imc_issu_map_ifh_v1_to_v2(imc_conn *conn, uint32_t count, const uint32_t *in, uint32_t *out, int32_t *status) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_ISSU_MAP_V2, count > 0 && in != nullptr ? in[0] : kNoKey)) return err;
  if (!live(s, conn)) return IMC_ERR_NOT_BOUND;
  if (count == 0 || in == nullptr || out == nullptr || status == nullptr) return IMC_ERR_BAD_ARG;
  for (uint32_t i = 0; i < count; i++) {
    status[i] = enter(s, HOSTOS_IM_CALL_ISSU_MAP_V2_ENTRY, in[i]);
    out[i] = in[i];
    if (status[i] != 0) continue;
    // The map is keyed by the v2 handle, so the way back is a scan in ascending v2 order. If two
    // v2 handles share a v1 form, the lower one is the answer.
    for (const auto &[v2, v1] : s.issu_v1)
      if (v1 == in[i]) {
        out[i] = v2;
        break;
      }
  }
  return 0;
}

void hostos_im_set_issu_map(uint32_t v2, uint32_t v1) {
  state &s = st();
  std::lock_guard lock(s.mu);
  // A handle mapped to itself is what the queries answer with no entry at all, so this removes the
  // mapping.
  if (v1 == v2) s.issu_v1.erase(v2);
  else s.issu_v1[v2] = v1;
}

int imc_ifhandle_to_cid(uint32_t ifh, uint32_t *cid) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_TO_CID, ifh)) return err;
  if (cid == nullptr) return IMC_ERR_BAD_ARG;
  auto it = s.table.find(ifh);
  // has_cid is what tells a row whose CID is 0 from a row that has none.
  if (it == s.table.end() || !it->second.intf.has_cid) return IMC_ERR_ABSENT;
  *cid = it->second.intf.cid;
  return 0;
}

int imc_s_interface_name(imc_conn *conn, uint32_t ifh, uint32_t, char name[IMC_IFNAME_SIZE]) {
  return name_of(HOSTOS_IM_CALL_IFNAME, conn, ifh, name);
}

int imc_s_attr_query(imc_conn *conn, uint32_t ifh, uint32_t group, uint32_t attr, uint32_t count, uint32_t size,
                     void *value) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_S_ATTR_QUERY, ifh)) return err;
  if (!live(s, conn)) return IMC_ERR_NOT_BOUND;
  // Attributes are keyed by 16 bits. Without this bound 0x10052 would be cut to 0x52 and answer
  // for attribute 82.
  if (value == nullptr || count == 0 || size == 0 || attr > UINT16_MAX) return IMC_ERR_BAD_ARG;
  const size_t want = static_cast<size_t>(count) * size;
  // A chosen answer is keyed by handle and attribute and ignores the group. It comes before the
  // row lookup, so it also serves for a handle the table does not have.
  if (std::vector<uint8_t> chosen; chosen_answer(s, HOSTOS_IM_CALL_S_ATTR_QUERY, ifh, attr, chosen)) {
    std::memset(value, 0, want);
    if (!chosen.empty()) std::memcpy(value, chosen.data(), std::min(want, chosen.size()));
    return 0;
  }
  const row *r = any(s, ifh);
  if (r == nullptr) return IMC_ERR_ABSENT;
  const std::vector<uint8_t> *v = nullptr;
  // The caller gets count times size bytes, zero-filled behind a shorter value and cut from a
  // longer one: a 4-byte attribute asked for as one 8-byte item leaves the last 4 bytes zero.
  if (group == 0) {
    v = attr_of(*r, static_cast<uint16_t>(attr));
  } else if (auto it = r->group_attrs.find({group, static_cast<uint16_t>(attr)}); it != r->group_attrs.end()) {
    v = &it->second;
  }
  if (v == nullptr) return IMC_ERR_ABSENT;
  std::memset(value, 0, want);
  std::memcpy(value, v->data(), std::min(want, v->size()));
  return 0;
}

int imc_state_query(imc_conn *conn, const imc_state_query_rec *recs, uint32_t count, uint32_t *states,
                    int32_t *codes) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_STATE_QUERY, recs != nullptr && count > 0 ? recs[0].ifh : kNoKey))
    return err;
  if (!live(s, conn)) return IMC_ERR_NOT_BOUND;
  if (recs == nullptr || states == nullptr || codes == nullptr || count == 0) return IMC_ERR_BAD_ARG;
  for (uint32_t i = 0; i < count; i++) {
    const row *r = any(s, recs[i].ifh);
    // Each record starts as absent and is cleared to 0 once its capability is found. For an absent
    // one the state is not written, so the caller must look at the code first; the call itself
    // answers 0.
    codes[i] = IMC_ERR_ABSENT;
    if (r == nullptr) continue;
    if (auto c = r->caps.find(recs[i].caps); c != r->caps.end()) {
      states[i] = c->second;
      codes[i] = 0;
    }
  }
  return 0;
}

int imc_s_state_query(imc_conn *conn, uint32_t ifh, uint32_t caps, uint32_t want, uint32_t flags, uint32_t *out) {
  (void)flags;
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_S_STATE_QUERY, ifh)) return err;
  if (!live(s, conn)) return IMC_ERR_NOT_BOUND;
  if (out == nullptr) return IMC_ERR_BAD_ARG;
  const row *r = any(s, ifh);
  if (r == nullptr) return IMC_ERR_ABSENT;
  auto c = r->caps.find(caps);
  // The state has to equal the one asked for; any other state is reported as absent, just like a
  // capability that was not set.
  if (c == r->caps.end() || c->second != want) return IMC_ERR_ABSENT;
  *out = c->second;
  return 0;
}

int imc_s_interface_get_type(imc_conn *conn, uint32_t ifh, uint32_t *type) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_S_GET_TYPE, ifh)) return err;
  if (!live(s, conn)) return IMC_ERR_NOT_BOUND;
  if (type == nullptr) return IMC_ERR_BAD_ARG;
  const row *r = visible(s, conn, ifh);
  if (r == nullptr) return IMC_ERR_ABSENT;
  *type = r->intf.im_type;
  return 0;
}

int imc_s_interface_get_flags(imc_conn *conn, uint32_t ifh, uint32_t *flags) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_S_GET_FLAGS, ifh)) return err;
  if (!live(s, conn)) return IMC_ERR_NOT_BOUND;
  if (flags == nullptr) return IMC_ERR_BAD_ARG;
  const row *r = visible(s, conn, ifh);
  if (r == nullptr) return IMC_ERR_ABSENT;
  *flags = r->intf.flags;
  return 0;
}

int imc_s_control_parent_interface_lookup(imc_conn *conn, uint32_t ifh, uint32_t *parent) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_S_PARENT_LOOKUP, ifh)) return err;
  if (!live(s, conn)) return IMC_ERR_NOT_BOUND;
  if (parent == nullptr) return IMC_ERR_BAD_ARG;
  const row *r = visible(s, conn, ifh);
  if (r == nullptr || r->intf.parent == 0) return IMC_ERR_ABSENT;
  *parent = r->intf.parent;
  return 0;
}

int imc_ifhandle_created_as_l2(uint32_t ifh, uint8_t *created) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_CREATED_AS_L2, ifh)) return err;
  if (created == nullptr) return IMC_ERR_BAD_ARG;
  const row *r = any(s, ifh);
  if (r == nullptr) return IMC_ERR_ABSENT;
  *created = r->intf.created_as_l2 != 0 ? 1 : 0;
  return 0;
}

int imc_ifhandle_is_virtual(uint32_t ifh, uint8_t *is_virtual) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_IS_VIRTUAL, ifh)) return err;
  if (is_virtual == nullptr) return IMC_ERR_BAD_ARG;
  const row *r = any(s, ifh);
  if (r == nullptr) return IMC_ERR_ABSENT;
  *is_virtual = r->intf.is_virtual != 0 ? 1 : 0;
  return 0;
}

int imc_i_interface_name(imc_conn *conn, uint32_t ifh, char *name, uint32_t size) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_I_INTERFACE_NAME, ifh)) return err;
  if (!live(s, conn)) return IMC_ERR_NOT_BOUND;
  if (name == nullptr || size == 0) return IMC_ERR_BAD_ARG;
  const row *r = any(s, ifh);
  if (r == nullptr) return IMC_ERR_ABSENT;
  // Unlike the other name calls this one takes the buffer's size and cuts the name to fit with its
  // terminator: Null0 into 5 bytes gives Null.
  const size_t n = std::min<size_t>(strnlen(r->intf.name, IMC_IFNAME_SIZE - 1), size - 1);
  std::memcpy(name, r->intf.name, n);
  name[n] = '\0';
  return 0;
}

int imc_i_debug_if_name(imc_conn *conn, uint32_t ifh, char name[IMC_IFNAME_SIZE], uint32_t) {
  return name_of(HOSTOS_IM_CALL_DEBUG_IF_NAME, conn, ifh, name);
}

int interface_to_external_name(const char *name, char *out, uint32_t size) {
  if (name == nullptr || out == nullptr) return EINVAL;
  // size bounds both buffers: the name must end within it, and the output, which has the same
  // length, then fits with its terminator. A size of 0 is refused by the next line.
  const size_t len = strnlen(name, size);
  if (len >= size) return EINVAL;
  // The bound includes the terminator, which is copied like any other character. Underscores are
  // replaced wherever they stand, so GigabitEthernet0_0_0_1 becomes GigabitEthernet0/0/0/1.
  for (size_t i = 0; i <= len; i++) out[i] = name[i] == '_' ? '/' : name[i];
  return 0;
}

// ---- Test control ----

void hostos_im_ctl_reset(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  // The indexes below go together with the table; one left filled would lead lookups to handles
  // that no longer exist. Connections are deleted as well, so clients that still hold one are
  // answered with IMC_ERR_NOT_BOUND.
  s.table.clear();
  s.rows_named.clear();
  s.rows_under.clear();
  s.bundles_holding.clear();
  for (imc_conn *c : s.conns) delete c;
  s.conns.clear();
  s.ctl.reset();
  s.binds.clear();
  s.format = default_format;
  s.issu_v1.clear();
  s.regs.clear();
  s.attr_regs.clear();
  s.next_cb = 1;
  s.next_connid = 100;
  s.server_binds.clear();
  s.sends.clear();
  s.by_name.clear();
  s.by_ifh.clear();
  s.encoder = default_create_reply;
  s.creates_without_data = false;
  s.send_hook = nullptr;
  s.send_hook_ctx = nullptr;
  s.reply_error = failure{0, 0};
  s.drop = 0;
  s.delay_ms = 0;
  s.delay_times = 0;
  s.hold = false;
  // Runs already posted to an event manager find nothing under their number and return. The
  // delivery counter and the clock flag are left out of this reset on purpose, as both must
  // outlast it.
  s.deliveries.clear();
  s.next_ifh = 0x1000;
  s.answers.clear();
  // Blocks a client still holds are forgotten and not freed, since the client may still be reading
  // them. One given back after the reset counts as a bad free.
  s.values.clear();
  s.bad_frees = 0;
  s.attr_notify = false;
  s.ea_replies.clear();
}

int hostos_im_add(const hostos_im_intf *intf) {
  if (intf == nullptr || intf->ifh == 0) return EINVAL;
  state &s = st();
  std::lock_guard lock(s.mu);
  row r;
  r.intf = *intf;
  // The name is read as a C string from here on, by the index too, so the terminator is forced
  // before the row is stored.
  r.intf.name[IMC_IFNAME_SIZE - 1] = '\0';
  put_row(s, std::move(r));
  return 0;
}

int hostos_im_remove(uint32_t ifh) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.table.find(ifh);
  if (it == s.table.end()) return ENOENT;
  erase_row(s, it);
  // Looked up after erase_row, which may itself remove entries from this index when the erased row
  // was a bundle. Unlike a delete that comes in through a send, this also takes the handle out of
  // the member lists of other bundles.
  auto held = s.bundles_holding.find(ifh);
  if (held == s.bundles_holding.end()) return 0;
  for (uint32_t bundle : held->second)
    if (row *b = any(s, bundle)) std::erase_if(b->members, [ifh](const auto &m) { return m.first == ifh; });
  s.bundles_holding.erase(held);
  return 0;
}

int hostos_im_get(uint32_t ifh, hostos_im_intf *out) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.table.find(ifh);
  if (it == s.table.end()) return ENOENT;
  if (out != nullptr) *out = it->second.intf;
  return 0;
}

size_t hostos_im_count(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return s.table.size();
}

size_t hostos_im_handles(uint32_t *out, size_t cap) {
  state &s = st();
  std::lock_guard lock(s.mu);
  // Counts all rows and writes those that fit: with five interfaces and cap 3, three handles are
  // written and 5 is returned. A null out just asks for the number.
  size_t i = 0;
  for (const auto &[ifh, r] : s.table) {
    if (out != nullptr && i < cap) out[i] = ifh;
    i++;
  }
  return i;
}

int hostos_im_set_attr(uint32_t ifh, uint16_t attr, const void *value, size_t len) {
  return hostos_im_set_group_attr(ifh, 0, attr, value, len);
}

int hostos_im_set_group_attr(uint32_t ifh, uint32_t group, uint16_t attr, const void *value, size_t len) {
  // An empty value is refused, so an attribute set here has at least one byte;
  // hostos_im_clear_attr is the way to take one off. Setting a value here sends no notification,
  // which the PIC and bandwidth calls do themselves.
  if (value == nullptr || len == 0 || len > HOSTOS_IM_ATTR_MAX_LEN) return EINVAL;
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.table.find(ifh);
  if (it == s.table.end()) return ENOENT;
  const auto *p = static_cast<const uint8_t *>(value);
  (group == 0 ? it->second.attrs[attr] : it->second.group_attrs[{group, attr}]).assign(p, p + len);
  return 0;
}

int hostos_im_set_caps_state(uint32_t ifh, uint32_t caps, uint32_t value) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.table.find(ifh);
  if (it == s.table.end()) return ENOENT;
  it->second.caps[caps] = value;
  return 0;
}

int hostos_im_clear_caps_state(uint32_t ifh, uint32_t caps) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.table.find(ifh);
  if (it == s.table.end() || it->second.caps.erase(caps) == 0) return ENOENT;
  return 0;
}

int hostos_im_clear_attr(uint32_t ifh, uint16_t attr) {
  uint64_t pic = 0;
  bool had_pic = false;
  {
    state &s = st();
    std::lock_guard lock(s.mu);
    auto it = s.table.find(ifh);
    if (it == s.table.end()) return ENOENT;
    auto a = it->second.attrs.find(attr);
    // The PIC is read out before the attribute is erased, because the notification has to name the
    // PIC that went away. A value under 8 bytes is no PIC and sends none.
    if (attr == HOSTOS_IM_ATTR_PIC && a != it->second.attrs.end() && a->second.size() >= sizeof pic) {
      std::memcpy(&pic, a->second.data(), sizeof pic);
      had_pic = true;
    }
    it->second.attrs.erase(attr);
  }
  // Called after the block above has released the lock, since pic_changed takes it again.
  if (had_pic) pic_changed(ifh, pic, 0);
  return 0;
}

int hostos_im_get_attr(uint32_t ifh, uint16_t attr, void *value, size_t len) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.table.find(ifh);
  if (it == s.table.end()) return -1;
  const auto *v = attr_of(it->second, attr);
  if (v == nullptr) return -1;
  if (value != nullptr) std::memcpy(value, v->data(), std::min(len, v->size()));
  // The full length, even when len was smaller and the copy was cut, so a caller can tell that
  // bytes are missing.
  return static_cast<int>(v->size());
}

}  // extern "C"

namespace {

// The type-20 notification of one changed attribute, for the callbacks whose attribute registrations cover the
// interface; each callback gets it once, on its manager.
void notify_change(uint32_t ifh, const hostos_im_ea_attr &a) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (!s.attr_notify) return;
  const row *r = any(s, ifh);
  if (r == nullptr) return;
  // Gathers callbacks in a set, so that one with several matching registrations gets a single
  // notification. They are queued in ascending order of their handles.
  std::set<uint32_t> cbs;
  for (const auto &e : s.attr_regs) {
    const imc_attr_reg &k = e.reg;
    if (e.mode == IMC_ATTR_MODE_OFF || k.attr != a.attr) continue;
    // IMC_ATTR_ANY_TYPE and a parent of 0 match any interface; otherwise both the type and the
    // direct parent must agree. The walk does not go up to a grandparent.
    if (k.key.intf_type != IMC_ATTR_ANY_TYPE && k.key.intf_type != r->intf.im_type) continue;
    if (k.parent_ifh != 0 && k.parent_ifh != r->intf.parent) continue;
    cbs.insert(k.cb_handle);
  }
  if (cbs.empty()) return;
  const hostos_im_ea_attr_rec rec{ifh, r->intf.im_type, &a, 1};
  const std::vector<uint8_t> msg = hostos_im_ea_enc::attrs(&rec, 1);
  for (uint32_t cb : cbs)
    if (const state::registration *reg = reg_of(s, cb)) queue_notification(s, *reg, msg.data(), msg.size());
}

std::vector<uint8_t> encoded_members(const row &r) {
  std::vector<uint32_t> h;
  std::vector<uint8_t> st_;
  for (const auto &[m, state_] : r.members) h.push_back(m), st_.push_back(state_);
  // Asks for the length with no buffer, sizes the vector by it, then encodes. A bundle without
  // members still gives 4 bytes, a count of 0.
  std::vector<uint8_t> b(hostos_im_encode_members(h.data(), st_.data(), static_cast<uint32_t>(h.size()), nullptr, 0));
  hostos_im_encode_members(h.data(), st_.data(), static_cast<uint32_t>(h.size()), b.data(), b.size());
  return b;
}

// Keeps attribute 82 of a bundle in step with its members (the manager's own encoding); the encoded lists before
// and after for the notification.
void members_changed(uint32_t bundle, const std::vector<uint8_t> &before) {
  // The encoded list is held outside the block because the notification points to it after the
  // lock is released; notify_change locks for itself. The caller must have taken before ahead of
  // the change.
  std::vector<uint8_t> now;
  {
    state &s = st();
    std::lock_guard lock(s.mu);
    row *r = any(s, bundle);
    if (r == nullptr) return;
    now = encoded_members(*r);
    r->attrs[HOSTOS_IM_ATTR_BUNDLE_MEMBERS] = now;
  }
  hostos_im_ea_attr a{HOSTOS_IM_ATTR_BUNDLE_MEMBERS, 0, 1, 0, now.data(), static_cast<uint32_t>(now.size()),
                      before.data(), static_cast<uint32_t>(before.size())};
  notify_change(bundle, a);
}

std::vector<uint8_t> members_of(uint32_t bundle) {
  state &s = st();
  std::lock_guard lock(s.mu);
  const row *r = any(s, bundle);
  // An unknown bundle gives no bytes at all, a known one without members the 4-byte count.
  return r == nullptr ? std::vector<uint8_t>{} : encoded_members(*r);
}

void pic_changed(uint32_t ifh, uint64_t pic, uint8_t present) {
  uint32_t node = 0;
  {
    state &s = st();
    std::lock_guard lock(s.mu);
    const row *r = any(s, ifh);
    if (r == nullptr) return;
    node = r->intf.pic_node;
  }
  const hostos_im_pic p{pic, node, present};
  // The notification carries the PIC in record form with 8 bytes in front, although the attribute
  // in the table is the bare 8-byte PIC.
  uint8_t block[sizeof(uint64_t) + IMC_PIC_REC_SIZE];
  hostos_im_encode_pics(&p, 1, block, sizeof block);
  notify_change(ifh, hostos_im_ea_attr{HOSTOS_IM_ATTR_PIC, 0, 1, 0, block, sizeof block, nullptr, 0});
}

}  // namespace

namespace hostos_im_ea_enc {

size_t deliver(uint32_t kind, const std::function<deep_copy()> &copy) {
  state &s = st();
  std::lock_guard lock(s.mu);
  size_t n = 0;
  for (const auto &r : s.regs) {
    if (r.conn->kind != kind) continue;
    // The capability channel's messages go to the handlers of a message class only.
    if (kind == IMC_BIND_TYPE_LOCAL && r.msg_class[0] == 0 && r.msg_class[1] == 0 && r.msg_class[2] == 0) continue;
    // copy is called anew for each registration, because every delivery owns the blocks its
    // message points to. It runs under the lock, so it must not call anything that locks the
    // table.
    queue_notification(s, r, copy());
    n++;
  }
  return n;
}

int32_t dpc_gate(imc_conn *conn, int *connid) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_EA_DPC, kNoKey)) return err;
  if (!live_server(s, conn)) return IMC_ERR_NOT_BOUND;
  if (connid != nullptr) *connid = conn->id;
  return 0;
}

}  // namespace hostos_im_ea_enc

extern "C" {

int hostos_im_set_pic(uint32_t ifh, uint64_t pic) {
  // The attribute is stored before anyone is notified; a handle that is not in the table returns
  // here and no notification goes out.
  if (const int rc = hostos_im_set_attr(ifh, HOSTOS_IM_ATTR_PIC, &pic, sizeof pic)) return rc;
  pic_changed(ifh, pic, 1);
  return 0;
}

int hostos_im_set_bandwidth(uint32_t ifh, uint64_t kbps) {
  uint32_t old = 0;
  // The old value is read before it is overwritten, to tell the callbacks what it was. Any stored
  // length other than 4 counts as no old value.
  const bool had = hostos_im_get_attr(ifh, HOSTOS_IM_ATTR_BW_KBPS, &old, sizeof old) == 4;
  if (const int rc = hostos_im_set_attr(ifh, HOSTOS_IM_ATTR_BW, &kbps, sizeof kbps)) return rc;
  // The bandwidth is kept twice, in 64 bits and in 32 bits with a ceiling: 5000000000 kbps is
  // stored whole in the first and as 4294967295 in the second.
  const uint32_t k32 = kbps > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(kbps);
  if (const int rc = hostos_im_set_attr(ifh, HOSTOS_IM_ATTR_BW_KBPS, &k32, sizeof k32)) return rc;
  // The changed mark compares the 32-bit values, with a missing one taken as 0, so two bandwidths
  // above the ceiling count as unchanged. The notification goes out in either case.
  const uint32_t was = had ? old : 0;
  notify_change(ifh, hostos_im_ea_attr{HOSTOS_IM_ATTR_BW_KBPS, k32, k32 != was ? 1u : 0u, was, nullptr, 0, nullptr, 0});
  return 0;
}

void hostos_im_set_attr_notify(int on) {
  state &s = st();
  std::lock_guard lock(s.mu);
  s.attr_notify = on != 0;
}

namespace {
int bundle_add_member(uint32_t bundle, uint32_t member, uint8_t state_) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.table.find(bundle);
  if (it == s.table.end() || s.table.count(member) == 0) return ENOENT;
  auto &m = it->second.members;
  // A member that is already there gets its new state and keeps its slot. This comes before the
  // limit check, so states can still change in a full bundle.
  for (auto &e : m)
    if (e.first == member) {
      e.second = state_;
      return 0;
    }
  if (m.size() >= HOSTOS_IM_MAX_MEMBERS) return ENOSPC;
  m.emplace_back(member, state_);
  index_put(s.bundles_holding, member, bundle);
  return 0;
}

int bundle_remove_member(uint32_t bundle, uint32_t member) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.table.find(bundle);
  if (it == s.table.end()) return ENOENT;
  // Removing a member moves the later ones up, so their slots as hostos_im_bundle_of gives them
  // drop by one.
  if (!std::erase_if(it->second.members, [member](const auto &e) { return e.first == member; })) return ENOENT;
  index_drop(s.bundles_holding, member, bundle);
  return 0;
}
}  // namespace

int hostos_im_bundle_add_member(uint32_t bundle, uint32_t member, uint8_t state_) {
  // The list is encoded before the change so the notification can carry both versions. Each of the
  // three steps takes the lock for itself, as the last one ends in notify_change, which locks too.
  const std::vector<uint8_t> before = members_of(bundle);
  if (const int rc = bundle_add_member(bundle, member, state_)) return rc;
  members_changed(bundle, before);
  return 0;
}

int hostos_im_bundle_remove_member(uint32_t bundle, uint32_t member) {
  const std::vector<uint8_t> before = members_of(bundle);
  if (const int rc = bundle_remove_member(bundle, member)) return rc;
  members_changed(bundle, before);
  return 0;
}

int hostos_im_bundle_members(uint32_t bundle, uint32_t *members, uint8_t *states, size_t cap) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.table.find(bundle);
  if (it == s.table.end()) return -1;
  const auto &m = it->second.members;
  for (size_t i = 0; i < m.size() && i < cap; i++) {
    if (members != nullptr) members[i] = m[i].first;
    if (states != nullptr) states[i] = m[i].second;
  }
  // The number of members, not the number written, so a caller with a small cap can ask again with
  // more room. An unknown bundle gave -1 above.
  return static_cast<int>(m.size());
}

int hostos_im_bundle_of(uint32_t member, uint32_t *bundle, uint32_t *slot) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto held = s.bundles_holding.find(member);
  if (held == s.bundles_holding.end()) return ENOENT;
  // If several bundles hold the member, the one with the lowest handle answers. The set has at
  // least one element, since index_drop removes empty ones.
  const uint32_t first = *held->second.begin();
  const row *r = any(s, first);
  for (size_t k = 0; r != nullptr && k < r->members.size(); k++)
    if (r->members[k].first == member) {
      if (bundle != nullptr) *bundle = first;
      if (slot != nullptr) *slot = static_cast<uint32_t>(k);
      return 0;
    }
  return ENOENT;
}

size_t hostos_im_children(uint32_t parent, uint32_t *out, size_t cap) {
  state &s = st();
  std::lock_guard lock(s.mu);
  // Parent 0 means no parent. Rows without one are not in the index, so asking for the children of
  // 0 gives none.
  auto it = parent == 0 ? s.rows_under.end() : s.rows_under.find(parent);
  if (it == s.rows_under.end()) return 0;
  size_t i = 0;
  for (uint32_t ifh : it->second) {
    if (out != nullptr && i < cap) out[i] = ifh;
    i++;
  }
  return i;
}

int hostos_im_set_format(const imc_ifh_format *fmt) {
  if (fmt == nullptr) return EINVAL;
  // Each field needs 1 to 31 bits and must end within the 32-bit handle: width 8 at shift 24 just
  // fits, and at shift 25 it would reach bit 33 and be refused.
  for (auto [w, sh] : {std::pair{fmt->rack_width, fmt->rack_shift}, std::pair{fmt->slot_width, fmt->slot_shift},
                       std::pair{fmt->inst_width, fmt->inst_shift}})
    if (w < 1 || w > 31 || w + sh > 32) return EINVAL;
  state &s = st();
  std::lock_guard lock(s.mu);
  s.format = *fmt;
  return 0;
}

int hostos_im_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  if (err == 0 && count != 0) return EINVAL;  // 0 is the calls' success
  return st().ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_im_ctl_calls(int op) { return st().ctl.calls.calls(op); }

int hostos_im_ctl_answer(int op, uint64_t key, uint32_t attr, const void *bytes, size_t len, int count) {
  if ((op != HOSTOS_IM_CALL_ATTR_QUERY && op != HOSTOS_IM_CALL_S_ATTR_QUERY &&
       op != HOSTOS_IM_CALL_PARENT_ATTR_LOOKUP) ||
      (bytes == nullptr && len > 0) || len > HOSTOS_IM_ANSWER_MAX || count < HOSTOS_CTL_UNTIL_CLEARED)
    return EINVAL;
  state &s = st();
  std::lock_guard lock(s.mu);
  // Count 0 with any key and any attribute clears all answers of the call, where otherwise just
  // the one with the same key and attribute goes. A new answer replaces its predecessor the same
  // way, so there is at most one for each pair.
  const bool all = count == 0 && key == HOSTOS_CTL_ANY && attr == HOSTOS_IM_ANY_ATTR;
  std::erase_if(s.answers, [&](const state::answer &a) {
    return a.op == op && (all || (a.key == key && a.attr == attr));
  });
  if (count == 0) return 0;
  const auto *p = static_cast<const uint8_t *>(bytes);
  s.answers.push_back(state::answer{op, key, attr, std::vector<uint8_t>(p, p + len), count});
  return 0;
}

uint64_t hostos_im_binds(uint32_t kind) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.binds.find(kind);
  return it == s.binds.end() ? 0 : it->second;
}

size_t hostos_im_attr_values_held(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return s.values.size();
}

uint64_t hostos_im_attr_bad_frees(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return s.bad_frees;
}

size_t hostos_im_live_connections(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return s.conns.size();
}

// ---- Control-server side ----

int imc_control_server_bind(const imc_server_bind_info *info, uint32_t bind_type, imc_conn **out) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_SERVER_BIND, bind_type)) return err;
  if (info == nullptr || out == nullptr || info->selector == 0) return IMC_ERR_BAD_ARG;
  // The bind type is stored as the connection's kind, which notifications are later matched
  // against. Connection ids count up from 100 and are not reused until a reset.
  auto *c = new imc_conn{bind_type, true, s.next_connid++};
  s.conns.insert(c);
  s.server_binds[bind_type]++;
  *out = c;
  return 0;
}

int imc_interface_name(imc_conn *conn, uint32_t ifh, char *name, uint32_t size) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_IMC_INTERFACE_NAME, ifh)) return err;
  if (!live_server(s, conn)) return IMC_ERR_NOT_BOUND;
  if (name == nullptr || size == 0) return IMC_ERR_BAD_ARG;
  const row *r = any(s, ifh);
  if (r == nullptr) return IMC_ERR_ABSENT;
  const size_t n = std::min<size_t>(strnlen(r->intf.name, IMC_IFNAME_SIZE), size - 1);
  std::memcpy(name, r->intf.name, n);
  name[n] = '\0';
  return 0;
}

int imc_control_server_unbind(imc_conn **conn, uint32_t) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_SERVER_UNBIND, kNoKey)) return err;
  if (conn == nullptr || !live_server(s, *conn)) return IMC_ERR_NOT_BOUND;
  imc_conn *c = *conn;
  // Callbacks and attribute registrations hold the connection's pointer, and the listing calls
  // read its id through it, so they must be gone before it is deleted.
  std::erase_if(s.regs, [c](const auto &r) { return r.conn == c; });
  std::erase_if(s.attr_regs, [c](const auto &r) { return r.conn == c; });
  s.conns.erase(c);
  delete c;
  *conn = nullptr;
  return 0;
}

int imc_conn_ctx_to_connid(imc_conn *conn, int *connid) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_CONNID, kNoKey)) return err;
  if (!live_server(s, conn)) return IMC_ERR_NOT_BOUND;
  if (connid == nullptr) return IMC_ERR_BAD_ARG;
  *connid = conn->id;
  return 0;
}

int imc_register_callback(imc_conn *conn, const imc_callback_reg *reg, uint32_t flags, uint32_t *cb_handle) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_REGISTER, kNoKey)) return err;
  if (!live_server(s, conn)) return IMC_ERR_NOT_BOUND;
  // A callback needs an event manager that hostos_evm_of resolves, because its replies and
  // notifications are posted there. What it returns is what gets stored, not the caller's value.
  if (reg == nullptr || cb_handle == nullptr || hostos_evm_of(reg->evm) == nullptr) return IMC_ERR_BAD_ARG;
  state::registration r{s.next_cb++, conn, flags, hostos_evm_of(reg->evm), "", reg->handler, reg->ctx, {}, -1, 0, {}};
  std::memcpy(r.msg_class, reg->msg_class, sizeof r.msg_class);
  if (reg->client_name != nullptr) r.name.assign(reg->client_name, strnlen(reg->client_name, IMC_IFNAME_SIZE - 1));
  *cb_handle = r.handle;
  s.regs.push_back(std::move(r));
  return 0;
}

int imc_unregister_callback(imc_conn *conn, uint32_t cb_handle, uint32_t kind) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_UNREGISTER, kNoKey)) return err;
  if (!live_server(s, conn)) return IMC_ERR_NOT_BOUND;
  const state::registration *r = reg_of(s, cb_handle);
  // A callback of another connection is treated as if it did not exist, so a client can remove
  // none but its own.
  if (r == nullptr || r->conn != conn) return IMC_ERR_ABSENT;
  // The kind names the channel the callback was bound on; 0 is the caller that does not say.
  if (kind != 0 && kind != conn->kind) return IMC_ERR_BAD_ARG;
  // The callback's attribute registrations go with it; they name it by number and would otherwise
  // stay in the listings.
  std::erase_if(s.attr_regs, [cb_handle](const auto &a) { return a.reg.cb_handle == cb_handle; });
  std::erase_if(s.regs, [cb_handle](const auto &x) { return x.handle == cb_handle; });
  return 0;
}

int imc_attr_register(imc_conn *conn, uint32_t count, const imc_attr_reg *regs, uint32_t mode, int32_t *statuses) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_ATTR_REGISTER, kNoKey)) return err;
  if (!live_server(s, conn)) return IMC_ERR_NOT_BOUND;
  if (count == 0 || regs == nullptr) return IMC_ERR_BAD_ARG;
  if (mode != 0 && mode != IMC_ATTR_MODE_ON && mode != IMC_ATTR_MODE_OFF && mode != IMC_ATTR_MODE_PIC)
    return IMC_ERR_BAD_ARG;
  for (uint32_t i = 0; i < count; i++) {
    const imc_attr_reg &e = regs[i];
    const state::registration *r = reg_of(s, e.cb_handle);
    // Each entry is judged on its own and its outcome goes to statuses, while the call answers 0
    // even if some entries failed. A caller that passes no statuses does not learn of them.
    int32_t st_i = r == nullptr || r->conn != conn ? IMC_ERR_BAD_ARG : 0;
    if (st_i == 0) st_i = enter(s, HOSTOS_IM_CALL_ATTR_ENTRY, e.attr);
    if (statuses != nullptr) statuses[i] = st_i;
    if (st_i != 0) continue;
    if (mode == IMC_ATTR_MODE_OFF) {
      // Switching off removes the entries with the same callback, type, attribute and parent,
      // whatever mode they were registered with. Finding none is not an error.
      std::erase_if(s.attr_regs, [&e](const auto &a) {
        return a.reg.cb_handle == e.cb_handle && a.reg.key.intf_type == e.key.intf_type && a.reg.attr == e.attr &&
               a.reg.parent_ifh == e.parent_ifh;
      });
    } else {
      // Registering the same entry twice lists it twice, but notify_change still sends its
      // callback one message for each change.
      s.attr_regs.push_back(state::attr_entry{e, conn, mode});
    }
  }
  return 0;
}

namespace {
// Runs the test's hook after a send, outside the lock: the reply may already be in its manager's hands.
int send_and_hook(imc_conn *conn, uint64_t count, imca_send_info *info, bool by_name) {
  const int rc = send(conn, count, info, by_name);
  if (rc != 0) return rc;
  // The hook and its context are copied under the lock as a pair and called without it, so a hook
  // may use this interface itself or replace the hook.
  hostos_im_send_hook fn;
  void *ctx;
  {
    state &s = st();
    std::lock_guard lock(s.mu);
    fn = s.send_hook;
    ctx = s.send_hook_ctx;
  }
  // info is known to be there, since send refuses a null one. The value is the one send uses as
  // its failure key: the attribute, or 0x100 plus the op for a resync.
  if (fn != nullptr) fn(info->op != 0 && count == 0 ? 0x100u + info->op : info->attr, ctx);
  return rc;
}
}  // namespace

int imca_owner_chan_send_by_name_nb(imc_conn *conn, uint64_t count, imca_send_info *info) {
  return send_and_hook(conn, count, info, true);
}

int imca_owner_chan_send_nb(imc_conn *conn, uint64_t count, imca_send_info *info) {
  return send_and_hook(conn, count, info, false);
}

int imc_interface_find(imc_conn *conn, uint32_t count, const char *const *names, int32_t *errors,
                       uint32_t *handles) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_INTERFACE_FIND, kNoKey)) return err;
  if (!live(s, conn)) return IMC_ERR_NOT_BOUND;
  if (count == 0 || names == nullptr || errors == nullptr || handles == nullptr) return IMC_ERR_BAD_ARG;
  for (uint32_t i = 0; i < count; i++) {
    // A null name is reported as absent for its entry and does not fail the batch. Of several rows
    // with the same name, the lowest handle is returned.
    const row *r = names[i] == nullptr ? nullptr : row_by_name(s, std::string(names[i], strnlen(names[i], IMC_IFNAME_SIZE)));
    errors[i] = r == nullptr ? IMC_ERR_ABSENT : 0;
    handles[i] = r == nullptr ? 0 : r->intf.ifh;
  }
  return 0;
}

int imc_interface_list_all(imc_conn *conn, uint32_t filter, uint32_t flags, imc_intf_list **result) {
  (void)filter;
  (void)flags;
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_LIST_ALL, kNoKey)) return err;
  if (!live_server(s, conn)) return IMC_ERR_NOT_BOUND;
  if (result == nullptr) return IMC_ERR_BAD_ARG;
  const size_t n = s.table.size();
  // One block holds the header and, right behind it, the handles, so releasing the list releases
  // both. With no interfaces the handle pointer leads just past the header and must not be read.
  auto *list = static_cast<imc_intf_list *>(malloc(sizeof(imc_intf_list) + n * sizeof(uint32_t)));
  if (list == nullptr) return IMC_ERR_BAD_ARG;
  list->count = static_cast<uint32_t>(n);
  list->reserved = 0;
  list->handles = reinterpret_cast<uint32_t *>(list + 1);
  size_t i = 0;
  for (const auto &[ifh, r] : s.table) list->handles[i++] = ifh;
  *result = list;
  return 0;
}

const char *interface_name(uint32_t ifh, uint32_t flags) {
  (void)flags;
  // One buffer for each thread: the returned name is good until the same thread calls again, and
  // other threads do not disturb it.
  static thread_local char name[IMC_IFNAME_SIZE];
  state &s = st();
  std::lock_guard lock(s.mu);
  // An injected failure shows as a null name, just as an unknown handle does; the error number
  // itself does not reach the caller.
  if (enter(s, HOSTOS_IM_CALL_INTERFACE_NAME, ifh) != 0) return nullptr;
  auto it = s.table.find(ifh);
  if (it == s.table.end()) return nullptr;
  std::memcpy(name, it->second.intf.name, IMC_IFNAME_SIZE);
  name[IMC_IFNAME_SIZE - 1] = '\0';
  return name;
}

// ---- Test control of the control-server side ----

uint64_t hostos_im_server_binds(uint32_t bind_type) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.server_binds.find(bind_type);
  return it == s.server_binds.end() ? 0 : it->second;
}

size_t hostos_im_server_connections(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return static_cast<size_t>(std::count_if(s.conns.begin(), s.conns.end(), [](const imc_conn *c) { return c->server; }));
}

size_t hostos_im_registrations(hostos_im_registration *out, size_t max) {
  state &s = st();
  std::lock_guard lock(s.mu);
  // Fills at most max entries, while the return value is the number of callbacks there are; a null
  // out asks for that number alone.
  for (size_t i = 0; out != nullptr && i < s.regs.size() && i < max; i++) {
    const auto &r = s.regs[i];
    out[i] = hostos_im_registration{r.handle, r.flags, r.evm, {}, {}, r.conn->id, r.conn->kind, r.last_rc, r.handled};
    std::memcpy(out[i].client_name, r.name.c_str(), r.name.size() + 1);
    std::memcpy(out[i].msg_class, r.msg_class, sizeof r.msg_class);
  }
  return s.regs.size();
}

size_t hostos_im_attr_registrations(imc_attr_reg *out, size_t max) {
  state &s = st();
  std::lock_guard lock(s.mu);
  for (size_t i = 0; out != nullptr && i < s.attr_regs.size() && i < max; i++) out[i] = s.attr_regs[i].reg;
  return s.attr_regs.size();
}

size_t hostos_im_attr_registrations_ex(hostos_im_attr_registration *out, size_t max) {
  state &s = st();
  std::lock_guard lock(s.mu);
  for (size_t i = 0; out != nullptr && i < s.attr_regs.size() && i < max; i++) {
    const auto &a = s.attr_regs[i];
    out[i] = hostos_im_attr_registration{a.reg, a.mode, a.conn->id, a.conn->kind};
  }
  return s.attr_regs.size();
}

size_t hostos_im_sends(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return s.sends.size();
}

int hostos_im_send_get(size_t index, hostos_im_send *out) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (index >= s.sends.size() || out == nullptr) return EINVAL;
  *out = s.sends[index].rec;
  return 0;
}

int hostos_im_send_intf(size_t index, size_t intf, char name[IMC_IFNAME_SIZE], uint16_t *intf_type, uint32_t *ifh) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (index >= s.sends.size() || intf >= s.sends[index].intfs.size()) return EINVAL;
  const auto &si = s.sends[index].intfs[intf];
  if (name != nullptr) std::memcpy(name, si.name.c_str(), si.name.size() + 1);
  if (intf_type != nullptr) *intf_type = si.type;
  if (ifh != nullptr) *ifh = si.ifh;
  return 0;
}

int64_t hostos_im_send_data(size_t index, size_t intf, void *buf, size_t cap) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (index >= s.sends.size() || intf >= s.sends[index].intfs.size()) return -1;
  const auto &d = s.sends[index].intfs[intf].data;
  // The copy is cut to cap, but the returned length is that of the whole data. Length 0 means the
  // send carried none for this interface, -1 that there is no such send or interface.
  if (buf != nullptr && !d.empty()) std::memcpy(buf, d.data(), std::min(cap, d.size()));
  return static_cast<int64_t>(d.size());
}

void hostos_im_sends_clear(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  s.sends.clear();
}

void hostos_im_set_create_reply_encoder(hostos_im_reply_encoder fn) {
  state &s = st();
  std::lock_guard lock(s.mu);
  s.encoder = fn != nullptr ? fn : default_create_reply;
}

void hostos_im_set_creates_without_data(int on) {
  state &s = st();
  std::lock_guard lock(s.mu);
  s.creates_without_data = on != 0;
}

void hostos_im_set_send_hook(hostos_im_send_hook fn, void *ctx) {
  state &s = st();
  std::lock_guard lock(s.mu);
  s.send_hook = fn;
  s.send_hook_ctx = ctx;
}

int hostos_im_script_name(const char *name, const hostos_im_answer *answer, int times) {
  // times 0 would be a script that serves nothing and is refused; a negative one lasts until it is
  // cleared. A name too long for a row is refused as well. Scripting the same name again replaces
  // the earlier answer.
  if (name == nullptr || answer == nullptr || times == 0 || strnlen(name, IMC_IFNAME_SIZE) >= IMC_IFNAME_SIZE)
    return EINVAL;
  state &s = st();
  std::lock_guard lock(s.mu);
  set_script(s.by_name[name], answer, times);
  return 0;
}

int hostos_im_script_ifh(uint32_t ifh, const hostos_im_answer *answer, int times) {
  if (answer == nullptr || times == 0) return EINVAL;
  state &s = st();
  std::lock_guard lock(s.mu);
  set_script(s.by_ifh[ifh], answer, times);
  return 0;
}

void hostos_im_script_clear(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  s.by_name.clear();
  s.by_ifh.clear();
}

int hostos_im_reply_error(int32_t error, int times) {
  state &s = st();
  std::lock_guard lock(s.mu);
  // An error of 0 turns the injection off whatever times says; a negative times makes it last
  // until it is changed.
  s.reply_error = failure{error, error == 0 ? 0 : times < 0 ? -1 : times};
  return 0;
}

int hostos_im_drop_replies(int times) {
  state &s = st();
  std::lock_guard lock(s.mu);
  s.drop = times < 0 ? -1 : times;
  return 0;
}

int hostos_im_delay_replies(uint64_t delay_ms, int times) {
  state &s = st();
  std::lock_guard lock(s.mu);
  s.delay_ms = delay_ms;
  // With times 0 later replies go out at once. Replies already waiting keep the due time they were
  // given.
  s.delay_times = times < 0 ? -1 : times;
  return 0;
}

void hostos_im_hold_replies(int on) {
  state &s = st();
  std::lock_guard lock(s.mu);
  // Turning this off affects later replies only; those already held wait for
  // hostos_im_release_replies.
  s.hold = on != 0;
}

size_t hostos_im_release_replies(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  // Gathered first, because post_delivery may erase from the map while it is walked. The result
  // counts the replies that were held, in the order they were sent, including any their event
  // manager would not take.
  std::vector<uint64_t> held;
  for (auto &[id, d] : s.deliveries)
    if (d.due_ns == UINT64_MAX) held.push_back(id);
  for (uint64_t id : held) post_delivery(s, id);
  return held.size();
}

size_t hostos_im_replies_pending(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  // Counts replies that are held, delayed, or posted and not yet run. Notifications share the map
  // and are left out.
  return static_cast<size_t>(
      std::count_if(s.deliveries.begin(), s.deliveries.end(), [](const auto &kv) { return !kv.second.notification; }));
}

size_t hostos_im_format_notification(uint16_t type, const hostos_im_state_rec *recs, uint32_t count, uint32_t rec_len,
                                     uint8_t *buf, size_t cap) {
  if (rec_len < HOSTOS_IM_NOTIF_REC_MIN || (count > 0 && recs == nullptr)) return 0;
  // With no records one empty record is still written, since the type and the count sit inside the
  // first record and need a place.
  const size_t n = count == 0 ? 1 : count;
  const size_t len = n * rec_len;
  // The needed length comes back whether or not anything was written, so the caller compares it
  // with cap. A result of 0 means the arguments were refused.
  if (buf == nullptr || len > cap) return len;
  std::memset(buf, 0, len);
  auto put32 = [](uint8_t *p, uint32_t v) { std::memcpy(p, &v, sizeof v); };
  for (size_t i = 0; i < n; i++) {
    uint8_t *r = buf + i * rec_len;
    // Each record begins with its own length, so a reader can step from one to the next. The other
    // offsets count from the start of the record: the second interface's handle is at rec_len +
    // 20.
    put32(r, rec_len);
    if (i < count) {
      put32(r + 20, recs[i].ifh);
      put32(r + 28, recs[i].state);
      put32(r + 48, recs[i].error);
    }
  }
  // Type and count are written once, into the first record; the other records keep zeros there.
  std::memcpy(buf + 4, &type, sizeof type);
  put32(buf + 12, count);
  return len;
}

namespace {
// Queues a separate copy for each matching callback and returns how many there were. any_kind
// makes the bind type irrelevant.
size_t notify_where(const void *notif, size_t len, bool any_kind, uint32_t bind_type) {
  if (notif == nullptr && len != 0) return 0;
  state &s = st();
  std::lock_guard lock(s.mu);
  size_t n = 0;
  for (const auto &r : s.regs) {
    if (!any_kind && r.conn->kind != bind_type) continue;
    queue_notification(s, r, static_cast<const uint8_t *>(notif), len);
    n++;
  }
  return n;
}
}  // namespace

size_t hostos_im_notify(const void *notif, size_t len) { return notify_where(notif, len, true, 0); }

size_t hostos_im_notify_kind(uint32_t bind_type, const void *notif, size_t len) {
  return notify_where(notif, len, false, bind_type);
}

int imc_ifname_parse(const char *name, uint32_t flags, imc_ifname_parsed *parsed) {
  (void)flags;
  if (name == nullptr || parsed == nullptr) return IMC_ERR_BAD_ARG;
  const size_t len = strnlen(name, IMC_IFNAME_SIZE);
  // A length equal to the full size means no terminator was found within it, so the name is
  // refused unread beyond that point.
  if (len == 0 || len == IMC_IFNAME_SIZE) return IMC_ERR_BAD_ARG;
  size_t i = 0;
  while (i < len && ((name[i] >= 'A' && name[i] <= 'Z') || (name[i] >= 'a' && name[i] <= 'z') || name[i] == '-'))
    i++;
  // Both parts are needed: letters or hyphens for the type, then something after them. A name that
  // starts with a digit or is all letters is refused.
  if (i == 0 || i == len) return IMC_ERR_BAD_ARG;
  imc_ifname_parsed out{};
  memcpy(out.type, name, i);
  // The manager's virtual interfaces carry a number but no location.
  static const char *const kVirtual[] = {"Null", "Loopback", "tunnel-ip", "BVI"};
  for (const char *v : kVirtual)
    if (strcmp(out.type, v) == 0) {
      // A virtual name is its type followed by digits alone, such as Loopback0. The number is
      // checked but not kept, and the location fields are all -1.
      for (size_t k = i; k < len; ++k)
        if (name[k] < '0' || name[k] > '9') return IMC_ERR_BAD_ARG;
      out.rack = out.slot = out.instance = out.port = out.subport = -1;
      out.is_virtual = 1;
      *parsed = out;
      return 0;
    }
  // Takes four or five numbers parted by an underscore or a slash. HundredGigE0/1/0/3 gives rack
  // 0, slot 1, instance 0, port 3 and subport -1; a fifth number becomes the subport.
  int32_t nums[5];
  size_t n = 0;
  while (i < len) {
    if (n == 5) return IMC_ERR_BAD_ARG;
    if (name[i] < '0' || name[i] > '9') return IMC_ERR_BAD_ARG;
    int64_t v = 0;
    while (i < len && name[i] >= '0' && name[i] <= '9') {
      v = v * 10 + (name[i] - '0');
      // Tested after each digit, so a long run of digits is refused before the value could
      // overflow.
      if (v > 0xffff) return IMC_ERR_BAD_ARG;
      i++;
    }
    nums[n++] = static_cast<int32_t>(v);
    if (i < len) {
      if (name[i] != '_' && name[i] != '/') return IMC_ERR_BAD_ARG;
      // A separator must be followed by something, so a name that ends in one is refused. Two in a
      // row fail at the digit check on the next round.
      if (++i == len) return IMC_ERR_BAD_ARG;
    }
  }
  if (n < 4) return IMC_ERR_BAD_ARG;
  out.rack = nums[0];
  out.slot = nums[1];
  out.instance = nums[2];
  out.port = nums[3];
  out.subport = n == 5 ? nums[4] : -1;
  *parsed = out;
  return 0;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(im, hostos_im_ctl_reset)

// ---- Bundle membership lists ----

namespace {
// Lists handed out by the decoder and not yet cleaned up. Atomic, because it is changed without
// the table's lock; a reset of the table does not touch it.
std::atomic<size_t> vimi_held{0};
}  // namespace

size_t hostos_im_encode_members(const uint32_t *members, const uint8_t *states, uint32_t count, uint8_t *buf,
                                size_t cap) {
  // A 4-byte count, then 8 bytes for each member: the handle, a state byte and three zero bytes.
  // Two members take 20 bytes, the second starting at 12 with its state at 16. Without states each
  // member is active.
  const size_t len = 4 + static_cast<size_t>(count) * 8;
  if (buf == nullptr || cap < len) return len;
  std::memset(buf, 0, len);
  std::memcpy(buf, &count, 4);
  for (uint32_t i = 0; i < count; i++) {
    std::memcpy(buf + 4 + i * 8, &members[i], 4);
    buf[4 + i * 8 + 4] = states != nullptr ? states[i] : IMC_VIMI_STATE_ACTIVE;
  }
  return len;
}

size_t hostos_im_vimi_lists_held(void) { return vimi_held.load(); }

int imc_attr_vimi_decode(const void *value, uint32_t len, uint32_t form, imc_vimi_list **out) {
  {
    state &s = st();
    std::lock_guard lock(s.mu);
    if (const int32_t err = enter(s, HOSTOS_IM_CALL_VIMI_DECODE, kNoKey)) return err;
  }
  if (value == nullptr || out == nullptr || form != IMC_VIMI_FORM || len < 4) return IMC_ERR_BAD_ARG;
  uint32_t count;
  std::memcpy(&count, value, 4);
  // The count is held against the bytes really there, by division so that a huge count cannot
  // overflow: 20 bytes allow (20 - 4) / 8 = 2 members. It must also fit the list's 16-bit count.
  // Extra bytes at the end are ignored.
  if (count > 0xffff || count > (len - 4) / 8) return IMC_ERR_BAD_ARG;
  auto *list = static_cast<imc_vimi_list *>(std::calloc(1, sizeof(imc_vimi_list)));
  if (list == nullptr) return IMC_ERR_NO_MEMORY;
  list->count = static_cast<uint16_t>(count);
  // An empty list is a valid result with a null member array; the cleanup copes with that, as free
  // accepts null.
  if (count != 0) {
    list->members = static_cast<imc_vimi_member *>(std::calloc(count, sizeof(imc_vimi_member)));
    if (list->members == nullptr) {
      std::free(list);
      return IMC_ERR_NO_MEMORY;
    }
  }
  const auto *p = static_cast<const uint8_t *>(value) + 4;
  for (uint32_t i = 0; i < count; i++) {
    std::memcpy(&list->members[i].ifh, p + i * 8, 4);
    list->members[i].state = p[i * 8 + 4];
  }
  vimi_held++;
  *out = list;
  return 0;
}

int imc_attr_vimi_compare_ul_intfs(const imc_vimi_list *new_list, const imc_vimi_list *old_list, uint32_t *count,
                                   imc_vimi_change **changes) {
  {
    state &s = st();
    std::lock_guard lock(s.mu);
    if (const int32_t err = enter(s, HOSTOS_IM_CALL_VIMI_COMPARE, kNoKey)) return err;
  }
  if (new_list == nullptr || old_list == nullptr || count == nullptr || changes == nullptr) return IMC_ERR_BAD_ARG;
  // Additions and state changes come first in the new list's order, then deletions in the old
  // list's order. Old {A:1, B:1} against new {B:2, C:1} gives B updated from 1 to 2, C added, A
  // deleted.
  std::vector<imc_vimi_change> out;
  auto find = [](const imc_vimi_list *l, uint32_t ifh) -> const imc_vimi_member * {
    for (uint16_t i = 0; i < l->count; i++)
      if (l->members[i].ifh == ifh) return &l->members[i];
    return nullptr;
  };
  for (uint16_t i = 0; i < new_list->count; i++) {
    const imc_vimi_member &m = new_list->members[i];
    const imc_vimi_member *o = find(old_list, m.ifh);
    if (o == nullptr) out.push_back({IMC_VIMI_OP_ADD, m.ifh, 0, m.state, {}});
    else if (o->state != m.state) out.push_back({IMC_VIMI_OP_UPDATED, m.ifh, o->state, m.state, {}});
  }
  for (uint16_t i = 0; i < old_list->count; i++) {
    const imc_vimi_member &m = old_list->members[i];
    if (find(new_list, m.ifh) == nullptr) out.push_back({IMC_VIMI_OP_DELETE, m.ifh, m.state, 0, {}});
  }
  *count = static_cast<uint32_t>(out.size());
  *changes = nullptr;
  // Two equal lists succeed with a count of 0 and no array. Otherwise the array comes from malloc
  // and belongs to the caller.
  if (out.empty()) return 0;
  *changes = static_cast<imc_vimi_change *>(std::malloc(out.size() * sizeof(imc_vimi_change)));
  if (*changes == nullptr) return IMC_ERR_NO_MEMORY;
  std::memcpy(*changes, out.data(), out.size() * sizeof(imc_vimi_change));
  return 0;
}

void imc_attr_vimi_decode_cleanup(imc_vimi_list *list) {
  if (list == nullptr) return;
  std::free(list->members);
  std::free(list);
  vimi_held--;
}

// ---- EA replies and display names ----

namespace {
// Member counts (@216) of the first `count` entries of a capability message, entries chained by their length; an
// entry that is not there, or too short to hold the count, has none.
std::vector<uint16_t> member_counts(const std::vector<uint8_t> &msg, uint32_t count) {
  constexpr size_t kMemberCountAt = 216;
  std::vector<uint16_t> out(count, 0);
  size_t at = 0;
  for (uint32_t i = 0; i < count && msg.size() - at >= sizeof(uint32_t); i++) {
    uint32_t len = 0;
    std::memcpy(&len, msg.data() + at, sizeof len);
    // An entry that claims more than is left is cut to the rest, so at cannot pass the end and the
    // subtraction in the loop stays valid. If a second entry at byte 220 of a 400-byte message
    // claims 220, it is cut to 180, too short to hold a count.
    if (len > msg.size() - at) len = static_cast<uint32_t>(msg.size() - at);
    if (len >= kMemberCountAt + sizeof(uint16_t)) std::memcpy(&out[i], msg.data() + at + kMemberCountAt, 2);
    // An entry of length 0 would leave the position where it is, so the walk ends and the
    // remaining counts stay 0.
    if (len == 0) break;
    at += len;
  }
  return out;
}

}  // namespace

extern "C" {

int imc_ea_notif_reply(imc_conn *conn, uint32_t count, const void *reply) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_EA_REPLY, kNoKey)) return err;
  if (!live_server(s, conn)) return IMC_ERR_NOT_BOUND;
  if (reply == nullptr) return IMC_ERR_BAD_ARG;
  imc_ea_notif_reply_rec rec;
  std::memcpy(&rec, reply, sizeof rec);
  state::ea_reply r;
  std::memcpy(r.bytes, reply, sizeof r.bytes);
  r.rec = hostos_im_ea_reply{conn->id, rec.type, rec.reg_id, count, rec.w16, rec.caps};
  if (const uint32_t *h = rec.ifhs) r.ifhs.assign(h, h + count);
  if (const auto *st_ = reinterpret_cast<const int32_t *>(rec.statuses)) r.statuses.assign(st_, st_ + count);
  // The reply does not say how long its member arrays are. The lengths come from the message being
  // answered, which run_delivery stored in the registration before calling the handler. For an
  // unknown callback they are 0 and no member status is copied.
  if (int32_t *const *mem = rec.members) {
    const state::registration *reg = reg_of(s, r.rec.reg);
    const std::vector<uint16_t> counts = member_counts(reg != nullptr ? reg->last_notif : std::vector<uint8_t>{}, count);
    r.members.resize(count);
    for (uint32_t i = 0; i < count; i++)
      if (mem[i] != nullptr) r.members[i].assign(mem[i], mem[i] + counts[i]);
  }
  s.ea_replies.push_back(std::move(r));
  return 0;
}

int imc_display_namestring(const char *name, char out[IMC_IFNAME_SIZE]) {
  if (name == nullptr || out == nullptr) return IMC_ERR_BAD_ARG;
  char buf[IMC_IFNAME_SIZE];
  // Works on a copy of its own, so name and out may be the same buffer. A longer name is cut to
  // what fits with its terminator.
  const size_t n = strnlen(name, IMC_IFNAME_SIZE - 1);
  std::memcpy(buf, name, n);
  buf[n] = '\0';
  if (interface_to_external_name(buf, out, IMC_IFNAME_SIZE) != 0) std::memcpy(out, buf, n + 1);
  return 0;
}

size_t hostos_im_ea_replies(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return s.ea_replies.size();
}

int hostos_im_ea_reply_get(size_t index, hostos_im_ea_reply *out) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (index >= s.ea_replies.size() || out == nullptr) return EINVAL;
  *out = s.ea_replies[index].rec;
  return 0;
}

int hostos_im_ea_reply_entry(size_t index, uint32_t i, uint32_t *ifh, int32_t *status, int32_t *members, uint32_t cap,
                             uint32_t *member_count) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (index >= s.ea_replies.size() || i >= s.ea_replies[index].rec.count) return EINVAL;
  const auto &r = s.ea_replies[index];
  // An array the reply left out reads as 0 here, so a missing status looks the same as a success;
  // the raw bytes tell the two apart.
  if (ifh != nullptr) *ifh = i < r.ifhs.size() ? r.ifhs[i] : 0;
  if (status != nullptr) *status = i < r.statuses.size() ? r.statuses[i] : 0;
  const std::vector<int32_t> none;
  const auto &m = i < r.members.size() ? r.members[i] : none;
  const uint32_t n = std::min<uint32_t>(cap, static_cast<uint32_t>(m.size()));
  if (members != nullptr && n != 0) std::memcpy(members, m.data(), n * sizeof(int32_t));
  // The full number of members, even when cap was smaller and not all of them were copied.
  if (member_count != nullptr) *member_count = static_cast<uint32_t>(m.size());
  return 0;
}

int hostos_im_ea_reply_bytes(size_t index, uint8_t out[IMC_EA_REPLY_SIZE]) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (index >= s.ea_replies.size() || out == nullptr) return EINVAL;
  std::memcpy(out, s.ea_replies[index].bytes, IMC_EA_REPLY_SIZE);
  return 0;
}

void hostos_im_ea_replies_clear(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  s.ea_replies.clear();
}

}  // extern "C"
