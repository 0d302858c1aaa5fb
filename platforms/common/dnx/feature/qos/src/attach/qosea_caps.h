// Capability add and remove: the interface manager's attach and detach batches, the per-interface attach and
// detach on every NPU, the shared-instance join and release of sub-interfaces, the end of the manager's resync after
// a restart, and the two-policy egress attach and init-data update of dual-policy platforms.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "hostos/im/im.h"
#include "qosea_caps_npu.h"
#include "qosea_core.h"

struct if_qos;
struct npu_ctx;
struct mbr_info;
struct qos_client_target;

// ---- the interface manager's capability entries ----
// Entry fields at any alignment.
// Whether an entry's shared instance takes part: any on ingress, on egress only with a queueing policy.
inline bool qosea_spi_applies(uint64_t spi_id, uint32_t direction, const dpa_qosea_pol_type_info *pti) {
  return spi_id != 0 && (direction == 0 || (direction == 1 && pti != nullptr && pti->queueing != 0));
}

inline uint16_t qosea_caps_u16(const void *p, size_t at) {
  uint16_t v;
  memcpy(&v, static_cast<const uint8_t *>(p) + at, sizeof v);
  return v;
}
inline uint32_t qosea_caps_u32(const void *p, size_t at) {
  uint32_t v;
  memcpy(&v, static_cast<const uint8_t *>(p) + at, sizeof v);
  return v;
}
// A name of the init data, cut at its field's end (size bytes) whatever the sender wrote; out holds size + 1.
inline void qosea_caps_name(const void *init_data, size_t at, size_t size, char *out) {
  memcpy(out, static_cast<const uint8_t *>(init_data) + at, size);
  out[size] = 0;
}
constexpr size_t QOSEA_CAPS_ENTRY_LEN_AT = 0;
constexpr size_t QOSEA_CAPS_COUNT_AT = 12;
constexpr size_t QOSEA_CAPS_IFH_AT = 20;
constexpr size_t QOSEA_CAPS_W24_AT = 24;
constexpr size_t QOSEA_CAPS_ID_AT = 26;
constexpr size_t QOSEA_CAPS_POLICY_REF_AT = 104;
constexpr size_t QOSEA_CAPS_INIT_DATA_AT = 112;
constexpr size_t QOSEA_CAPS_REPL_TYPE_AT = 144;
constexpr size_t QOSEA_CAPS_CMD_AT = 488;
// Bytes of an entry each handler reads: an entry shorter than this is refused with its whole batch.
constexpr uint32_t QOSEA_CAPS_ENTRY_MIN = 148;
constexpr uint32_t QOSEA_CAPS_ENTRY_MIN_MBR = 232;  // replication type 1: the member list is read
constexpr uint32_t QOSEA_CAPS_INIT_UPD_ENTRY_MIN = 492;
constexpr uint32_t QOSEA_CAPS_INIT_DATA_CMD_MULTI = 4;
constexpr uint16_t QOSEA_CAPS_ID_INGRESS = 165;
constexpr uint16_t QOSEA_CAPS_ID_EGRESS = 166;

// Walks the entry chain of a batch of len bytes: 0 and *count when count entries (the first entry's word @12) each
// hold at least min_len bytes (min_len_mbr for replication type 1) and fit in what remains; else 0x4f9b8200.
uint32_t dpa_qosea_caps_batch_check(const void *batch, uint32_t len, uint32_t min_len, uint32_t min_len_mbr,
                                    uint32_t *count);

// The start of an entry's interface view: the handle the manager named, and the one the agent works on (a CEM
// interface's internal handle).
void dpa_qosea_intf_view_start(uint32_t msg_ifh, dpa_qosea_intf_view *view);

// The reply to a batch of `type`: the handles and statuses of its entries, and the words @24 and @26 of `entry` (the
// entry the reply answers for). Members, and the command of an init-data update, are the caller's to add.
imc_ea_notif_reply_rec dpa_qosea_caps_reply(uint16_t type, const uint32_t *ifhs, const uint32_t *statuses,
                                            const void *entry);
// Hands a reply of count entries to the interface manager on the capability channel; the manager's code.
int dpa_qosea_caps_reply_send(const imc_ea_notif_reply_rec &reply, uint32_t count);

// ---- batches (the interface manager's message dispatch; len is the notification's length) ----
void dpa_qosea_process_caps_add(void *batch, uint32_t len);
void dpa_qosea_process_caps_remove(void *batch, uint32_t len);
void dpa_qosea_process_init_data_update(void *batch, uint32_t len);
void dpa_qosea_resync_end_handler(void);
uint32_t dpa_qosea_check_if_qos_in_hash(void *rec, void *vector);

void dpa_qosea_caps_add_notify_remote(uint32_t count, const uint32_t *ifh_array, const uint32_t *cem_array,
                                      uint32_t *status_array, const uint32_t *dir_array, const uint32_t *ea_intf_array,
                                      uint8_t (*init_copies)[176], qos_client_target *targets,
                                      const uint32_t *marking_array);
void dpa_qosea_caps_rem_notify_remote(uint32_t count, const uint32_t *ifh_array, const uint32_t *status_array,
                                      const uint32_t *dir_array, const uint32_t *ea_intf_array);
void dpa_qosea_caps_im_reg(uint32_t count, const uint32_t *ifh_array, const uint32_t *cem_array, uint32_t *status_array,
                           const uint32_t *dir_array, const uint32_t *ea_intf_array, uint32_t reg,
                           uint8_t (*init_copies)[176], qos_client_target *targets);

// ---- attach ----
uint32_t dpa_qosea_caps_add(uint32_t ifh, uint32_t cem_ifh, uint32_t ea_intf_type, uint32_t direction, void *init_data,
                            qos_client_target *target, uint64_t pmaphd, mbr_info *info, dpa_qosea_pol_type_info *pti);
// The attach of a non-bundle interface on each of its NPUs, from what the front door's entry step found.
uint32_t dpa_qosea_caps_add_int(uint32_t cem_ifh, uint32_t ea_intf_type, uint32_t direction, void *init_data,
                                qos_client_target *target, uint64_t pmaphd, uint64_t pdatahd, const uint8_t *checksum,
                                dpa_qosea_pol_type_info *pti, const dpa_qosea_attach_entry &entry);
// ---- detach ----
uint32_t dpa_qosea_caps_remove(const char *policy_name, const char *spi_name, uint32_t ifh, uint32_t cem_ifh,
                               uint32_t direction, uint32_t ea_intf_type, qos_client_target *target,
                               dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_caps_remove_int(uint32_t ifh, uint32_t cem_ifh, uint64_t spi_id, uint32_t direction,
                                   uint32_t ea_intf_type, uint32_t *pp_index, dpa_qosea_pol_type_info *pti);
// ---- dual-policy egress ----
// An egress entry's status from its marking and queueing detaches: 0 when one detached and the other found no
// record (0x4f9b9c00), 0x4f9b9c00 when neither found one, else the first real failure, the marking one first.
uint32_t dpa_qosea_dual_detach_status(uint32_t marking_rc, uint32_t queueing_rc);
struct qos_client_init_data_result;
// One egress entry of a capability add on a dual-policy platform; *marking set when a marking-only policy attached.
uint32_t dpa_qosea_single_caps_add(uint32_t ifh, uint32_t msg_ifh, uint32_t ea_intf_type, void *init_data,
                                   qos_client_target *target, uint64_t pmaphd, mbr_info *info, uint32_t *marking,
                                   char *err_buf);
uint32_t dpa_qosea_multi_caps_add(uint32_t ifh, uint32_t msg_ifh, uint32_t ea_intf_type, void *init_data,
                                  uint8_t *init_copy, uint32_t ma_caps, uint64_t pmaphd, const char *policy_name,
                                  const void *secondary, mbr_info *info, char *err_buf);
uint32_t qos_ea_process_init_data_multi_policy(const void *entry);
