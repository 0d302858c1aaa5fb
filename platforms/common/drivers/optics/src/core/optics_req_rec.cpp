// The controller request records: allocation, trim and release.
#include "optics_req_rec.h"

#include <stdlib.h>

#include "optics_core.h"

namespace {

// Zeroed array of n elements; traces the failure under the array's name.
template <class T>
bool alloc_array(T *&out, uint32_t n, const char *name) {
  // The zeroing matters beyond the data: a record fresh from here has null array pointers, so the
  // release functions can run on one that is only partly built.
  out = static_cast<T *>(calloc(n, sizeof(T)));
  if (out == nullptr) OPTICS_TRACE_ERROR("calloc failed for %s \n", name);
  return out != nullptr;
}

template <class Req>
Req *alloc_record(uint32_t n, const char *name) {
  if (n == 0) return nullptr;
  Req *req = nullptr;
  if (!alloc_array(req, 1, name)) return nullptr;
  // Set before any array exists. The release of a create request takes its loop bound from this
  // count, and checks the entry array for null first.
  req->bulk_count = (int32_t)n;
  return req;
}

}  // namespace

// On entry the four pointers must be null or hold nothing still needed: a new array overwrites the
// old pointer, and a failure frees all four, including those not reached yet. With n of 0 the
// pointers are left as they were.
bool optics::alloc_entry_lanes(optics_driver_intf_attr_type &e, uint8_t n) {
  if (n == 0) return true;
  if (!alloc_array(e.subport_array, n, "subport_array") || !alloc_array(e.subport_ifh_array, n, "subport_ifh_array") ||
      !alloc_array(e.subport_ifspeed_array, n, "subport_ifspeed_array") ||
      !alloc_array(e.subif_in_im_array, n, "subif_in_im_array")) {
    optics::free_entry_lanes(e);
    return false;
  }
  return true;
}

// Clearing the pointers makes a second call on the same entry harmless, since free ignores null.
void optics::free_entry_lanes(optics_driver_intf_attr_type &e) {
  free(e.subport_array);
  free(e.subport_ifh_array);
  free(e.subport_ifspeed_array);
  free(e.subif_in_im_array);
  e.subport_array = nullptr;
  e.subport_ifh_array = e.subport_ifspeed_array = nullptr;
  e.subif_in_im_array = nullptr;
}

extern "C" optics_driver_controller_create_type *optics_create_req_alloc(uint32_t n, uint32_t ctrl) {
  auto *req = alloc_record<optics_driver_controller_create_type>(n, "optics_driver_controller_create_type");
  if (req == nullptr) return nullptr;
  if (!alloc_array(req->contr_array, n, "contr_array") ||
      !alloc_array(req->intf_attr_array, n, "intf_attr_array") ||
      !alloc_array(req->breakout_array, n, "breakout_array")) {
    // The shorter release is enough here, as no entry has per-lane arrays yet.
    optics_create_req_free(req);
    return nullptr;
  }
  const uint32_t rack = optics_get_driver_ctx()->rack;
  for (uint32_t i = 0; i < n; ++i) {
    req->contr_array[i] = ctrl;
    optics_driver_intf_attr_type &e = req->intf_attr_array[i];
    e.flag = 1;
    e.rack = (uint8_t)rack;
  }
  OPTICS_TRACE("Controller create allocated mem for %d ports\n", (int)n);
  return req;
}

namespace {
// An array shrunk to n elements; a refused shrink keeps the larger one, which stays valid.
template <typename T>
void shrink(T *&a, uint32_t n) {
  if (a == nullptr) return;
  // The old pointer is replaced only when realloc succeeds; on failure the old block is still
  // allocated and still owned by the request.
  if (void *p = realloc(a, (size_t)n * sizeof(T))) a = static_cast<T *>(p);
}
}  // namespace

// Only the arrays shrink; bulk_count is not changed here. It must be no more than n before
// optics_free_create_req walks the entries: a request made for 64 ports and trimmed to 10 has room
// for entries 0 to 9 only. Entries past n must not own per-lane arrays by then, because their
// pointers go with the room given back.
extern "C" void optics_create_req_trim(optics_driver_controller_create_type *req, uint32_t n) {
  // An n of 0 is turned away because realloc to size zero may free the block and return null,
  // which shrink would take for a refusal and keep the freed pointer.
  if (req == nullptr || n == 0) return;
  shrink(req->intf_attr_array, n);
  shrink(req->contr_array, n);
  shrink(req->breakout_array, n);
}

extern "C" void optics_create_req_free(optics_driver_controller_create_type *req) {
  if (req == nullptr) return;
  free(req->intf_attr_array);
  free(req->contr_array);
  free(req->breakout_array);
  free(req);
}

extern "C" optics_driver_controller_delete_type *optics_delete_req_alloc(uint32_t n) {
  auto *req = alloc_record<optics_driver_controller_delete_type>(n, "optics_driver_controller_delete_type");
  if (req == nullptr) return nullptr;
  // The slot array fails under the port array's name, as the port array does.
  if (!alloc_array(req->ifhandle_array, n, "ifhandle_array") ||
      !alloc_array(req->controller_num_optics_delete_type, n, "controller_num_optics_delete_type") ||
      !alloc_array(req->optics_num_optics_delete_type, n, "optics_num_optics_delete_type") ||
      !alloc_array(req->slot_num_optics_delete_type, n, "optics_num_optics_delete_type") ||
      !alloc_array(req->brkt_delete_type, n, "brkt_delete_type")) {
    // The chain stops at the first array that fails, so the later pointers are still null from the
    // zeroed record and freeing them does nothing.
    optics_free_delete_req(req);
    return nullptr;
  }
  OPTICS_TRACE("Allocated mem for controller delete for %d ports\n", (int)n);
  return req;
}

// The wrapper_bw pointer stays null from the zeroed record. A caller that fills it must use the
// malloc family, since optics_free_update_req passes it to free with the other arrays.
extern "C" optics_driver_controller_update_type *optics_update_req_alloc(uint32_t n) {
  auto *req = alloc_record<optics_driver_controller_update_type>(n, "optics_driver_controller_update_type");
  if (req == nullptr) return nullptr;
  if (!alloc_array(req->ifhandle_array, n, "ifhandle_array") ||
      !alloc_array(req->controller_state_array, n, "controller_state_array") ||
      !alloc_array(req->capabilities_array, n, "capabilities_array") ||
      !alloc_array(req->controller_num_optics_update_type, n, "controller_num_optics_update_type") ||
      !alloc_array(req->optics_num_optics_update_type, n, "optics_num_optics_update_type") ||
      !alloc_array(req->slot_num_optics_update_type, n, "slot_num_optics_update_type")) {
    optics_free_update_req(req);
    return nullptr;
  }
  OPTICS_TRACE("Allocated mem for controller update for %d ports\n", (int)n);
  return req;
}

extern "C" {

void optics_free_create_req(optics_driver_controller_create_type *req) {
  if (req == nullptr) return;
  // The entry array is null when its own allocation failed, although bulk_count already holds n.
  if (req->intf_attr_array != nullptr) {
    for (int32_t i = 0; i < req->bulk_count; ++i) {
      // The per-lane arrays go first, as the only pointers to them here lie inside the entry array
      // freed after the loop.
      optics::free_entry_lanes(req->intf_attr_array[i]);
    }
  }
  free(req->intf_attr_array);
  free(req->contr_array);
  free(req->breakout_array);
  free(req);
}

void optics_free_delete_req(optics_driver_controller_delete_type *req) {
  if (req == nullptr) return;
  free(req->ifhandle_array);
  free(req->slot_num_optics_delete_type);
  free(req->controller_num_optics_delete_type);
  free(req->optics_num_optics_delete_type);
  free(req->brkt_delete_type);
  free(req);
}

void optics_free_update_req(optics_driver_controller_update_type *req) {
  if (req == nullptr) return;
  free(req->ifhandle_array);
  free(req->controller_state_array);
  free(req->capabilities_array);
  free(req->slot_num_optics_update_type);
  free(req->controller_num_optics_update_type);
  free(req->optics_num_optics_update_type);
  free(req->wrapper_bw);
  free(req);
}

}  // extern "C"
