// PM engine: init and the parameter-information callback on the engine's own thread, controller information,
// create/delete/provision, and the counter conversion into the Optics, FEC and OTN records.
#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "coh_fixture.h"
#include "hostos/platform/platform.h"
#include "hostos/thread/thread_ctl.h"
#include "optics_coh_records.h"
#include "optics_coherent.h"

namespace cohtest {
namespace {

class Pm : public CohTest {
 protected:
  // The records are raw bytes in which a field need not be aligned for its type, so the value is
  // copied out instead of read through a cast pointer. The offset is in bytes, and off + sizeof(T)
  // must stay within the record.
  template <class T>
  static T at(const uint8_t *rec, size_t off) {
    T v;
    memcpy(&v, rec + off, sizeof v);
    return v;
  }
};

// optics_pm_ber_u64 scales by 10^15 and drops the fraction, so 0.5 gives 500000000000000. 1e30
// would give 10^45, far above the 64-bit maximum, and is held at UINT64_MAX, while NaN and
// negative values give 0. The limits matter because converting an out-of-range floating-point
// value to an integer is undefined in C++.
TEST_F(Pm, BerAndPowerConversionsSaturate) {
  EXPECT_EQ(500000000000000ull, optics_pm_ber_u64(0.5f));
  EXPECT_EQ(9999999747ull, optics_pm_ber_u64(1e-5f)) << "the single-precision error is kept";
  EXPECT_EQ(0ull, optics_pm_ber_u64(0.0f));
  EXPECT_EQ(0ull, optics_pm_ber_u64(NAN));
  EXPECT_EQ(0ull, optics_pm_ber_u64(-0.25f));
  EXPECT_EQ(UINT64_MAX, optics_pm_ber_u64(INFINITY));
  EXPECT_EQ(UINT64_MAX, optics_pm_ber_u64(1e30f));
  // The result is 10^(first / 1000) x 10000 plus the second argument: 1000 and 5 give 10 x 10000 +
  // 5 = 100005. The extremes of the first argument end at UINT32_MAX and 0 instead of wrapping.
  EXPECT_EQ(10000u, optics_pm_pow10_u32(0, 0));
  EXPECT_EQ(100005u, optics_pm_pow10_u32(1000, 5));
  EXPECT_EQ(UINT32_MAX, optics_pm_pow10_u32(INT32_MAX, 0));
  EXPECT_EQ(0u, optics_pm_pow10_u32(INT32_MIN, 0));
}

// A manager nobody dispatches would swallow every later callback: a thread that cannot start fails its init with
// the start's code, and the card keeps no manager and the library no registration.
TEST_F(Pm, AThreadThatCannotStartFailsItsInitAndLeavesNoManager) {
  build_coh("0");
  struct Case {
    const char *name;
    int (*init)(uint32_t nodeid);
    // A pointer to member lets one loop check ptah_evm for the alarm library and pm_evm for the PM
    // engine.
    void *optics_card_ctx::*evm;
    size_t (*inits)();
    const char *trace;
  } const cases[] = {
      {"alarm library", [](uint32_t) { return optics_ptah_init(0, "optics_driver", 0); }, &optics_card_ctx::ptah_evm,
       hostos_ptah_inits, "Optics PTAH thread create failed, err 11"},
      {"PM engine", [](uint32_t node) { return optics_pme_init(node, "optics_driver", 0); }, &optics_card_ctx::pm_evm,
       hostos_pm_inits, "Optics PM engine thread create failed, err 11"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The fault hits a single thread creation: the init returns its code 11, and the second init
    // below succeeds without the fault being cleared.
    ASSERT_EQ(0, hostos_thread_ctl_fail(HOSTOS_THREAD_OP_CREATE, HOSTOS_CTL_ANY, 11, 0, 1));
    EXPECT_EQ(11, c.init(card()->nodeid));
    EXPECT_EQ(nullptr, card()->*c.evm);
    EXPECT_EQ(0u, c.inits());
    EXPECT_TRUE(optest::has_trace_line("optics_err", c.trace));
    EXPECT_EQ(0, c.init(card()->nodeid)) << "the next start works";
    EXPECT_NE(nullptr, card()->*c.evm);
    EXPECT_EQ(1u, c.inits());
  }
}

TEST_F(Pm, InitAndParameterInformationOnTheEnginesThread) {
  build_coh("0", 207, "");
  // Type 207 and this breakout select different rows of the layer 15 thresholds, so the values
  // read further down show which of the two decides.
  port(0, 0)->bo_type = OPTICS_BO_1X100;
  ASSERT_EQ(0, optics_pme_init(card()->nodeid, "optics_driver", 0));
  ASSERT_EQ(1u, hostos_pm_inits());
  hostos_pm_init in{};
  ASSERT_EQ(0, hostos_pm_init_get(0, &in));
  EXPECT_EQ(card()->pm_evm, in.evm);
  EXPECT_EQ(28u, in.layers);
  EXPECT_STREQ("optics_driver", in.client_name);
  uint32_t supp[PM_PARAM_SUPP_WORDS];
  uint8_t thr[PM_THRESHOLD_SIZE];
  // Thresholds are read here as 32-bit words, so index w means byte offset 4 * w: word 27 starts
  // at byte 108. The layer 15 checks use byte offsets through at() instead.
  auto word = [&](size_t w) {
    int32_t v;
    memcpy(&v, thr + 4 * w, 4);
    return v;
  };
  memset(supp, 0, sizeof supp);
  memset(thr, 0, sizeof thr);
  ASSERT_EQ(0, hostos_pm_param_info(card()->pm_evm, 10, kOptIfh, 0, supp, thr));
  // Of the first 20 words exactly 1, 8, 11, 12, 13 and 16 must equal 1; the comparison works both
  // ways, so a word set in addition fails too.
  for (uint32_t w = 0; w < 20; w++) EXPECT_EQ(w == 1 || w == 8 || w == 11 || w == 12 || w == 13 || w == 16, supp[w] == 1) << w;
  // Pairs of word index and expected value. Word 20 is expected to be 0, which the cleared buffer
  // holds already, so that pair shows only that nothing else was put there.
  const int32_t want[][2] = {{0, 65536000}, {5, 65536000}, {7, 65536000}, {1, 31},  {2, 3162},  {3, 1},
                             {4, 6309},     {20, 0},      {21, 200000},  {25, 200000}, {27, 700}, {33, 250000000},
                             {44, -160000}, {49, 160000}, {55, 8000},    {61, 4000},   {63, 524}, {68, 1},
                             {73, 1258},    {74, -3600},  {79, 3600},    {102, 700},   {107, 10000}};
  for (const auto &w : want) EXPECT_EQ(w[1], word((size_t)w[0])) << w[0];
  // Layer 15 by the found port: type 207 wins over its breakout; an unknown handle takes the last row.
  struct Row {
    uint32_t ifh;
    uint64_t a, b, c;
  } rows[] = {{kOptIfh, 83203400000ull, 2496100000000ull, 239626000000000ull},
              {0x4242, 111484000000ull, 3344530000000ull, 321075000000000ull}};
  for (const Row &r : rows) {
    memset(thr, 0, sizeof thr);
    ASSERT_EQ(0, hostos_pm_param_info(card()->pm_evm, 15, r.ifh, 0, supp, thr));
    EXPECT_EQ(r.a, at<uint64_t>(thr, 912));
    EXPECT_EQ(r.b, at<uint64_t>(thr, 928));
    EXPECT_EQ(r.c, at<uint64_t>(thr, 944));
  }
  // With type 208 the breakout decides, and for the same handle the value at 928 moves from
  // 2496100000000 to 5225830000000. No new init is needed for this, as the callback looks at the
  // port's current fields on each request.
  port(0, 0)->optics_type = 208;
  memset(thr, 0, sizeof thr);
  ASSERT_EQ(0, hostos_pm_param_info(card()->pm_evm, 15, kOptIfh, 0, supp, thr));
  EXPECT_EQ(5225830000000ull, at<uint64_t>(thr, 928)) << "the 1x100 row as it stands";
  memset(supp, 0, sizeof supp);
  ASSERT_EQ(0, hostos_pm_param_info(card()->pm_evm, 13, kOptIfh, 0, supp, thr));
  // The AND is 1 only if all four words have their lowest bit set, so a single missing word brings
  // it to 0.
  EXPECT_EQ(1u, supp[0] & supp[1] & supp[2] & supp[3]);
  EXPECT_EQ(0u, supp[4]);
  memset(supp, 0, sizeof supp);
  ASSERT_EQ(0, hostos_pm_param_info(card()->pm_evm, 17, kOptIfh, 0, supp, thr));
  EXPECT_EQ(1u, supp[43]);
  EXPECT_EQ(0u, supp[30]);
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_pme_param_info_cb(10, nullptr, nullptr, nullptr, nullptr));
}

// Each node's engine runs on its own thread and manager: both answer their parameter-information requests.
TEST_F(Pm, TwoCardsBothEnginesServed) {
  build_coh("0");
  // Card 1 is not built; the test gives it just a presence flag and a node id, one above that of
  // card 0.
  optics_card_ctx &second = ctx_->card[1];
  second.present = 1;
  second.nodeid = card()->nodeid + 1;
  ASSERT_EQ(0, optics_pme_init(card()->nodeid, "optics_driver", 0));
  ASSERT_EQ(0, optics_pme_init(second.nodeid, "optics_driver", 1));
  ASSERT_NE(nullptr, card()->pm_evm);
  ASSERT_NE(nullptr, second.pm_evm);
  ASSERT_NE(card()->pm_evm, second.pm_evm);
  // Layer and handle are the same for both requests and only the manager differs, so a failure
  // points to the engine behind that manager.
  for (void *evm : {card()->pm_evm, second.pm_evm}) {
    uint32_t supp[PM_PARAM_SUPP_WORDS] = {};
    uint8_t thr[PM_THRESHOLD_SIZE] = {};
    EXPECT_EQ(0, hostos_pm_param_info(evm, 13, kOptIfh, 0, supp, thr));
    EXPECT_EQ(1u, supp[3]);
  }
  // Card 1 counts as absent again from here on. Its manager is still ended, because TearDown walks
  // over every card whatever its presence flag.
  second.present = 0;
}

TEST_F(Pm, ControllerInformationNamesAndSpaId) {
  build(porttest::small_card(" coherent=1", " speed=400000000",
                             "ctrl 1 start=0 ports=2\nport 1 0-1 speed=400000000\nmodule 1 0 type=208\n"));
  card()->nodeid = nodeid_create(0, porttest::kSlot, 0);
  wire(1, 0);
  optics_ctx *p = port(1, 0);
  // The handle is written straight into the port and has no row at the interface manager; the
  // information is taken from the port's own fields.
  p->dsp_cfg->dsp_ifhandle = 0x7300;
  p->dsp_cfg->intf_type = 186;
  optics_ctrl_info info{};
  ASSERT_EQ(0, optics_pme_ctrl_info_get(p, 1, &info));
  // The third number of the name is the SPA id of instance 1, not the instance itself, so the
  // expected id is computed with the same platform call.
  uint32_t spa = 0;
  ASSERT_EQ(0, nodeid_inst_to_SPAid(1, &spa));
  EXPECT_EQ("CoherentDSP0_3_" + std::to_string(spa) + "_0", std::string(info.name));
  EXPECT_EQ(0x7300u, info.ifhandle);
  EXPECT_EQ(186u, info.intf_type);
  ASSERT_EQ(0, optics_pme_ctrl_info_get(p, 0, &info));
  EXPECT_EQ("Optics0_3_" + std::to_string(spa) + "_0", std::string(info.name));
  EXPECT_EQ(122u, info.intf_type);
  // intf_type is still 186 at this point, so the zero handle alone causes the refusal.
  p->dsp_cfg->dsp_ifhandle = 0;
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_pme_ctrl_info_get(p, 1, &info)) << "no handle";
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_pme_ctrl_info_get(p, 2, &info)) << "unknown controller type";
}

TEST_F(Pm, CreateRegistersThresholdsProvisionWaitsForThePortAndFailuresCount) {
  build_coh("0");
  optics_ctx *p = port(0, 0);
  p->dsp_cfg->dsp_ifhandle = 0x7400;
  p->dsp_cfg->intf_type = 186;
  EXPECT_EQ(0, optics_pme_port_provision(p, 0, 1, 1)) << "skipped before the port exists";
  // The return value 0 does not tell a skipped provision from a completed one, so the number of
  // calls at the engine is checked as well.
  EXPECT_EQ(0u, hostos_pm_ctl_calls(HOSTOS_PM_OP_PORT_PROVISION));
  ASSERT_EQ(0, optics_pme_port_create_delete(p, 1));
  EXPECT_EQ(1u, hostos_ptah_tca_last(kOptIfh, nullptr)) << "registered with init 1 after the Optics create";
  // The second argument 1 picks the CoherentDSP port, 0x7400. The values 0x77 and 2 arrive there
  // as spa_nodeid and admin_state, and the admin state is also kept in the port's
  // otu_pm_admin_state.
  EXPECT_EQ(0, optics_pme_port_provision(p, 1, 0x77, 2));
  hostos_pm_port pm{};
  ASSERT_EQ(0, hostos_pm_port_get(0x7400, &pm));
  EXPECT_EQ(0x77u, pm.spa_nodeid);
  EXPECT_EQ(2u, pm.admin_state);
  EXPECT_EQ(2u, p->dsp_cfg->otu_pm_admin_state);
  // A delete clears the flags and admin states whatever the engine says, and reports its failure.
  ASSERT_EQ(0, hostos_pm_ctl_fail(HOSTOS_PM_OP_PORT_DELETE, 0x7400, 5, 0, 1));
  EXPECT_EQ(5, optics_pme_port_create_delete(p, 0));
  EXPECT_FALSE(p->coh_cfg->opt_pm_port_created || p->dsp_cfg->dsp_pm_port_created);
  EXPECT_EQ(0u, p->dsp_cfg->otu_pm_admin_state);
  // A failed create is reported.
  ASSERT_EQ(0, hostos_pm_ctl_fail(HOSTOS_PM_OP_PORT_CREATE, 0x7400, 12, 0, 1));
  EXPECT_EQ(12, optics_pme_port_create_delete(p, 1));
  // The failed CoherentDSP create does not undo the Optics port, so the two flags differ after
  // error 12 and each has to be looked at on its own.
  EXPECT_TRUE(p->coh_cfg->opt_pm_port_created);
  EXPECT_FALSE(p->dsp_cfg->dsp_pm_port_created);
}

struct Counters : Pm {
  optics_ctx *p = nullptr;
  uint32_t dsp = 0;
  // The order matters: create_dsp yields the handle and creates the PM ports of both layers, and
  // only then can their nodes be filled. The fill comes before the first update so that
  // hostos_pm_node_stray_write can report a write outside the listed words.
  void prepare() {
    build_coh("0");
    p = port(0, 0);
    create_dsp(p);
    dsp = p->dsp_cfg->dsp_ifhandle;
    hostos_pm_node_fill(kOptIfh);
    hostos_pm_node_fill(dsp);
    p->is_host_pm_supported = 1;
    p->dsp_present = 1;
  }
  static optics_hw_status_alarms record() {
    optics_hw_status_alarms r{};
    r.tx_power = 1000;  // 10^1 x 10000
    // The field is unsigned, and the update has to take it as signed again: -1000 gives 10^-1 x
    // 10000 = 1000, the value expected at offset 4 of the Optics record.
    r.rx_power = (uint32_t)-1000;
    r.rx_sig_pow = 0;
    r.laser_bias = 2600;
    r.dgd = 250;
    r.osnr = 30;
    r.snr = 7;
    r.pdl = 3;
    r.pcr = 2;
    r.low_sig_freq_off = 11;
    r.fec_corrected_bits = 1234;
    r.fec_uncorrected_words = 5;
    r.pre_fec_ber = 0.5f;
    r.post_fec_ber = 1e-5f;
    r.q_factor = 12;
    r.q_margin = 3;
    r.pm_data_ready = 1;
    // Every lane carries the same rate, so the result shows how many lanes were used: those beyond
    // the client mode must stay 0 in spite of the 0.5 here.
    for (auto &l : r.host_pm_stats) l.ber_avg = 0.5f;
    return r;
  }
};

TEST_F(Counters, WritesOnlyTheListedNodeWordsAndSendsTheThreeRecords) {
  prepare();
  sd(p).optics_pm_enable = 1;
  sd(p).dsp_pm_enable = 1;
  sd(p).traffic.client_mode = 3;  // trunk 400, client 100: four lanes
  ptah_bmap b{};
  // Bits 0, 1 and 7 of the alarm map come out as bits 0, 4 and 6 of the OTN word at offset 16, so
  // positions are translated and not copied.
  b.word[0] = (1u << 1) | (1u << 7) | (1u << 0);
  hostos_ptah_set_lib_bmap(dsp, 1, &b);
  const optics_hw_status_alarms r = record();
  hostos_pm_port opt{}, d{};
  ASSERT_EQ(0, hostos_pm_port_get(kOptIfh, &opt));
  // Taken before the update, so that the check counts the sets of this one call and not those made
  // earlier.
  const uint32_t sets = opt.optics_sets;
  EXPECT_EQ(0, optics_pme_counters_update(p, &r));
  // INT32_MIN means that no stray write was found.
  EXPECT_EQ(INT32_MIN, hostos_pm_node_stray_write(kOptIfh));
  EXPECT_EQ(INT32_MIN, hostos_pm_node_stray_write(dsp));
  ASSERT_EQ(0, hostos_pm_port_get(kOptIfh, &opt));
  ASSERT_EQ(0, hostos_pm_port_get(dsp, &d));
  EXPECT_EQ(sets + 1, opt.optics_sets);
  EXPECT_EQ(100000u, at<uint32_t>(opt.optics, 0));
  EXPECT_EQ(1000u, at<uint32_t>(opt.optics, 4));
  // Integer division drops the rest: 2600 / 500 = 5.
  EXPECT_EQ(5, at<int32_t>(opt.optics, 12)) << "laser bias / 500";
  EXPECT_EQ(300u, at<uint16_t>(opt.optics, 36)) << "osnr x 10";
  EXPECT_EQ(30u, at<uint16_t>(opt.optics, 38)) << "pdl x 10 in the node";
  EXPECT_EQ(200000u, at<uint32_t>(opt.optics, 40)) << "pcr x 100000 in the node";
  EXPECT_EQ(11u, at<uint32_t>(opt.optics, 48));
  EXPECT_EQ(70u, at<uint16_t>(opt.optics, 184));
  EXPECT_EQ(0u, at<uint32_t>(opt.optics, 432));
  EXPECT_EQ(1234u, at<uint64_t>(d.fec, 0));
  EXPECT_EQ(5u, at<uint32_t>(d.fec, 20));
  EXPECT_EQ(500000000000000ull, at<uint64_t>(d.fec, 32));
  EXPECT_EQ(9999999747ull, at<uint64_t>(d.fec, 40));
  EXPECT_EQ(120u, at<uint32_t>(d.fec, 48));
  EXPECT_EQ(30u, at<uint32_t>(d.fec, 52));
  EXPECT_EQ(0xfu, at<uint32_t>(d.fec, 168));
  EXPECT_EQ(0xfu, at<uint32_t>(d.fec, 172));
  // The lane rates start at byte 176 and take 8 bytes each, so lane 3 is at 200 and the unused
  // lane 4 at 208.
  for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(i < 4 ? 500000000000000ull : 0ull, at<uint64_t>(d.fec, 176 + 8 * i)) << i;
  EXPECT_EQ((1u << 0) | (1u << 4) | (1u << 6), at<uint16_t>(d.otn, 16));
  uint8_t vals[PTAH_TCA_VALS_SIZE];
  ASSERT_EQ(1u, hostos_ptah_cur_vals_last(kOptIfh, vals));
  EXPECT_EQ(2u, at<uint32_t>(vals, 80)) << "dgd / 100";
  // The bias of 5 from above gives 500 / 524, which integer division turns into 0. The osnr below
  // starts from the node's scaled value, 300 / 100 = 3, and not from the 30 of the record.
  EXPECT_EQ(5u * 100u / 524u, at<uint32_t>(vals, 84));
  EXPECT_EQ(3u, at<uint32_t>(vals, 88)) << "osnr / 100";
  // Client mode 1: one lane.
  sd(p).traffic.client_mode = 1;
  EXPECT_EQ(0, optics_pme_counters_update(p, &r));
  ASSERT_EQ(0, hostos_pm_port_get(dsp, &d));
  // The mask shrinks from 0xf to 0x1 with the same record, so it is formed anew from the client
  // mode on each update.
  EXPECT_EQ(0x1u, at<uint32_t>(d.fec, 168));
}

TEST_F(Counters, PmOffMarksInvalidAndDataNotReadySendsNoTcaValues) {
  prepare();
  // The hardware record still carries readings, yet with both switches off the power stays 0 and
  // each outgoing record gets its own mark: 1 at offset 432 for Optics, bit 2 at 24 for FEC and
  // bit 10 at 16 for OTN.
  sd(p).optics_pm_enable = 0;
  sd(p).dsp_pm_enable = 0;
  optics_hw_status_alarms r = record();
  EXPECT_EQ(0, optics_pme_counters_update(p, &r));
  hostos_pm_port opt{}, d{};
  hostos_pm_port_get(kOptIfh, &opt);
  hostos_pm_port_get(dsp, &d);
  EXPECT_EQ(1u, at<uint32_t>(opt.optics, 432));
  EXPECT_EQ(0u, at<uint32_t>(opt.optics, 0));
  EXPECT_EQ(1u << 2, at<uint32_t>(d.fec, 24));
  EXPECT_EQ(1u << 10, at<uint16_t>(d.otn, 16));
  EXPECT_EQ(0u, hostos_ptah_cur_vals_last(kOptIfh, nullptr));
  EXPECT_EQ(INT32_MIN, hostos_pm_node_stray_write(kOptIfh));
  // Only the Optics switch goes back on. Clearing pm_data_ready then holds back the values for the
  // alarm library but not the Optics record, whose power arrives as 100000.
  sd(p).optics_pm_enable = 1;
  r.pm_data_ready = 0;
  EXPECT_EQ(0, optics_pme_counters_update(p, &r));
  EXPECT_EQ(0u, hostos_ptah_cur_vals_last(kOptIfh, nullptr)) << "data not ready";
  hostos_pm_port_get(kOptIfh, &opt);
  EXPECT_EQ(100000u, at<uint32_t>(opt.optics, 0)) << "values still sent";
}

}  // namespace
}  // namespace cohtest
