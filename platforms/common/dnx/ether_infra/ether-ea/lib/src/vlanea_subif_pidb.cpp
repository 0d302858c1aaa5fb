// New sub-interfaces and BVIs in the port-interface database, their QoS destination maps or destinations, and
// their PICs: the steps of the create road that come before any NPU object.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/platform/platform.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "vlanea_internal.h"

// Creates the database records of new interfaces and what hangs on them. Handles and policies are
// laid out as one flat byte record with pointers into itself, the database fills in a result per
// entry, and failures go to the status array that all steps share. With HQoS on, a destination map
// or destination is then requested for the interfaces still at status 0, and the returned ids are
// written back to the database. The PIC step reads the record afresh, so it has to run after those
// ids are stored.
static_assert(sizeof(dpa_pidb_subif_entry) == 56 && sizeof(dpa_pidb_bvi_entry) == 48, "PIDB bulk entries");
// The record is written by raw byte offset and later read through this struct, so the offsets used
// in header() must match its fields exactly.
static_assert(offsetof(dpa_pidb_if_entry_bulk_rec, ifhs) == 8 && offsetof(dpa_pidb_if_entry_bulk_rec, words) == 16 &&
                  offsetof(dpa_pidb_if_entry_bulk_rec, results) == 24 &&
                  offsetof(dpa_pidb_if_entry_bulk_rec, count) == 32 &&
                  offsetof(dpa_pidb_if_entry_bulk_rec, tail) == 40,
              "PIDB bulk record: the common header");
static_assert(sizeof(dpa_qosea_destmap_req) == 24 && sizeof(dpa_qosea_lib_result) == 12 &&
                  offsetof(dpa_qosea_lib_result, out1) == 4 && offsetof(dpa_qosea_lib_result, out2) == 8,
              "destination-map request and result");
static_assert(sizeof(dpa_qosea_destination_req) == 40 && offsetof(dpa_qosea_destination_req, ifh) == 4 &&
                  offsetof(dpa_qosea_destination_req, parent_ifh) == 8 &&
                  offsetof(dpa_qosea_destination_req, op) == 24 && offsetof(dpa_qosea_destination_req, lag_id) == 32,
              "destination request");
static_assert(sizeof(eth_ea_pic_list_type) == 16, "PIC list record");

namespace {

using namespace vlanea;

constexpr uint32_t kValidMac = 0x20;

// Copies bytes rather than assigning through a cast pointer, because record offsets need not suit
// the type's alignment. The vector must already be large enough: the index is not checked.
template <class T>
void put(std::vector<uint8_t> &b, size_t at, T v) {
  memcpy(&b[at], &v, sizeof v);
}

// The fixed part of both forms: version, the arrays, the count and the zero word at the header's end.
void header(std::vector<uint8_t> &b, uint32_t version, uint32_t count, size_t hdr, size_t results_at,
            size_t words_at) {
  // The stored addresses point into this vector's own buffer, so the vector must not be resized or
  // copied between building the record and the database call.
  uint8_t *base = b.data();
  put<uint32_t>(b, 0, version);
  put<const void *>(b, 8, base + hdr);
  put<const void *>(b, 16, base + words_at);
  put<const void *>(b, 24, base + results_at);
  put<uint32_t>(b, 32, count);
  // The last four bytes of the header stay zero from the initial fill: offset 96 in the 100-byte
  // sub-interface header, 80 in the 84-byte BVI one. Fields added to a header must stay clear of
  // them.
  put<const void *>(b, 40, base + hdr - 4);
}

// The entry starts zeroed, so only what applies is set. An L2 interface without tags is marked
// untagged; the L3 form has no such case and takes its outer tag from tags[0].
dpa_pidb_subif_entry subif_entry(uint32_t type, const eth_intf_policy_ext_type &p) {
  dpa_pidb_subif_entry e{};
  e.kind = PIDB_INTF_SUBINTF;
  const bool l2 = type == ETHER_INTF_TYPE_L2_SUBIF_PHYSICAL || type == ETHER_INTF_TYPE_L2_SUBIF_BUNDLE;
  if (l2) {
    e.l2 = 1;
    if (p.tag_count == 0) {
      e.untagged = 1;
    } else {
      // A zero outer_vlan also means a field nobody set, so a tag that really carries VLAN 0 is
      // marked by its own flag.
      if (p.tags[0].vlan == 0) e.outer_vlan0 = 1;
      e.outer_vlan = p.tags[0].vlan;
      e.outer_tpid = p.tags[0].tpid;
      // Needs exactly one tag with the default TPID; a second tag or another TPID leaves the flag
      // clear.
      if (p.tag_count == 1 && p.tags[0].tpid == kTpidDefault) e.default_encap = 1;
      if (p.tag_count == 2) e.inner_vlan = p.tags[1].vlan;
    }
  } else {
    e.outer_vlan = p.tags[0].vlan;
    e.outer_tpid = p.tags[0].tpid;
    if (p.tags[0].vlan == 0) e.outer_vlan0 = 1;
    if (p.tag_count == 2) e.inner_vlan = p.tags[1].vlan;
  }
  if (type == ETHER_INTF_TYPE_L2_SUBIF_BUNDLE || type == ETHER_INTF_TYPE_L3_SUBIF_BUNDLE) e.bundle_sub = 1;
  return e;
}

// Per-entry results into the statuses; a record that is already there is no failure while a replay runs.
template <class Tr>
void take_results(const uint32_t *results, uint32_t count, const uint32_t *ifhs, uint32_t *status, Tr trace_entry) {
  // A success writes nothing, so the caller must have set the statuses beforehand. A failure
  // replaces whatever code the entry held.
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t rc = results[i];
    if (rc == 0 || (rc == PIDB_ERR_EXISTS && REPLAY_FLAG != 0)) continue;
    trace_entry(ifhs[i], rc);
    status[i] = rc;
  }
}

}  // namespace

// Each entry takes 76 bytes after the header: handle 4, words 8, result 4, parent 4, entry 56.
// With two interfaces the handles start at 100, words at 108, results at 124, parents at 132 and
// entries at 140, and the record ends at 252. Returns false only when memory runs out.
bool sub_intf_pidb_bulk_record(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                               const eth_intf_policy_ext_type *plcys, std::vector<uint8_t> &rec) {
  constexpr size_t kHdr = 100;
  try {
    // The count is widened before the multiplication so that the size is not computed in 32 bits.
    // The zero fill also clears the words and results, which are not written here.
    rec.assign(kHdr + static_cast<size_t>(count) * 76, 0);
  } catch (const std::bad_alloc &) {
    return false;
  }
  const size_t words = kHdr + 4ull * count, results = words + 8ull * count, parents = results + 4ull * count,
               entries = parents + 4ull * count;
  header(rec, 2, count, kHdr, results, words);
  put<uint32_t>(rec, 64, PIDB_INTF_SUBINTF);
  put<uint32_t>(rec, 68, 1);
  put<const void *>(rec, 72, rec.data() + parents);
  put<const void *>(rec, 88, rec.data() + entries);
  for (uint32_t i = 0; i < count; i++) {
    put<uint32_t>(rec, kHdr + 4ull * i, ifhs[i]);
    put<uint32_t>(rec, parents + 4ull * i, plcys[i].parent);
    put(rec, entries + 56ull * i, subif_entry(intf_type, plcys[i]));
  }
  return true;
}

// Each entry takes 68 bytes after the 84-byte header. With two BVIs the words start at 92, results
// at 108 and entries at 124, and the record ends at 220.
bool bvi_pidb_bulk_record(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                          std::vector<uint8_t> &rec) {
  constexpr size_t kHdr = 84;
  try {
    rec.assign(kHdr + static_cast<size_t>(count) * 68, 0);
  } catch (const std::bad_alloc &) {
    return false;
  }
  // The BVI form keeps the sub-interface form's per-entry parent slot, left zero, before its entries.
  const size_t words = kHdr + 4ull * count, results = words + 8ull * count, entries = results + 8ull * count;
  // The mask is cut to its low 16 bits, and the same value goes into the header and every entry.
  const uint16_t avail = static_cast<uint16_t>(syspro_config_get_avail_npu_mask());
  header(rec, 4, count, kHdr, results, words);
  put<uint32_t>(rec, 64, PIDB_INTF_BVI);
  put<uint16_t>(rec, 68, avail);
  put<const void *>(rec, 72, rec.data() + entries);
  for (uint32_t i = 0; i < count; i++) {
    put<uint32_t>(rec, kHdr + 4ull * i, ifhs[i]);
    dpa_pidb_bvi_entry e{};
    e.kind = PIDB_INTF_BVI;
    e.npu_mask = avail;
    // Without the valid bit the policy's MAC is ignored and the entry keeps a zero address.
    if ((plcys[i].valid_mask & kValidMac) != 0) memcpy(e.mac, plcys[i].mac, 6);
    put(rec, entries + 48ull * i, e);
  }
  return true;
}

namespace {

// Hands a bulk record to the PIDB: a failed call is the caller's, failed entries their interfaces'.
template <class CallTrace, class EntryTrace>
uint32_t bulk_add(std::vector<uint8_t> &rec, uint32_t count, const uint32_t *ifhs, uint32_t *status,
                  CallTrace call_trace, EntryTrace entry_trace) {
  // The results are read back through the record's own pointer, so the vector has to stay alive
  // until they are taken. If the call itself fails, no status is touched.
  auto *r = reinterpret_cast<dpa_pidb_if_entry_bulk_rec *>(rec.data());
  if (int rc = dpa_pidb_if_entry_bulk_add(r); rc != 0) {
    call_trace(rc);
    return static_cast<uint32_t>(rc);
  }
  take_results(r->results, count, ifhs, status, entry_trace);
  return 0;
}

}  // namespace

// One interface type covers the whole batch, so physical and bundle sub-interfaces need separate
// calls. The return value speaks for the call as a whole; single failures show only in the
// statuses.
uint32_t sub_intf_pidb_bulk_add(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                                const eth_intf_policy_ext_type *plcys, uint32_t *status) {
  if (count == 0) return 0;
  std::vector<uint8_t> rec;
  if (!sub_intf_pidb_bulk_record(intf_type, count, ifhs, plcys, rec)) return CERR_POSIX_ENOMEM;
  return bulk_add(
      rec, count, ifhs, status, [](int rc) { trace<tp::pidb_subif_bulk_failed>(rc); },
      [](uint32_t ifh, uint32_t rc) { trace<tp::pidb_subif_entry_failed>(ifh, rc); });
}

uint32_t bvi_pidb_bulk_add(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                           uint32_t *status) {
  if (count == 0) return 0;
  std::vector<uint8_t> rec;
  if (!bvi_pidb_bulk_record(count, ifhs, plcys, rec)) return CERR_POSIX_ENOMEM;
  return bulk_add(
      rec, count, ifhs, status, [](int rc) { trace<tp::pidb_bvi_bulk_failed>(rc); },
      [](uint32_t ifh, uint32_t rc) { trace<tp::pidb_bvi_entry_failed>(ifh, rc); });
}

// Interfaces that already failed are left out, so requests and interfaces no longer share an
// index. With statuses 0, 5, 0 the who list is 0, 2, and result 1 belongs to interface 2. Without
// HQoS this does nothing and returns 0.
uint32_t sub_intf_destmap_create(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                                 uint32_t *status) {
  if (!dpa_is_hqos_enabled()) return 0;
  std::vector<dpa_qosea_destmap_req> reqs;
  std::vector<uint32_t> who;
  for (uint32_t i = 0; i < count; i++) {
    if (status[i] != 0) continue;
    dpa_qosea_destmap_req q{};
    q.ifh = ifhs[i];
    q.parent_ifh = plcys[i].parent;
    reqs.push_back(q);
    who.push_back(i);
  }
  if (reqs.empty()) return 0;
  std::vector<dpa_qosea_lib_result> res(reqs.size());
  if (int rc = dpa_qosea_lib_create_destmap(reqs.data(), static_cast<uint32_t>(reqs.size()), res.data()); rc != 0) {
    trace<tp::destmap_failed>(rc);
    return static_cast<uint32_t>(rc);
  }
  for (size_t k = 0; k < who.size(); k++) {
    const uint32_t i = who[k];
    if (res[k].rc != 0) {
      trace<tp::destmap_entry_failed>(ifhs[i], res[k].rc);
      status[i] = static_cast<uint32_t>(res[k].rc);
    } else if (int rc = dpa_pidb_set_sys_port_id(ifhs[i], res[k].out1 & 0xffff); rc != 0) {
      trace<tp::destmap_pidb_failed>(ifhs[i], rc);
      status[i] = static_cast<uint32_t>(rc);
    }
  }
  return 0;
}

uint32_t sub_intf_destination_create(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                                     uint32_t *status) {
  if (!dpa_is_hqos_enabled()) return 0;
  const bool gen2 = platform_lib_is_asic_family_gen2(0) != 0;
  std::vector<dpa_qosea_destination_req> reqs;
  std::vector<uint32_t> who;
  for (uint32_t i = 0; i < count; i++) {
    if (status[i] != 0) continue;
    uint16_t lag = 0;
    // Only a gen2 ASIC needs the parent's LAG id; elsewhere the request carries 0. A failed lookup
    // drops just this interface from the batch.
    if (gen2)
      if (uint32_t rc = dnx_eth_ea_get_parent_lag_id(ifhs[i], &lag); rc != 0) {
        status[i] = rc;
        continue;
      }
    dpa_qosea_destination_req q{};
    q.ifh = ifhs[i];
    q.parent_ifh = plcys[i].parent;
    q.op = 3;
    q.lag_id = lag;
    reqs.push_back(q);
    who.push_back(i);
  }
  if (reqs.empty()) return 0;
  std::vector<dpa_qosea_lib_result> res(reqs.size());
  if (int rc = dpa_qosea_lib_create_delete_destination(reqs.data(), static_cast<uint32_t>(reqs.size()), res.data());
      rc != 0) {
    trace<tp::destination_failed>(rc);
    return static_cast<uint32_t>(rc);
  }
  // Results are matched to interfaces through who, as requests were compacted. The low 16 bits of
  // out1 become the SPA id and out2 the gport.
  for (size_t k = 0; k < who.size(); k++) {
    const uint32_t i = who[k];
    if (res[k].rc != 0) {
      trace<tp::destination_entry_failed>(ifhs[i], res[k].rc);
      status[i] = static_cast<uint32_t>(res[k].rc);
    } else if (int rc = dpa_pidb_set_spa_id_gport(ifhs[i], res[k].out1 & 0xffff, res[k].out2); rc != 0) {
      trace<tp::destination_pidb_failed>(ifhs[i], rc);
      status[i] = static_cast<uint32_t>(rc);
    }
  }
  return 0;
}

// Every interface owns a fixed block of VLANEA_MAX_PICS slots; with 16 per block, interface 2
// starts at index 32. Check the status before the count, since a bundle can fail after some of its
// codes were stored.
void sub_intf_populate_pic(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                           uint64_t *pics, uint32_t *pic_counts, uint32_t *status) {
  for (uint32_t i = 0; i < count; i++) {
    if (status[i] != 0) continue;
    dpa_pidb_ifinfo info{};
    if (int rc = dpa_ifh_2_ifinfo(ifhs[i], 0, 0, &info); rc != 0) {
      trace<tp::populate_pic_pidb_failed>(ifhs[i], rc);
      status[i] = static_cast<uint32_t>(rc);
      continue;
    }
    if (uint32_t rc = dnx_ether_ea_bcmdpa_sub_intf_get_pic(ifhs[i], &pics[static_cast<size_t>(i) * VLANEA_MAX_PICS],
                                                           &pic_counts[i], &info, &plcys[i]);
        rc != 0) {
      trace<tp::populate_pic_failed>(ifhs[i], rc);
      status[i] = rc;
    }
  }
}
