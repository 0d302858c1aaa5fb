// Packet edits, re-punt and L2PT re-injection on contexts the packet-path stand-in builds, with the port mapper,
// platform identity and virtual clock answering as the services do; expected bytes worked out from the layouts.
#include <ctime>
#include <memory>

#include "hostos/clock/clock.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "inject_internal.h"
#include "punthdr_inject_world.h"

namespace punthdr_test {
namespace {

// Ascending bytes make content tell position: seq(15, 5) is what remains of seq(20, 0) once five
// bytes are gone. The cast wraps past 255.
std::vector<uint8_t> seq(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = uint8_t(first + i);
  return v;
}
std::string data_of(const spp_ctx *ctx) { return hex(ctx->data, ctx->data_len); }
// One string, l2/fwd/l3, lets a single comparison check the three offsets together and print them
// all on a failure.
std::string offsets(const spp_ctx *ctx) {
  return std::to_string(ctx->l2_offset) + "/" + std::to_string(ctx->fwd_hdr_offset) + "/" +
         std::to_string(ctx->l3_offset);
}

// High byte first whatever the host's order: i = 0 shifts by 24, i = 3 by 0.
void store_be32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (24 - 8 * i));
}

// D0 to D5, then 50 to 55: the runs differ, so a swap or shift of the two addresses during a tag
// edit shows in the bytes.
const std::vector<uint8_t> kMacs = concat({seq(6, 0xD0), seq(6, 0x50)});

class InjectEdits : public InjectWorld {
 protected:
  // The base world comes up before the clock is switched and goes down after it is switched back.
  // ImposeTimestamp needs the virtual clock: it reads the time once and expects later calls to
  // write the same nanoseconds.
  void SetUp() override {
    InjectWorld::SetUp();
    hostos_clock_set_virtual(1);
  }
  void TearDown() override {
    hostos_clock_set_virtual(0);
    InjectWorld::TearDown();
  }
};

TEST_F(InjectEdits, StripAndPrependKeepOffsets) {
  struct {
    uint32_t strip;
    const char *offs;
    // Offsets drop by the strip and stop at 0 instead of wrapping: 2/10/15 less 5 is 0/5/10.
    uint32_t len;
  } const rows[] = {{0, "2/10/15", 20}, {5, "0/5/10", 15}, {10, "0/0/5", 10}, {19, "0/0/0", 1},
                    {20, "0/0/0", 0},   {100, "0/0/0", 0}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.strip);
    ctx_box box(seq(20, 0), 8);
    spp_ctx *c = box.ctx;
    c->l2_offset = 2, c->fwd_hdr_offset = 10, c->l3_offset = 15;
    punthdr::inject::ctx_strip(c, r.strip);
    EXPECT_EQ(r.offs, offsets(c));
    EXPECT_EQ(r.len, c->data_len);
    EXPECT_EQ(hex(seq(r.len, uint8_t(20 - r.len))), data_of(c));
    // What was stripped is headroom again: the same bytes go back in front.
    const uint32_t back = 20 - r.len;
    // `back` counts the bytes really removed, which for the strip of 100 is 20. The box starts
    // with 8 bytes of headroom, so putting back 10, 19 or 20 works because the strip made the
    // room. The strip of 0 covers a prepend of nothing.
    ASSERT_EQ(0, punthdr::inject::ctx_prepend(c, seq(back, 0).data(), back));
    EXPECT_EQ(hex(seq(20, 0)), data_of(c));
  }
  // Three bytes do not fit two of headroom, and a refused prepend must leave the offsets where
  // they were.
  ctx_box box(seq(4, 0), 2);
  box.ctx->l2_offset = 1, box.ctx->fwd_hdr_offset = 2, box.ctx->l3_offset = 3;
  EXPECT_EQ(ENOSPC, punthdr::inject::ctx_prepend(box.ctx, seq(3, 0).data(), 3));
  EXPECT_EQ("1/2/3", offsets(box.ctx));
}

TEST_F(InjectEdits, StripVlansAndAddEncap) {
  const std::vector<uint8_t> payload = {0x08, 0x00, 0x45, 0x00};
  // The id sits in the low 12 bits: 0x64 is 100, 0xC8 is 200. Tags 7 and 9 are what a frame
  // arrives with and survive in no row.
  const std::vector<uint8_t> q100 = {0x81, 0x00, 0x00, 0x64}, ad100 = {0x88, 0xA8, 0x00, 0x64},
                             q200 = {0x81, 0x00, 0x00, 0xC8}, q7 = {0x81, 0x00, 0x00, 0x07},
                             ad9 = {0x88, 0xA8, 0x00, 0x09};
  struct {
    const char *what;
    std::vector<uint8_t> frame;
    // In order: outer VLAN, inner VLAN, the outer tag's type, the send-untagged flag, the
    // timestamp offset. A VLAN of 0 means no such tag, the inner tag takes 0x8100 whatever the
    // outer type is, and the flag wins over both VLANs.
    dnx_fwd_encap_info e;
    std::vector<uint8_t> want;
  } const rows[] = {
      {"untagged to double", concat({kMacs, payload}), {100, 200, 0x88A8, 0, 0}, concat({kMacs, ad100, q200, payload})},
      {"single to double", concat({kMacs, q7, payload}), {100, 200, 0x88A8, 0, 0}, concat({kMacs, ad100, q200, payload})},
      {"double to double", concat({kMacs, ad9, q7, payload}), {100, 200, 0x88A8, 0, 0},
       concat({kMacs, ad100, q200, payload})},
      {"double to outer only", concat({kMacs, ad9, q7, payload}), {100, 0, 0x8100, 0, 0}, concat({kMacs, q100, payload})},
      {"inner only", concat({kMacs, payload}), {0, 200, 0x88A8, 0, 0}, concat({kMacs, q200, payload})},
      {"send untagged", concat({kMacs, ad9, q7, payload}), {100, 200, 0x88A8, 1, 0}, concat({kMacs, payload})},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    ctx_box box(r.frame);
    // Points two bytes before the end, at 0x45. From untagged to double it has to move from 14 to
    // 22, from double to one tag from 22 to 18.
    box.ctx->fwd_hdr_offset = uint16_t(r.frame.size() - 2);
    EXPECT_EQ(0, dnx_fwd_strip_vlans_and_add_encap(box.ctx, &r.e));
    EXPECT_EQ(hex(r.want), data_of(box.ctx));
    EXPECT_EQ(r.want.size() - 2, box.ctx->fwd_hdr_offset);  // the payload's offset follows it
  }
  EXPECT_TRUE(syslog_lines().empty());
}

TEST_F(InjectEdits, StripVlansReadFailures) {
  const dnx_fwd_encap_info e{100, 0, 0x8100, 0, 0};
  ctx_box box(concat({kMacs, {0x08, 0x00}}));
  // Fails the next read once, which is the read of the addresses. Nothing may have been taken off
  // the packet by then.
  ASSERT_EQ(0, hostos_spp_ctl_fail(HOSTOS_SPP_OP_READ, HOSTOS_CTL_ANY, EIO, 0, 1));
  EXPECT_EQ(EIO, dnx_fwd_strip_vlans_and_add_encap(box.ctx, &e));
  EXPECT_EQ(hex(concat({kMacs, {0x08, 0x00}})), data_of(box.ctx));
  EXPECT_EQ((std::vector<std::string>{"7|dnx_fwd_strip_vlans_and_add_encap : ctx read of mac_hdr failed rc = 0x5 "
                                      "Input/output error "}),
            syslog_lines());
  // A frame of the addresses alone: both type reads fail; the addresses and the new tag stay, the status is the
  // last read's.
  syslog_ctl_clear();
  ctx_box bare(kMacs);
  // A nonzero status does not mean an untouched packet: the tag is in place although EINVAL comes
  // back.
  EXPECT_EQ(EINVAL, dnx_fwd_strip_vlans_and_add_encap(bare.ctx, &e));
  EXPECT_EQ(hex(concat({kMacs, {0x81, 0x00, 0x00, 0x64}})), data_of(bare.ctx));
  // One line for each failed type read. Without the clear above, the earlier address failure would
  // be counted too and come first.
  EXPECT_EQ(2u, syslog_lines().size());
  EXPECT_EQ("7|dnx_fwd_strip_vlans_and_add_encap : ctx read of etype failed rc = 0x16 Invalid argument ",
            syslog_lines()[0]);
  // No headroom for the tags: the insert's failure is returned.
  ctx_box tight(concat({kMacs, {0x08, 0x00}}), 0);
  // The frame would grow from 14 to 18 bytes.
  EXPECT_EQ(ENOSPC, dnx_fwd_strip_vlans_and_add_encap(tight.ctx, &e));
}

TEST_F(InjectEdits, ImposeCos) {
  ctx_box tagged(concat({kMacs, {0x81, 0x00, 0x00, 0x64, 0x08, 0x00}}));
  EXPECT_EQ(0, dnx_fwd_impose_cos(tagged.ctx, 5));
  // The class fills the top three bits after the tag type: 5 << 5 is 0xA0, and VLAN 0x064 stays.
  EXPECT_EQ(hex(concat({kMacs, {0x81, 0x00, 0xA0, 0x64, 0x08, 0x00}})), data_of(tagged.ctx));
  ctx_box plain(concat({kMacs, {0x08, 0x00, 0x45, 0x00}}));
  EXPECT_EQ(0, dnx_fwd_impose_cos(plain.ctx, 5));
  // Without a tag there is nowhere to put the class; the frame passes unchanged and the call
  // succeeds.
  EXPECT_EQ(hex(concat({kMacs, {0x08, 0x00, 0x45, 0x00}})), data_of(plain.ctx));
  ASSERT_EQ(0, hostos_spp_ctl_fail(HOSTOS_SPP_OP_READ, HOSTOS_CTL_ANY, EIO, 0, 1));
  EXPECT_EQ(EIO, dnx_fwd_impose_cos(tagged.ctx, 1));
  EXPECT_EQ((std::vector<std::string>{"7|dnx_fwd_impose_cos : ctx read of etype failed rc = 0x5 Input/output error "}),
            syslog_lines());
  // Fails the write after a good read, on the tagged frame because that is the one whose bytes
  // change.
  ASSERT_EQ(0, hostos_spp_ctl_fail(HOSTOS_SPP_OP_WRITE, HOSTOS_CTL_ANY, EIO, 0, 1));
  EXPECT_EQ(EIO, dnx_fwd_impose_cos(tagged.ctx, 1));
}

TEST_F(InjectEdits, ImposeTimestamp) {
  struct timespec now {};
  hostos_clock_wall_ts(&now);
  uint8_t ts[8];
  // Eight bytes, seconds then nanoseconds, each cut to 32 bits.
  store_be32(ts, uint32_t(now.tv_sec));
  store_be32(ts + 4, uint32_t(now.tv_nsec));
  const std::vector<uint8_t> stamp(ts, ts + 8);
  struct {
    dnx_fwd_encap_info e;
    // The header length the stamp is counted from: 14 plus 4 for each tag in the encap info, or 14
    // again with the send-untagged flag.
    uint32_t h;
  } const rows[] = {{{0, 0, 0, 0, 3}, 14}, {{100, 0, 0x8100, 0, 3}, 18}, {{100, 200, 0x88A8, 0, 3}, 22},
                    {{100, 200, 0x88A8, 1, 3}, 14}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.h);
    // Filler without real tags, so the header length has to come from the encap info and not from
    // the frame. With one tag and offset 3 the stamp covers bytes 21 to 28.
    const std::vector<uint8_t> frame(40, 0x11);
    ctx_box box(frame);
    ASSERT_EQ(0, dnx_fwd_impose_timestamp(box.ctx, &r.e));
    std::vector<uint8_t> want = frame;
    std::copy(stamp.begin(), stamp.end(), want.begin() + r.h + 3);
    EXPECT_EQ(hex(want), data_of(box.ctx));
  }
  // Bounded by the packet: 4 bytes short answers 22 and leaves it; exactly at the end is written.
  const std::vector<uint8_t> frame(40, 0x11);
  ctx_box box(frame);
  dnx_fwd_encap_info e{100, 0, 0x8100, 0, 40 - 18 - 4};
  EXPECT_EQ(22, dnx_fwd_impose_timestamp(box.ctx, &e));
  EXPECT_EQ(hex(frame), data_of(box.ctx));
  // Guards the bound against wrapping: in 32 bits 18 + 0xFFFFFFFF is 17, which would seem to fit.
  e.ts_offset = 0xFFFFFFFFu;
  EXPECT_EQ(22, dnx_fwd_impose_timestamp(box.ctx, &e));
  e.ts_offset = 40 - 18 - 8;
  EXPECT_EQ(0, dnx_fwd_impose_timestamp(box.ctx, &e));
  EXPECT_EQ(hex(stamp), hex(box.ctx->data + 32, 8));
}

TEST_F(InjectEdits, SmallOperations) {
  // Makes one direction choice on a new buffer header and reads it back from field 25. 0xEE shows
  // a field that was never read, and the int makes failures print as numbers.
  auto dir = [](uint32_t type, int from_rp, uint8_t port, int force, uint32_t kind_word = 0) {
    buffhdr b;
    std::memcpy(b.h.bytes + DNX_BUFFHDR_PKT_KIND, &kind_word, 4);
    EXPECT_EQ(0, dnx_fwd_netio_driver_set_pkt_dir(&b.h, type, from_rp, port, force));
    uint8_t d = 0xEE;
    EXPECT_EQ(0, dnx_buffhdr_get_field(&b.h, 25, &d));
    return int(d);
  };
  for (uint32_t t : {1, 2, 3, 4, 5, 7, 9, 12, 13, 17, 22}) EXPECT_EQ(1, dir(t, 0, 0, 0)) << t;
  for (uint32_t t : {6, 11}) EXPECT_EQ(2, dir(t, 0, 0, 0)) << t;
  // Type 14 gives 2 unless from_rp is set or, below, the platform is a route processor with a data
  // path.
  EXPECT_EQ(2, dir(14, 0, 0, 0));
  EXPECT_EQ(1, dir(14, 1, 0, 0));
  // Type 8 follows the kind word. The refused kinds lie next to accepted ones (6 and 7, 23 and 22,
  // 46 and 45), so a range test in place of the exact kinds would fail.
  for (uint32_t w : {7, 21, 22, 25, 45}) EXPECT_EQ(1, dir(8, 0, 0, 0, w)) << w;
  for (uint32_t w : {0, 6, 23, 46}) EXPECT_EQ(0, dir(8, 0, 0, 0, w)) << w;
  EXPECT_EQ(2, dir(1, 0, 0xFF, 0));
  EXPECT_EQ(2, dir(1, 0, 0, 1));
  ASSERT_EQ(0, hostos_platform_use_profile("rp_dp"));
  EXPECT_EQ(1, dir(14, 0, 0, 0));

  // One bit per type, 1 << (type - 12), and 0 for the types tried outside 12 to 14.
  const std::pair<uint32_t, int> flags[] = {{12, 1}, {13, 2}, {14, 4}, {1, 0}, {15, 0}};
  for (const auto &[t, f] : flags) EXPECT_EQ(f, dnx_fwd_fwder_get_prrt_flags_from_pkt_type(t)) << t;

  // This global outlives the test: it is cleared here for a known start and at the end so that
  // later tests do not inherit the 1.
  dnx_fwd_is_stby_inject_disable = 0;
  dnx_fwd_netio_platform_inject_cap_init();
  EXPECT_EQ(0, dnx_fwd_is_stby_inject_disable);
  ASSERT_EQ(0, hostos_platform_use_profile("router17"));
  dnx_fwd_netio_platform_inject_cap_init();
  EXPECT_EQ(1, dnx_fwd_is_stby_inject_disable);
  dnx_fwd_is_stby_inject_disable = 0;
}

// ---- Re-punt ----

// The route processor's carrier: to the active route processor of rack 0 (slot 16), from this card (slot 0).
const std::vector<uint8_t> kRpCarrier = {0x02, 0x4E, 0x50, 0x00, 0x10, 0x00, 0x02, 0x4E,
                                         0x50, 0x00, 0x00, 0x00, 0x87, 0x6E};

struct cpu_hdr_want {
  uint8_t byte9;
  uint16_t len;
  uint8_t byte13;
  uint8_t byte16;
  uint16_t reason;
  std::vector<uint8_t> image() const {
    bytes h(64);
    const uint8_t marker[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x43, 0x50, 0x55, 0x48};
    std::copy(marker, marker + 8, h.b.begin());
    // set() takes a bit offset and a width: 72 is byte 9, 80 is bytes 10 and 11, 128 is byte 16.
    h.set(72, 8, byte9).set(80, 16, len).set(104, 8, byte13).set(128, 8, byte16);
    // These repeat in_ifh and rp_ifh from InjectRepunt::make() and have to change with them.
    h.set(160, 32, 0x11223344).set(192, 16, reason).set(224, 32, 0x55667788);
    return h.b;
  }
};

class InjectRepunt : public InjectEdits {
 protected:
  // 40 bytes of payload, 4 to strip; handles H1 and H2; timestamp and the two values.
  spp_ctx *make(uint8_t kind, uint8_t mode) {
    // Replaces the previous box, so a context from an earlier make() must not be used again. The
    // headroom of 256 covers the 94 bytes the longest form adds.
    box = std::make_unique<ctx_box>(seq(40, 0), 256);
    spp_ctx *c = box->ctx;
    EXPECT_EQ(0, ctx_set_u32(c, SPP_ITEM_STRIP, 4));
    EXPECT_EQ(0, ctx_set_u8(c, SPP_ITEM_MODE, mode));
    EXPECT_EQ(0, ctx_set_u64(c, SPP_ITEM_TIMESTAMP, 0x0102030405060708ull));
    c->pkt_kind = kind;
    c->src_byte = 0x33;
    c->cpu_mark = 1;
    c->in_ifh = 0x11223344;
    c->rp_ifh = 0x55667788;
    c->rp_values[0] = 0xAAAA0001;
    c->rp_values[1] = 0xBBBB0002;
    c->l2_offset = 10;
    return c;
  }
  std::unique_ptr<ctx_box> box;
};

// Sixteen bytes: three leading ones, five zeros and a tail holding either the time or the two
// values. The source byte of make() is expected with mode 0 and is 0 with mode 1.
std::vector<uint8_t> block(uint8_t mode, uint8_t src, uint8_t ts_flag, std::vector<uint8_t> tail) {
  return concat({{mode, src, ts_flag, 0, 0, 0, 0, 0}, tail});
}
const std::vector<uint8_t> kTs = {1, 2, 3, 4, 5, 6, 7, 8};
const std::vector<uint8_t> kValues = {0xAA, 0xAA, 0x00, 0x01, 0xBB, 0xBB, 0x00, 0x02};

TEST_F(InjectRepunt, SoftwareOffloadForms) {
  ASSERT_EQ(0, hostos_platform_set("issu_id", "5"));
  struct {
    const char *what;
    uint8_t kind, mode, oam_kind;
    std::vector<uint8_t> blk;
    // The first number equals the bytes ahead of the payload: 14 + 64 + 16 is 94, or 78 without a
    // block. The third repeats the mode in the PTP rows, which have no block to carry it.
    cpu_hdr_want hdr;
  } const rows[] = {
      // L = 36 after the strip of 4; with a block the length field is L - 4 + 16.
      {"kind 1, timestamp", 1, 0, 0, block(0, 0x33, 1, kTs), {94, 36 - 4 + 16, 0, 0x60, 80}},
      {"kind 1, OAM delay measurement", 1, 0, 88, block(0, 0x33, 0, kValues), {94, 48, 0, 0x60, 80}},
      {"kind 3 with the mode byte", 3, 1, 0, block(1, 0, 0, kValues), {94, 48, 0, 0x60, 80}},
      {"PTP over Ethernet", 20, 0, 0, {}, {78, 32, 0, 0x60, 121}},
      {"PTP over IPv4, mode 1", 21, 1, 0, {}, {78, 32, 1, 0x60, 122}},
      {"PTP over IPv6, mode 2: the strip is not counted", 22, 2, 0, {}, {78, 36, 2, 0x60, 123}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    spp_ctx *c = make(r.kind, r.mode);
    c->oam_kind = r.oam_kind;
    ASSERT_EQ(0, dnx_swoff_pd_ctx_set_rp_punt_internal(c));
    EXPECT_EQ(hex(concat({kRpCarrier, r.hdr.image(), r.blk, seq(36, 4)})), data_of(c));
    // The 10 from make() less the strip of 4 is 6, moved on by what was put in front.
    EXPECT_EQ(6 + 78 + r.blk.size(), c->l2_offset);
  }
  // The CFM software timestamp: zeros where the time would go.
  G_oam_cfm_dm_sw_ts_punt = 1;
  spp_ctx *c = make(1, 0);
  ASSERT_EQ(0, dnx_swoff_pd_ctx_set_rp_punt_internal(c));
  // The flag byte stays 1 although the time is zeros. The block starts at 78, after 14 bytes of
  // carrier and 64 of header.
  EXPECT_EQ(hex(block(0, 0x33, 1, std::vector<uint8_t>(8, 0))), hex(c->data + 78, 16));
  G_oam_cfm_dm_sw_ts_punt = 0;
  // No timestamp item: the values.
  c = make(1, 0);
  // Zero counts as no timestamp: the flag drops to 0, while the source byte stays.
  ASSERT_EQ(0, ctx_set_u64(c, SPP_ITEM_TIMESTAMP, 0));
  ASSERT_EQ(0, dnx_swoff_pd_ctx_set_rp_punt_internal(c));
  EXPECT_EQ(hex(block(0, 0x33, 0, kValues)), hex(c->data + 78, 16));
}

TEST_F(InjectRepunt, IssuIdReadOnceAndItsFailure) {
  ASSERT_EQ(0, hostos_platform_ctl_fail(platform_op("platform_get_issu_id"), HOSTOS_CTL_ANY, EIO, 0, 1));
  spp_ctx *c = make(1, 0);
  EXPECT_EQ(EIO, dnx_swoff_pd_ctx_set_rp_punt_internal(c));
  // Not even the strip has happened, so the id must be read before the first edit.
  EXPECT_EQ(hex(seq(40, 0)), data_of(c));
  ASSERT_EQ(0, hostos_platform_set("issu_id", "1"));
  c = make(20, 0);
  ASSERT_EQ(0, dnx_swoff_pd_ctx_set_rp_punt_internal(c));
  EXPECT_EQ(0x60, c->data[14 + 16]);
  ASSERT_EQ(0, hostos_platform_set("issu_id", "0"));  // kept from the first read
  c = make(20, 0);
  ASSERT_EQ(0, dnx_swoff_pd_ctx_set_rp_punt_internal(c));
  EXPECT_EQ(0x60, c->data[14 + 16]);
  // The failed read and the good one: a failure is not remembered, a success is.
  EXPECT_EQ(2u, hostos_platform_ctl_calls(platform_op("platform_get_issu_id")));
}

TEST_F(InjectRepunt, RouteProcessorWithDataPathStopsAfterTheBlock) {
  ASSERT_EQ(0, hostos_platform_use_profile("rp_dp"));
  spp_ctx *c = make(1, 1);  // mode set: 16 bytes go, no strip item
  ASSERT_EQ(0, dnx_swoff_pd_ctx_set_rp_punt_internal(c));
  // No carrier or CPU header is added here, and 16 bytes out for a 16-byte block in keep the
  // length at 40.
  EXPECT_EQ(hex(concat({block(1, 0, 0, kValues), seq(24, 16)})), data_of(c));
  c = make(1, 0);  // mode 0: the strip item
  ASSERT_EQ(0, dnx_swoff_pd_ctx_set_rp_punt_internal(c));
  EXPECT_EQ(hex(concat({block(0, 0x33, 1, kTs), seq(36, 4)})), data_of(c));
}

TEST_F(InjectRepunt, MstagFormAndFailures) {
  spp_ctx *c = make(1, 0);
  ASSERT_EQ(0, dnx_mstag_pd_ctx_set_rp_punt_internal(c));
  // No block here, though the same context gets one in the software-offload form. The length is 36
  // - 4.
  EXPECT_EQ(hex(concat({kRpCarrier, cpu_hdr_want{78, 32, 0, 0x20, 17}.image(), seq(36, 4)})), data_of(c));

  // The strip beyond the packet empties it.
  c = make(1, 0);
  ASSERT_EQ(0, ctx_set_u32(c, SPP_ITEM_STRIP, 100));
  ASSERT_EQ(0, dnx_mstag_pd_ctx_set_rp_punt_internal(c));
  EXPECT_EQ(78u, c->data_len);
  // The offset of 10 stops at 0 under the strip, then moves on by 78.
  EXPECT_EQ(78u, c->l2_offset);
  EXPECT_EQ(hex({0xFF, 0x9C}), hex(c->data + 14 + 10, 2));  // 0 - 100, cut to 16 bits

  // A failing route-processor lookup leaves the packet; a failing insert is returned.
  c = make(1, 0);
  ASSERT_EQ(0, hostos_platform_ctl_fail(platform_op("platform_get_active_standby_rps_in_rack"), HOSTOS_CTL_ANY,
                                        EIO, 0, 1));
  EXPECT_EQ(EIO, dnx_mstag_pd_ctx_set_rp_punt_internal(c));
  EXPECT_EQ(hex(seq(40, 0)), data_of(c));
  ASSERT_EQ(0, hostos_spp_ctl_fail(HOSTOS_SPP_OP_INSERT_HEAD, HOSTOS_CTL_ANY, ENOSPC, 0, 1));
  // The context of the failed lookup serves again because it was left whole.
  EXPECT_EQ(ENOSPC, dnx_mstag_pd_ctx_set_rp_punt_internal(c));
  ASSERT_EQ(0, hostos_spp_ctl_fail(HOSTOS_SPP_OP_INSERT_HEAD, HOSTOS_CTL_ANY, ENOSPC, 0, 1));
  // The failure is already armed, which works as long as building a context inserts nothing at the
  // head.
  c = make(1, 0);
  EXPECT_EQ(ENOSPC, dnx_swoff_pd_ctx_set_rp_punt_internal(c));
}

}  // namespace
}  // namespace punthdr_test
