// Reading the checkpoint tables back: the table walk that registration runs when a table already holds records,
// and the standby's initial-data and new-data handlers.
//
// PENDING RESTORE WORK: for now a record restore only checks the record's key and gives its object id back to
// its owner, so that later writes update the same objects instead of creating them twice. Copying the records'
// data back into the driver records (ports, DSP and coherent blocks, PD data, fault flags, restart records) and
// the standby data-sync syslog come with the restore work, which replaces optics_chkpt_ha_restore and
// optics_chkpt_restart_restore here.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "optics_chkpt.h"
#include "optics_core.h"

namespace {

// Each size is narrowed to uint16_t before every chkpt_iterate_next call, so neither constant may
// exceed 65535.
constexpr uint32_t kRestartBufSz = OPTICS_CHKPT_RESTART_SHMEM_DATA_SZ;
constexpr uint32_t kHaBufSz = OPTICS_CHKPT_HA_PD_DATA_SZ;

}  // namespace

extern "C" {

// Key decode and bound checks, then the object id to its owner. copy: the caller asked for the data too.
int optics_chkpt_ha_restore(uint32_t key, uint64_t objid, const void *data, int copy) {
  (void)data;
  // HA key layout: type in bits 31-24, card 23-19, controller 18-15, port 14-8, subport 7-4; the
  // low four bits are not looked at. Example: low 24 bits 0x108530 give card 2 (0x100000),
  // controller 1 (0x8000), port 5 (0x500) and subport 3 (0x30).
  uint32_t type = key >> 24;
  uint32_t card = (key >> 19) & 0x1f, ctrl = (key >> 15) & 0xf, port = (key >> 8) & 0x7f, sub = (key >> 4) & 0xf;
  const char *name = optics_chkpt_ha_type_str(type);
  // The five-bit card field can hold up to 31, so it is bounded before it serves as an index. PD
  // data is exempt because no card lookup is made for it below.
  if (type != HA_TYPE_PD_DATA && card >= OPTICS_MAX_CARDS) {
    OPTICS_TRACE_ERROR("Objid %lu Type %d, %s, Idx %d, Ctrl %d, Port %d, Subport %d: Idx > max(%d). ERR",
                       (unsigned long)objid, (int)type, name, (int)card, (int)ctrl, (int)port, (int)sub,
                       OPTICS_MAX_CARDS);
    return OPTICS_EINVAL;
  }
  // The types whose object id lives in a port context. Only for these is the port field checked
  // and looked up; a new per-port type has to be added here, or p stays null and its case stores
  // nothing.
  bool port_type = type == HA_TYPE_PORT || type == HA_TYPE_PORT_HW_STS || type == HA_TYPE_DSP_CFG ||
                   type == HA_TYPE_COH_CFG || type == HA_TYPE_FEC_ENABLED;
  if (port_type && port >= OPTICS_MAX_PORTS) {
    OPTICS_TRACE_ERROR("Objid %lu, Type %d, %s, Idx %d, Ctrl %d, Port %d, Subport %d: port > max(%d). ERR",
                       (unsigned long)objid, (int)type, name, (int)card, (int)ctrl, (int)port, (int)sub,
                       OPTICS_MAX_PORTS);
    return OPTICS_EINVAL;
  }
  // Either lookup may give null. The cases below then skip the store, and the record still ends
  // with return 0, so a missing context does not count as an error.
  Optics_Ctrl_ctx *c = type == HA_TYPE_PD_DATA ? nullptr : optics_ctrl_by_idx((int)card, ctrl);
  optics_ctx *p = port_type ? optics_port_by_idx((int)card, ctrl, port) : nullptr;
  switch (type) {
    case HA_TYPE_CTRLR:
      if (c) c->chkpt_ctrl_objid = objid;
      break;
    case HA_TYPE_PORT:
      if (p) p->chkpt_port_objid = objid;
      break;
    case HA_TYPE_PORT_HW_STS:
      if (p) p->chkpt_hw_sts_objid = objid;
      break;
    // Both types store into the same controller field, so the record handled last decides the id
    // kept there.
    case HA_TYPE_SUBPORT:
    case HA_TYPE_PORT_PRESENCE:
      if (c) c->chkpt_presence_objid = objid;
      break;
    case HA_TYPE_DSP_CFG:
      if (p) p->chkpt_dsp_cfg_objid = objid;
      break;
    case HA_TYPE_COH_CFG:
      if (p) p->chkpt_coh_cfg_objid = objid;
      break;
    case HA_TYPE_FEC_ENABLED:
      // The four-bit subport field can reach 15 and indexes chkpt_fec_objid, so it is checked
      // here, in the one case that uses it as an index.
      if (sub >= OPTICS_CHKPT_MAX_SUBPORT) {
        OPTICS_TRACE_ERROR("Objid %lu, HA FEC Idx %d, Ctrl %d, Port %d, Subport %d: subport > max(%d). ERR",
                           (unsigned long)objid, (int)card, (int)ctrl, (int)port, (int)sub, OPTICS_CHKPT_MAX_SUBPORT);
        return OPTICS_EINVAL;
      }
      if (p) p->chkpt_fec_objid[sub] = objid;
      break;
    // PD data and types without a case end here: no id is stored and the result is 0.
    default:
      break;
  }
  OPTICS_TRACE("Restored! Objid %lu, Type %d, %s, Idx %d, Ctrl %d, Port %d, Subport %d, copy data %d",
               (unsigned long)objid, (int)type, name, (int)card, (int)ctrl, (int)port, (int)sub, copy);
  return 0;
}

// Restart-table counterpart of optics_chkpt_ha_restore, with the same contract: 0 when the key is
// accepted, OPTICS_EINVAL when an index is out of range, and an object id of 0 overwrites the
// stored one. The owners here are records in the card's restart slice.
int optics_chkpt_restart_restore(uint32_t key, uint64_t objid, const void *data, int copy) {
  (void)data;
  // The restart key is split differently from the HA key: type in bits 31-25, card 24-20,
  // controller 19-16, instance 15-9, alarm 8-0. Example: low 25 bits 0x210A07 give card 2
  // (0x200000), controller 1 (0x10000), instance 5 (0xA00) and alarm 7.
  uint32_t type = key >> 25;
  uint32_t card = (key >> 20) & 0x1f, ctrl = (key >> 16) & 0xf, inst = (key >> 9) & 0x7f, alarm = key & 0x1ff;
  const char *name = optics_chkpt_restart_type_str(type);
  if (card >= OPTICS_MAX_CARDS) {
    OPTICS_TRACE_ERROR("Type %d, %s, Idx %d, Ctrl %d, inst %d, alarm %d: Idx > max(%d). ERR", (int)type, name,
                       (int)card, (int)ctrl, (int)inst, (int)alarm, OPTICS_MAX_CARDS);
    return OPTICS_EINVAL;
  }
  optics_card_ctx *c = optics_card_by_idx((int)card);
  // Null when the card has no context or its context has no slice; ids are then dropped without an
  // error.
  optics_restart_card_slice *slice = c ? c->restart_slice : nullptr;
  switch (type) {
    case RESTART_TYPE_PFM_ALARM:
      // What inst counts depends on the type: ports here, PHYs in the next case, each with its own
      // limits. When both values are out of range, the trace names the instance.
      if (inst >= OPTICS_MAX_PORTS || alarm >= OPTICS_MAX_FAULTS) {
        OPTICS_TRACE_ERROR("Type %d, %s, Idx %d, Ctrl %d, inst %d, alarm %d: %s > max(%d). ERR", (int)type, name,
                           (int)card, (int)ctrl, (int)inst, (int)alarm, inst >= OPTICS_MAX_PORTS ? "inst" : "alarm",
                           inst >= OPTICS_MAX_PORTS ? OPTICS_MAX_PORTS : OPTICS_MAX_FAULTS);
        return OPTICS_EINVAL;
      }
      if (slice) slice->port_alarm_flags[ctrl][inst][alarm].chkpt_objid = objid;
      break;
    case RESTART_TYPE_PFM_PHY_ALARM:
      if (inst >= OPTICS_MAX_PHYS || alarm >= OPTICS_MAX_PHY_FAULTS) {
        OPTICS_TRACE_ERROR("Type %d, %s, Idx %d, Ctrl %d, inst %d, alarm %d: %s > max(%d). ERR", (int)type, name,
                           (int)card, (int)ctrl, (int)inst, (int)alarm,
                           inst >= OPTICS_MAX_PHYS ? "PHY inst" : "PHY alarm",
                           inst >= OPTICS_MAX_PHYS ? OPTICS_MAX_PHYS : OPTICS_MAX_PHY_FAULTS);
        return OPTICS_EINVAL;
      }
      if (slice) slice->phy_alarm_flags[ctrl][inst][alarm].chkpt_objid = objid;
      break;
    case RESTART_TYPE_SHMEM_DATA:
      if (inst >= OPTICS_MAX_PORTS) {
        OPTICS_TRACE_ERROR("Type %d, %s, Idx %d, Ctrl %d, inst %d, alarm %d: inst > max(%d). ERR", (int)type, name,
                           (int)card, (int)ctrl, (int)inst, (int)alarm, OPTICS_MAX_PORTS);
        return OPTICS_EINVAL;
      }
      if (slice) slice->port_restart[ctrl][inst].chkpt_objid = objid;
      break;
    // One record per card, so the instance and alarm fields are neither used nor checked.
    case RESTART_TYPE_CARD_DATA:
      if (slice) slice->card_restart.chkpt_objid = objid;
      break;
    default:
      break;
  }
  OPTICS_TRACE("Restored! Objid %lu, Type %d, %s, Idx %d, Ctrl %d, inst %d, alarm %d, copy data %d",
               (unsigned long)objid, (int)type, name, (int)card, (int)ctrl, (int)inst, (int)alarm, copy);
  return 0;
}

// Walks one table and hands each record to the restore function of that table. The argument must
// be the address of chkpt_ha_tbl or chkpt_restart_tbl, since the table is recognised by pointer,
// not by handle value. On failure a non-zero handle is unregistered and set to 0 in the caller's
// variable, which optics_chkpt_ndt_cb later reads as "no table yet".
int optics_chkpt_restore_table(chkpt_handle_t *handle) {
  if (!handle) return OPTICS_EINVAL;
  optics_driver_ctx *d = optics_get_driver_ctx();
  bool ha = handle == &chkpt_ha_tbl;
  bool restart = handle == &chkpt_restart_tbl;
  uint32_t result = 0;
  if (ha) {
    OPTICS_TRACE("Reading from HA table");
  } else if (restart) {
    OPTICS_TRACE("Reading from Restart table");
  } else {
    OPTICS_TRACE_ERROR("Reading from Unknown(%ld) table", (long)*handle);
    result = OPTICS_EINVAL;
  }
  if (result == 0) {
    // Data is asked for on the standby, and on other roles only when the restart flag is set.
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
        // Set again on each pass, because the call takes its address and may change it.
        uint16_t len = (uint16_t)bufsz;
        loop_rc = chkpt_iterate_next(it, &key, &objid, buf.data(), &len);
        // An object id of 0 with return code 0 is the normal end of the table; a non-zero code
        // ends the walk and becomes the result.
        if (loop_rc != 0 || objid == 0) break;
        if (len > bufsz) continue;  // longer than any record of this table: not ours
        // The return codes are not collected: a record with a bad key is traced by its restore
        // function and the walk goes on to the next one.
        if (ha)
          optics_chkpt_ha_restore(key, objid, buf.data(), copy);
        else
          optics_chkpt_restart_restore(key, objid, buf.data(), copy);
      }
      // Reached after every successful start, even when the walk failed, so the iterator is closed
      // in both cases. The walk's error wins over the one from closing.
      uint32_t end_rc = chkpt_iterate_end(it);
      result = loop_rc != 0 ? loop_rc : end_rc;
    }
  }
  OPTICS_TRACE("chkpt restore done. rc 0x%x:%s", result, cerr_strerror(result));
  if (result != 0 && *handle != 0) {
    chkpt_unregister(*handle);
    *handle = 0;
  }
  return (int)result;
}

// Initial-data handler: stores the handle for the named table, then reads the whole table through
// it. A failed read ends the process, so a return to the caller means that the table was read, the
// transfer was complete or the table was unknown.
int optics_chkpt_idt_cb(uint32_t table, uint32_t value, chkpt_handle_t handle) {
  // The AND is all ones only when both words are 0xffffffff; together with a zero handle this
  // marks the end of the initial transfer.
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
  // The handle must already be in the global: the restore tells the tables apart by the slot's
  // address and reads the handle through it.
  int rc = optics_chkpt_restore_table(slot);
  if (rc != 0) {
    // The process manager restarts the standby, and the transfer starts again.
    OPTICS_TRACE_ERROR("Failed to synchronize data on the standby - restarting.  Error: %d - %s", rc,
                       cerr_strerror((uint32_t)rc));
    exit(1);
  }
  return 0;
}

// New-data handler: applies one saved or deleted record through the same restore functions as the
// table walk, after checking its length.
int optics_chkpt_ndt_cb(chkpt_ndt_info_t *info) {
  if (!info) return OPTICS_EINVAL;
  // With no handle for the table yet, the message's own handle starts a full table read instead,
  // and this record is not applied separately.
  if (info->op != CHKPT_NDT_OP_OTHER &&
      ((info->table == OPTICS_CHKPT_TBL_RESTART && chkpt_restart_tbl == 0) ||
       (info->table == OPTICS_CHKPT_TBL_HA && chkpt_ha_tbl == 0))) {
    OPTICS_TRACE("NDT before IDT. tblname %d. op %d.  Treat as IDT", (int)info->table, (int)info->op);
    optics_chkpt_idt_cb(info->table, info->value, info->handle);
    return 0;
  }
  // Other operations are ignored with 0, and so is a save or delete without data.
  if ((info->op != CHKPT_NDT_OP_SAVE && info->op != CHKPT_NDT_OP_DELETE) || !info->data) return 0;
  int rc = 0;
  // A delete passes object id 0, so the restore function clears the id that the owner held.
  uint64_t objid = info->op == CHKPT_NDT_OP_SAVE ? info->objid : 0;
  if (info->table == OPTICS_CHKPT_TBL_HA) {
    uint32_t type = info->key >> 24;
    uint32_t size = optics_chkpt_ha_rec_size(type);
    // Size 0 means the type has no known record size. Otherwise the length must match exactly; a
    // shorter or longer record is refused before its key is used.
    if (size == 0) {
      OPTICS_TRACE_ERROR("Type %d, key 0x%x, len %d", (int)type, info->key, (int)info->len);
      rc = OPTICS_EINVAL;
    } else if (info->len != size) {
      OPTICS_TRACE_ERROR("Type %d, %s, Subport %d, port %d. Expects data sz %d, actual sz %d. ERR", (int)type,
                         optics_chkpt_ha_type_str(type), (int)((info->key >> 4) & 0xf), (int)((info->key >> 8) & 0x7f),
                         (int)size, (int)info->len);
      rc = OPTICS_EINVAL;
    } else {
      rc = optics_chkpt_ha_restore(info->key, objid, info->data, 1);
    }
  } else if (info->table == OPTICS_CHKPT_TBL_RESTART) {
    uint32_t type = info->key >> 25;
    uint32_t size = optics_chkpt_restart_rec_size(type);
    // Same length rule as for the HA table, with the type taken from bit 25 up.
    if (size == 0) {
      rc = OPTICS_EINVAL;
    } else if (info->len != size) {
      OPTICS_TRACE_ERROR("Type %d, %s, Idx %d, Ctrl %d, inst %d, alarm %d: Expects data sz %d, actual sz %d. ERR",
                         (int)type, optics_chkpt_restart_type_str(type), (int)((info->key >> 20) & 0x1f),
                         (int)((info->key >> 16) & 0xf), (int)((info->key >> 9) & 0x7f), (int)(info->key & 0x1ff),
                         (int)size, (int)info->len);
      rc = OPTICS_EINVAL;
    } else {
      rc = optics_chkpt_restart_restore(info->key, objid, info->data, 1);
    }
  }
  OPTICS_TRACE("NDT. tblname %d. op %d. DONE with rc 0x%x", (int)info->table, (int)info->op, (uint32_t)rc);
  return rc;
}

}  // extern "C"
