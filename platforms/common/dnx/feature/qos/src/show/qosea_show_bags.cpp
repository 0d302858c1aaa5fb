// Show-data record descriptors, their accessors and the four group registrations. The layouts come from the
// record structures themselves (offsetof), so a field moved in the structure moves in the descriptor too; the
// sizes and offsets the show-data service relies on are pinned by the static checks of qosea_show_bags.h.
//
// Descriptor libraries (files of the show-data service that decode a group's records; one per group, names ours):
// show "libdpa_qosea_show_bag.so", remote interface "libdpa_qosea_show_remote_interface_bag.so", VOQ
// "libdpa_qosea_voq_bag.so", PFC "libdpa_qosea_pfc_bag.so", all under "/pkg/lib/bag_descriptors/".
#include "qosea_show_bags.h"

#include <stddef.h>

namespace {

// The remote and PFC groups share the value 2, so this number alone does not identify a group; the
// library path in the descriptor differs.
constexpr uint32_t kShowGroup = 5, kRemoteGroup = 2, kVoqGroup = 3, kPfcGroup = 2;
constexpr const char *kShowLib = "/pkg/lib/bag_descriptors/libdpa_qosea_show_bag.so";
constexpr const char *kRemoteLib = "/pkg/lib/bag_descriptors/libdpa_qosea_show_remote_interface_bag.so";
constexpr const char *kVoqLib = "/pkg/lib/bag_descriptors/libdpa_qosea_voq_bag.so";
constexpr const char *kPfcLib = "/pkg/lib/bag_descriptors/libdpa_qosea_pfc_bag.so";

// The type text without its braced field names, made at compile time so the two texts cannot drift apart.
template <size_t N>
struct plain_text {
  // Zero-filled at the full length of the input, so the shorter result is always terminated.
  char s[N]{};
  // Copies everything outside braces: "$46={NPU_ID}D{MemberList}a(D);" becomes "$46=Da(D);". The
  // braces must be balanced, since an unclosed one would swallow the rest of the text.
  constexpr explicit plain_text(const char (&in)[N]) {
    size_t o = 0;
    bool name = false;
    for (size_t i = 0; i < N; ++i) {
      // The order of these three tests matters: the flag is set before the copy and cleared after
      // it, so both braces are dropped along with the name.
      if (in[i] == '{') name = true;
      if (!name) s[o++] = in[i];
      if (in[i] == '}') name = false;
    }
  }
};

// A layout record followed by its sub-structure records, as the service reads them.
template <size_t N>
struct layout_n {
  // Must stay first and directly before subs: QOSEA_BAG publishes only the address of top, so the
  // sub-records can be found only by their position behind it.
  bag_layout_t top;
  bag_layout_sub_t subs[N];
};
// Needed because standard C++ has no arrays of length zero; records without sub-structures use
// this form.
template <>
struct layout_n<0> {
  bag_layout_t top;
};

// The array macros depend on the member names count and elems, so a variable array in a record
// structure has to use exactly those.
#define OFF(T, f) static_cast<uint64_t>(offsetof(T, f))
// A variable array, written a(...) in the type text, takes two offsets, its count and its
// elements; other fields take one, including fixed arrays such as 8A(...).
#define ARR(T, f) OFF(T, f.count), OFF(T, f.elems)

// ---- Show group ----

using cls = dpa_qosea_show_class_st;
// The offsets carry no names, so they must follow the fields of kClassNamed one for one. A field
// added or moved in only one of the two shifts the meaning of everything behind it, and the
// compiler does not notice.
const uint64_t kClassOff[] = {
    OFF(cls, ClassName), OFF(cls, ClassLevel), ARR(cls, IPMark), ARR(cls, CommonMark), ARR(cls, MPLSMark),
    OFF(cls, EgressQueueID), OFF(cls, QueueType), OFF(cls, PriorityLevel), OFF(cls, ConfigMaxRate),
    OFF(cls, HardwareMaxRateKbps), OFF(cls, ConfigMinRate), OFF(cls, HardwareMinRateKbps),
    OFF(cls, ConfigExcessBandwidthPercent), OFF(cls, ConfigExcessBandwidthUnit),
    OFF(cls, HardwareExcessBandwidthWeight), OFF(cls, NetworkMinBandwidthKbps), OFF(cls, ConfigQueueLimit),
    OFF(cls, ConfigDQueueLimit), OFF(cls, HardwareQueueLimitBytes), OFF(cls, HardwareQueueLimitMicroseconds),
    OFF(cls, one_rate_two_color_pol), OFF(cls, PolicerBucketID), OFF(cls, PolicerStatsHandle),
    OFF(cls, ConfigPolicerAverageRate), OFF(cls, HardwarePolicerAverageRateKbps), OFF(cls, ConfigPolicerPeakRate),
    OFF(cls, HardwarePolicerPeakRateKbps), OFF(cls, ConfigPolicerConformBurst),
    OFF(cls, HardwarePolicerConformBurstBytes), OFF(cls, ConfigPolicerExcessBurst),
    OFF(cls, HardwarePolicerExcessBurstBytes), OFF(cls, ConformAction), OFF(cls, ExceedAction),
    OFF(cls, ViolateAction), OFF(cls, IsReferred), ARR(cls, WRED), OFF(cls, ECNEnabled), OFF(cls, show_queuing),
    OFF(cls, show_min_rate), OFF(cls, ConfigShaperPeakBurst), OFF(cls, ResolvedShaperPeakBurst),
    OFF(cls, HardwareShaperPeakBurstBytes), OFF(cls, LowShaperEnabled), ARR(cls, TrafficClass),
    ARR(cls, DiscardClass), ARR(cls, QosGroup), ARR(cls, CosMark), ARR(cls, DeiMark)};
// Sub-structure $31 of the class text. The mark lists and the match lists such as TrafficClass
// share it, as do the marks inside an action.
const uint64_t kMarkOff[] = {OFF(dpa_qosea_show_mark_st, MarkType), OFF(dpa_qosea_show_mark_st, MarkValue)};
// Sub-structure $33, a value with its unit. The class refers to it as p($33), while the WRED
// record embeds it directly; in both cases the field has a single offset.
const uint64_t kParamOff[] = {OFF(dpa_qosea_show_param_st, PolicyValue), OFF(dpa_qosea_show_param_st, PolicyUnit)};
// Sub-structure $35, used by ConfigDQueueLimit alone: two values that share one unit.
const uint64_t kDqlOff[] = {OFF(dpa_qosea_show_dql_st, Class0PolicyValue),
                            OFF(dpa_qosea_show_dql_st, Class1PolicyValue), OFF(dpa_qosea_show_dql_st, dql_PolicyUnit)};
// Sub-structure $37. Its Mark list refers on to $31, so sub-structures can nest; the list again
// takes two offsets, which makes three entries for two fields.
const uint64_t kActionOff[] = {OFF(dpa_qosea_show_action_st, ActionType), ARR(dpa_qosea_show_action_st, Mark)};
// Sub-structure $39, reached only through the match values of a WRED record.
const uint64_t kRangeOff[] = {OFF(dpa_qosea_show_range_st, RangeStart), OFF(dpa_qosea_show_range_st, RangeEnd)};
using wred = dpa_qosea_show_wred_st;
// Sub-structure $42. The thresholds and the drop probability each come as a configured value with
// unit ($33) followed by a plain hardware value.
const uint64_t kWredOff[] = {OFF(wred, WREDMatchType),           ARR(wred, WREDMatchValue),
                             OFF(wred, ConfigMinThreshold),      OFF(wred, HardwareMinThresholdBytes),
                             OFF(wred, ConfigMaxThreshold),      OFF(wred, HardwareMaxThresholdBytes),
                             OFF(wred, ConfigDropProbability),   OFF(wred, HardwareDropProbability),
                             OFF(wred, FirstSegment),            OFF(wred, SegmentSize)};
// The leading 6 must equal the number of sub-records, and the first number of each must be its
// label in the text: 42 with the WRED offsets belongs to "$42=". Nested sub-structures are listed
// flat, next to the ones that use them.
const layout_n<6> kClassLayout = {{6, sizeof(cls), kClassOff},
                                  {{31, sizeof(dpa_qosea_show_mark_st), kMarkOff},
                                   {33, sizeof(dpa_qosea_show_param_st), kParamOff},
                                   {35, sizeof(dpa_qosea_show_dql_st), kDqlOff},
                                   {37, sizeof(dpa_qosea_show_action_st), kActionOff},
                                   {39, sizeof(dpa_qosea_show_range_st), kRangeOff},
                                   {42, sizeof(wred), kWredOff}}};
// The record itself comes first and its sub-structures follow, each definition ended by a
// semicolon. Each label used after a dollar sign needs a definition in this text and a row in
// kClassLayout.
constexpr char kClassNamed[] =
    "$44={ClassName}P64s{ClassLevel}[dpa_qosea_show_level_en]e{IPMark}a($31){CommonMark}a($31){MPLSMark}a($31)"
    "{EgressQueueID}p(d){QueueType}p([dpa_qosea_show_queue_type_en]e){PriorityLevel}p([dpa_qosea_show_hp_level_en]e)"
    "{ConfigMaxRate}p($33){HardwareMaxRateKbps}p(D){ConfigMinRate}p($33){HardwareMinRateKbps}p(D)"
    "{ConfigExcessBandwidthPercent}p(D){ConfigExcessBandwidthUnit}p(D){HardwareExcessBandwidthWeight}p(D)"
    "{NetworkMinBandwidthKbps}p(D){ConfigQueueLimit}p($33){ConfigDQueueLimit}p($35){HardwareQueueLimitBytes}p(H)"
    "{HardwareQueueLimitMicroseconds}p(H){one_rate_two_color_pol}PD{PolicerBucketID}p(D){PolicerStatsHandle}p(H)"
    "{ConfigPolicerAverageRate}p($33){HardwarePolicerAverageRateKbps}p(D){ConfigPolicerPeakRate}p($33)"
    "{HardwarePolicerPeakRateKbps}p(D){ConfigPolicerConformBurst}p($33){HardwarePolicerConformBurstBytes}p(D)"
    "{ConfigPolicerExcessBurst}p($33){HardwarePolicerExcessBurstBytes}p(D){ConformAction}p($37)"
    "{ExceedAction}p($37){ViolateAction}p($37){IsReferred}b{WRED}a($42){ECNEnabled}b{show_queuing}Pb"
    "{show_min_rate}Pb{ConfigShaperPeakBurst}p($33){ResolvedShaperPeakBurst}p($33)"
    "{HardwareShaperPeakBurstBytes}p(D){LowShaperEnabled}b{TrafficClass}a($31){DiscardClass}a($31)"
    "{QosGroup}a($31){CosMark}a($31){DeiMark}a($31);"
    "$31={MarkType}[dpa_qosea_show_mark_type_en]e{MarkValue}I;"
    "$33={PolicyValue}D{PolicyUnit}[policy_param_unit_type_]e;"
    "$35={Class0PolicyValue}D{Class1PolicyValue}D{dql_PolicyUnit}[policy_param_unit_type_]e;"
    "$37={ActionType}[dpa_qosea_show_action_type_en]e{Mark}a($31);"
    "$39={RangeStart}C{RangeEnd}C;"
    "$42={WREDMatchType}[dpa_qosea_show_wred_type_en]e{WREDMatchValue}a($39){ConfigMinThreshold}$33"
    "{HardwareMinThresholdBytes}D{ConfigMaxThreshold}$33{HardwareMaxThresholdBytes}D{ConfigDropProbability}$33"
    "{HardwareDropProbability}D{FirstSegment}I{SegmentSize}D;";
// The array length is deduced from the named text. The object has static storage, so the pointer
// to its characters in the descriptor stays valid for the whole run.
constexpr plain_text kClassPlain(kClassNamed);

using ifq = dpa_qosea_show_if_qos_info_st;
// Two bandwidth fields differ only in the case of one letter, Kbps and kbps, and have different
// type codes (D and H), so their order here and in the text needs particular care.
const uint64_t kIfQosOff[] = {OFF(ifq, NPU_ID),         OFF(ifq, InterfaceHandle),  OFF(ifq, InterfaceBandwidthKbps),
                              OFF(ifq, InterfaceBandwidthkbps), OFF(ifq, PolicyName), OFF(ifq, SPI_Id),
                              OFF(ifq, TotalNumberOfClasses),   OFF(ifq, VOQ_BaseAddress), OFF(ifq, VOQStatsHandle),
                              OFF(ifq, StatsAccountingType),    OFF(ifq, PolicyStatus),  OFF(ifq, InterfaceStatus),
                              OFF(ifq, PFC)};
// No field refers to another structure, so the count is 0 and the layout ends after its top
// record.
const layout_n<0> kIfQosLayout = {{0, sizeof(ifq), kIfQosOff}};
constexpr char kIfQosNamed[] =
    "$45={NPU_ID}D{InterfaceHandle}D{InterfaceBandwidthKbps}D{InterfaceBandwidthkbps}H{PolicyName}64s{SPI_Id}H"
    "{TotalNumberOfClasses}I{VOQ_BaseAddress}p(D){VOQStatsHandle}p(H){StatsAccountingType}[qos_policy_account_enum_]e"
    "{PolicyStatus}[dpa_qosea_show_policy_status_en]e{InterfaceStatus}p([dpa_qosea_show_intf_status_en]e){PFC}C;";
constexpr plain_text kIfQosPlain(kIfQosNamed);

// Two fields but three offsets: NPU_ID takes one and the variable MemberList takes its count and
// its elements.
const uint64_t kBundleOff[] = {OFF(dpa_qosea_bundle_info_st, NPU_ID), ARR(dpa_qosea_bundle_info_st, MemberList)};
const layout_n<0> kBundleLayout = {{0, sizeof(dpa_qosea_bundle_info_st), kBundleOff}};
constexpr char kBundleNamed[] = "$46={NPU_ID}D{MemberList}a(D);";
constexpr plain_text kBundlePlain(kBundleNamed);

// Ties one interface handle to its SPI_Id, both plain fields in text order.
const uint64_t kSpiOff[] = {OFF(dpa_qosea_spi_intf_info_st, InterfaceHandle), OFF(dpa_qosea_spi_intf_info_st, SPI_Id)};
const layout_n<0> kSpiLayout = {{0, sizeof(dpa_qosea_spi_intf_info_st), kSpiOff}};
constexpr char kSpiNamed[] = "$47={InterfaceHandle}D{SPI_Id}H;";
constexpr plain_text kSpiPlain(kSpiNamed);

// The counters form a variable array, so how many there are is known from the count in the record
// and not from this descriptor.
const uint64_t kIncSumOff[] = {ARR(dnx_qosea_show_inc_summary, Summary)};
const layout_n<0> kIncSumLayout = {{0, sizeof(dnx_qosea_show_inc_summary), kIncSumOff}};
constexpr char kIncSumNamed[] = "$48={Summary}a(I);";
constexpr plain_text kIncSumPlain(kIncSumNamed);

using ide = dnx_qosea_show_inc_detail_elem;
// Used twice: as the layout of the element's own descriptor and as sub-record 49 of the detail
// record, so a change here reaches both.
const uint64_t kIncElemOff[] = {OFF(ide, InterfaceHandle), OFF(ide, UnderlyingInterfaceHandle), OFF(ide, NpuId),
                                OFF(ide, PolicyName),      OFF(ide, Direction),                 OFF(ide, Inc_Bitmap)};
const layout_n<0> kIncElemLayout = {{0, sizeof(ide), kIncElemOff}};
// A macro rather than a constant, because only string literals can be joined at compile time; the
// detail text appends it so that both carry the same definition of $49.
#define INC_ELEM_TEXT                                                                                    \
  "$49={InterfaceHandle}D{UnderlyingInterfaceHandle}D{NpuId}C{PolicyName}64s{Direction}[dnx_qosea_show_inc_dir]e" \
  "{Inc_Bitmap}D;"
constexpr char kIncElemNamed[] = INC_ELEM_TEXT;
constexpr plain_text kIncElemPlain(kIncElemNamed);

// The detail record is nothing but a list of elements, hence just the count and the elements.
const uint64_t kIncDetOff[] = {ARR(dnx_qosea_show_inc_detail, Detail)};
// Label 49 has to match both the reference a($49) and the definition that the macro brings in.
const layout_n<1> kIncDetLayout = {{1, sizeof(dnx_qosea_show_inc_detail), kIncDetOff}, {{49, sizeof(ide), kIncElemOff}}};
constexpr char kIncDetNamed[] = "$50={Detail}a($49);" INC_ELEM_TEXT;
constexpr plain_text kIncDetPlain(kIncDetNamed);

using hwm = dpa_qosea_hwmodulestatus_info_st;
// Fields come in pairs, _En before _Conf, and both halves of a pair have the same type code. A
// swapped pair would therefore still decode, but with the two values exchanged.
const uint64_t kHwmOff[] = {
    OFF(hwm, HQOS_En),           OFF(hwm, HQOS_Conf),           OFF(hwm, PHYSICAL_HQOS_En),
    OFF(hwm, PHYSICAL_HQOS_Conf), OFF(hwm, WRED_STATS_En),       OFF(hwm, WRED_STATS_Conf),
    OFF(hwm, QOS_STATS_MODEL_En), OFF(hwm, QOS_STATS_MODEL_Conf), OFF(hwm, ARP_ISIS_PRIO_En),
    OFF(hwm, ARP_ISIS_PRIO_Conf), OFF(hwm, CONFORM_AWARE_POLICE_En), OFF(hwm, CONFORM_AWARE_POLICE_Conf),
    OFF(hwm, ECN_MARK_STAT_En),   OFF(hwm, ECN_MARK_STAT_Conf),  OFF(hwm, GRE_EXP_CLASS_En),
    OFF(hwm, GRE_EXP_CLASS_Conf), OFF(hwm, SHARED_POLICER_STAT_En), OFF(hwm, SHARED_POLICER_STAT_Conf),
    OFF(hwm, IPV6_SHORT_En),      OFF(hwm, IPV6_SHORT_Conf),     OFF(hwm, IPV6_SHORT_ETM_En),
    OFF(hwm, IPV6_SHORT_ETM_Conf), OFF(hwm, SHORT_L2QOS_En),     OFF(hwm, SHORT_L2QOS_Conf),
    OFF(hwm, L2_MATCH_DEST_ADDR_En), OFF(hwm, L2_MATCH_DEST_ADDR_Conf), OFF(hwm, QOS_ENHANCED_En),
    OFF(hwm, QOS_ENHANCED_Conf),  OFF(hwm, INGRESS_QOSM_En),     OFF(hwm, INGRESS_QOSM_Conf),
    OFF(hwm, MAX_CLASS_SIZE_En),  OFF(hwm, MAX_CLASS_SIZE_Conf), OFF(hwm, FREE_BUFFER_INT_En),
    OFF(hwm, FREE_BUFFER_INT_Conf), OFF(hwm, QOSG_DSCP_MARK_En), OFF(hwm, QOSG_DSCP_MARK_Conf),
    OFF(hwm, QosPolicerScaleEnable), OFF(hwm, QosPolicerScaleConfig)};
const layout_n<0> kHwmLayout = {{0, sizeof(hwm), kHwmOff}};
// The type code changes part way: fields up to QOS_ENHANCED_Conf are b, the later ones D, except
// the QOSG_DSCP_MARK pair, which is H. A new field needs the code that fits its member in the
// structure.
constexpr char kHwmNamed[] =
    "$51={HQOS_En}b{HQOS_Conf}b{PHYSICAL_HQOS_En}b{PHYSICAL_HQOS_Conf}b{WRED_STATS_En}b{WRED_STATS_Conf}b"
    "{QOS_STATS_MODEL_En}b{QOS_STATS_MODEL_Conf}b{ARP_ISIS_PRIO_En}b{ARP_ISIS_PRIO_Conf}b"
    "{CONFORM_AWARE_POLICE_En}b{CONFORM_AWARE_POLICE_Conf}b{ECN_MARK_STAT_En}b{ECN_MARK_STAT_Conf}b"
    "{GRE_EXP_CLASS_En}b{GRE_EXP_CLASS_Conf}b{SHARED_POLICER_STAT_En}b{SHARED_POLICER_STAT_Conf}b"
    "{IPV6_SHORT_En}b{IPV6_SHORT_Conf}b{IPV6_SHORT_ETM_En}b{IPV6_SHORT_ETM_Conf}b{SHORT_L2QOS_En}b"
    "{SHORT_L2QOS_Conf}b{L2_MATCH_DEST_ADDR_En}b{L2_MATCH_DEST_ADDR_Conf}b{QOS_ENHANCED_En}b{QOS_ENHANCED_Conf}b"
    "{INGRESS_QOSM_En}D{INGRESS_QOSM_Conf}D{MAX_CLASS_SIZE_En}D{MAX_CLASS_SIZE_Conf}D{FREE_BUFFER_INT_En}D"
    "{FREE_BUFFER_INT_Conf}D{QOSG_DSCP_MARK_En}H{QOSG_DSCP_MARK_Conf}H{QosPolicerScaleEnable}D"
    "{QosPolicerScaleConfig}D;";
constexpr plain_text kHwmPlain(kHwmNamed);

// ---- Remote-interface group ----

using rif = dpa_qosea_show_remote_if_info_st;
using rcl = dpa_qosea_show_remote_class_st;
// RemoteClasses sits in the middle and takes two entries, so the offsets behind it are one place
// further on than the fields they belong to.
const uint64_t kRifOff[] = {OFF(rif, PolicyName), OFF(rif, VirtualOutputQueueStatisticsHandle),
                            OFF(rif, InterfaceHandle), ARR(rif, RemoteClasses), OFF(rif, NumberOfVirtualOutputQueues),
                            OFF(rif, NumberOfClasses), OFF(rif, PFC)};
// One WRED curve as three plain numbers, without the units that the class record of the show group
// keeps.
const uint64_t kRwredOff[] = {OFF(dpa_qosea_show_remote_wred_st, MinThreshold),
                              OFF(dpa_qosea_show_remote_wred_st, MaxThreshold),
                              OFF(dpa_qosea_show_remote_wred_st, DropProbability)};
// wred and hw_wred are fixed arrays of four curves (4A), so each needs only the offset of its
// first element.
const uint64_t kRclOff[] = {OFF(rcl, ClassName), OFF(rcl, ClassID), OFF(rcl, COS_Q), OFF(rcl, QueueLimit),
                            OFF(rcl, HardwareQueueLimit), OFF(rcl, wred), OFF(rcl, hw_wred)};
// Labels are local to one text: 31 is a WRED curve here but a mark in the class record. The record
// refers to 33 and 33 refers to 31, yet both stand side by side in the layout.
const layout_n<2> kRifLayout = {{2, sizeof(rif), kRifOff},
                                {{31, sizeof(dpa_qosea_show_remote_wred_st), kRwredOff}, {33, sizeof(rcl), kRclOff}}};
// The definitions may come in any order behind the record, since references go by label: $31 is
// defined before the $33 that uses it.
constexpr char kRifNamed[] =
    "$35={PolicyName}64s{VirtualOutputQueueStatisticsHandle}H{InterfaceHandle}D{RemoteClasses}a($33)"
    "{NumberOfVirtualOutputQueues}D{NumberOfClasses}D{PFC}C;$31={MinThreshold}D{MaxThreshold}D{DropProbability}D;"
    "$33={ClassName}64s{ClassID}D{COS_Q}D{QueueLimit}D{HardwareQueueLimit}D{wred}4A($31){hw_wred}4A($31);";
constexpr plain_text kRifPlain(kRifNamed);

// ---- VOQ group ----

using ing = dpa_qosea_voq_ingress_packet_statistics;
using egr = dpa_qosea_voq_egress_packet_statistics;
// Also serves as sub-record 1 of the interface port record, where it describes each element of
// voq_stats.
const uint64_t kIngOff[] = {OFF(ing, GportReceivedBytes), OFF(ing, GportReceivedPkts), OFF(ing, GportDroppedBytes),
                            OFF(ing, GportDroppedPkts)};
const layout_n<0> kIngLayout = {{0, sizeof(ing), kIngOff}};
// Shared with the text of the port record, so the two definitions of $1 cannot differ.
#define VOQ_ING_TEXT "$1={GportReceivedBytes}H{GportReceivedPkts}H{GportDroppedBytes}H{GportDroppedPkts}H;"
constexpr char kIngNamed[] = VOQ_ING_TEXT;
constexpr plain_text kIngPlain(kIngNamed);

// Mind the order: received and dropped counters have bytes before packets, but the enqueued pair
// has packets first. All of them have the same type code, so a swap would only show as wrong
// numbers.
const uint64_t kEgrOff[] = {OFF(egr, GportReceivedBytes), OFF(egr, GportReceivedPkts), OFF(egr, GportDroppedBytes),
                            OFF(egr, GportDroppedPkts),   OFF(egr, GportEnqueuedPkts), OFF(egr, GportEnqueuedBytes),
                            OFF(egr, npu_id)};
const layout_n<0> kEgrLayout = {{0, sizeof(egr), kEgrOff}};
// Joined into the text of dpa_qosea_voq_egress_pkt_stats as well, for the same reason as the
// ingress text.
#define VOQ_EGR_TEXT                                                                                      \
  "$2={GportReceivedBytes}H{GportReceivedPkts}H{GportDroppedBytes}H{GportDroppedPkts}H{GportEnqueuedPkts}H" \
  "{GportEnqueuedBytes}H{npu_id}D;"
constexpr char kEgrNamed[] = VOQ_EGR_TEXT;
constexpr plain_text kEgrPlain(kEgrNamed);

// A fixed array of eight (8A) lies inside the record itself, so one offset is enough and no count
// is stored.
const uint64_t kEgrStatsOff[] = {OFF(dpa_qosea_voq_egress_pkt_stats, egress_stats)};
// The sub-record supplies what the single offset above cannot: the size and the field offsets of
// one element.
const layout_n<1> kEgrStatsLayout = {{1, sizeof(dpa_qosea_voq_egress_pkt_stats), kEgrStatsOff},
                                     {{2, sizeof(egr), kEgrOff}}};
constexpr char kEgrStatsNamed[] = "$3={egress_stats}8A($2);" VOQ_EGR_TEXT;
constexpr plain_text kEgrStatsPlain(kEgrStatsNamed);

using vip = dpa_qosea_voq_intf_port;
// The per-port fields come first and the statistics array last, as in the text; is_inuse and
// is_local_port are flags (b) amid numeric fields.
const uint64_t kVipOff[] = {OFF(vip, is_inuse),   OFF(vip, rack_num),     OFF(vip, slot_num),  OFF(vip, npu_num),
                            OFF(vip, npu_core),   OFF(vip, port_num),     OFF(vip, ifhandle),  OFF(vip, spi_id),
                            OFF(vip, sysport),    OFF(vip, pp_port),      OFF(vip, port_speed), OFF(vip, voq_base),
                            OFF(vip, connector_id), OFF(vip, is_local_port), OFF(vip, voq_stats)};
const layout_n<1> kVipLayout = {{1, sizeof(vip), kVipOff}, {{1, sizeof(ing), kIngOff}}};
// The 8 in front of A($1) is written by hand and has to match the array length in the structure,
// because offsetof does not check lengths.
constexpr char kVipNamed[] =
    "$4={is_inuse}b{rack_num}C{slot_num}C{npu_num}C{npu_core}C{port_num}C{ifhandle}D{spi_id}H{sysport}D{pp_port}D"
    "{port_speed}D{voq_base}D{connector_id}D{is_local_port}b{voq_stats}8A($1);" VOQ_ING_TEXT;
constexpr plain_text kVipPlain(kVipNamed);

// Used and free counts as one pair; the usage record below holds an array of them.
const uint64_t kUsageInfoOff[] = {OFF(dpa_qosea_voq_usage_info, num_voqs_used),
                                  OFF(dpa_qosea_voq_usage_info, num_voqs_free)};
const layout_n<0> kUsageInfoLayout = {{0, sizeof(dpa_qosea_voq_usage_info), kUsageInfoOff}};
#define VOQ_USAGE_INFO_TEXT "$5={num_voqs_used}D{num_voqs_free}D;"
constexpr char kUsageInfoNamed[] = VOQ_USAGE_INFO_TEXT;
constexpr plain_text kUsageInfoPlain(kUsageInfoNamed);

// num_npus and net_ifgs_per_npu are stored before the fixed array of 24 pairs. The array is
// described in full whatever num_npus says.
const uint64_t kUsageOff[] = {OFF(dpa_qosea_voq_usage, num_npus), OFF(dpa_qosea_voq_usage, net_ifgs_per_npu),
                              OFF(dpa_qosea_voq_usage, voq_usage_info)};
// Label 5 here, the reference A($5) and the definition in VOQ_USAGE_INFO_TEXT have to change
// together.
const layout_n<1> kUsageLayout = {{1, sizeof(dpa_qosea_voq_usage), kUsageOff},
                                  {{5, sizeof(dpa_qosea_voq_usage_info), kUsageInfoOff}}};
constexpr char kUsageNamed[] = "$6={num_npus}D{net_ifgs_per_npu}D{voq_usage_info}24A($5);" VOQ_USAGE_INFO_TEXT;
constexpr plain_text kUsagePlain(kUsageNamed);

// ---- PFC group ----

using tcc = dnx_qosea_pfc_tc_cfg;
// The order is pause, resume, headroom, while tc_in_use fills headroom first; only the order
// shared by this table and the text counts.
const uint64_t kTcCfgOff[] = {OFF(tcc, InUse), OFF(tcc, PauseThreshold), OFF(tcc, ResumeThreshold),
                              OFF(tcc, TcHeadroom)};
const layout_n<0> kTcCfgLayout = {{0, sizeof(tcc), kTcCfgOff}};
// Used alone and as the element definition of the configuration record.
#define PFC_TC_TEXT "$1={InUse}b{PauseThreshold}D{ResumeThreshold}D{TcHeadroom}D;"
constexpr char kTcCfgNamed[] = PFC_TC_TEXT;
constexpr plain_text kTcCfgPlain(kTcCfgNamed);

// The record's own InUse comes before the eight class elements, which have a flag of the same
// name. The two are separate fields at separate offsets.
const uint64_t kPfcCfgOff[] = {OFF(dnx_qosea_pfc_cfg, InUse), OFF(dnx_qosea_pfc_cfg, tc_cfg)};
// The eight elements of tc_cfg are indexed by traffic class, matching kTcs in the PFC provider.
const layout_n<1> kPfcCfgLayout = {{1, sizeof(dnx_qosea_pfc_cfg), kPfcCfgOff}, {{1, sizeof(tcc), kTcCfgOff}}};
constexpr char kPfcCfgNamed[] = "$2={InUse}b{tc_cfg}8A($1);" PFC_TC_TEXT;
constexpr plain_text kPfcCfgPlain(kPfcCfgNamed);

using thr = dnx_qosea_pfc_pg_vsq_threshold_info;
// Element of pg_vsg_info, one per traffic class, filled from the watchdog's per-class data.
const uint64_t kThrOff[] = {OFF(thr, id), OFF(thr, xoff_thr), OFF(thr, xon_thr), OFF(thr, headroom)};
const layout_n<0> kThrLayout = {{0, sizeof(thr), kThrOff}};
#define PFC_THR_TEXT "$3={id}D{xoff_thr}D{xon_thr}D{headroom}D;"
constexpr char kThrNamed[] = PFC_THR_TEXT;
constexpr plain_text kThrPlain(kThrNamed);

using occ = dnx_qosea_pfc_pg_vsq_occupancy_info;
// Occupancy is given twice, first as two _bds values and then as two _bytes values, each time
// shared pool before headroom.
const uint64_t kOccOff[] = {OFF(occ, shared_pool_bds), OFF(occ, headroom_bds), OFF(occ, shared_pool_bytes),
                            OFF(occ, headroom_bytes)};
const layout_n<0> kOccLayout = {{0, sizeof(occ), kOccOff}};
#define PFC_OCC_TEXT "$4={shared_pool_bds}D{headroom_bds}D{shared_pool_bytes}D{headroom_bytes}D;"
constexpr char kOccNamed[] = PFC_OCC_TEXT;
constexpr plain_text kOccPlain(kOccNamed);

using fbi = dnx_qosea_pfc_vsq_free_buffs_info;
// The three buffer amounts come first and their three percentages follow in the same order, so
// entry i + 3 is the percentage of entry i.
const uint64_t kFreeOff[] = {OFF(fbi, ocb_buff),         OFF(fbi, mnmc_buff),         OFF(fbi, fmc_buff),
                             OFF(fbi, ocb_buff_percent), OFF(fbi, mnmc_buff_percent), OFF(fbi, fmc_buff_percent)};
const layout_n<0> kFreeLayout = {{0, sizeof(fbi), kFreeOff}};
#define PFC_FREE_TEXT \
  "$5={ocb_buff}D{mnmc_buff}D{fmc_buff}D{ocb_buff_percent}D{mnmc_buff_percent}D{fmc_buff_percent}D;"
constexpr char kFreeNamed[] = PFC_FREE_TEXT;
constexpr plain_text kFreePlain(kFreeNamed);

// The two counters are a fixed array of a basic type (2A(H)), so one offset does and no sub-record
// is needed.
const uint64_t kRejOff[] = {OFF(dnx_qosea_pfc_vsq_ingress_reject_info, val)};
const layout_n<0> kRejLayout = {{0, sizeof(dnx_qosea_pfc_vsq_ingress_reject_info), kRejOff}};
#define PFC_REJ_TEXT "$6={val}2A(H);"
constexpr char kRejNamed[] = PFC_REJ_TEXT;
constexpr plain_text kRejPlain(kRejNamed);

using vsq = dnx_qosea_pfc_vsq;
// Follows the text, where pgvsq_occupancy_info comes last although it belongs to the same classes
// as pg_vsg_info.
const uint64_t kVsqOff[] = {OFF(vsq, intf_handle), OFF(vsq, pp_port),    OFF(vsq, npu_id),
                            OFF(vsq, core),        OFF(vsq, is_inuse),   OFF(vsq, pg_vsg_info),
                            OFF(vsq, free_buffs),  OFF(vsq, reject_reason), OFF(vsq, pgvsq_occupancy_info)};
// Rows are sorted by label, while the fields refer to 3, 5, 6 and then 4; the label makes the
// link, not the position. is_inuse has basic elements and so no row.
const layout_n<4> kVsqLayout = {{4, sizeof(vsq), kVsqOff},
                                {{3, sizeof(thr), kThrOff},
                                 {4, sizeof(occ), kOccOff},
                                 {5, sizeof(fbi), kFreeOff},
                                 {6, sizeof(dnx_qosea_pfc_vsq_ingress_reject_info), kRejOff}}};
// The four macros must supply each label the record refers to. The array lengths, 8 for classes
// and 2 for cores, have to match the loops in dpa_qosea_pfc_vsq_fill_data.
constexpr char kVsqNamed[] =
    "$7={intf_handle}D{pp_port}D{npu_id}C{core}C{is_inuse}8A(b){pg_vsg_info}8A($3){free_buffs}2A($5)"
    "{reject_reason}2A($6){pgvsq_occupancy_info}8A($4);" PFC_THR_TEXT PFC_OCC_TEXT PFC_FREE_TEXT PFC_REJ_TEXT;
constexpr plain_text kVsqPlain(kVsqNamed);

}  // namespace

// Defines the descriptor and a getter that returns its address, both named after the record.
// extern "C" gives the unmangled name and also external linkage, which a const object at namespace
// scope would otherwise lack. Use it outside the unnamed namespace.
#define QOSEA_BAG(rec, group, flag, lib, layout, named, plain)                                           \
  extern "C" const bag_desc_t rec##_bag = {1, #rec, group, flag, lib, &(layout).top, named, (plain).s}; \
  extern "C" const bag_desc_t *rec##_bag_getfn(void) { return &rec##_bag; }

// Layout, named text and plain text of a row must belong to the same record; the compiler accepts
// any mixture. Within a group the group number, flag and library are the same: flag 1 for show and
// remote, 0 for VOQ and PFC.
QOSEA_BAG(dpa_qosea_show_class_st, kShowGroup, 1, kShowLib, kClassLayout, kClassNamed, kClassPlain)
QOSEA_BAG(dpa_qosea_show_if_qos_info_st, kShowGroup, 1, kShowLib, kIfQosLayout, kIfQosNamed, kIfQosPlain)
QOSEA_BAG(dpa_qosea_bundle_info_st, kShowGroup, 1, kShowLib, kBundleLayout, kBundleNamed, kBundlePlain)
QOSEA_BAG(dpa_qosea_spi_intf_info_st, kShowGroup, 1, kShowLib, kSpiLayout, kSpiNamed, kSpiPlain)
QOSEA_BAG(dnx_qosea_show_inc_summary, kShowGroup, 1, kShowLib, kIncSumLayout, kIncSumNamed, kIncSumPlain)
QOSEA_BAG(dnx_qosea_show_inc_detail_elem, kShowGroup, 1, kShowLib, kIncElemLayout, kIncElemNamed, kIncElemPlain)
QOSEA_BAG(dnx_qosea_show_inc_detail, kShowGroup, 1, kShowLib, kIncDetLayout, kIncDetNamed, kIncDetPlain)
QOSEA_BAG(dpa_qosea_hwmodulestatus_info_st, kShowGroup, 1, kShowLib, kHwmLayout, kHwmNamed, kHwmPlain)
QOSEA_BAG(dpa_qosea_show_remote_if_info_st, kRemoteGroup, 1, kRemoteLib, kRifLayout, kRifNamed, kRifPlain)
QOSEA_BAG(dpa_qosea_voq_ingress_packet_statistics, kVoqGroup, 0, kVoqLib, kIngLayout, kIngNamed, kIngPlain)
QOSEA_BAG(dpa_qosea_voq_egress_packet_statistics, kVoqGroup, 0, kVoqLib, kEgrLayout, kEgrNamed, kEgrPlain)
QOSEA_BAG(dpa_qosea_voq_egress_pkt_stats, kVoqGroup, 0, kVoqLib, kEgrStatsLayout, kEgrStatsNamed, kEgrStatsPlain)
QOSEA_BAG(dpa_qosea_voq_intf_port, kVoqGroup, 0, kVoqLib, kVipLayout, kVipNamed, kVipPlain)
QOSEA_BAG(dpa_qosea_voq_usage_info, kVoqGroup, 0, kVoqLib, kUsageInfoLayout, kUsageInfoNamed, kUsageInfoPlain)
QOSEA_BAG(dpa_qosea_voq_usage, kVoqGroup, 0, kVoqLib, kUsageLayout, kUsageNamed, kUsagePlain)
QOSEA_BAG(dnx_qosea_pfc_tc_cfg, kPfcGroup, 0, kPfcLib, kTcCfgLayout, kTcCfgNamed, kTcCfgPlain)
QOSEA_BAG(dnx_qosea_pfc_cfg, kPfcGroup, 0, kPfcLib, kPfcCfgLayout, kPfcCfgNamed, kPfcCfgPlain)
QOSEA_BAG(dnx_qosea_pfc_pg_vsq_threshold_info, kPfcGroup, 0, kPfcLib, kThrLayout, kThrNamed, kThrPlain)
QOSEA_BAG(dnx_qosea_pfc_pg_vsq_occupancy_info, kPfcGroup, 0, kPfcLib, kOccLayout, kOccNamed, kOccPlain)
QOSEA_BAG(dnx_qosea_pfc_vsq_free_buffs_info, kPfcGroup, 0, kPfcLib, kFreeLayout, kFreeNamed, kFreePlain)
QOSEA_BAG(dnx_qosea_pfc_vsq_ingress_reject_info, kPfcGroup, 0, kPfcLib, kRejLayout, kRejNamed, kRejPlain)
QOSEA_BAG(dnx_qosea_pfc_vsq, kPfcGroup, 0, kPfcLib, kVsqLayout, kVsqNamed, kVsqPlain)

namespace {

// One group: start, every record in order, end; the first refused record abandons the whole group.
uint32_t register_group(const bag_desc_t *const *descs, size_t n) {
  // Filled by the start call and then passed to every later step. It is closed exactly once, by
  // abort or by end.
  bag_registration_t *reg = nullptr;
  // If the start fails there is no registration to abandon, so its code is returned directly.
  if (const int rc = bag_register_start(&reg)) return static_cast<uint32_t>(rc);
  for (size_t i = 0; i < n; ++i)
    if (const int rc = bag_register(reg, descs[i])) {
      // The abort comes before the return, and the caller gets the code of the refused record
      // rather than the result of the abort.
      bag_register_abort(reg);
      return static_cast<uint32_t>(rc);
    }
  // The result of the end call counts too: a group whose records were each accepted can still fail
  // here.
  return static_cast<uint32_t>(bag_register_end(reg));
}

// Takes the count from the array type, so a list can grow without a number to keep in step. The
// call inside has two arguments and therefore reaches the plain function, not this one again.
template <size_t N>
uint32_t register_group(const bag_desc_t *const (&descs)[N]) {
  return register_group(descs, N);
}

}  // namespace

extern "C" {

// A descriptor defined with QOSEA_BAG is not registered by that alone; it must also be added to
// its group's list. The element record stands before the detail record that contains it.
uint32_t bag_register_all_dpa_qosea_show_bags(void) {
  static const bag_desc_t *const kDescs[] = {
      &dpa_qosea_show_class_st_bag,        &dpa_qosea_show_if_qos_info_st_bag, &dpa_qosea_bundle_info_st_bag,
      &dpa_qosea_spi_intf_info_st_bag,     &dnx_qosea_show_inc_summary_bag,    &dnx_qosea_show_inc_detail_elem_bag,
      &dnx_qosea_show_inc_detail_bag,      &dpa_qosea_hwmodulestatus_info_st_bag};
  return register_group(kDescs);
}

// A group of one record; its WRED and class structures travel as sub-records and have no
// descriptors of their own.
uint32_t bag_register_all_dpa_qosea_show_remote_interface_bags(void) {
  static const bag_desc_t *const kDescs[] = {&dpa_qosea_show_remote_if_info_st_bag};
  return register_group(kDescs);
}

// Unlike the remote group, this one also registers its element records separately, each before the
// record that embeds it.
uint32_t bag_register_all_dpa_qosea_voq_bags(void) {
  static const bag_desc_t *const kDescs[] = {
      &dpa_qosea_voq_ingress_packet_statistics_bag, &dpa_qosea_voq_egress_packet_statistics_bag,
      &dpa_qosea_voq_egress_pkt_stats_bag,          &dpa_qosea_voq_intf_port_bag,
      &dpa_qosea_voq_usage_info_bag,                &dpa_qosea_voq_usage_bag};
  return register_group(kDescs);
}

// Called by dpa_qosea_pfc_edm_conn_open once the handlers are registered; a failure here makes it
// unbind again. The list holds the two records the provider encodes and the element records they
// contain.
uint32_t bag_register_all_dpa_qosea_pfc_bags(void) {
  static const bag_desc_t *const kDescs[] = {
      &dnx_qosea_pfc_tc_cfg_bag,                 &dnx_qosea_pfc_cfg_bag,
      &dnx_qosea_pfc_pg_vsq_threshold_info_bag,  &dnx_qosea_pfc_pg_vsq_occupancy_info_bag,
      &dnx_qosea_pfc_vsq_free_buffs_info_bag,    &dnx_qosea_pfc_vsq_ingress_reject_info_bag,
      &dnx_qosea_pfc_vsq_bag};
  return register_group(kDescs);
}

}  // extern "C"
