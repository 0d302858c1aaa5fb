// Port information codes through the exported constructors and decoders.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "portcodes/portcodes.h"

namespace {

// Packs port, sub-interface, load-balancing and management data into 64-bit codes and checks that
// the decoders get the same fields back. The low three bits hold the type, which decides how the
// remaining bits are read and which outputs a decoder writes. Fixed codes pin the bit layout, and
// seeded random runs check that oversized fields are masked without spilling into their
// neighbours. Outputs are filled with marks before a call, so both a refusal and a field that does
// not belong to the type can be seen as unchanged.
constexpr uint64_t kUntouched64 = 0xa5a5a5a5a5a5a5a5ull;

// Every decoder output, pre-filled with marks so that untouched outputs show.
struct Decoded {
  int32_t type = -7, speed = -7, voq = -7, cmi = -7, etm = -7;
  uint8_t npu = 0xee, core = 0xee;
  uint16_t sysport = 0xeeee, lpid = 0xeeee, pp = 0xeeee, lb = 0xeeee;

  // Comparing all members lets a test show that nothing but the type was written, and a member
  // added later is covered too.
  bool operator==(const Decoded &) const = default;

  int decode(uint64_t pic) {
    return velkor_fwdlib_get_port_from_pic(pic, &type, &speed, &npu, &core, &sysport, &lpid, &pp, &voq, &cmi, &lb,
                                           &etm);
  }
};

TEST(Pic, PortCodeExampleDecodesToItsFieldsWithVoqBaseLowBitsDropped) {
  uint64_t pic = 0;
  // The queue base is a multiple of 8 in the code: 0x10009 is stored as 0x2001 and comes back as
  // 0x10008.
  ASSERT_EQ(0, velkor_fwdlib_construct_port_pic(&pic, 6, 0x1234, 0x10009, 5, 17, 1, 2, 1));
  // From bit 0 up: type 3 bits, speed 3, system port 15, pp 8, NPU 4, queue base 14, cmi 12, core
  // 1, and the credit flag at bit 60. For example, speed 6 and type 1 give the low six bits 0x31,
  // and pp 17 sets bits 21 and 25.
  EXPECT_EQ(0x1802c00242248d31ull, pic);  // the layout every NPU-side library shares

  Decoded d;
  ASSERT_EQ(0, d.decode(pic));
  EXPECT_EQ(DPA_FWDLIB_PIC_PORT, d.type);
  EXPECT_EQ(6, d.speed);
  EXPECT_EQ(0x1234, d.sysport);
  EXPECT_EQ(0x10008, d.voq);
  EXPECT_EQ(5, d.cmi);
  EXPECT_EQ(17, d.pp);
  EXPECT_EQ(1, d.core);
  EXPECT_EQ(2, d.npu);
  // The local port id is not stored on its own; it is built from the low three NPU bits and pp,
  // here 0x211.
  EXPECT_EQ((2 << 8) | 17, d.lpid);
  EXPECT_EQ(0, d.etm);
  EXPECT_EQ(0xeeee, d.lb) << "a port code carries no LB index";

  int32_t flag = -1;
  EXPECT_EQ(0, dnx_fwdlib_get_remote_credit_size_from_pic(pic, &flag));
  EXPECT_EQ(1, flag);
}

TEST(Pic, SubInterfaceCodeHasTypeFourAndNoRemoteCredit) {
  uint64_t pic = 0;
  // The argument order differs from the port constructor: pp, core and NPU come before the queue
  // base and cmi.
  ASSERT_EQ(0, velkor_fwdlib_construct_sub_intf_pic(&pic, 3, 0xffffffff, 0xffff, 0xff, 0xff, 0xffffffff,
                                                    0xffffffff));
  EXPECT_EQ(0x0fffffffffffffdcull, pic) << "every field full, remote credit, ETM bits and bit 63 clear";
  int32_t flag = -1;
  dnx_fwdlib_get_remote_credit_size_from_pic(pic, &flag);
  EXPECT_EQ(0, flag);
  Decoded d;
  d.decode(pic);
  EXPECT_EQ(DPA_FWDLIB_PIC_SUB_INTF, d.type);
  EXPECT_EQ(0x1fff8, d.voq);
  EXPECT_EQ(15, d.npu);
  // NPU 15 keeps its low bits 7, so the id is 0x700 | 0xff, while the NPU output itself still
  // gives 15.
  EXPECT_EQ(0x7ff, d.lpid) << "only three unit bits reach the local port id";
}

TEST(Pic, SpeedCodesOneToEightRoundTripThroughBothConstructorsAndDecoders) {
  struct Row {
    uint32_t speed;
    uint64_t field;  // value of bits 3-5
  };
  // Speed 8 does not fit in three bits and is stored as 0. A decoder must turn 0 back into 8,
  // which is unambiguous because the constructors refuse speed 0.
  const Row rows[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.speed);
    uint64_t port = 0, sub = 0;
    ASSERT_EQ(0, dpa_fwdlib_construct_port_pic(&port, r.speed, 1, 8, 1, 1, 0, 0, 1, 0));
    // The arguments carry the same system port, pp, core, NPU, queue base and cmi as the port call
    // above, in this constructor's order.
    ASSERT_EQ(0, dpa_fwdlib_construct_sub_intf_pic(&sub, r.speed, 1, 1, 0, 0, 8, 1, 0, 0));
    for (uint64_t code : {port, sub}) {
      EXPECT_EQ(r.field, (code >> 3) & 7);
      EXPECT_EQ(0u, code >> 63);
      int32_t speed = -1;
      ASSERT_EQ(0, velkor_fwdlib_get_port_speed_from_pic(code, &speed));
      EXPECT_EQ(static_cast<int32_t>(r.speed), speed);
      speed = -1;
      ASSERT_EQ(0, dpa_fwdlib_get_port_from_pic(code, nullptr, &speed, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr));
      EXPECT_EQ(static_cast<int32_t>(r.speed), speed);
    }
  }
}

TEST(Pic, ConstructorsRefuseBadSpeedOrNullOutputAndWriteNothing) {
  // These are the values just outside 1 to 8 and the largest one. Masking the speed instead of
  // checking it would turn 9 into a valid 1.
  for (uint32_t speed : {0u, 9u, 0xffffffffu}) {
    SCOPED_TRACE(speed);
    uint64_t pic = kUntouched64;
    EXPECT_EQ(22, velkor_fwdlib_construct_port_pic(&pic, speed, 1, 8, 1, 1, 0, 0, 0));
    EXPECT_EQ(22, dpa_fwdlib_construct_port_pic(&pic, speed, 1, 8, 1, 1, 0, 0, 0, 0));
    EXPECT_EQ(22, velkor_fwdlib_construct_sub_intf_pic(&pic, speed, 1, 1, 0, 0, 8, 1));
    EXPECT_EQ(22, dpa_fwdlib_construct_sub_intf_pic(&pic, speed, 1, 1, 0, 0, 8, 1, 0, 0));
    EXPECT_EQ(kUntouched64, pic);
  }
  EXPECT_EQ(22, velkor_fwdlib_construct_port_pic(nullptr, 6, 1, 8, 1, 1, 0, 0, 0));
  EXPECT_EQ(22, velkor_fwdlib_construct_sub_intf_pic(nullptr, 6, 1, 1, 0, 0, 8, 1));
  EXPECT_EQ(22, dpa_fwdlib_construct_lb_pic(nullptr, 1, 1, 0));
  EXPECT_EQ(22, velkor_fwdlib_construct_mgmt_pic(nullptr));
  EXPECT_EQ(22, dnx_fwdlib_construct_mgmt_pic(nullptr));
  EXPECT_EQ(22, durmox_fwdlib_construct_mgmt_pic(nullptr));
}

TEST(Pic, LbCodeExampleAndItsDecoding) {
  uint64_t pic = 0;
  ASSERT_EQ(0, dpa_fwdlib_construct_lb_pic(&pic, 0x3ff, 15, 1));
  // Type 3 sits in bits 0 to 2, the index and NPU together fill the 14 bits from 3 to 16, and the
  // flag is bit 61.
  EXPECT_EQ(0x200000000001fffbull, pic);
  ASSERT_EQ(0, velkor_fwdlib_construct_lb_pic(&pic, 0xffff, 0xffff, 0xfffffffe));
  EXPECT_EQ(0x1fffbull, pic) << "fields masked, flag takes bit 0 only";

  // The code is rebuilt with the flag set because the call above left it clear.
  ASSERT_EQ(0, velkor_fwdlib_construct_lb_pic(&pic, 0x3ff, 15, 1));
  Decoded d;
  d.decode(pic);
  EXPECT_EQ(DPA_FWDLIB_PIC_LB, d.type);
  EXPECT_EQ(0x3ff, d.lb);
  EXPECT_EQ(15, d.npu);
  // An LB code carries none of the port fields.
  EXPECT_EQ(-7, d.speed);
  EXPECT_EQ(0xeeee, d.sysport);
  EXPECT_EQ(0xeeee, d.lpid);
  // The flag shares bit 61 with the ETM mode of port codes, so the type has to be checked before
  // that bit is read as a mode.
  EXPECT_EQ(-7, d.etm);

  uint8_t npu = 0;
  EXPECT_EQ(0, dpa_fwdlib_get_npu_id_from_pic(pic, &npu));
  EXPECT_EQ(15, npu);
  npu = 0;
  EXPECT_EQ(0, dpa_fwdlib_get_lb_npu_id_from_pic(pic, &npu));
  EXPECT_EQ(15, npu);

  // Type 5 reads like an LB code.
  Decoded d5;
  // Only the type bits are replaced; the index and NPU stay where they were.
  d5.decode((pic & ~7ull) | 5);
  EXPECT_EQ(5, d5.type);
  EXPECT_EQ(0x3ff, d5.lb);
  EXPECT_EQ(15, d5.npu);
}

TEST(Pic, InvalidTypesDecodeToTheTypeAlone) {
  for (uint64_t t : {0ull, 6ull, 7ull}) {
    SCOPED_TRACE(t);
    Decoded d;
    // All bits above the type are set, so a field decoded by mistake would differ from its mark.
    EXPECT_EQ(0, d.decode(0xfffffffffffffff8ull | t));
    EXPECT_EQ(static_cast<int32_t>(t), d.type);
    Decoded untouched;
    // The type is the one output that may change, so it is copied before the whole structs are
    // compared.
    untouched.type = d.type;
    EXPECT_TRUE(untouched == d);
  }
}

TEST(Pic, DecoderSkipsNullOutputsAndStillGivesTheLocalPortId) {
  uint64_t pic = 0;
  // NPU 13 is 1101 in binary; its low three bits give 5, hence 0x542 for the local port id even
  // though the NPU and pp outputs are null.
  ASSERT_EQ(0, velkor_fwdlib_construct_port_pic(&pic, 2, 7, 0, 0, 0x42, 0, 13, 0));
  uint16_t lpid = 0;
  EXPECT_EQ(0, velkor_fwdlib_get_port_from_pic(pic, nullptr, nullptr, nullptr, nullptr, nullptr, &lpid, nullptr,
                                               nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ((5 << 8) | 0x42, lpid);
  EXPECT_EQ(0, velkor_fwdlib_get_port_from_pic(pic, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr));
}

TEST(Pic, EtmModeComesFromBit61OfPortAndSubInterfaceCodesOnly) {
  uint64_t pic = 0;
  ASSERT_EQ(0, velkor_fwdlib_construct_port_pic(&pic, 6, 1, 8, 1, 1, 0, 0, 0));
  // Bit 62 has no effect on the mode: alone it reads as 0, and together with bit 61 the answer is
  // 1, not 3. The last row swaps the type for 4 to cover sub-interfaces.
  const struct {
    uint64_t code;
    int32_t etm;
  } rows[] = {
      {pic, 0},
      {pic | (1ull << 61), 1},
      {pic | (3ull << 61), 1},
      {pic | (1ull << 62), 0},
      {(pic & ~7ull) | 4 | (1ull << 61), 1},
  };
  for (const auto &r : rows) {
    int32_t etm = -1;
    EXPECT_EQ(0, dpa_fwdlib_get_etm_mode(r.code, &etm));
    EXPECT_EQ(r.etm, etm);
  }
  uint64_t lb = 0;
  // The flag puts a 1 in bit 61, yet the mode stays unwritten and the call still returns 0.
  // Callers must therefore preset the output or check the type first.
  velkor_fwdlib_construct_lb_pic(&lb, 1, 1, 1);
  int32_t etm = -1;
  EXPECT_EQ(0, dpa_fwdlib_get_etm_mode(lb, &etm));
  EXPECT_EQ(-1, etm);
  EXPECT_EQ(0, dpa_fwdlib_get_etm_mode(lb, nullptr));
}

TEST(Pic, SingleFieldGettersRefuseOtherTypesAndNullOutputs) {
  uint64_t port = 0, lb = 0, mgmt = 0;
  // 0x1230 is a multiple of 8, so the queue base comes back without loss.
  velkor_fwdlib_construct_port_pic(&port, 8, 1, 0x1230, 1, 1, 0, 0, 0);
  velkor_fwdlib_construct_lb_pic(&lb, 1, 1, 0);
  velkor_fwdlib_construct_mgmt_pic(&mgmt);
  int32_t v = -1;
  EXPECT_EQ(0, dpa_fwdlib_get_voq_from_pic(port, &v));
  EXPECT_EQ(0x1230, v);
  // Unlike the full decoder and the ETM getter, which return 0 for types without the field, these
  // getters report 22 and leave the output alone.
  for (uint64_t code : {lb, mgmt, uint64_t{0}, uint64_t{7}}) {
    v = -1;
    EXPECT_EQ(22, dpa_fwdlib_get_voq_from_pic(code, &v));
    EXPECT_EQ(22, velkor_fwdlib_get_voq_from_pic(code, &v));
    EXPECT_EQ(22, velkor_fwdlib_get_port_speed_from_pic(code, &v));
    EXPECT_EQ(-1, v);
  }
  EXPECT_EQ(22, velkor_fwdlib_get_voq_from_pic(port, nullptr));
  EXPECT_EQ(22, velkor_fwdlib_get_port_speed_from_pic(port, nullptr));
}

TEST(Pic, ManagementCodeIsTwoAndOnlyTypeTwoIsManagement) {
  for (auto make : {velkor_fwdlib_construct_mgmt_pic, dnx_fwdlib_construct_mgmt_pic, durmox_fwdlib_construct_mgmt_pic}) {
    uint64_t pic = kUntouched64;
    ASSERT_EQ(0, make(&pic));
    EXPECT_EQ(2u, pic);
  }
  // Only the low three bits count, so 0xa, which is type 2 with bit 3 set, is still management.
  // Type 0 is an error rather than a plain no, and leaves the answer unwritten.
  const struct {
    uint64_t code;
    int rc;
    int32_t is_mgmt;
  } rows[] = {{2, 0, 1}, {0xa, 0, 1}, {1, 0, 0}, {3, 0, 0}, {0, 22, -1}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.code);
    int32_t m = -1;
    EXPECT_EQ(r.rc, dpa_fwdlib_is_mgmt_pic(r.code, &m));
    EXPECT_EQ(r.is_mgmt, m);
  }
  EXPECT_EQ(22, dpa_fwdlib_is_mgmt_pic(2, nullptr));
}

TEST(Pic, UnsupportedOperationsAnswer95) {
  EXPECT_EQ(95, velkor_fwdlib_construct_physical_pic());
  EXPECT_EQ(95, dpa_fwdlib_construct_physical_pic());
  EXPECT_EQ(95, velkor_fwdlib_get_voq_base_format_from_pic());
}

// Construct -> decode over random in-range fields: what goes in comes back, masked to its field.
TEST(PicProperty, RandomFieldsSurviveTheRoundTrip) {
  // The fixed seed makes a failing run repeatable.
  std::mt19937_64 rng(0x5eed);
  for (int i = 0; i < 20000; ++i) {
    // Speed is the one field kept in range, since other values are refused; the rest use the full
    // width of their argument types so that masking is exercised.
    const uint32_t speed = 1 + static_cast<uint32_t>(rng() % 8);
    const uint32_t sysport = static_cast<uint32_t>(rng());
    const uint32_t voq = static_cast<uint32_t>(rng());
    const uint32_t cmi = static_cast<uint32_t>(rng());
    const uint16_t pp = static_cast<uint16_t>(rng());
    const uint8_t core = static_cast<uint8_t>(rng());
    const uint8_t npu = static_cast<uint8_t>(rng());
    const uint32_t rc = static_cast<uint32_t>(rng());
    // One random bit picks the constructor, so both kinds share the checks below.
    const bool sub = (rng() & 1) != 0;

    uint64_t pic = 0;
    ASSERT_EQ(0, sub ? velkor_fwdlib_construct_sub_intf_pic(&pic, speed, sysport, pp, core, npu, voq, cmi)
                     : velkor_fwdlib_construct_port_pic(&pic, speed, sysport, voq, cmi, pp, core, npu, rc));
    // An oversized field that leaked past bit 60 would show here.
    ASSERT_EQ(0u, pic >> 61) << "ETM bits and bit 63 stay clear";

    Decoded d;
    d.decode(pic);
    ASSERT_EQ(sub ? 4 : 1, d.type);
    ASSERT_EQ(static_cast<int32_t>(speed), d.speed);
    ASSERT_EQ(sysport & 0x7fff, d.sysport);
    // The mask keeps 17 bits and drops the low three, as the code stores the queue base divided by
    // 8.
    ASSERT_EQ(static_cast<int32_t>(voq & 0x1fff8), d.voq);
    ASSERT_EQ(static_cast<int32_t>(cmi & 0xfff), d.cmi);
    ASSERT_EQ(pp & 0xff, d.pp);
    ASSERT_EQ(core & 1, d.core);
    ASSERT_EQ(npu & 0xf, d.npu);
    ASSERT_EQ(((npu & 7) << 8) | (pp & 0xff), d.lpid);
    ASSERT_EQ(0, d.etm);
    int32_t flag = -1;
    dnx_fwdlib_get_remote_credit_size_from_pic(pic, &flag);
    // Sub-interface codes have no credit argument, so the flag must read 0 whatever rc was drawn.
    ASSERT_EQ(sub ? 0 : static_cast<int32_t>(rc & 1), flag);
  }
}

TEST(PicProperty, RandomLbFieldsSurviveTheRoundTrip) {
  std::mt19937_64 rng(0x1b);
  for (int i = 0; i < 20000; ++i) {
    const uint16_t index = static_cast<uint16_t>(rng()), npu = static_cast<uint16_t>(rng());
    const uint32_t flag = static_cast<uint32_t>(rng());
    uint64_t pic = 0;
    ASSERT_EQ(0, velkor_fwdlib_construct_lb_pic(&pic, index, npu, flag));
    // Nothing may be set outside bits 0 to 16 and bit 61, however large the index and NPU
    // arguments are.
    ASSERT_EQ(0u, pic & ~((1ull << 61) | 0x1ffffull));
    // Comparing the whole shifted value also proves that bits 62 and 63 are clear.
    ASSERT_EQ(flag & 1, pic >> 61);
    Decoded d;
    d.decode(pic);
    ASSERT_EQ(3, d.type);
    ASSERT_EQ(index & 0x3ff, d.lb);
    ASSERT_EQ(npu & 0xf, d.npu);
  }
}

}  // namespace
