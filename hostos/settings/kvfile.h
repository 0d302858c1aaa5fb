// Private to libhostos: the "key = value" text format shared by the card profile, the platform settings and the
// platform data file, its typed value parsers, and change tracking of files under the run directory.
//
// Format (strict; anything else refuses the whole text with "line N: reason"):
//   - lines end with "\n" (a "\r" before it is dropped); at most kMaxLine bytes per line;
//   - printable ASCII and tabs only;
//   - blank lines and lines whose first non-blank character is "#" are ignored;
//   - every other line is `key = value`: the key is 1-128 characters of [A-Za-z0-9_.-], the value is the rest of
//     the line with surrounding blanks removed (it may be empty; "#" inside a value is part of it);
//   - a key appears at most once.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace hostos::kv {

constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxKey = 128;
constexpr size_t kMaxEntries = 4096;

struct Entry {
  std::string key;
  std::string value;
  unsigned line = 0;
};

// Parses text; on failure returns false, leaves out empty and says why in err.
bool parse(std::string_view text, std::vector<Entry> &out, std::string &err);

// Typed values. Integers: decimal, or hex with "0x"; signed ones may start with "-". Whole text, in range.
bool parse_u64(std::string_view v, uint64_t max, uint64_t *out);
bool parse_i64(std::string_view v, int64_t min, int64_t max, int64_t *out);
// "0", "1", "true", "false".
bool parse_bool(std::string_view v, bool *out);
// n bytes as two-digit hex separated by ":" ("02:5e:00" for n = 3).
bool parse_mac(std::string_view v, size_t n, uint8_t *out);
// Dotted IPv4, four decimal parts 0-255; the result in host byte order (127.0.0.1 = 0x7f000001).
bool parse_ipv4(std::string_view v, uint32_t *out);

// What identifies one version of a file under the run directory (resolved through hostos_path).
struct Stamp {
  std::array<char, 4096> path{};  // resolved path, empty when the run directory is unusable (no allocation:
                                  // a stamp is taken on every call of the services that cache a file)
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const Stamp &) const = default;
};
Stamp stamp(const char *platform_path);

// Whether a file of the run directory may have changed since the last look, told by the kernel: a watch on the
// file's directory (or, while that does not exist, on its nearest existing parent) whose events are read without
// blocking, so that a cached file costs a look at the watch instead of a path walk and a stat per call. Where no
// watch can be had, every look says "changed". A watch is re-armed after a change of the run directory, an event
// on the watched directory itself and in a forked child. Not thread-safe: the caller's lock covers it.
//
// A watch made with a notice time reads the kernel's events at most once per notice time of real time (the read
// is a system call; a service asked on every packet must answer from memory), except that a file written through
// write_file in this process since the last look, a forked child's first look and an unsettled change are looked
// at at once. So a change made through the library's own writer is seen by the next look, and any other change
// (another process, a file written in place) by every look that starts a notice time or more after it.
class Watch {
 public:
  Watch() = default;
  explicit Watch(int64_t notice_ns) : notice_ns_(notice_ns) {}
  Watch(const Watch &) = delete;
  Watch &operator=(const Watch &) = delete;
  ~Watch();
  // True unless the watch saw nothing since the caller last settled; the watch is armed before it answers true, so
  // a stamp taken after a true answer misses no later change.
  bool changed(const char *platform_path);
  // The caller's copy is up to date with the file (a refresh that fails half-way does not say so, and the next
  // look answers true again).
  void settled() { pending_ = false; }
  // Forgets the watch (the run directory changed): the next look arms it again and answers true.
  void reset() {
    disarm();
    pending_ = true;
  }

 private:
  void disarm();
  void drain();
  bool arm(const char *platform_path);
  bool look(const char *platform_path);
  int fd_ = -1;  // the inotify instance, kept for the watch's life
  int wd_ = -1;  // its watch, while armed
  uint64_t fork_gen_ = 0;  // the process generation that made fd_
  int64_t notice_ns_ = 0;   // 0: every look reads the events
  int64_t last_look_ns_ = 0;  // real (monotonic) time taken before the last read of the events
  uint64_t seen_writes_ = 0;  // the process's count of write_file calls at the last look
  std::array<char, 4096> root_{};  // the run directory the watch belongs to (no allocation: a look is made on
                                   // every call of the services that cache a file)
  bool exact_ = false;  // watching the file's own directory (else a parent that will hold it)
  bool pending_ = true;  // a change not yet settled by the caller
};

// Reads a file of the run directory (no-follow, owned, regular) of at most cap bytes. 0 or an errno value.
int read_file(const char *platform_path, size_t cap, std::string &out);

// Replaces the file's content atomically (temporary file + rename, mode 0600). 0 or an errno value.
int write_file(const char *platform_path, std::string_view text);

// Sets (value non-null) or removes one key of a "key = value" text, keeping the other lines. False when the text
// does not parse or the key or value cannot be written in the format.
bool edit_text(std::string_view text, const char *key, const char *value, std::string &out);

// edit_text on a file of the run directory. 0 or an errno value (EINVAL when edit_text refuses).
int edit_file(const char *platform_path, size_t cap, const char *key, const char *value);

// Keeps strings alive for the life of the process: the same text gives the same pointer.
const char *intern(std::string_view s);

// The run directory now in use ("" when none). Test-set state of the stand-ins lasts until it changes.
std::string current_root();

}  // namespace hostos::kv
