// Optics-server messages: gather entries with and without zero-copy, when the allocator is needed, copies that
// fail part-way, frees under zero-copy, and libopticssrvmsg living next to libopticsclient in one process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec_support.h"
#include "vexl_envelope.h"
#include "vexl_srvmsg.h"

using namespace vexltest;

namespace {

std::vector<uint8_t> join(const vexl_gather_entry *g, uint32_t n) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < n; ++i) {
    const auto *p = static_cast<const uint8_t *>(g[i].ptr);
    out.insert(out.end(), p, p + g[i].len);
  }
  return out;
}

TEST(Srvmsg, MonitoringReplyZeroCopyGivesThreeEntries) {
  std::vector<uint8_t> dom(16384);
  for (size_t i = 0; i < dom.size(); ++i) dom[i] = static_cast<uint8_t>(i * 7);
  vexl_resp_dom r{};
  r.optics_num = 3;
  r.controller_num = 1;
  r.dom_data = dom.data();
  r.dom_data_len = dom.size();
  r.rc = 0;
  r.card_num = 2;
  for (unsigned b = 0; b < 5; ++b) vexl_set(r.vexl_present, b);
  std::vector<uint8_t> buf(64);
  vexl_gather_entry g[3];
  uint32_t n = 3;
  const uint64_t len = vexl_resp_dom_encode_ext(&r, buf.data(), buf.size(), g, &n, VEXL_FLAG_ZERO_COPY);
  ASSERT_EQ(3u, n);
  // head through the length of field 3, the data itself, the last two fields
  EXPECT_EQ("08 03 10 01 1a 80 80 01", hex(static_cast<const uint8_t *>(g[0].ptr), g[0].len));
  EXPECT_EQ(dom.data(), g[1].ptr);
  EXPECT_EQ(16384u, g[1].len);
  EXPECT_EQ("20 00 28 02", hex(static_cast<const uint8_t *>(g[2].ptr), g[2].len));
  EXPECT_EQ(12u, len);
  EXPECT_EQ(buf.data(), g[0].ptr);
  // the entries concatenate to the plain encoding, which decodes back zero-copy into the input
  const std::vector<uint8_t> whole = join(g, n);
  std::vector<uint8_t> plain(whole.size());
  uint32_t one = 1;
  vexl_gather_entry e;
  ASSERT_EQ(whole.size(), vexl_resp_dom_encode_ext(&r, plain.data(), plain.size(), &e, &one, 0));
  EXPECT_EQ(1u, one);
  EXPECT_EQ(plain.data(), e.ptr);
  EXPECT_EQ(whole, plain);
  vexl_resp_dom back;
  ASSERT_EQ(0, vexl_resp_dom_decode_ext(&back, plain.data(), plain.size(), nullptr, nullptr, VEXL_FLAG_ZERO_COPY));
  EXPECT_EQ(plain.data() + 8, back.dom_data);
  EXPECT_EQ(0, memcmp(dom.data(), back.dom_data, dom.size()));
}

TEST(Srvmsg, DebugOutputOfOneMebibyteStaysOutOfTheBuffer) {
  std::vector<uint8_t> out(1048576, 0);
  vexl_furia_debug_resp r{};
  r.status = 0;
  r.output = out.data();
  r.output_len = out.size();
  vexl_set(r.vexl_present, vexl_furia_debug_resp__bit_status);
  vexl_set(r.vexl_present, vexl_furia_debug_resp__bit_output);
  uint8_t buf[16];
  vexl_gather_entry g[4];
  uint32_t n = 4;
  EXPECT_EQ(6u, vexl_furia_debug_resp_encode_ext(&r, buf, sizeof buf, g, &n, VEXL_FLAG_ZERO_COPY));
  ASSERT_EQ(2u, n);
  EXPECT_EQ("08 00 12 80 80 40", hex(static_cast<const uint8_t *>(g[0].ptr), g[0].len));
  EXPECT_EQ(out.data(), g[1].ptr);
  EXPECT_EQ(out.size(), g[1].len);
  // capacity 1: the count says 2, only the first entry is written
  vexl_gather_entry one[1] = {{nullptr, 0}};
  n = 1;
  EXPECT_EQ(6u, vexl_furia_debug_resp_encode_ext(&r, buf, sizeof buf, one, &n, VEXL_FLAG_ZERO_COPY));
  EXPECT_EQ(2u, n);
  EXPECT_EQ(buf, one[0].ptr);
  // without zero-copy: the whole message, one entry
  n = 4;
  EXPECT_EQ(6u + out.size(), vexl_furia_debug_resp_encode_ext(&r, nullptr, 0, g, &n, 0));
  EXPECT_EQ(1u, n);
}

TEST(Srvmsg, OneEntryPerMessageEvenWithANestedRecord) {
  vexl_optics_oir_event ev{};
  ev.optics_num = 1;
  vexl_set(ev.vexl_present, vexl_optics_oir_event__bit_optics_num);
  ev.properties.optics_type = 4;
  vexl_set(ev.properties.vexl_present, vexl_port_properties__bit_optics_type);
  uint8_t buf[32];
  vexl_gather_entry g[4];
  uint32_t n = 4;
  // the nested record has content: emitted although its own bit is clear
  ASSERT_EQ(6u, vexl_optics_oir_event_encode_ext(&ev, buf, sizeof buf, g, &n, 0));
  EXPECT_EQ(1u, n);
  EXPECT_EQ(buf, g[0].ptr);
  EXPECT_EQ(6u, g[0].len);
  EXPECT_EQ("08 01 2a 02 08 04", hex(buf, 6));
  // nothing present: no bytes, no entry
  vexl_optics_oir_event empty{};
  n = 4;
  EXPECT_EQ(0u, vexl_optics_oir_event_encode_ext(&empty, buf, sizeof buf, g, &n, 0));
  EXPECT_EQ(0u, n);
  n = 4;
  EXPECT_EQ(0u, vexl_optics_oir_event_encode_ext(&empty, buf, sizeof buf, g, &n, VEXL_FLAG_ZERO_COPY));
  EXPECT_EQ(0u, n);
}

// Strings are always copied; byte strings need the allocator only without zero-copy.
TEST(Srvmsg, WhenTheAllocatorIsNeeded) {
  struct {
    const char *type, *hex;
    uint32_t flags;
    bool alloc;
    int rc;
  } cases[] = {
      {"vexl_furia_debug", "12 01 61", VEXL_FLAG_ZERO_COPY, false, -4},
      {"vexl_furia_debug", "08 01 60 02", VEXL_FLAG_ZERO_COPY, false, 0},
      {"vexl_resp_read_reg", "1a 02 01 02", VEXL_FLAG_ZERO_COPY, false, 0},
      {"vexl_resp_read_reg", "1a 02 01 02", 0, false, -4},
      {"vexl_card_cmd_msg", "3a 01 61 42 00 4a 01 62", VEXL_FLAG_ZERO_COPY, false, 0},
      {"vexl_card_cmd_msg", "3a 01 61", 0, false, -4},
      {"vexl_upgrade_device", "12 01 61", VEXL_FLAG_ZERO_COPY, false, -4},
      {"vexl_optics_simulate_oir", "32 01 61", VEXL_FLAG_ZERO_COPY, false, -4},
      {"vexl_optics_simulate_oir", "32 01 61", 0, false, -4},
      {"vexl_optics_oir_event", "2a 02 08 01 08 05", 0, false, 0},
      {"vexl_phy", "0a 01 61 12 01 62", VEXL_FLAG_ZERO_COPY, true, 0},
  };
  for (const auto &c : cases) {
    const vexl_reg_type &t = type(c.type);
    const std::vector<uint8_t> in = unhex(c.hex);
    RecAlloc a;
    Rec rec(t, 0x5A);
    EXPECT_EQ(c.rc, t.decode(rec.p(), in.data(), in.size(), c.alloc ? RecAlloc::alloc : nullptr, &a, c.flags))
        << c.type << " " << c.hex;
    t.free(rec.p(), RecAlloc::free, &a, c.flags);
    EXPECT_EQ(0u, a.balance());
  }
}

TEST(Srvmsg, StringsAreCopiedUnderZeroCopyAndByteStringsAreNot) {
  const std::vector<uint8_t> in = unhex("0a 04 72 65 61 64 12 02 01 02");
  vexl_phy p;
  RecAlloc a;
  ASSERT_EQ(0, vexl_phy_decode_ext(&p, in.data(), in.size(), RecAlloc::alloc, &a, VEXL_FLAG_ZERO_COPY));
  ASSERT_EQ(std::vector<uint64_t>{5}, a.sizes);
  EXPECT_STREQ("read", p.cmd);
  EXPECT_EQ(in.data() + 8, p.cmd_data);
  EXPECT_EQ(2u, p.cmd_data_len);
  vexl_phy_free_ext(&p, RecAlloc::free, &a, VEXL_FLAG_ZERO_COPY);
  EXPECT_EQ(nullptr, p.cmd);
  EXPECT_EQ(in.data() + 8, p.cmd_data);  // not ours to free
  EXPECT_EQ(0u, a.balance());
  // without zero-copy an empty byte string still asks the allocator, for 0 bytes
  RecAlloc b;
  const std::vector<uint8_t> empty = unhex("0a 04 72 65 61 64 12 00");
  ASSERT_EQ(0, vexl_phy_decode_ext(&p, empty.data(), empty.size(), RecAlloc::alloc, &b, 0));
  EXPECT_EQ((std::vector<uint64_t>{5, 0}), b.sizes);
  EXPECT_TRUE(vexl_has(p.vexl_present, vexl_phy__bit_cmd_data));
  vexl_phy_free_ext(&p, RecAlloc::free, &b, 0);
  EXPECT_EQ(0u, b.balance());
  EXPECT_EQ(nullptr, p.cmd_data);
  EXPECT_TRUE(vexl_has(p.vexl_present, vexl_phy__bit_cmd_data));  // bits stay
}

TEST(Srvmsg, PresentNullStringIsLeftOut) {
  vexl_furia_debug d{};
  d.optics_num = 2;
  vexl_set(d.vexl_present, vexl_furia_debug__bit_optics_num);
  vexl_set(d.vexl_present, vexl_furia_debug__bit_file_name);
  uint8_t buf[8];
  ASSERT_EQ(2u, vexl_furia_debug_encode_ext(&d, buf, sizeof buf, nullptr, nullptr, 0));
  EXPECT_EQ("08 02", hex(buf, 2));
  // the copy keeps the bit with the NULL pointer
  vexl_furia_debug c;
  memset(&c, 0, sizeof c);
  RecAlloc a;
  EXPECT_EQ(0, vexl_furia_debug_duplicate(&c, &d, RecAlloc::alloc, &a));
  EXPECT_EQ(nullptr, c.file_name);
  EXPECT_TRUE(vexl_has(c.vexl_present, vexl_furia_debug__bit_file_name));
  EXPECT_EQ(0, a.calls);
}

TEST(Srvmsg, DuplicateThatFailsLeavesThatMemberEmpty) {
  const std::vector<uint8_t> in = unhex("08 01 4a 01 66 52 01 65 5a 01 2e 62 02 01 02 6a 01 6d 70 01");
  const vexl_reg_type &t = type("vexl_upgrade_device_done");
  RecAlloc a;
  Rec src(t);
  ASSERT_EQ(0, t.decode(src.p(), in.data(), in.size(), RecAlloc::alloc, &a, 0));
  for (long k = 1; k <= 5; ++k) {
    RecAlloc d;
    d.fail_at = k;
    vexl_upgrade_device_done c;
    memset(&c, 0, sizeof c);
    EXPECT_EQ(-4, t.duplicate(&c, src.p(), RecAlloc::alloc, &d)) << k;
    EXPECT_EQ(4u, d.balance());
    const void *members[] = {c.flash_info, c.errmsg, c.progress, c.data, c.meta_text};
    const unsigned bits[] = {vexl_upgrade_device_done__bit_flash_info, vexl_upgrade_device_done__bit_errmsg,
                             vexl_upgrade_device_done__bit_progress, vexl_upgrade_device_done__bit_data,
                             vexl_upgrade_device_done__bit_meta_text};
    for (long i = 0; i < 5; ++i) {
      EXPECT_EQ(i + 1 == k, members[i] == nullptr) << k << " " << i;
      EXPECT_EQ(i + 1 != k, vexl_has(c.vexl_present, bits[i]) != 0) << k << " " << i;
    }
    EXPECT_EQ(1, c.meta_flag);
    EXPECT_EQ(1u, c.device);
    t.free(&c, RecAlloc::free, &d, 0);
    EXPECT_EQ(0u, d.balance());
  }
  // a type without pointers is a plain copy that never calls the allocator
  vexl_resp_oir o{}, oc{};
  o.rc = 22;
  vexl_set(o.vexl_present, vexl_resp_oir__bit_rc);
  EXPECT_EQ(0, vexl_resp_oir_duplicate(&oc, &o, nullptr, nullptr));
  EXPECT_EQ(22u, oc.rc);
  EXPECT_TRUE(vexl_has(oc.vexl_present, vexl_resp_oir__bit_rc));
  t.free(src.p(), RecAlloc::free, &a, 0);
  EXPECT_EQ(0u, a.balance());
}

// Both libraries in one process: each name resolves into its own library, the private helpers are nowhere to be
// found, and each library skips a truncated unknown field by its own rule.
TEST(Srvmsg, BothLibrariesInOneProcess) {
  struct {
    void *fn;
    const char *lib;
  } owners[] = {
      {reinterpret_cast<void *>(&vexl_resp_dom_decode_ext), "libopticssrvmsg.so"},
      {reinterpret_cast<void *>(&vexl_optics_free_ext), "libopticssrvmsg.so"},
      {reinterpret_cast<void *>(&vexl_icpe_ext_intf_create_data_encode_ext), "libopticsclient.so"},
  };
  for (const auto &o : owners) {
    Dl_info info{};
    ASSERT_NE(0, dladdr(o.fn, &info));
    EXPECT_EQ(o.lib, std::string(info.dli_fname).substr(std::string(info.dli_fname).rfind('/') + 1));
  }
  void *srv = dlopen("libopticssrvmsg.so", RTLD_NOW | RTLD_NOLOAD);
  void *cli = dlopen("libopticsclient.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, srv);
  ASSERT_NE(nullptr, cli);
  EXPECT_EQ(reinterpret_cast<void *>(&vexl_resp_dom_decode_ext), dlsym(srv, "vexl_resp_dom_decode_ext"));
  // The client library's handle also reaches its dependencies (the platform layer links the server codecs), so
  // what matters is that a name found through it is not the client library's own.
  void *through_cli = dlsym(cli, "vexl_resp_dom_decode_ext");
  Dl_info where{};
  EXPECT_TRUE(through_cli == nullptr ||
              (dladdr(through_cli, &where) != 0 && std::string(where.dli_fname).find("libopticsclient.so") ==
                                                        std::string::npos));
  EXPECT_EQ(nullptr, dlsym(srv, "vexl_icpe_ext_intf_create_data_encode_ext"));
  for (const char *h : {"vexl_skip_unknown_field", "vexl_read_varint64", "vexl_icpe_ext_intf_create_data_init"}) {
    EXPECT_EQ(nullptr, dlsym(RTLD_DEFAULT, h)) << h;
    EXPECT_EQ(nullptr, dlsym(srv, h)) << h;
    EXPECT_EQ(nullptr, dlsym(cli, h)) << h;
  }
  dlclose(srv);
  dlclose(cli);
  const std::vector<uint8_t> cut = unhex("1a 05 01");
  vexl_resp_oir o;
  EXPECT_EQ(-1, vexl_resp_oir_decode_ext(&o, cut.data(), cut.size(), nullptr, nullptr, 0));
  vexl_icpe_ext_intf_create_reply_data r;
  EXPECT_EQ(0, vexl_icpe_ext_intf_create_reply_data_decode_ext(&r, cut.data(), cut.size(), nullptr, nullptr, 0));
}

}  // namespace
