/* Records of the injection header builders: what the caller (or dnx_fwd_spp_fill_inj_info) says about the
 * packet to inject, the carrier Ethernet header and the OAM-TS host image. Outside callers fill and read these
 * records by member, so members keep their order and widths. */
#ifndef PUNTHDR_INJECT_INFO_H
#define PUNTHDR_INJECT_INFO_H

#include <stddef.h>
#include <stdint.h>

#include "punthdr/punt_info.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dnx_fwd_inj_info {
  uint32_t mcast;        /* non-zero: the carrier goes to a multicast MAC */
  uint8_t tc;            /* traffic class, 3 bits */
  uint8_t dp;            /* drop precedence, 2 bits */
  uint32_t use_dst_mac;  /* non-zero: take dst_mac; also selects carrier type 0x876F */
  uint32_t dest_type;    /* ITMH destination type (0, 1, 2, 4); the carrier reads it as a node id (all ones: none) */
  uint32_t dest;         /* flow (VOQ), multicast id or system port */
  uint8_t dst_mac[6];
  uint16_t src_sys_port;
  uint8_t unit;
  uint8_t itmh_version;  /* 1 or 2 */
  uint8_t recycle_flag;  /* non-zero: the interface is reached through a recycle port */
  uint8_t rack;
  uint8_t slot;
  uint16_t pp_port_id;
  uint32_t oam_kind;
  uint32_t oam_ts;       /* non-zero: an OAM timestamp header follows the ITMH */
  uint32_t ext_value;    /* value of the ITMH extension */
  uint32_t dest16;       /* destination of type 4, 16 bits */
} dnx_fwd_inj_info;

PUNTHDR_ASSERT(sizeof(dnx_fwd_inj_info) == 52, "injection-info record is 52 bytes");
PUNTHDR_ASSERT(offsetof(dnx_fwd_inj_info, tc) == 4 && offsetof(dnx_fwd_inj_info, dp) == 5 &&
                   offsetof(dnx_fwd_inj_info, use_dst_mac) == 8 && offsetof(dnx_fwd_inj_info, dest_type) == 12 &&
                   offsetof(dnx_fwd_inj_info, dest) == 16 && offsetof(dnx_fwd_inj_info, dst_mac) == 20 &&
                   offsetof(dnx_fwd_inj_info, src_sys_port) == 26 && offsetof(dnx_fwd_inj_info, unit) == 28 &&
                   offsetof(dnx_fwd_inj_info, itmh_version) == 29 && offsetof(dnx_fwd_inj_info, recycle_flag) == 30 &&
                   offsetof(dnx_fwd_inj_info, rack) == 31 && offsetof(dnx_fwd_inj_info, slot) == 32 &&
                   offsetof(dnx_fwd_inj_info, pp_port_id) == 34 && offsetof(dnx_fwd_inj_info, oam_kind) == 36 &&
                   offsetof(dnx_fwd_inj_info, oam_ts) == 40 && offsetof(dnx_fwd_inj_info, ext_value) == 44 &&
                   offsetof(dnx_fwd_inj_info, dest16) == 48,
               "injection-info member offsets");

/* The carrier Ethernet header of an injected packet; the type is big-endian. */
typedef struct DnxFwdNetio {
  uint8_t dst_mac[6];
  uint8_t src_mac[6];
  uint8_t type[2];
} DnxFwdNetio;
PUNTHDR_ASSERT(sizeof(DnxFwdNetio) == 14 && offsetof(DnxFwdNetio, src_mac) == 6 && offsetof(DnxFwdNetio, type) == 12,
               "carrier header is 14 bytes");

/* The OAM-TS host image: a 48-bit value, least significant byte first. */
typedef struct DnxFwdOamTs {
  uint8_t bytes[6];
} DnxFwdOamTs;
PUNTHDR_ASSERT(sizeof(DnxFwdOamTs) == 6, "OAM-TS host image is 6 bytes");

/* A client's encapsulation for the VLAN and timestamp edits. */
typedef struct dnx_fwd_encap_info {
  uint16_t outer_vlan;  /* 0: none */
  uint16_t inner_vlan;  /* 0: none */
  uint16_t outer_tpid;
  uint8_t encap_flags;  /* bit 0: send untagged */
  uint32_t ts_offset;   /* the timestamp field's offset inside the payload */
} dnx_fwd_encap_info;
PUNTHDR_ASSERT(sizeof(dnx_fwd_encap_info) == 12 && offsetof(dnx_fwd_encap_info, encap_flags) == 6 &&
                   offsetof(dnx_fwd_encap_info, ts_offset) == 8,
               "encapsulation record layout");

#ifdef __cplusplus
}
#endif

#endif
