// Shared policy instances (see qosea_spi.h). Runs on the event thread only; no lock.
#include "qosea_spi.h"

#include <string.h>

#include <initializer_list>
#include <type_traits>

#include "dnx_intf_types.h"
#include "hostos/cerr/cerr.h"
#include "qosea_codes.h"
#include "qosea_ctx.h"
#include "qosea_hash.h"
#include "qosea_ifqos.h"
#include "qosea_log.h"
#include "qosea_shm.h"
#include "qosea_tp.h"

extern "C" {
// This process's pointer to the id list kept in the window. A set bit is a free index and a
// cleared bit a taken one: taking an id clears its bit, and giving it back sets it again.
bitlist *instance_id_bl;
}

namespace {

// Leads from {spi_intf_type, name} to an instance id. The id itself is stored as the entry's data,
// so there is no block behind it to free.
dpa_qosea_htable *g_name_table;
// Leads from {id, npu_id, ul_ifh} to a record. The instance itself is filed with QOSEA_SPI_ANY as
// npu_id; the per-NPU and per-member records share its id and differ in the other two fields.
dpa_qosea_htable *g_id_table;

// The public functions that pick a slot refuse a direction above kOut, so the helpers below can
// treat whatever is not kIn as out.
constexpr uint32_t kIn = 0, kOut = 1;
// Room for the four type bytes, the longest allowed name and its NUL.
constexpr size_t kNameKeyMax = 4 + QOSEA_SPI_NAME_MAX + 1;

const char *dir_text(uint32_t direction) { return direction == kIn ? "in" : "out"; }
// Two values mean "no id": 0, which is also what a name search yields for an unknown name, and
// QOSEA_SPI_NO_ID. Both have to be tested wherever an id comes from a caller or from the name
// hash.
bool no_id(uint64_t id) { return id == 0 || id == QOSEA_SPI_NO_ID; }
// The id travels in the hash's data pointer and is never dereferenced; value_id is the exact
// reverse.
void *id_value(uint64_t id) { return reinterpret_cast<void *>(static_cast<uintptr_t>(id)); }
uint64_t value_id(void *v) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(v)); }
// Returns a reference to the record's own pointer, so that callers can fill or clear the slot
// through it as well as read it.
if_qos *&slot_of(qosea_spi_record *r, uint32_t direction) {
  return direction == kIn ? r->instance_if_qos_in : r->instance_if_qos_out;
}

// {u32 spi_intf_type, name, NUL}; the key length, or 0 when the name does not fit.
uint32_t name_key(uint8_t (&key)[kNameKeyMax], uint32_t spi_intf_type, const char *name) {
  // The bound is one past the limit, so an overlong name is recognised without reading further
  // into it.
  const size_t len = strnlen(name, QOSEA_SPI_NAME_MAX + 1);
  if (len > QOSEA_SPI_NAME_MAX) return 0;
  memcpy(key, &spi_intf_type, 4);
  memcpy(key + 4, name, len);
  key[4 + len] = 0;
  // Four type bytes plus the name plus its NUL: "abc" gives 4 + 3 + 1 = 8. Insert, search and
  // remove must all build the key here, because the type bytes and the NUL are part of what is
  // compared.
  return static_cast<uint32_t>(len + 5);
}

// A return of 0 does not mean that a record was found: an absent key leaves *rec null with no
// error, and callers test it separately. The line argument names the caller in the trace.
uint32_t id_search(const qosea_spi_id_key &k, qosea_spi_record **rec, int line) {
  void *data = nullptr;
  const int rc = dpa_qosea_hash_search(g_id_table, &k, sizeof k, &data);
  if (rc != 0) {
    QOSEA_DBG(SPI, __LINE__, "hash search fail: id 0x%lx npu_id %d ul_ifh 0x%x rc: %s", (unsigned long)k.id,
              (int)k.npu_id, k.ul_ifh, cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::spi_err_id_search, k.id, k.npu_id, k.ul_ifh, rc, line);
    return static_cast<uint32_t>(rc);
  }
  *rec = static_cast<qosea_spi_record *>(data);
  return 0;
}

// The name's id in the name hash (0 when none).
uint32_t name_search(const char *name, uint32_t spi_intf_type, uint64_t *id, int line) {
  uint8_t key[kNameKeyMax];
  // The callers refuse a name over QOSEA_SPI_NAME_MAX before they come here, so the key length is
  // not 0.
  const uint32_t len = name_key(key, spi_intf_type, name);
  void *data = nullptr;
  const int rc = dpa_qosea_hash_search(g_name_table, key, len, &data);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "hash search fail: name: %s, len: %u, rc: %s (0x%x)", name, len, cerr_strerror(rc), rc);
    QOSEA_STRC_ERR(qosea::tp::spi_err_name_search, name, len, rc, line);
    return static_cast<uint32_t>(rc);
  }
  *id = value_id(data);
  return 0;
}

// Finds the name's id or takes a new index of the bit list; *is_new says which.
uint32_t instance_manager_get_instance_id(spi_info *info, uint32_t spi_intf_type, bool *is_new) {
  const char *name = info->iname;
  const size_t len = strnlen(name, QOSEA_SPI_NAME_MAX + 1);
  if (len + 1 > QOSEA_SPI_NAME_MAX + 1) {
    QOSEA_DBG(ERR, __LINE__, "instance name too big: %.*s, len: %d", (int)QOSEA_SPI_NAME_MAX, name, (int)len);
    QOSEA_STRC_ERR(qosea::tp::spi_err_name_too_big, name, len, __LINE__);
    return QOSEA_NULL_POINTER;
  }
  if (len == 0) {
    QOSEA_DBG(ERR, __LINE__, "bad input parameter");
    QOSEA_TRC_ERR(qosea::tp::spi_err_bad_input, __LINE__);
    return QOSEA_NULL_POINTER;
  }
  uint64_t id = 0;
  uint32_t err = name_search(name, spi_intf_type, &id, __LINE__);
  // The name is already registered under this spi_intf_type, so the newcomer shares its id and no
  // index is used.
  if (err == 0 && !no_id(id)) {
    info->id = id;
    *is_new = false;
  } else if (err == 0) {
    int32_t idx = bitlist_find_next(instance_id_bl);
    // A failed search may only mean that the free indexes lie before the point where it began, so
    // it is repeated from the start unless the list is full. With max_bits 8, filled at 7 means
    // that everything but index 0 is taken, and no second search is made.
    if (idx < 0 && instance_id_bl->filled != instance_id_bl->max_bits - 1) {
      bitlist_find_first(instance_id_bl);  // index 0 is never taken: the search restarts after it
      idx = bitlist_find_next(instance_id_bl);
    }
    if (idx < 0) {
      QOSEA_DBG(ERR, __LINE__, "The list is full");
      QOSEA_TRC_ERR(qosea::tp::spi_err_list_full);
      err = QOSEA_SPI_NO_FREE_ID;
      QOSEA_STRC_ERR(qosea::tp::spi_err_get_instance_id, name, instance_id_bl->filled, err);
    } else {
      // The index is taken before any record exists. From here on a failure has to set the bit
      // again, or the index is lost to later instances.
      bitlist_clear(instance_id_bl, idx);
      // The node id goes above the low 16 bits and the index into them: node 2 and index 5 give
      // 0x20005. Giving the id back relies on this layout, since 0x20005 & 0xFFFF is 5 again, so
      // an index must fit in 16 bits.
      info->id = (static_cast<uint64_t>(oper_ctx.node_id) << 16) | static_cast<uint32_t>(idx);
      *is_new = true;
      QOSEA_DBG(SPI, __LINE__,
                "new instance id 0x%lx,  max_elems %d  max_bits  %d, last_elem %d,  filled elems  %d, last bit  %d",
                (unsigned long)info->id, (int)instance_id_bl->max_elems, (int)instance_id_bl->max_bits,
                (int)instance_id_bl->last_elem, (int)instance_id_bl->filled, (int)instance_id_bl->last_bit);
    }
  }
  QOSEA_STRC_EVT(qosea::tp::spi_get_instance_id, name, spi_intf_type, len + 5, err, *is_new ? 1 : 0);
  return err;
}

// A new record with its instance if_qos for the direction, in the id hash and, for the instance itself, under its
// name in the name hash. Nothing is left behind on failure.
uint32_t record_make(const spi_info *info, const qosea_spi_id_key &k, uint32_t direction, uint32_t spi_intf_type,
                     uint16_t intf_type, qosea_spi_record **out) {
  void *mem = nullptr;
  if (dpa_qosea_shmwin_alloc(&mem, sizeof(qosea_spi_record)) != 0 || mem == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "out of memory");
    QOSEA_TRC_ERR(qosea::tp::spi_err_no_memory, sizeof(qosea_spi_record));
    return QOSEA_NO_MEMORY;
  }
  auto *rec = static_cast<qosea_spi_record *>(mem);
  if (info->iname != nullptr) strncpy(rec->name, info->iname, QOSEA_SPI_NAME_MAX);
  if_qos *ifq = nullptr;
  if (dpa_qosea_if_qos_alloc(&ifq) != 0 || ifq == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Unable to alloc if_qos");
    QOSEA_TRC_ERR(qosea::tp::spi_err_no_memory, sizeof(if_qos));
    dpa_qosea_shmwin_free(rec);
    return QOSEA_NO_MEMORY;
  }
  ifq->intf_type = intf_type;
  // The slot is filled before the record enters the hash, so a record found there has at least one
  // direction in use.
  slot_of(rec, direction) = ifq;
  int rc = dpa_qosea_hash_insert(g_id_table, &k, sizeof k, rec);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_hash_insert failed: id 0x%lx rc %s", (unsigned long)k.id, cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::spi_err_id_insert, k.id, k.npu_id, k.ul_ifh, rc);
  } else if (k.npu_id == QOSEA_SPI_ANY) {
    uint8_t key[kNameKeyMax];
    const uint32_t len = name_key(key, spi_intf_type, rec->name);
    rc = dpa_qosea_hash_insert(g_name_table, key, len, id_value(k.id));
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_hash_insert failed: name %s rc %s", rec->name, cerr_strerror(rc));
      QOSEA_TRC_ERR(qosea::tp::spi_err_name_insert, k.id, spi_intf_type, len, rc);
      void *gone = nullptr;
      // The id entry must go before the record is freed below, or the hash would lead to a block
      // already returned to the window.
      dpa_qosea_hash_remove(g_id_table, &k, sizeof k, &gone);
      bitlist_set(instance_id_bl, static_cast<int32_t>(k.id & 0xFFFF));
    }
  }
  if (rc != 0) {
    dpa_qosea_if_qos_free(ifq);
    dpa_qosea_shmwin_free(rec);
    return static_cast<uint32_t>(rc);
  }
  *out = rec;
  return 0;
}

// The record of a known id, or one made for a per-NPU or per-member key that has none yet.
uint32_t record_find_or_make(const spi_info *info, const qosea_spi_id_key &k, bool is_new, uint32_t direction,
                             uint32_t spi_intf_type, uint16_t intf_type, qosea_spi_record **rec, uint32_t *first) {
  if (!is_new) {
    uint32_t err = id_search(k, rec, __LINE__);
    if (err != 0) return err;
    // A known id must already have its instance record, because the two are made together. Only
    // per-NPU and per-member keys may be missing here, and those are created further down.
    if (*rec == nullptr && k.npu_id == QOSEA_SPI_ANY) {
      QOSEA_DBG(ERR, __LINE__, "hash search returned NULL user data for id 0x%lx npu_id %d", (unsigned long)k.id,
                (int)k.npu_id);
      QOSEA_TRC_ERR(qosea::tp::spi_err_no_record, k.id, k.npu_id, k.ul_ifh, __LINE__);
      return QOSEA_NULL_POINTER;
    }
    if (*rec != nullptr) {
      QOSEA_DBG(SPI, __LINE__, "re-use existing instance name/id 0x%lx", (unsigned long)k.id);
      // A reference into the record: the allocation below writes straight into it, and a failed
      // one resets it to null so that the direction still reads as unused.
      if_qos *&slot = slot_of(*rec, direction);
      if (slot != nullptr) {
        *first = 0;
        QOSEA_DBG(SPI, __LINE__, "use existing instance_if_qos %p", (void *)slot);
      } else {
        *first = 1;
        QOSEA_DBG(SPI, __LINE__, "new instance_if_qos");
        if (dpa_qosea_if_qos_alloc(&slot) != 0 || slot == nullptr) {
          slot = nullptr;
          QOSEA_DBG(ERR, __LINE__, "out of memory");
          QOSEA_TRC_ERR(qosea::tp::spi_err_no_memory, sizeof(if_qos));
          return QOSEA_NO_MEMORY;
        }
      }
      // An out slot takes the intf_type of the latest registration, while an in slot keeps the one
      // set by its first.
      if (direction == kOut) slot->intf_type = intf_type;
      return 0;
    }
    QOSEA_DBG(SPI, __LINE__, "instance_if_qos does not exist, create one");
  }
  *first = 1;
  return record_make(info, k, direction, spi_intf_type, intf_type, rec);
}

}  // namespace

// The result is part of the name key. The same name used on a bundle type (1) and on another type
// (0) therefore makes two separate instances with different ids.
uint32_t dpa_qosea_ea_intf_type_to_spi_intf_type(uint32_t ea_intf_type) {
  switch (ea_intf_type) {
    case DNX_QOSEA_BUNDLE_IF:
    case DNX_QOSEA_BUNDLE_SUB_IF:
    case DNX_QOSEA_BUNDLE_MEMBER_IF:
    case DNX_QOSEA_L2_BUNDLE_SUB_IF:
    case DNX_QOSEA_L2_BUNDLE_IF:
      return 1;
    default:
      return 0;
  }
}

uint32_t init_spi_id_allocator(void) {
  dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  if (h == nullptr) return QOSEA_SHMWIN_NOT_OPEN;
  bitlist *bl = bitlist_alloc(QOSEA_SPI_IDS, 0);
  if (bl == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "out of memory");
    QOSEA_TRC_ERR(qosea::tp::spi_err_no_memory, QOSEA_SPI_IDS / 8);
    return QOSEA_NO_MEMORY;
  }
  // The header is written only once the list exists, so a failed allocation leaves the stored
  // pointer as it was.
  h->spi_id_list = bl;
  return 0;
}

// Builds both hash tables and the id list on a fresh window. The header's pointers must be stored
// before qos_ea_instance_manager_init_globals runs, since that function reads them back from the
// header.
uint32_t qos_ea_instance_manager_init(void) {
  dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  if (h == nullptr) return QOSEA_SHMWIN_NOT_OPEN;
  dpa_qosea_htable *names = nullptr, *ids = nullptr;
  int rc = dpa_qosea_hash_new(QOSEA_SPI_BUCKETS, dpa_qosea_if_qos_hash_fn, dpa_qosea_if_qos_key_compare,
                              dpa_qosea_if_qos_key_copy, dpa_qosea_shmwin_alloc, dpa_qosea_shmwin_free, &names);
  if (rc == 0)
    rc = dpa_qosea_hash_new(QOSEA_SPI_BUCKETS, dpa_qosea_if_qos_hash_fn, dpa_qosea_if_qos_key_compare,
                            dpa_qosea_if_qos_key_copy, dpa_qosea_shmwin_alloc, dpa_qosea_shmwin_free, &ids);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_hash_new fail %s", cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::spi_err_hash_new, rc);
    return static_cast<uint32_t>(rc);
  }
  h->spi_table1 = names;
  h->spi_table2 = ids;
  const uint32_t err = init_spi_id_allocator();
  if (err != 0) return err;
  return qos_ea_instance_manager_init_globals();
}

// Points this process's globals at what the header holds and allocates nothing, so it serves a
// window that is already built too. With no window the globals become null and the call still
// returns 0; the functions that use the tables then answer QOSEA_SHMWIN_NOT_OPEN.
uint32_t qos_ea_instance_manager_init_globals(void) {
  dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  g_name_table = h != nullptr ? static_cast<dpa_qosea_htable *>(h->spi_table1) : nullptr;
  g_id_table = h != nullptr ? static_cast<dpa_qosea_htable *>(h->spi_table2) : nullptr;
  instance_id_bl = h != nullptr ? static_cast<bitlist *>(h->spi_id_list) : nullptr;
  // The tables came from the window: this process registers their callbacks before it uses them.
  for (dpa_qosea_htable *t : {g_name_table, g_id_table}) {
    if (t == nullptr) continue;
    // Function addresses belong to a process: those registered by another one need not be valid
    // here, even though the window's data is mapped at the same address.
    const int rc = dpa_qosea_hash_table_cb_reinit(t, dpa_qosea_if_qos_hash_fn, dpa_qosea_if_qos_key_compare,
                                                  dpa_qosea_if_qos_key_copy, dpa_qosea_shmwin_alloc,
                                                  dpa_qosea_shmwin_free);
    if (rc != 0) return static_cast<uint32_t>(rc);
  }
  return 0;
}

// Registers one user of an instance in one direction. The caller gives a name, an id or both;
// without a valid id the name is looked up or given a new one, and info->id is updated.
// *instance_out is the shared if_qos, *other_out (optional) that of the opposite direction or
// null, and *first_out is 1 when this direction's if_qos was just made.
uint32_t instance_manager_add_subint(spi_info *info, uint32_t direction, uint32_t spi_intf_type, uint16_t intf_type,
                                     uint32_t replay, if_qos **instance_out, if_qos **other_out, uint32_t *first_out) {
  if (info == nullptr || instance_out == nullptr || first_out == nullptr || direction > kOut ||
      (info->iname == nullptr && no_id(info->id))) {
    QOSEA_DBG(ERR, __LINE__, "NULL input parameter");
    QOSEA_TRC_ERR(qosea::tp::spi_err_null_input, __LINE__);
    return QOSEA_NULL_POINTER;
  }
  if (g_id_table == nullptr || g_name_table == nullptr || instance_id_bl == nullptr) return QOSEA_SHMWIN_NOT_OPEN;
  QOSEA_STRC_EVT(qosea::tp::spi_add_subint, info->iname, dir_text(direction), info->npu_id, info->ul_ifh,
                 replay);
  bool is_new = false;
  if (no_id(info->id)) {
    const uint32_t err = instance_manager_get_instance_id(info, spi_intf_type, &is_new);
    if (err != 0) return err;
  } else if (info->iname == nullptr) {
    // This is logged and the call goes on: the valid id is enough to find the record.
    QOSEA_DBG(ERR, __LINE__, "spi_info->iname is abnormally NULL");
    QOSEA_TRC_ERR(qosea::tp::spi_err_iname_null);
  }
  const qosea_spi_id_key k{info->id, static_cast<uint32_t>(info->npu_id), info->ul_ifh};
  // A new id belongs to the instance itself: a per-NPU or per-member registration never makes one.
  uint32_t err = 0;
  // The instance itself, with npu_id QOSEA_SPI_ANY, has to be registered before its per-NPU and
  // per-member users. Otherwise the name is unknown, a fresh index is taken for it, and the call
  // fails here.
  if (is_new && k.npu_id != QOSEA_SPI_ANY) {
    QOSEA_DBG(ERR, __LINE__, "something wrong, spi_info is corrupted");
    QOSEA_TRC_ERR(qosea::tp::spi_err_corrupted);
    err = QOSEA_NULL_POINTER;
  }
  qosea_spi_record *rec = nullptr;
  uint32_t first = 0;
  if (err == 0) err = record_find_or_make(info, k, is_new, direction, spi_intf_type, intf_type, &rec, &first);
  if (err != 0) {
    if (is_new) bitlist_set(instance_id_bl, static_cast<int32_t>(k.id & 0xFFFF));
    return err;
  }
  if_qos *ifq = slot_of(rec, direction);
  // A fresh if_qos starts from zero and is counted just below, so its first user leaves the count
  // at 1, in a replay too. A replay that finds an if_qos with count 3 leaves it at 3, where an
  // ordinary registration makes it 4.
  if (first) {
    ifq->instance_count = 0;
    ifq->spi_id = k.id;
    ifq->instance_flags = QOSEA_SPI_ROLE_INSTANCE;
    ifq->instance_first_last = 0;
    ifq->intf_type = intf_type;
  }
  // A restart re-registers what the window already counted.
  if (!(replay != 0 && first == 0)) ifq->instance_count++;
  *instance_out = ifq;
  if (other_out != nullptr) *other_out = slot_of(rec, direction == kIn ? kOut : kIn);
  *first_out = first;
  const if_qos *in = rec->instance_if_qos_in, *out = rec->instance_if_qos_out;
  QOSEA_DBG(SPI, __LINE__, "ud->instance_if_qos_in %p ud->instance_if_qos_out %p first_instance %u instance_count %u",
            (const void *)in, (const void *)out, first, ifq->instance_count);
  QOSEA_TRC_EVT(qosea::tp::spi_add_subint_done, in, out, first, ifq->instance_count, k.id,
                in != nullptr ? in->intf_type : 0, out != nullptr ? out->intf_type : 0);
  return 0;
}

// Undoes one registration made under the same id, npu_id, ul_ifh and direction. The if_qos goes
// with its last user, the record once both directions are empty, and the name and index with the
// instance's own record.
uint32_t instance_manager_remove_subint(uint64_t id, uint32_t npu_id, uint32_t ul_ifh, uint32_t direction,
                                        uint32_t *last_out) {
  if (last_out == nullptr || direction > kOut) {
    QOSEA_DBG(ERR, __LINE__, "NULL input parameter");
    QOSEA_TRC_ERR(qosea::tp::spi_err_null_input, __LINE__);
    return QOSEA_NULL_POINTER;
  }
  if (no_id(id)) {
    QOSEA_DBG(ERR, __LINE__, "invalid instance id");
    QOSEA_TRC_ERR(qosea::tp::spi_err_bad_input, __LINE__);
    return QOSEA_NULL_POINTER;
  }
  if (g_id_table == nullptr || g_name_table == nullptr) return QOSEA_SHMWIN_NOT_OPEN;
  QOSEA_STRC_EVT(qosea::tp::spi_remove_subint, id, dir_text(direction), npu_id, ul_ifh);
  const qosea_spi_id_key k{id, npu_id, ul_ifh};
  qosea_spi_record *rec = nullptr;
  uint32_t err = id_search(k, &rec, __LINE__);
  if (err != 0) return err;
  if (rec == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "hash search returned NULL user data for id 0x%lx npu_id %d ul_ifh: 0x%x",
              (unsigned long)id, (int)npu_id, ul_ifh);
    QOSEA_TRC_ERR(qosea::tp::spi_err_no_record, id, npu_id, ul_ifh, __LINE__);
    return QOSEA_NULL_POINTER;
  }
  if_qos *&slot = slot_of(rec, direction);
  if (slot == nullptr) {
    if (direction == kOut)
      QOSEA_DBG(ERR, __LINE__, "instance_if_qos_out is NULL id 0x%lx npu_id %u ul_ifh 0x%x", (unsigned long)id, npu_id,
                ul_ifh);
    else
      QOSEA_DBG(ERR, __LINE__, "instance_if_qos_in is NULL id %lx npu_id %u ul_ifh 0x%x", (unsigned long)id, npu_id,
                ul_ifh);
    QOSEA_TRC_ERR(qosea::tp::spi_err_no_dir_if_qos, id, npu_id, ul_ifh, direction);
    return QOSEA_NULL_POINTER;
  }
  // The count is unsigned, so taking one from 0 would wrap to a huge value and the if_qos would
  // never be released.
  if (slot->instance_count == 0) {
    QOSEA_DBG(ERR, __LINE__, "bad instance_if_qos instance count: id: 0x%lx", (unsigned long)id);
    QOSEA_TRC_ERR(qosea::tp::spi_err_bad_count, id);
    return QOSEA_NULL_POINTER;
  }
  // With count 2 it drops to 1 and the if_qos stays; with count 1 it reaches 0 and the release
  // below runs.
  if (--slot->instance_count > 0) {
    *last_out = 0;
    QOSEA_DBG(SPI, __LINE__, "not last instance (count %d)", (int)slot->instance_count);
    return 0;
  }
  QOSEA_DBG(SPI, __LINE__, "last instance, free instance_if_qos");
  // Read before the if_qos is freed, because the name key is rebuilt from it further down. Its
  // ea_intf_type must map to the spi_intf_type the name was registered with, or the key will not
  // match the entry.
  const uint32_t spi_intf_type = dpa_qosea_ea_intf_type_to_spi_intf_type(slot->ea_intf_type);
  if (dpa_qosea_if_qos_free(slot) != 0) {
    QOSEA_DBG(ERR, __LINE__, "Unable to free instance_if_qos: name: %s", rec->name);
    QOSEA_STRC_ERR(qosea::tp::spi_err_free_if_qos, rec->name);
    slot = nullptr;  // the record itself went back to the window
    return QOSEA_NO_MEMORY;
  }
  slot = nullptr;
  *last_out = 1;
  // *last_out speaks of this direction alone: it is already 1 here, although the record and its id
  // live on while the opposite direction has users.
  if (rec->instance_if_qos_in != nullptr || rec->instance_if_qos_out != nullptr) return 0;

  QOSEA_DBG(SPI, __LINE__, "remove instance name/id from instance manager");
  void *gone = nullptr;
  // The record leaves the id hash before it is freed, so that no later search can reach it.
  int rc = dpa_qosea_hash_remove(g_id_table, &k, sizeof k, &gone);
  if (rc != 0 || gone == nullptr) {
    if (rc != 0)
      QOSEA_TRC_ERR(qosea::tp::spi_err_id_remove, id, npu_id, ul_ifh, rc, __LINE__);
    QOSEA_DBG(ERR, __LINE__, "id not found in dpa_qosea_hash_remove(): id: 0x%lx, npu_id: %d, ul_ifh: 0x%x",
              (unsigned long)id, (int)npu_id, ul_ifh);
    QOSEA_TRC_ERR(qosea::tp::spi_err_id_not_found, id, npu_id, ul_ifh);
    return QOSEA_NULL_POINTER;
  }
  // A per-NPU or per-member record owns neither the name entry nor the index; both stay with the
  // instance that shares the id.
  if (npu_id != QOSEA_SPI_ANY) {
    dpa_qosea_shmwin_free(rec);
    return 0;
  }
  char name[QOSEA_SPI_NAME_MAX + 1];
  const size_t len = strnlen(rec->name, sizeof rec->name);
  if (len >= sizeof rec->name) {
    QOSEA_DBG(ERR, __LINE__, "instance name too big %d", (int)len);
    QOSEA_STRC_ERR(qosea::tp::spi_err_name_too_big, "", len, __LINE__);
    return QOSEA_NULL_POINTER;
  }
  memcpy(name, rec->name, len + 1);
  uint8_t key[kNameKeyMax];
  const uint32_t klen = name_key(key, spi_intf_type, name);
  QOSEA_DBG(SPI, __LINE__, "removing name from name hash :%s %d", name, (int)klen);
  gone = nullptr;
  rc = dpa_qosea_hash_remove(g_name_table, key, klen, &gone);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_hash_remove() in name hash failed: name: %s, rc: %s (0x%x)", name,
              cerr_strerror(rc), rc);
    QOSEA_STRC_ERR(qosea::tp::spi_err_name_remove, name, rc);
    return QOSEA_NULL_POINTER;
  }
  // The removed data is the id itself, so a null here means that the name had no entry.
  if (no_id(value_id(gone))) {
    QOSEA_DBG(ERR, __LINE__, "name not found in dpa_qosea_hash_remove(): name: %s", name);
    QOSEA_STRC_ERR(qosea::tp::spi_err_name_not_found, name);
    return QOSEA_NULL_POINTER;
  }
  // The index becomes free only after the id and name entries are gone, so a new instance cannot
  // be given an id that the hashes still hold.
  bitlist_set(instance_id_bl, static_cast<int32_t>(id & 0xFFFF));
  dpa_qosea_shmwin_free(rec);
  return 0;
}

// Looks up exactly the given key and direction: it falls back neither from a per-NPU key to the
// instance nor from one direction to the other. Once the arguments are accepted, *out is null on
// every failure, and the code separates a missing record (QOSEA_SPI_NO_RECORD) from a record
// without this direction (QOSEA_SPI_NO_DIR_IF_QOS).
uint32_t instance_manager_get_instance_if_qos(uint64_t id, uint32_t npu_id, uint32_t ul_ifh, uint32_t direction,
                                              if_qos **out) {
  if (no_id(id) || out == nullptr || direction > kOut) {
    QOSEA_DBG(ERR, __LINE__, "bad input parameter");
    QOSEA_TRC_ERR(qosea::tp::spi_err_bad_input, __LINE__);
    return QOSEA_NULL_POINTER;
  }
  *out = nullptr;
  if (g_id_table == nullptr) return QOSEA_SHMWIN_NOT_OPEN;
  QOSEA_STRC_EVT(qosea::tp::spi_get_instance_if_qos, id, dir_text(direction), npu_id, ul_ifh);
  qosea_spi_record *rec = nullptr;
  const uint32_t err = id_search({id, npu_id, ul_ifh}, &rec, __LINE__);
  if (err != 0) return err;
  if (rec == nullptr) return QOSEA_SPI_NO_RECORD;
  *out = slot_of(rec, direction);
  return *out != nullptr ? 0 : QOSEA_SPI_NO_DIR_IF_QOS;
}

// Goes from name to id and from id to the instance's own record, not to a per-NPU one. *out is
// written only with 0 or QOSEA_SPI_OTHER_DIR, so a caller that reads it after other codes must set
// it beforehand.
uint32_t instance_manager_get_instance_if_qos_by_name(const char *name, uint32_t spi_intf_type, uint32_t direction,
                                                      if_qos **out) {
  if (name == nullptr || out == nullptr || direction > kOut) {
    QOSEA_DBG(ERR, __LINE__, "NULL input parameter");
    QOSEA_TRC_ERR(qosea::tp::spi_err_null_input, __LINE__);
    return QOSEA_NULL_POINTER;
  }
  const size_t len = strnlen(name, QOSEA_SPI_NAME_MAX + 1);
  if (len == 0 || len > QOSEA_SPI_NAME_MAX) {
    QOSEA_DBG(ERR, __LINE__, "bad input parameter");
    QOSEA_TRC_ERR(qosea::tp::spi_err_bad_input, __LINE__);
    return QOSEA_NULL_POINTER;
  }
  if (g_id_table == nullptr || g_name_table == nullptr) return QOSEA_SHMWIN_NOT_OPEN;
  QOSEA_STRC_EVT(qosea::tp::spi_get_by_name, name, dir_text(direction), spi_intf_type);
  uint64_t id = 0;
  uint32_t err = name_search(name, spi_intf_type, &id, __LINE__);
  if (err != 0) return err;
  if (no_id(id)) {
    QOSEA_DBG(SPI, __LINE__, "instance id not found name: %s, p: 0x%lx", name, (unsigned long)id);
    QOSEA_STRC_ERR(qosea::tp::spi_err_id_by_name_missing, name, id);
    return QOSEA_SPI_NAME_UNKNOWN;
  }
  qosea_spi_record *rec = nullptr;
  err = id_search({id, QOSEA_SPI_ANY, QOSEA_SPI_ANY}, &rec, __LINE__);
  if (err != 0) return err;
  if (rec == nullptr) return QOSEA_NULL_POINTER;
  if (if_qos *mine = slot_of(rec, direction)) {
    *out = mine;
    return 0;
  }
  // An instance known only in the opposite direction is still handed out, but with a non-zero
  // code. A caller that wants it must test for QOSEA_SPI_OTHER_DIR and not treat the code as a
  // plain failure.
  if (if_qos *other = slot_of(rec, direction == kIn ? kOut : kIn)) {
    QOSEA_DBG(SPI, __LINE__, "found instance_if_qos but in other dir %p", (void *)other);
    *out = other;
    return QOSEA_SPI_OTHER_DIR;
  }
  return QOSEA_SPI_NO_DIR_IF_QOS;
}

// The id is given only when the name is registered in the asked direction. One known only in the
// opposite direction yields 0 and QOSEA_SPI_OTHER_DIR, even though an if_qos was found.
uint32_t instance_manager_get_spi_id_by_name(const char *name, uint32_t spi_intf_type, uint32_t direction,
                                             uint64_t *id_out) {
  if (id_out == nullptr) return QOSEA_NULL_POINTER;
  if_qos *ifq = nullptr;
  const uint32_t err = instance_manager_get_instance_if_qos_by_name(name, spi_intf_type, direction, &ifq);
  *id_out = err == 0 && ifq != nullptr ? ifq->spi_id : 0;
  if (err != 0) {
    QOSEA_DBG(SPI, __LINE__, "instance_manager_get_instance_if_qos_by_name failed: name: %s, rc: %s (0x%x)",
              name != nullptr ? name : "", cerr_strerror(err), err);
    QOSEA_STRC_ERR(qosea::tp::spi_err_by_name_failed, name, err);
  }
  QOSEA_STRC_EVT(qosea::tp::spi_get_id_by_name, name, dir_text(direction), *id_out, err);
  return err;
}

// The build step for a fresh window: it creates the tables and the id list, and reports a failure
// to the system log as well as to the caller.
uint32_t qos_ea_instance_region_build(void) {
  const uint32_t err = qos_ea_instance_manager_init();
  if (err != 0) {
    qosea_syslog_init_error("qos_ea_instance_manager_init() failed", err);
    return err;
  }
  QOSEA_TRC_EVT(qosea::tp::int_databases_build_33);
  return 0;
}

// Looks at the stored pointers before anything follows them, and needs the window open because it
// reads the header at once. The id list is tested only for being a live block, hence the size of
// 1, and may be null: registrations then answer QOSEA_SHMWIN_NOT_OPEN, while lookups do not use
// the list.
uint32_t qos_ea_instance_region_check(void) {
  const dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  if (!dpa_qosea_shmwin_stored_table(static_cast<const dpa_qosea_htable *>(h->spi_table1)) ||
      !dpa_qosea_shmwin_stored_table(static_cast<const dpa_qosea_htable *>(h->spi_table2)) ||
      !dpa_qosea_shmwin_stored_block(h->spi_id_list, 1, true))
    return dpa_qosea_shmwin_stored_fault("shared policy instances");
  return 0;
}
