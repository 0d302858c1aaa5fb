// The world of the member tests: libvlanea.so loaded by the Ethernet EA host harness, bound, its forwarder up,
// and made through slot 4 as the host makes it: L3 ports on NPUs 0-3, a bundle with one member on NPU 0, a second
// bundle, a PWHE interface and an L2 and an L3 sub-interface over the first bundle. A port the PIDB puts on NPU 9
// is known but never created. Member add and delete go through the harness's slot drivers.
#pragma once

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/sim/ethea/ethea_ctl.h"
#include "hostos/sim/fwd/fwd_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos_test.h"
#include "portcodes/portcodes.h"

namespace member_world {

constexpr uint32_t kP0a = 0x01000100, kP0b = 0x01000200, kP1 = 0x01000300, kP2 = 0x01000400, kP3 = 0x01000500;
constexpr uint32_t kP9 = 0x01000600;
constexpr uint32_t kBundle = 0x02000100, kBundle2 = 0x02000200, kPwhe = 0x06000100;
// The first two have kBundle as parent, the third has kBundle2, so member changes on one bundle
// can be told from those on the other.
constexpr uint32_t kL2Sub = 0x02001100, kL3Sub = 0x02001200, kL3Sub2 = 0x02002200;
// kBundle and its sub-interfaces carry 7 as their spa_id, kBundle2 and its sub-interface carry 8.
constexpr uint16_t kLagId = 7;

struct trace_rec {
  uint64_t id;
  std::vector<uint64_t> words;
};
// Collects the buffer's records with this id, in the order the reader hands them over. The
// callback is a plain function pointer and cannot capture, so the id and the result vector travel
// through ctx; the words are copied, so the result does not depend on the reader's record.
inline std::vector<trace_rec> records_of(const char *buffer, uint64_t id) {
  std::vector<trace_rec> out;
  struct ctx_t {
    uint64_t id;
    std::vector<trace_rec> *out;
  } ctx{id, &out};
  ltrace_ctl_records(
      buffer,
      [](const ltrace_show_record *r, void *c) {
        auto *x = static_cast<ctx_t *>(c);
        if (r->id == x->id) x->out->push_back({r->id, std::vector<uint64_t>(r->words, r->words + r->nwords)});
        return 0;
      },
      &ctx);
  return out;
}

// Writes (creates, updates, deletes) the store logged from `from` on, as "table:op:key" with repeats folded.
inline std::vector<std::string> writes_since(size_t from) {
  std::vector<std::string> out;
  for (size_t i = from; i < hostos_npuobj_ctl_log_size(); i++) {
    hostos_npuobj_call c{};
    if (hostos_npuobj_ctl_log_entry(i, &c) != 0) continue;
    const char *op = c.oper == HOSTOS_NPUOBJ_CREATE ? "create"
                     : c.oper == HOSTOS_NPUOBJ_UPDATE ? "update"
                     : c.oper == HOSTOS_NPUOBJ_DELETE ? "delete"
                                                      : nullptr;
    // Rows written by the client "seed" are test setup, and other operations, such as replay
    // windows, are no writes; both are dropped.
    if (op == nullptr || std::string(c.client) == "seed") continue;
    const char *table = c.table_id == DPA_TABLE_ID_EXTLIF   ? "extlif"
                        : c.table_id == DPA_TABLE_ID_L3INTF ? "l3intf"
                        : c.table_id == DPA_TABLE_ID_L2PORT ? "l2port"
                        : c.table_id == DPA_TABLE_ID_L2INTF ? "l2intf"
                        : c.table_id == DPA_TABLE_ID_FHRP   ? "fhrp"
                                                            : "other";
    uint32_t key = 0;
    // An extended LIF's key is eight bytes with the NPU in the first four and the handle after it
    // (see has_extlif), so the handle is read at offset 4. The other tables are read from the
    // start of the key.
    memcpy(&key, c.table_id == DPA_TABLE_ID_EXTLIF ? c.key + 4 : c.key, 4);
    char buf[64];
    snprintf(buf, sizeof buf, "%s:%s:%x", table, op, key);
    // Only neighbours are folded: the same extended LIF handle created on NPUs 0 and 3 in a row
    // gives one entry, but A, B, A stays three.
    if (out.empty() || out.back() != buf) out.push_back(buf);
  }
  return out;
}

using handle_lists = std::vector<std::vector<uint32_t>>;

// One member list per interface of a call, owning its handles (the lists point into them: never copied).
struct lists {
  std::vector<std::vector<uint32_t>> h;
  std::vector<eth_ea_ul_mbrs_type> l;
  explicit lists(handle_lists handles) : h(std::move(handles)) {
    // h is complete before the first pointer is taken and must not change afterwards. An empty
    // list becomes count 0 with a null pointer.
    for (const auto &v : h) l.push_back({static_cast<uint32_t>(v.size()), v.empty() ? nullptr : v.data()});
  }
  lists(const lists &) = delete;
  lists &operator=(const lists &) = delete;
  const eth_ea_ul_mbrs_type *data() const { return l.data(); }
};

// SetUp brings the library to the point where build() can create interfaces, and TearDown undoes
// it in reverse: contexts, bind, load. create() is the batch path for making interfaces, while
// add() and del() run the member calls described by a call object. Tests share the connection and
// the record of created handles through the members at the end.
class World : public lctest::HostosTest {
 protected:
  void SetUp() override {
    lctest::HostosTest::SetUp();
    fwdlib_imc_attr_conn = nullptr;  // the stand-ins were reset under the forwarding library's connection
    // The agent's threads read the debug table from the entry on: it is set before.
    for (uint32_t c : debug_) hostos_ethea_debug_enable(c, 1);
    ASSERT_EQ(0, hostos_ethea_load(VLANEA_PATH, 0)) << hostos_ethea_last_error();
    ASSERT_EQ(0u, hostos_ethea_init(0, 0));
    ops_ = hostos_ethea_ops();
    // Starts as a failure, so a bind that never ran cannot pass for a good one.
    uint32_t rc = 1;
    on_host([&] { rc = ops_->bind(hostos_ethea_host_evm(), &conn_); });
    ASSERT_EQ(0u, rc);
    // Registration happens while this thread waits, so it is polled with up to 2000 sleeps of one
    // millisecond; the event can only be delivered to a registered client.
    for (int i = 0; i < 2000 && hostos_fwd_registered("DNX VLAN EA", nullptr) != 1; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(0, hostos_fwd_deliver("DNX VLAN EA", 0x1000));
    const auto *up = static_cast<const uint32_t *>(hostos_ethea_sym("vlan_ea_fwd_connected"));
    // The flag is set by another thread, hence the atomic load. The loop ends quietly on a
    // timeout, and the assertion after it turns that into a failure.
    for (int i = 0; i < 2000 && __atomic_load_n(up, __ATOMIC_SEQ_CST) != 1; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(1u, __atomic_load_n(up, __ATOMIC_SEQ_CST));
    build();
  }
  void TearDown() override {
    // Contexts are freed while the interface database can still be searched, before the unload.
    // Clearing the pointer matters when a handle was created twice and so stands twice in made_:
    // the second pass finds null and skips it.
    for (uint32_t ifh : made_) {
      eth_ea_idb_h_type idb = hostos_ethea_db_find(ifh);
      void *ctx = nullptr;
      if (idb != nullptr && eth_ea_db_get_plat_ctx_ptr(idb, &ctx) == 0 && ctx != nullptr) {
        std::free(ctx);
        eth_ea_db_set_plat_ctx_ptr(idb, nullptr);
      }
    }
    // The library may stay mapped after its unload: unbind gives back what its next life binds again.
    if (conn_ != nullptr) on_host([&] { ops_->unbind(&conn_); });
    hostos_ethea_unload(0);
    lctest::HostosTest::TearDown();
  }

  template <class F>
  static void on_host(F f) {
    // The lambda without captures converts to the C callback, and f's address is its argument. f
    // lives in this frame and callers read their results right after, so the call must have
    // finished when this returns.
    ASSERT_EQ(0, hostos_ethea_on_host([](void *c) { (*static_cast<F *>(c))(); }, &f));
  }

  static void im_row(uint32_t ifh, uint16_t im_type, uint8_t npu, uint32_t parent = 0, uint16_t spa = 0) {
    hostos_im_intf r{};
    r.ifh = ifh;
    snprintf(r.name, sizeof r.name, "If%08x", ifh);
    r.im_type = im_type;
    r.parent = parent;
    r.npu = npu;
    r.spa_id = spa;
    // The NPU goes above bit 8 and the second-lowest byte of the handle below it: kP3 (0x01000500)
    // on NPU 3 gives 0x305. The same value serves as cid.
    r.local_port_id = (static_cast<uint32_t>(npu) << 8) | (ifh >> 8 & 0xff);
    r.has_cid = 1;
    r.cid = r.local_port_id;
    ASSERT_EQ(0, hostos_im_add(&r));
  }
  static void pidb_mask(uint32_t ifh, uint64_t mask) {
    const int seeded = hostos_pidb_seed(ifh);
    // Both 0 and 17 are accepted from the seed; either way the entry must be readable next.
    // Reading it back first keeps its other fields, and only the NPU mask changes.
    ASSERT_TRUE(seeded == 0 || seeded == 17) << seeded;
    hostos_pidb_entry e{};
    ASSERT_EQ(0, hostos_pidb_get(ifh, &e));
    e.info.npu_mask = mask;
    ASSERT_EQ(0, hostos_pidb_put(&e));
  }

  static hostos::ethea::policy_desc main_desc(uint32_t type) {
    hostos::ethea::policy_desc d;
    d.valid = 0xefffd;
    d.intf_type = type;
    d.mac = {0, 1, 2, 3, 4, 5};
    d.tunnel_etype = 0x8100;
    d.l3_mtu = 1500;
    return d;
  }
  static hostos::ethea::policy_desc sub_desc(uint32_t type, uint32_t parent, uint16_t vlan) {
    hostos::ethea::policy_desc d;
    d.valid = 0xefffd;
    d.intf_type = type;
    // Only type 5 sets this flag; the type 6 sub-interfaces built here leave it 0.
    d.flags = type == 5 ? 0x2 : 0;
    d.encap = 0x1;
    d.tag_count = 1;
    d.outer = {0x8100, vlan};
    d.parent = parent;
    d.admin_up = 1;
    d.mac = {0, 1, 2, 3, 4, 6};
    return d;
  }

  // Slot 4 for one batch of one type; every entry must come out good.
  void create(uint32_t type, const std::vector<uint32_t> &ifhs, const std::vector<hostos::ethea::policy_desc> &descs,
              const lists *mbrs = nullptr, const lists *base = nullptr) {
    std::vector<hostos::ethea::encoded> enc;
    std::vector<const eth_if_plcy_enc_type *> plcys;
    std::vector<eth_ea_idb_h_type> idbs;
    for (size_t i = 0; i < ifhs.size(); i++) {
      enc.push_back(hostos::ethea::encode(descs[i]));
      // The parent must already be in the database, so it belongs in an earlier batch or earlier
      // in this one; build() therefore creates bundles before their sub-interfaces.
      eth_ea_idb_h_type parent = descs[i].parent != 0 ? hostos_ethea_db_find(descs[i].parent) : nullptr;
      eth_ea_idb_h_type idb = hostos_ethea_db_find(ifhs[i]);
      if (idb == nullptr) idb = hostos_ethea_db_add(ifhs[i], type, parent);
      idbs.push_back(idb);
      // Recorded before the library is called, so TearDown also frees contexts left by a batch
      // that failed.
      made_.push_back(ifhs[i]);
    }
    // Policy pointers are taken only after enc has its final size, because a growing vector moves
    // its elements and could leave earlier pointers dangling.
    for (const auto &e : enc) plcys.push_back(e.policy());
    std::vector<uint32_t> status(ifhs.size(), 0);
    std::vector<eth_ea_pic_list_type> pics(ifhs.size(), eth_ea_pic_list_type{0, nullptr});
    uint32_t ok = 0, rc = 1;
    on_host([&] {
      rc = ops_->policy_create(conn_, type, static_cast<uint32_t>(ifhs.size()), status.data(), &ok, ifhs.data(),
                               idbs.data(), plcys.data(), mbrs != nullptr ? mbrs->data() : nullptr,
                               base != nullptr ? base->data() : nullptr, 0, pics.data(), nullptr, nullptr, nullptr);
    });
    // The picture lists are released before the assertions, since a failing one returns from here
    // at once.
    for (auto &p : pics) std::free(p.pics);
    ASSERT_EQ(0u, rc) << "type " << type << errors();
    ASSERT_EQ(ifhs.size(), ok) << "type " << type << " first status 0x" << std::hex << status[0] << errors();
  }

  // The error buffer's points and words, for the message of a world that could not be made.
  static std::string errors() {
    std::string out;
    ltrace_ctl_records(
        "ether_ea/error",
        [](const ltrace_show_record *r, void *c) {
          auto *o = static_cast<std::string *>(c);
          char b[48];
          snprintf(b, sizeof b, "\n  point %u:", static_cast<unsigned>(r->id & 0xffffffff));
          *o += b;
          for (unsigned k = 0; k < r->nwords; k++) {
            snprintf(b, sizeof b, " 0x%llx", static_cast<unsigned long long>(r->words[k]));
            *o += b;
          }
          return 0;
        },
        &out);
    return out;
  }

  // Creates go from the bottom up: ports, then the bundles and the PWHE interface over them, then
  // sub-interfaces. Each needs its interface manager row and, except for the sub-interfaces, a
  // PIDB mask first. Fatal failures are checked after every create, because an assertion inside a
  // helper only leaves that helper.
  void build() {
    const struct {
      uint32_t ifh;
      uint8_t npu;
    } ports[] = {{kP0a, 0}, {kP0b, 0}, {kP1, 1}, {kP2, 2}, {kP3, 3}};
    std::vector<uint32_t> handles;
    std::vector<hostos::ethea::policy_desc> descs;
    for (const auto &p : ports) {
      im_row(p.ifh, 0, p.npu);
      ASSERT_EQ(0, hostos_im_set_pic(p.ifh, 0x5));
      pidb_mask(p.ifh, 1ull << p.npu);
      handles.push_back(p.ifh);
      descs.push_back(main_desc(1));
    }
    ASSERT_NO_FATAL_FAILURE(create(1, handles, descs));
    im_row(kP9, 0, 9);
    // Mask bit 9 is 0x200. The handle is not passed to create(), so it has a row and a PIDB entry
    // but no objects from a create.
    pidb_mask(kP9, 1ull << 9);

    im_row(kBundle, HOSTOS_IM_TYPE_BUNDLE, 0, 0, kLagId);
    im_row(kBundle2, HOSTOS_IM_TYPE_BUNDLE, 0, 0, kLagId + 1);
    ASSERT_EQ(0, hostos_im_bundle_add_member(kBundle, kP0a, 3));
    ASSERT_EQ(0, hostos_im_bundle_add_member(kBundle2, kP3, 3));
    // Each mask matches the bundle's one member: kP0a on NPU 0 gives 0x1, kP3 on NPU 3 gives 0x8.
    pidb_mask(kBundle, 0x1);
    pidb_mask(kBundle2, 0x8);
    // Lists pair with handles by position: kP0a for kBundle, kP3 for kBundle2.
    const lists bm(handle_lists{{kP0a}, {kP3}});
    ASSERT_NO_FATAL_FAILURE(create(4, {kBundle, kBundle2}, {main_desc(4), main_desc(4)}, &bm));

    im_row(kPwhe, HOSTOS_IM_TYPE_VIRTUAL, 1);
    pidb_mask(kPwhe, 0x2);
    const lists pm(handle_lists{{kP1}});
    ASSERT_NO_FATAL_FAILURE(create(11, {kPwhe}, {main_desc(11)}, &pm));

    im_row(kL2Sub, HOSTOS_IM_TYPE_SUBINTF, 0, kBundle, kLagId);
    im_row(kL3Sub, HOSTOS_IM_TYPE_SUBINTF, 0, kBundle, kLagId);
    im_row(kL3Sub2, HOSTOS_IM_TYPE_SUBINTF, 3, kBundle2, kLagId + 1);
    const lists base(handle_lists{{kP0a}});
    // The L2 sub-interface matches a VLAN range and pushes two tags: its ranges sit on the bundle's members and
    // its extended LIFs carry the inner VLAN.
    auto l2 = sub_desc(5, kBundle, 10);
    l2.outer_ranges = {{100, 200}};
    l2.valid |= 0x100;
    l2.pushes = 2;
    l2.push1 = {0x8100, 300};
    l2.push2 = {0x8100, 400};
    // The same list serves as the members and as the base members, as the call constructor also
    // does for member changes.
    ASSERT_NO_FATAL_FAILURE(create(5, {kL2Sub}, {l2}, &base, &base));
    const lists base3(handle_lists{{kP0a}, {kP3}});
    ASSERT_NO_FATAL_FAILURE(
        create(6, {kL3Sub, kL3Sub2}, {sub_desc(6, kBundle, 20), sub_desc(6, kBundle2, 30)}, &base3, &base3));
  }

  // One member call through the harness.
  struct call {
    uint32_t type;
    std::vector<uint32_t> ifhs;
    lists affected, new_ul, affected_base, new_base;
    std::vector<uint32_t> status;
    // A value no batch here would produce, so a test can see whether the count was written at all.
    uint32_t ok = 0xdead;
    std::vector<uint64_t> pics = std::vector<uint64_t>(32, 0);
    uint32_t pic_count = 0;
    // Status is sized from the member ifhs, not from h, which has been moved from by then; this
    // relies on ifhs being declared first.
    call(uint32_t t, std::vector<uint32_t> h, std::vector<std::vector<uint32_t>> aff,
         std::vector<std::vector<uint32_t>> now)
        : type(t), ifhs(std::move(h)), affected(aff), new_ul(now), affected_base(aff), new_base(now),
          status(ifhs.size(), 0) {}
  };
  // The result holds pointers into c and idbs_, so c must outlive the call, and a later args() may
  // move idbs_ and invalidate it.
  hostos_ethea_member_args args(call &c) {
    hostos_ethea_member_args a{};
    a.conn = conn_;
    a.intf_type = c.type;
    a.batch_size = static_cast<uint32_t>(c.ifhs.size());
    a.status_array = c.status.data();
    a.status_ok_count = &c.ok;
    a.handle_array = c.ifhs.data();
    for (uint32_t ifh : c.ifhs) idbs_.push_back(hostos_ethea_db_find(ifh));
    // Handles of every call are appended, so this call's are the last ones: with two from before
    // and one now, the pointer is to index 2.
    a.idb_ptr_array = idbs_.data() + idbs_.size() - c.ifhs.size();
    a.affected_ul_mbrs = c.affected.data();
    a.new_ul_mbrs = c.new_ul.data();
    a.affected_base_ul_mbrs = c.affected_base.data();
    a.new_base_ul_mbrs = c.new_base.data();
    a.pics = c.pics.data();
    a.pic_cap = static_cast<uint32_t>(c.pics.size());
    return a;
  }
  uint32_t add(call &c) {
    hostos_ethea_member_args a = args(c);
    const uint32_t rc = hostos_ethea_member_add(&a);
    // The count is copied back whatever the return code, as the argument block is local.
    c.pic_count = a.pic_count;
    return rc;
  }
  uint32_t del(call &c) {
    hostos_ethea_member_args a = args(c);
    const uint32_t rc = hostos_ethea_member_delete(&a);
    c.pic_count = a.pic_count;
    return rc;
  }

  static bool has_extlif(uint32_t ifh, uint32_t npu) {
    // The handle fills the upper half and the NPU the lower; in little-endian memory the NPU comes
    // first, the layout writes_since() reads.
    const uint64_t key = (static_cast<uint64_t>(ifh) << 32) | npu;
    uint64_t hdl = 0;
    uint32_t uses = 0;
    return hostos_npuobj_ctl_object(DPA_TABLE_ID_EXTLIF, &key, sizeof key, &hdl, &uses) == 0;
  }
  // NPUs 0-9 holding an extended LIF of the interface, as a mask.
  static uint64_t extlif_npus(uint32_t ifh) {
    uint64_t m = 0;
    for (uint32_t n = 0; n < 10; n++)
      if (has_extlif(ifh, n)) m |= 1ull << n;
    return m;
  }
  static uint64_t field(uint32_t table, uint32_t ifh, const char *name) {
    // All ones stands for an object or field that could not be read, so a comparison with an
    // ordinary value fails.
    uint64_t v = ~0ull;
    if (hostos_npuobj_ctl_get(table, &ifh, 4, name, 0, 0, &v) != 0) return ~0ull;
    return v;
  }

  // SetUp reads this before loading the library, so a derived fixture must fill it before calling
  // World::SetUp, for instance in its constructor.
  std::vector<uint32_t> debug_;  // debug categories a fixture turns on
  const eth_ea_plat_ops_type *ops_ = nullptr;
  eth_ea_plat_conn_h_type conn_ = nullptr;
  std::vector<uint32_t> made_;
  std::vector<eth_ea_idb_h_type> idbs_;
};

}  // namespace member_world
