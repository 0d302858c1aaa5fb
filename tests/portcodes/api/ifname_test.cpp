// Interface names through the exported encoder and decoder (no board reduction: the card record is empty).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "portcodes/portcodes.h"

namespace {

// Checks that names built from rack, slot, instance, port, optional sub-port and speed code come
// out as expected, and that the decoder takes them apart again. The prefix table is indexed by
// speed code, so its order must match the codes 0 to 8. Encoding goes through a helper that
// returns a string, and decoding mostly goes through a struct whose outputs start with marks, so a
// test can tell a written zero from an output left alone. Decoder results depend on which output
// pointers are given, so some tests call it directly with nulls.
const char *const kPrefixes[] = {"Invalid",   "GigabitEthernet", "TenGigE",        "TwentyFiveGigE", "FortyGigE",
                                 "FiftyGigE", "HundredGigE",     "TwoHundredGigE", "FourHundredGigE"};

// A sub of 255 means no sub-port and leaves the last suffix out, while 0 is a real sub-port and
// prints _0.
std::string encode(uint8_t rack, uint8_t slot, uint8_t inst, uint8_t port, uint8_t sub, uint8_t speed) {
  char name[DPA_FWDLIB_IFNAME_SIZE];
  // Filling the buffer with x makes a missing terminator show in the memchr check below, which has
  // to pass before the buffer can be read as a C string.
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(0, dpa_fwdlib_encode_port_ifname(name, rack, slot, inst, port, sub, 0, speed));
  EXPECT_NE(nullptr, std::memchr(name, '\0', sizeof name));
  return name;
}

// All decoder outputs with marks, so untouched outputs show.
struct Out {
  // The marks must differ from the values a test expects to be written, or an untouched output
  // would pass for a decoded one.
  uint8_t rack = 0xee, slot = 0xee, inst = 0xee, port = 0xee, has_sub = 0xee, speed = 0xee;
  uint16_t sub = 0xeeee;
  bool numbers_untouched() const { return rack == 0xee && slot == 0xee && inst == 0xee && port == 0xee; }
  int decode(const char *name) {
    // The two null outputs are never checked through this helper. The speed output is always
    // given, so the prefix is always matched here.
    return velkor_fwdlib_decode_port_ifname(name, &rack, &slot, &inst, &port, &has_sub, &sub, nullptr, nullptr,
                                            &speed);
  }
};

TEST(IfnameEncode, ExamplesAndUnknownSpeed) {
  EXPECT_EQ("HundredGigE0_3_1_5", encode(0, 3, 1, 5, 255, 6));
  EXPECT_EQ("HundredGigE0_3_1_5_2", encode(0, 3, 1, 5, 2, 6));
  // Speed codes past the table print Unknown, whereas code 0 has its own word, Invalid.
  EXPECT_EQ("Unknown0_3_1_5", encode(0, 3, 1, 5, 255, 9));
  EXPECT_EQ("Unknown0_3_1_5_0", encode(0, 3, 1, 5, 0, 255));
  // 254 is the largest sub-port that can appear in a name, because 255 suppresses the suffix.
  EXPECT_EQ("Invalid255_255_255_255_254", encode(255, 255, 255, 255, 254, 0));
  // The only refusal: no buffer to write into.
  EXPECT_EQ(22, velkor_fwdlib_encode_port_ifname(nullptr, 0, 3, 1, 5, 255, 0, 6));
}

TEST(IfnameEncode, EveryPrefixWithAndWithoutSubPortDecodesBack) {
  for (uint8_t speed = 1; speed <= 8; ++speed) {
    for (uint8_t sub : {uint8_t{255}, uint8_t{0}, uint8_t{3}, uint8_t{254}}) {
      SCOPED_TRACE(std::to_string(speed) + "/" + std::to_string(sub));
      // Rack, slot, instance and port all differ, so swapped fields would show, and 255 and 200
      // would go wrong if bytes were treated as signed.
      std::string name = encode(255, 17, 3, 200, sub, speed);
      std::string expected = std::string(kPrefixes[speed]) + "255_17_3_200";
      if (sub != 255) expected += "_" + std::to_string(sub);
      EXPECT_EQ(expected, name);
      // 63 characters plus the NUL fill the 64-byte buffer. The longest name here has 31: 15 for
      // FourHundredGigE, 12 for 255_17_3_200 and 4 for _254.
      EXPECT_LE(name.size(), 63u);

      Out o;
      ASSERT_EQ(0, o.decode(name.c_str()));
      EXPECT_EQ(speed, o.speed);
      EXPECT_EQ(255, o.rack);
      EXPECT_EQ(17, o.slot);
      EXPECT_EQ(3, o.inst);
      EXPECT_EQ(200, o.port);
      EXPECT_EQ(sub != 255 ? 1 : 0, o.has_sub);
      // Without a suffix the decoder writes 0 to both sub-port outputs instead of leaving the
      // marks.
      EXPECT_EQ(sub != 255 ? sub : 0, o.sub);
    }
  }
}

TEST(IfnameDecode, Examples) {
  // Numbers are cut to the width of their output: port 300 becomes 300 - 256 = 44 and sub-port
  // 65537 becomes 1, while a 20-digit port ends as 255. Leading zeros do not mean octal, so 010 is
  // 10. Text from a dot onwards is ignored, and letters between an underscore and its digits are
  // skipped. Fortyish shows that the prefix needs less than the full FortyGigE.
  const struct {
    const char *name;
    uint8_t speed, rack, slot, inst, port, has_sub;
    uint16_t sub;
  } rows[] = {
      {"TwentyFiveGigE0_1_0_7_3", 3, 0, 1, 0, 7, 1, 3},
      {"FourHundredGigE0_0_0_2", 8, 0, 0, 0, 2, 0, 0},
      {"CPRIoE0_2_0_4", 2, 0, 2, 0, 4, 0, 0},
      {"CemoHundredGigE0_2_0_4", 6, 0, 2, 0, 4, 0, 0},
      {"TenGigE0_1_0_300", 2, 0, 1, 0, 44, 0, 0},
      {"GigabitEthernet1_2_3_4_65535", 1, 1, 2, 3, 4, 1, 65535},
      {"TenGigE0_1_0_5_65537", 2, 0, 1, 0, 5, 1, 1},
      {"HundredGigE0_2_0_7.100", 6, 0, 2, 0, 7, 0, 0},
      {"HundredGigE0_2_0_7_1.100", 6, 0, 2, 0, 7, 1, 1},
      {"Fortyish9_x8_y7_z6", 4, 9, 8, 7, 6, 0, 0},
      {"FiftyGigE0_0_0_99999999999999999999", 5, 0, 0, 0, 255, 0, 0},
      {"TwoHundredGigE00_01_00_010", 7, 0, 1, 0, 10, 0, 0},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    Out o;
    ASSERT_EQ(0, o.decode(r.name));
    EXPECT_EQ(r.speed, o.speed);
    EXPECT_EQ(r.rack, o.rack);
    EXPECT_EQ(r.slot, o.slot);
    EXPECT_EQ(r.inst, o.inst);
    EXPECT_EQ(r.port, o.port);
    EXPECT_EQ(r.has_sub, o.has_sub);
    EXPECT_EQ(r.sub, o.sub);
  }
}

TEST(IfnameDecode, UnknownPrefixWritesSpeedZeroOnlyWhenSpeedIsAsked) {
  Out o;
  EXPECT_EQ(22, o.decode("Bundle-Ether5"));
  // The speed is written even though the call fails, so callers cannot take a changed speed as a
  // sign of success.
  EXPECT_EQ(0, o.speed);
  EXPECT_TRUE(o.numbers_untouched());

  // Without a speed output the prefix is not looked at: any letters before four numbers will do.
  uint8_t rack = 0xee, slot = 0xee, inst = 0xee, port = 0xee;
  EXPECT_EQ(0, dpa_fwdlib_decode_port_ifname("Bundle-Ether5_6_7_8", &rack, &slot, &inst, &port, nullptr, nullptr,
                                             nullptr, nullptr, nullptr));
  EXPECT_EQ(5, rack);
  EXPECT_EQ(8, port);
  // Skipping the prefix check does not relax the count: one number is still too few.
  EXPECT_EQ(22, dpa_fwdlib_decode_port_ifname("Bundle-Ether5", &rack, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr));
  // Matching is case-sensitive and needs the whole beginning.
  EXPECT_EQ(22, o.decode("hundredGigE0_0_0_1"));
  // A name shorter than the prefix must not match just because it agrees as far as it goes.
  EXPECT_EQ(22, o.decode("Hu"));
  EXPECT_EQ(22, o.decode("CPRIo0_0_0_1"));
}

TEST(IfnameDecode, MalformedNamesAreRefusedWithNumbersUntouched) {
  // A trailing underscore promises a sub-port, so 0_1_2_3_ is refused although its four numbers
  // are complete. Dots do not separate the numbers. The numeric outputs are written after the
  // whole name has been read, so a refusal leaves no partial result.
  const struct {
    const char *name;
    uint8_t speed;  // written before the numbers are read
  } rows[] = {
      {"HundredGigE0", 6},         {"HundredGigE", 6},          {"HundredGigE0_1", 6},
      {"HundredGigE0_1_2", 6},     {"HundredGigE0_1_2_", 6},    {"HundredGigE0_1_2_x", 6},
      {"HundredGigE0.1.2.3", 6},   {"HundredGigE0_1_2_3_", 6},  {"HundredGigE0_1_2_3_x", 6},
      {"HundredGigE0_1_2_3_.", 6}, {"TenGigE___", 2},           {"TenGigE_1_2_3", 2},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    Out o;
    EXPECT_EQ(22, o.decode(r.name));
    EXPECT_EQ(r.speed, o.speed);
    EXPECT_TRUE(o.numbers_untouched());
    EXPECT_EQ(0xee, o.has_sub);
    EXPECT_EQ(0xeeee, o.sub);
  }
  Out o;
  EXPECT_EQ(22, o.decode(""));
  EXPECT_EQ(0, o.speed);
  EXPECT_EQ(22, velkor_fwdlib_decode_port_ifname(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr));
}

TEST(IfnameDecode, SubPortIsHandledOnlyWithBothOutputs) {
  uint8_t has_sub = 0xee;
  uint16_t sub = 0xeeee;
  // With one of the pair missing the call still succeeds, but the output that was given keeps its
  // mark.
  EXPECT_EQ(0, dpa_fwdlib_decode_port_ifname("TenGigE0_1_0_5_2", nullptr, nullptr, nullptr, nullptr, &has_sub,
                                             nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0xee, has_sub);
  EXPECT_EQ(0, dpa_fwdlib_decode_port_ifname("TenGigE0_1_0_5_2", nullptr, nullptr, nullptr, nullptr, nullptr, &sub,
                                             nullptr, nullptr, nullptr));
  EXPECT_EQ(0xeeee, sub);
}

TEST(IfnameDecode, ReadsNoFurtherThanOneNameBuffer) {
  // A full buffer without a terminating NUL: the numbers past byte 64 do not exist for the decoder.
  std::vector<char> buf(DPA_FWDLIB_IFNAME_SIZE, '0');
  const char head[] = "TenGigE1_2_3_";
  // The head takes 13 bytes without its NUL, leaving 51 zero digits that read as port 0.
  std::memcpy(buf.data(), head, sizeof head - 1);
  Out o;
  EXPECT_EQ(0, o.decode(buf.data()));
  EXPECT_EQ(3, o.inst);
  EXPECT_EQ(0, o.port);

  // Here the filler has no digits, so the search for the port reaches the end of the buffer and
  // the name is refused.
  std::vector<char> no_port(DPA_FWDLIB_IFNAME_SIZE, 'x');
  std::memcpy(no_port.data(), head, sizeof head - 1);
  Out p;
  EXPECT_EQ(22, p.decode(no_port.data()));
  EXPECT_TRUE(p.numbers_untouched());
}

TEST(IfnameCodec, GenericCodecDoesNothing) {
  EXPECT_EQ(0, dpa_fwdlib_encode_ifname());
  EXPECT_EQ(0, dpa_fwdlib_decode_ifname());
}

}  // namespace
