// Deep copies of the three controller request records: every array the copy's own, every value carried, and
// nothing left allocated once the receiver frees the copy (checked by the leak sanitizer of the asan build).
#include <gtest/gtest.h>

#include "../iclient_support/iclient_fixture.h"

namespace iclient {
namespace {

// Two entries cover both shapes of a request: entry 0 has no lanes and must come out with null
// lane arrays, entry 1 has four lanes and must come out with four arrays of its own. Values set
// after make_create are written before the copy is taken, so each expectation below reads what the
// copy carried over.
TEST(RequestCopy, CreateCopyIsDeepAndComplete) {
  // The trailing 186 and 6 are read back below as intf_type and op_type.
  auto *src = make_create({{.flag = 1, .rack = 1, .slot = 2, .instance = 3, .port = 4, .speed = 100000000},
                           {.flag = 2, .slot = 2, .port = 5, .speed = 25000000, .lanes = {0, 1, 2, 3}, .parent_ifh = 9}},
                          186, 6);
  int verify = 0, sysdb = 0;
  // With two entries, index 1 is the last element, so a copy that took only the first element of
  // these arrays would show here.
  src->contr_array[1] = 7;
  src->breakout_array[1] = 5;
  src->is_resync = 1;
  src->rollback_flag = 1;
  src->resync_end_send = 1;
  src->wrapper_bw = 11;
  src->payload_bw = 12;
  // Both pointers refer to locals of this test. The copy is expected to hold the same addresses,
  // so what they point to is shared and belongs to neither record.
  src->verify_info = &verify;
  src->sysdb_info = &sysdb;
  src->intf_attr_array[0].ifh = 0x77;
  src->intf_attr_array[0].ifspeed = 5;
  src->intf_attr_array[0].in_im = 1;
  src->intf_attr_array[0].capabilities.speed = 400000000;
  src->intf_attr_array[0].init_data.f8 = 1;
  // Presence is kept in a bit apart from the value, so assigning f8 does not mark it; the copy is
  // checked for this bit.
  vexl_set(src->intf_attr_array[0].init_data.vexl_present, vexl_optics_icpe_intf_init_data__bit_f8);
  src->intf_attr_array[1].subport_ifh_array[2] = 0x102;
  src->intf_attr_array[1].subif_in_im_array[3] = 1;

  optics_driver_controller_create_type *c = optics_copy_controller_create(src);
  // Fatal, because everything after it dereferences the copy.
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(2, c->bulk_count);
  EXPECT_EQ(186u, c->intf_type);
  EXPECT_EQ(6u, c->op_type);
  EXPECT_EQ(1u, c->is_resync);
  EXPECT_EQ(1u, c->rollback_flag);
  EXPECT_EQ(1, c->resync_end_send);
  EXPECT_EQ(11u, c->wrapper_bw);
  EXPECT_EQ(12u, c->payload_bw);
  EXPECT_EQ(&verify, c->verify_info);
  EXPECT_EQ(&sysdb, c->sysdb_info);
  EXPECT_NE(src->intf_attr_array, c->intf_attr_array);
  EXPECT_NE(src->contr_array, c->contr_array);
  EXPECT_EQ(7u, c->contr_array[1]);
  EXPECT_EQ(5u, c->breakout_array[1]);
  const optics_driver_intf_attr_type &e0 = c->intf_attr_array[0];
  EXPECT_EQ(1, e0.rack);
  EXPECT_EQ(2, e0.slot);
  EXPECT_EQ(3, e0.instance);
  EXPECT_EQ(4, e0.port);
  EXPECT_EQ(100000000, e0.speed);
  EXPECT_EQ(0x77u, e0.ifh);
  EXPECT_EQ(5u, e0.ifspeed);
  EXPECT_EQ(1, e0.in_im);
  EXPECT_EQ(400000000u, e0.capabilities.speed);
  EXPECT_TRUE(vexl_has(e0.init_data.vexl_present, vexl_optics_icpe_intf_init_data__bit_f8));
  EXPECT_EQ(nullptr, e0.subport_array) << "no lanes, no lane arrays";
  EXPECT_EQ(nullptr, e0.subport_ifh_array);
  EXPECT_EQ(nullptr, e0.subport_ifspeed_array);
  EXPECT_EQ(nullptr, e0.subif_in_im_array);
  const optics_driver_intf_attr_type &e1 = c->intf_attr_array[1];
  // Fatal as well: the lane arrays are indexed up to 3 below, which is in range only with four
  // lanes.
  ASSERT_EQ(4, e1.subport_count);
  EXPECT_NE(src->intf_attr_array[1].subport_array, e1.subport_array);
  EXPECT_EQ(3, e1.subport_array[3]);
  EXPECT_EQ(0x102u, e1.subport_ifh_array[2]);
  EXPECT_EQ(1, e1.subif_in_im_array[3]);
  EXPECT_EQ(9u, e1.parent_ifh);
  // The copy is independent: the manager may free its request at once.
  free_create(src);
  // The source is already gone, so a lane array shared with it would make this write a use after
  // free, and freeing the copy would release it twice.
  c->intf_attr_array[1].subport_ifh_array[0] = 1;
  free_create(c);
}

TEST(RequestCopy, DeleteCopyIsDeepAndComplete) {
  int verify = 0;
  auto *src = make_delete({0x10, 0x11, 0x12}, 7, 186, &verify);
  src->rollback_flag = 1;
  src->extra_arg1 = 44;
  src->is_port_mode_chg = 1;
  // Each array gets a different value at a different index (3 at 2, 4 at 1, 5 at 0), so arrays
  // swapped or cut short in the copy are noticed.
  src->slot_num_optics_delete_type[2] = 3;
  src->controller_num_optics_delete_type[1] = 4;
  src->brkt_delete_type[0] = 5;
  optics_driver_controller_delete_type *c = optics_copy_controller_delete(src);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(3, c->bulk_count);
  EXPECT_EQ(7u, c->op_type);
  EXPECT_EQ(186u, c->intf_type);
  EXPECT_EQ(1u, c->rollback_flag);
  EXPECT_EQ(&verify, c->verify_info);
  EXPECT_EQ(44u, c->extra_arg1);
  EXPECT_EQ(1u, c->is_port_mode_chg);
  EXPECT_NE(src->ifhandle_array, c->ifhandle_array);
  // Compares all three handles at once, in order.
  EXPECT_EQ((std::vector<uint32_t>{0x10, 0x11, 0x12}), std::vector<uint32_t>(c->ifhandle_array, c->ifhandle_array + 3));
  EXPECT_EQ(3u, c->slot_num_optics_delete_type[2]);
  EXPECT_EQ(4u, c->controller_num_optics_delete_type[1]);
  // Not set in this test, so the expected 2 has to come with the record from make_delete.
  EXPECT_EQ(2u, c->optics_num_optics_delete_type[2]);
  EXPECT_EQ(5u, c->brkt_delete_type[0]);
  free_delete(src);
  free_delete(c);
}

TEST(RequestCopy, UpdateCopyCarriesWrapperBandwidthOnlyWhenValid) {
  for (uint32_t valid : {0u, 1u}) {
    SCOPED_TRACE(valid);
    auto *src = make_update({0x20, 0x21});
    // Allocated in both rounds, one element per handle. With valid 0 the copy's null pointer
    // therefore follows from the flag and not from an absent source array.
    src->wrapper_bw = static_cast<uint32_t *>(std::calloc(2, sizeof(uint32_t)));
    src->wrapper_bw[1] = 99;
    src->wrapper_bw_valid = valid;
    src->state_valid = 1;
    src->capabilities_valid = 1;
    src->speed_chg = 1;
    src->media_type_chg = 1;
    src->is_port_mode_chg = 1;
    src->extra_arg1 = 3;
    src->op_type = 8;
    src->controller_state_array[1] = 1;
    src->capabilities_array[1].f2 = 6;
    optics_driver_controller_update_type *c = optics_copy_controller_update(src);
    ASSERT_NE(nullptr, c);
    // Valid 0 expects null, valid 1 expects an array; the flag itself is carried either way.
    EXPECT_EQ(valid != 0, c->wrapper_bw != nullptr);
    if (valid != 0) {
      EXPECT_NE(src->wrapper_bw, c->wrapper_bw);
      EXPECT_EQ(99u, c->wrapper_bw[1]);
    }
    EXPECT_EQ(valid, c->wrapper_bw_valid);
    EXPECT_EQ(1u, c->state_valid);
    EXPECT_EQ(1u, c->capabilities_valid);
    EXPECT_EQ(1u, c->speed_chg);
    EXPECT_EQ(1u, c->media_type_chg);
    EXPECT_EQ(1u, c->is_port_mode_chg);
    EXPECT_EQ(3u, c->extra_arg1);
    EXPECT_EQ(8u, c->op_type);
    EXPECT_EQ(1u, c->controller_state_array[1]);
    EXPECT_NE(src->capabilities_array, c->capabilities_array);
    EXPECT_EQ(6, c->capabilities_array[1].f2);
    EXPECT_EQ(0x21u, c->ifhandle_array[1]);
    // Freed within each round. In the round with valid 0, free_update gets a source that still has
    // its wrapper_bw array and a copy whose pointer is null.
    free_update(src);
    free_update(c);
  }
}

// A null request is a permitted input for all three copy functions and gives null back instead of
// an empty record.
TEST(RequestCopy, NullRequestCopiesToNull) {
  EXPECT_EQ(nullptr, optics_copy_controller_create(nullptr));
  EXPECT_EQ(nullptr, optics_copy_controller_delete(nullptr));
  EXPECT_EQ(nullptr, optics_copy_controller_update(nullptr));
}

}  // namespace
}  // namespace iclient
