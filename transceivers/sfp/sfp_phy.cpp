// Vendor checks, the 1000BASE-T copper PHY behind the module's two-wire PHY address, multi-rate rate selection
// and the identification-space check codes.
#include <cstdio>
#include <cstring>

#include "hostos/clock/clock.h"
#include "sfp_priv.h"
#include "xcvr_check_codes.h"

namespace sfp {
// CRC-32 of IEEE 802.3, reflected, preset and final complement.
uint32_t crc32_ieee(const uint8_t *d, size_t n) {
  // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial is
  // applied without a branch. The text "123456789" gives 0xCBF43926, and an empty input gives 0.
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= d[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}
}  // namespace sfp

using namespace sfp;

namespace {

// One step of a PHY setup script: val is written to register reg. The steps run in table order.
struct RegVal {
  uint16_t reg;
  uint16_t val;
};
// End mark for the scripts. Register numbers are passed to the PHY as 8 bits, so no real step can
// use it.
constexpr uint16_t kEnd = 0xFFFF;
// Scripts: the copper side is reached through page register 22 after the host side is reset to defaults.
const RegVal kScript10[] = {{22, 0x0001}, {0, 0x9140}, {22, 0x0000}, {27, 0x9084}, {0, 0x9140},
                            {0, 0x9100},  {4, 0x0C61}, {9, 0x0C00},  {16, 0x0370}, {kEnd, 0}};
const RegVal kScript100[] = {{22, 0x0001}, {0, 0x9140}, {22, 0x0000}, {27, 0x9084}, {0, 0x9140},
                             {4, 0x0D81},  {9, 0x0C00}, {16, 0x0370}, {0, 0xB100},  {kEnd, 0}};
const RegVal kScript1000[] = {{22, 0x0001}, {0, 0x9140}, {22, 0x0000}, {27, 0x9084}, {4, 0x0C01},
                              {9, 0x0E00},  {16, 0x0370}, {0, 0x9140}, {kEnd, 0}};
// The value written to register 4 is unique to this script, and kestrum_get_an_capability
// recognises autonegotiation by it. Changing it here means changing the comparison there.
const RegVal kScriptAn[] = {{22, 0x0001}, {0, 0x9140}, {22, 0x0000}, {27, 0x9084}, {0, 0x9140},
                            {4, 0x0DE1},  {9, 0x0E00}, {16, 0x0370}, {0, 0x9140},  {kEnd, 0}};

void vendor_name(const uint8_t *a0, char out[17]) {
  // Zeroing all 17 bytes supplies the terminator even when the name takes up its 16 characters.
  // Copying stops early at a zero byte.
  memset(out, 0, 17);
  for (int i = 0; i < m8472::kVendorNameLen && a0[m8472::kVendorName + i]; ++i) out[i] = static_cast<char>(a0[m8472::kVendorName + i]);
}

}  // namespace

extern "C" {

// A port whose phy_ops points here has the copper PHY; the kestrum functions refuse ports without
// it. The initialisers are positional, so they must follow the field order of sfp_phy_ops.
const sfp_phy_ops kestrum_phy_access = {0xAC, 0xAD, kestrum_set_link_speed, kestrum_get_link_state_speed,
                                        kestrum_get_an_capability};

int sfp_port_is_tarvo_qualified(sfp_port_ctx *p, const uint8_t *a0) {
  if (!p) return CERR_POSIX_EINVAL;
  if (!a0) {
    SFP_ERR(p, "Controller %d Port %d: SFP TARVO qualified optics Null parameters\n", SFP_CP(p));
    return CERR_POSIX_EINVAL;
  }
  char v[17];
  vendor_name(a0, v);
  // Only the first five characters count, so padding or a suffix after them does not matter. The
  // result is kept in the port, which means every query passing through here refreshes it.
  p->tarvo_qualified = strncmp(v, "TARVO", 5) == 0;
  SFP_EVT(p, "Controller %d Port %d: Is Tarvo Qualified optics is_tarvo_qualified_sfp = %d \n", SFP_CP(p),
          p->tarvo_qualified);
  return 0;
}

int sfp_is_tarvo_copper_optics(sfp_port_ctx *p, const uint8_t *a0, uint32_t *is_copper) {
  int rc = sfp_port_is_tarvo_qualified(p, a0);
  if (rc) return rc;
  // Copper is decided by the connector or the cable technology byte. The vendor check above only
  // validates the pointers and refreshes tarvo_qualified; its verdict does not enter here.
  uint32_t c = a0[m8472::kConnector] == xcvr::sff8024::kConnCopperPigtail || a0[m8472::kConnector] == xcvr::sff8024::kConnRj45 || a0[m8472::kCableTech] == m8472::kCablePassive || a0[m8472::kCableTech] == m8472::kCableActive;
  if (is_copper) *is_copper = c;
  SFP_EVT(p, "Controller %d Port %d: SFP is %s cx1 compliant\n", SFP_CP(p), c ? "" : " not");
  return 0;
}

int sfp_is_cable(sfp_port_ctx *p, uint32_t *is_cable) {
  // Looks at the cable technology byte alone, so an RJ45 module with 0 in that byte is copper for
  // the query above but not a cable here.
  if (!p || !is_cable) return CERR_POSIX_EINVAL;
  *is_cable = p->a0[m8472::kCableTech] == 0x04 || p->a0[m8472::kCableTech] == 0x08;
  SFP_EVT(p, "Controller %d Port %d: sfp is cable: %s \n", SFP_CP(p), *is_cable ? "True" : "False");
  return 0;
}

int sfp_vendor_sn_match(sfp_port_ctx *p, const char *serial, uint8_t length) {
  if (!p || !serial) return 0;
  // The serial field is 16 bytes, and a larger length would compare into the bytes behind it.
  // Length 0 compares nothing and therefore matches.
  if (length > 16) length = 16;
  if (strncmp(reinterpret_cast<const char *>(p->a0 + m8472::kVendorSn), serial, length) == 0) return 1;
  SFP_EVT(p, "Controller %d Port %d: SFP %.*s/%.*s\n", SFP_CP(p), int(length),
          reinterpret_cast<const char *>(p->a0 + m8472::kVendorSn), int(length), serial);
  return 0;
}

int is_sfp_10g_dwdm_limiting_module(sfp_port_ctx *p) {
  if (!p) return 0;
  uint32_t t = p->xcvr_type;
  // Limiting needs both option bit 0 clear and a type in the fixed DWDM range or the tunable type.
  // The type is used as it stands, without classifying the port, so ensure_type must have run
  // before.
  int lim = !(p->a0[m8472::kOptions] & 0x01) && ((t >= SFP_TYPE_DWDM100_FIRST && t <= SFP_TYPE_DWDM100_LAST) || t == SFP_TYPE_SFP10_10G_DWDM_TUNABLE);
  SFP_EVT(p, "Controller %d Port %d: is a SFP+ DWDM %s module\n", SFP_CP(p), lim ? "limiting" : "linear");
  return lim;
}

int kestrum_phy_rd(sfp_port_ctx *p, uint8_t dev, uint8_t reg, uint16_t *value) {
  if (!p || !p->phy_ops || !p->phy_read_fn || !value) return CERR_POSIX_EINVAL;
  int rc;
  // Word access moves both bytes in one callback, high byte first, and the shifts make the result
  // independent of the host's byte order.
  if (p->phy_word_access) {
    uint8_t w[2] = {0, 0};
    rc = p->phy_read_fn(p->opaque, dev, reg, w);
    if (rc) {
      SFP_ERR(p, "Controller %d Port %d: Error reading from PHY for Dev[0x%x]:Reg[0x%x]\n", SFP_CP(p), dev, reg);
      return rc;
    }
    *value = static_cast<uint16_t>((w[0] << 8) | w[1]);
    return 0;
  }
  // With register pairs each 16-bit register occupies two byte addresses: register 17 is read at
  // 34 and 35. Otherwise the same address is read twice, and the first byte is taken as the high
  // one, so the order of the two reads matters. On failure the caller's value is left unchanged.
  uint8_t r1 = p->phy_reg_pairs == 1 ? static_cast<uint8_t>(2 * reg) : reg;
  uint8_t r2 = p->phy_reg_pairs == 1 ? static_cast<uint8_t>(r1 + 1) : reg;
  uint8_t hi = 0, lo = 0;
  rc = p->phy_read_fn(p->opaque, dev, r1, &hi);
  if (rc) {
    SFP_ERR(p, "Controller %d Port %d: Error reading MSB from PHY for Dev[0x%x]:Reg[0x%x]\n", SFP_CP(p), dev, r1);
    return rc;
  }
  rc = p->phy_read_fn(p->opaque, dev, r2, &lo);
  if (rc) {
    SFP_ERR(p, "Controller %d Port %d: Error reading LSB from PHY for Dev[0x%x]:Reg[0x%x]\n", SFP_CP(p), dev, r2);
    return rc;
  }
  *value = static_cast<uint16_t>((hi << 8) | lo);
  return 0;
}

int kestrum_phy_wr(sfp_port_ctx *p, uint8_t dev, uint8_t reg, const uint16_t *value) {
  if (!p || !p->phy_ops || !p->phy_write_fn || !value) return CERR_POSIX_EINVAL;
  int rc;
  // The high byte always goes first, matching kestrum_phy_rd: 0x9140 is sent as 0x91, then 0x40.
  uint8_t hi = static_cast<uint8_t>(*value >> 8), lo = static_cast<uint8_t>(*value);
  if (p->phy_word_access) {
    const uint8_t w[2] = {hi, lo};
    rc = p->phy_write_fn(p->opaque, dev, reg, w);
    if (rc)
      SFP_ERR(p, "Controller %d Port %d: Error writing 0x%x  PHY for Dev[0x%x]:Reg[0x%x]\n", SFP_CP(p), *value, dev,
              reg);
    return rc;
  }
  uint8_t r1 = p->phy_reg_pairs == 1 ? static_cast<uint8_t>(2 * reg) : reg;
  uint8_t r2 = p->phy_reg_pairs == 1 ? static_cast<uint8_t>(r1 + 1) : reg;
  rc = p->phy_write_fn(p->opaque, dev, r1, &hi);
  if (rc) {
    SFP_ERR(p, "Controller %d Port %d: Error writing 0x%x MSB to PHY for Dev[0x%x]:Reg[0x%x]\n", SFP_CP(p), hi, dev,
            r1);
    return rc;
  }
  // If this second write fails, the high byte has already been sent, so an error does not mean the
  // register is unchanged.
  rc = p->phy_write_fn(p->opaque, dev, r2, &lo);
  if (rc)
    SFP_ERR(p, "Controller %d Port %d: Error writing 0x%x LSB to PHY or Dev[0x%x]:Reg[0x%x]\n", SFP_CP(p), lo, dev, r2);
  return rc;
}

int kestrum_get_link_state_speed(sfp_port_ctx *p, uint32_t *link_up, uint32_t *speed_mb, uint32_t *host_link_up) {
  if (!p || !p->phy_ops) return CERR_POSIX_EINVAL;
  uint16_t page = 0, v = 0, fb = 0;
  // Register 22 selects the page for the accesses that follow: page 0 for the copper link here,
  // page 1 for the host side below.
  kestrum_phy_wr(p, p->phy_ops->wr_addr, 22, &page);
  // Transfer codes are not passed on. The variables start at 0, so a read that stores nothing
  // shows up as link down.
  kestrum_phy_rd(p, p->phy_ops->rd_addr, 17, &v);
  // Bits 15 and 14 give the speed and bit 10 the link. A value of 0x8400 has speed bits 2 and bit
  // 10 set, meaning 1000 Mb/s with the link up. Speed bits 3 are logged and reported as speed 0.
  uint32_t bits = (v >> 14) & 3, speed = 0;
  if (bits == 3)
    SFP_ERR(p, "Controller %d Port %d: Bad KESTRUM-T link status reg 0x%x val 0x%x speed 0x%x\n", SFP_CP(p), 17, v,
            bits);
  else
    speed = bits == 0 ? 10 : bits == 1 ? 100 : 1000;
  uint32_t up = (v >> 10) & 1;
  page = 1;
  // Page 1 remains selected on return, so later code must select its own page before touching a
  // register.
  kestrum_phy_wr(p, p->phy_ops->wr_addr, 22, &page);
  kestrum_phy_rd(p, p->phy_ops->rd_addr, 17, &fb);
  uint32_t fb_up = (fb >> 10) & 1;
  if (link_up) *link_up = up;
  if (speed_mb) *speed_mb = speed;
  if (host_link_up) *host_link_up = fb_up;
  SFP_EVT(p, "Controller %d Port %d: KESTRUM-T link status reg %x value %x linkstate %u speed %u fb_reg_value %x "
             "fb_linkstate %u\n",
          SFP_CP(p), 17, v, up, speed, fb, fb_up);
  return 0;
}

int kestrum_get_an_capability(sfp_port_ctx *p, uint32_t *cap) {
  if (!p || !p->phy_ops || !cap) return CERR_POSIX_EINVAL;
  uint16_t page = 0, v = 0;
  // Page 0 has to be selected again because the link query leaves page 1 behind.
  int rc = kestrum_phy_wr(p, p->phy_ops->wr_addr, 22, &page);
  if (rc) return rc;
  rc = kestrum_phy_rd(p, p->phy_ops->rd_addr, 4, &v);
  if (rc) return rc;
  *cap = v == 0x0DE1 ? 1 : 2;
  // Capability 1 means register 4 holds exactly the value written by kScriptAn; the fixed-speed
  // scripts write other values there and give 2.
  SFP_EVT(p, "Controller %d Port %d: KESTRUM-T AN capability reg %x value 0x%x AN %u\n", SFP_CP(p), 4, v, *cap);
  return 0;
}

int kestrum_set_link_speed(sfp_port_ctx *p, uint32_t speed_mb, uint32_t autoneg) {
  if (!p || !p->phy_ops) return CERR_POSIX_EINVAL;
  SFP_EVT(p, "Controller %d Port %d: Setting KESTRUM PHY speed to %u AN %u \n", SFP_CP(p), speed_mb, autoneg);
  const RegVal *script = nullptr;
  // With autonegotiation on, the requested speed is ignored for the choice of script. Values 0 and
  // 2 both mean a fixed speed, of which 10, 100 and 1000 have a script.
  if (autoneg == 1)
    script = kScriptAn;
  else if (autoneg == 0 || autoneg == 2)
    script = speed_mb == 1000 ? kScript1000 : speed_mb == 100 ? kScript100 : speed_mb == 10 ? kScript10 : nullptr;
  else
    return CERR_POSIX_EINVAL;  // no script for other autonegotiation values
  if (!script) {
    SFP_ERR(p, "Controller %d Port %d: Speed not supported %u\n", SFP_CP(p), speed_mb);
    return CERR_POSIX_EINVAL;
  }
  // The caller is blocked for this time before the first write, and longer for PHYs reached
  // through register pairs.
  hostos_sleep_ms(p->phy_reg_pairs == 1 ? 500 : 250);
  for (const RegVal *s = script; s->reg != kEnd; ++s) {
    int rc = kestrum_phy_wr(p, p->phy_ops->wr_addr, static_cast<uint8_t>(s->reg), &s->val);
    // Stopping midway leaves the PHY partly configured. A new call starts again from the first
    // step, which selects the page itself.
    if (rc) return rc;
  }
  return 0;
}

int sfp_multi_rate_sel_oper_rate(sfp_port_ctx *p) {
  if (!p) return CERR_POSIX_EINVAL;
  // An oper_rate of 0 means no explicit choice, and the speed is then derived from the module
  // type, which must already be classified.
  uint32_t rate = p->oper_rate ? p->oper_rate : sfp_get_optics_speed(static_cast<int32_t>(p->xcvr_type));
  uint32_t t = p->xcvr_type;
  // Default target, written with 0 for 10G, for unlisted rates and for 50G on types other than the
  // dual-rate one tested below.
  uint8_t reg = 120, val = 0;
  if (rate == 50000) {
    SFP_EVT(p, "Controller %d Port %d: sfp_multi_rate_sel_oper_rate:rate selection to 50G for port %d\n", SFP_CP(p),
            int(p->port));
    if (t == SFP_TYPE_SFP56_50G_SR_25_50G) reg = m8472::kStatusControl, val = m8472::kStSoftRateSelect;
  } else if (rate == 25000) {
    SFP_EVT(p, "Controller %d Port %d: sfp_multi_rate_sel_oper_rate:rate selection to 25G\n", SFP_CP(p));
    // The two dual-rate types are switched to 25G by writing 0 to the status and control byte,
    // which replaces the whole byte. Other types get 0x08 in register 120.
    if (t == SFP_TYPE_SFP56_50G_SR_25_50G || t == SFP_TYPE_SFP28_25G_SR_25_50G)
      reg = m8472::kStatusControl;
    else
      val = 0x08;
  } else if (rate == 10000) {
    SFP_EVT(p, "Controller %d Port %d: sfp_multi_rate_sel_oper_rate:rate selection to 10G\n", SFP_CP(p));
  }
  int rc = sfp_access(p, reg, 1, 1, &val, 0);
  if (rc) SFP_ERR(p, "Controller %d Port %d: SFP Rate selection,reg_val:0x%x Write error, rc:0x%x\n", SFP_CP(p), val, rc);
  return rc;
}

int sfp_xcvr_check_compliance_base_chksum(const uint8_t *a0, uint8_t *stored, uint8_t *computed) {
  // Missing data counts as a failed check and returns the same code as a mismatch, here 3. The
  // stored and computed outputs are then not set.
  if (!a0) return 3;
  const uint8_t sum = xcvr::sum8(a0 + m8472::kCcBaseFirst, m8472::kCcBaseLen);
  if (stored) *stored = a0[m8472::kCcBase];
  if (computed) *computed = sum;
  return sum == a0[m8472::kCcBase] ? 0 : 3;
}

int sfp_xcvr_check_compliance_ext_chksum(const uint8_t *a0, uint8_t *stored, uint8_t *computed) {
  if (!a0) return 4;
  const uint8_t sum = xcvr::sum8(a0 + m8472::kCcExtFirst, m8472::kCcExtLen);
  if (stored) *stored = a0[m8472::kCcExt];
  if (computed) *computed = sum;
  return sum == a0[m8472::kCcExt] ? 0 : 4;
}

int sfp_xcvr_check_compliance_vendor_chksum(const uint8_t *a0, uint32_t *stored, uint32_t *computed) {
  if (!a0) return 5;
  uint32_t crc = crc32_ieee(a0 + maker::kCrcFirst, maker::kCrcSpan);
  const uint8_t *c = a0 + maker::kCrc;
  // The CRC is stored low byte first, unlike the big-endian fields read with be32: bytes 78 56 34
  // 12 give 0x12345678.
  uint32_t st = c[0] | (uint32_t{c[1]} << 8) | (uint32_t{c[2]} << 16) | (uint32_t{c[3]} << 24);
  if (stored) *stored = st;
  if (computed) *computed = crc;
  return st == crc ? 0 : 5;
}

int sfp_xcvr_check_compliance(const uint8_t *a0, uint32_t *result) {
  // The result is 1 without data, 0 when all three checks pass, and otherwise 3, 4 or 5 for the
  // first check that fails; later checks are then skipped. The return value is always 0, so
  // callers must look at result.
  uint32_t r = 1;
  if (a0) {
    r = static_cast<uint32_t>(sfp_xcvr_check_compliance_base_chksum(a0, nullptr, nullptr));
    if (!r) r = static_cast<uint32_t>(sfp_xcvr_check_compliance_ext_chksum(a0, nullptr, nullptr));
    if (!r) r = static_cast<uint32_t>(sfp_xcvr_check_compliance_vendor_chksum(a0, nullptr, nullptr));
  }
  if (result) *result = r;
  return 0;
}

}  // extern "C"
