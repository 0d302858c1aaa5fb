// Test control of the L2 forwarding core stand-in: the object graph (built with `hostos::l2fib::builder`), the
// platform shared memory, the core's recorded services, the bundle database, and the core driver that loads the
// four L2 libraries and calls their slots on the core's event manager.
//
// Objects are handles (void *) the builder returns; the core's accessors read them. A builder refuses malformed
// input loudly (std::invalid_argument), never with a silent default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/l2fib/l2fib.h"

HOSTOS_BEGIN_DECLS

/* Ops of hostos_l2fib_ctl_fail / _calls. */
typedef enum hostos_l2fib_op {
  HOSTOS_L2FIB_OP_FIELD = 0,   /* a PI field read (l2fib_access_field, dnx_l2fib_get_pi_data); key: type << 32 | field */
  HOSTOS_L2FIB_OP_GET_PI,      /* dnx_l2fib_get_pi_data as a whole; key: object type */
  HOSTOS_L2FIB_OP_PARENT,      /* l2fib_get_parent(_by_type); key: parent type (any for l2fib_get_parent) */
  HOSTOS_L2FIB_OP_SEG1,        /* l2fib_get_seg1_by_seg2 */
  HOSTOS_L2FIB_OP_WALK,        /* every walk; key: child type (any for l2fib_walk_children) */
  HOSTOS_L2FIB_OP_SHM_ALLOC,   /* l2fib_shm_alloc (answers NULL) */
  HOSTOS_L2FIB_OP_LTRACE_INIT, /* dnx_l2fib_ltrace_init; key: module */
  HOSTOS_L2FIB_OP_DEBUG_INIT,  /* dnx_l2fib_debug_init; key: hostos_ctl_key_name(path) */
  HOSTOS_L2FIB_OP_IMC_INIT,
  HOSTOS_L2FIB_OP_STORE_SLOT,  /* dnx_l2fib_store_my_slot_num_and_chassis_type */
  HOSTOS_L2FIB_OP_EXPORTS_INIT,
  HOSTOS_L2FIB_OP_HW_EVENT,    /* l2fib_hw_event_update_send */
  HOSTOS_L2FIB_OP_MROUTE,      /* l2fib_notify_mroute_data and _flood_data */
  HOSTOS_L2FIB_OP_MAC_DISTR,   /* l2fib_mac_learning_distr_init_3 */
  HOSTOS_L2FIB_OP_AGING,       /* dnx_l2fib_hw_update_mac_aging_time */
  HOSTOS_L2FIB_OP_EFP_SEC,     /* dnx_efp_sec_validate_notify_to_pi, dnx_efp_sec_notify_pi */
  HOSTOS_L2FIB_OP_BUNDLE,      /* every bundle call; key: bundle interface handle */
  HOSTOS_L2FIB_OP_IMC_CLEANUP, /* counted only */
  HOSTOS_L2FIB_OP_WAKE_FLUSH,  /* counted only */
  HOSTOS_L2FIB_OP_PULSE_MAC,   /* counted only */
  HOSTOS_L2FIB_OP_COUNT
} hostos_l2fib_op;

HOSTOS_API int hostos_l2fib_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_l2fib_ctl_calls(int op);
/* Forgets every object, size override, record, bundle and injection; the common context is zeroed and this
 * process's open of the window dropped. What was allocated in the window stays (it belongs to the run directory). */
HOSTOS_API void hostos_l2fib_ctl_reset(void);
/* Drops this process's open of the window and nothing else: the libraries stay loaded and the core runs on, so a
 * test can show what they do when the platform block cannot be mapped again. */
HOSTOS_API void hostos_l2fib_ctl_close_window(void);

/* The PD block ptr lies in: its start and size. 0, or L2FIB_ERR_NOT_FOUND. (For the hardware-abstraction
 * recorder's snapshots.) */
HOSTOS_API uint32_t hostos_l2fib_pd_block_of(const void *ptr, const void **start, size_t *size);

HOSTOS_END_DECLS

namespace hostos::l2fib {

// ---- Object graph ----

enum : uint32_t { kField32 = 1, kField64, kFieldBlock, kFieldPointer };

class builder {
 public:
  // A new object of `type` (below 44) with `id` (registered for l2fib_get_plat_ctx_by_id).
  HOSTOS_API static void *object(uint32_t type, uint32_t id);
  HOSTOS_API static void set32(void *obj, uint32_t field, uint32_t value);
  HOSTOS_API static void set64(void *obj, uint32_t field, uint64_t value);
  HOSTOS_API static void set_block(void *obj, uint32_t field, const void *bytes, size_t len);
  // A pointer to a record the test keeps alive.
  HOSTOS_API static void set_pointer(void *obj, uint32_t field, const void *record);
  // `parent` becomes a parent of `child` (any number, one per type) and `child` one of its children.
  HOSTOS_API static void parent(void *child, void *parent);
  // The attachment object (segment 1) of a bridge port, or the AC or SPAN object of a point-to-point PW.
  HOSTOS_API static void seg1(void *bridge_port, void *attachment);
  // Registers the bridge port under its sub-interface handle.
  HOSTOS_API static void subifh(void *bridge_port, uint32_t ifh);
  // Overrides the PD size of a type (0 clears the override).
  HOSTOS_API static void pd_size(uint32_t type, uint32_t size);
  // The object's PD block reads as empty (0 and a null pointer), as the core answers before it made one.
  HOSTOS_API static void empty_pd(void *obj);
  HOSTOS_API static void remove(void *obj);
};

// Walk answers the core recorded, in order (0 and 2; a 1 ends the walk and is recorded too).
HOSTOS_API std::vector<uint32_t> walk_answers();
// Forgets the walk answers and nothing else (a fuzz input that walks leaves nothing behind for the next).
HOSTOS_API void clear_walk_answers();

// ---- Recorded services ----

struct captured {
  std::vector<std::vector<uint8_t>> hw_events;     // 48 bytes each
  std::vector<std::vector<uint8_t>> mroute;        // 32 bytes each (data and flood in order)
  std::vector<uint32_t> aging;  // card-wide ageing times programmed, in seconds
  struct efp_notify {
    uint32_t xcid, value;
    std::vector<uint8_t> mac, area;
  };
  std::vector<efp_notify> efp_sec;  // dnx_efp_sec_notify_pi calls
  uint32_t imc_evm_set = 0;
  struct msti_walk {
    void *child;
    uint32_t action;
    void *mport_pd;
  };
  std::vector<msti_walk> msti_walks;  // dnx_l2fib_msti_mport_children_walker calls: the child and the walk record
  struct shg_walk {
    void *parent;
    void *shg_pd;
    uint32_t action;
  };
  std::vector<shg_walk> shg_walks;  // dnx_l2fib_shg_msti_walk_update calls
};
HOSTOS_API captured recorded();
// The hardware events sent so far, without copying them; take_hw_events hands them over and forgets them (a
// benchmark's sustained traffic would otherwise keep every event).
HOSTOS_API size_t hw_event_count();
HOSTOS_API std::vector<std::vector<uint8_t>> take_hw_events();
// The throttle callback the MAC distribution service was given (null before).
HOSTOS_API void (*mac_distr_throttle())(uint32_t);
// What dnx_efp_sec_validate_notify_to_pi answers for xcid (0, "do not report", for an id never set).
HOSTOS_API void set_efp_sec_answer(uint32_t xcid, uint32_t answer);
// What l2fib_my_nodeid answers (default 0x100: rack 0, slot 1).
HOSTOS_API void set_node_id(uint32_t node);

// ---- Bundles ----

struct member {
  uint32_t ifh;
  uint32_t npu;
  bool local;
};
// Without any bundle the database is absent (L2FIB_ERR_NO_BUNDLE_DB).
HOSTOS_API void add_bundle(uint32_t ifh, uint32_t id, const std::vector<member> &members);
// The members of a bundle added before change (a member moving card, a member leaving, the last one leaving: an
// empty list); its record stays.
HOSTOS_API void set_bundle_members(uint32_t ifh, const std::vector<member> &members);

// ---- Flush messages and the MAC event logger ----

// Takes the flush list as the core's flush thread would: under the lock, copies each message's 48 bytes, frees it.
HOSTOS_API std::vector<std::vector<uint8_t>> drain_flush_messages();
// Takes every queued MAC event record (72 bytes each) and frees it.
HOSTOS_API std::vector<std::vector<uint8_t>> drain_mac_events();

// ---- The core driver ----

// Loads the four libraries from `dir` (engine, bridging, cross-connect, snooping: immediate binding, global
// scope), starts the core's thread "l2fib_core" with its event manager and, on that thread, opens the common
// module's buffers (1, 2, 10) into the engine library's handles, registers the common debug record, hands the
// engine library the common context and runs the three service inits. The inits' results go to `inits` (atom, vpls, snoop). 0, or what failed (dlerror text
// in *why).
struct init_results {
  uint32_t atom = 0, vpls = 0, snoop = 0;
};
HOSTOS_API int driver_start(const std::string &dir, init_results *inits, std::string *why);
// The same without the service inits (a test runs them with driver_init).
HOSTOS_API int driver_load(const std::string &dir, std::string *why);
// The core's event manager (null when stopped). Its own thread dispatches it: post to it, never run it.
HOSTOS_API void *driver_evm();
HOSTOS_API void *driver_symbol(const char *name);
// Runs `fn` on the core's thread and waits (per-thread test hooks, such as an allocation failure, are armed there).
HOSTOS_API void driver_run(const std::function<void()> &fn);
// Runs service `s`'s init on the core's thread with the common context (or `ctx`, which may be null), and waits.
HOSTOS_API uint32_t driver_init(unsigned s);
HOSTOS_API uint32_t driver_init_with(unsigned s, dnx_l2fib_common_ctx_type *ctx);
// Calls slot `slot` of service record `s` with (platform context, common context, type, action, obj) on the
// core's thread, and waits. L2FIB_ERR_NOT_FOUND for an empty slot.
HOSTOS_API uint32_t driver_call(unsigned s, unsigned slot, uint32_t type, uint32_t action, void *obj);
// Calls a show slot; the reply's data is copied into *text and freed when the handler asked for it.
HOSTOS_API uint32_t driver_show(unsigned s, unsigned slot, uint32_t type, void *obj, uint32_t trans_id,
                                std::string *text);
// Runs what was posted, stops the manager and joins the core's thread (the MAC event queue goes with the manager),
// then unloads the libraries (snooping, cross-connect, bridging, engine). The stand-in's reset calls it first.
HOSTOS_API void driver_stop();

}  // namespace hostos::l2fib
