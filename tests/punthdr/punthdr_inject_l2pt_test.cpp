// L2PT re-injection: punted frames on contexts the packet-path stand-in builds, the mapper's record for the
// inject handle as dpa_ifh_mapper answers it, and the receive and transmit inject headers worked out by hand.
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "l2pt_frames.h"
#include "punthdr_inject_world.h"

namespace punthdr_test {
namespace {

constexpr uint32_t kInjectIfh = 0x7000;
constexpr uint8_t kSysHdrLen = 10;  // system headers between the carrier and the inner frame
constexpr uint16_t kTmPort = 0x123;
const std::vector<uint8_t> kUnitMac = {0xAA, 0xBB, 0xCC, 0x00, 0x00, 0x01};
const std::vector<uint8_t> kMyMac = {0x02, 0x4E, 0x50, 0x00, 0x00, 0x00};

class InjectL2pt : public InjectWorld {
 protected:
  // The interface is seeded before dpa_ifh_mapper is asked for the record that the tests pass on
  // as map. Native mode is off because it drops punts unread.
  void SetUp() override {
    InjectWorld::SetUp();
    ASSERT_EQ(0, hostos_platform_set("native_mode", "0"));
    punthdr::g_settings.cpu_port = 0x55;
    ASSERT_EQ(0, hostos_syspro_set("config_get_tm_port", kTmPort));
    hostos_pm_intf d{};
    d.ifh = kInjectIfh;
    d.rack = 0, d.slot = 3, d.unit = 1;
    d.pp_port = 0x44;
    d.itmh_version = 2;
    d.voq = 0x1234;
    std::copy(kUnitMac.begin(), kUnitMac.end(), d.unit_mac);
    ASSERT_EQ(0, hostos_portmapper_seed_intf(&d));
    ASSERT_EQ(0, dpa_ifh_mapper(kInjectIfh, &map));
    ASSERT_EQ(0, dpa_fwdlib_construct_sysport_id(0, 3, 1, 132, &erp));
    // rx_header takes 0 to mean no system port and would build the short form.
    ASSERT_NE(0, erp);
  }
  // A punted frame: carrier, system headers 0x51.., the inner frame.
  static std::vector<uint8_t> punted(const std::vector<uint8_t> &inner) {
    // The bytes run from 0x51 to 0x5A, so the last three, 58 59 5A, identify what qualifier 24
    // keeps.
    std::vector<uint8_t> sys(kSysHdrLen);
    for (size_t i = 0; i < sys.size(); i++) sys[i] = uint8_t(0x51 + i);
    return concat({std::vector<uint8_t>(14, 0xCC), sys, inner});
  }
  // punt_reason starts nonzero because a dropped punt is recognised by its reason becoming 0.
  static dnx_fwd_punt_info record(uint32_t qualifier, uint8_t pph_offset = 0) {
    dnx_fwd_punt_info r{};
    dnx_pi_set_trap_qualifier(&r, qualifier);
    r.fwd_hdr_offset = kSysHdrLen;
    r.pph_fwd_offset = pph_offset;
    r.punt_reason = 92;
    return r;
  }
  // Without a system port the header is 16 bytes and ends in 0x80 and 0x23, the low byte of the TM
  // port. Otherwise it is 28 bytes, or 33 with UDH: the port follows 0x01, and TM port 0x123 fills
  // the low 10 bits of a word that starts with binary 11, giving C1 23.
  std::vector<uint8_t> rx_header(uint16_t e, bool udh = false) const {
    if (e == 0) return concat({kUnitMac, kMyMac, {0x87, 0x6F, 0x80, uint8_t(kTmPort)}});
    return concat({kUnitMac, kMyMac, {0x87, 0x6F, 0x70, 0x55, 0x01, uint8_t(e >> 8), uint8_t(e), 0x00},
                  std::vector<uint8_t>(udh ? 5 : 0, 0), image(2, {{0, 1, 3}, {6, 15, kTmPort}}),
                  std::vector<uint8_t>(6, 0)});
  }
  // The ITMH sits between the 16 leading bytes and the UDH zeros; an empty itmh describes a header
  // built without one.
  std::vector<uint8_t> tx_header(std::vector<uint8_t> itmh, bool udh = false) const {
    return concat({kUnitMac, kMyMac, {0x87, 0x6F, 0x00, 0x55}, itmh, std::vector<uint8_t>(udh ? 5 : 0, 0)});
  }
  // The seeded voq 0x1234 is the destination, so the bytes are 06 12 34 0E.
  const std::vector<uint8_t> kItmhV2 = image_bits(4, {5, 6}, {{7, 23, 0x1234}, {28, 30, 7}});
  dpa_pm_ifh_rec map{};
  uint16_t erp = 0;
};

TEST_F(InjectL2pt, EncapsulationTakesTheTunnelAddress) {
  const auto inner = l2pt::stp_bpdu(true);
  ctx_box box(punted(inner), 128);
  dnx_fwd_punt_info rec = record(23);
  ASSERT_EQ(0, dnx_spio_l2pt_processing(box.ctx, &rec, &map));
  EXPECT_EQ(92, rec.punt_reason);
  // Qualifier 23 cuts the 14 carrier bytes and 10 system header bytes and replaces the first 6
  // bytes of the inner frame. The remainder must come through unchanged.
  const std::vector<uint8_t> rest(inner.begin() + 6, inner.end());
  EXPECT_EQ(hex(concat({rx_header(erp), {0x01, 0x00, 0x0C, 0xCD, 0xCD, 0xD0}, rest})), hex(box.ctx->data,
                                                                                            box.ctx->data_len));
}

TEST_F(InjectL2pt, DecapsulationDestinations) {
  // The address follows from the protocol, which has to be found behind one or two tags as well as
  // in an untagged frame. CDP and VTP share an address, PVST's differs in the last byte, and an
  // unmatched SNAP value gets the tunnel address.
  struct {
    const char *what;
    std::vector<uint8_t> inner;
    std::vector<uint8_t> dst;
  } const rows[] = {
      {"STP, tagged", l2pt::stp_bpdu(true), {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00}},
      {"STP, double-tagged", l2pt::double_tagged(l2pt::stp_bpdu(false)), {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00}},
      {"CDP", l2pt::snap(0x2000, true), {0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCC}},
      {"VTP, double-tagged", l2pt::double_tagged(l2pt::snap(0x2003, false)), {0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCC}},
      {"PVST", l2pt::snap(0x010B, true), {0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCD}},
      {"other SNAP", l2pt::snap(0x0111, false), {0x01, 0x00, 0x0C, 0xCD, 0xCD, 0xD0}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    const std::vector<uint8_t> rest(r.inner.begin() + 6, r.inner.end());
    // Qualifier 24 keeps the 3 bytes before the inner frame; 25 takes the transmit header.
    ctx_box rx(punted(r.inner), 128);
    dnx_fwd_punt_info rec = record(24, 3);
    ASSERT_EQ(0, dnx_spio_l2pt_processing(rx.ctx, &rec, &map));
    EXPECT_EQ(hex(concat({rx_header(erp), {0x58, 0x59, 0x5A}, r.dst, rest})), hex(rx.ctx->data, rx.ctx->data_len));
    ctx_box tx(punted(r.inner), 128);
    // The offset is 3 again, yet no bytes are kept: the transmit path does not use it.
    rec = record(25, 3);
    ASSERT_EQ(0, dnx_spio_l2pt_processing(tx.ctx, &rec, &map));
    EXPECT_EQ(hex(concat({tx_header(kItmhV2), r.dst, rest})), hex(tx.ctx->data, tx.ctx->data_len));
    EXPECT_EQ(92, rec.punt_reason);
  }
}

TEST_F(InjectL2pt, FailuresDropThePunt) {
  const auto stp = punted(l2pt::stp_bpdu(true));
  const auto cdp = punted(l2pt::snap(0x2000, true));
  // The short frames stop just before a needed byte: 13 of the 14 header bytes, 1 byte after the
  // 18 of a tagged header, 7 of the 8 LLC and SNAP bytes, 5 of the 6 address bytes. Keeping 30
  // bytes asks for more than the 24 in front of the inner frame.
  struct {
    const char *what;
    std::vector<uint8_t> frame;
    uint32_t qualifier;
    uint8_t pph_offset;
  } const rows[] = {
      {"inner frame shorter than its header", punted(std::vector<uint8_t>(13, 0)), 24, 0},
      {"tagged frame without its LLC", std::vector<uint8_t>(stp.begin(), stp.begin() + 14 + kSysHdrLen + 19), 24, 0},
      {"LLC without the SNAP value", std::vector<uint8_t>(cdp.begin(), cdp.begin() + 14 + kSysHdrLen + 18 + 7), 25,
       0},
      {"encapsulation shorter than the cut", std::vector<uint8_t>(stp.begin(), stp.begin() + 14 + kSysHdrLen + 5), 23,
       0},
      {"kept bytes before the packet", stp, 24, 30},
      {"another qualifier", stp, 22, 0},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    ctx_box box(r.frame, 128);
    dnx_fwd_punt_info rec = record(r.qualifier, r.pph_offset);
    EXPECT_NE(0, dnx_spio_l2pt_processing(box.ctx, &rec, &map));
    // These refusals clear the reason but leave the packet as it was, so a length check must not
    // come after an edit.
    EXPECT_EQ(0, rec.punt_reason);
    EXPECT_EQ(hex(r.frame), hex(box.ctx->data, box.ctx->data_len));
  }
  // A failing insert drops it too.
  ctx_box box(stp, 128);
  dnx_fwd_punt_info rec = record(23);
  ASSERT_EQ(0, hostos_spp_ctl_fail(HOSTOS_SPP_OP_INSERT_HEAD, HOSTOS_CTL_ANY, ENOSPC, 1, 1));
  EXPECT_EQ(ENOSPC, dnx_spio_l2pt_processing(box.ctx, &rec, &map));
  EXPECT_EQ(0, rec.punt_reason);
  // Native mode: dropped with nothing read.
  punthdr::reset_state();
  ASSERT_EQ(0, hostos_platform_set("native_mode", "1"));
  ctx_box native(stp, 128);
  rec = record(23);
  // Status 0 does not mean the punt goes on; the cleared reason is what marks the drop.
  EXPECT_EQ(0, dnx_spio_l2pt_processing(native.ctx, &rec, &map));
  EXPECT_EQ(0, rec.punt_reason);
  EXPECT_EQ(hex(stp), hex(native.ctx->data, native.ctx->data_len));
}

TEST_F(InjectL2pt, ReceiveHeaderForms) {
  ctx_box box(std::vector<uint8_t>{0xEE}, 128);
  // A null record returns 22 and adds nothing: the next call on the same box must find the payload
  // byte alone.
  EXPECT_EQ(22, dnx_fwd_spp_prepare_l2pt_rx_inject_header(box.ctx, 0, nullptr));
  ASSERT_EQ(0, dnx_fwd_spp_prepare_l2pt_rx_inject_header(box.ctx, 0, &map));
  EXPECT_EQ(hex(concat({rx_header(erp), {0xEE}})), hex(box.ctx->data, box.ctx->data_len));

  // Recycled: the ERP port of kind 133; the UDH setting adds 5 zero bytes.
  ASSERT_EQ(0, hostos_syspro_set("config_get_udh_hdr_support", 1));
  punthdr::reset_edit_state();
  uint16_t erp133 = 0;
  ASSERT_EQ(0, dpa_fwdlib_construct_sysport_id(0, 3, 1, 133, &erp133));
  map.recycle = 1;
  ctx_box udh(std::vector<uint8_t>{0xEE}, 128);
  ASSERT_EQ(0, dnx_fwd_spp_prepare_l2pt_rx_inject_header(udh.ctx, 0, &map));
  EXPECT_EQ(hex(concat({rx_header(erp133, true), {0xEE}})), hex(udh.ctx->data, udh.ctx->data_len));
  // 12 address bytes, 8 more up to the UDH, 5 for UDH, 2 with the TM port and 6 zeros make 33,
  // plus the payload byte.
  EXPECT_EQ(34u, udh.ctx->data_len);

  // No system port: the 16-byte form.
  ASSERT_EQ(0, hostos_platform_ctl_fail(platform_op("platform_get_hw_board_type_revision"), HOSTOS_CTL_ANY, EIO, 0, 1));
  // The failed platform query does not fail the call. The short form also has no UDH bytes, though
  // that setting is still on.
  ctx_box none(std::vector<uint8_t>{0xEE}, 128);
  ASSERT_EQ(0, dnx_fwd_spp_prepare_l2pt_rx_inject_header(none.ctx, 0, &map));
  EXPECT_EQ(hex(concat({rx_header(0), {0xEE}})), hex(none.ctx->data, none.ctx->data_len));
}

TEST_F(InjectL2pt, TransmitHeaderForms) {
  ctx_box box(std::vector<uint8_t>{0xEE}, 128);
  EXPECT_EQ(22, dnx_fwd_spp_prepare_l2pt_tx_inject_header(box.ctx, 0, nullptr));
  ASSERT_EQ(0, dnx_fwd_spp_prepare_l2pt_tx_inject_header(box.ctx, 0, &map));
  EXPECT_EQ(21u, box.ctx->data_len);
  EXPECT_EQ(hex(concat({tx_header(kItmhV2), {0xEE}})), hex(box.ctx->data, box.ctx->data_len));

  uint8_t *rec = reinterpret_cast<uint8_t *>(&map);
  // The ITMH version is one byte in the producer part of the record, so it is changed through the
  // raw bytes. Version 1 lays out the same voq as 01 CE 12 34.
  rec[PM_REC_FROM_PRODUCER(offsetof(dpa_pm_producer_rec, itmh2))] = 1;
  ASSERT_EQ(0, hostos_syspro_set("config_get_udh_hdr_support", 1));
  punthdr::reset_edit_state();
  ctx_box v1(std::vector<uint8_t>{0xEE}, 128);
  ASSERT_EQ(0, dnx_fwd_spp_prepare_l2pt_tx_inject_header(v1.ctx, 0, &map));
  EXPECT_EQ(hex(concat({tx_header(image_bits(4, {12, 13, 14}, {{7, 9, 7}, {15, 31, 0x1234}}), true), {0xEE}})),
            hex(v1.ctx->data, v1.ctx->data_len));

  rec[PM_REC_FROM_PRODUCER(offsetof(dpa_pm_producer_rec, itmh2))] = 3;
  ctx_box v3(std::vector<uint8_t>{0xEE}, 128);
  // Version 3 still returns 0, and the header goes in without an ITMH.
  ASSERT_EQ(0, dnx_fwd_spp_prepare_l2pt_tx_inject_header(v3.ctx, 0, &map));
  EXPECT_EQ(hex(concat({tx_header({}, true), {0xEE}})), hex(v3.ctx->data, v3.ctx->data_len));
  const auto lines = syslog_lines();
  ASSERT_EQ(1u, lines.size());
  // The text between the two matched pieces is left open, so the check does not depend on the
  // number reported there.
  EXPECT_EQ(0u, lines[0].find("0|dnx_fwd_spp_prepare_l2pt_tx_inject_header Line "));
  EXPECT_NE(std::string::npos, lines[0].find(" Incorrect ITMH version 3 \n"));
}

}  // namespace
}  // namespace punthdr_test
