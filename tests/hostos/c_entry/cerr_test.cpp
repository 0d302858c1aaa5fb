// Error texts out of memory: a table of texts is registered whole or not at all, and a text file's descriptor is
// closed either way.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "all_or_nothing.h"
#include "hostos/cerr/cerr.h"
#include "hostos/rundir/rundir.h"
#include "hostos_test.h"

namespace {

using lctest::open_descriptors;

// Joins the texts of `count` consecutive codes from `first`, each ended by "|", so a table
// registered only in part gives a different string from one left out whole.
std::string texts(uint32_t first, int count) {
  std::string out;
  for (int i = 0; i < count; i++) out += std::string(cerr_strerror(first + (uint32_t)i)) + "|";
  return out;
}

using CerrOutOfMemory = lctest::HostosTest;

TEST_F(CerrOutOfMemory, TextsAreRegisteredWholeOrNotAtAll) {
  static const cerr_text table[] = {{0x5a000001, "first text"}, {0x5a000002, "second text"},
                                    {0x5a000003, "third text"}};
  const auto table_state = [] { return texts(0x5a000001, 3); };
  lctest::expect_all_or_nothing([] { return cerr_register_texts(0x5a, table, 3); }, table_state, ENOMEM, 0);
  EXPECT_EQ("first text|second text|third text|", table_state());

  const int fd = hostos_open_file("/pkg/lib/oom_texts.txt", O_WRONLY | O_CREAT | O_TRUNC);
  ASSERT_GE(fd, 0);
  // The comment line sits between the two codes, so the reader has to pass over it to reach the
  // second text.
  const std::string file = "0x5b000001 from the file one\n# a comment\n0x5b000002 from the file two\n";
  ASSERT_EQ((ssize_t)file.size(), write(fd, file.data(), file.size()));
  close(fd);
  // The count catches a descriptor left open by a failed call: one more entry in /proc/self/fd
  // changes the string even when the texts match. The descriptor that the counting itself opens is
  // in both readings and cancels out.
  const auto file_state = [] { return texts(0x5b000001, 2) + std::to_string(open_descriptors()); };
  lctest::expect_all_or_nothing([] { return cerr_register_dll(0x5b, "oom_texts"); }, file_state, ENOMEM, 0);
  EXPECT_EQ("from the file one|from the file two|", texts(0x5b000001, 2));
}

}  // namespace
