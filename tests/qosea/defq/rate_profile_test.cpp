// Rate profiles behind the queues of a TM port: the eight defaults, sharing of equal profiles, replacement of one
// COS and the reads of the show code, asserted on the profiles the NPU object store holds.
#include <stdint.h>
#include <string.h>

#include "defq_fixture.h"
#include "qosea_lock.h"
#include "qosea_rate_profile.h"

namespace rate_profile_test {

namespace {

using namespace defqtest;

// Checks how queue limits become rate profile objects that classes and ports share by reference
// count. A port create takes one use per class, an update moves one class to another profile, and
// a profile disappears when its last use is released. The cases read the handle from the port,
// then the key and use count behind it, so both sharing and leaks show up.
class RateProfile : public DefqTest {
 protected:
  // The speed is in kbps and decides the default queue sizes of the port.
  static void make_port(uint32_t ifh, uint32_t speed) {
    dpa_qosea_voq_create_req req = request(ifh, speed);
    uint32_t voq = 0, conn = 0;
    ASSERT_EQ(dpa_qosea_default_queue_create(&req, &voq, &conn, 0, 1), 0u);
  }
};

TEST_F(RateProfile, DefaultProfilesOfANewPort) {
  // Both lengths are set before the port exists, since the create works out the sizes from them.
  ASSERT_EQ(hostos_syspro_set("qosea_get_default_queue_len_ms", 10), 0);
  ASSERT_EQ(hostos_syspro_set("qosea_get_prio_default_queue_len_ms", 5), 0);
  make_port(kMain, 100000000);
  const uint64_t h0 = ref(kMain, 0);
  for (uint32_t cos = 0; cos < 7; ++cos) EXPECT_EQ(ref(kMain, cos), h0) << cos;  // one shared profile
  const dpa_tmrateprofile_key k0 = profile_key(h0);
  // 100000000 kbps for 10 ms is 1000000000 bits, or 125000000 bytes; class 7 with 5 ms gets half,
  // 62500000.
  EXPECT_EQ(k0.max_byte, 125000000u);
  // One descriptor stands for 256 bytes, hence the shift by 8.
  EXPECT_EQ(k0.max_desc, 125000000u >> 8);
  EXPECT_EQ(k0.min_byte, 0u);
  EXPECT_EQ(k0.cos, 0u);
  EXPECT_EQ(profile_uses(h0), 7u);
  const dpa_tmrateprofile_key k7 = profile_key(ref(kMain, 7));
  EXPECT_EQ(k7.max_byte, 62500000u);
  EXPECT_EQ(k7.cos, 0u);
  EXPECT_EQ(tm_count("tmrateprofile"), 2u);
  intf_rate_profile out;
  memset(&out, 0, sizeof out);
  // A mark that shows the read does not fill in cos.
  out.cos = 99;
  ASSERT_EQ(dpa_qosea_rate_profile_get(kMain, 0, 0, 0, 3, &out), 0u);
  EXPECT_EQ(out.max_byte, 125000000u);
  EXPECT_EQ(out.max_desc, 125000000u >> 8);
  EXPECT_EQ(out.port_speed, 100000000u);
  EXPECT_EQ(out.cos, 99u);  // left as it was
  ASSERT_EQ(dpa_qosea_default_queue_del(kMain, 0, 0, 0, 1), 0u);
  EXPECT_EQ(tm_count("tmrateprofile"), 0u);
}

// With equal sizes class 7 would share the profile of the others. The option puts 7 into the key's
// cos, and that difference alone makes it a separate object.
TEST_F(RateProfile, TheUniqueTc7OptionGivesCos7ItsOwnProfile) {
  ASSERT_EQ(hostos_syspro_set("qosea_get_create_unique_tc7_cgm_profile", 1), 0);
  make_port(kMain, 10000);
  make_port(kMain2, 10000);
  const uint64_t h0 = ref(kMain, 0), h7 = ref(kMain, 7);
  EXPECT_NE(h0, h7);
  EXPECT_EQ(profile_key(h7).cos, 7u);
  EXPECT_EQ(profile_key(h7).max_byte, profile_key(h0).max_byte);
  // Equal profiles of two ports are one object with two users each.
  EXPECT_EQ(ref(kMain2, 7), h7);
  EXPECT_EQ(profile_uses(h7), 2u);
  // Seven classes on each of two ports.
  EXPECT_EQ(profile_uses(h0), 14u);
  ASSERT_EQ(dpa_qosea_default_queue_del(kMain2, 0, 0, 0, 1), 0u);
  EXPECT_EQ(profile_uses(h7), 1u);
  EXPECT_EQ(profile_uses(h0), 7u);
}

// Class 2 moves to a profile of its own and then back to the default size. The argument before the
// record chooses between them: 0 applies the record, 1 ignores its values and uses the default.
TEST_F(RateProfile, AReplacementGetsAtLeast512DescriptorsAndReleasesTheOld) {
  make_port(kMain, 10000);
  const uint64_t old = ref(kMain, 2);
  intf_rate_profile rec;
  memset(&rec, 0, sizeof rec);
  rec.max_byte = 100 * 256;  // 100 descriptors
  rec.wred_array[1] = {1000, 20000, 7};
  rec.ecn = 1;
  ASSERT_EQ(dpa_qosea_intf_rate_profile_update_cosq(kMain, 0, 0, 0, 2, 0, rec), 0u);
  const uint64_t now = ref(kMain, 2);
  ASSERT_NE(now, old);
  const dpa_tmrateprofile_key k = profile_key(now);
  // 25600 bytes are 100 descriptors at 256 bytes each, raised to the floor of 512; the byte limit
  // is not raised with them.
  EXPECT_EQ(k.max_desc, 512u);
  EXPECT_EQ(k.max_byte, 25600u);
  EXPECT_EQ(k.ecn, 1u);
  EXPECT_EQ(profile_uses(old), 7u);  // COS 0-7 shared it (equal default lengths)
  intf_rate_profile got;
  memset(&got, 0, sizeof got);
  ASSERT_EQ(dpa_qosea_rate_profile_get(kMain, 0, 0, 0, 2, &got), 0u);
  EXPECT_EQ(got.wred_array[1].max_threshold, 20000u);
  EXPECT_EQ(got.port_speed, 10000u);
  // The programmed read differs where the hardware does.
  const dpa_tmrateprofile_key pk = profile_key(now);
  // Differs from the configured 25600, so the result shows which of the two values the read
  // returned.
  const uint32_t hw = 30000;
  ASSERT_EQ(hostos_npuobj_ctl_set_hw(tm_table("tmrateprofile"), &pk, sizeof pk, "hw_max_byte", 0, &hw, sizeof hw), 0);
  ASSERT_EQ(dpa_qosea_hw_rate_profile_get(kMain, 0, 0, 0, 2, &got), 0u);
  EXPECT_EQ(got.max_byte, 30000u);
  // Back to the default size: the replacement's descriptor floor applies to it too, so it is a profile of its own
  // and the replaced one is gone.
  ASSERT_EQ(dpa_qosea_intf_rate_profile_update_cosq(kMain, 0, 0, 0, 2, 1, rec), 0u);
  const dpa_tmrateprofile_key back = profile_key(ref(kMain, 2));
  EXPECT_EQ(back.max_byte, profile_key(old).max_byte);
  EXPECT_EQ(back.max_desc, 512u);
  EXPECT_EQ(back.ecn, 0u);
  // Class 2 did not rejoin its old profile, because 512 descriptors make a different key, so the
  // old one still has seven users.
  EXPECT_EQ(profile_uses(old), 7u);
  EXPECT_EQ(profile_uses(now), 0u);
  EXPECT_EQ(tm_count("tmrateprofile"), 2u);
}

// The new profile is created before the port is pointed at it. When that update fails, the new one
// must be released and the old one must keep all eight uses.
TEST_F(RateProfile, AFailedPortUpdateKeepsTheOldProfile) {
  make_port(kMain, 10000);
  const uint64_t old = ref(kMain, 4);
  const size_t profiles = tm_count("tmrateprofile");
  fail("tmport", HOSTOS_NPUOBJ_UPDATE, port_key(kMain), 0x4f9c2400u);
  intf_rate_profile rec;
  memset(&rec, 0, sizeof rec);
  rec.max_byte = 50000;
  EXPECT_EQ(dpa_qosea_intf_rate_profile_update_cosq(kMain, 0, 0, 0, 4, 0, rec), 0x4f9c2400u);
  EXPECT_EQ(ref(kMain, 4), old);
  EXPECT_EQ(profile_uses(old), 8u);
  EXPECT_EQ(tm_count("tmrateprofile"), profiles);
}

TEST_F(RateProfile, ProfileCreateAnswers) {
  intf_rate_profile rec;
  memset(&rec, 0, sizeof rec);
  rec.max_byte = 4096;
  rec.port_speed = 1000;
  uint64_t h = 0;
  ASSERT_EQ(dpa_qosea_rate_prof_create(&h, rec), 0u);
  EXPECT_NE(h, 0u);
  uint64_t again = 0;
  ASSERT_EQ(dpa_qosea_rate_prof_create(&again, rec), 0u);  // equal profiles: one handle
  EXPECT_EQ(again, h);
  EXPECT_EQ(profile_uses(h), 2u);
  rec.max_byte = 8192;
  const dpa_tmrateprofile_key k = dpa_qosea_rate_prof_key(rec);
  fail("tmrateprofile", HOSTOS_NPUOBJ_CREATE, k, 0x4f90ce1cu);
  uint64_t none = 0;
  // The store's 0x4f90ce1c reaches the caller as 0x4f9af400, and the handle stays 0.
  EXPECT_EQ(dpa_qosea_rate_prof_create(&none, rec), 0x4f9af400u);
  EXPECT_EQ(none, 0u);
  // Handle 0 means no profile, and deleting it succeeds without effect.
  EXPECT_EQ(dpa_qosea_rate_prof_delete(0), 0u);
  EXPECT_EQ(dpa_qosea_rate_prof_delete(h), 0u);
  // Two creates took two uses, so the second delete removes the object and a third one fails.
  EXPECT_EQ(dpa_qosea_rate_prof_delete(h), 0u);
  EXPECT_EQ(tm_count("tmrateprofile"), 0u);
  EXPECT_NE(dpa_qosea_rate_prof_delete(h), 0u);
}

TEST_F(RateProfile, AFailedDefaultProfileReleasesThoseMade) {
  // Gives class 7 a key of its own, so the armed failure hits that class and not the profile
  // shared by classes 0 to 6.
  ASSERT_EQ(hostos_syspro_set("qosea_get_create_unique_tc7_cgm_profile", 1), 0);
  intf_rate_profile r7;
  memset(&r7, 0, sizeof r7);
  // The failure matches on the exact key, so size, descriptors and cos must equal what the port
  // create computes.
  r7.max_byte = dpa_qosea_default_queue_size(7, 10000);
  r7.max_desc = dpa_qosea_get_qdesc_from_qsize(r7.max_byte);
  r7.cos = 7;
  fail("tmrateprofile", HOSTOS_NPUOBJ_CREATE, dpa_qosea_rate_prof_key(r7), 0x4f9c2400u);
  dpa_qosea_voq_create_req req = request(kMain, 10000);
  uint32_t voq = 0, conn = 0;
  EXPECT_EQ(dpa_qosea_default_queue_create(&req, &voq, &conn, 0, 1), 0x4f9c2400u);
  EXPECT_EQ(tm_count("tmrateprofile"), 0u);
  EXPECT_EQ(tm_count("tmport"), 0u);
}

TEST_F(RateProfile, TheSetOfAnInterfaceIsInitialisedAndAppliedInOrder) {
  make_port(kMain, 80000);
  intf_rate_profile set[8];
  // A nonzero fill, so the zeros checked below must have been written by the init.
  memset(set, 0xee, sizeof set);
  ASSERT_EQ(dpa_qosea_intf_rate_profiles_init(kMain, 0, 0, 0, set), 0u);
  EXPECT_EQ(set[0].max_byte, dpa_qosea_default_queue_size(0, 80000));
  EXPECT_EQ(set[0].port_speed, 0u);
  EXPECT_EQ(set[0].min_byte, 0u);
  // Eight different sizes, 10000 to 80000 bytes, so no two classes can share a profile and the
  // final count is 8.
  for (int c = 0; c < 8; ++c) set[c].max_byte = 10000u * (c + 1);
  fail("tmport", HOSTOS_NPUOBJ_UPDATE, port_key(kMain), 0x4f9c2400u);
  // The first COS fails: nothing else is touched.
  const uint64_t h5 = ref(kMain, 5);
  EXPECT_EQ(dpa_qosea_intf_rate_profiles_update(kMain, 0, 0, 0, set), 0x4f9c2400u);
  EXPECT_EQ(ref(kMain, 5), h5);
  // The armed failure counted for one update only, so the same call now runs through all the
  // classes.
  ASSERT_EQ(dpa_qosea_intf_rate_profiles_update(kMain, 0, 0, 0, set), 0u);
  for (uint32_t c = 0; c < 8; ++c) EXPECT_EQ(profile_key(ref(kMain, c)).max_byte, 10000u * (c + 1));
  EXPECT_EQ(tm_count("tmrateprofile"), 8u);
  EXPECT_EQ(dpa_qosea_intf_rate_profiles_init(0x9999, 0, 0, 0, set), DPA_RC_NOT_FOUND);
}

}  // namespace

}  // namespace rate_profile_test
