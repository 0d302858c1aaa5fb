// Checkpoint tables of the optics manager: registration, the record writers and the readers of the standby port
// operations. Records are built in their own zeroed buffers, one per call, so writers share nothing but the
// owners' object ids. An owner keeps an object id as soon as its create succeeded, even when the save after it
// failed: the next write then updates that object instead of creating its key a second time.
#include "optics_ha.h"

#include <bitset>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hostos/cerr/cerr.h"
#include "hostos/clock/clock.h"
#include "optics_coh_records.h"
#include "optics_core.h"
#include "optics_faults.h"

// A handle of 0 means the table is not registered; the writers then return 0 without writing,
// while the readers report an error.
chkpt_handle_t chkpt_restart_tbl = 0;
chkpt_handle_t chkpt_ha_tbl = 0;
// Set at the end of a full registration and makes further optics_chkpt_init calls return at once.
int chkpt_init_done = 0;

namespace {

// The size is both the length written by a save and the exact length a read must bring back.
struct TypeInfo {
  const char *name;
  uint32_t size;
};

// Indexed directly by record type, so the rows must stay in the order of the HA type values and
// reach up to HA_TYPE_MAX.
constexpr TypeInfo kHaTypes[] = {
    {"HA TYPE CTRLR", OPTICS_CHKPT_HA_CTRLR_SZ},
    {"HA TYPE PORT", OPTICS_CHKPT_HA_PORT_SZ},
    {"HA TYPE PORT HW STS", OPTICS_CHKPT_HA_PORT_HW_STS_SZ},
    {"HA TYPE SUBPORT", OPTICS_CHKPT_HA_SUBPORT_SZ},
    {"HA TYPE DSP CFG", OPTICS_CHKPT_HA_DSP_CFG_SZ},
    {"HA TYPE COH CFG", OPTICS_CHKPT_HA_COH_CFG_SZ},
    {"HA TYPE PORT PRESENCE", OPTICS_CHKPT_HA_PORT_PRESENCE_SZ},
    {"HA TYPE FEC ENABLED", OPTICS_CHKPT_HA_FEC_ENABLED_SZ},
    {"HA TYPE PD DATA", OPTICS_CHKPT_HA_PD_DATA_SZ},
};

// Indexed by restart type in the same way, up to RESTART_TYPE_MAX.
constexpr TypeInfo kRestartTypes[] = {
    {"RESTART TYPE PFM ALARM", OPTICS_CHKPT_RESTART_PFM_ALARM_SZ},
    {"RESTART TYPE PFM PHY ALARM", OPTICS_CHKPT_RESTART_PFM_PHY_ALARM_SZ},
    {"RESTART TYPE SHMEM DATA", OPTICS_CHKPT_RESTART_SHMEM_DATA_SZ},
    {"RESTART TYPE CARD DATA", OPTICS_CHKPT_RESTART_CARD_DATA_SZ},
};

// The type sits in the top byte as in the other HA keys, but the low byte holds the chunk index.
constexpr uint32_t kPdKeyType = (uint32_t)HA_TYPE_PD_DATA << 24;

optics_driver_ctx *drv() { return optics_get_driver_ctx(); }

// An instance with a valid number gets the replicated setup and the HA table; one without keeps
// only a local restart table.
bool numbered() { return drv()->instance_valid != 0; }

// Both conditions are needed: a table handle alone does not let a manager write unless its role is
// active.
bool ha_active() { return chkpt_ha_tbl != 0 && drv()->ha_role == OPTICS_HA_ROLE_ACTIVE; }

// For traces only: any role other than standby reads as Active.
const char *role_name() { return drv()->ha_role == OPTICS_HA_ROLE_STANDBY ? "Standby" : "Active"; }

// Card index, controller index and slot of a port's or a controller's place in the records.
struct Place {
  uint32_t card = 0;
  uint32_t slot = 0;
  uint32_t ctrl = 0;
};

// A controller without a card is filed under card 0, slot 0. The keys use the card index; the slot
// goes to the platform calls and the traces.
Place place_of(const Optics_Ctrl_ctx *ctrl) {
  Place p;
  p.ctrl = ctrl->idx;
  if (ctrl->card) {
    p.card = ctrl->card->idx;
    p.slot = ctrl->card->slot;
  }
  return p;
}

// The controller is required because a port's place in the records is worked out from it.
bool port_ok(const optics_ctx *port) { return port && port->controller; }

// The ports saved inside the calling thread's open port batch, by (card, controller, port).
using PortBits = std::bitset<(size_t)OPTICS_MAX_CARDS * OPTICS_MAX_CTRL * OPTICS_MAX_PORTS>;
// depth counts nested begins, and marked collects ports until the outermost end. One bit per port
// means that repeated saves inside a batch lead to a single write.
struct PortBatch {
  uint32_t depth = 0;
  PortBits marked;
};
// Each thread has its own batch, so an open batch on one thread does not delay the saves of
// another.
thread_local PortBatch t_port_batch;

// The indexes are narrowed to 8 bits here. An objid of 0 tells optics_chkpt_ha_save that the
// object still has to be created.
void fill_ha_hdr(optics_chkpt_ha_hdr *h, uint32_t type, const Place &p, uint32_t port, uint32_t subport,
                 uint64_t objid) {
  h->type = type;
  h->idx = (uint8_t)p.card;
  h->ctrl = (uint8_t)p.ctrl;
  h->port = (uint8_t)port;
  h->subport = (uint8_t)subport;
  h->objid = objid;
}

// Platform data has its own key form because its chunk index uses all 8 bits of idx, while the
// ordinary key has room for only 5.
uint32_t ha_key_of(const optics_chkpt_ha_hdr *h) {
  if (h->type == HA_TYPE_PD_DATA) return optics_chkpt_pd_key(h->idx);
  return optics_chkpt_ha_key(h->type, h->idx, h->ctrl, h->port, h->subport);
}

// Owner of a port-address reader's record: NULL (and 22) for an address or port outside the records.
optics_ctx *reader_port(uint64_t port_addr, uint32_t port) {
  // The low 32 bits carry the card and the high 32 bits the controller: 0x0000000200000001 is
  // controller 2 on card 1.
  uint32_t card = (uint32_t)(port_addr & 0xffffffffu);
  uint32_t ctrl = (uint32_t)(port_addr >> 32);
  // The range test runs on the unsigned values, before the card is cast to int for the lookup.
  if (card >= OPTICS_MAX_CARDS || ctrl >= OPTICS_MAX_CTRL || port >= OPTICS_MAX_PORTS) return nullptr;
  return optics_port_by_idx((int)card, ctrl, port);
}

// Reads one HA record and checks that what came back is a whole record of the expected type for this owner:
// whatever the table holds, the caller gets either that record or an error.
int ha_read(uint64_t objid, uint32_t type, uint32_t expect_key, void *buf, const char *who) {
  // The type is used as an index unchecked, so callers must pass a valid one, and buf must have
  // room for the full record of that type.
  uint32_t size = kHaTypes[type].size;
  // Goes in as the expected size and is compared after the call with the length that came back.
  uint16_t len = (uint16_t)size;
  uint32_t rc = chkpt_get(chkpt_ha_tbl, objid, 0, buf, &len);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("%s: chkpt_get() failed. rc 0x%x. %s", who, rc, cerr_strerror(rc));
    return (int)rc;
  }
  const optics_chkpt_ha_hdr *h = static_cast<const optics_chkpt_ha_hdr *>(buf);
  // The key is rebuilt from the header that was read, so a record stored under this object id but
  // belonging to another port or controller is refused as well.
  if (len != size || h->type != type || ha_key_of(h) != expect_key) {
    OPTICS_TRACE_ERROR("%s: Type %d, %s. Expects data sz %u, actual sz %u, key 0x%x. ERR", who, (int)type,
                       kHaTypes[type].name, size, (unsigned)len, expect_key);
    // A refused record is wiped, so a caller that overlooks the error finds zeros and not another
    // owner's data.
    memset(buf, 0, size);
    return CERR_POSIX_EINVAL;
  }
  return 0;
}

}  // namespace

// A fault flag's change reaches the checkpoint through the core's faults, which sit below this code.
extern "C" void optics_chkpt_wire_hooks(void) { optics_faults_set_chkpt_writer(optics_chkpt_save_pfm_alarm); }

extern "C" {

// From the top: type from bit 24, card 5 bits, controller 4, port 7, subport 4, and four low bits
// left at 0. Type 1, card 2, controller 3, port 4, subport 0 gives 0x01118400. The masks cut
// silently, so port 128 would share the key of port 0; callers must keep indexes in range.
uint32_t optics_chkpt_ha_key(uint32_t type, uint32_t card, uint32_t ctrl, uint32_t port, uint32_t subport) {
  return type << 24 | (card & 0x1f) << 19 | (ctrl & 0xf) << 15 | (port & 0x7f) << 8 | (subport & 0xf) << 4;
}

// Only 256 chunks can be told apart: chunk 256 would get the key of chunk 0, which is why
// optics_chkpt_save_pd_data limits the total size first.
uint32_t optics_chkpt_pd_key(uint32_t chunk) { return kPdKeyType | (chunk & 0xff); }

// A layout of its own: type from bit 25, card 5 bits, controller 4, instance 7 and alarm 9. Type
// 1, card 0, controller 1, instance 3, alarm 5 gives 0x02010605.
uint32_t optics_chkpt_restart_key(uint32_t type, uint32_t card, uint32_t ctrl, uint32_t inst, uint32_t alarm) {
  return type << 25 | (card & 0x1f) << 20 | (ctrl & 0xf) << 16 | (inst & 0x7f) << 9 | (alarm & 0x1ff);
}

// The bound test comes before the table access, so a type taken from a bad record can be traced
// without reading past the table.
const char *optics_chkpt_ha_type_str(uint32_t type) {
  return type <= HA_TYPE_MAX ? kHaTypes[type].name : "INVALID HA TYPE";
}

const char *optics_chkpt_restart_type_str(uint32_t type) {
  return type <= RESTART_TYPE_MAX ? kRestartTypes[type].name : "INVALID RESTART TYPE";
}

// 0 stands for an unknown type.
uint32_t optics_chkpt_ha_rec_size(uint32_t type) { return type <= HA_TYPE_MAX ? kHaTypes[type].size : 0; }

uint32_t optics_chkpt_restart_rec_size(uint32_t type) {
  return type <= RESTART_TYPE_MAX ? kRestartTypes[type].size : 0;
}

// ---- registration ----

int optics_chkpt_register_table(uint32_t table, uint32_t size_value, chkpt_handle_t *handle) {
  chkpt_tbldesc_t desc;
  chkpt_tbldesc_init(&desc);
  desc.table = table;
  desc.persistent = 1;
  // Both tables are registered with the platform data record's size as their limit, so no record
  // type may grow beyond it without changing this line.
  desc.max_record_size = OPTICS_CHKPT_HA_PD_DATA_SZ;
  desc.by_key = 1;
  desc.multi_record = 1;
  // Without an instance number the table is not shared beyond this node.
  desc.local_only = numbered() ? 0 : 1;
  int existing = 0;
  chkpt_handle_t h = 0;
  uint32_t rc = chkpt_register(&desc, size_value, &existing, &h);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("chkpt_register() failed. rc 0x%x", rc);
    return (int)rc;
  }
  *handle = h;
  // The handle is stored before this call because the restore works on it. A table that already
  // existed may hold records from an earlier run, so its restore result becomes the result of the
  // registration.
  if (existing) return optics_chkpt_restore_table(handle);
  return 0;
}

namespace {

// Standby: handler registration of one table, retried while the service is not ready.
int register_handlers(uint32_t table, const char *tname, const char *fatal_text) {
  // Blocks the caller for as long as the service answers that it is not ready; there is no limit
  // on the number of tries. Any other error ends the loop and is returned.
  for (;;) {
    uint32_t rc = chkpt_register_tbl_handlers(table, 2, optics_chkpt_idt_cb, optics_chkpt_ndt_cb);
    if (rc == 0) {
      OPTICS_TRACE("%s Table: role_standby=%s chkpt_register_tbl_handlers Success", tname, role_name());
      return 0;
    }
    if (rc != CERR_CHKPT_NOT_READY) {
      OPTICS_TRACE_ERROR("%s", fatal_text);
      return (int)rc;
    }
    OPTICS_TRACE_ERROR("%s Table: role_standby=%s chkpt_register_tbl_handlers Returned %d:%s", tname, role_name(),
                       (int)rc, cerr_strerror(rc));
    hostos_sleep_ms(OPTICS_CHKPT_RETRY_MS);
  }
}

}  // namespace

// Sets up the checkpoint client first and then branches on the role: a standby installs handlers,
// while any other role goes active and registers its tables. It can be called again after a
// failure, because tables that already have a handle are skipped.
int optics_chkpt_init(void) {
  if (chkpt_init_done) {
    OPTICS_TRACE("chkpt_init() - already init");
    return 0;
  }
  optics_driver_ctx *d = drv();
  bool num = numbered();
  chkpt_appdesc_t app;
  chkpt_appdesc_init(&app);
  // The instance number decides the whole setup: replication, mode and synchronisation change
  // together, and the two replication callbacks are set only for a numbered instance.
  app.replicated = num ? 1 : 0;
  app.mode = num ? 3 : 1;
  app.sync_mode = num ? 2 : 0;
  if (num) {
    app.idt_cb = optics_chkpt_idt_cb;
    app.ndt_cb = optics_chkpt_ndt_cb;
  }
  snprintf(app.translator, sizeof app.translator, "%s", "no_translator");
  app.component = 0x188a;
  snprintf(app.app_name, sizeof app.app_name, "optics_driver_%d", (int)d->instance);
  OPTICS_TRACE("chkpt_init() - Init as %s", role_name());

  uint32_t rc = chkpt_init(0, &app);
  // Already initialised counts as success, so a repeated call, such as the one after a switch from
  // standby to active, gets past this point.
  if (rc != 0 && rc != CERR_CHKPT_ALREADY_INITIALISED) {
    OPTICS_TRACE_ERROR("chkpt_init() failed. rc 0x%x. %s", rc, cerr_strerror(rc));
    return (int)rc;
  }
  OPTICS_TRACE("chkpt_init()  rc 0x%x. %s", rc, cerr_strerror(rc));

  // A standby installs callbacks instead of registering the tables, restart table first; if that
  // fails, the HA table is not tried.
  if (d->ha_role == OPTICS_HA_ROLE_STANDBY) {
    // chkpt_init_done stays clear: the next call after a switch to active runs the full registration.
    if (int r = register_handlers(OPTICS_CHKPT_TBL_RESTART, "Restart",
                                  "Restart Table: chkpt_register_tbl_handlers. Fatal"))
      return r;
    if (int r = register_handlers(OPTICS_CHKPT_TBL_HA, "HA", "HA TAble: chkpt_register_tbl_handlers. Fatal"))
      return r;
    return 0;
  }

  // pending keeps a failure that does not stop the sequence, and registered notes whether this
  // call brought up a table; the two are weighed against each other at the end.
  int pending = 0;
  bool registered = false;
  rc = chkpt_go_primary_active();
  if (rc != 0) {
    OPTICS_TRACE_ERROR("chkpt_init() - go active failed. rx 0x%x", rc);
    // Not fatal yet: the tables are still tried, and success there lets the initialisation
    // complete.
    pending = (int)rc;
  } else {
    OPTICS_TRACE("chkpt_init() - went active");
  }
  // The handle test lets a repeated call register only what is still missing.
  if (chkpt_restart_tbl == 0) {
    int r = optics_chkpt_register_table(OPTICS_CHKPT_TBL_RESTART, OPTICS_CHKPT_RESTART_SIZE_VALUE,
                                        &chkpt_restart_tbl);
    if (r != 0) {
      OPTICS_TRACE_ERROR("Failed to register restart table. rc 0x%x", (uint32_t)r);
      pending = r;
    } else {
      registered = true;
    }
  }
  // Only a numbered instance has an HA table. Its failure returns at once with chkpt_init_done
  // clear, while a restart handle obtained above is kept for the next attempt.
  if (num && chkpt_ha_tbl == 0) {
    int r = optics_chkpt_register_table(OPTICS_CHKPT_TBL_HA, OPTICS_CHKPT_HA_SIZE_VALUE, &chkpt_ha_tbl);
    if (r != 0) {
      OPTICS_TRACE_ERROR("Failed to register HA table. rc 0x%x", (uint32_t)r);
      return r;
    }
    registered = true;
  }
  // The pending code reaches the caller only when this call registered no table. If going active
  // fails while the handles are already set, the error is returned and chkpt_init_done stays
  // clear, so the call can be repeated.
  if (registered || pending == 0) {
    OPTICS_TRACE("chkpt_init() - init DONE");
    chkpt_init_done = 1;
    return 0;
  }
  return pending;
}

// Both tables are tried even when the first fails, and the handles are cleared either way. When
// both fail, the restart table's code is returned. chkpt_init_done is not touched, so a new
// registration first needs it cleared, as optics_chkpt_reset does.
int optics_chkpt_unregister(void) {
  int result = 0;
  if (chkpt_ha_tbl != 0) {
    uint32_t rc = chkpt_unregister(chkpt_ha_tbl);
    chkpt_ha_tbl = 0;
    OPTICS_TRACE("Unreg HA table. rc 0x%x", rc);
    if (rc) result = (int)rc;
  }
  if (chkpt_restart_tbl != 0) {
    uint32_t rc = chkpt_unregister(chkpt_restart_tbl);
    chkpt_restart_tbl = 0;
    OPTICS_TRACE("Unreg Restart table. rc 0x%x", rc);
    if (rc) result = (int)rc;
  }
  return result;
}

// Forgets the handles without telling the checkpoint service; use optics_chkpt_unregister first
// when the tables are to be given back.
void optics_chkpt_reset(void) {
  chkpt_restart_tbl = 0;
  chkpt_ha_tbl = 0;
  chkpt_init_done = 0;
}

// ---- HA writers ----

int optics_chkpt_ha_save(void *rec, int by_key) {
  // rec must start with the HA header and be a full record of the type named there, since its size
  // is looked up and not passed. With by_key 0 the object id in the header is used, and created
  // when it is 0; otherwise the record is saved under its key and the id plays no part.
  if (!rec) return CERR_POSIX_EINVAL;
  optics_chkpt_ha_hdr *h = static_cast<optics_chkpt_ha_hdr *>(rec);
  // Like every HA writer: nothing to write without the table or on a manager that is not active.
  if (!ha_active()) return 0;
  // Must come before the key and size are worked out, because the type indexes kHaTypes.
  if (h->type > HA_TYPE_MAX) {
    OPTICS_TRACE_ERROR("Unknown record type: %d", (int)h->type);
    return CERR_POSIX_EINVAL;
  }
  uint32_t key = ha_key_of(h);
  uint32_t size = kHaTypes[h->type].size;
  uint32_t rc;
  if (!by_key) {
    if (h->objid == 0) {
      uint64_t id = 0;
      rc = chkpt_create(chkpt_ha_tbl, key, &id);
      if (rc != 0) {
        h->objid = 0;
        OPTICS_TRACE_ERROR("chkpt_create() failed. rc 0x%x", rc);
        return (int)rc;
      }
      // The id goes back through the header, from which each owner copies it after the call,
      // whatever the save returns.
      h->objid = id;
      OPTICS_TRACE("chkpt_create(). Objid %lu. Type %d, %s, Idx %d, Ctrl %d, Port %d, Subport %d",
                   (unsigned long)id, (int)h->type, kHaTypes[h->type].name, h->idx, h->ctrl, h->port, h->subport);
    }
    rc = chkpt_save(chkpt_ha_tbl, h->objid, rec, size);
  } else {
    // Needs a record that already exists under this key; optics_chkpt_save_pd_data checks that
    // before choosing this way.
    rc = chkpt_save_bykey(chkpt_ha_tbl, key, rec, size);
  }
  if (rc != 0) OPTICS_TRACE_ERROR("chkpt_save() failed. rc 0x%x. Type %d, key 0x%x", rc, (int)h->type, key);
  return (int)rc;
}

// The pattern of the per-owner writers: zero a record, fill the header with the owner's object id,
// copy the fields, save, and keep the id. A missing owner is not an error but nothing to save.
int optics_chkpt_save_ctrl(Optics_Ctrl_ctx *ctrl) {
  optics_chkpt_ha_ctrl_rec rec;
  memset(&rec, 0, sizeof rec);
  if (!ctrl || !ha_active()) return 0;
  fill_ha_hdr(&rec.hdr, HA_TYPE_CTRLR, place_of(ctrl), 0, 0, ctrl->chkpt_ctrl_objid);
  rec.init_done = (uint8_t)ctrl->init_done;
  rec.present = (uint8_t)ctrl->present;
  int rc = optics_chkpt_ha_save(&rec, 0);
  // A failed create leaves 0 in the header; the test keeps that from being stored as an id.
  if (rec.hdr.objid != 0) ctrl->chkpt_ctrl_objid = rec.hdr.objid;
  return rc;
}

// Batches nest, and each begin needs its end on the same thread; until the outermost end, this
// thread's port saves are only marked.
void optics_chkpt_port_batch_begin(void) { ++t_port_batch.depth; }

void optics_chkpt_port_batch_end(void) {
  // The first test also stops an end without a begin from wrapping depth below 0. An inner end
  // only counts down.
  if (t_port_batch.depth == 0 || --t_port_batch.depth != 0) return;
  // Taken apart first: a port saved while the batch is written is written at once.
  const PortBits marked = t_port_batch.marked;
  t_port_batch.marked.reset();
  optics_driver_ctx *d = drv();
  // Ports are written in ascending order with the state they have now, not the state at the time
  // they were marked. Save errors are dropped here, as the callers were already given 0.
  for (size_t i = marked._Find_first(); i < marked.size(); i = marked._Find_next(i)) {
    // Undoes the index made when marking. With, say, 64 ports per controller and 16 controllers
    // per card, bit 1093 is port 5, and the remaining 17 splits into controller 1 on card 1.
    const size_t port = i % OPTICS_MAX_PORTS, ctrl = i / OPTICS_MAX_PORTS % OPTICS_MAX_CTRL,
                 card = i / OPTICS_MAX_PORTS / OPTICS_MAX_CTRL;
    (void)optics_chkpt_save_port(&d->card[card].controller[ctrl].optics[port]);
  }
}

// Gathers the port's state and two speeds from the platform layer into one record. Inside a batch
// it only marks the port, so a result of 0 does not mean that the record has been written.
int optics_chkpt_save_port(optics_ctx *port) {
  if (!port_ok(port)) return 0;
  optics_driver_ctx *d = drv();
  // The outside agents read the breakout flag whether or not a standby exists.
  if (d->ea_shmem && port->port < OPTICS_EA_SHMEM_SIZE) d->ea_shmem[port->port] = port->breakout_in_progress ? 1 : 0;
  if (!ha_active()) return 0;
  if (t_port_batch.depth != 0) {
    // Only a record of the driver's own arrays is marked: any other is written now.
    const Optics_Ctrl_ctx *c = port->controller;
    const optics_card_ctx *k = c->card;
    // The end of the batch finds the port again from its indexes alone, so they must lead back to
    // this very object. Each index is tested for range before it is used to form an address, and
    // each level is compared by pointer.
    if (k != nullptr && k->idx < OPTICS_MAX_CARDS && &d->card[k->idx] == k && c->idx < OPTICS_MAX_CTRL &&
        &k->controller[c->idx] == c && port->port < OPTICS_MAX_PORTS && &c->optics[port->port] == port) {
      // Numbers ports card by card, then controller by controller; optics_chkpt_port_batch_end
      // relies on exactly this order.
      t_port_batch.marked.set(((size_t)k->idx * OPTICS_MAX_CTRL + c->idx) * OPTICS_MAX_PORTS + port->port);
      return 0;
    }
  }
  auto rec = std::make_unique<optics_chkpt_ha_port_rec>();
  // Clears the padding too, so every byte that goes into the table has a defined value.
  memset(rec.get(), 0, sizeof *rec);
  Place p = place_of(port->controller);
  fill_ha_hdr(&rec->hdr, HA_TYPE_PORT, p, port->port, 0, port->chkpt_port_objid);
  OPTICS_TRACE("Ctrl %d, Port %d: Saving. State %d, Speed %d, BO %d, type %d, if_speed %d, ifh_count %d, "
               "inuse speed %d, port_mode %d, op_type %d",
               (int)p.ctrl, port->port, (int)port->state, (int)port->speed, (int)port->bo_type,
               (int)port->optics_type, (int)port->if_speed, port->ifh_count, (int)port->inuse_speed,
               (int)port->port_mode, (int)port->op_type);
  optics_pd_ctrl_id key = OPTICS_PD_KEY(p.ctrl, p.slot);
  uint32_t optics_speed = 0, default_speed = 0;
  // A platform may lack this operation. A missing or failing call is only traced and the port is
  // saved all the same; the speed then stays 0 unless the call wrote one.
  if (auto op = optics_pd_port_op_get_optics_speed(port->pd_port_ops)) {
    int rc = op(key, port->port, &optics_speed);
    if (rc != 0)
      OPTICS_TRACE_ERROR("0/%d/%d/%d: Saved FVT optics speed() return rc 0x%x", (int)p.slot, (int)p.ctrl, port->port,
                         (uint32_t)rc);
  } else {
    OPTICS_TRACE("0/%d/%d/%d: Saved FVT optics speed() is NULL", (int)p.slot, (int)p.ctrl, port->port);
  }
  if (auto op = optics_pd_port_op_get_default_speed(port->pd_port_ops)) {
    int rc = op(key, port->port, &default_speed);
    if (rc != 0)
      OPTICS_TRACE_ERROR("0/%d/%d/%d: Saved FVT optics_default_speed() return rc 0x%x", (int)p.slot, (int)p.ctrl,
                         port->port, (uint32_t)rc);
  } else {
    OPTICS_TRACE("0/%d/%d/%d: Saved FVT optics_default_speed() is NULL", (int)p.slot, (int)p.ctrl, port->port);
  }
  rec->state = port->state;
  rec->speed = port->speed;
  rec->bo_type = port->bo_type;
  rec->optics_type = port->optics_type;
  rec->optics_type_word = port->optics_type_word;
  // At most 63 characters, always terminated, whatever the record holds.
  size_t n = strnlen(port->optics_type_str, sizeof port->optics_type_str);
  if (n > sizeof rec->optics_type_str - 1) n = sizeof rec->optics_type_str - 1;
  memcpy(rec->optics_type_str, port->optics_type_str, n);
  rec->if_speed = port->if_speed;
  rec->is_coherent_optics = port->is_coherent_optics;
  // The clamp keeps the loop inside both handle arrays; entries beyond the count stay 0. The count
  // itself is saved as the port holds it.
  uint32_t count = port->ifh_count < OPTICS_MAX_IFH ? port->ifh_count : OPTICS_MAX_IFH;
  for (uint32_t i = 0; i < count; i++) rec->ifhandles[i] = port->ifhandles[i];
  rec->ifh_count = port->ifh_count;
  rec->inuse_speed = port->inuse_speed;
  rec->optics_type_ext = port->optics_type_ext;
  rec->speed_override_valid = port->speed_override_valid;
  rec->speed_override = port->speed_override;
  rec->port_mode = port->port_mode;
  rec->media_type = port->media_type;
  rec->media_type_word = port->media_type_word;
  // Saved as a bare address, which has meaning only in the process that wrote it; a reader
  // elsewhere must not follow it.
  rec->media_type_sysdb_batch = (uint64_t)(uintptr_t)port->media_type_sysdb_batch;
  rec->fw_download_state = optics_fw_download_state_get(port);
  memcpy(rec->hw_info, port->hw_info, sizeof rec->hw_info);
  memcpy(rec->hw_info2, port->hw_info2, sizeof rec->hw_info2);
  rec->pd_optics_speed = optics_speed;
  rec->pd_default_speed = default_speed;
  rec->op_type = port->op_type;
  rec->breakout_in_progress = port->breakout_in_progress;
  rec->unknown_type = (uint8_t)port->unknown_type;
  int rc = optics_chkpt_ha_save(rec.get(), 0);
  if (rec->hdr.objid != 0) port->chkpt_port_objid = rec->hdr.objid;
  return rc;
}

// The role is tested before the data, so a null hw_status is an error only on a manager that would
// really write.
int optics_chkpt_save_port_hw_sts(optics_ctx *port, const void *hw_status) {
  if (!port_ok(port) || !ha_active()) return 0;
  if (!hw_status) return CERR_POSIX_EINVAL;
  auto rec = std::make_unique<optics_chkpt_ha_hw_sts_rec>();
  memset(rec.get(), 0, sizeof *rec);
  fill_ha_hdr(&rec->hdr, HA_TYPE_PORT_HW_STS, place_of(port->controller), port->port, 0, port->chkpt_hw_sts_objid);
  // The length comes from the record, so hw_status must point to at least that many bytes.
  memcpy(rec->hw_status, hw_status, sizeof rec->hw_status);
  int rc = optics_chkpt_ha_save(rec.get(), 0);
  if (rec->hdr.objid != 0) port->chkpt_hw_sts_objid = rec->hdr.objid;
  return rc;
}

// A port without a coherent configuration has nothing to save, which counts as success.
int optics_chkpt_save_coh_cfg(optics_ctx *port) {
  if (!port_ok(port) || !ha_active() || !port->coh_cfg) return 0;
  optics_chkpt_ha_coh_cfg_rec rec;
  memset(&rec, 0, sizeof rec);
  fill_ha_hdr(&rec.hdr, HA_TYPE_COH_CFG, place_of(port->controller), port->port, 0, port->chkpt_coh_cfg_objid);
  memcpy(rec.coh_cfg, port->coh_cfg, sizeof rec.coh_cfg);
  int rc = optics_chkpt_ha_save(&rec, 0);
  if (rec.hdr.objid != 0) port->chkpt_coh_cfg_objid = rec.hdr.objid;
  return rc;
}

int optics_chkpt_save_dsp_cfg(optics_ctx *port) {
  if (!port_ok(port) || !ha_active() || !port->dsp_cfg) return 0;
  optics_chkpt_ha_dsp_cfg_rec rec;
  memset(&rec, 0, sizeof rec);
  fill_ha_hdr(&rec.hdr, HA_TYPE_DSP_CFG, place_of(port->controller), port->port, 0, port->chkpt_dsp_cfg_objid);
  memcpy(rec.dsp_cfg, port->dsp_cfg, sizeof rec.dsp_cfg);
  // The block lies behind a pointer, so copying dsp_cfg does not bring its content along. It gets
  // its own part of the record, which stays zero when the port has no block.
  if (port->dsp_cfg->coh_block) memcpy(rec.coh_block, port->dsp_cfg->coh_block, sizeof rec.coh_block);
  int rc = optics_chkpt_ha_save(&rec, 0);
  if (rec.hdr.objid != 0) port->chkpt_dsp_cfg_objid = rec.hdr.objid;
  return rc;
}

int optics_chkpt_save_port_presence(Optics_Ctrl_ctx *ctrl, const uint64_t presence[3]) {
  if (!ctrl || !ha_active()) return 0;
  if (!presence) return CERR_POSIX_EINVAL;
  optics_chkpt_ha_presence_rec rec;
  memset(&rec, 0, sizeof rec);
  // Presence belongs to the whole controller and is filed under port 0 and subport 0; the reader
  // must ask for the same key.
  fill_ha_hdr(&rec.hdr, HA_TYPE_PORT_PRESENCE, place_of(ctrl), 0, 0, ctrl->chkpt_presence_objid);
  memcpy(rec.presence, presence, sizeof rec.presence);
  int rc = optics_chkpt_ha_save(&rec, 0);
  if (rec.hdr.objid != 0) ctrl->chkpt_presence_objid = rec.hdr.objid;
  return rc;
}

// Every subport has a record and an object id of its own, so saving one leaves the others alone.
int optics_chkpt_save_fec_enabled(optics_ctx *port, uint8_t subport, uint8_t fec_enabled, const void *fec_data) {
  if (!port_ok(port) || !ha_active()) return 0;
  // Protects the access to chkpt_fec_objid below, so it has to stay ahead of the header being
  // filled.
  if (subport >= OPTICS_CHKPT_MAX_SUBPORT) {
    OPTICS_TRACE_ERROR("Port %d. Subport %d Invalid. Max subport %d. fec_enabled %d", port->port, subport,
                       OPTICS_CHKPT_MAX_SUBPORT, fec_enabled);
    return CERR_POSIX_EINVAL;
  }
  if (!fec_data) return CERR_POSIX_EINVAL;
  optics_chkpt_ha_fec_rec rec;
  memset(&rec, 0, sizeof rec);
  fill_ha_hdr(&rec.hdr, HA_TYPE_FEC_ENABLED, place_of(port->controller), port->port, subport,
              port->chkpt_fec_objid[subport]);
  rec.fec_enabled = fec_enabled;
  memcpy(rec.fec_data, fec_data, sizeof rec.fec_data);
  int rc = optics_chkpt_ha_save(&rec, 0);
  if (rec.hdr.objid != 0) port->chkpt_fec_objid[subport] = rec.hdr.objid;
  return rc;
}

// Cuts the platform's shared memory into records of PD_DATA_SZ bytes. A buffer two and a half
// times that size gives chunks 0, 1 and 2, the last one half filled and zero behind. The first
// error ends the loop, and chunks written before it remain in the table.
int optics_chkpt_save_pd_data(void) {
  if (!ha_active()) return 0;
  optics_driver_ctx *d = drv();
  const uint8_t *buf = static_cast<const uint8_t *>(d->pd_shmem);
  uint32_t total = d->pd_shmem_size;
  // A missing or empty buffer is traced but does not fail the caller.
  if (!buf || total == 0) {
    OPTICS_TRACE_ERROR("Bad Parameter. PD shmem %s, pd shmem sz %d", buf ? "NOT NULL" : "NULL", (int)total);
    return 0;
  }
  // The chunk index is 8 bits: a larger buffer would wrap onto chunk 0, so it is refused before anything is
  // written, and the chunks saved earlier stay as they are.
  if (total > OPTICS_CHKPT_PD_MAX_BYTES) {
    OPTICS_TRACE_ERROR("chkpt PD data refused. pd_mem_sz %u needs %u chunks, max %d", total,
                       (total + PD_DATA_SZ - 1) / PD_DATA_SZ, OPTICS_CHKPT_PD_MAX_CHUNKS);
    return CERR_POSIX_EINVAL;
  }
  // Allocated without exceptions, so lack of memory becomes an error code. One record is reused
  // for all chunks.
  std::unique_ptr<optics_chkpt_ha_pd_data_rec> rec(new (std::nothrow) optics_chkpt_ha_pd_data_rec);
  if (!rec) {
    OPTICS_TRACE_ERROR("FATAL! No mem alloc");
    return CERR_POSIX_ENOMEM;
  }
  memset(rec.get(), 0, sizeof *rec);
  rec->hdr.type = HA_TYPE_PD_DATA;
  uint32_t remaining = total, idx = 0, n = 0, key = 0;
  while (remaining > 0) {
    rec->hdr.idx = (uint8_t)idx;
    // A create for the previous chunk left its id in this shared header. Without the reset, a new
    // chunk would be saved into the previous chunk's object.
    rec->hdr.objid = 0;
    n = remaining < PD_DATA_SZ ? remaining : PD_DATA_SZ;
    // Only a short last chunk needs this: it removes the bytes of the chunk before it, which would
    // otherwise be saved behind the new data.
    if (n < PD_DATA_SZ) memset(rec->data, 0, sizeof rec->data);
    memcpy(rec->data, buf + (size_t)idx * PD_DATA_SZ, n);
    key = optics_chkpt_pd_key(idx);
    if (idx == 0)
      OPTICS_TRACE("shm_magic: 0x%02x 0x%02x 0x%02x 0x%02x. idx %d KEY 0x%x", rec->data[0], rec->data[1],
                   rec->data[2], rec->data[3], (int)idx, key);
    uint16_t size = 0;
    // No object ids are kept for chunks, so the table is asked instead: without a record the chunk
    // is created, and with one it is saved by key. Creating without asking would try to make an
    // existing key a second time.
    uint32_t rc = chkpt_getsize_bykey(chkpt_ha_tbl, key, &size);
    int src;
    if (rc == CERR_CHKPT_NO_RECORD) {
      src = optics_chkpt_ha_save(rec.get(), 0);
    } else if (rc == 0) {
      src = optics_chkpt_ha_save(rec.get(), 1);
    } else {
      OPTICS_TRACE_ERROR("chkpt PD data failed. rc 0x%x. idx %d, bytes left %d, memcpy_bytes %d.  "
                         "chkpt_getsize_bykey()",
                         rc, (int)idx, (int)remaining, (int)n);
      return (int)rc;
    }
    if (src != 0) {
      OPTICS_TRACE_ERROR("chkpt PD data failed. rc 0x%x. idx %d, bytes left %d, memcpy_bytes %d", (uint32_t)src,
                         (int)idx, (int)remaining, (int)n);
      return src;
    }
    // n is never larger than remaining, so this ends at exactly 0.
    remaining -= n;
    idx++;
  }
  OPTICS_TRACE("Saved %d records, PD_DATA_SZ %lu, pd_mem_sz %d, last memcpy_bytes %d, KEY 0x%x", (int)idx,
               (unsigned long)PD_DATA_SZ, (int)total, (int)n, key);
  return 0;
}

// ---- Restart writers ----

int optics_chkpt_restart_save(void *rec) {
  // The restart counterpart of optics_chkpt_ha_save, always by object id. It refuses only the
  // standby role and does not need the HA table, so an instance without a number saves restart
  // records too.
  if (!rec) return CERR_POSIX_EINVAL;
  optics_chkpt_restart_hdr *h = static_cast<optics_chkpt_restart_hdr *>(rec);
  // Tested before the table, so an attempt on a standby is traced; the type may still be invalid
  // here, which the name lookup allows for.
  if (drv()->ha_role == OPTICS_HA_ROLE_STANDBY) {
    OPTICS_TRACE("Cannot checkpoint on standby. Type %d: %s", (int)h->type, optics_chkpt_restart_type_str(h->type));
    return 0;
  }
  if (chkpt_restart_tbl == 0) return 0;
  if (h->type > RESTART_TYPE_MAX) {
    OPTICS_TRACE_ERROR("Unknown record type: %d", (int)h->type);
    return CERR_POSIX_EINVAL;
  }
  uint32_t key = optics_chkpt_restart_key(h->type, h->idx, h->ctrl, h->inst, h->alarm);
  if (h->objid == 0) {
    uint64_t id = 0;
    uint32_t rc = chkpt_create(chkpt_restart_tbl, key, &id);
    if (rc != 0) {
      h->objid = 0;
      OPTICS_TRACE_ERROR("chkpt_create() failed. rc 0x%x", rc);
      return (int)rc;
    }
    h->objid = id;
  }
  // The id is already in the header at this point, so the caller can keep it even when this save
  // fails.
  uint32_t rc = chkpt_save(chkpt_restart_tbl, h->objid, rec, kRestartTypes[h->type].size);
  if (rc != 0) OPTICS_TRACE_ERROR("chkpt_save() failed. rc 0x%x. Type %d, key 0x%x", rc, (int)h->type, key);
  return (int)rc;
}

int optics_chkpt_save_pfm_alarm(uint8_t card, uint8_t ctrl, uint32_t inst, uint32_t alarm,
                                optics_pfm_alarm_flag *flag, int port_alarm) {
  if (chkpt_restart_tbl == 0 || !flag) return 0;
  // Port and PHY alarms share one record layout and differ only in type and in the limits that
  // apply to inst and alarm.
  uint32_t type = port_alarm ? RESTART_TYPE_PFM_ALARM : RESTART_TYPE_PFM_PHY_ALARM;
  // Indexes beyond the key's fields would alias another record's key.
  uint32_t max_inst = port_alarm ? OPTICS_MAX_PORTS : OPTICS_MAX_PHYS;
  uint32_t max_alarm = port_alarm ? OPTICS_MAX_FAULTS : OPTICS_MAX_PHY_FAULTS;
  if (card >= OPTICS_MAX_CARDS || ctrl >= OPTICS_MAX_CTRL || inst >= max_inst || alarm >= max_alarm) {
    OPTICS_TRACE_ERROR("Type %d, %s, Idx %d, Ctrl %d, inst %d, alarm %d: out of range. ERR", (int)type,
                       kRestartTypes[type].name, card, ctrl, (int)inst, (int)alarm);
    return CERR_POSIX_EINVAL;
  }
  optics_chkpt_restart_alarm_rec rec;
  memset(&rec, 0, sizeof rec);
  rec.hdr.type = type;
  rec.hdr.idx = card;
  rec.hdr.ctrl = ctrl;
  rec.hdr.inst = inst;
  rec.hdr.alarm = alarm;
  // Each flag carries its own object id, so every alarm is a separate record that is updated in
  // place.
  rec.hdr.objid = flag->chkpt_objid;
  rec.declared = flag->declared;
  rec.timestamp = flag->timestamp;
  int rc = optics_chkpt_restart_save(&rec);
  if (rec.hdr.objid != 0) flag->chkpt_objid = rec.hdr.objid;
  return rc;
}

// Copies the port's restart record, which also keeps the object id; a port without one has nothing
// to save.
int optics_chkpt_save_port_restart_data(optics_ctx *port) {
  if (chkpt_restart_tbl == 0 || !port_ok(port) || !port->restart_rec) return 0;
  optics_port_restart_rec *rr = port->restart_rec;
  optics_chkpt_restart_shmem_rec rec;
  memset(&rec, 0, sizeof rec);
  Place p = place_of(port->controller);
  rec.hdr.type = RESTART_TYPE_SHMEM_DATA;
  rec.hdr.idx = (uint8_t)p.card;
  rec.hdr.ctrl = (uint8_t)p.ctrl;
  rec.hdr.inst = port->port;
  rec.hdr.objid = rr->chkpt_objid;
  memcpy(rec.shmem_data, rr->shmem_data, sizeof rec.shmem_data);
  rec.transceiver_disable = rr->transceiver_disable;
  rec.old_speed = rr->old_speed;
  rec.new_speed = rr->new_speed;
  rec.power_budget_granted = rr->power_budget_granted;
  int rc = optics_chkpt_restart_save(&rec);
  if (rec.hdr.objid != 0) rr->chkpt_objid = rec.hdr.objid;
  return rc;
}

// Changes the restart record first and then checkpoints it, so the saved copy has the new value.
// The result of the save is dropped, and a port without a restart record keeps nothing.
void optics_set_port_power_granted(optics_ctx *port, uint8_t granted) {
  if (port == nullptr || port->restart_rec == nullptr) return;
  port->restart_rec->power_budget_granted = granted;
  optics_chkpt_save_port_restart_data(port);
}

// One record per card: controller, instance and alarm stay 0 in the key.
int optics_chkpt_save_card_data(optics_card_ctx *card) {
  if (chkpt_restart_tbl == 0 || !card || !card->restart_slice) return 0;
  optics_card_restart_rec *cr = &card->restart_slice->card_restart;
  optics_chkpt_restart_card_rec rec;
  memset(&rec, 0, sizeof rec);
  rec.hdr.type = RESTART_TYPE_CARD_DATA;
  rec.hdr.idx = (uint8_t)card->idx;
  rec.hdr.objid = cr->chkpt_objid;
  rec.fips_post_config_applied = cr->fips_post_config_applied;
  rec.default_phy_mode = cr->default_phy_mode;
  int rc = optics_chkpt_restart_save(&rec);
  if (rec.hdr.objid != 0) cr->chkpt_objid = rec.hdr.objid;
  return rc;
}

// The id is passed by value, so the owner's copy stays set. The owner must clear it, or its next
// save goes to the deleted object instead of creating a new one.
int optics_chkpt_restart_delete(uint64_t objid) {
  if (chkpt_restart_tbl == 0) return 0;
  uint32_t rc = chkpt_delete(chkpt_restart_tbl, objid);
  if (rc != 0) OPTICS_TRACE_ERROR("CHKPT_DELETE() failed. rc 0x%x", rc);
  return (int)rc;
}

// ---- readers ----

namespace {

// One row per record kind a reader asks for: its type, where the record's object id is kept (a port member, a
// per-subport port member, or a controller member; exactly one is set), and the reader's name for traces.
struct HaGetter {
  uint32_t type;
  uint64_t optics_ctx::*port_objid;
  uint64_t (optics_ctx::*subport_objids)[OPTICS_CHKPT_MAX_SUBPORT];
  uint64_t Optics_Ctrl_ctx::*ctrl_objid;
  bool needs_module;  // the record exists only while a module is in the cage
  const char *name;
};

enum HaGetterRow { kGetPortHwSts, kGetPort, kGetPortPresence, kGetFecEnabled };
// Picked by HaGetterRow, so rows and enumerators must stay in the same order.
constexpr HaGetter kHaGetters[] = {
    {HA_TYPE_PORT_HW_STS, &optics_ctx::chkpt_hw_sts_objid, nullptr, nullptr, true, "optics_chkpt_get_port_hw_sts"},
    {HA_TYPE_PORT, &optics_ctx::chkpt_port_objid, nullptr, nullptr, false, "optics_chkpt_get_port"},
    {HA_TYPE_PORT_PRESENCE, nullptr, nullptr, &Optics_Ctrl_ctx::chkpt_presence_objid, false,
     "optics_chkpt_get_port_presence"},
    {HA_TYPE_FEC_ENABLED, nullptr, &optics_ctx::chkpt_fec_objid, nullptr, false, "optics_chkpt_get_fec_enabled"},
};

// The guard, traces and read every reader shares: the HA table must be up, the record's owner must exist and
// have saved the record once. A controller's record is addressed without a port.
int ha_get(const HaGetter &g, uint64_t port_addr, uint32_t port, uint32_t subport, void *buf) {
  const int card = (int)(uint32_t)port_addr, ctrl = (int)(port_addr >> 32);
  // A row that names a controller member selects the whole-controller path, in which the port
  // argument is ignored.
  const bool whole_ctrl = g.ctrl_objid != nullptr;
  if (chkpt_ha_tbl == 0) {
    if (whole_ctrl) OPTICS_TRACE_ERROR("0/%d/%d: HA Table not initialized", card, ctrl);
    else OPTICS_TRACE_ERROR("0/%d/%d/%d: HA Table not initialized", card, ctrl, (int)port);
    return CERR_POSIX_EINVAL;
  }
  uint64_t objid = 0;
  if (whole_ctrl) {
    // Compared as unsigned, so a card value that turned negative in the cast is refused as well.
    Optics_Ctrl_ctx *c = (uint32_t)card < OPTICS_MAX_CARDS ? optics_ctrl_by_idx(card, (uint32_t)ctrl) : nullptr;
    if (!c || !buf) return CERR_POSIX_EINVAL;
    objid = c->*g.ctrl_objid;
    // optics_chkpt_save_port_presence files the record under port 0; any other value would make
    // the key check in ha_read fail.
    port = 0;
  } else {
    optics_ctx *p = reader_port(port_addr, port);
    if (!p || !buf) return CERR_POSIX_EINVAL;
    // Once the module is gone, its old record is not handed out, although the object id may still
    // be set.
    if (g.needs_module && !OPTICS_STATE_IS_PRESENT(p->state)) {
      OPTICS_TRACE_ERROR("0/%d/%d/%d is NA. State %d", card, ctrl, (int)port, (int)p->state);
      return CERR_POSIX_EINVAL;
    }
    // A subport out of range becomes id 0 and is refused below like a record that was never saved.
    if (g.subport_objids != nullptr) objid = subport < OPTICS_CHKPT_MAX_SUBPORT ? (p->*g.subport_objids)[subport] : 0;
    else objid = p->*g.port_objid;
  }
  // The id is set by the first successful create, so 0 means that this owner has not saved such a
  // record.
  if (objid == 0) {
    if (whole_ctrl) OPTICS_TRACE_ERROR("0/%d/%d: Objid is NULL", card, ctrl);
    else OPTICS_TRACE_ERROR("0/%d/%d/%d: Objid is NULL", card, ctrl, (int)port);
    return CERR_POSIX_EINVAL;
  }
  // The expected key is built from what the caller asked for, so the record must match the request
  // and not merely the object id.
  return ha_read(objid, g.type, optics_chkpt_ha_key(g.type, (uint32_t)card, (uint32_t)ctrl, port, subport), buf,
                 g.name);
}

}  // namespace


// buf must hold a full record, header included, and the port must have a module present.
int optics_chkpt_get_port_hw_sts(uint64_t port_addr, uint32_t port, void *buf) {
  return ha_get(kHaGetters[kGetPortHwSts], port_addr, port, 0, buf);
}

int optics_chkpt_get_port(uint64_t port_addr, uint32_t port, void *buf) {
  return ha_get(kHaGetters[kGetPort], port_addr, port, 0, buf);
}

// Keeps the port readers' argument order, but the second value has no effect on which record is
// read.
int optics_chkpt_get_port_presence(uint64_t port_addr, uint32_t unused, void *buf) {
  return ha_get(kHaGetters[kGetPortPresence], port_addr, unused, 0, buf);
}

int optics_chkpt_get_fec_enabled(uint64_t port_addr, uint32_t port, uint8_t subport, void *buf) {
  return ha_get(kHaGetters[kGetFecEnabled], port_addr, port, subport, buf);
}

}  // extern "C"
