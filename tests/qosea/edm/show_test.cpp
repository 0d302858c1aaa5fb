// The VOQ show (TM ports and destination maps of an interface or of all) and the PFC show (traffic-class
// configuration, per-interface VSQ state), requested through the database stand-in and decoded back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edm_support.h"
#include "hostos/common/ctl.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"

namespace show_test {

namespace {

using namespace qoseatest;

// A TM port as the QoS agent's own writes leave it, keyed (interface, aggregate).
struct tm_port {
  uint32_t ifh, aggr, voq_base;
  // Only the first three members lack defaults, so tests write a port as {ifh, aggr, voq_base} by
  // position. Expectations such as port 5, sysport 300 and connector 2 rest on these defaults, so
  // changing one breaks tests that never mention it.
  uint32_t unit = 1, core = 0, port = 5, sysport = 300, pp_port = 40, speed = 100000, connector = 2;
  uint8_t local = 1;
};

// The key repeats the ifh and aggr that are also written as fields, and k{} zeroes whatever else
// the key holds. An ASSERT inside the lambda ends only that put32 call, so after a failed write
// the remaining fields are still written.
void put_tmport(const tm_port &p) {
  const uint32_t t = hostos_npuobj_ctl_table_id("tmport");
  dpa_tmport_key k{};
  k.intf = p.ifh;
  k.aggr_intf = p.aggr;
  auto put32 = [&](const char *f, uint32_t v) { ASSERT_EQ(hostos_npuobj_ctl_put(t, &k, sizeof k, f, 0, &v, 4), 0) << f; };
  put32("ifh", p.ifh);
  put32("aggr_intf", p.aggr);
  put32("voq_base", p.voq_base);
  put32("rack", 0);
  put32("slot", 3);
  put32("unit", p.unit);
  put32("core", p.core);
  put32("port", p.port);
  put32("system_port", p.sysport);
  put32("pp_port", p.pp_port);
  put32("port_speed", p.speed);
  put32("connector_id", p.connector);
  // This field is one byte wide, so it can't go through put32, which writes four bytes.
  ASSERT_EQ(hostos_npuobj_ctl_put(t, &k, sizeof k, "is_local", 0, &p.local, 1), 0);
}

// Stores one destination map row under a packed 64-bit key, with the same interface and aggregate
// repeated as fields.
void put_destmap(uint32_t ifh, uint32_t aggr, uint32_t voq_base, uint32_t sysport) {
  const uint32_t t = hostos_npuobj_ctl_table_id("destmap");
  // The interface fills the low half of the key and the aggregate the high half: 0x1000010 in
  // 0x5000001 gives 0x0500000101000010. The aggregate is widened before the shift, because
  // shifting a 32-bit value by 32 is undefined.
  const uint64_t k = static_cast<uint64_t>(ifh) | static_cast<uint64_t>(aggr) << 32;
  auto put32 = [&](const char *f, uint32_t v) { ASSERT_EQ(hostos_npuobj_ctl_put(t, &k, sizeof k, f, 0, &v, 4), 0) << f; };
  put32("intf", ifh);
  put32("aggr_intf", aggr);
  put32("voq_base", voq_base);
  put32("sys_port_id", sysport);
  // Unit 2 and core 1 differ from the tm_port defaults of 1 and 0, so a decoded record shows which
  // of the two tables it came from.
  put32("unit", 2);
  put32("core", 1);
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A wrong kind is
// reported but decoding goes on, so callers that depend on the result check its ok flag.
decoded entry_record(const show_answer::entry &e, const bag_desc_t &desc) {
  EXPECT_EQ(e.kind, SYSDB_EDM_VALUE_BAG);
  return decode(e.value.data(), static_cast<uint32_t>(e.value.size()), desc);
}

class VoqShowTest : public EdmTest {};

TEST_F(VoqShowTest, HandleZeroShowsEveryTmPortNumberedFromOne) {
  start();
  put_tmport({0x1000010, 0, 100});
  put_tmport({0x1000020, 0, 200});
  // This port belongs to an aggregate while the other two have 0, which shows that handle 0
  // selects ports regardless of aggregate.
  put_tmport({0x1000030, 0x5000001, 300});
  const show_answer a = show(HOSTOS_SYSDB_SHOW_DATALIST, "voq_usage/0x0/0x1");
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(a.names(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(a.more, 0);
  const uint32_t ifhs[] = {0x1000010, 0x1000020, 0x1000030};
  for (size_t i = 0; i < 3; ++i) {
    // Adds the loop index to failure messages, since the assertions below are the same for each
    // entry.
    SCOPED_TRACE(i);
    const decoded d = entry_record(a.entries[i], dpa_qosea_voq_intf_port_bag);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.at("ifhandle"), ifhs[i]);
    // The show multiplies the stored base of a TM port by 8: the second port is stored with 200
    // and must come back as 1600.
    EXPECT_EQ(d.at("voq_base"), (i + 1) * 100 * 8);
    EXPECT_EQ(d.at("is_inuse"), 1u);
    EXPECT_EQ(d.at("slot_num"), 3u);
    EXPECT_EQ(d.at("npu_num"), 1u);
    EXPECT_EQ(d.at("port_num"), 5u);
    EXPECT_EQ(d.at("sysport"), 300u);
    EXPECT_EQ(d.at("pp_port"), 40u);
    EXPECT_EQ(d.at("port_speed"), 100000u);
    EXPECT_EQ(d.at("connector_id"), 2u);
    EXPECT_EQ(d.at("is_local_port"), 1u);
    // put_tmport writes no counters, so the statistics are expected to read as zero.
    EXPECT_EQ(d.at("voq_stats[0].GportReceivedBytes"), 0u);
  }
}

TEST_F(VoqShowTest, BundleShowsItsMemberPortsThenItsDestinationMaps) {
  start();
  // In both tables a row of kOther sits between two rows of kBundle, so a walk that stopped at the
  // first mismatch, or ignored the aggregate, would give a different list.
  constexpr uint32_t kBundle = 0x5000001, kOther = 0x5000002;
  put_tmport({0x1000010, kBundle, 100});
  put_tmport({0x1000020, kOther, 150});
  put_tmport({0x1000030, kBundle, 200});
  put_destmap(0x1000010, kBundle, 100, 500);
  put_destmap(0x1000040, kOther, 120, 510);
  put_destmap(0x1000030, kBundle, 300, 520);
  const show_answer a = show(HOSTOS_SYSDB_SHOW_DATALIST, "voq_usage/0x5000001/0x0");
  ASSERT_EQ(a.rc, 0);
  // Numbering runs on from the ports into the maps: ports take 1 and 2, maps 3 and 4.
  ASSERT_EQ(a.names(), (std::vector<std::string>{"1", "2", "3", "4"}));
  struct want {
    uint32_t ifh, voq_base, sysport, port_num;
  } wants[] = {{0x1000010, 800, 300, 5}, {0x1000030, 1600, 300, 5}, {0x1000010, 100, 500, 0}, {0x1000030, 300, 520, 0}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const decoded d = entry_record(a.entries[i], dpa_qosea_voq_intf_port_bag);
    EXPECT_EQ(d.at("ifhandle"), wants[i].ifh);
    EXPECT_EQ(d.at("voq_base"), wants[i].voq_base);
    EXPECT_EQ(d.at("sysport"), wants[i].sysport);
    EXPECT_EQ(d.at("port_num"), wants[i].port_num);
  }
  const decoded map = entry_record(a.entries[2], dpa_qosea_voq_intf_port_bag);
  EXPECT_EQ(map.at("npu_num"), 2u);
  EXPECT_EQ(map.at("npu_core"), 1u);
  // One sum checks four fields that have no source in a destination map row; it is 0 when each of
  // them is.
  EXPECT_EQ(map.at("rack_num") + map.at("slot_num") + map.at("pp_port") + map.at("is_local_port"), 0u);
}

// A port of its own, then its own destination map; the format mend shows the handle in hexadecimal.
TEST_F(VoqShowTest, OwnPortAndMapAndTheHandlesPrintedInHexadecimal) {
  start();
  put_tmport({0x1000010, 0, 100});
  put_destmap(0x1000010, 0, 100, 700);
  show_answer a = show(HOSTOS_SYSDB_SHOW_DATALIST, "voq_usage/0x1000010/0x2");
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(a.names(), (std::vector<std::string>{"1", "2"}));
  // Port and map both store base 100, yet the port shows 800 and the map 100: only the port value
  // is scaled.
  EXPECT_EQ(entry_record(a.entries[0], dpa_qosea_voq_intf_port_bag).at("voq_base"), 800u);
  EXPECT_EQ(entry_record(a.entries[1], dpa_qosea_voq_intf_port_bag).at("voq_base"), 100u);
  EXPECT_TRUE(printed("EDM: dpa_qosea_voq_edm_voq_usage_datalist:357:intf_handle 0x1000010 asic instance 2"));

  // A handle with neither: its map read fails and is printed with the handle, and the answer is empty.
  a = show(HOSTOS_SYSDB_SHOW_DATALIST, "voq_usage/0xabc/0x0");
  EXPECT_EQ(a.rc, 0);
  EXPECT_TRUE(a.entries.empty());
  EXPECT_TRUE(printed("ERR: dpa_qosea_voq_edm_voq_usage_datalist:140:intf_handle 0xabc destmap get failed ("));

  // An add the database refuses is printed with the handle and does not change the map walk's result.
  hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_EDM_LIST_ADD, hostos_ctl_key_name("2"), EIO, 0, 1);
  // The single TM port takes name 1, so the refusal set for name 2 hits the destination map entry
  // and the request still returns 0.
  a = show(HOSTOS_SYSDB_SHOW_DATALIST, "voq_usage/0x1000010/0x0");
  EXPECT_EQ(a.rc, 0);
  EXPECT_TRUE(printed(":225:intf_handle 0x1000010 asic instance 0 datalist add failed ("));
  // A refused port entry fails the request, and nothing is left in the answer.
  hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_EDM_LIST_ADD, hostos_ctl_key_name("1"), EIO, 0, 1);
  // Name 1 is the TM port entry, so here the refusal reaches the port walk, whose error does
  // become the result of the request.
  a = show(HOSTOS_SYSDB_SHOW_DATALIST, "voq_usage/0x1000010/0x0");
  EXPECT_EQ(a.rc, static_cast<int>(CERR_EDM_INTERNAL_ERROR));
  EXPECT_TRUE(a.entries.empty());
  EXPECT_TRUE(printed(":106:intf_handle 0x1000010 spi_id 0x0 asic instance 0 datalist add failed ("));
}

TEST_F(VoqShowTest, UsageInfoIsEmptyAndOtherRequestFlagsHaveNoData) {
  start();
  put_tmport({0x1000010, 0, 100});
  show_answer a = show(HOSTOS_SYSDB_SHOW_DATALIST, "voq_usage_info/0x7");
  EXPECT_EQ(a.rc, 0);
  EXPECT_TRUE(a.entries.empty());
  // The same table yields no data with flag 0x40, but one entry with the continue flag below, so
  // the flag decides the outcome and not the contents.
  a = show(HOSTOS_SYSDB_SHOW_DATALIST, "voq_usage/0x0/0x0", 0x40);
  EXPECT_EQ(a.rc, static_cast<int>(CERR_EDM_NO_DATA));
  EXPECT_TRUE(a.entries.empty());
  a = show(HOSTOS_SYSDB_SHOW_DATALIST, "voq_usage/0x0/0x0", SYSDB_EDM_REQ_CONTINUE);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.entries.size(), 1u);
}

// ---- PFC show ----

void put_pfctc(uint32_t tc, uint32_t status, uint32_t pause, uint32_t resume, uint32_t headroom) {
  // The row is keyed by the bare 4-byte class number. Status 1 makes the show report the class as
  // in use; status 0 hides its thresholds.
  const uint32_t t = hostos_npuobj_ctl_table_id("pfctc");
  auto put32 = [&](const char *f, uint32_t v) { ASSERT_EQ(hostos_npuobj_ctl_put(t, &tc, 4, f, 0, &v, 4), 0) << f; };
  put32("status", status);
  put32("pause_threshold", pause);
  put32("resume_threshold", resume);
  put32("headroom", headroom);
}

// A watchdog entry of a port, with VSQ values derived from the handle so each entry is recognisable.
void put_watchdog(uint32_t ifh) {
  const uint32_t t = hostos_npuobj_ctl_table_id("pfc_watchdog");
  auto put32 = [&](const char *f, uint32_t v) { ASSERT_EQ(hostos_npuobj_ctl_put(t, &ifh, 4, f, 0, &v, 4), 0) << f; };
  put32("intf", ifh);
  // The low byte of the handle, so 0x2000150 gives 0x50. It repeats every 16 ports of the fixture,
  // so it does not identify a port by itself.
  put32("pp_port", ifh & 0xff);
  put32("unit", 1);
  put32("core", 1);
  dpa_pfc_watchdog_vsq_tc tcs[8]{};
  // Filled by position, each column with its own offset, so swapped fields would be noticed. Row 6
  // starts 6, 1006, 906, 106, and row 2 has 12, 22, ifh + 2 and 32 in its last four columns.
  for (uint32_t i = 0; i < 8; ++i) tcs[i] = {i, 1000 + i, 900 + i, 100 + i, 10 + i, 20 + i, ifh + i, 30 + i};
  dpa_pfc_watchdog_vsq_core cores[2]{};
  // Core 1 becomes 2, 3, 4, 51, 61, 71 and the pair ifh * 2 + 1 and 1 << 40. The last value does
  // not fit in 32 bits, so a truncated counter would show up.
  for (uint32_t c = 0; c < 2; ++c) cores[c] = {c + 1, c + 2, c + 3, 50 + c, 60 + c, 70 + c, {ifh * 2ull + c, 1ull << 40}};
  ASSERT_EQ(hostos_npuobj_ctl_put(t, &ifh, 4, "tm_vsq_tc", 0, tcs, sizeof tcs), 0);
  ASSERT_EQ(hostos_npuobj_ctl_put(t, &ifh, 4, "tm_vsq_core", 0, cores, sizeof cores), 0);
}

// Supplies interfaces whose names and watchdog rows agree, so tests can predict both entry names
// and contents from an index.
class PfcShowTest : public EdmTest {
 protected:
  // n ports with their names in the interface manager and their watchdog entries; the global object (key 0) too.
  std::vector<uint32_t> ports(uint32_t n) {
    std::vector<uint32_t> out;
    const uint32_t t = hostos_npuobj_ctl_table_id("pfc_watchdog");
    const uint32_t zero = 0;
    const pfc_watchdog_intf_cfg cfg{2, 0, 0, 0, 0};
    // The row under key 0 holds configuration and no interface. The tests expect lists to begin
    // with the first real port, so this row must not appear as an entry.
    EXPECT_EQ(hostos_npuobj_ctl_put(t, &zero, 4, "intf_cfg", 0, &cfg, sizeof cfg), 0);
    for (uint32_t i = 0; i < n; ++i) {
      // Handles rise with the index, so a walk in handle order gives names in index order. Index 2
      // is 0x2000120 and index 5 is 0x2000150.
      const uint32_t ifh = 0x2000100 + i * 0x10;
      char name[32];
      // Must produce the same text as name_of, which the tests use to build requests and expected
      // names.
      snprintf(name, sizeof name, "HundredGigE0_0_0_%u", i);
      world_intf(ifh, name, 1, 1);
      put_watchdog(ifh);
      out.push_back(ifh);
    }
    return out;
  }
  static std::string name_of(uint32_t i) { return "HundredGigE0_0_0_" + std::to_string(i); }
};

TEST_F(PfcShowTest, ConfigurationShowsTheClassesInUse) {
  start();
  put_pfctc(3, 1, 3000, 2000, 300);
  put_pfctc(4, 1, 4000, 2500, 400);
  put_pfctc(5, 0, 5000, 2000, 500);  // configured but off
  const show_answer g = show(HOSTOS_SYSDB_SHOW_GET, "pfccfg");
  ASSERT_EQ(g.rc, 0);
  const decoded d = decode(g.value.data(), static_cast<uint32_t>(g.value.size()), dnx_qosea_pfc_cfg_bag);
  ASSERT_TRUE(d.ok);
  // The top-level flag is 1 because at least one class is on; with no rows at all it is 0, as the
  // next test checks.
  EXPECT_EQ(d.at("InUse"), 1u);
  for (uint32_t tc = 0; tc < 8; ++tc) {
    SCOPED_TRACE(tc);
    const std::string p = "tc_cfg[" + std::to_string(tc) + "].";
    const bool on = tc == 3 || tc == 4;
    EXPECT_EQ(d.at(p + "InUse"), on ? 1u : 0u);
    // Stored thresholds follow the class number (3 gives 3000, 4 gives 4000), so one formula
    // serves both. Class 5 has 5000 stored but must read 0, since its status is off.
    EXPECT_EQ(d.at(p + "PauseThreshold"), on ? tc * 1000u : 0u);
    EXPECT_EQ(d.at(p + "ResumeThreshold"), tc == 3 ? 2000u : tc == 4 ? 2500u : 0u);
    EXPECT_EQ(d.at(p + "TcHeadroom"), on ? tc * 100u : 0u);
  }
  const show_answer dl = show(HOSTOS_SYSDB_SHOW_DATALIST, "pfccfg");
  ASSERT_EQ(dl.rc, 0);
  ASSERT_EQ(dl.names(), std::vector<std::string>{"1"});
  EXPECT_EQ(entry_record(dl.entries[0], dnx_qosea_pfc_cfg_bag).at("tc_cfg[4].PauseThreshold"), 4000u);
  EXPECT_TRUE(printed("EDM: dpa_qosea_fill_pfc_edm_cfg_data:127:dpa_qosea_fill_pfc_edm_cfg_data done"));
}

TEST_F(PfcShowTest, NoClassInUseAndARefusedEncode) {
  start();
  show_answer g = show(HOSTOS_SYSDB_SHOW_GET, "pfccfg");
  ASSERT_EQ(g.rc, 0);
  EXPECT_EQ(decode(g.value.data(), static_cast<uint32_t>(g.value.size()), dnx_qosea_pfc_cfg_bag).at("InUse"), 0u);
  // The failure is aimed at the bag by name. The injected EIO appears as 0x5 in both log lines,
  // while the requester gets the general internal error and an empty list.
  hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_BAG_ENCODE, hostos_ctl_key_name("dnx_qosea_pfc_cfg"), EIO, 0, 1);
  const show_answer dl = show(HOSTOS_SYSDB_SHOW_DATALIST, "pfccfg");
  EXPECT_EQ(dl.rc, static_cast<int>(CERR_EDM_INTERNAL_ERROR));
  EXPECT_TRUE(dl.entries.empty());
  EXPECT_TRUE(printed(":98:dpa_qosea_fill_pfc_edm_cfg_data :Bag Encode Failure rc 0x5"));
  EXPECT_TRUE(printed(
      "ERR: dpa_qosea_pfc_edm_cfg_datalist:158:dpa_qosea_pfc_edm_cfg_datalistdpa_qosea_fill_pfc_edm_cfg_data failed rc = 0x5"));
}

TEST_F(PfcShowTest, VsqEntriesComeInPagesOf64NamedByInterface) {
  // Seventy ports exceed one page of 64 by six, which forces exactly one continuation.
  const std::vector<uint32_t> ifhs = ports(70);
  // The is_inuse flags checked below come from this class table, not from the watchdog rows: class
  // 3 is set, class 4 is not.
  put_pfctc(3, 1, 3000, 2000, 300);
  start();
  show_answer a = show(HOSTOS_SYSDB_SHOW_DATALIST, "pfcvsq/all");
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(a.entries.size(), 64u);
  EXPECT_EQ(a.more, 1);
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(a.entries[i].name, name_of(i));
  const decoded d = entry_record(a.entries[5], dnx_qosea_pfc_vsq_bag);
  ASSERT_TRUE(d.ok);
  const uint32_t ifh = ifhs[5];
  // Values are held as 64 bits because the last reject counter is 1 << 40. Each expected number
  // can be traced to put_watchdog with index 5, ifh 0x2000150.
  const std::pair<std::string, uint64_t> fields[] = {
      {"intf_handle", ifh},
      {"pp_port", ifh & 0xff},
      {"npu_id", 1},
      {"core", 1},
      {"is_inuse[3]", 1},
      {"is_inuse[4]", 0},
      {"pg_vsg_info[6].id", 6},
      {"pg_vsg_info[6].xoff_thr", 1006},
      {"pg_vsg_info[6].xon_thr", 906},
      {"pg_vsg_info[6].headroom", 106},
      {"pgvsq_occupancy_info[2].shared_pool_bds", 12},
      {"pgvsq_occupancy_info[2].headroom_bds", 22},
      {"pgvsq_occupancy_info[2].shared_pool_bytes", ifh + 2},
      {"pgvsq_occupancy_info[2].headroom_bytes", 32},
      {"free_buffs[1].ocb_buff", 2},
      {"free_buffs[1].fmc_buff", 4},
      {"free_buffs[1].mnmc_buff_percent", 61},
      {"reject_reason[1].val[0]", ifh * 2ull + 1},
      {"reject_reason[0].val[1]", 1ull << 40},
  };
  for (const auto &f : fields) EXPECT_EQ(d.at(f.first), f.second) << f.first;

  // The continuation resumes after the interface the last entry named.
  const std::string last = a.entries.back().name;
  a = show(HOSTOS_SYSDB_SHOW_DATALIST, "pfcvsq/all", SYSDB_EDM_REQ_CONTINUE, last.c_str());
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.more, 0);
  std::vector<std::string> rest;
  // The second page holds indexes 64 to 69. Starting at 64 shows that entry 63, named in the
  // request, is not repeated.
  for (uint32_t i = 64; i < 70; ++i) rest.push_back(name_of(i));
  EXPECT_EQ(a.names(), rest);
}

TEST_F(PfcShowTest, NamedUnknownAndEmptySelections) {
  ports(3);
  start();
  // A named interface: its entry only.
  show_answer a = show(HOSTOS_SYSDB_SHOW_DATALIST, "pfcvsq/" + name_of(1));
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.names(), std::vector<std::string>{name_of(1)});
  a = show(HOSTOS_SYSDB_SHOW_GET, "pfcvsq/" + name_of(2));
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(decode(a.value.data(), static_cast<uint32_t>(a.value.size()), dnx_qosea_pfc_vsq_bag).at("intf_handle"),
            0x2000120u);
  // An unknown name is served as every interface.
  a = show(HOSTOS_SYSDB_SHOW_DATALIST, "pfcvsq/Nosuch0_0_0_9");
  ASSERT_EQ(a.rc, 0);
  // The result is a full list and not an error, so only the log line checked next reveals that the
  // name was not found.
  EXPECT_EQ(a.names(), (std::vector<std::string>{name_of(0), name_of(1), name_of(2)}));
  EXPECT_TRUE(printed(":186:dpa_qosea_imc_get_ifhandle: imc_s_interface_find Failed rc("));
  // A get of every interface answers the last entry the walk visited.
  a = show(HOSTOS_SYSDB_SHOW_GET, "pfcvsq/all");
  ASSERT_EQ(a.rc, 0);
  // Index 2 is the last of the three ports, 0x2000100 + 2 * 0x10.
  EXPECT_EQ(decode(a.value.data(), static_cast<uint32_t>(a.value.size()), dnx_qosea_pfc_vsq_bag).at("intf_handle"),
            0x2000120u);
  // A continuation naming nothing answers 0 with no datalist.
  a = show(HOSTOS_SYSDB_SHOW_DATALIST, "pfcvsq/all", SYSDB_EDM_REQ_CONTINUE, "Nosuch0_0_0_9");
  EXPECT_EQ(a.rc, 0);
  EXPECT_TRUE(a.entries.empty());
  EXPECT_TRUE(printed(":380:dpa_qosea_pfc_vsq_edm_data: Null intf_handle for (Nosuch0_0_0_9)"));
  a = show(HOSTOS_SYSDB_SHOW_DATALIST, "pfcvsq/all", SYSDB_EDM_REQ_CONTINUE, nullptr);
  EXPECT_EQ(a.rc, 0);
  // A named interface without a watchdog entry fails.
  world_intf(0x2000900, "HundredGigE0_0_0_99", 1, 1);
  // Here the name resolves but has no watchdog row, so the request fails, unlike the unknown name
  // above, which falls back to the full list.
  a = show(HOSTOS_SYSDB_SHOW_DATALIST, "pfcvsq/HundredGigE0_0_0_99");
  EXPECT_EQ(a.rc, static_cast<int>(CERR_EDM_INTERNAL_ERROR));
  EXPECT_TRUE(printed(":453:intf_handle 0x2000900 dpa_pfc_watchdog_get failed ("));
}

TEST_F(PfcShowTest, EmptyWatchdogTableAnswersEveryInterfaceWithInternalError) {
  start();
  show_answer a = show(HOSTOS_SYSDB_SHOW_DATALIST, "pfcvsq/all");
  // ports() is not called, so not even the key 0 row exists and the first step of the walk fails;
  // the log therefore still shows handle 0x0.
  EXPECT_EQ(a.rc, static_cast<int>(CERR_EDM_INTERNAL_ERROR));
  EXPECT_TRUE(a.entries.empty());
  EXPECT_TRUE(printed(":414:intf_handle 0x0 dpa_pfc_watchdog_get_next failed ("));
  // A get of every interface over an empty table passes the end code through and leaves no buffer.
  a = show(HOSTOS_SYSDB_SHOW_GET, "pfcvsq/all");
  // The same empty table gives a different code by request type: the datalist turns it into an
  // internal error, while the get returns DPA_RC_NOT_FOUND unchanged.
  EXPECT_EQ(a.rc, static_cast<int>(DPA_RC_NOT_FOUND));
  EXPECT_TRUE(a.value.empty());
}

}  // namespace

}  // namespace show_test
