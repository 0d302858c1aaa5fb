// AN-LT at run time against a simulated link partner: the firmware requests by level, the partner's pages and
// RX parameters, resolution and the status getters of the AN master lane.
#include <string.h>

#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "signal_test.h"

namespace {

using sigtest::host;
using sigtest::line;

// Bring_up writes this lane into the AN rules of both sides, and the tests script the partner on
// the same lane, so the two must agree for a negotiation to happen.
constexpr uint32_t master = 2;

// Fixture that starts at firmware level 22, the lowest level at which the tests expect the partner
// page queries to send requests. A test that needs an older firmware lowers the level itself.
class Kran : public vegatest::VegaTest {
 protected:
  uint32_t fw_level() const override { return 22; }
  // Interface 0 with AN on lane 2 of both sides, advertising the slots of mask, in AN mode mode.
  void bring_up(uint32_t mask, VEGA_AN_MODE mode = VEGA_AN_MODE_IEEE, bool rs528_request = false) {
    // The record starts uninitialised, so the defaults have to go in before the channel and AN
    // fields are changed below.
    vega_rules r;
    vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &r);
    vega_interface_rules_set_channels(&r, 0x0f, 0x0f, 0x0f, 0x0f);
    for (vega_kran_side_rules_t *side : {&r.kran.line, &r.kran.host}) {
      vega_kran_an_rules_t &an = side->an;
      an.enable = true;
      an.mode = mode;
      an.master = master;
      // The order fixes the bit numbers used by mask, by the partner's slots and by the ability
      // bytes: bit 1 is 25GBASE-KR, bit 7 is 100GBASE-KR4. A negotiated technology is reported as
      // the slot plus one, so slot 7 comes back as 8. Reordering entries breaks the expectations
      // of several tests.
      vega_kran_an_capability_t *slots[11] = {
          &an.an_10gbase_kr,   &an.an_25gbase_kr,   &an.an_40gbase_kr4,  &an.an_40gbase_cr4,
          &an.an_50gbase_kr,   &an.an_50gbase_kr2,  &an.an_100gbase_kr2, &an.an_100gbase_kr4,
          &an.an_100gbase_cr4, &an.an_200gbase_kr4, &an.an_400gbase_kr8};
      for (uint32_t i = 0; i < 11; ++i) {
        slots[i]->advertize = (mask >> i) & 1u;
        // The request is set on every slot, including those that are not advertised.
        slots[i]->fec[VEGA_FEC_TYPE_RS528].request = rs528_request;
      }
    }
    // A failed ASSERT in this void helper returns from the helper only; the calling test carries
    // on and reports further failures.
    ASSERT_EQ(vega_interface_enter_operational_state(0, 0, &r), 0);
  }
};

// The Clause 73 base page built by hand: selector 00001, C0 D10, C1 D11, RF D13, NP D15, nonce D16-D20,
// technology A-bits from D21, F0-F3 at D44-D47.
uint64_t base_page(uint32_t a_bits, bool c0, bool c1, bool rf, uint32_t nonce, uint32_t fec) {
  // Bit 0 set alone gives the selector 00001. The loop stops at A22, which lands on D43, just
  // below the FEC bits at D44. For example, A7 becomes bit 28.
  uint64_t p = 0x1;
  p |= uint64_t{c0} << 10 | uint64_t{c1} << 11 | uint64_t{rf} << 13;
  p |= uint64_t{nonce & 0x1f} << 16;
  for (uint32_t a = 0; a < 23; ++a)
    if ((a_bits >> a) & 1u) p |= uint64_t{1} << (21 + a);
  return p | uint64_t{fec & 0xf} << 44;
}

TEST_F(Kran, RequestsByFirmwareLevel) {
  // At level 16 the three calls return 0 without sending anything, and the output keeps its old
  // value. A return of 0 therefore does not prove that the firmware answered.
  hostos_retimer_set_level(0, 16);
  size_t before = sigtest::requests();
  EXPECT_EQ(vega_an_set_tx_params(0, 3, VEGA_INTF_LRX, 0x1234), 0);
  EXPECT_EQ(vega_an_set_port_shut(0, 3, VEGA_INTF_LRX, 1), 0);
  uint16_t params = 0xabcd;
  EXPECT_EQ(vega_an_get_lp_rx_params(0, 3, VEGA_INTF_LRX, &params), 0);
  EXPECT_EQ(params, 0xabcd);
  EXPECT_EQ(sigtest::requests(), before);
  hostos_retimer_set_level(0, 17);
  ASSERT_EQ(vega_an_set_tx_params(0, 3, VEGA_INTF_HRX, 0x1234), 0);
  // In the second word the top byte is the interface (4 for HRX), the next byte the lane (3) and
  // the low half the value. The port shut below has the same layout, with 2 for LTX.
  EXPECT_EQ(sigtest::last_request(), (std::vector<uint32_t>{0xDA3E0002, 0x04031234}));
  ASSERT_EQ(vega_an_set_port_shut(0, 3, VEGA_INTF_LTX, 1), 0);
  EXPECT_EQ(sigtest::last_request(), (std::vector<uint32_t>{0xDA400002, 0x02030001}));

  // One level below the page queries: both succeed, send nothing and leave the sentinel values in
  // place.
  hostos_retimer_set_level(0, 21);
  before = sigtest::requests();
  uint32_t count = 77, first = 1, second = 2;
  EXPECT_EQ(vega_an_query_rx_lp_num_pages(0, master, VEGA_INTF_LRX, &count), 0);
  EXPECT_EQ(vega_an_query_rx_lp_page(0, master, VEGA_INTF_LRX, 0, &first, &second), 0);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(sigtest::requests(), before);

  hostos_retimer_set_level(0, 22);
  hostos_retimer_an_abilities ab{};
  ab.slots = 1u << 7;
  ab.next_pages = 2;
  ab.next_page[1][0] = 0x11111111;
  ab.next_page[1][1] = 0x22222222;
  ASSERT_EQ(hostos_retimer_partner_an(0, line, master, &ab), 0);
  ASSERT_EQ(vega_an_query_rx_lp_num_pages(0, master, VEGA_INTF_LRX, &count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(sigtest::last_request(), (std::vector<uint32_t>{0xDA420002, 0x00010002}));
  ASSERT_EQ(vega_an_query_rx_lp_page(0, master, VEGA_INTF_LRX, 1, &first, &second), 0);
  // Here the layout differs from the requests above: page 1 in the top byte, interface 1 in the
  // next and lane 2 in the low half.
  EXPECT_EQ(sigtest::last_request(), (std::vector<uint32_t>{0xDA440002, 0x01010002}));
  EXPECT_EQ(first, 0x11111111u);
  EXPECT_EQ(second, 0x22222222u);
  // Data words A, B: B is the first output, A the second.
  const uint32_t reply[4] = {0xDA450004, 1, 0xAAAA, 0xBBBB};
  // The scripted reply answers request code 0x44 with header code 0x45. Its two data words differ,
  // so a getter that stored them in the wrong order would fail.
  hostos_retimer_mbox_script(0, 0x44, reply, 4, 1);
  ASSERT_EQ(vega_an_query_rx_lp_page(0, master, VEGA_INTF_LRX, 0, &first, &second), 0);
  EXPECT_EQ(first, 0xBBBBu);
  EXPECT_EQ(second, 0xAAAAu);
  // A page the partner does not have is refused by the firmware: outputs stay.
  EXPECT_EQ(vega_an_query_rx_lp_page(0, master, VEGA_INTF_LRX, 5, &first, &second), -1);
  EXPECT_EQ(first, 0xBBBBu);
  EXPECT_EQ(log_count("vega_mcu_an_query_rx_lp_page: [CRITICAL]die=0"), 1u);
}

TEST_F(Kran, PartnerRxParameters) {
  struct Case {
    uint64_t page;
    uint16_t params;
  };
  // RF (D13) maps to bit 0, C0 (D10) to bit 1 and C1 (D11) to bit 2, so 0x2c00, with all three
  // set, gives 7. The last page, 0xd3ff, is the 16-bit complement of 0x2c00 and shows that no
  // other low bit leaks into the result.
  const Case cases[] = {{0x2c00, 7}, {0x0400, 2}, {0x2000, 1}, {0x0800, 4}, {0xd3ff, 0}};
  for (const Case &c : cases) {
    for (vega_intf_t intf : {VEGA_INTF_LRX, VEGA_INTF_HRX, VEGA_INTF_LTX, VEGA_INTF_HTX}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.page << " intf " << intf);
      // HRX and LTX read the page held on the host side, LRX and HTX the one on the line side. The
      // opposite side is cleared, so reading the wrong one yields 0 instead of the expected
      // parameters.
      const bool host_copy = intf == VEGA_INTF_HRX || intf == VEGA_INTF_LTX;
      ASSERT_EQ(hostos_retimer_partner_an_page(0, host_copy ? host : line, 5, c.page), 0);
      ASSERT_EQ(hostos_retimer_partner_an_page(0, host_copy ? line : host, 5, 0), 0);
      uint16_t params = 0xffff;
      ASSERT_EQ(vega_an_get_lp_rx_params(0, 5, intf, &params), 0);
      EXPECT_EQ(params, c.params);
    }
  }
  // Same mapping, but with the page built from abilities: C0 gives 2 and remote fault 1, together
  // 3.
  hostos_retimer_an_abilities ab{};
  ab.pause_c0 = 1;
  ab.remote_fault = 1;
  ASSERT_EQ(hostos_retimer_partner_an(0, line, 6, &ab), 0);
  uint16_t params = 0;
  ASSERT_EQ(vega_an_get_lp_rx_params(0, 6, VEGA_INTF_LRX, &params), 0);
  EXPECT_EQ(params, 3);
}

TEST_F(Kran, ResolutionAndStatusOnTheVirtualClock) {
  bring_up(1u << 7 | 1u << 1);  // 100GBASE-KR4 and 25GBASE-KR
  hostos_retimer_an_abilities ab{};
  // Slots 7 and 1 are common to both ends; slot 0 is offered by the partner alone. Slot 7 wins,
  // hence technology 8 below.
  ab.slots = 1u << 7 | 1u << 1 | 1u << 0;
  ab.pause_c1 = 1;
  ab.nonce = 0x15;
  ab.fec = 0x4;
  ASSERT_EQ(hostos_retimer_partner_an(0, line, master, &ab), 0);
  // No time has been slept since the partner appeared, so negotiation is still at its start. The
  // two sleeps below then step through resolution and training, and the checks depend on that
  // order.
  EXPECT_EQ(vega_kran_get_an_status(0, 0, VEGA_INTF_LRX), 0u);  // busy
  EXPECT_STREQ(vega_dbg_translate_an_state(vega_kran_get_an_fsm_state(0, master, VEGA_INTF_LRX)), "AB_DET ");
  EXPECT_EQ(vega_kran_get_lt_enable_status(0, 0, VEGA_INTF_LRX), 0u);
  hostos_sleep_ms(HOSTOS_RETIMER_AN_MS);
  uint32_t tech = 0, fec = 0;
  ASSERT_EQ(vega_kran_get_an_result(0, 0, VEGA_INTF_LRX, &tech, &fec), 0);
  EXPECT_EQ(tech, 8u);  // 100GBASE-KR4
  EXPECT_EQ(fec, 1u);   // RS528
  EXPECT_EQ(vega_kran_get_an_status(0, 0, VEGA_INTF_LRX), 1u);  // resolved, training
  EXPECT_STREQ(vega_dbg_translate_an_state(vega_kran_get_an_fsm_state(0, master, VEGA_INTF_LRX)), "AN_GOOD");
  EXPECT_STREQ(vega_dbg_translate_lt_state(vega_kran_get_lt_fsm_state(0, master, VEGA_INTF_LRX)), "CMDSEND");
  EXPECT_EQ(vega_kran_get_lt_enable_status(0, 0, VEGA_INTF_LRX), 1u);
  EXPECT_EQ(vega_kran_get_lt_status(0, 0, VEGA_INTF_LRX), 0u);
  hostos_sleep_ms(HOSTOS_RETIMER_LT_MS);
  EXPECT_EQ(vega_kran_get_an_status(0, 0, VEGA_INTF_LRX), 3u);  // complete
  EXPECT_EQ(vega_kran_get_lt_status(0, 0, VEGA_INTF_LRX), 1u);  // complete, not failed
  EXPECT_STREQ(vega_dbg_translate_lt_state(vega_kran_get_lt_fsm_state(0, master, VEGA_INTF_LRX)), "LT_DONE");
  // A2 10GBASE-KR, A7 100GBASE-KR4, A10 25GBASE-KR.
  const uint64_t page = base_page(1u << 2 | 1u << 7 | 1u << 10, false, true, false, 0x15, 0x4);
  // Worked value: A2, A7 and A10 are bits 23, 28 and 31, C1 is bit 11, the nonce sits at bit 16
  // and FEC 0x4 is bit 46, giving 0x400090950801. LTX reads the line side here, unlike in
  // vega_an_get_lp_rx_params, where it reads the host side.
  EXPECT_EQ(vega_kran_get_base_page_codeword(0, 0, VEGA_INTF_LRX), page);
  EXPECT_EQ(vega_kran_get_base_page_codeword(0, 0, VEGA_INTF_LTX), page);
  EXPECT_EQ(vega_kran_get_base_page_codeword(0, 0, static_cast<vega_intf_t>(3)), 0u);
  // The host side has no partner: its registers stay as they are.
  EXPECT_EQ(vega_kran_get_base_page_codeword(0, 0, VEGA_INTF_HRX), 0u);

  // The failure replaces the finished training state at once, with no further sleep.
  hostos_retimer_lt_fail(0, line, master, 1);
  EXPECT_EQ(vega_kran_get_lt_status(0, 0, VEGA_INTF_LRX), 2u);
  EXPECT_STREQ(vega_dbg_translate_lt_state(vega_kran_get_lt_fsm_state(0, master, VEGA_INTF_LRX)), "FAIL   ");
  EXPECT_EQ(vega_kran_status_summary_query_dump(0), -1);
}

TEST_F(Kran, HighestCommonTechnologyAndFec) {
  struct Case {
    const char *what;
    uint32_t local;
    uint32_t partner;
    bool rs528_request;
    uint32_t status;
    uint32_t tech;
    uint32_t fec;
  };
  // Status 4 means no common technology, with technology and FEC both 0; 3 means complete. In the
  // 25G rows RS528 results only when the local rules request it, since the partner's FEC bits stay
  // zero throughout.
  const Case cases[] = {
      {"nothing common", 1u << 7, 1u << 8, false, 4, 0, 0},
      {"200G above 100G-KR2", 1u << 9 | 1u << 6, 1u << 9 | 1u << 6, false, 3, 10, 2},
      {"400G-KR8 first", 0x7ff, 0x7ff, false, 3, 11, 2},
      {"100G-CR4 above 100G-KR4", 1u << 8 | 1u << 7, 1u << 8 | 1u << 7, false, 3, 9, 1},
      {"25G without RS528", 1u << 1, 1u << 1, false, 3, 2, 0},
      {"25G with RS528 asked", 1u << 1, 1u << 1, true, 3, 2, 1},
      {"40G-CR4 above 40G-KR4", 1u << 2 | 1u << 3, 1u << 2 | 1u << 3, false, 3, 4, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case initialises the device again before its own bring-up.
    vega_interface_init(0, 0xffffffffu, nullptr);
    bring_up(c.local, VEGA_AN_MODE_IEEE, c.rs528_request);
    hostos_retimer_an_abilities ab{};
    ab.slots = c.partner;
    ASSERT_EQ(hostos_retimer_partner_an(0, host, master, &ab), 0);
    hostos_sleep_ms(HOSTOS_RETIMER_AN_MS + HOSTOS_RETIMER_LT_MS);
    EXPECT_EQ(vega_kran_get_an_status(0, 0, VEGA_INTF_HTX), c.status);
    // The value 99 is no expected result, so the "nothing common" row proves that zeros are really
    // written.
    uint32_t tech = 99, fec = 99;
    ASSERT_EQ(vega_kran_get_an_result(0, 0, VEGA_INTF_HRX, &tech, &fec), 0);
    EXPECT_EQ(tech, c.tech);
    EXPECT_EQ(fec, c.fec);
  }
}

TEST_F(Kran, AbilitiesByMode) {
  struct Case {
    VEGA_AN_MODE mode;
    const char *written;  // 'x' for a byte the mode names
  };
  // Slot 5, 50GBASE-KR2, is the one byte IEEE mode leaves alone; the consortium mode writes it
  // together with slot 1.
  const Case cases[] = {{VEGA_AN_MODE_IEEE, "xxxxx.xxxxx"},
                        {VEGA_AN_MODE_50G_CONSORTIUM_NP, ".x...x....."},
                        {VEGA_AN_MODE_BROADCOM_NP, "..........x"},
                        {VEGA_AN_MODE_PAN, "..........x"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    vega_interface_init(0, 0xffffffffu, nullptr);
    bring_up(0x2aa, c.mode);  // odd slots advertised
    uint8_t ab[11];
    // The filler 0xee is neither 0 nor 1, so an untouched byte differs from one written as "not
    // advertised". No partner is set here: the bytes follow the local mask 0x2aa, bits 1, 3, 5, 7
    // and 9. Slot 10 is therefore expected as a written 0 in the last two modes.
    memset(ab, 0xee, sizeof ab);
    ASSERT_EQ(vega_kran_get_an_ability(0, 0, VEGA_INTF_HTX, ab), 0);
    for (uint32_t i = 0; i < 11; ++i)
      EXPECT_EQ(ab[i], c.written[i] == 'x' ? (i & 1) : 0xee) << i;
  }
}

TEST_F(Kran, ChannelAboveSevenIsRefusedByTheResultGetters) {
  uint32_t tech = 5, fec = 6;
  // Channel 8 is the first one past the limit. The call must fail before it touches either output,
  // and log its message once.
  EXPECT_EQ(vega_kran_get_an_result(0, 8, VEGA_INTF_HRX, &tech, &fec), -1);
  EXPECT_EQ(tech, 5u);
  EXPECT_EQ(fec, 6u);
  uint8_t ab[11] = {};
  EXPECT_EQ(vega_kran_get_an_ability(0, 8, VEGA_INTF_HRX, ab), -1);
  EXPECT_EQ(log_count("vega_kran_get_an_result: [CRITICAL]hrx_channel cannot exceed maximum number of channels.\n"),
            1u);
  EXPECT_EQ(log_count("vega_kran_get_an_ability: [CRITICAL]hrx_channel cannot exceed maximum number of channels.\n"),
            1u);
  // The getters without the check read lane 0 of a zeroed record.
  hostos_retimer_an_abilities ab0{};
  // A7 plus the selector makes the expected codeword 0x10000001.
  ab0.slots = 1u << 7;
  ASSERT_EQ(hostos_retimer_partner_an(0, line, 0, &ab0), 0);
  EXPECT_EQ(vega_kran_get_base_page_codeword(0, 8, VEGA_INTF_LRX), base_page(1u << 7, false, false, false, 0, 0));
}

}  // namespace
