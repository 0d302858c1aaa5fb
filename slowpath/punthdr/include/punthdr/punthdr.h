/* libpunthdr: the NPU system headers of punted packets, parsed into the punt-info record, the trap conversion
 * into software punt reasons, and the helpers the slow-path plug-in uses around them.
 *
 * Results are 0, POSIX numbers (14 a header that cannot be parsed, 22, 95) or the platform's codes as each
 * function says. Parsers and conversions run on the host's packet threads: they take no lock and allocate
 * nothing. Settings are written once by dnx_fwd_parse_init before packets flow. */
#ifndef PUNTHDR_PUNTHDR_H
#define PUNTHDR_PUNTHDR_H

#include <stdint.h>

#include "hostos/im/im.h"
#include "hostos/pak/pak.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/spp/spp.h"
#include "portcodes/portcodes.h"
#include "punthdr/punt_info.h"
#include "punthdr/inject_info.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PUNTHDR_API __attribute__((visibility("default")))

/* ---- Header formats ---- */

/* The CPU header of a packet the NPU's CPU port sends to itself starts with these 8 bytes. */
#define DNX_FWD_CPU_HDR_SIZE 64u
/* Copies the 64-byte CPU header and converts it field by field into host order. */
PUNTHDR_API void dnx_fwd_parse_punt_cpu_header_iov(const uint8_t *header, uint8_t out[64]);
/* Texts of the header enumerations; "<Invalid>" out of range. */
PUNTHDR_API const char *dnx_fwd_pph_fwd_code_str(uint32_t code);
PUNTHDR_API const char *dnx_fwd_ftmh_tm_act_type_str(uint32_t type);
PUNTHDR_API const char *dnx_fwd_ftmh_pph_type_str(uint32_t type);
PUNTHDR_API const char *dnx_fwd_ftmh_ase_type_str(uint32_t type);

/* ---- Settings ---- */

typedef struct dnx_fwd_info_t {
  int32_t lb_ext;         /* load-balancing-key extension configured */
  int32_t stacking_ext;   /* stacking extension configured */
  int32_t dsp_ext;        /* DSP extension configured */
  int32_t udh_len;        /* 0 none; 5 Jericho; 1 (the type byte) Jericho2 */
  int32_t ftmh_ext_bytes; /* total configured FTMH extension bytes */
  uint8_t native_mode;    /* NPU in native (Jericho2) mode */
} dnx_fwd_info_t;

PUNTHDR_API extern dnx_fwd_info_t G_dnx_fwd_info;
PUNTHDR_API extern uint32_t G_dnx_fwd_netio_max_rif_or_vsi;
PUNTHDR_API extern int32_t G_oam_cfm_dm_sw_ts_punt;
PUNTHDR_API extern imc_ifh_format G_dnx_fwd_ifh_format;
PUNTHDR_API extern uint8_t is_asic_q2a;

/* Reads the node role, ASIC, board type and CPU punt port; then, stopping at the first failure and returning its
 * code: the recycle ports of PP ports 136/137, the RIF/VSI pool start, the recycle ports of 248/249, the FTMH
 * extension settings, the CFM software-timestamp flag, the interface-handle format, the OAM MLC bundle setting. */
PUNTHDR_API int dnx_fwd_parse_init(void);
/* The FTMH extension settings alone; returns the UDH support value. */
PUNTHDR_API int dnx_fwd_pkt_global_init(void);
/* The parser's one-time caches, each filled once. */
PUNTHDR_API void dnx_fwd_pkt_npu_mode_check(void);
PUNTHDR_API void dnx_fwd_pkt_tunnel_term_lif_check(void);
PUNTHDR_API void dnx_fwd_pkt_gre_tunnel_term_lif_range(void);
PUNTHDR_API void dnx_spp_init_oam_mlc(void);
/* CPU punt port: 620 on board types 27065-27067, else 253. */
PUNTHDR_API void dnx_cpu_port_init(void);
PUNTHDR_API uint32_t get_dnx_fwd_cpu_port(void);
/* (lif - minimum) | 0x80000000 when lif lies in the in-LIF pool bank 32, else default_value. */
PUNTHDR_API uint32_t cfm_evpn_iml_lif_xid_check(uint32_t default_value, uint32_t lif);

/* ---- Trap conversion ---- */

PUNTHDR_API void dnx_fwd_trap_punt_info(uint32_t trap_code, dnx_fwd_punt_info *rec);
PUNTHDR_API void bcmdpa_trap_punt_info(uint32_t trap_code, uint8_t out[3]);
PUNTHDR_API uint32_t dnx_fwd_trap_info_to_pkt_type(uint32_t trap_code);
PUNTHDR_API void dnx_fwd_convert_trap_pkt_to_punt_info(uint16_t ethertype, dnx_fwd_punt_info *rec);
PUNTHDR_API void dnx_fwd_convert_snoop_to_punt_info(uint16_t ethertype, dnx_fwd_punt_info *rec);
PUNTHDR_API uint32_t dnx_fwd_convert_mcast_trap_pkt_to_punt_info(uint16_t qualifier);
PUNTHDR_API uint32_t bcmdpa_convert_bcm_trap_to_oam_subtype(uint8_t trap_code, uint16_t qualifier);

/* ---- Parsers ---- */

/* 0, 14 (headers that cannot be parsed, or that leave the packet), 95. The first call fills the one-time caches. */
PUNTHDR_API int dnx_fwd_parse_punt_bcm_system_header_iov(spp_ctx *ctx, dnx_fwd_punt_info *out, uint8_t *pph_type_out);
/* The Jericho2 parser: 0 or 14. */
PUNTHDR_API int dnx_fwd_parse_punt_bcm_system_header_iov_j2(spp_ctx *ctx, dnx_fwd_punt_info *out);
/* The Jericho buffer form over a NetIO packet whose bytes start at the FTMH; the record's carrier fields (rack,
 * alt_trap_space) are the caller's. 0, 14 (a short read or unparsable headers), 95 (an 8-byte trap FHEI). */
PUNTHDR_API int dnx_fwd_parse_punt_bcm_system_header(const netio_pak *pak, dnx_fwd_punt_info *out);
/* The FTMH and PPH fields alone (not on a generation-2 ASIC, not for a CPU-header packet); always 0. */
PUNTHDR_API int dnx_fwd_parse_pph_base_lite(spp_ctx *ctx, dnx_fwd_punt_info *out);
/* Debugging dumps of at most 300 bytes (never more than given or than the packet holds); they emit nothing. */
PUNTHDR_API void dnx_fwd_dump_packet_iov(const uint8_t *bytes, uint32_t length);
PUNTHDR_API void dnx_fwd_dump_netio_packet(const netio_pak *pak);
PUNTHDR_API int dnx_fwd_is_terminator_inlif(uint32_t in_lif);
PUNTHDR_API void dnx_fwd_fix_srv6_packet_pkt_type(dnx_fwd_punt_info *rec, uint16_t ethertype);

/* ---- Context helpers ---- */

/* What the classify node hands the context fill: the input interface handle and the record. */
typedef struct dnx_fwd_punt_desc {
  uint32_t in_ifh;
  uint32_t pad;
  dnx_fwd_punt_info info;
} dnx_fwd_punt_desc;
PUNTHDR_ASSERT(sizeof(dnx_fwd_punt_desc) == 40, "punt descriptor is 40 bytes");

/* The source port of a punted packet. */
typedef struct dnx_fwd_src_port {
  uint32_t ifh;           /* source interface handle */
  uint16_t local_port_id; /* unit << 8 | PP port */
  uint16_t pad;
} dnx_fwd_src_port;

/* 0, or the error of the inner port-mapper lookup (after the status and the record are stored). */
PUNTHDR_API int dnx_fwd_spp_fill_ctx(int32_t status, dnx_fwd_punt_desc *punt, const dpa_punt_map_result *map,
                                     spp_ctx *ctx, uint32_t value);
PUNTHDR_API void dnx_fwd_update_local_portid_port_ifh(const dnx_fwd_punt_info *rec, dnx_fwd_src_port *out);
PUNTHDR_API uint32_t dnx_spp_local_port_extract(uint32_t unit, const dnx_fwdlib_local_port_fmt *fmt, uint32_t pp_port);
PUNTHDR_API uint32_t dnx_spp_port_ifh_extract(uint32_t rack, uint32_t slot, uint32_t unused, const imc_ifh_format *fmt,
                                              uint8_t high_port, uint16_t local_port);
PUNTHDR_API int is_dnx_fwd_spp_sub_interface(uint32_t a, uint32_t b, uint32_t c);
PUNTHDR_API int dnx_spio_mgmt_parse(const spp_ctx *ctx, uint8_t *reason);

/* ---- Time helpers ---- */

PUNTHDR_API void dnx_get_1588_tod_sec_from_dnx_ts(uint32_t ts_sec, uint32_t tod_sec, uint32_t *sec);
PUNTHDR_API uint32_t dnx_ptp_get_platform_utc_offset(uint32_t ptp_sec);
PUNTHDR_API uint32_t dnx_utc_get_platform_utc_offset(uint32_t utc_sec);
PUNTHDR_API uint32_t dnx_dm_probe_ts_offset_compute(const netio_pak *pkt, uint8_t pkt_type, uint16_t probe_kind,
                                                    uint16_t offset);

/* ---- Injection header builders ----
 * Each fills one caller-supplied header and returns its status: 0; 22 for a NULL pointer; 95 for a packet type
 * the PPH builders do not know; otherwise a platform call's code. Every builder but dnx_fwd_ptch2_raw_init
 * clears its whole output first. Wire images keep the header bit numbering above; host images (PTCH-2 words,
 * OAM-TS) are stored least significant byte first. Unsupported types and versions are logged (kq_syslog,
 * severity 3) and leave the cleared header. A buffer-header field that cannot be read counts as 0. */

/* Carrier: source the node's internal MAC (default 4E:41:50:00:00:02), destination by the info (default
 * 4E:41:50:00:00:11), type 0x876E or 0x876F with use_dst_mac. Returns the status of the last MAC lookup. */
PUNTHDR_API int dnx_fwd_vlan_ethhdr_init_by_info(const dnx_fwd_inj_info *info, DnxFwdNetio *out);
/* Carrier from the buffer header; nodeid 0xFFFFFFFF: none. Type 0x876F when type_flag is non-zero. */
PUNTHDR_API int dnx_fwd_netio_helper(const dnx_buffhdr *hdr, DnxFwdNetio *out, unsigned long type_flag,
                                     uint32_t nodeid);
/* Carrier towards the NPU's AMBA MAC of amba_index: the node-id, source-MAC or AMBA lookup's failure. */
PUNTHDR_API int dnx_fwd_npu_vlan_hdr_init(uint8_t out[14], uint8_t amba_index);
/* 18 bytes: dst_mac, 00:11:22:33:44:55, an 802.1Q tag of priority 7 and vlan, then inner_type's two bytes as
 * the caller stores them (already in network order). */
PUNTHDR_API int dnx_fwd_recycle_vrf_vlan_hdr_init(uint8_t out[18], uint32_t unused, const uint8_t dst_mac[6],
                                                  uint16_t vlan, uint16_t inner_type);

/* PTCH-2 host words: port in bits 6-15, bit 0 set when flag is 0. */
PUNTHDR_API int dnx_fwd_ptch2_init(int flag, uint32_t port, uint16_t *out);
PUNTHDR_API int dnx_fwd_ptch2_init_j2(int flag, uint32_t port, uint16_t *out);
PUNTHDR_API int dnx_fwd_ptch2_init_v2(int flag, uint32_t port, uint8_t attrs, uint16_t *out);
/* The CPU punt port in bits 6-15. */
PUNTHDR_API int dnx_fwd_ptch2_hdr_init(uint32_t unused, uint16_t *out);
/* Wire image: byte 0 = 0x80 when flag is 0 (untouched otherwise), byte 1 = port. */
PUNTHDR_API int dnx_fwd_ptch2_raw_init(uint8_t out[2], uint8_t port, int flag);

/* Jericho ITMH, 4-byte wire image. The dispatchers read the version (field 41, 0 taken as 2) and return a failed
 * read's status. */
PUNTHDR_API int dnx_fwd_itmh_hdr_init(const dnx_buffhdr *hdr, uint32_t type, uint32_t pph, uint8_t out[4]);
PUNTHDR_API int dnx_fwd_itmh_hdr_init_v1(const dnx_buffhdr *hdr, uint32_t type, uint32_t pph, uint8_t out[4]);
PUNTHDR_API int dnx_fwd_itmh_hdr_init_v2(const dnx_buffhdr *hdr, uint32_t type, uint32_t pph, uint8_t out[4]);
PUNTHDR_API int dnx_fwd_itmh_hdr_init_by_info(const dnx_fwd_inj_info *info, uint32_t type, uint8_t out[4]);
PUNTHDR_API int dnx_fwd_itmh_hdr_init_by_info_v1(const dnx_fwd_inj_info *info, uint32_t type, uint8_t out[4]);
PUNTHDR_API int dnx_fwd_itmh_hdr_init_by_info_v2(const dnx_fwd_inj_info *info, uint32_t type, uint8_t out[4]);
PUNTHDR_API int dnx_fwd_itmh_hdr_raw_init(int flag, uint32_t pph, uint32_t dest, uint8_t out[4], uint32_t tc);

/* Jericho2 ITMH, 5-byte wire image. Type 1 on a Q2A ASIC with the multicast flag goes to the ERP system port,
 * worked out once per process; its failure is returned and asked again next time. */
PUNTHDR_API int dnx_fwd_itmh_hdr_init_j2(const dnx_buffhdr *hdr, uint32_t type, uint32_t pph, uint32_t mark,
                                         uint8_t out[5]);
PUNTHDR_API int dnx_fwd_itmh_hdr_init_by_info_j2(const dnx_fwd_inj_info *info, uint32_t type, uint8_t out[5]);
PUNTHDR_API int dnx_fwd_itmh_hdr_raw_init_j2(uint32_t mode, uint32_t pph, uint32_t dest, uint8_t out[5], uint32_t tc,
                                             uint32_t mark);

/* ITMH extensions, 4 bytes written (the header sets copy 3). */
PUNTHDR_API int dnx_fwd_itmh_ext_hdr_init(const dnx_buffhdr *hdr, uint32_t type, uint8_t out[4]);
PUNTHDR_API int dnx_fwd_itmh_ext_hdr_init_v1(const dnx_buffhdr *hdr, uint32_t type, uint8_t out[4]);
PUNTHDR_API int dnx_fwd_itmh_ext_hdr_init_v2(const dnx_buffhdr *hdr, uint32_t type, uint8_t out[4]);
PUNTHDR_API int dnx_fwd_itmh_ext_hdr_init_j2(const dnx_buffhdr *hdr, uint32_t type, uint8_t out[4]);
PUNTHDR_API int dnx_fwd_itmh_ext_hdr_init_by_info(const dnx_fwd_inj_info *info, uint32_t type, uint8_t out[4]);
PUNTHDR_API int dnx_fwd_itmh_ext_hdr_init_by_info_v1(const dnx_fwd_inj_info *info, uint32_t type, uint8_t out[4]);
PUNTHDR_API int dnx_fwd_itmh_ext_hdr_init_by_info_v2(const dnx_fwd_inj_info *info, uint32_t type, uint8_t out[4]);
PUNTHDR_API int dnx_fwd_itmh_ext_hdr_init_by_info_j2(const dnx_fwd_inj_info *info, uint32_t type, uint8_t out[4]);

/* PPH wire images: Jericho 8 bytes, Jericho2 12 bytes; 95 for another packet type. */
PUNTHDR_API int dnx_spio_pph_hdr_init(uint32_t pkt_type, uint8_t fwd_offset, uint8_t out[8]);
PUNTHDR_API int dnx_spio_pph_hdr_init_j2(uint32_t pkt_type, uint32_t unused, uint8_t out[12]);

/* OAM-TS host images. */
PUNTHDR_API int dnx_fwd_oam_ts_init(DnxFwdOamTs *out, uint8_t offset, uint32_t kind, uint32_t flag);
PUNTHDR_API int dnx_fwd_oam_ts_init_v2(DnxFwdOamTs *out, uint32_t type, uint32_t flag, uint32_t subtype,
                                       uint8_t offset);
PUNTHDR_API int dnx_fwd_oam_ts_init_j2(DnxFwdOamTs *out, uint32_t ase_type, uint32_t flag, uint32_t subtype,
                                       uint8_t offset);

/* Fills the info from a port mapper's record: unit MAC, PP port, unit, rack, slot, ITMH version, recycle flag,
 * source system port, and the VOQ as dest only when dest_type is 0. Other members are left as they are. */
PUNTHDR_API int dnx_fwd_spp_fill_inj_info(const dpa_pm_ifh_rec *map, dnx_fwd_inj_info *info);

/* ---- Injection header sets and packet edits ----
 * The sets write a whole header stack at the start of a caller's buffer (which has room for it) and set the
 * length to the bytes written; a builder's error ends a set, its message logged (kq_syslog, severity 3), with the
 * length holding the bytes written so far. Edits of a context keep its offsets: a prepend of n adds n to each, a
 * strip of n takes n from each (an offset below n becomes 0; a strip of the whole packet empties it). */

/* Set by dnx_fwd_netio_platform_inject_cap_init on router type 17: the CPU header carries the ISSU bit. */
PUNTHDR_API extern int dnx_fwd_is_stby_inject_disable;
/* The interface-manager connection the CPU-port set maps handles through (the caller's; none: no mapping). */
PUNTHDR_API extern imc_conn *dnx_fwd_imc_conn_ctx;

/* Carrier and the 64-byte CPU header (the buffer header is pak's); bytes of the header area it does not name keep
 * their content. Length 78; returns 0 (22 for a NULL argument). */
PUNTHDR_API int dnx_fwd_netio_cpu_punt_all_hdrs_init(uint8_t *packet, netio_pak *pak, uint32_t nodeid,
                                                     uint16_t *length, int issu_map);
/* Transmit-port set: Jericho 20 bytes (25 with the UDH), Jericho2 21. 0 or the ITMH's error. */
PUNTHDR_API int dnx_fwd_netio_npu_tx_port_inj_hdrs_init(uint8_t *packet, const dnx_buffhdr *hdr, uint32_t unused1,
                                                        uint32_t unused2, uint64_t *length);
/* Receive-port set: the 2-byte PTCH-2 towards the CPU punt port; 22 for a NULL packet. */
PUNTHDR_API int dnx_fwd_netio_npu_rx_port_inj_hdrs_init(uint8_t *packet, uint64_t *length);
/* Egress-PP-port sets; the Jericho form calls the Jericho2 one in native mode. Field 49 (the OAM offset) is written
 * back. 0 or a builder's error. */
PUNTHDR_API int dnx_fwd_netio_npu_eg_pp_port_inj_hdrs_init(uint8_t *packet, dnx_buffhdr *hdr, uint32_t pkt_type,
                                                           uint32_t unused, uint64_t *length);
PUNTHDR_API int dnx_fwd_netio_npu_eg_pp_port_inj_hdrs_init_j2(uint8_t *packet, dnx_buffhdr *hdr, uint32_t pkt_type,
                                                              uint32_t unused, uint64_t *length);

/* Re-punt to the rack's active route processor: strip, extension block, CPU header and carrier. 0, the ISSU id's
 * or the route processor lookup's error (the packet unchanged), or the host insert's error. */
PUNTHDR_API int dnx_mstag_pd_ctx_set_rp_punt_internal(spp_ctx *ctx);
PUNTHDR_API int dnx_swoff_pd_ctx_set_rp_punt_internal(spp_ctx *ctx);

/* L2PT re-injection of a punted frame: any failure (a frame too short included) sets the record's punt reason 0
 * and is returned. */
PUNTHDR_API int dnx_spio_l2pt_processing(spp_ctx *ctx, dnx_fwd_punt_info *rec, const dpa_pm_ifh_rec *map);
/* The L2PT inject headers, inserted at the context's head: 0, 22 for a NULL map, a builder's or the insert's
 * error. */
PUNTHDR_API int dnx_fwd_spp_prepare_l2pt_rx_inject_header(spp_ctx *ctx, uint32_t unused, const dpa_pm_ifh_rec *map);
PUNTHDR_API int dnx_fwd_spp_prepare_l2pt_tx_inject_header(spp_ctx *ctx, uint32_t unused, const dpa_pm_ifh_rec *map);

/* VLAN tags of a frame replaced by the record's: the status of the last tag read, or a failed read or insert's. */
PUNTHDR_API int dnx_fwd_strip_vlans_and_add_encap(spp_ctx *ctx, const dnx_fwd_encap_info *e);
/* The PCP of a tagged frame ORed with cos; an untagged frame is left alone. */
PUNTHDR_API int dnx_fwd_impose_cos(spp_ctx *ctx, uint8_t cos);
/* Seconds and nanoseconds (32-bit big-endian each) at ts_offset past the frame's headers; 22 when the 8 bytes
 * would not lie inside the packet. */
PUNTHDR_API int dnx_fwd_impose_timestamp(spp_ctx *ctx, const dnx_fwd_encap_info *e);

/* Direction (field 25) by packet type; 0 or the field write's status. */
PUNTHDR_API int dnx_fwd_netio_driver_set_pkt_dir(dnx_buffhdr *hdr, uint32_t pkt_type, int from_rp, uint8_t port,
                                                 int force);
PUNTHDR_API uint8_t dnx_fwd_fwder_get_prrt_flags_from_pkt_type(uint32_t pkt_type);
PUNTHDR_API void dnx_fwd_fwder_modify_preroute_pkt_type(void);
PUNTHDR_API void dnx_fwd_netio_platform_inject_cap_init(void);

#ifdef __cplusplus
}
#endif

#endif
