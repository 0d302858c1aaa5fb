// Inside the NPU object store: the client object, the stored object, the store and its control.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hostos/common/ctl_kit.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/npuobj/npuobj_engine.h"

namespace npuobj {

// Byte offset and element index of each field in a value image.
struct layout {
  std::vector<uint32_t> offset;
  std::vector<uint32_t> elem;
  uint32_t bytes = 0;
  uint32_t elems = 0;
};

struct client {
  uint32_t magic = 0;
  int table = -1;
  uint32_t slots = 0;
  bool has_key = false;
  bool by_hdl = false;
  std::string key;  // raw key
  uint64_t hdl = 0;
  std::vector<uint8_t> vals;
  std::vector<uint8_t> marked;  // per element: written by the next create/update
  std::vector<uint8_t> valid;   // per element: set or read
  uint32_t getopt = 0;
  uint32_t db_oper = 0;
  uint64_t trans_id = 0;
  uint64_t create_trans_id = 0;
};

enum alloc_kind : uint8_t { ALLOC_NONE, ALLOC_VOQ, ALLOC_SYSPORT, ALLOC_LAG };

struct object {
  std::string key;  // raw key
  uint64_t hdl = 0;
  uint32_t uses = 1;
  uint32_t slots = 0;
  uint64_t trans_id = 0;
  uint64_t create_trans_id = 0;
  std::vector<uint8_t> cfg;      // configured (database) values
  std::vector<uint8_t> hw;       // programmed values
  std::vector<uint8_t> present;  // per element: ever written
  uint8_t alloc = ALLOC_NONE;
  uint64_t alloc_a = 0;  // VOQ group, system port or LAG id
  uint64_t alloc_b = 0;  // connection-map index or rack
  bool refreshed = false;
};

struct table_state {
  std::map<std::string, object> objs;  // by sort key
  std::unordered_map<uint64_t, std::string> by_hdl;
  uint64_t trans = 0;
  uint64_t next_hdl = 1;
  uint32_t exists_code = 0x4f908011u;
  bool replay_open = false;
  // field -> areas that wrote it
  std::vector<std::set<std::string>> writers;
};

// Control-kit ops: (table id << 4) | oper; table id 0 carries the calls that name no table.
enum ctl_oper : int {
  CTL_CREATE,
  CTL_UPDATE,
  CTL_DELETE,
  CTL_GET,
  CTL_GET_FIRST,
  CTL_GET_NEXT,
  CTL_CTOR,
  CTL_BATCH_ENQ,
};
inline int op_id(uint32_t table_id, int oper) { return static_cast<int>(table_id << 4) | oper; }
int op_count();

struct pending_note {
  uint64_t id;
  dpa_notif_cb cb;
  void *ctx;
  dpa_notify_msg msg;
};

struct binding {
  std::string name;
  void *evm = nullptr;
  dpa_notif_cb cb = nullptr;
  void *ctx = nullptr;
  uint32_t flags = 0;
  std::vector<std::string> tables;
};

// The ids one allocator has handed out. The lowest free id from a pool's first one comes from where the last search
// ended (every id between them is in use), so handing out ids one after another costs no walk over the ids before.
class id_pool {
 public:
  void insert(uint64_t id) { used_.insert(id); }
  void erase(uint64_t id) {
    used_.erase(id);
    if (id < hint_) hint_ = id;
  }
  // The lowest id in [first, last] not in use, or UINT64_MAX.
  uint64_t lowest_free(uint64_t first, uint64_t last) {
    uint64_t v = hint_first_ == first && hint_ > first ? hint_ : first;
    for (auto it = used_.lower_bound(v); it != used_.end() && *it == v; ++it) v++;
    hint_first_ = first;
    hint_ = v;
    return v <= last ? v : UINT64_MAX;
  }

 private:
  std::set<uint64_t> used_;
  uint64_t hint_first_ = UINT64_MAX;  // the first id of the last search; every id in [it, hint_) is in use
  uint64_t hint_ = 0;
};

struct store {
  store();
  std::mutex mu;
  std::unordered_set<client *> clients;
  std::map<int, uint32_t> ctor_slots;  // table -> slot count its last constructor was asked for
  std::vector<table_state> tables;
  bool loaded = false;
  int journal_fd = -1;
  std::string journal_buf;  // the record being written (kept: a write allocates nothing once it has grown)
  std::string journal_root;  // the run directory the journal belongs to
  // Allocators: used VOQ groups and connection-map indices per unit, system ports per rack, LAG ids.
  std::map<uint32_t, id_pool> voq_used, conn_used;
  std::map<uint32_t, id_pool> sysport_used;
  id_pool lag_used;
  std::set<uint32_t> compids;  // compids the L2 multicast routes had the store make
  std::vector<uint32_t> voq_grants;  // scripted grants for remote ports
  std::string client_name = "unbound";
  std::map<std::string, std::string> client_area;  // test-set areas of client names
  uint64_t client_area_version = 0;                 // bumped at every change of client_area
  // The area of the last client asked about, for the version of client_area it was found in.
  std::string area_client, area;
  uint64_t area_version = UINT64_MAX;
  std::vector<binding> bindings;
  std::vector<pending_note> pending;
  uint64_t next_note = 1;
  uint32_t batch_capacity = OFA_BATCH_LIST_CAPACITY;
  int batch_misbehave = 0;
  uint64_t seq = 0;
  std::vector<std::map<std::string, std::string>> snapshots;  // "table key" -> object text
  hostos::ctl::control ctl;
  hostos::ctl::call_log<hostos_npuobj_call> log;
};

store &S();
const layout &layout_of(int t);
bool valid_table(int t);
const table_desc &desc(int t);
int table_by_id(uint32_t id);
int table_by_name(const char *name);
int field_index(int t, const char *name);
std::string raw_key(int t, const void *key, size_t len);
std::string sort_key(int t, const std::string &raw);
std::string key_text(int t, const std::string &raw);
std::string values_text(int t, const std::vector<uint8_t> &vals, const std::vector<uint8_t> &present, uint32_t slots);
uint64_t ctl_key(int t, const std::string &raw);
uint64_t field_num(int t, int f, const std::vector<uint8_t> &vals, uint32_t slot);
void set_field_num(int t, int f, std::vector<uint8_t> &vals, uint32_t slot, uint64_t v);
client *client_of(int t, const void *obj);

// Caller holds S().mu.
void ensure_loaded();
void journal_put(int t, const object &o);
void journal_erase(int t, const object &o, uint64_t trans);
void forget_memory();
std::string object_text(int t, const object &o);
// Capacities of tables with the capacity hook (npuobj_capacity.cpp); caller holds S().mu.
int capacity_admit(int t, const object &o);
void capacity_forget();
// Update semantics of tables with the fhrp_update hook (npuobj_fhrp.cpp), after the client's fields are applied;
// caller holds S().mu. c: the updating client (its marks still set); mask_before: the object's NPU mask before.
void fhrp_apply_update(int t, object &o, const client &c, uint64_t mask_before);
// Update semantics of tables with the l2intf_ops hook (npuobj_l2intf.cpp): the removals the operation word asks
// for. The check refuses removing what is not there (nothing changes); the apply clears what is removed.
int l2intf_check_update(int t, const object &o, const client &c);
void l2intf_apply_update(int t, object &o, const client &c);

// Statistics tables (stats_db hook, npuobj_stats.cpp); caller holds S().mu. Whether field f is a live (hardware)
// counter; an update's copy of the hardware counters into the database when the client asks for it; the values a
// read gives.
bool stats_live_field(int t, int f);
// L2 multicast tables (npuobj_l2mc.cpp); caller holds S().mu. The compid a route create or delete names (0, or
// DPA_RC_COMPID_NOT_FOUND for a create whose compid the store does not hold), applied after a successful delete;
// an outgoing-list update's password check (0 or DPA_RC_OLIST_PASSWORD; *make: the missing list is to be made).
int l2mc_compid_create(int t, const client &c);
void l2mc_compid_delete(int t, const client &c);
int l2mc_olist_update(int t, const client &c, const object *o, bool *make);
void stats_apply_update(int t, object &o, const client &c);
std::vector<uint8_t> stats_read_image(int t, const object &o, const client &c);
}  // namespace npuobj
