// Carrier Ethernet headers of injected packets, and the injection info from a port mapper's record.
#include <cstdio>

#include "hostos/platform/platform.h"
#include "hostos/syslog/syslog.h"
#include "inject_internal.h"

using namespace punthdr::inject;

namespace {

// Fills the Ethernet headers that go in front of injected packets and copies a port mapper
// record's values into an injection info. The two carrier builders clear the output, set the
// source address, put a default destination in place, let a destination helper replace it and
// store the type last. Because the defaults go in before the lookups, a failed lookup still leaves
// a filled header. One status runs through these steps, and a destination lookup's result replaces
// the source lookup's.
struct mac {
  uint8_t b[6];
};

constexpr mac kDefaultSrc = {{0x4E, 0x41, 0x50, 0x00, 0x00, 0x02}};
constexpr mac kDefaultDst = {{0x4E, 0x41, 0x50, 0x00, 0x00, 0x11}};
constexpr mac kBroadcast = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
constexpr mac kRecycleSrc = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
constexpr uint16_t kTypeCarrier = 0x876E;
constexpr uint16_t kTypeCarrierDirect = 0x876F;
constexpr uint16_t kTypeVlan = 0x8100;
constexpr uint16_t kVlanPrio7 = 0xE000;
constexpr uint16_t kVlanIdMask = 0x0FFF;
// A node id of all ones stands for no node, so the destination has to come from somewhere else.
constexpr uint32_t kNoNode = 0xFFFFFFFF;
// Multicast MAC kinds of the platform.
constexpr uint32_t kMcastInject = 1;
constexpr uint32_t kMcastFlood = 3;
constexpr uint32_t kMcastGroup = 9;
constexpr uint8_t kDirectionRx = 1;
constexpr uint8_t kMcastKindFromField = 2;
constexpr uint8_t kPktTypeMcastLookup = 6;

void put_type(DnxFwdNetio *out, uint16_t type) {
  out->type[0] = uint8_t(type >> 8);
  out->type[1] = uint8_t(type);
}

// The lookups write only on success, so a failed one keeps the address already in place.
int node_mac(uint32_t nodeid, uint8_t *dst) {
  mac m{};
  const int rc = nodeid_to_InternalEtherMacAddr(nodeid, m.b);
  if (rc == 0) std::memcpy(dst, m.b, sizeof m.b);
  return rc;
}

int mcast_mac(uint32_t kind, uint8_t *dst) {
  mac m{};
  const int rc = platform_get_mcast_mac(kind, m.b);
  if (rc == 0) std::memcpy(dst, m.b, sizeof m.b);
  return rc;
}

// This node's internal MAC as the source. A failed MAC lookup is logged under the caller's name, or told on
// standard error without one. Returns the lookup's status (0 when no node id could be read).
int source_mac(DnxFwdNetio *out, const char *caller) {
  std::memcpy(out->src_mac, kDefaultSrc.b, sizeof kDefaultSrc.b);
  uint32_t me = 0;
  if (platform_get_my_nodeid(&me) != 0) {
    std::fputs("platform get my nodeid failed\n", stderr);
    return 0;
  }
  const int rc = node_mac(me, out->src_mac);
  if (rc != 0) {
    if (caller != nullptr) kq_syslog(kSyslogErr, "%s: nodeid to src mac failed", caller);
    else std::fputs("nodeid to src mac failed\n", stderr);
  }
  return rc;
}

// The choice depends first on use_dst_mac, then on mcast, then on the node id in dest_type. rc
// arrives as the source lookup's status and goes back unchanged on the paths that look nothing up,
// such as broadcast.
int info_destination(const dnx_fwd_inj_info *info, DnxFwdNetio *out, int rc, const char *caller) {
  if (info->use_dst_mac != 0) {
    // Multicast wins over the address in info, even though use_dst_mac is set.
    if (info->mcast != 0) return mcast_mac(kMcastInject, out->dst_mac);
    std::memcpy(out->dst_mac, info->dst_mac, sizeof info->dst_mac);
    return rc;
  }
  if (info->dest_type == kNoNode && info->mcast == 0) {
    std::memcpy(out->dst_mac, kBroadcast.b, sizeof kBroadcast.b);
    return rc;
  }
  rc = info->mcast != 0 ? mcast_mac(kMcastFlood, out->dst_mac) : node_mac(info->dest_type, out->dst_mac);
  if (rc != 0) kq_syslog(kSyslogErr, "%s: nodeid to dst mac failed", caller);
  return rc;
}

// Direction 1 takes the multicast inject address or the header's own MAC field. Other directions
// try multicast, then the nodeid argument, then the node field, then packet type 6. If none
// applies, the destination the caller put in beforehand stays, and rc is returned as it came.
int helper_destination(const dnx_buffhdr *hdr, DnxFwdNetio *out, uint32_t nodeid, int rc) {
  const bool multicast = field_or<uint8_t>(hdr, kFieldMcast, 0) != 0;
  if (field_or<uint8_t>(hdr, kFieldDirection, 0) == kDirectionRx) {
    if (multicast) {
      rc = mcast_mac(kMcastInject, out->dst_mac);
      // Kind 2 alone goes on to the MAC field, which then overwrites the multicast address; the
      // status returned is still that of the multicast lookup.
      if (field_or<uint8_t>(hdr, kFieldMcastKind, 0) != kMcastKindFromField) return rc;
    }
    const mac m = field_or<mac>(hdr, kFieldDstMac, kDefaultDst);
    std::memcpy(out->dst_mac, m.b, sizeof m.b);
    return rc;
  }
  if (multicast) {
    // The group kind needs both a missing node argument and a nonzero group field. With nodeid 5,
    // a multicast packet gets the flood kind whatever its group.
    const bool group = nodeid == kNoNode && field_or<uint32_t>(hdr, kFieldMcastGroup, 0) != 0;
    return mcast_mac(group ? kMcastGroup : kMcastFlood, out->dst_mac);
  }
  if (nodeid != kNoNode) return node_mac(nodeid, out->dst_mac);
  const uint32_t dst_node = field_or<uint32_t>(hdr, kFieldDstNode, kNoNode);
  if (dst_node != kNoNode) return node_mac(dst_node, out->dst_mac);
  if (field_or<uint8_t>(hdr, kFieldPktType, 0) == kPktTypeMcastLookup) return mcast_mac(kMcastGroup, out->dst_mac);
  return rc;
}

}  // namespace

extern "C" {

int dnx_fwd_vlan_ethhdr_init_by_info(const dnx_fwd_inj_info *info, DnxFwdNetio *out) {
  if (!start(out, sizeof *out, info)) return kNullArg;
  int rc = source_mac(out, __func__);
  std::memcpy(out->dst_mac, kDefaultDst.b, sizeof kDefaultDst.b);
  rc = info_destination(info, out, rc, __func__);
  put_type(out, info->use_dst_mac != 0 ? kTypeCarrierDirect : kTypeCarrier);
  return rc;
}

int dnx_fwd_netio_helper(const dnx_buffhdr *hdr, DnxFwdNetio *out, unsigned long type_flag, uint32_t nodeid) {
  if (!start(out, sizeof *out, hdr)) return kNullArg;
  int rc = source_mac(out, nullptr);
  std::memcpy(out->dst_mac, kDefaultDst.b, sizeof kDefaultDst.b);
  rc = helper_destination(hdr, out, nodeid, rc);
  put_type(out, type_flag != 0 ? kTypeCarrierDirect : kTypeCarrier);
  return rc;
}

// Unlike the carrier builders, this one has no default addresses: when the node id or the source
// lookup fails, out stays all zero. A failed AMBA lookup still copies the source and type out, and
// its status is returned.
int dnx_fwd_npu_vlan_hdr_init(uint8_t out[14], uint8_t amba_index) {
  if (out == nullptr) return kNullArg;
  DnxFwdNetio h{};
  std::memset(out, 0, sizeof h);
  uint32_t me = 0;
  if (int rc = platform_get_my_nodeid(&me)) return rc;
  if (int rc = nodeid_to_InternalEtherMacAddr(me, h.src_mac)) return rc;
  put_type(&h, kTypeCarrierDirect);
  const int rc = platform_get_amba_mac(me, amba_index, h.dst_mac, 0);
  std::memcpy(out, &h, sizeof h);
  return rc;
}

// Lays out 18 bytes: destination at 0, source at 6, VLAN tag at 12 and inner type at 16. The
// unnamed second parameter is ignored.
int dnx_fwd_recycle_vrf_vlan_hdr_init(uint8_t out[18], uint32_t, const uint8_t dst_mac[6], uint16_t vlan,
                                      uint16_t inner_type) {
  if (!start(out, 18, dst_mac)) return kNullArg;
  std::memcpy(out, dst_mac, 6);
  std::memcpy(out + 6, kRecycleSrc.b, sizeof kRecycleSrc.b);
  // VLAN 100 (0x064) becomes 0xE064, so the tag bytes are 81 00 E0 64. The mask keeps higher bits
  // of vlan from reaching the priority bits.
  const uint16_t tci = uint16_t(kVlanPrio7 | (vlan & kVlanIdMask));
  const uint8_t tag[4] = {uint8_t(kTypeVlan >> 8), uint8_t(kTypeVlan), uint8_t(tci >> 8), uint8_t(tci)};
  std::memcpy(out + 12, tag, sizeof tag);
  std::memcpy(out + 16, &inner_type, sizeof inner_type);  // the caller stores it in network order already
  return 0;
}

// info is not cleared, so fields not assigned here keep the caller's values. The record is read by
// byte offset, and the wider fields go through memcpy so that their place in it need not be
// aligned.
int dnx_fwd_spp_fill_inj_info(const dpa_pm_ifh_rec *map, dnx_fwd_inj_info *info) {
  if (map == nullptr || info == nullptr) return kNullArg;
  const auto *rec = reinterpret_cast<const uint8_t *>(map);
  std::memcpy(info->dst_mac, rec + PM_REC_FROM_PRODUCER(offsetof(dpa_pm_producer_rec, unit_mac)), 6);
  std::memcpy(&info->pp_port_id, rec + PM_REC_FROM_PRODUCER(offsetof(dpa_pm_producer_rec, pp_port_id)), 2);
  info->unit = rec[PM_REC_FROM_PRODUCER(offsetof(dpa_pm_producer_rec, unit))];
  info->rack = rec[PM_REC_FROM_PRODUCER(offsetof(dpa_pm_producer_rec, rack))];
  info->slot = rec[PM_REC_FROM_PRODUCER(offsetof(dpa_pm_producer_rec, slot))];
  info->itmh_version = rec[PM_REC_FROM_PRODUCER(offsetof(dpa_pm_producer_rec, itmh2))];
  info->recycle_flag = map->recycle;
  std::memcpy(&info->src_sys_port, rec + PM_REC_FROM_PRODUCER(offsetof(dpa_pm_producer_rec, src_sys_port)), 2);
  // The caller must set dest_type before the call: with 0 the record's voq becomes the
  // destination, otherwise the caller's dest is kept.
  if (info->dest_type == 0)
    std::memcpy(&info->dest, rec + PM_REC_FROM_PRODUCER(offsetof(dpa_pm_producer_rec, voq)), 4);
  return 0;
}

}  // extern "C"
