// The optics client library: controller requests to the interface manager, re-sends, delete coalescing,
// resync, and the forwarders into the manager's callback table.
#include "optics_driver_lib.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <mutex>
#include <set>

#include "hostos/cerr/cerr.h"
#include "hostos/clock/clock.h"
#include "hostos/common/c_entry.h"
#include "hostos/evm/evm.h"
#include "hostos/platform/platform.h"
#include "hostos/optics_pd/optics_pd.h"
#include "hostos/msgserver/msgserver.h"
#include "hostos/thread/thread.h"
#include "optics_driver_req.h"
#include "optics_im.h"
#include "optics_lib_trace.h"

// Turns create, delete and update requests into sends to the interface manager and follows them
// until they end. An entry point copies the request, puts the copy in a context registered in
// g_inflight and passes it to a send function. The reply callback re-sends the same context up to
// a limit, or ends it through finish, which gives the copy to a done slot of g_callbacks. Deletes
// run under lib_mutex and may be merged while the delete timer runs. Resync flags in S decide when
// START and END accompany creates. optics_driver_lib_init comes first; deletes are refused until
// its mutex exists.
optics_driver_lib_callbacks *g_callbacks = nullptr;

namespace {

using namespace optics_lib;

// Process-wide state of the library. lib_mutex covers the delete fields (timer, window flag,
// pending request); the resync flags and the node id are read and written without it.
struct optics_driver_lib_state {
  pthread_mutex_t lib_mutex;
  // Set once lib_mutex has been initialised and not cleared by uninit, so a later init reuses the
  // mutex. It has to be checked before lib_lock is used.
  bool mutex_ready = false;
  uint8_t delete_coalescing = 0;
  // Null when coalescing is off. While it runs, a delete that qualifies for coalescing is merged
  // instead of sent.
  void *delete_timer = nullptr;
  // 1 from the start of a window until it expires with nothing pending. The timer then runs one
  // more period with this at 0 before it stays stopped.
  uint8_t delete_window_open = 0;
  // Deletes held back for the next expiry, merged into one request that the library owns; null
  // when none wait.
  optics_driver_controller_delete_type *pending_delete_req = nullptr;
  // 1 once RESYNC_START was accepted. A failed START leaves it 0, so the next create send tries
  // again.
  uint8_t im_resync_started = 0;
  // While 0, create sends do not add a RESYNC_END of their own; at 1 they may.
  uint8_t im_resync_end_done = 0;
  // Nonzero keeps optics_driver_trigger_im_resync_end from sending RESYNC_END itself.
  uint8_t coh_dsp_sync_pending = 0;
  // 0 means no node id, and creates then carry no replication data.
  uint32_t my_node_id = 0;
};
optics_driver_lib_state S;

enum class req_kind { create, del, update };

// One request in flight: the library's copy and its re-sends so far. It is the reply context of every send of
// the request; a reply whose context is not in flight (stale, repeated, or after uninit) is ignored.
struct optics_driver_req_ctx {
  // Says which request type req points to; the casts and the choice of free function and done slot
  // depend on it.
  req_kind kind;
  void *req;
  // Failed replies so far that led to a re-send or to giving up; 0 during the first send.
  uint16_t retry_count;
};

// Guards the set only, not the contexts in it. It is not held while a done callback runs, so a
// callback can start another request.
std::mutex g_inflight_mu;
std::set<optics_driver_req_ctx *> g_inflight;

void free_req(req_kind kind, void *req) {
  switch (kind) {
    case req_kind::create: optics_driver_free_create_req(static_cast<optics_driver_controller_create_type *>(req)); break;
    case req_kind::del: optics_driver_free_delete_req(static_cast<optics_driver_controller_delete_type *>(req)); break;
    case req_kind::update: optics_driver_free_update_req(static_cast<optics_driver_controller_update_type *>(req)); break;
  }
}

// A context in flight for the library's copy of a request; the copy belongs to the context from here on, so
// a failure (nullptr, or an exception on the way to the entry point's guard) frees it.
optics_driver_req_ctx *new_ctx(req_kind kind, void *req) {
  // Frees the copy on each way out until owner.req is cleared: the null return below and an
  // exception from the set insertion. Clearing it before the insertion would leak the copy if the
  // insertion threw.
  struct copy_owner {
    req_kind kind;
    void *req;
    ~copy_owner() {
      if (req != nullptr) free_req(kind, req);
    }
  } owner{kind, req};
  // The context comes from calloc, so it is released with std::free here, in finish and in uninit,
  // not with delete.
  std::unique_ptr<optics_driver_req_ctx, decltype(&std::free)> c(
      static_cast<optics_driver_req_ctx *>(std::calloc(1, sizeof(optics_driver_req_ctx))), &std::free);
  if (c == nullptr) return nullptr;
  c->kind = kind;
  c->req = req;
  std::lock_guard lock(g_inflight_mu);
  g_inflight.insert(c.get());
  owner.req = nullptr;
  return c.release();
}

// Compares the pointer without following it, so it can be asked about a context that has already
// been freed. Reply callbacks have to call it before they read anything through the context.
bool in_flight(optics_driver_req_ctx *c) {
  std::lock_guard lock(g_inflight_mu);
  return g_inflight.count(c) != 0;
}

// Ends a request: out of flight, the context freed; the copy goes to the done slot, or is freed without one.
void finish(optics_driver_req_ctx *c, bool hand_over) {
  {
    std::lock_guard lock(g_inflight_mu);
    g_inflight.erase(c);
  }
  // Both values are read out now because the context is freed before the callback is chosen.
  void *req = c->req;
  const req_kind kind = c->kind;
  std::free(c);
  if (!hand_over) {
    free_req(kind, req);
    return;
  }
  const optics_driver_lib_callbacks *cb = g_callbacks;
  switch (kind) {
    case req_kind::create:
      if (cb != nullptr && cb->create_done != nullptr) {
        cb->create_done(static_cast<optics_driver_controller_create_type *>(req));
        return;
      }
      break;
    case req_kind::del:
      if (cb != nullptr && cb->delete_done != nullptr) {
        cb->delete_done(static_cast<optics_driver_controller_delete_type *>(req));
        return;
      }
      break;
    case req_kind::update:
      if (cb != nullptr && cb->update_done != nullptr) {
        cb->update_done(static_cast<optics_driver_controller_update_type *>(req));
        return;
      }
      break;
  }
  free_req(kind, req);
}

// A request that never went out: nothing of it stays.
void drop(optics_driver_req_ctx *c) { finish(c, false); }

// The delete path and the coalescing window run under the recursive lib_mutex; waiting is announced.
class lib_lock {
 public:
  // Tries the lock first so that the uncontended case, and a thread that already holds the
  // recursive mutex, skip the announcement. The mutex must have been initialised by
  // optics_driver_lib_init.
  lib_lock(const char *fn, int line) {
    if (pthread_mutex_trylock(&S.lib_mutex) != 0) {
      ptd_set_mutex_block(&S.lib_mutex, fn, line);
      pthread_mutex_lock(&S.lib_mutex);
      ptd_unset_mutex_block();
    }
  }
  ~lib_lock() { pthread_mutex_unlock(&S.lib_mutex); }
  lib_lock(const lib_lock &) = delete;
  lib_lock &operator=(const lib_lock &) = delete;
};

// malloc(0) may return null, which would look like a failed allocation, so a zero size asks for
// one byte.
void *std_alloc(uint64_t size, void *) { return std::malloc(size == 0 ? 1 : size); }
void std_free(void *p, void *) { std::free(p); }

constexpr mgd_timer_interval_t k_window{OPTICS_DELETE_WINDOW_SEC, 0};

// Number of interfaces, and so of names and envelopes, a create request expands to. The fill loop
// in the send and the handle loop in the reply step by subport_count for a lane breakout and by 1
// otherwise; entry_intf_count has to agree with that, or they would index past arrays sized from
// this sum.
uint32_t intf_count(const optics_driver_controller_create_type &r) {
  uint32_t n = 0;
  for (int32_t i = 0; i < r.bulk_count; i++) n += entry_intf_count(r.intf_attr_array[i]);
  return n;
}

// ---- Create ----

void set_shared_replication(vexl_icpe_ext_shared_intf_create_data &sh) {
  if (S.my_node_id == 0) return;
  // The envelope only reads the node id while it is encoded.
  vexl_icpe_ext_intf_replicate_data_set_node_id(&sh.replicate_data, &S.my_node_id, 1);
  vexl_set(sh.vexl_present, vexl_icpe_ext_shared_intf_create_data__bit_replicate_data);
  sh.f15 = 1;
  sh.f16 = 1;
  vexl_set(sh.vexl_present, vexl_icpe_ext_shared_intf_create_data__bit_f15);
  vexl_set(sh.vexl_present, vexl_icpe_ext_shared_intf_create_data__bit_f16);
}

// Writes the value and marks it present. A false set this way differs from a field left alone,
// whose presence bit stays clear.
void set_bool(vexl_icpe_ext_shared_intf_create_data &sh, uint8_t &member, unsigned bit, bool v) {
  member = v ? 1 : 0;
  vexl_set(sh.vexl_present, bit);
}

// Builds the envelope of one Optics interface. All subports of a breakout entry get the same
// contents; only their names differ.
void fill_create_data(vexl_icpe_ext_intf_create_data &env, const optics_driver_controller_create_type &req,
                      const optics_driver_intf_attr_type &e) {
  vexl_icpe_ext_intf_create_data_init(&env);
  auto &sh = env.shared;
  set_bool(sh, sh.f1, vexl_icpe_ext_shared_intf_create_data__bit_f1, false);
  set_bool(sh, sh.f2, vexl_icpe_ext_shared_intf_create_data__bit_f2, true);
  set_shared_replication(sh);
  // op_type 1 marks f9 present and true; 2, 5, 6 and 7 mark it present and false, with f10 added
  // on rollback. For other values both fields stay absent.
  switch (req.op_type) {
    case 1:
      set_bool(sh, sh.f9, vexl_icpe_ext_shared_intf_create_data__bit_f9, true);
      break;
    case 2:
    case 5:
    case 6:
    case 7:
      set_bool(sh, sh.f9, vexl_icpe_ext_shared_intf_create_data__bit_f9, false);
      if (req.rollback_flag != 0) set_bool(sh, sh.f10, vexl_icpe_ext_shared_intf_create_data__bit_f10, true);
      break;
    default:
      break;
  }
  auto &init = env.optics.init_data;
  vexl_optics_icpe_intf_init_data_set_speed(&init, static_cast<uint32_t>(e.speed));
  optics_driver_copy_capabilities(&e.capabilities, &init.capabilities);
  vexl_set(init.vexl_present, vexl_optics_icpe_intf_init_data__bit_capabilities);
  init.f5 = e.init_data.f5;
  init.f6 = e.init_data.f6;
  init.f7 = e.init_data.f7;
  vexl_set(init.vexl_present, vexl_optics_icpe_intf_init_data__bit_f5);
  vexl_set(init.vexl_present, vexl_optics_icpe_intf_init_data__bit_f6);
  vexl_set(init.vexl_present, vexl_optics_icpe_intf_init_data__bit_f7);
  // f8 is passed on only when the caller marked it present, whereas f5 to f7 are sent even when
  // they are 0.
  if (vexl_has(e.init_data.vexl_present, vexl_optics_icpe_intf_init_data__bit_f8)) {
    init.f8 = e.init_data.f8;
    vexl_set(init.vexl_present, vexl_optics_icpe_intf_init_data__bit_f8);
  }
  vexl_set(env.optics.vexl_present, vexl_optics_icpe_intf_create_data__bit_init_data);
  vexl_set(env.vexl_present, vexl_icpe_ext_intf_create_data__bit_shared);
  vexl_set(env.vexl_present, vexl_icpe_ext_intf_create_data__bit_optics);
}

// Builds the envelope of one CoherentDSP interface. Unlike fill_create_data it ignores op_type and
// rollback_flag: f9 and f10 are true in each case. It also fills the otu part, and sends the
// parent handle only when it is nonzero.
void fill_coh_dsp_data(vexl_icpe_ext_intf_create_data &env, const optics_driver_controller_create_type &req,
                       const optics_driver_intf_attr_type &e) {
  vexl_icpe_ext_intf_create_data_init(&env);
  auto &sh = env.shared;
  set_bool(sh, sh.f1, vexl_icpe_ext_shared_intf_create_data__bit_f1, false);
  set_bool(sh, sh.f2, vexl_icpe_ext_shared_intf_create_data__bit_f2, true);
  set_bool(sh, sh.f9, vexl_icpe_ext_shared_intf_create_data__bit_f9, true);
  set_bool(sh, sh.f10, vexl_icpe_ext_shared_intf_create_data__bit_f10, true);
  if (e.parent_ifh != 0) {
    sh.parent_ifh = e.parent_ifh;
    vexl_set(sh.vexl_present, vexl_icpe_ext_shared_intf_create_data__bit_parent_ifh);
  }
  set_shared_replication(sh);
  vexl_optics_icpe_intf_init_data_set_speed(&env.optics.init_data, static_cast<uint32_t>(e.speed));
  vexl_set(env.optics.vexl_present, vexl_optics_icpe_intf_create_data__bit_init_data);
  auto &otu = env.otu;
  otu.f2 = 0x6000;
  otu.f3 = 6;
  otu.f6 = 0x4000;
  otu.f12 = 1;
  vexl_set(otu.vexl_present, vexl_otu_icpe_intf_create_data__bit_f2);
  vexl_set(otu.vexl_present, vexl_otu_icpe_intf_create_data__bit_f3);
  vexl_set(otu.vexl_present, vexl_otu_icpe_intf_create_data__bit_f6);
  vexl_set(otu.vexl_present, vexl_otu_icpe_intf_create_data__bit_f12);
  if (req.payload_bw != 0) {
    otu.f13.payload_bw = req.payload_bw;
    vexl_set(otu.f13.vexl_present, vexl_otu_bw_info__bit_payload_bw);
  }
  if (req.wrapper_bw != 0) {
    otu.f13.wrapper_bw = req.wrapper_bw;
    vexl_set(otu.f13.vexl_present, vexl_otu_bw_info__bit_wrapper_bw);
  }
  // The outer f13 bit is needed as soon as one of the two bandwidths is present. With payload_bw
  // 100 and wrapper_bw 0, f13 carries just the payload bit, and f21 is set to 1; with both 0,
  // neither f13 nor f21 is sent.
  if (req.payload_bw != 0 || req.wrapper_bw != 0) {
    vexl_set(otu.vexl_present, vexl_otu_icpe_intf_create_data__bit_f13);
    otu.f21 = 1;
    vexl_set(otu.vexl_present, vexl_otu_icpe_intf_create_data__bit_f21);
  }
  vexl_set(env.vexl_present, vexl_icpe_ext_intf_create_data__bit_shared);
  vexl_set(env.vexl_present, vexl_icpe_ext_intf_create_data__bit_optics);
  vexl_set(env.vexl_present, vexl_icpe_ext_intf_create_data__bit_otu);
}

// Name pointers of one send, each a 64-byte buffer of its own.
struct name_list {
  char **names = nullptr;
  uint32_t n = 0;
  explicit name_list(uint32_t count) : n(count) {
    names = static_cast<char **>(std::calloc(count == 0 ? 1 : count, sizeof(char *)));
  }
  ~name_list() {
    if (names != nullptr)
      for (uint32_t i = 0; i < n; i++) std::free(names[i]);
    std::free(names);
  }
  char *alloc(uint32_t i) { return names[i] = static_cast<char *>(std::calloc(1, OPTICS_IFNAME_SIZE)); }
};

void optics_driver_im_create_complete_resp_cb(imca_reply_info_type *reply, void *vctx);

// Sends the whole request, on the first try and on every re-send, rebuilding names and envelopes
// from the copy each time. A nonzero return leaves the context with the caller, which has to drop
// or finish it.
int optics_driver_send_create_req(optics_driver_req_ctx *c) {
  auto &req = *static_cast<optics_driver_controller_create_type *>(c->req);
  // The first create after init or a replay is preceded by RESYNC_START. A failure is traced but
  // does not hold back the create.
  if (S.im_resync_started == 0) {
    if (const int rc = optics_im_server_resync_op(IMCA_OP_RESYNC_START))
      lib_trace<tp::resync_start_fail>(static_cast<uint32_t>(rc));
    else
      S.im_resync_started = 1;
  }
  // May rewrite slot and instance in the library's copy, so it has to run before the names are
  // formatted from them. It runs again on a re-send, on values it has already rewritten.
  for (int32_t i = 0; i < req.bulk_count; i++) {
    optics_driver_intf_attr_type &e = req.intf_attr_array[i];
    optics_driver_pd_overwrite_slot_inst(static_cast<uint32_t>(e.speed), &e.slot, &e.instance);
  }
  const uint32_t n = intf_count(req);
  name_list names(n);
  std::unique_ptr<vexl_icpe_ext_intf_create_data[], decltype(&std::free)> env(
      static_cast<vexl_icpe_ext_intf_create_data *>(std::calloc(n == 0 ? 1 : n, sizeof(vexl_icpe_ext_intf_create_data))),
      &std::free);
  if (names.names == nullptr || !env) {
    lib_trace<tp::alloc_fail>(n);
    return CERR_POSIX_ENOMEM;
  }
  // Flat index over all interfaces of the request. With a two-subport breakout followed by a plain
  // entry, k is 0 and 1 for the subports and 2 for the plain entry. The reply callback walks the
  // entries in the same order to place the handles, so both loops must change together.
  uint32_t k = 0;
  for (int32_t i = 0; i < req.bulk_count; i++) {
    const optics_driver_intf_attr_type &e = req.intf_attr_array[i];
    if (is_lane_breakout(e)) {
      for (int j = 0; j < e.subport_count; j++, k++) {
        if (names.alloc(k) == nullptr) return CERR_POSIX_ENOMEM;
        fill_create_data(env[k], req, e);
        format_ifname(names.names[k], "Optics", e, j);
      }
    } else {
      if (names.alloc(k) == nullptr) return CERR_POSIX_ENOMEM;
      if (req.intf_type == OPTICS_INTF_TYPE_COH_DSP) {
        fill_coh_dsp_data(env[k], req, e);
        format_ifname(names.names[k], "CoherentDSP", e, -1);
      } else {
        fill_create_data(env[k], req, e);
        format_ifname(names.names[k], "Optics", e, -1);
      }
      k++;
    }
  }
  const uint32_t type = req.intf_type == OPTICS_INTF_TYPE_COH_DSP ? OPTICS_INTF_TYPE_COH_DSP : OPTICS_INTF_TYPE_OPTICS;
  // Once sent, the reply may finish the request on the event thread while a caller on another thread is still
  // here: nothing of the context or the copy is read after the send.
  const uint16_t tries = c->retry_count;
  const bool end_follows = req.resync_end_send == 0;
  const int rc = optics_im_req_by_name(names.names, type, env.get(), n * sizeof(vexl_icpe_ext_intf_create_data),
                                       OPTICS_IM_ATTR_CREATE, c, n, optics_driver_im_create_complete_resp_cb);
  lib_trace<tp::create_send>(n, static_cast<uint32_t>(rc), tries);
  // Outside a restart's replay phase, a create whose resync_end_send is 0 is followed at once by
  // RESYNC_END. Its failure is only traced; the caller gets the result of the create send.
  if (S.im_resync_end_done == 1 && S.im_resync_started == 1 && end_follows) {
    if (const int r2 = optics_im_server_resync_op(IMCA_OP_RESYNC_END))
      lib_trace<tp::resync_end_fail>(static_cast<uint32_t>(r2));
  }
  return rc;
}

// Handles and second values of a create reply, in interface order. False when an interface failed; *bad is set
// when the reply cannot be used at all (missing or undecodable data), which no re-send mends.
bool read_create_reply(const imca_reply_info_type &reply, uint32_t n, uint32_t *handles, uint32_t *speeds, bool *bad) {
  *bad = false;
  // *bad is still false here, so an error on the reply as a whole leads to a re-send.
  if (reply.error != 0) return false;
  // The per-interface arrays are indexed up to n below, so a reply with another count, or without
  // its arrays, has to be refused first.
  if (reply.count != n || (n != 0 && (reply.errors == nullptr || reply.data == nullptr || reply.lengths == nullptr))) {
    lib_trace<tp::create_reply_bad>(reply.count, n);
    *bad = true;
    return false;
  }
  for (uint32_t i = 0; i < n; i++) {
    if (reply.errors[i] != 0) {
      lib_trace<tp::create_reply_fail>(i, static_cast<uint32_t>(reply.errors[i]));
      return false;
    }
    if (reply.data[i] == nullptr) {
      lib_trace<tp::create_reply_bad>(i, 0);
      *bad = true;
      return false;
    }
    vexl_icpe_ext_intf_create_reply_data rec{};
    const int rc = vexl_icpe_ext_intf_create_reply_data_decode_ext(&rec, reply.data[i], reply.lengths[i], std_alloc,
                                                                    nullptr, 0);
    // A record that decodes but lacks a required field counts as undecodable, since its handle
    // could not be relied on.
    const bool ok = rc == 0 && vexl_icpe_ext_intf_create_reply_data_have_required(&rec);
    if (ok) {
      handles[i] = rec.ifh;
      // The speed is optional in the reply; 0 stands for not reported.
      speeds[i] = vexl_has(rec.vexl_present, vexl_icpe_ext_intf_create_reply_data__bit_ifspeed) ? rec.ifspeed : 0;
    }
    // Runs on failure too, because a decode that stops halfway may already have allocated. The
    // wanted values have been copied out by then.
    vexl_icpe_ext_intf_create_reply_data_free_ext(&rec, std_free, nullptr, 0);
    if (!ok) {
      // Bit 32 tells this trace from the one for a null record, whose second value is 0. A record
      // that decodes with rc 0 but lacks a required field is traced as 0x100000000, and rc 22 as
      // 0x100000016.
      lib_trace<tp::create_reply_bad>(i, static_cast<uint32_t>(rc) | 0x100000000ull);
      *bad = true;
      return false;
    }
  }
  return true;
}

// Entries of a request that failed for good carry no handle, so the manager sees the failure.
void clear_handles(optics_driver_controller_create_type &req) {
  for (int32_t i = 0; i < req.bulk_count; i++) {
    optics_driver_intf_attr_type &e = req.intf_attr_array[i];
    e.ifh = 0;
    e.ifspeed = 0;
    for (int j = 0; j < e.subport_count; j++) {
      if (e.subport_ifh_array != nullptr) e.subport_ifh_array[j] = 0;
      if (e.subport_ifspeed_array != nullptr) e.subport_ifspeed_array[j] = 0;
    }
  }
}

// Ends the request or sends it again as a whole, even if only one interface failed. An unusable
// reply ends it at once, an interface error is retried, and success stores the handles in the copy
// before it goes to create_done.
void optics_driver_im_create_complete_resp_cb(imca_reply_info_type *reply, void *vctx) {
  auto *c = static_cast<optics_driver_req_ctx *>(vctx);
  // in_flight has to pass before c->req is read, since the context of a stale reply may already be
  // freed.
  if (reply == nullptr || c == nullptr || !in_flight(c)) return;
  auto &req = *static_cast<optics_driver_controller_create_type *>(c->req);
  const uint32_t n = intf_count(req);
  std::unique_ptr<uint32_t[]> handles(new (std::nothrow) uint32_t[n + 1]()),
      speeds(new (std::nothrow) uint32_t[n + 1]());
  bool bad = true;  // no memory to read the reply into: the request ends as failed
  // If an allocation failed, read_create_reply is not called and bad keeps its initial true, which
  // ends the request below.
  const bool ok = handles && speeds && read_create_reply(*reply, n, handles.get(), speeds.get(), &bad);
  if (bad) {
    clear_handles(req);
    lib_trace<tp::create_done>(n, 1);
    finish(c, true);
    return;
  }
  if (!ok) {
    // The count is raised before the test. With a limit of 3, failures 1 to 3 each cause a re-send
    // and the fourth gives up, which makes four sends in all.
    if (++c->retry_count > OPTICS_CREATE_RETRY_MAX) {
      lib_trace<tp::create_give_up>(c->retry_count, n);
      clear_handles(req);
      finish(c, true);
      return;
    }
    // The pause is taken inside the callback, so it blocks the thread that delivered the reply.
    if (req.intf_type == OPTICS_INTF_TYPE_COH_DSP) hostos_sleep_ms(100);
    lib_trace<tp::create_retry>(c->retry_count, n);
    const int rc = optics_driver_send_create_req(c);
    // The request is in flight again and its next reply may already have ended it, so c and req
    // must not be touched after this point.
    if (rc == 0) return;
    lib_trace<tp::create_send_fail>(static_cast<uint32_t>(rc), c->retry_count);
  } else {
    // Same walk as in the send. For a two-subport breakout followed by a plain entry, handles[0]
    // and handles[1] go to the subport arrays and handles[2] to the plain entry's ifh. A breakout
    // entry's own ifh is left as it was.
    uint32_t k = 0;
    for (int32_t i = 0; i < req.bulk_count; i++) {
      optics_driver_intf_attr_type &e = req.intf_attr_array[i];
      if (is_lane_breakout(e)) {
        for (int j = 0; j < e.subport_count; j++, k++) {
          if (e.subport_ifh_array != nullptr) e.subport_ifh_array[j] = handles[k];
          if (e.subport_ifspeed_array != nullptr) e.subport_ifspeed_array[j] = speeds[k];
        }
      } else {
        e.ifh = handles[k];
        e.ifspeed = speeds[k];
        k++;
      }
    }
  }
  lib_trace<tp::create_done>(n, ok ? 0 : 1);
  finish(c, true);
}

// ---- Delete ----

void optics_driver_delete_complete_cb(imca_reply_info_type *reply, void *vctx);

// Deletes go out by name, so the handles are turned into names on each send. One lookup failure
// abandons the send before anything has left. bulk_count must be positive here; the entry point
// and the merge both see to that.
int optics_driver_send_delete_req(optics_driver_req_ctx *c) {
  auto &req = *static_cast<optics_driver_controller_delete_type *>(c->req);
  const uint32_t n = static_cast<uint32_t>(req.bulk_count);
  name_list names(n);
  std::unique_ptr<vexl_icpe_ext_intf_delete_data[], decltype(&std::free)> env(
      static_cast<vexl_icpe_ext_intf_delete_data *>(std::calloc(n, sizeof(vexl_icpe_ext_intf_delete_data))), &std::free);
  if (names.names == nullptr || !env) return CERR_POSIX_ENOMEM;
  for (uint32_t i = 0; i < n; i++) {
    vexl_icpe_ext_intf_delete_data &d = env[i];
    // f1 is 0 for op types 2, 5, 6 and 7, with f2 added on rollback, and 1 for op types 1 and 4.
    // For other values the envelope stays empty, since the zero-filled array has no presence bits
    // set.
    switch (req.op_type) {
      case 2:
      case 5:
      case 6:
      case 7:
        d.f1 = 0;
        vexl_set(d.vexl_present, vexl_icpe_ext_intf_delete_data__bit_f1);
        if (req.rollback_flag != 0) {
          d.f2 = 1;
          vexl_set(d.vexl_present, vexl_icpe_ext_intf_delete_data__bit_f2);
        }
        break;
      case 1:
      case 4:
        d.f1 = 1;
        vexl_set(d.vexl_present, vexl_icpe_ext_intf_delete_data__bit_f1);
        break;
      default:
        break;
    }
    if (names.alloc(i) == nullptr) return CERR_POSIX_ENOMEM;
    if (const int rc = optics_get_ifname(req.ifhandle_array[i], names.names[i])) {
      lib_trace<tp::name_lookup_fail>(req.ifhandle_array[i], static_cast<uint32_t>(rc));
      return rc;
    }
  }
  const uint32_t type = req.intf_type == OPTICS_INTF_TYPE_COH_DSP ? OPTICS_INTF_TYPE_COH_DSP : OPTICS_INTF_TYPE_OPTICS;
  const uint16_t tries = c->retry_count;  // the context may be gone once sent
  const int rc = optics_im_req_by_name(names.names, type, env.get(), n * sizeof(vexl_icpe_ext_intf_delete_data),
                                       OPTICS_IM_ATTR_DELETE, c, n, optics_driver_delete_complete_cb);
  lib_trace<tp::delete_send>(n, static_cast<uint32_t>(rc), tries);
  return rc;
}

// Sends a copy, so the request passed in stays with the caller; the coalescing code relies on this
// when it frees the pending request right afterwards. A send failure drops the context, and no
// done callback follows.
int optics_driver_delete_now(const optics_driver_controller_delete_type *req) {
  optics_driver_controller_delete_type *copy = optics_copy_controller_delete(req);
  if (copy == nullptr) return CERR_POSIX_ENOMEM;
  optics_driver_req_ctx *c = new_ctx(req_kind::del, copy);
  if (c == nullptr) return CERR_POSIX_ENOMEM;  // the copy went with it
  const int rc = optics_driver_send_delete_req(c);
  if (rc != 0) {
    lib_trace<tp::delete_send_fail>(static_cast<uint32_t>(rc), static_cast<uint32_t>(req->bulk_count));
    drop(c);
  }
  return rc;
}

// Compares the fields a merged request can hold only once. bulk_count and the arrays are left out
// because merging joins them.
bool same_header(const optics_driver_controller_delete_type &a, const optics_driver_controller_delete_type &b) {
  return a.intf_type == b.intf_type && a.op_type == b.op_type && a.rollback_flag == b.rollback_flag &&
         a.extra_arg1 == b.extra_arg1 && a.is_port_mode_chg == b.is_port_mode_chg && a.verify_info == b.verify_info &&
         a.sysdb_info == b.sysdb_info;
}

// Callers hold lib_mutex and have made sure that the timer is not running.
void start_window() {
  S.delete_window_open = 1;
  mgd_timer_leaf_start(S.delete_timer, k_window);
}

// Adds a delete to the pending request instead of sending it. The caller already holds lib_mutex,
// which works because the mutex is recursive. A return of 0 means held, not sent.
int optics_driver_merge_delete_req(const optics_driver_controller_delete_type *nreq) {
  lib_lock lock("optics_driver_merge_delete_req", __LINE__);
  // A merged request has one header, so deletes with a different one cannot join it. The waiting
  // ones are sent now, a new window starts, and the new request becomes the only one pending.
  if (S.pending_delete_req != nullptr && !same_header(*S.pending_delete_req, *nreq)) {
    lib_trace<tp::delete_flush>(static_cast<uint32_t>(S.pending_delete_req->bulk_count));
    if (mgd_timer_leaf_running(S.delete_timer)) mgd_timer_leaf_stop(S.delete_timer);
    start_window();
    optics_driver_delete_now(S.pending_delete_req);
    optics_driver_free_delete_req(S.pending_delete_req);
    S.pending_delete_req = nullptr;
  }
  const optics_driver_controller_delete_type *old = S.pending_delete_req;
  const int64_t add = nreq->bulk_count > 0 ? nreq->bulk_count : 0;
  const int64_t have = old != nullptr && old->bulk_count > 0 ? old->bulk_count : 0;
  // Summed in 64 bits because two valid counts can exceed the 32-bit bulk_count: 2,000,000,000
  // twice gives 4,000,000,000, which the INT32_MAX test refuses instead of wrapping to a negative
  // count.
  const int64_t total = add + have;
  if (total == 0) return CERR_POSIX_EAGAIN;
  if (total > INT32_MAX) return CERR_POSIX_EINVAL;
  auto *m = static_cast<optics_driver_controller_delete_type *>(std::calloc(1, sizeof(optics_driver_controller_delete_type)));
  if (m == nullptr) return CERR_POSIX_ENOMEM;
  m->bulk_count = static_cast<int32_t>(total);
  m->op_type = nreq->op_type;
  m->rollback_flag = nreq->rollback_flag;
  m->verify_info = nreq->verify_info;
  m->sysdb_info = nreq->sysdb_info;
  m->extra_arg1 = nreq->extra_arg1;
  m->is_port_mode_chg = nreq->is_port_mode_chg;
  m->intf_type = nreq->intf_type;
  bool ok = true;
  // The newest deletes first, then those already waiting.
  auto merge = [&](uint32_t *optics_driver_controller_delete_type::*arr) -> uint32_t * {
    auto *p = static_cast<uint32_t *>(std::calloc(static_cast<size_t>(total), sizeof(uint32_t)));
    if (p == nullptr) {
      ok = false;
      return nullptr;
    }
    if (nreq->*arr != nullptr) std::memcpy(p, nreq->*arr, static_cast<size_t>(add) * sizeof(uint32_t));
    if (old != nullptr && old->*arr != nullptr) std::memcpy(p + add, old->*arr, static_cast<size_t>(have) * sizeof(uint32_t));
    return p;
  };
  m->ifhandle_array = merge(&optics_driver_controller_delete_type::ifhandle_array);
  m->slot_num_optics_delete_type = merge(&optics_driver_controller_delete_type::slot_num_optics_delete_type);
  m->controller_num_optics_delete_type = merge(&optics_driver_controller_delete_type::controller_num_optics_delete_type);
  m->optics_num_optics_delete_type = merge(&optics_driver_controller_delete_type::optics_num_optics_delete_type);
  m->brkt_delete_type = merge(&optics_driver_controller_delete_type::brkt_delete_type);
  // The partly built request is freed and the pending one is left alone, so deletes accepted
  // earlier still go out at the next expiry.
  if (!ok) {
    optics_driver_free_delete_req(m);
    lib_trace<tp::merge_fail>(CERR_POSIX_ENOMEM);
    return CERR_POSIX_ENOMEM;
  }
  // Freed only now, because old points to it and the arrays were copied from it above.
  optics_driver_free_delete_req(S.pending_delete_req);
  S.pending_delete_req = m;
  lib_trace<tp::delete_held>(static_cast<uint32_t>(add), static_cast<uint32_t>(total));
  return 0;
}

// Closes a window on the timer. Suppose a delete is sent at time 0 and the window is W. Nothing
// waiting at W clears the flag and runs the timer once more; nothing at 2W either, and it stays
// stopped, so the next delete goes out at once. A delete arriving between W and 2W is held and
// sent at 2W.
void optics_driver_delete_req_expire_hdlr(void *, void *) {
  lib_lock lock("optics_driver_delete_req_expire_hdlr", __LINE__);
  if (mgd_timer_leaf_running(S.delete_timer)) mgd_timer_leaf_stop(S.delete_timer);
  lib_trace<tp::delete_expire>(S.pending_delete_req != nullptr, S.delete_window_open);
  if (S.pending_delete_req != nullptr) {
    // Sending the held deletes opens a window of its own, so further deletes with the same header
    // keep being gathered rather than sent one by one.
    start_window();
    optics_driver_delete_now(S.pending_delete_req);
    optics_driver_free_delete_req(S.pending_delete_req);
    S.pending_delete_req = nullptr;
  } else if (S.delete_window_open) {
    S.delete_window_open = 0;
    mgd_timer_leaf_start(S.delete_timer, k_window);
  }
}

// Whether any interface of a delete or update reply failed (a reply that does not match the request counts).
template <tp Point>
bool reply_failed(const imca_reply_info_type &reply, int32_t bulk_count) {
  if (reply.error != 0) {
    lib_trace<Point>(static_cast<uint32_t>(reply.error), UINT32_MAX);
    return true;
  }
  if (reply.count != static_cast<uint64_t>(bulk_count) || (reply.count != 0 && reply.errors == nullptr)) {
    lib_trace<Point>(reply.count, static_cast<uint32_t>(bulk_count));
    return true;
  }
  for (uint64_t i = 0; i < reply.count; i++)
    if (reply.errors[i] != 0) {
      lib_trace<Point>(static_cast<uint32_t>(reply.errors[i]), i);
      return true;
    }
  return false;
}

// A failed reply repeats the whole delete until the limit is passed. Success, giving up and a
// failed re-send all end in delete_done with the same request.
void optics_driver_delete_complete_cb(imca_reply_info_type *reply, void *vctx) {
  auto *c = static_cast<optics_driver_req_ctx *>(vctx);
  if (reply == nullptr || c == nullptr || !in_flight(c)) return;
  auto &req = *static_cast<optics_driver_controller_delete_type *>(c->req);
  // The order of the operands matters: the counter is raised only for a failed reply, so a success
  // leaves it at the number of earlier failures.
  if (reply_failed<tp::delete_reply_fail>(*reply, req.bulk_count) && ++c->retry_count <= OPTICS_DELETE_RETRY_MAX) {
    const int rc = optics_driver_send_delete_req(c);
    // The context may already have been ended by a newer reply, so nothing of it is read past
    // here.
    if (rc == 0) return;
    lib_trace<tp::delete_send_fail>(static_cast<uint32_t>(rc), c->retry_count);
  }
  lib_trace<tp::delete_done>(static_cast<uint32_t>(req.bulk_count), c->retry_count);
  finish(c, true);
}

// ---- Update ----

void optics_driver_update_complete_cb(imca_reply_info_type *reply, void *vctx);

// Builds one record per handle and sends by handle, so unlike a delete it needs no name lookup.
int optics_driver_send_update_req(optics_driver_req_ctx *c) {
  auto &req = *static_cast<optics_driver_controller_update_type *>(c->req);
  const uint32_t n = static_cast<uint32_t>(req.bulk_count);
  std::unique_ptr<vexl_icpe_ext_intf_update_nfn_data[], decltype(&std::free)> env(
      static_cast<vexl_icpe_ext_intf_update_nfn_data *>(std::calloc(n, sizeof(vexl_icpe_ext_intf_update_nfn_data))),
      &std::free);
  if (!env) return CERR_POSIX_ENOMEM;
  for (uint32_t i = 0; i < n; i++) {
    vexl_icpe_ext_intf_update_nfn_data &u = env[i];
    vexl_optics_icpe_intf_capabilities_data_init(&u.optics.capabilities);
    // Each of the three groups is sent only if its valid flag is set and its array is given. If
    // none applies, the record still goes out with no part marked present.
    if (req.wrapper_bw_valid != 0 && req.wrapper_bw != nullptr) {
      vexl_otu_icpe_intf_update_nfn_data_set_wrapper_bw(&u.otu, req.wrapper_bw[i]);
      vexl_set(u.vexl_present, vexl_icpe_ext_intf_update_nfn_data__bit_otu);
    }
    if (req.state_valid != 0 && req.controller_state_array != nullptr) {
      // Any nonzero state is sent as true.
      vexl_icpe_ext_shared_intf_update_nfn_data_set_controller_state(&u.shared, req.controller_state_array[i] != 0);
      vexl_set(u.vexl_present, vexl_icpe_ext_intf_update_nfn_data__bit_shared);
    }
    if (req.capabilities_valid != 0 && req.capabilities_array != nullptr) {
      optics_driver_copy_capabilities(&req.capabilities_array[i], &u.optics.capabilities);
      vexl_set(u.optics.vexl_present, vexl_optics_icpe_intf_update_nfn_data__bit_capabilities);
      vexl_set(u.vexl_present, vexl_icpe_ext_intf_update_nfn_data__bit_optics);
    }
  }
  const uint16_t tries = c->retry_count;  // the context may be gone once sent
  const int rc = optics_im_update_req_by_ifhandle(req.ifhandle_array, OPTICS_INTF_TYPE_OPTICS, env.get(),
                                                  n * sizeof(vexl_icpe_ext_intf_update_nfn_data), OPTICS_IM_ATTR_UPDATE,
                                                  c, n, optics_driver_update_complete_cb);
  lib_trace<tp::update_send>(n, static_cast<uint32_t>(rc), tries);
  return rc;
}

// Works like the delete callback, with the update limit: the whole update is repeated after a
// failure, and update_done receives the request whichever way it ended.
void optics_driver_update_complete_cb(imca_reply_info_type *reply, void *vctx) {
  auto *c = static_cast<optics_driver_req_ctx *>(vctx);
  if (reply == nullptr || c == nullptr || !in_flight(c)) return;
  auto &req = *static_cast<optics_driver_controller_update_type *>(c->req);
  if (reply_failed<tp::update_reply_fail>(*reply, req.bulk_count) && ++c->retry_count <= OPTICS_UPDATE_RETRY_MAX) {
    const int rc = optics_driver_send_update_req(c);
    if (rc == 0) return;
    lib_trace<tp::update_send_fail>(static_cast<uint32_t>(rc), c->retry_count);
  }
  lib_trace<tp::update_done>(static_cast<uint32_t>(req.bulk_count), c->retry_count);
  finish(c, true);
}

// ---- Connection ----

// Whether this node talks to the interface manager (and answers hardware-information requests).
bool node_answers() {
  return !platform_is_physical_interfaces_cfged_as_virtual(0) || !platform_am_i_rp() ||
         (platform_am_i_primary_rp() && issul_get_issu_role() == 1);
}

constexpr int k_connect_tries = 50;
constexpr uint64_t k_connect_pause_ms = 100;

// Returns 0 without connecting on a node that does not answer, so success does not prove that a
// connection exists. For instance 3 the client is named OPTICS_DRIVER_3.
int optics_driver_im_connect(void *evm, uint8_t instance) {
  if (!node_answers()) {
    lib_trace<tp::connect_skip>(instance);
    return 0;
  }
  optics_im_conn_params p{};
  std::snprintf(p.client_name, sizeof p.client_name, "OPTICS_DRIVER_%d", instance);
  p.evm = evm;
  // Bounded: an interface manager that never takes the connection fails start-up instead of hanging it.
  int rc = 0;
  for (int i = 0; i < k_connect_tries; i++) {
    rc = optics_im_init(&p);
    if (rc == 0) return 0;
    lib_trace<tp::connect_fail>(static_cast<uint32_t>(rc), i + 1);
    // No pause follows the last try: 50 failed tries mean 49 pauses, about 4.9 seconds on top of
    // the time spent in optics_im_init.
    if (i + 1 < k_connect_tries) hostos_sleep_ms(k_connect_pause_ms);
  }
  return rc;
}

}  // namespace

extern "C" {

// Can be called again: the existing mutex is kept and the timer is replaced. The steps run in
// order and the first failure returns at once, leaving the earlier steps in place.
int optics_driver_lib_init(void *evm, optics_driver_lib_callbacks *callbacks, uint8_t instance,
                           uint8_t delete_coalescing, uint8_t restart) {
  return hostos::c_entry([&]() -> int {
    if (evm == nullptr) {
      std::fprintf(stderr, "Invalid EVM\n");
      return CERR_POSIX_EINVAL;
    }
    // Tracing is started before any other step, as later failures are reported through it; the
    // failures up to here go to stderr.
    if (const int rc = optics_ltrace_init(OPTICS_LTRACE_SET_LIB)) {
      std::fprintf(stderr, "Optics driver lib: ltrace init failed, %d (%s)\n", rc, cerr_strerror(static_cast<uint32_t>(rc)));
      return rc;
    }
    // Initialising a mutex that is already initialised is undefined, so this happens once. It must
    // be recursive because optics_driver_controller_delete holds it while the merge locks it
    // again.
    if (!S.mutex_ready) {
      pthread_mutexattr_t attr;
      pthread_mutexattr_init(&attr);
      pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
      const int rc = pthread_mutex_init(&S.lib_mutex, &attr);
      pthread_mutexattr_destroy(&attr);
      if (rc != 0) {
        lib_trace<tp::init_fail>(static_cast<uint32_t>(rc), 1);
        return rc;
      }
      S.mutex_ready = true;
    }
    {
      lib_lock lock("optics_driver_lib_init", __LINE__);
      // Only the pointer is kept, so the table must stay valid for as long as the library may call
      // into it.
      g_callbacks = callbacks;
      S.delete_coalescing = delete_coalescing;
      if (S.delete_timer != nullptr) {
        mgd_timer_leaf_free(S.delete_timer);
        S.delete_timer = nullptr;
      }
      S.delete_window_open = 0;
      if (delete_coalescing != 0) {
        const int id = event_timer_attach(evm, 1, optics_driver_delete_req_expire_hdlr, nullptr);
        S.delete_timer = id >= 0 ? event_timer_leaf_new(evm, id, nullptr) : nullptr;
        if (S.delete_timer == nullptr) {
          // Makes sure that a failed timer set-up is not returned as 0 when errno was left unset.
          const int rc = errno != 0 ? errno : CERR_POSIX_ENOMEM;
          lib_trace<tp::init_fail>(static_cast<uint32_t>(rc), 2);
          return rc;
        }
      }
    }
    S.my_node_id = 0;
    if (platform_is_physical_interfaces_cfged_as_virtual(0)) {
      if (const int rc = platform_get_my_nodeid(&S.my_node_id)) {
        lib_trace<tp::init_fail>(static_cast<uint32_t>(rc), 3);
        return rc;
      }
    }
    if (const int rc = optics_srvr_ipc_init(evm, "/dev/controllers/OPTICS", instance)) {
      lib_trace<tp::init_fail>(static_cast<uint32_t>(rc), 4);
      return rc;
    }
    S.im_resync_started = 0;
    // With restart 0, the first create sends START, the request and, if its resync_end_send is 0,
    // END. With restart nonzero, creates send no END until optics_driver_trigger_im_resync_end or
    // a replay sets this to 1.
    S.im_resync_end_done = restart != 0 ? 0 : 1;
    lib_trace<tp::init>(instance, delete_coalescing, restart);
    return optics_driver_im_connect(evm, instance);
  });
}

// Tries the connection again on a node where init may have skipped it because node_answers was
// false. A failure is only traced; the result is still 0.
int optics_driver_lib_init_post_fo(void *evm, uint8_t instance) {
  return hostos::c_entry([&]() -> int {
    optics_driver_im_connect(evm, instance);
    return 0;
  });
}

// Deletes still held for coalescing are freed without being sent. The mutex is kept for a later
// init.
int optics_driver_lib_uninit(void) {
  return hostos::c_entry([&]() -> int {
    optics_im_uninit();
    if (S.mutex_ready) {
      lib_lock lock("optics_driver_lib_uninit", __LINE__);
      if (S.delete_timer != nullptr) {
        mgd_timer_leaf_free(S.delete_timer);
        S.delete_timer = nullptr;
      }
      optics_driver_free_delete_req(S.pending_delete_req);
      S.pending_delete_req = nullptr;
      S.delete_window_open = 0;
    }
    // Requests still waiting for a reply end here; a reply that comes later finds no context and is ignored.
    std::set<optics_driver_req_ctx *> left;
    {
      // Emptying the set under its lock makes in_flight false for all of these contexts before the
      // first one is freed.
      std::lock_guard l(g_inflight_mu);
      left.swap(g_inflight);
    }
    for (optics_driver_req_ctx *c : left) {
      // Freed directly rather than through finish, so no done callback is called for them.
      free_req(c->kind, c->req);
      std::free(c);
    }
    return 0;
  });
}

// Returns 0 once the request is sent; the outcome comes later through create_done. On a nonzero
// return the copy is gone and no callback follows. The caller keeps its own request in both cases.
int optics_driver_controller_create(const optics_driver_controller_create_type *req) {
  return hostos::c_entry([&]() -> int {
    if (req == nullptr || req->bulk_count <= 0 || req->intf_attr_array == nullptr) return CERR_POSIX_EINVAL;
    optics_driver_controller_create_type *copy = optics_copy_controller_create(req);
    if (copy == nullptr) return CERR_POSIX_ENOMEM;
    optics_driver_req_ctx *c = new_ctx(req_kind::create, copy);
    if (c == nullptr) return CERR_POSIX_ENOMEM;  // the copy went with it
    const int rc = optics_driver_send_create_req(c);
    if (rc != 0) {
      lib_trace<tp::create_send_fail>(static_cast<uint32_t>(rc), 0);
      drop(c);
    }
    return rc;
  });
}

// The first coalescible delete goes out at once and opens a window; those that follow while the
// timer runs are merged. Only op_type 1 on Optics interfaces is coalesced, and other deletes are
// sent directly even while some are waiting.
int optics_driver_controller_delete(const optics_driver_controller_delete_type *req) {
  return hostos::c_entry([&]() -> int {
    if (req == nullptr || req->bulk_count <= 0 || req->ifhandle_array == nullptr) return CERR_POSIX_EINVAL;
    // Without an init the mutex does not exist yet, and locking it would be undefined.
    if (!S.mutex_ready) return CERR_POSIX_EINVAL;
    lib_lock lock("optics_driver_controller_delete", __LINE__);
    if (S.delete_coalescing != 0 && S.delete_timer != nullptr && req->intf_type == OPTICS_INTF_TYPE_OPTICS &&
        req->op_type == 1) {
      if (mgd_timer_leaf_running(S.delete_timer)) return optics_driver_merge_delete_req(req);
      start_window();
    }
    return optics_driver_delete_now(req);
  });
}

// Updates are neither coalesced nor sent under lib_mutex. As with a create, 0 means sent, and the
// outcome arrives through update_done.
int optics_driver_controller_update(const optics_driver_controller_update_type *req) {
  return hostos::c_entry([&]() -> int {
    if (req == nullptr || req->ifhandle_array == nullptr || req->bulk_count <= 0) return CERR_POSIX_EINVAL;
    optics_driver_controller_update_type *copy = optics_copy_controller_update(req);
    if (copy == nullptr) return CERR_POSIX_ENOMEM;
    optics_driver_req_ctx *c = new_ctx(req_kind::update, copy);
    if (c == nullptr) return CERR_POSIX_ENOMEM;  // the copy went with it
    const int rc = optics_driver_send_update_req(c);
    if (rc != 0) {
      lib_trace<tp::update_send_fail>(static_cast<uint32_t>(rc), 0);
      drop(c);
    }
    return rc;
  });
}

void optics_driver_mark_coh_dsp_sync(uint8_t pending) { S.coh_dsp_sync_pending = pending; }

// Ends the resync after a restart. A repeated call finds the flag at 1 and returns 0 without
// sending.
int optics_driver_trigger_im_resync_end(void) {
  return hostos::c_entry([&]() -> int {
    if (S.im_resync_end_done == 1) return 0;
    int rc = 0;
    if (S.coh_dsp_sync_pending == 0) {
      rc = optics_im_server_resync_op(IMCA_OP_RESYNC_END);
      if (rc != 0) lib_trace<tp::resync_end_fail>(static_cast<uint32_t>(rc));
    }
    // Also set when a pending CoherentDSP sync held the END back. The END then comes from the next
    // create whose resync_end_send is 0, provided START was accepted.
    S.im_resync_end_done = 1;
    lib_trace<tp::resync_end>(S.coh_dsp_sync_pending, static_cast<uint32_t>(rc));
    return rc;
  });
}

int optics_driver_replay_interfaces(void) {
  return hostos::c_entry([&]() -> int {
    // Cleared before the callback, so the first create it issues sends a new RESYNC_START.
    S.im_resync_started = 0;
    int rc = 0;
    if (g_callbacks != nullptr && g_callbacks->replay_interfaces != nullptr) rc = g_callbacks->replay_interfaces();
    S.im_resync_end_done = 1;
    return rc;
  });
}

void optics_driver_controller_state_update(uint32_t *ifhandles, uint32_t count) {
  hostos::c_entry([&] {
    if (g_callbacks != nullptr && g_callbacks->controller_state_update != nullptr)
      g_callbacks->controller_state_update(ifhandles, count);
  });
}

// Returns 0 when no table or no handler is registered, so a manager can leave out slots it does
// not need. The forwarders below follow the same rule.
int optics_driver_set_hw_info(uint32_t count, uint32_t *ifhandles, void *settings, uint64_t *masks) {
  return hostos::c_entry([&]() -> int {
    if (g_callbacks == nullptr || g_callbacks->set_hw_info == nullptr) return 0;
    return g_callbacks->set_hw_info(count, ifhandles, settings, masks);
  });
}

// The six values are passed on as they come; their meaning is a matter between the caller and the
// registered handler.
int optics_driver_update_rx_line_state(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5,
                                       uintptr_t a6) {
  return hostos::c_entry([&]() -> int {
    if (g_callbacks == nullptr || g_callbacks->update_rx_line_state == nullptr) return 0;
    return g_callbacks->update_rx_line_state(a1, a2, a3, a4, a5, a6);
  });
}

int optics_driver_update_ready(uint32_t value) {
  return hostos::c_entry([&]() -> int {
    if (g_callbacks == nullptr || g_callbacks->update_ready == nullptr) return 0;
    return g_callbacks->update_ready(value);
  });
}

int optics_driver_set_controller_ready_info(uint32_t count, uint32_t *ifhandles, char (*names)[OPTICS_IFNAME_SIZE]) {
  return hostos::c_entry([&]() -> int {
    if (g_callbacks == nullptr || g_callbacks->set_controller_ready_info == nullptr) return 0;
    return g_callbacks->set_controller_ready_info(count, ifhandles, names);
  });
}

int optics_driver_controller_delete_from_ea(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5,
                                            uintptr_t a6) {
  return hostos::c_entry([&]() -> int {
    if (g_callbacks == nullptr || g_callbacks->controller_delete_from_ea == nullptr) return 0;
    return g_callbacks->controller_delete_from_ea(a1, a2, a3, a4, a5, a6);
  });
}

}  // extern "C"
