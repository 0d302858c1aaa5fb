// Adjacency-base stand-in: one store of adjacencies behind both tables, the client registry and the log of
// forced re-downloads. Entries live in a list so that the pointers handed out stay valid until the reset.
#include "hostos/sim/aib/aib.h"

#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/sim/aib/aib_ctl.h"

// The tables handed out; only their identity matters.
struct aib_shm_table {
  uint32_t id;
};

namespace {

// Callers hold pointers to adj inside a node, so a node must neither move nor be erased outside
// the reset. The forced count sits beside adj rather than in it, so clients do not see it.
struct aib_node {
  aib_adj adj{};
  uint32_t forced = 0;
};

struct aib_forced_rec {
  int client;
  aib_force_upd_entry entry;
};

// The arguments exactly as the client passed them, kept for hostos_aib_last_lookup even when the
// lookup then finds nothing.
struct aib_last_lookup {
  uint32_t ifh = 0;
  uint8_t key[AIB_KEY_LEN] = {};
  uint32_t protocol = 0;
  uint32_t flags = 0;
};

// mu guards the plain members. The client calls enter ctl before they take mu, so a scripted
// failure is decided without the lock; clear() resets both together.
struct aib_state {
  aib_shm_table tables[2] = {{AIB_TABLE_CLIENT}, {AIB_TABLE_BUNDLE}};
  hostos::ctl::control ctl{HOSTOS_AIB_OP_COUNT};
  std::mutex mu;
  // Gates aib_get_shm_table for the client table, as bundle_ready does for the bundle table.
  bool mapped = false;
  bool bundle_ready = false;
  std::list<aib_node> store;
  std::unordered_map<std::string, int> clients;
  int next_client = 0;  // not reset: an id held across a reset must not name a new registration
  std::vector<aib_forced_rec> forced;
  std::optional<aib_last_lookup> last;

  // Adjacency pointers held by clients dangle after this. The tables array is left alone, so table
  // pointers stay usable, though aib_get_shm_table answers null again until the mapping or bundle
  // init is repeated.
  void clear() {
    std::lock_guard l(mu);
    mapped = false;
    bundle_ready = false;
    store.clear();
    clients.clear();
    forced.clear();
    last.reset();
    ctl.reset();
  }
};

aib_state &aib_st() {
  static aib_state *s = new aib_state;  // never destroyed: a client may still hold a table while the process exits
  return *s;
}

// The first len bytes of the address and the length, as a key compares.
bool aib_key_matches(const aib_adj &a, uint32_t ifh, uint32_t protocol, const uint8_t *addr, uint32_t len) {
  // The byte at AIB_ADDR_MAX holds the address length, so a 4-byte address never matches a longer
  // one that starts with the same 4 bytes. With len 0 the comparison stops before memcmp, which
  // lets addr be null.
  return a.ifh == ifh && a.protocol == protocol && a.key[AIB_ADDR_MAX] == len &&
         (len == 0 || std::memcmp(a.key, addr, len) == 0);
}

// Returns removed nodes too, so callers must test for completeness where it matters. The caller
// holds s.mu. A key has one node at most, because hostos_aib_adj_add searches here before it
// appends.
aib_node *aib_find(aib_state &s, uint32_t ifh, uint32_t protocol, const uint8_t *addr, uint32_t len) {
  for (aib_node &n : s.store)
    if (aib_key_matches(n.adj, ifh, protocol, addr, len)) return &n;
  return nullptr;
}

// Compares addresses only and never reads through adj, so a pointer that belongs to no current
// node yields null instead of a read of freed memory. The caller holds s.mu.
aib_node *aib_node_of(aib_state &s, const aib_adj *adj) {
  for (aib_node &n : s.store)
    if (&n.adj == adj) return &n;
  return nullptr;
}

// Null counts as not complete, so the result of a search can be passed straight in and missing and
// removed adjacencies are answered alike.
bool aib_complete(const aib_node *n) { return n != nullptr && (n->adj.flags & AIB_ADJ_F_INCOMPLETE) == 0; }

bool aib_addr_ok(const uint8_t *addr, uint32_t len) { return len <= AIB_ADDR_MAX && (len == 0 || addr != nullptr); }

int aib_force_one(aib_state &s, int client_id, const aib_force_upd_entry &e) {
  aib_node *hit = nullptr;
  for (aib_node &n : s.store)
    if (n.adj.ifh == e.ifh && n.adj.key[AIB_ADDR_MAX] == e.len && std::memcmp(n.adj.key, e.addr, e.len) == 0 &&
        aib_complete(&n)) {
      hit = &n;
      break;
    }
  if (hit == nullptr) return static_cast<int>(AIB_ENTRY_REMOVED);
  hit->forced++;
  s.forced.push_back(aib_forced_rec{client_id, e});
  return 0;
}

}  // namespace

extern "C" {

int aib_map_table(uint32_t table_id) {
  aib_state &s = aib_st();
  // Entered before the argument checks, so a scripted error wins over EINVAL.
  if (auto err = s.ctl.enter(HOSTOS_AIB_OP_MAP_TABLE, table_id)) return *err;
  // The bundle table is not mapped here; dnx_aib_api_bundle_init makes it available.
  if (table_id != AIB_TABLE_CLIENT) return EINVAL;
  std::lock_guard l(s.mu);
  s.mapped = true;
  return 0;
}

aib_shm_table *aib_get_shm_table(uint32_t table_id) {
  aib_state &s = aib_st();
  if (s.ctl.enter(HOSTOS_AIB_OP_GET_SHM_TABLE, table_id)) return nullptr;
  std::lock_guard l(s.mu);
  if (table_id == AIB_TABLE_CLIENT && s.mapped) return &s.tables[0];
  if (table_id == AIB_TABLE_BUNDLE && s.bundle_ready) return &s.tables[1];
  return nullptr;
}

int aib_register(const char *client_name) {
  return hostos::c_entry_errno(-1, [&]() -> int {
    aib_state &s = aib_st();
    if (auto err = s.ctl.enter(HOSTOS_AIB_OP_REGISTER, hostos_ctl_key_name(client_name))) {
      errno = *err;
      return -1;
    }
    if (client_name == nullptr || client_name[0] == '\0') {
      errno = EINVAL;
      return -1;
    }
    std::lock_guard l(s.mu);
    // Registering a name again replaces its id: if the first call gave 0 and the second 1, force
    // updates under 0 then answer ENOENT.
    const int id = s.next_client++;
    s.clients[client_name] = id;
    return id;
  });
}

aib_adj *aib_client_adj_tbl_lookup(aib_shm_table *table, uint32_t ifh, const uint8_t *key, uint32_t protocol,
                                   uint32_t flags) {
  aib_state &s = aib_st();
  if (s.ctl.enter(HOSTOS_AIB_OP_LOOKUP, ifh)) return nullptr;
  // The table is only tested for null; which one is passed makes no difference to the search.
  if (table == nullptr || key == nullptr) return nullptr;
  std::lock_guard l(s.mu);
  aib_last_lookup rec;
  rec.ifh = ifh;
  // Reads the full AIB_KEY_LEN bytes however short the address is, so the caller must pass a whole
  // key.
  std::memcpy(rec.key, key, AIB_KEY_LEN);
  rec.protocol = protocol;
  rec.flags = flags;
  s.last = rec;
  const uint32_t len = key[AIB_ADDR_MAX];
  // Checked after the arguments are recorded, so a lookup refused here still shows in
  // hostos_aib_last_lookup. The length bound keeps the later memcmp inside the key.
  if (len > AIB_ADDR_MAX || (flags & ~AIB_LOOKUP_ANY_STATE) != 0) return nullptr;
  aib_node *n = aib_find(s, ifh, protocol, key, len);
  // A removed adjacency is found only when the caller asks for AIB_LOOKUP_ANY_STATE.
  if (n == nullptr || (!aib_complete(n) && (flags & AIB_LOOKUP_ANY_STATE) == 0)) return nullptr;
  return &n->adj;
}

int dnx_aib_upd_self_ppinfo_bport(uint32_t bport_ifh, aib_adj *adj, uint32_t is_protected) {
  aib_state &s = aib_st();
  // The injection key is the adjacency's interface, which needs a search under the lock. An
  // unknown or null adj leaves the key at any.
  uint64_t key = hostos::ctl::any;
  {
    std::lock_guard l(s.mu);
    if (const aib_node *n = adj != nullptr ? aib_node_of(s, adj) : nullptr) key = n->adj.ifh;
  }
  if (auto err = s.ctl.enter(HOSTOS_AIB_OP_UPD_BPORT, key)) return *err;
  if (adj == nullptr) return EINVAL;
  std::lock_guard l(s.mu);
  // Searched again, since the lock was released around enter and the node may have been removed or
  // the store reset meanwhile.
  if (!aib_complete(aib_node_of(s, adj))) return static_cast<int>(AIB_ENTRY_REMOVED);
  // Both values must be equal; a change of protection alone is still written.
  if (adj->bport_ifh == bport_ifh && adj->bport_protected == is_protected) return static_cast<int>(AIB_NO_CHANGE);
  adj->bport_ifh = bport_ifh;
  adj->bport_protected = is_protected;
  return 0;
}

int aib_adj_bulk_force_upd(int client_id, uint32_t count, const aib_force_upd_entry *entries) {
  return hostos::c_entry([&]() -> int {
    aib_state &s = aib_st();
    if (auto err = s.ctl.enter(HOSTOS_AIB_OP_BULK_FORCE_UPD, static_cast<uint64_t>(client_id))) return *err;
    if (count == 0 || entries == nullptr) return EINVAL;
    // Lengths are checked for the whole batch before the first entry is applied, so a malformed
    // entry leaves no partial update.
    for (uint32_t i = 0; i < count; i++)
      if (entries[i].len > AIB_ADDR_MAX) return EINVAL;
    std::lock_guard l(s.mu);
    bool known = false;
    // The map is keyed by name, so the id is sought among its values.
    for (const auto &[name, id] : s.clients) known = known || id == client_id;
    if (!known) return ENOENT;
    // Stops at the first entry without a complete adjacency and keeps what came before: with the
    // second of three removed, the first is counted and logged and the third is not tried.
    for (uint32_t i = 0; i < count; i++)
      if (int rc = aib_force_one(s, client_id, entries[i]); rc != 0) return rc;
    return 0;
  });
}

int ip_addr_set(aib_ip_addr *out, uint32_t family, const uint8_t *bytes) {
  aib_state &s = aib_st();
  if (auto err = s.ctl.enter(HOSTOS_AIB_OP_IP_ADDR_SET)) return *err;
  if (out == nullptr || bytes == nullptr) return EINVAL;
  uint32_t len = 0;
  if (family == AIB_AF_INET) len = 4;
  if (family == AIB_AF_INET6) len = AIB_ADDR_MAX;
  // A length still 0 means the family was neither of the two known ones.
  if (len == 0) return EINVAL;
  // Clears the address bytes beyond the 4 of an IPv4 address, so they do not carry old content.
  std::memset(out, 0, sizeof(*out));
  out->family = family;
  out->len = len;
  std::memcpy(out->addr, bytes, len);
  return 0;
}

int dnx_aib_api_bundle_init(uint32_t mode) {
  aib_state &s = aib_st();
  if (auto err = s.ctl.enter(HOSTOS_AIB_OP_BUNDLE_INIT)) return *err;
  if (mode != 1) return EINVAL;
  std::lock_guard l(s.mu);
  s.bundle_ready = true;
  return 0;
}

int dnx_aib_get_intf_inj_info(void *, uint32_t mode, aib_intf_inj_info *info, const aib_adj *entry) {
  aib_state &s = aib_st();
  if (auto err = s.ctl.enter(HOSTOS_AIB_OP_GET_INJ_INFO)) return *err;
  if (info == nullptr || entry == nullptr || mode != 1) return EINVAL;
  std::lock_guard l(s.mu);
  // Readiness is tested before the entry, so a removed entry answers EAGAIN until the bundle is
  // initialised.
  if (!s.bundle_ready) return EAGAIN;
  const aib_node *n = aib_node_of(s, entry);
  if (!aib_complete(n)) return static_cast<int>(AIB_ENTRY_REMOVED);
  info->inject_ifh = n->adj.inject_ifh;
  info->adj_ifh = n->adj.ifh;
  return 0;
}

int hostos_aib_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return aib_st().ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_aib_ctl_calls(int op) { return aib_st().ctl.calls.calls(op); }

void hostos_aib_ctl_reset(void) { aib_st().clear(); }

int hostos_aib_adj_add(uint32_t ifh, uint32_t protocol, const uint8_t *addr, uint32_t len, uint32_t inject_ifh) {
  return hostos::c_entry([&]() -> int {
    if (!aib_addr_ok(addr, len)) return EINVAL;
    aib_state &s = aib_st();
    std::lock_guard l(s.mu);
    if (aib_node *n = aib_find(s, ifh, protocol, addr, len)) {
      if (aib_complete(n)) return EEXIST;
      // Reusing the node keeps pointers held by clients valid and preserves its forced count.
      n->adj.flags &= ~AIB_ADJ_F_INCOMPLETE;
      n->adj.inject_ifh = inject_ifh;
      return 0;
    }
    aib_node &n = s.store.emplace_back();
    n.adj.ifh = ifh;
    n.adj.protocol = protocol;
    if (len > 0) std::memcpy(n.adj.key, addr, len);
    n.adj.key[AIB_ADDR_MAX] = static_cast<uint8_t>(len);
    n.adj.inject_ifh = inject_ifh;
    return 0;
  });
}

int hostos_aib_adj_remove(uint32_t ifh, uint32_t protocol, const uint8_t *addr, uint32_t len) {
  // A malformed address cannot be in the store, so it answers ENOENT like any absent one.
  if (!aib_addr_ok(addr, len)) return ENOENT;
  aib_state &s = aib_st();
  std::lock_guard l(s.mu);
  aib_node *n = aib_find(s, ifh, protocol, addr, len);
  if (n == nullptr) return ENOENT;
  n->adj.flags |= AIB_ADJ_F_INCOMPLETE;
  return 0;
}

int hostos_aib_adj_get(uint32_t ifh, uint32_t protocol, const uint8_t *addr, uint32_t len, aib_adj *out,
                       uint32_t *forced) {
  if (out == nullptr) return EINVAL;
  if (!aib_addr_ok(addr, len)) return ENOENT;
  aib_state &s = aib_st();
  std::lock_guard l(s.mu);
  const aib_node *n = aib_find(s, ifh, protocol, addr, len);
  if (n == nullptr) return ENOENT;
  *out = n->adj;
  if (forced != nullptr) *forced = n->forced;
  return 0;
}

void hostos_aib_forget_clients(void) {
  aib_state &s = aib_st();
  std::lock_guard l(s.mu);
  // next_client and the forced log stay, so a client that registers again gets a fresh id and
  // earlier updates remain readable.
  s.clients.clear();
}

int hostos_aib_client_id(const char *client_name) {
  return hostos::c_entry_or(-1, -1, [&]() -> int {
    if (client_name == nullptr) return -1;
    aib_state &s = aib_st();
    std::lock_guard l(s.mu);
    auto it = s.clients.find(client_name);
    return it == s.clients.end() ? -1 : it->second;
  });
}

size_t hostos_aib_forced_count(void) {
  aib_state &s = aib_st();
  std::lock_guard l(s.mu);
  return s.forced.size();
}

int hostos_aib_forced_at(size_t i, int *client_id, aib_force_upd_entry *out) {
  aib_state &s = aib_st();
  std::lock_guard l(s.mu);
  if (i >= s.forced.size()) return ENOENT;
  if (client_id != nullptr) *client_id = s.forced[i].client;
  if (out != nullptr) *out = s.forced[i].entry;
  return 0;
}

int hostos_aib_last_lookup(uint32_t *ifh, uint8_t key[AIB_KEY_LEN], uint32_t *protocol, uint32_t *flags) {
  aib_state &s = aib_st();
  std::lock_guard l(s.mu);
  if (!s.last) return ENOENT;
  // Each output is optional; a null pointer skips that field.
  if (ifh != nullptr) *ifh = s.last->ifh;
  if (key != nullptr) std::memcpy(key, s.last->key, AIB_KEY_LEN);
  if (protocol != nullptr) *protocol = s.last->protocol;
  if (flags != nullptr) *flags = s.last->flags;
  return 0;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(aib, hostos_aib_ctl_reset)
