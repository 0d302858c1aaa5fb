// Error codes and their texts.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "hostos/cerr/cerr.h"
#include "hostos_test.h"

namespace {

// Adds library text tables to the host test fixture: a file written here under the name
// cerrno/second is the one cerr_register_dll later finds by that same name, without directory
// prefix or .txt.
class CerrTest : public lctest::HostosTest {
 protected:
  void table_file(const std::string &name, const std::string &content) {
    std::filesystem::path p = root() + "/pkg/lib/" + name + ".txt";
    // The name may carry a directory of its own, such as cerrno/, and ofstream does not create
    // missing directories.
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the mode changes and before a test registers the table.
    std::ofstream(p) << content;
    std::filesystem::permissions(p, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
};

// The codes callers branch on: the values are the contract.
TEST(Cerr, SharedCodesKeepTheirValuesAndHaveTexts) {
  // The expected numbers are spelled out a second time on purpose: renumbering a constant in the
  // header then fails here.
  struct Code {
    uint32_t value, want;
  } codes[] = {
      {CERR_EVENT_CONN_OPEN_PENDING, 0x21200e00},   {CERR_SYSDB_BATCH_SUSPENDED, 0x40829200},
      {CERR_EDM_NO_DATA, 0x40828400},               {CERR_EDM_INTERNAL_ERROR, 0x40828600},
      {CERR_EDM_BAD_REQUEST, 0x40828800},           {CERR_SYSDB_INVALID_ARGUMENT, 0x40818800},
      {CERR_SYSDB_NOT_FOUND, 0x40818600},           {CERR_SYSDB_LIB_NOT_PRESENT, 0x8081c200},
      {CERR_SYSDB_TUPLE_NO_FORMAT, 0xc0818200},
      {CERR_IM_ATTR_NOT_FOUND, 0x409a0600},         {CERR_AVL_NOT_FOUND, 0x44024600},
      {CERR_CHKPT_ALREADY_INITIALISED, 0x20eb8e00}, {CERR_CHKPT_NOT_READY, 0x80eb8c00},
      {CERR_CHKPT_NO_RECORD, 0xa0eb9a00},           {CERR_DPA_NOT_FOUND, 0x2f908002},
      {CERR_DPA_BATCH_LIST_FULL, 0x4f909269},       {CERR_DPA_OBJ_NOT_PRESENT, 0x4f9c1400},
      {CERR_DPA_OBJ_EXISTS, 0x4f908011},            {CERR_DPA_LIF_UNKNOWN, 0x4f909e1a},
      {CERR_DPA_DESTMAP_NO_ENTRY, 0x2f90cc02},      {CERR_DPA_LAGPORT_NO_MEMBER, 0x4f90cc11},
      {CERR_DPA_TMPORT_IN_USE, 0x4f9c0e00},         {CERR_DPA_TABLE_FULL, 0x4f9c2200},
      {CERR_DPA_INDEX_OUT_OF_RANGE, 0x4f9c005f},    {CERR_DPA_RESOURCE_UNAVAILABLE, 0x4f9c2400},
      {CERR_DPA_INVALID_PARAMETER, 0x4f9c0a00},     {CERR_DPA_RATE_PROFILE_FULL, 0x4f90ce1c},
      {CERR_PIDB_EXISTS, 0x26f61011},               {CERR_PORT_MAPPER_IS_BUNDLE, 0xa6f01602},
      {CERR_VLAN_EA_INVALID_ARGUMENT, 0x4c210400},  {CERR_VLAN_EA_ZERO_BATCH, 0x4c211000},
      {CERR_PORTSTATS_NO_STATS_HANDLE, 0x4c230200},
      {CERR_VLAN_EA_NO_STATUS_ARRAY, 0x4c211400},   {CERR_VLAN_EA_NO_STATUS_OK_COUNT, 0x4c211600},
      {CERR_VLAN_EA_NO_HANDLE_ARRAY, 0x4c211800},   {CERR_VLAN_EA_NO_IDB_ARRAY, 0x4c211a00},
      {CERR_VLAN_EA_NO_POLICY_ARRAY, 0x4c211c00},   {CERR_VLAN_EA_NO_STATE_ARRAY, 0x4c211e00},
      {CERR_IM_HW_STATUS_NOT_ANSWERED, 0x4c457000}, {CERR_PROCMGR_NOTIFY_HANDLED, 0x237d3600},
      {CERR_PROCMGR_NOTIFY_IGNORED, 0x237d3400},
  };
  for (const auto &c : codes) {
    EXPECT_EQ(c.value, c.want);
    const char *t = cerr_strerror(c.value);
    ASSERT_NE(t, nullptr);
    // rfind with position 0 looks at the start of the text alone, so npos means the text does not
    // begin with the fallback wording.
    EXPECT_EQ(std::string(t).rfind("unknown error", 0), std::string::npos) << std::hex << c.value;
    EXPECT_EQ(cerr_strerror(c.value), t);  // a stable text the caller never frees
  }
  // The module is taken from the upper 16 bits without the topmost flags: 0x4c21 loses its 0x4000
  // bit and becomes 0x0c21, while 0x188a comes through unchanged.
  EXPECT_EQ(CERR_MODULE(0x188a0006u), 0x188au);
  EXPECT_EQ(CERR_MODULE(0x4c210400u), 0x0c21u);
}

// Code written with these names returns exactly what errno says.
TEST(Cerr, PosixNamesCarryTheErrnoValues) {
  struct Name {
    int named, errno_value;
  } names[] = {
      {CERR_POSIX_EPERM, EPERM},   {CERR_POSIX_ENOENT, ENOENT},         {CERR_POSIX_EIO, EIO},
      {CERR_POSIX_EAGAIN, EAGAIN}, {CERR_POSIX_ENOMEM, ENOMEM},         {CERR_POSIX_EACCES, EACCES},
      {CERR_POSIX_EFAULT, EFAULT}, {CERR_POSIX_EBUSY, EBUSY},           {CERR_POSIX_EEXIST, EEXIST},
      {CERR_POSIX_ENODEV, ENODEV}, {CERR_POSIX_EISDIR, EISDIR},         {CERR_POSIX_EINVAL, EINVAL},
      {CERR_POSIX_EROFS, EROFS},   {CERR_POSIX_EPIPE, EPIPE},           {CERR_POSIX_EDEADLK, EDEADLK},
      {CERR_POSIX_EOPNOTSUPP, EOPNOTSUPP}, {CERR_POSIX_ESHUTDOWN, ESHUTDOWN}, {CERR_POSIX_ETIMEDOUT, ETIMEDOUT},
  };
  for (const auto &n : names) EXPECT_EQ(n.named, n.errno_value) << strerror(n.errno_value);
}

TEST(Cerr, PosixValuesPassThroughAndOthersAreUnknown) {
  // Small values that errno knows get the text of strerror; the comparison is by content, not by
  // pointer.
  for (int e : {2, 11, 12, 14, 16, 17, 22, 30, 32, 35, 95}) EXPECT_STREQ(cerr_strerror((uint32_t)e), strerror(e)) << e;
  EXPECT_STREQ(cerr_strerror(0x12345678u), "unknown error 0x12345678");
  EXPECT_STREQ(cerr_strerror(0xffffffffu), "unknown error 0xffffffff");
  // 4000 is small but no errno value, so it falls through to the unknown text, printed in hex
  // without leading zeros: 4000 is 0xfa0.
  EXPECT_STREQ(cerr_strerror(4000u), "unknown error 0xfa0");
}

// An unknown code needs a text put together at run time. Each thread has its own room for it, so a
// call in one thread must not overwrite a text another thread still holds.
TEST(Cerr, UnknownTextsBelongToTheirThread) {
  const char *mine = cerr_strerror(0x0badc0deu);
  std::string other;
  const char *theirs = nullptr;
  std::thread t([&] {
    theirs = cerr_strerror(0x0000beefu);
    // Copied while the thread is alive, because its text may go away with it; after the join the
    // pointer is compared as an address and not read.
    other = theirs;
  });
  t.join();
  EXPECT_NE(mine, theirs);
  EXPECT_STREQ(mine, "unknown error 0xbadc0de");
  EXPECT_EQ(other, "unknown error 0xbeef");
}

TEST_F(CerrTest, LibraryTablesLoadFromTheirFiles) {
  // One line for each case the parser must tell apart: comment, blank, plain entry, entry with odd
  // spacing and a carriage return, no code at all, a bad hex digit, more than eight digits, a code
  // without text, and an overlong text.
  table_file("cerrno/libmainportea_cerror",
             "# main port agent\n"
             "\n"
             "0x18410001 MTU out of range\n"
             "  0x18410002\tPort not ready  \r\n"
             "not a line\n"
             "0x1841000g bad hex\n"
             "0x123456789 too wide\n"
             "0x18410003\n"
             "0x18410004 " + std::string(400, 'w') + "\n");
  // 6209 is 0x1841, the upper half of the codes in the file. Unusable lines are skipped and do not
  // fail the registration.
  EXPECT_EQ(cerr_register_dll(6209, "cerrno/libmainportea_cerror"), 0);
  EXPECT_STREQ(cerr_strerror(0x18410001u), "MTU out of range");
  EXPECT_STREQ(cerr_strerror(0x18410002u), "Port not ready");
  EXPECT_STREQ(cerr_strerror(0x18410003u), "unknown error 0x18410003");
  // The 400 characters are cut to 255.
  EXPECT_EQ(strlen(cerr_strerror(0x18410004u)), 255u);

  // A later table wins; earlier texts stay valid for whoever holds them.
  const char *old = cerr_strerror(0x18410001u);
  table_file("cerrno/second", "0x18410001 Invalid MTU\n");
  EXPECT_EQ(cerr_register_dll(6209, "cerrno/second"), 0);
  EXPECT_STREQ(cerr_strerror(0x18410001u), "Invalid MTU");
  // The pointer was taken before the second table came, so replacing a text must neither free nor
  // overwrite the old one.
  EXPECT_STREQ(old, "MTU out of range");

  table_file("cerrno/junk", "nothing usable\n# at all\n");
  // A file that can be read but yields no entry is told apart from a file that does not exist.
  EXPECT_EQ(cerr_register_dll(1, "cerrno/junk"), EBADMSG);
  EXPECT_EQ(cerr_register_dll(1, "cerrno/absent"), ENOENT);
  // Names are judged by their form: an absolute path gives EINVAL, not ENOENT, as do an empty
  // name, steps to a parent directory and a space.
  for (const char *bad : {"", "/etc/passwd", "../x", "a/../../b", "a b"}) EXPECT_EQ(cerr_register_dll(1, bad), EINVAL);
  EXPECT_EQ(cerr_register_dll(1, nullptr), EINVAL);
}

TEST(Cerr, LibrariesCanRegisterCompiledTables) {
  static const cerr_text texts[] = {{0x4f9b6a00u, "Walk ended early"}, {0x4f9af400u, "Rate profile error"}};
  EXPECT_EQ(cerr_register_texts(0x0f9b, texts, 2), 0);
  EXPECT_STREQ(cerr_strerror(0x4f9b6a00u), "Walk ended early");
  EXPECT_STREQ(cerr_strerror(0x4f9af400u), "Rate profile error");
  // A null text or a null array is refused with EINVAL, and the code stays unknown afterwards.
  static const cerr_text broken[] = {{0x4f9b6a01u, nullptr}};
  EXPECT_EQ(cerr_register_texts(0x0f9b, broken, 1), EINVAL);
  EXPECT_EQ(cerr_register_texts(0x0f9b, nullptr, 1), EINVAL);
  EXPECT_STREQ(cerr_strerror(0x4f9b6a01u), "unknown error 0x4f9b6a01");
}

}  // namespace
