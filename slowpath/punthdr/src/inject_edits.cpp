// Packet edits around injection: the front of a context moved with its offsets, VLAN strip and re-encapsulation,
// CoS and timestamp imposition, and the small per-packet operations of the injecting clients.
#include <atomic>
#include <ctime>

#include "hostos/cerr/cerr.h"
#include "hostos/platform/platform.h"
#include "hostos/syspro/syspro.h"
#include "hostos/time/hostos_time.h"
#include "inject_internal.h"

using namespace punthdr::inject;

extern "C" {
// Edits packets held in a context and answers small per-packet questions for injecting clients.
// Edits at the front go through ctx_strip and ctx_prepend, which keep the context's three header
// offsets in step with the moved data; CoS and timestamp are written in place. The process-wide
// state is the two globals here and the cached UDH setting, and reset_edit_state returns all three
// to their starting values.
int dnx_fwd_is_stby_inject_disable = 0;
imc_conn *dnx_fwd_imc_conn_ctx = nullptr;
}

namespace {

constexpr int kSyslogDebug = 7;
constexpr uint32_t kMacPair = 12;
constexpr uint32_t kTagLen = 4;
constexpr uint16_t kTpidInner = 0x8100;
constexpr uint8_t kSendUntagged = 0x01;
// Must differ from 0 and 1, the two values the cache holds once the setting has been read.
constexpr int kUdhUnread = -1;

std::atomic<int> g_udh{kUdhUnread};

// Shrinking stops at 0 instead of wrapping: when 16 bytes go, an offset of 18 becomes 2 and an
// offset of 14 becomes 0.
void shift_offsets(spp_ctx *ctx, uint32_t n, bool grow) {
  for (uint16_t *off : {&ctx->l2_offset, &ctx->fwd_hdr_offset, &ctx->l3_offset}) {
    if (grow) *off = uint16_t(*off + n);
    else *off = *off < n ? 0 : uint16_t(*off - n);
  }
}

uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

void read_failed(const char *caller, const char *what, int rc) {
  kq_syslog(kSyslogDebug, "%s : ctx read of %s failed rc = 0x%x %s ", caller, what, unsigned(rc),
            cerr_strerror(uint32_t(rc)));
}

// The tag length at offset: 4 for a VLAN tag, 0 otherwise; a failed read is logged and counts as no tag.
uint32_t tag_at(const spp_ctx *ctx, uint32_t offset, const char *caller, int *rc) {
  uint8_t t[2];
  *rc = ctx_read(ctx, offset, t, sizeof t);
  if (*rc != 0) {
    read_failed(caller, "etype", *rc);
    return 0;
  }
  return punthdr::is_vlan_tpid(be16(t)) ? kTagLen : 0;
}

}  // namespace

namespace punthdr {

// Marking the UDH cache unread makes the next udh_configured call ask the system configuration
// again.
void reset_edit_state() {
  g_udh.store(kUdhUnread, std::memory_order_relaxed);
  dnx_fwd_is_stby_inject_disable = 0;
  dnx_fwd_imc_conn_ctx = nullptr;
}

namespace inject {

// Threads that arrive together before the first store may each query the configuration and store
// what they got. An answer other than 1 counts as not configured.
bool udh_configured() {
  int v = g_udh.load(std::memory_order_acquire);
  if (v == kUdhUnread) {
    v = syspro_config_get_udh_hdr_support() == 1 ? 1 : 0;
    g_udh.store(v, std::memory_order_release);
  }
  return v == 1;
}

// The offsets move only after the insert has succeeded, so a failure leaves them as they were.
int ctx_prepend(spp_ctx *ctx, const void *bytes, uint32_t n) {
  if (int rc = ctx_insert_head(ctx, bytes, n)) return rc;
  shift_offsets(ctx, n, true);
  return 0;
}

// The sum of headroom and data_len stays the same: stripping 16 from a 60-byte packet with
// headroom 32 gives 44 and 48. A strip as long as the packet or longer takes just data_len, so the
// unsigned length cannot wrap.
void ctx_strip(spp_ctx *ctx, uint32_t n) {
  if (n >= ctx->data_len) {
    ctx->data += ctx->data_len;
    ctx->headroom += ctx->data_len;
    ctx->data_len = 0;
    ctx->l2_offset = ctx->fwd_hdr_offset = ctx->l3_offset = 0;
    return;
  }
  ctx->data += n;
  ctx->headroom += n;
  ctx->data_len -= n;
  shift_offsets(ctx, n, false);
}

}  // namespace inject
}  // namespace punthdr

extern "C" {

// Saves the two MAC addresses, strips them with up to two VLAN tags, then prepends them again with
// the tags that e asks for. The original type field is never cut, so it follows the new tags.
int dnx_fwd_strip_vlans_and_add_encap(spp_ctx *ctx, const dnx_fwd_encap_info *e) {
  if (ctx == nullptr || e == nullptr) return kNullArg;
  uint8_t front[kMacPair + 2 * kTagLen];
  if (int rc = ctx_read(ctx, 0, front, kMacPair)) {
    read_failed(__func__, "mac_hdr", rc);
    return rc;
  }
  int rc = 0;
  uint32_t cut = kMacPair + tag_at(ctx, kMacPair, __func__, &rc);
  // If the first look found no tag, this reads offset 12 again and adds nothing. The cut is
  // therefore 12, 16 or 20 bytes, and rc holds the status of this second read.
  cut += tag_at(ctx, cut, __func__, &rc);
  ctx_strip(ctx, cut);
  uint32_t n = kMacPair;
  auto tag = [&](uint16_t tpid, uint16_t vlan) {
    const uint8_t t[kTagLen] = {uint8_t(tpid >> 8), uint8_t(tpid), uint8_t(vlan >> 8), uint8_t(vlan)};
    std::memcpy(front + n, t, kTagLen);
    n += kTagLen;
  };
  if ((e->encap_flags & kSendUntagged) == 0) {
    // A VLAN value of 0 means no tag. The value is written as the whole 16-bit tag field, so
    // priority bits in it are sent too.
    if (e->outer_vlan != 0) tag(e->outer_tpid, e->outer_vlan);
    if (e->inner_vlan != 0) tag(kTpidInner, e->inner_vlan);
  }
  // The addresses must go back even when the type reads failed; a failed insert is the caller's to know.
  if (int ins = ctx_prepend(ctx, front, n)) return ins;
  return rc;
}

int dnx_fwd_impose_cos(spp_ctx *ctx, uint8_t cos) {
  if (ctx == nullptr) return kNullArg;
  uint8_t tag[kTagLen];
  if (int rc = ctx_read(ctx, kMacPair, tag, sizeof tag)) {
    read_failed(__func__, "etype", rc);
    return rc;
  }
  // An untagged packet has no priority field to fill, so it is left alone and reported as success.
  if (!punthdr::is_vlan_tpid(be16(tag))) return 0;
  tag[2] |= uint8_t(cos << 5);
  return ctx_write(ctx, kMacPair, tag, sizeof tag);
}

int dnx_fwd_impose_timestamp(spp_ctx *ctx, const dnx_fwd_encap_info *e) {
  if (ctx == nullptr || e == nullptr) return kNullArg;
  // Starts past the MAC pair and type, then adds 4 for each tag by the same tests as
  // dnx_fwd_strip_vlans_and_add_encap, so it fits a packet that function has encapsulated. With
  // both tags and ts_offset 8, the stamp goes at 30 and the packet needs 38 bytes. The 64-bit sum
  // lets the length check see large offsets unwrapped.
  uint64_t at = 14;
  if ((e->encap_flags & kSendUntagged) == 0) at += kTagLen * ((e->outer_vlan != 0) + (e->inner_vlan != 0));
  at += e->ts_offset;
  // The offset is the sending client's: never written past the packet.
  if (at + 8 > ctx->data_len) return kNullArg;
  struct timespec ts {};
  if (int rc = nano_clock_gettime(&ts)) return rc;
  uint8_t v[8];
  put_be32(v, uint32_t(ts.tv_sec));
  put_be32(v + 4, uint32_t(ts.tv_nsec));
  return ctx_write(ctx, uint32_t(at), v, sizeof v);
}

// Listed packet types fix the direction, and other types are judged by the packet kind stored in
// the header bytes. The result goes into the direction field, where dnx_fwd_netio_helper treats 1
// as receive.
int dnx_fwd_netio_driver_set_pkt_dir(dnx_buffhdr *hdr, uint32_t pkt_type, int from_rp, uint8_t port, int force) {
  if (hdr == nullptr) return kNullArg;
  uint8_t dir = 0;
  switch (pkt_type) {
    case 1: case 2: case 3: case 4: case 5: case 7: case 9: case 12: case 13: case 17: case 22:
      dir = 1;
      break;
    case 6:
    case 11:
      dir = 2;
      break;
    case 14:
      dir = from_rp != 0 || platform_am_i_rp_plus_datapath() != 0 ? 1 : 2;
      break;
    default: {
      uint32_t kind = 0;
      std::memcpy(&kind, hdr->bytes + DNX_BUFFHDR_PKT_KIND, sizeof kind);
      dir = kind == 7 || kind == 21 || kind == 22 || kind == 25 || kind == 45 ? 1 : 0;
    }
  }
  // Comes after the switch because port 0xFF or force overrides whatever the type gave.
  if (port == 0xFF || force != 0) dir = 2;
  return dnx_buffhdr_set_field(hdr, kFieldDirection, &dir);
}

uint8_t dnx_fwd_fwder_get_prrt_flags_from_pkt_type(uint32_t pkt_type) {
  switch (pkt_type) {
    case 12:
      return 1;
    case 13:
      return 2;
    case 14:
      return 4;
    default:
      return 0;
  }
}

void dnx_fwd_fwder_modify_preroute_pkt_type(void) {}

// Only ever sets the flag; on other router types its earlier value stays.
void dnx_fwd_netio_platform_inject_cap_init(void) {
  if (platform_get_router_type() == 17) dnx_fwd_is_stby_inject_disable = 1;
}

}  // extern "C"
