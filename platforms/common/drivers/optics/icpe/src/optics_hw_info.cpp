// Hardware-information, hardware-action and skip-creation requests of the optics message server, the
// conversion of a hardware-information record for a client, and the module-type map.
//
// The entry points run on the server's dispatching thread and keep no state. Every count and position read from
// a request is checked against the request's length as the server reports it: a request the server is not
// serving right now has no known length and is refused.
#include <errno.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hostos/cerr/cerr.h"
#include "hostos/common/c_entry.h"
#include "hostos/peer_policy/peer_policy.h"
#include "hostos/platform/platform.h"
#include "hostos/msgserver/msgserver.h"
#include "optics_driver_lib.h"
#include "optics_lib_trace.h"
#include "xcvr/xcvr_module_types.h"

namespace {

constexpr int kOk = 0;

constexpr uint64_t kHdr = OPTICS_HW_INFO_HDR_SIZE;
constexpr uint64_t kRec = OPTICS_HW_INFO_RECORD_SIZE;
static_assert(kHdr == OPTICS_SRVR_HDR_SIZE && kRec == OPTICS_SRVR_RECORD_SIZE, "server and library agree");

// Request header.
constexpr size_t kReqWordPos = 0;
constexpr size_t kRequesterPos = 8;
constexpr size_t kCountPos = 12;
// Within a record.
constexpr size_t kIdentityPos = offsetof(optics_hw_info_rec, port_identity);  // four words
constexpr size_t kWord112Pos = offsetof(optics_hw_info_rec, identity112);
constexpr size_t kReplyKindPos = offsetof(optics_hw_info_rec, reply_kind);
constexpr size_t kWord120Pos = offsetof(optics_hw_info_rec, identity120);
constexpr size_t kNamePos = offsetof(optics_hw_info_rec, intf_name);
constexpr size_t kNameMax = sizeof(optics_hw_info_rec::intf_name) - 1;
constexpr size_t kWord856Pos = offsetof(optics_hw_info_rec, identity856);
constexpr size_t kStatusPos = offsetof(optics_hw_info_rec, status);
constexpr size_t kActionTypePos = offsetof(optics_hw_info_rec, action_type);
constexpr uint32_t kReplyKind = 5;
constexpr uint32_t kActionStatsClear = 3;

// ---- traces (the library's buffer set; points declared in optics_lib.tracepoints) ----

using optics_lib::lib_trace;
using optics_lib::tp;

// ---- byte access (records are plain byte layouts; no alignment assumed) ----

uint32_t get32(const uint8_t *p, size_t pos) {
  uint32_t v;
  std::memcpy(&v, p + pos, sizeof v);
  return v;
}
void put32(uint8_t *p, size_t pos, uint32_t v) { std::memcpy(p + pos, &v, sizeof v); }

// The request as the server hands it, with its checked record count.
struct Request {
  const uint8_t *bytes = nullptr;
  optics_srvr_req_info_t info{};
  int32_t count = 0;
};

// Finds the request's length and connection and checks 0 < count and 24 + count x 8,064 <= length, in 64 bits
// (the server's handle array has one entry per whole record, so it is checked by the same bound).
int checked_request(const void *request, uint32_t kind, Request *out) {
  if (optics_srvr_current_request(request, &out->info) != 0) {
    lib_trace<tp::hw_no_request>(reinterpret_cast<uintptr_t>(request));
    return CERR_POSIX_EINVAL;
  }
  out->bytes = static_cast<const uint8_t *>(request);
  if (out->info.length < kHdr) {
    lib_trace<tp::hw_bad_length>(kind, 0, out->info.length);
    return CERR_POSIX_EINVAL;
  }
  out->count = static_cast<int32_t>(get32(out->bytes, kCountPos));
  const int64_t count = out->count;
  if (count <= 0 || kHdr + static_cast<uint64_t>(count) * kRec > out->info.length ||
      static_cast<uint64_t>(count) > out->info.n_ifhandles) {
    lib_trace<tp::hw_bad_length>(kind, static_cast<uint64_t>(count), out->info.length);
    return CERR_POSIX_EINVAL;
  }
  return kOk;
}

// Statistics clear and skip notices change the card: only clients the platform's allow-list names may ask.
int port_control_allowed(const Request &req) {
  const peer_request_t pr{OPTICS_SRVR_POLICY_SERVICE, PEER_CLASS_PORT_CONTROL, nullptr, 0, 0};
  if (peer_policy_check(&req.info.peer, &pr) == PEER_POLICY_ALLOWED) return kOk;
  lib_trace<tp::hw_refused>(req.info.kind, req.info.peer.uid,
                            static_cast<uint64_t>(static_cast<int64_t>(req.info.peer.pid)));
  return CERR_POSIX_EPERM;
}

// Physical interfaces not configured as virtual, or not a route processor, or the primary one in ISSU role 1.
bool node_serves_hw_info() {
  return !platform_is_physical_interfaces_cfged_as_virtual(0) || !platform_am_i_rp() ||
         (platform_am_i_primary_rp() && issul_get_issu_role() == 1);
}

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

// ---- conversion of a hardware-information record for a client ----

struct CopyRule {
  uint16_t dst;
  uint16_t src;
  uint8_t width;  // bytes read at src; the destination gets 2 (16-bit) or 4 (widened)
  uint8_t dst_width;
};

constexpr std::array<CopyRule, 38> kCopyRules{{
    {0, 164, 2, 2},    {4, 80, 4, 4},     {8, 6404, 4, 4},   {12, 240, 4, 4},   {16, 248, 4, 4},
    {20, 140, 4, 4},   {24, 144, 4, 4},   {28, 148, 4, 4},   {32, 152, 4, 4},   {36, 244, 4, 4},
    {44, 128, 4, 4},   {48, 124, 4, 4},   {52, 136, 4, 4},   {56, 132, 4, 4},   {60, 156, 4, 4},
    {72, 7045, 1, 4},  {164, 0, 4, 4},    {168, 4, 4, 4},    {172, 16, 4, 4},   {176, 8, 4, 4},
    {180, 12, 4, 4},   {184, 68, 4, 4},   {188, 64, 4, 4},   {192, 72, 4, 4},   {196, 76, 4, 4},
    {200, 28, 4, 4},   {208, 36, 4, 4},   {212, 32, 4, 4},   {216, 44, 4, 4},   {220, 40, 4, 4},
    {224, 48, 4, 4},   {228, 56, 4, 4},   {232, 20, 4, 4},   {240, 8048, 4, 4}, {252, 8032, 4, 4},
    {256, 6968, 4, 4}, {272, 1220, 4, 4}, {748, 8052, 4, 4},
}};
constexpr size_t kKind4Src = 7136;
constexpr size_t kKind4Len = 504;

constexpr bool rules_fit() {
  for (const auto &r : kCopyRules) {
    if (r.dst_width == 0 || size_t{r.src} + r.width > kRec) return false;
  }
  return kKind4Src + kKind4Len <= kRec;
}
static_assert(rules_fit(), "every copy stays inside one hardware-information record");

// ---- module-type map ----

constexpr int32_t kTypeCodes = SFP_TYPE_QSA_10G;  // the highest mapped code
constexpr int32_t kPlaceholderFirst = 1;
constexpr int32_t kPlaceholderSecond = 7;

struct TypeMap {
  std::array<int32_t, kTypeCodes> first{};
  std::array<int32_t, kTypeCodes> second{};
  std::array<int32_t, kTypeCodes> result{};
};

constexpr TypeMap build_type_map() {
  TypeMap m{};
  for (auto &r : m.result) r = CERR_POSIX_EINVAL;
  struct Row {
    int32_t code, first, second;
  };
  constexpr Row rows[] = {
#define OPTICS_QSFP_TYPE(code, first, second) {code, first, second},
#define OPTICS_QSFP_TYPE_PLACEHOLDER(code) {code, kPlaceholderFirst, kPlaceholderSecond},
#include "optics_type_caps.inc"
#undef OPTICS_QSFP_TYPE
#undef OPTICS_QSFP_TYPE_PLACEHOLDER
  };
  for (const Row &r : rows) {
    m.first[r.code - 1] = r.first;
    m.second[r.code - 1] = r.second;
    m.result[r.code - 1] = kOk;
  }
  return m;
}

constexpr bool valid_second(int32_t v) {
  return v == 3 || v == 4 || v == 5 || v == 6 || v == 7 || v == 15 || v == 16;
}

constexpr TypeMap kTypeMap = build_type_map();

constexpr bool type_map_consistent() {
  int mapped = 0;
  for (int32_t i = 0; i < kTypeCodes; ++i) {
    if (kTypeMap.result[i] == kOk) {
      ++mapped;
      if (kTypeMap.first[i] < 1 || kTypeMap.first[i] > 119 || !valid_second(kTypeMap.second[i])) return false;
    } else if (kTypeMap.result[i] != CERR_POSIX_EINVAL || kTypeMap.first[i] != 0 || kTypeMap.second[i] != 0) {
      return false;
    }
  }
  return mapped == 358;
}
static_assert(type_map_consistent(), "358 mapped codes, each with both values in range; the rest unmapped");

}  // namespace

extern "C" {

void optics_driver_get_client_type(uint32_t requester_type, uint32_t *client1, uint32_t *client2) {
  const uint32_t client = requester_type == 3 ? 1 : requester_type == 4 ? 2 : 0;
  if (client1) *client1 = client;
  if (client2) *client2 = client;
}

int optics_driver_get_hw_info(uint32_t *ifhandles, void *request) {
  return hostos::c_entry([&]() -> int {
    if (ifhandles == nullptr || request == nullptr) return CERR_POSIX_EINVAL;
    Request req;
    if (int rc = checked_request(request, OPTICS_SRVR_REQ_GET_HW_INFO, &req); rc != kOk) return rc;
    const uint32_t count = static_cast<uint32_t>(req.count);

    Buffer records(static_cast<uint8_t *>(std::calloc(count, kRec)));
    if (!records) {
      lib_trace<tp::hw_no_memory>(OPTICS_SRVR_REQ_GET_HW_INFO, count);
      return CERR_POSIX_ENOMEM;
    }
    const bool answers = node_serves_hw_info();
    if (answers) {
      if (g_callbacks != nullptr && g_callbacks->get_hw_info != nullptr) {
        g_callbacks->get_hw_info(count, ifhandles, records.get());
      }
    } else {
      lib_trace<tp::hw_not_answering>(count);
    }

    const uint64_t size = uint64_t{count} * kRec + kRec + kHdr;
    if (size > UINT32_MAX) {
      lib_trace<tp::hw_bad_length>(OPTICS_SRVR_REQ_GET_HW_INFO, count, req.info.length);
      return CERR_POSIX_EINVAL;
    }
    Buffer reply(static_cast<uint8_t *>(std::calloc(1, size)));
    if (!reply) {
      lib_trace<tp::hw_no_memory>(OPTICS_SRVR_REQ_GET_HW_INFO, count);
      return CERR_POSIX_ENOMEM;
    }
    uint8_t *out = reply.get();
    put32(out, kReqWordPos, get32(req.bytes, kReqWordPos));
    put32(out, kRequesterPos, get32(req.bytes, kRequesterPos));
    put32(out, kCountPos, get32(req.bytes, kCountPos));
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t *dst = out + kHdr + uint64_t{i} * kRec;
      const uint8_t *src = req.bytes + kHdr + uint64_t{i} * kRec;
      std::memcpy(dst, records.get() + uint64_t{i} * kRec, kRec);
      std::memcpy(dst + kIdentityPos, src + kIdentityPos, 16);
      put32(dst, kWord112Pos, get32(src, kWord112Pos));
      put32(dst, kWord120Pos, get32(src, kWord120Pos));
      const size_t name_len = strnlen(reinterpret_cast<const char *>(src + kNamePos), kNameMax);
      std::memcpy(dst + kNamePos, src + kNamePos, name_len);
      dst[kNamePos + name_len] = '\0';
      put32(dst, kWord856Pos, get32(src, kWord856Pos));
      put32(dst, kReplyKindPos, kReplyKind);
      put32(dst, kStatusPos, answers ? 0u : OPTICS_HW_INFO_NOT_ANSWERING);
    }

    // The reply goes back on the connection the request came in on: the requester-type word is the client's
    // own claim and must not steer another client's traffic.
    const int rc = optics_serv_send_data(out, req.info.connection, static_cast<uint32_t>(size));
    if (rc != 0) lib_trace<tp::hw_send_failed>(static_cast<uint64_t>(rc), req.info.connection, size);
    return rc;
  });
}

int optics_driver_trig_hw_action(uint32_t *ifhandles, void *request) {
  return hostos::c_entry([&]() -> int {
    if (ifhandles == nullptr || request == nullptr) return CERR_POSIX_EINVAL;
    Request req;
    if (int rc = checked_request(request, OPTICS_SRVR_REQ_HW_ACTION, &req); rc != kOk) return rc;
    const uint32_t action = get32(req.bytes, kHdr + kActionTypePos);
    const bool has_slot = g_callbacks != nullptr && g_callbacks->trig_hw_action != nullptr;
    if (!has_slot || action != kActionStatsClear) {
      lib_trace<tp::hw_bad_action>(action, has_slot);
      return CERR_POSIX_EINVAL;
    }
    if (int rc = port_control_allowed(req); rc != kOk) return rc;
    const uint32_t count = static_cast<uint32_t>(req.count);
    g_callbacks->trig_hw_action(count, ifhandles, count);
    return kOk;
  });
}

int optics_driver_skip_intf_creation_done(void *request) {
  return hostos::c_entry([&]() -> int {
    if (request == nullptr) return CERR_POSIX_EINVAL;
    Request req;
    // Only the first record is read; its count word is not.
    if (optics_srvr_current_request(request, &req.info) != 0) {
      lib_trace<tp::hw_no_request>(reinterpret_cast<uintptr_t>(request));
      return CERR_POSIX_EINVAL;
    }
    if (req.info.length < kHdr + kRec) {
      lib_trace<tp::hw_bad_length>(OPTICS_SRVR_REQ_SKIP_INTF, 0, req.info.length);
      return CERR_POSIX_EINVAL;
    }
    req.bytes = static_cast<const uint8_t *>(request);
    if (int rc = port_control_allowed(req); rc != kOk) return rc;
    if (g_callbacks == nullptr || g_callbacks->skip_intf_creation_done == nullptr) {
      lib_trace<tp::hw_skip_no_slot>();
      return kOk;
    }
    // Second, fourth and third port-identity words of the first record.
    const uint8_t *rec = req.bytes + kHdr;
    g_callbacks->skip_intf_creation_done(get32(rec, kIdentityPos + 4) & 0xffu, get32(rec, kIdentityPos + 12) & 0xffu,
                                         get32(rec, kIdentityPos + 8) & 0xffu);
    return kOk;
  });
}

void *optics_driver_copy_hw_info(uint32_t kind, const void *hw_info, void *dest) {
  return hostos::c_entry([&]() -> void * {
    if (hw_info == nullptr || dest == nullptr) return dest;
    const auto *src = static_cast<const uint8_t *>(hw_info);
    auto *dst = static_cast<uint8_t *>(dest);
    if (kind == 4) {
      std::memcpy(dst, src + kKind4Src, kKind4Len);
      return dest;
    }
    for (const CopyRule &r : kCopyRules) {
      uint32_t v = 0;
      if (r.width == 1) {
        v = src[r.src];
      } else if (r.width == 2) {
        uint16_t h;
        std::memcpy(&h, src + r.src, sizeof h);
        std::memcpy(dst + r.dst, &h, sizeof h);
        continue;
      } else {
        v = get32(src, r.src);
      }
      put32(dst, r.dst, v);
    }
    return dest;
  });
}

int optics_driver_map_qsfp_type_to_vexl(uint32_t code, int32_t *first, int32_t *second) {
  if (first == nullptr || second == nullptr) return CERR_POSIX_EINVAL;
  if (code < 1 || code > static_cast<uint32_t>(kTypeCodes)) {
    *first = 0;
    *second = 0;
    return CERR_POSIX_EINVAL;
  }
  *first = kTypeMap.first[code - 1];
  *second = kTypeMap.second[code - 1];
  return kTypeMap.result[code - 1];
}

}  // extern "C"
