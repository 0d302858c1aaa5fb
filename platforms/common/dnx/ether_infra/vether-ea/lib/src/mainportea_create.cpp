// The create slot. (Its steps come with the port object fields of the store.)
#include "mainportea.h"

namespace mainportea {

void intf_create(eth_intf_ea_plat_create_req_type *req) {
  if (req == nullptr) {
    VEE_ERR(" Null args Pointer Encountered.");
    return;
  }
  if (req->handles == nullptr || req->names == nullptr || req->settings == nullptr || req->pics == nullptr ||
      req->status == nullptr || req->local_ports == nullptr) {
    VEE_ERR("Null arg parameters ");
    if (req->status != nullptr && req->count > 0)
      dpa_vee_set_status(req->status, kBadBatch, 0, static_cast<uint32_t>(req->count));
    return;
  }
  VEE_EVT("vee create %d interfaces ", req->count);
}

void intf_delete(eth_intf_ea_plat_delete_req_type *req) {
  if (req == nullptr) {
    VEE_ERR("NULL pointer in intf_delete API");
    return;
  }
  VEE_EVT("received request to delete %d main interfaces\n", req->count);
}

}  // namespace mainportea
