// The operational side of the database stand-in: provider registrations, the backend that walks a provider's
// path description, lists and datalists, and show requests posted to the providers' event managers.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "hostos/sim/sysdb/sysdb_internal.h"
#include "hostos/sysdb/sysdb.h"

// Show requests are matched against the paths of the active registrations and offered to one
// candidate at a time, in registration order. post_next posts run_show to the candidate's event
// manager, and run_show calls the provider's entry point there. An entry point that hands its
// description to one of the backend_edm functions has the path walked to a terminal, whose handler
// fills the reply. A reply marked as described ends the request, while any other reply moves it on
// to the next candidate. One mutex guards registrations, requests and connection ids, and it is
// released while provider code runs. Callers keep the request's id and read the stored outcome
// with it.
struct sysdb_edm_list {
  std::vector<std::string> names;
  std::vector<uint32_t> kinds, flags;
  bool more = false;
};

// The four vectors run in parallel: index i in each describes the same entry.
// sysdb_edm_datalist_add appends to all of them together, and take_reply relies on that when it
// indexes them by the size of names.
struct sysdb_edm_datalist {
  std::vector<std::string> names;
  std::vector<uint32_t> kinds, flags;
  std::vector<std::vector<uint8_t>> values;
  bool more = false;
};

namespace {

using hostos::sysdb_sim::inject;
using hostos::sysdb_sim::parse_hex;

// A record stays in the list after its registration ends, with active cleared and binding null, so
// it can still be reported until the reset.
struct edm_reg {
  hostos_sysdb_edm_info info{};
  const sysdb_binding *binding = nullptr;
};

struct show_entry {
  std::string name;
  uint32_t kind = 0, flags = 0;
  std::vector<uint8_t> value;
};

// One request from posting to outcome. candidates and rel are parallel and next indexes both. The
// strings are owned copies, because the provider runs after the caller's call may have returned.
struct show {
  hostos_sysdb_show_req req{};
  std::string path, last;
  uint32_t missing = 0;
  std::vector<uint32_t> candidates;  // registrations to offer the request to, in order
  std::vector<std::string> rel;      // the path below each candidate's binding
  size_t next = 0;
  // Its value pointer refers to the bytes in the vector below, so that vector must not change once
  // the result has been filled.
  hostos_sysdb_show_result result{};
  std::vector<uint8_t> value;
  std::vector<show_entry> entries;
};

struct state {
  std::mutex mu;
  std::vector<edm_reg> regs;
  // Entries leave this map only at the reset, which is what keeps value pointers handed out to
  // callers usable until then.
  std::map<uint64_t, std::unique_ptr<show>> shows;
  uint32_t next_reg = 1;
  int next_coid = 100;
  std::map<const sysdb_binding *, int> coids;  // the connection id last given per binding
};

state &E() {
  static state *s = new state;  // providers may still run while the process exits
  return *s;
}

uint64_t g_next_show = 1;  // never repeats, so a request posted before a reset finds nothing after it

// Text that does not fit is cut to size - 1 characters, and the result is still terminated.
void copy_text(char *dst, size_t size, const std::string &src) { snprintf(dst, size, "%s", src.c_str()); }

// Empty elements are dropped, so "/a//b/" gives "a" and "b", and an empty string or a lone
// separator gives nothing.
std::vector<std::string> split(const std::string &p, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= p.size()) {
    const size_t end = p.find(sep, start);
    const std::string e = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!e.empty()) out.push_back(e);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// The path below binding when the binding covers it ("&&" stands for any one element).
bool below(const std::string &binding, const std::string &path, std::string *rel) {
  // Whole elements are compared, so "if" does not cover "ifmap". For example, binding
  // "if/&&/stats" covers "/if/eth0/stats/in/5" and leaves "in/5". A path equal to its binding is
  // covered too and leaves an empty string, which walk later refuses.
  const std::vector<std::string> b = split(binding, '/'), p = split(path, '/');
  if (p.size() < b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (b[i] != "&&" && b[i] != p[i]) return false;
  std::string r;
  for (size_t i = b.size(); i < p.size(); ++i) r += (r.empty() ? "" : "/") + p[i];
  *rel = r;
  return true;
}

// Keys the running show request hands to the terminal as not given (bit i: the i-th key of the path); set on
// the provider's thread around its entry point, read by the backend inside it.
thread_local uint32_t t_missing = 0;

// The values of the keys met on the way, kept for the terminal handler's call.
struct walk_keys {
  // The key pointers in parsed refer to the arrays of this same object, so it must not be copied
  // or moved once filled, and it has to outlive the handler call.
  sysdb_edm_parsed_t parsed{};
  std::string texts[SYSDB_EDM_MAX_KEYS];
  uint32_t u32[SYSDB_EDM_MAX_KEYS] = {};
  uint8_t u8[SYSDB_EDM_MAX_KEYS] = {};

  // Takes the next key position. False makes the walk fail: too many keys, text that does not
  // parse, or an unknown kind.
  bool add(uint32_t kind, const std::string *text) {
    const uint32_t i = parsed.num_keys;
    if (i >= SYSDB_EDM_MAX_KEYS) return false;
    parsed.num_keys++;
    // An absent key still uses up its position, so later keys keep their index. With t_missing = 2
    // and two keys in the path, the second has i = 1: num_keys becomes 2, bit 1 of absent is set
    // and keys[1] is null. Its text is not parsed at all.
    if (text == nullptr || (t_missing & (1u << i)) != 0) {
      parsed.absent |= 1u << i;
      parsed.keys[i] = nullptr;
      return true;
    }
    uint64_t v = 0;
    switch (kind) {
      case SYSDB_EDM_KIND_KEY32:
        if (!parse_hex(*text, UINT32_MAX, &v)) return false;
        u32[i] = static_cast<uint32_t>(v);
        parsed.keys[i] = &u32[i];
        return true;
      case SYSDB_EDM_KIND_KEY8:
        if (!parse_hex(*text, UINT8_MAX, &v)) return false;
        u8[i] = static_cast<uint8_t>(v);
        parsed.keys[i] = &u8[i];
        return true;
      case SYSDB_EDM_KIND_TEXT:
      case SYSDB_EDM_KIND_IFNAME:
        texts[i] = *text;
        parsed.keys[i] = texts[i].c_str();
        return true;
      default:
        return false;
    }
  }
};

// The path's tokens: each element split at its commas, with whether a token opened a new element.
struct token {
  std::string text;
  bool new_elem;
};

// "a,b/c" gives "a" (new element), "b" (same element) and "c" (new element). Unlike empty path
// elements, empty pieces between commas are kept as tokens.
std::vector<token> tokens(const std::string &rel) {
  std::vector<token> out;
  for (const std::string &e : split(rel, '/')) {
    bool first = true;
    size_t start = 0;
    for (;;) {
      const size_t end = e.find(',', start);
      out.push_back({e.substr(start, end == std::string::npos ? std::string::npos : end - start), first});
      first = false;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return out;
}

// Bounds a walk through a malformed tree (a cycle of indexes).
constexpr size_t kMaxSteps = 4096;

// Walks desc over rel: the terminal index reached (keys filled), or -1.
int walk(const sysdb_edm_desc_t *desc, const std::string &rel, walk_keys *keys) {
  const std::vector<token> toks = tokens(rel);
  if (toks.empty()) return -1;
  // The top level of the tree is the sibling chain that starts at index 0.
  int32_t cur = 0;  // the first candidate at this position
  int32_t at = -1;  // the element matched last
  size_t steps = 0;
  for (size_t t = 0; t < toks.size(); ++t) {
    if (at >= 0) {
      const sysdb_edm_parse_t &prev = desc->parse[at];
      // A comma continues the element only where the tree says so, and a new element only where it says "/".
      const uint32_t want = toks[t].new_elem ? SYSDB_EDM_SEP_ELEM : SYSDB_EDM_SEP_COMMA;
      if (prev.separator != want) return -1;
      cur = prev.first_child;
    }
    int32_t found = -1;
    // Sibling order matters. A literal must equal the token, but the first key met takes whatever
    // is there, so literals have to precede a key in the chain to be reachable. A key that rejects
    // its text ends the walk, and no later sibling is tried. steps counts over the whole walk, and
    // running out leaves found at -1.
    for (int32_t i = cur; i >= 0 && steps < kMaxSteps; i = desc->parse[i].next_sibling, ++steps) {
      const sysdb_edm_parse_t &e = desc->parse[i];
      if (e.kind == SYSDB_EDM_KIND_LITERAL) {
        if (e.name != nullptr && toks[t].text == e.name) {
          found = i;
          break;
        }
      } else {
        if (!keys->add(e.kind, &toks[t].text)) return -1;
        found = i;
        break;
      }
    }
    if (found < 0) return -1;
    at = found;
  }
  // A path that ends before its keys: the keys that follow are absent up to the first terminal.
  while (desc->parse[at].terminal < 0) {
    const sysdb_edm_parse_t &e = desc->parse[at];
    // Only the first child is followed, and it must be a key: a missing literal means the path is
    // incomplete. If "intf" is followed by one key holding the terminal, the path "intf" reaches
    // that terminal with num_keys 1, absent 1 and a null key.
    if (e.first_child < 0 || ++steps > kMaxSteps) return -1;
    const sysdb_edm_parse_t &child = desc->parse[e.first_child];
    if (child.kind == SYSDB_EDM_KIND_LITERAL || !keys->add(child.kind, nullptr)) return -1;
    at = e.first_child;
  }
  const int32_t term = desc->parse[at].terminal;
  // The loop above ends only at a non-negative terminal, so the cast is exact and this checks just
  // the upper bound.
  return static_cast<uint32_t>(term) < desc->num_terms ? term : -1;
}

enum class slot { get, list, datalist };

// Shared by the three entry points, which differ only in the terminal's handler they pick. A path
// the tree does not lead to, or a terminal without that handler, leaves described at 0, so
// run_show offers the request to the next candidate.
int backend(slot which, const sysdb_edm_desc_t *desc, sysdb_edm_reply_t *reply, const sysdb_edm_request_t *req) {
  if (desc == nullptr || desc->parse == nullptr || desc->terms == nullptr || reply == nullptr || req == nullptr ||
      req->path == nullptr)
    return EINVAL;
  reply->described = 0;
  walk_keys keys;
  const int term = walk(desc, req->path, &keys);
  if (term < 0) return static_cast<int>(CERR_EDM_BAD_REQUEST);
  const sysdb_edm_term_t &t = desc->terms[term];
  const sysdb_edm_term_fn fn = which == slot::get ? t.get : which == slot::list ? t.list : t.datalist;
  if (fn == nullptr) return static_cast<int>(CERR_EDM_BAD_REQUEST);
  // Set before the handler runs, so an error from the handler is this provider's answer and does
  // not pass the request on.
  reply->described = 1;
  keys.parsed.flags = req->flags;
  keys.parsed.limit = req->limit;
  keys.parsed.last = req->last;
  return fn(reply, &keys.parsed);
}

uint64_t thread_id() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

// Takes the reply's storage into the request's record and frees it, as the database does after answering.
void take_reply(show &sh, sysdb_edm_reply_t &reply) {
  if (reply.buffer != nullptr) {
    const auto *b = static_cast<const uint8_t *>(reply.buffer);
    sh.value.assign(b, b + reply.length);
    // The provider hands over ownership of the buffer, which must come from malloc or a relative
    // because it is released with free.
    free(reply.buffer);
  }
  if (reply.list != nullptr) {
    for (size_t i = 0; i < reply.list->names.size(); ++i)
      sh.entries.push_back({reply.list->names[i], reply.list->kinds[i], reply.list->flags[i], {}});
    sh.result.more = reply.list->more ? 1 : 0;
    sysdb_edm_list_free(reply.list);
  }
  if (reply.datalist != nullptr) {
    sysdb_edm_datalist_t *d = reply.datalist;
    for (size_t i = 0; i < d->names.size(); ++i) sh.entries.push_back({d->names[i], d->kinds[i], d->flags[i], d->values[i]});
    sh.result.more = d->more ? 1 : 0;
    sysdb_edm_datalist_free(d);
  }
  sh.result.kind = reply.kind;
  sh.result.length = static_cast<uint32_t>(sh.value.size());
  // An empty value is reported as a null pointer with length 0.
  sh.result.value = sh.value.empty() ? nullptr : sh.value.data();
  // count is the number the provider put in its reply, while entries is the number of entries
  // actually collected here. The two need not agree.
  sh.result.count = reply.count;
  sh.result.entries = static_cast<uint32_t>(sh.entries.size());
}

void post_next(uint64_t id);

// The context carries the request's id, not its address, so a request dropped by a reset is simply
// not found. The work has three steps: copy what is needed under the lock, call the provider
// without it, then lock again and store the outcome.
void run_show(void *ctx) {
  const uint64_t id = reinterpret_cast<uintptr_t>(ctx);
  state &s = E();
  sysdb_edm_entry_fn fn = nullptr;
  sysdb_edm_request_t req{};
  std::string rel, last;
  uint32_t reg_id = 0, missing = 0;
  {
    std::lock_guard lock(s.mu);
    auto it = s.shows.find(id);
    if (it == s.shows.end()) return;
    show &sh = *it->second;
    reg_id = sh.candidates[sh.next];
    rel = sh.rel[sh.next];
    last = sh.last;
    // The registration may have ended between the post and this run. fn then stays null, nothing
    // is called, and the request moves on like any undescribed reply.
    for (const edm_reg &r : s.regs)
      if (r.info.id == reg_id && r.info.active) {
        const sysdb_edm_handlers_t &h = r.info.handlers;
        fn = sh.req.kind == HOSTOS_SYSDB_SHOW_GET ? h.get : sh.req.kind == HOSTOS_SYSDB_SHOW_LIST ? h.list : h.datalist;
      }
    req.flags = sh.req.flags;
    req.limit = sh.req.limit;
    missing = sh.missing;
  }
  req.path = rel.c_str();
  // An empty last and one that was not given look the same to the provider.
  req.last = last.empty() ? nullptr : last.c_str();
  sysdb_edm_reply_t reply{};
  int rc = static_cast<int>(CERR_EDM_BAD_REQUEST);
  t_missing = missing;
  // The mutex is not recursive and must be free here, because a provider may register, unregister
  // or ask for its connection id from inside its entry point.
  if (fn != nullptr) rc = fn(&reply, &req);
  // Cleared so that later backend calls on this thread, outside a show request, see all their
  // keys.
  t_missing = 0;
  std::lock_guard lock(s.mu);
  // Looked up again because a reset may have destroyed the request while the provider ran. The
  // reply then has no owner and is freed here.
  auto it = s.shows.find(id);
  if (it == s.shows.end()) {
    free(reply.buffer);
    sysdb_edm_list_free(reply.list);
    sysdb_edm_datalist_free(reply.datalist);
    return;
  }
  show &sh = *it->second;
  // Kept for each provider called, so the last provider's own code stays visible even when the
  // final rc is CERR_SYSDB_NOT_FOUND.
  sh.result.last_rc = rc;
  if (reply.described) {
    sh.result.answered = 1;
    sh.result.rc = rc;
    sh.result.provider = reg_id;
    sh.result.thread = thread_id();
    take_reply(sh, reply);
    return;
  }
  free(reply.buffer);
  sysdb_edm_list_free(reply.list);
  sysdb_edm_datalist_free(reply.datalist);
  // This candidate is done with, and post_next starts at next, so it must advance first or the
  // same provider would be asked again.
  sh.next++;
  if (sh.next < sh.candidates.size()) {
    post_next(id);
    return;
  }
  sh.result.answered = 1;
  sh.result.rc = static_cast<int>(CERR_SYSDB_NOT_FOUND);
}

// Called with the state locked.
void post_next(uint64_t id) {
  // Posts to the first remaining candidate that is active and whose event manager accepts the
  // post. With candidates 1, 3, 4 and registration 1 ended, next becomes 1 and the request goes to
  // registration 3. If none is left, or there were none to begin with, the request is answered at
  // once as not found.
  state &s = E();
  // The id must already be in the map: indexing with an unknown one would insert a null pointer
  // and dereference it.
  show &sh = *s.shows[id];
  while (sh.next < sh.candidates.size()) {
    void *evm = nullptr;
    for (const edm_reg &r : s.regs)
      if (r.info.id == sh.candidates[sh.next] && r.info.active) evm = r.info.evm;
    // The mutex is held across the post, so run_show on another thread waits at its own lock until
    // the poster lets go.
    if (evm != nullptr && hostos_evm_post(evm, run_show, reinterpret_cast<void *>(static_cast<uintptr_t>(id))) == 0)
      return;
    sh.next++;
  }
  sh.result.answered = 1;
  sh.result.rc = static_cast<int>(CERR_SYSDB_NOT_FOUND);
}

}  // namespace

namespace hostos::sysdb_sim {

// Ends all registrations of the binding and forgets its connection id. Both are keyed by address,
// so clearing them keeps a later binding at the same address from inheriting them. Requests
// already queued for these registrations skip them.
void edm_binding_gone(const sysdb_binding *binding) {
  state &s = E();
  std::lock_guard lock(s.mu);
  for (edm_reg &r : s.regs)
    if (r.binding == binding) {
      r.info.active = 0;
      r.binding = nullptr;
    }
  s.coids.erase(binding);
}

}  // namespace hostos::sysdb_sim

extern "C" {

int sysdb_register_edm(sysdb_binding_t *binding, const char *path, const sysdb_edm_handlers_t *handlers, void *evm,
                       uint32_t arg1, uint32_t arg2, uint32_t arg3, uint32_t flags, uint32_t *id) {
  std::string bpath;
  uint32_t bflags = 0;
  const bool open = hostos::sysdb_sim::binding_path(binding, &bpath, &bflags);
  // The injected result is asked for before the arguments are checked, so it wins over EINVAL. A
  // binding that is not open is passed as a null path.
  if (const int rc = inject(HOSTOS_SYSDB_OP_REGISTER_EDM, open ? bpath.c_str() : nullptr)) return rc;
  if (!open || handlers == nullptr || evm == nullptr || id == nullptr) return EINVAL;
  state &s = E();
  std::lock_guard lock(s.mu);
  edm_reg r;
  r.binding = binding;
  r.info.id = s.next_reg++;
  r.info.active = 1;
  copy_text(r.info.binding_path, sizeof r.info.binding_path, bpath);
  r.info.bind_flags = bflags;
  // Kept for reporting only: requests are matched against the binding path, not this one.
  copy_text(r.info.path, sizeof r.info.path, path != nullptr ? path : "");
  // The handler table is copied, so the caller's struct need not outlive the call.
  r.info.handlers = *handlers;
  r.info.evm = evm;
  r.info.arg1 = arg1;
  r.info.arg2 = arg2;
  r.info.arg3 = arg3;
  r.info.flags = flags;
  // A provider may ask for its connection id before it registers (at its open, registering on the up event).
  const auto coid = s.coids.find(binding);
  r.info.coid = coid != s.coids.end() ? coid->second : -1;
  *id = r.info.id;
  s.regs.push_back(r);
  return 0;
}

// The id must belong to this binding and still be active, so a second call for the same id returns
// EINVAL. A provider call already in progress is not waited for.
int sysdb_edm_unregister(sysdb_binding_t *binding, uint32_t id) {
  std::string bpath;
  const bool open = hostos::sysdb_sim::binding_path(binding, &bpath);
  if (const int rc = inject(HOSTOS_SYSDB_OP_EDM_UNREGISTER, open ? bpath.c_str() : nullptr)) return rc;
  if (!open) return EINVAL;
  state &s = E();
  std::lock_guard lock(s.mu);
  for (edm_reg &r : s.regs)
    if (r.info.id == id && r.binding == binding && r.info.active) {
      r.info.active = 0;
      r.binding = nullptr;
      return 0;
    }
  return EINVAL;
}

// Each successful call gives out a new id, 100 first after a reset and then 101, even for the same
// binding. The new id replaces the old one in the binding's existing registrations and is
// remembered for later ones. Failures of any sort, injected ones included, return -1.
int sysdb_conn_to_coid(sysdb_binding_t *binding) {
  std::string bpath;
  const bool open = hostos::sysdb_sim::binding_path(binding, &bpath);
  if (inject(HOSTOS_SYSDB_OP_CONN_TO_COID, open ? bpath.c_str() : nullptr) != 0 || !open) return -1;
  state &s = E();
  std::lock_guard lock(s.mu);
  const int coid = s.next_coid++;
  s.coids[binding] = coid;
  for (edm_reg &r : s.regs)
    if (r.binding == binding) r.info.coid = coid;
  return coid;
}

int backend_edm_get(const sysdb_edm_desc_t *desc, sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request) {
  return backend(slot::get, desc, reply, request);
}
int backend_edm_list(const sysdb_edm_desc_t *desc, sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request) {
  return backend(slot::list, desc, reply, request);
}
int backend_edm_datalist(const sysdb_edm_desc_t *desc, sysdb_edm_reply_t *reply,
                         const sysdb_edm_request_t *request) {
  return backend(slot::datalist, desc, reply, request);
}

// The caller owns the new list until it is placed in a reply. run_show then frees it, whether the
// reply is used or dropped.
int sysdb_edm_list_create(sysdb_edm_list_t **list) {
  if (const int rc = inject(HOSTOS_SYSDB_OP_EDM_LIST_CREATE, nullptr)) return rc;
  if (list == nullptr) return EINVAL;
  *list = new sysdb_edm_list;
  return 0;
}
// Nothing is appended on failure, so the three vectors keep equal lengths.
int sysdb_edm_list_add(sysdb_edm_list_t *list, const char *name, uint32_t kind, uint32_t flags) {
  if (const int rc = inject(HOSTOS_SYSDB_OP_EDM_LIST_ADD, name)) return rc;
  if (list == nullptr || name == nullptr) return EINVAL;
  list->names.emplace_back(name);
  list->kinds.push_back(kind);
  list->flags.push_back(flags);
  return 0;
}
// Surfaces as more in the show result once the list has been taken from the reply.
int sysdb_edm_list_set_more_flag(sysdb_edm_list_t *list) {
  if (list == nullptr) return EINVAL;
  list->more = true;
  return 0;
}
// Null is accepted, which run_show relies on when it discards a reply without a list.
void sysdb_edm_list_free(sysdb_edm_list_t *list) { delete list; }

int sysdb_edm_datalist_create(sysdb_edm_datalist_t **list) {
  // Uses the same operation code as plain lists, so a failure injected for list creation applies
  // here too. Adding entries shares its code in the same way.
  if (const int rc = inject(HOSTOS_SYSDB_OP_EDM_LIST_CREATE, nullptr)) return rc;
  if (list == nullptr) return EINVAL;
  *list = new sysdb_edm_datalist;
  return 0;
}
int sysdb_edm_datalist_add(sysdb_edm_datalist_t *list, const char *name, uint32_t kind, uint32_t flags,
                           const void *value, uint32_t length) {
  if (const int rc = inject(HOSTOS_SYSDB_OP_EDM_LIST_ADD, name)) return rc;
  // A null value is accepted with length 0 and gives an entry with no bytes. Otherwise the bytes
  // are copied, so the caller keeps its buffer.
  if (list == nullptr || name == nullptr || (value == nullptr && length != 0)) return EINVAL;
  list->names.emplace_back(name);
  list->kinds.push_back(kind);
  list->flags.push_back(flags);
  const auto *b = static_cast<const uint8_t *>(value);
  list->values.emplace_back(b, b + length);
  return 0;
}
int sysdb_edm_datalist_set_more_flag(sysdb_edm_datalist_t *list) {
  if (list == nullptr) return EINVAL;
  list->more = true;
  return 0;
}
void sysdb_edm_datalist_free(sysdb_edm_datalist_t *list) { delete list; }

// ---- Test control ----

size_t hostos_sysdb_ctl_edm_registrations(hostos_sysdb_edm_info *out, size_t max) {
  state &s = E();
  std::lock_guard lock(s.mu);
  for (size_t i = 0; i < max && i < s.regs.size(); ++i) out[i] = s.regs[i].info;
  return s.regs.size();
}

uint64_t hostos_sysdb_ctl_show(const hostos_sysdb_show_req *req) { return hostos_sysdb_ctl_show_missing(req, 0); }

// Returns the request's id, or 0 for a malformed request. Bit i of missing hides the i-th key from
// the terminal handler although the path contains it. A non-zero id does not mean that a provider
// was found: the result tells.
uint64_t hostos_sysdb_ctl_show_missing(const hostos_sysdb_show_req *req, uint32_t missing) {
  if (req == nullptr || req->path == nullptr || req->kind < HOSTOS_SYSDB_SHOW_GET ||
      req->kind > HOSTOS_SYSDB_SHOW_DATALIST)
    return 0;
  auto sh = std::make_unique<show>();
  sh->req = *req;
  sh->path = req->path;
  sh->last = req->last != nullptr ? req->last : "";
  // The strings were copied above, and clearing the borrowed pointers keeps them from being used
  // after the caller's memory is gone.
  sh->req.path = nullptr;
  sh->req.last = nullptr;
  sh->missing = missing;
  state &s = E();
  std::lock_guard lock(s.mu);
  // The candidates are fixed here. A registration made later is not offered this request, while
  // one that ends later is skipped when its turn comes.
  for (const edm_reg &r : s.regs) {
    std::string rel;
    if (r.info.active && below(r.info.binding_path, sh->path, &rel)) {
      sh->candidates.push_back(r.info.id);
      sh->rel.push_back(rel);
    }
  }
  const uint64_t id = g_next_show++;
  // Must come before post_next, which finds the request through the map.
  s.shows[id] = std::move(sh);
  post_next(id);
  return id;
}

// May be called before a provider has answered, and answered is then still 0. The value pointer in
// the copy is borrowed from the request and lasts until the reset.
int hostos_sysdb_ctl_show_result(uint64_t id, hostos_sysdb_show_result *out) {
  state &s = E();
  std::lock_guard lock(s.mu);
  auto it = s.shows.find(id);
  if (it == s.shows.end() || out == nullptr) return EINVAL;
  *out = it->second->result;
  return 0;
}

// The name is copied into out, but value points at the stored entry and lasts only until the
// reset.
int hostos_sysdb_ctl_show_entry(uint64_t id, size_t i, hostos_sysdb_show_entry *out) {
  state &s = E();
  std::lock_guard lock(s.mu);
  auto it = s.shows.find(id);
  if (it == s.shows.end() || out == nullptr || i >= it->second->entries.size()) return EINVAL;
  const show_entry &e = it->second->entries[i];
  *out = hostos_sysdb_show_entry{};
  copy_text(out->name, sizeof out->name, e.name);
  out->kind = e.kind;
  out->flags = e.flags;
  out->value = e.value.empty() ? nullptr : e.value.data();
  out->length = static_cast<uint32_t>(e.value.size());
  return 0;
}

}  // extern "C"

namespace {

// Queued or running requests find their id gone and drop their work. Registration and connection
// ids start over, while g_next_show is left alone so that an old request id cannot match a new
// request.
void edm_reset() {
  state &s = E();
  std::lock_guard lock(s.mu);
  s.regs.clear();
  s.shows.clear();
  s.coids.clear();
  s.next_reg = 1;
  s.next_coid = 100;
}

}  // namespace

HOSTOS_CTL_REGISTER(sysdb_edm, edm_reset)
