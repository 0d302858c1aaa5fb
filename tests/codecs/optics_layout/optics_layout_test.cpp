// Layout contract of the optics records that other subsystems embed by size, and the capabilities record's
// hidden reset routine.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "vexl_optics.h"

extern "C" size_t optics_layout_c_sizes(size_t *init, size_t *caps_bits);

namespace {

using Caps = vexl_optics_icpe_intf_capabilities_data;
using Init = vexl_optics_icpe_intf_init_data;

static_assert(sizeof(Caps) == 1384);
static_assert(sizeof(Init) == 1400);
static_assert(alignof(Caps) == 8 && alignof(Init) == 8);
// presence bytes directly after the last member: 140 bits in 18 bytes, then tail padding
static_assert(offsetof(Caps, vexl_present) == 1362);
static_assert(sizeof(Caps::vexl_present) == 18);
static_assert(offsetof(Caps, f140) + sizeof(Caps::f140) == offsetof(Caps, vexl_present));
static_assert(offsetof(Init, capabilities) == 8);
static_assert(offsetof(Init, f8) == 1396);
static_assert(offsetof(Init, vexl_present) == 1397);
static_assert(sizeof(Init::vexl_present) == 1);
static_assert(offsetof(vexl_optics_icpe_intf_create_data, vexl_present) == 1400);
static_assert(offsetof(vexl_optics_icpe_intf_update_nfn_data, vexl_present) == 1384);
// the two large messages: three 64-bit words and one, as packed bytes
static_assert(sizeof(vexl_optics_icpe_intf_hw_info) == 1600);
static_assert(offsetof(vexl_optics_icpe_intf_hw_info, vexl_present) == 1576);
static_assert(sizeof(vexl_optics_icpe_intf_hw_info::vexl_present) == 24);
static_assert(sizeof(vexl_optics_icpe_intf_dp_data) == 568);
static_assert(offsetof(vexl_optics_icpe_intf_dp_data, vexl_present) == 560);
// repeated fields are two plain members; the next member may use the four bytes after the count
static_assert(offsetof(Caps, f31_count) == offsetof(Caps, f31) + 8);
static_assert(offsetof(Caps, f32) == offsetof(Caps, f31_count) + 4);
// member kinds the client library relies on
static_assert(sizeof(Caps::f1) == 1 && sizeof(Caps::f6) == 2 && sizeof(Caps::f11) == 4 && sizeof(Caps::f85) == 8);
static_assert(sizeof(vexl_lbc_th_t::f3) == 4 && static_cast<decltype(vexl_lbc_th_t::f3)>(-1) < 0);
static_assert(sizeof(Caps::f79) == 8 && sizeof(vexl_optics_icpe_intf_dp_data::f54[0]) == 1);
static_assert(sizeof(vexl_optics_icpe_intf_hw_info::f25[0]) == 8 && sizeof(vexl_optics_icpe_intf_hw_info::f5[0]) == 4);

TEST(OpticsLayout, CAndCppAgree) {
  size_t init = 0, bits = 0;
  EXPECT_EQ(sizeof(Caps), optics_layout_c_sizes(&init, &bits));
  EXPECT_EQ(sizeof(Init), init);
  EXPECT_EQ(offsetof(Caps, vexl_present), bits);
}

TEST(OpticsLayout, PresenceBitsAreFieldNumberMinusOne) {
  EXPECT_EQ(0, vexl_optics_icpe_intf_capabilities_data__bit_f1);
  EXPECT_EQ(30, vexl_optics_icpe_intf_capabilities_data__bit_f31);
  EXPECT_EQ(139, vexl_optics_icpe_intf_capabilities_data__bit_f140);
  EXPECT_EQ(2, vexl_optics_icpe_intf_init_data__bit_capabilities);
  EXPECT_EQ(184, vexl_optics_icpe_intf_hw_info__bit_f185);
  EXPECT_EQ(53, vexl_optics_icpe_intf_dp_data__bit_f54);
}

// The reset routine: every member zero, pointers NULL, counts 0, the 140 declared bits clear, embedded records
// cleared with their bits; the four trailing bits of the last presence byte are not the record's and stay.
TEST(OpticsLayout, CapabilitiesInitClearsDeclaredStateOnly) {
  std::vector<uint8_t> mem(sizeof(Caps), 0xA5);
  auto *c = reinterpret_cast<Caps *>(mem.data());
  vexl_optics_icpe_intf_capabilities_data_init(c);
  EXPECT_EQ(0, c->f1);
  EXPECT_EQ(0, c->f4);
  EXPECT_EQ(nullptr, c->f31);
  EXPECT_EQ(0u, c->f31_count);
  EXPECT_EQ(nullptr, c->f136);
  EXPECT_EQ(0u, c->f136_count);
  EXPECT_EQ(0u, c->f79);
  EXPECT_EQ(0u, c->f134);
  EXPECT_EQ(0, c->f55.f7);
  EXPECT_EQ(0, c->f131.f82);
  EXPECT_EQ(0, c->f61.f3);
  for (unsigned b = 0; b < 140; ++b) EXPECT_EQ(0, vexl_has(c->vexl_present, b)) << b;
  EXPECT_EQ(0xA0, c->vexl_present[17]);  // bits 140..143 untouched
  // every byte of every embedded record's presence bits that belongs to a field is clear
  for (unsigned b = 0; b < 47; ++b) EXPECT_EQ(0, vexl_has(c->f55.vexl_present, b));
  for (unsigned b = 0; b < 82; ++b) EXPECT_EQ(0, vexl_has(c->f131.vexl_present, b));
  for (unsigned b = 0; b < 7; ++b) EXPECT_EQ(0, vexl_has(c->f140.vexl_present, b));
  EXPECT_EQ(0x80, c->f140.vexl_present[0] & 0x80);  // bit 7 of a 7-field record is not its own
}

TEST(OpticsLayout, DecodeResetsEmbeddedCapabilitiesLikeInit) {
  // decoding an init record first resets its capabilities member the same way
  std::vector<uint8_t> a(sizeof(Init), 0x5A), b(sizeof(Caps), 0x5A);
  auto *init = reinterpret_cast<Init *>(a.data());
  ASSERT_EQ(0, vexl_optics_icpe_intf_init_data_decode_ext(init, nullptr, 0, nullptr, nullptr, 0));
  vexl_optics_icpe_intf_capabilities_data_init(reinterpret_cast<Caps *>(b.data()));
  EXPECT_EQ(0, std::memcmp(b.data(), &init->capabilities, sizeof(Caps)));
}

}  // namespace
