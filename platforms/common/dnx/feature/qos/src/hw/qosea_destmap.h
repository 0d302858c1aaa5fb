// Destination maps (local, remote, from a PIC), LAG ports of bundles and the remote credit of a remote FAP, with
// the records the Ethernet agents' bulk messages carry.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/qosclient/qosclient.h"
#include "qosea.h"

// A destination map's key: the aggregate interface in the high word, the interface in the low one.
inline uint64_t destmap_key(uint32_t ifh, uint32_t aggr_intf) {
  return static_cast<uint64_t>(aggr_intf) << 32 | ifh;
}

// One entry of a destination-map create (24 bytes).
struct dpa_qosea_destmap_entry {
  uint32_t ifh;
  uint32_t aggr_intf;
  uint32_t default_voq_ifh_or_spi_ifh;  // the interface whose VOQs serve the destination
  uint32_t reserved;
  uint64_t spi_id;
};
static_assert(sizeof(dpa_qosea_destmap_entry) == 24 && offsetof(dpa_qosea_destmap_entry, default_voq_ifh_or_spi_ifh) == 8 &&
                  offsetof(dpa_qosea_destmap_entry, spi_id) == 16,
              "destination-map create entry");

// One entry of a destination-map delete (16 bytes).
struct dpa_qosea_destmap_del_entry {
  uint32_t ifh;
  uint32_t aggr_intf;
  uint64_t spi_id;
};
static_assert(sizeof(dpa_qosea_destmap_del_entry) == 16 && offsetof(dpa_qosea_destmap_del_entry, spi_id) == 8,
              "destination-map delete entry");

// Kinds of a bulk destination entry.
enum dpa_qosea_bulk_dest_type : uint32_t {
  QOSEA_BULK_DESTMAP_CREATE = 1,
  QOSEA_BULK_DESTMAP_DELETE = 2,
  QOSEA_BULK_LAGPORT_CREATE = 3,
  QOSEA_BULK_LAGPORT_UPDATE = 4,  // first entry only; the rest are the members
  QOSEA_BULK_LAGPORT_DELETE = 5,
  QOSEA_BULK_LAGPORT_DELETE_DESTMAPS = 6,
};

// One entry of a bulk destination message (40 bytes).
struct dpa_qosea_bulk_dest_entry {
  uint32_t ifh;        // in member entries the member
  uint32_t aggr_intf;  // the bundle; key of its LAG port
  uint32_t main_ifh;   // main interface whose LAG port this one references
  uint32_t reserved12;
  uint64_t spi_id;
  uint32_t type;       // dpa_qosea_bulk_dest_type
  uint8_t mbr_index;
  uint8_t weight;
  uint8_t npu_id;
  uint8_t reserved31[9];
};
static_assert(sizeof(dpa_qosea_bulk_dest_entry) == 40 && offsetof(dpa_qosea_bulk_dest_entry, main_ifh) == 8 &&
                  offsetof(dpa_qosea_bulk_dest_entry, spi_id) == 16 && offsetof(dpa_qosea_bulk_dest_entry, type) == 24 &&
                  offsetof(dpa_qosea_bulk_dest_entry, mbr_index) == 28 &&
                  offsetof(dpa_qosea_bulk_dest_entry, weight) == 29 && offsetof(dpa_qosea_bulk_dest_entry, npu_id) == 30,
              "bulk destination entry");

// One reply entry of the bulk messages (12 bytes): a system port or LAG id at 4, a LAG gport at 8.
struct dpa_qosea_bulk_dest_reply {
  uint32_t code;
  uint16_t sys_port;  // or the LAG id
  uint16_t reserved6;
  uint32_t gport;
};
static_assert(sizeof(dpa_qosea_bulk_dest_reply) == 12 && offsetof(dpa_qosea_bulk_dest_reply, sys_port) == 4 &&
                  offsetof(dpa_qosea_bulk_dest_reply, gport) == 8,
              "bulk destination reply");

// A member whose destination map failed ends a LAG port update with this.
inline constexpr uint32_t QOSEA_LAG_MBR_DESTMAP_FAILED = 11;
// The object client's answer to a member slot beyond the LAG profile.
inline constexpr uint32_t QOSEA_LAG_SLOT_RANGE = 0x4f9c005fu;

// entry: dpa_qosea_destmap_entry; sys_port: u16, written with the map's system port once the map is there.
// 0, or the object client's code (an existing map is success).
uint32_t dpa_qosea_destmap_create(void *entry, void *sys_port, uint32_t update);
uint32_t dpa_qosea_destmap_remote_create(uint32_t tgt_ifh, uint32_t aggr_intf, uint64_t spi_id,
                                         uint32_t default_voq_ifh, uint16_t sys_port, uint32_t rack, int32_t update);
// Keyed by {ifh, aggr_intf} (callers pass aggr_intf 0). 0, 0x4f9b9600 or the create's code.
uint32_t dpa_qosea_destmap_remote_create_from_pic(uint32_t ifh, uint32_t aggr_intf, uint32_t sys_port,
                                                  uint32_t voq_base, uint32_t pp_port, uint32_t slot, uint32_t unit,
                                                  uint32_t core, uint32_t rack);
// entry: dpa_qosea_destmap_del_entry. A map still used by its pair's TM port stays (0). 0, 0x4f9b9600 or the
// delete's code; a missing map is success.
uint32_t dpa_qosea_destmap_delete(void *entry);
uint32_t dpa_qosea_destmap_remote_delete(uint32_t tgt_ifh, uint32_t aggr_intf);

// Members of a LAG port in slot order; every output optional (members needs max_members places).
uint32_t dpa_qosea_lagport_mbrs_get(uint32_t lag_key, uint32_t *gport, uint16_t *count, uint32_t *members);
int dpa_qosea_check_mbr_in_lagport(uint32_t lag_key, uint32_t mbr_ifh);
// entries/replies: arrays of dpa_qosea_bulk_dest_entry / dpa_qosea_bulk_dest_reply, entry 0 the bundle.
uint32_t dpa_qosea_lagport_create_update(void *entries, uint32_t create, uint32_t mbr_count, void *replies);
uint32_t dpa_qosea_lagport_update(void *entries, uint32_t count, void *replies);
uint32_t dpa_qosea_lagport_delete(void *entry, uint32_t with_destmaps);

// The remote-credit object of the FAP at (rack, slot, unit), created only when missing: 6144 credits with
// remote_credit_np2, else 2240. 0 or the failing code.
uint32_t dpa_qosea_tm_remote_credit_set(uint32_t rack, uint32_t slot, uint32_t unit, uint32_t remote_credit_np2);
// The same for the FAP of a VOQ create request (its rack, slot, unit and credit value).
uint32_t dpa_qosea_tm_set_remote_credit_size(const dpa_qosea_voq_create_req *req);
// The TM port of a remote interface on the VOQ base and connection map its card reported (no recycle, no local
// switching), then its remote credit. 0 (also when the port existed) or the port creation's code.
uint32_t dpa_qosea_tm_remote_intf_create(const dpa_qosea_voq_create_req *req, uint32_t voq_base, uint32_t conn_map,
                                         uint64_t spi_id, int32_t first_instance);

// Keeps a heap copy of a received inheritance record for the destination map of (tgt_ifh, aggr_intf), replacing
// any older one; 0x4f9b9600 when no copy can be made, 0x4f9b8200 for a null record.
uint32_t dpa_qosea_dist_sub_ifhs_keep(const sub_ifhs_data *rec, uint32_t tgt_ifh, uint32_t aggr_intf);
// Drops the kept record.
void dpa_qosea_dist_sub_ifhs_drop(void);
