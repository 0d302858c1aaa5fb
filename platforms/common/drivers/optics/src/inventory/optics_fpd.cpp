// FPD devices of the card: the device map and its lookups, the device records built from the line-card
// description and the flash maps, their entity ids, versions and metadata, and their registration with the FPD
// driver service as the inventory accepts them and as modules come and go.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <new>
#include <string>

#include "hostos/clock/clock.h"
#include "hostos/cpmi/cpmi.h"
#include "hostos/fpd/fpd.h"
#include "hostos/invparser/invparser.h"
#include "hostos/platform/platform.h"
#include "hostos/syslog/syslog.h"
#include "optics_fpd_internal.h"
#include "optics_inventory.h"
#include "optics_syslog_catalogue.h"
#include "xcvr/xcvr_module_types.h"

// Keeps one shared table of device records, reached through optics_fpd_devs(), and takes records
// from discovery to driver registration. The platform's two operation sets in that table must be
// filled first. optics_fpd_eids_from_xml() then matches description names against the flash maps,
// optics_fpd_register_eids() announces the records, and optics_fpd_version_get() fills in their
// versions. optics_fpd_card_init() hands READY devices to the FPD driver, and the port enable and
// disable calls attach and detach single modules. The device map ties port, device type and index
// together, and the same index selects the fpga_inst record.
static_assert(sizeof(optics_fpd_map_entry) == 32 && offsetof(optics_fpd_map_entry, ctrl) == 20 &&
                  offsetof(optics_fpd_map_entry, dev_type) == 28,
              "FPD device map entry");

using namespace optics_fpd;

namespace {

constexpr uint32_t kEidType = 6, kEidSubtype = 9, kEidThird = 0x23;  // the FPD query of the description
constexpr uint32_t kDcKind = 2;                                      // flash-map pass of daughter-card boards
// Six reads have five pauses of 100 ms between them, so a failing metadata check sleeps for 500 ms
// in total.
constexpr int kMetadataTries = 6;
constexpr uint64_t kMetadataRetryMs = 100;
// Only modules of these types are registered by optics_fpd_card_init(); it skips a module device
// of another type.
constexpr uint32_t kCohTypes[] = {QSFP_TYPE_DD_400G_ZR_S, QSFP_TYPE_DD_400G_ZRP, QSFP_TYPE_DD_400G_KRV_ZRP};

std::array<optics_fpd_map_entry, OPTICS_FPD_MAP_SIZE> build_map() {
  std::array<optics_fpd_map_entry, OPTICS_FPD_MAP_SIZE> m{};
  m[0] = optics_fpd_map_entry{0, "MIFPGA", 0, 38, OPTICS_FPD_DEV_MAIN_FPGA};
  m[1] = optics_fpd_map_entry{1, "DC_MIFPGA", 0, 39, OPTICS_FPD_DEV_DC_FPGA};
  // Entry k serves module port k - 2 and device type k + 2: entry 2 is "QDD_FW_C0_P00", port 0,
  // type 4, and entry 37 is "QDD_FW_C0_P35", port 35, type 39. Index and type differ because the
  // backup types 1 and 3 have no entry.
  for (uint32_t k = 2; k < OPTICS_FPD_MAP_SIZE; ++k) {
    m[k].index = k;
    snprintf(m[k].name, sizeof m[k].name, "QDD_FW_C0_P%02u", k - 2);
    m[k].ctrl = 0;
    m[k].port = k - 2;
    m[k].dev_type = k + 2;
  }
  return m;
}

bool is_coherent_type(uint32_t type) {
  for (uint32_t t : kCohTypes)
    if (t == type) return true;
  return false;
}

optics_card_ctx &fpd_card(optics_driver_ctx &ctx) { return ctx.card[0]; }

// The length is bounded by the field, so a name that fills it without a terminating NUL is still
// read correctly.
std::string fpd_name(const optics_fpd_data &d) { return std::string(d.name, strnlen(d.name, sizeof d.name)); }

// The card's inventory rack and slot (the card's own when the platform has no answer).
void card_rack_slot(const optics_card_ctx &card, uint16_t pair[2]) {
  // The result of the platform query is ignored, so the pair has to hold usable values before the
  // call. Index 0 is the rack and index 1 the slot, while the query takes the slot pointer before
  // the rack pointer.
  pair[0] = (uint16_t)card.rack;
  pair[1] = (uint16_t)card.slot;
  (void)optics_platform_get_rack_slot(card.board_type, 0, &card.slot, &card.rack, pair);
}

// A port record of the device map's entry, or NULL.
optics_ctx *map_port(int map_index) {
  // The range check lets callers pass the -1 of a failed lookup straight in and get NULL back.
  if (map_index < 0 || map_index >= OPTICS_FPD_MAP_SIZE) return nullptr;
  const optics_fpd_map_entry &e = optics_fpd_map()[map_index];
  return optics_port_by_idx(0, e.ctrl, e.port);
}

// One pass over both operation sets with flash-map kind `kind`: fills records from the entity ids; false on a
// pass that found no flash map at all.
bool fpd_pass(optics_driver_ctx &ctx, void *parser, const inv_eid *ids, uint16_t n, uint32_t kind,
              uint32_t &expected) {
  // Records are appended at fpd_count and the announced devices are added to `expected`, so the
  // caller must zero both before a pass. The result depends on that announced total, not on how
  // many records were made.
  optics_card_ctx &card = fpd_card(ctx);
  for (uint32_t set = 0; set < 2; ++set) {
    auto get_map = op<optics_pd_fpd_get_flash_map_fn>(optics_fpd_devs()->fpd_info[set], kGetFlashMap);
    uint32_t count = 0, unused = 0, dev_count = 0;
    const optics_pd_flash_map_entry *map = get_map != nullptr ? get_map(kind, &count, &unused, &dev_count) : nullptr;
    // Added before the map is checked: a set that announces devices but delivers no map still
    // raises the total, and the caller then sees a count mismatch.
    expected += dev_count;
    if (map == nullptr || count == 0) {
      INV_ERR_FPD("Failed to get flash map for %s on %s for fpd type = %d", card.card_name, node_location(),
                  (int)set);
      continue;
    }
    uint16_t pair[2];
    card_rack_slot(card, pair);
    for (uint16_t i = 0; i < n; ++i) {
      inv_eid_data *data = nullptr;
      // An id whose data cannot be read is left out and the loop goes on; the missing record shows
      // up later as a count mismatch.
      if (const int rc = inv_parser_hal_get_eid_data(parser, ids[i], &data); rc != 0 || data == nullptr) {
        INV_ERR_FPD("inv_parser_get_eid_data() failed with rc = %lu", (unsigned long)rc);
        continue;
      }
      // Checked once per id, which is enough because an id adds at most one record in this loop;
      // the index used below therefore stays under OPTICS_FPD_MAX_DEVICES.
      if (optics_fpd_devs()->fpd_count >= OPTICS_FPD_MAX_DEVICES) {
        INV_ERR_FPD("Maximum number of %d FPD image parsed from XML file, skipping rest of FPD entries",
                    OPTICS_FPD_MAX_DEVICES);
        break;
      }
      const char *id_name = data->name != nullptr ? data->name : "";
      for (uint32_t j = 0; j < count; ++j) {
        const optics_pd_flash_map_entry &e = map[j];
        // The map is the platform's: an entry without a name or with a device type outside the codes is skipped.
        if (e.name == nullptr || e.dev_type > OPTICS_FPD_DEV_NONE) {
          INV_ERR_FPD("Skipping flash map entry %d of set %d: device type %d, name %s", (int)j, (int)set,
                      (int)e.dev_type, e.name == nullptr ? "(null)" : "present");
          continue;
        }
        // Only the length of the map's name is compared, so it is a prefix match: entry "MIFPGA"
        // accepts an id named "MIFPGA" or "MIFPGA_A" but not "DC_MIFPGA". When two entries fit,
        // the order of the map decides.
        if (strncmp(id_name, e.name, strlen(e.name)) != 0) continue;
        optics_fpd_data &d = optics_fpd_devs()->fpd_data[optics_fpd_devs()->fpd_count];
        // Zero is meaningful here: drv_handle 0 means not registered and init_state 0 is
        // OPTICS_FPD_INIT_NOT_READY.
        memset(&d, 0, sizeof d);
        d.dev_type = e.dev_type;
        d.upgrade_seq = e.seq;
        // An FPGA takes the hardware version of the card. A module has its own, which
        // optics_fpd_version_get() copies later from the port record.
        const bool module = optics_fpd_flash_cb_set(e.dev_type) != 0;
        d.hw_version[0] = module ? OPTICS_FPD_VERSION_UNREAD : OPTICS_CARD_HW_MAJOR(&card);
        d.hw_version[1] = module ? OPTICS_FPD_VERSION_UNREAD : OPTICS_CARD_HW_MINOR(&card);
        d.running_version[0] = d.running_version[1] = OPTICS_FPD_VERSION_UNKNOWN;
        // UNREAD and UNKNOWN are different states: UNREAD in both words makes
        // optics_fpd_version_get() read the flash, while UNKNOWN marks a read that was tried and
        // failed.
        d.installed_version[0] = d.installed_version[1] = OPTICS_FPD_VERSION_UNREAD;
        d.reported_flag = 1;
        snprintf(d.name, sizeof d.name, "%s", id_name);
        // Measured on the stored copy, so a name cut to the field counts at most 23 characters.
        d.name_len = (uint8_t)strnlen(d.name, sizeof d.name);
        inv_util_copy_eid_to_eid(&ids[i], &d.eid, 16);
        // The rack and slot from the description are replaced by the card's pair, so they must be
        // written after the copy.
        d.eid.rack = pair[0];
        d.eid.slot = pair[1];
        optics_fpd_devs()->fpd_count++;
        break;  // one record per entity id, from its first matching entry
      }
    }
  }
  if (expected == 0) {
    INV_ERR_FPD("Failed to get flash map for %s on %s", card.card_name, node_location());
    return false;
  }
  return true;
}

// Registers the devices of one upgrade sequence number, highest first; `act` gets the first device of each.
template <class Act>
void by_sequence(Act act) {
  // Sequence numbers are expected to run from 0 to the record count minus 1, and `act` gets NULL
  // for a number no record has. With three records numbered 0, 1 and 1, it is called with NULL for
  // 2, then the first record numbered 1, then the one numbered 0.
  for (int n = (int)optics_fpd_devs()->fpd_count - 1; n >= 0; --n) {
    optics_fpd_data *found = nullptr;
    for (uint32_t i = 0; i < optics_fpd_devs()->fpd_count && found == nullptr; ++i)
      if (optics_fpd_devs()->fpd_data[i].upgrade_seq == (uint32_t)n) found = &optics_fpd_devs()->fpd_data[i];
    act(n, found);
  }
}

// Both words have to be set, because optics_fpd_version_get() tests both before it reads an FPGA's
// flash again.
void set_unread(optics_fpd_data &d) { d.installed_version[0] = d.installed_version[1] = OPTICS_FPD_VERSION_UNREAD; }

optics_fpd_devices g_fpd_devs;

}  // namespace

int optics_fpd::instance_of(uint32_t dev_type) {
  auto get_inst = op<optics_pd_fpd_get_instance_fn>(set_of(dev_type), kGetInstance);
  const int inst = get_inst != nullptr ? get_inst(dev_type) : 0;
  return inst >= 0 && inst < OPTICS_FPD_MAP_SIZE ? inst : -1;
}

extern "C" {

optics_fpd_devices *optics_fpd_devs(void) { return &g_fpd_devs; }

// This clears the operation sets and driver handles along with the records, so the sets must be
// filled again before the next use, and a handle still held is forgotten without being
// unregistered.
void optics_fpd_devs_reset(void) {
  // Placement-new of a value-initialised record: every member zero, as at process start.
  new (&g_fpd_devs) optics_fpd_devices();
}

const optics_fpd_map_entry *optics_fpd_map(void) {
  // Built on the first call, and C++ guarantees that this happens once even with concurrent
  // callers. The table then lives until the process ends, so callers may keep the pointer.
  static const std::array<optics_fpd_map_entry, OPTICS_FPD_MAP_SIZE> map = build_map();
  return map.data();
}

// ---- Lookups ----

optics_driver_ctx *optics_get_optics_ctx_by_inv_eid(const inv_eid *eid) {
  if (eid == nullptr) {
    FPD_ERR("%s(): Received NULL EID", "optics_get_optics_ctx_by_inv_eid");
    return nullptr;
  }
  return optics_get_driver_ctx();
}

optics_fpd_data *optics_get_fpd_data_by_inv_eid(const inv_eid *eid) {
  optics_driver_ctx *ctx = optics_get_optics_ctx_by_inv_eid(eid);
  if (ctx == nullptr) return nullptr;
  // The returned pointer leads into the shared table, so a rebuild of the records can put a
  // different device behind it.
  for (uint32_t i = 0; i < optics_fpd_devs()->fpd_count && i < OPTICS_FPD_MAX_DEVICES; ++i)
    if (inv_eid_compare(&optics_fpd_devs()->fpd_data[i].eid, eid) == 0) return &optics_fpd_devs()->fpd_data[i];
  return nullptr;
}

const char *optics_get_node_location(uint32_t unused) {
  (void)unused;
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  return ctx != nullptr ? ctx->node_name : "unknown location";
}

optics_fpd_data *optics_get_fpd_data_by_slot_devtype(uint32_t slot, uint32_t dev_type) {
  for (uint32_t i = 0; i < optics_fpd_devs()->fpd_count && i < OPTICS_FPD_MAX_DEVICES; ++i)
    if (optics_fpd_devs()->fpd_data[i].dev_type == dev_type) return &optics_fpd_devs()->fpd_data[i];
  char where[16];
  // The slot takes no part in the search and appears only in this error text.
  snprintf(where, sizeof where, "slot %u", slot);
  FPD_ERR("%s(): Cannot find FPD data from provided %s and device_type %d", "optics_get_fpd_data_by_slot_devtype",
          where, (int)dev_type);
  return nullptr;
}

// Port 5 of controller 0 is found at entry 7 and gives type 9. Port 38 gives type 0, the main
// FPGA.
uint32_t optics_fpd_devtype_by_port(uint32_t ctrl, uint32_t port) {
  const optics_fpd_map_entry *m = optics_fpd_map();
  for (uint32_t i = 0; i < OPTICS_FPD_MAP_SIZE; ++i)
    if (m[i].ctrl == ctrl && m[i].port == port) return m[i].dev_type;
  return OPTICS_FPD_DEV_NONE;
}

// Reverse step of the port lookup: type 9 gives index 7. The backup types 1 and 3 and
// OPTICS_FPD_DEV_NONE have no entry and give -1, so check the result before indexing.
int optics_fpd_map_index_by_devtype(uint32_t dev_type) {
  const optics_fpd_map_entry *m = optics_fpd_map();
  for (uint32_t i = 0; i < OPTICS_FPD_MAP_SIZE; ++i)
    if (m[i].dev_type == dev_type) return (int)i;
  return -1;
}

int optics_fpd_flash_cb_set(uint32_t dev_type) {
  return dev_type >= OPTICS_FPD_DEV_FIRST_MODULE && dev_type <= OPTICS_FPD_DEV_LAST_MODULE ? 1 : 0;
}

// ---- Device records ----

int optics_fpd_eids_from_xml(optics_driver_ctx *ctx, char *err, size_t err_size) {
  if (ctx == nullptr) return CERR_POSIX_EINVAL;
  // Stands in when the caller passes no buffer, so later code can write err without testing it;
  // snprintf then stores only the terminating NUL.
  char dummy[1];
  if (err == nullptr || err_size == 0) {
    err = dummy;
    err_size = sizeof dummy;
  }
  err[0] = '\0';
  optics_card_ctx &card = fpd_card(*ctx);
  const char *loc = node_location();
  INV_TRACE_FPD("Building FPD devices for card %s in %s, board type 0x%x", card.card_name, loc, card.board_type);
  // The parser handle of controller 0 takes precedence; the card's line-card description handle is
  // used only when that one is NULL.
  void *parser = card.controller[0].inv_parser_handle != nullptr ? card.controller[0].inv_parser_handle
                                                                   : card.lc_desc_handle;
  uint16_t n = 0;
  inv_eid *ids = nullptr;
  const int qrc = inv_parser_hal_get_eid_by_type_subtype(parser, kEidType, kEidSubtype, kEidThird, &n, &ids);
  // A failed query returns 0 with the reason in err, and it leaves the records and their count as
  // they were. The failures further down return EINVAL and drop the records.
  if (qrc != 0 || ids == nullptr) {
    snprintf(err, err_size, "Failed to get FPD EID for %s (rc = 0x%x)", loc, (unsigned)qrc);
    INV_ERR_FPD("%s: %s", loc, err);
    inv_parser_free_eid_tree(ids);
    return 0;
  }
  int rc = 0;
  uint32_t expected = 0;
  // Does not return here, because the common exit below has to free the id list and clear the
  // count.
  if (n == 0) {
    snprintf(err, err_size, "No FPD EIDs found for %s", loc);
    rc = CERR_POSIX_EINVAL;
  }
  if (rc == 0) {
    optics_fpd_devs()->fpd_count = 0;
    if (!fpd_pass(*ctx, parser, ids, n, 0, expected)) {
      snprintf(err, err_size, "Failed adding FPD EID count %d for %s", (int)optics_fpd_devs()->fpd_count, loc);
      rc = CERR_POSIX_EINVAL;
    }
  }
  auto count_of = op<optics_pd_fpd_get_instance_count_fn>(optics_fpd_devs()->fpd_info[0], kGetInstanceCount);
  // Runs only after a successful first pass, so a board whose kind-0 pass finds nothing fails
  // before its daughter-card maps are asked for.
  if (rc == 0 && count_of != nullptr && count_of(card.board_type) >= 2) {
    // A daughter-card board: its kind-2 maps describe every device, so the first pass is dropped.
    optics_fpd_devs()->fpd_count = 0;
    // Without this the totals of both passes would add up: 2 devices announced by the first and 3
    // by the second would demand 5 records where only 3 exist.
    expected = 0;
    if (!fpd_pass(*ctx, parser, ids, n, kDcKind, expected)) {
      snprintf(err, err_size, "Failed adding DC FPD EID count %d for %s", (int)optics_fpd_devs()->fpd_count, loc);
      rc = CERR_POSIX_EINVAL;
    }
  }
  // The result is all or nothing: one id without a matching map entry is enough to reject the
  // whole set of records.
  if (rc == 0 && optics_fpd_devs()->fpd_count != expected) {
    snprintf(err, err_size, "Mismatch FPD count of %d parsed from XML for %s - expected count = %d",
             (int)optics_fpd_devs()->fpd_count, loc, (int)expected);
    rc = CERR_POSIX_EINVAL;
  }
  if (rc != 0) {
    // Clearing the count is enough to hide the records, since the lookups stop at fpd_count; the
    // old bytes stay in the table until a later pass overwrites them.
    optics_fpd_devs()->fpd_count = 0;
    INV_ERR_FPD("%s: %s", loc, err);
  }
  inv_parser_free_eid_tree(ids);
  return rc;
}

int optics_inv_register_fpd_eid(optics_fpd_data *fpd, const char *name) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (fpd == nullptr) return CERR_POSIX_EINVAL;
  const char *who = name != nullptr ? name : "";
  morl_eid m{};
  if (const int rc = inv_util_convert_eid_to_morl_eid(&fpd->eid, &m); rc != INV_UTIL_OK) {
    INV_ERR_FPD("%s FPD CPMI registration failed on %s, error rc = %d", who, node_location(), rc);
    return rc;
  }
  uint16_t pair[2];
  card_rack_slot(fpd_card(*ctx), pair);
  m.rack = pair[0];
  m.slot = pair[1];
  // Rack and slot are written after the conversion, so their presence bits must be set as well to
  // mark the two fields as filled.
  m.present |= MORL_EID_HAS_RACK | MORL_EID_HAS_SLOT;
  // This value is what the caller gets when there is no connection to the CPMI service.
  int rc = -1;
  if (!ctx->cpmi_connected) {
    INV_ERR_FPD("Not connected to CPMI service to register %s FPD EID for %s", who, node_location());
  } else {
    rc = cpmi_register_eid(reinterpret_cast<void *>((uintptr_t)ctx->cpmi_handle), &m, 1,
                           reinterpret_cast<void *>((uintptr_t)1));
    if (rc != 0) INV_ERR_FPD("%s FPD CPMI registration failed on %s, error rc = %d", who, node_location(), rc);
  }
  // Reached with and without a connection, so neither branch above may return early once the
  // conversion has succeeded.
  inv_util_free_morl_tsi(&m);
  return rc;
}

int optics_fpd_register_eids(optics_driver_ctx *ctx) {
  if (ctx == nullptr) return CERR_POSIX_EINVAL;
  if (optics_fpd_devs()->fpd_count == 0) {
    INV_TRACE_FPD("No FPDs to register. fpd->count = %d", (int)optics_fpd_devs()->fpd_count);
    return 0;
  }
  const optics_card_ctx &card = fpd_card(*ctx);
  const char *loc = node_location();
  by_sequence([&](int n, optics_fpd_data *d) {
    if (d == nullptr) {
      INV_ERR_FPD("%s: Could not find FPD image with upgrade sequence of %d to register EID with inventory DB", loc,
                  n);
      return;
    }
    const std::string name = fpd_name(*d);
    INV_TRACE_FPD("Registering EID for %s on %s with seq# %d optics_slot:%d fpd_slot:%d", name.c_str(), loc, n,
                  (int)card.slot, (int)d->eid.slot);
    // The result is dropped on purpose of continuing: a failure is logged inside the call, the
    // remaining devices still get their turn, and this function returns 0 either way.
    optics_inv_register_fpd_eid(d, name.c_str());
  });
  INV_TRACE_FPD("%s: Finished sending EID registration to inventory", loc);
  return 0;
}

// ---- Versions ----

void optics_fpd_backup_image_check(optics_driver_ctx *ctx) {
  if (ctx == nullptr) return;
  const char *loc = node_location();
  FPD_TRACE("Checking if Backup image loaded for %s...", loc);
  const optics_fpd_ops &set = optics_fpd_devs()->fpd_info[0];
  auto count_of = op<optics_pd_fpd_get_instance_count_fn>(set, kGetInstanceCount);
  auto backup = op<optics_pd_fpd_get_backup_status_fn>(set, kGetBackupStatus);
  const int count = count_of != nullptr ? count_of(fpd_card(*ctx).board_type) : 0;
  // The platform's count is capped at the map size because fpga_inst has just 38 elements.
  for (int inst = 0; inst < count && inst < OPTICS_FPD_MAP_SIZE && backup != nullptr; ++inst) {
    optics_fpga_inst_info &fi = optics_fpd_devs()->fpga_inst[inst];
    uint32_t flag = 0;
    char text[256] = "";
    // When the query fails, the instance keeps the backup state it had before.
    if (backup((uint32_t)inst, &flag, text, sizeof text) != 0) continue;
    fi.backup = flag;
    // The text is cut to the 128-byte field. With flag 0 an earlier text stays in place, so read
    // it only together with `backup`.
    if (flag != 0) snprintf(fi.backup_text, sizeof fi.backup_text, "%s", text);
  }
  for (uint32_t i = 0; i < optics_fpd_devs()->fpd_count && i < OPTICS_FPD_MAX_DEVICES; ++i)
    optics_fpd_version_get(&optics_fpd_devs()->fpd_data[i], ctx);
}

int optics_fpd_metadata_crc_check(optics_driver_ctx *ctx, optics_fpd_data *fpd, char *err, size_t err_size) {
  if (ctx == nullptr || fpd == nullptr) return CERR_POSIX_EINVAL;
  const optics_fpd_ops &set = set_of(fpd->dev_type);
  auto get_region = op<optics_pd_fpd_get_region_fn>(set, kGetRegion);
  const optics_pd_flash_region *region = get_region != nullptr ? get_region(fpd->dev_type) : nullptr;
  // This return leaves err untouched, so a caller that prints err must initialise it first.
  if (region == nullptr) return 18;
  const char *region_name = region->name != nullptr ? region->name : "";
  auto get_version = op<optics_pd_fpd_get_version_fn>(set, kGetImageVersion);
  int status = 0;
  // Without a version operation the status stays 0: the check passes and installed_version is left
  // unchanged.
  if (get_version != nullptr) {
    int rc = -1;
    for (int left = kMetadataTries - 1; left >= 0; --left) {
      // Reset for each try, so that a status from a failed read cannot be taken for the result of
      // a later good one.
      status = 0;
      // The operation takes the minor word first, while the arrays hold the major at index 0. Only
      // a nonzero return is retried; a return of 0 with a nonzero status ends the loop and fails
      // the check.
      rc = get_version(fpd->dev_type, &fpd->installed_version[1], &fpd->installed_version[0], &status);
      if (rc == 0) break;
      FPD_ERR("%s - Failed to get %s image mata data (retry left %d)", node_location(), region_name, left);
      if (left > 0) hostos_sleep_ms(kMetadataRetryMs);
    }
    // Six failed reads are a failed check, with the last read's code when the platform gave no status.
    if (rc != 0 && status == 0) status = rc > 0 ? rc : 15;
  }
  if (status == 0) {
    // Asked only after a good check, so a failed one leaves the previous cold_reset_needed in
    // place.
    if (auto cold = op<optics_pd_fpd_get_cold_reset_fn>(set, kGetColdReset)) cold(fpd->dev_type, &fpd->cold_reset_needed);
    return 0;
  }
  if (err != nullptr && err_size > 0) snprintf(err, err_size, "Failed to validate meta data CRC ");
  eqo_errmsg(eqo_msg_rec_optics_bad_fpga_image_getfn(), OPTICS_SYSLOG_ERR, region_name, node_location(),
             "Failed to validate meta data CRC ");
  return status;
}

int optics_fpd_version_get(optics_fpd_data *fpd, optics_driver_ctx *ctx) {
  if (fpd == nullptr || ctx == nullptr) return CERR_POSIX_EINVAL;
  const std::string name = fpd_name(*fpd);
  const char *loc = node_location();
  FPD_TRACE("Getting FPD version for %s on %s ...", name.c_str(), loc);
  const int inst = instance_of(fpd->dev_type);
  // The running version is copied from the instance record, not read from hardware, so whoever
  // refreshes that record must do it before this call.
  if (inst >= 0) {
    fpd->running_version[0] = optics_fpd_devs()->fpga_inst[inst].running_major;
    fpd->running_version[1] = optics_fpd_devs()->fpga_inst[inst].running_minor;
  }
  const bool module = optics_fpd_flash_cb_set(fpd->dev_type) != 0;
  int rc = 0;
  // A module is read on each call, as the one in the port may have changed. An FPGA is read only
  // while both words are still UNREAD.
  if (module || (fpd->installed_version[0] == OPTICS_FPD_VERSION_UNREAD &&
                 fpd->installed_version[1] == OPTICS_FPD_VERSION_UNREAD)) {
    char err[128] = "";
    rc = optics_fpd_metadata_crc_check(ctx, fpd, err, sizeof err);
    if (rc != 0) {
      FPD_ERR("%s: %s", loc, err);
      // For an FPGA this also ends the reading, since UNKNOWN no longer matches UNREAD. After code
      // 36 the words keep what the check left in them.
      if (rc != 36) fpd->installed_version[0] = fpd->installed_version[1] = OPTICS_FPD_VERSION_UNKNOWN;
    }
  }
  // Without this operation instance_of() falls back to 0, which is the main FPGA's map entry, and
  // the port lookup would not refer to the module.
  if (module && op<optics_pd_fpd_get_instance_fn>(optics_fpd_devs()->fpd_info[1], kGetInstance) != nullptr) {
    if (const optics_ctx *p = map_port(inst)) {
      fpd->hw_version[0] = p->hw_rev_major;
      fpd->hw_version[1] = p->hw_rev_minor;
    }
  }
  FPD_TRACE("%s FPD info on %s: dev_type=%d, hw_ver=%d.%d, running ver=%d.%d, installed ver=%d.%d", name.c_str(),
            loc, (int)fpd->dev_type, (int)fpd->hw_version[0], (int)fpd->hw_version[1], (int)fpd->running_version[0],
            (int)fpd->running_version[1], (int)fpd->installed_version[0], (int)fpd->installed_version[1]);
  return rc;
}

// ---- Registration with the FPD driver service ----

void optics_fpd_card_init(optics_driver_ctx *ctx) {
  if (ctx == nullptr) return;
  const char *loc = node_location();
  INV_TRACE_FPD("FPD init started for card in %s with FPD count = %d", loc, (int)optics_fpd_devs()->fpd_count);
  auto oir = op<optics_pd_fpd_oir_upgrade_supported_fn>(optics_fpd_devs()->fpd_info[0], kOirUpgradeSupported);
  // May be called repeatedly: a device that reached DONE is not registered again, and one whose
  // driver init failed stays READY and is tried on the next call.
  by_sequence([&](int n, optics_fpd_data *d) {
    if (d == nullptr) {
      INV_ERR_FPD("%s: Could not find FPD image with upgrade sequence of %d to perform FPD driver init", loc, n);
    } else if (const int idx = optics_fpd_map_index_by_devtype(d->dev_type); idx < 0) {
      INV_ERR_FPD("Get inst failed for device type %d", (int)d->dev_type);
    } else {
      const std::string name = fpd_name(*d);
      INV_TRACE_FPD("%s: %s [%d] init state = %d, inst = %d, devtype - %d", loc, name.c_str(), n,
                    (int)d->init_state, idx, (int)d->dev_type);
      bool skip = false;
      if (optics_fpd_flash_cb_set(d->dev_type) != 0) {
        optics_ctx *p = map_port(idx);
        if (p != nullptr) {
          // The module may have changed since it was identified: ask the platform again.
          p->optics_type = 0;
          memset(p->optics_type_str, 0, sizeof p->optics_type_str);
          auto identify = optics_pd_port_op_get_optics_type(p->pd_port_ops);
          if (OPTICS_STATE_IS_PRESENT(p->state) && identify != nullptr && p->controller != nullptr &&
              p->controller->card != nullptr)
            identify(optics_pd_key(p->controller->card, p->controller->idx), p->port, &p->optics_type,
                     p->optics_type_str, OPTICS_TYPE_STR_SIZE - 1, &p->optics_type_ext, &p->unknown_type);
        }
        // Decided on the type just reported by the platform, not on the one stored earlier. A port
        // without a record is skipped too.
        if (p == nullptr || !is_coherent_type(p->optics_type)) {
          INV_TRACE_FPD("Skip QDD FPD init for %s", name.c_str());
          skip = true;
        }
      }
      if (!skip && d->init_state == OPTICS_FPD_INIT_READY && optics_fpd_devs()->fpga_inst[idx].present != 0 &&
          optics_fpd_drv_init(d, ctx, optics_fpd_evm()) == 0)
        d->init_state = OPTICS_FPD_INIT_DONE;
    }
    // Stands outside the device branches, so it runs for each sequence number, even one with no
    // device or a skipped module.
    if (oir != nullptr && oir() != 0) fpd_oir_enable_upgrade();
  });
}

int optics_fpd_port_enable(uint32_t ctrl, optics_ctx *port) {
  if (port == nullptr) return CERR_POSIX_EINVAL;
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  const uint32_t dev = optics_fpd_devtype_by_port(ctrl, port->port);
  optics_fpd_data *d = optics_get_fpd_data_by_slot_devtype(fpd_card(*ctx).slot, dev);
  // A port without a device record is a normal case, so the result is 0; the EINVAL appears only
  // in the trace.
  if (d == nullptr) {
    FPD_TRACE("No FPD FW upgd support, device %d, rc %d", (int)dev, CERR_POSIX_EINVAL);
    return 0;
  }
  const int idx = optics_fpd_map_index_by_devtype(dev);
  if (idx < 0) {
    FPD_ERR("Get instance fail for device type = %d", (int)dev);
    return 0;
  }
  optics_fpga_inst_info &fi = optics_fpd_devs()->fpga_inst[idx];
  // No handle means the module is new to the driver service, so its versions are read before it is
  // registered.
  if (d->drv_handle == 0) {
    set_unread(*d);
    if (auto running = op<optics_pd_fpd_get_version_fn>(optics_fpd_devs()->fpd_info[1], kGetRunningVersion)) {
      int status = 0;
      // This call takes the map index, whereas the image version operation takes the device type.
      // It has to precede optics_fpd_version_get(), which copies the running version out of the
      // instance record.
      running((uint32_t)idx, &fi.running_minor, &fi.running_major, &status);
    }
    fi.present = 1;
    optics_fpd_version_get(d, ctx);
    // Set before the driver init, so a failure leaves the device READY and optics_fpd_card_init()
    // can try again.
    d->init_state = OPTICS_FPD_INIT_READY;
    if (optics_fpd_drv_init(d, ctx, optics_fpd_evm()) == 0)
      d->init_state = OPTICS_FPD_INIT_DONE;
    else
      FPD_ERR("FPD driver init fail, device %d", (int)dev);
  } else {
    FPD_TRACE("FPD handle present, device %d", (int)dev);
    // A handle survives a removal when the driver refused to unregister it; the device is then
    // only switched back on.
    fpd_drv_enable_fpd(d->drv_handle, 1);
  }
  // Cleared before the report, which is given this record. The result of the report is also the
  // function's result; a failed driver init is only logged.
  d->attr_flags &= (uint8_t)~OPTICS_FPD_ATTR_HIDDEN;
  return optics_inv_cpmi_report_fpd_data(reinterpret_cast<void *>((uintptr_t)ctx->cpmi_handle), ctx, d);
}

int optics_fpd_port_disable(uint32_t ctrl, optics_ctx *port) {
  if (port == nullptr) return CERR_POSIX_EINVAL;
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  const uint32_t dev = optics_fpd_devtype_by_port(ctrl, port->port);
  const int idx = optics_fpd_map_index_by_devtype(dev);
  // Has to come before the fpga_inst access below, which uses this index.
  if (idx < 0) {
    FPD_ERR("Get instance fail for device type = %d", (int)dev);
    return 0;
  }
  optics_fpd_data *d = optics_get_fpd_data_by_slot_devtype(fpd_card(*ctx).slot, dev);
  optics_fpga_inst_info &fi = optics_fpd_devs()->fpga_inst[idx];
  // After a successful removal `present` is 0, so a second disable of the same port ends here
  // without another report.
  if (d == nullptr || fi.present == 0) {
    FPD_TRACE("No FPD FW upgd support, device %d, inst %d fpd_support %d rc %d", (int)dev, idx, d != nullptr ? 1 : 0,
              CERR_POSIX_EINVAL);
    return 0;
  }
  const int inst = instance_of(dev);
  if (inst >= 0) {
    d->running_version[0] = optics_fpd_devs()->fpga_inst[inst].running_major;
    d->running_version[1] = optics_fpd_devs()->fpga_inst[inst].running_minor;
  }
  // The device is marked hidden and reported first, while its record still holds its versions and
  // handle; only then is it detached from the driver.
  d->attr_flags |= OPTICS_FPD_ATTR_HIDDEN;
  const int rc = optics_inv_cpmi_report_fpd_data(reinterpret_cast<void *>((uintptr_t)ctx->cpmi_handle), ctx, d);
  if (d->drv_handle == 0) {
    FPD_TRACE("FPD handle null, device %d", (int)dev);
    return rc;
  }
  fpd_drv_enable_fpd(d->drv_handle, 0);
  if (const int urc = fpd_drv_unregister(d->drv_handle); urc == 0) {
    FPD_TRACE("FPD Driver unregister success, device %d", (int)dev);
    // Handle and presence are cleared only after a successful unregister. Otherwise the handle
    // stays, and the next optics_fpd_port_enable() re-enables it instead of registering twice.
    d->drv_handle = 0;
    fi.present = 0;
  } else {
    FPD_ERR("FPD Driver unregister fail, device %d, rc %d", (int)dev, urc);
  }
  // The caller gets the result of the inventory report; a failed unregister is only logged.
  return rc;
}

}  // extern "C"
