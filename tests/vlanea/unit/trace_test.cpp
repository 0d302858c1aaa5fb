// The four trace buffers, the record ids of the catalogue and the syslog catalogue.
#include "hostos/syslog/syslog_ctl.h"
#include "vlanea_fixture.h"

namespace {

using vlanea_test::VlaneaTest;
using Traces = VlaneaTest;

TEST_F(Traces, OpenInOrderAndAFailureCostsOnlyItsBuffer) {
  // The failure strikes once and only for the warning buffer, so the second init further down can
  // open it.
  ASSERT_EQ(0, hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_INIT, hostos_ctl_key_name("ether_ea/warn"), ENOSPC, 0, 1));
  // The return value carries the error even though the other three buffers did open, so a nonzero
  // result does not mean that tracing is off altogether.
  EXPECT_EQ(static_cast<uint32_t>(ENOSPC), dnx_ether_ea_ltrace_init());
  EXPECT_NE(nullptr, dnx_ether_ea_get_error_ltrace());
  EXPECT_NE(nullptr, dnx_ether_ea_get_eve_ltrace());
  EXPECT_EQ(nullptr, dnx_ether_ea_get_warn_ltrace());
  EXPECT_NE(nullptr, dnx_ether_ea_get_info_ltrace()) << "the buffer after the failed one opens all the same";
  bool logged = false;
  for (size_t i = 0; i < syslog_ctl_count(); i++) {
    syslog_ctl_msg m;
    ASSERT_EQ(0, syslog_ctl_get(i, &m));
    // The whole line is compared, including the error text for ENOSPC, so rewording the message
    // breaks this test.
    if (std::string(m.text) ==
        std::string("dnx_ether_ea_ltrace_init: Failed to initiate warning ltrace buffer: ") + cerr_strerror(ENOSPC)) {
      logged = true;
      EXPECT_EQ(0, m.severity);
    }
  }
  EXPECT_TRUE(logged);

  // Opening again opens the one left; the handles are what the getters and the exported globals hold.
  ltrace_handle_t info = dnx_ether_ea_get_info_ltrace();
  ASSERT_EQ(0u, dnx_ether_ea_ltrace_init());
  // The same handle as before: init leaves an open buffer alone and opens only what is missing.
  EXPECT_EQ(info, dnx_ether_ea_get_info_ltrace());
  EXPECT_EQ(dnx_ether_ea_trace_warn, dnx_ether_ea_get_warn_ltrace());
  EXPECT_EQ(dnx_ether_ea_trace_info, dnx_ether_ea_get_info_ltrace());
  EXPECT_NE(nullptr, dnx_ether_ea_trace_info);
}

TEST_F(Traces, CloseClearsEveryHandleAndASecondCloseClosesNothing) {
  ASSERT_EQ(0u, dnx_ether_ea_ltrace_init());
  dnx_ether_ea_ltrace_close();
  // Reads the exported globals directly, because code that uses them without the getters must see
  // null after a close too.
  for (ltrace_handle_t h : {dnx_ether_ea_trace_err, dnx_ether_ea_trace_event, dnx_ether_ea_trace_warn,
                            dnx_ether_ea_trace_info})
    EXPECT_EQ(nullptr, h);
  dnx_ether_ea_ltrace_close();
  // A point written while closed goes nowhere; once open again it lands in its buffer with its words.
  vlanea::trace<vlanea::tp::remote_status>(1, 2, 3);
  ASSERT_EQ(0u, dnx_ether_ea_ltrace_init());
  vlanea::trace<vlanea::tp::remote_status>(4, 0x1234, 6);
  const auto recs = vlanea_test::records_of("ether_ea/info", vlanea::tp::remote_status);
  // Exactly one record: the words 1, 2, 3 written while closed are dropped, not held back until
  // the buffers open.
  ASSERT_EQ(1u, recs.size());
  EXPECT_EQ((std::vector<uint64_t>{4, 0x1234, 6}), recs[0].words);
}

TEST_F(Traces, RecordIdsCarryPointWordsAndStringMask) {
  // The low 32 bits are the point number, the next 8 the word count, and the rest a mask of words
  // that are strings. Here 0x16E is point 366 with 3 words and no strings.
  EXPECT_EQ(0x30000016Eull, vlanea::tp::batch_l3intf_update_failed);
  // The mask is 2, so bit 1 is set and the second word, the name, is the string.
  EXPECT_EQ(0x20300000159ull, vlanea::tp::bind_node);  // 345: node id, name (a string), high-scale flag
  // Checks every catalogue entry against its own id, so an edit to the number, word count or mask
  // must be made in both places.
  for (const auto &p : vlanea::tp::trace_points) {
    EXPECT_EQ(p.point, p.id & 0xffffffffu) << p.name;
    EXPECT_EQ(p.words, (p.id >> 32) & 0xff) << p.name;
    EXPECT_EQ(p.string_mask, p.id >> 40) << p.name;
    // Point 345 is the only one allowed to have string words; giving another point a string means
    // extending this exception.
    if (p.point != 345) {
      EXPECT_EQ(0u, p.string_mask) << p.name;
    }
  }
}

// Ties a message's two getters to what the log must show. The low digit of id also picks the
// arguments in the switch below, so a new row that takes arguments needs its own case there.
struct msg_row {
  eqo_msg_rec_type *(*rec)(void);
  eqo_msg_limit_type *(*limit)(void);
  const char *mnemonic;
  uint64_t id;
  const char *text;  // as raised with the arguments below
};

TEST_F(Traces, EachSyslogRecordRaisesItsLine) {
  const msg_row rows[] = {
      {eqo_msg_rec_dnx_vlan_ea_config_error_getfn, eqo_msg_limit_dnx_vlan_ea_config_error_getfn, "CONFIG_ERROR",
       0x18420000, "bad config"},
      {eqo_msg_rec_dnx_vlan_ea_error_getfn, eqo_msg_limit_dnx_vlan_ea_error_getfn, "ERROR", 0x18420001,
       "DNX VLAN-EA: Error: tunnel 0x88a8 Gi0/0/0/1"},
      {eqo_msg_rec_dnx_vlan_ea_hsrp_no_support_getfn, eqo_msg_limit_dnx_vlan_ea_hsrp_no_support_getfn,
       "HSRP_NO_SUPPORT", 0x18420002, "HSRP is not supported on this platform"},
      {eqo_msg_rec_dnx_vlan_ea_hsrp_support_getfn, eqo_msg_limit_dnx_vlan_ea_hsrp_support_getfn, "HSRP_SUPPORT",
       0x18420003, "configure - hw-module vrrpscale enable - to support HSRP"},
      {eqo_msg_rec_dnx_vlan_ea_max_vrrp_getfn, eqo_msg_limit_dnx_vlan_ea_max_vrrp_getfn, "MAX_VRRP", 0x18420004,
       "Only 16 VRRP sessions can be configured under a main interface Gi0/0/0/1 (0x1234)."},
      {eqo_msg_rec_dnx_vlan_ea_vrrp_hsrp_getfn, eqo_msg_limit_dnx_vlan_ea_vrrp_hsrp_getfn, "VRRP_HSRP", 0x18420005,
       "Same ID for VRRP & HSRP not supported for intf. ID:9 already configured for interface Gi0/0/0/1 (0x1234). "},
  };
  for (const msg_row &r : rows) {
    SCOPED_TRACE(r.mnemonic);
    eqo_msg_rec_type *rec = r.rec();
    // Compares addresses: the record must point at the very limit object that its getter returns,
    // not at an equal one.
    EXPECT_EQ(r.limit(), rec->limit);
    EXPECT_EQ(1u, rec->limit->interval_s);
    EXPECT_EQ(0u, rec->limit->suppressed);
    // The record keeps the severity in its upper half, 3 << 16, while the logged message reports
    // plain 3.
    EXPECT_EQ(3u << 16, rec->severity);
    EXPECT_EQ(0u, rec->reserved0);
    EXPECT_EQ(0u, rec->reserved1);
    // Emptied for each row, so that the count of 1 and index 0 refer to the message raised next.
    syslog_ctl_clear();
    // For 0x18420004 the digit is 4, and 16, the interface name and 0x1234 fill the MAX_VRRP text.
    // Arguments must fit the message's format in number, order and type.
    switch (r.id & 0xf) {
      case 0: eqo_errmsg(rec, 3, "bad config"); break;
      case 1: eqo_errmsg(rec, 3, "tunnel", 0x88a8, "Gi0/0/0/1"); break;
      case 4: eqo_errmsg(rec, 3, 16, "Gi0/0/0/1", 0x1234); break;
      case 5: eqo_errmsg(rec, 3, 9, "Gi0/0/0/1", 0x1234); break;
      // Rows 2 and 3, the HSRP support messages, have fixed text and take no arguments.
      default: eqo_errmsg(rec, 3); break;
    }
    ASSERT_EQ(1u, syslog_ctl_count());
    syslog_ctl_msg m;
    ASSERT_EQ(0, syslog_ctl_get(0, &m));
    EXPECT_EQ(r.id, m.id);
    EXPECT_EQ(3, m.severity);
    EXPECT_STREQ("DNX_VLAN_EA", m.facility);
    EXPECT_STREQ("PLATFORM", m.category);
    EXPECT_STREQ(r.mnemonic, m.mnemonic);
    EXPECT_STREQ(r.text, m.text);
  }
}

}  // namespace
