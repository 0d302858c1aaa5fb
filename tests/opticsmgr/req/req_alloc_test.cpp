// Request records the queue builds: sized, zeroed and stamped as the client library expects, nothing for n 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "optics_queue.h"
#include "tests/opticsmgr/support/opticsmgr_test.h"

namespace {

// The comma fold frees the pointers from left to right. A call may name a record together with its
// own arrays, because the array pointers are read as arguments before the first free runs.
template <class... P>
void free_all(P *...p) {
  (free(p), ...);
}

class ReqAllocTest : public optest::OpticsMgrTest {};

TEST_F(ReqAllocTest, NothingForNoPorts) {
  // A count of zero yields a null pointer and not an empty record, so a caller must test the
  // result before it touches an array.
  EXPECT_EQ(optics_create_req_alloc(0, 3), nullptr);
  EXPECT_EQ(optics_delete_req_alloc(0), nullptr);
  EXPECT_EQ(optics_update_req_alloc(0), nullptr);
  // Freeing null must be accepted, since that is what an allocation for no ports returns.
  optics_create_req_free(nullptr);
  for (const std::string &line : optest::trace_lines("optics")) EXPECT_EQ(line.find("Allocated"), std::string::npos);
}

TEST_F(ReqAllocTest, CreateEntriesNameTheControllerAndRack) {
  // The rack is set before the allocation because the entries are stamped from the context at that
  // moment. The controller number comes from the second argument, 5 here, and is repeated for
  // every port.
  ctx_->rack = 7;
  optics_driver_controller_create_type *req = optics_create_req_alloc(3, 5);
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->bulk_count, 3);
  EXPECT_EQ(req->is_resync, 0u);
  EXPECT_EQ(req->rollback_flag, 0u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(req->contr_array[i], 5u);
    EXPECT_EQ(req->breakout_array[i], 0u);
    const optics_driver_intf_attr_type &e = req->intf_attr_array[i];
    // A new entry already carries flag 1, with no subports and null arrays. Filling it in for a
    // breakout later turns the flag into 2.
    EXPECT_EQ(e.flag, 1);
    EXPECT_EQ(e.rack, 7);
    EXPECT_EQ(e.instance, 0);
    EXPECT_EQ(e.subport_count, 0);
    EXPECT_EQ(e.subport_array, nullptr);
    EXPECT_EQ(e.subif_in_im_array, nullptr);
    EXPECT_EQ(e.in_im, 0);
  }
  EXPECT_TRUE(optest::has_trace_line("optics", "Controller create allocated mem for 3 ports"));
  // A create record has its own release function, while the delete and update records in the next
  // case are taken apart by hand.
  optics_create_req_free(req);
}

TEST_F(ReqAllocTest, DeleteAndUpdateArraysAreZeroedForEveryPort) {
  optics_driver_controller_delete_type *del = optics_delete_req_alloc(4);
  ASSERT_NE(del, nullptr);
  EXPECT_EQ(del->bulk_count, 4);
  EXPECT_EQ(del->rollback_flag, 0u);
  for (int i = 0; i < 4; ++i) {
    // The OR of the five elements is zero only when each of them is zero, so one comparison covers
    // all arrays at this index.
    EXPECT_EQ(del->ifhandle_array[i] | del->controller_num_optics_delete_type[i] |
                  del->optics_num_optics_delete_type[i] | del->slot_num_optics_delete_type[i] | del->brkt_delete_type[i],
              0u);
  }
  optics_driver_controller_update_type *upd = optics_update_req_alloc(2);
  ASSERT_NE(upd, nullptr);
  EXPECT_EQ(upd->bulk_count, 2);
  EXPECT_EQ(upd->wrapper_bw, nullptr);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(upd->ifhandle_array[i] | upd->controller_state_array[i] | upd->controller_num_optics_update_type[i] |
                  upd->optics_num_optics_update_type[i] | upd->slot_num_optics_update_type[i],
              0u);
    const vexl_optics_icpe_intf_capabilities_data zero{};
    // The capabilities are compared byte for byte, so padding between the fields has to be zero as
    // well.
    EXPECT_EQ(memcmp(&upd->capabilities_array[i], &zero, sizeof zero), 0);
  }
  EXPECT_TRUE(optest::has_trace_line("optics", "Allocated mem for controller delete for 4 ports"));
  EXPECT_TRUE(optest::has_trace_line("optics", "Allocated mem for controller update for 2 ports"));
  // Each array is an allocation of its own and has to be freed along with the record. An array
  // added to the record has to be added here too, or the test leaks it.
  free_all(del->ifhandle_array, del->controller_num_optics_delete_type, del->optics_num_optics_delete_type,
           del->slot_num_optics_delete_type, del->brkt_delete_type, del);
  // The wrapper_bw pointer is not in this list because the allocation leaves it null, as checked
  // above.
  free_all(upd->ifhandle_array, upd->controller_state_array, upd->capabilities_array,
           upd->controller_num_optics_update_type, upd->optics_num_optics_update_type, upd->slot_num_optics_update_type,
           upd);
}

}  // namespace
