// The EVPN slot's dispatch and the IP/MAC routes: the adjacency the BVI holds for the host follows the bridge
// port's protection, written into the adjacency base and forced down.
#include "vpls_evpn.h"

#include <cstring>

#include "hostos/aib/aib.h"
#include "hostos/common/c_entry.h"
#include "l2fib/l2fib_bridge.h"
#include "l2fib/l2fib_evpn.h"
#include "l2fib/l2fib_trans.h"
#include "vpls_bridging.h"
#include "vpls_handlers.h"
#include "vpls_internal.h"

namespace {

using namespace l2fib;

// Checked only in dnx_l2fib_vpls_evpn_handler. The direct entry dnx_l2fib_evpn_ipmac_handler runs
// without looking at the mode.
constexpr uint8_t kBviModeNoRoutes = 2;
constexpr uint32_t kPortDown = 11;  // a bridge port not programmed yet: the core retries
// Either this flag or BP_F_L2FRR_PROTECTED makes a route protected. The constant is 64 bits wide
// to match the flag test in bridge_port_of.
constexpr uint64_t kBpFlag25 = 1ull << 25;
constexpr const char *kAibClient = "dnx-l2fib";

// The AIB client state: set on first use, on the core's thread only.
aib_shm_table *g_aib_table = nullptr;
// A negative value means not registered, so a failed registration is tried again by the next
// update.
int g_aib_client = -1;

// Carries one route through the steps: ipmac fills the address and the BVI, bridge_port_of the
// interface and protection, and aib_update consumes them. For a DELETE, intf and prot keep their 0
// defaults and are written to the adjacency as such.
struct route {
  uint32_t type;
  uint32_t action;
  ipmac_info info;
  uint32_t len;       // address bytes: 4 or 16
  uint32_t proto;
  uint32_t ip4;       // the first address word, for the traces
  uint32_t bvi = 0;
  uint32_t intf = 0;
  uint32_t prot = 0;
  trans_ids ids{};
};

// Packs one of three byte pairs, n from 0 to 2, high byte first. For 00:11:22:33:44:55, n = 1
// gives 0x2233.
uint64_t mac_word(const ipmac_info &i, int n) { return uint64_t{i.mac[2 * n]} << 8 | i.mac[2 * n + 1]; }

// The bridge-port half: the interface and protection an update writes (none for a DELETE).
uint32_t bridge_port_of(route &r, void *parent) {
  uint32_t bd = 0;
  // Each lookup runs only if the one before it succeeded: bridge id, then bridge context, then the
  // port by its subinterface. The bridge context serves only as proof that the bridge exists.
  uint32_t rc = l2fib_access_field(OBJ_BRIDGE, parent, kBridgeIdField, &bd);
  auto *brg = rc == 0 ? l2fib_get_plat_ctx_by_id(OBJ_BRIDGE, bd) : nullptr;
  auto *bp = brg != nullptr ? static_cast<dnx_l2fib_bport_ctx_type *>(
                                  l2fib_get_plat_bridge_port_by_subifh_ctx(r.info.subifh))
                            : nullptr;
  if (bp == nullptr) {
    // The field read may succeed while a context is absent. The trace then needs an error of its
    // own instead of 0.
    if (rc == 0) rc = ERR_PI_FIELD;
    vpls::trace<tp::vpls_evpn_ipmac_handler_539>(mac_word(r.info, 0), mac_word(r.info, 1), mac_word(r.info, 2),
                                                  uint64_t{r.ip4}, uint64_t{r.info.subifh}, uint64_t{rc},
                                                  uint64_t{r.ids.id});
    return ERR_PI_FIELD;
  }
  // A port that exists but has no state yet gets a different answer from an absent one, because
  // the core retries this code.
  if (bp->state == kStateNone) {
    vpls::trace<tp::vpls_evpn_ipmac_handler_543>(uint64_t{bp->shg}, uint64_t{bd}, uint64_t{kBridgeIdField}, bp,
                                                  uint64_t{bp->state}, uint64_t{r.info.subifh}, uint64_t{r.ids.id});
    return kPortDown;
  }
  r.prot = (bp->flags & (BP_F_L2FRR_PROTECTED | kBpFlag25)) != 0 ? 1 : 0;
  r.intf = r.info.subifh;
  return 0;
}

// Forces the adjacency down to the hardware path with at most two attempts. Any first error leads
// to a new registration, and the second attempt's result is final.
int force_update(const route &r) {
  // Zeroed first, so the address bytes beyond an IPv4 route's four stay 0.
  aib_force_upd_entry e{};
  e.ifh = r.bvi;
  std::memcpy(e.addr, r.info.ip, r.len);
  e.len = static_cast<uint8_t>(r.len);
  int rc = aib_adj_bulk_force_upd(g_aib_client, 1, &e);
  if (rc == 0) return 0;
  // The AIB may have restarted and forgotten us: register again, once.
  g_aib_client = aib_register(kAibClient);
  vpls::trace<tp::vpls_evpn_ipmac_handler_546>(uint64_t{static_cast<uint32_t>(rc)},
                                                uint64_t{static_cast<uint32_t>(g_aib_client)}, uint64_t{r.bvi},
                                                uint64_t{r.ip4}, uint64_t{r.ids.prev}, uint64_t{r.ids.id});
  return aib_adj_bulk_force_upd(g_aib_client, 1, &e);
}

uint32_t aib_update(const route &r) {
  // The table pointer is kept once found. While it is null, each update tries the mapping again.
  if (g_aib_table == nullptr) {
    (void)aib_map_table(AIB_TABLE_CLIENT);
    g_aib_table = aib_get_shm_table(AIB_TABLE_CLIENT);
  }
  if (g_aib_table == nullptr) {
    vpls::trace<tp::vpls_evpn_ipmac_handler_544>(uint64_t{r.type}, uint64_t{r.ip4}, uint64_t{r.bvi},
                                                  uint64_t{ERR_DEP_NOT_CREATED}, uint64_t{ERR_DEP_NOT_CREATED},
                                                  uint64_t{r.ids.id});
    return ERR_DEP_NOT_CREATED;
  }
  if (g_aib_client < 0) g_aib_client = aib_register(kAibClient);
  uint8_t key[AIB_KEY_LEN] = {};
  std::memcpy(key, r.info.ip, r.len);
  key[AIB_ADDR_MAX] = static_cast<uint8_t>(r.len);
  aib_adj *adj = aib_client_adj_tbl_lookup(g_aib_table, r.bvi, key, r.proto, 0);
  // Starting from AIB_ENTRY_REMOVED lets a missing adjacency share the path of one that was
  // removed: it is traced and answered with success.
  int rc = static_cast<int>(AIB_ENTRY_REMOVED);
  if (adj != nullptr) {
    rc = dnx_aib_upd_self_ppinfo_bport(r.intf, adj, r.prot);
    // The push runs only after the base was written. AIB_NO_CHANGE is non-zero, so an unchanged
    // adjacency skips it.
    if (rc == 0) rc = force_update(r);
  }
  const auto answer = static_cast<uint32_t>(rc);
  // Neither code is a failure for the core: there is no adjacency to correct, or it already holds
  // these values.
  if (answer == AIB_ENTRY_REMOVED || answer == AIB_NO_CHANGE) {
    if (answer == AIB_ENTRY_REMOVED)
      vpls::trace<tp::vpls_evpn_ipmac_handler_542>(uint64_t{answer}, uint64_t{r.bvi}, uint64_t{r.ids.id});
    else
      vpls::trace<tp::vpls_evpn_ipmac_handler_540>(uint64_t{r.intf}, uint64_t{r.prot}, uint64_t{r.bvi},
                                                    uint64_t{r.ids.id});
    return 0;
  }
  if (answer != 0) {
    vpls::trace<tp::vpls_evpn_ipmac_handler_541>(uint64_t{answer}, uint64_t{answer}, uint64_t{r.ids.prev},
                                                  uint64_t{r.ids.id});
    return answer;
  }
  // One row for the MAC side, one for the IP side.
  vpls::trace<tp::vpls_evpn_ipmac_handler_547>(r.action, uint64_t{r.intf}, uint64_t{r.prot}, uint64_t{r.bvi},
                                                uint64_t{0}, mac_word(r.info, 0) << 32 | mac_word(r.info, 1) << 16 |
                                                                 mac_word(r.info, 2),
                                                uint64_t{r.ids.id});
  vpls::trace<tp::vpls_evpn_ipmac_handler_547>(r.action, uint64_t{r.intf}, uint64_t{r.prot}, uint64_t{r.bvi},
                                                uint64_t{r.ip4}, uint64_t{r.len}, uint64_t{r.ids.id});
  return 0;
}

// Reads the route, takes a transaction id, finds the parent bridge and its port, reads the BVI,
// and hands the result to aib_update. Errors before that last step return without touching the
// AIB.
uint32_t ipmac(uint32_t type, uint32_t action, void *obj) {
  // Any type other than OBJ_EVPN_IPV6_MAC is handled as IPv4, with four address bytes.
  route r{type, action, {}, type == OBJ_EVPN_IPV6_MAC ? 16u : 4u,
          type == OBJ_EVPN_IPV6_MAC ? AIB_PROTO_IPV6 : AIB_PROTO_IPV4, 0};
  uint32_t rc = l2fib_access_field(type, obj, kIpmacInfoField, &r.info);
  // The pd pointer is required because the route's transaction id is stored behind it.
  if (rc != 0 || r.info.pd == nullptr) {
    VPLS_DEBUG(vpls::DBG_ERROR, "%s: failed to read ipmac info", "dnx_l2fib_evpn_ipmac_handler");
    vpls::trace<tp::vpls_evpn_ipmac_handler_549>(uint64_t{type}, mac_word(r.info, 0), mac_word(r.info, 1),
                                                  mac_word(r.info, 2), uint64_t{rc}, uint64_t{rc}, uint64_t{0});
    return ERR_PI_FIELD;
  }
  // A route without a subinterface has no bridge port to follow, so it succeeds here before a
  // transaction id is taken.
  if (r.info.subifh == 0) return 0;
  // Copies the first four bytes in memory order. For IPv6 this is only the start of the address,
  // so it must not be used as a key.
  std::memcpy(&r.ip4, r.info.ip, sizeof r.ip4);
  r.ids = take_trans_id(dnx_l2fib_vpls_global_ctx, &static_cast<ipmac_pd *>(r.info.pd)->trans_id, action);
  vpls::trace<tp::vpls_evpn_ipmac_handler_545>(type, action, r.info.pd, uint64_t{r.info.subifh}, uint64_t{r.ids.id});
  aib_ip_addr ip{};
  (void)ip_addr_set(&ip, r.len == 16 ? AIB_AF_INET6 : AIB_AF_INET, r.info.ip);
  uint32_t parent_type = 0;
  void *parent = nullptr;
  rc = l2fib_get_parent(type, obj, 0, &parent_type, &parent);
  if (rc != 0 || parent == nullptr) {
    vpls::trace<tp::vpls_evpn_ipmac_handler_538>(action, uint64_t{r.ip4}, uint64_t{r.info.subifh}, uint64_t{rc},
                                                  uint64_t{rc}, uint64_t{r.ids.id});
    return ERR_PI_FIELD;
  }
  // A DELETE skips the port lookup, so it still works when the bridge port is already gone or not
  // programmed.
  if (action != ACT_DELETE)
    if (uint32_t brc = bridge_port_of(r, parent)) return brc;
  // A DELETE needs the BVI too, since the adjacency is looked up by BVI and address.
  rc = l2fib_access_field(OBJ_BRIDGE, parent, kBridgeBviIfhField, &r.bvi);
  if (rc != 0) {
    vpls::trace<tp::vpls_evpn_ipmac_handler_550>(uint64_t{r.ip4}, uint64_t{kBridgeBviIfhField},
                                                  uint64_t{r.info.subifh}, uint64_t{rc}, uint64_t{rc});
    return ERR_NO_BRIDGE_CTX;
  }
  return aib_update(r);
}

}  // namespace

extern "C" {

uint32_t dnx_l2fib_evpn_ipmac_handler(void *, dnx_l2fib_common_ctx_type *, uint32_t type, uint32_t action,
                                      void *obj) {
  return hostos::c_entry([&]() -> uint32_t { return ipmac(type, action, obj); });
}

uint32_t dnx_l2fib_vpls_evpn_handler(void *, dnx_l2fib_common_ctx_type *, uint32_t type, uint32_t action,
                                     void *obj) {
  return hostos::c_entry([&]() -> uint32_t {
    switch (type) {
      case OBJ_EVPN_IPV4_MAC:
      case OBJ_EVPN_IPV6_MAC:
        // The mode silences only the IP/MAC routes. Multicast leaves and OLEs are dispatched in
        // every mode.
        if (dnx_l2fib_get_bvi_op_mode(0) == kBviModeNoRoutes) return 0;
        return ipmac(type, action, obj);
      case OBJ_EVPN_MCAST_LEAF:
        return dnx_l2fib_evpn_mcast_leaf_handler(type, action, obj);
      case OBJ_EVPN_MCAST_OLE:
        return dnx_l2fib_evpn_mcast_ole_handler(type, action, obj);
      default:
        vpls::trace<tp::vpls_evpn_handler_551>(action, uint64_t{type}, obj, uint64_t{ERR_NOT_HANDLED},
                                               uint64_t{ERR_NOT_HANDLED}, uint64_t{0}, uint64_t{0});
        return ERR_NOT_HANDLED;
    }
  });
}

// The walk in fec passes this callback with null data, so it must not rely on that argument. It
// reads neither the child nor the data.
uint32_t dnx_l2fib_bport_ipmac_walk_cb(uint32_t type, void *, void *, uint32_t *answer) {
  return hostos::c_entry([&]() -> uint32_t {
    // The first route is enough: the caller only asks whether there is one.
    if (answer != nullptr) *answer = 2;
    VPLS_DEBUG(vpls::DBG_DETAIL, "EVPN L2FRR: ipmac walk cb entered obj: %s", obj_type_name(type));
    return 0;
  });
}

}  // extern "C"
