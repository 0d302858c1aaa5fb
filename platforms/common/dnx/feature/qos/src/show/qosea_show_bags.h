// Show-data records: the in-memory layouts the show handlers fill before encoding, and their descriptors.
// Every optional field and counted array points to storage of its own; a null pointer leaves it out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/sysdb/sysdb.h"
#include "qosea.h"

// ---- Show group ----

struct dpa_qosea_show_mark_st {  // $31
  // Two bytes of tail padding follow MarkValue, so an element takes 8 bytes and a list of 3 marks
  // needs 24, not 18.
  uint32_t MarkType;
  uint16_t MarkValue;
};
// The struct has no destructor or copy logic: copying a list copies only the pointer, and both
// copies then share one elems array. Whoever fills it must keep that array alive until the last
// reader is done.
struct dpa_qosea_show_mark_list {
  uint32_t count;
  dpa_qosea_show_mark_st *elems;
};
// A value means nothing without its unit, so the two travel together and are set together.
struct dpa_qosea_show_param_st {  // $33
  uint32_t PolicyValue;
  uint32_t PolicyUnit;
};
// Both class values share the single unit at the end, unlike dpa_qosea_show_param_st, which
// carries one unit for each value.
struct dpa_qosea_show_dql_st {  // $35
  uint32_t Class0PolicyValue;
  uint32_t Class1PolicyValue;
  uint32_t dql_PolicyUnit;
};
struct dpa_qosea_show_action_st {  // $37
  uint32_t ActionType;
  dpa_qosea_show_mark_list Mark;
};
struct dpa_qosea_show_range_st {  // $39
  uint8_t RangeStart;
  uint8_t RangeEnd;
};
// Each threshold and the drop probability appear twice: as a configured value with its unit, and
// as a plain hardware number. The hardware thresholds are in bytes, as their names say, so the two
// forms can't be compared without looking at PolicyUnit.
struct dpa_qosea_show_wred_st {  // $42
  uint32_t WREDMatchType;
  struct {
    uint32_t count;
    dpa_qosea_show_range_st *elems;
  } WREDMatchValue;
  dpa_qosea_show_param_st ConfigMinThreshold;
  uint32_t HardwareMinThresholdBytes;
  dpa_qosea_show_param_st ConfigMaxThreshold;
  uint32_t HardwareMaxThresholdBytes;
  dpa_qosea_show_param_st ConfigDropProbability;
  uint32_t HardwareDropProbability;
  // The 16-bit field leaves two bytes of padding before SegmentSize, and four more end the record,
  // because the elems pointer forces 8-byte alignment: 68 bytes of content become 72.
  uint16_t FirstSegment;
  uint32_t SegmentSize;
};

// No member has a default initialiser, so a local record starts with indeterminate pointers. Zero
// it before filling, or an optional field that was never set will look present.
struct dpa_qosea_show_class_st {  // $44
  const char *ClassName;
  uint32_t ClassLevel;
  dpa_qosea_show_mark_list IPMark, CommonMark, MPLSMark;
  // From here to ViolateAction each field takes one 8-byte slot, the pointers by their size and
  // the lone integer among them by padding.
  int32_t *EgressQueueID;
  uint32_t *QueueType;
  uint32_t *PriorityLevel;
  dpa_qosea_show_param_st *ConfigMaxRate;
  uint32_t *HardwareMaxRateKbps;
  dpa_qosea_show_param_st *ConfigMinRate;
  uint32_t *HardwareMinRateKbps;
  uint32_t *ConfigExcessBandwidthPercent;
  uint32_t *ConfigExcessBandwidthUnit;
  uint32_t *HardwareExcessBandwidthWeight;
  uint32_t *NetworkMinBandwidthKbps;
  dpa_qosea_show_param_st *ConfigQueueLimit;
  dpa_qosea_show_dql_st *ConfigDQueueLimit;
  uint64_t *HardwareQueueLimitBytes;
  uint64_t *HardwareQueueLimitMicroseconds;
  // This is a plain value amid pointers, so it can't be left out by null: zero is a value here.
  // Its 4 bytes plus 4 of padding keep PolicerBucketID at offset 192.
  uint32_t one_rate_two_color_pol;
  uint32_t *PolicerBucketID;
  uint64_t *PolicerStatsHandle;
  dpa_qosea_show_param_st *ConfigPolicerAverageRate;
  uint32_t *HardwarePolicerAverageRateKbps;
  dpa_qosea_show_param_st *ConfigPolicerPeakRate;
  uint32_t *HardwarePolicerPeakRateKbps;
  dpa_qosea_show_param_st *ConfigPolicerConformBurst;
  uint32_t *HardwarePolicerConformBurstBytes;
  dpa_qosea_show_param_st *ConfigPolicerExcessBurst;
  uint32_t *HardwarePolicerExcessBurstBytes;
  dpa_qosea_show_action_st *ConformAction;
  dpa_qosea_show_action_st *ExceedAction;
  dpa_qosea_show_action_st *ViolateAction;
  // Plain values again, with no way to mark them absent.
  uint32_t IsReferred;
  struct {
    uint32_t count;
    dpa_qosea_show_wred_st *elems;
  } WRED;
  uint32_t ECNEnabled;
  uint32_t show_queuing;
  uint32_t show_min_rate;
  // Peak burst comes in three separately optional forms: configured, resolved and hardware bytes.
  // Test each pointer on its own, since one being set says nothing about the others.
  dpa_qosea_show_param_st *ConfigShaperPeakBurst;
  dpa_qosea_show_param_st *ResolvedShaperPeakBurst;
  uint32_t *HardwareShaperPeakBurstBytes;
  uint32_t LowShaperEnabled;
  dpa_qosea_show_mark_list TrafficClass, DiscardClass, QosGroup, CosMark, DeiMark;
};

struct dpa_qosea_show_if_qos_info_st {  // $45
  uint32_t NPU_ID;
  uint32_t InterfaceHandle;
  uint32_t InterfaceBandwidthKbps;
  // This name differs from the field above only in the case of one letter, yet it is 64 bits wide.
  // A slip in case still compiles and can truncate a large value.
  uint64_t InterfaceBandwidthkbps;
  const char *PolicyName;
  uint64_t SPI_Id;
  uint16_t TotalNumberOfClasses;
  uint32_t *VOQ_BaseAddress;
  uint64_t *VOQStatsHandle;
  uint32_t StatsAccountingType;
  uint32_t PolicyStatus;
  uint32_t *InterfaceStatus;
  uint8_t PFC;
};

struct dpa_qosea_bundle_info_st {  // $46
  uint32_t NPU_ID;
  struct {
    uint32_t count;
    uint32_t *elems;
  } MemberList;
};

struct dpa_qosea_spi_intf_info_st {  // $47
  uint32_t InterfaceHandle;
  uint64_t SPI_Id;
};

struct dnx_qosea_show_inc_summary {  // $48
  struct {
    uint32_t count;
    uint16_t *elems;
  } Summary;
};

// PolicyName is a borrowed or owned pointer as far as the type can tell, so the text must outlive
// the record.
struct dnx_qosea_show_inc_detail_elem {  // $49
  uint32_t InterfaceHandle;
  uint32_t UnderlyingInterfaceHandle;
  uint8_t NpuId;
  const char *PolicyName;
  uint32_t Direction;
  uint32_t Inc_Bitmap;
};

struct dnx_qosea_show_inc_detail {  // $50
  struct {
    uint32_t count;
    dnx_qosea_show_inc_detail_elem *elems;
  } Detail;
};

struct dpa_qosea_hwmodulestatus_info_st {  // $51
  // These 34 32-bit fields fill exactly 136 bytes, a multiple of 8, so the 64-bit pair that
  // follows needs no padding.
  uint32_t HQOS_En, HQOS_Conf, PHYSICAL_HQOS_En, PHYSICAL_HQOS_Conf, WRED_STATS_En, WRED_STATS_Conf;
  uint32_t QOS_STATS_MODEL_En, QOS_STATS_MODEL_Conf, ARP_ISIS_PRIO_En, ARP_ISIS_PRIO_Conf;
  uint32_t CONFORM_AWARE_POLICE_En, CONFORM_AWARE_POLICE_Conf, ECN_MARK_STAT_En, ECN_MARK_STAT_Conf;
  uint32_t GRE_EXP_CLASS_En, GRE_EXP_CLASS_Conf, SHARED_POLICER_STAT_En, SHARED_POLICER_STAT_Conf;
  uint32_t IPV6_SHORT_En, IPV6_SHORT_Conf, IPV6_SHORT_ETM_En, IPV6_SHORT_ETM_Conf, SHORT_L2QOS_En, SHORT_L2QOS_Conf;
  uint32_t L2_MATCH_DEST_ADDR_En, L2_MATCH_DEST_ADDR_Conf, QOS_ENHANCED_En, QOS_ENHANCED_Conf;
  uint32_t INGRESS_QOSM_En, INGRESS_QOSM_Conf, MAX_CLASS_SIZE_En, MAX_CLASS_SIZE_Conf, FREE_BUFFER_INT_En;
  uint32_t FREE_BUFFER_INT_Conf;
  // The only pair in this record held in 64 bits; code that walks the record as an array of 32-bit
  // flags would go out of step here.
  uint64_t QOSG_DSCP_MARK_En, QOSG_DSCP_MARK_Conf;
  uint32_t QosPolicerScaleEnable, QosPolicerScaleConfig;
};

// ---- Remote-interface group ----

struct dpa_qosea_show_remote_wred_st {  // $31
  uint32_t MinThreshold, MaxThreshold, DropProbability;
};
struct dpa_qosea_show_remote_class_st {  // $33
  const char *ClassName;
  uint32_t ClassID, COS_Q, QueueLimit, HardwareQueueLimit;
  // Both arrays are embedded with four entries and no count, so unused entries must hold something
  // definite, such as zero. Equal indexes line up the two sets.
  dpa_qosea_show_remote_wred_st wred[4];
  dpa_qosea_show_remote_wred_st hw_wred[4];
};
struct dpa_qosea_show_remote_if_info_st {  // $35
  const char *PolicyName;
  uint64_t VirtualOutputQueueStatisticsHandle;
  uint32_t InterfaceHandle;
  // The length of elems is this count; NumberOfClasses is a separate field, and nothing in the
  // type keeps the two equal.
  struct {
    uint32_t count;
    dpa_qosea_show_remote_class_st *elems;
  } RemoteClasses;
  uint32_t NumberOfVirtualOutputQueues;
  uint32_t NumberOfClasses;
  uint8_t PFC;
};

// ---- VOQ group ----

struct dpa_qosea_voq_ingress_packet_statistics {  // $1
  uint64_t GportReceivedBytes, GportReceivedPkts, GportDroppedBytes, GportDroppedPkts;
};
// Adds enqueue counters and an npu_id to the ingress set. The leading four counters match in
// order, but the size is 56 bytes against 32, so arrays of the two can't be walked with the same
// stride.
struct dpa_qosea_voq_egress_packet_statistics {  // $2
  uint64_t GportReceivedBytes, GportReceivedPkts, GportDroppedBytes, GportDroppedPkts;
  uint64_t GportEnqueuedPkts, GportEnqueuedBytes;
  uint32_t npu_id;
};
struct dpa_qosea_voq_egress_pkt_stats {  // $3
  dpa_qosea_voq_egress_packet_statistics egress_stats[8];
};
struct dpa_qosea_voq_intf_port {  // $4
  uint32_t is_inuse;
  // Five single bytes after is_inuse end at offset 9, and three bytes of padding put ifhandle at
  // 12.
  uint8_t rack_num, slot_num, npu_num, npu_core, port_num;
  uint32_t ifhandle;
  uint64_t spi_id;
  uint32_t sysport, pp_port, port_speed, voq_base, connector_id;
  uint32_t is_local_port;
  dpa_qosea_voq_ingress_packet_statistics voq_stats[8];
};
struct dpa_qosea_voq_usage_info {  // $5
  uint32_t num_voqs_used, num_voqs_free;
};
struct dpa_qosea_voq_usage {  // $6
  uint32_t num_npus, net_ifgs_per_npu;
  // The array has 24 entries whatever the two fields above hold, so any loop bound taken from them
  // must be kept to 24 or less.
  dpa_qosea_voq_usage_info voq_usage_info[24];
};

// ---- PFC group ----

struct dnx_qosea_pfc_tc_cfg {  // $1
  uint32_t InUse, PauseThreshold, ResumeThreshold, TcHeadroom;
};
// Has its own InUse besides the one in each of the eight entries, so the whole and a single entry
// can be marked separately.
struct dnx_qosea_pfc_cfg {  // $2
  uint32_t InUse;
  dnx_qosea_pfc_tc_cfg tc_cfg[8];
};
struct dnx_qosea_pfc_pg_vsq_threshold_info {  // $3
  uint32_t id, xoff_thr, xon_thr, headroom;
};
struct dnx_qosea_pfc_pg_vsq_occupancy_info {  // $4
  uint32_t shared_pool_bds, headroom_bds, shared_pool_bytes, headroom_bytes;
};
struct dnx_qosea_pfc_vsq_free_buffs_info {  // $5
  uint32_t ocb_buff, mnmc_buff, fmc_buff, ocb_buff_percent, mnmc_buff_percent, fmc_buff_percent;
};
struct dnx_qosea_pfc_vsq_ingress_reject_info {  // $6
  uint64_t val[2];
};
// Holds all its data inline, without pointers, so a plain copy is a full, independent snapshot of
// 384 bytes.
struct dnx_qosea_pfc_vsq {  // $7
  uint32_t intf_handle, pp_port;
  uint8_t npu_id, core;
  uint32_t is_inuse[8];
  dnx_qosea_pfc_pg_vsq_threshold_info pg_vsg_info[8];
  dnx_qosea_pfc_vsq_free_buffs_info free_buffs[2];
  // The 64-bit values need 8-byte alignment: free_buffs ends at 220, so four bytes of padding put
  // this array at 224.
  dnx_qosea_pfc_vsq_ingress_reject_info reject_reason[2];
  dnx_qosea_pfc_pg_vsq_occupancy_info pgvsq_occupancy_info[8];
};

// The sizes hold only where pointers are 8 bytes with 8-byte alignment; a 32-bit build stops here
// instead of using a different layout.
static_assert(sizeof(dpa_qosea_show_class_st) == 448 && sizeof(dpa_qosea_show_wred_st) == 72 &&
                  sizeof(dpa_qosea_show_action_st) == 24 && sizeof(dpa_qosea_show_dql_st) == 12,
              "class record");
// The count follows from (288 - 64) / 8 + 1 = 29. Swapping two pointers inside that span passes
// every check here, so field order there needs care by hand.
static_assert(offsetof(dpa_qosea_show_class_st, EgressQueueID) == 64 &&
                  offsetof(dpa_qosea_show_class_st, ViolateAction) == 288 &&
                  offsetof(dpa_qosea_show_class_st, IsReferred) == 296 &&
                  offsetof(dpa_qosea_show_class_st, DeiMark) == 432,
              "class record: 29 single-slot fields from 64 to 288");
static_assert(sizeof(dpa_qosea_show_if_qos_info_st) == 88 && sizeof(dpa_qosea_bundle_info_st) == 24 &&
                  sizeof(dpa_qosea_spi_intf_info_st) == 16 && sizeof(dnx_qosea_show_inc_summary) == 16 &&
                  sizeof(dnx_qosea_show_inc_detail_elem) == 32 && sizeof(dnx_qosea_show_inc_detail) == 16 &&
                  sizeof(dpa_qosea_hwmodulestatus_info_st) == 160,
              "show records");
static_assert(sizeof(dpa_qosea_show_remote_if_info_st) == 56 && sizeof(dpa_qosea_show_remote_class_st) == 120,
              "remote-interface record");
static_assert(sizeof(dpa_qosea_voq_ingress_packet_statistics) == 32 &&
                  sizeof(dpa_qosea_voq_egress_packet_statistics) == 56 &&
                  sizeof(dpa_qosea_voq_egress_pkt_stats) == 448 && sizeof(dpa_qosea_voq_intf_port) == 304 &&
                  sizeof(dpa_qosea_voq_usage_info) == 8 && sizeof(dpa_qosea_voq_usage) == 200,
              "VOQ records");
// The 132 bytes are 4 for InUse plus 8 entries of 16. With only 32-bit members there is no tail
// padding to round it up to 136.
static_assert(sizeof(dnx_qosea_pfc_tc_cfg) == 16 && sizeof(dnx_qosea_pfc_cfg) == 132 &&
                  sizeof(dnx_qosea_pfc_vsq_free_buffs_info) == 24 &&
                  sizeof(dnx_qosea_pfc_vsq_ingress_reject_info) == 16 && sizeof(dnx_qosea_pfc_vsq) == 384,
              "PFC records");
