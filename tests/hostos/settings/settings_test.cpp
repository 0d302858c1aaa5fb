/*
 * Checks a settings file of "key = value" lines and the getters that read it, each of which
 * answers the caller's default when a key is absent or its value does not fit the type. Changes
 * made by writing the file or through hostos_settings_set show up in the next read, and a file
 * that breaks a rule counts as empty as a whole. Table reads take rows of integers from a named
 * file and return an error code instead of a default. The format rules are tested on plain text,
 * without any file.
 */
#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "alloc_fail.h"
#include "hostos/settings/settings.h"
#include "hostos/settings/settings_ctl.h"
#include "hostos_test.h"

namespace {

class SettingsTest : public lctest::HostosTest {
 protected:
  // Writes a file of the run directory directly, as a deployment would.
  void write(const std::string &platform_path, const std::string &text) {
    // The platform path begins with a slash, so it is appended as a string; joining it with the
    // path operator / would discard the root.
    std::filesystem::path p = root() + platform_path;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // An empty text means that the last use of the settings file found nothing wrong with it.
  std::string error() {
    char buf[256];
    hostos_settings_error(buf, sizeof buf);
    return buf;
  }
};

const char *kSettings =
    "# platform settings\n"
    "tarvo.eqo.kq.portmap.nports = 66\n"
    "tarvo.eqo.kq.portmap.max_sysports_per_unit = 0x90\n"
    "tarvo.eqo.kq.portmap.negative = -7\n"
    "tarvo.eqo.kq.portmap.trailing = 12abc\n"
    "tarvo.eqo.kq.portmap.huge = 99999999999999999999\n"
    "tarvo.eqo.kq.portmap.is_breakout_skip_reqd = 1\n"
    "tarvo.eqo.kq.portmap.extended_nif_enabled = true\n"
    "tarvo.eqo.kq.platform.cfm_dm_sw_ts_reqd = yes\n"
    "tarvo.eqo.kq.multichassis = 1\n"
    "tarvo.eqo.kq.platform.empty =\n"
    "tarvo.eqo.kq.platform.hash = a # b\r\n";

TEST_F(SettingsTest, TypedReadsOfPresentAbsentAndBadValues) {
  write(HOSTOS_SETTINGS_FILE, kSettings);
  // Each default differs from the value in the file where the file should win, except in the row
  // that says so, so a default cannot pass for a value that was read.
  struct IntCase {
    const char *key;
    int64_t dflt, want;
  } ints[] = {
      {"tarvo.eqo.kq.portmap.nports", 54, 66},
      {"tarvo.eqo.kq.portmap.max_sysports_per_unit", 144, 144},  // 0x90 happens to equal the default: next row
      {"tarvo.eqo.kq.portmap.max_sysports_per_unit", 0, 0x90},
      {"tarvo.eqo.kq.portmap.negative", 0, -7},
      {"tarvo.eqo.kq.portmap.trailing", 5, 5},  // not a number as a whole
      {"tarvo.eqo.kq.portmap.huge", 5, 5},      // out of range
      {"tarvo.eqo.kq.portmap.lanes_per_quad", 8, 8},  // absent
      {"tarvo.eqo.kq.platform.empty", 3, 3},
  };
  for (const auto &c : ints) EXPECT_EQ(kq_sysctl_get_int64(c.key, c.dflt), c.want) << c.key;

  EXPECT_EQ(kq_sysctl_get_uint64("tarvo.eqo.kq.portmap.is_breakout_skip_reqd", 0), 1u);
  EXPECT_EQ(kq_sysctl_get_uint64("tarvo.eqo.kq.portmap.negative", 9), 9u);  // no sign for unsigned
  EXPECT_EQ(kq_sysctl_get_uint64("tarvo.eqo.kq.portmap.nnpuports", 0), 0u);

  EXPECT_TRUE(kq_sysctl_get_bool("tarvo.eqo.kq.portmap.extended_nif_enabled", false));
  EXPECT_TRUE(kq_sysctl_get_bool("tarvo.eqo.kq.portmap.is_breakout_skip_reqd", false));
  EXPECT_FALSE(kq_sysctl_get_bool("tarvo.eqo.kq.platform.cfm_dm_sw_ts_reqd", false));  // "yes" is not a boolean
  EXPECT_TRUE(kq_sysctl_get_bool("tarvo.eqo.kq.platform.cfm_dm_sw_ts_reqd", true));
  EXPECT_FALSE(kq_sysctl_get_bool("tarvo.eqo.kq.portmap.nports", false));  // 66 is not a boolean

  EXPECT_STREQ(kq_sysctl_get_str("tarvo.eqo.kq.multichassis", ""), "1");
  // A key with nothing after the "=" is present: as a string it reads as "" and not as the
  // default, while the integer getter above answers its default of 3.
  EXPECT_STREQ(kq_sysctl_get_str("tarvo.eqo.kq.platform.empty", "x"), "");
  EXPECT_STREQ(kq_sysctl_get_str("tarvo.eqo.kq.platform.hash", ""), "a # b");  // CRLF and "#" inside a value
  const char *dflt = "fallback";
  // The pointers are compared, not the texts: the default itself comes back, not a copy.
  EXPECT_EQ(kq_sysctl_get_str("tarvo.eqo.kq.absent", dflt), dflt);
  EXPECT_EQ(kq_sysctl_get_str(nullptr, dflt), dflt);
  EXPECT_EQ(error(), "");
}

TEST_F(SettingsTest, UnusableFileReadsAsEmptyAndSaysWhy) {
  write(HOSTOS_SETTINGS_FILE, "tarvo.eqo.kq.portmap.nports = 66\n\ntarvo.eqo.kq.portmap.nports = 67\n");
  EXPECT_EQ(kq_sysctl_get_int64("tarvo.eqo.kq.portmap.nports", 54), 54);
  EXPECT_NE(error().find("line 3"), std::string::npos) << error();

  // A symlink in place of the file is never followed.
  std::string target = root() + "/elsewhere";
  std::ofstream(target) << "tarvo.eqo.kq.portmap.nports = 66\n";
  // The name must be free first, because create_symlink fails on an existing one. The target is a
  // valid file with 66, so reading 54 shows that the link was not followed.
  std::filesystem::remove(root() + HOSTOS_SETTINGS_FILE);
  std::filesystem::create_symlink(target, root() + HOSTOS_SETTINGS_FILE);
  EXPECT_EQ(kq_sysctl_get_int64("tarvo.eqo.kq.portmap.nports", 54), 54);
  EXPECT_NE(error(), "");
}

TEST_F(SettingsTest, ChangesAreSeenAndStringsStayValid) {
  ASSERT_EQ(hostos_settings_set("tarvo.eqo.kq.multichassis", "1"), 0);
  const char *first = kq_sysctl_get_str("tarvo.eqo.kq.multichassis", "");
  EXPECT_STREQ(first, "1");
  ASSERT_EQ(hostos_settings_set("tarvo.eqo.kq.portmap.nports", "30"), 0);
  ASSERT_EQ(hostos_settings_set("tarvo.eqo.kq.multichassis", "0"), 0);
  EXPECT_STREQ(kq_sysctl_get_str("tarvo.eqo.kq.multichassis", ""), "0");
  EXPECT_STREQ(first, "1");  // a caller's cached pointer still reads what it read
  // As long as nothing changes, repeated reads return the same pointer, not just equal text.
  EXPECT_EQ(kq_sysctl_get_str("tarvo.eqo.kq.multichassis", ""), kq_sysctl_get_str("tarvo.eqo.kq.multichassis", ""));
  EXPECT_EQ(kq_sysctl_get_int64("tarvo.eqo.kq.portmap.nports", 54), 30);

  // A null value removes the key and leaves the others in place, so nports is still 30.
  ASSERT_EQ(hostos_settings_set("tarvo.eqo.kq.multichassis", nullptr), 0);
  EXPECT_STREQ(kq_sysctl_get_str("tarvo.eqo.kq.multichassis", "absent"), "absent");
  EXPECT_EQ(kq_sysctl_get_int64("tarvo.eqo.kq.portmap.nports", 54), 30);

  // What the format cannot hold is refused and leaves the file as it was.
  EXPECT_EQ(hostos_settings_set("bad key", "1"), EINVAL);
  // Written as it stands, this value would add a second line that sets nports to 1; the read below
  // still finds 30.
  EXPECT_EQ(hostos_settings_set("tarvo.eqo.kq.x", "1\ntarvo.eqo.kq.portmap.nports = 1"), EINVAL);
  EXPECT_EQ(kq_sysctl_get_int64("tarvo.eqo.kq.portmap.nports", 54), 30);
}

TEST_F(SettingsTest, EveryTestStartsWithoutSettings) {
  EXPECT_EQ(kq_sysctl_get_int64("tarvo.eqo.kq.portmap.nports", 54), 54);
  EXPECT_STREQ(kq_sysctl_get_str("tarvo.eqo.kq.multichassis", ""), "");
}

const char *kDataFile = "/pkg/data/platform/prm_np_map.cfg";
const char *kNifKey = "tarvo.eqo.kq.portmap.nif_to_core_unit";

TEST_F(SettingsTest, BulkTableReadFailsUntilTheFileExists) {
  uint32_t table[2][18];
  // The pattern makes any write to the table visible, so the check after ENOENT shows that the
  // output was left alone.
  memset(table, 0xAB, sizeof table);
  EXPECT_EQ(kq_sysctl_getf_bulk(kDataFile, kNifKey, 2, 18, 10, table), ENOENT);
  EXPECT_EQ(table[0][0], 0xABABABABu);

  write(kDataFile,
        "tarvo.eqo.kq.portmap.sfp_port_subport = 0 1 2 3\n"
        "tarvo.eqo.kq.portmap.nif_to_core_unit = 0 0 1 1 1 -1 0 0 0 0 -1 1 1 1 0 0 1 1,"
        "1,1,0,0,0,0,0,0,1,1,1,1,1,1,1,1,0,0 7\n");
  // Numbers may be split by spaces or commas and fill the table row by row. 2 x 18 takes 36 of
  // them, and the 7 at the end, the 37th, is left unread.
  ASSERT_EQ(kq_sysctl_getf_bulk(kDataFile, kNifKey, 2, 18, 10, table), 0);
  EXPECT_EQ(table[0][0], 0u);
  EXPECT_EQ(table[0][2], 1u);
  EXPECT_EQ(table[0][5], 0xFFFFFFFFu);  // -1 as a 32-bit entry
  EXPECT_EQ(table[1][0], 1u);
  EXPECT_EQ(table[1][17], 0u);  // the extra eighth number of row 3 is not read

  int32_t subport[4] = {9, 9, 9, 9};
  ASSERT_EQ(kq_sysctl_getf_bulk(kDataFile, "tarvo.eqo.kq.portmap.sfp_port_subport", 4, 1, 10, subport), 0);
  EXPECT_EQ(subport[3], 3);
}

TEST_F(SettingsTest, BulkTableRefusalsLeaveTheOutputUntouched) {
  // An entry may be anything that fits 32 bits, signed or unsigned: 4294967296 is one above the
  // largest and -2147483649 one below the smallest, so both give ERANGE. The base is 0 or 2 to 36.
  // 0x10000 x 0x10000 is 2^32, which would wrap to 0 in 32 bits and must still be refused.
  struct Case {
    const char *text;
    const char *key;
    uint32_t rows, cols;
    int base;
    int want;
  } cases[] = {
      {"t = 1 2 3 4 5 6\n", "t", 2, 3, 10, 0},
      {"t = ff 10 0x1F\n", "t", 1, 3, 16, 0},
      {"t = 010 0x10 9\n", "t", 1, 3, 0, 0},
      {"t = 1 2 3 4 5\n", "t", 2, 3, 10, EINVAL},  // too few
      {"t = 1 2 x 4 5 6\n", "t", 2, 3, 10, EINVAL},
      {"t = 1 2 3.5\n", "t", 1, 3, 10, EINVAL},
      {"t = 4294967296 1 1\n", "t", 1, 3, 10, ERANGE},
      {"t = -2147483649 1 1\n", "t", 1, 3, 10, ERANGE},
      {"t = 99999999999999999999 1 1\n", "t", 1, 3, 10, ERANGE},
      {"u = 1 2 3\n", "t", 1, 3, 10, ENOENT},
      {"t = 1\nt = 2\n", "t", 1, 1, 10, EINVAL},  // the file does not parse
      {"t = 1 2 3\n", "t", 0, 3, 10, EINVAL},
      {"t = 1 2 3\n", "t", 1, 3, 1, EINVAL},
      {"t = 1 2 3\n", "t", 1, 3, 37, EINVAL},
      {"t = 1\n", "t", 0x10000, 0x10000, 10, EINVAL},  // rows x cols beyond any table
      {"t = 1 2 3\n", nullptr, 1, 3, 10, EINVAL},
  };
  for (const auto &c : cases) {
    // Six entries hold the largest table accepted here, 2 x 3. The sevens must survive each
    // refusal, even one at the third number, so nothing may be stored before the whole row of
    // numbers is known to be good.
    uint32_t out[6] = {7, 7, 7, 7, 7, 7};
    int rc = hostos_settings_bulk_from_text(c.text, strlen(c.text), c.key, c.rows, c.cols, c.base, out);
    EXPECT_EQ(rc, c.want) << c.text;
    if (rc != 0) {
      for (uint32_t v : out) EXPECT_EQ(v, 7u) << c.text;
    }
  }
  uint32_t out[3];
  ASSERT_EQ(hostos_settings_bulk_from_text("t = ff 10 0x1F\n", 15, "t", 1, 3, 16, out), 0);
  EXPECT_EQ(out[0], 0xFFu);
  EXPECT_EQ(out[1], 0x10u);
  EXPECT_EQ(out[2], 0x1Fu);
  // Base 0 goes by the prefix: 010 is octal and gives 8, 0x10 gives 16.
  ASSERT_EQ(hostos_settings_bulk_from_text("t = 010 0x10 9\n", 15, "t", 1, 3, 0, out), 0);
  EXPECT_EQ(out[0], 8u);
  EXPECT_EQ(out[1], 16u);
  EXPECT_EQ(kq_sysctl_getf_bulk(nullptr, "t", 1, 1, 10, out), EINVAL);
  EXPECT_EQ(kq_sysctl_getf_bulk(kDataFile, "t", 1, 1, 10, nullptr), EINVAL);
}

// Out of memory a getter answers its default and a table read ENOMEM; a half-read file is never kept.
TEST_F(SettingsTest, OutOfMemoryGettersAnswerTheDefaultAndTheFileIsReadAgainWhole) {
  write(HOSTOS_SETTINGS_FILE, "tarvo.eqo.kq.portmap.nports = 66\ntarvo.eqo.kq.multichassis = 1\n");
  // The count must be above 0, or no allocation was made to fail and the test proved nothing. The
  // default of -1 is not in the file, so it cannot be mistaken for a value read.
  EXPECT_GT(lctest::fail_each_allocation([] { return kq_sysctl_get_int64("tarvo.eqo.kq.portmap.nports", -1); },
                                         [](int64_t v) { EXPECT_EQ(-1, v); }),
            0);
  // 66 now shows that the failed reads were not remembered as an empty file.
  EXPECT_EQ(66, kq_sysctl_get_int64("tarvo.eqo.kq.portmap.nports", -1));
  EXPECT_STREQ("1", kq_sysctl_get_str("tarvo.eqo.kq.multichassis", "d"));

  write(kDataFile, "tarvo.eqo.kq.portmap.table = 1 2 3 4\n");
  uint32_t out[4] = {9, 9, 9, 9};
  EXPECT_GT(lctest::fail_each_allocation(
                [&] { return kq_sysctl_getf_bulk(kDataFile, "tarvo.eqo.kq.portmap.table", 2, 2, 0, out); },
                [&](int rc) {
                  EXPECT_EQ(ENOMEM, rc);
                  EXPECT_EQ(9u, out[0]) << "out written only on success";
                }),
            0);
  // The last entry is filled in, so the table read did succeed once no allocation failed.
  EXPECT_EQ(4u, out[3]);
}

TEST(KeyValueFormat, StrictRulesWithTheLineThatBreaksThem) {
  // A line may have 4096 characters without its newline: "a = " plus 4092 just fits, plus 4093
  // does not. The text with a zero byte is built with its length, 12, because a plain C string
  // would end at that byte.
  struct Case {
    std::string text;
    const char *error;  // nullptr: accepted
  } cases[] = {
      {"", nullptr},
      {"# only a comment = with equals\n\n   \t\n", nullptr},
      {"a = 1\r\nb.c-d_e = x y  \n", nullptr},
      {"a=1", nullptr},
      {"a = 1\nb\n", "line 2: expected"},
      {"a = 1\n = 2\n", "line 2: bad key length"},
      {std::string(129, 'k') + " = 1\n", "line 1: bad key length"},
      {"a b = 1\n", "line 1: bad character in key"},
      {"a = 1\n\na = 2\n", "line 3: duplicate key"},
      {"a = 1\x01\n", "line 1: character not allowed"},
      {std::string("a = 1\nb = \0\n", 12), "line 2: character not allowed"},
      {"a = caf\xc3\xa9\n", "line 1: character not allowed"},
      {"a = " + std::string(4093, 'v') + "\n", "line 1: line too long"},
      {"a = " + std::string(4092, 'v') + "\n", nullptr},
  };
  for (const auto &c : cases) {
    char err[128] = "unset";
    int rc = hostos_settings_check_text(c.text.data(), c.text.size(), err, sizeof err);
    if (!c.error) {
      EXPECT_EQ(rc, 0) << c.text.substr(0, 40) << ": " << err;
    } else {
      EXPECT_EQ(rc, EINVAL) << c.text.substr(0, 40);
      // rfind from position 0 matches only at the start, so the message must begin with the
      // expected text and may go on after it.
      EXPECT_EQ(std::string(err).rfind(c.error, 0), 0u) << err;
    }
  }
}

}  // namespace
