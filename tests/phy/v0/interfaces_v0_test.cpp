// The older build's interface table: request 0x28 and its two-word entries, the refusals that leave the caller's
// array alone, the printed table, and the entry points the older firmware does not offer.
#include <string.h>

#include <string>
#include <vector>

#include "core/mbox.h"
#include "core/variant.h"
#include "vega/vega_v0.h"
#include "vega_test.h"

namespace {

// Checks how the older interface table is requested, decoded and printed. A test scripts the
// firmware's reply to request 0x28, a header, a status word and two words for each of eight
// interfaces, then calls the query and compares the decoded array or the printed text. Arrays are
// prefilled with a byte pattern where the test must tell written members from untouched ones. A
// scripted reply has to carry the number of the request it answers, so it is set up right before
// that request.
constexpr uint32_t reply_type = 0x29;

class InterfacesV0 : public vegatest::VegaTest {
 protected:
  // Answers the next 0x28 request with these sixteen payload words, under the number that request will carry.
  void script_table(const uint32_t table[16], uint32_t type = reply_type, int id_offset = 0, uint32_t status = 1) {
    // The coming request carries one more than the number returned here, hence the + 1. A nonzero
    // id_offset makes the reply belong to some other request. The cast keeps the sum to eight
    // bits, the width of the number field in the header.
    const uint32_t n = static_cast<uint8_t>(vega_v0::next_request_number() + 1 + id_offset);
    // The length of 18 counts the header, the status word and the 16 table words.
    std::vector<uint32_t> words{n << 24 | type << 16 | 18u, status};
    words.insert(words.end(), table, table + 16);
    hostos_retimer_mbox_script(0, 0x28, words.data(), words.size(), 1);
  }
  static std::vector<uint32_t> last_request() { return vegatest::last_mbox_request(); }
  // The size is spelled out as 8 elements because the array parameter is really a pointer, whose
  // sizeof would not cover the array. Padding is filled too, which lets a test compare the array
  // byte by byte.
  static void fill(vega_interface_state_t state[8], uint8_t byte) { memset(state, byte, 8 * sizeof state[0]); }
};

// Interface 3 as the firmware describes it in its own words; the others idle, one with every unnamed bit set.
const uint32_t sample_table[16] = {
    0x000000ffu, 0x00000000u,  // 0: inactive, no HRX channel
    0x7e00fcffu, 0x00000000u,  // 1: every bit the layout does not name
    0x000000ffu, 0x00000000u,  // 2
    0x80050104u, 0x01000101u,  // 3: active, mode 5, ready, no exception, HRX 4; HRX 0x01 LTX 0 LRX 0x01 HTX 0x01
    0x80ff0200u, 0xf00f0ff0u,  // 4: active, Idle mode, exception, HRX 0
    0x000000ffu, 0x00000000u, 0x000000ffu, 0x00000000u, 0x000000ffu, 0x00000000u};

TEST_F(InterfacesV0, RequestAndEntries) {
  script_table(sample_table);
  vega_interface_state_t state[8];
  fill(state, 0xab);
  ASSERT_EQ(vega_interfaces_query(0, state), 0);

  const std::vector<uint32_t> req = last_request();
  ASSERT_EQ(req.size(), 2u);
  // Type 0x28 and a length of 2 words; the masked top byte is the running request number.
  EXPECT_EQ(req[0] & 0x00ffffffu, 0x280002u);
  EXPECT_EQ(req[1], 0u);

  struct Expect {
    int i;
    bool active, ready, exception;
    uint32_t hrx_channel, mode;
    uint8_t hrx, ltx, lrx, htx;
  };
  // Rows 2, 5, 6 and 7 hold the same words as row 0 and are left out. Row 1 has bits 10 to 15 and
  // 25 to 30 set and must still decode like an idle entry. Row 4 splits 0xf00f0ff0 into bytes,
  // with LTX in bits 16 to 23 and LRX in bits 8 to 15, both 0x0f.
  const Expect expect[] = {
      {0, false, false, false, 0xff, 0, 0, 0, 0, 0},
      {1, false, false, false, 0xff, 0, 0, 0, 0, 0},
      {3, true, true, false, 4, 5, 0x01, 0x00, 0x01, 0x01},
      {4, true, false, true, 0, 255, 0xf0, 0x0f, 0x0f, 0xf0},
  };
  for (const Expect &e : expect) {
    SCOPED_TRACE(e.i);
    const vega_interface_state_t &s = state[e.i];
    EXPECT_EQ(s.active, e.active);
    EXPECT_EQ(s.is_ready, e.ready);
    EXPECT_EQ(s.has_exception, e.exception);
    EXPECT_EQ(s.hrx_channel, e.hrx_channel);
    EXPECT_EQ(s.operational_mode, e.mode);
    EXPECT_EQ(s.channels.hrx, e.hrx);
    EXPECT_EQ(s.channels.ltx, e.ltx);
    EXPECT_EQ(s.channels.lrx, e.lrx);
    EXPECT_EQ(s.channels.htx, e.htx);
  }
}

TEST_F(InterfacesV0, RefusedRepliesLeaveTheArrayAlone) {
  struct Case {
    const char *what;
    uint32_t type;
    int id_offset;
    uint32_t status;
  };
  // Each case spoils one property of an otherwise good reply: its type, its number (off by 5) or
  // its status word.
  const Case cases[] = {
      {"rules reply type", 0x27, 0, 1},
      {"foreign number", reply_type, 5, 1},
      {"status 0", reply_type, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    hostos_phyhost_log_clear();
    // Scripted inside the loop because the number must be worked out anew for each request.
    script_table(sample_table, c.type, c.id_offset, c.status);
    vega_interface_state_t state[8];
    fill(state, 0xab);
    EXPECT_EQ(vega_mcu_msg_vega_query_interfaces(0, state), -1);
    // Checking raw bytes also catches a partial decode, where some entries were written before the
    // reply was refused.
    for (size_t k = 0; k < sizeof state; ++k) ASSERT_EQ(reinterpret_cast<const uint8_t *>(state)[k], 0xab) << k;
    EXPECT_TRUE(logs().empty());  // refused silently
  }
}

TEST_F(InterfacesV0, AllocationFailureSendsNothing) {
  // Compared as a difference, so requests sent before this point do not matter.
  const size_t before = hostos_retimer_mbox_request_count(0);
  vega_v0::payload_fail_next(1);
  vega_interface_state_t state[8];
  fill(state, 0xab);
  EXPECT_EQ(vega_mcu_msg_vega_query_interfaces(0, state), -1);
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), before);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(state)[0], 0xab);
}

const char table_head[] =
    "Interfaces\n====================\n"
    "  Number | HRX Channel | Active | Operational Mode | Is Ready | Has Exc | Channels\n"
    "         |             |        |                  |          |         | HRX | LTX | LRX | HTX\n"
    "  -------+-------------+--------+------------------+----------+---------+-----+-----+-----+----\n";

TEST_F(InterfacesV0, DumpTable) {
  vega_interface_state_t state[8] = {};
  // Channel 255 stands for no HRX channel and prints as dashes; a plain zero would print as
  // channel 0.
  for (vega_interface_state_t &s : state) s.hrx_channel = 255;
  // The braces fill the members by position: active, ready, exception, HRX channel, mode, then the
  // four channel masks. Changing the member order of the struct would silently change what these
  // rows mean.
  state[3] = {true, true, false, 4, 5, {0x01, 0x00, 0x01, 0x01}};
  // Four different masks show which value lands in which column: the third, 0xaa, prints under
  // HRX, 0xf0 under LTX, the first, 0x0f, under LRX and 0x55 under HTX. Values are hexadecimal
  // without leading zeros, so 0x0f becomes f and channel 0x1c becomes 1c. Mode 13 has no name and
  // prints as invalid.
  state[5] = {true, false, true, 0x1c, 13, {0x0f, 0xf0, 0xaa, 0x55}};
  capture_buffer(4096);
  vega_interfaces_dump(0, state);
  std::string expect = table_head;
  const std::string idle = "  ---------- |  False | Duplex Retimer   | False    | False   |   0 |   0 |   0 |   0\n";
  for (int i = 0; i < 8; ++i) {
    expect += "       " + std::to_string(i) + " |";
    if (i == 3)
      expect += "           4 |   True | Dual PRBS        | True     | False   |   1 |   0 |   1 |   1\n";
    else if (i == 5)
      expect += "          1c |   True | Invalid Op Mode  | False    | True    |  aa |  f0 |   f |  55\n";
    else
      expect += idle;
  }
  EXPECT_EQ(buffer_text(), expect);
}

TEST_F(InterfacesV0, QueryDumpPrintsZerosAfterAFailedRequest) {
  // Status 0 fails one request. The table is printed all the same, from zeros, so its rows show
  // channel 0 instead of the dashes of an idle interface; the return value is what tells the
  // failure apart.
  hostos_retimer_mbox_fault(0, 0x28, HOSTOS_RETIMER_MBOX_STATUS, 0, 1);
  capture_buffer(4096);
  EXPECT_EQ(vega_interfaces_query_dump(0), -1);
  std::string expect = table_head;
  for (int i = 0; i < 8; ++i)
    expect += "       " + std::to_string(i) +
              " |           0 |  False | Duplex Retimer   | False    | False   |   0 |   0 |   0 |   0\n";
  EXPECT_EQ(buffer_text(), expect);

  // A good reply prints what it carried.
  script_table(sample_table);
  // Starts a new capture, so the row searched for must come from the second dump.
  capture_buffer(4096);
  EXPECT_EQ(vega_interfaces_query_dump(0), 0);
  EXPECT_NE(buffer_text().find("       3 |           4 |   True | Dual PRBS        | True     | False   |   1 |   0 |"
                               "   1 |   1\n"),
            std::string::npos);
}

TEST_F(InterfacesV0, EntryPointsTheOlderFirmwareLacks) {
  using Op = int (*)(uint32_t, uint32_t, uint32_t);
  // The five entry points share one signature, so one loop can cover them.
  const Op ops[] = {vega_channel_enable, vega_channel_disable, vega_channel_restart, vega_interface_enable,
                    vega_interface_restart};
  // Taken before the calls and compared for reads as well as writes: the refusal must come without
  // touching the device.
  const vegatest::Traffic before = vegatest::traffic();
  for (Op op : ops) {
    EXPECT_EQ(op(0, 0, 0), -1);
    // Extreme arguments get the same -1 as zeros, so the refusal does not depend on the die or the
    // masks being valid.
    EXPECT_EQ(op(0xffffffffu, 7, 0xffffffffu), -1);
  }
  const vegatest::Traffic after = vegatest::traffic();
  EXPECT_EQ(after.reads, before.reads);
  EXPECT_EQ(after.writes, before.writes);
}

TEST_F(InterfacesV0, NoUnlockAfterAFailedLock) {
  vega_interface_state_t state[8] = {};
  // The first lambda holds state by reference, so the array has to outlive the helper call below.
  const std::vector<vegatest::LockOp> ops = {
      {"vega_interfaces_query", [&] { vega_interfaces_query(0, state); }},
      {"vega_interfaces_query_dump", [] { vega_interfaces_query_dump(0); }},
  };
  ctx_.log_cb = nullptr;
  // The second argument is the setup for the helper: it starts the application on die 0 and then
  // selects the older firmware, which these queries need to find their protocol.
  vegatest::expect_no_unlock_after_failed_lock(ops, [] {
    hostos_retimer_run_application(0, 20);
    hostos_retimer_personality(0, HOSTOS_RETIMER_FW_OLDER);
  });
}

}  // namespace
