/*
 * Turns numeric error codes into texts. A lookup tries the texts registered at run time, then the
 * built-in table, then the system's errno descriptions, and finally formats the number itself.
 * Registration takes either a table in the caller's memory or a text file under /pkg/lib; both
 * build their entries apart and then merge them into one shared map under a mutex. Texts loaded
 * from files are kept for the life of the process, so a pointer handed out earlier stays good when
 * a later registration replaces its entry.
 */
#include "hostos/cerr/cerr.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <list>
#include <map>
#include <mutex>
#include <string>

#include "hostos/common/c_entry.h"
#include "hostos/rundir/rundir.h"

namespace {

constexpr cerr_text kBuiltin[] = {
    {CERR_EVENT_CONN_OPEN_PENDING, "Event connection open is in progress"},
    {CERR_SYSDB_BATCH_SUSPENDED, "SysDB batch suspended until the operation completes"},
    {CERR_EDM_NO_DATA, "No data available for the requested item"},
    {CERR_EDM_INTERNAL_ERROR, "Internal error while serving the data request"},
    {CERR_EDM_BAD_REQUEST, "Invalid data request"},
    {CERR_SYSDB_INVALID_ARGUMENT, "Invalid argument in the SysDB request"},
    {CERR_SYSDB_NOT_FOUND, "Requested SysDB item not found"},
    {CERR_SYSDB_TUPLE_NO_FORMAT, "Tuple format cannot be extracted"},
    {CERR_SYSDB_LIB_NOT_PRESENT, "SysDB client library not present"},
    {CERR_IM_ATTR_NOT_FOUND, "Interface attribute not found"},
    {CERR_IM_HW_STATUS_NOT_ANSWERED, "This node does not answer hardware status requests"},
    {CERR_AVL_NOT_FOUND, "Entry not found in AVL tree"},
    {CERR_AVL_INVALID_ARG, "Invalid argument to an AVL tree call"},
    {CERR_AVL_NO_MEMORY, "No memory for an AVL tree node"},
    {CERR_AVL_EXISTS, "Entry already present in AVL tree"},
    {CERR_AVL_NO_CALLBACKS, "AVL tree callbacks not registered in this process"},
    {CERR_AVL_CORRUPT, "AVL tree is corrupt"},
    {CERR_CHKPT_ALREADY_INITIALISED, "Checkpoint already initialised"},
    {CERR_CHKPT_NOT_READY, "Checkpoint service not ready, try again"},
    {CERR_CHKPT_NO_RECORD, "No checkpoint record for this key"},
    {CERR_DPA_NOT_FOUND, "Object not found"},
    {CERR_DPA_BATCH_LIST_FULL, "Batch list full"},
    {CERR_DPA_OBJ_NOT_PRESENT, "Object not present"},
    {CERR_DPA_OBJ_EXISTS, "Object already exists"},
    {CERR_DPA_LIF_UNKNOWN, "Logical interface not known to the NPU"},
    {CERR_DPA_DESTMAP_NO_ENTRY, "No such destination map entry"},
    {CERR_DPA_LAGPORT_NO_MEMBER, "LAG port has no such member"},
    {CERR_DPA_TMPORT_IN_USE, "TM port still in use"},
    {CERR_DPA_TABLE_FULL, "Hardware table full"},
    {CERR_DPA_INDEX_OUT_OF_RANGE, "Index out of range"},
    {CERR_DPA_RESOURCE_UNAVAILABLE, "Hardware resource unavailable"},
    {CERR_DPA_INVALID_PARAMETER, "Invalid parameter"},
    {CERR_DPA_RATE_PROFILE_FULL, "No free rate profile"},
    {CERR_PIDB_EXISTS, "Interface database entry already exists"},
    {CERR_PORT_MAPPER_IS_BUNDLE, "Interface is a bundle"},
    {CERR_PORT_MAPPER_UNKNOWN, "Interface not known to the port mapper"},
    {CERR_VLAN_EA_INVALID_ARGUMENT, "Invalid argument"},
    {CERR_VLAN_EA_ZERO_BATCH, "Batch size is zero"},
    {CERR_PORTSTATS_NO_STATS_HANDLE, "No statistics handle for the interface"},
    {CERR_VLAN_EA_NO_STATUS_ARRAY, "Status array missing"},
    {CERR_VLAN_EA_NO_STATUS_OK_COUNT, "Status OK count missing"},
    {CERR_VLAN_EA_NO_HANDLE_ARRAY, "Handle array missing"},
    {CERR_VLAN_EA_NO_IDB_ARRAY, "IDB array missing"},
    {CERR_VLAN_EA_NO_POLICY_ARRAY, "Policy array missing"},
    {CERR_VLAN_EA_NO_STATE_ARRAY, "State array missing"},
    {CERR_PROCMGR_NOTIFY_HANDLED, "Process manager role change notification"},
    {CERR_PROCMGR_NOTIFY_IGNORED, "Process manager notification"},
};

constexpr size_t kMaxTableFile = 1u << 20;
constexpr size_t kMaxText = 255;

using Texts = std::map<uint32_t, const char *>;

// Lives as long as the process: callers keep the texts' pointers.
struct State {
  // Guards both members below; parsing and allocation are done before it is taken.
  std::mutex mu;
  Texts texts;                   // registered texts; later registrations win
  std::list<std::string> store;  // texts loaded from files (a list: a file's texts are made apart, then spliced)
};

// Made on first use and never destroyed, so lookups still work while other static objects are torn
// down at exit.
State &st() {
  static State *s = new State;
  return *s;
}

const char *builtin(uint32_t code) {
  for (const auto &t : kBuiltin)
    if (t.code == code) return t.text;
  return nullptr;
}

// Accepts a relative name that stays below the table directory: "a/b" is fine, while "/a", "../a"
// and "a//b" are refused. Two dots in a row are refused anywhere, so "a..b" fails as well.
bool valid_table_name(const char *name) {
  if (!name || !*name || name[0] == '/' || strlen(name) > 200) return false;
  for (const char *p = name; *p; ++p) {
    char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
          c == '.' || c == '/'))
      return false;
  }
  return strstr(name, "..") == nullptr && strstr(name, "//") == nullptr;
}

// "0x<code> <text>"; false for anything else.
bool parse_line(const std::string &line, uint32_t *code, std::string *text) {
  // For "0x1a  Link down" followed by a carriage return, the code is 0x1a and the text "Link
  // down": blanks before the text and blanks or returns after it are dropped.
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line[i] == '#') return false;
  if (line.compare(i, 2, "0x") != 0 && line.compare(i, 2, "0X") != 0) return false;
  const char *start = line.c_str() + i + 2;
  char *end = nullptr;
  // strtoull reports overflow through errno but does not clear it on success, so an old value
  // would reject a good line.
  errno = 0;
  unsigned long long v = strtoull(start, &end, 16);
  // The number must be followed by a blank: "0x12" alone ends at the string's null and is refused,
  // and so is "0x12zz".
  if (errno != 0 || end == start || v > 0xffffffffull || (*end != ' ' && *end != '\t')) return false;
  std::string t(end);
  size_t b = t.find_first_not_of(" \t");
  if (b == std::string::npos) return false;
  t = t.substr(b);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.pop_back();
  if (t.empty()) return false;
  if (t.size() > kMaxText) t.resize(kMaxText);
  *code = (uint32_t)v;
  *text = t;
  return true;
}

// Puts texts made apart in place, later ones winning; allocates nothing (new codes move their nodes over).
void merge(Texts &into, Texts &made) {
  for (auto it = made.begin(); it != made.end();) {
    // Stepping on first matters, because extract takes cur out of the map and the iterator could
    // not be advanced from there afterwards.
    auto cur = it++;
    auto have = into.find(cur->first);
    if (have != into.end())
      have->second = cur->second;
    else
      into.insert(made.extract(cur));
  }
}

}  // namespace

extern "C" {

const char *cerr_strerror(uint32_t code) {
  {
    // The lock covers only the map lookup. The text is used after it is released, which works
    // because registered texts are not freed.
    std::lock_guard<std::mutex> lock(st().mu);
    auto it = st().texts.find(code);
    if (it != st().texts.end()) return it->second;
  }
  if (const char *t = builtin(code)) return t;
  if (code < 4096) {
    // Gives null for a number that is no errno value, and the lookup then falls through to the
    // formatted text.
    if (const char *t = strerrordesc_np((int)code)) return t;
  }
  // One buffer per thread: the text lasts until the same thread looks up another unknown code. The
  // longest result, 16 characters and 8 hex digits with the ending null, takes 25 bytes.
  static thread_local char buf[32];
  snprintf(buf, sizeof buf, "unknown error 0x%x", code);
  return buf;
}

int cerr_register_texts(uint32_t module, const cerr_text *table, size_t count) {
  (void)module;
  // A null table is accepted when count is 0, and the call then registers nothing.
  if (!table && count) return EINVAL;
  // The whole table is checked first, so one entry without a text means that none is registered.
  for (size_t i = 0; i < count; ++i)
    if (!table[i].text) return EINVAL;
  // Out of memory (ENOMEM) nothing is registered: the entries are made before any is listed.
  return hostos::c_entry([&]() -> int {
    Texts made;
    // Only the pointers are taken: the strings must live as long as the process, while the table
    // itself may go after the call. If a code appears twice, its last entry wins.
    for (size_t i = 0; i < count; ++i) made[table[i].code] = table[i].text;
    std::lock_guard<std::mutex> lock(st().mu);
    merge(st().texts, made);
    return 0;
  });
}

int cerr_register_dll(uint32_t module, const char *name) {
  (void)module;
  if (!valid_table_name(name)) return EINVAL;
  // Out of memory (ENOMEM) nothing is registered and the file is closed: the texts and their entries are made
  // before any is listed.
  return hostos::c_entry([&]() -> int {
    const std::string platform = std::string("/pkg/lib/") + name + ".txt";
    int fd = hostos_open_file(platform.c_str(), O_RDONLY | O_NONBLOCK);
    // A failure that left errno at 0 becomes EIO, so it can't be returned as success.
    if (fd < 0) return errno == ENOENT ? ENOENT : (errno ? errno : EIO);
    std::string content;
    {
      hostos::c_entry_undo close_fd([fd] { close(fd); });
      char buf[4096];
      for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        content.append(buf, (size_t)n);
        if (content.size() >= kMaxTableFile) break;
      }
    }  // closes fd either way: never done
    // The loop stops only after an append, so short reads can carry the content up to 4095 bytes
    // past the limit.
    if (content.size() > kMaxTableFile) content.resize(kMaxTableFile);

    // Keyed by code, so a later line for the same code replaces the earlier one before anything is
    // stored.
    std::map<uint32_t, std::string> found;
    size_t pos = 0;
    while (pos < content.size()) {
      size_t nl = content.find('\n', pos);
      // The last line counts even without a newline at its end.
      if (nl == std::string::npos) nl = content.size();
      uint32_t code;
      std::string text;
      if (parse_line(content.substr(pos, nl - pos), &code, &text)) found[code] = text;
      pos = nl + 1;
    }
    // Lines that don't parse are skipped, so comments and blank lines do no harm; only a file
    // without a single usable line is an error.
    if (found.empty()) return EBADMSG;
    std::list<std::string> kept;
    Texts made;
    // The pointers are taken from strings already in their list nodes. Splicing moves nodes and
    // not strings, so c_str() stays valid even for a short text held inside the string object; a
    // vector that grew would break that.
    for (auto &[code, text] : found) made[code] = kept.emplace_back(std::move(text)).c_str();
    std::lock_guard<std::mutex> lock(st().mu);
    // The strings join the store before the map points to them, under the same lock, so no lookup
    // can get a text that would go away with this call.
    st().store.splice(st().store.end(), kept);
    merge(st().texts, made);
    return 0;
  });
}

}  // extern "C"
