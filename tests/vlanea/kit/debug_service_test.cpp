// The kit's debug service skeleton: bounded text sinks, and the bag descriptors registered all or none.
#include "eakit/debug_service.h"

#include <cstddef>
#include <string>

#include "hostos/common/ctl.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "hostos_test.h"

namespace {

// A text cut at the room its buffer has left stays terminated, and later appends add nothing.
TEST(KitTextSink, AppendsAreCutAtTheRoomLeftAndTheTextStaysTerminated) {
  char buf[12];
  char line[8];
  size_t len = 0;
  buf[0] = '\0';
  const eakit::text_sink s{buf, sizeof buf, &len, line, sizeof line};
  s.put("abc");
  s.putf("%d-%s", 42, "xyzuvw");  // the line scratch holds seven characters: "42-xyzu"
  EXPECT_STREQ("abc42-xyzu", buf);
  EXPECT_EQ(10u, len);
  s.put("0123");
  EXPECT_STREQ("abc42-xyzu0", buf);
  EXPECT_EQ(11u, len);
  s.put("more");
  EXPECT_STREQ("abc42-xyzu0", buf);

  // A small text takes up where the buffer's text ends, an unterminated one cut to its room.
  char small[6] = {'h', 'i', '\0', 'z', 'z', 'z'};
  eakit::small_text t(small, sizeof small, line, sizeof line);
  EXPECT_EQ(2u, t.len);
  t.s.put("there");
  EXPECT_STREQ("hithe", small);
  char full[4] = {'a', 'b', 'c', 'd'};
  eakit::small_text u(full, sizeof full, line, sizeof line);
  EXPECT_EQ(3u, u.len);
  EXPECT_STREQ("abc", full);
}

struct kit_rec {
  uint32_t a;
};
const uint64_t kKitOffsets[] = {offsetof(kit_rec, a)};
const bag_layout_t kKitLayout{0, sizeof(kit_rec), kKitOffsets};
const bag_desc_t kKitFirst = {1, "kit_first_bag", 0x4eb, 1, "/pkg/lib/bag_descriptors/libkit.so", &kKitLayout,
                              "$1={a}D;", "$1=D;"};
const bag_desc_t kKitSecond = {1, "kit_second_bag", 0x4eb, 1, "/pkg/lib/bag_descriptors/libkit.so", &kKitLayout,
                               "$2={a}D;", "$2=D;"};
const bag_desc_t *const kKitBags[] = {&kKitFirst, &kKitSecond};

using KitBags = lctest::HostosTest;

TEST_F(KitBags, TheDescriptorsAreRegisteredAllOrNone) {
  ASSERT_EQ(0, hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_BAG_REGISTER, hostos_ctl_key_name("kit_second_bag"), 5, 0, 1));
  EXPECT_EQ(5, eakit::register_bags(kKitBags));
  EXPECT_EQ(0, hostos_sysdb_ctl_bag_registered("kit_first_bag", nullptr));
  EXPECT_EQ(0u, hostos_sysdb_ctl_bag_registrations());

  ASSERT_EQ(0, eakit::register_bags(kKitBags));
  uint32_t group = 0;
  EXPECT_EQ(1, hostos_sysdb_ctl_bag_registered("kit_first_bag", &group));
  EXPECT_EQ(0x4ebu, group);
  EXPECT_EQ(1, hostos_sysdb_ctl_bag_registered("kit_second_bag", nullptr));
  EXPECT_EQ(1u, hostos_sysdb_ctl_bag_registrations());
}

}  // namespace
