// Spanning-tree and G.8032 ring instances of main ports, and DHCP snooping bindings: both are handed to the
// hardware-abstraction layer as PI records; only the instance keeps words of its own.
#include <arpa/inet.h>

#include <cstring>

#include "hostos/cerr/cerr.h"
#include "hostos/common/c_entry.h"
#include "hostos/im/im.h"
#include "hostos/l2hal/l2hal.h"
#include "hostos/platform/platform.h"
#include "hostos/syslog/syslog.h"
#include "hostos/time/hostos_time.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_msti_dhcp.h"
#include "l2fib/l2fib_trans.h"
#include "vpls_handlers.h"
#include "vpls_internal.h"
#include "vpls_msgs.h"

namespace {

using namespace l2fib;
using l2fib::dnx_l2fib_bport_ctx_type;

// Every DHCP print begins "DBG-SEC: "; the security categories gate them.
#define VPLS_SEC_DEBUG(cat, fmt, ...) \
  buginf(dnx_l2fib_vpls_sec_debug[(cat)], 0, 1, "DBG-SEC: " fmt, ##__VA_ARGS__)

// Turns core objects for spanning-tree instances, ring instances and DHCP bindings into calls on
// the hardware layer. Each handler reads the fields it needs into a zeroed stack record, using a
// table of field numbers and member offsets, and then acts on the requested action. The instance
// path also keeps a created or deleted state and a transaction id in the instance's platform
// block, and the state decides whether later changes reach the layer. The binding path stores
// nothing itself but needs the bridge port's platform context, which it looks up by XID.
constexpr l2fib_field_place kMstiFields[] = {
    {0, offsetof(msti_pi_rec, pd)},          {148, offsetof(msti_pi_rec, word148)},
    {149, offsetof(msti_pi_rec, word149)},   {150, offsetof(msti_pi_rec, msti_id)},
    {151, offsetof(msti_pi_rec, word151)},   {152, offsetof(msti_pi_rec, flags)},
    {153, offsetof(msti_pi_rec, main_port_ifh)}, {224, offsetof(msti_pi_rec, value224)},
    {231, offsetof(msti_pi_rec, word231)},   {232, offsetof(msti_pi_rec, word232)},
};

// Pairs each core field number with the member that receives it. Since the values land by offset,
// a member's type has to match the field it is paired with.
constexpr l2fib_field_place kDhcpFields[] = {
    {177, offsetof(dhcp_pi_rec, type)}, {178, offsetof(dhcp_pi_rec, xid)}, {0, offsetof(dhcp_pi_rec, pd)},
    {179, offsetof(dhcp_pi_rec, ipv4)}, {180, offsetof(dhcp_pi_rec, mac)},
};

// Gives the trace call a real string in each case, empty when the interface has no name.
const char *ifname(uint32_t ifh) {
  const char *n = interface_name(ifh, 0);
  return n != nullptr ? n : "";
}

// A ring touches this card through a bundle with local members or through a local interface.
bool ring_is_local(uint32_t ifh) {
  // If the virtual query fails, the interface is treated as a physical one and the local-interface
  // test below decides.
  uint8_t is_virtual = 0;
  if (imc_ifhandle_is_virtual(ifh, &is_virtual) == 0 && is_virtual != 0) {
    l2fib_bundle *b = nullptr;
    uint32_t id = 0, count = 0;
    // The order matters: the member count is asked for only after the lookup has succeeded and
    // returned a bundle. A failed lookup or count makes the ring not local.
    return dnx_l2fib_bundle_get(ifh, &b, &id) == 0 && b != nullptr &&
           dnx_l2fib_bundle_get_local_member_cnt(b, &count) == 0 && count > 0;
  }
  return platform_ifhandle_is_local(ifh) != 0;
}

using msti_op = uint32_t (*)(void *, const void *, void *, uint32_t);

// Carries out one action and keeps the instance state in step. A modify or flush of an instance
// that is not in the created state returns 0 without calling the layer.
uint32_t msti_apply(void *obj, msti_pi_rec &pi, msti_pd_rec *pd, uint32_t action) {
  // Only an instance the layer created can be modified or flushed.
  auto when_created = [&](msti_op op) { return pd->state == MSTI_CREATED ? op(obj, &pi, pd, action) : 0u; };
  switch (action) {
    case ACT_CREATE: {
      const uint32_t rc = dnx_l2fib_hal_vpls_msti_create(obj, &pi, pd, action);
      // The state moves only on success, so after a failed first create later modifies and flushes
      // are skipped while the error goes back to the core.
      if (rc == 0) pd->state = MSTI_CREATED;
      return rc;
    }
    case ACT_MODIFY:
      return when_created(dnx_l2fib_hal_vpls_msti_modify);
    case ACT_DELETE: {
      const uint32_t rc = dnx_l2fib_hal_vpls_msti_delete(obj, &pi, pd, action);
      // Set whatever the layer answered: the error is still returned, but modifies and flushes
      // stop until another create succeeds.
      pd->state = MSTI_DELETED;
      return rc;
    }
    case ACT_MAC_FLUSH:
      return when_created(dnx_l2fib_hal_vpls_msti_flush);
    case ACT_MAC_FLUSH_FLOOD:
      return when_created(dnx_l2fib_hal_evpn_sfa_mac_flushflood);
    case ACT_MAC_LEARN_RESTART:
      (void)dnx_l2fib_hal_mac_learn_reenable();
      // Learning is switched on again regardless of the instance state, and the result of the call
      // does not reach the core.
      return 0;
    default:
      VPLS_DEBUG(vpls::DBG_ERROR, "%s: unexpected action %s", "dnx_l2fib_vpls_msti_handler", action_name(action));
      vpls::trace<tp::vpls_hal_vpls_msti_handler_622>(uint64_t{pi.main_port_ifh}, uint64_t{ERR_NOT_HANDLED},
                                                      uint64_t{pd->trans_id});
      return ERR_NOT_HANDLED;
  }
}

uint32_t msti_handler(uint32_t action, void *obj) {
  // Zeroed so that the failure trace below reads 0 for a main port that was not filled in.
  msti_pi_rec pi{};
  if (uint32_t rc = dnx_l2fib_get_pi_data(OBJ_MSTI_MAIN_PORT, action, obj, kMstiFields, &pi,
                                          std::size(kMstiFields), nullptr)) {
    vpls::trace<tp::vpls_msti_handler_623>(uint64_t{pi.main_port_ifh}, uint64_t{rc}, uint64_t{0});
    return rc;
  }
  // Rings are not programmed on this chip family: the request is answered with 0 before the
  // platform block is even looked at. The syslog line is limited to cards the ring touches, so the
  // others stay quiet.
  if ((pi.flags & MSTI_F_G8032) != 0 && platform_lib_is_asic_family_gen2(0) != 0) {
    if (ring_is_local(pi.main_port_ifh))
      eqo_errmsg(eqo_msg_rec_plat_l2fib_vpls_g8032_j2_config_err_getfn(), 3);
    return 0;
  }
  auto *pd = static_cast<msti_pd_rec *>(pi.pd);
  if (pd == nullptr) {
    const char *name = ifname(pi.main_port_ifh);
    vpls::trace<tp::vpls_msti_handler_621>(uint64_t{pi.msti_id}, name, uint64_t{pi.main_port_ifh},
                                           uint64_t{ERR_NO_AC_CTX}, uint64_t{ERR_NO_AC_CTX});
    return ERR_NO_AC_CTX;
  }
  // Needs the platform block, since the instance's transaction id is kept there; that is why the
  // null check comes first. The trace then shows both the previous and the current id.
  const trans_ids t = take_trans_id(dnx_l2fib_vpls_global_ctx, &pd->trans_id, action);
  vpls::trace<tp::vpls_msti_handler_620>(uint64_t{action}, uint64_t{pi.main_port_ifh}, uint64_t{pi.msti_id},
                                         uint64_t{t.prev}, uint64_t{t.id});
  return msti_apply(obj, pi, pd, action);
}

// The binding as the prints and traces show it.
struct binding_text {
  char ip[16];
  uint32_t mac_hi, mac_lo;
};
// Splits the MAC into its first two and last four bytes to fit the %04x%08x prints:
// 00:11:22:33:44:55 gives 0x0011 and 0x22334455 and prints as 001122334455.
binding_text text_of(const dhcp_pi_rec &pi) {
  binding_text b{};
  in_addr a{};
  // The address is copied without swapping, so the record must hold it in network byte order, as
  // in_addr expects.
  a.s_addr = pi.ipv4;
  if (inet_ntoa_r(a, b.ip, sizeof b.ip) == nullptr) b.ip[0] = '\0';
  b.mac_hi = static_cast<uint32_t>(pi.mac[0]) << 8 | pi.mac[1];
  // The byte is widened to unsigned before the shift; as a plain int, a value of 0x80 or more
  // shifted by 24 would run into the sign bit.
  b.mac_lo = static_cast<uint32_t>(pi.mac[2]) << 24 | static_cast<uint32_t>(pi.mac[3]) << 16 |
             static_cast<uint32_t>(pi.mac[4]) << 8 | pi.mac[5];
  return b;
}

// Adds or deletes one binding. The caller has already refused other actions, so anything that is
// not a create is a delete here. A failure of either kind is printed and traced, even though the
// delete reports success.
uint32_t dhcp_program(uint32_t action, dhcp_pi_rec &pi, const binding_text &b, dnx_l2fib_bport_ctx_type *bp) {
  const bool add = action == ACT_CREATE;
  const uint32_t rc = add ? dnx_l2fib_hal_vpls_dhcp_add(&pi, bp) : dnx_l2fib_hal_vpls_dhcp_del(&pi, bp);
  if (rc == 0) return 0;
  // The print macro expands to a single call without its own semicolon, which is what lets this if
  // and else stand without braces.
  if (add)
    VPLS_SEC_DEBUG(vpls::DBG_ERROR,
                   "dhcp handler failed to add binding. bridge_id:%d XID:0x%x ip:%s MAC:0x%04x%08x rc:0x%0x(%s)",
                   bp->bridge_id, pi.xid, b.ip, b.mac_hi, b.mac_lo, rc, cerr_strerror(rc));
  else
    VPLS_SEC_DEBUG(vpls::DBG_ERROR,
                   "dhcp handler failed to delete binding. bridge_id:%d XID:0x%x ip:%s MAC:0x%04x%08x rc:0x%0x(%s)d",
                   bp->bridge_id, pi.xid, b.ip, b.mac_hi, b.mac_lo, rc, cerr_strerror(rc));
  vpls::trace<tp::vpls_dhcp_handler_507>(uint64_t{action}, uint64_t{pi.xid}, uint64_t{pi.ipv4}, uint64_t{b.mac_hi},
                                         uint64_t{b.mac_lo}, uint64_t{rc}, uint64_t{rc});
  // The core forgets a binding whatever the layer answered to its delete.
  return add ? rc : 0;
}

// Reads the binding, finds its bridge port and programs the layer. The printable form is built
// before the port lookup so that the later messages can show the address and MAC.
uint32_t dhcp_handler(uint32_t action, void *obj) {
  const char *act = action_name(action);
  dhcp_pi_rec pi{};
  // Receives the number of the field that could not be read, for the message below.
  uint32_t failed = 0;
  if (uint32_t rc = dnx_l2fib_get_pi_data(OBJ_DHCP, action, obj, kDhcpFields, &pi, std::size(kDhcpFields),
                                          &failed)) {
    VPLS_SEC_DEBUG(vpls::DBG_ERROR,
                   "dhcp handler rcvd DHCP object update (fail to read fieldtype %d). Action:%s rc:0x%0x(%s)",
                   failed, act, rc, cerr_strerror(rc));
    vpls::trace<tp::vpls_dhcp_get_pi_data_505>(uint64_t{action}, uint64_t{pi.xid}, uint64_t{pi.ipv4}, uint64_t{0},
                                               uint64_t{0}, uint64_t{rc});
    return rc;
  }
  const binding_text b = text_of(pi);
  VPLS_SEC_DEBUG(vpls::DBG_INFO,
                 "DHCP handler rcvd DHCP object update. Action:%s type:%d id:0x%08x ip:%s mac:0x%04x%08x", act,
                 pi.type, pi.xid, b.ip, b.mac_hi, b.mac_lo);
  // The core answers the bridge port's PD block itself, or none.
  auto *bp = static_cast<dnx_l2fib_bport_ctx_type *>(l2fib_get_plat_ctx_by_id(OBJ_BRIDGE_PORT, pi.xid));
  // An unknown bridge port leaves nothing to program against, so it is printed and traced but
  // answered with 0.
  if (bp == nullptr) {
    VPLS_SEC_DEBUG(vpls::DBG_ERROR,
                   "dhcp handler failed to get PI bport ctx. Action:%s XID:0x%x ip:%s MAC:0x%04x%08x rc:0x%0x(%s)",
                   act, pi.xid, b.ip, b.mac_hi, b.mac_lo, 0u, cerr_strerror(0));
    vpls::trace<tp::vpls_dhcp_get_pi_data_504>(uint64_t{action}, uint64_t{pi.xid}, uint64_t{pi.ipv4},
                                               uint64_t{b.mac_hi}, uint64_t{b.mac_lo}, uint64_t{0});
    return 0;
  }
  // Checked after the lookup, so an unsupported action is refused for a known port while an
  // unknown port has already returned 0.
  if (action != ACT_CREATE && action != ACT_DELETE) return ERR_DHCP_REFUSED;
  return dhcp_program(action, pi, b, bp);
}

// Finds the binding's platform data and lets the hardware layer fill the reply. A missing context,
// object or platform block is refused before the layer is called.
uint32_t dhcp_show(void *arg, uint32_t type, void *obj, void *show_arg, l2fib_show_reply *reply, uint32_t trans_id) {
  auto *ctx = static_cast<dnx_l2fib_common_ctx_type *>(arg);
  void *pd = nullptr;
  // A null object and a failed field read both leave pd null, so the one test below covers them.
  if (obj != nullptr && l2fib_access_field(OBJ_DHCP, obj, 0, &pd) != 0) pd = nullptr;
  // The context is tested for null before its platf_ctx member is read; the order of these
  // conditions must stay.
  if (ctx == nullptr || pd == nullptr || ctx->platf_ctx == nullptr) {
    VPLS_SEC_DEBUG(vpls::DBG_ERROR, "dhcp show handler fail to collect show data (no ctx). common-ctx:%p obj-ctx:%p",
                   arg, pd);
    vpls::trace<tp::vpls_dhcp_show_handler_508>(uint64_t{type}, uint64_t{0}, reinterpret_cast<uint64_t>(obj),
                                                uint64_t{ERR_DHCP_REFUSED}, uint64_t{ERR_DHCP_REFUSED}, uint64_t{0},
                                                uint64_t{trans_id});
    return ERR_DHCP_REFUSED;
  }
  // The layer's own error code is not passed on: any non-zero result becomes ERR_DHCP_REFUSED.
  return dnx_l2fib_hal_vpls_dhcp_show_handler(pd, show_arg, reply) == 0 ? 0 : ERR_DHCP_REFUSED;
}

}  // namespace

extern "C" {

// The context argument is ignored; the handler relies on the global context, so
// dnx_l2fib_vpls_init must have stored it before the first call.
uint32_t dnx_l2fib_vpls_msti_handler(void *, dnx_l2fib_common_ctx_type *, uint32_t, uint32_t action, void *obj) {
  return hostos::c_entry([&]() -> uint32_t { return msti_handler(action, obj); });
}

// Only the action and the object are used; everything else is read from the object or looked up by
// its XID.
uint32_t dnx_l2fib_vpls_dhcp_handler(void *, dnx_l2fib_common_ctx_type *, uint32_t, uint32_t action, void *obj) {
  return hostos::c_entry([&]() -> uint32_t { return dhcp_handler(action, obj); });
}

// Here arg is the common context passed as an untyped pointer, and dhcp_show casts it back;
// trans_id serves the failure trace alone.
uint32_t dnx_l2fib_vpls_dhcp_show_handler(void *arg, uint32_t type, void *obj, void *show_arg,
                                          l2fib_show_reply *reply, uint32_t trans_id) {
  return hostos::c_entry([&]() -> uint32_t { return dhcp_show(arg, type, obj, show_arg, reply, trans_id); });
}
}
