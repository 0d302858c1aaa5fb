// The operations of the simulated card, called as the manager calls them: through the tables of the output record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/optics_pd/optics_pd.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/retimer/retimer_ctl.h"
#include "hostos_test.h"
#include "vega_regmap.h"

namespace {

// Drives the simulated card through the function pointers that start-up writes into the output
// record, and checks each answer against the card's control interface: port info, attribute store,
// call log and injected failures. The fixture selects a text description first and then
// initialises a zeroed record from it, so the tests reach the operations through `out_` and must
// fetch copied pointers again after a new start-up. Attribute words and injected failures act on
// the next call, while nulled slots and a newly selected description show only in the next
// initialised record. A derived fixture repeats the start-up on a coherent card for the simulated
// alarms.
constexpr uint32_t kSlot = 3;
// A key joins a controller number and a slot, and the operations check both: the same controller
// under slot 4 is refused with 22. Some operations, such as the LED setter and the PHY's affected
// ports, take the bare slot instead.
const optics_pd_ctrl_id kKey0 = OPTICS_PD_KEY(0, kSlot);
const optics_pd_ctrl_id kKey1 = OPTICS_PD_KEY(1, kSlot);

// Many expected numbers below are read off this text. Controller 0 has modules in cages 0, 1 and 2
// only, so its presence word is 0x7 and port 3 serves as the empty cage. Controller 1 starts at
// port 4, so its ports are 4 to 7 and its single module sits in its first one. Changing a word
// here changes the answers of several tests.
const char kCard[] =
    "card slot=3 board_type=0x10 lane_display=1 verify_v2=1\n"
    "ctrl 0 start=0 ports=8 phys=2 an=0102030405060708090a0b0c0d0e0f10\n"
    "ctrl 1 start=4 ports=4 phys=1\n"
    "port 0 0-7 speed=100000000 speeds=25000000,100000000 alt_speeds=40000000 breakouts=3,5,11 "
    "bo_modes=1 quad=2\n"
    "port 0 6 deleted_modes=4,7 serdes=6,7 max_speed=50000000\n"
    "phy 0 1 ports=4,5,6,7\n"
    "module 0 0 type=201 speed=100000000 name=QSFP28-100G-SR4 vendor=ACMEOPT pn=PN-1 sn=SN-1 rev=A "
    "breakouts=5\n"
    "module 0 1 type=201 speed=100000000 name=BAD unsupported=1\n"
    "module 0 2 type=77 speed=10000000 name=ODD unknown=1 type_ext=9\n"
    "module 1 4 type=220 speed=400000000 name=ZR\n";

// Holds one output record for the whole test. `use_card` and `reinit` rewrite it in place, so a
// reference from `ops` stays valid across a start-up but then shows the new pointers.
class CardOps : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    // Clearing the variable keeps a value from the shell that runs the tests out of the card's
    // start-up. The record must be allocated before `use_card`, because `reinit` clears the memory
    // behind `out_` without checking it.
    unsetenv("HOSTOS_CARD");
    out_ = std::make_unique<optics_pd_init_output>();
    use_card(kCard);
  }
  // Selects the card described by `text` and initialises the platform layer on it afresh.
  void use_card(const char *text) {
    char err[128];
    // A fatal assertion in a helper returns from the helper only. When a test calls this halfway
    // through and the text is rejected, the failure is reported but the test body goes on with the
    // earlier record.
    ASSERT_EQ(0, hostos_card_select_text(text, strlen(text), err, sizeof err)) << err;
    reinit();
  }
  // Starts the selected card again. The record is zeroed first, so a slot that reads null
  // afterwards is one this start-up left out, and a pointer from the previous start-up cannot pass
  // for a new one.
  void reinit() {
    memset(out_.get(), 0, sizeof *out_);
    optics_pd_init_input in{};
    ASSERT_EQ(0, optics_driver_pd_init(&in, out_.get()));
  }
  // The index is the card's port number, not an offset within the controller: controller 1's first
  // port is `ops(1, 4)`. The operation itself goes by the key and port passed to it, which is why
  // several tests call one port's table with another port's number.
  const optics_pd_port_ops &ops(uint32_t c, uint32_t p) { return out_->ctrl[c].port[p].ops; }
  hostos_card_port_info info(uint32_t c, uint32_t p) {
    hostos_card_port_info i{};
    // A method that returns a value cannot use the fatal ASSERT form, so a failed lookup is
    // reported here and the caller still receives the record, which starts out zeroed.
    EXPECT_EQ(0, hostos_card_port_info_get(c, p, &i));
    return i;
  }
  std::unique_ptr<optics_pd_init_output> out_;
};

TEST_F(CardOps, ModuleIdentityAndSpeedsPerPort) {
  // `type_rc` and `init_rc` are separate because the two operations judge a cage differently. The
  // empty cage 3 has no type (19) but still initialises with 0, while the unsupported module in
  // cage 1 answers its type and speed and is refused only at initialisation, which leaves
  // `initialised` at 0.
  struct Case {
    uint32_t port;
    int type_rc;
    uint32_t type, ext, unknown;
    const char *name;
    uint32_t speed;
    int init_rc;
  } cases[] = {
      {0, 0, 201, 0, 0, "QSFP28-100G-SR4", 100000000, 0},
      {1, 0, 201, 0, 0, "BAD", 100000000, OPTICS_PD_NOT_SUPPORTED},
      {2, 0, 77, 9, 1, "ODD", 10000000, 0},
      {3, 19, 0, 0, 0, "", 0, 0},  // empty cage
  };
  for (const auto &c : cases) {
    const auto &o = ops(0, c.port);
    // The speed starts at a value no row expects, so the 0 wanted for the empty cage must have
    // been written by the call. The type words start at 0, which is also what the refused call for
    // cage 3 must leave in them.
    uint32_t type = 0, ext = 0, unknown = 0, speed = 0xdead;
    char name[64] = "";
    EXPECT_EQ(c.type_rc, o.optics_type(kKey0, c.port, &type, name, 63, &ext, &unknown)) << c.port;
    EXPECT_EQ(c.type, type) << c.port;
    EXPECT_EQ(c.ext, ext) << c.port;
    EXPECT_EQ(c.unknown, unknown) << c.port;
    EXPECT_STREQ(c.name, name) << c.port;
    EXPECT_EQ(0, o.optics_speed(kKey0, c.port, &speed));
    EXPECT_EQ(c.speed, speed) << c.port;
    uint8_t an[16];
    EXPECT_EQ(c.init_rc, o.optics_oir_init(kKey0, c.port, an)) << c.port;
    EXPECT_EQ(c.init_rc == 0 ? 1u : 0u, info(0, c.port).initialised) << c.port;
    uint32_t def = 0, max = 0;
    EXPECT_EQ(0, o.get_default_speed(kKey0, c.port, &def));
    // Default and maximum speed come from the port line and not from the module: port 2 holds a
    // module of 10000000 and still answers 100000000 for both.
    EXPECT_EQ(100000000u, def);
    EXPECT_EQ(0, o.get_max_allowed_speed(kKey0, c.port, &max));
    EXPECT_EQ(100000000u, max);
  }
  // A type name is cut at the length the caller gives.
  char shortname[8];
  uint32_t type;
  // The length counts characters without the terminator: 5 gives "QSFP2" plus a zero, six bytes in
  // all. That is why the 64-byte arrays are passed with 63. The last two outputs may be null.
  EXPECT_EQ(0, ops(0, 0).optics_type(kKey0, 0, &type, shortname, 5, nullptr, nullptr));
  EXPECT_STREQ("QSFP2", shortname);
  uint32_t max = 0;
  EXPECT_EQ(0, ops(0, 6).get_max_allowed_speed(kKey0, 6, &max));
  EXPECT_EQ(50000000u, max);
  // Compatible: the configured speed within both the module's speed and what the port allows.
  EXPECT_EQ(1, ops(0, 6).speed_compatible(kKey0, 6, 100000000, 50000000));
  // The third argument is the module's speed and the fourth the configured one. Port 6 is limited
  // to 50000000, so 50000000 on a 100000000 module passes, 100000000 fails at the port's limit,
  // and 50000000 on a 25000000 module fails at the module.
  EXPECT_EQ(0, ops(0, 6).speed_compatible(kKey0, 6, 100000000, 100000000));
  EXPECT_EQ(0, ops(0, 6).speed_compatible(kKey0, 6, 25000000, 50000000));
}

TEST_F(CardOps, KeysAndPortsOutsideTheCardAreRefused) {
  // One port's table serves every row, which shows that the refusal comes from the key and port
  // arguments and not from the table the pointer was taken from.
  const auto &o = ops(0, 0);
  uint32_t speed = 0;
  struct Case {
    optics_pd_ctrl_id key;
    uint32_t port;
  } bad[] = {
      {OPTICS_PD_KEY(0, 4), 0},   // another slot
      {OPTICS_PD_KEY(2, kSlot), 0},  // controller not on the card
      {OPTICS_PD_KEY(16, kSlot), 0},
      {OPTICS_PD_KEY(0xffffffffu, kSlot), 0},
      {kKey0, 8},    // beyond the controller's ports
      {kKey1, 3},    // below controller 1's first port
      {kKey0, 104},
      {kKey0, 0xffffffffu},
  };
  for (const auto &b : bad) {
    EXPECT_EQ(22, o.optics_speed(b.key, b.port, &speed)) << std::hex << b.key << " " << b.port;
    EXPECT_EQ(22, o.optics_oir_init(b.key, b.port, nullptr));
    // Yes/no operations answer "no" for a port that is not there.
    uint8_t flag = 7;
    EXPECT_EQ(22, o.is_breakout_cfg_spprtd(b.key, b.port, &flag));
    EXPECT_EQ(0, o.speed_compatible(b.key, b.port, 100000000, 1));
    float r[OPTICS_PD_HW_READINGS];
    EXPECT_EQ(22, o.optics_hw_status_read(b.key, b.port, r));
    uint64_t bm[3];
    // The presence bitmap belongs to a controller and is not asked by port. Rows with a non-zero
    // port carry a key that is good by itself, so only the rows with port 0, whose key is wrong,
    // can expect a refusal here.
    if (b.port == 0) {
      EXPECT_EQ(22, out_->ctrl[0].ops.presence_get(b.key, 0, bm));
    }
    EXPECT_EQ(0, out_->card_ops.speed_supported(b.key, b.port, 100000000, kSlot));
    uint32_t reason = 0;
    EXPECT_EQ(0, out_->card_ops.verify_breakout(b.key, b.port, 1, "4x25", &reason, 0, 0));
    EXPECT_EQ(2u, reason);  // the first check refuses through its reason alone
    // Cleared between the two checks so the second one must write its own reason. For the same bad
    // port the first check answers 0 with reason 2, the second answers 1 with reason 1.
    reason = 0;
    EXPECT_EQ(1, out_->card_ops.verify_breakout_v2(b.key, b.port, 1, "4x25", &reason, 0, 0));
    EXPECT_EQ(1u, reason);
    EXPECT_EQ(22, out_->card_ops.breakout_apply(b.key, b.port, 5));
  }
  // Null outputs are bad input too, never a crash.
  EXPECT_EQ(22, o.optics_speed(kKey0, 0, nullptr));
  EXPECT_EQ(22, o.optics_type(kKey0, 0, nullptr, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(22, o.optics_hw_info(kKey0, 0, nullptr, nullptr, 0));
  EXPECT_EQ(22, o.optics_module_reg_read(kKey0, 0, 0, 0, 1, nullptr, 0));
  EXPECT_EQ(22, o.optics_dom_read(kKey0, 0, nullptr, 0, 16, 0));
  uint8_t big[16];
  // The length must be refused before anything is copied: the array has 16 bytes, and a copy of
  // one byte more than the whole DOM area would run far past it.
  EXPECT_EQ(22, o.optics_dom_read(kKey0, 0, big, 0, OPTICS_PD_DOM_SIZE + 1, 0));
  EXPECT_EQ(22, out_->ctrl[0].ops.presence_get(kKey0, 0, nullptr));
  // The PHY index argument is checked against the controller's own count, so index 2 is refused on
  // a controller with `phys=2` even though the pointer came from a valid PHY's table.
  EXPECT_EQ(22, out_->ctrl[0].phy[0].optics_phy_init(kKey0, 2));  // the controller has 2 PHYs
}

TEST_F(CardOps, PresenceBitmapsAndTheirCheck) {
  // All three words start as ones, so the zeros expected in words 1 and 2 show that the operation
  // writes the whole bitmap and not just the word that holds its ports.
  uint64_t bm[3] = {~0ull, ~0ull, ~0ull};
  ASSERT_EQ(0, out_->ctrl[0].ops.presence_get(kKey0, 0, bm));
  EXPECT_EQ(0x7ull, bm[0]);
  EXPECT_EQ(0ull, bm[1]);
  EXPECT_EQ(0ull, bm[2]);
  ASSERT_EQ(0, out_->ctrl[1].ops.presence_get(kKey1, 0, bm));
  // Bits are numbered by the card's port number. Controller 1 starts at port 4, so its first port
  // is bit 4 and not bit 0.
  EXPECT_EQ(1ull << 4, bm[0]);

  // Port p is bit p % 64 of word p / 64. Word 0 has ports 0 and 63, word 1 has port 64 (bit 0) and
  // port 103 (bit 39), word 2 has port 191 (bit 63). Three words end at port 191, so 192 is
  // refused and the output keeps its 7. The check reads only the words it is given, so ports
  // beyond the controller's eight are accepted.
  const uint64_t words[3] = {1ull | 1ull << 63, 1ull | 1ull << 39, 1ull << 63};
  struct Case {
    uint32_t port;
    int rc;
    uint32_t present;
  } cases[] = {{0, 0, 1},   {1, 0, 0},   {63, 0, 1},  {64, 0, 1},   {65, 0, 0},
               {103, 0, 1}, {128, 0, 0}, {191, 0, 1}, {192, 22, 7}, {0xffffffffu, 22, 7}};
  for (const auto &c : cases) {
    uint32_t present = 7;
    EXPECT_EQ(c.rc, optics_driver_pd_chk_optics_present(kKey0, c.port, &present, words)) << c.port;
    EXPECT_EQ(c.present, present) << c.port;
  }
  uint32_t p;
  EXPECT_EQ(22, optics_driver_pd_chk_optics_present(kKey0, 0, nullptr, words));
  EXPECT_EQ(22, optics_driver_pd_chk_optics_present(kKey0, 0, &p, nullptr));

  // Presence follows the cage: removing sets the bit off, a test module turns it on.
  ASSERT_EQ(0, hostos_card_set_present(0, 0, 0));
  ASSERT_EQ(0, hostos_card_set_present(0, 5, 1));
  ASSERT_EQ(0, out_->ctrl[0].ops.presence_get(kKey0, 0, bm));
  // The word was 0x7. Clearing cage 0 gives 0x6, and the test module in cage 5 adds 0x20, which
  // makes 0x26.
  EXPECT_EQ(0x26ull, bm[0]);
  EXPECT_EQ(22, hostos_card_set_present(0, 104, 1));
  EXPECT_EQ(22, hostos_card_set_present(5, 0, 1));
}

TEST_F(CardOps, ModuleMemoryCarriesTheIdentityStrings) {
  const auto &o = ops(0, 0);
  uint8_t vendor[16];
  // Vendor name at upper page 0 bytes 148-163, space padded; part number at 168.
  ASSERT_EQ(0, o.optics_module_reg_read(kKey0, 0, 148, 0, 16, vendor, 0));
  EXPECT_EQ("ACMEOPT         ", std::string(reinterpret_cast<char *>(vendor), 16));
  uint8_t pn[4];
  ASSERT_EQ(0, o.optics_module_reg_read(kKey0, 0, 168, 0, 4, pn, 0));
  EXPECT_EQ("PN-1", std::string(reinterpret_cast<char *>(pn), 4));
  // The card allocates the EEPROM buffer and the caller frees it. Its offsets are those of a page
  // 0 register read, so the vendor name is at 148 in both.
  uint8_t *buf = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(0, o.optics_read_eeprom(kKey0, 0, &buf, &len, 0));
  ASSERT_EQ(256u, len);
  EXPECT_EQ(0, memcmp(buf + 148, "ACMEOPT", 7));
  free(buf);
  // A write to the user area reads back; an empty cage has no memory.
  const uint8_t v = 0x5a;
  // The arguments after the port are offset, page and count, so this writes one byte at offset 128
  // of page 2. The read below must name the same page to find it.
  ASSERT_EQ(0, o.optics_module_reg_write(kKey0, 0, 128, 2, 1, &v, 0));
  uint8_t back = 0;
  ASSERT_EQ(0, o.optics_module_reg_read(kKey0, 0, 128, 2, 1, &back, 0));
  EXPECT_EQ(0x5a, back);
  EXPECT_EQ(19, ops(0, 3).optics_module_reg_read(kKey0, 3, 0, 0, 1, &back, 0));
  EXPECT_EQ(19, ops(0, 3).optics_read_reg(kKey0, 3, &buf, &len, 0));
}

TEST_F(CardOps, PortStateFollowsTheManagersCalls) {
  const auto &o = ops(0, 0);
  EXPECT_EQ(0, o.optics_admin_state(kKey0, 0, 0, 1, 0, 0, 0, 0));
  EXPECT_EQ(0, o.optics_tx_disable(kKey0, 0, 0, 1, 0xf));
  // Both values of the last argument count as a reset, which makes the 2 expected in the port info
  // further down. The refused reset of the empty cage 3 is a different port's call and adds
  // nothing to port 0.
  EXPECT_EQ(0, o.optics_reset(kKey0, 0, 0));
  EXPECT_EQ(0, o.optics_reset(kKey0, 0, 1));
  EXPECT_EQ(19, ops(0, 3).optics_reset(kKey0, 3, 0));
  EXPECT_EQ(0, o.set_media_type(kKey0, 0, 1));
  EXPECT_EQ(0, o.set_power_mode(kKey0, 0, 1, kSlot));
  EXPECT_EQ(0, o.optics_set_speed(kKey0, 0, 25000000, nullptr));  // changed: re-initialise
  EXPECT_EQ(1, o.optics_set_speed(kKey0, 0, 25000000, nullptr));  // same again
  // The all-ones speed takes the configured speed away: the call counts as a change and answers 0,
  // and the port info below reads 0 where 25000000 stood before.
  EXPECT_EQ(0, o.optics_set_speed(kKey0, 0, 0xffffffffu, nullptr));
  // Breakouts: the hardware's list decides.
  EXPECT_EQ(0, o.optics_port_mode_config(kKey0, 0, 5, nullptr));
  // 9 is not in the port's list 3, 5, 11. The refused value must leave the running breakout alone,
  // so the read that follows still finds 5.
  EXPECT_EQ(22, o.optics_port_mode_config(kKey0, 0, 9, nullptr));
  uint32_t bo = 0;
  EXPECT_EQ(0, o._get_breakout_type(kKey0, 0, &bo));
  EXPECT_EQ(5u, bo);
  EXPECT_EQ(0, out_->card_ops.port_mode_init(kKey0, 0, 1, nullptr));
  // The info is a copy taken at this point. Operations called later in the test do not show in
  // `i`.
  hostos_card_port_info i = info(0, 0);
  EXPECT_EQ(1u, i.admin_state);
  EXPECT_EQ(1u, i.tx_disabled);
  EXPECT_EQ(2u, i.resets);
  EXPECT_EQ(1u, i.media_type);
  EXPECT_EQ(1u, i.power_mode);
  EXPECT_EQ(0u, i.config_speed);
  EXPECT_EQ(5u, i.bo_type);
  EXPECT_EQ(1u, i.port_mode);
  EXPECT_EQ(201u, i.module_type);
  // Status and information blocks are what the test set.
  std::vector<uint8_t> st(OPTICS_PD_HW_STATUS_SIZE, 0xab), a(OPTICS_PD_HW_INFO_SIZE, 1), b(OPTICS_PD_HW_INFO_SIZE, 2);
  // The three blocks are filled with different bytes (0xab, 1 and 2), so a card that mixed up the
  // status and the two information blocks would fail the comparisons below.
  ASSERT_EQ(0, hostos_card_set_port_blocks(0, 0, st.data(), a.data(), b.data()));
  std::vector<uint8_t> st2(OPTICS_PD_HW_STATUS_SIZE), a2(OPTICS_PD_HW_INFO_SIZE), b2(OPTICS_PD_HW_INFO_SIZE);
  ASSERT_EQ(0, o.optics_hw_status_get(kKey0, 0, st2.data(), 0));
  ASSERT_EQ(0, o.optics_hw_info(kKey0, 0, a2.data(), b2.data(), 0));
  EXPECT_EQ(st, st2);
  EXPECT_EQ(a, a2);
  EXPECT_EQ(b, b2);
  EXPECT_EQ(19, ops(0, 3).optics_hw_info(kKey0, 3, a2.data(), b2.data(), 0));
  uint8_t an[16];
  // The sixteen bytes come from the `an=` word of the controller line: its first byte is 01 and
  // its last is 0x10, which is 16.
  ASSERT_EQ(0, o.optics_get_an(kKey0, 0, an));
  EXPECT_EQ(1, an[0]);
  EXPECT_EQ(16, an[15]);
  // Serdes-sharing list: allocated by the card, freed by the caller.
  uint32_t *list = nullptr, count = 9;
  // The list includes the port that was asked: port 6 is described with `serdes=6,7` and gets both
  // numbers back.
  ASSERT_EQ(0, ops(0, 6).optics_serdes_sharing_ports(kKey0, 6, &list, &count));
  ASSERT_EQ(2u, count);
  EXPECT_EQ(6u, list[0]);
  EXPECT_EQ(7u, list[1]);
  free(list);
  // `list` still holds the address just freed and `count` the 2 from before, so the card must
  // write both a zero count and a null pointer. Otherwise a caller would free the same memory
  // twice.
  ASSERT_EQ(0, o.optics_serdes_sharing_ports(kKey0, 0, &list, &count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(nullptr, list);
}

TEST_F(CardOps, CardOperationsAnswerFromTheBreakoutAndModeRules) {
  const auto &co = out_->card_ops;
  // The two speed operations read different lists of the port line: 25000000 is in `speeds=`,
  // while 40000000 is only in `alt_speeds=`, so the first operation refuses it and the second
  // accepts it.
  EXPECT_EQ(1, co.speed_supported(kKey0, 0, 25000000, kSlot));
  EXPECT_EQ(0, co.speed_supported(kKey0, 0, 40000000, kSlot));
  EXPECT_EQ(1, co.speed_supported2(kKey0, 0, 40000000, kSlot));
  EXPECT_EQ(2, co.port_quad(kKey0, 3));
  // Both the port and the mode decide: port 6 lists modes 4 and 7 as deleted, so mode 5 on port 6
  // and mode 4 on port 5 both answer 0.
  EXPECT_EQ(1, co.port_deleted_in_mode(kKey0, 6, 0x10, 4));
  EXPECT_EQ(0, co.port_deleted_in_mode(kKey0, 6, 0x10, 5));
  EXPECT_EQ(0, co.port_deleted_in_mode(kKey0, 5, 0x10, 4));
  EXPECT_EQ(1, co.port_mode_bo_check(kKey0, 0, 0x10, 1));
  EXPECT_EQ(0, co.port_mode_bo_check(kKey0, 0, 0x10, 2));
  // The second check refuses with its answer; the first answers 0 and refuses with its reason alone (2 the
  // hardware, 255 the module), which is all its caller reads.
  struct Case {
    // `present` tells the check whether to ask the module at all. Port 0's hardware takes
    // breakouts 3, 5 and 11 but its module only 5, so "4x10" is refused with `present` 1 and
    // passes with 0. The hardware is checked first: "4x100" reports the hardware's reason although
    // the module does not list it either.
    uint32_t port, present;
    const char *name;
    int rc_v2;
    uint32_t reason_v2;
    uint32_t reason_v1;
  } cases[] = {
      {0, 1, "4x25", 0, 0, 0},        // hardware and module accept it
      {0, 1, "4x10", 1, 255, 255},    // hardware yes, module no
      {0, 0, "4x10", 0, 0, 0},        // no module asked about
      {0, 1, "4x100", 1, 1, 2},       // hardware refuses
      {3, 1, "4x10", 0, 0, 0},        // empty cage: only the hardware decides
      {0, 1, "9x9", 1, 1, 2},         // not a breakout name
      {0, 1, nullptr, 1, 1, 2},
  };
  ASSERT_NE(nullptr, co.verify_breakout);
  ASSERT_NE(nullptr, co.verify_breakout_v2);
  for (const auto &c : cases) {
    const char *label = c.name ? c.name : "null";
    // Starts at a value no row expects, so an accepted breakout must write its reason 0 and not
    // just leave the variable alone.
    uint32_t reason = 77;
    EXPECT_EQ(c.rc_v2, co.verify_breakout_v2(kKey0, c.port, c.present, c.name, &reason, 0, 0)) << label;
    EXPECT_EQ(c.reason_v2, reason) << label;
    reason = 77;
    EXPECT_EQ(0, co.verify_breakout(kKey0, c.port, c.present, c.name, &reason, 0, 0)) << label;
    EXPECT_EQ(c.reason_v1, reason) << label;
  }
  EXPECT_EQ(0, co.breakout_apply(kKey0, 2, 11));
  EXPECT_EQ(11u, info(0, 2).bo_type);
  EXPECT_EQ(0, out_->switchover(0, 0));
  // The switchover callback sits outside the card's operation block but is logged as card
  // operation 25. The two -1 arguments match calls of any controller and port.
  EXPECT_EQ(1u, hostos_card_log_count(HOSTOS_CARD_CARD_OP, 25, -1, -1));
}

// The twenty readings come from bytes 140..219 of the port's status record; the breakout check answers through
// its flag for the breakout the port runs; the quad-speed operation exists only when a port line gives one.
TEST_F(CardOps, ReadingsBreakoutFlagAndQuadSpeed) {
  std::vector<uint8_t> st(OPTICS_PD_HW_STATUS_SIZE, 0xee);
  float want[OPTICS_PD_HW_READINGS];
  for (int i = 0; i < OPTICS_PD_HW_READINGS; ++i) want[i] = 1.5f * static_cast<float>(i) - 4.0f;
  // Twenty floats of four bytes fill 140 to 219. The values run from -4.0 to 24.5 in steps of 1.5,
  // which a float holds exactly, so the result can be compared byte for byte.
  memcpy(st.data() + 140, want, sizeof want);
  ASSERT_EQ(0, hostos_card_set_port_blocks(0, 0, st.data(), nullptr, nullptr));
  float r[OPTICS_PD_HW_READINGS];
  ASSERT_EQ(0, ops(0, 0).optics_hw_status_read(kKey0, 0, r));
  EXPECT_EQ(0, memcmp(want, r, sizeof r));
  // Filled with a pattern first, so the zeros expected from port 2 must come from the card and
  // cannot be left over from port 0's readings.
  memset(r, 0x55, sizeof r);
  ASSERT_EQ(0, ops(0, 2).optics_hw_status_read(kKey0, 2, r));  // nothing set: zeros
  for (float v : r) EXPECT_EQ(0.0f, v);
  EXPECT_EQ(19, ops(0, 3).optics_hw_status_read(kKey0, 3, r));  // empty cage
  EXPECT_EQ(22, ops(0, 0).optics_hw_status_read(kKey0, 0, nullptr));

  // Port 0's module accepts breakout 5 only.
  uint8_t flag = 9;
  ASSERT_EQ(0, ops(0, 0).is_breakout_cfg_spprtd(kKey0, 0, &flag));
  EXPECT_EQ(0, flag) << "no breakout applied yet";
  ASSERT_EQ(0, ops(0, 0).optics_port_mode_config(kKey0, 0, 5, nullptr));
  ASSERT_EQ(0, ops(0, 0).is_breakout_cfg_spprtd(kKey0, 0, &flag));
  EXPECT_EQ(1, flag);
  // Breakout 3 shows that the flag is the module's answer: the hardware lists 3 and applies it,
  // but the module lists only 5, so the flag falls back to 0.
  ASSERT_EQ(0, ops(0, 0).optics_port_mode_config(kKey0, 0, 3, nullptr));
  ASSERT_EQ(0, ops(0, 0).is_breakout_cfg_spprtd(kKey0, 0, &flag));
  EXPECT_EQ(0, flag);
  EXPECT_EQ(19, ops(0, 3).is_breakout_cfg_spprtd(kKey0, 3, &flag));
  EXPECT_EQ(22, ops(0, 0).is_breakout_cfg_spprtd(kKey0, 0, nullptr));

  EXPECT_EQ(nullptr, out_->card_op24) << "no port line gives a quad speed";
  const char text[] = "card slot=3\nctrl 0 start=0 ports=4\nport 0 0-3 speed=100000000 quad=1\n"
                      "port 0 1 quad_speed=50000000\n";
  use_card(text);
  optics_pd_any_fn slots[25] = {};
  // Operation n stands at index n - 1 of a slot table, so operation 24 goes to index 23. The
  // accessor picks it from there with its proper type.
  slots[23] = out_->card_op24;
  auto quad_speed = optics_pd_card_op_quad_speed(slots);
  ASSERT_NE(nullptr, quad_speed);
  EXPECT_EQ(out_->card_op24, optics_pd_card_op(out_.get(), 24));
  uint32_t speed = 0;
  EXPECT_EQ(0, quad_speed(kKey0, 1, &speed));
  EXPECT_EQ(50000000u, speed);
  // A port on the card without the word answers 95, while port 9, outside the controller's four
  // ports, answers 22. A caller can tell "nothing described" from "bad port".
  EXPECT_EQ(95, quad_speed(kKey0, 2, &speed)) << "a port without a quad speed";
  EXPECT_EQ(22, quad_speed(kKey0, 9, &speed));
  ASSERT_EQ(0, hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_CARD_OP, 24), HOSTOS_CARD_KEY(0, 1), 5, 0, 1));
  EXPECT_EQ(5, quad_speed(kKey0, 1, &speed));
  // The log is counted by port, so only the one call for port 2 matches. The calls for ports 1 and
  // 9, and the failure injected on port 1, are not in this count.
  EXPECT_EQ(1u, hostos_card_log_count(HOSTOS_CARD_CARD_OP, 24, 0, 2));
  // The request acts on the next start-up only, so the pointer already in `out_` stays usable
  // until `reinit` rebuilds the record.
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_CARD_OP, 24, -1, -1));
  reinit();
  EXPECT_EQ(nullptr, out_->card_op24);
}

// What card operation 27 answers on controller 0: a row per port and query kind.
struct CapRow {
  uint8_t port;
  uint32_t kind, answer, speed;
};
// Asks controller 0 for each row's port and query kind. The fatal assertion ends this helper and
// not the calling test, so the rows after a refused query go unchecked.
void expect_caps(optics_pd_port_cap_get_fn cap_get, std::initializer_list<CapRow> rows) {
  for (const CapRow &r : rows) {
    SCOPED_TRACE("port " + std::to_string(r.port) + " kind " + std::to_string(r.kind));
    // Answer and speed start at 99, which no row expects, so a row that wants 0, 0 proves that the
    // card wrote both. Only the kind is input.
    optics_pd_port_cap cap{99, 99, r.kind};
    ASSERT_EQ(0, cap_get(kKey0, r.port, &cap));
    EXPECT_EQ(r.answer, cap.answer);
    EXPECT_EQ(r.speed, cap.speed);
  }
}

TEST_F(CardOps, PortSpeedAndCapabilityOperationsAnswerFromTheDescription) {
  EXPECT_EQ(nullptr, out_->card_op26) << "no port line gives a running speed";
  EXPECT_EQ(nullptr, out_->card_op27) << "no port line gives a capability";
  const char text[] = "card slot=3\nctrl 0 start=0 ports=4 pd_hw_type=0x22 pi_hw_type=0x11\n"
                      "port 0 0-3 speed=100000000 run_speed=100000000 cap9=1,100000000\n"
                      "port 0 2 run_speed=400000000 cap3=7,25000000 cap5=0,50000000 cap9=0,0\n";
  use_card(text);
  // The two hardware type words of the controller line reach the record separately: `pd_hw_type`
  // as `ctrl_word` and `pi_hw_type` as `ctrl_word2`. The different values 0x22 and 0x11 would show
  // a swap.
  EXPECT_EQ(0x22u, out_->ctrl[0].ctrl_word);
  EXPECT_EQ(0x11u, out_->ctrl[0].ctrl_word2);
  auto speed_get = reinterpret_cast<optics_pd_port_speed_get_fn>(optics_pd_card_op(out_.get(), 26));
  auto cap_get = reinterpret_cast<optics_pd_port_cap_get_fn>(optics_pd_card_op(out_.get(), 27));
  ASSERT_NE(nullptr, speed_get);
  ASSERT_NE(nullptr, cap_get);
  EXPECT_EQ(100000000u, speed_get(kKey0, 1));
  EXPECT_EQ(400000000u, speed_get(kKey0, 2));
  // This operation returns the speed itself and so has no place for an error code. A bad port, a
  // bad controller and an injected failure all come back as 0, and a caller must read 0 as "not
  // known".
  EXPECT_EQ(0u, speed_get(kKey0, 9)) << "not on the card";
  EXPECT_EQ(0u, speed_get(kKey1, 0)) << "no such controller";
  // Port 1 has only the range line's kind 9, so its kind 3 answers 0, 0. On port 2 the later line
  // wins: `cap9=0,0` replaces the 1,100000000 given for ports 0 to 3. Kind 4 is described nowhere
  // and still succeeds with zeros.
  expect_caps(cap_get, {{1, 9, 1, 100000000}, {1, 3, 0, 0},        {2, 3, 7, 25000000},
                        {2, 5, 0, 50000000},  {2, 9, 0, 0},        {2, 4, 0, 0}});
  optics_pd_port_cap cap{0, 0, 9};
  EXPECT_EQ(22, cap_get(kKey0, 9, &cap));
  EXPECT_EQ(22, cap_get(kKey0, 1, nullptr));
  ASSERT_EQ(0, hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_CARD_OP, 26), HOSTOS_CARD_KEY(0, 1), 5, 0, 1));
  EXPECT_EQ(0u, speed_get(kKey0, 1)) << "a failing call knows no speed";
  EXPECT_EQ(100000000u, speed_get(kKey0, 1));
  const char one[] = "card slot=3\nctrl 0 start=0 ports=4\nport 0 0 cap9=1\n";
  char err[128];
  EXPECT_EQ(22, hostos_card_check_text(one, strlen(one), err, sizeof err));
  EXPECT_NE(nullptr, strstr(err, "cap9 takes answer,speed")) << err;
  // Slots are nulled one by one: after the next start-up operation 27 is gone while operation 26,
  // described by the same port lines, remains.
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_CARD_OP, 27, -1, -1));
  reinit();
  EXPECT_EQ(nullptr, out_->card_op27);
  EXPECT_NE(nullptr, out_->card_op26);
}

// Card operation 27 reads a query kind's answer and speed from the attribute store by the kind's row: the words
// the description loaded are readable by name, a word set through the test control is the answer from then on,
// and a kind without a row answers 0, 0.
TEST_F(CardOps, CapabilityAnswersComeFromTheAttributeStoreByQueryKind) {
  use_card("card slot=3\nctrl 0 start=0 ports=4\nport 0 0-3 speed=100000000\n"
           "port 0 2 cap3=7,25000000 cap5=0,50000000 cap9=1,100000000\n");
  auto cap_get = reinterpret_cast<optics_pd_port_cap_get_fn>(optics_pd_card_op(out_.get(), 27));
  ASSERT_NE(nullptr, cap_get);
  uint32_t word = 0;
  ASSERT_EQ(0, hostos_card_attr_get(0, 2, "cap_answer", 0, &word));
  EXPECT_EQ(7u, word) << "kind 3's answer is the first word";
  ASSERT_EQ(0, hostos_card_attr_get(0, 2, "cap_speed", 2, &word));
  EXPECT_EQ(100000000u, word) << "kind 9's speed is the third word";
  // The store counts words by row and not by query kind: kinds 3, 5 and 9 are indexes 0, 1 and 2.
  // Index 1 therefore changes kind 5's answer from 0 to 4 and its speed from 50000000 to 40000000,
  // and index 3 is refused.
  ASSERT_EQ(0, hostos_card_attr_set(0, 2, "cap_answer", 1, 4));
  ASSERT_EQ(0, hostos_card_attr_set(0, 2, "cap_speed", 1, 40000000));
  // Port 1 has no capability words in the description. Setting only its answer for kind 9 leaves
  // the speed at 0, which is the row 1, 9, 2, 0 below.
  ASSERT_EQ(0, hostos_card_attr_set(0, 1, "cap_answer", 2, 2));
  EXPECT_EQ(CERR_POSIX_EINVAL, hostos_card_attr_set(0, 1, "cap_answer", 3, 1)) << "three query kinds";
  expect_caps(cap_get, {{2, 3, 7, 25000000}, {2, 5, 4, 40000000}, {2, 9, 1, 100000000},
                        {1, 9, 2, 0},        {2, 4, 0, 0},        {2, 0, 0, 0}});
  reinit();
  // The function pointer is a copy from the record before the restart, so it is fetched from the
  // rebuilt record again before use.
  cap_get = reinterpret_cast<optics_pd_port_cap_get_fn>(optics_pd_card_op(out_.get(), 27));
  ASSERT_NE(nullptr, cap_get);
  optics_pd_port_cap cap{0, 0, 5};
  ASSERT_EQ(0, cap_get(kKey0, 2, &cap));
  EXPECT_EQ(0u, cap.answer) << "a start-up reloads the description's words";
  EXPECT_EQ(50000000u, cap.speed);
}

TEST_F(CardOps, SpeedLimitLaneByteAndReinitSpeedsAnswerFromThePortLine) {
  const char text[] = "card slot=3\nctrl 0 start=0 ports=4\nport 0 0-3 speed=100000000\n"
                      "port 0 1 speed_hw_limited=1 lane_attr=0x5a reinit_speeds=40000000,4294967295\n";
  use_card(text);
  // The accessors take the port's operations as a flat table of untyped slots, so the named struct
  // is passed as an array of function pointers.
  const auto *slots = reinterpret_cast<const optics_pd_any_fn *>(&ops(0, 1));
  auto limited = optics_pd_port_op_speed_hw_limited(slots);
  auto lane = optics_pd_port_op_lane_attr(slots);
  auto set_speed = optics_pd_port_op_set_speed(slots);
  ASSERT_NE(nullptr, limited);
  ASSERT_NE(nullptr, lane);
  EXPECT_EQ(1, limited(kKey0, 1));
  EXPECT_EQ(0, limited(kKey0, 2));
  EXPECT_EQ(0, limited(kKey0, 9)) << "off the card: no limit";
  uint8_t byte = 0;
  EXPECT_EQ(0, lane(kKey0, 1, &byte));
  EXPECT_EQ(0x5a, byte);
  // A refused lane byte must leave the caller's value alone, since the caller then falls back to
  // its own default. The 7 is still there after the call for port 2.
  byte = 7;
  EXPECT_EQ(OPTICS_PD_NOT_SUPPORTED, lane(kKey0, 2, &byte)) << "no lane byte described: use the default";
  EXPECT_EQ(7, byte);
  EXPECT_EQ(22, lane(kKey0, 1, nullptr));
  // The rows must run in this order, because the card remembers each port's speed. Port 1 names
  // its re-initialising speeds: 40000000 answers 0, 100000000 answers 1 although it is a change,
  // and 4294967295 is 0xFFFFFFFF and answers 0. Port 2 has no list, so its first 40000000 answers
  // 0 and the repeat 1.
  struct Row {
    uint8_t port;
    uint32_t speed;
    int want;
  } rows[] = {{1, 40000000, 0}, {1, 100000000, 1}, {1, 0xFFFFFFFFu, 0},
              {2, 40000000, 0}, {2, 40000000, 1},  {2, 0xFFFFFFFFu, 0}};  // port 2: any change re-initialises
  for (const Row &r : rows)
    EXPECT_EQ(r.want, set_speed(kKey0, r.port, r.speed, nullptr)) << (int)r.port << " " << r.speed;
  ASSERT_EQ(0, hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_SPEED_HW_LIMITED),
                                    HOSTOS_CARD_KEY(0, 2), 5, 0, 1));
  // The operation normally answers 0 or 1, but an injected value is handed through unchanged, so a
  // test can give the caller an answer outside that pair.
  EXPECT_EQ(5, limited(kKey0, 2)) << "an injected answer stands";
  EXPECT_EQ(2u, hostos_card_log_count(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_SPEED_HW_LIMITED, 0, 2));
  const char bad[] = "card slot=3\nctrl 0 start=0 ports=4\nport 0 0 speed_hw_limited=2\n";
  char err[128];
  EXPECT_EQ(22, hostos_card_check_text(bad, strlen(bad), err, sizeof err));
}

TEST_F(CardOps, SkipMirrorExistsOnlyWithItsWordAndAnswersPerPort) {
  EXPECT_EQ(nullptr, out_->card_ops.card_op5) << "no port line gives skip_mirror=";
  const char text[] = "card slot=3\nctrl 0 start=0 ports=4\nport 0 0-3 speed=100000000\nport 0 1 skip_mirror=1\n";
  use_card(text);
  auto skip = reinterpret_cast<optics_pd_skip_mirror_port_fn>(out_->card_ops.card_op5);
  ASSERT_NE(nullptr, skip);
  EXPECT_EQ(1, skip(0x10, kKey0, 1));
  EXPECT_EQ(0, skip(0x10, kKey0, 2));
  EXPECT_EQ(0, skip(0x10, kKey0, 9)) << "off the card";
  // All three calls are in the log, including the one for port 9, which is not on the card.
  EXPECT_EQ(3u, hostos_card_log_count(HOSTOS_CARD_CARD_OP, 5, -1, -1));
}

// The card operations that answer one word of the port read it from the attribute store by its row: a word set
// through the test control is their answer, and an unset quad speed is "not supported".
TEST_F(CardOps, CardOperationsOfOneWordAnswerFromTheAttributeStore) {
  use_card("card slot=3\nctrl 0 start=0 ports=4\nport 0 0-3 speed=100000000\n"
           "port 0 1 skip_mirror=1 twox=1 twox_mode=0 quad_speed=50000000 run_speed=100000000\n");
  auto skip = reinterpret_cast<optics_pd_skip_mirror_port_fn>(out_->card_ops.card_op5);
  auto twox = reinterpret_cast<optics_pd_2x_handling_needed_fn>(out_->card_ops.card_op19);
  auto quad = reinterpret_cast<optics_pd_quad_speed_fn>(out_->card_op24);
  auto run = reinterpret_cast<optics_pd_port_speed_get_fn>(out_->card_op26);
  ASSERT_TRUE(skip != nullptr && twox != nullptr && quad != nullptr && run != nullptr);
  uint32_t speed = 0;
  EXPECT_EQ(1, skip(0x10, kKey0, 1));
  // The last argument chooses the word: 0 answers from `twox`, 1 from `twox_mode`. The description
  // sets them to 1 and 0, and the rows below swap them, so an operation that read the wrong word
  // would fail either before or after.
  EXPECT_EQ(1, twox(kKey0, 1, 0, 0));
  EXPECT_EQ(0, twox(kKey0, 1, 0, 1));
  ASSERT_EQ(0, quad(kKey0, 1, &speed));
  EXPECT_EQ(50000000u, speed);
  EXPECT_EQ(100000000u, run(kKey0, 1));
  EXPECT_EQ(OPTICS_PD_NOT_SUPPORTED, quad(kKey0, 2, &speed)) << "no quad speed described for port 2";
  struct Row {
    const char *name;
    uint32_t value;
  } rows[] = {{"skip_mirror", 0}, {"twox", 0}, {"twox_mode", 1}, {"quad_speed", 25000000}, {"run_speed", 40000000}};
  // The words are set without a new start-up. The pointers fetched above must answer with them at
  // once, which shows that the operations look into the store on each call and keep no copy of the
  // description.
  for (const Row &r : rows) ASSERT_EQ(0, hostos_card_attr_set(0, 1, r.name, 0, r.value)) << r.name;
  // Setting the word makes the port supported: the same call for port 2 answered "not supported" a
  // few lines earlier and now gives 10000000.
  ASSERT_EQ(0, hostos_card_attr_set(0, 2, "quad_speed", 0, 10000000));
  EXPECT_EQ(0, skip(0x10, kKey0, 1));
  EXPECT_EQ(0, twox(kKey0, 1, 0, 0));
  EXPECT_EQ(1, twox(kKey0, 1, 0, 1));
  ASSERT_EQ(0, quad(kKey0, 1, &speed));
  EXPECT_EQ(25000000u, speed);
  ASSERT_EQ(0, quad(kKey0, 2, &speed));
  EXPECT_EQ(10000000u, speed);
  EXPECT_EQ(40000000u, run(kKey0, 1));
}

TEST_F(CardOps, AnEepromLengthOnThePortLineLengthensItsReads) {
  const char text[] = "card slot=3\nctrl 0 start=0 ports=4\nport 0 0-3 speed=100000000\n"
                      "port 0 1 eeprom_len=10000\nport 0 2 eeprom_len=100\nmodule 0 0-2 type=17\n";
  use_card(text);
  // A read is 256 bytes unless the port line asks for more. Port 1 gets its 10000, port 2's 100
  // would cut into the identity bytes and is ignored, and port 0 has no length at all.
  struct Row {
    uint32_t port;
    uint32_t want_len;
  } rows[] = {{0, 256}, {1, 10000}, {2, 256}};  // a length below the identity bytes changes nothing
  for (const Row &r : rows) {
    SCOPED_TRACE(r.port);
    uint8_t *buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0, ops(0, r.port).optics_read_eeprom(kKey0, r.port, &buf, &len, 0));
    EXPECT_EQ(r.want_len, len);
    uint8_t id[256];
    ASSERT_EQ(0, ops(0, r.port).optics_module_reg_read(kKey0, r.port, 0, 0, 128, id, 0));
    EXPECT_EQ(0, memcmp(buf, id, 128)) << "the identity bytes come first";
    if (len > 256) {
      // Beyond the first 256 bytes the two bytes checked equal the low byte of their offset: 256
      // is 0x100 and gives 0x00, 9999 is 0x270f and gives 0x0f. The check at 9999 also touches the
      // last byte of the buffer.
      EXPECT_EQ(0x00, buf[256]);
      EXPECT_EQ(0x0f, buf[9999]);
    }
    free(buf);
  }
  const char too_long[] = "card slot=3\nctrl 0 start=0 ports=4\nport 0 0 eeprom_len=65537\n";
  char err[128];
  EXPECT_EQ(22, hostos_card_check_text(too_long, strlen(too_long), err, sizeof err));
}

TEST_F(CardOps, CardOperationsByTheirNumber) {
  const auto &co = out_->card_ops;
  // `n` is the operation's number, which differs from its place in the struct. Numbers 0 and 28
  // lie just outside the range 1 to 27 and must give null.
  struct Case {
    unsigned n;
    optics_pd_any_fn want;
  } cases[] = {
      {1, reinterpret_cast<optics_pd_any_fn>(co.speed_supported)},
      {3, reinterpret_cast<optics_pd_any_fn>(co.speed_supported2)},
      {4, reinterpret_cast<optics_pd_any_fn>(co.port_quad)},
      {12, reinterpret_cast<optics_pd_any_fn>(co.port_deleted_in_mode)},
      {17, reinterpret_cast<optics_pd_any_fn>(co.port_mode_bo_check)},
      {20, reinterpret_cast<optics_pd_any_fn>(co.verify_breakout)},
      {21, reinterpret_cast<optics_pd_any_fn>(co.verify_breakout_v2)},
      {22, reinterpret_cast<optics_pd_any_fn>(co.breakout_apply)},
      {23, reinterpret_cast<optics_pd_any_fn>(co.port_mode_init)},
      {25, reinterpret_cast<optics_pd_any_fn>(out_->switchover)},
      {0, nullptr},
      {28, nullptr},
  };
  for (const auto &c : cases) EXPECT_EQ(c.want, optics_pd_card_op(out_.get(), c.n)) << c.n;
  for (const auto &c : cases) {
    // Comparing alone would also pass if both sides were null, so the numbers inside the range are
    // checked for a real pointer as well. 0 and 28 are left out because null is right for them.
    if (c.n >= 1 && c.n <= 27) {
      EXPECT_NE(nullptr, c.want) << c.n;  // this card offers every named one
    }
  }
  // Every block position is reached by exactly one number; marks in a scratch record show which.
  auto mark = std::make_unique<optics_pd_init_output>();
  memset(mark.get(), 0, sizeof *mark);
  // The marks are plain numbers written over the pointer slots. They are only compared and must
  // never be called, so a scratch record takes them and not `out_`.
  auto *slots = reinterpret_cast<uintptr_t *>(&mark->card_ops);
  for (uintptr_t i = 0; i < 23; ++i) slots[i] = 0x1000 + i;
  // Entry i is the number of the operation at position i of the block: position 0 is operation 20
  // and position 2 is operation 1. The table holds each number from 1 to 23 once. Operations 24 to
  // 27 are not in it because they lie outside the block in the output record.
  const int block_order[23] = {20, 21, 1, 2, 3, 22, 4, 5, 6, 7, 8, 9, 23, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  for (uintptr_t i = 0; i < 23; ++i)
    EXPECT_EQ(0x1000 + i, reinterpret_cast<uintptr_t>(optics_pd_card_op(mark.get(), block_order[i]))) << i;
  EXPECT_EQ(nullptr, optics_pd_card_op(nullptr, 1));
}

// The attribute store is where the operations keep and find a port's words: a word set through its test control
// is what the operation answers, and what an operation leaves is what the store holds.
TEST_F(CardOps, TheAttributeStoreIsWhereTheOperationsReadAndWrite) {
  use_card("card slot=3\nctrl 0 start=0 ports=4 phys=1\nport 0 0-3 speed=100000000 bo=5 mode=2 led_state=4\n"
           "module 0 0 type=201 speed=100000000 name=SR4\n");
  const auto &o = ops(0, 1);
  const auto &c0 = out_->ctrl[0].ops;
  uint32_t w = 0;
  // Read back by the operations.
  ASSERT_EQ(0, hostos_card_attr_set(0, 1, "breakout", 0, 9));
  ASSERT_EQ(0, o._get_breakout_type(kKey0, 1, &w));
  EXPECT_EQ(9u, w);
  ASSERT_EQ(0, hostos_card_attr_set(0, 1, "synce_a", 0, 0x12));
  ASSERT_EQ(0, hostos_card_attr_set(0, 1, "synce_b", 0, 0x34));
  uint8_t a = 0, b = 0;
  // The two bytes come back singly and also packed in the third output: 0x12 in bits 8 to 15 and
  // 0x34 in bits 0 to 7 of 0x5e001234.
  ASSERT_EQ(0, o.optics_get_synce(kKey0, 1, &a, &b, &w));
  EXPECT_EQ(0x12, a);
  EXPECT_EQ(0x34, b);
  EXPECT_EQ(0x5e001234u, w);
  ASSERT_EQ(0, hostos_card_attr_set(0, 1, "led", 0, 6));
  // The operation is there because this description has a `led_state` word. The fixture's usual
  // card has none and leaves the slot null, so the pointer is checked before the call.
  ASSERT_NE(nullptr, c0.led_state_get);
  ASSERT_EQ(0, c0.led_state_get(kKey0, 1, &w));
  EXPECT_EQ(6u, w);
  ASSERT_EQ(0, hostos_card_attr_set(0, 1, "lane_fec", 7, 3));
  uint8_t scratch[24];
  ASSERT_EQ(0, o.optics_lane_fec(kKey0, 1, 7, &w, scratch));
  EXPECT_EQ(3u, w);
  ASSERT_EQ(0, hostos_card_attr_set(0, 1, "config_speed", 0, 25000000));
  // The store alone was told 25000000, and the operation finds its request already in place and
  // answers 1. It compares with the stored word and not with its own last call.
  EXPECT_EQ(1, o.optics_set_speed(kKey0, 1, 25000000, nullptr));  // unchanged: no re-initialisation
  ASSERT_EQ(0, hostos_card_attr_set(0, 1, "default_speed", 0, 40000000));
  ASSERT_EQ(0, o.get_default_speed(kKey0, 1, &w));
  EXPECT_EQ(40000000u, w);
  const hostos_card_port_info i = info(0, 1);
  EXPECT_EQ(9u, i.bo_type);
  EXPECT_EQ(6u, i.led);
  EXPECT_EQ(3u, i.lane_fec[7]);

  // Left by the operations.
  ASSERT_EQ(0, o._set_phy_mode(kKey0, 1, HOSTOS_CARD_SUBPORTS - 1, 0, 77));
  // The last valid subport index is used, so the write and the read both reach the end of the row.
  // One index further is among the refused requests below.
  ASSERT_EQ(0, hostos_card_attr_get(0, 1, "phy_mode", HOSTOS_CARD_SUBPORTS - 1, &w));
  EXPECT_EQ(77u, w);
  ASSERT_EQ(0, out_->card_ops.set_port_mode(kKey0, 1, 8));
  ASSERT_EQ(0, hostos_card_attr_get(0, 1, "port_mode", 0, &w));
  EXPECT_EQ(8u, w);
  // The LED setter takes the slot and not a controller key. The value still lands in controller
  // 0's word for port 2.
  ASSERT_EQ(0, c0.set_led_status(kSlot, 2, 5));
  ASSERT_EQ(0, hostos_card_attr_get(0, 2, "led", 0, &w));
  EXPECT_EQ(5u, w);

  // A board insertion reloads the description's words and keeps the port state; a fresh start-up resets both.
  optics_pd_init_input in{};
  // The two kinds of start-up treat the store differently. This one brings the default speed back
  // from 40000000 to the described 100000000 but keeps breakout 9. The full one in `reinit` also
  // returns the breakout to 5, the LED to 4 and the port mode to 2.
  ASSERT_EQ(0, optics_driver_controller_pd_init(&in, out_.get()));
  ASSERT_EQ(0, o.get_default_speed(kKey0, 1, &w));
  EXPECT_EQ(100000000u, w);
  ASSERT_EQ(0, o._get_breakout_type(kKey0, 1, &w));
  EXPECT_EQ(9u, w);
  reinit();
  ASSERT_EQ(0, ops(0, 1)._get_breakout_type(kKey0, 1, &w));
  EXPECT_EQ(5u, w);
  ASSERT_EQ(0, out_->ctrl[0].ops.led_state_get(kKey0, 1, &w));
  EXPECT_EQ(4u, w);
  EXPECT_EQ(2u, info(0, 1).port_mode);
  EXPECT_EQ(-1, hostos_card_laser_state(0, 1));  // unset: no record carried one

  // Words off the records, and an unset one.
  struct Bad {
    // Each row breaks one thing: an unknown or null name, an index one past the end of its word,
    // or a port or controller one past the maximum. Reading and writing must refuse the same
    // requests.
    uint32_t ctrl, port;
    const char *name;
    uint32_t index;
  } bad[] = {{0, 1, "no_such_word", 0},   {0, 1, nullptr, 0},
             {0, 1, "breakout", 1},       {0, 1, "phy_mode", HOSTOS_CARD_SUBPORTS},
             {0, 1, "lane_fec", HOSTOS_CARD_LANES}, {0, OPTICS_PD_MAX_PORTS, "breakout", 0},
             {OPTICS_PD_MAX_CTRLS, 1, "breakout", 0}};
  for (const Bad &c : bad) {
    EXPECT_EQ(CERR_POSIX_EINVAL, hostos_card_attr_set(c.ctrl, c.port, c.name, c.index, 1)) << c.index;
    EXPECT_EQ(CERR_POSIX_EINVAL, hostos_card_attr_get(c.ctrl, c.port, c.name, c.index, &w)) << c.index;
  }
  EXPECT_EQ(CERR_POSIX_EINVAL, hostos_card_attr_get(0, 1, "breakout", 0, nullptr));
  w = 9;
  // A word that exists but was never given is not an error of the request: the read answers -1,
  // not EINVAL, and writes 0 over the caller's 9.
  EXPECT_EQ(-1, hostos_card_attr_get(0, 1, "lane_attr", 0, &w));
  EXPECT_EQ(0u, w);
  hostos_card_ctl_reset();
  // After the control reset there is no card behind the store, so even a name, port and index that
  // worked before are refused.
  EXPECT_EQ(CERR_POSIX_EINVAL, hostos_card_attr_set(0, 1, "breakout", 0, 1));
}

TEST_F(CardOps, ControllerAndPhyOperations) {
  const auto &c0 = out_->ctrl[0].ops;
  // The second entry is the controller and the third the port number on the card: controller 1's
  // port 6 gives 1 and 6, not an offset from its first port.
  uint32_t loc[3] = {9, 9, 9};
  ASSERT_EQ(0, c0.translate_slot_port(kKey0, 5, loc));
  EXPECT_EQ(0u, loc[1]);
  EXPECT_EQ(5u, loc[2]);
  ASSERT_EQ(0, out_->ctrl[1].ops.port_location_get(kKey1, 6, loc));
  EXPECT_EQ(1u, loc[1]);
  EXPECT_EQ(6u, loc[2]);
  std::vector<uint8_t> shmem(64);
  EXPECT_EQ(0, c0.ctrl_init(kKey0, 0, 3, shmem.data(), 64));
  EXPECT_EQ(0, c0.oir_detect_enable(kKey0, 0));
  EXPECT_EQ(0, c0.event_notif_register(kKey0, 0));
  EXPECT_EQ(0, c0.set_led_status(kSlot, 2, 1));
  EXPECT_EQ(1u, info(0, 2).led);
  EXPECT_EQ(0, c0.ctrl_uninit(kKey0, 0));
  // The fixture's card has no `led_state` word, so the read operation is not offered although
  // setting the LED works. A caller must test this pointer before using it.
  EXPECT_EQ(nullptr, c0.led_state_get);

  const auto &phy = out_->ctrl[0].phy[1];
  const uint32_t vals[2] = {0x11223344, 0x55};
  ASSERT_EQ(0, phy.optics_phy_reg_write(kKey0, 1, 0x10, 1, 2, vals, 0));
  uint32_t got[3] = {};
  // The count is in 32-bit words while the buffer is typed as bytes, so three words need twelve
  // bytes. The two words written are at offsets 0x10 and 0x11 of page 1, and the third, never
  // written, reads 0.
  ASSERT_EQ(0, phy.optics_phy_reg_read(kKey0, 1, 0x10, 1, 3, reinterpret_cast<uint8_t *>(got), 0));
  EXPECT_EQ(0x11223344u, got[0]);
  EXPECT_EQ(0x55u, got[1]);
  EXPECT_EQ(0u, got[2]);
  ASSERT_EQ(0, phy.optics_phy_init(kKey0, 1));
  char dbg[32];
  // The size goes both ways: the buffer's capacity on the way in, the length of the text without
  // its terminator on the way out.
  uint32_t size = sizeof dbg;
  ASSERT_EQ(0, phy.optics_phy_debug(kKey0, 1, nullptr, dbg, &size));
  EXPECT_STREQ("PHY 1: up\n", dbg);
  EXPECT_EQ(strlen(dbg), size);
  uint32_t ports[80], n = 0;
  ASSERT_EQ(0, phy.phy_affected_ports(kSlot, 1, 80, ports, &n));
  ASSERT_EQ(4u, n);
  EXPECT_EQ(4u, ports[0]);
  EXPECT_EQ(7u, ports[3]);
  // A list too long for the caller's array is cut without an error: with room for 2 of the 4 ports
  // the count comes back as 2. A caller cannot tell from the answer that ports were left out.
  ASSERT_EQ(0, phy.phy_affected_ports(kSlot, 1, 2, ports, &n));  // capacity bounds the copy
  EXPECT_EQ(2u, n);
  EXPECT_EQ(22, phy.phy_affected_ports(kSlot, 32, 80, ports, &n));
  EXPECT_EQ(22, phy.phy_affected_ports(kSlot + 1, 1, 80, ports, &n));
}

// Each PHY is a die of the simulated retimer, reached through the PHY library: a 32-bit word at (page, offset) is
// the die's registers 2w (low half) and 2w + 1 (high half), w = page << 16 | offset.
uint32_t low_reg(uint32_t page, uint32_t offset) { return (page << 16 | offset) << 1; }

// Finds the retimer die behind a controller's PHY. A failed lookup is reported but 0 is still
// returned, because a function with a result cannot use the fatal assertions.
uint32_t die_of(uint32_t ctrl, uint32_t phy) {
  uint32_t die = 0;
  EXPECT_EQ(0, hostos_card_retimer_die(ctrl, phy, &die)) << ctrl << "/" << phy;
  return die;
}

TEST_F(CardOps, PhyWordsAreRegisterPairsOfTheirOwnRetimerDie) {
  const uint32_t d00 = die_of(0, 0), d01 = die_of(0, 1), d10 = die_of(1, 0);
  EXPECT_NE(d00, d01);
  EXPECT_NE(d00, d10);
  EXPECT_NE(d01, d10);
  const auto &p01 = out_->ctrl[0].phy[1];
  const uint32_t word = 0x11223344;
  ASSERT_EQ(0, p01.optics_phy_reg_write(kKey0, 1, 0x10, 1, 1, &word, 0));
  // Page 1, offset 0x10 is word 0x10010, so its low half is register 0x20020 and its high half
  // 0x20021. 0x11223344 therefore splits into 0x3344 and 0x1122.
  EXPECT_EQ(0x3344, hostos_retimer_peek(d01, low_reg(1, 0x10)));
  EXPECT_EQ(0x1122, hostos_retimer_peek(d01, low_reg(1, 0x10) + 1));
  EXPECT_EQ(0, hostos_retimer_peek(d00, low_reg(1, 0x10))) << "another PHY's die is untouched";

  // What the die holds is what a read answers, on the die of the PHY asked (controller 1's PHY 0 here).
  hostos_retimer_poke(d10, low_reg(2, 5), 0xbeef);
  hostos_retimer_poke(d10, low_reg(2, 5) + 1, 0x00ad);
  uint32_t got[2] = {9, 9};
  // The read starts one word before the poked one, so a wrong offset would show: offset 4 is still
  // 0, and offset 5 joins 0x00ad above 0xbeef to 0x00adbeef.
  ASSERT_EQ(0, out_->ctrl[1].phy[0].optics_phy_reg_read(kKey1, 0, 4, 2, 2, reinterpret_cast<uint8_t *>(got), 0));
  EXPECT_EQ(0u, got[0]);
  EXPECT_EQ(0x00adbeefu, got[1]);

  // Words past the page's last offset wrap within the page; the last page with register addresses is readable.
  const uint32_t two[2] = {0xaaaa5555, 0x0badcafe};
  // Two words from offset 0xffff: the first takes the last place of page 3 and the second goes to
  // offset 0 of the same page, not to page 4.
  ASSERT_EQ(0, p01.optics_phy_reg_write(kKey0, 1, 0xffff, 3, 2, two, 0));
  EXPECT_EQ(0x5555, hostos_retimer_peek(d01, low_reg(3, 0xffff)));
  EXPECT_EQ(0xcafe, hostos_retimer_peek(d01, low_reg(3, 0)));
  EXPECT_EQ(0x0bad, hostos_retimer_peek(d01, low_reg(3, 0) + 1));
  std::vector<uint32_t> page(256, 1);
  // Page 0x7fff is the last one whose doubled word number still fits 32 bits. The buffer starts as
  // ones, so the zeros must come from the die.
  ASSERT_EQ(0, p01.optics_phy_reg_read(kKey0, 1, 0, 0x7fff, 256, reinterpret_cast<uint8_t *>(page.data()), 0));
  EXPECT_EQ(std::vector<uint32_t>(256, 0), page);
}

TEST_F(CardOps, PhyRegisterRequestsOutOfBoundsOrFailingAtTheDie) {
  const auto &p01 = out_->ctrl[0].phy[1];
  const uint32_t d01 = die_of(0, 1);
  // One word more than the largest request allowed, so the 257-word case stays inside the array
  // even if a card accepted it.
  uint32_t buf[257] = {};
  // In the page row, 0x8000 << 16 is 0x80000000, and doubling it drops the top bit in 32 bits: the
  // request would land on page 0's registers. It has to be refused, not reduced. The other rows
  // each pass one limit or leave out the buffer.
  struct Case {
    const char *name;
    uint32_t offset, page, count;
    bool null_buf;
  } bounds[] = {{"page without register addresses", 0, 0x8000, 1, false},
                {"offset past 16 bits", 0x10000, 0, 1, false},
                {"more than 256 words", 0, 0, 257, false},
                {"no buffer", 0, 0, 1, true}};
  for (const Case &c : bounds) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CERR_POSIX_EINVAL, p01.optics_phy_reg_read(kKey0, 1, c.offset, c.page, c.count,
                                                         c.null_buf ? nullptr : reinterpret_cast<uint8_t *>(buf), 0));
    EXPECT_EQ(CERR_POSIX_EINVAL,
              p01.optics_phy_reg_write(kKey0, 1, c.offset, c.page, c.count, c.null_buf ? nullptr : buf, 0));
  }
  EXPECT_EQ(0u, hostos_retimer_access_count(d01, 1)) << "a refused request touches no register";

  // A register access the die refuses is an I/O error, and the other half of a word is not written after it.
  const uint64_t die_any = static_cast<uint64_t>(d01) << 32 | UINT32_MAX;
  ASSERT_EQ(0, hostos_retimer_ctl_fail(HOSTOS_RETIMER_OP_READ, die_any, 5, 0, 1));
  // The die's own code does not come through: the injected 5 here and the 9 for the write below
  // both reach the caller as an I/O error.
  EXPECT_EQ(CERR_POSIX_EIO, p01.optics_phy_reg_read(kKey0, 1, 0, 0, 1, reinterpret_cast<uint8_t *>(buf), 0));
  ASSERT_EQ(0, hostos_retimer_ctl_fail(HOSTOS_RETIMER_OP_WRITE, die_any, 9, 0, 1));
  const uint32_t word = 0x12345678;
  EXPECT_EQ(CERR_POSIX_EIO, p01.optics_phy_reg_write(kKey0, 1, 7, 0, 1, &word, 0));
  // The low half goes first. Its write failed, so the high half 0x1234 of 0x12345678 must not be
  // written either, and the register still reads 0.
  EXPECT_EQ(0, hostos_retimer_peek(d01, low_reg(0, 7) + 1));
  // A die the retimer forgot (its reset) answers no more.
  hostos_retimer_ctl_reset();
  EXPECT_EQ(CERR_POSIX_EIO, p01.optics_phy_reg_read(kKey0, 1, 0, 0, 1, reinterpret_cast<uint8_t *>(buf), 0));
}

TEST_F(CardOps, PhyInitStartsTheDiesFirmwareAndDeleteStopsIt) {
  const auto &p0 = out_->ctrl[0].phy[0];
  const uint32_t d00 = die_of(0, 0), d01 = die_of(0, 1);
  // Builds the string from the size the operation gives back, so each comparison below also checks
  // that length.
  auto debug = [&] {
    char text[32];
    uint32_t size = sizeof text;
    EXPECT_EQ(0, p0.optics_phy_debug(kKey0, 0, nullptr, text, &size));
    return std::string(text, size);
  };
  constexpr uint16_t kApplication = 0xACC0;  // the MCU's mode word while the application runs
  EXPECT_EQ("PHY 0: down\n", debug()) << "a die comes without firmware";
  ASSERT_EQ(0, p0.optics_phy_init(kKey0, 0));
  EXPECT_EQ(kApplication, hostos_retimer_peek(d00, vega_regmap::reg::fw_mode));
  EXPECT_EQ("PHY 0: up\n", debug());
  // Both PHYs belong to the same controller. Looking at the neighbour's die shows that an init
  // starts only the one whose index was passed.
  EXPECT_NE(kApplication, hostos_retimer_peek(d01, vega_regmap::reg::fw_mode)) << "only the PHY asked";
  ASSERT_EQ(0, p0.optics_phy_delete(kKey0, 0));
  EXPECT_EQ("PHY 0: down\n", debug());
  ASSERT_EQ(0, p0.optics_phy_init(kKey0, 0));
  EXPECT_EQ("PHY 0: up\n", debug()) << "a deleted PHY comes up again";

  // A die whose registers refuse every write never runs the firmware: the init fails and says so.
  ASSERT_EQ(0, hostos_retimer_ctl_fail(HOSTOS_RETIMER_OP_WRITE, static_cast<uint64_t>(d01) << 32 | UINT32_MAX, 5,
                                       0, -1));
  // The injected write failure has a count of -1 and so never runs out. The init cannot get past
  // it by trying again, and must report the error while the mode word stays off the running value.
  EXPECT_EQ(CERR_POSIX_EIO, out_->ctrl[0].phy[1].optics_phy_init(kKey0, 1));
  EXPECT_NE(kApplication, hostos_retimer_peek(d01, vega_regmap::reg::fw_mode));
}

TEST_F(CardOps, InjectedFailuresByOperationPortSkipAndCount) {
  const auto &o = ops(0, 0);
  uint32_t speed;
  // Port 0 only, after one call passes, twice.
  ASSERT_EQ(
      0, hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_SPEED), HOSTOS_CARD_KEY(0, 0), 5, 1, 2));
  // The last two numbers of the injection are calls to let through and calls to fail. With 1 and
  // 2, port 0 answers 0, 5, 5, 0. The call for port 2 in between does not match the key and uses
  // up nothing.
  EXPECT_EQ(0, o.optics_speed(kKey0, 0, &speed));
  EXPECT_EQ(5, o.optics_speed(kKey0, 0, &speed));
  EXPECT_EQ(0, ops(0, 2).optics_speed(kKey0, 2, &speed));  // other port unaffected
  EXPECT_EQ(5, o.optics_speed(kKey0, 0, &speed));
  EXPECT_EQ(0, o.optics_speed(kKey0, 0, &speed));
  // Not supported, on every port of controller 0, for ever.
  hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_OIR_INIT), HOSTOS_CARD_KEY(0, -1),
                       OPTICS_PD_NOT_SUPPORTED, 0, -1);
  for (uint32_t p = 0; p < 8; ++p) EXPECT_EQ(OPTICS_PD_NOT_SUPPORTED, ops(0, p).optics_oir_init(kKey0, p, nullptr));
  // An injected refusal takes the place of the operation's work: the port stays uninitialised
  // although its module is a supported one.
  EXPECT_EQ(0u, info(0, 0).initialised);
  EXPECT_EQ(0, out_->ctrl[1].port[4].ops.optics_oir_init(kKey1, 4, nullptr));
  // Controller, PHY, card and entry points.
  hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_CTRL_OP, 0), HOSTOS_CARD_KEY(1, -1), 0x1234, 0, 1);
  uint64_t bm[3];
  // The injected answer is returned as given, also when it is no error number the card itself
  // would use. One call uses it up and the next works again.
  EXPECT_EQ(0x1234, out_->ctrl[1].ops.presence_get(kKey1, 0, bm));
  EXPECT_EQ(0, out_->ctrl[1].ops.presence_get(kKey1, 0, bm));
  hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PHY_OP, 2), HOSTOS_CARD_KEY(0, 1), 7, 0, -1);
  EXPECT_EQ(0, out_->ctrl[0].phy[0].optics_phy_init(kKey0, 0));
  EXPECT_EQ(7, out_->ctrl[0].phy[1].optics_phy_init(kKey0, 1));
  hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_CARD_OP, 22), HOSTOS_CTL_ANY, 3, 0, 1);
  EXPECT_EQ(3, out_->card_ops.breakout_apply(kKey0, 0, 5));
  hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_PD_INIT), HOSTOS_CTL_ANY, 0x55, 0, 1);
  // The start-up that is made to fail gets a record of its own, so the pointers in `out_` stay
  // usable for the rest of the test.
  auto again = std::make_unique<optics_pd_init_output>();
  memset(again.get(), 0, sizeof *again);
  optics_pd_init_input in{};
  EXPECT_EQ(0x55, optics_driver_pd_init(&in, again.get()));
  EXPECT_EQ(0u, again->card_cfg_valid);
  hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_SECY_INIT), HOSTOS_CTL_ANY, 1, 0, 1);
  EXPECT_EQ(1, optics_driver_secy_init(optics_secy_init_rec{}));
  EXPECT_EQ(0, optics_driver_secy_init(optics_secy_init_rec{}));
  // An operation kind that does not exist and the callback kind both cannot be made to fail, and
  // the request itself is refused.
  EXPECT_EQ(EINVAL, hostos_card_ctl_fail(HOSTOS_CARD_OP(9, 0), HOSTOS_CTL_ANY, 1, 0, 1));
  EXPECT_EQ(EINVAL, hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_CALLBACK, 0), HOSTOS_CTL_ANY, 1, 0, 1));
  // Cleared by op, whatever the keys: everything answers again.
  hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_OIR_INIT), HOSTOS_CTL_ANY, 0, 0, 0);
  // A count of 0 with the key for any place removes what was injected for the operation, although
  // the failure was set for one PHY only. The same clearing above covers the failure set for all
  // ports of controller 0.
  hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PHY_OP, 2), HOSTOS_CTL_ANY, 0, 0, 0);
  EXPECT_EQ(0, o.optics_oir_init(kKey0, 0, nullptr));
  EXPECT_EQ(0, out_->ctrl[0].phy[1].optics_phy_init(kKey0, 1));
}

TEST_F(CardOps, NullSlotsInTheNextOutput) {
  // The last two arguments are controller and port or PHY, with -1 for all: this one takes the
  // speed operation from port 2 of controller 0 alone, the next takes another from every port. The
  // checks after the start-up pair a nulled slot with a neighbour that must still be there.
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_SPEED, 0, 2));
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_GET_AN, -1, -1));
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_CTRL_OP, 9, 1, -1));
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_PHY_OP, 6, -1, -1));
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_CARD_OP, 4, -1, -1));
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_CARD_OP, 25, -1, -1));
  EXPECT_EQ(22, hostos_card_null_op(HOSTOS_CARD_ENTRY, 0, -1, -1));
  // The requests above only mark the slots. The record has to be built again before any pointer
  // turns null.
  memset(out_.get(), 0, sizeof *out_);
  optics_pd_init_input in{};
  ASSERT_EQ(0, optics_driver_pd_init(&in, out_.get()));
  EXPECT_EQ(nullptr, ops(0, 2).optics_speed);
  EXPECT_NE(nullptr, ops(0, 1).optics_speed);
  for (uint32_t p = 0; p < 8; ++p) EXPECT_EQ(nullptr, ops(0, p).optics_get_an);
  EXPECT_EQ(nullptr, out_->ctrl[1].ops.event_notif_register);
  EXPECT_NE(nullptr, out_->ctrl[0].ops.event_notif_register);
  EXPECT_EQ(nullptr, out_->ctrl[0].phy[0].phy_affected_ports);
  EXPECT_EQ(nullptr, out_->card_ops.port_quad);
  EXPECT_NE(nullptr, out_->card_ops.speed_supported);
  EXPECT_EQ(nullptr, out_->switchover);
}

TEST_F(CardOps, ConcurrentPortInitAndUninitOfDifferentPorts) {
  std::vector<std::thread> ts;
  for (uint32_t p = 0; p < 8; ++p) {
    if (p == 1) continue;  // the unsupported module
    // The pointers are taken out of the record before the thread starts and are captured by value,
    // as is the port. The loop's variables are gone or changed by the time the thread runs.
    auto init = ops(0, p).optics_oir_init;
    auto uninit = ops(0, p).optics_delete;
    ts.emplace_back([=] {
      for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(0, init(kKey0, p, nullptr));
        EXPECT_EQ(0, uninit(kKey0, p));
      }
      EXPECT_EQ(0, init(kKey0, p, nullptr));
    });
  }
  // The counters are read only after every thread has ended. Each thread makes 200 pairs of init
  // and delete and one last init, so a port ends with 201 inits and initialised.
  for (auto &t : ts) t.join();
  for (uint32_t p = 0; p < 8; ++p) {
    if (p == 1) continue;
    EXPECT_EQ(201u, info(0, p).init_count) << p;
    EXPECT_EQ(1u, info(0, p).initialised) << p;
  }
  // Seven ports of 201 inits make 1407. With the 1400 deletes that is well below the 8192 calls
  // the log keeps, so none of the counted ones has been pushed out.
  EXPECT_EQ(7u * 201u, hostos_card_log_count(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_OIR_INIT, 0, -1));
}

// The request server writes the same registers of several ports of one controller from one thread per port.
TEST_F(CardOps, ConcurrentModuleRegisterWritesOfDifferentPorts) {
  // These are the three cages with a module. The others have no memory behind them and would
  // answer 19.
  const uint32_t ports[] = {0, 1, 2};
  std::vector<std::thread> ts;
  for (uint32_t p : ports) {
    auto write = ops(0, p).optics_module_reg_write;
    auto read = ops(0, p).optics_module_reg_read;
    ts.emplace_back([=] {
      for (int i = 0; i < 200; ++i) {
        // The first byte tells the port (0x10, 0x20 or 0x30) and the second the round. All threads
        // use the same page and offset, so a value from another port's memory or from an earlier
        // round fails the comparison at once.
        const uint8_t v[2] = {(uint8_t)(0x10 * (p + 1)), (uint8_t)i};
        EXPECT_EQ(0, write(kKey0, p, 128, 2, 2, v, 0));
        uint8_t back[2] = {};
        EXPECT_EQ(0, read(kKey0, p, 128, 2, 2, back, 0));
        EXPECT_EQ(0, memcmp(v, back, 2)) << "port " << p << " write " << i;
      }
    });
  }
  for (auto &t : ts) t.join();
  EXPECT_EQ(3u * 200u, hostos_card_log_count(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_MODULE_REG_WRITE, 0, -1));
}

TEST_F(CardOps, CallLogRecordsWhatWasAskedAndAnswered) {
  hostos_card_log_clear();
  uint32_t speed;
  ASSERT_EQ(0, ops(0, 0).optics_speed(kKey0, 0, &speed));
  // A refused call is logged too, with the port that was asked and the code it got, so the log
  // shows bad requests and not just those that did something.
  ASSERT_EQ(22, ops(0, 0).optics_speed(kKey0, 9, &speed));
  ASSERT_EQ(1, out_->card_ops.speed_supported(kKey0, 0, 25000000, kSlot));
  ASSERT_EQ(3u, hostos_card_log_size());
  hostos_card_call c{};
  ASSERT_EQ(0, hostos_card_log_get(0, &c));
  EXPECT_EQ(HOSTOS_CARD_PORT_OP, c.kind);
  EXPECT_EQ(OPTICS_PD_OP_SPEED, c.op);
  EXPECT_EQ(0, c.ctrl);
  EXPECT_EQ(0, c.port);
  EXPECT_EQ(0, c.rc);
  // The log's `out` holds what an operation wrote for its caller, here the speed. `arg` further
  // down holds what the caller passed in, 25000000.
  EXPECT_EQ(100000000u, c.out);
  ASSERT_EQ(0, hostos_card_log_get(1, &c));
  EXPECT_EQ(9, c.port);
  EXPECT_EQ(22, c.rc);
  ASSERT_EQ(0, hostos_card_log_get(2, &c));
  EXPECT_EQ(HOSTOS_CARD_CARD_OP, c.kind);
  EXPECT_EQ(1, c.op);
  EXPECT_EQ(25000000u, c.arg);
  EXPECT_EQ(1, c.rc);
  EXPECT_EQ(22, hostos_card_log_get(3, &c));
  EXPECT_EQ(22, hostos_card_log_get(0, nullptr));
  // Bounded: the oldest calls go first.
  for (int i = 0; i < 9000; ++i) ops(0, 0).optics_speed(kKey0, 0, &speed);
  // With the three calls above, 9003 were made and the log keeps 8192. The first 811 are gone,
  // among them the speed check, so its count is 0.
  EXPECT_EQ(8192u, hostos_card_log_size());
  EXPECT_EQ(0u, hostos_card_log_count(HOSTOS_CARD_CARD_OP, 1, -1, -1));
}

TEST_F(CardOps, SideRecordsAndEntryPoints) {
  uint32_t flag = 0;
  ASSERT_EQ(0, optics_driver_lane_display_not_legacy(&flag));
  EXPECT_EQ(1u, flag);
  EXPECT_EQ(22, optics_driver_lane_display_not_legacy(nullptr));

  optics_pd_fpd_input fin{};
  fin.evm = reinterpret_cast<void *>(0x1234);
  optics_pd_fpd_output fout;
  // Filled with ones so the null pointers checked below must have been written by the call.
  memset(&fout, 0xff, sizeof fout);
  ASSERT_EQ(0, optics_driver_pd_fpd_init(&fin, &fout));
  EXPECT_EQ(nullptr, fout.fpga.flash_program);  // no devices: the manager sees "no FPD"
  EXPECT_EQ(nullptr, fout.module.flash_program);
  EXPECT_EQ(22, optics_driver_pd_fpd_init(nullptr, &fout));

  optics_controller_hal_rec hal{};
  hal.evm = reinterpret_cast<void *>(0x77);
  ASSERT_EQ(0, optics_driver_controller_hal_init(&hal));
  optics_controller_hal_rec got{};
  // The card keeps the record it was handed so that a test can look at it afterwards. The pointer
  // in it is a made-up number and is only compared here, never followed.
  ASSERT_EQ(0, hostos_card_last_hal_rec(&got));
  EXPECT_EQ(hal.evm, got.evm);
  EXPECT_EQ(22, optics_driver_controller_hal_init(nullptr));

  phy_tmg_lib_rec tmg{};
  tmg.kind = 2;
  uint32_t tout = 9;
  ASSERT_EQ(0, phy_tmg_lib_init(&tmg, &tout));
  EXPECT_EQ(0u, tout);
  phy_tmg_lib_rec tgot{};
  ASSERT_EQ(0, hostos_card_last_tmg_rec(&tgot));
  EXPECT_EQ(2u, tgot.kind);
  EXPECT_EQ(22, phy_tmg_lib_init(&tmg, nullptr));

  optics_secy_init_rec secy{};
  secy.instance_valid = 1;
  secy.instance = 2;
  // The counts match the described card, with 8 ports on the first controller and 4 on the second.
  // The record is passed by value and the stored one is compared whole.
  secy.num_controllers = 2;
  secy.num_ports[0] = 8;
  secy.num_ports[1] = 4;
  ASSERT_EQ(0, optics_driver_secy_init(secy));
  optics_secy_init_rec sgot{};
  ASSERT_EQ(0, hostos_card_last_secy_rec(&sgot));
  EXPECT_EQ(0, memcmp(&secy, &sgot, sizeof secy));
}

TEST_F(CardOps, DyingGaspPacketStore) {
  const uint8_t frame[4] = {1, 2, 3, 4};
  struct Case {
    // Opcode 1 stores a frame, and the slots run from 0 to 7. The refused rows each have one thing
    // wrong: slot 8, opcode 2, a length of 4096 or no frame. The two refused writes to slot 1 must
    // leave it empty, which the -1 further down shows.
    const uint8_t *frame;
    uint32_t index, opcode, length;
    int rc;
  } cases[] = {
      {frame, 0, 1, 4, 0}, {frame, 7, 1, 2, 0}, {frame, 8, 1, 4, 22}, {frame, 0, 2, 4, 22},
      {frame, 1, 1, 4096, 22}, {nullptr, 1, 1, 4, 22},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.rc, optics_driver_dgasp_write(c.frame, c.index, c.opcode, c.length)) << c.index << "/" << c.opcode;
  uint8_t buf[8] = {};
  uint32_t op = 0;
  // The answer is the stored length: 4 for slot 0 and 2 for slot 7, which was given only part of
  // the same frame. An empty slot and a slot number out of range both answer -1.
  EXPECT_EQ(4, hostos_card_dgasp_get(0, buf, sizeof buf, &op));
  EXPECT_EQ(0, memcmp(buf, frame, 4));
  EXPECT_EQ(1u, op);
  EXPECT_EQ(2, hostos_card_dgasp_get(7, buf, sizeof buf, &op));
  EXPECT_EQ(-1, hostos_card_dgasp_get(1, buf, sizeof buf, &op));
  // Opcode 3 clears a slot.
  EXPECT_EQ(0, optics_driver_dgasp_write(nullptr, 0, 3, 0));
  EXPECT_EQ(-1, hostos_card_dgasp_get(0, buf, sizeof buf, &op));
  EXPECT_EQ(-1, hostos_card_dgasp_get(8, buf, sizeof buf, &op));
}

TEST_F(CardOps, DumpShowsCardControllersAndPorts) {
  // Initialising port 0 first gives the dump one port with "init 1" to set against port 3, which
  // is empty and was never initialised.
  ASSERT_EQ(0, ops(0, 0).optics_oir_init(kKey0, 0, nullptr));
  char buf[4096];
  size_t n = hostos_card_dump(buf, sizeof buf);
  ASSERT_LT(n, sizeof buf);
  const std::string d(buf);
  EXPECT_NE(std::string::npos, d.find("card slot 3 board_type 0x10 controllers 2"));
  EXPECT_NE(std::string::npos, d.find("ctrl 1 start 4 ports 4 phys 1"));
  EXPECT_NE(std::string::npos, d.find("  port 0 present 1 init 1 type 201 speed 100000000"));
  EXPECT_NE(std::string::npos, d.find("  port 3 present 0 init 0 type 0"));
  char small[10];
  // The dump answers the length of the whole text whatever the buffer's size, as snprintf does, so
  // a result not below the size means it was cut. Ten bytes hold nine characters and the
  // terminator.
  EXPECT_EQ(n, hostos_card_dump(small, sizeof small));
  EXPECT_EQ(9u, strlen(small));
  hostos_card_ctl_reset();
  hostos_card_dump(buf, sizeof buf);
  EXPECT_NE(nullptr, strstr(buf, "card: not initialised"));
}

// ---- simulated alarms and port operation 16 ---------------------------------------------------------------------

uint32_t word(const std::vector<uint8_t> &rec, size_t off) {
  // Copying the bytes out avoids reading a 32-bit word through a byte pointer. The offset is in
  // bytes and not in words.
  uint32_t v;
  memcpy(&v, rec.data() + off, sizeof v);
  return v;
}
void put_word(std::vector<uint8_t> &rec, size_t off, uint32_t v) { memcpy(rec.data() + off, &v, sizeof v); }

class SimAlarms : public CardOps {
 protected:
  // The same card, coherent: its ports offer the further operations.
  void SetUp() override {
    // The base class brings up the usual card first, which also allocates the record that the
    // second start-up below writes into.
    CardOps::SetUp();
    std::string text = kCard;
    // Replaces everything up to the first line end, so the new card line also drops `lane_display`
    // and `verify_v2`. The controllers, ports and modules stay those of the usual card.
    text.replace(0, text.find('\n'), "card slot=3 board_type=0x10 coherent=1");
    char err[128];
    ASSERT_EQ(0, hostos_card_select_text(text.data(), text.size(), err, sizeof err)) << err;
    restart();
  }
  void restart() {
    memset(out_.get(), 0, sizeof *out_);
    optics_pd_init_input in{};
    ASSERT_EQ(0, optics_driver_pd_init(&in, out_.get()));
  }
  // Looks the slot up in the current record on every call, so the result follows a restart. It may
  // be null, and callers check that before the call.
  optics_pd_set_sim_alarms_fn set_alarms(uint32_t c, uint32_t p) {
    return optics_pd_port_ext_op_set_sim_alarms(out_->ctrl[c].port[p].ext_ops.op);
  }
  optics_pd_hw_status_get_fn alarms_pm(uint32_t c, uint32_t p) {
    return optics_pd_port_op_get_alarms_pm(reinterpret_cast<const optics_pd_any_fn *>(&out_->ctrl[c].port[p].ops));
  }
  static std::vector<uint8_t> record() { return std::vector<uint8_t>(OPTICS_PD_HW_STATUS_SIZE, 0); }
};

// The four words of a status record into which simulated alarms are merged. The test uses the same
// list to fill a record and to check the result, so a word missing here would go unchecked.
constexpr size_t kAlarmWords[] = {OPTICS_PD_HWS_MODULE_ALARMS, OPTICS_PD_HWS_OPT_ALARMS, OPTICS_PD_HWS_NTWK_ALARMS,
                                  OPTICS_PD_HWS_PCS_ALARMS0};

TEST_F(SimAlarms, LastRecordPerPortIsOredIntoTheAlarmWords) {
  // The port's status: alarm bits of its own, a PM byte, and a PCS client word simulated alarms leave alone.
  std::vector<uint8_t> status = record();
  put_word(status, OPTICS_PD_HWS_MODULE_ALARMS, 1u << 0);
  put_word(status, OPTICS_PD_HWS_NTWK_ALARMS, 1u << 8);
  put_word(status, OPTICS_PD_HWS_PCS_ALARMS0 + 4, 0x11);
  // A byte outside the alarm words stands for the rest of the record. The simulated record later
  // has 0x01 here, and merging it would turn 0x5a into 0x5b.
  status[1000] = 0x5a;
  ASSERT_EQ(0, hostos_card_set_port_blocks(0, 0, status.data(), nullptr, nullptr));
  std::vector<uint8_t> got = record(), kept = record();
  ASSERT_NE(nullptr, alarms_pm(0, 0));
  ASSERT_EQ(0, alarms_pm(0, 0)(kKey0, 0, got.data(), 0));
  EXPECT_EQ(status, got) << "no simulated alarms yet: the status as set";
  EXPECT_EQ(-1, hostos_card_sim_alarms_get(0, 0, kept.data()));

  struct Case {
    // The status has module bit 0 and network bit 8. The first row therefore reads 0x8001 and
    // 0x108. The second row replaces the first, so the module word goes back to 1. Its `pcs1` of
    // 0xff must not reach the next client word, which stays 0x11.
    uint32_t module, opt, ntwk, pcs0, pcs1;
  } cases[] = {
      {1u << 15, 0, 1u << 3, 0, 0},
      {0, 1u << 7, 0, 1u << 1, 0xff},  // replaces the first record: its bits are gone
      {0, 0, 0, 0, 0},                 // a clear record gives back the status
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> sim = record();
    const uint32_t words[] = {c.module, c.opt, c.ntwk, c.pcs0};
    for (size_t i = 0; i < 4; ++i) put_word(sim, kAlarmWords[i], words[i]);
    put_word(sim, OPTICS_PD_HWS_PCS_ALARMS0 + 4, c.pcs1);
    sim[1000] = 0x01;
    ASSERT_NE(nullptr, set_alarms(0, 0));
    ASSERT_EQ(0, set_alarms(0, 0)(kKey0, 0, sim.data())) << c.module;
    ASSERT_EQ(0, hostos_card_sim_alarms_get(0, 0, kept.data()));
    EXPECT_EQ(sim, kept) << "the record is kept whole";
    ASSERT_EQ(0, alarms_pm(0, 0)(kKey0, 0, got.data(), 0));
    for (size_t i = 0; i < 4; ++i)
      EXPECT_EQ(word(status, kAlarmWords[i]) | words[i], word(got, kAlarmWords[i])) << c.module << "/" << i;
    EXPECT_EQ(0x11u, word(got, OPTICS_PD_HWS_PCS_ALARMS0 + 4)) << "only the first PCS client word";
    EXPECT_EQ(0x5a, got[1000]) << "everything else is the status";
  }
  // Per port: the neighbour's status and record are untouched; op 6 never sees simulated alarms.
  EXPECT_EQ(-1, hostos_card_sim_alarms_get(0, 2, kept.data()));
  std::vector<uint8_t> sim = record();
  put_word(sim, OPTICS_PD_HWS_OPT_ALARMS, 0x40);
  ASSERT_EQ(0, set_alarms(0, 0)(kKey0, 0, sim.data()));
  ASSERT_EQ(0, alarms_pm(0, 2)(kKey0, 2, got.data(), 0));
  EXPECT_EQ(record(), got);
  // The plain status read must still give the record the test set, while simulated alarms are in
  // force for this same port. Only the other read merges them.
  ASSERT_EQ(0, ops(0, 0).optics_hw_status_get(kKey0, 0, got.data(), 0));
  EXPECT_EQ(status, got);
  // A new start-up forgets them.
  restart();
  EXPECT_EQ(-1, hostos_card_sim_alarms_get(0, 0, kept.data()));
}

TEST_F(SimAlarms, ErrorsInjectionNullSlotsAndTheLog) {
  std::vector<uint8_t> rec = record(), kept = record();
  put_word(rec, OPTICS_PD_HWS_MODULE_ALARMS, 0x8000);
  struct Case {
    const char *what;
    optics_pd_ctrl_id key;
    uint32_t port;
    bool null_rec;
    int rc;
  } cases[] = {
      {"empty cage", kKey0, 3, false, 19},
      {"no record", kKey0, 0, true, 22},
      {"another slot", OPTICS_PD_KEY(0, 4), 0, false, 22},
      {"beyond the controller", kKey1, 3, false, 22},
  };
  for (const Case &c : cases) {
    void *p = c.null_rec ? nullptr : rec.data();
    // Both operations must refuse each row with the same code, though they are always called
    // through port 0's pointers: the key, port and record in the arguments decide.
    EXPECT_EQ(c.rc, set_alarms(0, 0)(c.key, c.port, p)) << c.what;
    EXPECT_EQ(c.rc, alarms_pm(0, 0)(c.key, c.port, p, 0)) << c.what;
  }
  EXPECT_EQ(-1, hostos_card_sim_alarms_get(0, 0, kept.data())) << "refused calls keep nothing";
  // Port 104 and a null buffer are bad requests and answer 22. A good port without a record
  // answers -1, as the line above shows.
  EXPECT_EQ(22, hostos_card_sim_alarms_get(0, 104, kept.data()));
  EXPECT_EQ(22, hostos_card_sim_alarms_get(0, 0, nullptr));

  const int set_op = HOSTOS_CARD_OP(HOSTOS_CARD_PORT_EXT_OP, OPTICS_PD_EXT_OP_SET_SIM_ALARMS);
  const int read_op = HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_ALARMS_PM_GET);
  ASSERT_EQ(0, hostos_card_ctl_fail(set_op, HOSTOS_CARD_KEY(1, 4), 5, 0, 1));
  ASSERT_EQ(0, hostos_card_ctl_fail(read_op, HOSTOS_CARD_KEY(1, -1), 7, 0, 1));
  EXPECT_EQ(0, set_alarms(0, 0)(kKey0, 0, rec.data())) << "another port";
  EXPECT_EQ(5, set_alarms(1, 4)(kKey1, 4, rec.data()));
  EXPECT_EQ(-1, hostos_card_sim_alarms_get(1, 4, kept.data())) << "a failed push keeps nothing";
  EXPECT_EQ(0, set_alarms(1, 4)(kKey1, 4, rec.data()));
  // The failure was set for all ports of controller 1 and for one call, so it hits this read. The
  // next read goes through and shows the alarms pushed just before.
  EXPECT_EQ(7, alarms_pm(1, 4)(kKey1, 4, kept.data(), 0));
  ASSERT_EQ(0, alarms_pm(1, 4)(kKey1, 4, kept.data(), 0));
  EXPECT_EQ(0x8000u, word(kept, OPTICS_PD_HWS_MODULE_ALARMS));

  // Four calls from the table and three after it make seven: refused and injected calls count as
  // well. For controller 1, port 4 only the failed push and its repeat match, which gives the 2
  // below.
  EXPECT_EQ(7u, hostos_card_ctl_calls(set_op));
  EXPECT_EQ(2u, hostos_card_log_count(HOSTOS_CARD_PORT_EXT_OP, OPTICS_PD_EXT_OP_SET_SIM_ALARMS, 1, 4));
  hostos_card_call last{};
  ASSERT_EQ(0, hostos_card_log_get(hostos_card_log_size() - 1, &last));
  EXPECT_EQ(HOSTOS_CARD_PORT_OP, last.kind);
  EXPECT_EQ(OPTICS_PD_OP_ALARMS_PM_GET, last.op);
  EXPECT_EQ(1, last.ctrl);
  EXPECT_EQ(4, last.port);
  EXPECT_EQ(0, last.rc);
  EXPECT_EQ(0x8000u, last.out) << "the module alarms answered";

  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_PORT_EXT_OP, OPTICS_PD_EXT_OP_SET_SIM_ALARMS, 0, 1));
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_ALARMS_PM_GET, 0, 2));
  restart();
  // One operation is taken from port 1 and the other from port 2, and each port must still have
  // the one that was not taken from it.
  EXPECT_EQ(nullptr, set_alarms(0, 1));
  EXPECT_NE(nullptr, set_alarms(0, 2));
  EXPECT_EQ(nullptr, alarms_pm(0, 2));
  EXPECT_NE(nullptr, alarms_pm(0, 1));
}

TEST_F(CardOps, OnlyACoherentCardOffersSimulatedAlarms) {
  for (uint32_t p = 0; p < 8; ++p)
    EXPECT_EQ(nullptr, optics_pd_port_ext_op_set_sim_alarms(out_->ctrl[0].port[p].ext_ops.op)) << p;
  // The read that merges alarms is offered without `coherent=1` as well. Only the operation that
  // pushes them depends on it, so one pointer says nothing about the other.
  EXPECT_NE(nullptr, optics_pd_port_op_get_alarms_pm(reinterpret_cast<const optics_pd_any_fn *>(&ops(0, 0))));
}

}  // namespace

namespace {

// The port-mode port count answers per port from the description and exists only when a port line gives it.
TEST_F(CardOps, PortModePortCountAnswersPerPortWhenDescribed) {
  EXPECT_EQ(nullptr, out_->card_ops.port_mode_port_count) << "no port line gives a count";
  const char text[] = "card slot=3\nctrl 0 start=0 ports=4\nport 0 0-3 speed=100000000\nport 0 2 mode_count=4\n";
  char err[128];
  ASSERT_EQ(0, hostos_card_select_text(text, strlen(text), err, sizeof err)) << err;
  // Uses a record of its own, zeroed by its initialiser, and leaves the one in `out_` as the
  // fixture made it.
  optics_pd_init_output out{};
  optics_pd_init_input in{};
  ASSERT_EQ(0, optics_driver_pd_init(&in, &out));
  auto count = out.card_ops.port_mode_port_count;
  ASSERT_NE(nullptr, count);
  const optics_pd_ctrl_id key = OPTICS_PD_KEY(0, 3);
  // The result is the count itself, so there is no error code: a port without the word and a port
  // outside the controller both give 0. The log at the end counts by port and finds the one call
  // for port 2.
  EXPECT_EQ(4u, count(key, 2, 10, 9));
  EXPECT_EQ(0u, count(key, 1, 10, 9));
  EXPECT_EQ(0u, count(key, 9, 10, 9)) << "a port outside the controller";
  EXPECT_EQ(1u, hostos_card_log_count(HOSTOS_CARD_CARD_OP, 15, 0, 2));
}

}  // namespace

// The card lives in its own library now; its reset still joins the one registry every fixture runs.
TEST(CardCtlRegistry, TheCardRegisteredItsReset) {
  const char *names[64];
  const size_t n = hostos_ctl_services(names, 64);
  // The call is given room for 64 names. This check stops the loop below from reading past the
  // array should more services be reported than fit.
  ASSERT_LE(n, 64u);
  bool found = false;
  for (size_t i = 0; i < n; ++i) found = found || std::strcmp(names[i], "card") == 0;
  EXPECT_TRUE(found);
}
