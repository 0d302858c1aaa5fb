// What a hostile neighbour may leave where a file of ours goes: a symbolic link to a file of someone else's, a
// FIFO, a directory, another user's file, or a link in place of the directory above it. plant() puts one there;
// untouched() says whether it is still there as planted and nothing reached through it (the text says what
// changed). Plain results, so that a child process can use them as well as a test body.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lctest {

enum class planted { link_to_file, fifo, directory, foreign_file, linked_parent };

struct planted_case {
  planted kind;
  const char *name;
  bool needs_root;  // makes a file of another user
};

inline const std::vector<planted_case> &planted_cases() {
  static const std::vector<planted_case> cases = {
      {planted::link_to_file, "a symbolic link to a file outside", false},
      {planted::fifo, "a FIFO", false},
      {planted::directory, "a directory", false},
      {planted::foreign_file, "another user's file", true},
      {planted::linked_parent, "its directory a symbolic link to one outside", false},
  };
  return cases;
}

inline constexpr uid_t kPlantedOwner = 12345;
inline constexpr char kPlantedText[] = "not yours\n";

inline std::string planted_read(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Plants `kind` at `path` (its parent directories made); `outside` is an existing directory outside the run
// directory that links point into. False when the set-up itself failed.
inline bool plant(planted kind, const std::string &path, const std::string &outside) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path p(path);
  if (kind == planted::linked_parent) {
    fs::create_directories(p.parent_path().parent_path(), ec);
    return symlink(outside.c_str(), p.parent_path().c_str()) == 0;
  }
  fs::create_directories(p.parent_path(), ec);
  switch (kind) {
    case planted::link_to_file: {
      const std::string target = outside + "/precious";
      std::ofstream(target, std::ios::binary) << kPlantedText;
      return symlink(target.c_str(), path.c_str()) == 0;
    }
    case planted::fifo:
      return mkfifo(path.c_str(), 0600) == 0;
    case planted::directory:
      return mkdir(path.c_str(), 0700) == 0;
    case planted::foreign_file:
      std::ofstream(path, std::ios::binary) << kPlantedText;
      return chmod(path.c_str(), 0600) == 0 && chown(path.c_str(), kPlantedOwner, kPlantedOwner) == 0;
    default:
      return false;
  }
}

// "" when what was planted at `path` is as it was and `outside` holds only what plant() put there.
inline std::string untouched(planted kind, const std::string &path, const std::string &outside) {
  namespace fs = std::filesystem;
  struct stat st {};
  const fs::path p(path);
  const std::string at = kind == planted::linked_parent ? p.parent_path().string() : path;
  if (lstat(at.c_str(), &st) != 0) return at + " is gone";
  switch (kind) {
    case planted::link_to_file:
      if (!S_ISLNK(st.st_mode)) return "the link was replaced";
      if (planted_read(outside + "/precious") != kPlantedText) return "the linked file changed";
      break;
    case planted::fifo:
      if (!S_ISFIFO(st.st_mode)) return "the FIFO was replaced";
      break;
    case planted::directory:
      if (!S_ISDIR(st.st_mode) || !fs::is_empty(path)) return "the directory was replaced or filled";
      break;
    case planted::foreign_file:
      if (!S_ISREG(st.st_mode) || st.st_uid != kPlantedOwner) return "the file changed hands";
      if (planted_read(path) != kPlantedText) return "the file's content changed";
      break;
    case planted::linked_parent:
      if (!S_ISLNK(st.st_mode)) return "the linked directory was replaced";
      break;
  }
  size_t outside_entries = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(outside, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    ++outside_entries;
  const size_t planted_there = kind == planted::link_to_file ? 1 : 0;
  if (outside_entries != planted_there) return "something was made outside the run directory";
  return "";
}

}  // namespace lctest
