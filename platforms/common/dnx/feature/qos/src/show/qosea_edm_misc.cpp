// The show handlers of remote interfaces (the interfaces of other nodes whose queues this card programs), of the
// sub-interface behind a shared policy instance, of records marked inconsistent and of the hardware-module QoS
// settings. All run on the agent's event thread; the if_qos lists are only walked, the remote-interface tree is
// read under its own mutex.
#include "qosea_edm_misc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include "dnx_intf_types.h"
#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/policy/policy.h"
#include "qosea_core.h"
#include "qosea_hw.h"
#include "qosea_distrib.h"
#include "qosea_edm.h"
#include "qosea_show_bags.h"
#include "qosea_tp.h"

namespace {

constexpr uint32_t kNoData = CERR_SYSDB_NOT_FOUND;             // 0x40818600
constexpr uint32_t kBadRequest = CERR_SYSDB_INVALID_ARGUMENT;  // 0x40818800
constexpr uint32_t kRefusedFlags = CERR_EDM_NO_DATA;           // 0x40828400
// Upper bound on entries per reply. A request may ask for fewer through its limit but not for
// more.
constexpr uint32_t kEntriesPerReply = 64;
// Size of a name buffer with its terminator, so a shown name holds at most 63 characters and a
// longer one is cut.
constexpr size_t kNameSize = 64;

// Zeroed memory; a failure is printed with the asking step's line, as every show allocation is.
void *show_alloc(const char *caller, unsigned line, size_t size) {
  // Zeroing matters beyond neat output: pointer fields not yet filled are null, so a half-built
  // record can go through remote_record_free.
  void *p = calloc(1, size);
  if (p == nullptr)
    QOSEA_DBG_AS(ERR, "dpa_qosea_edm_malloc", 76, "Unable to allocate memroy in funcion %s() line %u alloc_sz %zd",
                 caller, line, static_cast<ssize_t>(size));
  return p;
}

// Gives back a heap buffer of kNameSize bytes whatever the text length, which the caller frees. A
// null text yields an empty string, so a null result means only that the allocation failed.
char *copy_name(const char *caller, unsigned line, const char *text) {
  auto *out = static_cast<char *>(show_alloc(caller, line, kNameSize));
  if (out != nullptr && text != nullptr) snprintf(out, kNameSize, "%s", text);
  return out;
}

// The count is tested first, so neither the absent bit nor keys[i] is looked at for an index
// beyond num_keys. Handlers call this before they dereference a key.
bool key_given(const sysdb_edm_parsed_t *req, uint32_t i) {
  return i < req->num_keys && (req->absent >> i & 1u) == 0 && req->keys[i] != nullptr;
}

// Encodes rec and hands the buffer to the get reply (the database frees it).
int reply_get(sysdb_edm_reply_t *reply, const void *rec, const bag_desc_t *desc, uint32_t *rc_out) {
  void *buf = nullptr;
  uint32_t len = 0;
  const int rc = bag_encode(&buf, &len, rec, desc);
  *rc_out = static_cast<uint32_t>(rc);
  // On a failed encode the reply keeps its previous content. The code goes out both as the return
  // value and through rc_out, which callers use as the handler's result.
  if (rc != 0) return rc;
  // The old buffer is released only once the new one exists, so filling a reply twice leaks
  // nothing.
  free(reply->buffer);
  reply->kind = SYSDB_EDM_VALUE_BAG;
  reply->buffer = buf;
  reply->length = len;
  return 0;
}

// ---- Remote interfaces ----

void remote_record_free(dpa_qosea_show_remote_if_info_st *rec) {
  // Works on a record at any stage of filling: without an array the loop is skipped, and free
  // accepts the null names of classes not reached. The reset afterwards makes a second call
  // harmless.
  if (rec->RemoteClasses.elems != nullptr) {
    for (uint32_t i = 0; i < rec->RemoteClasses.count; ++i) free(const_cast<char *>(rec->RemoteClasses.elems[i].ClassName));
    free(rec->RemoteClasses.elems);
  }
  free(const_cast<char *>(rec->PolicyName));
  *rec = dpa_qosea_show_remote_if_info_st{};
}

struct remote_walk_ctx {
  dpa_qosea_show_remote_if_info_st *rec;
};

// Stands in for the two walk callbacks that have no work to do; the class callback between them
// does the copying.
int class_nop(plwkr_walk_stack_t *, uint32_t, void *) { return 0; }

void wred_copy(dpa_qosea_show_remote_wred_st out[4], const wred_hw_profile in[4]) {
  for (int i = 0; i < 4; ++i) out[i] = {in[i].min_threshold, in[i].max_threshold, in[i].drop_probability};
}

// One node of the tree as a datalist or list entry: its name is the handle.
void entry_name(const if_info *node, char name[32]) { snprintf(name, 32, "0x%x", node->ifh); }

// State shared by dpa_qosea_remote_interface_walk, which sets it up and reads the outcome, and
// remote_walk_node, which runs once per tree node. The datalist flag tells which of the reply's
// two containers is in use.
struct remote_walk {
  sysdb_edm_reply_t *reply;
  bool datalist;
  // Lowest handle to report, inclusive: a node whose handle equals start is still added.
  uint32_t start;
  uint32_t cap;      // entries before the reply is cut
  uint32_t count = 0;
  bool cut = false;
  uint32_t rc = 0;
};

uint32_t remote_walk_node(if_info *node, void *data) {
  auto *w = static_cast<remote_walk *>(data);
  // After the cut the remaining nodes are passed over with 0 rather than an error, so the walk
  // ends normally and the caller can tell a full reply from a failed one.
  if (w->cut || node->ifh < w->start) return 0;
  const uint32_t rc = w->datalist ? dpa_qosea_remote_interface_datal_add(node, w->reply->datalist)
                                  : dpa_qosea_remote_interface_list_add(node, w->reply->list);
  if (rc != 0) {
    w->rc = rc;
    return rc;
  }
  // The cut is set when the cap is reached, not when a further node turns up. With a cap of 64,
  // the 64th entry already sets it.
  if (++w->count >= w->cap) w->cut = true;
  return 0;
}

// ---- Inconsistent records ----

struct inc_list {
  // The array belongs to this list, the records do not: they stay in the if_qos lists and must
  // outlive it. Pass the list by reference, since a copy would share the array and free it a
  // second time.
  if_qos **recs = nullptr;
  uint32_t count = 0, room = 0;
  ~inc_list() { free(recs); }
  // A record is identified by interface, bundle member and direction, not by its address, so the
  // same triple found on two NPUs is kept once, as first met. The search is linear over the
  // records already held.
  bool seen(const if_qos *r) const {
    for (uint32_t i = 0; i < count; ++i)
      if (recs[i]->ifh == r->ifh && recs[i]->ul_ifh == r->ul_ifh && recs[i]->direction == r->direction) return true;
    return false;
  }
  bool add(if_qos *r) {
    if (count == room) {
      // Room grows 16, 32, 64 and so on.
      const uint32_t more = room == 0 ? 16 : room * 2;
      auto *grown = static_cast<if_qos **>(realloc(recs, sizeof(if_qos *) * more));
      // A failed realloc leaves the old block in place and recs still points to it, so the
      // destructor frees it.
      if (grown == nullptr) return false;
      recs = grown;
      room = more;
    }
    recs[count++] = r;
    return true;
  }
};

// ---- Hardware-module status ----

constexpr const char *kHwModuleBind = "/cfg/gl/early/hw-module/";
constexpr uint32_t kHwModuleBindFlags = 2;
constexpr uint32_t kTupleNoFormat = CERR_SYSDB_TUPLE_NO_FORMAT;  // shown when a tuple's format cannot be read
constexpr uint32_t kTupleNoValues = CERR_SYSDB_INVALID_ARGUMENT;  // shown when its values cannot be unpacked

// Selects both the path and the decoding in hwmodule_conf: plain and profile items are 32-bit
// words, and a profile name is wrapped in a longer path; the other two are tuples, each with its
// own way of packing values into one number.
enum class item_kind { plain, profile, free_buffer, dscp_mark };

// The bytes of one configured item (at most size); 0 bytes when the library is missing or the item cannot be read.
uint32_t item_read(const char *name, uint32_t type, uint8_t *value, uint32_t size) {
  bool seen = false;
  if (!qosea_edm_lib_present(&seen)) return 0;
  sysdb_binding_t *bind = nullptr;
  if (_sysdb_bind(&bind, kHwModuleBind, kHwModuleBindFlags) != 0) return 0;
  // The length goes in as the buffer's capacity and comes back as the item's size.
  uint32_t length = size, got_type = type;
  const int rc = sysdb_item_get(bind, name, value, &length, &got_type, 0);
  // The binding is released before the result is looked at, so both outcomes give it back.
  _sysdb_unbind(bind);
  if (rc != 0) return 0;
  // Clamped to the buffer, so callers can use the result as a bound on value without checking it
  // again.
  return length < size ? length : size;
}

// The configured value of one item as the status record shows it.
uint64_t hwmodule_conf(const char *name, item_kind kind) {
  // Paths are relative to kHwModuleBind. For example, the profile item "hqos-enable" becomes
  // "profile/qos/hqos-enable/all/0xffff", while a plain item's name is used as it stands.
  char path[128];
  if (kind == item_kind::profile)
    snprintf(path, sizeof path, "profile/qos/%s/all/0xffff", name);
  else
    snprintf(path, sizeof path, "%s", name);
  uint8_t value[256] = {};
  const bool tuple = kind == item_kind::free_buffer || kind == item_kind::dscp_mark;
  const uint32_t length = item_read(path, tuple ? SYSDB_DATATYPE_TUPLE : SYSDB_DATATYPE_UINT32, value, sizeof value);
  // An item that is not configured and one that cannot be read both show as 0.
  if (length == 0) return 0;
  if (!tuple) {
    uint32_t word = 0;
    // At most four bytes are taken; a shorter item leaves the rest of the word zero. The copy also
    // avoids reading a word from a byte buffer that may not be aligned for it.
    memcpy(&word, value, length < sizeof word ? length : sizeof word);
    return word;
  }
  // One format character per tuple value, plus the terminator.
  char format[SYSDB_TUPLE_MAX_VALUES + 1];
  if (tuple_extract_format(value, length, format, sizeof format) != 0) return kTupleNoFormat;
  uint32_t vals[8] = {};
  if (kind == item_kind::free_buffer) {
    // Mask 0x3 selects the first two values of the tuple, matching the room of 2.
    if (tuple_unpack_mask(value, length, format, 0x3, vals, 2) != 0) return kTupleNoValues;
    // The second value goes above the low eight bits: values 10 and 2 give 2 * 256 + 10 = 522.
    return static_cast<uint32_t>(vals[1] * 256u + vals[0]);
  }
  if (tuple_unpack_mask(value, length, format, 0xff, vals, 8) != 0) return kTupleNoValues;
  // Each value sets the bit of its own number: 10 and 46 set bits 10 and 46, and 0 sets bit 0. A
  // repeated value changes nothing, and the order of the values is lost.
  uint64_t mask = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    // A DSCP value is six bits; anything larger names no bit of the mask.
    if (vals[i] >= 64) {
      QOSEA_DBG_AS(ERR, "dpa_qosea_edm_get_hwmodule_status_info", __LINE__,
                   "qosg-dscp-mark value %u at index %u is not a DSCP value, skipped", vals[i], i);
      QOSEA_TRC_ERR(qosea::tp::util_err_dscp_mark_value, vals[i], i);
      continue;
    }
    // The constant has to be 64 bits wide, as the shift reaches 63.
    mask |= 1ull << vals[i];
  }
  return mask;
}

template <class T>
using global_get_fn = int (*)(const dpa_global *, T *);
using global_is_set_fn = int (*)(const dpa_global *);

// One field pair: the configured item and the NPU's value (when its "is set" test holds), with the part of it shown.
enum class part { whole, low_byte, low_16, bit1 };
// The member pointers name the two record fields a row fills: conf from the configuration, en from
// the NPU. This lets hwmodule_fill handle all rows with the same two loops.
struct hw_row {
  const char *item;
  item_kind kind;
  global_get_fn<uint32_t> get;
  global_is_set_fn is_set;
  // Applied to the NPU's value in every case, but to the configured value only for bit1.
  part shown;
  uint32_t dpa_qosea_hwmodulestatus_info_st::*en;
  uint32_t dpa_qosea_hwmodulestatus_info_st::*conf;
};

using hw = dpa_qosea_hwmodulestatus_info_st;
// Getter, "is set" test and both fields of a row must belong to the same setting. They share types
// across rows, so the compiler does not notice a mix-up.
const hw_row kHwRows[] = {
    {"hqos-enable", item_kind::profile, dpa_global_get_hqos_enable, dpa_global_is_set_hqos_enable, part::whole,
     &hw::HQOS_En, &hw::HQOS_Conf},
    {"physical-hqos-enable", item_kind::profile, dpa_global_get_physical_hqos_enable,
     dpa_global_is_set_physical_hqos_enable, part::whole, &hw::PHYSICAL_HQOS_En, &hw::PHYSICAL_HQOS_Conf},
    {"wred-stats-enable", item_kind::profile, dpa_global_get_wred_stats_enable, dpa_global_is_set_wred_stats_enable,
     part::whole, &hw::WRED_STATS_En, &hw::WRED_STATS_Conf},
    {"qos/qos_stats_model", item_kind::plain, dpa_global_get_qos_stats_model, dpa_global_is_set_qos_stats_model,
     part::whole, &hw::QOS_STATS_MODEL_En, &hw::QOS_STATS_MODEL_Conf},
    {"qos/arp_isis_prior_enable", item_kind::plain, dpa_global_get_arp_isis_prior_enable,
     dpa_global_is_set_arp_isis_prior_enable, part::low_byte, &hw::ARP_ISIS_PRIO_En, &hw::ARP_ISIS_PRIO_Conf},
    {"qos/conform_aware_policer", item_kind::plain, dpa_global_get_conform_aware_policer,
     dpa_global_is_set_conform_aware_policer, part::low_byte, &hw::CONFORM_AWARE_POLICE_En,
     &hw::CONFORM_AWARE_POLICE_Conf},
    {"qos/ecn_marking_stats", item_kind::plain, dpa_global_get_ecn_marking_stats, dpa_global_is_set_ecn_marking_stats,
     part::low_byte, &hw::ECN_MARK_STAT_En, &hw::ECN_MARK_STAT_Conf},
    {"qos/gre_exp_classification_enable", item_kind::plain, dpa_global_get_gre_exp_cls_enable,
     dpa_global_is_set_gre_exp_cls_enable, part::low_byte, &hw::GRE_EXP_CLASS_En, &hw::GRE_EXP_CLASS_Conf},
    {"qos/sha_pol_per_class_stats", item_kind::plain, dpa_global_get_sha_pol_per_class_stats,
     dpa_global_is_set_sha_pol_per_class_stats, part::low_byte, &hw::SHARED_POLICER_STAT_En,
     &hw::SHARED_POLICER_STAT_Conf},
    {"qos/ipv6/short", item_kind::plain, dpa_global_get_ipv6_qos_profile, dpa_global_is_set_ipv6_qos_profile,
     part::whole, &hw::IPV6_SHORT_En, &hw::IPV6_SHORT_Conf},
    {"qos/qos_ipv6_short_etm_profile/qos_ipv6_short_etm_profile", item_kind::plain,
     dpa_global_get_qos_ipv6_short_etm_profile, dpa_global_is_set_qos_ipv6_short_etm_profile, part::whole,
     &hw::IPV6_SHORT_ETM_En, &hw::IPV6_SHORT_ETM_Conf},
    {"qos/short_l2qos_enable/short_l2qos_enable", item_kind::plain, dpa_global_get_short_l2qos_enable,
     dpa_global_is_set_short_l2qos_enable, part::whole, &hw::SHORT_L2QOS_En, &hw::SHORT_L2QOS_Conf},
    {"qos/l2_match_dest_addr_v4v6", item_kind::plain, dpa_global_get_l2_match_dest_addr_v4v6,
     dpa_global_is_set_l2_match_dest_addr_v4v6, part::low_byte, &hw::L2_MATCH_DEST_ADDR_En,
     &hw::L2_MATCH_DEST_ADDR_Conf},
    {"profile/stats/counter_profile/0x0", item_kind::plain, dpa_global_get_stats_counter_profile,
     dpa_global_is_set_stats_counter_profile, part::bit1, &hw::QOS_ENHANCED_En, &hw::QOS_ENHANCED_Conf},
    {"ingress-model", item_kind::profile, dpa_global_get_ingress_qos_model, dpa_global_is_set_ingress_qos_model,
     part::whole, &hw::INGRESS_QOSM_En, &hw::INGRESS_QOSM_Conf},
    {"max-classmap-size", item_kind::profile, dpa_global_get_max_classmap_size, dpa_global_is_set_max_classmap_size,
     part::whole, &hw::MAX_CLASS_SIZE_En, &hw::MAX_CLASS_SIZE_Conf},
    {"profile/qos/free-buffer-int-threshold/values", item_kind::free_buffer,
     dpa_global_get_free_buffer_int_threshold, dpa_global_is_set_free_buffer_int_threshold, part::low_16,
     &hw::FREE_BUFFER_INT_En, &hw::FREE_BUFFER_INT_Conf},
    {"policer-scale", item_kind::profile, dpa_global_get_policer_scale, dpa_global_is_set_policer_scale, part::whole,
     &hw::QosPolicerScaleEnable, &hw::QosPolicerScaleConfig},
};

// For 0x10206, low_byte gives 0x06, low_16 gives 0x0206, bit1 gives 1 and whole leaves the value
// unchanged.
uint32_t shown_part(uint32_t v, part p) {
  switch (p) {
    case part::low_byte:
      return v & 0xffu;
    case part::low_16:
      return v & 0xffffu;
    case part::bit1:
      return (v >> 1) & 1u;
    case part::whole:
      break;
  }
  return v;
}

void hwmodule_fill(dpa_global *g, hw *rec) {
  // The configured side is read first and does not depend on the NPU object. Values are shown
  // whole except in the bit1 row, so a tuple error code placed in a field is not cut down.
  for (const hw_row &r : kHwRows)
    rec->*r.conf =
        shown_part(static_cast<uint32_t>(hwmodule_conf(r.item, r.kind)), r.shown == part::bit1 ? part::bit1 : part::whole);
  // Kept out of the table because this mask is 64 bits wide, while the rows' getters and fields
  // hold 32.
  rec->QOSG_DSCP_MARK_Conf = hwmodule_conf("profile/qos/qosg-dscp-mark-enable/values", item_kind::dscp_mark);
  for (const hw_row &r : kHwRows) {
    uint32_t v = 0;
    // The test must return exactly 1, so any other result counts as not set. A field whose test or
    // getter fails keeps the 0 it had on entry.
    if (r.is_set(g) == 1 && r.get(g, &v) == 0) rec->*r.en = shown_part(v, r.shown);
  }
  uint64_t map = 0;
  if (dpa_global_is_set_qosg_dscp_mark_map(g) == 1 && dpa_global_get_qosg_dscp_mark_map(g, &map) == 0)
    rec->QOSG_DSCP_MARK_En = map;
}

}  // namespace

// ---- Remote interfaces ----

int dpa_qosea_edm_remote_pwalk_process_class(plwkr_walk_stack_t *stack, uint32_t depth, void *data) {
  auto *ctx = static_cast<remote_walk_ctx *>(data);
  // The depth is checked before level[] is indexed below.
  if (ctx == nullptr || stack == nullptr || depth >= PLWKR_WALK_MAX_DEPTH) return static_cast<int>(QOSEA_NULL_POINTER);
  const char *name = plwkr_cmap_get_name(stack->level[depth].cmap_hd, 2);
  const uint32_t class_id = stack->level[depth].class_id;
  // The array has one element more than the number of classes, so ids from 0 to that number fit.
  // With 3 classes there are 4 elements: id 3 is accepted, id 4 refused.
  if (class_id >= ctx->rec->RemoteClasses.count) {
    QOSEA_DBG(ERR, 3876, "class_id %u is out of range. Array size is %u", class_id, ctx->rec->RemoteClasses.count);
    return static_cast<int>(QOSEA_NULL_POINTER);
  }
  dpa_qosea_show_remote_class_st &e = ctx->rec->RemoteClasses.elems[class_id];
  char *copy = copy_name(__func__, 3885, name);
  // The copy is made before the old name is released, so on failure the entry still holds a valid
  // name for remote_record_free. A class without a name gets an empty string.
  if (copy == nullptr) return static_cast<int>(QOSEA_NO_MEMORY);
  free(const_cast<char *>(e.ClassName));  // a policy naming one id twice keeps the last name
  e.ClassName = copy;
  return 0;
}

// Builds the record in stages: policy name, policy map, class array, class names by walking the
// policy, then each class's queue values. The record is overwritten at the start without being
// freed, so it must own no memory on entry. After an error it owns nothing; after success the
// caller releases it with dpa_qosea_show_remote_if_bag_free or remote_record_free.
uint32_t dpa_qosea_edm_copy_remote_if_info(const if_info *node, dpa_qosea_show_remote_if_info_st *rec) {
  if (node == nullptr || rec == nullptr) return QOSEA_INVALID_INPUT;
  *rec = dpa_qosea_show_remote_if_info_st{};
  const dpa_qosea_remote_info &ri = node->u.remote_info;
  char policy[kNameSize];
  // The precision limits the read to 63 bytes, so the stored name need not be terminated within
  // them.
  snprintf(policy, sizeof policy, "%.*s", static_cast<int>(sizeof policy - 1), ri.policy_name);
  rec->PolicyName = copy_name(__func__, 3932, policy);
  if (rec->PolicyName == nullptr) return QOSEA_NO_MEMORY;
  char err_text[QOS_CLIENT_ERR_STR_SIZE] = {};
  void *pmap = nullptr;
  int rc = qos_client_get_policy_map_hd(rec->PolicyName, err_text, &pmap);
  if (rc != 0) {
    QOSEA_DBG(ERR, 3944, "qos_client_get_policy_map_hd() failed: policy_name %s ERR=%s", rec->PolicyName,
              cerr_strerror(static_cast<uint32_t>(rc)));
    remote_record_free(rec);
    return static_cast<uint32_t>(rc);
  }
  void *pdata = qos_client_get_policy_data(pmap);
  rec->InterfaceHandle = node->ifh;
  rec->NumberOfVirtualOutputQueues = ri.num_voqs;
  rec->NumberOfClasses = ri.num_classes;
  rec->PFC = ri.pfc;
  // Class ids index the array directly and start at 1 in the loop below, hence the extra element
  // for index 0. The sum is done in 64 bits so that adding one cannot wrap.
  const uint64_t elems = static_cast<uint64_t>(ri.num_classes) + 1;
  rec->RemoteClasses.elems = static_cast<dpa_qosea_show_remote_class_st *>(
      elems > 0xffffffffull / sizeof(dpa_qosea_show_remote_class_st)
          ? nullptr
          : show_alloc(__func__, 3961, elems * sizeof(dpa_qosea_show_remote_class_st)));
  if (rec->RemoteClasses.elems == nullptr) {
    remote_record_free(rec);
    return QOSEA_NO_MEMORY;
  }
  // Must be set before the walk, because the class callback checks ids against it and
  // remote_record_free uses it to find the names.
  rec->RemoteClasses.count = static_cast<uint32_t>(elems);
  remote_walk_ctx ctx{rec};
  // The walk runs on the policy data when there is some, otherwise on the map handle itself. It
  // fills only the class names; the numbers follow in the loop below.
  rc = plwkr_policy_map_do_for_all_classes(pdata != nullptr ? pdata : pmap, class_nop,
                                           dpa_qosea_edm_remote_pwalk_process_class, class_nop, &ctx, 2);
  if (rc != 0) {
    QOSEA_DBG(ERR, 3982, "plwkr_policy_map_do_for_all_classes() failed: ERR=%s",
              cerr_strerror(static_cast<uint32_t>(rc)));
    remote_record_free(rec);
    return static_cast<uint32_t>(rc);
  }
  // Looked up once, as it depends on the interface and not on the class.
  const uint32_t spi_ifh = dpa_qosea_get_spi_ifh_from_voq_create_req(&ri.port_info);
  // Numbers are placed by position here, while the walk placed names by class id. An entry
  // therefore describes one class only if rclass_array[i] holds the class with id i.
  for (uint32_t i = 1; i <= ri.num_classes; ++i) {
    const dpa_qosea_rclass &c = ri.rclass_array[i];
    intf_rate_profile prof{};
    const uint32_t err = dpa_qosea_rate_profile_get(node->ifh, node->aggr_ifh, node->spi_id, spi_ifh, c.cosq, &prof);
    if (err != 0) {
      QOSEA_DBG(ERR, 4004, "ifh 0x%x: Couldn't read rate_profile: class_id:%u, cosq:%d, Err=%s", node->ifh, c.class_id,
                static_cast<int>(c.cosq), cerr_strerror(err));
      // One unreadable class drops the whole record, so no caller sees an interface with part of
      // its classes filled in.
      remote_record_free(rec);
      return err;
    }
    dpa_qosea_show_remote_class_st &e = rec->RemoteClasses.elems[i];
    e.ClassID = c.class_id;
    e.COS_Q = c.cosq;
    e.QueueLimit = c.queue_limit;
    // The two limits differ in origin: QueueLimit is what the tree node stores, this one comes
    // from the rate profile just read. The two sets of WRED curves below are split the same way.
    e.HardwareQueueLimit = prof.max_byte;
    wred_copy(e.wred, c.hw_wred_curves);
    wred_copy(e.hw_wred, prof.wred_array);
  }
  return 0;
}

// Accepts null, and leaves the record empty so that it can be filled again.
void dpa_qosea_show_remote_if_bag_free(dpa_qosea_show_remote_if_info_st *rec) {
  if (rec != nullptr) remote_record_free(rec);
}

namespace {

struct remote_get {
  dpa_qosea_show_remote_if_info_st rec{};
  uint32_t rc = 0;
  // Stays false when the callback was not run or the node has no classes. The result code alone
  // cannot show this, as it is 0 in both cases.
  bool filled = false;
};

uint32_t remote_get_node(if_info *node, void *data) {
  auto *g = static_cast<remote_get *>(data);
  // Without classes there is nothing to show; the policy is not even looked at.
  if (node->u.remote_info.num_classes == 0) return 0;
  g->rc = dpa_qosea_edm_copy_remote_if_info(node, &g->rec);
  g->filled = g->rc == 0;
  return g->rc;
}

}  // namespace

uint32_t dpa_qosea_fill_show_remote_if_bag(sysdb_edm_reply_t *reply, uint32_t ifh) {
  remote_get g;
  // The callback makes a deep copy of what is shown, so the encoding below no longer needs the
  // tree node.
  const uint32_t rc = dpa_qosea_if_tree_interface_process(QOSEA_IF_TREE_REMOTE, ifh, 0, remote_get_node, &g);
  if (rc != 0) {
    remote_record_free(&g.rec);
    return rc;
  }
  // An interface without classes ends here with "not found" instead of an empty record.
  if (!g.filled || g.rec.NumberOfClasses == 0) {
    QOSEA_DBG(EDM, 4086, "No voqs to send");
    remote_record_free(&g.rec);
    return kNoData;
  }
  uint32_t erc = 0;
  if (reply_get(reply, &g.rec, &dpa_qosea_show_remote_if_info_st_bag, &erc) != 0)
    QOSEA_DBG(ERR, 4096, "Failed to encode show information for target info, error: %s", cerr_strerror(erc));
  remote_record_free(&g.rec);
  return erc;
}

// Adds just the handle as a name, without looking at the policy, so an interface without classes
// is listed too.
uint32_t dpa_qosea_remote_interface_list_add(const if_info *node, sysdb_edm_list_t *list) {
  char name[32];
  entry_name(node, name);
  const int rc = sysdb_edm_list_add(list, name, SYSDB_EDM_VALUE_BAG, 0);
  if (rc != 0) QOSEA_DBG(ERR, 4197, "sysdb_edm_list_add failed. Err = %s", cerr_strerror(static_cast<uint32_t>(rc)));
  return static_cast<uint32_t>(rc);
}

uint32_t dpa_qosea_remote_interface_datal_add(const if_info *node, sysdb_edm_datalist_t *list) {
  if (node->u.remote_info.num_classes == 0) {
    QOSEA_DBG(EDM, 4226, "No class to send");
    return kNoData;
  }
  dpa_qosea_show_remote_if_info_st rec{};
  uint32_t rc = dpa_qosea_edm_copy_remote_if_info(node, &rec);
  if (rc != 0) return rc;
  void *buf = nullptr;
  uint32_t len = 0;
  rc = static_cast<uint32_t>(bag_encode(&buf, &len, &rec, &dpa_qosea_show_remote_if_info_st_bag));
  remote_record_free(&rec);
  if (rc != 0) {
    QOSEA_DBG(ERR, 4235, "Failed to encode remote interface show informationerror: %s", cerr_strerror(rc));
    return rc;
  }
  char name[32];
  entry_name(node, name);
  rc = static_cast<uint32_t>(sysdb_edm_datalist_add(list, name, SYSDB_EDM_VALUE_BAG, 0, buf, len));
  // The buffer is released here whether or not the entry was added, unlike in reply_get, where the
  // reply takes it over.
  free(buf);
  if (rc != 0) QOSEA_DBG(ERR, 4246, "sysdb_edm_datalist_add() failed, error %s", cerr_strerror(rc));
  return rc;
}

uint32_t dpa_qosea_remote_interface_walk(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req, bool datalist) {
  if (reply == nullptr || req == nullptr) return QOSEA_INVALID_INPUT;
  // Only a continuation may ride on a datalist request.
  if (datalist && (req->flags & ~SYSDB_EDM_REQ_CONTINUE) != 0) return kRefusedFlags;
  // The walk starts at the handle in key 0, or at 0 without a key. The cap is the smaller of limit
  // and 64, with limit 0 meaning none given: 0 gives 64, 10 gives 10, 200 gives 64.
  remote_walk w{reply, datalist, key_given(req, 0) ? *static_cast<const uint32_t *>(req->keys[0]) : 0u,
                req->limit != 0 && req->limit < kEntriesPerReply ? req->limit : kEntriesPerReply};
  int rc = 0;
  if (datalist) {
    rc = sysdb_edm_datalist_create(&reply->datalist);
    if (rc != 0) {
      QOSEA_DBG(ERR, 4333, "sysdb_edm_datalist_create failed %#x:%s", static_cast<unsigned>(rc),
                cerr_strerror(static_cast<uint32_t>(rc)));
      reply->datalist = nullptr;
      return static_cast<uint32_t>(rc);
    }
  } else {
    rc = sysdb_edm_list_create(&reply->list);
    if (rc != 0) {
      QOSEA_DBG(ERR, 4408, "sysdb_edm_list_create failed %#x:%s", static_cast<unsigned>(rc),
                cerr_strerror(static_cast<uint32_t>(rc)));
      reply->list = nullptr;
      return static_cast<uint32_t>(rc);
    }
  }
  uint32_t err = dpa_qosea_if_tree_walk(QOSEA_IF_TREE_REMOTE, remote_walk_node, &w);
  if (err != 0) {
    QOSEA_DBG(ERR, 4173, "dpa_qosea_if_tree_walk() failed. Err=%s", cerr_strerror(err));
  } else if (w.cut) {
    // The more flag tells the client that the reply was cut at its cap. It is set only after a
    // walk without errors.
    const int mrc = datalist ? sysdb_edm_datalist_set_more_flag(reply->datalist)
                             : sysdb_edm_list_set_more_flag(reply->list);
    if (mrc != 0) {
      if (datalist)
        QOSEA_DBG(ERR, 4369, "Failed to set datalist more flag, %d:%s.", mrc, cerr_strerror(static_cast<uint32_t>(mrc)));
      else
        QOSEA_DBG(ERR, 4438, "Failed to set list more flag, %d:%s.", mrc, cerr_strerror(static_cast<uint32_t>(mrc)));
      err = static_cast<uint32_t>(mrc);
    }
  }
  // A failed walk or a failed more flag drops the whole container and clears the pointer, so the
  // reply carries neither a partial list nor a dangling one.
  if (err != 0) {
    if (datalist) {
      sysdb_edm_datalist_free(reply->datalist);
      reply->datalist = nullptr;
    } else {
      sysdb_edm_list_free(reply->list);
      reply->list = nullptr;
    }
    return err;
  }
  if (!datalist) reply->count = w.count;
  return 0;
}

int dpa_qosea_edm_get_remote_interface(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) {
  if (!key_given(req, 0)) return static_cast<int>(kBadRequest);
  const uint32_t ifh = *static_cast<const uint32_t *>(req->keys[0]);
  // Starts at 0, so the interface counts as remote unless the lookup says otherwise.
  uint32_t local = 0;
  dpa_qosea_ifh_is_local_interface(ifh, &local);
  // A local interface gets its own code before the remote tree is searched, which tells it apart
  // from a handle that is unknown there.
  if (local == 1) return static_cast<int>(QOSEA_REMOTE_IS_LOCAL);
  return static_cast<int>(dpa_qosea_fill_show_remote_if_bag(reply, ifh));
}

int dpa_qosea_edm_list_remote_interface(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) {
  return static_cast<int>(dpa_qosea_remote_interface_walk(reply, req, false));
}

int dpa_qosea_edm_datalist_remote_interface(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) {
  return static_cast<int>(dpa_qosea_remote_interface_walk(reply, req, true));
}

// ---- Shared policy instance ----

int dpa_qosea_edm_get_spi_intf_info(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) {
  if (!key_given(req, 0) || !key_given(req, 1)) return static_cast<int>(kBadRequest);
  const auto *name = static_cast<const char *>(req->keys[0]);
  const auto *dir_text = static_cast<const char *>(req->keys[1]);
  // Any leading part of "input" (the empty text too) asks for the input side.
  const uint32_t direction = strncmp(dir_text, "input", strlen(dir_text)) == 0 ? 0u : 1u;
  uint64_t spi_id = 0;
  uint32_t rc = instance_manager_get_spi_id_by_name(name, 0, direction, &spi_id);
  if (rc != 0) {
    QOSEA_DBG(ERR, 5092, "Unable to find instance_id: rc: %s (%d)", cerr_strerror(rc), static_cast<int>(rc));
    // The name is tried a second time with the other value of the second argument. Only a failure
    // of this second lookup ends the request, so the message above can appear even when the show
    // succeeds.
    rc = instance_manager_get_spi_id_by_name(name, 1, direction, &spi_id);
    if (rc != 0) {
      QOSEA_DBG(ERR, 5100, "Unable to find instance_id: rc: %s (%d)", cerr_strerror(rc), static_cast<int>(rc));
      return static_cast<int>(rc);
    }
  }
  const if_qos *found = nullptr;
  // NPUs are searched in order and the first match ends both loops. An NPU whose context cannot be
  // read ends the request, whereas the inconsistency show skips it.
  for (uint32_t n = 0; n < oper_ctx.num_oper_npu_ctx && found == nullptr; ++n) {
    npu_ctx *ctx = nullptr;
    rc = dpa_qosea_npu_context_get(static_cast<uint8_t>(n), &ctx);
    if (rc != 0) return static_cast<int>(rc);
    for (if_qos *r = dpa_qosea_first_if_qos_get_by_npu_ctx(ctx); r != nullptr; r = r->ll_next) {
      // Several kinds of interface sit in the list; only a sub-interface with the wanted instance
      // counts as a match.
      if (dnx_qosea_is_subif_type(r->ea_intf_type) && r->spi_id == spi_id) {
        found = r;
        break;
      }
    }
  }
  // A matching record with handle 0 is treated as no match.
  if (found == nullptr || found->ifh == 0) return static_cast<int>(QOSEA_SPI_NAME_UNKNOWN);
  dpa_qosea_spi_intf_info_st rec{found->ifh, spi_id};
  uint32_t erc = 0;
  if (reply_get(reply, &rec, &dpa_qosea_spi_intf_info_st_bag, &erc) != 0)
    QOSEA_DBG(ERR, 5167, "bag_encode failed: rc: %s (%d)", cerr_strerror(erc), static_cast<int>(erc));
  return static_cast<int>(erc);
}

// ---- Inconsistency ----

uint32_t dpa_qosea_fill_show_bag_inc(sysdb_edm_reply_t *reply, bool detail) {
  if (reply == nullptr) return QOSEA_INVALID_INPUT;
  // Both forms of the show start from this list, so they cover the same records, each interface,
  // member and direction once.
  inc_list found;
  for (uint32_t n = 0; n < oper_ctx.num_oper_npu_ctx; ++n) {
    npu_ctx *ctx = nullptr;
    const uint32_t rc = dpa_qosea_npu_context_get(static_cast<uint8_t>(n), &ctx);
    if (rc != 0) {
      QOSEA_DBG(ERR, 5426, "dpa_qosea_npu_context_get for npu_id %d failed rc: %s", static_cast<int>(n),
                cerr_strerror(rc));
      // One unreadable NPU does not hide the records of the others.
      continue;
    }
    for (if_qos *r = dpa_qosea_first_if_qos_get_by_npu_ctx(ctx); r != nullptr; r = r->ll_next) {
      // A zero bitmap means the record is not marked inconsistent.
      if (r->rate_inc_bitmap == 0) continue;
      QOSEA_DBG(EDM, 5435, "Inconsistency in if_qos found ifh:0x%x", r->ifh);
      if (found.seen(r)) continue;
      if (!found.add(r)) return CERR_POSIX_ENOMEM;
    }
  }
  uint32_t erc = 0;
  if (!detail) {
    // One counter for each of the bitmap's low four bits. A record with several bits counts
    // several times: bitmaps 0x5 and 0x1 give 2, 0, 1, 0.
    uint16_t counters[4] = {};
    for (uint32_t i = 0; i < found.count; ++i)
      for (int b = 0; b < 4; ++b)
        if ((found.recs[i]->rate_inc_bitmap >> b & 1u) != 0) ++counters[b];
    for (int b = 0; b < 4; ++b) QOSEA_DBG(EDM, 5470, "summary inc_sum.sum.val[%d] = %d", b, counters[b]);
    dnx_qosea_show_inc_summary rec{};
    rec.Summary.count = 4;
    // Points at the array on the stack, which is enough because the record is encoded before this
    // block is left.
    rec.Summary.elems = counters;
    reply_get(reply, &rec, &dnx_qosea_show_inc_summary_bag, &erc);
    return erc;
  }
  dnx_qosea_show_inc_detail rec{};
  dnx_qosea_show_inc_detail_elem *elems = nullptr;
  // A single block with one row of kNameSize bytes per record. The elements point into it, so it
  // must stay allocated until the encoding is done.
  char (*names)[kNameSize] = nullptr;
  // With nothing found, no memory is requested and an empty detail record is encoded, rather than
  // an error returned.
  if (found.count > 0) {
    elems = static_cast<dnx_qosea_show_inc_detail_elem *>(calloc(found.count, sizeof *elems));
    names = static_cast<char (*)[kNameSize]>(calloc(found.count, kNameSize));
    if (elems == nullptr || names == nullptr) {
      // Either allocation may have succeeded, so both are released; free ignores the null one.
      free(elems);
      free(names);
      return CERR_POSIX_ENOMEM;
    }
  }
  for (uint32_t i = 0; i < found.count; ++i) {
    const if_qos *r = found.recs[i];
    // Copies a fixed 63 bytes, whatever the name's length. The last byte of the row stays zero
    // from calloc and ends the string.
    memcpy(names[i], r->policy_name, kNameSize - 1);
    elems[i] = {r->ifh, r->ul_ifh, r->npu_id, names[i], r->direction, r->rate_inc_bitmap};
  }
  rec.Detail.count = found.count;
  rec.Detail.elems = elems;
  reply_get(reply, &rec, &dnx_qosea_show_inc_detail_bag, &erc);
  free(elems);
  free(names);
  return erc;
}

int dpa_qosea_edm_get_inc_sum_info(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *) {
  return static_cast<int>(dpa_qosea_fill_show_bag_inc(reply, false));
}

int dpa_qosea_edm_get_inc_detail_info(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *) {
  return static_cast<int>(dpa_qosea_fill_show_bag_inc(reply, true));
}

// ---- Hardware-module status ----

int dpa_qosea_edm_get_hwmodule_status_info(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *) {
  hw rec{};
  // The owner releases the object on every way out of the function.
  const ofa::object<dpa_global> g_owner;
  dpa_global *g = g_owner.get();
  if (g != nullptr) {
    dpa_global_set_key(g, 0u);
    // The key has to be set first, as it selects the object to read. If there is no object or the
    // read fails, the fill is skipped and a record of zeros is sent, with the configured values at
    // 0 as well.
    if (dpa_global_get(g) == 0) hwmodule_fill(g, &rec);
  }
  uint32_t erc = 0;
  if (reply_get(reply, &rec, &dpa_qosea_hwmodulestatus_info_st_bag, &erc) != 0)
    QOSEA_DBG(ERR, 5029, "bag_encode failed: rc: %s (%d)", cerr_strerror(erc), static_cast<int>(erc));
  return static_cast<int>(erc);
}
