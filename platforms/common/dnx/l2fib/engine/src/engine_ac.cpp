// An AC's hardware identity on this card (port-interface database, port mapper, forwarding identifiers), and its
// NPU statistics objects kept in step with the NPUs it lives on.
#include <cstring>

#include "hostos/common/c_entry.h"
#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/pidb/pidb.h"
#include "hostos/platform/platform.h"
#include "hostos/portmapper/portmapper.h"
#include "engine_internal.h"
#include "portcodes/portcodes.h"

namespace {

using l2fib::dnx_l2fib_ac_ctx_type;

// The one op value update_not_found singles out; all other values are treated alike.
constexpr uint32_t kOpCreate = 0;
constexpr uint32_t kImFlagPortOfParent = 0x1000000u;  // flag bit 24
constexpr uint32_t kImTypeSubintf = 25;
// The single attribute-query failure that update_found reads as "not an L2 main interface" rather
// than as an error.
constexpr uint32_t kImAttrNotThere = 0x409a0600u;
constexpr uint32_t kGportRemoteBundle = 1u << 25;
constexpr uint32_t kEinval = 22, kEagain = 11;
constexpr uint32_t kRxKeyType = 19;
constexpr uint64_t kTxKeyWord0 = 0x1400000000ull;
// Layout of hw_info as written here: bit 0 marks the record as filled in, bit 7 holds the core
// number, so core 1 gives 0x81 and core 0 gives 0x01.
constexpr uint8_t kHwValid = 1u << 0, kHwCore = 1u << 7;

const char *yes_no(bool b) { return b ? "True" : "False"; }

// Where the local-presence rule puts an AC.
enum class presence { found, missing, remote, remote_bundle_no_local };

// The AC's PIDB record, or why it has none here. `code` is the PIDB's answer when not found.
presence locate(const dnx_l2fib_ac_ctx_type *ac, dpa_pidb_ifinfo *info, uint32_t *code) {
  // Zeroed first so that fields the lookup leaves alone read as 0 instead of stack contents.
  std::memset(info, 0, sizeof *info);
  *code = static_cast<uint32_t>(dpa_ifh_2_ifinfo(ac->ac_ifh, 0, 0, info));
  if (*code == 0) return presence::found;
  // A bundle is judged by its members and not by AC_F_LOCAL_INTF: with at least one local member
  // the PIDB record was expected, so its absence is an error. A failed bundle lookup, a null
  // bundle or a failed count falls through to the remote answer, the same as a count of zero.
  if (ac->flags & l2fib::AC_F_PARENT_BUNDLE) {
    l2fib_bundle *b = nullptr;
    uint32_t id = 0, count = 0;
    if (dnx_l2fib_bundle_get(ac->main_ifh, &b, &id) == 0 && b != nullptr &&
        dnx_l2fib_bundle_get_local_member_cnt(b, &count) == 0 && count > 0)
      return presence::missing;
    return presence::remote_bundle_no_local;
  }
  // For an AC outside a bundle, the context's own flag decides whether a missing record is a
  // failure (missing) or the normal case (remote).
  return (ac->flags & l2fib::AC_F_LOCAL_INTF) ? presence::missing : presence::remote;
}

bool is_remote(presence p) { return p == presence::remote || p == presence::remote_bundle_no_local; }

// Forces bit 25 to match the ASIC family, whatever the mapper delivered: 0x10 becomes 0x2000010 on
// gen2, and 0x2000010 becomes 0x10 elsewhere. Callers apply it to a local copy, so the mapper
// record they log keeps its original value.
void set_bundle_gport(uint32_t *gport) {
  if (platform_lib_is_asic_family_gen2(0))
    *gport |= kGportRemoteBundle;
  else
    *gport &= ~kGportRemoteBundle;
}

void print_remote(const char *fn, const dnx_l2fib_ac_ctx_type *ac, const dpa_pm_ifh_rec &pm) {
  // The encap id is cast to a pointer because the format prints it with %p; the unit is a literal
  // 0, matching the unit fill_remote stores.
  ENGINE_DEBUG(engine::DBG_DETAIL,
               "%s Remote ifh 0x%x, Remote XID 0x%x Remote Unit %dRemote Slot %d Remote Lif 0x%x remote l2 encap "
               "0x%premote gport id 0x%x",
               fn, ac->ac_ifh, ac->xid, 0, pm.pad81[1], pm.lif, reinterpret_cast<void *>(uintptr_t{pm.words[1]}),
               pm.words[2]);
}

// The mapper's fields the engine reads: valid word @4, LIF @12, L2 encap id @20, gport id @24, slot @82.
uint32_t pm_l2_encap(const dpa_pm_ifh_rec &pm) { return pm.words[1]; }
uint32_t pm_gport(const dpa_pm_ifh_rec &pm) { return pm.words[2]; }
// These offsets pin the layout the accessors and the log rely on: words must start at 16 for
// words[1] to sit at 20 and words[2] at 24. A changed header then stops the build instead of
// silently yielding the wrong identifiers.
static_assert(offsetof(dpa_pm_ifh_rec, words) + 4 == 20 && offsetof(dpa_pm_ifh_rec, words) + 8 == 24);
static_assert(offsetof(dpa_pm_ifh_rec, pad81) + 1 == 82);

// Remote identifiers go into the unit-0 record, so unit is reset to 0 with them. Of hw_info only
// the core bit survives: 0x80 becomes 0x81, and bits 1 to 6 are cleared. The gport is a separate
// argument because callers may have adjusted the bundle bit; pp_port and sys_port_id stay as they
// were.
void fill_remote(dnx_l2fib_ac_ctx_type *ac, const dpa_pm_ifh_rec &pm, uint32_t gport) {
  ac->unit = 0;
  ac->hw_info = static_cast<uint8_t>((ac->hw_info & kHwCore) | kHwValid);
  ac->hw[0].lif = pm.lif;
  ac->hw[0].l2_encap_id = pm_l2_encap(pm);
  ac->hw[0].gport_id = gport;
}

// Handles an AC without a PIDB record. The order matters: the combined RP and datapath case is
// answered before anything else, then a truly missing AC gets the PIDB's code back, and only a
// remote one goes on to have its flags set and its identifiers fetched from the port mapper.
uint32_t update_not_found(dnx_l2fib_ac_ctx_type *ac, uint32_t op, presence p, uint32_t code) {
  static const char *const fn = "dnx_l2fib_hw_update_ac_info";
  const bool lag = ac->flags & l2fib::AC_F_PARENT_BUNDLE;
  ENGINE_DEBUG(engine::DBG_ERROR, "%s: Interface 0x%x not found in PIDB, is_lag: %s, is_local_ifh: %s.", fn,
               ac->ac_ifh, yes_no(lag), yes_no(ac->flags & l2fib::AC_F_LOCAL_INTF));
  // On a node that is both RP and datapath, absence is answered with EAGAIN and the context is
  // left untouched. The exception is creating an AC on a bundle, which continues with the ordinary
  // rules below.
  if (platform_am_i_rp_plus_datapath() && !(op == kOpCreate && lag)) {
    ENGINE_DEBUG(engine::DBG_ERROR, "%s: Interface 0x%x not found in PIDBPIDB lookup failure", fn, ac->ac_ifh);
    return kEagain;
  }
  if (p == presence::missing) return code;
  // A bundle without local members ends up with both flags set, since the line after this block
  // adds AC_F_NOT_IN_PIDB for the plain remote case too. The stats functions test that flag later.
  if (p == presence::remote_bundle_no_local) {
    ac->flags &= ~(l2fib::AC_F_NOT_IN_PIDB | l2fib::AC_F_BUNDLE_NO_LOCAL);
    ac->flags |= l2fib::AC_F_BUNDLE_NO_LOCAL;
  }
  ac->flags |= l2fib::AC_F_NOT_IN_PIDB;
  dpa_pm_ifh_rec pm{};
  if (int rc = dpa_ifh_mapper(ac->ac_ifh, &pm); rc != 0) {
    ENGINE_DEBUG(engine::DBG_ERROR, "%s: Interface 0x%x not found in port mapper!!! ", fn, ac->ac_ifh);
    // A bundle AC unknown to the mapper still succeeds, with its flags updated but its hardware
    // fields unchanged. For other remote ACs the mapper's code is returned, although
    // AC_F_NOT_IN_PIDB is already set by then.
    if (lag) {
      ENGINE_DEBUG(engine::DBG_ERROR, "%s: Not found but a Virtual interfaceso returning ok", fn);
      return 0;
    }
    return static_cast<uint32_t>(rc);
  }
  uint32_t gport = pm_gport(pm);
  if (lag) set_bundle_gport(&gport);
  print_remote(fn, ac, pm);
  // With a zero valid word nothing is copied and the result is still 0, so success alone does not
  // mean the hardware fields were refreshed. When the word is set, the NPU mask is cleared because
  // a remote AC lives on no NPU of this card.
  if (pm.sub_ifh != 0) {  // the mapper's valid word
    ac->npu_mask = 0;
    fill_remote(ac, pm, gport);
  }
  return 0;
}

// Fills the context from the PIDB record plus what the interface manager and forwarding library
// know of the port. All lookups that can fail come before the first write to the hardware fields,
// so an error leaves those as they were; the two presence flags may already have been cleared.
uint32_t update_found(dnx_l2fib_ac_ctx_type *ac, const dpa_pidb_ifinfo &info) {
  static const char *const fn = "dnx_l2fib_hw_update_ac_info";
  imc_conn *conn = static_cast<imc_conn *>(dnx_l2fib_im_conn_gdp);
  if (ac->ac_ifh == 0 || conn == nullptr) return kEinval;
  uint32_t ifh = ac->ac_ifh, flags = 0;
  if (int rc = imc_s_interface_get_flags(conn, ifh, &flags); rc != 0) return static_cast<uint32_t>(rc);
  // Values used when the interface lacks the port flag: unit, core and pp_port 0 are then stored
  // in the context, while slot 255 appears only in the log line.
  uint8_t rack = 0, slot = 255, unit = 0, core = 0;
  uint16_t pp_port = 0;
  if (flags & kImFlagPortOfParent) {
    uint32_t type = 0;
    if (int rc = imc_s_interface_get_type(conn, ifh, &type); rc != 0) return static_cast<uint32_t>(rc);
    // The port lookups below take the parent's handle for a subinterface. Only the local ifh is
    // switched; ac->ac_ifh remains the AC itself for the L2 queries and the logs.
    if (type == kImTypeSubintf) {
      uint32_t parent = 0;
      if (int rc = imc_s_control_parent_interface_lookup(conn, ifh, &parent); rc != 0)
        return static_cast<uint32_t>(rc);
      ifh = parent;
    }
    if (int rc = dpa_fwdlib_get_rack_slot_from_ifh(ifh, &rack, &slot, nullptr, nullptr); rc != 0)
      return static_cast<uint32_t>(rc);
    if (int rc = dpa_fwdlib_get_unit_pp_port_id_from_ifh(ifh, &unit, &pp_port); rc != 0)
      return static_cast<uint32_t>(rc);
    if (int rc = dpa_fwdlib_get_core_from_ifh(ifh, &core); rc != 0) return static_cast<uint32_t>(rc);
  }
  ENGINE_DEBUG(engine::DBG_DETAIL, "%s: Interface 0x%x found in PIDB!!! ", fn, ac->ac_ifh);
  // Runs when a bundle that had no local member now has a PIDB record. Both flags are dropped
  // together, but only if AC_F_BUNDLE_NO_LOCAL was set; AC_F_NOT_IN_PIDB on its own is kept.
  if ((ac->flags & l2fib::AC_F_PARENT_BUNDLE) && (ac->flags & l2fib::AC_F_BUNDLE_NO_LOCAL))
    ac->flags &= ~(l2fib::AC_F_NOT_IN_PIDB | l2fib::AC_F_BUNDLE_NO_LOCAL);
  ENGINE_DEBUG(engine::DBG_ERROR, "%s Local ifh 0x%x, Local XID 0x%x Local Unit %dLocal Slot %d Local Lif 0x%x", fn,
               ac->ac_ifh, ac->xid, unit, slot, info.lif);
  uint32_t is_l2 = 0;
  const int arc = imc_s_attr_query(static_cast<imc_conn *>(dnx_l2fib_im_db_conn_ldp), ac->ac_ifh,
                                   IMC_ATTR_GROUP_L2, IMC_ATTR_L2_MAIN, 1, sizeof is_l2, &is_l2);
  if (arc != 0 && static_cast<uint32_t>(arc) != kImAttrNotThere) {
    ENGINE_DEBUG(engine::DBG_ERROR, "%s: Failed to check if intf is l2 [ifh,%#x]", fn, ac->ac_ifh);
    return static_cast<uint32_t>(arc);
  }
  // A missing attribute counts as "not L2 main"; the variable is reset in case the failed query
  // wrote to it.
  if (arc != 0) is_l2 = 0;
  uint8_t created_l2 = 0;
  if (int rc = imc_ifhandle_created_as_l2(ac->ac_ifh, &created_l2); rc != 0) {
    ENGINE_DEBUG(engine::DBG_ERROR, "%s: Failed to check if intf is l2 sub [ifh,%#x]", fn, ac->ac_ifh);
    return static_cast<uint32_t>(rc);
  }
  // Either property makes the AC an L2 one. If neither holds, the call succeeds and the hardware
  // fields stay untouched.
  if (is_l2 == 0 && created_l2 == 0) return 0;
  // Must come before hw[unit] is indexed below, and before the first store, so that a rejected
  // unit changes none of the hardware fields.
  if (unit >= l2fib::kAcUnits) return kEinval;  // the context holds records of two units
  ac->unit = unit;
  ac->npu_mask = info.npu_mask;
  // Unlike fill_remote, this replaces the whole byte, core bit included: core 1 gives 0x80 | 0x01
  // = 0x81.
  ac->hw_info = static_cast<uint8_t>((core << 7) | kHwValid);
  // Only this unit's record is rewritten; the other keeps what it held, so readers must go by
  // ac->unit.
  l2fib::ac_unit_hw &hw = ac->hw[unit];
  hw.pp_port = pp_port;
  hw.lif = info.lif;
  hw.l2_encap_id = info.l2_encap;
  hw.gport_id = info.gport;
  hw.sys_port_id = dpa_ifinfo_sys_port_id(&info);
  return 0;
}

// locate decides the route: a record leads to update_found, and the three other answers to
// update_not_found together with the PIDB's code. The op matters only on the second route.
uint32_t update_ac_info(dnx_l2fib_ac_ctx_type *ac, uint32_t op) {
  if (ac == nullptr) return kEinval;
  dpa_pidb_ifinfo info;
  uint32_t code = 0;
  const presence p = locate(ac, &info, &code);
  return p == presence::found ? update_found(ac, info) : update_not_found(ac, op, p, code);
}

// A remote AC's context, as the hardware-abstraction layer hands it: the unit-0 record from the mapper.
uint32_t update_remote(dnx_l2fib_ac_ctx_type *r) {
  static const char *const fn = "dnx_l2fib_hw_update_remote_ac_info";
  if (r == nullptr) return kEinval;
  dpa_pm_ifh_rec pm{};
  // The mapper's own code is replaced by EINVAL here, whereas update_not_found passes it on.
  if (dpa_ifh_mapper(r->ac_ifh, &pm) != 0) {
    ENGINE_DEBUG(engine::DBG_ERROR, "%s: Interface 0x%x not found in PIDB!!! ", fn, r->ac_ifh);
    return kEinval;
  }
  ENGINE_DEBUG(engine::DBG_DETAIL,
               "%s Remote ifh 0x%x, Remote XID 0x%x Remote Unit %dRemote Slot %d Remote Lif 0x%x remote l2 encap "
               "0x%premote gport id 0x%x",
               fn, r->ac_ifh, r->xid, 0, pm.pad81[1], pm.lif, reinterpret_cast<void *>(uintptr_t{pm_l2_encap(pm)}),
               pm_gport(pm));
  // A zero encap id or gport is taken to mean the mapper entry is not complete yet. The call fails
  // before touching the context, so previously stored identifiers survive.
  if (pm_l2_encap(pm) == 0 || pm_gport(pm) == 0) {
    ENGINE_DEBUG(engine::DBG_ERROR, "%s: Port mapper not yet updated with thecorrect data", fn);
    return kEinval;
  }
  uint32_t gport = pm_gport(pm);
  // Here the mapper record says whether the AC belongs to a bundle; the context's flags are not
  // consulted.
  if (pm.remote_bundle != 0) set_bundle_gport(&gport);
  fill_remote(r, pm, gport);
  return 0;
}

// Read-only counterpart of update_ac_info: it reports presence through out and leaves the context
// alone. Bit 0 of out->flags stands for remote and bit 1 for a bundle with no local member. Other
// bits are preserved, so the caller must initialise out.
uint32_t get_ac_hw_info(const dnx_l2fib_ac_ctx_type *ac, l2fib::ac_hw_query *out) {
  if (ac == nullptr || out == nullptr) return kEinval;
  dpa_pidb_ifinfo info;
  uint32_t code = 0;
  switch (locate(ac, &info, &code)) {
    case presence::found:
      // A bundle AC clears both bits and any other AC only bit 0: flags 7 become 4 for a bundle
      // and 6 otherwise.
      out->flags &= static_cast<uint8_t>(~((ac->flags & l2fib::AC_F_PARENT_BUNDLE) ? 3u : 1u));
      out->npu_mask = info.npu_mask;
      return 0;
    case presence::missing:
      return code;
    case presence::remote_bundle_no_local:
      // npu_mask is not written for a remote AC, here or in the next case, so callers must test
      // bit 0 before using the mask.
      out->flags |= 3;
      return 0;
    case presence::remote:
      out->flags |= 1;
      return 0;
  }
  return 0;
}

// ---- Statistics objects ----

uint32_t detach_rc(uint32_t rc) { return rc == DPA_RC_NOT_FOUND ? 0 : rc; }

// Attaches the AC to its receive statistics object. The key joins the interface handle in the
// upper half with the key type in the lower: ifh 0x20 gives 0x2000000013. No NPU takes part in it,
// so one object serves the interface on all its NPUs.
uint32_t dnx_l2fib_hal_l2vpn_l2intfrxstats_ac_create(const dnx_l2fib_ac_ctx_type *ac) {
  ofa::object<dpa_l2intfrxstats> o;
  if (!o) return CERR_POSIX_ENOMEM;
  dpa_l2intfrxstats_set_key(o.get(), (uint64_t{ac->ac_ifh} << 32) | kRxKeyType);
  dpa_l2intfrxstats_set_is_ac(o.get(), 1);
  dpa_l2intfrxstats_set_ac_xid(o.get(), ac->xid);
  dpa_l2intfrxstats_set_upd_hw(o.get(), 0);
  dpa_l2intfrxstats_set_upd_dpnd_stats(o.get(), 0);
  const auto rc = static_cast<uint32_t>(dpa_l2intfrxstats_update(o.get()));
  uint64_t trans = 0;
  // Fetched after the update, because the success trace reports the transaction it belongs to.
  dpa_l2intfrxstats_get_trans_id(o.get(), &trans);
  if (rc != 0)
    engine::trace<l2fib::tp::engine_rx_attach_failed>(ac->ac_ifh, ac->xid, rc);
  else
    engine::trace<l2fib::tp::engine_rx_attach_done>(ac->ac_ifh, ac->xid, trans);
  return rc;
}

// Detaching is an update of the same key with is_ac and xid set to 0; the object itself is not
// deleted. An object that no longer exists counts as detached, which lets a delete be repeated.
uint32_t dnx_l2fib_hal_l2vpn_l2intfrxstats_handle_ac_delete(const dnx_l2fib_ac_ctx_type *ac) {
  ofa::object<dpa_l2intfrxstats> o;
  if (!o) return CERR_POSIX_ENOMEM;
  dpa_l2intfrxstats_set_key(o.get(), (uint64_t{ac->ac_ifh} << 32) | kRxKeyType);
  dpa_l2intfrxstats_set_is_ac(o.get(), 0);
  dpa_l2intfrxstats_set_ac_xid(o.get(), 0);
  dpa_l2intfrxstats_set_upd_hw(o.get(), 0);
  dpa_l2intfrxstats_set_upd_dpnd_stats(o.get(), 0);
  const uint32_t rc = detach_rc(static_cast<uint32_t>(dpa_l2intfrxstats_update(o.get())));
  uint64_t trans = 0;
  dpa_l2intfrxstats_get_trans_id(o.get(), &trans);
  if (rc != 0)
    engine::trace<l2fib::tp::engine_rx_detach_failed>(ac->ac_ifh, rc);
  else
    engine::trace<l2fib::tp::engine_rx_detach_done>(ac->ac_ifh, trans);
  return rc;
}

// Shared attach and detach for the transmit side, where there is one object per NPU and interface.
// The second key word carries both: NPU 3 with ifh 0x20 gives 0x300000020. A detach writes 0 for
// is_ac and xid, just as on the receive side.
uint32_t tx_update(const dnx_l2fib_ac_ctx_type *ac, uint32_t npu, bool attach) {
  ofa::object<dpa_l2intftxstats> o;
  if (!o) return CERR_POSIX_ENOMEM;
  const dpa_l2intftxstats_key key{kTxKeyWord0, (uint64_t{npu} << 32) | ac->ac_ifh};
  dpa_l2intftxstats_set_key(o.get(), key);
  dpa_l2intftxstats_set_is_ac(o.get(), attach ? 1 : 0);
  dpa_l2intftxstats_set_ac_xid(o.get(), attach ? ac->xid : 0);
  dpa_l2intftxstats_set_upd_hw(o.get(), 0);
  dpa_l2intftxstats_set_upd_dpnd_stats(o.get(), 0);
  uint32_t rc = static_cast<uint32_t>(dpa_l2intftxstats_update(o.get()));
  // "Not found" is forgiven only on detach; an attach that meets it has failed.
  if (!attach) rc = detach_rc(rc);
  uint64_t trans = 0;
  dpa_l2intftxstats_get_trans_id(o.get(), &trans);
  if (attach && rc != 0) engine::trace<l2fib::tp::engine_tx_attach_failed>(ac->ac_ifh, npu, ac->xid, rc);
  if (attach && rc == 0) engine::trace<l2fib::tp::engine_tx_attach_done>(ac->ac_ifh, npu, ac->xid, trans);
  if (!attach && rc != 0) engine::trace<l2fib::tp::engine_tx_detach_failed>(ac->ac_ifh, npu, rc);
  if (!attach && rc == 0) engine::trace<l2fib::tp::engine_tx_detach_done>(ac->ac_ifh, npu, trans);
  return rc;
}

uint32_t dnx_l2fib_hal_l2vpn_l2intftxstats_ac_create(const dnx_l2fib_ac_ctx_type *ac, uint32_t npu) {
  return tx_update(ac, npu, true);
}
uint32_t dnx_l2fib_hal_l2vpn_l2intftxstats_handle_ac_delete(const dnx_l2fib_ac_ctx_type *ac, uint32_t npu) {
  return tx_update(ac, npu, false);
}

// Runs op on each NPU of mask, lowest first; the first failure ends the walk.
template <class Op>
uint32_t each_npu(uint64_t mask, Op op) {
  // Nothing is rolled back on failure: with mask 0b1011 and an error at NPU 1, NPU 0 stays done
  // and NPU 3 is not tried.
  for (uint32_t npu = 0; npu < 64; npu++)
    if ((mask >> npu) & 1)
      if (uint32_t rc = op(npu)) return rc;
  return 0;
}

// The AC's NPU mask by the local-presence rule; false (with the code) for an AC missing here.
bool presence_mask(const dnx_l2fib_ac_ctx_type *ac, uint64_t *mask, presence *p, uint32_t *code) {
  dpa_pidb_ifinfo info;
  *p = locate(ac, &info, code);
  *mask = *p == presence::found ? info.npu_mask : 0;
  // A remote AC returns true with mask 0, so callers treat it as living on no NPU rather than as
  // an error.
  return *p != presence::missing;
}

// Reads back the NPU mask stored with the L2VPN object, which is the handler's record of where the
// AC was attached last time. An object not found means a first run and yields mask 0 with success.
// Other errors also leave the mask at 0 but return their code.
uint32_t l2vpnstats_key_read(const dnx_l2fib_ac_ctx_type *ac, uint64_t *old_mask) {
  ofa::object<dpa_l2vpnstats> o;
  if (!o) return CERR_POSIX_ENOMEM;
  dpa_l2vpnstats_set_key(o.get(), ac->xid);
  const auto rc = static_cast<uint32_t>(dpa_l2vpnstats_get(o.get()));
  *old_mask = 0;
  if (rc == DPA_RC_NOT_FOUND) return 0;
  if (rc == 0) dpa_l2vpnstats_get_npu_mask(o.get(), old_mask);
  return rc;
}

// Brings the statistics objects from the previously stored NPU mask to the current one. It
// attaches before it detaches, then rewrites the L2VPN object with the new mask, which the next
// call reads back as its old mask. Mode 0 is the create entry point and 1 the update.
uint32_t dnx_l2fib_hal_l2vpn_ac_stats_handler(dnx_l2fib_ac_ctx_type *ac, uint32_t mode, uint32_t trans) {
  static const char *const fn = "dnx_l2fib_hal_l2vpn_ac_stats_handler";
  if (ac == nullptr) return l2fib::ERR_NO_AC_CTX;
  uint64_t new_mask = 0;
  presence p;
  uint32_t code = 0;
  if (!presence_mask(ac, &new_mask, &p, &code)) return code;
  // A remote AC has nothing to create. On update it is skipped only if already flagged as absent
  // from the PIDB; with the flag clear it continues with mask 0, so objects from its time as a
  // local AC get detached.
  if (is_remote(p) && (mode == 0 || (ac->flags & l2fib::AC_F_NOT_IN_PIDB))) return 0;

  uint64_t old_mask = 0;
  uint32_t result = l2vpnstats_key_read(ac, &old_mask);
  // A failed read does not stop the work. The old mask is then 0, so all current NPUs are treated
  // as new and none is detached.
  if (result != 0)
    ENGINE_DEBUG(engine::DBG_ERROR, "%s: dpa_l2fib_hal_l2vpn_get_old_npu_mask failed: rc,%d, xid,%x, ifh,%x", fn,
                 result, ac->xid, ac->ac_ifh);
  // With old 0b0110 and new 0b0011, NPU 2 is to be detached and NPU 0 attached, while NPU 1 is in
  // neither set and is left alone.
  const uint64_t to_delete = old_mask & ~new_mask, to_create = new_mask & ~old_mask;
  // Non-zero only when the masks are identical. In that case the attach is repeated on all those
  // NPUs, which refreshes the xid in their objects.
  const uint64_t existing = old_mask == new_mask ? old_mask : 0;
  uint32_t rc = 0;
  if (to_create != 0 || existing != 0) {
    rc = dnx_l2fib_hal_l2vpn_l2intfrxstats_ac_create(ac);
    if (rc == 0)
      rc = each_npu(to_create != 0 ? to_create : existing,
                    [&](uint32_t npu) { return dnx_l2fib_hal_l2vpn_l2intftxstats_ac_create(ac, npu); });
  }
  // Detaching is skipped after a failed attach.
  if (rc == 0 && to_delete != 0) {
    // The receive object is shared by the interface's NPUs, so it is detached only when none
    // remains; otherwise the ones that stay would lose it.
    if (new_mask == 0) rc = dnx_l2fib_hal_l2vpn_l2intfrxstats_handle_ac_delete(ac);
    if (rc == 0)
      rc = each_npu(to_delete,
                    [&](uint32_t npu) { return dnx_l2fib_hal_l2vpn_l2intftxstats_handle_ac_delete(ac, npu); });
  }
  // An attach or detach error replaces an earlier read error. The result goes to the trace and the
  // log, not to the caller.
  if (rc != 0) result = rc;
  engine::trace<l2fib::tp::engine_stats_masks>(ac->xid, to_create, to_delete, existing, new_mask, result, trans);
  engine::trace<l2fib::tp::engine_stats_old_mask>(old_mask);
  if (result != 0) ENGINE_DEBUG(engine::DBG_ERROR, "%s: rc,%d, xid,%x, ifh,%x", fn, result, ac->xid, ac->ac_ifh);

  // The L2VPN object goes last whatever happened before: its code is the answer.
  ofa::object<dpa_l2vpnstats> o;
  if (!o) return CERR_POSIX_ENOMEM;
  dpa_l2vpnstats_set_key(o.get(), ac->xid);
  dpa_l2vpnstats_set_xc_type(o.get(), ac->xc_type);
  dpa_l2vpnstats_set_is_ac_seg(o.get(), 1);
  dpa_l2vpnstats_set_ac_ifh(o.get(), ac->ac_ifh);
  dpa_l2vpnstats_set_npu_mask(o.get(), new_mask);
  dpa_l2vpnstats_set_create_opt(o.get(), 1);
  dpa_l2vpnstats_set_orphan_flag(o.get(), 1);
  const auto crc = static_cast<uint32_t>(dpa_l2vpnstats_create(o.get()));
  if (crc != 0)
    engine::trace<l2fib::tp::engine_l2vpnstats_create_failed>(ac->xid, crc, trans);
  else
    engine::trace<l2fib::tp::engine_l2vpnstats_create_done>(ac->xid, new_mask, trans);
  return crc;
}

// Detaches the receive object, then the transmit object of each NPU in the AC's current PIDB mask;
// the mask stored with the L2VPN object is not used. For a remote AC that mask is 0, so only the
// receive side is handled. The first failure ends the sequence.
uint32_t l2intf_stats_delete(dnx_l2fib_ac_ctx_type *ac) {
  static const char *const fn = "dnx_l2fib_hal_l2vpn_l2intf_stats_delete";
  if (ac == nullptr) return l2fib::ERR_NO_AC_CTX;
  uint64_t mask = 0;
  presence p;
  uint32_t code = 0;
  if (!presence_mask(ac, &mask, &p, &code)) return code;
  if (uint32_t rc = dnx_l2fib_hal_l2vpn_l2intfrxstats_handle_ac_delete(ac)) {
    ENGINE_DEBUG(engine::DBG_ERROR, "%s: rx stats ac delete failed,ifh,0x%x", fn, ac->ac_ifh);
    return rc;
  }
  if (uint32_t rc = each_npu(mask, [&](uint32_t npu) {
        return dnx_l2fib_hal_l2vpn_l2intftxstats_handle_ac_delete(ac, npu);
      })) {
    ENGINE_DEBUG(engine::DBG_ERROR, "%s: tx stats ac delete failed,ifh,0x%x", fn, ac->ac_ifh);
    return rc;
  }
  return 0;
}

uint32_t ac_stats_delete(dnx_l2fib_ac_ctx_type *ac, uint32_t trans) {
  if (ac == nullptr) return l2fib::ERR_NO_AC_CTX;
  // The failure is logged and then dropped, so the L2VPN object is still deleted. This rc is local
  // to the if; the code returned comes from the delete below.
  if (uint32_t rc = l2intf_stats_delete(ac))
    ENGINE_DEBUG(engine::DBG_ERROR, "%s: dpa_l2fib_hal_l2vpn_l2intf_stats_delete failedrc,%d,ifh,%x",
                 "dnx_l2fib_hal_l2vpn_ac_stats_delete", rc, ac->ac_ifh);
  ofa::object<dpa_l2vpnstats> o;
  if (!o) return CERR_POSIX_ENOMEM;
  dpa_l2vpnstats_set_key(o.get(), ac->xid);
  uint32_t rc = ofa::delete_rc<dpa_l2vpnstats>(static_cast<uint32_t>(dpa_l2vpnstats_delete(o.get())));
  // A remote AC's object may never have been made here.
  if (rc == DPA_RC_NOT_FOUND && (ac->flags & l2fib::AC_F_NOT_IN_PIDB)) rc = 0;
  if (rc != 0)
    engine::trace<l2fib::tp::engine_l2vpnstats_delete_failed>(ac->xid, rc, trans);
  else
    engine::trace<l2fib::tp::engine_l2vpnstats_delete_done>(ac->xid, trans);
  return rc;
}

}  // namespace

// The functions above have internal linkage through the unnamed namespace; this gives the entry
// points C names and makes them visible outside the library.
#define ENGINE_EXPORT extern "C" __attribute__((visibility("default")))

ENGINE_EXPORT uint32_t dnx_l2fib_hw_update_ac_info(dnx_l2fib_ac_ctx_type *ac, uint32_t op, uint32_t) {
  return hostos::c_entry([&]() -> uint32_t { return update_ac_info(ac, op); });
}
ENGINE_EXPORT uint32_t dnx_l2fib_hw_update_remote_ac_info(dnx_l2fib_ac_ctx_type *ac) {
  return hostos::c_entry([&]() -> uint32_t { return update_remote(ac); });
}
ENGINE_EXPORT uint32_t dnx_l2fib_get_ac_hw_info(const dnx_l2fib_ac_ctx_type *ac, l2fib::ac_hw_query *out, uint32_t) {
  return hostos::c_entry([&]() -> uint32_t { return get_ac_hw_info(ac, out); });
}
ENGINE_EXPORT uint32_t dnx_l2fib_hal_l2vpn_ac_stats_create(dnx_l2fib_ac_ctx_type *ac) {
  return hostos::c_entry([&]() -> uint32_t {
    // The null test is needed because trans_id is read before the handler gets to make its own
    // check, which then answers ERR_NO_AC_CTX.
    return dnx_l2fib_hal_l2vpn_ac_stats_handler(ac, 0, ac != nullptr ? ac->trans_id : 0);
  });
}
ENGINE_EXPORT uint32_t dnx_l2fib_hal_l2vpn_ac_stats_update(dnx_l2fib_ac_ctx_type *ac, uint32_t trans) {
  return hostos::c_entry([&]() -> uint32_t { return dnx_l2fib_hal_l2vpn_ac_stats_handler(ac, 1, trans); });
}
ENGINE_EXPORT uint32_t dnx_l2fib_hal_l2vpn_ac_stats_delete(dnx_l2fib_ac_ctx_type *ac, uint32_t trans) {
  return hostos::c_entry([&]() -> uint32_t { return ac_stats_delete(ac, trans); });
}
ENGINE_EXPORT uint32_t dnx_l2fib_hal_l2vpn_l2intf_stats_delete(dnx_l2fib_ac_ctx_type *ac, uint32_t) {
  return hostos::c_entry([&]() -> uint32_t { return l2intf_stats_delete(ac); });
}
