// Reading the checkpoint tables back: the table walk that registration runs when a table already holds records,
// the standby's initial-data and new-data handlers, and the record restores that copy a record's data back into
// the driver records (copy flag 1) or only give its object id back to its owner (copy flag 0).
//
// Records are outside input to the standby: keys are checked against the records' limits, a PORT record whose
// interface count exceeds the handle array is skipped, PD data is copied only inside the platform buffer, and a
// pointer value carried by a record is never used as an address.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/syslog/syslog.h"
#include "optics_coh_records.h"
#include "optics_core.h"
#include "optics_ha.h"
#include "optics_notify.h"
#include "optics_syslog_catalogue.h"

namespace {

// Each size is the table walk's read buffer for one table. The restores copy a whole record type
// out of that buffer whatever length was read, so the buffer must be at least as large as the
// biggest record of its table.
constexpr uint32_t kRestartBufSz = OPTICS_CHKPT_RESTART_SHMEM_DATA_SZ;
constexpr uint32_t kHaBufSz = OPTICS_CHKPT_HA_PD_DATA_SZ;

// A record as its type lays it out; records arrive unaligned, so they are copied out first.
template <class Rec>
Rec record_of(const void *data) {
  // Reads the full size of Rec and has no way to see how many bytes the caller holds. The table
  // walk covers this by zero-filling the rest of its buffer, the notification path by demanding an
  // exact length. Rec must be trivially copyable for the memcpy to be valid.
  Rec r;
  memcpy(&r, data, sizeof r);
  return r;
}

// Where a decoded HA key points.
struct HaKey {
  uint64_t objid;
  uint32_t type, card, ctrl, port, sub;
  const char *name;
};

// p may be null when the key names a port with no context. The port fields are then printed as 0,
// so the record still leaves a trace.
void trace_restored_port(const HaKey &k, const optics_ctx *p, int copy) {
  OPTICS_TRACE("Objid %lu, Type %d, %s, Idx %d, Ctrl %d, Port %d, Subport %d: Restored. State %d, Speed %d, BO %d, "
               "type %d, if_speed %d, ifh_count %d, inuse speed %d, port_mode %d, op_type %d copy data %d",
               (unsigned long)k.objid, (int)k.type, k.name, (int)k.card, (int)k.ctrl, (int)k.port, (int)k.sub,
               p ? (int)p->state : 0, p ? (int)p->speed : 0, p ? (int)p->bo_type : 0, p ? (int)p->optics_type : 0,
               p ? (int)p->if_speed : 0, p ? (int)p->ifh_count : 0, p ? (int)p->inuse_speed : 0,
               p ? (int)p->port_mode : 0, p ? (int)p->op_type : 0, copy);
}

// PORT: a state change is announced to the local clients, then the port's fields come back. The record's two
// platform-layer speeds stay in the record (the standby operations read them there) and its media-type batch is
// a handle of the writing process, so it is left NULL.
void restore_port(const HaKey &k, optics_ctx *p, const optics_chkpt_ha_port_rec &r) {
  // State is not assigned like the fields below: a difference is turned into an event and handed
  // to port_event. A record with an unchanged state raises no event and notifies nobody, so
  // repeated records for the same port stay quiet.
  if (r.state != p->state) {
    (void)port_event(p, optics_port_restore_event(r.state));
    // Presence comes from the record's state, not from a comparison of old and new presence. A
    // move between two states that both count as present is therefore announced as an insertion as
    // well.
    const bool present = OPTICS_STATE_IS_PRESENT(r.state);
    OPTICS_TRACE("Objid %lu, Type %d, %s, Idx %d, Ctrl %d, Port %d, Subport %d.  Notify clients of optics %s",
                 (unsigned long)k.objid, (int)k.type, k.name, (int)k.card, (int)k.ctrl, (int)k.port, (int)k.sub,
                 present ? "insertion" : "removal");
    optics_notify_clients(optics_get_driver_ctx()->instance, k.port, k.ctrl, 0, present ? 1 : 0, 0, nullptr);
  }
  p->speed = r.speed;
  p->bo_type = r.bo_type;
  p->optics_type = r.optics_type;
  p->optics_type_word = r.optics_type_word;
  // One byte less than the array is copied and the last byte is set by hand, so the string ends
  // inside the array even if the record carries no terminator.
  memcpy(p->optics_type_str, r.optics_type_str, OPTICS_TYPE_STR_SIZE - 1);
  p->optics_type_str[OPTICS_TYPE_STR_SIZE - 1] = '\0';
  p->if_speed = r.if_speed;
  p->is_coherent_optics = r.is_coherent_optics;
  p->ifh_count = r.ifh_count;
  // The count sets the copy length, so it must already be within the handle array;
  // optics_chkpt_ha_restore checks that before calling here. A count of 3 overwrites three handles
  // and leaves the later entries as they were, and a zeroed record copies none.
  memcpy(p->ifhandles, r.ifhandles, r.ifh_count * sizeof p->ifhandles[0]);
  p->inuse_speed = r.inuse_speed;
  p->optics_type_ext = r.optics_type_ext;
  p->speed_override_valid = r.speed_override_valid;
  p->speed_override = r.speed_override;
  p->port_mode = r.port_mode;
  p->media_type = r.media_type;
  p->media_type_word = r.media_type_word;
  p->media_type_sysdb_batch = nullptr;
  p->fw_download_state = r.fw_download_state;
  memcpy(p->hw_info, r.hw_info, sizeof p->hw_info);
  memcpy(p->hw_info2, r.hw_info2, sizeof p->hw_info2);
  p->op_type = r.op_type;
  p->breakout_in_progress = r.breakout_in_progress;
  p->unknown_type = r.unknown_type;
}

// Releases the nested block first, because its only pointer lives in the struct being freed.
// Clearing dsp_cfg makes a second delete a no-op and lets a later record allocate afresh.
void free_dsp(optics_ctx *p) {
  if (p->dsp_cfg == nullptr) return;
  free(p->dsp_cfg->coh_block);
  free(p->dsp_cfg);
  p->dsp_cfg = nullptr;
}

// DSP CFG: the record's block pointer only says whether the writer had a coherent block; ours is allocated or
// reused, never taken from the record.
int restore_dsp(optics_ctx *p, const uint8_t *data) {
  // The zeroed allocation matters: coh_block is read a few lines down, and on a first record it
  // must come out as null rather than as leftover memory.
  if (p->dsp_cfg == nullptr) {
    p->dsp_cfg = static_cast<optics_dsp_cfg *>(calloc(1, sizeof(optics_dsp_cfg)));
    if (p->dsp_cfg == nullptr) return CERR_POSIX_ENOMEM;
  }
  const auto *rec = reinterpret_cast<const optics_chkpt_ha_dsp_cfg_rec *>(data);
  // Our block pointer has to be saved before the struct copy, which overwrites coh_block with the
  // writer's pointer value. Without this the block would leak and the field would hold an address
  // from another process.
  void *own = p->dsp_cfg->coh_block;
  uint64_t marker = 0;
  memcpy(&marker, rec->dsp_cfg + offsetof(optics_dsp_cfg, coh_block), sizeof marker);
  memcpy(p->dsp_cfg, rec->dsp_cfg, OPTICS_CHKPT_DSP_CFG_SZ);
  // The writer had no coherent block, so ours is released too. On a first record own is null and
  // free does nothing.
  if (marker == 0) {
    free(own);
    p->dsp_cfg->coh_block = nullptr;
    return 0;
  }
  void *blk = own != nullptr ? own : calloc(1, OPTICS_DSP_COH_BLOCK_SIZE);
  // Stored before the null check on purpose: if the allocation failed, the field becomes null
  // instead of keeping the writer's address that the struct copy left there.
  p->dsp_cfg->coh_block = blk;
  if (blk == nullptr) return CERR_POSIX_ENOMEM;
  memcpy(blk, rec->coh_block, OPTICS_DSP_COH_BLOCK_SIZE);
  return 0;
}

int restore_coh(optics_ctx *p, const uint8_t *data) {
  // The config is allocated on the first record and overwritten in place by later ones, so the
  // pointer stays the same until a delete frees it. If the allocation fails, coh_cfg remains null
  // and nothing is copied.
  if (p->coh_cfg == nullptr) {
    p->coh_cfg = static_cast<optics_coh_cfg *>(calloc(1, sizeof(optics_coh_cfg)));
    if (p->coh_cfg == nullptr) return CERR_POSIX_ENOMEM;
  }
  memcpy(p->coh_cfg, data + OPTICS_CHKPT_HA_HDR_SZ, OPTICS_CHKPT_COH_CFG_SZ);
  return 0;
}

void restore_pd_data(const HaKey &k, uint32_t key, const uint8_t *data) {
  optics_driver_ctx *d = optics_get_driver_ctx();
  // The low byte of the key is the chunk number, 0 to 255, and gives the place in the platform
  // buffer: chunk 3 starts at 3 * PD_DATA_SZ. The product is computed in 64 bits so that it cannot
  // wrap before the bound check.
  const uint32_t chunk = key & 0xffu;
  const uint64_t start = (uint64_t)chunk * PD_DATA_SZ;
  if (d->pd_shmem == nullptr || start >= d->pd_shmem_size) {
    OPTICS_TRACE_ERROR("Objid %lu, HA PA DATA Idx %d, copy_start %d, pd_shmem_size %d. replicated data is out of "
                       "bound",
                       (unsigned long)k.objid, (int)chunk, (int)start, (int)d->pd_shmem_size);
    return;
  }
  // The check above guarantees start is below the size, so this subtraction cannot wrap and left
  // is at least 1. The final chunk may be cut short: with 10 bytes left, only 10 are copied.
  const uint64_t left = d->pd_shmem_size - start;
  memcpy(static_cast<uint8_t *>(d->pd_shmem) + start, data + OPTICS_CHKPT_HA_HDR_SZ,
         left < PD_DATA_SZ ? left : PD_DATA_SZ);
  // Chunk 0 passed the bound check, so the buffer holds at least one byte and b[0] needs no test.
  // The next three bytes are tested one by one, since the buffer may be shorter than four.
  if (chunk == 0) {
    const uint8_t *b = static_cast<const uint8_t *>(d->pd_shmem);
    OPTICS_TRACE("Idx %d: 0x%02x 0x%02x 0x%02x 0x%02x. key 0x%x", (int)chunk, b[0],
                 d->pd_shmem_size > 1 ? b[1] : 0, d->pd_shmem_size > 2 ? b[2] : 0, d->pd_shmem_size > 3 ? b[3] : 0,
                 key);
  }
}

// Shared by the port and PHY alarms. The object id is taken in both modes, while declared and
// timestamp change only with copy. The caller must have cleared copy when data is null, as no
// check is made here.
void restore_alarm(optics_pfm_alarm_flag &flag, uint64_t objid, const void *data, int copy) {
  flag.chkpt_objid = objid;
  if (!copy) return;
  const auto r = record_of<optics_chkpt_restart_alarm_rec>(data);
  flag.declared = r.declared;
  flag.timestamp = r.timestamp;
}

// A saved record is restored as it came; a deleted one as an all-zero record of its type with object id 0 (the
// notification's own bytes are not the record's any more).
int restore_or_delete(const chkpt_ndt_info_t *info, uint32_t type, uint32_t size, const char *name,
                      int (*restore)(uint32_t, uint64_t, const void *, int)) {
  // Any operation other than save is handled as a delete, so the caller has to filter out the rest
  // first. The key is passed on in both cases and picks the same owner.
  if (info->op == CHKPT_NDT_OP_SAVE) return restore(info->key, info->objid, info->data, 1);
  // size is the record size of this type, so the restore can read a whole record from the zeros.
  // With copy set those zeros reach the owner: a deleted alarm ends with object id, declared and
  // timestamp all 0.
  void *zero = calloc(1, size);
  if (zero == nullptr) {
    OPTICS_TRACE_ERROR("Type %d, %s, No mem alloc for delete", (int)type, name);
    return CERR_POSIX_ENOMEM;
  }
  const int rc = restore(info->key, 0, zero, 1);
  free(zero);
  return rc;
}

}  // namespace

extern "C" {

void optics_chkpt_sync_failed(int code, const char *text) {
  eqo_errmsg(eqo_msg_rec_optics_standby_data_sync_getfn(), OPTICS_SYSLOG_ERR, code, text ? text : "");
}

// Key decode and bound checks, then the object id to its owner and, with copy, the record's data.
int optics_chkpt_ha_restore(uint32_t key, uint64_t objid, const void *data, int copy) {
  // Type is in bits 24 to 31, card in 19 to 23, ctrl in 15 to 18, port in 8 to 14 and sub in 4 to
  // 7. Key 0x02090530 decodes to type 2, card 1, ctrl 2, port 5, sub 3.
  HaKey k{objid, key >> 24, (key >> 19) & 0x1f, (key >> 15) & 0xf, (key >> 8) & 0x7f, (key >> 4) & 0xf, nullptr};
  k.name = optics_chkpt_ha_type_str(k.type);
  // PD data is exempt because its record belongs to no card: restore_pd_data uses only the low
  // byte of the key and makes its own bound check.
  if (k.type != HA_TYPE_PD_DATA && k.card >= OPTICS_MAX_CARDS) {
    OPTICS_TRACE_ERROR("Objid %lu Type %d, %s, Idx %d, Ctrl %d, Port %d, Subport %d: Idx > max(%d). ERR",
                       (unsigned long)objid, (int)k.type, k.name, (int)k.card, (int)k.ctrl, (int)k.port, (int)k.sub,
                       OPTICS_MAX_CARDS);
    return CERR_POSIX_EINVAL;
  }
  // Only these types have their port number checked and looked up. For the others p stays null, so
  // a new type that works on a port must be added here as well as to the switch.
  bool port_type = k.type == HA_TYPE_PORT || k.type == HA_TYPE_PORT_HW_STS || k.type == HA_TYPE_DSP_CFG ||
                   k.type == HA_TYPE_COH_CFG || k.type == HA_TYPE_FEC_ENABLED;
  if (port_type && k.port >= OPTICS_MAX_PORTS) {
    OPTICS_TRACE_ERROR("Objid %lu, Type %d, %s, Idx %d, Ctrl %d, Port %d, Subport %d: port > max(%d). ERR",
                       (unsigned long)objid, (int)k.type, k.name, (int)k.card, (int)k.ctrl, (int)k.port, (int)k.sub,
                       OPTICS_MAX_PORTS);
    return CERR_POSIX_EINVAL;
  }
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  // Without data the call falls back to returning the object id only. The cases below can then
  // test copy alone before they read bytes.
  copy = copy && bytes != nullptr;
  // Either lookup result may be null, which is why the cases test c and p before use. A record
  // whose owner is not found is skipped and the call still returns 0.
  Optics_Ctrl_ctx *c = k.type == HA_TYPE_PD_DATA ? nullptr : optics_ctrl_by_idx((int)k.card, k.ctrl);
  optics_ctx *p = port_type ? optics_port_by_idx((int)k.card, k.ctrl, k.port) : nullptr;
  int rc = 0;
  switch (k.type) {
    case HA_TYPE_CTRLR:
      if (c) {
        c->chkpt_ctrl_objid = objid;
        if (copy) c->present = record_of<optics_chkpt_ha_ctrl_rec>(bytes).present;
      }
      break;
    case HA_TYPE_PORT: {
      // Without copy an empty record stands in. Its count is 0, so it passes the limit check and
      // only the object id is taken.
      const auto r = copy ? record_of<optics_chkpt_ha_port_rec>(bytes) : optics_chkpt_ha_port_rec{};
      if (r.ifh_count > OPTICS_MAX_IFH) {
        // Later loops run over ifh_count: a count beyond the handle array is refused whole.
        OPTICS_TRACE_ERROR("Objid %lu, Type %d, %s, Idx %d, Ctrl %d, Port %d, Subport %d: ifh_count %d > max(%d). "
                           "Skipped",
                           (unsigned long)objid, (int)k.type, k.name, (int)k.card, (int)k.ctrl, (int)k.port,
                           (int)k.sub, (int)r.ifh_count, OPTICS_MAX_IFH);
        return CERR_POSIX_EINVAL;
      }
      if (p) {
        p->chkpt_port_objid = objid;
        if (copy) restore_port(k, p, r);
      }
      trace_restored_port(k, p, copy);
      break;
    }
    case HA_TYPE_PORT_HW_STS:
      // Only the object id is kept for this type; the record's data is not read here, even with
      // copy set.
      if (p) p->chkpt_hw_sts_objid = objid;
      break;
    // Both types keep their object id in the same controller field, and their data is not read
    // here.
    case HA_TYPE_SUBPORT:
    case HA_TYPE_PORT_PRESENCE:
      if (c) c->chkpt_presence_objid = objid;
      break;
    case HA_TYPE_DSP_CFG:
      if (p) {
        p->chkpt_dsp_cfg_objid = objid;
        // Object id 0 is what the delete path passes in. It must be tested before copy, because a
        // delete also arrives with copy set and would otherwise build a config from the zeroed
        // record instead of freeing it.
        if (objid == 0)
          free_dsp(p);
        else if (copy)
          rc = restore_dsp(p, bytes);
      }
      break;
    case HA_TYPE_COH_CFG:
      if (p) {
        p->chkpt_coh_cfg_objid = objid;
        if (objid == 0) {
          free(p->coh_cfg);
          p->coh_cfg = nullptr;
        } else if (copy) {
          rc = restore_coh(p, bytes);
        }
      }
      break;
    case HA_TYPE_FEC_ENABLED:
      // sub has four bits and can reach 15, and this is the one case that uses it as an array
      // index, so its limit is checked here and not with the common checks.
      if (k.sub >= OPTICS_CHKPT_MAX_SUBPORT) {
        OPTICS_TRACE_ERROR("Objid %lu, HA FEC Idx %d, Ctrl %d, Port %d, Subport %d: subport > max(%d). ERR",
                           (unsigned long)objid, (int)k.card, (int)k.ctrl, (int)k.port, (int)k.sub,
                           OPTICS_CHKPT_MAX_SUBPORT);
        return CERR_POSIX_EINVAL;
      }
      if (p) p->chkpt_fec_objid[k.sub] = objid;
      break;
    case HA_TYPE_PD_DATA:
      if (copy) restore_pd_data(k, key, bytes);
      break;
    default:
      break;
  }
  // Only the DSP and coherent config restores can set rc, when an allocation fails. The owner
  // already has the record's object id by then.
  if (rc != 0) OPTICS_TRACE_ERROR("Objid %lu, Type %d, %s: no memory for the restored record", (unsigned long)objid,
                                  (int)k.type, k.name);
  OPTICS_TRACE("Restored! Objid %lu, Type %d, %s, Idx %d, Ctrl %d, Port %d, Subport %d, copy data %d",
               (unsigned long)objid, (int)k.type, k.name, (int)k.card, (int)k.ctrl, (int)k.port, (int)k.sub, copy);
  return rc;
}

// The restart table's counterpart of optics_chkpt_ha_restore: it decodes the key, checks each
// index before using it, then fills the card's restart slice. If the card or its slice does not
// exist, nothing is stored and the call returns 0.
int optics_chkpt_restart_restore(uint32_t key, uint64_t objid, const void *data, int copy) {
  // The layout differs from the HA key: type from bit 25 up, card in 20 to 24, ctrl in 16 to 19,
  // inst in 9 to 15, alarm in 0 to 8. Key 0x02110a07 decodes to type 1, card 1, ctrl 1, inst 5,
  // alarm 7.
  uint32_t type = key >> 25;
  uint32_t card = (key >> 20) & 0x1f, ctrl = (key >> 16) & 0xf, inst = (key >> 9) & 0x7f, alarm = key & 0x1ff;
  const char *name = optics_chkpt_restart_type_str(type);
  if (card >= OPTICS_MAX_CARDS) {
    OPTICS_TRACE_ERROR("Type %d, %s, Idx %d, Ctrl %d, inst %d, alarm %d: Idx > max(%d). ERR", (int)type, name,
                       (int)card, (int)ctrl, (int)inst, (int)alarm, OPTICS_MAX_CARDS);
    return CERR_POSIX_EINVAL;
  }
  copy = copy && data != nullptr;
  optics_card_ctx *c = optics_card_by_idx((int)card);
  optics_restart_card_slice *slice = c ? c->restart_slice : nullptr;
  switch (type) {
    case RESTART_TYPE_PFM_ALARM:
      // The masks alone allow inst up to 127 and alarm up to 511, so both need checking against
      // the array limits before they index port_alarm_flags.
      if (inst >= OPTICS_MAX_PORTS || alarm >= OPTICS_MAX_FAULTS) {
        OPTICS_TRACE_ERROR("Type %d, %s, Idx %d, Ctrl %d, inst %d, alarm %d: %s > max(%d). ERR", (int)type, name,
                           (int)card, (int)ctrl, (int)inst, (int)alarm, inst >= OPTICS_MAX_PORTS ? "inst" : "alarm",
                           inst >= OPTICS_MAX_PORTS ? OPTICS_MAX_PORTS : OPTICS_MAX_FAULTS);
        return CERR_POSIX_EINVAL;
      }
      if (slice) {
        optics_pfm_alarm_flag &f = slice->port_alarm_flags[ctrl][inst][alarm];
        restore_alarm(f, objid, data, copy);
        OPTICS_TRACE("Card %d Ctrl %d Port %d Alarm %d Declared %d Timestamp 0x%lx copy data %d", (int)card,
                     (int)ctrl, (int)inst, (int)alarm, (int)f.declared, (unsigned long)f.timestamp, copy);
      }
      break;
    case RESTART_TYPE_PFM_PHY_ALARM:
      // Here inst is a PHY number, not a port, so both values are held to the PHY limits.
      if (inst >= OPTICS_MAX_PHYS || alarm >= OPTICS_MAX_PHY_FAULTS) {
        OPTICS_TRACE_ERROR("Type %d, %s, Idx %d, Ctrl %d, inst %d, alarm %d: %s > max(%d). ERR", (int)type, name,
                           (int)card, (int)ctrl, (int)inst, (int)alarm,
                           inst >= OPTICS_MAX_PHYS ? "PHY inst" : "PHY alarm",
                           inst >= OPTICS_MAX_PHYS ? OPTICS_MAX_PHYS : OPTICS_MAX_PHY_FAULTS);
        return CERR_POSIX_EINVAL;
      }
      if (slice) {
        optics_pfm_alarm_flag &f = slice->phy_alarm_flags[ctrl][inst][alarm];
        restore_alarm(f, objid, data, copy);
        OPTICS_TRACE("Card %d Ctrl %d PHY %d Alarm %d Declared %d Timestamp 0x%lx, copy data %d", (int)card,
                     (int)ctrl, (int)inst, (int)alarm, (int)f.declared, (unsigned long)f.timestamp, copy);
      }
      break;
    case RESTART_TYPE_SHMEM_DATA:
      if (inst >= OPTICS_MAX_PORTS) {
        OPTICS_TRACE_ERROR("Type %d, %s, Idx %d, Ctrl %d, inst %d, alarm %d: inst > max(%d). ERR", (int)type, name,
                           (int)card, (int)ctrl, (int)inst, (int)alarm, OPTICS_MAX_PORTS);
        return CERR_POSIX_EINVAL;
      }
      if (slice) {
        optics_port_restart_rec &pr = slice->port_restart[ctrl][inst];
        pr.chkpt_objid = objid;
        if (copy) {
          const auto r = record_of<optics_chkpt_restart_shmem_rec>(data);
          memcpy(pr.shmem_data, r.shmem_data, sizeof pr.shmem_data);
          pr.transceiver_disable = r.transceiver_disable;
          pr.old_speed = r.old_speed;
          pr.new_speed = r.new_speed;
          pr.power_budget_granted = r.power_budget_granted;
        }
        OPTICS_TRACE("Card %d Ctrl %d Port %d Transceiver Disable %d old_speed %d new_speed %d, copy data %d",
                     (int)card, (int)ctrl, (int)inst, (int)pr.transceiver_disable, (int)pr.old_speed,
                     (int)pr.new_speed, copy);
      }
      break;
    // There is one such record per card, so ctrl, inst and alarm from the key serve only the
    // traces.
    case RESTART_TYPE_CARD_DATA:
      if (slice) {
        optics_card_restart_rec &cr = slice->card_restart;
        cr.chkpt_objid = objid;
        if (copy) {
          const auto r = record_of<optics_chkpt_restart_card_rec>(data);
          cr.fips_post_config_applied = r.fips_post_config_applied;
          cr.default_phy_mode = r.default_phy_mode;
        }
        OPTICS_TRACE("Card %d fips_post_config_applied %d default_phy_mode %d, copy data %d", (int)card,
                     (int)cr.fips_post_config_applied, (int)cr.default_phy_mode, copy);
      }
      break;
    default:
      break;
  }
  OPTICS_TRACE("Restored! Objid %lu, Type %d, %s, Idx %d, Ctrl %d, inst %d, alarm %d, copy data %d",
               (unsigned long)objid, (int)type, name, (int)card, (int)ctrl, (int)inst, (int)alarm, copy);
  return 0;
}

// Walks every record of one table and hands each to the matching restore. On failure the handle is
// unregistered and set to 0, so the caller must not go on using a copy of it.
int optics_chkpt_restore_table(chkpt_handle_t *handle) {
  if (!handle) return CERR_POSIX_EINVAL;
  optics_driver_ctx *d = optics_get_driver_ctx();
  // The table is recognised by the address of its global handle, not by the handle's value.
  // Passing a pointer to a local copy counts as an unknown table and ends in the failure path
  // below.
  bool ha = handle == &chkpt_ha_tbl;
  bool restart = handle == &chkpt_restart_tbl;
  uint32_t result = 0;
  if (ha) {
    OPTICS_TRACE("Reading from HA table");
  } else if (restart) {
    OPTICS_TRACE("Reading from Restart table");
  } else {
    OPTICS_TRACE_ERROR("Reading from Unknown(%ld) table", (long)*handle);
    result = CERR_POSIX_EINVAL;
  }
  if (result == 0) {
    // A standby takes the data in full. In any other role the data is copied only when
    // restart_flag is set; otherwise the walk just gives object ids back and the live values stay
    // untouched.
    int copy = d->ha_role == OPTICS_HA_ROLE_STANDBY ? 1 : (d->restart_flag ? 1 : 0);
    uint32_t bufsz = ha ? kHaBufSz : kRestartBufSz;
    std::vector<uint8_t> buf(bufsz);
    chkpt_iter_t it = 0;
    result = chkpt_iterate_start(*handle, &it);
    if (result != 0) {
      OPTICS_TRACE_ERROR("chkpt_iterate_start(): RC 0x%x: %s", result, cerr_strerror(result));
    } else {
      uint32_t loop_rc = 0;
      for (;;) {
        uint32_t key = 0;
        uint64_t objid = 0;
        // len goes in as the buffer's capacity and comes back as the record's length, so it must
        // be set again on each round. Otherwise a short record would shrink the room offered to
        // the next one.
        uint16_t len = (uint16_t)bufsz;
        loop_rc = chkpt_iterate_next(it, &key, &objid, buf.data(), &len);
        // Object id 0 with no error marks the end of the table.
        if (loop_rc != 0 || objid == 0) break;
        // This test also protects the memset below, where bufsz - len would wrap to a huge count.
        if (len > bufsz) continue;  // longer than any record of this table: not ours
        memset(buf.data() + len, 0, bufsz - len);  // a short record must not read the previous one's bytes
        // The restores' return codes are not used: a refused record is traced by the restore
        // itself, and the walk carries on with the next one.
        if (ha)
          optics_chkpt_ha_restore(key, objid, buf.data(), copy);
        else
          optics_chkpt_restart_restore(key, objid, buf.data(), copy);
      }
      // The iterator is closed even when reading failed, and the read error takes precedence over
      // the one from closing.
      uint32_t end_rc = chkpt_iterate_end(it);
      result = loop_rc != 0 ? loop_rc : end_rc;
    }
  }
  OPTICS_TRACE("chkpt restore done. rc 0x%x:%s", result, cerr_strerror(result));
  // Zeroing the handle matters beyond cleanup: optics_chkpt_ndt_cb takes a zero global handle to
  // mean that the table has not been read yet.
  if (result != 0 && *handle != 0) {
    chkpt_unregister(*handle);
    *handle = 0;
  }
  return (int)result;
}

int optics_chkpt_idt_cb(uint32_t table, uint32_t value, chkpt_handle_t handle) {
  // The AND equals all ones only if table and value are both all ones. Together with a zero handle
  // that is the end-of-transfer call, which carries no table to read.
  if ((table & value) == 0xffffffffu && handle == 0) {
    OPTICS_TRACE("IDT complete. rc 0x%x", 0u);
    return 0;
  }
  chkpt_handle_t *slot;
  if (table == OPTICS_CHKPT_TBL_RESTART) {
    OPTICS_TRACE("IDT for Restart Table");
    slot = &chkpt_restart_tbl;
  } else if (table == OPTICS_CHKPT_TBL_HA) {
    OPTICS_TRACE("IDT for HA Table");
    slot = &chkpt_ha_tbl;
  } else {
    OPTICS_TRACE_ERROR("IDT for Unknown Table. %d", (int)table);
    return 0;
  }
  *slot = handle;
  // The slot must hold the new handle before this call, which reads it through the pointer and
  // identifies the table by the slot's address. On success the handle stays there for later
  // notifications.
  int rc = optics_chkpt_restore_table(slot);
  if (rc != 0) {
    // The process manager restarts the standby, and the transfer starts again.
    optics_chkpt_sync_failed(rc, cerr_strerror((uint32_t)rc));
    exit(1);
  }
  return 0;
}

int optics_chkpt_ndt_cb(chkpt_ndt_info_t *info) {
  if (!info) return CERR_POSIX_EINVAL;
  // The whole table is read through the handle the notification brings, so its own record is not
  // applied separately. The result needs no check, because optics_chkpt_idt_cb exits the process
  // when the restore fails.
  if (info->op != CHKPT_NDT_OP_OTHER &&
      ((info->table == OPTICS_CHKPT_TBL_RESTART && chkpt_restart_tbl == 0) ||
       (info->table == OPTICS_CHKPT_TBL_HA && chkpt_ha_tbl == 0))) {
    OPTICS_TRACE("NDT before IDT. tblname %d. op %d.  Treat as IDT", (int)info->table, (int)info->op);
    optics_chkpt_idt_cb(info->table, info->value, info->handle);
    return 0;
  }
  if ((info->op != CHKPT_NDT_OP_SAVE && info->op != CHKPT_NDT_OP_DELETE) || !info->data) return 0;
  int rc = 0;
  if (info->table == OPTICS_CHKPT_TBL_HA) {
    uint32_t type = info->key >> 24;
    uint32_t size = optics_chkpt_ha_rec_size(type);
    // A size of 0 means the type has no known record. The size and length checks come before the
    // restore because it copies a full record without knowing the length received.
    if (size == 0) {
      OPTICS_TRACE_ERROR("Type %d, key 0x%x, len %d", (int)type, info->key, (int)info->len);
      rc = CERR_POSIX_EINVAL;
    } else if (info->len != size) {
      OPTICS_TRACE_ERROR("Type %d, %s, Subport %d, port %d. Expects data sz %d, actual sz %d. ERR", (int)type,
                         optics_chkpt_ha_type_str(type), (int)((info->key >> 4) & 0xf), (int)((info->key >> 8) & 0x7f),
                         (int)size, (int)info->len);
      rc = CERR_POSIX_EINVAL;
    } else {
      rc = restore_or_delete(info, type, size, optics_chkpt_ha_type_str(type), optics_chkpt_ha_restore);
    }
  } else if (info->table == OPTICS_CHKPT_TBL_RESTART) {
    // The restart type starts one bit higher than the HA type. Key 0x02000000 is type 2 in the HA
    // table but type 1 here, so the two decodes must not be swapped.
    uint32_t type = info->key >> 25;
    uint32_t size = optics_chkpt_restart_rec_size(type);
    if (size == 0) {
      rc = CERR_POSIX_EINVAL;
    } else if (info->len != size) {
      OPTICS_TRACE_ERROR("Type %d, %s, Idx %d, Ctrl %d, inst %d, alarm %d: Expects data sz %d, actual sz %d. ERR",
                         (int)type, optics_chkpt_restart_type_str(type), (int)((info->key >> 20) & 0x1f),
                         (int)((info->key >> 16) & 0xf), (int)((info->key >> 9) & 0x7f), (int)(info->key & 0x1ff),
                         (int)size, (int)info->len);
      rc = CERR_POSIX_EINVAL;
    } else {
      rc = restore_or_delete(info, type, size, optics_chkpt_restart_type_str(type), optics_chkpt_restart_restore);
    }
  }
  // A notification for neither table reaches this point with rc still 0 and nothing restored.
  OPTICS_TRACE("NDT. tblname %d. op %d. DONE with rc 0x%x", (int)info->table, (int)info->op, (uint32_t)rc);
  return rc;
}

}  // extern "C"
