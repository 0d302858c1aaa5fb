// The manager's callback table for the optics client library.
//
// The create, delete and update completions live in their own sources (optics_create_done.cpp,
// optics_delete_done.cpp, optics_update_done.cpp). STAND-IN handlers: the hardware-information and replay handlers
// are built with the port operations; until then each traces what arrived. Those sources replace the handlers
// here, not the table fill.
#include <stdlib.h>

#include "optics_core.h"
#include "optics_lib_callbacks.h"
#include "optics_req.h"

extern "C" {

// Releases a create request with everything it owns; null is accepted. The request and its arrays
// must come from malloc or its relatives, and no pointer into them may be used afterwards.
void optics_free_create_req(optics_driver_controller_create_type *req) {
  if (req == nullptr) return;
  if (req->intf_attr_array != nullptr) {
    // The lanes belong to the entries, so they go before the array that holds them. bulk_count
    // must not exceed the number of entries in that array.
    for (int32_t i = 0; i < req->bulk_count; ++i) {
      optics::free_entry_lanes(req->intf_attr_array[i]);
    }
  }
  // The arrays may be null, for example in a partly built request, since free ignores null.
  free(req->intf_attr_array);
  free(req->contr_array);
  free(req->breakout_array);
  free(req);
}

// Same ownership rule as for create requests, but the entries own nothing that is freed here, so
// the arrays go directly.
void optics_free_delete_req(optics_driver_controller_delete_type *req) {
  if (req == nullptr) return;
  free(req->ifhandle_array);
  free(req->slot_num_optics_delete_type);
  free(req->controller_num_optics_delete_type);
  free(req->optics_num_optics_delete_type);
  free(req->brkt_delete_type);
  free(req);
}

// Counterpart for update requests; an array added to the request type also needs its free here.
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

// Returns 0 without looking at the handles, settings or masks; only the count is traced.
int optics_update_hw_info_cb(uint32_t count, uint32_t *ifhandles, void *settings, uint64_t *masks) {
  (void)ifhandles;
  (void)settings;
  (void)masks;
  OPTICS_TRACE("Set hw info for %u interface(s)\n", count);
  return 0;
}

void optics_retrieve_hw_info_cb(uint32_t count, uint32_t *ifhandles, void *records) {
  (void)ifhandles;
  (void)records;
  OPTICS_TRACE("Get hw info for %u interface(s)\n", count);
}

int optics_update_ready_cb(uint32_t value) {
  OPTICS_TRACE("Update ready done for %d\n", (int)value);
  return 0;
}

int optics_replay_interfaces_cb(void) {
  OPTICS_TRACE("Replay of interfaces asked\n");
  return 0;
}

// Takes the handles first and the count second, the reverse of the hardware-information handlers.
void optics_update_controller_state_cb(uint32_t *ifhandles, uint32_t count) {
  (void)ifhandles;
  OPTICS_TRACE("Controller state update for %u interface(s)\n", count);
}

// Only the low byte of port and instance is shown, so a port value of 0x105 is traced as 5; the
// slot is shown in full.
void optics_skip_intf_creation_done_cb(uint32_t slot, uint32_t port, uint32_t instance) {
  OPTICS_TRACE("Skip interface creation done: slot %u port %u instance %u\n", slot, port & 0xffu, instance & 0xffu);
}

// names points to rows of OPTICS_IFNAME_SIZE characters; neither it nor the handles are read here.
int optics_controller_ready_cb(uint32_t count, uint32_t *ifhandles, char (*names)[OPTICS_IFNAME_SIZE]) {
  (void)ifhandles;
  (void)names;
  OPTICS_TRACE("Controller ready info for %u interface(s)\n", count);
  return 0;
}

// The six pointer-sized arguments are ignored and 0 is returned without a trace.
int optics_controller_delete_from_ea_cb(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return 0; }

void optics_trig_hw_action_cb(uint32_t count, uint32_t *ifhandles, uint32_t count2) {
  (void)ifhandles;
  OPTICS_TRACE("Hardware action for %u interface(s), %u\n", count, count2);
}

// Fills the caller's table by plain assignment. A null table is traced and nothing is returned, so
// the caller gets no error code. Members not assigned here keep the value they had.
void optics_driver_lib_callbacks_init(optics_driver_lib_callbacks *table) {
  if (table == nullptr) {
    OPTICS_TRACE_ERROR("Null fn ptr in init callback\n");
    return;
  }
  // These three completions are defined in their own sources; the handlers assigned after them are
  // the ones above.
  table->create_done = optics_driver_controller_create_done;
  table->delete_done = optics_controller_delete_done_cb;
  table->update_done = optics_controller_update_done_cb;
  table->set_hw_info = optics_update_hw_info_cb;
  table->get_hw_info = optics_retrieve_hw_info_cb;
  table->update_ready = optics_update_ready_cb;
  table->replay_interfaces = optics_replay_interfaces_cb;
  table->controller_state_update = optics_update_controller_state_cb;
  table->skip_intf_creation_done = optics_skip_intf_creation_done_cb;
  table->set_controller_ready_info = optics_controller_ready_cb;
  table->controller_delete_from_ea = optics_controller_delete_from_ea_cb;
  table->trig_hw_action = optics_trig_hw_action_cb;
}

}  // extern "C"
