// Interface-handle queries: what the interface manager knows of a handle (position, unit, core, bandwidth, ETM).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "hostos/im/im.h"
#include "hostos/syslog/syslog.h"
#include "portcodes/portcodes.h"
#include "status.h"

extern "C" {
// Answers questions about an interface handle, either by asking the interface manager or, for
// rack, slot and instance, by cutting bit fields out of the handle. Queries that need a connection
// bind it on first use, keep it in a pointer guarded by bind_mu, and hand a copy to the lookup
// helpers. Core and bundle ETM answers are single bits of the 64-bit PIC value that
// dpa_fwdlib_get_phy_pic_from_im fetches. A dpa_ function with a velkor_ twin just forwards to it.
PORTCODES_API void *fwdlib_imc_attr_conn = nullptr;
}

namespace {

constexpr int pic_no_memory = static_cast<int>(0xc09a0200u);
constexpr uint16_t attr_pic = 60;
constexpr uint16_t attr_bandwidth = 128;
constexpr uint16_t attr_etm = 131;
constexpr uint16_t type_sub_intf = 25;
constexpr uint16_t type_bundle = 28;
// No caller asks about more handles than an interface manager holds; a larger count is refused as memory that
// cannot be had rather than tried.
constexpr uint32_t max_handles = 1u << 20;
// Types whose ETM flag is their ETM attribute.
constexpr uint16_t etm_attr_types[] = {15, 24, 30, 73, 87, 197, 198, 204, 205, 213, 229, 230};

imc_conn *etm_conn = nullptr;         // kind 4
imc_conn *global_etm_conn = nullptr;  // kind 8
// Several agent threads ask their first question at the same time: binding is serialised.
std::mutex bind_mu;

// Binds slot once and returns 0 straight away if it is already bound. The new connection goes into
// a local first, so a failed bind leaves slot null and the next call tries again.
int bind(imc_conn *&slot, uint32_t kind) {
  std::lock_guard lock(bind_mu);
  if (slot != nullptr) return 0;
  imc_conn *c = nullptr;
  const imc_db_bind_info info{IMC_DB_SELECTOR, &c};
  const int rc = imc_db_bind(&info, kind, nullptr);
  if (rc == 0) slot = c;
  return rc;
}

int bind_attr_conn() {
  std::lock_guard lock(bind_mu);
  if (fwdlib_imc_attr_conn != nullptr) return 0;
  imc_conn *c = nullptr;
  const imc_db_bind_info info{IMC_DB_SELECTOR, &c};
  const int rc = imc_db_bind(&info, IMC_DB_KIND_4, nullptr);
  if (rc == 0) fwdlib_imc_attr_conn = c;
  return rc;
}

imc_conn *attr_conn() {
  std::lock_guard lock(bind_mu);
  return static_cast<imc_conn *>(fwdlib_imc_attr_conn);
}

// Reads the pointer under the lock, since another thread may be storing it. The lock is released
// before the caller uses the copy, so dpa_fwdlib_deinit must not run while a query is still
// working with it.
imc_conn *bound(imc_conn *const &slot) {
  std::lock_guard lock(bind_mu);
  return slot;
}

int bind_logged(imc_conn *&slot, uint32_t kind) {
  const int rc = bind(slot, kind);
  if (rc != 0) kq_syslog(6, "FWDLIB: IM bind failure");
  return rc;
}

int type_of(imc_conn *conn, uint32_t ifh, uint16_t *type) {
  uint32_t scratch = 0;
  const imc_ifh_key key{&ifh};
  imc_type_result res{&scratch, type};
  return imc_interface_get_type(conn, 1, &key, 0, &res);
}

int parent_of(imc_conn *conn, uint32_t ifh, uint32_t *parent) {
  uint32_t scratch = 0;
  const imc_ifh_key key{&ifh};
  imc_parent_result res{&scratch, parent};
  return imc_control_parent_interface_lookup(conn, 1, &key, 2, &res);
}

// A sub-interface is answered by its parent: handle and type are replaced.
int to_parent(imc_conn *conn, uint32_t *ifh, uint16_t *type) {
  uint32_t parent = 0;
  if (const int rc = parent_of(conn, *ifh, &parent)) return rc;
  if (const int rc = type_of(conn, parent, type)) return rc;
  *ifh = parent;
  return 0;
}

bool is_etm_attr_type(uint16_t type) {
  for (uint16_t t : etm_attr_types)
    if (t == type) return true;
  return false;
}

int etm_attr_query(uint32_t ifh, int32_t *etm, imc_conn *conn) {
  *etm = 0;
  // The lookup is offered this small buffer, but the answer is read through req.value with its
  // length, so a missing or empty value counts as ETM off. Only bit 0 of the first byte matters:
  // 0x03 gives 1, 0x02 gives 0.
  uint8_t value[4] = {};
  imc_attr_lookup req{};
  req.ifh = ifh;
  req.attr = attr_etm;
  req.buffer = value;
  req.buffer_len = sizeof value;
  const int rc = imc_control_parent_attr_lookup(conn, 6, &req);
  if (rc == 0 && req.value != nullptr && req.value_len > 0 && (req.value[0] & 1u) != 0) *etm = 1;
  return rc;
}

// The PIC of one handle; *pic is 0 when the handle has none. Returns the overall query status; *per is the
// handle's own status.
int one_pic(imc_conn *conn, uint32_t ifh, uint64_t *pic, int32_t *per) {
  // The node number is required by the query but not wanted here, so it goes into a local. Zeroing
  // the outputs first matters because the query writes a PIC only when it finds one.
  uint32_t node = 0;
  *pic = 0;
  *per = 0;
  return dpa_fwdlib_get_phy_pic_from_im(conn, 1, &ifh, pic, &node, per);
}

// ETM answer of a handle of the given type on conn.
int etm_by_type(imc_conn *conn, uint32_t ifh, uint16_t type, int32_t *etm) {
  // A bundle takes the flag from bit 61 of its PIC: 0x2000000000000000 gives 1. The flag is stored
  // even when the query as a whole fails, in which case it is 0 because one_pic cleared the PIC.
  if (type == type_bundle) {
    uint64_t pic = 0;
    int32_t per = 0;
    const int rc = one_pic(conn, ifh, &pic, &per);
    *etm = static_cast<int32_t>((pic >> 61) & 1u);
    return rc;
  }
  if (is_etm_attr_type(type)) return etm_attr_query(ifh, etm, conn);
  // Other types count as success and leave *etm as the caller set it, so it should be initialised
  // before the call.
  return 0;
}

}  // namespace

extern "C" {

// Fetches the PIC attribute of count handles in one query and unpacks each entry into the parallel
// arrays. The return value is the status of the whole query, rcs[i] that of handle i. pics[i] is
// written only for an entry with a present descriptor, so callers zero the array beforehand and
// read 0 as no PIC.
int dpa_fwdlib_get_phy_pic_from_im(void *conn, uint32_t count, const uint32_t *ifhs, uint64_t *pics,
                                   uint32_t *nodes, int32_t *rcs) {
  if (count == 0) return 0;
  if (ifhs == nullptr || pics == nullptr || nodes == nullptr || rcs == nullptr) return portcodes::bad_argument;
  auto *entries =
      count > max_handles ? nullptr : static_cast<imc_attr_entry *>(std::calloc(count, sizeof(imc_attr_entry)));
  if (entries == nullptr) return pic_no_memory;
  const imc_attr_req req{ifhs, attr_pic, 0};
  imc_attr_result res{entries, nullptr, 0};
  const int q = imc_attr_query(static_cast<imc_conn *>(conn), count, &req, 1, &res);
  for (uint32_t i = 0; i < count; i++) {
    if (q != 0) {
      rcs[i] = q;
      continue;
    }
    imc_pic_desc desc{};
    const int rc = imc_pic_get_node(&entries[i], 0, &nodes[i], &desc);
    // The PIC is copied out before the block is released, because desc.pic may point into that
    // block.
    if (rc == 0 && desc.present && desc.pic != nullptr) pics[i] = *desc.pic;
    imc_attr_value_free(entries[i].block);  // the manager's block, never the heap's
    rcs[i] = rc;
  }
  std::free(entries);
  return q;
}

// Looks for the handle on the kind 4 connection first; a type of 0 there sends the type lookup to
// kind 8. A sub-interface is replaced by its parent before the ETM question is put, and both
// connections must be bound before either is used.
int dpa_fwdlib_get_etm_from_ifh(uint32_t ifh, int32_t *etm) {
  if (etm == nullptr) return portcodes::bad_argument;
  if (const int rc = bind_logged(etm_conn, IMC_DB_KIND_4)) return rc;
  if (const int rc = bind_logged(global_etm_conn, IMC_DB_KIND_8)) return rc;
  imc_conn *c4 = bound(etm_conn);
  imc_conn *c8 = bound(global_etm_conn);
  uint16_t type = 0;
  if (const int rc = type_of(c4, ifh, &type)) return rc;
  if (type == type_sub_intf) {
    if (const int rc = to_parent(c4, &ifh, &type)) return rc;
  } else if (type == 0) {
    if (const int rc = type_of(c8, ifh, &type)) return rc;
    if (type == type_sub_intf)
      if (const int rc = to_parent(c8, &ifh, &type)) return rc;
  }
  return etm_by_type(c4, ifh, type, etm);
}

int dpa_fwdlib_get_global_etm_from_ifh(uint32_t ifh, int32_t *etm) {
  if (etm == nullptr) return portcodes::bad_argument;
  if (const int rc = bind_logged(global_etm_conn, IMC_DB_KIND_8)) return rc;
  imc_conn *c8 = bound(global_etm_conn);
  uint16_t type = 0;
  if (const int rc = type_of(c8, ifh, &type)) return rc;
  if (type == type_sub_intf)
    if (const int rc = to_parent(c8, &ifh, &type)) return rc;
  return etm_by_type(c8, ifh, type, etm);
}

int dpa_fwdlib_get_bundle_ifh_etm_mode(uint32_t ifh, uint8_t *mode) {
  if (mode == nullptr) return portcodes::bad_argument;
  if (const int rc = bind_logged(global_etm_conn, IMC_DB_KIND_8)) return rc;
  uint64_t pic = 0;
  int32_t per = 0;
  // A handle without a PIC leaves pic at 0 and so reports mode 0. Two bits are taken, 61 and 62,
  // so a PIC of 0x6000000000000000 gives 3 where the plain ETM flag would be 1.
  if (const int rc = one_pic(bound(global_etm_conn), ifh, &pic, &per)) return rc;
  *mode = static_cast<uint8_t>((pic >> 61) & 3u);
  return 0;
}

int velkor_fwdlib_get_rack_slot_from_ifh(uint32_t ifh, uint8_t *rack, uint8_t *slot, uint8_t *slot_copy,
                                         uint8_t *instance) {
  imc_ifh_format f{};
  if (const int rc = imc_ifhandle_get_format(&f)) return rc;
  // Widths and shifts come from outside: a field that does not fit in 32 bits reads as 0.
  auto field = [ifh](uint8_t width, uint8_t shift) -> uint8_t {
    // Shifting a 32-bit value by 32 or more is undefined in C++, hence the guards on both shift
    // and width. With width 4 and shift 8, handle 0x00000a10 gives 10.
    if (shift >= 32 || width == 0) return 0;
    const uint32_t mask = width >= 32 ? 0xffffffffu : (1u << width) - 1u;
    return static_cast<uint8_t>((ifh >> shift) & mask);
  };
  if (rack != nullptr) *rack = field(f.rack_width, f.rack_shift);
  if (slot != nullptr) {
    *slot = field(f.slot_width, f.slot_shift);
    if (slot_copy != nullptr) *slot_copy = *slot;
  }
  if (instance != nullptr) *instance = field(f.inst_width, f.inst_shift);
  return 0;
}
int dpa_fwdlib_get_rack_slot_from_ifh(uint32_t ifh, uint8_t *rack, uint8_t *slot, uint8_t *slot_copy,
                                      uint8_t *instance) {
  return velkor_fwdlib_get_rack_slot_from_ifh(ifh, rack, slot, slot_copy, instance);
}

// Gets the position by way of the name: the manager supplies the interface name and
// velkor_fwdlib_decode_port_ifname takes it apart. Results are decoded into locals first, so on an
// error no output has been written, and each output pointer may be null.
int velkor_fwdlib_get_rack_slot_port_subport_from_ifh(uint32_t ifh, uint8_t *rack, uint8_t *slot, uint8_t *instance,
                                                      uint8_t *port, uint8_t *subport, int32_t *has_subport,
                                                      char name[DPA_FWDLIB_IFNAME_SIZE], uint8_t *speed) {
  if (ifh == 0) return portcodes::bad_argument;
  if (const int rc = bind_attr_conn()) return rc;
  char buf[DPA_FWDLIB_IFNAME_SIZE] = {};
  if (const int rc = imc_s_interface_name(attr_conn(), ifh, 0, buf)) return rc;
  buf[DPA_FWDLIB_IFNAME_SIZE - 1] = '\0';
  uint8_t r = 0, s = 0, in = 0, p = 0, sp = 0, has = 0;
  uint16_t sub = 0;
  if (const int rc = velkor_fwdlib_decode_port_ifname(buf, &r, &s, &in, &p, &has, &sub, nullptr, nullptr, &sp))
    return rc;
  if (rack != nullptr) *rack = r;
  if (slot != nullptr) *slot = s;
  if (instance != nullptr) *instance = in;
  if (port != nullptr) *port = p;
  if (speed != nullptr) *speed = sp;
  if (name != nullptr) std::memcpy(name, buf, DPA_FWDLIB_IFNAME_SIZE);
  // The sub-port and its flag are written as a pair, since a sub-port of 0 means nothing without
  // the flag.
  if (subport != nullptr && has_subport != nullptr) {
    *subport = has ? static_cast<uint8_t>(sub & 0xffu) : 0;
    *has_subport = has ? 1 : 0;
  }
  return 0;
}
int dpa_fwdlib_get_rack_slot_port_subport_from_ifh(uint32_t ifh, uint8_t *rack, uint8_t *slot, uint8_t *instance,
                                                   uint8_t *port, uint8_t *subport, int32_t *has_subport,
                                                   char name[DPA_FWDLIB_IFNAME_SIZE], uint8_t *speed) {
  return velkor_fwdlib_get_rack_slot_port_subport_from_ifh(ifh, rack, slot, instance, port, subport, has_subport,
                                                           name, speed);
}

int velkor_fwdlib_get_unit_pp_port_id_from_ifh(uint32_t ifh, uint8_t *unit, uint16_t *pp_port) {
  if (ifh == 0) return portcodes::bad_argument;
  uint32_t cid = 0;
  // A handle the manager cannot convert has no unit or PP port: its error is the answer.
  if (const int rc = imc_ifhandle_to_cid(ifh, &cid)) return rc;
  // The converted value holds the port in bits 0 to 7 and the unit in bits 8 to 10: 0x312 is unit
  // 3, PP port 18.
  if (unit != nullptr) *unit = static_cast<uint8_t>((cid >> 8) & 7u);
  if (pp_port != nullptr) *pp_port = static_cast<uint16_t>(cid & 0xffu);
  return 0;
}
int dpa_fwdlib_get_unit_pp_port_id_from_ifh(uint32_t ifh, uint8_t *unit, uint16_t *pp_port) {
  return velkor_fwdlib_get_unit_pp_port_id_from_ifh(ifh, unit, pp_port);
}

// The return value covers only the arguments; a handle's own failure goes into rcs[i] and the loop
// goes on. A converted handle leaves its rcs entry untouched, so the caller must clear that array
// first.
int velkor_fwdlib_get_unit_pp_port_id_from_ifh_bulk(uint32_t count, const uint32_t *ifhs,
                                                    dpa_fwdlib_unit_pp_bulk *out) {
  if (ifhs == nullptr || out == nullptr) return portcodes::bad_argument;
  if (count > 0 && (out->units == nullptr || out->pp_ports == nullptr || out->rcs == nullptr))
    return portcodes::bad_argument;
  for (uint32_t i = 0; i < count; i++) {
    if (ifhs[i] == 0) {
      out->rcs[i] = portcodes::bad_argument;
      continue;
    }
    uint32_t cid = 0;
    if (const int rc = imc_ifhandle_to_cid(ifhs[i], &cid)) {
      out->rcs[i] = rc;
      continue;
    }
    out->units[i] = static_cast<uint8_t>((cid >> 8) & 7u);
    out->pp_ports[i] = static_cast<uint16_t>(cid & 0xffu);
  }
  return 0;
}
int dpa_fwdlib_get_unit_pp_port_id_from_ifh_bulk(uint32_t count, const uint32_t *ifhs, dpa_fwdlib_unit_pp_bulk *out) {
  return velkor_fwdlib_get_unit_pp_port_id_from_ifh_bulk(count, ifhs, out);
}

int velkor_fwdlib_get_core_from_ifh(uint32_t ifh, uint8_t *core) {
  if (ifh == 0) return portcodes::bad_argument;
  if (const int rc = bind_attr_conn()) return rc;
  uint64_t pic = 0;
  int32_t per = 0;
  if (const int rc = one_pic(attr_conn(), ifh, &pic, &per)) return rc;
  // A handle that was answered for but has no PIC has no known core either, so it is refused
  // rather than reported as core 0.
  if (per != 0 || pic == 0) return portcodes::bad_argument;
  if (core != nullptr) *core = static_cast<uint8_t>((pic >> 59) & 1u);
  return 0;
}
int dpa_fwdlib_get_core_from_ifh(uint32_t ifh, uint8_t *core) { return velkor_fwdlib_get_core_from_ifh(ifh, core); }

// Works on zeroed scratch arrays, then writes one result per handle: cores[i] on success, rcs[i]
// on failure, never both. As in the bulk unit query, the caller clears rcs beforehand.
int velkor_fwdlib_get_core_from_ifh_bulk(uint32_t count, const uint32_t *ifhs, dpa_fwdlib_core_bulk *out) {
  return hostos::c_entry([&]() -> int {
    if (ifhs == nullptr || out == nullptr) return portcodes::bad_argument;
    if (count == 0) return 0;
    if (out->cores == nullptr || out->rcs == nullptr) return portcodes::bad_argument;
    if (const int rc = bind_attr_conn()) return rc;
    if (count > max_handles) return portcodes::no_memory;
    auto *rcs = static_cast<int32_t *>(std::calloc(count, sizeof(int32_t)));
    auto *pics = static_cast<uint64_t *>(std::calloc(count, sizeof(uint64_t)));
    auto *nodes = static_cast<uint32_t *>(std::calloc(count, sizeof(uint32_t)));
    int result = 0;
    if (rcs == nullptr || pics == nullptr || nodes == nullptr) {
      result = portcodes::no_memory;
    } else {
      result = dpa_fwdlib_get_phy_pic_from_im(attr_conn(), count, ifhs, pics, nodes, rcs);
      if (result == 0) {
        for (uint32_t i = 0; i < count; i++) {
          if (pics[i] == 0 || rcs[i] != 0)
            out->rcs[i] = portcodes::bad_argument;
          else
            out->cores[i] = static_cast<uint8_t>((pics[i] >> 59) & 1u);
        }
      }
    }
    std::free(rcs);
    std::free(pics);
    std::free(nodes);
    return result;
  });
}
int dpa_fwdlib_get_core_from_ifh_bulk(uint32_t count, const uint32_t *ifhs, dpa_fwdlib_core_bulk *out) {
  return velkor_fwdlib_get_core_from_ifh_bulk(count, ifhs, out);
}

int velkor_fwdlib_get_bw_from_ifh(uint32_t ifh, uint64_t *bandwidth) {
  if (ifh == 0 || bandwidth == nullptr) return portcodes::bad_argument;
  if (const int rc = bind_attr_conn()) return rc;
  const imc_attr_req req{&ifh, attr_bandwidth, 0};
  imc_attr_result res{bandwidth, nullptr, sizeof *bandwidth};
  return imc_attr_query(attr_conn(), 1, &req, 0, &res);
}
int dpa_fwdlib_get_bw_from_ifh(uint32_t ifh, uint64_t *bandwidth) { return velkor_fwdlib_get_bw_from_ifh(ifh, bandwidth); }

void dpa_fwdlib_deinit(void) {
  hostos::c_entry([&] {
    std::lock_guard lock(bind_mu);
    // Clearing the pointer after the unbind lets the next ETM query bind afresh instead of using a
    // dead connection.
    for (imc_conn **slot : {&etm_conn, &global_etm_conn}) {
      if (*slot != nullptr) {
        imc_db_unbind(*slot, 0);
        *slot = nullptr;
      }
    }
  });
}

}  // extern "C"
