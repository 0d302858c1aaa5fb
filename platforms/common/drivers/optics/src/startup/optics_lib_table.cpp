// The client library's callback table: each slot's handler lives with the part that owns its work.
#include "optics_lib_table.h"

#include "optics_core.h"
#include "optics_ctrl_replay.h"
#include "optics_events.h"
#include "optics_queue.h"

extern "C" {

// Fills the client library's callback table with handlers that mostly live elsewhere; the one
// defined here passes a replay request on to optics_controllers_replay and hands back its result,
// tracing a failure.
int optics_replay_interfaces_cb(void) {
  const int rc = optics_controllers_replay();
  if (rc != 0) OPTICS_TRACE("Controllers replay failed\n");
  return rc;
}

void optics_driver_lib_callbacks_init(optics_driver_lib_callbacks *table) {
  if (table == nullptr) {
    OPTICS_TRACE_ERROR("Null fn ptr in init callback\n");
    return;
  }
  // Only the slots named here are assigned, so the table's other slots keep what the caller had in
  // them; a table not cleared beforehand still holds its old values there.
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
