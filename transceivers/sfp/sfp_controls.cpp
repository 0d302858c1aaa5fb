// Per-port controls of SFP modules: soft Tx disable, Tx CDR, adaptive CTLE, power class, admin state, the
// copper PHY speed, tunable channels, and the debug and register dumps.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostos/clock/clock.h"
#include "sfp_priv.h"

using namespace sfp;

namespace {

struct NamedReg {
  const char *name;
  uint8_t off;
};
// Rows are printed by sfp_reg_access in this order. Names are padded to 30 columns there, so a
// longer one shifts its row, and each added row takes 56 more characters of that function's fixed
// buffer.
const NamedReg kRegs[] = {{"SFP_Ident", 0x00},
                          {"TX CDR LOL STATUS", 0x40},
                          {"Extended Identifer", 0x01},
                          {"Ether compliance", 0x06},
                          {"Ext Ether compliance", 0x03},
                          {"TX12 Input Eq control", 0x6c},
                          {"TX34 Input Eq control", 0x6d},
                          {"RX12 Output Emphasis control", 0x6e},
                          {"RX34 Output Emphasis control", 0x6f},
                          {"RX12 Output Amp control", 0x70},
                          {"RX34 Output Amp control", 0x71},
                          {"TXRX Output Disable", 0x72},
                          {"TX_CDR_LATCH_REG", 0x77},
                          {"CDR_CNTRL_REG", 0x78},
                          {"ADP_CTLE_REG", 0x79}};

// The attribute lets the compiler check the arguments against the format: fmt is parameter 4 and
// the variable ones start at 5.
size_t putf(char *text, size_t size, size_t used, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
// Appends at text + used and returns the new end, so calls chain through used. When the output is
// cut, the result is clamped to size - 1, the place of the terminator. With size 10 and used 6, a
// 5-character string stores 3 characters and returns 9, and later calls then return 9 at once.
size_t putf(char *text, size_t size, size_t used, const char *fmt, ...) {
  // Stops when there is no room for one character and its terminator. Written as used + 1 so that
  // size 0 cannot wrap around.
  if (used + 1 >= size) return used;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(text + used, size - used, fmt, ap);
  va_end(ap);
  if (n < 0) return used;
  size_t add = static_cast<size_t>(n);
  return used + add < size ? used + add : size - 1;
}

// Prints 128 bytes in rows of 16. b is indexed from 0 while the printed offset is base + i, so b
// must hold the bytes that start at base. One call adds about 1.1 KB, which matters when sizing
// the caller's buffer.
size_t dump(char *text, size_t size, size_t used, const uint8_t *b, uint32_t page, uint32_t base) {
  used = putf(text, size, used, "\nRead Data :\n\n    Page = %d, Offset = 0x%08x :  ", int(page), base);
  for (uint32_t i = 0; i < 128; ++i) {
    if (i && i % 16 == 0) used = putf(text, size, used, "\n    Page = %d, Offset = 0x%08x :  ", int(page), base + i);
    used = putf(text, size, used, "0x%02x  ", b[i]);
  }
  return used;
}

}  // namespace

extern "C" {

// Works through the soft Tx disable bit of the A2h status/control byte. A port marked skip_soft_tx
// and a module without the feature both return 0 with no register touched, so 0 alone does not
// prove that the laser state changed.
int sfp_port_tx_ena_dis(sfp_port_ctx *p, uint32_t enable) {
  if (!p) return CERR_POSIX_EINVAL;
  if (p->skip_soft_tx == 1) {
    SFP_EVT(p, "Controller %d Port %d: SKIP sfp_port_tx_ena_dis: Soft Tx  %s\n", SFP_CP(p), enable ? "enable" : "disable");
    return 0;
  }
  SFP_EVT(p, "Controller %d Port %d: sfp_port_tx_ena_dis: Request is to %s\n", SFP_CP(p), enable ? "enable" : "disable");
  // Both tests are needed: the control byte lives in A2h, and the enhanced options byte of A0h
  // tells whether the module honours the bit.
  if (p->a2 && (p->a0[m8472::kEnhancedOptions] & m8472::kEnhSoftTxDisable)) {
    // The bit means "disabled", so enabling passes 1 to clear it and disabling passes 0 to set it.
    int rc = sfp_port_a2_set_clear_bits(p, m8472::kStatusControl, enable ? 1 : 0, m8472::kStSoftTxDisable);
    if (rc) SFP_ERR(p, "Controller %d Port %d: SFP Tx Enable Write error\n", SFP_CP(p));
    return rc;
  }
  SFP_EVT(p, "Controller %d Port %d: sfp_port_tx_ena_dis:unable to enable/disable port as a2:%s supported , "
             "enhanced_option: %x\n",
          SFP_CP(p), p->a2 ? "" : "not ", p->a0[m8472::kEnhancedOptions]);
  return 0;
}

int sfp_port_tx_enable(void *hdl) { return sfp_port_tx_ena_dis(static_cast<sfp_port_ctx *>(hdl), 1); }
int sfp_port_tx_disable(void *hdl) { return sfp_port_tx_ena_dis(static_cast<sfp_port_ctx *>(hdl), 0); }

// Sets or clears both mask bits of A2h byte 120, then reads the byte back for the trace. The
// return code is that of the read back; a failed write is only logged. Modules without A2h or
// outside the 25G set return 0 untouched.
int sfp_port_tx_cdr_ena_dis(sfp_port_ctx *p, uint32_t enable) {
  if (!p) return CERR_POSIX_EINVAL;
  if (!p->a2 || !sfp28_set(p->xcvr_type)) return 0;
  // Only the exact value 1 enables. Here the bits are set to enable, so the argument is 0 to set
  // and 1 to clear, the reverse of the Tx disable bit above.
  int rc = sfp_port_a2_set_clear_bits(p, 120, enable == 1 ? 0 : 1, 0x06);
  if (rc) SFP_ERR(p, "Controller %d Port %d: SFP Tx CDR Enable Write error, rc:%d\n", SFP_CP(p), rc);
  uint8_t b = 0;
  rc = sfp_access(p, 120, 1, 1, &b, 1);
  if (rc) {
    SFP_ERR(p, "Controller %d Port %d: SFP25G Byte 120(A2h) : Read register error, rc:%d\n", SFP_CP(p), rc);
    return rc;
  }
  SFP_EVT(p, "Controller %d Port %d: sfp_port_tx_cdr_ena_dis: SFP25G Byte 120(A2h) is :0x%x\n", SFP_CP(p), b);
  return 0;
}

int sfp_port_tx_cdr_enable(void *hdl, uint32_t enable) {
  return sfp_port_tx_cdr_ena_dis(static_cast<sfp_port_ctx *>(hdl), enable);
}
// The entry points from here to sfp_modify_amp refuse before looking at the handle, so even a null
// one gets EOPNOTSUPP and not EINVAL.
int sfp_port_rx_cdr_enable(void *, uint32_t) { return CERR_POSIX_EOPNOTSUPP; }
int sfp_port_rx_output_ena_dis(void *, uint32_t) { return CERR_POSIX_EOPNOTSUPP; }
int sfp_modify_eq(void *, ...) { return CERR_POSIX_EOPNOTSUPP; }
int sfp_modify_deemphasis(void *, ...) { return CERR_POSIX_EOPNOTSUPP; }
int sfp_modify_amp(void *, ...) { return CERR_POSIX_EOPNOTSUPP; }

// Turns adaptive CTLE off for either value of enable; enable 1 adds a check of the CDR lock
// afterwards. On modules that get past the type tests the call blocks for at least half a second,
// so keep it off time-critical paths.
int sfp_port_ctle_ena_dis(void *hdl, uint32_t enable) {
  auto *p = static_cast<sfp_port_ctx *>(hdl);
  if (!p) return CERR_POSIX_EINVAL;
  if (!p->a2 || !ctle_set(p->xcvr_type)) return 0;
  if (!sfp28_set(p->xcvr_type)) {
    // The 50G SR and LR modules: no CTLE switch is known; the status byte is read for the trace only.
    uint8_t b = 0;
    int rc = sfp_access(p, 71, 1, 1, &b, 1);
    hostos_sleep_ms(500);
    return rc;
  }
  uint8_t b = 0;
  // This read acts as a gate: if it fails, the call ends before byte 120 is changed. The value
  // itself is only traced and decides nothing.
  if (sfp_access(p, 122, 1, 1, &b, 1) != 0) {
    SFP_ERR(p, "Controller %d Port %d: SFP25G Read adaptive support : Read register error\n", SFP_CP(p));
    SFP_ERR(p, "Controller %d Port %d: SFP Tx CTLE adaptive support read error\n", SFP_CP(p));
    return CERR_POSIX_EINVAL;
  }
  SFP_EVT(p, "Controller %d Port %d: SFP25G CTLE status = 0x%x\n", SFP_CP(p), b);
  SFP_EVT(p, "Controller %d Port %d: sfp_port_tx_ctle_ena_dis: Request is to DISABLE Adaptive CTLE\n", SFP_CP(p));
  if (sfp_port_a2_set_clear_bits(p, 120, 1, 0x01) != 0)
    SFP_ERR(p, "Controller %d Port %d: SFP Tx CTLE Disable Write error\n", SFP_CP(p));
  // The wait comes before the lock check below, giving the receiver time to settle after the
  // equalizer change. It also runs when the write failed.
  hostos_sleep_ms(500);
  if (enable != 1) return 0;
  uint8_t opt = 0;
  int rc = sfp_access(p, 64, 1, 0, &opt, 1);
  if (rc) {
    SFP_ERR(p, "Controller %d Port %d: SFP25G Read CDR LOL : Read register error\n", SFP_CP(p));
    return rc;
  }
  // Without this bit the module has no loss-of-lock flag to read, so the call counts as successful
  // without a check.
  if (!(opt & 0x08)) {
    SFP_EVT(p, "Controller %d Port %d: SFP25G does not have CDR LOL implemented\n", SFP_CP(p));
    return 0;
  }
  SFP_EVT(p, "Controller %d Port %d: SFP25G has CDR LOL imlepented\n", SFP_CP(p));
  uint8_t lol = 0;
  // The flag is latched, so the first read is thrown away to drop an old event. The second read
  // then shows only a loss that is still present, and its return code is the one tested.
  sfp_access(p, 119, 1, 1, &lol, 1);
  rc = sfp_access(p, 119, 1, 1, &lol, 1);
  if (rc) {
    SFP_ERR(p, "Controller %d Port %d: SFP25G Read CDR LOL Clear : Read register error\n", SFP_CP(p));
    return rc;
  }
  if (lol & 0x02) {
    SFP_ERR(p, "Controller %d Port %d: SFP25G has CDR Fault\n", SFP_CP(p));
    return -1;
  }
  return 0;
}

// Read-modify-write of A2h byte 114, followed by a read of bytes 114 and 115 for the trace. It
// returns 0 in every case, also for a null handle or an unsuitable module, so a caller learns of
// failures from the log alone.
int sfp_port_configure_peaking_ctle(void *hdl, uint8_t value, uint8_t mask) {
  auto *p = static_cast<sfp_port_ctx *>(hdl);
  if (!p || !p->a2 || !sfp28_set(p->xcvr_type)) return 0;
  uint8_t old = 0;
  if (sfp_access(p, 114, 1, 1, &old, 1) != 0) {
    SFP_ERR(p, "Controller %d Port %d: SFP25G TX CTLE peaking value Write error\n", SFP_CP(p));
    // With the old value unknown, the byte is built from value alone and the bits outside mask are
    // written as 0.
    old = 0;
  }
  // Bits outside mask keep their old state. With old 0x35, mask 0x0F and value 0x02 the byte
  // becomes 0x32. value is not masked, so it must already lie inside mask.
  uint8_t v = static_cast<uint8_t>((old & ~mask) | value);
  int rc = sfp_access(p, 114, 1, 1, &v, 0);
  if (rc) SFP_ERR(p, "Controller %d Port %d: SFP25G TX CTLE peaking value Write error, rc:0x%x\n", SFP_CP(p), rc);
  uint8_t tx = 0, rx = 0;
  int r1 = sfp_access(p, 114, 1, 1, &tx, 1);
  SFP_EVT(p, "Controller %d Port %d: SFP25G TX CTLE peaking value = 0x%x rc = 0x%x\n", SFP_CP(p), tx, r1);
  int r2 = sfp_access(p, 115, 1, 1, &rx, 1);
  SFP_EVT(p, "Controller %d Port %d: SFP25G RX CTLE peaking value = 0x%x rc = 0x%x\n", SFP_CP(p), rx, r1 | r2);
  return 0;
}

// Moves the module between power level 1 and the higher levels through the level select bit of the
// A2h extended status/control byte. Applies to modules of the CTLE set that have A2h, and to
// multi-rate ports whose oper_rate_sel is 2; others return 0 unchanged.
int sfp_port_high_power_class_ena_dis(void *hdl, uint32_t enable) {
  auto *p = static_cast<sfp_port_ctx *>(hdl);
  if (!p) return 0;
  bool applies = (p->a2 && ctle_set(p->xcvr_type)) || (p->multi_rate && p->oper_rate_sel == 2);
  if (!applies) return 0;
  if (!enable) {
    SFP_EVT(p, "Controller %d Port %d: SFP25G set module power level 1\n", SFP_CP(p));
    // Level 1 is the select bit cleared, the higher levels are the bit set. Write errors in both
    // branches are logged and do not change the result.
    if (sfp_port_a2_set_clear_bits(p, m8472::kExtStatusControl, 1, m8472::kExtPowerLevelSelect) != 0)
      SFP_ERR(p, "Controller %d Port %d: SFP25G power level 1 Write error\n", SFP_CP(p));
  } else {
    uint8_t b = 0;
    if (sfp_access(p, 64, 1, 0, &b, 1) != 0) {
      SFP_ERR(p, "Controller %d Port %d: SFP25G Power level read error\n", SFP_CP(p));
      // A failed read counts as "bit not set", so the higher level is still requested.
      b = 0;
    }
    if (b & 0x20) {
      SFP_EVT(p, "Controller %d Port %d: SFP25G expects to go to power level 2\n", SFP_CP(p));
      // Leaves before the select bit is written and before the wait, so the module keeps the level
      // it had.
      return -1;
    }
    SFP_EVT(p, "Controller %d Port %d: SFP25G power not greater than 2 \n", SFP_CP(p));
    SFP_EVT(p, "Controller %d Port %d: SFP25G Set power level 2/3 \n", SFP_CP(p));
    if (sfp_port_a2_set_clear_bits(p, m8472::kExtStatusControl, 0, m8472::kExtPowerLevelSelect) != 0)
      SFP_ERR(p, "Controller %d Port %d: SFP25G power level 2-3 Write error\n", SFP_CP(p));
  }
  // Gives the module time to change its power level before the caller goes on. Both directions
  // pass through here.
  hostos_sleep_ms(300);
  return 0;
}

// Overrides the detected type with 25G LR. The type and the A2h mark are stored first because
// sfp_port_tx_cdr_ena_dis tests both before it writes anything.
int sfp_port_set_sfp_type(void *hdl) {
  auto *p = static_cast<sfp_port_ctx *>(hdl);
  if (!p) return CERR_POSIX_EINVAL;
  p->xcvr_type = SFP_TYPE_SFP28_25G_LR;
  p->a2 = 1;
  return sfp_port_tx_cdr_ena_dis(p, 1);
}

// Acts on the module only when the state crosses between 0 and non-zero; a repeated state just
// stores admin_state and, when up, applies the PHY speed again. Return codes of the laser, CDR and
// CTLE steps do not stop the change, so only the PHY step can make an initialized port fail.
int sfp_port_admin_state(void *hdl, uint32_t prev, uint32_t state) {
  auto *p = static_cast<sfp_port_ctx *>(hdl);
  int rc = check_init(p, __LINE__);
  if (rc) return rc;
  SFP_EVT(p, "Controller %d Port %d: SFP admin state handler, pre %d, state %d, speed:%d\n", SFP_CP(p), int(prev),
          int(state), int(p->phy_speed));
  if (state == 0) {
    if (prev != 0) {
      // Going down, the laser is switched off first, so no light is sent while the CDR and
      // equalizer change.
      sfp_port_tx_ena_dis(p, 0);
      sfp_port_tx_cdr_ena_dis(p, 0);
      sfp_port_ctle_ena_dis(p, 0);
    }
    p->admin_state = 0;
    return 0;
  }
  if (prev == 0) {
    // Going up runs the other way: CDR and equalizer are set before the laser is switched on, so
    // light appears only once the path is configured.
    sfp_port_tx_cdr_ena_dis(p, 1);
    sfp_port_ctle_ena_dis(p, 1);
    sfp_port_tx_ena_dis(p, 1);
    if (p->a2 && sfp28_set(p->xcvr_type)) {
      SFP_EVT(p, "Controller %d Port %d: SFP25G Clear Tx faults and flags\n", SFP_CP(p));
      uint8_t b = 0;
      bool fail = sfp_access(p, m8472::kStatusControl, 1, 1, &b, 1) != 0;
      // Read twice so that b holds the state after the first read has released an old event. The
      // call stands on the left of || so that it runs even when the first read failed.
      fail = (sfp_access(p, m8472::kStatusControl, 1, 1, &b, 1) != 0) || fail;
      if (fail) SFP_ERR(p, "Controller %d Port %d: SFP25G TX fault read error\n", SFP_CP(p));
      if (b & m8472::kStTxFault) {
        SFP_ERR(p, "Controller %d Port %d: SFP25G has a optical TX fault \n", SFP_CP(p));
      } else {
        bool ff = false;
        // Reading the flag bytes is what clears them, so the values are dropped. The loop covers
        // the alarm flags up to, but not including, the extended status/control byte, and goes on
        // after a failed read to clear the rest.
        for (uint32_t off = m8472::kAlarmFlags; off < m8472::kExtStatusControl; ++off) {
          uint8_t x = 0;
          if (sfp_access(p, off, 1, 1, &x, 1) != 0) ff = true;
        }
        if (ff) SFP_ERR(p, "Controller %d Port %d: SFP25G Flag clear read error\n", SFP_CP(p));
      }
    }
  }
  // Must be stored before the speed call below: sfp_port_set_phy_speed only records the request
  // while admin_state is 0.
  p->admin_state = state;
  // Replays a speed that was requested while the port was down. A phy_speed of 0 means none was
  // recorded.
  if (p->phy_ops && p->phy_speed) {
    rc = sfp_port_set_phy_speed(p, p->phy_speed, p->phy_an);
    if (rc) {
      SFP_ERR(p, "Controller %d Port %d: Failed sfp_admin_state, pre_admin %d, state %d, rc: 0x%x\n", SFP_CP(p),
              int(prev), int(state), rc);
      return rc;
    }
  }
  return 0;
}

// Programs the copper PHY only when needed. With the port down the request is just stored, and
// sfp_port_admin_state applies it later; with the port up, a link that already matches is left
// alone, so it does not drop for nothing.
int sfp_port_set_phy_speed(void *hdl, uint32_t speed, uint32_t an) {
  auto *p = static_cast<sfp_port_ctx *>(hdl);
  int rc = check_init(p, __LINE__);
  if (rc) return rc;
  SFP_EVT(p, "Controller %d Port %d: SFP phy speed set, speed %uMB AN %u\n", SFP_CP(p), speed, an);
  if (p->admin_state == 0) {
    if (p->phy_ops) {
      p->phy_speed = speed;
      p->phy_an = an;
      SFP_EVT(p, "Controller %d Port %d: SFP phy skip speed, speed %uMB AN %u\n", SFP_CP(p), speed, an);
    }
    return 0;
  }
  if (!p->phy_ops || !p->phy_ops->set_link_speed) return 0;
  // Stored before the PHY is programmed, so a request that fails is still tried again at the next
  // admin state change.
  p->phy_speed = speed;
  p->phy_an = an;
  // A failed query leaves zeros, which never count as "already in force".
  uint32_t up = 0, cur = 0, host = 0, cap = 0;
  if (p->phy_ops->get_link_state_speed && (rc = p->phy_ops->get_link_state_speed(p, &up, &cur, &host)) != 0) {
    SFP_ERR(p, "Controller %d Port %d: phy_get_link_state_speed failed with rc %d \n", SFP_CP(p), rc);
    up = cur = host = 0;
  }
  if (p->phy_ops->get_an_capability && (rc = p->phy_ops->get_an_capability(p, &cap)) != 0) {
    SFP_ERR(p, "Controller %d Port %d: phy_get_an_capability failed with rc %d \n", SFP_CP(p), rc);
    cap = 0;
  }
  // Capability 1 matches a request of 1, and capability 2 matches 0 or 2. A capability of 0, from
  // a missing or failed query, matches neither, so the speed is then programmed.
  bool an_ok = (an == 1 && cap == 1) || (cap == 2 && (an == 0 || an == 2));
  // For example speed 1000 with an 0, cap 2, cur 1000 and both up and host non-zero returns here;
  // if host is 0, the same request is programmed again.
  if (an_ok && cur == speed && up && host) return 0;
  rc = p->phy_ops->set_link_speed(p, speed, an);
  SFP_EVT(p, "Controller %d Port %d: SFP set phy speed fvt, speed %uMB AN %u\n", SFP_CP(p), speed, an);
  if (rc) SFP_ERR(p, "Controller %d Port %d: Failed sfp_phy_speed, speed %uMB AN %urc: 0x%x\n", SFP_CP(p), speed, an, rc);
  return rc;
}

// The stored limits count from 0 while ch counts from 1, hence the + 1 in the range test and in
// the messages. The module gets the distance from the first channel, not ch itself.
int sfp_port_tsfp_wavechannel_set(void *hdl, uint32_t ch) {
  auto *p = static_cast<sfp_port_ctx *>(hdl);
  int rc = check_init(p, __LINE__);
  if (rc) return rc;
  // Signed 64-bit values keep the comparisons exact: a large unsigned ch cannot turn negative, and
  // a negative limit cannot turn large.
  int64_t first = p->tsfp_first_chan, last = p->tsfp_last_chan;
  // With limits 10 and 49 the usable channels are 11 to 50: 10 fails the first test, 51 the
  // second, and 11 gives the offset 1. The lower test applies only when first is above 0.
  if ((first > 0 && first >= int64_t{ch}) || int64_t{ch} > last + 1) {
    SFP_ERR(p, "Controller %d Port %d: tsfp wave channel not in usable range\nwave_channel: %d, supported_range: %d - "
               "%d\n",
            SFP_CP(p), int(ch), int(first + 1), int(last + 1));
    return CERR_POSIX_EINVAL;
  }
  int64_t n = int64_t{ch} - first;
  SFP_EVT(p, "Controller %d Port %d: tsfp wave channel set req, chan no %d, with offset: %d\n", SFP_CP(p), int(ch),
          int(n));
  uint8_t b = static_cast<uint8_t>(n);
  rc = sfp_access(p, 145, 1, 4, &b, 0);
  if (rc) SFP_ERR(p, "Controller %d Port %d: tsfp channel set error", SFP_CP(p));
  SFP_EVT(p, "Controller %d Port %d: tsfp channel programming done: channel %d, with offset: %d\n", SFP_CP(p), int(ch),
          int(n));
  return rc;
}

// Dumps the A2h pages as text, reading each from the module just before it is printed. When a
// later page fails, length still covers the pages already printed. length leaves out the
// terminator, and text beyond size is cut without an error.
int sfp_port_get_debug_info(void *hdl, char *text, uint32_t size, uint32_t *length) {
  auto *p = static_cast<sfp_port_ctx *>(hdl);
  if (!text || !size || !length) return CERR_POSIX_EINVAL;
  int rc = check_init(p, __LINE__);
  if (rc) return rc;
  // Makes text a valid empty string before the first read, which may fail.
  text[0] = 0;
  size_t used = 0;
  if (!p->a2) {
    used = putf(text, size, 0, "\nA2 page not supported\n\n");
    *length = static_cast<uint32_t>(used);
    return 0;
  }
  uint8_t b[128];
  rc = sfp_access(p, 0, 128, 1, b, 1);
  if (rc) {
    *length = 0;
    return rc;
  }
  used = dump(text, size, used, b, 1, 0);
  rc = sfp_access(p, 128, 128, 2, b, 1);
  if (rc) {
    *length = static_cast<uint32_t>(used);
    return rc;
  }
  used = dump(text, size, used, b, 2, 128);
  if (is_tunable(p)) {
    rc = sfp_access(p, 128, 128, 4, b, 1);
    if (rc) {
      *length = static_cast<uint32_t>(used);
      return rc;
    }
    used = dump(text, size, used, b, 4, 128);
    used = putf(text, size, used, "\n\nTunable SFP specific data:\n\n");
    const uint8_t *t = p->a2_tsfp;
    // Whole THz plus a fraction in units of 0.0001 THz: words 191 and 3500 print as 191.3500.
    // These come from the cached page in the port, not from the bytes just dumped.
    double f1 = int16_t(be16(t + 4)) + int16_t(be16(t + 6)) / 10000.0;
    double f2 = int16_t(be16(t + 8)) + int16_t(be16(t + 10)) / 10000.0;
    used = putf(text, size, used, "First Laser THz : %.4f\nLast Laser THz :  %.4f\nChannel range supported : %d to %d\n",
                f1, f2, p->tsfp_first_chan + 1, p->tsfp_last_chan + 1);
  }
  *length = static_cast<uint32_t>(used);
  return 0;
}

// Returns a heap buffer that the caller must release with free(). Once allocated it is handed over
// even when rc is non-zero. length is the full buffer size of 1500, not the length of the text.
int sfp_reg_access(void *hdl, char **text, uint32_t *length, uint32_t) {
  auto *p = static_cast<sfp_port_ctx *>(hdl);
  if (!p) {
    SFP_ERR(nullptr, "NULL Sfp Port\n");
    return CERR_POSIX_EINVAL;
  }
  if (!p->write_fn || !text || !p->read_fn || !length) {
    SFP_ERR(p, "Controller %d Port %d: SFP Access :Call with empty parameters\n", SFP_CP(p));
    return CERR_POSIX_EINVAL;
  }
  // The 15 rows of 56 characters and the heading take 859 bytes, so the present table fits.
  constexpr size_t kSize = 1500;
  char *t = static_cast<char *>(calloc(1, kSize));
  if (!t) return CERR_POSIX_ENOMEM;
  size_t used = putf(t, kSize, 0, "\nOPTICS registers:\n");
  // Lives outside the loop, so a row whose read failed repeats the last value read well, or 0 if
  // there was none.
  uint8_t v = 0;
  int rc = 0;
  for (const NamedReg &r : kRegs) {
    uint8_t nv = 0;
    rc = p->read_fn(p->opaque, r.off, 0, 1, &nv);
    if (rc)
      SFP_ERR(p, "Controller %d Port %d: access error. Reg 0x%x Sz %d page %d rw %d rc: 0x%x\n", SFP_CP(p), r.off, 1, 0,
              1, rc);
    else
      v = nv;
    used = putf(t, kSize, used, "0x%04X \t  %-30s \t : 0x%08X\n", r.off, r.name, v);
  }
  *text = t;
  *length = kSize;
  return rc;
}

// Adds the initialization check that sfp_reg_access does not make, then returns the same dump.
int sfp_port_read_reg(void *hdl, char **text, uint32_t *length) {
  int rc = check_init(static_cast<sfp_port_ctx *>(hdl), __LINE__);
  return rc ? rc : sfp_reg_access(hdl, text, length, 1);
}

// Resets the PHY and writes its settings in a fixed order, stopping at the first failed write with
// the earlier ones left in force. The three waits add up to 900 ms. A module whose compliance bits
// do not match returns 0 before the callback is required.
int sfp_10G_copper_phy_configure(void *hdl) {
  auto *p = static_cast<sfp_port_ctx *>(hdl);
  if (!p) return CERR_POSIX_EINVAL;
  if (!(p->a0[m8472::kExtCompliance] & 0x1C)) return 0;
  if (!p->phy_write_fn) return CERR_POSIX_EINVAL;
  // The callback gets the address of the lambda's own copy of the byte, which is gone once the
  // write returns.
  auto wr = [p](uint8_t reg, uint8_t v) { return p->phy_write_fn(p->opaque, 0xAC, reg, &v); };
  hostos_sleep_ms(400);
  int rc = wr(0x80, 1);
  if (rc) {
    SFP_ERR(p, "Controller %d Port %d: SFP PHY assert reset fail rc:%d\n", SFP_CP(p), rc);
    return rc;
  }
  hostos_sleep_ms(100);
  if ((rc = wr(0x80, 0)) != 0) {
    SFP_ERR(p, "Controller %d Port %d:  SFP PHY release reset fail rc:%d\n", SFP_CP(p), rc);
    return rc;
  }
  hostos_sleep_ms(400);
  SFP_EVT(p, "Controller %d Port %d: SFP PHY write SUCCESS\n", SFP_CP(p));
  uint8_t v = 0;
  // This read back is for the trace only: neither a missing read callback nor a failed read stops
  // the setup.
  int r = p->phy_read_fn ? p->phy_read_fn(p->opaque, 0xAC, 0x80, &v) : CERR_POSIX_EINVAL;
  if (r)
    SFP_ERR(p, "Controller %d Port %d: SFP PHY read fail rc:%d", SFP_CP(p), r);
  else
    SFP_EVT(p, "Controller %d Port %d: SFP PHY READ SUCCESS, val = %d\n", SFP_CP(p), v);
  if ((rc = wr(0x81, 3)) != 0) {
    SFP_ERR(p, "Controller %d Port %d:  SFP PHY POWER LEVEL fail rc:%d\n", SFP_CP(p), rc);
    return rc;
  }
  if ((rc = wr(0x82, 0)) != 0) {
    SFP_ERR(p, "Controller %d Port %d:  SFP SYSTEM SIDE CONFIG fail rc:%d\n", SFP_CP(p), rc);
    return rc;
  }
  SFP_EVT(p, "Controller %d Port %d: SFP SYSTEM SIDE CONFIG SUCCESS, val = %d\n", SFP_CP(p), 0);
  // The advertised abilities are written before auto-negotiation is enabled through register 0x83,
  // so it starts with the intended set.
  if ((rc = wr(0x84, 0x19)) != 0) {
    SFP_ERR(p, "Controller %d Port %d:  Failed setting line side auto neg rc:%d\n", SFP_CP(p), rc);
    return rc;
  }
  SFP_EVT(p, "Controller %d Port %d: SFP AUTO_NEG ADVERTISE val = %d\n", SFP_CP(p), 0x19);
  if ((rc = wr(0x83, 1)) != 0) {
    SFP_ERR(p, "Controller %d Port %d:  Failed setting line side auto neg rc:%d\n", SFP_CP(p), rc);
    return rc;
  }
  SFP_EVT(p, "Controller %d Port %d: SFP AUTO_NEG ENABLE val = %d\n", SFP_CP(p), 1);
  return 0;
}

}  // extern "C"
