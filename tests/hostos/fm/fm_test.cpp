// The fault manager stand-in: registration records, local ids, soak times, the fault set and its injections.
#include <gtest/gtest.h>

#include <cstring>

#include "hostos/common/ctl.h"
#include "hostos/sim/fm/fm_ctl.h"
#include "hostos_test.h"

namespace {

class FmTest : public lctest::HostosTest {};

TEST_F(FmTest, LocalIdsAreStablePerPairAndNeverZero) {
  const uint32_t a = fm_lib_create_local_fault_id(50, 21);
  const uint32_t b = fm_lib_create_local_fault_id(50, 22);
  EXPECT_NE(0u, a);
  EXPECT_NE(0u, b);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, fm_lib_create_local_fault_id(50, 21));
  EXPECT_EQ(a, hostos_fm_local_id(50, 21));
  EXPECT_EQ(0u, hostos_fm_local_id(51, 21));
  // The last two arguments are how many matching calls to let through and how many to fail after
  // them, so 0 and 1 hit just the next call for this pair. The error value 1 does not reach the
  // caller, who sees id 0.
  hostos_fm_ctl_fail(HOSTOS_FM_OP_CREATE_LOCAL_FAULT_ID, HOSTOS_FM_KEY(50, 23), 1, 0, 1);
  EXPECT_EQ(0u, fm_lib_create_local_fault_id(50, 23)) << "injected: no id";
  EXPECT_NE(0u, fm_lib_create_local_fault_id(50, 23)) << "once only";
  EXPECT_EQ(22, fm_lib_set_fault_time(nullptr, 999, 1, 2, 3)) << "unknown local id";
}

TEST_F(FmTest, DeclarationsBuildTheFaultSet) {
  const uint32_t id = fm_lib_create_local_fault_id(50, 21);
  fm_fault_data d;
  // The junk fill proves that the initialisation writes the defaults itself; the object kind and
  // number go in before it because it keeps them.
  memset(&d, 0xee, sizeof d);
  d.obj_kind = 4;
  const uint32_t ctrl = 7;
  memcpy(d.obj_num, &ctrl, 4);
  fm_lib_fault_data_init(&d);
  EXPECT_EQ(4, d.obj_kind) << "kept by the initialisation";
  EXPECT_EQ(0, memcmp(d.obj_num, &ctrl, 4));
  EXPECT_EQ((uint32_t)FM_QUAL_DEFAULT, d.qualification);
  EXPECT_EQ(nullptr, d.long_name);
  d.action = FM_FAULT_RAISE;
  d.time = 99;
  EXPECT_EQ(22, fm_lib_fault_declare(nullptr, id, &d)) << "no owner object id yet";
  morl_eid_elem tail{};
  tail.type = 10;
  tail.index = 5;
  morl_eid owner{};
  owner.slot = 3;
  owner.elem = &tail;
  owner.elem_count = 1;
  ASSERT_EQ(0, fm_lib_set_owner_comp_object_id(nullptr, &owner));
  ASSERT_EQ(0, fm_lib_fault_declare(nullptr, id, &d));
  hostos_fm_fault f{};
  // The key is the pair 50 and 21, then slot 3, type 10 and index 5 from the owner set above. The
  // result is 1 for raised, 0 for cleared and -1 for a key never declared, as index 6 shows below.
  EXPECT_EQ(1, hostos_fm_fault_state(50, 21, 0, 3, 10, 5, &f));
  EXPECT_EQ(99u, f.time);
  EXPECT_EQ(7u, f.obj_num);
  EXPECT_EQ(1u, hostos_fm_raised_count());
  d.action = FM_FAULT_CLEAR;
  ASSERT_EQ(0, fm_lib_fault_declare(nullptr, id, &d));
  EXPECT_EQ(0, hostos_fm_fault_state(50, 21, 0, 3, 10, 5, nullptr));
  EXPECT_EQ(-1, hostos_fm_fault_state(50, 21, 0, 3, 10, 6, nullptr));
  EXPECT_EQ(0u, hostos_fm_raised_count());
  // Counts accepted declarations, not faults: the raise and the clear make two, and the one
  // refused for want of an owner is left out.
  EXPECT_EQ(2u, hostos_fm_declared_count());
  EXPECT_EQ(22, fm_lib_fault_declare(nullptr, 12345, &d)) << "unknown local id";
  d.action = 3;
  EXPECT_EQ(22, fm_lib_fault_declare(nullptr, id, &d));

  hostos_fm_ctl_refuse_null_handle(1);
  // The action must be valid again, or the 22 below could come from the bad action instead of the
  // null handle.
  d.action = FM_FAULT_RAISE;
  EXPECT_EQ(22, fm_lib_fault_declare(nullptr, id, &d));
  hostos_fm_ctl_fail(HOSTOS_FM_OP_DECLARE, HOSTOS_FM_KEY(50, 21), 0x55, 1, 2);
  fm_handle_t h = reinterpret_cast<fm_handle_t>(0x1);
  EXPECT_EQ(0, fm_lib_fault_declare(h, id, &d)) << "skipped";
  EXPECT_EQ(0x55, fm_lib_fault_declare(h, id, &d));
  EXPECT_EQ(0x55, fm_lib_fault_declare(h, id, &d));
  EXPECT_EQ(0, fm_lib_fault_declare(h, id, &d));

  // The reset also forgets the owner object id, so a declaration after it would need a new one.
  hostos_ctl_reset_all();
  EXPECT_EQ(0u, hostos_fm_declared_count());
  EXPECT_EQ(0u, hostos_fm_local_id(50, 21));
  EXPECT_EQ(0u, hostos_fm_ctl_calls(HOSTOS_FM_OP_DECLARE));
  EXPECT_EQ(2, hostos_fm_owner_last(nullptr, nullptr));
}

TEST_F(FmTest, RegistrationRecordsTheProcessState) {
  fm_lib_init_info info;
  fm_lib_init_info_init(&info);
  snprintf(info.short_name, sizeof info.short_name, "%s", "opt");
  info.instance = 3;
  fm_handle_t h = nullptr;
  ASSERT_EQ(0, fm_lib_register("optics_fm.xml", &info, &h));
  EXPECT_NE(nullptr, h);
  ASSERT_EQ(0, fm_lib_set_my_location(h, "0/3/CPU0"));
  ASSERT_EQ(0, fm_lib_local_vm_ip_update(0x7f000304));
  ASSERT_EQ(0, fm_lib_set_owner_comp_ha_role(h, 2));
  // The refused role must leave the stored one alone: the record below still holds 2.
  EXPECT_EQ(22, fm_lib_set_owner_comp_ha_role(h, 3));
  ASSERT_EQ(0, fm_lib_fault_report_resync(h, 1));
  hostos_fm_registration r{};
  ASSERT_EQ(0, hostos_fm_registration_get(0, &r));
  EXPECT_STREQ("optics_fm.xml", r.def_file);
  EXPECT_STREQ("opt", r.short_name);
  EXPECT_STREQ("0/3/CPU0", r.location);
  EXPECT_EQ(0x7f000304u, r.vm_ip);
  EXPECT_EQ(2, r.ha_role);
  EXPECT_EQ(3, r.instance);
  EXPECT_EQ(h, r.handle);
  EXPECT_EQ(2, hostos_fm_registration_get(1, &r));
  int marks[2] = {};
  EXPECT_EQ(1u, hostos_fm_resync_marks(marks, 2));
  EXPECT_EQ(1, marks[0]);
  EXPECT_EQ(2, hostos_fm_call_tag_cb(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
      << "no tag callback registered";
}

}  // namespace
