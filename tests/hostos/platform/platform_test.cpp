/*
 * Checks the platform service that tells a card its identity, roles, addresses and hardware
 * numbers, and the controls that change its answers. The getters answer from a profile file under
 * the test's root. Tests either write that file directly or go through the controls. A direct
 * write counts as seen only after the notice time, so such tests wait between write and read once
 * the service has looked at the file, while a change through the controls must show at the next
 * call. Node id arithmetic needs no profile and is tested without the fixture. The later tests
 * inject failures and marks, which last until cleared, reset or given a new run directory.
 */
#include <errno.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hostos/platform/platform.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/rundir/rundir.h"
#include "hostos_test.h"

namespace {

class PlatformTest : public lctest::HostosTest {
 protected:
  // A null value removes the key. The ASSERT leaves only this helper: the test is marked failed,
  // but its body carries on.
  void set(const char *key, const char *value) { ASSERT_EQ(hostos_platform_set(key, value), 0) << key; }
  // Written in place, behind the controls: a call that starts the notice time later sees it (wait_notice).
  void write_profile(const std::string &text) {
    // Joined as strings, because path's operator/ would drop the root if the right-hand side began
    // with a slash.
    std::filesystem::path p = root() + HOSTOS_PLATFORM_PROFILE_FILE;
    // An output stream does not create directories, and several tests start with none. An existing
    // directory is no error here.
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream truncates the old text and is closed at the end of this statement, so
    // the new text is in the file before the caller goes on.
    std::ofstream(p, std::ios::binary) << text;
  }
  // Call it after the write: the deadline is fixed on entry, so the whole notice time lies between
  // the change and the next getter call.
  static void wait_notice() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(HOSTOS_PLATFORM_PROFILE_NOTICE_MS);
    while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
  }
  // An empty string means the profile in use is valid, or that there is none. The text is copied
  // into the returned string before the buffer goes out of scope.
  std::string profile_error() {
    char buf[256];
    hostos_platform_profile_error(buf, sizeof buf);
    return buf;
  }
};

// A failed call marks the test but still returns. The start value 0 is no valid node id, so a
// caller comparing with nodeid_create does not match by accident.
uint32_t my_nodeid() {
  uint32_t id = 0;
  EXPECT_EQ(platform_get_my_nodeid(&id), 0);
  return id;
}

// ---- Named profiles ----

struct ProfileRow {
  // The name is both the argument of hostos_platform_use_profile and the trace label. Rows are
  // filled by position, so a field added or moved here means changing every row of the table.
  const char *name;
  int lc, rp, primary, rp_dp, centralized, phys_virtual, sim, gen2, native;
  // The value asic0 is the answer for unit 0. It is 0 in the rows whose npus is 0, since such a
  // card has no unit 0.
  uint32_t router_type, asic0, slot;
  int issu_role, npus;
};

// Each row holds the full set of answers expected from one named profile. For example, rp_standby
// differs from rp only in primary (0), slot (17) and issu role (2). A new named profile in the
// service needs a row here, or the loop at the end of the test below fails.
const ProfileRow kProfiles[] = {
    // name          lc rp pr dp ct pv si g2 na router asic0   slot issu npus
    {"default_lc",    1, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0x2001, 0,  1, 1},
    {"rp",            0, 1, 1, 0, 0, 0, 0, 0, 0, 0,  0,      16, 1, 0},
    {"rp_standby",    0, 1, 0, 0, 0, 0, 0, 0, 0, 0,  0,      17, 2, 0},
    {"rp_dp",         0, 1, 1, 1, 0, 0, 0, 0, 0, 0,  0x2001, 0,  1, 1},
    {"centralized",   0, 1, 1, 1, 1, 1, 0, 0, 0, 0,  0x2001, 0,  1, 1},
    {"sim",           1, 0, 0, 0, 0, 0, 1, 0, 0, 0,  0x2001, 0,  1, 1},
    {"router17",      1, 0, 0, 0, 0, 0, 0, 0, 0, 17, 0x2001, 0,  1, 1},
    {"j2_gen2",       1, 0, 0, 0, 0, 0, 0, 1, 1, 0,  256,    0,  1, 1},
};

// Switches through all the profiles within one test, so an answer left over from the previous
// profile shows up as a mismatch in the next row.
TEST_F(PlatformTest, NamedProfilesAnswerTheirRoles) {
  std::set<std::string> covered;
  for (const ProfileRow &r : kProfiles) {
    SCOPED_TRACE(r.name);
    covered.insert(r.name);
    ASSERT_EQ(hostos_platform_use_profile(r.name), 0);
    EXPECT_EQ(platform_am_i_lc(), r.lc);
    EXPECT_EQ(platform_am_i_rp(), r.rp);
    EXPECT_EQ(platform_am_i_primary_rp(), r.primary);
    EXPECT_EQ(platform_am_i_rp_plus_datapath(), r.rp_dp);
    EXPECT_EQ(platform_is_centralized(), r.centralized);
    EXPECT_EQ(platform_is_physical_interfaces_cfged_as_virtual(0), r.phys_virtual);
    EXPECT_EQ(platform_is_sim_platform(), r.sim);
    EXPECT_EQ(platform_lib_is_asic_family_gen2(0), r.gen2);
    EXPECT_EQ(platform_is_npu_in_native_mode(), r.native);
    EXPECT_EQ(platform_get_router_type(), r.router_type);
    EXPECT_EQ(platform_lib_get_asic_type_from_npu_id(0), r.asic0);
    EXPECT_EQ(issul_get_issu_role(), r.issu_role);
    // No row expects -9, so a getter that returns 0 without writing its output is caught.
    int role = -9;
    EXPECT_EQ(platform_get_issu_role(&role), 0);
    EXPECT_EQ(role, r.issu_role);
    EXPECT_EQ(platform_get_num_npus_bytype(0), r.npus);
    // 99 is neither the expected rack nor a slot in the table. The null arguments in the next call
    // skip the fields that are not wanted.
    uint32_t rack = 99, slot = 99;
    ASSERT_EQ(nodeid_extract_fields2(my_nodeid(), 0, &rack, 0, &slot, 0), 0);
    EXPECT_EQ(rack, 0u);
    EXPECT_EQ(slot, r.slot);
    // Without a pd_slot key this number follows the slot, as 16 and 17 for the two route processor
    // rows show.
    EXPECT_EQ(platform_get_pd_slot_num(), (int)r.slot);
    EXPECT_EQ(profile_error(), "");
  }
  // The index runs until the service returns null. This closes the gap the table leaves: a profile
  // known to the service but absent from the rows is reported by name.
  for (int i = 0; hostos_platform_profile_name(i); ++i)
    EXPECT_TRUE(covered.count(hostos_platform_profile_name(i))) << hostos_platform_profile_name(i) << " has no row";
  EXPECT_EQ(hostos_platform_use_profile("no_such_profile"), EINVAL);
}

// Nothing is written first, so these are the built-in answers that other tests fall back to when a
// profile or a key is removed.
TEST_F(PlatformTest, WithoutAProfileFileTheCardIsTheDefaultLineCard) {
  EXPECT_EQ(my_nodeid(), nodeid_create(0, 0, 0));
  EXPECT_EQ(platform_am_i_lc(), 1);
  EXPECT_EQ(platform_am_i_rp(), 0);
  // Both start at 7 so that the expected 0 and 1 prove that the outputs were written.
  uint32_t type = 7, rev = 7;
  EXPECT_EQ(platform_get_hw_board_type_revision(&type, &rev, 0, 0), 0);
  EXPECT_EQ(type, 0u);  // unknown until a test names a board
  EXPECT_EQ(rev, 1u);
  EXPECT_STREQ(platform_get_pd_olp_intf(), "olp0");
  EXPECT_EQ(fia_hal_get_max_fapid(), 2048u);
}

// ---- Node ids ----

TEST(NodeId, CreateAndExtractAreInverse) {
  // The cases take in the lowest and highest value of each field (255 for rack and slot, 15 for
  // instance) and the slots 16 and 17 used by the rp profiles.
  struct {
    uint32_t rack, slot, inst;
  } cases[] = {{0, 0, 0}, {0, 16, 0}, {0, 17, 0}, {3, 7, 2}, {255, 255, 15}, {1, 0, 15}};
  for (const auto &c : cases) {
    uint32_t id = nodeid_create(c.rack, c.slot, c.inst);
    ASSERT_NE(id, NODEID_INVALID);
    EXPECT_NE(id, 0u);
    // The start values lie outside what a valid id can hold, so a field left unwritten cannot
    // pass.
    uint32_t kind = 0, rack = 999, cpu = 9, slot = 999, inst = 999;
    ASSERT_EQ(nodeid_extract_fields2(id, &kind, &rack, &cpu, &slot, &inst), 0);
    EXPECT_EQ(kind, NODEID_KIND_CARD);
    EXPECT_EQ(cpu, 0u);
    EXPECT_EQ(rack, c.rack);
    EXPECT_EQ(slot, c.slot);
    EXPECT_EQ(inst, c.inst);
    // The shorter call gives rack, slot and instance only. Building the id again from them shows
    // that these three are enough to restore it.
    uint32_t r2 = 999, s2 = 999, i2 = 999;
    ASSERT_EQ(nodeid_extract_fields(id, &r2, &s2, &i2), 0);
    EXPECT_EQ(nodeid_create(r2, s2, i2), id);
  }
  // Distinct fields give distinct ids.
  std::set<uint32_t> ids;
  // A set drops duplicates, so two combinations sharing an id would bring the size below 4 * 20 *
  // 16 = 1280. The factor 16 rests on NODEID_MAX_INST being 15, with the bound included.
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t s = 0; s < 20; ++s)
      for (uint32_t i = 0; i <= NODEID_MAX_INST; ++i) ids.insert(nodeid_create(r, s, i));
  EXPECT_EQ(ids.size(), 4u * 20u * 16u);
}

TEST(NodeId, OutOfRangeFieldsAndForeignIdsAreRefused) {
  // Each of these calls puts one field just past its limit and leaves the others at 0, so a
  // missing check on one field is not hidden by another.
  EXPECT_EQ(nodeid_create(256, 0, 0), NODEID_INVALID);
  EXPECT_EQ(nodeid_create(0, 256, 0), NODEID_INVALID);
  EXPECT_EQ(nodeid_create(0, 0, 16), NODEID_INVALID);
  // The valid id for rack 0, slot 3, instance 0 is 0x01000300. The last three values differ from
  // it in the top byte or in one bit of the low byte, so decoding has to check those bits instead
  // of ignoring them.
  for (uint32_t bad : {0u, NODEID_INVALID, 0x02000300u, 0x01000310u, 0x00000300u}) {
    uint32_t rack = 77, slot = 77, inst = 77;
    EXPECT_EQ(nodeid_extract_fields2(bad, 0, &rack, 0, &slot, &inst), EINVAL) << std::hex << bad;
    EXPECT_EQ(nodeid_extract_fields(bad, &rack, &slot, &inst), EINVAL);
    // The sum stays at 231 when all three outputs keep their 77, which covers both extract calls
    // above in one check.
    EXPECT_EQ(rack + slot + inst, 77u * 3) << "outputs written on failure";
    char buf[32] = "keep";
    EXPECT_EQ(nodeid_to_str_external(bad, buf, sizeof buf), EINVAL);
    uint32_t ip = 5;
    EXPECT_EQ(nodeid_to_InternalEtherIPAddr(bad, &ip), EINVAL);
    EXPECT_EQ(ip, 5u);
  }
  uint32_t out = 0;
  // These helpers take loose field values, not an id, and hold them to the same limits as
  // nodeid_create: 256 is refused for rack or slot and 16 for instance.
  EXPECT_EQ(nodeid_extract_slot_fields(0, 256, nullptr, &out), EINVAL);
  EXPECT_EQ(nodeid_extract_slot_fields(256, 0, nullptr, &out), EINVAL);
  EXPECT_EQ(nodeid_extract_slot_fields(1, 5, nullptr, &out), 0);
  EXPECT_EQ(out, 5u);
  EXPECT_EQ(nodeid_extract_inst_fields(16, &out), EINVAL);
  EXPECT_EQ(nodeid_extract_inst_fields(3, &out), 0);
  EXPECT_EQ(out, 3u);
  EXPECT_EQ(nodeid_inst_to_SPAid(16, &out), EINVAL);
  EXPECT_EQ(nodeid_inst_to_SPAid(2, &out), 0);
  EXPECT_EQ(out, 2u);
  uint32_t kind = 0;
  EXPECT_EQ(nodeid_extract_rack_fields(1, &kind, &out), 0);
  EXPECT_EQ(out, 1u);
  EXPECT_EQ(nodeid_extract_rack_fields(300, &kind, &out), EINVAL);
}

// The derived id keeps the card's slot and replaces the instance with the number asked for: slot
// 4, instance 0 becomes slot 4, instance 2.
TEST(NodeId, ControllerNodeOfACard) {
  uint32_t card = nodeid_create(1, 4, 0);
  uint32_t spa = 0, inst = 99, slot = 99;
  ASSERT_EQ(nodeid_spa_nodeid_for_nodeid(card, 2, &spa), 0);
  ASSERT_EQ(nodeid_extract_fields2(spa, 0, 0, 0, &slot, &inst), 0);
  EXPECT_EQ(slot, 4u);
  EXPECT_EQ(inst, 2u);
  // Both inputs are checked: 16 is past the highest instance, and 0 is not a node id.
  EXPECT_EQ(nodeid_spa_nodeid_for_nodeid(card, 16, &spa), EINVAL);
  EXPECT_EQ(nodeid_spa_nodeid_for_nodeid(0, 1, &spa), EINVAL);
}

// Instance 0 is written as CPU0 and other instances as the bare number. The internal form uses
// underscores in place of slashes, and the node name is that form with "node" in front.
TEST(NodeId, TextsAndTheirBuffers) {
  struct {
    uint32_t rack, slot, inst;
    const char *external, *internal, *name;
  } cases[] = {
      {0, 3, 0, "0/3/CPU0", "0_3_CPU0", "node0_3_CPU0"},
      {1, 16, 2, "1/16/2", "1_16_2", "node1_16_2"},
      {255, 255, 15, "255/255/15", "255_255_15", "node255_255_15"},
  };
  for (const auto &c : cases) {
    uint32_t id = nodeid_create(c.rack, c.slot, c.inst);
    char ext[32], in[256], name[256];
    ASSERT_EQ(nodeid_to_str_external(id, ext, sizeof ext), 0);
    ASSERT_EQ(nodeid_to_str_internal(id, in, sizeof in), 0);
    ASSERT_EQ(platform_get_node_name_from_nodeid(id, name, sizeof name), 0);
    EXPECT_STREQ(ext, c.external);
    EXPECT_STREQ(in, c.internal);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(name + 4, in);  // callers drop the first four characters of the name
  }
  uint32_t id = nodeid_create(255, 255, 15);
  // Filled with text first, so that the empty string checked below must come from the failed call.
  char small[10] = "xxxxxxxxx";
  EXPECT_EQ(nodeid_to_str_external(id, small, sizeof small), ENOSPC);  // "255/255/15" needs 11
  // A buffer that is too small is emptied, not given a cut-off text that could pass for another
  // node. The card pid getter differs: it leaves the buffer as it was.
  EXPECT_STREQ(small, "");
  char fits[11];
  EXPECT_EQ(nodeid_to_str_external(id, fits, sizeof fits), 0);
  EXPECT_EQ(nodeid_to_str_external(id, nullptr, 32), EINVAL);
}

// ---- Profile values ----

TEST_F(PlatformTest, ProfileFieldsReachTheirGetters) {
  // The named base comes first and the keys after it override or add to it. Numbers may be decimal
  // or hex, and keys with a dot and an index set one unit, slot or group. The values differ from
  // the defaults, so a getter that ignores its key is noticed.
  write_profile(
      "profile = rp_dp\n"
      "rack = 2\nslot = 9\npartner_slot = 8\nactive_rp_slot = 0\nstandby_rp_slot = -1\n"
      "board_type = 0x41\nboard_revision = 5\ncard_type = 80\ncard_family = 6\n"
      "card_pid = 8800-LC-36FH\ncard_name = 36x400G QSFP-DD LC\npd_slot = 3\n"
      "npus = 3\nasic_type = 0x2001\nasic_type.2 = 4096\nhigh_scale = 1\n"
      "issu_id = 0x11\ntiming_capability = 0x1234\ninv_scope = 1\n"
      "guest_ip = 127.0.0.5\nolp_intf = eth-olp\nbfd_intf = eth-bfd\n"
      "internal_mac_prefix = 02:aa:bb\namba_mac_prefix = 02:cc:dd\nmcast_mac.3 = 01:80:c2:00:00:0e\n"
      "node_board_type.16 = 0x51\nnode_card_type.16 = 77\n");
  ASSERT_EQ(profile_error(), "");
  uint32_t me = my_nodeid();
  EXPECT_EQ(me, nodeid_create(2, 9, 0));
  EXPECT_EQ(platform_am_i_rp_plus_datapath(), 1);  // from the named base

  uint32_t v = 0;
  // The profile gives only a slot for the partner; the rack is the card's own, so slot 8 becomes
  // the node 2/8.
  EXPECT_EQ(platform_get_my_partner_node(&v), 0);
  EXPECT_EQ(v, nodeid_create(2, 8, 0));
  uint32_t active = 0, standby = 0;
  EXPECT_EQ(platform_get_active_standby_rps_in_rack(2, &active, &standby), 0);
  EXPECT_EQ(active, nodeid_create(2, 0, 0));
  // A slot of -1 means there is no such processor. The call still succeeds, and the invalid id
  // carries that answer.
  EXPECT_EQ(standby, NODEID_INVALID);

  // Both argument shapes of the board query.
  uint32_t type = 0, rev = 0, type_only = 0;
  EXPECT_EQ(platform_get_hw_board_type_revision(&type, &rev, 0, 0), 0);
  EXPECT_EQ(platform_get_hw_board_type_revision(&type_only, 0, 0, 0), 0);
  EXPECT_EQ(type, 0x41u);
  EXPECT_EQ(rev, 5u);
  EXPECT_EQ(type_only, 0x41u);
  EXPECT_EQ(platform_get_hw_board_type(&v), 0);
  EXPECT_EQ(v, 0x41u);
  EXPECT_EQ(platform_get_my_card_type(), 80);
  EXPECT_EQ(platform_get_my_card_family(), 6);
  // The name is given only for the card's own board type. Another type gets a fixed text, not
  // null, so the result can be printed.
  EXPECT_STREQ(platform_get_card_name_from_type(0x41), "36x400G QSFP-DD LC");
  EXPECT_STREQ(platform_get_card_name_from_type(0x42), "UNKNOWN");
  EXPECT_EQ(platform_get_pd_slot_num(), 3);
  // The count and the high scale flag belong to the card's own board type, 0x41 here; for another
  // type both are 0.
  EXPECT_EQ(platform_get_num_npus_bytype(0x41), 3);
  EXPECT_EQ(platform_get_num_npus_bytype(0x42), 0);
  EXPECT_EQ(platform_is_high_scale_card(0x41), 1);
  EXPECT_EQ(platform_is_high_scale_card(0x42), 0);
  // The plain asic_type applies to units without a key of their own, and asic_type.2 overrides it
  // for unit 2. With npus = 3 the valid units are 0 to 2.
  EXPECT_EQ(platform_lib_get_asic_type_from_npu_id(0), 0x2001u);
  EXPECT_EQ(platform_lib_get_asic_type_from_npu_id(2), 4096u);
  EXPECT_EQ(platform_lib_get_asic_type_from_npu_id(3), 0u);  // no such unit
  EXPECT_EQ(platform_get_issu_id(&v), 0);
  EXPECT_EQ(v, 0x11u);

  char pid[37];
  // The length goes in as the buffer size and comes back as the text length without its
  // terminator, 12 for this pid.
  uint32_t len = sizeof pid;
  EXPECT_EQ(platform_get_my_card_pid(pid, &len), 0);
  EXPECT_STREQ(pid, "8800-LC-36FH");
  EXPECT_EQ(len, 12u);
  char tiny[5] = "keep";
  // When the buffer is too small the length comes back as the size needed, terminator included (12
  // + 1 = 13), and the buffer is not touched. A caller can therefore retry with exactly that size.
  len = sizeof tiny;
  EXPECT_EQ(platform_get_my_card_pid(tiny, &len), ENOSPC);
  EXPECT_EQ(len, 13u);
  EXPECT_STREQ(tiny, "keep");

  uint8_t cap[8] = {0};
  EXPECT_EQ(platform_get_timing_capability(cap, sizeof cap), 0);
  // The value is laid out low byte first, so 0x1234 gives 0x34 and then 0x12.
  EXPECT_EQ(cap[0], 0x34);
  EXPECT_EQ(cap[1], 0x12);
  EXPECT_EQ(cap[4], 0);
  EXPECT_EQ(optics_platform_get_kq_inv_cpmi_scope(0, &v), 0);
  EXPECT_EQ(v, 1u);

  int32_t ct = 0;
  uint32_t bt = 0;
  // Another node in the card's rack is looked up by slot through the node_board_type and
  // node_card_type keys, here slot 16.
  EXPECT_EQ(platform_node_get_card_and_board_type(nodeid_create(2, 16, 0), &ct, &bt), 0);
  EXPECT_EQ(ct, 77);
  EXPECT_EQ(bt, 0x51u);
  EXPECT_EQ(platform_node_get_card_and_board_type(me, &ct, &bt), 0);
  // The previous lookup left 0x51 here, so 0x41 shows that the card's own node is answered from
  // board_type, without a node key for slot 9.
  EXPECT_EQ(bt, 0x41u);
  EXPECT_EQ(platform_node_get_card_and_board_type(nodeid_create(2, 17, 0), &ct, &bt), ENOENT);
  EXPECT_EQ(platform_node_get_card_and_board_type(nodeid_create(0, 16, 0), &ct, &bt), ENOENT);  // other rack

  EXPECT_EQ(platform_get_guest_ip_addr(&v), 0);
  EXPECT_EQ(v, 0x7f000005u);
  EXPECT_STREQ(platform_get_pd_olp_intf(), "eth-olp");
  EXPECT_STREQ(platform_get_kq_bfd_intf(), "eth-bfd");

  uint8_t mac[6];
  // The three prefix bytes from the profile are followed by rack, slot and instance, here 2, 9 and
  // 0.
  const uint8_t internal[6] = {0x02, 0xaa, 0xbb, 2, 9, 0};
  EXPECT_EQ(nodeid_to_InternalEtherMacAddr(me, mac), 0);
  EXPECT_EQ(memcmp(mac, internal, 6), 0);
  // Here the last byte is the number passed as second argument, not the instance. It has to fit in
  // one byte, which is why 256 is refused below.
  const uint8_t amba[6] = {0x02, 0xcc, 0xdd, 2, 9, 1};
  EXPECT_EQ(platform_get_amba_mac(me, 1, mac, 0), 0);
  EXPECT_EQ(memcmp(mac, amba, 6), 0);
  EXPECT_EQ(platform_get_amba_mac(me, 256, mac, 0), EINVAL);
  // Group 3 takes the address the profile gives it. Group 9 has no key in this text and still gets
  // an address ending in its own number, while group 2 has none and reports ENOENT.
  const uint8_t m3[6] = {0x01, 0x80, 0xc2, 0, 0, 0x0e}, m9[6] = {0x01, 0x00, 0x5e, 0, 0, 0x09};
  EXPECT_EQ(platform_get_mcast_mac(3, mac), 0);
  EXPECT_EQ(memcmp(mac, m3, 6), 0);
  EXPECT_EQ(platform_get_mcast_mac(9, mac), 0);
  EXPECT_EQ(memcmp(mac, m9, 6), 0);
  EXPECT_EQ(platform_get_mcast_mac(2, mac), ENOENT);

  // With null slot and rack pointers the pair is the card's own position, rack first and then
  // slot.
  uint16_t pair[2] = {0, 0};
  EXPECT_EQ(optics_platform_get_rack_slot(0x41, 0, nullptr, nullptr, pair), 0);
  EXPECT_EQ(pair[0], 2);
  EXPECT_EQ(pair[1], 9);
  // The arguments come slot first, while the result comes rack first: slot 5 and rack 1 give the
  // pair {1, 5}.
  uint32_t card_slot = 5, card_rack = 1;
  EXPECT_EQ(optics_platform_get_rack_slot(0x41, 3, &card_slot, &card_rack, pair), 0);
  EXPECT_EQ(pair[0], 1);
  EXPECT_EQ(pair[1], 5);
  EXPECT_EQ(optics_platform_get_rack_slot(0x41, 16, &card_slot, &card_rack, pair), EINVAL);
}

// Works for nodes other than this card, because the address is computed from the id alone and no
// profile is written here.
TEST_F(PlatformTest, InternalAddressesOfAnyNode) {
  uint32_t ip = 0;
  ASSERT_EQ(nodeid_to_InternalEtherIPAddr(nodeid_create(1, 6, 0), &ip), 0);
  EXPECT_EQ(ip, 0x7f010601u);  // 127.1.6.1
  ASSERT_EQ(nodeid_to_InternalEtherIPAddr(nodeid_create(0, 3, 2), &ip), 0);
  // The last octet is the instance plus one, so it is not 0 for instance 0: 0/3 with instance 2
  // becomes 127.0.3.3.
  EXPECT_EQ(ip, 0x7f000303u);
  uint8_t mac[6];
  // Without an internal_mac_prefix key the first three bytes are the built-in prefix.
  const uint8_t want[6] = {0x02, 0x4e, 0x50, 1, 6, 0};
  ASSERT_EQ(nodeid_to_InternalEtherMacAddr(nodeid_create(1, 6, 0), mac), 0);
  EXPECT_EQ(memcmp(mac, want, 6), 0);
}

// The card's slot is the slot field of its own node id (rack and instance left out); either read failing gives
// the all-ones slot no card has.
TEST_F(PlatformTest, MySlotComesFromTheNodeIdAndIsAllOnesWhenItCannotBeRead) {
  set("rack", "2");
  set("slot", "17");
  set("instance", "1");
  // Rack and instance are set to non-zero values above, so either of them leaking into the answer
  // would change it from 17.
  EXPECT_EQ(platform_get_my_slot(), 17u);
  for (const char *getter : {"platform_get_my_nodeid", "nodeid_extract_fields2"}) {
    SCOPED_TRACE(getter);
    // The last argument is how many calls fail. With 1, the first read below uses up the failure
    // and the second shows that nothing of it was kept.
    ASSERT_EQ(hostos_platform_ctl_fail(hostos_platform_ctl_op(getter), HOSTOS_CTL_ANY, EIO, 0, 1), 0);
    EXPECT_EQ(platform_get_my_slot(), 0xffffffffu);
    EXPECT_EQ(platform_get_my_slot(), 17u);
  }
}

TEST_F(PlatformTest, FabricIdsStayInsideTheirLimits) {
  set("fap_slots_per_rack", "8");
  set("faps_per_slot", "2");
  set("max_fapid", "40");
  uint32_t fap = 0;
  ASSERT_EQ(fia_hal_get_fapid(1, 3, 1, &fap), 0);
  // The id is (rack * slots per rack + slot) * units per slot + unit, here (1 * 8 + 3) * 2 + 1 =
  // 23.
  EXPECT_EQ(fap, (1u * 8 + 3) * 2 + 1);
  EXPECT_EQ(fia_hal_get_fapid(0, 8, 0, &fap), EINVAL);  // slot beyond the rack
  EXPECT_EQ(fia_hal_get_fapid(0, 0, 2, &fap), EINVAL);  // unit beyond the slot
  EXPECT_EQ(fia_hal_get_fapid(2, 4, 0, &fap), EINVAL);  // 40 is not below max_fapid
  // One unit below the refused case: (2 * 8 + 3) * 2 + 1 = 39, the highest id under a limit of 40.
  EXPECT_EQ(fia_hal_get_fapid(2, 3, 1, &fap), 0);
  EXPECT_EQ(fap, 39u);
  EXPECT_EQ(fia_hal_get_max_fapid(), 40u);
  // Zero is refused and the earlier limit of 40 stays in force, so a caller may divide by it.
  EXPECT_EQ(hostos_platform_set("max_fapid", "0"), EINVAL);
  EXPECT_EQ(fia_hal_get_max_fapid(), 40u);
}

// ---- Bad profiles ----

TEST_F(PlatformTest, BadProfilesAreRefusedWithTheLine) {
  // Most texts break one rule in one line, so the reported reason is unambiguous. Several sit just
  // past a limit: slot 256, instance 16, asic_type index 16, and board_type 4294967296, which is
  // one more than 32 bits hold. An index that is missing altogether counts as an unknown key,
  // while one that is present but unusable is a bad index.
  struct Case {
    const char *text;
    const char *reason;
  } cases[] = {
      {"slot = 3\ncolour = red\n", "line 2: unknown key \"colour\""},
      {"slot = 256\n", "line 1: bad value for \"slot\""},
      {"instance = 16\n", "line 1: bad value for \"instance\""},
      {"lc = yes\n", "line 1: bad value for \"lc\""},
      {"slot = 1\nprofile = rp\n", "line 2: \"profile\" must come first"},
      {"profile = spaceship\n", "line 1: unknown profile \"spaceship\""},
      {"card_name = 123456789012345678901\n", "line 1: bad value for \"card_name\""},
      {"card_pid =\n", "line 1: bad value for \"card_pid\""},
      {"olp_intf = 0123456789abcdef\n", "line 1: bad value for \"olp_intf\""},
      {"asic_type.16 = 1\n", "line 1: bad index in \"asic_type.16\""},
      {"asic_type.x = 1\n", "line 1: bad index in \"asic_type.x\""},
      {"asic_type. = 1\n", "line 1: unknown key \"asic_type.\""},
      {"mcast_mac.1 = 01:00:5e:00:00\n", "line 1: bad value for \"mcast_mac.1\""},
      {"guest_ip = 127.0.0.256\n", "line 1: bad value for \"guest_ip\""},
      {"guest_ip = 127.0.0\n", "line 1: bad value for \"guest_ip\""},
      {"max_fapid = 0\n", "line 1: bad value for \"max_fapid\""},
      {"npus = 17\n", "line 1: bad value for \"npus\""},
      {"board_type = 4294967296\n", "line 1: bad value for \"board_type\""},
      {"rack = 1\nrack = 2\n", "line 2: duplicate key"},
  };
  for (const auto &c : cases) {
    char err[128];
    EXPECT_EQ(hostos_platform_check_profile_text(c.text, strlen(c.text), err, sizeof err), EINVAL) << c.text;
    // The whole text is compared, so rewording a message or changing its line number means
    // changing this table too.
    EXPECT_STREQ(err, c.reason);
  }
  // The counterpart to the refusals: index 15 is accepted where 16 was not, and a profile line is
  // fine when it comes first. The error buffer may be null if its size is 0.
  const char *good = "profile = j2_gen2\nrack = 1\nslot = 2\nasic_type.15 = 9\nmcast_mac.77 = 01:00:5e:00:00:4d\n";
  EXPECT_EQ(hostos_platform_check_profile_text(good, strlen(good), nullptr, 0), 0);
}

// The profile is read again only when its directory saw a change, and every way a file changes behind the service
// is seen once the notice time has passed: written where there was no directory yet, rewritten in place, its
// directory replaced, and changed by a forked child (whose own first look is at once and must not take the
// parent's notice of it).
TEST_F(PlatformTest, ChangesMadeBehindTheServiceAreSeenOnceTheNoticeTimeHasPassed) {
  const std::filesystem::path dir = std::filesystem::path(root() + HOSTOS_PLATFORM_PROFILE_FILE).parent_path();
  // Removes the level above the profile's directory as well, so the service has to notice the file
  // appearing although neither directory existed when it first looked.
  std::filesystem::remove_all(dir.parent_path());
  EXPECT_EQ(my_nodeid(), nodeid_create(0, 0, 0)) << "no profile: the built-in card";
  // The repeated call matters: the first one reads and a later one sets up the watch, so the
  // change below meets a service that is already watching.
  EXPECT_EQ(my_nodeid(), nodeid_create(0, 0, 0));
  write_profile("slot = 5\n");
  wait_notice();
  EXPECT_EQ(my_nodeid(), nodeid_create(0, 5, 0)) << "written where there was no directory";
  EXPECT_EQ(my_nodeid(), nodeid_create(0, 5, 0));
  write_profile("slot = 6\n");
  wait_notice();
  EXPECT_EQ(my_nodeid(), nodeid_create(0, 6, 0)) << "rewritten in place";
  // The file itself is unchanged and moves along with its directory. A watch follows the
  // directory, not its path, so the service must notice that the path no longer leads to a
  // profile.
  std::filesystem::rename(dir, dir.string() + ".old");
  wait_notice();
  EXPECT_EQ(my_nodeid(), nodeid_create(0, 0, 0)) << "its directory moved away";
  write_profile("slot = 7\n");
  wait_notice();
  EXPECT_EQ(my_nodeid(), nodeid_create(0, 7, 0)) << "a new directory";
  EXPECT_EQ(my_nodeid(), nodeid_create(0, 7, 0));
  // A forked child shares the parent's inotify queue, so an event read by one is gone for the
  // other. The parent's check at the end shows that it still learns of the change.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    write_profile("slot = 9\n");
    uint32_t id = 0;
    // Leaves with _exit so that the child runs neither the fixture's teardown nor exit handlers.
    // Test failures recorded in the child would not reach the parent, so the result travels in the
    // exit status.
    _exit(platform_get_my_nodeid(&id) == 0 && id == nodeid_create(0, 9, 0) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child sees its own change at once";
  // Starts after the child has been reaped, so the notice time is counted from a moment when the
  // write was surely done.
  wait_notice();
  EXPECT_EQ(my_nodeid(), nodeid_create(0, 9, 0)) << "and so does the parent";
}

// A reset forgets the watch and the next call watches again (the rigs reset once an input): a change made behind
// the service after any of several resets is seen, and one made before a reset is read by the call after it.
TEST_F(PlatformTest, ChangesBehindTheServiceAreSeenAfterEachReset) {
  // Counts this process's inotify instances by where the links under /proc/self/fd point. The
  // error code overload is used because a descriptor can be gone by the time its link is read;
  // that yields an empty path instead of an exception.
  auto inotify_fds = [] {
    size_t n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(e.path(), ec).string() == "anon_inode:inotify") ++n;
    }
    return n;
  };
  my_nodeid();
  my_nodeid();  // the first call reads the file, the next watches it
  const size_t watching = inotify_fds();
  ASSERT_GE(watching, 1u) << "the service watches its profile";
  for (uint32_t round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // The values 10 to 13 and 20 to 23 do not repeat across rounds, so a stale answer cannot look
    // like a fresh one.
    write_profile("slot = " + std::to_string(10 + round) + "\n");
    // No wait is needed between this write and the next read: the reset drops what was remembered,
    // so the following call has to read the file.
    hostos_platform_ctl_reset();
    EXPECT_EQ(my_nodeid(), nodeid_create(0, 10 + round, 0)) << "read again after the reset";
    write_profile("slot = " + std::to_string(20 + round) + "\n");
    wait_notice();
    EXPECT_EQ(my_nodeid(), nodeid_create(0, 20 + round, 0)) << "seen by the new watch";
    EXPECT_EQ(my_nodeid(), nodeid_create(0, 20 + round, 0));
  }
  // If each reset left its old instance open, the count would have grown by four over the four
  // rounds.
  EXPECT_EQ(watching, inotify_fds()) << "a reset leaves no inotify instance behind";
}

// The controls write the profile and the very next call of this process answers from it, also while the service
// is asked without a pause (answers from memory): the profile named, a key set, a key removed, each checked at once.
TEST_F(PlatformTest, ChangesThroughTheControlsAreSeenByTheNextCall) {
  ASSERT_EQ(hostos_platform_use_profile("router17"), 0);
  EXPECT_EQ(platform_get_router_type(), 17u);
  for (uint32_t slot = 1; slot <= 40; ++slot) {
    // Asking three times first brings the service to the point where it answers from memory, which
    // is the state a change has to break through. In the first round the expected slot is 0, the
    // base profile's own.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(my_nodeid(), nodeid_create(0, slot - 1, 0)) << slot;
    set("slot", std::to_string(slot).c_str());
    ASSERT_EQ(my_nodeid(), nodeid_create(0, slot, 0)) << "set, asked at once";
  }
  set("slot", nullptr);
  EXPECT_EQ(my_nodeid(), nodeid_create(0, 0, 0)) << "removed, asked at once";
  ASSERT_EQ(hostos_platform_use_profile("rp_standby"), 0);
  EXPECT_EQ(issul_get_issu_role(), 2) << "named, asked at once";
  // Naming a profile replaces the earlier one completely: the router type 17 from router17 does
  // not survive.
  EXPECT_EQ(platform_get_router_type(), 0u);
}

// Another process's change through the controls: this process, asking without a pause, answers from memory and
// still sees the change at every call that starts the notice time or more after the change was made.
TEST_F(PlatformTest, AnotherProcessesChangeIsSeenWithinTheNoticeTime) {
  set("slot", "1");
  // Every round moves the slot up by one and starts from the value the previous round ended with,
  // so before and after always differ.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const uint32_t before = nodeid_create(0, 1 + round, 0), after = nodeid_create(0, 2 + round, 0);
    ASSERT_EQ(my_nodeid(), before);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child makes a single change and reports through its exit status; _exit keeps it out of
    // the rest of the test.
    if (child == 0) _exit(hostos_platform_set("slot", std::to_string(2 + round).c_str()) == 0 ? 0 : 1);
    using clock = std::chrono::steady_clock;
    const auto notice = std::chrono::milliseconds(HOSTOS_PLATFORM_PROFILE_NOTICE_MS);
    std::optional<clock::time_point> done;  // known to be written (the child has ended)
    for (;;) {
      int status = 0;
      // Polls without blocking, so that the getter is also called while the child is still
      // writing. The time is taken after the child has ended, so it is never earlier than the
      // change and the limit below cannot blame a call unfairly.
      if (!done && waitpid(child, &status, WNOHANG) == child) {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        done = clock::now();
      }
      // Taken before the call, because the promise depends on when a call starts, not on when it
      // returns.
      const auto start = clock::now();
      const uint32_t id = my_nodeid();
      // While the change is under way the old and the new id are both acceptable, but nothing else
      // is.
      ASSERT_TRUE(id == before || id == after) << std::hex << id;
      if (id == after) break;
      // Before the child is known to have ended, the old value is fine for any length of time.
      // Afterwards only calls that start within the notice time may still return it.
      ASSERT_FALSE(done && start - *done >= notice) << "a call made the notice time after the change missed it";
    }
    int status = 0;
    // The new value can be seen before the child has ended, and the loop then leaves without
    // reaping it. Waiting here avoids a leftover process and still checks that its call succeeded.
    if (!done) {
      ASSERT_TRUE(waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
}

TEST_F(PlatformTest, AnUnusableProfileFailsEveryGetterButNeverGivesAZeroDivisor) {
  write_profile("slot = 3\nslot_typo = 4\n");
  EXPECT_NE(profile_error().find("line 2"), std::string::npos) << profile_error();
  uint32_t v = 0;
  EXPECT_EQ(platform_get_my_nodeid(&v), EINVAL);
  EXPECT_EQ(platform_get_hw_board_type_revision(&v, &v, 0, 0), EINVAL);
  // Getters without an error code signal failure in their own return value: 0 for yes or no
  // questions, -1 for numbers such as the issu role, null for names.
  EXPECT_EQ(platform_am_i_lc(), 0);
  EXPECT_EQ(issul_get_issu_role(), -1);
  EXPECT_EQ(platform_get_pd_olp_intf(), nullptr);
  EXPECT_EQ(platform_get_my_card_type(), -1);
  // This getter has no failure value at all. It keeps giving a non-zero limit, since a caller may
  // divide by it.
  EXPECT_NE(fia_hal_get_max_fapid(), 0u);
  // Node-id arithmetic does not depend on the card.
  EXPECT_EQ(nodeid_create(0, 3, 0), 0x01000300u);

  write_profile("slot = 3\n");
  // Needed because the service has already looked at the bad file, and this correction was made
  // behind its back.
  wait_notice();
  EXPECT_EQ(profile_error(), "");
  EXPECT_EQ(platform_get_my_nodeid(&v), 0);
}

TEST_F(PlatformTest, SettingAKeyKeepsTheFileValid) {
  // A named base with a key of its own, so the checks below can tell whether setting or removing a
  // slot disturbs the rest of the file.
  ASSERT_EQ(hostos_platform_use_profile("router17"), 0);
  set("slot", "5");
  set("slot", "6");
  EXPECT_EQ(hostos_platform_set("slot", "300"), EINVAL);
  EXPECT_EQ(hostos_platform_set("no_such_key", "1"), EINVAL);
  // The base can be changed only through hostos_platform_use_profile, not as an ordinary key.
  EXPECT_EQ(hostos_platform_set("profile", "rp"), EINVAL);
  // The line break would smuggle a second line into the file, and the slot would become 9. The
  // check below still finds 6, so none of the four refused calls changed anything.
  EXPECT_EQ(hostos_platform_set("olp_intf", "a\nslot = 9"), EINVAL);
  EXPECT_EQ(my_nodeid(), nodeid_create(0, 6, 0));
  EXPECT_EQ(platform_get_router_type(), 17u);
  set("slot", nullptr);
  // Removing the key brings back the base profile's slot 0, while router type 17 remains.
  EXPECT_EQ(my_nodeid(), nodeid_create(0, 0, 0));
  EXPECT_EQ(platform_get_router_type(), 17u);
}

// ---- Failure injection ----

// Every getter, called so that its normal answer can be told from its failure answer on the profile below.
struct GetterCase {
  // Must be a name that hostos_platform_ctl_op knows, as the failure is injected through it.
  const char *name;
  // Returns true for the normal answer and false for the failure answer, so the test can treat
  // getters with very different signatures alike.
  std::function<bool()> normal;
};

// Yes or no getters answer 0 on failure, so every flag is 1 here, even in combinations such as lc
// and rp that the named profiles do not have. The other values likewise differ from the failure
// answers.
const char *kAllYes =
    "lc = 1\nrp = 1\nprimary_rp = 1\nrp_dp = 1\ncentralized = 1\nphys_as_virtual = 1\nsim = 1\ngen2 = 1\n"
    "native_mode = 1\nhigh_scale = 1\nrouter_type = 17\nboard_type = 7\nnpus = 2\npartner_slot = 1\nslot = 3\n"
    "issu_role = 1\n";

std::vector<GetterCase> getter_cases() {
  // Static, so the lambdas can use it without capturing. It is computed when the list is built,
  // before a failure is injected into nodeid_create. Slot 3 matches the slot in kAllYes, which
  // makes it the card's own node; the board type 7 and unit 1 used below also rely on that text.
  static uint32_t id = nodeid_create(0, 3, 0);
  return {
      {"platform_get_my_nodeid", [] { uint32_t v; return platform_get_my_nodeid(&v) == 0; }},
      {"nodeid_create", [] { return nodeid_create(0, 3, 0) == id; }},
      {"nodeid_extract_fields", [] { uint32_t r; return nodeid_extract_fields(id, &r, 0, 0) == 0; }},
      {"nodeid_extract_fields2", [] { uint32_t r; return nodeid_extract_fields2(id, 0, &r, 0, 0, 0) == 0; }},
      {"nodeid_extract_slot_fields", [] { uint32_t s; return nodeid_extract_slot_fields(0, 3, 0, &s) == 0; }},
      {"nodeid_extract_inst_fields", [] { uint32_t i; return nodeid_extract_inst_fields(1, &i) == 0; }},
      {"nodeid_extract_rack_fields", [] { uint32_t k, r; return nodeid_extract_rack_fields(0, &k, &r) == 0; }},
      {"nodeid_inst_to_SPAid", [] { uint32_t s; return nodeid_inst_to_SPAid(1, &s) == 0; }},
      {"nodeid_spa_nodeid_for_nodeid", [] { uint32_t s; return nodeid_spa_nodeid_for_nodeid(id, 1, &s) == 0; }},
      {"nodeid_to_str_external", [] { char b[32]; return nodeid_to_str_external(id, b, 32) == 0; }},
      {"nodeid_to_str_internal", [] { char b[32]; return nodeid_to_str_internal(id, b, 32) == 0; }},
      {"platform_get_node_name_from_nodeid",
       [] { char b[256]; return platform_get_node_name_from_nodeid(id, b, 256) == 0; }},
      {"nodeid_to_InternalEtherIPAddr", [] { uint32_t a; return nodeid_to_InternalEtherIPAddr(id, &a) == 0; }},
      {"nodeid_to_InternalEtherMacAddr", [] { uint8_t m[6]; return nodeid_to_InternalEtherMacAddr(id, m) == 0; }},
      {"platform_get_my_partner_node", [] { uint32_t v; return platform_get_my_partner_node(&v) == 0; }},
      {"platform_am_i_lc", [] { return platform_am_i_lc() == 1; }},
      {"platform_am_i_rp", [] { return platform_am_i_rp() == 1; }},
      {"platform_am_i_primary_rp", [] { return platform_am_i_primary_rp() == 1; }},
      {"platform_am_i_rp_plus_datapath", [] { return platform_am_i_rp_plus_datapath() == 1; }},
      {"issul_get_issu_role", [] { return issul_get_issu_role() == 1; }},
      {"platform_get_issu_role", [] { int r; return platform_get_issu_role(&r) == 0; }},
      {"platform_get_issu_id", [] { uint32_t v; return platform_get_issu_id(&v) == 0; }},
      {"platform_get_active_standby_rps_in_rack",
       [] { uint32_t a, s; return platform_get_active_standby_rps_in_rack(0, &a, &s) == 0; }},
      {"platform_is_centralized", [] { return platform_is_centralized() == 1; }},
      {"platform_is_physical_interfaces_cfged_as_virtual",
       [] { return platform_is_physical_interfaces_cfged_as_virtual(0) == 1; }},
      {"platform_is_sim_platform", [] { return platform_is_sim_platform() == 1; }},
      {"platform_get_hw_board_type_revision",
       [] { uint32_t t, r; return platform_get_hw_board_type_revision(&t, &r, 0, 0) == 0; }},
      {"platform_get_hw_board_type", [] { uint32_t t; return platform_get_hw_board_type(&t) == 0; }},
      {"platform_node_get_card_and_board_type",
       [] { int32_t c; uint32_t b; return platform_node_get_card_and_board_type(id, &c, &b) == 0; }},
      {"platform_get_my_card_type", [] { return platform_get_my_card_type() != -1; }},
      {"platform_get_my_card_family", [] { return platform_get_my_card_family() != -1; }},
      {"platform_get_my_card_pid", [] { char b[37]; uint32_t l = 37; return platform_get_my_card_pid(b, &l) == 0; }},
      {"platform_get_card_name_from_type", [] { return platform_get_card_name_from_type(7) != nullptr; }},
      {"platform_get_pd_slot_num", [] { return platform_get_pd_slot_num() == 3; }},
      {"platform_get_num_npus_bytype", [] { return platform_get_num_npus_bytype(7) == 2; }},
      {"platform_get_router_type", [] { return platform_get_router_type() == 17; }},
      {"platform_is_high_scale_card", [] { return platform_is_high_scale_card(7) == 1; }},
      {"platform_get_timing_capability", [] { uint8_t c[4]; return platform_get_timing_capability(c, 4) == 0; }},
      {"platform_lib_is_asic_family_gen2", [] { return platform_lib_is_asic_family_gen2(0) == 1; }},
      {"platform_lib_get_asic_type_from_npu_id", [] { return platform_lib_get_asic_type_from_npu_id(1) != 0; }},
      {"platform_is_npu_in_native_mode", [] { return platform_is_npu_in_native_mode() == 1; }},
      {"fia_hal_get_fapid", [] { uint32_t f; return fia_hal_get_fapid(0, 1, 0, &f) == 0; }},
      {"platform_get_amba_mac", [] { uint8_t m[6]; return platform_get_amba_mac(id, 0, m, 0) == 0; }},
      {"platform_get_mcast_mac", [] { uint8_t m[6]; return platform_get_mcast_mac(1, m) == 0; }},
      {"platform_get_guest_ip_addr", [] { uint32_t a; return platform_get_guest_ip_addr(&a) == 0; }},
      {"platform_get_pd_olp_intf", [] { return platform_get_pd_olp_intf() != nullptr; }},
      {"platform_get_kq_bfd_intf", [] { return platform_get_kq_bfd_intf() != nullptr; }},
      {"platform_ifhandle_is_bundle", [] { return platform_ifhandle_is_bundle(0x100) == 1; }},
      {"platform_ifhandle_is_local", [] { return platform_ifhandle_is_local(0x200) == 1; }},
      {"optics_platform_get_kq_inv_cpmi_scope",
       [] { uint32_t s; return optics_platform_get_kq_inv_cpmi_scope(0, &s) == 0; }},
      {"optics_platform_get_rack_slot",
       [] { uint16_t p[2]; return optics_platform_get_rack_slot(0, 0, nullptr, nullptr, p) == 0; }},
  };
}

TEST_F(PlatformTest, EachGetterFailsWhenToldAndRecovers) {
  write_profile(kAllYes);
  // The two handle getters answer from marks, not from the profile, so their normal answer of 1
  // has to be set up here.
  hostos_platform_set_ifh_bundle(0x100, 1);
  hostos_platform_set_ifh_local(0x200, 1);
  for (const GetterCase &g : getter_cases()) {
    SCOPED_TRACE(g.name);
    ASSERT_TRUE(g.normal()) << "normal answer";
    // Two failures are ordered, and the four checks around this line follow the count: normal,
    // failed, failed, normal again. A getter's order must be used up before the next one is
    // tested, since later cases may build on it.
    ASSERT_EQ(hostos_platform_ctl_fail(hostos_platform_ctl_op(g.name), HOSTOS_CTL_ANY, EIO, 0, 2), 0);
    EXPECT_FALSE(g.normal()) << "first injected failure";
    EXPECT_FALSE(g.normal()) << "second injected failure";
    EXPECT_TRUE(g.normal()) << "after the count ran out";
  }
  // The errno value given is the one returned.
  ASSERT_EQ(hostos_platform_ctl_fail(hostos_platform_ctl_op("platform_get_hw_board_type_revision"), HOSTOS_CTL_ANY,
                                     0x1234, 0, 1),
            0);
  uint32_t t = 55, r = 55;
  EXPECT_EQ(platform_get_hw_board_type_revision(&t, &r, 0, 0), 0x1234);
  // An injected failure leaves the outputs alone, just as a real one does.
  EXPECT_EQ(t, 55u);
  // Until cleared.
  ASSERT_EQ(hostos_platform_ctl_fail(hostos_platform_ctl_op("nodeid_extract_fields2"), HOSTOS_CTL_ANY, 14, 0, -1), 0);
  // A count of -1 does not run out, so all five calls fail with the given 14.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(nodeid_extract_fields2(0x01000300u, 0, &t, 0, &r, 0), 14);
  // An error value of 0 together with a count of 0 takes the standing failure away.
  hostos_platform_ctl_fail(hostos_platform_ctl_op("nodeid_extract_fields2"), HOSTOS_CTL_ANY, 0, 0, 0);
  EXPECT_EQ(nodeid_extract_fields2(0x01000300u, 0, &t, 0, &r, 0), 0);

  // An unknown name is refused, so a misspelt getter in a test cannot pass unnoticed.
  EXPECT_EQ(hostos_platform_ctl_fail(hostos_platform_ctl_op("platform_get_everything"), HOSTOS_CTL_ANY, EIO, 0, 1),
            EINVAL);
  // The limit getter cannot be told to fail, which fits its rule of never answering 0.
  EXPECT_EQ(hostos_platform_ctl_fail(hostos_platform_ctl_op("fia_hal_get_max_fapid"), HOSTOS_CTL_ANY, EIO, 0, 1),
            EINVAL);
  // Ordering a failure with error value 0 is refused: the call would report success.
  EXPECT_EQ(hostos_platform_ctl_fail(hostos_platform_ctl_op("platform_am_i_lc"), HOSTOS_CTL_ANY, 0, 0, 1), EINVAL);
}

TEST_F(PlatformTest, InjectedStateEndsWithTheRunDirectory) {
  hostos_platform_set_ifh_bundle(0x100, 1);
  // The failure has no end of its own, so only the change of run directory below can account for
  // its disappearance.
  ASSERT_EQ(hostos_platform_ctl_fail(hostos_platform_ctl_op("platform_am_i_lc"), HOSTOS_CTL_ANY, EIO, 0, -1), 0);
  EXPECT_EQ(platform_am_i_lc(), 0);
  EXPECT_EQ(platform_ifhandle_is_bundle(0x100), 1);

  // What the next test sees: a new run directory.
  char tmpl[] = "/tmp/lctest-XXXXXX";
  // Replaces the X characters in tmpl itself, which is why tmpl is a writable array.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string old = root();
  setenv("HOSTOS_ROOT", tmpl, 1);
  // Must follow the setenv: it makes the service look up its root again. The card is then the
  // built-in one, with neither the injected failure nor the mark.
  hostos_root_reset();
  EXPECT_EQ(platform_am_i_lc(), 1);
  EXPECT_EQ(platform_ifhandle_is_bundle(0x100), 0);
  // The fixture's own root is put back before the temporary one is deleted, so the root in use
  // never names a removed directory.
  setenv("HOSTOS_ROOT", old.c_str(), 1);
  hostos_root_reset();
  std::filesystem::remove_all(tmpl);
}

TEST_F(PlatformTest, ReadersNeverSeeAHalfChangedProfile) {
  set("slot", "1");
  // Computed before the threads start, so that the readers compare against fixed values.
  const uint32_t one = nodeid_create(0, 1, 0), two = nodeid_create(0, 2, 0);
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        uint32_t id = 0;
        // A failed call counts as bad too: a reader that met a partly written file would get
        // either an error or an id that is neither of the two.
        if (platform_get_my_nodeid(&id) != 0 || (id != one && id != two)) ++bad;
      }
    });
  // The slot starts at 1 and the first pass sets 2, so each of the 50 calls is a real change. A
  // failed ASSERT inside set returns only from set, so the joins below are still reached;
  // destroying unjoined threads would end the process.
  for (int i = 0; i < 50; ++i) set("slot", i % 2 ? "1" : "2");
  // The threads hold references to locals, and the total is complete only once all of them have
  // finished their 2000 reads.
  for (auto &r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
}

// Bundle and local marks are kept apart: marking a handle as one does not make it the other.
// Passing 0 removes a mark, and a reset of the controls removes the local mark that was left
// standing.
TEST_F(PlatformTest, InterfaceHandleMarks) {
  EXPECT_EQ(platform_ifhandle_is_bundle(0x8000040), 0);
  hostos_platform_set_ifh_bundle(0x8000040, 1);
  hostos_platform_set_ifh_local(0x1040, 1);
  EXPECT_EQ(platform_ifhandle_is_bundle(0x8000040), 1);
  EXPECT_EQ(platform_ifhandle_is_local(0x8000040), 0);
  EXPECT_EQ(platform_ifhandle_is_local(0x1040), 1);
  hostos_platform_set_ifh_bundle(0x8000040, 0);
  EXPECT_EQ(platform_ifhandle_is_bundle(0x8000040), 0);
  hostos_platform_ctl_reset();
  EXPECT_EQ(platform_ifhandle_is_local(0x1040), 0);
}

}  // namespace
