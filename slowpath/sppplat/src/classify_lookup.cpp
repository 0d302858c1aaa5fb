// The classify node's port-mapper lookups: the keys by punt reason, the lookups by kind, the exported lookup
// helper and the output interface of OAM packets.
#include "classify_internal.h"
#include "hostos/platform/platform.h"

namespace sppplat::classify {

namespace {

constexpr uint32_t kNotFound = PM_ERR_NOT_FOUND;
constexpr uint32_t kRouterType17 = 17;

// Lookup kind of each SPIO protocol (the record's trap_attr is replaced by it).
constexpr uint8_t kSpioKind[kSpioProtos] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 7, 3, 3,
                                            2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 7};

// Both 0 and 0xFFFF stand for a missing RIF.
bool no_rif(uint32_t v) { return v == 0 || v == 0xFFFF; }

// The frame's destination begins 01:80:C2:00 (a bridge group address); otherwise a PVST frame.
bool bridge_group_dest(const packet &p) {
  // The frame follows the carrier bytes and the stripped header length: with hdr_len 20 it starts
  // at 14 + 20 = 34.
  const uint32_t l2 = kCarrierBytes + p.rec.hdr_len;
  const spp_ctx *ctx = p.ctx;
  // The first test keeps the unsigned subtraction from wrapping. A frame too short to show four
  // address bytes counts as a bridge group one, so it is not marked PVST.
  if (l2 > ctx->data_len || ctx->data_len - l2 < 4) return true;
  const uint8_t *d = ctx->data + l2;
  return d[0] == 0x01 && d[1] == 0x80 && d[2] == 0xC2 && d[3] == 0x00;
}

struct keys {
  uint32_t lif = 0, rif = 0, kind = 0;
};

// The keys by punt reason; false when the packet was dropped.
bool keys_of(packet &p, uint32_t reason, keys *k) {
  dnx_fwd_punt_info &r = p.rec;
  const uint32_t in_lif = uint32_t(dnx_pi_in_lif(&r)), in_rif = uint32_t(dnx_pi_in_rif(&r));
  const uint32_t q = dnx_pi_trap_qualifier(&r);
  const bool term = dnx_pi_terminator_inlif(&r) != 0;
  *k = keys{in_lif, in_rif, dnx_pi_trap_attr(&r)};
  // Reasons without a case keep the record's own LIF and RIF, with its trap attribute as the
  // lookup kind.
  switch (reason) {
    case 16:
    case 17:
      p.pvst = !bridge_group_dest(p);
      *k = keys{in_lif, 0, 1};
      break;
    case 26:
      if (term) k->lif = k->rif = 0;
      break;
    case 27:
    case 124:
      if (term && reason == 27) {
        k->lif = k->rif = 0;
      } else {
        k->lif = p.rcy && reason == 27 ? 0 : in_lif;
        // A missing RIF is replaced by the LIF: with in_lif 0x1200 and in_rif 0xFFFF, reason 124
        // looks up 0x1200 in both places.
        k->rif = no_rif(in_rif) ? in_lif : in_rif;
      }
      // Cleared in the packet and the record alike, so later steps see reason 0. The lookups of
      // this step still see 124, because port_lookup took its copy beforehand.
      if (reason == 124) p.reason = r.punt_reason = 0;
      break;
    case 79:
    case 128: k->lif = k->rif = 0; break;
    case 80:
    case 94: k->rif = 0; break;
    case 92:
      // Guards the index into kSpioKind, which has one entry per protocol, 0 to 29.
      if (q >= kSpioProtos) {
        drop<tp::spio_qualifier_drop>(p, kSpioQualDrop, q);
        return false;
      }
      k->kind = kSpioKind[q];
      dnx_pi_set_trap_attr(&r, k->kind);
      k->rif = 0;
      break;
    case 93:
      k->kind = 2;
      dnx_pi_set_trap_attr(&r, 2);
      k->rif = 0;
      break;
    default: break;
  }
  // In the alternate trap space a LIF without a RIF is passed in the RIF's place: LIF 0x30 with
  // RIF 0xFFFF becomes LIF 0 with RIF 0x30.
  if (dnx_pi_alt_trap_space(&r) && k->rif == 0xFFFF) {
    k->rif = k->lif;
    k->lif = 0;
  }
  return true;
}

// The OAM lookup of a packet with oam_lif_valid.
int oam_lookup(packet &p, uint32_t reason) {
  dnx_fwd_punt_info &r = p.rec;
  // Without both flags the general output-interface lookup answers, which also sets the context's
  // out_ifh.
  if (!(dnx_pi_oam_punt(&r) && dnx_pi_alt_trap_space(&r)))
    return velkor_spp_ctx_fill_output_ifh(p.ctx, &r, &p.res);
  uint32_t slot = p.ctx->data[10], unit = dnx_pi_unit(&r);
  if (r.trap_code == 136 && reason == 80) slot = uint32_t(dnx_pi_src_slot(&r));
  if (r.trap_code == 174 || (r.trap_code == 182 && reason == 88)) {
    slot = 255;
    unit = 0;
  }
  if (const int rc = dpa_punt_mapper_oam(slot, unit, uint16_t(dnx_pi_trap_qualifier(&r)), 0, 0, &p.res); rc != 0)
    return rc;
  // The mapped record itself is not used; the call only makes the lookup fail when handle A has no
  // mapping.
  dpa_pm_ifh_rec m;
  return dpa_ifh_mapper(p.res.ifh_a, &m);
}

// The lookups by kind: the mapper's answer, or 0 when none was needed.
int lookup_by_kind(packet &p, const keys &k, uint32_t reason) {
  dnx_fwd_punt_info &r = p.rec;
  dpa_punt_map_result *res = &p.res;
  const uint32_t sp = uint32_t(dnx_pi_src_sysport(&r)), slot = uint32_t(dnx_pi_src_slot(&r)), pt = r.pkt_type;
  const uint32_t q = dnx_pi_trap_qualifier(&r), in_lif = uint32_t(dnx_pi_in_lif(&r));
  const bool alt = dnx_pi_alt_trap_space(&r), oam = dnx_pi_oam_lif_valid(&r);
  // The source-port step starts from the handle A that the mapper returned and overwrites it, so
  // it must follow a successful lookup. Kinds 57 and SPP_CTX_KIND_78 keep the mapper's handle
  // unless always_record is set.
  auto port_and_record = [&](uint32_t lif, uint32_t rif, uint32_t type, bool always_record) {
    const int rc = map_lookup(&r, sp, lif, rif, type, slot, res);
    if (rc == 0 && (always_record || (res->kind != 57 && res->kind != SPP_CTX_KIND_78))) source_port(&r, res);
    return rc;
  };
  // A recycled packet with reason 26 skips this branch and goes on to the tests below, where its
  // OAM flag or trap code may still choose the lookup.
  if (k.kind == 6 && !(p.rcy && reason == 26)) {
    // Falls back to the port alone when the LIF is unusable and the RIF cannot help. LIF 0 with
    // RIF 7 drops both keys in the normal trap space, but looks up RIF 7 in the alternate one.
    if ((k.lif == 0 || k.lif == 0xFFFF || dnx_fwd_is_terminator_inlif(k.lif)) && (no_rif(k.rif) || !alt))
      return port_and_record(0, 0, 0, true);
    return port_and_record(k.lif, k.rif, pt, false);
  }
  if (k.kind == 7) {
    source_port(&r, res);
    return 0;
  }
  if (k.kind == 1 && !oam) return port_and_record(k.lif, 0, 0, true);
  // Tested before the OAM flag, so a kind 2 packet never reaches oam_lookup, whereas a kind 1
  // packet with the flag set does.
  if (k.kind == 2) {
    if (q == 3 || q == 12 || q == 18) {
      source_port(&r, res);
      return 0;
    }
    if ((q == 21 && dnx_pi_mpls_ethertype(&r) && reason == 93) || (q == 27 && reason == 92 && k.lif == 0 && k.rif == 0))
      return 0;
    int rc = port_and_record(k.lif, k.rif, pt, true);
    // For qualifier 24 a missing mapping is no error; velkor_spp_inject_adj_resolve likewise
    // accepts that qualifier without a handle C.
    if (rc == int(kNotFound) && q == 24) return 0;
    // Qualifier 25 gets a second try with system port 0 and slot 0, this time without the
    // source-port step.
    if (rc != 0 && q == 25) rc = map_lookup(&r, 0, k.lif, k.rif, pt, 0, res);
    return rc;
  }
  if (oam) return oam_lookup(p, reason);
  if (r.trap_code == 211 || r.trap_code == 212) return port_and_record(in_lif & 0xFFFF, 0, pt, true);
  if (k.kind == 3) {
    int rc = 0;
    // The RIF lookup is skipped for reason 120 with a LIF present. In the alternate trap space the
    // port lookup below then takes over, as it does for reason 120 when the RIF lookup fails.
    const bool asked = !(in_lif != 0 && reason == 120);
    if (asked) rc = map_lookup(&r, 0, 0, uint32_t(dnx_pi_in_rif(&r)), 0, slot, res);
    if ((!asked || rc != 0) && alt && reason == 120) rc = map_lookup(&r, sp, 0, 0, 0, slot, res);
    return rc;
  }
  return port_and_record(k.lif, k.rif, pt, false);
}

}  // namespace

int map_lookup(dnx_fwd_punt_info *rec, uint32_t sysport, uint32_t lif, uint32_t rif, uint32_t pkt_type,
               uint32_t slot, dpa_punt_map_result *res) {
  const uint32_t dh = dnx_pi_double_header(rec);
  const int rc = dnx_pi_alt_trap_space(rec) || dh != 0
                     ? dpa_2x_punt_mapper(sysport, uint16_t(lif), uint16_t(rif), pkt_type, slot, dh, res)
                     : dpa_punt_mapper(sysport, uint16_t(lif), uint16_t(rif), pkt_type, slot, res);
  // The VSI is cleared in the record itself, so a later vrf_table_ids call works with VSI 0.
  if (rc == 0 && res->kind == 57) {
    dnx_pi_set_vsi(rec, 0);
    res->vlan = 0xFFFF;
  }
  return rc;
}

void source_port(const dnx_fwd_punt_info *rec, dpa_punt_map_result *res) {
  dnx_fwd_src_port sp{res->ifh_a, 0, 0};
  dnx_fwd_update_local_portid_port_ifh(rec, &sp);
  res->ifh_a = sp.ifh;
}

bool port_lookup(packet &p) {
  // Copied before keys_of, which may set p.reason to 0; the tests and trace rows below need the
  // reason as it arrived.
  const uint32_t reason = p.reason;
  keys k;
  if (!keys_of(p, reason, &k)) return false;
  p.lif = k.lif;
  p.rif = k.rif;
  if (const int rc = lookup_by_kind(p, k, reason); rc != 0) {
    drop<tp::lookup_failed>(p, kMapperDrop, reason, rc);
    return false;
  }
  if (p.rec.pkt_type == 6) vrf_table_ids(p.rec, &p.res);
  // Looks up again by LIF without the RIF, into a separate result so that the first answer stays
  // intact. Only handle A of the second is kept, as the packet's input handle.
  if (p.res.kind == SPP_CTX_KIND_78 && k.lif != 0 && reason != 124 && reason != 27) {
    dpa_punt_map_result second{};
    const int rc = map_lookup(&p.rec, uint32_t(dnx_pi_src_sysport(&p.rec)), k.lif, 0, p.rec.pkt_type,
                              uint32_t(dnx_pi_src_slot(&p.rec)), &second);
    if (rc != 0) {
      drop<tp::lookup_failed>(p, kMapperDrop, reason, rc);
      return false;
    }
    p.in_ifh = second.ifh_a;
    p.in_ifh_set = true;
  }
  return true;
}

}  // namespace sppplat::classify

using namespace sppplat;
using namespace sppplat::classify;

extern "C" {

__attribute__((visibility("default"))) int velkor_spp_pmdb_lookup(dnx_fwd_punt_info *rec, uint32_t sysport,
                                                                  uint32_t lif, uint32_t rif, uint32_t pkt_type,
                                                                  uint32_t type, dpa_punt_map_result *result) {
  if (rec == nullptr || result == nullptr) return 22;
  const uint32_t slot = uint32_t(dnx_pi_src_slot(rec));
  // In these two forms types 1 to 4 all do the same plain lookup and the source-port step is left
  // out, even for type 2, which otherwise does no lookup at all.
  if (dnx_pi_alt_trap_space(rec) || dnx_pi_double_header(rec))
    return type >= 1 && type <= 4 ? map_lookup(rec, sysport, lif, rif, pkt_type, slot, result) : 22;
  int rc = 0;
  switch (type) {
    case 1:
      rc = map_lookup(rec, sysport, lif, rif, pkt_type, slot, result);
      if (rc == 0) source_port(rec, result);
      return rc;
    case 2: source_port(rec, result); return 0;
    case 3: return map_lookup(rec, sysport, lif, rif, pkt_type, slot, result);
    case 4:
      rc = map_lookup(rec, sysport, lif, rif, pkt_type, slot, result);
      if (rc == 0 && result->kind != 57 && result->kind != SPP_CTX_KIND_78) source_port(rec, result);
      return rc;
    default: return 22;
  }
}

int velkor_spp_ctx_fill_output_ifh(spp_ctx *ctx, dnx_fwd_punt_info *rec, dpa_punt_map_result *result) {
  const uint32_t reason = rec->punt_reason, trap = rec->trap_code;
  const uint16_t in_lif = uint16_t(dnx_pi_in_lif(rec)), out_lif = uint16_t(dnx_pi_out_lif(rec));
  const uint32_t sp = uint32_t(dnx_pi_src_sysport(rec)), slot = uint32_t(dnx_pi_src_slot(rec));
  int rc = 0;
  // These reasons are looked up by incoming LIF alone, with system port 0 and slot 255 in place of
  // the packet's source.
  if (reason == 85 || reason == 86 || reason == 88 || reason == 89 || reason == 90) {
    rc = dpa_punt_mapper(0, in_lif, 0, 0, 255, result);
  } else if (reason == 16 || reason == 17) {
    rc = dpa_punt_mapper(sp, out_lif, 0, 0, slot, result);
    if (rc != 0) rc = dpa_punt_mapper(0, out_lif, 0, 0, 255, result);
  } else {
    const bool oam_trap = (trap >= 129 && trap <= 134) || trap == 159 || trap == 172 || trap == 189 || trap == 190;
    // Byte 10 holds the slot, so at least 11 bytes are needed. A shorter packet, or a failed OAM
    // lookup, falls through to the ordinary lookup below.
    if (oam_trap && ctx->data_len > 10) {
      const uint32_t oam_slot = platform_get_router_type() == kRouterType17 ? 0 : ctx->data[10];
      const uint32_t same = dnx_pi_out_lif(rec) == dnx_pi_trap_qualifier(rec) ? 1 : 0;
      // A local result keeps a failed OAM attempt from leaving partial values in the caller's
      // result.
      dpa_punt_map_result oam{};
      if (dpa_punt_mapper_oam(oam_slot, dnx_pi_unit(rec), out_lif, 1, same, &oam) == 0) {
        *result = oam;
        ctx->out_ifh = oam.ifh_b != 0 ? oam.ifh_b : oam.ifh_c != 0 ? oam.ifh_c : oam.ifh_a;
        return 0;
      }
    }
    // Trap 159 is keyed by the outgoing LIF here as well; the other traps use the incoming one.
    rc = map_lookup(rec, sp, trap == 159 ? out_lif : in_lif, 0, 0, slot, result);
  }
  if (rc != 0) {
    rows::write<tp::output_ifh_failed>(reason, rc);
    return rc;
  }
  // The first nonzero handle wins in the order B, C, A: with B 0, C 0x40 and A 0x10 the output is
  // 0x40.
  ctx->out_ifh = result->ifh_b != 0 ? result->ifh_b : result->ifh_c != 0 ? result->ifh_c : result->ifh_a;
  ctx->vlan_next = result->vlan;
  return 0;
}

}  // extern "C"
