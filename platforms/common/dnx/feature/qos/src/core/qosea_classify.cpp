// Classification and fan-out: stateless, on the caller's thread.
#include "qosea_classify.h"

#include <stdlib.h>
#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/im/im.h"
#include "hostos/pidb/pidb.h"
#include "hostos/platform/platform.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/syspro/syspro.h"
#include "portcodes/portcodes.h"
#include "qosea_bndl.h"
#include "qosea_codes.h"
#include "qosea_ctx.h"
#include "qosea_lock.h"
#include "qosea_log.h"
#include "qosea_tp.h"
#include "qosea_types.h"
#include "qosea_shm.h"

namespace {

// Bandwidth reported for every virtual interface by dpa_qosea_intf_bw_get_view, in place of a
// query.
constexpr uint64_t kVirtualKbps = 104857600ULL;
constexpr uint32_t kImCapsIngress = 165;
constexpr uint32_t kImCapsEgress = 166;
constexpr uint32_t kPmIsBundle = 0xa6f01602u;  // the mapper's answer for a bundle handle

// Indexed directly by the EA type, so the order must match the type numbering, and raising
// DNX_QOSEA_EA_INTF_TYPE_MAX needs a new name here.
const char *const kTypeNames[] = {"L3MainIf", "L3SubIf",  "BundleIf", "BundleSubIf",   "BundleMemberIf",
                                  "FabIf",    "L2MainIf", "L2SubIf",  "L2BundleSubIf", "L2BundleIf"};

// The EA type from the three tests, as the table of types gives it.
uint32_t ea_type_of(bool bundle, bool subif, bool l2) {
  // A bundle that is L2 and no sub-interface gives DNX_QOSEA_L2_BUNDLE_IF. The member type is
  // never a result here; dpa_qosea_expand_interfaces assigns it itself.
  if (bundle) {
    if (l2) return subif ? DNX_QOSEA_L2_BUNDLE_SUB_IF : DNX_QOSEA_L2_BUNDLE_IF;
    return subif ? DNX_QOSEA_BUNDLE_SUB_IF : DNX_QOSEA_BUNDLE_IF;
  }
  if (l2) return subif ? DNX_QOSEA_L2_SUB_IF : DNX_QOSEA_L2_MAIN_IF;
  return subif ? DNX_QOSEA_L3_SUB_IF : DNX_QOSEA_L3_MAIN_IF;
}

uint32_t pm_record(uint32_t ifh, dpa_pm_ifh_rec *rec) {
  // Zeroed first so that fields the mapper leaves alone do not hold stack contents.
  memset(rec, 0, sizeof(*rec));
  return static_cast<uint32_t>(dpa_ifh_mapper(ifh, rec));
}

// The interface queries go on the capability channel, which the agent binds once the virtual-Ethernet agent has
// registered; before that they fail as not bound.
imc_conn *qosea_im_conn() { return static_cast<imc_conn *>(oper_ctx.caps_chan); }

// Ingress and egress caps map to 0 and 1 in both the direction and the caps-type numbering.
uint32_t im_caps_map(uint32_t im_caps, uint32_t *out, int line) {
  if (im_caps != kImCapsIngress && im_caps != kImCapsEgress) {
    // The line argument tells which public wrapper called, so each keeps its own message number in
    // the log.
    if (line == 2304)
      QOSEA_DBG(ERR, 2304, "unsupported im caps type %d", (int)im_caps);
    else
      QOSEA_DBG(ERR, 2332, "unsupported im caps type %d", (int)im_caps);
    QOSEA_TRC_ERR(qosea::tp::util_err_im_caps_map_21a, line, im_caps);
    return QOSEA_INVALID_INPUT;
  }
  *out = im_caps == kImCapsEgress ? 1 : 0;
  return 0;
}

// Has to be asked before each gbuf_add, which writes at count without a bounds check.
bool gbuf_full(const dpa_qosea_gbuf *g) { return g->count >= g->array_sz; }

// Innermost view scope of the calling thread. Being thread-local, it needs no lock, and a view
// published by one thread is not seen by another.
thread_local const dpa_qosea_intf_view_scope *t_scope = nullptr;

// The interface type from the three tests; what the tests found goes into the view when one is given.
uint32_t type_lookup(uint32_t ifh, uint32_t *type, dpa_qosea_intf_view *view) {
  uint32_t bundle_flag = 0;
  // A handle 0 is no bundle, as dnx_qosea_is_bundle answers without asking.
  const bool bundle_known = ifh != 0 && dpa_qosea_ifh_is_bundle(ifh, &bundle_flag) == 0;
  // A failed bundle query does not fail the lookup: the type is worked out as for a non-bundle,
  // and QOSEA_VIEW_BUNDLE is not added to the view, so later callers ask again.
  const bool bundle = bundle_known && bundle_flag != 0;
  uint32_t subif = 0;
  int rc = ifh_is_subinterface(ifh, &subif);
  if (rc != 0) {
    QOSEA_DBG(ERR, 2672, "ifh_is_subinterface() failed for ifh 0x%x Err:%s", ifh, cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_ifh_2_ea_intf_type_222, ifh, rc);
    return static_cast<uint32_t>(rc);
  }
  uint32_t l2attr = 0;
  rc = dnx_qosea_get_l2trans_attr(ifh, &l2attr);
  if (rc != 0) {
    QOSEA_DBG(ERR, 2680, "dnx_qosea_get_l2trans_attr() failed for ifh 0x%x Err:%s", ifh, cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_ifh_2_ea_intf_type_241, ifh, rc);
    return static_cast<uint32_t>(rc);
  }
  // L2 has two independent sources, the l2transport attribute and the way the handle was created;
  // either one is enough.
  uint8_t as_l2 = 0;
  rc = imc_ifhandle_created_as_l2(ifh, &as_l2);
  if (rc != 0) {
    QOSEA_DBG(ERR, 2688, "imc_ifhandle_created_as_l2() failed for ifh 0x%x Err:%s", ifh, cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_ifh_2_ea_intf_type_242, ifh, rc);
    return static_cast<uint32_t>(rc);
  }
  *type = ea_type_of(bundle, subif != 0, l2attr != 0 || as_l2 != 0);
  // Reached only after all the mandatory queries succeeded, so a failed lookup adds no known bits
  // to the view.
  if (view != nullptr) {
    view->ea_intf_type = *type;
    view->l2_attr = l2attr;
    view->is_bundle = bundle;
    view->is_member = *type == DNX_QOSEA_BUNDLE_MEMBER_IF;
    view->known |= QOSEA_VIEW_TYPE | (bundle_known ? QOSEA_VIEW_BUNDLE : 0u);
  }
  return 0;
}

// The five arrays run in parallel, one index per entry. The in_idx value leads from an entry back
// to the caller's input position, so a per-entry result can be matched to its request.
void gbuf_add(dpa_qosea_gbuf *g, uint32_t in_ifh, uint32_t mbr, uint32_t type, uint32_t idx) {
  g->in_ifh[g->count] = in_ifh;
  g->mbr_ifh[g->count] = mbr;
  g->ea_type[g->count] = type;
  g->result[g->count] = 0;
  g->in_idx[g->count] = idx;
  g->count++;
}

}  // namespace

// Any value is accepted, so log statements can pass a type that has not been checked.
const char *dpa_qosea_ea_intf_type_str(uint32_t t) { return t <= DNX_QOSEA_EA_INTF_TYPE_MAX ? kTypeNames[t] : "InvalidIf"; }

const char *dpa_qosea_dir_str(uint32_t d) { return d == 0 ? "ingress" : d == 1 ? "egress" : "invalid"; }

int dpa_qosea_ifh_name(uint32_t ifh, char *name, size_t len) {
  if (name == nullptr || len == 0) return 22;
  return imc_i_interface_name(qosea_im_conn(), ifh, name, static_cast<uint32_t>(len));
}

// Reports 1 for a bundle and also for a child interface whose parent is a bundle. The flag is
// zeroed early, so it reads 0 after a failed query.
uint32_t dpa_qosea_ifh_is_bundle(uint32_t ifh, uint32_t *flag) {
  if (flag == nullptr) return QOSEA_NULL_POINTER;
  *flag = 0;
  // A view published on this thread answers without a call to the interface manager.
  if (const dpa_qosea_intf_view *v = dpa_qosea_intf_view_of(ifh, QOSEA_VIEW_BUNDLE)) {
    *flag = v->is_bundle ? 1 : 0;
    return 0;
  }
  uint32_t type = 0;
  int rc = imc_s_interface_get_type(qosea_im_conn(), ifh, &type);
  if (rc != 0) {
    QOSEA_DBG(ERR, 63, "imc_s_interface_get_type failed for ifh 0x%x : %s", ifh, cerr_strerror(rc));
    return static_cast<uint32_t>(rc);
  }
  // A child's own type does not say enough, so the parent's type replaces it. A bundle
  // sub-interface thus goes from DNX_IM_TYPE_BUNDLE_CHILD to DNX_IM_TYPE_BUNDLE and yields 1.
  if (type == DNX_IM_TYPE_BUNDLE_CHILD) {
    uint32_t parent = 0;
    rc = imc_s_control_parent_interface_lookup(qosea_im_conn(), ifh, &parent);
    if (rc != 0) {
      QOSEA_DBG(ERR, 78, "imc_s_control_parent_interface_lookup failed for ifh 0x%x: %s", ifh, cerr_strerror(rc));
      return static_cast<uint32_t>(rc);
    }
    rc = imc_s_interface_get_type(qosea_im_conn(), parent, &type);
    if (rc != 0) {
      QOSEA_DBG(ERR, 88, "imc_s_interface_get_type failed for ifh 0x%x: %s", parent, cerr_strerror(rc));
      return static_cast<uint32_t>(rc);
    }
  }
  *flag = type == DNX_IM_TYPE_BUNDLE ? 1 : 0;
  return 0;
}

// Uses the thread's view when it holds the type, and otherwise runs the full set of queries. The
// result of those queries is not remembered, because no view is passed on.
uint32_t dpa_qosea_ifh_2_ea_intf_type(uint32_t ifh, uint32_t *type) {
  if (type == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_ifh_2_ea_intf_type_220, ifh);
    return QOSEA_NULL_POINTER;
  }
  if (const dpa_qosea_intf_view *v = dpa_qosea_intf_view_of(ifh, QOSEA_VIEW_TYPE)) {
    *type = v->ea_intf_type;
    return 0;
  }
  return type_lookup(ifh, type, nullptr);
}

// Gathers the facts about one interface so that later calls need no further queries. Only the type
// is mandatory; when the port or parent lookup fails, its known bit is not set and readers fall
// back to asking for themselves.
uint32_t dpa_qosea_intf_view_classify(dpa_qosea_intf_view *v) {
  uint32_t err = type_lookup(v->ifh, &v->ea_intf_type, v);
  if (err != 0) return err;
  uint32_t t = 0;
  // A failed query counts as not virtual, the same rule dpa_qosea_ifh_is_virtual follows, so the
  // bit can be set either way.
  v->is_virtual = ifh_2_interface_type(v->ifh, &t) == 0 && t == DNX_IFH_TYPE_VIRTUAL;
  v->known |= QOSEA_VIEW_VIRTUAL;
  uint32_t unit = 0, port = 0;
  // A virtual interface is not looked up by port; it is taken to be present on every available
  // NPU. Its npu_id is not written here.
  if (v->is_virtual) {
    v->npu_mask = syspro_config_get_avail_npu_mask();
    v->known |= QOSEA_VIEW_NPU;
  } else if (ifh_2_port_id(v->ifh, &unit, &port) == 0) {
    // Unit 3 gives mask 0x8. Units from 32 up give 0, because shifting a 32-bit one that far is
    // undefined.
    v->npu_mask = unit < 32 ? static_cast<uint32_t>(1u << unit) : 0;
    v->npu_id = static_cast<uint8_t>(unit);
    v->known |= QOSEA_VIEW_NPU;
  }
  // The type must be set by then, since only sub-interface types have a parent looked up.
  if (dnx_qosea_is_subif_type(v->ea_intf_type) && ifh_2_local_parent_ifh(v->ifh, &v->parent_ifh) == 0)
    v->known |= QOSEA_VIEW_PARENT;
  return 0;
}

// Must follow dpa_qosea_intf_view_classify, which supplies the parent handle and its known bit. If
// the parent's type cannot be read, the view simply stays without QOSEA_VIEW_PARENT_VIRTUAL.
void dpa_qosea_intf_view_parent_classify(dpa_qosea_intf_view *v) {
  uint32_t t = 0;
  if ((v->known & QOSEA_VIEW_PARENT) == 0 || v->parent_ifh == 0 || ifh_2_interface_type(v->parent_ifh, &t) != 0)
    return;
  v->parent_virtual = t == DNX_IFH_TYPE_VIRTUAL;
  v->known |= QOSEA_VIEW_PARENT_VIRTUAL;
}

// Puts this scope at the head of the thread's chain. The chain refers to the scope object and the
// caller's view, so the view has to outlive the scope.
dpa_qosea_intf_view_scope::dpa_qosea_intf_view_scope(const dpa_qosea_intf_view *view) : view_(view), prev_(t_scope) {
  t_scope = this;
}

// Restores the scope that was active before, which is right only if scopes end in reverse order on
// the thread that opened them.
dpa_qosea_intf_view_scope::~dpa_qosea_intf_view_scope() { t_scope = prev_; }

// Searches from the innermost scope outwards for a view of this handle that holds all the
// requested bits. Callers treat null as a reason to query.
const dpa_qosea_intf_view *dpa_qosea_intf_view_of(uint32_t ifh, uint32_t bit) {
  if (ifh == 0) return nullptr;
  for (const dpa_qosea_intf_view_scope *s = t_scope; s != nullptr; s = s->prev_) {
    const dpa_qosea_intf_view *v = s->view_;
    // The innermost view with this handle decides, even when it lacks the bit: an outer view of
    // the same interface is not consulted.
    if (v != nullptr && v->ifh == ifh) return (v->known & bit) == bit ? v : nullptr;
  }
  return nullptr;
}

// Fills in just the two handles and leaves the rest to the type's defaults, for callers that have
// a handle but no classified view.
dpa_qosea_intf_view dpa_qosea_intf_view_bare(uint32_t ifh) {
  dpa_qosea_intf_view v;
  v.msg_ifh = ifh;
  v.ifh = ifh;
  return v;
}

dpa_qosea_intf_view dpa_qosea_intf_view_parent(const dpa_qosea_intf_view &view, uint32_t parent_ifh) {
  dpa_qosea_intf_view p = dpa_qosea_intf_view_bare(parent_ifh);
  // The virtual fact is carried over only if it was learned for this very parent; for another
  // handle the new view leaves it to be queried.
  if ((view.known & QOSEA_VIEW_PARENT_VIRTUAL) != 0 && view.parent_ifh == parent_ifh) {
    p.is_virtual = view.parent_virtual;
    p.known |= QOSEA_VIEW_VIRTUAL;
  }
  return p;
}

// Prefers the fact in the view passed in, and then goes through dpa_qosea_ifh_is_virtual, which
// tries the thread's scopes before the port library.
int dpa_qosea_view_is_virtual(const dpa_qosea_intf_view &view) {
  if ((view.known & QOSEA_VIEW_VIRTUAL) != 0) return view.is_virtual ? 1 : 0;
  return dpa_qosea_ifh_is_virtual(view.ifh);
}

uint32_t dpa_qosea_view_is_bundle(const dpa_qosea_intf_view &view, uint32_t *flag) {
  // The null check on flag is not needed on this path, as the called function makes it.
  if ((view.known & QOSEA_VIEW_BUNDLE) == 0) return dpa_qosea_ifh_is_bundle(view.ifh, flag);
  if (flag == nullptr) return QOSEA_NULL_POINTER;
  *flag = view.is_bundle ? 1 : 0;
  return 0;
}

// When ask_bundle is false, *bundle is not touched and may be null. When the bundle query fails,
// *is_virtual is not written.
uint32_t dpa_qosea_view_kind(const dpa_qosea_intf_view &view, bool ask_bundle, uint32_t *bundle, bool *is_virtual) {
  if (ask_bundle) {
    if (const uint32_t err = dpa_qosea_view_is_bundle(view, bundle)) return err;
  }
  *is_virtual = dpa_qosea_view_is_virtual(view) != 0;
  return 0;
}

int dpa_qosea_ifh_is_virtual(uint32_t ifh) {
  if (const dpa_qosea_intf_view *v = dpa_qosea_intf_view_of(ifh, QOSEA_VIEW_VIRTUAL)) return v->is_virtual ? 1 : 0;
  uint32_t type = 0;
  // A lookup error is reported as not virtual, so callers cannot tell the two apart and go on to
  // the port-based path.
  return ifh_2_interface_type(ifh, &type) == 0 && type == DNX_IFH_TYPE_VIRTUAL ? 1 : 0;
}

uint32_t dpa_qosea_ifh_is_local_interface(uint32_t ifh, uint32_t *flag) {
  if (flag == nullptr) return QOSEA_NULL_POINTER;
  int rc = ifh_is_local_interface(ifh, flag);
  if (rc != 0) {
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_ifh_is_local_interface_213, ifh, rc);
    return static_cast<uint32_t>(rc);
  }
  QOSEA_DBG(UTIL, __LINE__, "ifh 0x%x is %s", ifh, *flag ? "local" : "remote");
  return 0;
}

uint32_t dpa_qosea_pm_is_bundle(uint32_t ifh, uint32_t *flag) {
  if (flag == nullptr) return QOSEA_NULL_POINTER;
  dpa_pm_ifh_rec rec;
  uint32_t rc = pm_record(ifh, &rec);
  // A handle the mapper does not know at all is an error of the caller's, never taken for a bundle.
  if (rc == kPmIsBundle) {
    QOSEA_DBG(ERR, 3753, "ifh 0x%x: dpa_port_mapper failed with Err=%s rc:%d", ifh, cerr_strerror(rc), (int)rc);
    *flag = 1;
    return 0;
  }
  // From here the record is valid. The flag becomes 1 when the handle is the bundle itself or a
  // member of one, and 0 otherwise.
  if (rc != 0) return rc;
  *flag = (rec.bundle_ifh == ifh || (rec.bundle_ifh != 0 && rec.is_member)) ? 1 : 0;
  return 0;
}

uint32_t dpa_qosea_pm_is_l2_interface(uint32_t ifh, uint32_t *flag) {
  if (flag == nullptr) return QOSEA_NULL_POINTER;
  dpa_pm_ifh_rec rec;
  uint32_t rc = pm_record(ifh, &rec);
  if (rc != 0) return rc;
  *flag = rec.l2 & 1u;
  return 0;
}

// The mapper's record names the handle itself as sub_ifh when it is a sub-interface, so comparing
// the two is the whole test.
uint32_t dpa_qosea_pm_is_subinterface(uint32_t ifh, uint32_t *flag) {
  if (flag == nullptr) return QOSEA_NULL_POINTER;
  dpa_pm_ifh_rec rec;
  uint32_t rc = pm_record(ifh, &rec);
  if (rc != 0) return rc;
  *flag = rec.sub_ifh == ifh ? 1 : 0;
  return 0;
}

int dpa_qosea_npu_supports_diff_intfs(void) { return 0; }

// Only ever sets the flag to 1, so the caller must zero it first. Plain main and sub-interfaces
// count, both L2 and L3; the bundle types do not.
uint32_t dpa_qosea_ifh_is_physical(uint32_t ifh, uint32_t *flag) {
  if (ifh == 0) return 22;
  uint32_t t = 0;
  uint32_t err = dpa_qosea_ifh_2_ea_intf_type(ifh, &t);
  if (err != 0) return err;
  if (t == DNX_QOSEA_L3_MAIN_IF || t == DNX_QOSEA_L3_SUB_IF || t == DNX_QOSEA_L2_MAIN_IF || t == DNX_QOSEA_L2_SUB_IF)
    *flag = 1;
  return 0;
}

// As with the physical test, a negative answer leaves *flag as it was, so it has to start at 0.
uint32_t dpa_qosea_ifh_is_subintf(uint32_t ifh, uint32_t *flag) {
  if (ifh == 0) return 22;
  uint32_t t = 0;
  uint32_t err = dpa_qosea_ifh_2_ea_intf_type(ifh, &t);
  if (err != 0) return err;
  if (dnx_qosea_is_subif_type(t)) *flag = 1;
  return 0;
}

uint32_t dpa_qosea_im_caps_2_dir(uint32_t im_caps, uint32_t *dir) { return im_caps_map(im_caps, dir, 2304); }

uint32_t dpa_qosea_im_caps_2_ma_caps_type(uint32_t im_caps, uint32_t *ma_caps) {
  return im_caps_map(im_caps, ma_caps, 2332);
}

// The two numberings agree for 0 and 1, so the value is copied once it is in range; *dir is not
// written on an error.
uint32_t dpa_qosea_ma_caps_type_2_dir(uint32_t ma_caps, uint32_t *dir) {
  if (ma_caps > 1) {
    QOSEA_DBG(ERR, 2358, "unsupported ma caps type %d", (int)ma_caps);
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_ma_caps_type_2_dir_21b, ma_caps);
    return QOSEA_INVALID_INPUT;
  }
  *dir = ma_caps;
  return 0;
}

// These small maps have no error return: 0 and 1 pass through and anything larger becomes 2.
uint32_t dpa_qosea_ma_caps_type_2_client_dir(uint32_t ma_caps) { return ma_caps <= 1 ? ma_caps : 2; }
uint32_t dpa_qosea_dir_2_client_dir(uint32_t dir) { return dir <= 1 ? dir : 2; }
uint32_t dpa_qosea_client_dir_2_dir(uint32_t client_dir) { return client_dir != 0 ? 1 : 0; }
uint32_t dpa_qosea_client_dir_2_ma_caps_type(uint32_t client_dir) { return client_dir != 0 ? 1 : 0; }
uint32_t dpa_qosea_dir_2_fm_dir(uint32_t dir) { return dir <= 1 ? dir : 2; }

// Only target types 0, 2 and 3 are known. For others, 1 included, *encap is left unwritten and an
// error is returned.
uint32_t dpa_qosea_client_encap_type_get(uint32_t target_type, uint32_t *encap) {
  switch (target_type) {
    case 0: *encap = 4; return 0;
    case 2: *encap = 2; return 0;
    case 3: *encap = 1; return 0;
    default:
      QOSEA_DBG(ERR, 2630, "target_type: %u unknown", target_type);
      QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_client_encap_type_get_21f, target_type);
      return QOSEA_INVALID_INPUT;
  }
}

// Tries the thread's view, then the virtual rule, then the port lookup. Failure of the last is
// reported as QOSEA_NPU_NOT_FOUND, with the original code only in the log and trace.
uint32_t dpa_qosea_ifh_2_npu_mask(uint32_t ifh, uint64_t *mask) {
  if (mask == nullptr) return QOSEA_NULL_POINTER;
  if (const dpa_qosea_intf_view *v = dpa_qosea_intf_view_of(ifh, QOSEA_VIEW_NPU)) {
    *mask = v->npu_mask;
    return 0;
  }
  // Tested before the port lookup so that a virtual interface gets the mask of available NPUs and
  // does not depend on having a port.
  if (dpa_qosea_ifh_is_virtual(ifh)) {
    *mask = syspro_config_get_avail_npu_mask();
    return 0;
  }
  uint32_t unit = 0, port = 0;
  int rc = ifh_2_port_id(ifh, &unit, &port);
  if (rc != 0) {
    QOSEA_DBG(ERR, 2468, "Unable to find npu_id of ifh 0x%x, Err=%s", ifh, cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_ifh_2_npu_mask_21c, __LINE__, ifh, rc);
    return QOSEA_NPU_NOT_FOUND;
  }
  *mask = unit < 32 ? static_cast<uint32_t>(1u << unit) : 0;
  return 0;
}

uint32_t dpa_qosea_ifh_2_npu_id_and_npu_ctx(uint32_t ifh, uint8_t *npu_id, npu_ctx **ctx) {
  if (npu_id == nullptr || ctx == nullptr) return QOSEA_NULL_POINTER;
  // Stays 0 for a virtual interface without a view, which therefore gets the context of NPU 0.
  uint32_t unit = 0;
  if (const dpa_qosea_intf_view *v = dpa_qosea_intf_view_of(ifh, QOSEA_VIEW_NPU)) {
    unit = v->npu_id;
  } else if (!dpa_qosea_ifh_is_virtual(ifh)) {
    uint32_t port = 0;
    int rc = ifh_2_port_id(ifh, &unit, &port);
    if (rc != 0) {
      QOSEA_DBG(ERR, 2468, "Unable to find npu_id of ifh 0x%x, Err=%s", ifh, cerr_strerror(rc));
      QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_ifh_2_npu_mask_21c, __LINE__, ifh, rc);
      return QOSEA_NPU_NOT_FOUND;
    }
  }
  *npu_id = static_cast<uint8_t>(unit);
  // The id has been stored by this point, so the caller has it even when the context lookup fails.
  return dpa_qosea_npu_context_get(*npu_id, ctx);
}

// Sets one bit per local NPU from bit 0 up: 2 NPUs give 0x3. From 64 on, the mask is all ones,
// because a shift by 64 is undefined.
uint32_t dpa_qosea_local_npus_mask_get(uint64_t *mask) {
  if (mask == nullptr) return QOSEA_NULL_POINTER;
  uint8_t n = 0;
  int rc = dpa_fwdlib_get_num_local_npus(&n);
  if (rc != 0) {
    QOSEA_DBG(ERR, 3084, "dpa_fwdlib_get_num_local_npus failed. Err=%s", cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_local_npus_mask_get_233, rc);
    return static_cast<uint32_t>(rc);
  }
  *mask = n >= 64 ? ~0ULL : ((1ULL << n) - 1);
  return 0;
}

// Works from a bare view, so facts not held by a scope on this thread are queried again.
uint32_t dpa_qosea_intf_bw_get(uint32_t ifh, uint8_t npu_id, uint32_t ea_intf_type, uint64_t *kbps,
                               dpa_qosea_bndl_ctx *bctx, dpa_qosea_ifh_core_npu *per_core) {
  return dpa_qosea_intf_bw_get_view(dpa_qosea_intf_view_bare(ifh), npu_id, ea_intf_type, kbps, bctx, per_core);
}

// Virtual interfaces get the fixed value, bundles the figure from the bundle code, and the rest
// the port library's answer. The virtual test comes first and so wins over ea_intf_type. *kbps is
// written only on success.
uint32_t dpa_qosea_intf_bw_get_view(const dpa_qosea_intf_view &view, uint8_t npu_id, uint32_t ea_intf_type,
                                    uint64_t *kbps, dpa_qosea_bndl_ctx *bctx, dpa_qosea_ifh_core_npu *per_core) {
  (void)bctx;
  const uint32_t ifh = view.ifh;
  if (kbps == nullptr) {
    QOSEA_DBG(ERR, 2536, "Input intf_kbps is NULL");
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_intf_bw_get_235);
    return QOSEA_NULL_POINTER;
  }
  uint64_t bw = 0;
  if (dpa_qosea_view_is_virtual(view)) {
    bw = kVirtualKbps;
  } else if (dnx_qosea_is_bundle_type(ea_intf_type)) {
    uint32_t err = dpa_qosea_bndl_intf_kbps_get(ifh, npu_id, &bw, nullptr);
    // The per-core split exists only on this bundle path; for other interfaces per_core is left
    // unwritten.
    if (err == 0 && per_core != nullptr) err = dpa_qosea_bndl_intf_kbps_get_per_core(ifh, npu_id, per_core, nullptr);
    if (err != 0) {
      QOSEA_DBG(ERR, 2573, "ifh 0x%x dpa_qosea_bndl_intf_kbps_get() failed. Err=%s", ifh, cerr_strerror(err));
      QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_intf_bw_get_237, ifh, err);
      return err;
    }
  } else {
    uint32_t target = ifh;
    // The parent comes from the cheapest source: the view passed in, then one published on this
    // thread, and a query only when neither knows it.
    const dpa_qosea_intf_view *v =
        (view.known & QOSEA_VIEW_PARENT) != 0 ? &view : dpa_qosea_intf_view_of(ifh, QOSEA_VIEW_PARENT);
    // A plain sub-interface reports its parent's bandwidth, so the lookup below goes to the parent
    // handle. Other types keep their own.
    if (v != nullptr && dnx_qosea_is_plain_subif_type(ea_intf_type)) {
      target = v->parent_ifh;
    } else if (dnx_qosea_is_plain_subif_type(ea_intf_type)) {
      int rc = ifh_2_local_parent_ifh(ifh, &target);
      if (rc != 0) {
        QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_intf_bw_get_236, ifh, rc);
        return static_cast<uint32_t>(rc);
      }
    }
    int rc = dpa_fwdlib_get_bw_from_ifh(target, &bw);
    if (rc != 0) {
      QOSEA_DBG(ERR, 2562, "ifh 0x%x dpa_fwdlib_get_bw_from_ifh() failed. Err=%s", target, cerr_strerror(rc));
      QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_intf_bw_get_236, ifh, rc);
      return static_cast<uint32_t>(rc);
    }
  }
  *kbps = bw;
  QOSEA_DBG(UTIL, 2595, "Banwdith of ifh 0x%x npu %d is %lu kbps ", ifh, npu_id, (unsigned long)bw);
  QOSEA_TRC_EVT(qosea::tp::util_dpa_qosea_intf_bw_get_209, ifh, bw);
  return 0;
}

uint32_t dpa_qosea_vlan_id_get(uint32_t ifh, uint16_t *vlan) {
  if (vlan == nullptr) return QOSEA_NULL_POINTER;
  pidb_vlan_ref ref{};
  int32_t result = 0;
  int rc = ifh_2_vlan_ref(ifh, &ref, &result);
  // The call can succeed while the lookup itself failed, so both codes are folded into one before
  // the check.
  if (rc == 0) rc = result;
  if (rc != 0) {
    QOSEA_DBG(ERR, 2826, "ifh 0x%x ifh_2_vlan_ref() failed. Err=%s", ifh, cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_vlan_id_get_239, ifh, rc);
    return static_cast<uint32_t>(rc);
  }
  // A successful lookup may still carry no VLAN, and outer_vlan must not be used then.
  if (!ref.valid) {
    QOSEA_DBG(ERR, 2831, "ifh 0x%x ifh_2_vlan_ref() did not return valid vlan-id ", ifh);
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_vlan_id_get_23a, ifh);
    return QOSEA_NULL_POINTER;
  }
  *vlan = ref.outer_vlan;
  return 0;
}

// Turns each run of set bits into a (lowest, highest) byte pair. The map 0x3B has bits 0, 1, 3, 4
// and 5 set, so buf gets (0,1) and (3,5) and *runs is 2. The buffer must hold 2 * pairs bytes.
uint32_t dpa_qosea_bitmap_to_minmax(uint64_t map, uint8_t *buf, uint32_t pairs, uint32_t *runs) {
  if (buf == nullptr || runs == nullptr || pairs == 0) return QOSEA_INVALID_INPUT;
  memset(buf, 0, (size_t)pairs * 2);
  *runs = 0;
  // Handled apart because __builtin_clzll is undefined for 0. The single pair comes from the
  // cleared buffer, so an empty map looks like bit 0 alone in both outputs.
  if (map == 0) {
    *runs = 1;  // one pair (0, 0)
    return 0;
  }
  const int top = 63 - __builtin_clzll(map);
  uint32_t n = 0;
  bool open = false;
  for (int b = 0; b <= top; ++b) {
    const bool set = (map >> b) & 1;
    if (set) {
      if (!open) {
        // On this return *runs is still 0, though the pairs that did fit are already in the
        // buffer.
        if (n >= pairs) return QOSEA_INVALID_INPUT;  // nothing is written past the caller's pairs
        buf[2 * n] = static_cast<uint8_t>(b);
        open = true;
      }
      // The upper end moves with every set bit, so a run of one bit gets the same value twice.
      buf[2 * n + 1] = static_cast<uint8_t>(b);
    } else if (open) {
      open = false;
      ++n;
    }
  }
  if (open) ++n;  // the run that ends at the highest set bit, bit 62 included
  *runs = n;
  return 0;
}

// Calls the action per NPU, and for a bundle also per member. The two kinds treat errors
// differently: a plain interface tries all its NPUs and returns the first failure, while a bundle
// stops at once and leaves later members and NPUs undone.
uint32_t dpa_qosea_intf_action(uint32_t ifh, uint32_t arg, uint32_t direction, uint32_t members_first,
                               dpa_qosea_intf_action_fn action, void *actx, const dpa_qosea_pol_type_info *pti) {
  if (action == nullptr) return QOSEA_NULL_POINTER;
  uint32_t type = 0;
  uint32_t err = dpa_qosea_ifh_2_ea_intf_type(ifh, &type);
  if (err != 0) return err;
  if (!dnx_qosea_is_bundle_type(type)) {
    uint64_t mask = 0;
    err = dpa_qosea_ifh_2_npu_mask(ifh, &mask);
    if (err != 0) {
      QOSEA_DBG(ERR, 3256, "ifh_2_npu_id failed for ifh 0x%x rc: %d reason: %s", ifh, (int)err, cerr_strerror(err));
      return err;
    }
    // Every NPU is tried; the first failure is the one reported.
    uint32_t first = 0;
    for (uint32_t npu = 0; npu < 64; ++npu) {
      if (((mask >> npu) & 1) == 0) continue;
      // The third argument is the member handle, and 0 means the interface itself.
      uint32_t rc = action(ifh, arg, 0, static_cast<uint8_t>(npu), direction, actx, pti);
      if (rc != 0) {
        QOSEA_DBG(ERR, 3266, "action on this ifh 0x%x failed reason: %s", ifh, cerr_strerror(rc));
        if (first == 0) first = rc;
      }
    }
    return first;
  }
  dpa_qosea_bndl_ctx *b = nullptr;
  err = dpa_qosea_bndl_ctx_find(ifh, &b, pti);
  if (err != 0) {
    QOSEA_DBG(ERR, 3275, "dpa_qosea_bndl_ctx_find failed rc: %d, reason: %s", (int)err, cerr_strerror(err));
    return err;
  }
  const uint32_t n = dpa_qosea_oper_context_get()->num_oper_npu_ctx;
  for (uint32_t npu = 0; npu < n; ++npu) {
    const bundle_npu_ctx *e = dpa_qosea_bndl_npu_entry_get(b, static_cast<uint8_t>(npu));
    // A bundle may have no entry for an NPU, in which case not even the call for the bundle itself
    // is made there.
    if (e == nullptr) continue;
    // For members A and B, members_first 0 gives the order bundle, A, B, and a nonzero value gives
    // A, B, bundle. The order holds within each NPU, not across them. The bundle's own call gets 0
    // in place of arg.
    if (!members_first) {
      uint32_t rc = action(ifh, 0, 0, static_cast<uint8_t>(npu), direction, actx, pti);
      if (rc != 0) {
        QOSEA_DBG(ERR, 3294, "bundle action on main interface failed reason: %s", cerr_strerror(rc));
        return rc;
      }
    }
    for (uint16_t i = 0; e->member_array != nullptr && i < e->max_mbr_idx; ++i) {
      const uint32_t mbr = e->member_array[i].mbr_ifh;
      // Member slots can be empty below max_mbr_idx, so a zero handle is skipped and does not end
      // the loop.
      if (mbr == 0) continue;
      uint32_t rc = action(ifh, arg, mbr, static_cast<uint8_t>(npu), direction, actx, pti);
      if (rc != 0) {
        QOSEA_DBG(ERR, 3307, "bundle action on mbr ifh 0x%x failed reason: %s", mbr, cerr_strerror(rc));
        return rc;
      }
    }
    if (members_first) {
      uint32_t rc = action(ifh, 0, 0, static_cast<uint8_t>(npu), direction, actx, pti);
      if (rc != 0) {
        QOSEA_DBG(ERR, 3319, "bundle action on main interface failed reason: %s", cerr_strerror(rc));
        return rc;
      }
    }
  }
  return 0;
}

uint32_t dpa_qosea_bndl_action(uint32_t bundle_ifh, uint32_t direction, dpa_qosea_bndl_action_fn action, void *user) {
  if (action == nullptr || direction > 1) return QOSEA_NULL_POINTER;
  uint32_t type = 0;
  if (dpa_qosea_ifh_2_ea_intf_type(bundle_ifh, &type) != 0 || !dnx_qosea_is_bundle_type(type))
    return QOSEA_NULL_POINTER;
  dpa_qosea_bndl_ctx *b = nullptr;
  uint32_t err = dpa_qosea_bndl_ctx_find(bundle_ifh, &b, nullptr);
  if (err != 0) return err;
  const uint32_t entries = b->sub_if_list[direction].count;
  // With a policy on the main interface only, the action runs once, with the handle stored in the
  // bundle context.
  if (b->main_caps[direction] && entries == 0) return action(b->bndl_ifh, direction, user);
  if (!b->main_caps[direction] && entries == 0) {
    QOSEA_DBG(BNDL, 3371, "No policy is set on this dir  - %s", direction == 0 ? "IN" : "OUT");
    return QOSEA_NULL_POINTER;
  }
  uint32_t first = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t rc = action(bundle_ifh, direction, user);
    if (rc != 0 && first == 0) first = rc;
  }
  return first;
}

// Sizes the arrays for the worst case: a bundle counts as max_members entries and anything else as
// one. With a maximum of 64, two bundles and one plain interface need 129. Without ea_types, each
// input is counted as a bundle.
uint32_t dpa_qosea_alloc_gbuf_mem(dpa_qosea_gbuf *g, uint32_t count, const uint32_t *ea_types) {
  if (g == nullptr) return QOSEA_NULL_POINTER;
  memset(g, 0, sizeof(*g));
  const uint32_t per_bundle = dnx_qosea_lag_profile.max_members;
  // Summed in 64 bits so that a total too large for the 32-bit array_sz is noticed and refused.
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i)
    total += (ea_types == nullptr || dnx_qosea_is_bundle_type(ea_types[i])) ? per_bundle : 1;
  if (total > 0xFFFFFFFFull) return QOSEA_INVALID_INPUT;
  // At least one element is requested, because calloc may return null for zero and that would look
  // like a lack of memory. array_sz still becomes 0, so the buffer counts as full.
  const size_t n = total != 0 ? total : 1;
  g->in_ifh = static_cast<uint32_t *>(calloc(n, sizeof(uint32_t)));
  g->mbr_ifh = static_cast<uint32_t *>(calloc(n, sizeof(uint32_t)));
  g->ea_type = static_cast<uint32_t *>(calloc(n, sizeof(uint32_t)));
  g->result = static_cast<uint32_t *>(calloc(n, sizeof(uint32_t)));
  g->in_idx = static_cast<uint32_t *>(calloc(n, sizeof(uint32_t)));
  if (!g->in_ifh || !g->mbr_ifh || !g->ea_type || !g->result || !g->in_idx) {
    QOSEA_DBG(ERR, 3894, "Failed to allocate memory for arrays");
    QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_alloc_gbuf_mem_403);
    // Works on a partly allocated buffer, since the structure was zeroed at the start and free
    // ignores null pointers.
    dpa_qosea_free_gbuf_mem(g);
    return QOSEA_NO_MEMORY;
  }
  g->array_sz = static_cast<uint32_t>(total);
  g->count = 0;
  return 0;
}

void dpa_qosea_free_gbuf_mem(dpa_qosea_gbuf *g) {
  if (g == nullptr) return;
  free(g->in_ifh);
  free(g->mbr_ifh);
  free(g->ea_type);
  free(g->result);
  free(g->in_idx);
  // Clearing the pointers and counts makes a second call do nothing, and makes
  // dpa_qosea_expand_interfaces refuse the buffer.
  memset(g, 0, sizeof(*g));
}

// Replaces each bundle by its members and copies other interfaces as single entries. The return
// value covers only the arguments; what happened to each input is in results, which the caller
// must check.
uint32_t dpa_qosea_expand_interfaces(uint32_t in_count, const uint32_t *ifhs, const uint32_t *ea_types,
                                     const uint32_t *ingress_flags, uint32_t *results, dpa_qosea_gbuf *g,
                                     const uint32_t *second_flags) {
  if (ifhs == nullptr || ea_types == nullptr || results == nullptr || g == nullptr || g->in_ifh == nullptr)
    return QOSEA_NULL_POINTER;
  const uint32_t npus = dpa_qosea_oper_context_get()->num_oper_npu_ctx;
  for (uint32_t i = 0; i < in_count; ++i) {
    // The results array is also an input: an entry that already failed is left out and keeps its
    // code, so the caller must initialise the array.
    if (results[i] != 0) continue;
    // Without ingress_flags every input is taken and second_flags is ignored. With it, an input
    // needs a nonzero first flag and a zero second flag.
    if (ingress_flags != nullptr) {
      if (ingress_flags[i] == 0) continue;
      if (second_flags != nullptr && second_flags[i]) continue;
    }
    if (dnx_qosea_is_bundle_type(ea_types[i])) {
      dpa_qosea_bndl_ctx *b = nullptr;
      uint32_t err = dpa_qosea_bndl_ctx_find(ifhs[i], &b, nullptr);
      if (err != 0) {
        QOSEA_DBG(ERR, 3960, "dpa_qosea_bndl_ctx_find failed.  Err=%s", cerr_strerror(err));
        QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_expand_interfaces_404, err);
        // The failure is recorded for this input alone, and the remaining ones are still expanded.
        results[i] = err;
        continue;
      }
      uint32_t rc = 0;
      // The rc test ends the NPU loop once the buffer is full, as the break leaves only the member
      // loop. Entries already added for this bundle stay in the buffer although its result is an
      // error.
      for (uint32_t npu = 0; npu < npus && rc == 0; ++npu) {
        const bundle_npu_ctx *e = dpa_qosea_bndl_npu_entry_get(b, static_cast<uint8_t>(npu));
        for (uint16_t m = 0; e != nullptr && e->member_array != nullptr && m < e->max_mbr_idx; ++m) {
          if (e->member_array[m].mbr_ifh == 0) continue;
          if (gbuf_full(g)) {
            QOSEA_DBG(ERR, 3980,
                      "bundle ifh 0x%x: gbuf is full. Cannot add more mbrs. gbuf->count %u, gbuf->array_sz %u ",
                      ifhs[i], g->count, g->array_sz);
            QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_expand_interfaces_405, ifhs[i], g->count, g->array_sz);
            rc = QOSEA_NULL_POINTER;
            break;
          }
          gbuf_add(g, ifhs[i], e->member_array[m].mbr_ifh, DNX_QOSEA_BUNDLE_MEMBER_IF, i);
        }
      }
      results[i] = rc;
    } else {
      if (gbuf_full(g)) {
        QOSEA_DBG(ERR, 4002,
                  "phy/vlan ifh 0x%x: gbuf is full. Cannot add more entries. gbuf->count %u, gbuf->array_sz %u ",
                  ifhs[i], g->count, g->array_sz);
        QOSEA_TRC_ERR(qosea::tp::util_err_dpa_qosea_expand_interfaces_406, ifhs[i], g->count, g->array_sz);
        results[i] = QOSEA_NULL_POINTER;
        continue;
      }
      // Member handle 0 marks an entry that stands for the interface itself.
      gbuf_add(g, ifhs[i], 0, ea_types[i], i);
      results[i] = 0;
    }
  }
  return 0;
}

// ---- Interface queries of the rest of the agent ----

int dnx_qosea_is_bundle(uint32_t ifh) {
  if (ifh == 0) return 0;
  uint32_t flag = 0;
  // Query errors are reported as 0, so callers get a plain yes or no.
  return dpa_qosea_ifh_is_bundle(ifh, &flag) == 0 && flag != 0 ? 1 : 0;
}

int dnx_qosea_get_l2trans_attr(uint32_t ifh, uint32_t *out) {
  if (ifh == 0 || out == nullptr) return 22;
  *out = 0;
  // The attribute was stored together with the type, which is why the type bit vouches for it.
  if (const dpa_qosea_intf_view *view = dpa_qosea_intf_view_of(ifh, QOSEA_VIEW_TYPE)) {
    *out = view->l2_attr;
    return 0;
  }
  uint32_t v = 0;
  int rc = imc_s_attr_query(qosea_im_conn(), ifh, IMC_ATTR_GROUP_L2, IMC_ATTR_L2_MAIN, 1,
                            sizeof v, &v);
  // Counts as success with the 0 already stored in *out; treating it as an error would make
  // type_lookup fail for interfaces without the attribute.
  if (rc == IMC_ERR_ABSENT) return 0;  // attribute not set
  if (rc != 0) return rc;
  *out = v;
  return 0;
}

// The view answers only if the parent was found during classification; otherwise the port library
// is asked and its code is returned as it is.
uint32_t dpa_qosea_get_parent_ifh(uint32_t ifh, uint32_t *parent) {
  if (ifh == 0 || parent == nullptr) return 22;
  if (const dpa_qosea_intf_view *v = dpa_qosea_intf_view_of(ifh, QOSEA_VIEW_PARENT)) {
    *parent = v->parent_ifh;
    return 0;
  }
  return static_cast<uint32_t>(ifh_2_local_parent_ifh(ifh, parent));
}

// Returns the handle itself when it is a sub-interface and 0 otherwise. The mapper is asked
// second, so a handle that the first query fails on or denies can still qualify. Errors on both
// sides end as 0.
uint32_t dpa_qosea_tm_get_aggr_intf(uint32_t ifh, uint32_t flag) {
  if (flag == 0) return 0;
  uint32_t im = 0;
  if (ifh != 0 && ifh_is_subinterface(ifh, &im) == 0 && im != 0) return ifh;
  uint32_t pm = 0;
  return dpa_qosea_pm_is_subinterface(ifh, &pm) == 0 && pm != 0 ? ifh : 0;
}

extern "C" {

void dpa_qosea_voq_to_npu_core(uint32_t ifh, uint32_t voq, uint8_t *unit, uint8_t *core) {
  if (!unit || !core) return;
  // A VOQ that is not local gets the fixed answer unit 9, core 0, without any interface query.
  if (!dpa_qosea_is_local_voq(voq)) {
    *unit = 9;
    *core = 0;
    return;
  }
  *unit = 0;
  *core = 0;
  // Must start at 0, because dpa_qosea_ifh_is_physical writes the flag only for a positive answer.
  // Nothing is returned to the caller on failure: from here on each early exit leaves the defaults
  // of unit 0 and core 0 in place.
  uint32_t flag = 0;
  if (uint32_t rc = dpa_qosea_ifh_is_physical(ifh, &flag)) {
    QOSEA_TRC_ERR(qosea::tp::util_err_voq_physical, __LINE__, ifh, rc);
    return;
  }
  if (!flag) return;
  // Unit and core are looked up on the main port, so a sub-interface is first replaced by its
  // parent.
  uint32_t port_ifh = ifh, sub = 0;
  if (uint32_t rc = dpa_qosea_ifh_is_subintf(ifh, &sub)) {
    QOSEA_TRC_ERR(qosea::tp::util_err_voq_subintf, __LINE__, ifh, rc);
    return;
  }
  if (sub) {
    if (uint32_t rc = dpa_qosea_get_parent_ifh(ifh, &port_ifh)) {
      QOSEA_TRC_ERR(qosea::tp::util_err_voq_parent, __LINE__, ifh, rc);
      return;
    }
  }
  uint8_t u = 0;
  uint16_t pp_port = 0;
  if (int rc = dpa_fwdlib_get_unit_pp_port_id_from_ifh(port_ifh, &u, &pp_port)) {
    QOSEA_TRC_ERR(qosea::tp::util_err_voq_unit, __LINE__, port_ifh, rc);
    return;
  }
  *unit = u;
  // The unit has been stored by now, so if the core lookup fails the caller gets the real unit
  // with core 0.
  uint8_t c = 0;
  if (int rc = dpa_fwdlib_get_core_from_ifh(port_ifh, &c)) {
    QOSEA_TRC_ERR(qosea::tp::util_err_voq_core, __LINE__, port_ifh, rc);
    return;
  }
  *core = c;
}

}  // extern "C"
