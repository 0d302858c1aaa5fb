// Controller request records for the operation queue.
#include "optics_req.h"

#include <stdlib.h>

#include "optics_core.h"

namespace {

// Zeroed array of n elements; traces the failure under the array's name.
template <class T>
bool alloc_array(T *&out, uint32_t n, const char *name) {
  // Because calloc zeroes the elements, pointer members of a fresh entry start as null and can be
  // handed to free or tested before they are set. On failure out is left null.
  out = static_cast<T *>(calloc(n, sizeof(T)));
  if (out == nullptr) OPTICS_TRACE_ERROR("calloc failed for %s \n", name);
  return out != nullptr;
}

// Makes only the record, and the callers add its arrays. The zeroed record is what lets them free
// a half-built request. n = 0 gives null without a trace, unlike a failed calloc.
template <class Req>
Req *alloc_record(uint32_t n, const char *name) {
  if (n == 0) return nullptr;
  Req *req = nullptr;
  if (!alloc_array(req, 1, name)) return nullptr;
  req->bulk_count = (int32_t)n;
  return req;
}

// Undoes a half-built request: arrays not reached yet are null, which free ignores. An array added
// to optics_delete_req_alloc must be added here too, or it leaks when a later one fails.
void free_delete(optics_driver_controller_delete_type *req) {
  free(req->ifhandle_array);
  free(req->controller_num_optics_delete_type);
  free(req->optics_num_optics_delete_type);
  free(req->slot_num_optics_delete_type);
  free(req->brkt_delete_type);
  free(req);
}

// Covers just the arrays that optics_update_req_alloc makes; an array attached later is not
// released here.
void free_update(optics_driver_controller_update_type *req) {
  free(req->ifhandle_array);
  free(req->controller_state_array);
  free(req->capabilities_array);
  free(req->controller_num_optics_update_type);
  free(req->optics_num_optics_update_type);
  free(req->slot_num_optics_update_type);
  free(req);
}

}  // namespace

extern "C" optics_driver_controller_create_type *optics_create_req_alloc(uint32_t n, uint32_t ctrl) {
  auto *req = alloc_record<optics_driver_controller_create_type>(n, "optics_driver_controller_create_type");
  if (req == nullptr) return nullptr;
  // The chain stops at the first array that fails, and the one free call below serves every
  // stopping point.
  if (!alloc_array(req->contr_array, n, "contr_array") ||
      !alloc_array(req->intf_attr_array, n, "intf_attr_array") ||
      !alloc_array(req->breakout_array, n, "breakout_array")) {
    optics_create_req_free(req);
    return nullptr;
  }
  // The driver context must exist before a create request is built; the delete and update builders
  // do without it.
  const uint32_t rack = optics_get_driver_ctx()->rack;
  for (uint32_t i = 0; i < n; ++i) {
    req->contr_array[i] = ctrl;
    optics_driver_intf_attr_type &e = req->intf_attr_array[i];
    // 1 marks a single interface; the create completion looks for lane handles in entries whose
    // flag is 2.
    e.flag = 1;
    e.rack = (uint8_t)rack;
  }
  OPTICS_TRACE("Controller create allocated mem for %d ports\n", (int)n);
  return req;
}

// Also the failure path of optics_create_req_alloc, so it has to accept a record whose arrays are
// partly null. Pointers held in the entries vanish with intf_attr_array, so their owner must keep
// its own copy.
extern "C" void optics_create_req_free(optics_driver_controller_create_type *req) {
  if (req == nullptr) return;
  free(req->intf_attr_array);
  free(req->contr_array);
  free(req->breakout_array);
  free(req);
}

// n is the capacity as well as the first bulk_count. A caller may lower the count to the entries
// it filled, as optics_breakout_delete does, but raising it above n would send readers past the
// arrays.
extern "C" optics_driver_controller_delete_type *optics_delete_req_alloc(uint32_t n) {
  auto *req = alloc_record<optics_driver_controller_delete_type>(n, "optics_driver_controller_delete_type");
  if (req == nullptr) return nullptr;
  // The slot array fails under the port array's name, as the port array does.
  if (!alloc_array(req->ifhandle_array, n, "ifhandle_array") ||
      !alloc_array(req->controller_num_optics_delete_type, n, "controller_num_optics_delete_type") ||
      !alloc_array(req->optics_num_optics_delete_type, n, "optics_num_optics_delete_type") ||
      !alloc_array(req->slot_num_optics_delete_type, n, "optics_num_optics_delete_type") ||
      !alloc_array(req->brkt_delete_type, n, "brkt_delete_type")) {
    free_delete(req);
    return nullptr;
  }
  OPTICS_TRACE("Allocated mem for controller delete for %d ports\n", (int)n);
  return req;
}

extern "C" optics_driver_controller_update_type *optics_update_req_alloc(uint32_t n) {
  auto *req = alloc_record<optics_driver_controller_update_type>(n, "optics_driver_controller_update_type");
  if (req == nullptr) return nullptr;
  if (!alloc_array(req->ifhandle_array, n, "ifhandle_array") ||
      !alloc_array(req->controller_state_array, n, "controller_state_array") ||
      !alloc_array(req->capabilities_array, n, "capabilities_array") ||
      !alloc_array(req->controller_num_optics_update_type, n, "controller_num_optics_update_type") ||
      !alloc_array(req->optics_num_optics_update_type, n, "optics_num_optics_update_type") ||
      !alloc_array(req->slot_num_optics_update_type, n, "slot_num_optics_update_type")) {
    free_update(req);
    return nullptr;
  }
  OPTICS_TRACE("Allocated mem for controller update for %d ports\n", (int)n);
  return req;
}
