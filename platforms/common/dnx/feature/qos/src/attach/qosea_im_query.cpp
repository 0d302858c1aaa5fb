// Interface queries of the interface-manager client, on the capability channel, and the bundle member state query.
#include <stdlib.h>

#include "hostos/cerr/cerr.h"
#include "hostos/im/im.h"
#include "hostos/pidb/pidb.h"
#include "qosea_core.h"
#include "qosea_im.h"
#include "qosea_tp.h"

namespace {

// Asks the interface manager for types, control parents and bundle members over the capability
// channel kept in the shared oper_ctx. The parent query builds on the main-interface lookup and
// then on the type query. The dnx_ functions fold a failure into 0, while the dpa_ functions
// return the code.
constexpr uint32_t kParentLookupMode = 2;

// Read from the shared context at each call, so no query keeps a channel pointer of its own.
imc_conn *caps_channel() { return static_cast<imc_conn *>(oper_ctx.caps_chan); }

// An empty member list from the decoder itself, so that every list the query hands out goes back the same way.
int empty_members(imc_vimi_list **out) {
  const uint32_t none = 0;
  return imc_attr_vimi_decode(&none, sizeof none, IMC_VIMI_FORM, out) == 0 ? 0
                                                                           : static_cast<int>(QOSEA_NO_MEMORY);
}

}  // namespace

int dpa_qosea_im_get_main_ifh(imc_conn *chan, uint32_t sub_ifh, uint32_t *parent) {
  if (parent == nullptr) return static_cast<int>(QOSEA_NULL_POINTER);
  uint32_t scratch = 0;
  const imc_ifh_key key{&sub_ifh};
  imc_parent_result res{&scratch, parent};
  const int rc = imc_control_parent_interface_lookup(chan, 1, &key, kParentLookupMode, &res);
  if (rc != 0)
    QOSEA_DBG(ERR, __LINE__, "parent interface lookup for sub:0x%x failed rc:%s", sub_ifh, cerr_strerror(rc));
  return rc;
}

uint32_t dnx_qosea_get_intf_type(uint32_t ifh) {
  uint32_t scratch = 0;
  uint16_t type = 0;
  const imc_ifh_key key{&ifh};
  imc_type_result res{&scratch, &type};
  if (imc_interface_get_type(caps_channel(), 1, &key, 0, &res) != 0) return 0;
  return type;
}

uint32_t dnx_qosea_get_parent_ifh(uint32_t ifh, uint32_t *parent_type) {
  uint32_t parent = 0;
  // On failure *parent_type is left as it was, so the caller should set it beforehand.
  if (dpa_qosea_im_get_main_ifh(caps_channel(), ifh, &parent) != 0) return 0;
  if (parent_type != nullptr) *parent_type = dnx_qosea_get_intf_type(parent);
  return parent;
}

int dpa_qosea_bndl_mbrs_state_query(uint32_t ifh, imc_vimi_list **members) {
  if (members == nullptr) return static_cast<int>(QOSEA_NULL_POINTER);
  *members = nullptr;
  uint32_t bundle = 0;
  // An interface without a local parent is taken to be the bundle itself.
  if (ifh_2_local_parent_ifh(ifh, &bundle) != 0 || bundle == 0) bundle = ifh;
  imc_attr_entry entry{};
  int32_t status = 0;
  const imc_attr_req req{&bundle, IMC_ATTR_BUNDLE_MEMBERS, 0};
  imc_attr_result res{&entry, &status, 0};
  int rc = imc_attr_query(caps_channel(), 1, &req, 1, &res);
  // The call can succeed while the single entry carries its own error, so both codes must be 0.
  if (rc == 0) rc = status;
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "Bundle membership query of ifh 0x%x (bundle 0x%x) failed: %s", ifh, bundle,
              cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_bndl_mbrs_state_query_20a, bundle, rc);
    imc_attr_value_free(entry.block);
    return rc;
  }
  uint64_t len = 0;
  const void *value = imc_attr_entry_value(&entry, &len);
  // The decoder takes a 32-bit length. A longer value is refused here instead of being cut short
  // by the cast.
  rc = value != nullptr && len <= UINT32_MAX ? imc_attr_vimi_decode(value, static_cast<uint32_t>(len), IMC_VIMI_FORM,
                                                                    members)
                                             : IMC_ERR_BAD_ARG;
  // Released before the decode result is examined, so success and failure both give the block
  // back.
  imc_attr_value_free(entry.block);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "Bundle membership decode of 0x%x failed: %s (ignoring failure)", bundle,
              cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_bndl_mbrs_state_query_20a, bundle, rc);
    *members = nullptr;
    return empty_members(members);
  }
  return 0;
}
