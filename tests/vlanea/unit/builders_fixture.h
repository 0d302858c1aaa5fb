// Fixture of the NPU object builders' tests: parents and sub-interfaces on the interface-manager, PIDB and object
// store stand-ins, policies as the host's decoder leaves them, and readers of what the store holds.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "vlanea_fixture.h"

namespace vlanea_test {

class BuildersTest : public VlaneaTest {
 public:
  struct entry {
    uint16_t low, high;
    uint32_t range, tpid;
    bool operator==(const entry &o) const {
      return low == o.low && high == o.high && range == o.range && tpid == o.tpid;
    }
  };

 protected:
  void SetUp() override {
    VlaneaTest::SetUp();
    syslog_ctl_set_rate_limit(0);
    syslog_ctl_clear();
    ASSERT_EQ(0u, dnx_ether_ea_ltrace_init());
    const uint32_t param = IMC_DB_SELECTOR_AGENT;
    ASSERT_EQ(0, imc_db_bind(reinterpret_cast<const imc_db_bind_info *>(&param), IMC_DB_KIND_4, &g_imc_conn_ctx));
    REPLAY_FLAG = 0;
  }
  void TearDown() override {
    REPLAY_FLAG = 0;
    imc_db_unbind(g_imc_conn_ctx, 0);
    g_imc_conn_ctx = nullptr;
    VlaneaTest::TearDown();
  }

  // A physical port: local port id and cid (unit << 8) | PP port, PIC with the core in bit 59, a PIDB record with the NPU
  // mask and gport, and (unless the agent is to make it) its l2port.
  static void port(uint32_t ifh, uint8_t unit, uint8_t pp, uint8_t core, uint64_t mask, uint32_t gport = 0,
                   bool with_l2port = true) {
    hostos_im_intf r{};
    r.ifh = ifh;
    snprintf(r.name, sizeof r.name, "HundredGigE0_0_0_%u", pp);
    r.local_port_id = (static_cast<uint32_t>(unit) << 8) | pp;
    r.has_cid = 1;
    r.cid = r.local_port_id;
    r.npu = unit;
    ASSERT_EQ(0, hostos_im_add(&r));
    ASSERT_EQ(0, hostos_im_set_pic(ifh, (static_cast<uint64_t>(core) << 59) | 0x5));
    record(ifh, mask, gport);
    if (!with_l2port) return;
    const uint32_t contains = 2;
    ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_L2PORT, &ifh, 4, "l2_port_contains", 0, &contains, 4));
  }
  // A PIDB record (and interface-manager row when missing) with an NPU mask, gport and system port id.
  static void record(uint32_t ifh, uint64_t mask, uint32_t gport = 0, uint32_t sys_port = 0, uint32_t parent = 0) {
    hostos_im_intf r{};
    if (hostos_im_get(ifh, &r) != 0) {
      r.ifh = ifh;
      r.parent = parent;
      ASSERT_EQ(0, hostos_im_add(&r));
    }
    const int seeded = hostos_pidb_seed(ifh);
    ASSERT_TRUE(seeded == 0 || seeded == 17) << seeded;
    hostos_pidb_entry e{};
    ASSERT_EQ(0, hostos_pidb_get(ifh, &e));
    e.info.npu_mask = mask;
    e.info.gport = gport;
    dpa_ifinfo_set_sys_port_id(&e.info, sys_port);
    ASSERT_EQ(0, hostos_pidb_put(&e));
  }

  // A sub-interface policy: type, parent, encapsulation present with the given tags.
  static eth_intf_policy_ext_type sub(uint32_t type, uint32_t parent, uint8_t tags, uint16_t outer_tpid = 0x8100,
                                      uint16_t outer_vlan = 10, uint16_t inner_tpid = 0x8100,
                                      uint16_t inner_vlan = 20) {
    eth_intf_policy_ext_type p{};
    p.valid_mask = 0xefffd;
    p.intf_type = type;
    p.flags = (type == 2 || type == 5) ? 0x2 : 0;
    p.encap = 0x1;
    p.tag_count = tags;
    p.tags[0] = {outer_tpid, outer_vlan};
    p.tags[1] = {inner_tpid, inner_vlan};
    p.parent = parent;
    p.admin_up = 1;
    return p;
  }

  static std::vector<entry> entries(const l2intf_match_encap_list &l) {
    std::vector<entry> out;
    for (uint32_t i = 0; i < l.count && i < 64; i++) {
      entry e{};
      memcpy(&e.low, &l.entries[i * 12], 2);
      memcpy(&e.high, &l.entries[i * 12 + 2], 2);
      memcpy(&e.range, &l.entries[i * 12 + 4], 4);
      memcpy(&e.tpid, &l.entries[i * 12 + 8], 4);
      out.push_back(e);
    }
    return out;
  }

  // A numeric field of an object keyed by a scalar (configured value); ~0 when the object or the field is absent.
  static uint64_t field(uint32_t table, uint64_t key, size_t key_len, const char *name) {
    std::vector<char> text(1 << 16);
    if (hostos_npuobj_ctl_dump(table, &key, key_len, text.data(), text.size()) < 0) return ~0ull;
    if (std::string(text.data()).find(std::string(" ") + name + "=") == std::string::npos) return ~0ull;
    uint64_t v = ~0ull;
    if (hostos_npuobj_ctl_get(table, &key, key_len, name, 0, 0, &v) != 0) return ~0ull;
    return v;
  }
  // Whether the agent's create of an object (scalar key) wrote a field, from the store's call log.
  static bool written(uint32_t table, uint32_t key, const char *name) {
    for (size_t i = 0; i < hostos_npuobj_ctl_log_size(); i++) {
      hostos_npuobj_call c{};
      if (hostos_npuobj_ctl_log_entry(i, &c) != 0 || c.table_id != table || c.oper != HOSTOS_NPUOBJ_CREATE) continue;
      uint32_t k = 0;
      memcpy(&k, c.key, sizeof k);
      if (k != key) continue;
      const std::string fields = std::string(",") + c.fields + ",";
      if (fields.find(std::string(",") + name + ",") != std::string::npos) return true;
    }
    return false;
  }
  static bool has_range(uint16_t low, uint16_t high, uint32_t member, uint8_t inner) {
    dpa_l2vlanrange_key k{};
    k.range = (static_cast<uint64_t>(low) << 32) | (static_cast<uint64_t>(high) << 48) | member;
    k.inner = inner;
    uint64_t hdl = 0;
    uint32_t uses = 0;
    return hostos_npuobj_ctl_object(DPA_TABLE_ID_L2VLANRANGE, &k, sizeof k, &hdl, &uses) == 0;
  }
  static bool logged(const char *mnemonic, const std::string &text) {
    for (size_t i = 0; i < syslog_ctl_count(); i++) {
      syslog_ctl_msg m;
      if (syslog_ctl_get(i, &m) == 0 && std::string(m.mnemonic) == mnemonic && text == m.text) return true;
    }
    return false;
  }
  static std::string last_text(const char *mnemonic) {
    std::string out;
    for (size_t i = 0; i < syslog_ctl_count(); i++) {
      syslog_ctl_msg m;
      if (syslog_ctl_get(i, &m) == 0 && std::string(m.mnemonic) == mnemonic) out = m.text;
    }
    return out;
  }
};

}  // namespace vlanea_test
