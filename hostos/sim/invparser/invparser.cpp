// Simulated inventory description parser: descriptions registered by tests (text of our own, see
// invparser_ctl.h), opened by request, queried by type, subtype and third value.
#include "hostos/invparser/invparser.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/sim/invparser/invparser_ctl.h"

namespace {

// Parses line-based inventory text into indexed descriptions and answers open, query, data and
// close calls from them. Text is parsed completely before the description joins the shared list,
// and from then on it is read-only. An open picks the first matching description and returns the
// address of a map entry as the handle, which the query and data calls look up again. The
// registered descriptions, open handles and last request live in one State and are reached under
// its mutex. The service calls also consult the control kit, whose injected error replaces the
// normal answer.
constexpr size_t kMaxFile = 4u << 20;
// The largest count that the 16-bit output of the type query can express.
constexpr size_t kMaxList = 65535;

// The eid must start zeroed, because all its bytes serve as a lookup key, including level words
// that the text never sets. After the entity is stored, neither the eid nor the strings may
// change.
struct Entity {
  uint32_t type = 0, subtype = 0, third = 0;
  std::string name, description;
  inv_eid eid{};
  inv_eid_data data{};  // name and description point into this entity (fixed once the entity is stored)
};

// The three values a query names.
struct Kind {
  uint32_t type, subtype, third;
  // Orders by type, then subtype, then third, so {1, 2, 9} comes before {1, 3, 0}. All three must
  // take part, or the map would merge different kinds.
  bool operator<(const Kind &o) const {
    return type != o.type ? type < o.type : subtype != o.subtype ? subtype < o.subtype : third < o.third;
  }
};

// An id's 70 bytes as a key; they stay in the entity, which never moves.
std::string_view id_bytes(const inv_eid &eid) { return {reinterpret_cast<const char *>(&eid), sizeof eid}; }

struct Description {
  uint32_t pi = 0, pd = 0;
  std::optional<std::string> pid;
  std::deque<Entity> entities;  // deque: data pointers stay put
  // A card names tens of thousands of entities and its reader asks for each one's data: both lookups answer
  // without a walk over the card, as the service does. A repeated id answers with its first entity.
  std::unordered_map<std::string_view, const Entity *> by_id;
  std::map<Kind, std::vector<const Entity *>> by_kind;  // in description order

  Description() = default;
  Description(const Description &) = delete;  // the indexes point into this copy's entities
  Description &operator=(const Description &) = delete;

  // The data pointers are set only after the move into the deque, since moving a short string can
  // relocate its characters. emplace leaves an existing id alone, while by_kind takes every
  // entity: two lines with the same id and kind are both listed by a query, but a data lookup
  // finds the first.
  void add(Entity &&e) {
    Entity &kept = entities.emplace_back(std::move(e));
    kept.data.name = kept.name.c_str();
    kept.data.description = kept.description.c_str();
    by_id.emplace(id_bytes(kept.eid), &kept);
    by_kind[Kind{kept.type, kept.subtype, kept.third}].push_back(&kept);
  }
};

struct State {
  std::mutex mu;
  hostos::ctl::control ctl{HOSTOS_INVPARSER_OP_COUNT};
  std::vector<std::shared_ptr<const Description>> descriptions;
  // An open handle is the address of its entry; the entry keeps the description alive while open.
  std::map<const void *, std::unique_ptr<std::shared_ptr<const Description>>> open;
  std::optional<inv_parser_open_req> last_open;
  void *levm = nullptr;
};

State &st() {
  static State *s = new State;  // never destroyed: stand-in calls may come during exit
  return *s;
}

// Long reasons are cut to fit and still terminated. An empty reason clears the buffer, which is
// how a successful parse reports.
void put_err(const std::string &why, char *err, size_t errlen) {
  if (err == nullptr || errlen == 0) return;
  snprintf(err, errlen, "%s", why.c_str());
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool number(std::string_view s, uint64_t max, uint64_t &out) {
  s = trim(s);
  // 20 characters is the length of the largest 64-bit decimal, 18446744073709551615.
  if (s.empty() || s.size() > 20) return false;
  const std::string t(s);
  char *end = nullptr;
  errno = 0;
  const unsigned long long v = strtoull(t.c_str(), &end, 0);
  // strtoull accepts a minus sign and wraps the value, so the sign is refused explicitly. The
  // check on end rejects trailing text such as "12x", and errno was cleared first because strtoull
  // does not reset it on success.
  if (errno != 0 || end == t.c_str() || *end != '\0' || t[0] == '-' || v > max) return false;
  out = v;
  return true;
}

template <class T>
bool number_as(std::string_view s, T &out) {
  uint64_t v = 0;
  // The limit is the largest value of T, which must be unsigned. For uint8_t, ~T{} is the int -1
  // and the inner cast turns it into 255, so 256 is refused. out is left untouched on failure.
  if (!number(s, static_cast<uint64_t>(static_cast<T>(~T{})), v)) return false;
  out = static_cast<T>(v);
  return true;
}

// Calls each(piece) for the pieces of s between separators, in order, until each returns false.
template <class F>
void for_each_piece(std::string_view s, char sep, F each) {
  // There is always one piece more than there are separators: "a||b" gives "a", "" and "b", and an
  // empty text gives one empty piece.
  size_t from = 0;
  for (;;) {
    const size_t at = s.find(sep, from);
    if (!each(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from))) return;
    if (at == std::string_view::npos) return;
    from = at + 1;
  }
}

// The pieces of s into out: their count, or N + 1 when there are more than N (a card has tens of thousands of
// lines: nothing here allocates per line).
template <size_t N>
size_t split_into(std::string_view s, char sep, std::array<std::string_view, N> &out, bool skip_blank = false) {
  size_t n = 0;
  for_each_piece(s, sep, [&](std::string_view piece) {
    if (skip_blank && trim(piece).empty()) return true;
    // Returning N + 1 keeps a surplus apart from an exact fit. With ten slots, a line of eleven
    // fields reports 11 and never passes for ten.
    if (n == N) {
      n = N + 1;
      return false;
    }
    out[n++] = piece;
    return true;
  });
  return n;
}

// As an example, "0x01020304,5/7" stores the bytes 1 2 3 4 and 0 0 0 5 as two levels and 7 as the
// level count. Without the slash part the count byte would be 2.
bool parse_levels(std::string_view s, inv_eid &eid, std::string &why) {
  s = trim(s);
  std::optional<uint32_t> forced;
  if (const size_t slash = s.find('/'); slash != std::string_view::npos) {
    uint8_t n = 0;
    if (!number_as(s.substr(slash + 1), n)) {
      why = "bad level count";
      return false;
    }
    forced = n;
    s = trim(s.substr(0, slash));
  }
  uint32_t count = 0;
  bool ok = true;
  // An empty list has to be skipped here, since splitting it would yield one empty piece and fail
  // as a bad level. So "/3" is accepted, with no levels and a count of 3.
  if (!s.empty()) {
    for_each_piece(s, ',', [&](std::string_view w) {
      uint32_t v = 0;
      // The limit is tested before anything is stored, which keeps count inside the level array.
      // An empty piece, as after a trailing comma, is a bad level.
      if (count == INV_EID_MAX_LEVELS || !number_as(w, v)) {
        why = count == INV_EID_MAX_LEVELS ? "more than 16 levels" : "bad level";
        return ok = false;
      }
      eid.level[count][0] = static_cast<uint8_t>(v >> 24);
      eid.level[count][1] = static_cast<uint8_t>(v >> 16);
      eid.level[count][2] = static_cast<uint8_t>(v >> 8);
      eid.level[count][3] = static_cast<uint8_t>(v);
      count++;
      return true;
    });
  }
  if (!ok) return false;
  eid.level_count = static_cast<uint8_t>(forced.value_or(count));
  return true;
}

bool parse_line(std::string_view line, Entity &e, std::string &why) {
  std::array<std::string_view, 10> f;
  const size_t fields = split_into(line, '|', f);
  // Rack and slot come together or not at all, so nine fields are refused. A description text
  // cannot contain '|', as there is no escape for it.
  if (fields != 8 && fields != 10) {
    why = "expected 8 or 10 fields";
    return false;
  }
  std::array<std::string_view, 3> words;
  // Blank pieces are skipped, so several spaces between the values are fine, and a fourth word
  // makes the count 4 and fails.
  if (split_into(trim(f[0]), ' ', words, true) != 3 || !number_as(words[0], e.type) ||
      !number_as(words[1], e.subtype) || !number_as(words[2], e.third)) {
    why = "bad type, subtype or third value";
    return false;
  }
  e.name = std::string(trim(f[1]));
  e.description = std::string(trim(f[2]));
  if (!number_as(f[3], e.data.owner) || !number_as(f[4], e.data.max_bw) || !number_as(f[5], e.data.oper_bw) ||
      !number_as(f[6], e.data.port_index)) {
    why = "bad owner, bandwidth or port index";
    return false;
  }
  if (!parse_levels(f[7], e.eid, why)) return false;
  if (fields == 10 && (!number_as(f[8], e.eid.rack) || !number_as(f[9], e.eid.slot))) {
    why = "bad rack or slot";
    return false;
  }
  return true;
}

// Stops at the first bad line but leaves earlier entities in d, so a caller must discard d on
// failure. Entities copy their strings, and the text need not outlive the call.
int parse(std::string_view text, Description &d, char *err, size_t errlen) {
  size_t line_no = 0;
  int rc = 0;
  for_each_piece(text, '\n', [&](std::string_view line) {
    // Blank and comment lines count too, so the number reported is the line's position in the
    // text.
    line_no++;
    const std::string_view t = trim(line);
    if (t.empty() || t.front() == '#') return true;
    Entity e;
    std::string why;
    if (!parse_line(t, e, why)) {
      put_err("line " + std::to_string(line_no) + ": " + why, err, errlen);
      rc = CERR_POSIX_EINVAL;
      return false;
    }
    d.add(std::move(e));
    return true;
  });
  if (rc == 0) put_err("", err, errlen);
  return rc;
}

// The handle is only compared as a key and never dereferenced, so a value that is not in the map
// yields null. The caller must hold mu, and the result lasts only while that handle stays open.
std::shared_ptr<const Description> *find_handle(State &s, void *h) {
  const auto it = s.open.find(h);
  return it == s.open.end() ? nullptr : it->second.get();
}

// Dropping both the list and the open entries releases the descriptions, so any inv_eid_data
// pointer handed out earlier ends here.
void reset() {
  State &s = st();
  std::lock_guard lk(s.mu);
  s.ctl.reset();
  s.descriptions.clear();
  s.open.clear();
  s.last_open.reset();
  s.levm = nullptr;
}

}  // namespace

extern "C" {

int inv_parser_hal_init(void *levm) {
  State &s = st();
  std::lock_guard lk(s.mu);
  // The kit is asked before the argument is checked, so an injected error wins even for a null
  // levm. On any failure the previously stored levm stays.
  if (auto e = s.ctl.enter(HOSTOS_INVPARSER_OP_INIT)) return *e;
  if (levm == nullptr) return CERR_POSIX_EINVAL;
  s.levm = levm;
  return 0;
}

void *inv_parser_hal_open_file(const inv_parser_open_req *req) {
  if (req == nullptr) return nullptr;
  State &s = st();
  std::lock_guard lk(s.mu);
  // Recorded ahead of the injection check and the search, so failed opens are remembered as well.
  s.last_open = *req;
  // One byte longer than the request's field, so a PID that fills the field completely still ends
  // in a zero.
  char pid[sizeof req->pid + 1] = {};
  memcpy(pid, req->pid, sizeof req->pid);
  if (s.ctl.enter(HOSTOS_INVPARSER_OP_OPEN, hostos_ctl_key_name(pid))) return nullptr;
  for (const auto &d : s.descriptions) {
    if (d->pi != req->pi_hw_type || d->pd != req->pd_hw_type) continue;
    // A description without a PID matches every request for its hardware types. Registered first,
    // it hides later ones that name a PID.
    if (d->pid && *d->pid != pid) continue;
    // Each open allocates its own entry, so two opens of one description have different handles
    // and are closed separately. The address is taken before the move and stays the same, because
    // only the owning pointer moves into the map.
    auto entry = std::make_unique<std::shared_ptr<const Description>>(d);
    void *h = entry.get();
    s.open.emplace(h, std::move(entry));
    return h;
  }
  return nullptr;
}

int inv_parser_hal_get_eid_by_type_subtype(void *handle, uint32_t type, uint32_t subtype, uint32_t third,
                                           uint16_t *count, inv_eid **list) {
  State &s = st();
  std::lock_guard lk(s.mu);
  if (auto e = s.ctl.enter(HOSTOS_INVPARSER_OP_QUERY, HOSTOS_INVPARSER_QUERY_KEY(type, subtype, third))) return *e;
  const auto *d = find_handle(s, handle);
  if (d == nullptr || count == nullptr || list == nullptr) return CERR_POSIX_EINVAL;
  static const std::vector<const Entity *> none;
  const auto it = (*d)->by_kind.find(Kind{type, subtype, third});
  const std::vector<const Entity *> &found = it == (*d)->by_kind.end() ? none : it->second;
  // A larger count would wrap in 16 bits: 65536 would be reported as 0.
  if (found.size() > kMaxList) return EOVERFLOW;
  inv_eid *out = nullptr;
  // No match is a success with a count of 0 and a null list. Otherwise the caller owns the
  // malloc'd copy and returns it through inv_parser_free_eid_tree; it stays usable after the
  // handle is closed.
  if (!found.empty()) {
    out = static_cast<inv_eid *>(malloc(found.size() * sizeof(inv_eid)));
    if (out == nullptr) return CERR_POSIX_ENOMEM;
    for (size_t i = 0; i < found.size(); ++i) out[i] = found[i]->eid;
  }
  *count = static_cast<uint16_t>(found.size());
  *list = out;
  return 0;
}

int inv_parser_hal_get_eid_data(void *handle, inv_eid eid, inv_eid_data **data) {
  State &s = st();
  std::lock_guard lk(s.mu);
  const auto *d = find_handle(s, handle);
  const Entity *hit = nullptr;
  if (d != nullptr) {
    // Every byte of the id takes part, so rack, slot, level count and unused level words must all
    // agree with the stored entity.
    const auto it = (*d)->by_id.find(id_bytes(eid));
    if (it != (*d)->by_id.end()) hit = it->second;
  }
  // The lookup comes first because the injection key is the entity's name. The data returned below
  // is borrowed from the shared description and must not be freed or changed.
  if (auto e = s.ctl.enter(HOSTOS_INVPARSER_OP_DATA, hostos_ctl_key_name(hit ? hit->name.c_str() : nullptr)))
    return *e;
  if (d == nullptr || data == nullptr) return CERR_POSIX_EINVAL;
  if (hit == nullptr) return CERR_POSIX_ENOENT;
  *data = const_cast<inv_eid_data *>(&hit->data);
  return 0;
}

int inv_parser_hal_close_file(void *handle) {
  State &s = st();
  std::lock_guard lk(s.mu);
  if (auto e = s.ctl.enter(HOSTOS_INVPARSER_OP_CLOSE)) return *e;
  // Closing the same handle again gives EINVAL. The description itself stays registered, and an
  // injected error above leaves the handle open.
  return s.open.erase(handle) == 1 ? 0 : CERR_POSIX_EINVAL;
}

void inv_parser_free_eid_tree(inv_eid *list) { free(list); }

int hostos_invparser_check_text(const char *text, size_t len, char *err, size_t errlen) {
  if (text == nullptr && len != 0) return CERR_POSIX_EINVAL;
  Description d;
  return parse(std::string_view(text == nullptr ? "" : text, len), d, err, errlen);
}

int hostos_invparser_add_text(uint32_t pi_hw_type, uint32_t pd_hw_type, const char *pid, const char *text,
                              size_t len, char *err, size_t errlen) {
  if (text == nullptr && len != 0) return CERR_POSIX_EINVAL;
  auto d = std::make_shared<Description>();
  d->pi = pi_hw_type;
  d->pd = pd_hw_type;
  if (pid != nullptr) d->pid = pid;
  // Parsing runs before the lock is taken, so a long text does not hold up other calls and a
  // refused one leaves the registry unchanged.
  if (const int rc = parse(std::string_view(text == nullptr ? "" : text, len), *d, err, errlen)) return rc;
  State &s = st();
  std::lock_guard lk(s.mu);
  s.descriptions.push_back(std::move(d));
  return 0;
}

int hostos_invparser_add_file(uint32_t pi_hw_type, uint32_t pd_hw_type, const char *pid, const char *path,
                              char *err, size_t errlen) {
  std::ifstream in(path == nullptr ? "" : path, std::ios::binary);
  if (!in) {
    put_err("cannot read the description", err, errlen);
    return CERR_POSIX_ENOENT;
  }
  // One byte beyond the limit is requested so that an oversized file shows itself: 4194304 bytes
  // are accepted, 4194305 are refused. gcount then cuts the buffer to what was really read.
  std::string text(kMaxFile + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxFile) {
    put_err("description larger than 4 MiB", err, errlen);
    return CERR_POSIX_EINVAL;
  }
  return hostos_invparser_add_text(pi_hw_type, pd_hw_type, pid, text.data(), text.size(), err, errlen);
}

size_t hostos_invparser_open_handles(void) {
  State &s = st();
  std::lock_guard lk(s.mu);
  return s.open.size();
}

int hostos_invparser_last_open(inv_parser_open_req *out) {
  State &s = st();
  std::lock_guard lk(s.mu);
  if (!s.last_open || out == nullptr) return -1;
  *out = *s.last_open;
  return 0;
}

void *hostos_invparser_init_levm(void) {
  State &s = st();
  std::lock_guard lk(s.mu);
  return s.levm;
}

int hostos_invparser_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return st().ctl.faults.arm(op, key, err, skip, count);
}
uint64_t hostos_invparser_ctl_calls(int op) { return st().ctl.calls.calls(op); }
void hostos_invparser_ctl_reset(void) { reset(); }

}  // extern "C"

HOSTOS_CTL_REGISTER(invparser, hostos_invparser_ctl_reset)
