// The MAC-learn lookup table (hardware LIF, destination or VC label -> AC or PW context), the learn and age events
// it turns into hardware MAC events for the core, learn throttling and the system learn limit.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <search.h>

#include <memory>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/common/c_entry.h"
#include "hostos/evm/evm.h"
#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/platform/platform.h"
#include "hostos/syspro/syspro.h"
#include "hostos/thread/thread.h"
#include "engine_mac_internal.h"

#pragma GCC visibility push(default)
extern "C" {
// Turns the hardware's learn and age callbacks into MAC events for the core, by way of a hash
// table from hardware key to AC or PW context. dnx_l2fib_mac_learning_distr_init has to run first:
// it creates the mutex and the table and registers the throttle callback; until then the learn and
// age callbacks do nothing. The insert and delete calls maintain the entries. A callback goes
// through handle_event, which looks the key up under table_lock and passes the context to
// handle_pw or handle_ac, and send drops the lock before calling the core. Throttling and the
// system limit bypass the table and program the NPU's global object.
struct hsearch_data *port_lkup_tbl = nullptr;
pthread_mutex_t port_lkup_tbl_mutex;
}
#pragma GCC visibility pop

namespace {

using engine::mac::mac_word;
using engine::mac::trace;
namespace tp = l2fib::tp;
using l2fib::dnx_l2fib_ac_ctx_type;
using l2fib::dnx_l2fib_bport_ctx_type;
using l2fib::dnx_l2fib_pw_ctx_type;

constexpr uint32_t kEnomem = 12;
constexpr uint32_t kAcBound = 2;
constexpr uint32_t kOpHwUpdate = 18, kOpHwDelete = 19;
// The update type goes with the field being set: 2 with the learning action, 3 with the system
// limit.
constexpr uint32_t kActionUpdate = 2, kLimitUpdate = 3, kCreateTolerant = 1;

// The table is published only after its mutex exists, so a reader that sees it may lock.
std::atomic<hsearch_data *> g_table{nullptr};
// The key texts of entered keys: they live as long as the table.
std::vector<std::unique_ptr<char, decltype(&std::free)>> g_keys;

}  // namespace

// The bridging library's MAC-learn threads run on the table. Both libraries go in one unload, this one first: the
// threads are stopped before the table goes. Weak: programs that load this library alone have no threads.
extern "C" __attribute__((weak)) void dnx_l2fib_hal_vpls_mac_learn_cleanup(uint32_t count);

namespace {

// The table lives until the library is unloaded; nothing runs on it then.
struct table_owner {
  ~table_owner() {
    if (dnx_l2fib_hal_vpls_mac_learn_cleanup != nullptr) dnx_l2fib_hal_vpls_mac_learn_cleanup(32);
    // From here on table() returns null, so a late callback returns before it touches the mutex.
    hsearch_data *t = g_table.exchange(nullptr);
    if (t == nullptr) return;
    port_lkup_tbl = nullptr;
    hdestroy_r(t);
    std::free(t);
    // hdestroy_r does not free the key texts, and the table points at them, so they are released
    // only after it is gone.
    g_keys.clear();
    pthread_mutex_destroy(&port_lkup_tbl_mutex);
  }
} g_table_owner;

// Pairs with the release store in the init: a thread that sees the pointer also sees the finished
// mutex and table.
hsearch_data *table() { return g_table.load(std::memory_order_acquire); }

// Every table access: try first, and tell the mutex monitor when the lock has to be waited for.
class table_lock {
 public:
  // fn and line identify the waiter to the monitor, and are used only when the mutex is busy.
  table_lock(const char *fn, int line) {
    if (pthread_mutex_trylock(&port_lkup_tbl_mutex) == EBUSY) {
      ptd_set_mutex_block(&port_lkup_tbl_mutex, fn, line);
      pthread_mutex_lock(&port_lkup_tbl_mutex);
      ptd_unset_mutex_block();
    }
  }
  // May be called repeatedly: held_ makes the second call and the destructor's call do nothing.
  // This lets send drop the lock early while handle_event still releases it on every path.
  void release() {
    if (held_) pthread_mutex_unlock(&port_lkup_tbl_mutex);
    held_ = false;
  }
  ~table_lock() { release(); }
  table_lock(const table_lock &) = delete;
  table_lock &operator=(const table_lock &) = delete;

 private:
  bool held_ = true;
};

struct key_text {
  char s[16];
  // hsearch keys are strings, so the number is written in lower-case hex: 0x7FFFF becomes "7ffff".
  // Eight digits and the terminator fit easily. An AC key and a VC label with the same number name
  // the same entry.
  explicit key_text(uint32_t v) { std::snprintf(s, sizeof s, "%x", v); }
};

// The entry of key, or null (the table is locked).
ENTRY *find(const key_text &k) {
  // A lookup only compares the text, so the cast is harmless and k may be a temporary.
  ENTRY want{const_cast<char *>(k.s), nullptr};
  ENTRY *found = nullptr;
  return hsearch_r(want, FIND, &found, table()) != 0 ? found : nullptr;
}

// full also covers a failed copy of the key text; in both cases the table is unchanged.
enum class put_result { replaced, entered, full };
// Sets key's data; a new key's text lives as long as the table.
put_result put(const key_text &k, void *data) {
  // The lookup has to come first, because ENTER on a key that exists returns the old entry without
  // storing the new data.
  if (ENTRY *e = find(k)) {
    e->data = data;
    return put_result::replaced;
  }
  // The table keeps the pointer, not the characters, so a new entry needs a text that outlives k.
  char *text = strdup(k.s);
  if (text == nullptr) return put_result::full;
  ENTRY *e = nullptr;
  if (hsearch_r(ENTRY{text, data}, ENTER, &e, table()) == 0) {
    std::free(text);
    return put_result::full;
  }
  g_keys.emplace_back(text, &std::free);
  return put_result::entered;
}

bool gen2() { return platform_lib_is_asic_family_gen2(0) != 0; }

// Insert and delete must derive the same key, and it must equal the number the hardware reports in
// its callbacks. On gen2 it is the low 19 bits of the bridge port's LIF, so 0x81234 gives 0x1234;
// otherwise it is the low 16 bits of the LIF of the AC's unit, where a unit out of range falls
// back to 0.
uint32_t ac_key(const dnx_l2fib_ac_ctx_type *ac, const dnx_l2fib_bport_ctx_type *bp) {
  if (gen2()) return bp->lif & 0x7FFFF;
  const unsigned unit = ac->unit < l2fib::kAcUnits ? ac->unit : 0;
  return ac->hw[unit].lif & 0xFFFF;
}

uint8_t brg_counter(const l2fib::dnx_l2fib_brg_ctx_type *b) { return b != nullptr ? b->flush_counter : 0; }

// The cross-connect id the core knows an AC by.
uint32_t ac_xcid(const dnx_l2fib_ac_ctx_type *ac) {
  // On this kind of system the id is the glif counted from 0x7FFF: 0x8000 gives 1.
  if (platform_am_i_rp_plus_datapath() != 0 && platform_is_physical_interfaces_cfged_as_virtual(0) != 0 &&
      platform_is_centralized() == 0)
    return ac->glif - 0x7FFF;
  uint8_t is_virtual = 0;
  if (imc_ifhandle_is_virtual(ac->ac_ifh, &is_virtual) == 0 && is_virtual != 0)
    return (ac->glif + 0x7FFF8001u) | 0x80000000u;
  uint32_t x = ac->glif & 0x7FFFF;
  // Closes the gap between two glif ranges: 0x68000 becomes 0x7F01, the number right after 0x7F00.
  if (x > 0x7F00) x -= 0x600FF;
  return static_cast<uint32_t>(ac->rack & 0x3) << 28 | static_cast<uint32_t>(ac->slot & 0x1FF) << 23 | x;
}

// Does nothing unless the caller saw a transplant and the validation accepts xcid. Both callers
// run it before send, so the table is still locked during these calls.
void notify_security(bool transplant, uint32_t xcid, const uint8_t *mac) {
  if (!transplant || dnx_efp_sec_validate_notify_to_pi(xcid) == 0) return;
  uint8_t area[6];
  std::memset(area, 0xFF, sizeof area);
  dnx_efp_sec_notify_pi(xcid, 0xFFFFFFFFu, mac, area);
}

// One callback's arguments in a common form. mac is not copied, so the structure must not outlive
// the callback.
struct event_in {
  bool learn;
  uint32_t port_or_dest, lif_or_label, type, is_pw, j2;
  const uint8_t *mac;
};

// What an event did, for its log record.
struct event_out {
  bool found = false, sent = false;
  uint32_t xcid_log = 0, rc = 0;
  uint8_t seq = 0;
};

// Fills and sends one hardware event; the table lock is released before the core hears of it.
template <uint64_t Point>
void send(table_lock &lock, const event_in &in, uint32_t xcid, uint8_t seq, event_out &out) {
  l2fib::hw_mac_event ev{};
  ev.local_op = in.learn ? kOpHwUpdate : kOpHwDelete;
  std::memcpy(ev.mac, in.mac, 6);
  // The sequence number matters for learns; ages carry 0.
  ev.mac_seq = in.learn ? seq : 0;
  ev.xcid = xcid;
  ev.one = 1;
  // Another thread may remove the entry once the lock is gone, so the callers copy xcid and seq
  // out of the context beforehand and nothing here goes back to it.
  lock.release();
  out.rc = l2fib_hw_event_update_send(&ev);
  out.sent = true;
  out.seq = ev.mac_seq;
  trace<Point>(in.lif_or_label, mac_word(in.mac, 0), mac_word(in.mac, 1), mac_word(in.mac, 2), xcid, in.port_or_dest,
               out.rc);
}

void handle_pw(table_lock &lock, const event_in &in, dnx_l2fib_pw_ctx_type *pw, event_out &out) {
  out.found = true;
  out.xcid_log = pw->xid;
  // The sum wraps at 8 bits, so 250 and 10 give 4. A step of either the PW's or the bridge's
  // counter changes the number sent with later learns.
  const uint8_t seq = static_cast<uint8_t>(pw->flush_counter + brg_counter(pw->bridge));
  if (in.learn) {
    // The type that counts as a transplant depends on the caller's j2 argument: 1 when it is set,
    // 6 when it is not.
    notify_security(in.type == (in.j2 != 0 ? 1u : 6u), pw->xid, in.mac);
    send<tp::engine_learn_pw_sent>(lock, in, pw->xid, seq, out);
  } else {
    send<tp::engine_age_pw_sent>(lock, in, pw->xid, seq, out);
  }
}

void handle_ac(table_lock &lock, const event_in &in, dnx_l2fib_ac_ctx_type *ac, event_out &out) {
  out.found = true;
  // The log carries the plain glif, while the core is sent the converted id from ac_xcid.
  out.xcid_log = ac->glif;
  // Returning here leaves the lock held and sent false; handle_event then releases the lock and
  // writes the log record.
  if (in.learn && ac->state != kAcBound) return;  // learns wait for the bind; ages always go
  const uint8_t seq = static_cast<uint8_t>(ac->flush_counter + brg_counter(ac->bridge));
  const uint32_t xcid = ac_xcid(ac);
  if (in.learn) {
    notify_security(in.type == (in.j2 != 0 ? 1u : 6u), xcid, in.mac);
    send<tp::engine_learn_ac_sent>(lock, in, xcid, seq, out);
  } else {
    send<tp::engine_age_ac_sent>(lock, in, xcid, seq, out);
  }
}

void log_event_result(const event_in &in, const event_out &out) {
  l2fib::mac_log_entry entry{};
  entry.time = engine::mac::now_seconds();
  entry.is_pw = in.is_pw;
  entry.event = in.learn ? l2fib::MAC_EV_HW_UPDATE : l2fib::MAC_EV_HW_DELETE;
  entry.flags = 1;
  // An event that was not sent is logged with result 0 and sequence 0, so a zero result alone does
  // not prove that the core was told.
  entry.result = out.sent ? out.rc : 0;
  entry.xcid = out.found ? out.xcid_log : 0;
  entry.mac_seq = out.sent ? out.seq : 0;
  engine::mac::log_event(in.mac, entry);  // a failed enqueue has freed the record; nothing more to do
}

void handle_event(const event_in &in) {
  const bool log = mac_event_log_debugging != 0;
  if (table() == nullptr) return;
  // PWs are looked up by label. ACs are looked up by LIF, or on gen2 by port_or_dest, which must
  // match what ac_key stored.
  const uint32_t key = in.is_pw != 0 || !gen2() ? in.lif_or_label : in.port_or_dest;
  table_lock lock(in.learn ? "jer_usd_mac_new_learn_cb" : "jer_usd_l2_age_cb", __LINE__);
  const ENTRY *e = find(key_text(key));
  const uint64_t m0 = mac_word(in.mac, 0), m1 = mac_word(in.mac, 1), m2 = mac_word(in.mac, 2);
  if (e == nullptr) {
    if (in.learn)
      trace<tp::engine_learn_not_found>(in.lif_or_label, m0, m1, m2);
    else
      trace<tp::engine_age_not_found>(in.lif_or_label, m0, m1, m2);
    // An unknown key leaves only a trace and no log record; the lock goes with the destructor.
    return;
  }
  event_out out;
  // Null data marks a deleted entry, since the delete calls clear the data and leave the key.
  // Unlike an unknown key, it is still logged, with xcid 0.
  if (e->data == nullptr) {
    if (in.learn)
      trace<tp::engine_learn_null_entry>(in.lif_or_label, m0, m1, m2);
    else
      trace<tp::engine_age_null_entry>(in.lif_or_label, m0, m1, m2);
    lock.release();
  } else if (in.is_pw != 0) {
    handle_pw(lock, in, static_cast<dnx_l2fib_pw_ctx_type *>(e->data), out);
  } else {
    handle_ac(lock, in, static_cast<dnx_l2fib_ac_ctx_type *>(e->data), out);
  }
  lock.release();
  // Logging comes after the release, so its allocation and queueing do not hold up other users of
  // the table.
  if (log) log_event_result(in, out);
}

// Programs the system's global object (key 0) with create option 1.
template <class Set>
uint32_t program_global(Set set, uint64_t *trans) {
  ofa::object<dpa_global> g;
  // trans is not written on this path, so callers set it to 0 beforehand.
  if (!g) return kEnomem;
  dpa_global_set_key(g.get(), 0);
  set(g.get());
  dpa_global_set_create_opt(g.get(), kCreateTolerant);
  const auto rc = static_cast<uint32_t>(dpa_global_create(g.get()));
  dpa_global_get_trans_id(g.get(), trans);
  return rc;
}

}  // namespace

namespace engine::mac {

int64_t now_seconds() { return static_cast<int64_t>(hostos_clock_wall_ns() / 1000000000ull); }

uint32_t log_event(const uint8_t *mac, const l2fib::mac_log_entry &entry) {
  // The record passes to the queue when the enqueue succeeds and is freed here when it fails. A
  // null mac leaves the address as zeros.
  auto *rec = static_cast<l2fib::mac_log_rec *>(std::calloc(1, sizeof(l2fib::mac_log_rec)));
  if (rec == nullptr) return kEnomem;
  if (mac != nullptr) std::memcpy(rec->mac, mac, 6);
  rec->entry = entry;
  const int rc = event_queue_enqueue(dnx_l2fib_mac_event_logger_queue, rec);
  if (rc == 0) return 0;
  std::free(rec);
  return static_cast<uint32_t>(rc);
}

}  // namespace engine::mac

extern "C" {

__attribute__((visibility("default"))) uint32_t dnx_l2fib_mac_learning_distr_init(void *evm, uint32_t) {
  return hostos::c_entry([&]() -> uint32_t {
    // The offset is 32 plus 1 for the load-balancing extension and 2 each for the stacking and DSP
    // headers: 32 with none enabled, 35 with the first two, 37 with all three.
    engine::mac::g_olp_offset = 32 + (syspro_config_get_ftmh_lb_ext_hdr_enabled() != 0 ? 1 : 0) +
                                (syspro_config_get_ftmh_stacking_hdr_enabled() != 0 ? 2 : 0) +
                                (syspro_config_get_ftmh_dsp_ext_hdr_enabled() != 0 ? 2 : 0);
    // A repeated call keeps the existing table and its entries; only the offset and the
    // registration are done again.
    if (table() == nullptr) {
      pthread_mutexattr_t attr;
      if (const int rc = pthread_mutexattr_init(&attr); rc != 0) return static_cast<uint32_t>(rc);
      // With this type, relocking by the owner or unlocking by another thread returns an error
      // instead of hanging or corrupting the mutex.
      if (const int rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK); rc != 0) {
        pthread_mutexattr_destroy(&attr);
        return static_cast<uint32_t>(rc);
      }
      const int rc = pthread_mutex_init(&port_lkup_tbl_mutex, &attr);
      pthread_mutexattr_destroy(&attr);
      if (rc != 0) {
        trace<tp::engine_mac_learn_mutex_failed>(rc);
        return static_cast<uint32_t>(rc);
      }
      // hcreate_r requires the structure to be zeroed, hence calloc.
      auto *t = static_cast<hsearch_data *>(std::calloc(1, sizeof(hsearch_data)));
      if (t == nullptr) {
        trace<tp::engine_mac_learn_table_no_memory>();
        return kEnomem;
      }
      // The table cannot grow after this, and deleted keys keep their slots, so the capacity is
      // used up by the distinct keys ever entered, not by the live ones.
      const uint32_t capacity =
          syspro_scale_l2vpn_cap_get_max_ac_system() + syspro_scale_l2vpn_cap_get_max_pw_system();
      if (hcreate_r(capacity, t) == 0) {
        trace<tp::engine_mac_learn_table_failed>(capacity);
        std::free(t);
        return kEnomem;
      }
      port_lkup_tbl = t;
      // The store comes last because a non-null table is the sign to other threads that mutex and
      // table are ready.
      g_table.store(t, std::memory_order_release);
    }
    const l2fib_mac_learning_distr_info info{evm, 1, dnx_l2fib_throttle_learning_callback};
    return l2fib_mac_learning_distr_init_3(&info);
  });
}

__attribute__((visibility("default"))) void dnx_l2fib_mac_learn_insert_entry(dnx_l2fib_ac_ctx_type *ac,
                                                                            dnx_l2fib_bport_ctx_type *bp,
                                                                            uint32_t trans) {
  hostos::c_entry([&] {
    if (ac == nullptr || bp == nullptr) return;
    const uint32_t key = ac_key(ac, bp);
    if (table() == nullptr) {
      trace<tp::engine_mac_learn_ac_no_table>(trans);
      return;
    }
    table_lock lock(__func__, __LINE__);
    switch (put(key_text(key), ac)) {
      case put_result::replaced:
        lock.release();
        trace<tp::engine_mac_learn_ac_replaced>(key, bp->xid, ac->glif, trans);
        // learn_flag is set only once the AC is in the table; when the table is full it keeps its
        // old value.
        ac->learn_flag = 1;
        break;
      case put_result::entered:
        lock.release();
        ac->learn_flag = 1;
        trace<tp::engine_mac_learn_ac_entered>(key, bp->xid, ac->glif, trans);
        break;
      case put_result::full:
        trace<tp::engine_mac_learn_ac_table_full>(key, bp->xid, ac->glif, trans);
        break;
    }
  });
}

__attribute__((visibility("default"))) void dnx_l2fib_mac_learn_delete_entry(dnx_l2fib_ac_ctx_type *ac,
                                                                            dnx_l2fib_bport_ctx_type *bp,
                                                                            uint32_t trans) {
  hostos::c_entry([&] {
    if (ac == nullptr || bp == nullptr) return;
    const uint32_t key = ac_key(ac, bp);
    if (table() == nullptr) {
      trace<tp::engine_mac_learn_ac_del_no_table>(trans);
      return;
    }
    table_lock lock(__func__, __LINE__);
    if (ENTRY *e = find(key_text(key))) {
      // hsearch has no removal, so the entry stays with null data. A later insert of the same key
      // finds it and reports it as replaced.
      e->data = nullptr;
      trace<tp::engine_mac_learn_ac_deleted>(key, bp->xid, ac->glif, trans);
    }
  });
}

__attribute__((visibility("default"))) void dnx_l2fib_mac_learn_insert_entry_pw(dnx_l2fib_pw_ctx_type *pw,
                                                                               uint32_t vc_label) {
  hostos::c_entry([&] {
    // Without a table the call returns silently, unlike the AC insert, which writes a trace.
    if (pw == nullptr || table() == nullptr) return;
    table_lock lock(__func__, __LINE__);
    switch (put(key_text(vc_label), pw)) {
      case put_result::replaced:
        trace<tp::engine_mac_learn_pw_replaced>(vc_label, pw->xid, pw->trans_id);
        break;
      case put_result::entered:
        trace<tp::engine_mac_learn_pw_entered>(vc_label, pw->xid, pw->trans_id);
        break;
      case put_result::full:
        trace<tp::engine_mac_learn_pw_table_full>(vc_label, pw->xid, pw->trans_id);
        break;
    }
  });
}

__attribute__((visibility("default"))) void dnx_l2fib_mac_learn_delete_entry_pw(dnx_l2fib_pw_ctx_type *pw,
                                                                               uint32_t vc_label) {
  hostos::c_entry([&] {
    if (pw == nullptr) return;
    if (table() == nullptr) {
      trace<tp::engine_mac_learn_pw_del_no_table>(pw->xid, pw->trans_id);
      return;
    }
    table_lock lock(__func__, __LINE__);
    if (ENTRY *e = find(key_text(vc_label))) {
      // Clears the data under the lock, so a callback either finishes reading the PW before this
      // point or finds the null entry.
      e->data = nullptr;
      trace<tp::engine_mac_learn_pw_deleted>(vc_label, pw->xid, pw->trans_id);
    }
  });
}

__attribute__((visibility("default"))) void jer_usd_mac_new_learn_cb(int port_or_dest, uint32_t lif_or_label,
                                                                    const uint8_t *mac, uint32_t type, uint32_t is_pw,
                                                                    uint32_t j2) {
  hostos::c_entry([&] {
    if (mac == nullptr) return;
    handle_event({true, static_cast<uint32_t>(port_or_dest), lif_or_label, type, is_pw, j2, mac});
  });
}

__attribute__((visibility("default"))) void jer_usd_l2_age_cb(const uint8_t *mac, uint32_t port_or_dest,
                                                             uint32_t lif_or_label, uint32_t is_pw) {
  hostos::c_entry([&] {
    if (mac == nullptr) return;
    // The type and j2 are 0 because they are looked at only for learns.
    handle_event({false, port_or_dest, lif_or_label, 0, is_pw, 0, mac});
  });
}

__attribute__((visibility("default"))) void dnx_l2fib_throttle_learning_callback(uint32_t throttle) {
  hostos::c_entry([&] {
    // The action is the inverse of the request: throttle 0 programs 1, and any other value
    // programs 0.
    const uint32_t action = throttle == 0 ? 1 : 0;
    uint64_t trans = 0;
    const uint32_t rc = program_global(
        [&](dpa_global *g) {
          dpa_global_set_mac_learning_action(g, action);
          dpa_global_set_updt_type(g, kActionUpdate);
        },
        &trans);
    if (rc != 0)
      trace<tp::engine_throttle_failed>(rc, trans);
    else
      trace<tp::engine_throttle_done>(action, trans);
  });
}

__attribute__((visibility("default"))) void dnx_l2fib_mac_learn_limit_set_system(void) {
  hostos::c_entry([&] {
    // The limit comes from the system's scale figures on each call, so calling again picks up the
    // current figure.
    const uint32_t count = syspro_scale_l2vpn_cap_get_max_mac_system();
    uint64_t trans = 0;
    const uint32_t rc = program_global(
        [&](dpa_global *g) {
          dpa_global_set_mac_learn_limit_system(g, count);
          dpa_global_set_updt_type(g, kLimitUpdate);
        },
        &trans);
    if (rc != 0)
      trace<tp::engine_learn_limit_failed>(count, rc, trans);
    else
      trace<tp::engine_learn_limit_done>(count, trans);
  });
}

__attribute__((visibility("default"))) uint32_t dnx_l2fib_convert_l2fib_local_op_type_to_mac_event(uint32_t op) {
  // Operations 18 to 23 map to the number one lower, so 18 gives 17 and 23 gives 22; 17 or 24
  // gives MAC_EV_INVALID.
  return op >= 18 && op <= 23 ? op - 1 : l2fib::MAC_EV_INVALID;
}

}  // extern "C"
