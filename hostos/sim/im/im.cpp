// The interface-manager stand-in: one table of interfaces behind every call.
#include "hostos/sim/im/im.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "hostos/sim/im/im_ctl.h"

struct imc_conn {
  uint32_t kind;
};

namespace {

struct row {
  hostos_im_intf intf{};
  std::map<uint16_t, std::vector<uint8_t>> attrs;
  std::vector<std::pair<uint32_t, uint8_t>> members;
};

struct failure {
  int32_t error;
  int times;
};

constexpr imc_ifh_format default_format{8, 24, 8, 16, 4, 12};

struct state {
  std::mutex mu;
  std::map<uint32_t, row> table;
  std::set<imc_conn *> conns;
  std::map<std::pair<int, uint32_t>, failure> failures;
  uint64_t calls[HOSTOS_IM_CALL_COUNT_] = {};
  std::map<uint32_t, uint64_t> binds;
  imc_ifh_format format = default_format;

  ~state() {
    for (imc_conn *c : conns) delete c;
  }
};

state &st() {
  static state s;
  return s;
}

// Counts the call and answers an injected failure for key (or for any key); 0 when none applies.
int32_t enter(state &s, hostos_im_call call, uint32_t key) {
  s.calls[call]++;
  for (uint32_t k : {key, HOSTOS_IM_ANY_KEY}) {
    auto it = s.failures.find({call, k});
    if (it == s.failures.end()) continue;
    const int32_t err = it->second.error;
    if (it->second.times > 0 && --it->second.times == 0) s.failures.erase(it);
    return err;
  }
  return 0;
}

uint32_t db_bit(uint32_t kind) {
  return kind == IMC_DB_KIND_4 ? HOSTOS_IM_DB_4 : kind == IMC_DB_KIND_8 ? HOSTOS_IM_DB_8 : 0;
}

// Any row, whatever the connection's kind: attributes, names and CIDs are served on every kind.
row *any(state &s, uint32_t ifh) {
  auto it = s.table.find(ifh);
  return it == s.table.end() ? nullptr : &it->second;
}

// The row of ifh as the connection's kind sees it for types and parents.
row *visible(state &s, const imc_conn *conn, uint32_t ifh) {
  auto it = s.table.find(ifh);
  if (it == s.table.end()) return nullptr;
  const uint32_t dbs = it->second.intf.dbs == 0 ? HOSTOS_IM_DB_ALL : it->second.intf.dbs;
  return (dbs & db_bit(conn->kind)) != 0 ? &it->second : nullptr;
}

bool live(const state &s, const imc_conn *conn) { return conn != nullptr && s.conns.count(const_cast<imc_conn *>(conn)); }

const std::vector<uint8_t> *attr_of(const row &r, uint16_t attr) {
  auto it = r.attrs.find(attr);
  return it == r.attrs.end() ? nullptr : &it->second;
}

}  // namespace

extern "C" {

int imc_db_bind(const imc_db_bind_info *info, uint32_t kind, imc_conn **out) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_DB_BIND, kind)) return err;
  if (info == nullptr || info->selector != IMC_DB_SELECTOR || db_bit(kind) == 0 ||
      (info->conn == nullptr && out == nullptr))
    return IMC_ERR_BAD_ARG;
  auto *c = new imc_conn{kind};
  s.conns.insert(c);
  s.binds[kind]++;
  if (info->conn != nullptr) *info->conn = c;
  if (out != nullptr) *out = c;
  return 0;
}

int imc_db_unbind(imc_conn *conn, uint32_t) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_DB_UNBIND, HOSTOS_IM_ANY_KEY)) return err;
  if (!live(s, conn)) return IMC_ERR_NOT_BOUND;
  s.conns.erase(conn);
  delete conn;
  return 0;
}

int imc_interface_get_type(imc_conn *conn, uint32_t count, const imc_ifh_key *keys, uint32_t,
                           imc_type_result *results) {
  state &s = st();
  std::lock_guard lock(s.mu);
  const uint32_t key = count > 0 && keys != nullptr && keys[0].ifh != nullptr ? *keys[0].ifh : HOSTOS_IM_ANY_KEY;
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_GET_TYPE, key)) return err;
  if (!live(s, conn)) return IMC_ERR_NOT_BOUND;
  if (count == 0 || keys == nullptr || results == nullptr) return IMC_ERR_BAD_ARG;
  for (uint32_t i = 0; i < count; i++)
    if (keys[i].ifh == nullptr || results[i].type == nullptr) return IMC_ERR_BAD_ARG;
  for (uint32_t i = 0; i < count; i++) {
    const row *r = visible(s, conn, *keys[i].ifh);
    *results[i].type = r == nullptr ? 0 : r->intf.im_type;
    if (results[i].scratch != nullptr) *results[i].scratch = 0;
  }
  return 0;
}

int imc_control_parent_interface_lookup(imc_conn *conn, uint32_t count, const imc_ifh_key *keys, uint32_t,
                                        imc_parent_result *results) {
  state &s = st();
  std::lock_guard lock(s.mu);
  const uint32_t key = count > 0 && keys != nullptr && keys[0].ifh != nullptr ? *keys[0].ifh : HOSTOS_IM_ANY_KEY;
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_PARENT_LOOKUP, key)) return err;
  if (!live(s, conn)) return IMC_ERR_NOT_BOUND;
  if (count == 0 || keys == nullptr || results == nullptr) return IMC_ERR_BAD_ARG;
  for (uint32_t i = 0; i < count; i++) {
    if (keys[i].ifh == nullptr || results[i].parent == nullptr) return IMC_ERR_BAD_ARG;
    const row *r = visible(s, conn, *keys[i].ifh);
    if (r == nullptr || r->intf.parent == 0) return IMC_ERR_ABSENT;
  }
  for (uint32_t i = 0; i < count; i++) {
    *results[i].parent = visible(s, conn, *keys[i].ifh)->intf.parent;
    if (results[i].scratch != nullptr) *results[i].scratch = 0;
  }
  return 0;
}

int imc_control_parent_attr_lookup(imc_conn *conn, uint32_t, imc_attr_lookup *req) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_PARENT_ATTR_LOOKUP, req != nullptr ? req->ifh : HOSTOS_IM_ANY_KEY))
    return err;
  if (!live(s, conn)) return IMC_ERR_NOT_BOUND;
  if (req == nullptr || (req->buffer == nullptr && req->buffer_len != 0)) return IMC_ERR_BAD_ARG;
  req->value = nullptr;
  req->value_len = 0;
  const row *r = any(s, req->ifh);
  if (r == nullptr) return IMC_ERR_ABSENT;
  // Up the control parents; a loop in the table ends the walk.
  std::set<uint32_t> seen;
  while (r != nullptr && seen.insert(r->intf.ifh).second) {
    if (const auto *v = attr_of(*r, req->attr)) {
      const size_t n = std::min<size_t>(v->size(), req->buffer_len);
      if (n > 0) std::memcpy(req->buffer, v->data(), n);
      req->value = req->buffer;
      req->value_len = static_cast<uint32_t>(n);
      return 0;
    }
    r = r->intf.parent != 0 ? any(s, r->intf.parent) : nullptr;
  }
  return 0;
}

int imc_attr_query(imc_conn *conn, uint32_t count, const imc_attr_req *req, uint32_t flag,
                   imc_attr_result *result) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_ATTR_QUERY, HOSTOS_IM_ANY_KEY)) return err;
  if (!live(s, conn)) return IMC_ERR_NOT_BOUND;
  if (count == 0 || req == nullptr || req->ifhs == nullptr || result == nullptr || result->values == nullptr ||
      flag > 1 || (flag == 0 && result->value_size == 0))
    return IMC_ERR_BAD_ARG;
  // Per-handle failures: the entry's status with flag 1, the whole query with flag 0.
  auto handle_failure = [&](uint32_t ifh) -> int32_t {
    auto it = s.failures.find({HOSTOS_IM_CALL_ATTR_QUERY, ifh});
    if (it == s.failures.end() || ifh == HOSTOS_IM_ANY_KEY) return 0;
    const int32_t err = it->second.error;
    if (it->second.times > 0 && --it->second.times == 0) s.failures.erase(it);
    return err;
  };
  if (flag == 0) {
    auto *out = static_cast<uint8_t *>(result->values);
    for (uint32_t i = 0; i < count; i++) {
      if (const int32_t err = handle_failure(req->ifhs[i])) return err;
      const row *r = any(s, req->ifhs[i]);
      const auto *v = r == nullptr ? nullptr : attr_of(*r, req->attr);
      if (v == nullptr) return IMC_ERR_ABSENT;
    }
    for (uint32_t i = 0; i < count; i++) {
      const auto *v = attr_of(*any(s, req->ifhs[i]), req->attr);
      uint8_t *dst = out + static_cast<size_t>(i) * result->value_size;
      std::memset(dst, 0, result->value_size);
      std::memcpy(dst, v->data(), std::min<size_t>(v->size(), result->value_size));
      if (result->statuses != nullptr) result->statuses[i] = 0;
    }
    return 0;
  }
  auto *entries = static_cast<imc_attr_entry *>(result->values);
  for (uint32_t i = 0; i < count; i++) {
    imc_attr_entry &e = entries[i];
    e = imc_attr_entry{};
    int32_t status = handle_failure(req->ifhs[i]);
    const row *r = any(s, req->ifhs[i]);
    const auto *v = r == nullptr ? nullptr : attr_of(*r, req->attr);
    if (status == 0 && v == nullptr) status = IMC_ERR_ABSENT;
    if (status == 0) {
      // The block: the value's length, then the value.
      void *block = std::calloc(1, sizeof(uint64_t) + v->size());
      if (block == nullptr) {
        status = IMC_ERR_NO_MEMORY;
      } else {
        const uint64_t len = v->size();
        std::memcpy(block, &len, sizeof len);
        std::memcpy(static_cast<uint8_t *>(block) + sizeof len, v->data(), v->size());
        e.block = block;
        e.node = r->intf.pic_node;
      }
    }
    e.status = status;
    if (result->statuses != nullptr) result->statuses[i] = status;
  }
  return 0;
}

int imc_pic_get_node(const imc_attr_entry *entry, uint32_t, uint32_t *node, imc_pic_desc *desc) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_PIC_GET_NODE, HOSTOS_IM_ANY_KEY)) return err;
  if (entry == nullptr || desc == nullptr) return IMC_ERR_BAD_ARG;
  *desc = imc_pic_desc{};
  if (entry->status != 0) return entry->status;
  if (entry->block == nullptr) return IMC_ERR_ABSENT;
  uint64_t len = 0;
  std::memcpy(&len, entry->block, sizeof len);
  if (node != nullptr) *node = entry->node;
  if (len < sizeof(uint64_t)) return 0;  // a value too short to be a PIC: not present
  desc->present = 1;
  desc->pic = reinterpret_cast<const uint64_t *>(static_cast<const uint8_t *>(entry->block) + sizeof len);
  return 0;
}

int imc_ifhandle_get_format(imc_ifh_format *fmt) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_GET_FORMAT, HOSTOS_IM_ANY_KEY)) return err;
  if (fmt == nullptr) return IMC_ERR_BAD_ARG;
  *fmt = s.format;
  return 0;
}

int imc_ifhandle_to_cid(uint32_t ifh, uint32_t *cid) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_TO_CID, ifh)) return err;
  if (cid == nullptr) return IMC_ERR_BAD_ARG;
  auto it = s.table.find(ifh);
  if (it == s.table.end() || !it->second.intf.has_cid) return IMC_ERR_ABSENT;
  *cid = it->second.intf.cid;
  return 0;
}

int imc_s_interface_name(imc_conn *conn, uint32_t ifh, uint32_t, char name[IMC_IFNAME_SIZE]) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (const int32_t err = enter(s, HOSTOS_IM_CALL_IFNAME, ifh)) return err;
  if (!live(s, conn)) return IMC_ERR_NOT_BOUND;
  if (name == nullptr) return IMC_ERR_BAD_ARG;
  const row *r = any(s, ifh);
  if (r == nullptr) return IMC_ERR_ABSENT;
  std::memcpy(name, r->intf.name, IMC_IFNAME_SIZE);
  name[IMC_IFNAME_SIZE - 1] = '\0';
  return 0;
}

// ---- Test control ----

void hostos_im_reset(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  s.table.clear();
  for (imc_conn *c : s.conns) delete c;
  s.conns.clear();
  s.failures.clear();
  std::fill(std::begin(s.calls), std::end(s.calls), 0);
  s.binds.clear();
  s.format = default_format;
}

int hostos_im_add(const hostos_im_intf *intf) {
  if (intf == nullptr || intf->ifh == 0) return EINVAL;
  state &s = st();
  std::lock_guard lock(s.mu);
  row r;
  r.intf = *intf;
  r.intf.name[IMC_IFNAME_SIZE - 1] = '\0';
  s.table[intf->ifh] = std::move(r);
  return 0;
}

int hostos_im_remove(uint32_t ifh) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (s.table.erase(ifh) == 0) return ENOENT;
  for (auto &[k, r] : s.table)
    std::erase_if(r.members, [ifh](const auto &m) { return m.first == ifh; });
  return 0;
}

int hostos_im_get(uint32_t ifh, hostos_im_intf *out) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.table.find(ifh);
  if (it == s.table.end()) return ENOENT;
  if (out != nullptr) *out = it->second.intf;
  return 0;
}

size_t hostos_im_count(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return s.table.size();
}

int hostos_im_set_attr(uint32_t ifh, uint16_t attr, const void *value, size_t len) {
  if (value == nullptr || len == 0 || len > HOSTOS_IM_ATTR_MAX_LEN) return EINVAL;
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.table.find(ifh);
  if (it == s.table.end()) return ENOENT;
  const auto *p = static_cast<const uint8_t *>(value);
  it->second.attrs[attr].assign(p, p + len);
  return 0;
}

int hostos_im_clear_attr(uint32_t ifh, uint16_t attr) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.table.find(ifh);
  if (it == s.table.end()) return ENOENT;
  it->second.attrs.erase(attr);
  return 0;
}

int hostos_im_get_attr(uint32_t ifh, uint16_t attr, void *value, size_t len) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.table.find(ifh);
  if (it == s.table.end()) return -1;
  const auto *v = attr_of(it->second, attr);
  if (v == nullptr) return -1;
  if (value != nullptr) std::memcpy(value, v->data(), std::min(len, v->size()));
  return static_cast<int>(v->size());
}

int hostos_im_set_pic(uint32_t ifh, uint64_t pic) { return hostos_im_set_attr(ifh, HOSTOS_IM_ATTR_PIC, &pic, sizeof pic); }

int hostos_im_set_bandwidth(uint32_t ifh, uint64_t kbps) {
  if (const int rc = hostos_im_set_attr(ifh, HOSTOS_IM_ATTR_BW, &kbps, sizeof kbps)) return rc;
  const uint32_t k32 = kbps > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(kbps);
  return hostos_im_set_attr(ifh, HOSTOS_IM_ATTR_BW_KBPS, &k32, sizeof k32);
}

int hostos_im_bundle_add_member(uint32_t bundle, uint32_t member, uint8_t state_) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.table.find(bundle);
  if (it == s.table.end() || s.table.count(member) == 0) return ENOENT;
  auto &m = it->second.members;
  for (auto &e : m)
    if (e.first == member) {
      e.second = state_;
      return 0;
    }
  if (m.size() >= HOSTOS_IM_MAX_MEMBERS) return ENOSPC;
  m.emplace_back(member, state_);
  return 0;
}

int hostos_im_bundle_remove_member(uint32_t bundle, uint32_t member) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.table.find(bundle);
  if (it == s.table.end()) return ENOENT;
  return std::erase_if(it->second.members, [member](const auto &e) { return e.first == member; }) ? 0 : ENOENT;
}

int hostos_im_bundle_members(uint32_t bundle, uint32_t *members, uint8_t *states, size_t cap) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.table.find(bundle);
  if (it == s.table.end()) return -1;
  const auto &m = it->second.members;
  for (size_t i = 0; i < m.size() && i < cap; i++) {
    if (members != nullptr) members[i] = m[i].first;
    if (states != nullptr) states[i] = m[i].second;
  }
  return static_cast<int>(m.size());
}

int hostos_im_set_format(const imc_ifh_format *fmt) {
  if (fmt == nullptr) return EINVAL;
  for (auto [w, sh] : {std::pair{fmt->rack_width, fmt->rack_shift}, std::pair{fmt->slot_width, fmt->slot_shift},
                       std::pair{fmt->inst_width, fmt->inst_shift}})
    if (w < 1 || w > 31 || w + sh > 32) return EINVAL;
  state &s = st();
  std::lock_guard lock(s.mu);
  s.format = *fmt;
  return 0;
}

int hostos_im_fail(hostos_im_call call, uint32_t key, int32_t error, int times) {
  if (call < 0 || call >= HOSTOS_IM_CALL_COUNT_ || error == 0 || times == 0) return EINVAL;
  state &s = st();
  std::lock_guard lock(s.mu);
  s.failures[{call, key}] = failure{error, times < 0 ? -1 : times};
  return 0;
}

void hostos_im_clear_failures(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  s.failures.clear();
}

uint64_t hostos_im_calls(hostos_im_call call) {
  if (call < 0 || call >= HOSTOS_IM_CALL_COUNT_) return 0;
  state &s = st();
  std::lock_guard lock(s.mu);
  return s.calls[call];
}

uint64_t hostos_im_binds(uint32_t kind) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.binds.find(kind);
  return it == s.binds.end() ? 0 : it->second;
}

size_t hostos_im_live_connections(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return s.conns.size();
}

}  // extern "C"
