// The feature manager stand-in: init and lookup types, classes kept byte for byte, handles, attachments with their
// result entries, reference counts, delete refusal, modify brackets, injection and restarts.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "hostos/featmgr/featmgr.h"
#include "hostos/rundir/rundir.h"
#include "hostos/sim/featmgr/featmgr_ctl.h"
#include "hostos_test.h"

namespace {

class FeatMgrTest : public lctest::HostosTest {};

// A class record as the agent fills it: 0xff everywhere, then its names and fields.
dpa_fm_match_data class_record(const char *policy, const char *cls, uint8_t level, uint32_t dscp) {
  dpa_fm_match_data md;
  // Bytes that no field below sets stay 0xff, which lets a test see whether the whole record is
  // kept or just the known fields.
  memset(&md, 0xff, sizeof md);
  memset(md.policy_name, 0, sizeof md.policy_name);
  memset(md.class_name, 0, sizeof md.class_name);
  memset(md.match_type, 0, sizeof md.match_type);
  // snprintf cuts a long name to fit and always ends it with a zero byte; a name without one is
  // refused by dpa_fm_add_class.
  snprintf(md.policy_name, sizeof md.policy_name, "%s", policy);
  snprintf(md.class_name, sizeof md.class_name, "%s", cls);
  md.level = level;
  md.leaf = 1;
  md.is_default = 0;
  md.cmap_mode = 0;
  md.match_type[0] = 5;
  memcpy(md.entry[0], &dscp, 4);
  return md;
}

// Adds classes c0, c1 and so on with values 10, 11 and up, then compiles them. Returns 0 on any
// failure, which is never a valid handle, so callers check for non-zero. With classes = 0 it
// compiles an empty map.
uint16_t compile(const char *policy, int classes) {
  for (int i = 0; i < classes; i++) {
    const dpa_fm_match_data md = class_record(policy, ("c" + std::to_string(i)).c_str(), 1, 10u + i);
    if (dpa_fm_add_class(&md, 6) != 0) return 0;
  }
  uint16_t h = 0;
  return dpa_fm_compile_policymap(policy, 1, 6, &h) == 0 ? h : 0;
}

// Results of `classes` 40-byte entries, entry i with valid bits 0x1000 | i and byte 8 = 40 + i.
struct Results {
  // Room for eight entries, so classes must not be more than 8.
  uint8_t bytes[8][DPA_FM_RESULT_ENTRY_SIZE] = {};
  dpa_fm_results desc{};
  explicit Results(int classes) {
    for (int i = 0; i < classes; i++) {
      // Copied in host byte order: on a little-endian machine entry 2 starts with the bytes 0x02,
      // 0x10.
      const uint16_t valid = static_cast<uint16_t>(0x1000 | i);
      memcpy(bytes[i], &valid, 2);
      bytes[i][8] = static_cast<uint8_t>(40 + i);
    }
    desc.max_hierarchy = 2;
    desc.count = static_cast<uint32_t>(classes);
    desc.entry_size = DPA_FM_RESULT_ENTRY_SIZE;
    // Points into this same object, so the object has to be alive during the attach, and a copy of
    // it would still point at the original's bytes.
    desc.entries = bytes;
  }
};

TEST_F(FeatMgrTest, InitAndLookupTypesAreKeptInCallOrder) {
  dpa_fm_init_params p{};
  p.max_classes_per_policy = 1024;
  p.max_intfs_with_policy = 2000;
  p.word1 = 1;
  ASSERT_EQ(0, dpa_fm_init(1, "DNX_QOSEA_FM", nullptr, &p));
  // Not in ascending order (6 comes after 11), so a store that sorted its types would fail the
  // check below.
  const uint32_t types[] = {7, 8, 9, 10, 11, 6, 13};
  for (uint32_t t : types) {
    dpa_fm_lookup_opts o{};
    // Only types 7 to 10 get a 1 here, so each type can be matched with its own options and not
    // just any.
    o.word[4] = (t >= 7 && t <= 10) ? 1 : 0;
    ASSERT_EQ(0, dpa_fm_enable_lookup_type(t, &o));
  }
  uint32_t client = 0;
  char name[32];
  dpa_fm_init_params got{};
  ASSERT_EQ(1, hostos_featmgr_ctl_init(&client, name, sizeof name, &got));
  EXPECT_EQ(1u, client);
  EXPECT_STREQ("DNX_QOSEA_FM", name);
  EXPECT_EQ(0, memcmp(&p, &got, sizeof p));
  ASSERT_EQ(7u, hostos_featmgr_ctl_lookups());
  for (size_t i = 0; i < 7; i++) {
    uint32_t t = 0;
    dpa_fm_lookup_opts o{};
    ASSERT_EQ(0, hostos_featmgr_ctl_lookup(i, &t, &o));
    EXPECT_EQ(types[i], t);
    EXPECT_EQ(t >= 7 && t <= 10 ? 1u : 0u, o.word[4]);
  }
  // Options and client name are both required; a null in either place is refused.
  EXPECT_EQ(EINVAL, dpa_fm_enable_lookup_type(7, nullptr));
  EXPECT_EQ(EINVAL, dpa_fm_init(1, nullptr, nullptr, &p));
}

TEST_F(FeatMgrTest, ACompiledMapKeepsItsClassRecordsByteForByte) {
  dpa_fm_match_data sent[3];
  for (int i = 0; i < 3; i++) {
    sent[i] = class_record("pm-in", ("class" + std::to_string(i)).c_str(), static_cast<uint8_t>(i), 46u + i);
    ASSERT_EQ(0, dpa_fm_add_class(&sent[i], 6));
  }
  // Added classes are collected under the map's name until a compile takes them.
  EXPECT_EQ(3u, hostos_featmgr_ctl_pending("pm-in"));
  EXPECT_EQ(0, dpa_fm_get_policymap_handle("pm-in", 0)) << "not compiled yet";
  uint16_t h = 0;
  ASSERT_EQ(0, dpa_fm_compile_policymap("pm-in", 0, 6, &h));
  EXPECT_NE(0, h);
  EXPECT_EQ(h, dpa_fm_get_policymap_handle("pm-in", 6));
  EXPECT_EQ(0, dpa_fm_get_policymap_handle("unknown", 0));
  // 0 stands for no map, whether the name is unknown, null or not compiled yet.
  EXPECT_EQ(0, dpa_fm_get_policymap_handle(nullptr, 0));
  ASSERT_EQ(3u, hostos_featmgr_ctl_classes(h));
  for (size_t i = 0; i < 3; i++) {
    dpa_fm_match_data got;
    uint32_t walk = 0;
    ASSERT_EQ(0, hostos_featmgr_ctl_class(h, i, &got, &walk));
    // Compares the whole record, the 0xff filler included, and the index shows that classes keep
    // the order they were added in.
    EXPECT_EQ(0, memcmp(&sent[i], &got, sizeof got)) << "class " << i;
    EXPECT_EQ(6u, walk);
    EXPECT_EQ(0xff, reinterpret_cast<const uint8_t *>(&got)[128]) << "unwritten bytes kept";
  }
  // The compile used up the collected classes; none is left over for the next one.
  EXPECT_EQ(0u, hostos_featmgr_ctl_pending("pm-in"));
  // A second map gets another handle; a recompile keeps its own.
  const uint16_t h2 = compile("pm-out", 1);
  EXPECT_NE(0, h2);
  EXPECT_NE(h, h2);
  uint16_t again = 0;
  // No classes were added since the first compile, yet the call succeeds and the name still leads
  // to the same handle.
  ASSERT_EQ(0, dpa_fm_compile_policymap("pm-in", 0, 6, &again));
  EXPECT_EQ(h, again);
  // Bad records.
  dpa_fm_match_data bad = class_record("x", "y", 0, 0);
  // Fills the array to its last byte, so the name has no terminating zero.
  memset(bad.policy_name, 'a', sizeof bad.policy_name);
  EXPECT_EQ(EINVAL, dpa_fm_add_class(&bad, 0)) << "unterminated name";
  EXPECT_EQ(EINVAL, dpa_fm_add_class(nullptr, 0));
  // The second argument is out of range here, and below there is nowhere to put the handle; both
  // are refused even though the map exists.
  EXPECT_EQ(EINVAL, dpa_fm_compile_policymap("pm-in", 3, 0, &again));
  EXPECT_EQ(EINVAL, dpa_fm_compile_policymap("pm-in", 0, 0, nullptr));
}

TEST_F(FeatMgrTest, AttachmentsCountAsReferencesAndKeepTheirResults) {
  const uint16_t h = compile("pm", 3);
  ASSERT_NE(0, h);
  Results r(3);
  EXPECT_EQ(0, dpa_fm_is_policymap_attached(0x100, 0, 1, h, 0));
  ASSERT_EQ(0, dpa_fm_attach_policymap(0x100, 0, 0, 1, h, DPA_FM_MISC_FLAG, &r.desc, 64, 128, "qos", 0, 0));
  EXPECT_EQ(1, dpa_fm_is_policymap_attached(0x100, 0, 1, h, 0));
  EXPECT_EQ(0, dpa_fm_is_policymap_attached(0x100, 0, 1, h, 1)) << "other ETM flag";
  // The same attachment a second time is refused and does not add to the reference count. The cast
  // is needed because the call returns a signed int and the result codes are unsigned.
  EXPECT_EQ(DPA_FM_RC_ATTACHED,
            static_cast<uint32_t>(dpa_fm_attach_policymap(0x100, 0, 0, 1, h, 0, &r.desc, 64, 128, "qos", 0, 0)));
  // Differs in interface, second number and flags, so it is a separate attachment of the same map
  // and brings the count to 2.
  ASSERT_EQ(0, dpa_fm_attach_policymap(0x200, 0x201, 1, 1, h, 0, &r.desc, 0, 0, "qos", 1, 1));
  EXPECT_EQ(2u, dpa_fm_get_policymap_ref_count(h));

  hostos_featmgr_attachment a{};
  ASSERT_EQ(0, hostos_featmgr_ctl_attachment(0x100, 0, 0, 1, h, 0, 0, &a));
  EXPECT_EQ(2, a.max_hierarchy);
  EXPECT_EQ(3u, a.entries);
  EXPECT_EQ(64u, a.policer_base);
  EXPECT_EQ(128u, a.stats_base);
  EXPECT_EQ(DPA_FM_MISC_FLAG, a.misc);
  EXPECT_STREQ("qos", a.feature_name);
  for (size_t i = 0; i < 3; i++) {
    uint8_t e[DPA_FM_RESULT_ENTRY_SIZE];
    ASSERT_EQ(0, hostos_featmgr_ctl_result(0x100, 0, 0, 1, h, 0, 0, i, e));
    EXPECT_EQ(0, memcmp(r.bytes[i], e, sizeof e)) << "entry " << i;
  }
  // The copy is the manager's: the caller's buffer may go.
  memset(r.bytes, 0, sizeof r.bytes);
  uint8_t e0[DPA_FM_RESULT_ENTRY_SIZE];
  ASSERT_EQ(0, hostos_featmgr_ctl_result(0x100, 0, 0, 1, h, 0, 0, 0, e0));
  // The first two bytes of entry 0 hold 0x1000 with the low byte first, so they read 0x00, 0x10
  // even though the caller's buffer is now zero.
  EXPECT_EQ(0x00, e0[0]);
  EXPECT_EQ(0x10, e0[1]);
  // Entries 0 to 2 exist, so index 3 is the first one past the end.
  EXPECT_EQ(ENOENT, hostos_featmgr_ctl_result(0x100, 0, 0, 1, h, 0, 0, 3, e0));

  // Two attachments still refer to the map, so it cannot be deleted; both have to be detached
  // first.
  EXPECT_EQ(DPA_FM_RC_IN_USE, static_cast<uint32_t>(dpa_fm_delete_policymap("pm", h)));
  ASSERT_EQ(0, dpa_fm_detach_policymap(0x100, 0, 0, 1, h, "qos", 0, 0));
  EXPECT_EQ(DPA_FM_RC_NOT_ATTACHED, static_cast<uint32_t>(dpa_fm_detach_policymap(0x100, 0, 0, 1, h, "qos", 0, 0)));
  EXPECT_EQ(1u, dpa_fm_get_policymap_ref_count(h));
  ASSERT_EQ(0, dpa_fm_detach_policymap(0x200, 0x201, 1, 1, h, "qos", 1, 1));
  EXPECT_EQ(0u, dpa_fm_get_policymap_ref_count(h));
  // Name and handle must belong together: a valid handle under another name deletes nothing.
  EXPECT_EQ(DPA_FM_RC_UNKNOWN_MAP, static_cast<uint32_t>(dpa_fm_delete_policymap("other", h)));
  ASSERT_EQ(0, dpa_fm_delete_policymap("pm", h));
  EXPECT_EQ(0, dpa_fm_get_policymap_handle("pm", 0));
  // The old handle is dead after the delete, so an attach through it is refused.
  EXPECT_EQ(DPA_FM_RC_UNKNOWN_MAP,
            static_cast<uint32_t>(dpa_fm_attach_policymap(0x100, 0, 0, 1, h, 0, &r.desc, 0, 0, "qos", 0, 0)));
  // Results that do not fit.
  const uint16_t h2 = compile("pm2", 1);
  dpa_fm_results odd = r.desc;
  odd.entry_size = 32;
  // The count of 3 does not match the single class of pm2 either, but the answer is EINVAL, so the
  // entry size is judged before the count.
  EXPECT_EQ(EINVAL, dpa_fm_attach_policymap(1, 0, 0, 1, h2, 0, &odd, 0, 0, "qos", 0, 0));
  odd.entry_size = 40;
  // A count other than the map's classes: never read past the caller's buffer, refused.
  for (uint32_t count : {0u, 2u}) {
    // The size is right again, so the count alone is wrong: one class needs exactly one entry,
    // neither 0 nor 2.
    odd.count = count;
    EXPECT_EQ(DPA_FM_RC_COUNT, static_cast<uint32_t>(dpa_fm_attach_policymap(1, 0, 0, 1, h2, 0, &odd, 0, 0, "qos", 0, 0)));
  }
  odd.count = 1;
  odd.entries = nullptr;
  EXPECT_EQ(EINVAL, dpa_fm_attach_policymap(1, 0, 0, 1, h2, 0, &odd, 0, 0, "qos", 0, 0));
  // A map compiled without classes takes none of the caller's entries.
  const uint16_t h0 = compile("pm0", 0);
  ASSERT_NE(0, h0);
  // The descriptor still says 3 entries, but a map without classes is not held to the count rule;
  // the attach succeeds and keeps 0 entries.
  EXPECT_EQ(0, dpa_fm_attach_policymap(2, 0, 0, 1, h0, 0, &r.desc, 0, 0, "qos", 0, 0));
  hostos_featmgr_attachment classless{};
  ASSERT_EQ(0, hostos_featmgr_ctl_attachment(2, 0, 0, 1, h0, 0, 0, &classless));
  EXPECT_EQ(0u, classless.entries);
  EXPECT_EQ(EINVAL, dpa_fm_attach_policymap(1, 0, 0, 1, h2, 0, nullptr, 0, 0, "qos", 0, 0));
}

TEST_F(FeatMgrTest, FlagsAndModifyBrackets) {
  const uint16_t h = compile("pm", 1);
  ASSERT_EQ(0, dpa_fm_set_policymap_tc_flag(h));
  int tc = 0, drop = 0;
  // The outputs that are not wanted may be null.
  ASSERT_EQ(0, hostos_featmgr_ctl_map(h, nullptr, 0, nullptr, nullptr, &tc, &drop));
  EXPECT_EQ(1, tc);
  EXPECT_EQ(0, drop);
  ASSERT_EQ(0, dpa_fm_set_policymap_drop_flag(h));
  hostos_featmgr_ctl_map(h, nullptr, 0, nullptr, nullptr, &tc, &drop);
  EXPECT_EQ(1, drop);
  EXPECT_EQ(DPA_FM_RC_UNKNOWN_MAP, static_cast<uint32_t>(dpa_fm_set_policymap_drop_flag(999)));

  Results r(1);
  // Made before the bracket opens, so it is not among the changes counted below.
  ASSERT_EQ(0, dpa_fm_attach_policymap(1, 0, 0, 1, h, 0, &r.desc, 0, 0, "qos", 0, 0));
  // A done without a start is refused, and so is a second start below: brackets do not nest.
  EXPECT_EQ(DPA_FM_RC_BRACKET, static_cast<uint32_t>(dpa_fm_policymap_modify_done("pm")));
  ASSERT_EQ(0, dpa_fm_policymap_modify_start("pm"));
  EXPECT_EQ(1, hostos_featmgr_ctl_in_modify("pm"));
  EXPECT_EQ(DPA_FM_RC_BRACKET, static_cast<uint32_t>(dpa_fm_policymap_modify_start("pm")));
  ASSERT_EQ(0, dpa_fm_detach_policymap(1, 0, 0, 1, h, "qos", 0, 0));
  ASSERT_EQ(0, dpa_fm_attach_policymap(1, 0, 0, 1, h, 0, &r.desc, 0, 0, "qos", 0, 0));
  ASSERT_EQ(0, dpa_fm_policymap_modify_done("pm"));
  EXPECT_EQ(0, hostos_featmgr_ctl_in_modify("pm"));
  // The detach and the attach inside the bracket, one change each.
  EXPECT_EQ(2u, hostos_featmgr_ctl_modify_changes());
  hostos_featmgr_attachment a{};
  ASSERT_EQ(0, hostos_featmgr_ctl_attachment(1, 0, 0, 1, h, 0, 0, &a));
  // The mark belongs to the attachment and stays after the bracket is closed.
  EXPECT_EQ(1, a.in_modify);
  EXPECT_EQ(EINVAL, dpa_fm_policymap_modify_start(nullptr));
}

TEST_F(FeatMgrTest, InjectedFailuresHitTheCallAndPositionAsked) {
  // The third lookup-type enabling fails once; the others go through.
  ASSERT_EQ(0, hostos_featmgr_ctl_fail(HOSTOS_FEATMGR_ENABLE_LOOKUP, 2, 0x4f900001, 0, 1));
  const dpa_fm_lookup_opts o{};
  EXPECT_EQ(0, dpa_fm_enable_lookup_type(7, &o));
  EXPECT_EQ(0, dpa_fm_enable_lookup_type(8, &o));
  EXPECT_EQ(0x4f900001, dpa_fm_enable_lookup_type(9, &o));
  // The failure is used up, so the same type now goes through.
  EXPECT_EQ(0, dpa_fm_enable_lookup_type(9, &o));
  // Four calls but three kept types: the failed one left nothing behind.
  EXPECT_EQ(3u, hostos_featmgr_ctl_lookups());
  // A compile of one name fails; nothing is made.
  hostos_featmgr_ctl_fail(HOSTOS_FEATMGR_COMPILE, hostos_ctl_key_name("pm"), 0x4f900002, 0, 1);
  const dpa_fm_match_data md = class_record("pm", "c", 0, 1);
  ASSERT_EQ(0, dpa_fm_add_class(&md, 0));
  uint16_t h = 0;
  EXPECT_EQ(0x4f900002, dpa_fm_compile_policymap("pm", 0, 0, &h));
  EXPECT_EQ(0, dpa_fm_get_policymap_handle("pm", 0));
  EXPECT_EQ(1u, hostos_featmgr_ctl_pending("pm")) << "the classes wait for the next compile";
  // The retry needs no new dpa_fm_add_class, because the failed compile left the class waiting.
  ASSERT_EQ(0, dpa_fm_compile_policymap("pm", 0, 0, &h));
  // An attach of that handle fails; the reference count does not move.
  hostos_featmgr_ctl_fail(HOSTOS_FEATMGR_ATTACH, h, 0x4f900003, 0, 1);
  Results r(1);
  EXPECT_EQ(0x4f900003, dpa_fm_attach_policymap(1, 0, 0, 0, h, 0, &r.desc, 0, 0, "qos", 0, 0));
  EXPECT_EQ(0u, dpa_fm_get_policymap_ref_count(h));
  // The failed compile and the good one both count.
  EXPECT_EQ(2u, hostos_featmgr_ctl_calls(HOSTOS_FEATMGR_COMPILE));
}

// Runs as a separate process and leaves one map, one attachment and an open modify bracket behind.
// The return codes 2 and 3 tell which step failed.
LC_CHILD(featmgr_first_life) {
  const uint16_t h = compile("kept", 2);
  Results r(2);
  if (h == 0 || dpa_fm_attach_policymap(7, 0, 0, 1, h, 0, &r.desc, 5, 6, "qos", 0, 0) != 0) return 2;
  if (dpa_fm_policymap_modify_start("kept") != 0) return 3;
  // SIGKILL cannot be caught, so no exit handler or destructor can save anything: what survives
  // was kept by the calls themselves. The return below is reached only if the signal was not
  // raised.
  raise(SIGKILL);
  return 1;
}

TEST_F(FeatMgrTest, TheStateSurvivesAKilledAgent) {
  // -1 means that the child was killed by its signal; a return of 1, 2 or 3 would show here as a
  // failure.
  EXPECT_EQ(-1, lctest::run_child("featmgr_first_life"));
  hostos_featmgr_ctl_restart();
  const uint16_t h = dpa_fm_get_policymap_handle("kept", 0);
  ASSERT_NE(0, h);
  EXPECT_EQ(2u, hostos_featmgr_ctl_classes(h));
  EXPECT_EQ(1u, dpa_fm_get_policymap_ref_count(h));
  EXPECT_EQ(1, dpa_fm_is_policymap_attached(7, 0, 1, h, 0));
  // The bracket was never closed, and the restart must not close it silently.
  EXPECT_EQ(1, hostos_featmgr_ctl_in_modify("kept"));
  uint8_t e[DPA_FM_RESULT_ENTRY_SIZE];
  ASSERT_EQ(0, hostos_featmgr_ctl_result(7, 0, 0, 1, h, 0, 0, 1, e));
  // Entry 1 carries 40 + 1 in byte 8, so the result bytes came back and not just the attachment.
  EXPECT_EQ(41, e[8]);
  EXPECT_NE(h, compile("new", 1)) << "handles of the first life stay taken";
  // Unlike a restart, a reset drops the kept state, so the name is no longer known.
  hostos_featmgr_ctl_reset();
  EXPECT_EQ(0, dpa_fm_get_policymap_handle("kept", 0));
}

// Thousands of changes, the kept state folded several times on the way: a restart finds each attachment that is
// still there with its results, and none of those taken away.
TEST_F(FeatMgrTest, ARestartFindsEveryChangeOfALongLife) {
  const uint16_t h = compile("many", 2);
  ASSERT_NE(0, h);
  Results r(2);
  constexpr uint32_t kIntfs = 3000;
  for (uint32_t i = 1; i <= kIntfs; i++) {
    // Marks the results with the low 8 bits of the interface number: 1500 gives 220 and 3000 gives
    // 184. One buffer serves all the attaches, since each of them takes its own copy.
    r.bytes[1][8] = static_cast<uint8_t>(i);
    ASSERT_EQ(0, dpa_fm_attach_policymap(i, 0, 0, 1, h, 0, &r.desc, 0, 0, "qos", 0, 0)) << i;
  }
  // Takes the odd interfaces away and leaves the 1500 even ones.
  for (uint32_t i = 1; i <= kIntfs; i += 2) ASSERT_EQ(0, dpa_fm_detach_policymap(i, 0, 0, 1, h, "qos", 0, 0)) << i;
  char snapshot[4096];
  ASSERT_EQ(0, hostos_path(FEATMGR_STATE_PATH, snapshot, sizeof snapshot));
  EXPECT_EQ(0, access(snapshot, F_OK)) << "the changes were folded into a snapshot on the way";
  hostos_featmgr_ctl_restart();
  EXPECT_EQ(kIntfs / 2, dpa_fm_get_policymap_ref_count(h));
  // Both ends and the middle of the range, in odd and even pairs: changes made early and late must
  // all be found.
  for (uint32_t i : {1u, 2u, 1499u, 1500u, 2999u, 3000u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(i % 2 == 0 ? 1 : 0, dpa_fm_is_policymap_attached(i, 0, 1, h, 0));
    // Zeroed for each interface, so that the 0 expected for a detached one is not left over from
    // the one before.
    uint8_t e[DPA_FM_RESULT_ENTRY_SIZE] = {};
    EXPECT_EQ(i % 2 == 0 ? 0 : ENOENT, hostos_featmgr_ctl_result(i, 0, 0, 1, h, 0, 0, 1, e));
    EXPECT_EQ(i % 2 == 0 ? static_cast<uint8_t>(i) : 0, e[8]);
  }
}

// A kill in the middle of keeping a change leaves its record torn: the restart finds the state before that change,
// and the changes after the restart are kept as well.
TEST_F(FeatMgrTest, ATornLastChangeIsTheOneLost) {
  const uint16_t h = compile("torn", 1);
  ASSERT_NE(0, h);
  Results r(1);
  ASSERT_EQ(0, dpa_fm_attach_policymap(10, 0, 0, 1, h, 0, &r.desc, 0, 0, "qos", 0, 0));
  ASSERT_EQ(0, dpa_fm_attach_policymap(11, 0, 0, 1, h, 0, &r.desc, 0, 0, "qos", 0, 0));
  char journal[4096];
  ASSERT_EQ(0, hostos_path(FEATMGR_STATE_PATH ".log", journal, sizeof journal));
  // Gives the file's length in bytes, or -1 if it cannot be opened; the check below then stops the
  // test before it would truncate to a negative size.
  const off_t size = [&] {
    FILE *f = fopen(journal, "rb");
    if (f == nullptr) return off_t{-1};
    fseeko(f, 0, SEEK_END);
    const off_t n = ftello(f);
    fclose(f);
    return n;
  }();
  ASSERT_GT(size, 3);
  // Cutting 3 bytes leaves the last record, the attach of 11, incomplete, while the records before
  // it stay whole.
  ASSERT_EQ(0, truncate(journal, size - 3));
  hostos_featmgr_ctl_restart();
  EXPECT_EQ(1, dpa_fm_is_policymap_attached(10, 0, 1, h, 0));
  EXPECT_EQ(0, dpa_fm_is_policymap_attached(11, 0, 1, h, 0));
  // A new change is written after the torn one. The second restart has to find it, so what was
  // left of the torn record must not hide what follows.
  ASSERT_EQ(0, dpa_fm_attach_policymap(12, 0, 0, 1, h, 0, &r.desc, 0, 0, "qos", 0, 0));
  hostos_featmgr_ctl_restart();
  EXPECT_EQ(1, dpa_fm_is_policymap_attached(10, 0, 1, h, 0));
  EXPECT_EQ(0, dpa_fm_is_policymap_attached(11, 0, 1, h, 0));
  EXPECT_EQ(1, dpa_fm_is_policymap_attached(12, 0, 1, h, 0));
  // Interfaces 10 and 12; the lost attach of 11 is not counted.
  EXPECT_EQ(2u, dpa_fm_get_policymap_ref_count(h));
}

}  // namespace
