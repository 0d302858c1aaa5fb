// Dying-gasp service: slots, the service callbacks, the VRF completion and the frames.
#include "optics_servers.h"

#include <arpa/inet.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "hostos/evm/evm.h"
#include "hostos/peer_policy/peer_policy.h"
#include "hostos/platform/platform.h"
#include "hostos/thread/thread.h"
#include "hostos/time/hostos_time.h"
#include "optics_core.h"
#include "optics_events.h"

namespace {

// Both addresses are fixed, so frames differ by slot in the VLAN tag, the IP and UDP headers and
// the payload.
constexpr uint8_t kDstMac[6] = {0x02, 0x5e, 0x71, 0xca, 0x6c, 0x05};
constexpr uint8_t kSrcMac[6] = {0x02, 0x5e, 0x71, 0xca, 0x6c, 0x04};
// With the 512-byte frame buffer this leaves 512 - 18 - 20 - 8 = 466 payload bytes for IPv4 and
// 512 - 18 - 40 - 8 = 446 for IPv6, which are the limits the write callbacks pass to accept().
constexpr uint32_t kEthHdr = 18;  // MACs, VLAN tag, EtherType
constexpr uint32_t kIpv4Hdr = 20;
constexpr uint32_t kIpv6Hdr = 40;
constexpr uint32_t kUdpHdr = 8;
constexpr uint8_t kUdp = 17;
// Sent when the last live owner disconnects, not by a client's request. A completion carrying it
// therefore has no waiting request and must not answer one.
constexpr uint32_t kOpAll = 4;
constexpr uint32_t kServiceKind = 2;
constexpr uint32_t kScope = 2;
constexpr uint32_t kEndpointLast = 6;

// Recursive because optics_dg_vrf_complete holds it while calling the frame builders, which take
// it again. With a plain mutex that thread would deadlock on itself.
std::recursive_mutex g_lock;  // the slots, the frame buffer and the connected clients
optics_dg_slot g_slots[OPTICS_DG_SLOTS];
// One buffer serves all slots and each build overwrites it, so the lock has to stay held from the
// build until the frame has been handed on.
uint8_t g_frame[OPTICS_DG_FRAME_SIZE];
// Slots can keep an owner whose connection has failed; this set tells live owners from stale ones.
// It is heap-allocated and not deleted, so static destruction at process exit cannot pull it from
// under a running callback.
std::set<dying_gasp_client_handle_t *> &g_connected = *new std::set<dying_gasp_client_handle_t *>;
// Accessed with atomics instead of the lock: the dying-gasp thread publishes it and
// optics_dg_levm() reads it.
void *g_levm = nullptr;

// Network byte order; bits above the low 16 are dropped.
void put16(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}

// One's-complement sum of big-endian words (an odd last byte padded with zero), added to sum, not folded.
uint32_t sum16(const uint8_t *p, size_t len, uint32_t sum) {
  // Each word adds at most 0xffff, so a whole 512-byte frame (256 words) stays far below 32 bits
  // and the carries can wait for fold().
  for (size_t i = 0; i + 1 < len; i += 2) sum += (uint32_t)p[i] << 8 | p[i + 1];
  if ((len & 1u) != 0) sum += (uint32_t)p[len - 1] << 8;
  return sum;
}

// One pass is not enough when adding the carry produces another: 0x1ffff becomes 0xffff + 1 =
// 0x10000, and the second pass gives 0x0001.
uint16_t fold(uint32_t sum) {
  while ((sum >> 16) != 0) sum = (sum & 0xffffu) + (sum >> 16);
  return (uint16_t)sum;
}

// A computed UDP checksum of 0 goes out as 0xFFFF.
uint16_t udp_wire(uint16_t sum) { return sum == 0 ? 0xffff : sum; }

// The Ethernet and VLAN part of the frame; returns the offset of the IP header.
uint32_t put_ethernet(const optics_dg_slot &s, uint16_t ether_type) {
  memcpy(g_frame, kDstMac, 6);
  memcpy(g_frame + 6, kSrcMac, 6);
  put16(g_frame + 12, 0x8100);
  // The VLAN tag has priority 7 in its top three bits and the low 12 bits of the VRF id as VLAN
  // id: VRF 5 gives 0xE005.
  put16(g_frame + 14, 0xE000u | (s.vrf_id & 0xFFFu));
  put16(g_frame + 16, ether_type);
  return kEthHdr;
}

// The UDP header (checksum 0) and the payload copied into the room left; returns the payload length copied.
uint32_t put_udp(const optics_dg_slot &s, uint8_t *udp, uint32_t room) {
  // accept() already limits the payload to the same room; this second bound keeps the copy inside
  // the frame buffer. The builders take all their lengths from the returned count, not from the
  // slot.
  const uint32_t n = s.payload_length < room ? s.payload_length : room;
  put16(udp, s.sport & 0xffffu);
  put16(udp + 2, s.dport & 0xffffu);
  put16(udp + 4, n + kUdpHdr);
  // Must be zero while the checksum is computed, because the sum runs over the whole UDP header
  // including this field.
  put16(udp + 6, 0);
  memcpy(udp + kUdpHdr, s.payload, n);
  return n;
}

// Answers the request still pending on the slot, using the request id saved with it. The caller
// holds the lock. The slot keeps its owner and its packet.
void answer(optics_dg_slot &s, uint32_t result) {
  if (s.client == nullptr) return;
  const dying_gasp_dg_write_reg_resp_rec resp{result, s.index, 0xFF};
  dying_gasp_dg_write_reg_resp(s.client, &resp, 1, 0, s.req_id);
  s.client = nullptr;  // answered: a repeated completion answers nobody
}

// For refusals: the request never reached a slot, so its client and id come from the caller, and a
// request already pending on that slot is left alone.
void answer_now(dying_gasp_client_handle_t *client, uint32_t index, uint32_t req_id, uint32_t result) {
  if (client == nullptr) return;
  const dying_gasp_dg_write_reg_resp_rec resp{result, index, 0xFF};
  dying_gasp_dg_write_reg_resp(client, &resp, 1, 0, req_id);
}

// The parts of a frame being built.
struct FrameParts {
  const optics_dg_slot *s;
  uint8_t *ip;
  uint8_t *udp;
  uint32_t n;  // payload bytes copied
};

// Starts the slot's frame: the buffer zeroed, the Ethernet part, then the UDP header and payload after an IP
// header of ip_len bytes. False when the index is out of range or the slot holds no packet.
bool begin_frame(uint32_t index, uint16_t ether_type, uint32_t ip_len, FrameParts *f) {
  // The index test comes first so that an out-of-range index never reads g_slots.
  if (index >= OPTICS_DG_SLOTS || g_slots[index].stored == 0) return false;
  f->s = &g_slots[index];
  // Clears what a longer previous frame left behind, and gives the builders zero for each header
  // field they don't set, including the IPv4 checksum that must be zero while it is summed.
  memset(g_frame, 0, sizeof g_frame);
  f->ip = g_frame + put_ethernet(*f->s, ether_type);
  f->udp = f->ip + ip_len;
  f->n = put_udp(*f->s, f->udp, OPTICS_DG_FRAME_SIZE - kEthHdr - ip_len - kUdpHdr);
  return true;
}

// Fails closed: a peer whose identity can't be obtained is refused just like one the policy
// rejects. The identity starts zeroed so the trace has defined values to print when the lookup
// fails.
bool writer_allowed(dying_gasp_client_handle_t *client) {
  peer_identity_t peer{};
  const peer_request_t req{"dying_gasp", PEER_CLASS_PORT_CONTROL, nullptr, 0, 0};
  if (dying_gasp_client_peer(client, &peer) == 0 && peer_policy_check(&peer, &req) == PEER_POLICY_ALLOWED)
    return true;
  OPTICS_TRACE_ERROR("dying_gasp write refused for client %p (uid %u pid %d)", static_cast<void *>(client), peer.uid,
                     (int)peer.pid);
  return false;
}

// The common fields of both request families.
struct WriteCommon {
  uint32_t sport, dport, vrf_id, op_code, index, payload_length;
  const uint8_t *payload;
};

// Checks a write request, tells the forwarding client and, when all went well, hands the slot to fill; answers
// every refusal at once. Returns the slot (lock held by the caller) or NULL.
optics_dg_slot *accept(dying_gasp_client_handle_t *client, const WriteCommon &w, uint32_t req_id, bool v6,
                       uint32_t max_payload) {
  // Worked out early for the traces but acted on after the authorisation check, so an unauthorised
  // client gets the policy refusal even when its opcode is also wrong.
  const bool bad_op = w.op_code < 1 || w.op_code > 3;
  if (bad_op) OPTICS_TRACE_ERROR("dying_gasp bad opcode : %u", w.op_code);
  OPTICS_TRACE(v6 ? "dying_gasp v6 trap inputs :index=%u vrf_id%u op_code=%u"
                  : "dying_gasp trap inputs :index=%u vrf_id%u op_code=%u",
               w.index, w.vrf_id, w.op_code);
  if (!writer_allowed(client)) {
    answer_now(client, w.index, req_id, PEER_POLICY_REFUSED);
    return nullptr;
  }
  if (w.index >= OPTICS_DG_SLOTS || bad_op) {
    OPTICS_TRACE_ERROR(v6 ? "dying_gasp v6 trap index/opcodeerror index %u opcode %u vrf_opcode %u"
                          : "dying_gasp trap index/opcodeerror index %u opcode %u vrf_opcode %u",
                       w.index, w.op_code, w.op_code);
    answer_now(client, w.index, req_id, CERR_POSIX_EINVAL);
    return nullptr;
  }
  // An empty payload is valid and may come with a null pointer; a null pointer with a length is
  // refused before the copy below could read it.
  if (w.payload_length > max_payload || (w.payload_length > 0 && w.payload == nullptr)) {
    OPTICS_TRACE_ERROR("dying_gasp payload too long index %u payload_length %u", w.index, w.payload_length);
    answer_now(client, w.index, req_id, CERR_POSIX_EINVAL);
    return nullptr;
  }
  optics_dg_slot &s = g_slots[w.index];
  // Ownership blocks others only while the owner is connected. After a failed connection the owner
  // pointer remains in the slot but is no longer in g_connected, so another client may take the
  // slot. The owner itself may rewrite it at any time.
  if (s.owner != nullptr && s.owner != client && g_connected.count(s.owner) != 0) {
    OPTICS_TRACE_ERROR("dying_gasp slot %u belongs to client %p", w.index, static_cast<void *>(s.owner));
    answer_now(client, w.index, req_id, PEER_POLICY_REFUSED);
    return nullptr;
  }
  // Clears the bits that are set in the default VRF id and keeps 16 of the rest. If the default
  // were 0x60000000, the id 0x60000005 would become 5.
  const uint32_t vrf = (w.vrf_id & ~rsi_c_vrf_id_dflt()) & 0xffffu;
  // Done before the slot is touched, so a failure leaves the earlier packet and its owner intact.
  // The lock is held across the call and until the callback has filled in the addresses, so a
  // completion on another thread waits and can't build a half-written slot.
  if (const int rc = optics_notify_dying_gasp_client(w.op_code, w.index, vrf)) {
    OPTICS_TRACE_ERROR(v6 ? "dying_gasp v6 trap fia conn errorindex %u rc %u vrf_id %u"
                          : "dying_gasp trap fia conn errorindex %u rc %u vrf_id %u",
                       w.index, (unsigned)rc, vrf);
    answer_now(client, w.index, req_id, (uint32_t)rc);
    return nullptr;
  }
  // Also clears the addresses of the other family and pads a short payload with zeros, which
  // trace_payload relies on when it prints four bytes.
  memset(static_cast<void *>(&s), 0, sizeof s);
  s.family = v6 ? 1 : 0;
  s.sport = w.sport;
  s.dport = w.dport;
  s.vrf_id = vrf;
  s.opcode = (uint8_t)w.op_code;
  s.client = client;
  s.owner = client;
  s.index = w.index;
  s.req_id = req_id;
  // Set for opcode 3 too: the completion needs a stored packet to get a non-zero frame length,
  // without which it reports an error instead of performing the operation.
  s.stored = 1;
  s.payload_length = w.payload_length;
  if (w.payload_length > 0) memcpy(s.payload, w.payload, w.payload_length);
  return &s;
}

// Reads four bytes whatever the payload length; the missing ones are zero.
void trace_payload(const optics_dg_slot &s) {
  OPTICS_TRACE("dying_gasp payload :payload[0]=0x%x payload[1]=0x%x payload[2]= 0x%x payload[3]=0x%x ",
               s.payload[0], s.payload[1], s.payload[2], s.payload[3]);
}

uint32_t word(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

void trace_frame(uint32_t length) {
  OPTICS_TRACE("dying_gasp vrf in total_length %u", length);
  // Prints 32 bytes a line, the last one padded with zeros: a 46-byte frame gives two lines, the
  // second with 14 frame bytes and 18 zeros.
  for (uint32_t off = 0; off < length; off += 32) {
    uint8_t b[32] = {};
    memcpy(b, g_frame + off, length - off < 32 ? length - off : 32);
    OPTICS_TRACE(
        "dying_gasp packet :%02x%02x%02x%02x %02x%02x%02x%02x %02x%02x%02x%02x %02x%02x%02x%02x %02x%02x%02x%02x "
        "%02x%02x%02x%02x %02x%02x%02x%02x %02x%02x%02x%02x",
        b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15], b[16],
        b[17], b[18], b[19], b[20], b[21], b[22], b[23], b[24], b[25], b[26], b[27], b[28], b[29], b[30], b[31]);
  }
}

}  // namespace

extern "C" {

// ---- frames ----

uint32_t optics_dg_build_v4_frame(uint32_t index) {
  std::lock_guard lk(g_lock);
  FrameParts f{};
  if (!begin_frame(index, 0x0800, kIpv4Hdr, &f)) return 0;
  uint8_t *ip = f.ip;
  // Version 4 with a header of five 32-bit words, 20 bytes, so no options.
  ip[0] = 0x45;
  ip[1] = 0xC0;
  // The IPv4 total length counts its own header: 100 payload bytes give 128, and the returned
  // frame length is 146 with the Ethernet part.
  put16(ip + 2, f.n + kIpv4Hdr + kUdpHdr);
  ip[8] = 255;
  ip[9] = kUdp;
  memcpy(ip + 12, &f.s->sip, 4);
  memcpy(ip + 16, &f.s->dip, 4);
  // Computed after the other header fields are in place and while the checksum field is still
  // zero; a field changed later would invalidate it.
  put16(ip + 10, (uint16_t)~fold(sum16(ip, kIpv4Hdr, 0)));
  // The pseudo header: both addresses, the protocol and the UDP length. The UDP header and payload
  // are then added to the same running sum before it is folded.
  uint32_t sum = sum16(ip + 12, 8, 0) + kUdp + f.n + kUdpHdr;
  sum = sum16(f.udp, f.n + kUdpHdr, sum);
  put16(f.udp + 6, udp_wire((uint16_t)~fold(sum)));
  return f.n + kEthHdr + kIpv4Hdr + kUdpHdr;
}

// The index is used for the range check and the traces; the data comes from the two pointers. The
// caller must have written the IPv6 addresses, the UDP length and a zero checksum field
// beforehand.
uint16_t optics_dg_v6_udp_checksum(uint32_t index, const uint8_t *udp_hdr, const uint8_t *ipv6_hdr) {
  if (index >= OPTICS_DG_SLOTS) {
    OPTICS_TRACE_ERROR("dying_gasp bad vrf index : %u", index);
    return 0;
  }
  if (udp_hdr == nullptr || ipv6_hdr == nullptr) return 0;
  // Taken from the UDP header, so that many bytes must be readable from udp_hdr.
  const uint32_t udp_len = (uint32_t)udp_hdr[4] << 8 | udp_hdr[5];
  // malloc(0) may return null, which would look like running out of memory; asking for one byte
  // avoids that.
  auto *copy = static_cast<uint8_t *>(malloc(udp_len == 0 ? 1 : udp_len));
  if (copy == nullptr) {
    OPTICS_TRACE_ERROR("dying_gasp no mem index : %u", index);
    return 0;
  }
  memcpy(copy, udp_hdr, udp_len);
  uint32_t sum = infra_fast_ipcrc(copy, udp_len);
  free(copy);
  // Adds the pseudo header: 32 bytes from offset 8 are the source and destination addresses,
  // followed by the length and protocol. The sum is complemented once, at the end.
  sum = sum16(ipv6_hdr + 8, 32, sum) + udp_len + kUdp;
  const uint16_t csum = udp_wire((uint16_t)~fold(sum));
  OPTICS_TRACE("computed v6 udp checksum = 0x%x", csum);
  return csum;
}

uint32_t optics_dg_build_v6_frame(uint32_t index) {
  std::lock_guard lk(g_lock);
  FrameParts f{};
  if (!begin_frame(index, 0x86DD, kIpv6Hdr, &f)) return 0;
  uint8_t *ip = f.ip;
  // Version 6 and the upper half of traffic class 0xC0; the lower half is in the next byte, left
  // zero. The class equals the type of service in the IPv4 frame.
  ip[0] = 0x6C;
  // Unlike the IPv4 total length, this one leaves out the IP header: 100 payload bytes give 108.
  put16(ip + 4, f.n + kUdpHdr);
  ip[6] = kUdp;
  ip[7] = 255;
  memcpy(ip + 8, f.s->sip6, 16);
  memcpy(ip + 24, f.s->dip6, 16);
  // Has to follow the address copies, since the checksum reads them from the header just built.
  put16(f.udp + 6, optics_dg_v6_udp_checksum(index, f.udp, ip));
  return f.n + kEthHdr + kIpv6Hdr + kUdpHdr;
}

// ---- service callbacks ----

void optics_dg_connect_cb(dying_gasp_client_handle_t *client, dying_gasp_server_handle_t *server, int error) {
  (void)server;
  // A failed connection is not recorded, so the client does not count as a live owner.
  if (error != 0) {
    OPTICS_TRACE_ERROR("dying_gasp srv : error %d during client  connection ", error);
    return;
  }
  OPTICS_TRACE("dying_gasp Srv : successful connection by client %p ", static_cast<void *>(client));
  std::lock_guard lk(g_lock);
  g_connected.insert(client);
}

// Traces and nothing more: slots, owners and the connected set are left to the connect and
// disconnect callbacks.
void optics_dg_error_cb(dying_gasp_client_handle_t *client, dying_gasp_server_handle_t *server, int error) {
  (void)client;
  (void)server;
  OPTICS_TRACE_ERROR("dying_gasp srv : received generic error %d ", error);
}

void optics_dg_disconnect_cb(dying_gasp_client_handle_t *client, int error) {
  if (error != 0) OPTICS_TRACE_ERROR("dying_gasp srv : error %d during client disconnection ", error);
  std::lock_guard lk(g_lock);
  // Removed on both paths, so from here on a slot still naming this client no longer blocks
  // others.
  g_connected.erase(client);
  if (error != 0) {
    // Its packets stay stored, but the handle is gone: no answer may reach it, and its slots are free to others.
    for (optics_dg_slot &s : g_slots)
      if (s.client == client) s.client = nullptr;
    return;
  }
  // The delete-all notice covers every slot, so it is held back while another connected client
  // still owns one. Owners left over from failed connections do not count.
  bool others = false;
  for (const optics_dg_slot &s : g_slots)
    others = others || (s.owner != nullptr && s.owner != client && g_connected.count(s.owner) != 0);
  if (!others)
    if (const int rc = optics_notify_dying_gasp_client(kOpAll, 0, 0))
      OPTICS_TRACE_ERROR("dying_gasp fia error %d during delete index all rc %u ", error, (unsigned)rc);
  for (uint32_t i = 0; i < OPTICS_DG_SLOTS; ++i) {
    optics_dg_slot &s = g_slots[i];
    if (s.owner != client) continue;
    // Opcode 3 with no frame and length 0 removes the packet from the platform's store. A failure
    // is traced and the slot is released all the same.
    if (const int rc = optics_driver_dgasp_write(nullptr, i, 3, 0))
      OPTICS_TRACE_ERROR("dying_gasp srv error %d during packet delete rc %u index %u ", error, (unsigned)rc, i);
    // The packet data and the stored flag remain, so a completion that arrives later can still
    // build the frame.
    s.owner = nullptr;
    s.client = nullptr;  // its handle is gone: nobody to answer
  }
  OPTICS_TRACE("dying_gasp srv : successful disconnection by client %p ", static_cast<void *>(client));
}

// On success nothing is answered here: the request stays pending in the slot until
// optics_dg_vrf_complete reports the outcome. A null request is dropped without an answer.
void optics_dg_write_reg_cb(dying_gasp_client_handle_t *client, const dying_gasp_dg_write_reg *req, uint32_t req_id) {
  if (req == nullptr) return;
  const WriteCommon w{req->sport, req->dport, req->vrf_id, req->op_code, req->index, req->payload_length, req->payload};
  // Taken before accept() and held until the addresses are in, because accept() marks the slot
  // stored before they are copied.
  std::lock_guard lk(g_lock);
  optics_dg_slot *s = accept(client, w, req_id, false, OPTICS_DG_V4_MAX_PAYLOAD);
  if (s == nullptr) return;
  // Kept in the request's byte order and copied into the IP header byte for byte, without
  // conversion.
  s->sip = req->sip;
  s->dip = req->dip;
  OPTICS_TRACE(
      "dying_gasp write : sip %u, dip %u, sport %u dport %u vrf_id 0x%x op_code %u index %u, payload_length %u "
      "request:%u ",
      s->sip, s->dip, s->sport, s->dport, s->vrf_id, (unsigned)s->opcode, s->index, s->payload_length, req_id);
  trace_payload(*s);
}

void optics_dg_write_v6_reg_cb(dying_gasp_client_handle_t *client, const dying_gasp_dg_write_v6_reg *req,
                               uint32_t req_id) {
  if (req == nullptr) return;
  const WriteCommon w{req->sport, req->dport, req->vrf_id, req->op_code, req->index, req->payload_length, req->payload};
  std::lock_guard lk(g_lock);
  // Same path as IPv4 with the smaller payload limit; the flag sets the slot's family, which later
  // selects the frame builder.
  optics_dg_slot *s = accept(client, w, req_id, true, OPTICS_DG_V6_MAX_PAYLOAD);
  if (s == nullptr) return;
  memcpy(s->sip6, req->sip, 16);
  memcpy(s->dip6, req->dip, 16);
  OPTICS_TRACE(
      "dying_gasp v6 write : sipv6_W1 0x%x sipv6_W2 0x%x sipv6_W3 0x%x sipv6_W4 0x%x dipv6_W1 0x%x dipv6_W2 0x%x "
      "dipv6_W3 0x%x dipv6_W4 0x%x sport %u dport %u vrf_id 0x%x op_code %u index %u, payload_length %u request:%u ",
      word(s->sip6), word(s->sip6 + 4), word(s->sip6 + 8), word(s->sip6 + 12), word(s->dip6), word(s->dip6 + 4),
      word(s->dip6 + 8), word(s->dip6 + 12), s->sport, s->dport, s->vrf_id, (unsigned)s->opcode, s->index,
      s->payload_length, req_id);
  trace_payload(*s);
}

// ---- VRF completion ----

void optics_dg_vrf_complete(uint32_t result, uint8_t index, uint8_t opcode) {
  // Second half of a write: turns the forwarding client's result into a stored frame and the
  // client's answer. Runs on a different thread from the write callbacks.
  OPTICS_TRACE("dying_gasp vrf in fia done rc %d index:%u opcode:%u", (int)result, (unsigned)index,
               (unsigned)opcode);
  if (index >= OPTICS_DG_SLOTS) {
    OPTICS_TRACE_ERROR("dying_gasp bad vrf index : %u", (unsigned)index);
    return;
  }
  std::lock_guard lk(g_lock);
  optics_dg_slot &s = g_slots[index];
  if (result != 0) {
    OPTICS_TRACE_ERROR("dying_gasp vrf failed in fia error %d index:%u opcode:%u", (int)result, (unsigned)index,
                       (unsigned)opcode);
    // The delete-all notice is sent with index 0, so answering here could settle an unrelated
    // request pending on slot 0.
    if (opcode != kOpAll) answer(s, result);
    return;
  }
  // The packet store gets two operations: opcodes 1 and 2 both write (1), while 3 and delete-all
  // both delete (3). Zero marks an unknown opcode and leads to the error exit below.
  uint32_t mapped = 0;
  if (opcode == 1 || opcode == 2)
    mapped = 1;
  else if (opcode == 3 || opcode == kOpAll)
    mapped = 3;
  else
    OPTICS_TRACE_ERROR("dying_gasp bad vrf opcode : %u", (unsigned)opcode);
  // A slot that was never written has family 0 and goes to the IPv4 builder, which returns 0 for
  // it.
  const uint32_t length = s.family == 0 ? optics_dg_build_v4_frame(index) : optics_dg_build_v6_frame(index);
  if (length == 0) OPTICS_TRACE_ERROR("dying_gasp vrf failed pkt not stored index:%u", (unsigned)index);
  if (mapped != 0 && length > 0) {
    trace_frame(length);
    // The result goes to the client as its status, so success is reported once the packet store
    // has accepted the frame, not when the VRF is ready.
    const int rc = optics_driver_dgasp_write(g_frame, index, mapped, length);
    if (rc != 0)
      OPTICS_TRACE_ERROR("mifpga dg packet write failed rc=%u index=%u op_code=%u", (unsigned)rc, (unsigned)index,
                         mapped);
    if (opcode != kOpAll) answer(s, (uint32_t)rc);
    return;
  }
  OPTICS_TRACE_ERROR("dying_gasp invalid stored pkt or opcode , index:%u opcode:%u mapped_opcode=%u",
                     (unsigned)index, (unsigned)opcode, mapped);
  // Reached for an unknown opcode or an empty slot. With no request pending, answer() does
  // nothing.
  if (opcode != kOpAll) answer(s, CERR_POSIX_EINVAL);
}

// ---- service and thread ----

int optics_dg_capi_server_init(void *levm) {
  OPTICS_TRACE("dying_gasp capi svr init : ");
  uint32_t node = 0;
  dying_gasp_server_handle_t *server = nullptr;
  // If the node id can't be read, no handle is created, so the shared failure branch has nothing
  // to destroy. Later failures must destroy the server before returning.
  int rc = platform_get_my_nodeid(&node);
  if (rc == 0) rc = dying_gasp_server_handle_create(&server, levm, 0);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("dying_gasp srv:Unable to createdying_gasp handle. rc 0x%x ", (unsigned)rc);
    return CERR_POSIX_EINVAL;
  }
  // Callbacks are installed before activation so that the first client to connect already finds
  // them.
  dying_gasp_server_set_connect_callback(server, optics_dg_connect_cb);
  dying_gasp_server_set_disconnect_callback(server, optics_dg_disconnect_cb);
  dying_gasp_server_set_error_callback(server, optics_dg_error_cb);
  dying_gasp_server_set_dg_write_reg_callback(server, optics_dg_write_reg_cb);
  dying_gasp_server_set_dg_write_v6_reg_callback(server, optics_dg_write_v6_reg_cb);
  dying_gasp_endpoint ep{};
  if ((rc = nodeid_to_InternalEtherIPAddr(node, &ep.addr)) != 0) {
    OPTICS_TRACE_ERROR("dying_gasp srv:Unable to get Internal IP from nodeid rc 0x%x ", (unsigned)rc);
    dying_gasp_server_handle_destroy(server);
    return CERR_POSIX_EINVAL;
  }
  // Read byte by byte in memory order for the dotted trace.
  const uint8_t *a = reinterpret_cast<const uint8_t *>(&ep.addr);
  OPTICS_TRACE("dying gasp EP address is %d.%d.%d.%d nodeid 0x%x", a[0], a[1], a[2], a[3], node);
  ep.addr_present = 1;
  ep.scope = kScope;
  ep.entry[0] = dying_gasp_service_entry{0, node, kServiceKind};
  ep.entry_count = 1;
  ep.last = kEndpointLast;
  if (dying_gasp_server_activate(server, &ep) != 0) {
    dying_gasp_server_handle_destroy(server);
    OPTICS_TRACE_ERROR("dying_gasp srv : Unable to activate service dying_gasp ");
    return CERR_POSIX_EINVAL;
  }
  OPTICS_TRACE("dying_gasp capi svr init done ");
  return 0;
}

void *optics_dying_gasp_thread(void *driver_ctx) {
  (void)driver_ctx;
  set_thread_name(pthread_self(), "dying gasp");
  void *evm = event_manager_create(0, nullptr, 1, nullptr);
  if (evm == nullptr) {
    OPTICS_TRACE_ERROR("Dying Gasp init failed, no evm!");
    // Ends the whole process, not just this thread.
    exit(1);
  }
  void *levm = event_manager_levm_get(evm);
  if (levm == nullptr) {
    OPTICS_TRACE_ERROR("dying gasp init failed, no levm ctx ");
    exit(1);
  }
  // Not fatal: the thread still enters its event loop, without the service.
  if (const int rc = optics_dg_capi_server_init(levm))
    OPTICS_TRACE_ERROR("Dying Gasp srvr init failed rc:%u ! ", (unsigned)rc);
  OPTICS_TRACE("dying_gasp Init done \n ");
  // The release store pairs with the acquire load in optics_dg_levm(), so a thread that sees the
  // pointer also sees the setup done before it.
  __atomic_store_n(&g_levm, levm, __ATOMIC_RELEASE);
  levm_block(levm);
  // Withdrawn before the manager is destroyed, so a lookup from then on gets NULL. The lightweight
  // manager goes before the event manager it was obtained from.
  __atomic_store_n(&g_levm, nullptr, __ATOMIC_RELEASE);
  levm_destroy(levm);
  event_manager_destroy(evm);
  return nullptr;
}

void *optics_dg_levm(void) { return __atomic_load_n(&g_levm, __ATOMIC_ACQUIRE); }

void optics_dg_frame_copy(uint8_t *out) {
  std::lock_guard lk(g_lock);
  if (out != nullptr) memcpy(out, g_frame, sizeof g_frame);
}

// Copies the whole slot under the lock, so the caller gets a consistent snapshot; the client
// pointers in it are plain copies and may go stale.
int optics_dg_slot_copy(uint32_t index, optics_dg_slot *out) {
  std::lock_guard lk(g_lock);
  if (index >= OPTICS_DG_SLOTS || out == nullptr) return CERR_POSIX_EINVAL;
  *out = g_slots[index];
  return 0;
}

// Pending requests are dropped without an answer. The published event manager pointer is left as
// it is.
void optics_dg_reset(void) {
  std::lock_guard lk(g_lock);
  memset(static_cast<void *>(g_slots), 0, sizeof g_slots);
  memset(g_frame, 0, sizeof g_frame);
  g_connected.clear();
}

}  // extern "C"
