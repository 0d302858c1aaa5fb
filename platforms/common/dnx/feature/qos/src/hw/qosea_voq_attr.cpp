// TM port attributes and the COS/TC inheritance (see qosea_voq_attr.h). Runs on the event thread only.
#include "qosea_voq_attr.h"

#include <stdlib.h>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/pidb/pidb.h"
#include "qosea_core.h"
#include "qosea_tp.h"

namespace {


// Builds the TM port key for one of two addressings. With a nonzero spi_id, the port hangs off
// spi_ifh and both ifh and aggr_intf are ignored: (0x10, 0x20, 7, 0x30) gives intf 0x30, aggr_intf
// 0, spi_id 7. With spi_id 0, spi_ifh is ignored and the same handles give intf 0x10, aggr_intf
// 0x20.
dpa_tmport_key voq_tm_key(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh) {
  dpa_tmport_key k{};
  k.intf = spi_id != 0 ? spi_ifh : ifh;
  k.aggr_intf = spi_id != 0 ? 0 : aggr_intf;
  k.spi_id = spi_id;
  return k;
}

// One attribute write: the match flags are cleared and set to 0xFF around it, as every plain update does.
template <class Setter>
uint32_t tmport_attr_update(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh, Setter set) {
  // The port is not read first: the object starts fresh and carries only the key, the match flags
  // and what the setter puts in. A setter must therefore write only the attribute it means to
  // change.
  ofa::object<dpa_tmport> p;
  if (p.get() == nullptr) return QOSEA_NO_MEMORY;
  dpa_tmport_set_key(p.get(), voq_tm_key(ifh, aggr_intf, spi_id, spi_ifh));
  dpa_tmport_clear_tc_match_flags(p.get());
  set(p.get());
  dpa_tmport_set_tc_match_flags(p.get(), QOSEA_TC_MATCH_CLEAR_ALL);
  const uint32_t err = static_cast<uint32_t>(dpa_tmport_update(p.get()));
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_tmport_update failed ifh 0x%x spi_id 0x%llx spi_ifh 0x%x rc:%s", ifh,
              (unsigned long long)spi_id, spi_ifh, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::int_err_voq_attr_update, ifh, spi_id, spi_ifh, err);
  }
  return err;
}

using refhdl_set = int (*)(dpa_tmport *, uint64_t);
using refhdl_get = int (*)(const dpa_tmport *, uint64_t *);
// Keeps the setter and getter of one reference together, so a profile written for a COS is read
// back from the same place.
struct refhdl_accessors {
  refhdl_set set;
  refhdl_get get;
};
// COS 0 and anything beyond 7 share the first reference.
constexpr refhdl_accessors kRefhdl[8] = {
    {dpa_tmport_set_tmrateprofile_refhdl1, dpa_tmport_get_tmrateprofile_refhdl1},
    {dpa_tmport_set_tmrateprofile_refhdl2, dpa_tmport_get_tmrateprofile_refhdl2},
    {dpa_tmport_set_tmrateprofile_refhdl3, dpa_tmport_get_tmrateprofile_refhdl3},
    {dpa_tmport_set_tmrateprofile_refhdl4, dpa_tmport_get_tmrateprofile_refhdl4},
    {dpa_tmport_set_tmrateprofile_refhdl5, dpa_tmport_get_tmrateprofile_refhdl5},
    {dpa_tmport_set_tmrateprofile_refhdl6, dpa_tmport_get_tmrateprofile_refhdl6},
    {dpa_tmport_set_tmrateprofile_refhdl7, dpa_tmport_get_tmrateprofile_refhdl7},
    {dpa_tmport_set_tmrateprofile_refhdl8, dpa_tmport_get_tmrateprofile_refhdl8},
};
// The COS is the table index, one below the number in the accessor name: COS 3 uses refhdl4. COS
// 0, 8 or 200 all give index 0, so the lookup cannot run past the table.
const refhdl_accessors &refhdl_of(uint32_t cos) { return kRefhdl[cos >= 1 && cos <= 7 ? cos : 0]; }

// Reads the port of a tm key; the client object when it reads, else null (and the code in *err).
bool tmport_read(const dpa_tmport_key &key, ofa::object<dpa_tmport> &p, uint32_t *err) {
  // The object belongs to the caller and holds the port's fields only after a true return. *err is
  // written on each path, 0 on success, so callers can return it directly.
  if (p.get() == nullptr) {
    *err = QOSEA_NO_MEMORY;
    return false;
  }
  dpa_tmport_set_key(p.get(), key);
  *err = static_cast<uint32_t>(dpa_tmport_get(p.get()));
  return *err == 0;
}

// A failed lookup counts as "not a sub-interface", so callers get a plain yes or no and no error
// code.
bool is_subif(uint32_t ifh) {
  uint32_t v = 0;
  return ifh != 0 && ifh_is_subinterface(ifh, &v) == 0 && v != 0;
}

// The egress record of (ifh, ul_ifh) on the NPU, null when there is none.
if_qos *egress_if_qos(npu_ctx *ctx, uint32_t ifh, uint32_t ul_ifh) {
  if_qos *q = nullptr;
  // Handle 0 is tested before the search, so callers may pass a parent that was never found. A
  // search that fails for another reason also reads as "no record".
  if (ifh == 0 || dpa_qosea_if_qos_search(ctx, ifh, 0, ul_ifh, kEgress, &q, nullptr) != 0) return nullptr;
  return q;
}

// The interface whose policy a sub-interface (or member) inherits from.
uint32_t inherit_parent(npu_ctx *ctx, uint32_t ifh, uint32_t ul_ifh, bool is_mem) {
  // Stays 0 when a lookup writes nothing. The lookups' codes are not checked; egress_if_qos then
  // answers null for handle 0, which means there is nothing to inherit.
  uint32_t parent = 0;
  if (is_mem) {
    ifh_2_bundle_parent(ifh, &parent);
  } else if (const if_qos *q = egress_if_qos(ctx, ifh, ul_ifh); q != nullptr) {
    // An existing egress record decides the parent; the interface database is asked only when
    // there is no record.
    parent = q->parent_ifh;
  } else {
    ifh_2_local_parent_ifh(ifh, &parent);
  }
  return parent;
}

uint32_t destmap_tc_update(uint32_t intf, uint32_t aggr_intf, uint8_t flags) {
  const ofa::object<dpa_destmap> d_owner;
  dpa_destmap *d = d_owner.get();
  if (d == nullptr) return QOSEA_NO_MEMORY;
  // The key packs both handles: intf in the low half, aggr_intf in the high half, so intf 0x10
  // with aggr_intf 0x2 gives 0x0000000200000010. The cast must come before the shift, since
  // shifting a 32-bit value by 32 is undefined.
  dpa_destmap_set_key(d, static_cast<uint64_t>(intf) | static_cast<uint64_t>(aggr_intf) << 32);
  dpa_destmap_set_tc_match_flags(d, flags);
  const uint32_t err = static_cast<uint32_t>(dpa_destmap_update(d));
  if (err != 0)
    QOSEA_DBG(ERR, __LINE__, "dpa_destmap_update failed intf 0x%x aggr_intf 0x%x tc_match_flags 0x%x rc:%s", intf,
              aggr_intf, flags, cerr_strerror(err));
  return err;
}

// The interface's handles and kind, worked out once by dpa_qosea_cos_tc_inherit and shared with
// own_destmap_inherit. ctx must be filled before the parent or egress records are looked up
// through it.
struct inherit_view {
  uint32_t ifh, aggr_intf, ul_ifh;
  bool is_sub, is_bundle, is_mem;
  npu_ctx *ctx = nullptr;
};

// The interface's own destination map. *tc may take the parent's flags; a code ends the whole inheritance only
// when no client object can be made.
uint32_t own_destmap_inherit(const inherit_view &v, uint8_t match_flags, uint8_t *tc, uint32_t *result) {
  const uint32_t parent = inherit_parent(v.ctx, v.ifh, v.ul_ifh, v.is_mem);
  const if_qos *pq = egress_if_qos(v.ctx, parent, v.ul_ifh);
  // A member's map is keyed by the underlying handle, any other interface's by its own.
  const uint32_t intf = v.is_mem ? v.ul_ifh : v.ifh;
  // Zero flags are written first, then a parent with a TC range overwrites them. With match_flags
  // 0 and parent flags 0x0F, the map gets 0 and then 0x0F, while *tc stays 0. Swapping the two
  // steps would lose the inherited flags.
  if (match_flags == 0) {
    const uint32_t err = destmap_tc_update(intf, v.aggr_intf, 0);
    if (err == QOSEA_NO_MEMORY) return err;
    // An ordinary update failure is only remembered, and the parent's flags are still tried. A
    // later success does not erase it.
    if (err != 0) *result = err;
  }
  if (pq != nullptr && pq->is_tc_range != 0) {
    const uint32_t err = destmap_tc_update(intf, v.aggr_intf, pq->match_flags);
    if (err == QOSEA_NO_MEMORY) return err;
    if (err != 0) *result = err;
    // Only the from-parent marker is replaced by the real flags, so the sub-interface walk that
    // follows starts from the parent's value.
    if (match_flags == QOSEA_TC_MATCH_FROM_PARENT) *tc = pq->match_flags;
  }
  return 0;
}

}  // namespace

uint32_t dpa_qosea_intf_voq_compensation_set(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                             int32_t compensation) {
  // The cast keeps the bit pattern of a negative compensation: -4 is passed as 0xFFFFFFFC.
  return tmport_attr_update(ifh, aggr_intf, spi_id, spi_ifh, [&](dpa_tmport *p) {
    dpa_tmport_set_voq_compensation(p, static_cast<uint32_t>(compensation));
  });
}

uint32_t dpa_qosea_intf_voq_ips_profile_set(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                            uint8_t bmap) {
  return tmport_attr_update(ifh, aggr_intf, spi_id, spi_ifh,
                            [&](dpa_tmport *p) { dpa_tmport_set_cos_prio_bmap(p, bmap); });
}

uint32_t dpa_qosea_intf_rate_profile_set(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                         uint32_t cos, uint64_t handle) {
  return tmport_attr_update(ifh, aggr_intf, spi_id, spi_ifh,
                            [&](dpa_tmport *p) { refhdl_of(cos).set(p, handle); });
}

uint32_t dpa_qosea_intf_rate_profile_obj_handle_get(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id,
                                                    uint32_t spi_ifh, uint32_t cos, uint64_t *handle,
                                                    uint32_t *port_speed) {
  ofa::object<dpa_tmport> p;
  uint32_t err = 0;
  if (!tmport_read(voq_tm_key(ifh, aggr_intf, spi_id, spi_ifh), p, &err)) return err;
  // Both outputs are optional, and neither is touched when the port cannot be read.
  if (handle != nullptr) refhdl_of(cos).get(p.get(), handle);
  if (port_speed != nullptr) dpa_tmport_get_port_speed(p.get(), port_speed);
  return 0;
}

void dpa_qosea_get_voq_base(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh, uint32_t *voq_base) {
  ofa::object<dpa_tmport> p;
  uint32_t err = 0;
  uint32_t base = 0;
  // There is no result to test: when the read fails, *voq_base keeps its old value, so the caller
  // has to preset it to tell the cases apart.
  if (voq_base == nullptr || !tmport_read(voq_tm_key(ifh, aggr_intf, spi_id, spi_ifh), p, &err)) return;
  dpa_tmport_get_voq_base(p.get(), &base);
  *voq_base = base * QOSEA_VOQ_GROUP;
}

void dpa_qosea_get_voq_base_conn_map(uint32_t ifh, uint32_t aggr_intf, uint32_t *voq_base, uint32_t *conn_map,
                                     uint64_t spi_id, uint32_t spi_ifh) {
  ofa::object<dpa_tmport> p;
  uint32_t err = 0;
  uint32_t base = 0, map = 0;
  if (!tmport_read(voq_tm_key(ifh, aggr_intf, spi_id, spi_ifh), p, &err)) return;
  // The port holds its base in units of VOQ groups, and callers get a VOQ number after the
  // multiplication. Both attributes come from a single read, so they describe the same state of
  // the port.
  dpa_tmport_get_voq_base(p.get(), &base);
  dpa_tmport_get_conn_map(p.get(), &map);
  if (voq_base != nullptr) *voq_base = base * QOSEA_VOQ_GROUP;
  if (conn_map != nullptr) *conn_map = map;
}

uint32_t dpa_qosea_voq_stats_key_get(uint32_t ifh, uint32_t ul_ifh, uint64_t spi_id, uint32_t spi_ifh,
                                     uint32_t *voq_base) {
  if (voq_base == nullptr) return QOSEA_INVALID_INPUT;
  dpa_tmport_key key{};
  if (spi_id != 0) {
    key = voq_tm_key(ifh, 0, spi_id, spi_ifh);
  } else {
    // The underlying handle leads when given, and ifh becomes the aggregate part only if it is a
    // sub-interface. With ul_ifh 0x10, sub-interface 0x20 gives (0x10, 0x20) and a main interface
    // gives (0x10, 0). Without ul_ifh the key is (ifh, 0).
    key.intf = ul_ifh != 0 ? ul_ifh : ifh;
    key.aggr_intf = ul_ifh != 0 && is_subif(ifh) ? ifh : 0;
  }
  ofa::object<dpa_tmport> p;
  uint32_t err = 0;
  if (!tmport_read(key, p, &err)) return err;
  uint32_t base = 0;
  dpa_tmport_get_voq_base(p.get(), &base);
  // Unlike the plain base getters, a zero base is an error here, and *voq_base is then left alone.
  // Otherwise a caller would read the statistics of VOQ 0.
  if (base == 0) return QOSEA_INVALID_INPUT;
  *voq_base = base * QOSEA_VOQ_GROUP;
  return 0;
}

int dpa_qosea_is_tm_intf_exist(uint32_t ifh) {
  dpa_tmport_key key{};
  key.intf = ifh;
  ofa::object<dpa_tmport> p;
  uint32_t err = 0;
  if (tmport_read(key, p, &err)) return 1;
  // Any failed read answers 0, so 0 does not prove the port is absent. A missing client object is
  // left out of the trace because it says nothing about the port.
  if (err != QOSEA_NO_MEMORY) QOSEA_TRC_ERR(qosea::tp::int_err_is_tm_intf_exist, ifh, err);
  return 0;
}

uint32_t dpa_qosea_cos_tc_config(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                 uint32_t is_tc_range, uint8_t match_flags, uint32_t ul_ifh, int32_t skip_inherit,
                                 int32_t is_main_if_del) {
  {
    // Not done through tmport_attr_update, because that writes its own flag value after the setter
    // and would replace the caller's match_flags. The inner scope releases the port object before
    // the inheritance makes its own objects.
    ofa::object<dpa_tmport> p;
    if (p.get() == nullptr) return QOSEA_NO_MEMORY;
    dpa_tmport_set_key(p.get(), voq_tm_key(ifh, aggr_intf, spi_id, spi_ifh));
    dpa_tmport_set_tc_match_flags(p.get(), match_flags);
    const uint32_t err = static_cast<uint32_t>(dpa_tmport_update(p.get()));
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_tmport_update failed ifh 0x%x spi_id 0x%llx spi_ifh 0x%x rc:%s", ifh,
                (unsigned long long)spi_id, spi_ifh, cerr_strerror(err));
      QOSEA_TRC_ERR(qosea::tp::int_err_voq_attr_update, ifh, spi_id, spi_ifh, err);
      // One port code is translated to the agent's refusal code; others pass through unchanged.
      // Either way the inheritance is not started, so no destination map follows a port that did
      // not take the flags.
      return err == QOSEA_TC_MATCH_TM_PORT_REFUSED ? QOSEA_TC_MATCH_REFUSED : err;
    }
  }
  uint32_t aggr_sub = 0, ifh_sub = 0;
  int rc = aggr_intf != 0 ? ifh_is_subinterface(aggr_intf, &aggr_sub) : 0;
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "ifh_is_subinterface failed for 0x%x rc:%s", aggr_intf, cerr_strerror(rc));
    // A failed lookup is logged and treated as "not a sub-interface".
    aggr_sub = 0;
  }
  rc = ifh_is_subinterface(ifh, &ifh_sub);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "ifh_is_subinterface failed for 0x%x rc:%s", ifh, cerr_strerror(rc));
    ifh_sub = 0;
  }
  // Only a main interface passes its flags down. Zero flags normally stop here too; they go on
  // only when the main interface is being deleted, since its sub-interfaces must then be updated
  // as well.
  if (aggr_sub != 0 || ifh_sub != 0 || skip_inherit != 0 || (match_flags == 0 && is_main_if_del == 0))
    return static_cast<uint32_t>(rc);
  auto *scratch = static_cast<sub_ifhs_data *>(calloc(1, sizeof(sub_ifhs_data)));
  if (scratch == nullptr) return QOSEA_NO_MEMORY;
  // The final 0 selects direct writing of the destination maps. A failure is logged but not
  // returned, because the port itself has already been updated.
  const uint32_t err = dpa_qosea_cos_tc_inherit(ifh, aggr_intf, is_tc_range, match_flags, ul_ifh, scratch, 0);
  if (err != 0) QOSEA_DBG(ERR, __LINE__, "cos_tc_inherit failed ifh 0x%x rc:%s", ifh, cerr_strerror(err));
  free(scratch);
  return 0;
}

// Works in two modes. With dist 0 it writes the destination maps of the sub-interfaces; otherwise
// it appends them to rec, which dpa_qosea_distrib_cos_tc_inherit can replay. The interface's own
// map is written in both modes. Entries are added at rec->count, so the caller must have
// initialised it.
uint32_t dpa_qosea_cos_tc_inherit(uint32_t ifh, uint32_t aggr_intf, uint32_t is_tc_range, uint8_t match_flags,
                                  uint32_t ul_ifh, sub_ifhs_data *rec, int32_t dist) {
  if (dist != 0 && rec == nullptr) return QOSEA_INVALID_INPUT;
  uint32_t q = 0;
  inherit_view v{ifh, aggr_intf, ul_ifh, false, false, false};
  v.is_sub = ifh_is_subinterface(ifh, &q) == 0 && q != 0;
  v.is_bundle = dnx_qosea_is_bundle(aggr_intf) != 0;
  // Reset so that the answer of the sub-interface lookup cannot be taken for the member lookup's.
  q = 0;
  v.is_mem = ifh_is_bundle_member(ifh, &q) == 0 && q != 0;
  uint8_t tc = match_flags;
  uint32_t result = 0;

  // Explicit flags, neither zero nor the from-parent marker, leave the interface's own map alone.
  const bool own = (v.is_sub || v.is_bundle || v.is_mem) &&
                   (match_flags == 0 || match_flags == QOSEA_TC_MATCH_FROM_PARENT);
  uint8_t npu = 0;
  if (own) {
    uint32_t err = dpa_qosea_ifh_2_npu_id_and_npu_ctx(ifh, &npu, &v.ctx);
    if (err != 0) return err;
    err = own_destmap_inherit(v, match_flags, &tc, &result);
    if (err != 0) return err;
  }
  // A sub-interface under a bundle always ends here. One elsewhere ends here only if its own map
  // was just handled with dist 0; with explicit flags it goes on to the sub-interfaces of its
  // parent.
  if (v.is_sub && (own ? (dist == 0 || v.is_bundle) : v.is_bundle)) return result;

  // The sub-interfaces of the listing parent.
  if (v.ctx == nullptr) {
    const uint32_t err = dpa_qosea_ifh_2_npu_id_and_npu_ctx(ifh, &npu, &v.ctx);
    if (err != 0) return err;
  }
  // A member lists the sub-interfaces of its bundle, a sub-interface or bundle those of its
  // parent, and a plain main interface its own.
  uint32_t list_parent = ifh;
  if (v.is_mem)
    ifh_2_bundle_parent(ifh, &list_parent);
  else if (v.is_sub || v.is_bundle)
    list_parent = inherit_parent(v.ctx, ifh, ul_ifh, false);
  auto *subs = static_cast<uint32_t *>(calloc(DPA_QOSEA_MAX_SUB_IFHS, sizeof(uint32_t)));
  if (subs == nullptr) return result;
  uint32_t count = DPA_QOSEA_MAX_SUB_IFHS;
  const int lrc = ifh_2_all_sub_ints(list_parent, subs, &count);
  if (lrc != 0) {
    free(subs);
    return static_cast<uint32_t>(lrc);
  }
  // The count was the table's capacity going in and is overwritten by the lookup. It bounds the
  // loop below, so it is held to the size of subs.
  if (count > DPA_QOSEA_MAX_SUB_IFHS) count = DPA_QOSEA_MAX_SUB_IFHS;
  const if_qos *lpq = egress_if_qos(v.ctx, list_parent, ul_ifh);
  const bool parent_tc_range = lpq != nullptr && lpq->is_tc_range != 0;

  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t s = subs[i];
    const if_qos *sq = egress_if_qos(v.ctx, s, ul_ifh);
    // A sub-interface with its own egress record keeps its own settings. Clear-all lets it
    // through, but only collecting (dist not 0) then acts on it; the direct write below still
    // requires that there is no record.
    if (match_flags != QOSEA_TC_MATCH_CLEAR_ALL && sq != nullptr) continue;
    const uint32_t intf = v.is_mem ? ul_ifh : s;
    const uint32_t aggr = v.is_mem ? s : aggr_intf;
    // parent_tc_range implies that lpq is not null. The parent's flags replace the from-parent
    // marker first; a marker still left, or a clear-all request, then becomes 0, so neither marker
    // reaches a destination map.
    uint8_t flags = parent_tc_range && match_flags == QOSEA_TC_MATCH_FROM_PARENT ? lpq->match_flags : tc;
    if (flags == QOSEA_TC_MATCH_FROM_PARENT || match_flags == QOSEA_TC_MATCH_CLEAR_ALL) flags = 0;
    tc = flags;
    if (dist != 0) {
      // Only a main interface or a member contributes entries, and a full table ends the
      // collecting without an error.
      if (v.is_sub || v.is_bundle) break;
      if (rec->count >= DPA_QOSEA_MAX_SUB_IFHS) break;
      rec->sub_ifhs[rec->count++] = s;
      // These three fields describe the whole record, not one entry; each pass stores the same
      // values again.
      rec->is_bun_subif = v.is_mem ? 1 : 0;
      rec->is_tc_range = 1;
      rec->parent_ifh = v.is_mem ? list_parent : 0;
      continue;
    }
    // Maps are written only when the caller or the listing parent has a TC range. The first
    // failure ends the walk, and maps already written stay as they are.
    if (sq == nullptr && (is_tc_range != 0 || parent_tc_range)) {
      const uint32_t err = destmap_tc_update(intf, aggr, flags);
      if (err != 0) {
        result = err;
        break;
      }
    }
  }
  free(subs);
  return result;
}

uint32_t dpa_qosea_distrib_cos_tc_inherit(uint32_t ifh, uint32_t aggr_intf, uint8_t match_flags, uint32_t ul_ifh,
                                          const sub_ifhs_data *rec) {
  // The count comes from another card's message: never walk past the table.
  if (rec == nullptr || rec->count > DPA_QOSEA_MAX_SUB_IFHS) {
    QOSEA_DBG(ERR, __LINE__, "invalid sub_ifhs record for ifh 0x%x count %u", ifh, rec != nullptr ? rec->count : 0);
    return QOSEA_INVALID_INPUT;
  }
  uint32_t result = 0;
  for (uint32_t i = 0; i < rec->count; ++i) {
    const uint32_t s = rec->sub_ifhs[i];
    // Rebuilds the key as the collecting side does: (ul_ifh, sub-interface) for bundle
    // sub-interfaces, otherwise (sub-interface, aggr_intf).
    uint32_t intf = rec->is_bun_subif != 0 ? ul_ifh : s;
    const uint32_t aggr = rec->is_bun_subif != 0 ? s : aggr_intf;
    uint8_t flags = match_flags;
    // Clear-all in p_match means no override. Any other value, 0 included, replaces the flags and
    // moves the key to ifh, while the aggregate part stays as chosen above.
    if (rec->p_match != QOSEA_TC_MATCH_CLEAR_ALL) {
      intf = ifh;
      flags = rec->p_match;
    }
    result = destmap_tc_update(intf, aggr, flags);
    // Only a missing client object stops the walk; after another failure the remaining entries are
    // still tried. An empty record returns 0.
    if (result == QOSEA_NO_MEMORY) return result;
  }
  return result;
}
