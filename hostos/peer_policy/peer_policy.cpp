/*
 * Decides whether a peer's request may be served, and reports each refusal it decides as one line
 * of text. The exported check runs the internal one, which builds the requester's description
 * first, rejects malformed input, and then takes one of two paths. A node peer is judged by the
 * member list and interface owner in the request, a local peer by its uid against the settings.
 * Both paths end either in the allowed result or in the shared refusal helper, which passes the
 * text to the trace hook or, without one, to stderr. The hook and its context are the only state
 * kept here.
 */
#include "hostos/peer_policy/peer_policy.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostos/common/c_entry.h"
#include "hostos/settings/kvfile.h"
#include "hostos/settings/settings_internal.h"

namespace {

constexpr const char *kPrefix = "tarvo.eqo.kq.platform.peer_policy.";
constexpr size_t kMaxService = 64;

// Indexed by enum peer_request_class, so the order must follow the enum. The names are also the
// last part of the settings keys, and the array's length decides which classes are valid.
const char *const kClassNames[] = {"read", "port_control", "firmware", "card", "clear"};

std::mutex g_mu;
peer_policy_trace_fn g_trace = nullptr;
void *g_trace_ctx = nullptr;

// The name becomes part of a settings key, so a dot is rejected: a service called "x.card" would
// otherwise read the card list of service "x".
bool valid_service(const char *s) {
  if (!s) return false;
  size_t n = strnlen(s, kMaxService + 1);
  if (n == 0 || n > kMaxService) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  }
  return true;
}

// The settings are read with the throwing lookup: out of memory must refuse the request, not read as "not set"
// and fall back to the default user or allow-list.
uint32_t platform_uid() {
  auto v = hostos::settings::lookup((std::string(kPrefix) + "platform_uid").c_str());
  uint64_t uid;
  return v && hostos::kv::parse_u64(*v, UINT32_MAX, &uid) ? (uint32_t)uid : (uint32_t)geteuid();
}

// The uids of an allow-list text; nullopt when the text holds anything else.
std::optional<std::vector<uint32_t>> parse_list(std::string_view text, uint32_t platform) {
  // For "0, platform" the tokens are "0", an empty one between comma and blank, which is skipped,
  // and "platform". An empty text gives an empty list, which allows nobody, unlike an absent
  // setting.
  std::vector<uint32_t> uids;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of(", \t", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view tok = text.substr(pos, end - pos);
    pos = end + 1;
    if (tok.empty()) continue;
    uint64_t uid;
    if (tok == "platform")
      uids.push_back(platform);
    else if (hostos::kv::parse_u64(tok, UINT32_MAX, &uid))
      uids.push_back((uint32_t)uid);
    else
      return std::nullopt;
  }
  return uids;
}

// A class list replaces the service list, the two are not merged. Root gets no exemption: uid 0
// must be listed too, unless it is the platform user. The caller must have validated req_class,
// which indexes the name table unchecked.
bool on_allow_list(const char *service, uint32_t req_class, uint32_t uid, uint32_t platform) {
  std::string service_key = std::string(kPrefix) + service;
  auto text = hostos::settings::lookup((service_key + "." + kClassNames[req_class]).c_str());
  if (!text) text = hostos::settings::lookup(service_key.c_str());
  if (!text) return uid == platform;
  auto uids = parse_list(*text, platform);
  if (!uids) return false;
  for (uint32_t u : *uids)
    if (u == uid) return true;
  return false;
}

int refuse(const peer_identity_t *peer, const peer_request_t *req, const std::string &text) {
  peer_policy_trace_fn fn;
  void *ctx;
  {
    // Hook and context are copied as a pair, and the hook is called after the lock is released, so
    // it may itself call peer_policy_set_trace without deadlocking.
    std::lock_guard<std::mutex> lock(g_mu);
    fn = g_trace;
    ctx = g_trace_ctx;
  }
  if (fn)
    fn(ctx, peer, req, text.c_str());
  else
    fprintf(stderr, "%s\n", text.c_str());
  return PEER_POLICY_REFUSED;
}

// Runs before validation, so it must cope with a null peer or request. An invalid service name is
// printed as "?" and never copied into the text.
std::string describe(const peer_identity_t *peer, const peer_request_t *req) {
  char buf[256];
  const char *service = req && valid_service(req->service) ? req->service : "?";
  const char *cls = req ? peer_policy_class_name(req->req_class) : nullptr;
  if (!peer)
    snprintf(buf, sizeof buf, "peer_policy: %s %s request refused from an unknown peer", service, cls ? cls : "?");
  else if (peer->kind == PEER_NODE)
    snprintf(buf, sizeof buf, "peer_policy: %s %s request refused from node 0x%x", service, cls ? cls : "?",
             peer->node_id);
  else
    snprintf(buf, sizeof buf, "peer_policy: %s %s request refused from uid %u pid %d", service, cls ? cls : "?",
             peer->uid, peer->pid);
  return buf;
}

int check(const peer_identity_t *peer, const peer_request_t *req);

}  // namespace

extern "C" {

const char *peer_policy_class_name(uint32_t req_class) {
  return req_class < sizeof kClassNames / sizeof kClassNames[0] ? kClassNames[req_class] : nullptr;
}

// Out of memory the request is refused (failing closed), without its line: the line needs memory too.
int peer_policy_check(const peer_identity_t *peer, const peer_request_t *req) {
  return hostos::c_entry_or(PEER_POLICY_REFUSED, PEER_POLICY_REFUSED, [&] { return check(peer, req); });
}

}  // extern "C"

namespace {

int check(const peer_identity_t *peer, const peer_request_t *req) {
  std::string who = describe(peer, req);
  if (!peer || !req || !valid_service(req->service) || !peer_policy_class_name(req->req_class))
    return refuse(peer, req, who + ": bad request");
  if (peer->kind == PEER_NODE) {
    bool member = false;
    // A null member list leaves the peer a non-member, so the request is refused.
    if (req->members)
      for (size_t i = 0; i < req->n_members; ++i) member |= req->members[i] == peer->node_id;
    if (!member) return refuse(peer, req, who + ": not a member of the group");
    // With owner 5, a member node 7 is refused; with owner 0 any member passes. The request class
    // plays no part for node peers.
    if (req->owner_node != 0 && req->owner_node != peer->node_id)
      return refuse(peer, req, who + ": does not own the interface");
    return PEER_POLICY_ALLOWED;
  }
  if (peer->kind != PEER_LOCAL) return refuse(peer, req, who + ": unknown transport");
  // The platform user and the allow-lists come from the settings: a damaged file must not stand for "not set".
  if (auto bad = hostos::settings::damage()) return refuse(peer, req, who + ": settings unreadable (" + *bad + ")");
  uint32_t platform = platform_uid();
  if (peer->uid != 0 && peer->uid != platform) return refuse(peer, req, who + ": not root or the platform user");
  // Reads need no list; every other class does, clearing counters included.
  if (req->req_class != PEER_CLASS_READ && !on_allow_list(req->service, req->req_class, peer->uid, platform))
    return refuse(peer, req, who + ": not on the allow-list");
  return PEER_POLICY_ALLOWED;
}

}  // namespace

extern "C" {

void peer_policy_set_trace(peer_policy_trace_fn fn, void *ctx) {
  // A refusal on another thread may already have copied the old pair, so the old hook can still
  // run after this returns and its context must stay valid.
  std::lock_guard<std::mutex> lock(g_mu);
  g_trace = fn;
  g_trace_ctx = ctx;
}

}  // extern "C"
