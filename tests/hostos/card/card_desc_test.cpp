// Card descriptions and the output record they build: the byte layout the manager reads, the checks on every
// count and index of a description, the built-in default card and the HOSTOS_CARD selection.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hostos/optics_pd/optics_pd.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos_test.h"

namespace {

// The shipped card files, by absolute path from the build (__FILE__ may be relative under a compiler cache).
std::string cards_dir() { return LC_CARDS_DIR; }

// Feeds card descriptions to the parser as text and checks the results along three paths: the
// output record at raw byte offsets, the message of a refusal, and the lists of sub-interfaces,
// bundles, policies and bridges. The text arrives directly, as a selection, or from a file named
// by HOSTOS_CARD. A selection stays in force across calls and wins over the variable, which wins
// over the built-in card, so tests that switch between sources must reset or unset the earlier
// one. The fixture supplies a zeroed output record and an error buffer.
std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Copies the bytes out instead of casting the pointer, so any offset can be read without alignment
// or aliasing trouble. The value comes out in the host's byte order.
uint32_t u32_at(const void *rec, size_t off) {
  uint32_t v;
  memcpy(&v, static_cast<const uint8_t *>(rec) + off, 4);
  return v;
}
uint64_t u64_at(const void *rec, size_t off) {
  uint64_t v;
  memcpy(&v, static_cast<const uint8_t *>(rec) + off, 8);
  return v;
}
uint8_t u8_at(const void *rec, size_t off) { return static_cast<const uint8_t *>(rec)[off]; }

// The record starts with 32 bytes of card fields, followed by controller blocks of 56056 bytes.
// Within a block the ports start at byte 88 and take 520 bytes each. These numbers are written out
// rather than taken from the structs, so a change in the struct layout makes the tests fail.
constexpr size_t kCtrl = 32, kCtrlSize = 56056, kPort = 88, kPortSize = 520;
size_t ctrl_off(size_t c) { return kCtrl + c * kCtrlSize; }
// For controller 2, port 5: the controller starts at 32 + 2 * 56056 = 112144, and the port at
// 112144 + 88 + 5 * 520 = 114832.
size_t port_off(size_t c, size_t p) { return ctrl_off(c) + kPort + p * kPortSize; }

class CardDesc : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    // A card named in the environment of whoever runs the tests would otherwise replace the
    // built-in default.
    unsetenv("HOSTOS_CARD");
    out_ = std::make_unique<optics_pd_init_output>();
    // Starts from zero bytes, padding included, so a field expected to be zero shows that the
    // builder left it alone or wrote zero, never that it held garbage.
    memset(out_.get(), 0, sizeof *out_);
  }
  void TearDown() override {
    unsetenv("HOSTOS_CARD");
    HostosTest::TearDown();
  }
  int build(const std::string &text) {
    // Marks the buffer, so a message left by an earlier build cannot pass for the result of this
    // one.
    err_[0] = 'x';
    return hostos_card_build_output(text.data(), text.size(), out_.get(), err_, sizeof err_);
  }
  std::unique_ptr<optics_pd_init_output> out_;
  char err_[160];
};

// Uses controller 2 and port 5 rather than index 0, so a wrong block size or start shows up as a
// value at the wrong offset. The comparison goes through raw offsets because the reader of the
// record depends on the bytes, not on field names.
TEST_F(CardDesc, DescriptionLandsAtTheRecordsByteOffsets) {
  const std::string text =
      "card slot=5 nodeid=0x1234 board_type=0x77 board_rev=9 coherent=1 pd_reload=1 defer_ctrl_init=1 "
      "no_default_2x100=1 delete_coalescing=3 pd_shmem_size=8192 fan_temp=45 fan_value=7 power_mw=1 "
      "platform_fault=0x5a5a0001 hw_type_gen=1 lc_eid_by_name=2 port_speed_cap=3\n"
      "ctrl 2 start=4 ports=6 phys=3 threads=1 early_cfg=1 power_budget=1 flex=1 pol_factor=2 fec=5 "
      "cages=sfp_28,qsfp_dd an=000102030405060708090a0b0c0d0e0f\n"
      "port 2 5 speed=100000000 mode=3 bo=7 type=11 position=42 skip_intf=1 skip2=1 autoneg=1 skip_port=1 "
      "coherent_word=99\n";
  ASSERT_EQ(0, build(text)) << err_;
  const void *o = out_.get();
  EXPECT_EQ(1u, u32_at(o, 0));
  EXPECT_EQ(0x1234u, u32_at(o, 8));
  EXPECT_EQ(0x77u, u32_at(o, 12));
  EXPECT_EQ(9u, u32_at(o, 24));
  // The card line gives no controller count, so it follows from the highest declared index:
  // controller 2 alone gives 3, with 0 and 1 counted though not declared.
  EXPECT_EQ(3u, u8_at(o, 28));  // highest controller index + 1
  EXPECT_EQ(1u, u32_at(o, 897148));
  EXPECT_EQ(1u, u32_at(o, 897168));
  EXPECT_EQ(1u, u32_at(o, 897172));
  EXPECT_EQ(1u, u32_at(o, 897188));
  EXPECT_EQ(3u, u8_at(o, 897200));
  EXPECT_EQ(8192u, u32_at(o, 897224));
  EXPECT_EQ(1u, u32_at(o, 897232));
  EXPECT_EQ(0x5a5a0001u, u32_at(o, 897240));  // the platform fault value
  EXPECT_EQ(1u, u32_at(o, 897252));           // older hardware-type codes
  EXPECT_EQ(2u, u32_at(o, 4));                // entity ids matched by name
  EXPECT_EQ(3u, u32_at(o, 16));               // speeds capped at the default
  EXPECT_EQ(45u, u32_at(o, 897244));
  EXPECT_EQ(7u, u8_at(o, 897248));
  EXPECT_EQ(1u, u32_at(o, 897256));

  const size_t c = ctrl_off(2);
  EXPECT_EQ(6u, u8_at(o, c + 0));
  EXPECT_EQ(3u, u8_at(o, c + 1));
  EXPECT_EQ(4u, u8_at(o, c + 2));
  // Ten operation pointers of 8 bytes run from byte 8 to byte 88, where the port blocks begin.
  for (int i = 0; i < 10; ++i) {
    if (i == 4) continue;  // the one controller slot the card leaves empty
    EXPECT_NE(0u, u64_at(o, c + 8 + 8 * i)) << "controller op " << i;
  }
  EXPECT_EQ(0u, u64_at(o, c + 8 + 8 * 4));
  // PHY blocks follow the 104 port blocks: 88 + 104 * 520 = 54168. They take 56 bytes each, and
  // the pointer at byte 48 of a block shows that it was filled.
  for (int ph = 0; ph < 3; ++ph) EXPECT_NE(0u, u64_at(o, c + 54168 + 56 * ph + 48)) << "phy " << ph;
  EXPECT_EQ(0u, u64_at(o, c + 54168 + 56 * 3));  // beyond the PHY count
  // The sixteen bytes of an= are stored in the order written; the first four, 00 01 02 03, read as
  // 0x03020100 on a little-endian host. They start at 54168 + 32 * 56 = 55960, right after the
  // last PHY block.
  EXPECT_EQ(0x03020100u, u32_at(o, c + 55960));
  EXPECT_EQ(5u, u32_at(o, c + 55976));
  EXPECT_EQ(1u, u32_at(o, c + 56024));
  EXPECT_EQ(1u, u32_at(o, c + 56028));
  // The five cage kinds have one flag byte each. The list sfp_28,qsfp_dd sets the second and the
  // fifth, and the other three must stay zero.
  EXPECT_EQ(0u, u8_at(o, c + 56032));  // sfp_plus
  EXPECT_EQ(1u, u8_at(o, c + 56033));  // sfp_28
  EXPECT_EQ(0u, u8_at(o, c + 56034));
  EXPECT_EQ(0u, u8_at(o, c + 56035));
  EXPECT_EQ(1u, u8_at(o, c + 56036));  // qsfp_dd
  EXPECT_EQ(1u, u32_at(o, c + 56044));
  EXPECT_EQ(2u, u8_at(o, c + 56048));
  EXPECT_EQ(1u, u32_at(o, c + 56052));

  // A port block opens with 56 operation pointers, filling bytes 0 to 447. Four further operations
  // follow from 448 to 479, and the plain port fields begin at 480.
  const size_t p = port_off(2, 5);
  EXPECT_NE(0u, u64_at(o, p + 8 * 2));   // port_init
  EXPECT_NE(0u, u64_at(o, p + 8 * 13));  // get_optics_speed
  EXPECT_NE(0u, u64_at(o, p + 8 * 7));   // the twenty readings
  EXPECT_NE(0u, u64_at(o, p + 8 * 16));  // alarms and PM counters
  EXPECT_EQ(0u, u64_at(o, p + 8 * 19));  // a position this card does not offer
  EXPECT_NE(0u, u64_at(o, p + 448 + 8 * 2));  // further operation 2, set simulated alarms (a coherent card)
  EXPECT_NE(0u, u64_at(o, p + 448));           // further operation 0, write hardware info (coherent)
  EXPECT_NE(0u, u64_at(o, p + 448 + 8 * 1));   // further operation 1, traffic setup (coherent)
  EXPECT_EQ(0u, u64_at(o, p + 448 + 8 * 3));   // further operation 3 is not simulated
  EXPECT_EQ(42u, u32_at(o, p + 480));
  EXPECT_EQ(100000000u, u32_at(o, p + 488));
  EXPECT_EQ(3u, u32_at(o, p + 492));
  EXPECT_EQ(11u, u32_at(o, p + 496));
  EXPECT_EQ(1u, u8_at(o, p + 500));
  EXPECT_EQ(1u, u8_at(o, p + 501));
  EXPECT_EQ(1u, u8_at(o, p + 502));
  EXPECT_EQ(99u, u32_at(o, p + 504));
  EXPECT_EQ(7u, u32_at(o, p + 508));
  EXPECT_EQ(1u, u8_at(o, p + 512));
  // Ports outside the controller's range get no block; the others of the range get the default position.
  EXPECT_EQ(0u, u64_at(o, port_off(2, 3) + 8 * 2));
  // With start=4 and ports=6 the range is 4 to 9, so ports 3 and 10 are the nearest ones outside
  // it on either side.
  EXPECT_EQ(0u, u64_at(o, port_off(2, 10) + 8 * 2));
  // Port 9 has no port line of its own, yet it gets a block because it is in the range; its
  // position is its own number.
  EXPECT_EQ(9u, u32_at(o, port_off(2, 9) + 480));
  // Card operations: 20, 21, 1, 2, 3, 22, 4 ... from 896,928; 25 at 897,136.
  EXPECT_NE(0u, u64_at(o, 896928));           // verify_breakout
  // The card operations begin after all sixteen controller blocks: 32 + 16 * 56056 = 896928. The
  // switchover pointer at 897136 is entry 26 of this table.
  EXPECT_EQ(0u, u64_at(o, 896928 + 8));       // verify_breakout_v2 only when the card offers it
  EXPECT_NE(0u, u64_at(o, 896928 + 16));      // speed_supported
  EXPECT_NE(0u, u64_at(o, 896928 + 6 * 8));   // port_quad
  EXPECT_NE(0u, u64_at(o, 896928 + 12 * 8));  // port_mode_init
  EXPECT_NE(0u, u64_at(o, 896928 + 15 * 8));  // port_deleted_in_mode
  EXPECT_NE(0u, u64_at(o, 896928 + 20 * 8));  // port_mode_bo_check
  EXPECT_NE(0u, u64_at(o, 897136));           // switchover
}

// The builder must pass on counts that are too large instead of clamping them, because tests of
// the manager's own checks depend on receiving them. The parser limits a value to what its field
// can hold, and the record keeps it as given.
TEST_F(CardDesc, CountsTheManagerMustRefuseAreWrittenAsTheyStand) {
  struct Case {
    const char *text;
    uint8_t num_ctrls, start, ports, phys;
  } cases[] = {
      {"card controllers=17\nctrl 0 start=0 ports=4\n", 17, 0, 4, 0},
      {"ctrl 0 start=100 ports=5\n", 1, 100, 5, 0},
      {"ctrl 0 start=0 ports=255 phys=33\n", 1, 0, 255, 33},
      {"card controllers=0\nctrl 0 ports=4\n", 0, 0, 4, 0},
  };
  // The cases exceed different limits: 17 controllers where 16 fit, a range of 100 + 5 that
  // reaches port 104 when 103 is the last, 33 PHYs where 32 fit, and a count of 0 beside a
  // declared controller. An explicit controllers= wins over the count derived from the indexes.
  for (const auto &c : cases) {
    // Clears the previous case's output, so its counts cannot satisfy this one.
    memset(out_.get(), 0, sizeof *out_);
    ASSERT_EQ(0, build(c.text)) << c.text << err_;
    EXPECT_EQ(c.num_ctrls, out_->num_controllers) << c.text;
    EXPECT_EQ(c.start, out_->ctrl[0].start_port) << c.text;
    EXPECT_EQ(c.ports, out_->ctrl[0].num_ports) << c.text;
    EXPECT_EQ(c.phys, out_->ctrl[0].num_phys) << c.text;
  }
  // Port blocks exist only for ports the record can hold, PHY blocks only up to 32.
  memset(out_.get(), 0, sizeof *out_);
  // The range asks for ports 100 to 149 and 200 PHYs, but the blocks end at port 103 and PHY 31.
  // As controller 15 is the last one, writing past its arrays would land in the card fields behind
  // it.
  ASSERT_EQ(0, build("ctrl 15 start=100 ports=50 phys=200\n"));
  EXPECT_NE(nullptr, out_->ctrl[15].port[103].ops.optics_oir_init);
  EXPECT_NE(nullptr, out_->ctrl[15].phy[31].optics_phy_init);
}

// Each case breaks one rule and is expected to name the line where that is noticed. Several sit
// just past a limit: controller 16, port 104, VLAN 65536, bridge domain 16384, a name of 64
// characters. Others depend on order, since bundles, sub-interfaces and bridges may refer only to
// lines above them.
TEST_F(CardDesc, BadDescriptionsAreRefusedWithTheLineAndReason) {
  struct Case {
    const char *text;
    const char *err;
  } cases[] = {
      {"ctrl 16 ports=4\n", "line 1: controller index 0..15 expected"},
      {"ctrl 0\nport 1 0 speed=1\n", "line 2: controller 1 not declared"},
      {"ctrl 0\nport 0 104 speed=1\n", "line 2: port number or range 0..103 expected"},
      {"ctrl 0\nport 0 5-3\n", "line 2: port number or range"},
      {"ctrl 0\nport 0 0-104\n", "line 2: port number or range"},
      {"ctrl 0 ports=256\n", "line 1: bad value for ports (0..255)"},
      {"ctrl 0 ports=-1\n", "line 1: bad value for ports"},
      {"ctrl 0 ports=12abc\n", "line 1: bad value for ports"},
      {"card controllers=256\n", "line 1: bad value for controllers (0..255)"},
      {"card slot=0x100000000\n", "line 1: bad value for slot"},
      {"card valid=2\n", "line 1: bad value for valid (0..1)"},
      {"card bogus=1\n", "line 1: unknown key 'bogus'"},
      {"cards slot=1\n", "line 1: unknown directive 'cards'"},
      {"card slot\n", "line 1: expected key=value, got 'slot'"},
      {"card =1\n", "line 1: expected key=value"},
      {"ctrl 0 cages=qsfp_28,cfp2\n", "line 1: unknown cage kind 'cfp2'"},
      {"ctrl 0 an=0011\n", "line 1: an takes 16 bytes"},
      {"ctrl 0 an=zz0102030405060708090a0b0c0d0e0f\n", "line 1: an takes 16 bytes"},
      {"ctrl 0\nport 0 0 speeds=1,,2\n", "line 2: bad list for speeds"},
      {"ctrl 0\nport 0 0 breakouts=256\n", "line 2: bad list for breakouts"},
      {"ctrl 0\nport 0 0 serdes=104\n", "line 2: bad list for serdes"},
      {"ctrl 0\nmodule 0 0 name=0123456789012345678901234567890123456789012345678901234567890123\n",
       "line 2: name longer than 63 characters"},
      {"ctrl 0\nphy 0 32 ports=1\n", "line 2: PHY index 0..31 expected"},
      {"rule slot=1\n", "line 1: rule needs speed="},
      {"# fine\n\ncard slot=1\x01\n", "line 3: unprintable character"},
      {"card slot=1\nctrl 0\n\xff\n", "line 3: unprintable character"},
      {"ctrl 0\nport 0 0\nsubif 0 1 10 vlan=10\n", "line 3: port 1 not declared"},
      {"ctrl 0\nport 0 0-1\nsubif 0 0-1 10 vlan=10\n", "line 3: a sub-interface names one port, not a range"},
      {"ctrl 0\nport 0 0\nsubif 0 0 0 vlan=10\n", "line 3: sub-interface number 1..2147483647 expected"},
      {"ctrl 0\nport 0 0\nsubif 0 0 2147483648 vlan=10\n", "line 3: sub-interface number"},
      {"ctrl 0\nport 0 0\nsubif 0 0 vlan=10\n", "line 3: sub-interface number"},
      {"ctrl 0\nport 0 0\nsubif 0 0 10\n", "line 3: subif needs vlan="},
      {"ctrl 0\nport 0 0\nsubif 0 0 10 vlan=65536\n", "line 3: bad value for vlan (0..65535)"},
      {"ctrl 0\nport 0 0\nsubif 0 0 10 vlan=1 inner=-1\n", "line 3: bad value for inner"},
      {"ctrl 0\nport 0 0\nsubif 0 0 10 vlan=1 tpid=0x9100\n", "line 3: tpid is 0x8100 or 0x88a8"},
      {"ctrl 0\nport 0 0\nsubif 0 0 10 vlan=1 l3=1\n", "line 3: unknown key 'l3'"},
      {"ctrl 0\nport 0 0\nsubif 0 0 10 vlan=1\nsubif 0 0 10 vlan=2\n",
       "line 4: sub-interface 10 of the port given twice"},
      {"ctrl 0\nqos 0 0-1 egress q shape=1000\n", "line 2: a policy names one port, not a range"},
      {"ctrl 0\nqos 1 0 egress q shape=1000\n", "line 2: controller 1 not declared"},
      {"ctrl 0\nqos 0 0 both q shape=1000\n", "line 2: egress or ingress expected"},
      {"ctrl 0\nqos 0 0 egress\n", "line 2: a policy name of 1..63 characters expected"},
      {"ctrl 0\nqos 0 0 egress shape=1000\n", "line 2: a policy name of 1..63 characters expected"},
      {"ctrl 0\nqos 0 0 egress 0123456789012345678901234567890123456789012345678901234567890123 shape=1\n",
       "line 2: a policy name of 1..63 characters expected"},
      {"ctrl 0\nqos 0 0 egress q\n", "line 2: egress policy needs shape="},
      {"ctrl 0\nqos 0 0 ingress q shape=1000\n", "line 2: unknown key 'shape'"},
      {"ctrl 0\nqos 0 0 egress q police=1000\n", "line 2: unknown key 'police'"},
      {"ctrl 0\nqos 0 0 ingress q police=0\n", "line 2: police= is 1..4294967295 kbit/s"},
      {"ctrl 0\nqos 0 0 ingress q police=4294967296\n", "line 2: bad value for police"},
      {"ctrl 0\nqos 0 0 ingress a police=1\nqos 0 0 egress b shape=1\nqos 0 0 ingress c police=2\n",
       "line 4: ingress policy of the port given twice"},
      {"ctrl 0\nport 0 0\nbundle 0 0 members=0\n", "line 3: bundle number 1..65535 expected"},
      {"ctrl 0\nport 0 0\nbundle 0 65536 members=0\n", "line 3: bundle number 1..65535 expected"},
      {"ctrl 0\nport 0 0\nbundle 1 1 members=0\n", "line 3: controller 1 not declared"},
      {"ctrl 0\nport 0 0\nbundle 0 1 members=1\n", "line 3: port 1 not declared"},
      {"ctrl 0\nport 0 0\nbundle 0 1 members=104\n", "line 3: bad list for members"},
      {"ctrl 0\nport 0 0-1\nbundle 0 1 members=1,0,1\n", "line 3: port 1 listed twice"},
      {"ctrl 0\nport 0 0\nbundle 0 1 members=0 lacp=1\n", "line 3: unknown key 'lacp'"},
      {"ctrl 0\nport 0 0-1\nbundle 0 1 members=0\nbundle 0 1 members=1\n", "line 4: bundle 1 given twice"},
      {"ctrl 0\nport 0 0\nbundle 0 1 members=0\nsubif 0 0 10 vlan=10\n",
       "line 4: port 0 is a member of bundle 1: its sub-interfaces go on be1"},
      {"ctrl 0\nport 0 0\nsubif 0 0 10 vlan=10\nbundle 0 1 members=0\n", "line 4: port 0 has sub-interfaces"},
      {"ctrl 0\nport 0 0\nsubif 0 be1 10 vlan=10\nbundle 0 1 members=0\n",
       "line 3: bundle 1 not declared on controller 0"},
      {"ctrl 0\nctrl 1\nport 0 0\nbundle 0 1 members=0\nsubif 1 be1 10 vlan=10\n",
       "line 5: bundle 1 not declared on controller 1"},
      {"ctrl 0\nport 0 0\nbundle 0 1\nsubif 0 be 10 vlan=10\n", "line 4: bundle be1..be65535 expected"},
      {"ctrl 0\nport 0 0\nbundle 0 1\nsubif 0 be0 10 vlan=10\n", "line 4: bundle be1..be65535 expected"},
      {"ctrl 0\nport 0 0\nbundle 0 1\nsubif 0 be1 10 vlan=1\nsubif 0 be1 10 vlan=2\n",
       "line 5: sub-interface 10 of the bundle given twice"},
      {"ctrl 0\nport 0 0\nbridge\n", "line 3: a bridge name of 1..63 characters expected"},
      {"ctrl 0\nport 0 0\nbridge ports=0/0\n", "line 3: a bridge name of 1..63 characters expected"},
      {"ctrl 0\nport 0 0\nbridge 0123456789012345678901234567890123456789012345678901234567890123 1 ports=0/0\n",
       "line 3: a bridge name of 1..63 characters expected"},
      {"ctrl 0\nport 0 0\nbridge b ports=0/0\n", "line 3: bridge-domain id 1..16383 expected"},
      {"ctrl 0\nport 0 0\nbridge b 0 ports=0/0\n", "line 3: bridge-domain id 1..16383 expected"},
      {"ctrl 0\nport 0 0\nbridge b 16384 ports=0/0\n", "line 3: bridge-domain id 1..16383 expected"},
      {"ctrl 0\nport 0 0\nbridge b 1\n", "line 3: bridge needs ports="},
      {"ctrl 0\nport 0 0\nbridge b 1 ports=0/0 vlan=1\n", "line 3: unknown key 'vlan'"},
      {"ctrl 0\nport 0 0-1\nbridge b 1 ports=0/0 ports=0/1\n", "line 3: ports= given twice"},
      {"ctrl 0\nport 0 0\nbridge b 1 ports=\n",
       "line 3: bridge port '': <ctrl>/<port> or <ctrl>/<port>.<sub-interface> expected"},
      {"ctrl 0\nport 0 0\nbridge b 1 ports=0/0,\n", "line 3: bridge port '': <ctrl>/<port>"},
      {"ctrl 0\nport 0 0-1\nbridge b 1 ports=0/0-1\n", "line 3: bridge port '0/0-1': <ctrl>/<port>"},
      {"ctrl 0\nport 0 0\nbridge b 1 ports=0.0/0\n", "line 3: bridge port '0.0/0': <ctrl>/<port>"},
      {"ctrl 0\nport 0 0\nbridge b 1 ports=16/0\n", "line 3: bridge port '16/0': <ctrl>/<port>"},
      {"ctrl 0\nport 0 0\nsubif 0 0 1 vlan=1\nbridge b 1 ports=0/0.0\n", "line 4: bridge port '0/0.0': <ctrl>"},
      {"ctrl 0\nport 0 0\nbridge b 1 ports=0/1\n", "line 3: bridge port '0/1': port not declared"},
      {"ctrl 0\nport 0 0\nbridge b 1 ports=1/0\n", "line 3: bridge port '1/0': port not declared"},
      {"ctrl 0\nport 0 0\nsubif 0 0 5 vlan=5\nbridge b 1 ports=0/0.6\n",
       "line 4: bridge port '0/0.6': no subif line above declares it"},
      // A bridge names what the lines above it declare.
      {"ctrl 0\nport 0 0\nbridge b 1 ports=0/0.5\nsubif 0 0 5 vlan=5\n",
       "line 3: bridge port '0/0.5': no subif line above declares it"},
      {"ctrl 0\nport 0 0\nbridge b 1 ports=0/0,0x0/0\n", "line 3: bridge port '0x0/0' given twice"},
      {"ctrl 0\nport 0 0-1\nsubif 0 1 5 vlan=5\nbridge a 1 ports=0/0,0/1.5\nbridge b 2 ports=0/1,0/1.5\n",
       "line 5: bridge port '0/1.5' is in bridge 'a'"},
      {"ctrl 0\nport 0 0-1\nbridge a 1 ports=0/0\nbridge a 2 ports=0/1\n", "line 4: bridge 'a' given twice"},
      {"ctrl 0\nport 0 0-1\nbridge a 7 ports=0/0\nbridge b 7 ports=0/1\n",
       "line 4: bridge-domain id 7 given twice"},
  };
  for (const auto &c : cases) {
    err_[0] = 'x';
    // The answer 22 is EINVAL on Linux. Checking alone comes first, to show that the message does
    // not depend on selecting the card.
    EXPECT_EQ(22, hostos_card_check_text(c.text, strlen(c.text), err_, sizeof err_)) << c.text;
    EXPECT_EQ(0, strncmp(err_, c.err, strlen(c.err))) << c.text << " -> " << err_;
    // Selecting it is refused the same way and leaves the earlier selection in force.
    const char *good = "card slot=9\nctrl 0 ports=1\n";
    // A known good card is selected anew in each round, so the refused one has a selection to
    // leave untouched.
    ASSERT_EQ(0, hostos_card_select_text(good, strlen(good), nullptr, 0));
    EXPECT_EQ(22, hostos_card_select_text(c.text, strlen(c.text), err_, sizeof err_)) << c.text;
    optics_pd_init_input in{};
    ASSERT_EQ(0, optics_driver_pd_init(&in, out_.get()));
    uint64_t present[3] = {};
    // Slot 9 comes from the good text, so a presence answer of 0 for a key with that slot shows
    // that the earlier selection built this output.
    EXPECT_EQ(0, out_->ctrl[0].ops.presence_get(OPTICS_PD_KEY(0, 9), 0, present)) << c.text;
  }
}

// The NPU side's lines come back in card order with their tags as written (ids past 4094 too: the agent judges
// them), with the card's slot and the port's speed; a card without them has none; a port's 256th is refused.
TEST_F(CardDesc, SubInterfaceLinesReachTheNpuSideAsWritten) {
  const char *text =
      "card slot=3\nctrl 0\nctrl 1\nport 0 5 speed=100000000\nport 1 2 speed=400000000\n"
      "subif 1 2 7 vlan=4095\n# between\nsubif 0 5 2147483647 vlan=0x10 inner=20 tpid=0x88a8\n";
  ASSERT_EQ(0, hostos_card_select_text(text, strlen(text), err_, sizeof err_)) << err_;
  hostos_card_subif got[4] = {};
  // Starts from a value no call here returns, so a count that was never written fails the check.
  size_t n = 99;
  // Room for one entry with two available is no error: the call answers 0 and reports the full
  // count, so a caller can ask again with enough room.
  ASSERT_EQ(0, hostos_card_subifs(got, 1, &n, err_, sizeof err_)) << err_;
  EXPECT_EQ(2u, n) << "the count says how many there are, beyond cap";
  ASSERT_EQ(0, hostos_card_subifs(got, 4, &n, err_, sizeof err_));
  ASSERT_EQ(2u, n);
  const struct {
    uint32_t ctrl, port, id, speed;
    uint16_t tpid, vlan, inner;
    uint8_t tags;
    // Follows one line through: vlan=0x10 inner=20 tpid=0x88a8 becomes VLAN 16, inner 20 and two
    // tags. Without inner= there is one tag and inner reads 0, and without tpid= the type is
    // 0x8100.
    uint32_t line;
  } want[] = {{1, 2, 7, 400000000, 0x8100, 4095, 0, 1, 6}, {0, 5, 2147483647, 100000000, 0x88a8, 16, 20, 2, 8}};
  for (size_t i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(3u, got[i].slot);
    EXPECT_EQ(want[i].ctrl, got[i].ctrl);
    EXPECT_EQ(want[i].port, got[i].port);
    EXPECT_EQ(want[i].id, got[i].id);
    EXPECT_EQ(want[i].speed, got[i].port_speed);
    EXPECT_EQ(want[i].tpid, got[i].tpid);
    EXPECT_EQ(want[i].vlan, got[i].vlan);
    EXPECT_EQ(want[i].inner, got[i].inner);
    EXPECT_EQ(want[i].tags, got[i].tags);
    EXPECT_EQ(want[i].line, got[i].line);
  }
  const char *bare = "ctrl 0\nport 0 0\n";
  ASSERT_EQ(0, hostos_card_select_text(bare, strlen(bare), nullptr, 0));
  // Selecting another card replaces the whole description, so nothing of the earlier list may
  // remain.
  ASSERT_EQ(0, hostos_card_subifs(got, 4, &n, err_, sizeof err_));
  EXPECT_EQ(0u, n);
  // The count is a required output: leaving it out is refused even with room for the entries.
  EXPECT_EQ(22, hostos_card_subifs(got, 4, nullptr, err_, sizeof err_));
  std::string full = "ctrl 0\nport 0 0-1\nsubif 0 1 1 vlan=1\n";
  for (int i = 1; i <= 256; i++) full += "subif 0 0 " + std::to_string(i) + " vlan=" + std::to_string(i) + "\n";
  EXPECT_EQ(22, hostos_card_check_text(full.data(), full.size(), err_, sizeof err_));
  EXPECT_STREQ("line 259: at most 255 sub-interfaces per port", err_);
}

// Bundles come back in card order with their members as written and each member's speed; a port written into two
// bundles and a bundle without members are kept (the agent judges them). A bundle's sub-interfaces name it, not a
// port, and count apart from the ports' own.
TEST_F(CardDesc, BundleLinesReachTheNpuSideAsWritten) {
  const char *text =
      "card slot=4\nctrl 0\nport 0 0-3 speed=100000000\nport 0 6 speed=400000000\n"
      "bundle 0 7 members=6,0\nbundle 0 65535 members=6\nbundle 0 2\n"
      "subif 0 be7 9 vlan=4095\nsubif 0 1 9 vlan=9\n";
  // Bundle 7 lists port 6 before port 0, so its members must not come back sorted. Port 6 is also
  // in bundle 65535, and bundle 2 has no members; both are accepted here.
  ASSERT_EQ(0, hostos_card_select_text(text, strlen(text), err_, sizeof err_)) << err_;
  std::vector<hostos_card_bundle> got(4);
  size_t n = 99;
  ASSERT_EQ(0, hostos_card_bundles(got.data(), 1, &n, err_, sizeof err_)) << err_;
  EXPECT_EQ(3u, n) << "the count says how many there are, beyond cap";
  ASSERT_EQ(0, hostos_card_bundles(got.data(), got.size(), &n, err_, sizeof err_));
  ASSERT_EQ(3u, n);
  // Members and speeds are parallel lists: in bundle 7, port 6 goes with 400000000 and port 0 with
  // 100000000. Bundle 2 expects two empty lists.
  const struct {
    uint32_t id;
    std::vector<uint32_t> members, speeds;
    uint32_t line;
  } want[] = {{7, {6, 0}, {400000000, 100000000}, 5}, {65535, {6}, {400000000}, 6}, {2, {}, {}, 7}};
  for (size_t i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(4u, got[i].slot);
    EXPECT_EQ(0u, got[i].ctrl);
    EXPECT_EQ(want[i].id, got[i].id);
    // Must hold before the lists are compared, because member_count sets how far the fixed arrays
    // are read below.
    ASSERT_EQ(want[i].members.size(), got[i].member_count);
    EXPECT_EQ(want[i].members, std::vector<uint32_t>(got[i].members, got[i].members + got[i].member_count));
    EXPECT_EQ(want[i].speeds,
              std::vector<uint32_t>(got[i].member_speeds, got[i].member_speeds + got[i].member_count));
    EXPECT_EQ(want[i].line, got[i].line);
  }
  hostos_card_subif subs[2] = {};
  ASSERT_EQ(0, hostos_card_subifs(subs, 2, &n, err_, sizeof err_));
  ASSERT_EQ(2u, n);
  // A bundle number other than 0 says the sub-interface belongs to a bundle; its port and port
  // speed are then 0 and must not be taken for port 0. The next entry shows the opposite, with
  // bundle 0 and a real port. Both have id 9, which is not a duplicate because their owners
  // differ.
  EXPECT_EQ(7u, subs[0].bundle);
  EXPECT_EQ(0u, subs[0].port);
  EXPECT_EQ(0u, subs[0].port_speed);
  EXPECT_EQ(4095u, subs[0].vlan);
  EXPECT_EQ(8u, subs[0].line);
  EXPECT_EQ(0u, subs[1].bundle);
  EXPECT_EQ(1u, subs[1].port);
  EXPECT_EQ(100000000u, subs[1].port_speed);

  // 255 sub-interfaces on the bundle beside one on port 0 (the bundle's first member's number): the 256th on the
  // bundle is refused, the port's is not.
  std::string full = "ctrl 0\nport 0 0-1\nbundle 0 1 members=1\nsubif 0 0 1 vlan=1\n";
  for (int i = 1; i <= 256; i++) full += "subif 0 be1 " + std::to_string(i) + " vlan=" + std::to_string(i) + "\n";
  EXPECT_EQ(22, hostos_card_check_text(full.data(), full.size(), err_, sizeof err_));
  EXPECT_STREQ("line 260: at most 255 sub-interfaces per bundle", err_);
  // 65 members are refused; 64 are taken.
  std::string wide = "ctrl 0\nport 0 0-103\nbundle 0 1 members=0";
  // Members 0 to 63 make 64, the largest list taken; the port added afterwards is the 65th. Ports
  // 0 to 103 are all declared, so the number of members alone decides the result.
  for (int p = 1; p < 64; p++) wide += "," + std::to_string(p);
  ASSERT_EQ(0, hostos_card_check_text(wide.data(), wide.size(), err_, sizeof err_)) << err_;
  wide += ",64";
  EXPECT_EQ(22, hostos_card_check_text(wide.data(), wide.size(), err_, sizeof err_));
  EXPECT_STREQ("line 3: at most 64 members", err_);
  const char *bare = "ctrl 0\nport 0 0\nsubif 0 0 1 vlan=1\n";
  ASSERT_EQ(0, hostos_card_select_text(bare, strlen(bare), nullptr, 0));
  ASSERT_EQ(0, hostos_card_bundles(got.data(), got.size(), &n, err_, sizeof err_));
  EXPECT_EQ(0u, n);
  // A missing array is refused when the caller claims room for four entries.
  EXPECT_EQ(22, hostos_card_bundles(nullptr, 4, &n, err_, sizeof err_));
}

// Policies come back in card order with the port's speed, 0 for a port the card does not declare (the QoS agent
// judges that one); one egress and one ingress policy may share a port.
TEST_F(CardDesc, QosLinesReachTheNpuSideAsWritten) {
  const char *text =
      "card slot=2\nctrl 0\nport 0 1 speed=400000000\n"
      "qos 0 1 egress shape-10g shape=10000000\nqos 0 1 ingress police-1g police=1000000\n"
      "qos 0 35 ingress nowhere police=4294967295\n";
  // Port 35 is named by a policy although no port line declares it. Unlike sub-interfaces and
  // bundles, policies are accepted that way.
  ASSERT_EQ(0, hostos_card_select_text(text, strlen(text), err_, sizeof err_)) << err_;
  hostos_card_qos got[4] = {};
  size_t n = 99;
  ASSERT_EQ(0, hostos_card_qos_policies(got, 1, &n, err_, sizeof err_)) << err_;
  EXPECT_EQ(3u, n) << "the count says how many there are, beyond cap";
  ASSERT_EQ(0, hostos_card_qos_policies(got, 4, &n, err_, sizeof err_));
  ASSERT_EQ(3u, n);
  // The two policies on port 1 share its speed and differ in direction: egress is 1 for shape= and
  // 0 for police=. The last rate, 4294967295, is the largest that fits 32 bits, and its undeclared
  // port reports speed 0.
  const struct {
    uint32_t port, speed;
    uint8_t egress;
    const char *name;
    uint32_t kbps, line;
  } want[] = {{1, 400000000, 1, "shape-10g", 10000000, 4},
              {1, 400000000, 0, "police-1g", 1000000, 5},
              {35, 0, 0, "nowhere", 4294967295u, 6}};
  for (size_t i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(2u, got[i].slot);
    EXPECT_EQ(0u, got[i].ctrl);
    EXPECT_EQ(want[i].port, got[i].port);
    EXPECT_EQ(want[i].speed, got[i].port_speed);
    EXPECT_EQ(want[i].egress, got[i].egress);
    EXPECT_STREQ(want[i].name, got[i].name);
    EXPECT_EQ(want[i].kbps, got[i].kbps);
    EXPECT_EQ(want[i].line, got[i].line);
  }
  const char *bare = "ctrl 0\nport 0 0\nsubif 0 0 1 vlan=1\n";
  // A card with a sub-interface but no policy must give an empty list, which shows that the kinds
  // of lines are kept apart.
  ASSERT_EQ(0, hostos_card_select_text(bare, strlen(bare), nullptr, 0));
  ASSERT_EQ(0, hostos_card_qos_policies(got, 4, &n, err_, sizeof err_));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(22, hostos_card_qos_policies(nullptr, 4, &n, err_, sizeof err_));
}

// Bridges come back in card order, each port as named (a port as a whole has id 0) with its port's speed; a
// card without them has none; a bridge of 64 ports is taken, its 65th port refused.
TEST_F(CardDesc, BridgeLinesReachTheNpuSideAsWritten) {
  const char *text =
      "card slot=4\nctrl 0\nctrl 2\nport 0 0-1 speed=100000000\nport 2 7 speed=400000000\n"
      "subif 2 7 30 vlan=30\nbridge lan 10 ports=2/7.30,0/1\n# between\nbridge 0x10 16383 ports=0/0\n";
  ASSERT_EQ(0, hostos_card_select_text(text, strlen(text), err_, sizeof err_)) << err_;
  auto got = std::make_unique<hostos_card_bridge[]>(3);
  size_t n = 99;
  ASSERT_EQ(0, hostos_card_bridges(got.get(), 1, &n, err_, sizeof err_)) << err_;
  EXPECT_EQ(2u, n) << "the count says how many there are, beyond cap";
  // Three entries are allowed for two bridges, so the count must come from the card and not from
  // the room given.
  ASSERT_EQ(0, hostos_card_bridges(got.get(), 3, &n, err_, sizeof err_));
  ASSERT_EQ(2u, n);
  EXPECT_STREQ("lan", got[0].name);
  // The name stays text as written even where it looks like a number, whereas ids and port numbers
  // are read as values.
  EXPECT_STREQ("0x10", got[1].name);
  EXPECT_EQ(10u, got[0].bd_id);
  EXPECT_EQ(16383u, got[1].bd_id);
  EXPECT_EQ(7u, got[0].line);
  EXPECT_EQ(9u, got[1].line);
  // The port counts are checked before the entries are read, so a short list stops the test
  // instead of comparing unused entries.
  ASSERT_EQ(2u, got[0].nports);
  ASSERT_EQ(1u, got[1].nports);
  // The port 2/7.30 splits into controller 2, port 7 and sub-interface 30, and takes the speed
  // 400000000 of port 7. The entries 0/1 and 0/0 name whole ports, so their id is 0.
  const hostos_card_bridge_port want[] = {{2, 7, 30, 400000000}, {0, 1, 0, 100000000}, {0, 0, 0, 100000000}};
  const hostos_card_bridge_port *seen[] = {&got[0].ports[0], &got[0].ports[1], &got[1].ports[0]};
  for (size_t i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(want[i].ctrl, seen[i]->ctrl);
    EXPECT_EQ(want[i].port, seen[i]->port);
    EXPECT_EQ(want[i].id, seen[i]->id);
    EXPECT_EQ(want[i].port_speed, seen[i]->port_speed);
  }
  EXPECT_EQ(4u, got[0].slot);
  const char *bare = "ctrl 0\nport 0 0\nsubif 0 0 1 vlan=1\n";
  ASSERT_EQ(0, hostos_card_select_text(bare, strlen(bare), nullptr, 0));
  ASSERT_EQ(0, hostos_card_bridges(got.get(), 3, &n, err_, sizeof err_));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(22, hostos_card_bridges(got.get(), 3, nullptr, err_, sizeof err_));

  std::string full = "ctrl 0\nport 0 0-103\nbridge big 1 ports=0/0";
  // Together with 0/0 this gives 64 ports, the most a bridge takes. They are listed in number
  // order, so the last one, port 63, must be at index 63.
  for (int p = 1; p < HOSTOS_CARD_BRIDGE_PORTS; p++) full += ",0/" + std::to_string(p);
  ASSERT_EQ(0, hostos_card_select_text(full.data(), full.size(), err_, sizeof err_)) << err_;
  ASSERT_EQ(0, hostos_card_bridges(got.get(), 3, &n, err_, sizeof err_));
  ASSERT_EQ(1u, n);
  EXPECT_EQ(uint32_t{HOSTOS_CARD_BRIDGE_PORTS}, got[0].nports);
  EXPECT_EQ(uint32_t{HOSTOS_CARD_BRIDGE_PORTS - 1}, got[0].ports[HOSTOS_CARD_BRIDGE_PORTS - 1].port);
  // Port 64 is declared and not yet used, so the size of the bridge is the one reason left to
  // refuse it.
  full += ",0/" + std::to_string(HOSTOS_CARD_BRIDGE_PORTS) + "\n";
  EXPECT_EQ(22, hostos_card_check_text(full.data(), full.size(), err_, sizeof err_));
  EXPECT_STREQ("line 3: at most 64 ports per bridge", err_);
}

// The parser works from a pointer and a length, so the text may hold any bytes and need not be
// terminated. A refusal must not depend on having somewhere to put the message.
TEST_F(CardDesc, OddTextNeverBreaksTheParser) {
  // Embedded NUL, an over-long line, a text without newline, an empty text, a tiny error buffer.
  const char nul[] = "card slot=1\n\0card\n";
  // The length comes from the array, less its final terminator; strlen would stop at the embedded
  // NUL after 12 characters and pass over the bytes behind it.
  EXPECT_EQ(22, hostos_card_check_text(nul, sizeof nul - 1, err_, sizeof err_));
  EXPECT_STREQ("line 2: NUL byte", err_);
  std::string longline(5000, 'a');
  EXPECT_EQ(22, hostos_card_check_text(longline.data(), longline.size(), err_, sizeof err_));
  EXPECT_STREQ("line 1: longer than 4096 characters", err_);
  // The length 11 covers exactly "card slot=3": the last line counts without a newline. Success
  // writes an empty message, which clears the one from the over-long line.
  EXPECT_EQ(0, hostos_card_check_text("card slot=3", 11, err_, sizeof err_));
  EXPECT_STREQ("", err_);
  EXPECT_EQ(0, hostos_card_check_text("", 0, err_, sizeof err_));
  // A null text is accepted as empty when its length is 0, but refused when the length says there
  // are bytes to read.
  EXPECT_EQ(0, hostos_card_check_text(nullptr, 0, err_, sizeof err_));
  EXPECT_EQ(22, hostos_card_check_text(nullptr, 5, err_, sizeof err_));
  char tiny[4];
  EXPECT_EQ(22, hostos_card_check_text("bad\n", 4, tiny, sizeof tiny));
  // Four bytes hold three characters and the terminator, so the message is cut short but still
  // ends properly.
  EXPECT_STREQ("lin", tiny);
  EXPECT_EQ(22, hostos_card_check_text("bad\n", 4, nullptr, 0));
  // A list of more than 256 values is refused, not grown without bound.
  std::string many = "ctrl 0\nport 0 0 speeds=1";
  // One value is already in the text, so this makes 301. They are all valid numbers, so the
  // refusal is due to how many there are.
  for (int i = 0; i < 300; ++i) many += ",1";
  EXPECT_EQ(22, hostos_card_check_text(many.data(), many.size(), err_, sizeof err_));
  EXPECT_STREQ("line 2: bad list for speeds", err_);
}

TEST_F(CardDesc, DefaultCardFileIsTheBuiltInCard) {
  const std::string file = read_file(cards_dir() + "/default.card");
  ASSERT_FALSE(file.empty());
  // The comparison is byte for byte, comments and spacing included: a change to the default card
  // must be made in both the file and the built-in text.
  EXPECT_EQ(file, std::string(hostos_card_default_text()));
  // Every shipped card file is a valid description.
  for (const char *name : {"default.card", "two_ctrl_threads.card", "not_valid.card", "too_many_controllers.card",
                           "port_range_overflow.card"}) {
    const std::string t = read_file(cards_dir() + "/" + name);
    ASSERT_FALSE(t.empty()) << name;
    EXPECT_EQ(0, hostos_card_check_text(t.data(), t.size(), err_, sizeof err_)) << name << ": " << err_;
  }
}

// These cards are valid as text and start-up answers 0 for them; what they carry is for the
// manager to refuse. The range in the last one, 100 + 5, goes one past port 103.
TEST_F(CardDesc, ShippedRefusalCardsCarryTheirCounts) {
  struct Case {
    const char *file;
    uint32_t valid;
    uint8_t ctrls, start, ports;
  } cases[] = {
      {"not_valid.card", 0, 1, 0, 4},
      {"too_many_controllers.card", 1, 17, 0, 4},
      {"port_range_overflow.card", 1, 1, 100, 5},
  };
  optics_pd_init_input in{};
  for (const auto &c : cases) {
    const std::string path = cards_dir() + "/" + c.file;
    // Set anew for each file without a reset between them, so start-up has to look at the variable
    // on each call rather than remember the first card.
    setenv("HOSTOS_CARD", path.c_str(), 1);
    memset(out_.get(), 0, sizeof *out_);
    ASSERT_EQ(0, optics_driver_pd_init(&in, out_.get())) << c.file;
    EXPECT_EQ(c.valid, out_->card_cfg_valid) << c.file;
    EXPECT_EQ(c.ctrls, out_->num_controllers) << c.file;
    EXPECT_EQ(c.start, out_->ctrl[0].start_port) << c.file;
    EXPECT_EQ(c.ports, out_->ctrl[0].num_ports) << c.file;
  }
}

// One test covers all the sources because their precedence shows only when one is added on top of
// another. Each stage leaves its source in place until the next one has been checked against it.
TEST_F(CardDesc, StartUpTakesTheSelectedCardElseHostosCardElseTheDefault) {
  optics_pd_init_input in{};
  // Built-in default.
  ASSERT_EQ(0, optics_driver_pd_init(&in, out_.get()));
  EXPECT_EQ(1u, out_->card_cfg_valid);
  EXPECT_EQ(1u, out_->num_controllers);
  EXPECT_EQ(36u, out_->ctrl[0].num_ports);
  EXPECT_EQ(0x3e8u, out_->board_type);
  EXPECT_EQ(1, optics_driver_pd_get_admin_evm_thread());

  // $HOSTOS_CARD names a file.
  const std::string path = root() + "/test.card";
  {
    // The inner block closes the stream, so the text is written out before start-up reads the
    // file.
    std::ofstream f(path);
    f << "card slot=4 board_type=0x55 admin_evm=0\nctrl 0 start=8 ports=2\nctrl 1 ports=3\n";
  }
  setenv("HOSTOS_CARD", path.c_str(), 1);
  memset(out_.get(), 0, sizeof *out_);
  ASSERT_EQ(0, optics_driver_pd_init(&in, out_.get()));
  EXPECT_EQ(0x55u, out_->board_type);
  EXPECT_EQ(2u, out_->num_controllers);
  EXPECT_EQ(8u, out_->ctrl[0].start_port);
  // The default card answered 1 above, so this 0 comes from admin_evm=0 in the file.
  EXPECT_EQ(0, optics_driver_pd_get_admin_evm_thread());

  // A selection by a test wins over the file.
  const char *sel = "card board_type=0x66\nctrl 0 ports=1\n";
  // HOSTOS_CARD still names the file with board type 0x55, so reading 0x66 below shows which of
  // the two sources wins.
  ASSERT_EQ(0, hostos_card_select_text(sel, strlen(sel), err_, sizeof err_));
  memset(out_.get(), 0, sizeof *out_);
  ASSERT_EQ(0, optics_driver_pd_init(&in, out_.get()));
  EXPECT_EQ(0x66u, out_->board_type);
  // Drops the selection; while it is in force the variable is not looked at, and the bad files
  // below would go unnoticed.
  hostos_card_ctl_reset();

  // A bad or missing file: start-up is told 22 and the output stays untouched.
  for (const char *text : {static_cast<const char *>("ctrl 99\n"), static_cast<const char *>(nullptr)}) {
    // A null text stands for the case without a file. The other case overwrites the good card with
    // one whose controller index is out of range.
    if (text) {
      std::ofstream f(path);
      f << text;
      setenv("HOSTOS_CARD", path.c_str(), 1);
    } else {
      setenv("HOSTOS_CARD", (root() + "/missing.card").c_str(), 1);
    }
    memset(out_.get(), 0, sizeof *out_);
    EXPECT_EQ(22, optics_driver_pd_init(&in, out_.get()));
    // The record was cleared just before, so a validity of 0 shows that the refused start-up did
    // not fall back to the built-in card.
    EXPECT_EQ(0u, out_->card_cfg_valid);
  }
  EXPECT_EQ(22, optics_driver_pd_init(nullptr, out_.get()));
  EXPECT_EQ(22, optics_driver_pd_init(&in, nullptr));

  // Only a regular file is read, never a directory, a FIFO (that would block) or a device (that never ends); the
  // refusal says why.
  const std::string dir = root() + "/card.d", fifo = root() + "/card.fifo";
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  struct Refused {
    std::string path;
    const char *why;
  } refused[] = {
      {dir, "a directory, not a regular file"},
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
  };
  // Each path is tried both through the variable and by explicit selection. The second also gives
  // the reason, with the path in front of it.
  for (const Refused &r : refused) {
    SCOPED_TRACE(r.path);
    setenv("HOSTOS_CARD", r.path.c_str(), 1);
    memset(out_.get(), 0, sizeof *out_);
    EXPECT_EQ(22, optics_driver_pd_init(&in, out_.get()));
    EXPECT_EQ(0u, out_->card_cfg_valid);
    EXPECT_EQ(22, hostos_card_select_file(r.path.c_str(), err_, sizeof err_));
    EXPECT_EQ(r.path + ": " + r.why, std::string(err_));
  }
  unsetenv("HOSTOS_CARD");

  // A file selected explicitly.
  unsetenv("HOSTOS_CARD");
  // An explicit selection passes on that the file does not exist: 2 is ENOENT, whereas start-up
  // with a missing file in HOSTOS_CARD answered 22.
  EXPECT_EQ(2, hostos_card_select_file((root() + "/missing.card").c_str(), err_, sizeof err_));
  EXPECT_EQ(0, hostos_card_select_file((cards_dir() + "/two_ctrl_threads.card").c_str(),
                                       err_, sizeof err_))
      << err_;
  memset(out_.get(), 0, sizeof *out_);
  ASSERT_EQ(0, optics_driver_pd_init(&in, out_.get()));
  EXPECT_EQ(2u, out_->num_controllers);
  EXPECT_EQ(1u, out_->ctrl[0].use_port_threads);
  // This card offers the second form of the breakout check, so its pointer is filled, unlike in
  // the first layout test, where it stays null.
  EXPECT_NE(nullptr, out_->card_ops.verify_breakout_v2);
}

// Tests can edit a built record through typed calls, including with counts no real card should
// have, and then hand it to start-up as it is. Indexes are checked because they choose where to
// write; counts are stored unchecked.
TEST_F(CardDesc, TypedBuilderEditsAndTheNextOutputOverride) {
  ASSERT_EQ(0, build(hostos_card_default_text()));
  hostos_card_out_set_card(out_.get(), 1, 0, 0, 0, 17);
  // The range 100 + 5 and the 33 PHYs are beyond what the record holds but are accepted as values.
  // Controller 16 in the next call is refused because the last block is 15.
  EXPECT_EQ(0, hostos_card_out_set_ctrl(out_.get(), 0, 100, 5, 33));
  EXPECT_EQ(22, hostos_card_out_set_ctrl(out_.get(), 16, 0, 1, 0));
  EXPECT_EQ(0, hostos_card_out_set_port(out_.get(), 0, 103, 25000000, 4, 8, 11));
  EXPECT_EQ(22, hostos_card_out_set_port(out_.get(), 0, 104, 1, 0, 0, 0));
  // A null function removes the operation, which lets a test show a manager that a card does not
  // offer it. Ports have operations 0 to 55 and controllers 0 to 9, so 56 and 10 are the first
  // numbers refused.
  EXPECT_EQ(0, hostos_card_out_set_port_op(out_.get(), 0, 1, OPTICS_PD_OP_SPEED, nullptr));
  EXPECT_EQ(22, hostos_card_out_set_port_op(out_.get(), 0, 1, 56, nullptr));
  EXPECT_EQ(0, hostos_card_out_set_ctrl_op(out_.get(), 0, 0, nullptr));
  EXPECT_EQ(22, hostos_card_out_set_ctrl_op(out_.get(), 0, 10, nullptr));
  EXPECT_EQ(nullptr, out_->ctrl[0].port[1].ops.optics_speed);
  EXPECT_EQ(nullptr, out_->ctrl[0].ops.presence_get);
  EXPECT_EQ(25000000u, u32_at(out_.get(), port_off(0, 103) + 488));
  EXPECT_EQ(11u, u32_at(out_.get(), port_off(0, 103) + 496));

  // The given answer, 0x1234, is returned as it stands, so a test can also have start-up deliver a
  // filled record together with an unusual result.
  hostos_card_set_next_output(out_.get(), 0x1234);
  auto got = std::make_unique<optics_pd_init_output>();
  memset(got.get(), 0, sizeof *got);
  optics_pd_init_input in{};
  EXPECT_EQ(0x1234, optics_driver_pd_init(&in, got.get()));
  // Compares the whole record, so operations set to null and counts beyond the limits must survive
  // the copy too.
  EXPECT_EQ(0, memcmp(got.get(), out_.get(), sizeof *got));
  EXPECT_EQ(17u, got->num_controllers);
  // Withdraws the override. The next start-up builds the default card again, with one controller
  // instead of the edited 17.
  hostos_card_set_next_output(nullptr, 0);
  memset(got.get(), 0, sizeof *got);
  EXPECT_EQ(0, optics_driver_pd_init(&in, got.get()));
  EXPECT_EQ(1u, got->num_controllers);
}

TEST_F(CardDesc, TheBoardRecordIsCopiedAtTheCall) {
  // The answer tells three cases apart: -1 before any start-up, 1 when the last input had a board
  // record and 0 when it had none. Both outputs may be null.
  EXPECT_EQ(-1, hostos_card_last_input(nullptr, nullptr));
  auto board = std::make_unique<optics_pd_board_rec>();
  board->instance = 3;
  board->opt_c = 7;
  // Two 16-bit numbers share this word, the first in the upper half: 0x12 and 0x34 give
  // 0x00120034, as read back at byte 12.
  board->opt_Mm = 0x12u << 16 | 0x34u;
  board->opt_p = 0x1122334455667788ull;
  optics_pd_init_input in{};
  in.evm = reinterpret_cast<void *>(0x42);
  in.board = board.get();
  ASSERT_EQ(0, optics_driver_pd_init(&in, out_.get()));
  // From here on the bytes can come only from the copy made during the call; a kept pointer would
  // refer to freed memory.
  board.reset();  // the manager frees it right after
  optics_pd_init_input got{};
  uint8_t rec[24];
  ASSERT_EQ(1, hostos_card_last_input(&got, rec));
  EXPECT_EQ(reinterpret_cast<void *>(0x42), got.evm);
  EXPECT_EQ(3u, u32_at(rec, 0));
  EXPECT_EQ(7u, u32_at(rec, 8));
  EXPECT_EQ(0x00120034u, u32_at(rec, 12));
  EXPECT_EQ(0x1122334455667788ull, u64_at(rec, 16));

  // A board insertion hands a 12-byte record: only that much is read.
  auto small = std::make_unique<uint32_t[]>(3);
  small[0] = 5;
  small[1] = 1;
  small[2] = 0x99;
  in.board = reinterpret_cast<optics_pd_board_rec *>(small.get());
  // This entry point takes the short record through the same input type, so the caller's choice of
  // function is what sets the number of bytes read.
  ASSERT_EQ(0, optics_driver_controller_pd_init(&in, out_.get()));
  ASSERT_EQ(1, hostos_card_last_input(nullptr, rec));
  EXPECT_EQ(5u, u32_at(rec, 0));
  EXPECT_EQ(0x99u, u32_at(rec, 8));
  // The part beyond the 12 bytes must read as zero, although rec still held 0x1122334455667788
  // there from the first call.
  EXPECT_EQ(0u, u64_at(rec, 16));
  in.board = nullptr;
  ASSERT_EQ(0, optics_driver_pd_init(&in, out_.get()));
  EXPECT_EQ(0, hostos_card_last_input(nullptr, rec));
}

TEST_F(CardDesc, SlotInstanceRulesFromTestsAndDescriptions) {
  uint8_t slot = 1, inst = 2;
  // No rule exists yet, so both values must stay as the caller set them; they are inputs as well
  // as outputs.
  optics_driver_pd_overwrite_slot_inst(400000000, &slot, &inst);
  EXPECT_EQ(1, slot);
  EXPECT_EQ(2, inst);
  // A rule is keyed by port speed: from here on 400000000 gives slot 7 and instance 3, whatever
  // the caller passed in.
  hostos_card_set_slot_inst_rule(400000000, 7, 3);
  optics_driver_pd_overwrite_slot_inst(400000000, &slot, &inst);
  EXPECT_EQ(7, slot);
  EXPECT_EQ(3, inst);
  optics_driver_pd_overwrite_slot_inst(400000000, nullptr, nullptr);  // no outputs: nothing to write

  const char *text = "rule speed=10000000 slot=4 instance=1\nctrl 0 ports=1\n";
  ASSERT_EQ(0, hostos_card_select_text(text, strlen(text), err_, sizeof err_));
  optics_pd_init_input in{};
  ASSERT_EQ(0, optics_driver_pd_init(&in, out_.get()));
  // Cleared, so the 4 and 1 below must come from the rule line of the description and not from the
  // earlier call.
  slot = inst = 0;
  optics_driver_pd_overwrite_slot_inst(10000000, &slot, &inst);
  EXPECT_EQ(4, slot);
  EXPECT_EQ(1, inst);
  // A reset also drops the rules that came with the selected card, so the same speed leaves the
  // slot at 0 afterwards.
  hostos_card_ctl_reset();
  slot = inst = 0;
  optics_driver_pd_overwrite_slot_inst(10000000, &slot, &inst);
  EXPECT_EQ(0, slot);
}

}  // namespace
