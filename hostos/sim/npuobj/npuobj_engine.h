// The one engine of the NPU object store: the generated accessors call into it with their table's index and the
// descriptor tables generated from the schema.
#pragma once

#include <cstddef>
#include <cstdint>

namespace npuobj {

struct member_desc {
  const char *name;
  uint32_t offset;
  uint32_t size;
  bool bytes;
};

struct field_desc {
  const char *name;
  const char *area;  // the area that owns the field
  uint32_t size;     // bytes of one value
  bool bytes;        // a byte array (else a number of `size` bytes)
  bool slot;         // one value per slot
  bool anyarea;      // any area may write it
  int fromkey;       // key member that fills it on create when not marked, or -1
  const char *ref;   // table it references, or nullptr
  const char *area2;  // a second area permitted to write it, or nullptr
};

enum hook : uint32_t {
  HOOK_VOQ_ALLOC = 1u << 0,
  HOOK_SYSPORT_ALLOC = 1u << 1,
  HOOK_LAG_ALLOC = 1u << 2,
  HOOK_SHARED = 1u << 3,
  HOOK_TMPORT_REFCHECK = 1u << 4,
  HOOK_PLACEHOLDER = 1u << 5,  // every operation answers 0 and keeps nothing
  HOOK_LIF_ALLOC = 1u << 6,    // a create gives the LIF fields (lif, gport_lif, ...) fresh ids
  HOOK_CAPACITY = 1u << 7,     // a create beyond a test-set capacity of its group answers DPA_RC_TMPORT_NO_RESOURCE
  HOOK_FHRP_UPDATE = 1u << 8,  // updates by type: 1 programs the new VRID records, 2 keeps the previous NPU mask
  HOOK_STATS_DB = 1u << 9,     // statistics: live counters in the hardware, baselines in the database
  HOOK_CREATE_REPLACES = 1u << 10,  // an existing key created again (create_opt bit 0, if any) is rewritten
  HOOK_MCID_ALLOC = 1u << 11,       // a create gives the route its ingress multicast id (fgid) and VSI
  HOOK_COMPID = 1u << 12,           // routes name a compid the store must hold (create_del_compid makes/drops it)
  HOOK_OLIST_PASSWORD = 1u << 13,   // an outgoing list made by update, guarded by its password
  HOOK_L2INTF_OPS = 1u << 14,       // an update's operation word removes the BVI and its LIFs or the L2FRR LIF
};

struct table_desc {
  const char *name;
  const char *area;
  uint32_t id;
  uint32_t key_size;
  bool scalar_key;
  uint32_t nmembers;
  const member_desc *members;
  uint32_t nfields;
  const field_desc *fields;
  uint32_t slots;
  bool slots_ctor;
  uint32_t delmissing;
  uint32_t hooks;
};

struct client_desc {
  const char *name;
  const char *area;
};

enum op_code : int { OP_CREATE, OP_UPDATE, OP_DELETE, OP_GET, OP_GET_FIRST, OP_GET_NEXT };

void *ctor(int t, uint32_t count);
void dtor(int t, void *obj);
int init(int t, void *obj);
int set_key(int t, void *obj, const void *key, size_t len);
int set_key_scalar(int t, void *obj, uint64_t key);
int get_key(int t, const void *obj, void *key, size_t len);
int op(int t, void *obj, op_code op);
int set_getopt(int t, void *obj, uint32_t opt);
int set_db_oper(int t, void *obj, uint32_t oper);
int get_trans_id(int t, const void *obj, uint64_t *id, bool create);
int get_hdl(int t, const void *obj, uint64_t *hdl);
int set_hdl(int t, void *obj, uint64_t hdl);
int replay(int t, bool start);
int format(int t, const void *obj, char *buf, size_t size);
int batch_enq(int t, void *list, void *obj, uint32_t op);
void *obj_from_base(int t, void *base);
int set_field(int t, int f, void *obj, uint32_t slot, const void *value, size_t len);
int get_field(int t, int f, const void *obj, uint32_t slot, void *value, size_t len);
int is_set(int t, int f, const void *obj, uint32_t slot);
int clear(int t, int f, void *obj, uint32_t slot);
int set_field_from_key(int t, int f, void *obj, int ref_table, const void *ref);

}  // namespace npuobj

namespace npuobj_gen {
extern const npuobj::table_desc tables[];
extern const size_t table_count;
extern const npuobj::client_desc clients[];
extern const size_t client_count;
}  // namespace npuobj_gen
