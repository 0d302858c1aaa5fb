// Interface classification (EA interface types), direction and caps-type conversions, the NPUs and bandwidth of
// an interface, and the fan-out of one operation over NPUs or bundle members.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dnx_intf_types.h"
#include "qosea_types.h"

struct npu_ctx;
struct dpa_qosea_bndl_ctx;

const char *dpa_qosea_ea_intf_type_str(uint32_t ea_intf_type);
const char *dpa_qosea_dir_str(uint32_t direction);

// What one interface is, asked once at the front door and handed down with the entry: the attach below reads it
// instead of asking the interface manager or the port-interface database again. A fact is kept only when its
// lookup answered (its bit in `known`); a step that needs a fact the view lacks asks as it always did, so it fails
// where and with the code it always failed.
struct dpa_qosea_intf_view {
  uint32_t msg_ifh = 0;       // the handle the manager named
  uint32_t ifh = 0;           // the handle programmed (a CEM interface's internal one)
  uint32_t cem_ifh = 0;       // a CEM interface's own handle, else 0
  uint32_t ea_intf_type = 0;  // what the attach programs it as
  uint32_t l2_attr = 0;       // the manager's L2 flag of a main interface
  uint32_t parent_ifh = 0;    // the local parent of a sub-interface
  bool parent_virtual = false;  // whether that parent is a virtual interface
  uint64_t npu_mask = 0;      // the NPUs it is programmed on
  uint8_t npu_id = 0;         // the NPU of its port (0 for a virtual interface)
  bool is_virtual = false;
  bool is_bundle = false;     // a bundle, or a sub-interface of one
  bool is_member = false;     // a bundle member
  bool is_cem = false;
  uint32_t known = 0;         // QOSEA_VIEW_* bits
};
enum : uint32_t {
  QOSEA_VIEW_CEM = 1u << 0,
  QOSEA_VIEW_TYPE = 1u << 1,  // ea_intf_type, is_member and l2_attr
  QOSEA_VIEW_VIRTUAL = 1u << 2,
  QOSEA_VIEW_NPU = 1u << 3,
  QOSEA_VIEW_PARENT = 1u << 4,
  QOSEA_VIEW_BUNDLE = 1u << 5,  // is_bundle
  QOSEA_VIEW_PARENT_VIRTUAL = 1u << 6,  // parent_virtual
};
// The rest of the view: the interface type (its lookup's code, traced as the type lookup always was), then quietly
// the virtual flag, the NPUs and a sub-interface's parent, each kept when its lookup answers.
uint32_t dpa_qosea_intf_view_classify(dpa_qosea_intf_view *view);
// For an attach, what its parent check asks of a sub-interface's parent: whether it is virtual, kept when the lookup
// answers (after dpa_qosea_intf_view_classify found the parent).
void dpa_qosea_intf_view_parent_classify(dpa_qosea_intf_view *view);

// The view of an attach under way on this thread, for as long as the scope lives: the lookups of this file (and the
// parent, L2 flag and CEM lookups beside them) answer from it for its handle. Scopes nest (a batch's views, one per
// entry); the innermost view of a handle answers.
class dpa_qosea_intf_view_scope {
 public:
  explicit dpa_qosea_intf_view_scope(const dpa_qosea_intf_view *view);
  ~dpa_qosea_intf_view_scope();
  dpa_qosea_intf_view_scope(const dpa_qosea_intf_view_scope &) = delete;
  dpa_qosea_intf_view_scope &operator=(const dpa_qosea_intf_view_scope &) = delete;

 private:
  friend const dpa_qosea_intf_view *dpa_qosea_intf_view_of(uint32_t ifh, uint32_t bit);
  const dpa_qosea_intf_view *view_;
  const dpa_qosea_intf_view_scope *prev_;
};
// The view in scope that holds fact `bit` of ifh, or null.
const dpa_qosea_intf_view *dpa_qosea_intf_view_of(uint32_t ifh, uint32_t bit);
// A view holding only its handle: the handle forms of the view-taking steps go through them with it, so a fact the
// view lacks is asked as before (the view in scope, else the manager).
dpa_qosea_intf_view dpa_qosea_intf_view_bare(uint32_t ifh);
// The view of parent_ifh as the attach of view's interface knows it: its handle, and whether it is virtual when the
// front door asked about that parent.
dpa_qosea_intf_view dpa_qosea_intf_view_parent(const dpa_qosea_intf_view &view, uint32_t parent_ifh);
// The virtual flag from the view, else asked as dpa_qosea_ifh_is_virtual asks.
int dpa_qosea_view_is_virtual(const dpa_qosea_intf_view &view);
// The bundle flag from the view, else asked as dpa_qosea_ifh_is_bundle asks (its code).
uint32_t dpa_qosea_view_is_bundle(const dpa_qosea_intf_view &view, uint32_t *flag);
// A statistics registration's two questions in one step: the bundle flag when ask_bundle (a failure ends the step
// with its code, the virtual flag unasked), then the virtual flag; each from the view, else asked as above.
uint32_t dpa_qosea_view_kind(const dpa_qosea_intf_view &view, bool ask_bundle, uint32_t *bundle, bool *is_virtual);

uint32_t dpa_qosea_ifh_2_ea_intf_type(uint32_t ifh, uint32_t *type);
uint32_t dpa_qosea_ifh_is_bundle(uint32_t ifh, uint32_t *flag);
int dpa_qosea_ifh_is_virtual(uint32_t ifh);
uint32_t dpa_qosea_ifh_is_local_interface(uint32_t ifh, uint32_t *flag);
uint32_t dpa_qosea_pm_is_bundle(uint32_t ifh, uint32_t *flag);
uint32_t dpa_qosea_pm_is_l2_interface(uint32_t ifh, uint32_t *flag);
uint32_t dpa_qosea_pm_is_subinterface(uint32_t ifh, uint32_t *flag);
int dpa_qosea_npu_supports_diff_intfs(void);
uint32_t dpa_qosea_ifh_is_physical(uint32_t ifh, uint32_t *flag);
uint32_t dpa_qosea_ifh_is_subintf(uint32_t ifh, uint32_t *flag);
// Interface queries answered from the view in scope, else asked of the interface manager: whether a handle is a
// bundle, its L2 transport attribute, and its local parent (ifh_2_local_parent_ifh; 22 for handle 0).
int dnx_qosea_is_bundle(uint32_t ifh);
int dnx_qosea_get_l2trans_attr(uint32_t ifh, uint32_t *out);
uint32_t dpa_qosea_get_parent_ifh(uint32_t ifh, uint32_t *parent);
// The aggregate interface of a TM port: 0 when flag is 0; else ifh when it is a sub-interface for the interface
// manager or the port mapper, else 0.
uint32_t dpa_qosea_tm_get_aggr_intf(uint32_t ifh, uint32_t flag);
// The interface manager's name of a handle.
int dpa_qosea_ifh_name(uint32_t ifh, char *name, size_t len);

uint32_t dpa_qosea_im_caps_2_dir(uint32_t im_caps, uint32_t *dir);
uint32_t dpa_qosea_im_caps_2_ma_caps_type(uint32_t im_caps, uint32_t *ma_caps);
uint32_t dpa_qosea_ma_caps_type_2_dir(uint32_t ma_caps, uint32_t *dir);
uint32_t dpa_qosea_ma_caps_type_2_client_dir(uint32_t ma_caps);
uint32_t dpa_qosea_dir_2_client_dir(uint32_t dir);
uint32_t dpa_qosea_client_dir_2_dir(uint32_t client_dir);
uint32_t dpa_qosea_client_dir_2_ma_caps_type(uint32_t client_dir);
uint32_t dpa_qosea_dir_2_fm_dir(uint32_t dir);
uint32_t dpa_qosea_client_encap_type_get(uint32_t target_type, uint32_t *encap);

uint32_t dpa_qosea_ifh_2_npu_mask(uint32_t ifh, uint64_t *mask);
uint32_t dpa_qosea_ifh_2_npu_id_and_npu_ctx(uint32_t ifh, uint8_t *npu_id, npu_ctx **ctx);
uint32_t dpa_qosea_local_npus_mask_get(uint64_t *mask);

uint32_t dpa_qosea_intf_bw_get(uint32_t ifh, uint8_t npu_id, uint32_t ea_intf_type, uint64_t *kbps,
                               dpa_qosea_bndl_ctx *bctx, dpa_qosea_ifh_core_npu *per_core);
uint32_t dpa_qosea_intf_bw_get_view(const dpa_qosea_intf_view &view, uint8_t npu_id, uint32_t ea_intf_type,
                                    uint64_t *kbps, dpa_qosea_bndl_ctx *bctx, dpa_qosea_ifh_core_npu *per_core);
uint32_t dpa_qosea_vlan_id_get(uint32_t ifh, uint16_t *vlan);
// Runs of set bits as (first, last) byte pairs; never more than `pairs` pairs are written.
uint32_t dpa_qosea_bitmap_to_minmax(uint64_t map, uint8_t *buf, uint32_t pairs, uint32_t *runs);

// action(ifh, argument, member ifh, NPU, direction, action context, pol type info)
using dpa_qosea_intf_action_fn = uint32_t (*)(uint32_t ifh, uint32_t arg, uint32_t mbr_ifh, uint8_t npu,
                                              uint32_t direction, void *actx, const dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_intf_action(uint32_t ifh, uint32_t arg, uint32_t direction, uint32_t members_first,
                               dpa_qosea_intf_action_fn action, void *actx, const dpa_qosea_pol_type_info *pti);
using dpa_qosea_bndl_action_fn = uint32_t (*)(uint32_t ifh, uint32_t direction, void *user);
uint32_t dpa_qosea_bndl_action(uint32_t bundle_ifh, uint32_t direction, dpa_qosea_bndl_action_fn action, void *user);

// The expansion buffer: five parallel arrays of array_sz entries.
struct dpa_qosea_gbuf {
  uint32_t array_sz;
  uint32_t *in_ifh;
  uint32_t *mbr_ifh;
  uint32_t *ea_type;
  uint32_t *result;
  uint32_t *in_idx;
  uint32_t count;
};
uint32_t dpa_qosea_alloc_gbuf_mem(dpa_qosea_gbuf *gbuf, uint32_t count, const uint32_t *ea_types);
void dpa_qosea_free_gbuf_mem(dpa_qosea_gbuf *gbuf);
uint32_t dpa_qosea_expand_interfaces(uint32_t in_count, const uint32_t *ifhs, const uint32_t *ea_types,
                                     const uint32_t *ingress_flags, uint32_t *results, dpa_qosea_gbuf *gbuf,
                                     const uint32_t *second_flags);
