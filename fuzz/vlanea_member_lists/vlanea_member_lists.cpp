// Member add and delete with the host's four member-list arrays as outside input: counts, missing arrays of
// handles, handles of other bundles, members the PIDB puts on NPUs 8 and 9. The world is made through the create
// operation for every input: L3 ports on NPUs 0-3, a bundle with one member on NPU 0, a second bundle, a PWHE
// interface and two sub-interfaces of the first bundle. After every call each entry holds a result the
// operation's count agrees with, and an add followed by the delete of the same members leaves each interface's
// extended LIFs per NPU as they were.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hostos/common/ctl.h"
#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/rundir/rundir.h"
#include "hostos/sim/ethea/ethea_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "portcodes/portcodes.h"
#include "tests/vlanea/vlanea_world.h"
#include "vlanea_internal.h"

namespace {

constexpr uint32_t kPorts[] = {0x01000100, 0x01000200, 0x01000300, 0x01000400};  // NPUs 0-3
constexpr uint32_t kFar8 = 0x01000800, kFar9 = 0x01000900;                          // known, never created
constexpr uint32_t kBundle = 0x02000100, kBundle2 = 0x02000200, kPwhe = 0x06000100;
constexpr uint32_t kL2Sub = 0x02001100, kL3Sub = 0x02001200;
// The handles the bytes pick from: 0 stands for a handle nothing knows.
constexpr uint32_t kPick[] = {kPorts[0], kPorts[1], kPorts[2], kPorts[3], kFar8, kFar9, kBundle2, 0};

void fail(const char *what) {
  fprintf(stderr, "vlanea_member_lists: %s\n", what);
  abort();
}

// A sub-interface's PIDB record is the create's to make.
void im_row(uint32_t ifh, uint16_t type, uint8_t npu, uint32_t parent = 0) {
  hostos_im_intf r{};
  r.ifh = ifh;
  snprintf(r.name, sizeof r.name, "If%08x", ifh);
  r.im_type = type;
  r.parent = parent;
  r.npu = npu;
  r.local_port_id = (static_cast<uint32_t>(npu) << 8) | (ifh >> 8 & 0xff);
  r.has_cid = 1;
  r.cid = r.local_port_id;
  hostos_im_add(&r);
  if (parent != 0) return;
  hostos_pidb_seed(ifh);
  hostos_pidb_entry e{};
  if (hostos_pidb_get(ifh, &e) == 0) {
    e.info.npu_mask = npu < 64 ? 1ull << npu : 0;
    hostos_pidb_put(&e);
  }
}

hostos::ethea::policy_desc desc(uint32_t type, uint32_t parent, uint16_t vlan) {
  hostos::ethea::policy_desc d =
      parent != 0 ? vlanea_world::sub_record(type, parent, vlan) : vlanea_world::main_record(type, false);
  d.valid = 0xefffd;
  d.mac = {0, 1, 2, 3, 4, 5};
  d.l3_mtu = 1500;
  return d;
}

std::vector<uint32_t> g_made;

bool create(uint32_t type, std::vector<uint32_t> ifhs, const std::vector<hostos::ethea::policy_desc> &descs,
            const eth_ea_ul_mbrs_type *mbrs) {
  std::vector<hostos::ethea::encoded> enc;
  std::vector<const eth_if_plcy_enc_type *> plcys;
  std::vector<eth_ea_idb_h_type> idbs;
  for (size_t i = 0; i < ifhs.size(); i++) {
    enc.push_back(hostos::ethea::encode(descs[i]));
    idbs.push_back(hostos_ethea_db_add(ifhs[i], type,
                                       descs[i].parent != 0 ? hostos_ethea_db_find(descs[i].parent) : nullptr));
    g_made.push_back(ifhs[i]);
  }
  for (const auto &e : enc) plcys.push_back(e.policy());
  std::vector<uint32_t> st(ifhs.size(), 0);
  std::vector<eth_ea_pic_list_type> pics(ifhs.size(), eth_ea_pic_list_type{0, nullptr});
  uint32_t ok = 0;
  const uint32_t rc = dnx_eth_ea_policy_create_v2(&dnx_vlan_ea_plat_conn, type, static_cast<uint32_t>(ifhs.size()),
                                                  st.data(), &ok, ifhs.data(), idbs.data(), plcys.data(), mbrs, mbrs,
                                                  0, pics.data(), nullptr, nullptr, nullptr);
  for (auto &p : pics) free(p.pics);
  if (rc != 0 || ok != ifhs.size())
    fprintf(stderr, "vlanea_member_lists: create of type %u: 0x%x, first entry 0x%x\n", type, rc, st[0]);
  return rc == 0 && ok == ifhs.size();
}

bool world() {
  fwdlib_imc_attr_conn = nullptr;
  const uint32_t param = IMC_DB_SELECTOR_AGENT;
  if (imc_db_bind(reinterpret_cast<const imc_db_bind_info *>(&param), IMC_DB_KIND_4, &g_imc_conn_ctx) != 0) return false;
  vlanea::fwd_connected().store(1);
  for (uint32_t k = 0; k < 4; k++) {
    im_row(kPorts[k], 0, static_cast<uint8_t>(k));
    hostos_im_set_pic(kPorts[k], 0x5);
  }
  im_row(kFar8, 0, 8);
  im_row(kFar9, 0, 9);
  if (!create(1, {kPorts[0], kPorts[1], kPorts[2], kPorts[3]},
              {desc(1, 0, 0), desc(1, 0, 0), desc(1, 0, 0), desc(1, 0, 0)}, nullptr))
    return false;
  im_row(kBundle, HOSTOS_IM_TYPE_BUNDLE, 0);
  im_row(kBundle2, HOSTOS_IM_TYPE_BUNDLE, 3);
  hostos_im_bundle_add_member(kBundle, kPorts[0], 3);
  hostos_im_bundle_add_member(kBundle2, kPorts[3], 3);
  const eth_ea_ul_mbrs_type bm[] = {{1, &kPorts[0]}, {1, &kPorts[3]}};
  if (!create(4, {kBundle, kBundle2}, {desc(4, 0, 0), desc(4, 0, 0)}, bm)) return false;
  im_row(kPwhe, HOSTOS_IM_TYPE_VIRTUAL, 1);
  const eth_ea_ul_mbrs_type pm[] = {{1, &kPorts[1]}};
  if (!create(11, {kPwhe}, {desc(11, 0, 0)}, pm)) return false;
  im_row(kL2Sub, HOSTOS_IM_TYPE_SUBINTF, 0, kBundle);
  im_row(kL3Sub, HOSTOS_IM_TYPE_SUBINTF, 0, kBundle);
  const eth_ea_ul_mbrs_type base[] = {{1, &kPorts[0]}};
  return create(5, {kL2Sub}, {desc(5, kBundle, 10)}, base) && create(6, {kL3Sub}, {desc(6, kBundle, 20)}, base);
}

void teardown() {
  for (uint32_t ifh : g_made) {
    eth_ea_idb_h_type idb = hostos_ethea_db_find(ifh);
    void *ctx = nullptr;
    if (idb != nullptr && eth_ea_db_get_plat_ctx_ptr(idb, &ctx) == 0 && ctx != nullptr) {
      free(ctx);
      eth_ea_db_set_plat_ctx_ptr(idb, nullptr);
    }
  }
  g_made.clear();
  if (g_imc_conn_ctx != nullptr) imc_db_unbind(g_imc_conn_ctx, 0);
  g_imc_conn_ctx = nullptr;
  vlanea::fwd_connected().store(0);
  dnx_ether_ea_ltrace_close();
}

// Extended LIFs of an interface on NPUs 0-9.
uint32_t extlifs(uint32_t ifh) {
  uint32_t m = 0;
  for (uint32_t n = 0; n < 10; n++) {
    const uint64_t key = (static_cast<uint64_t>(ifh) << 32) | n;
    uint64_t hdl = 0;
    uint32_t uses = 0;
    if (hostos_npuobj_ctl_object(DPA_TABLE_ID_EXTLIF, &key, sizeof key, &hdl, &uses) == 0) m |= 1u << n;
  }
  return m;
}

struct reader {
  const uint8_t *p;
  size_t n;
  uint8_t next() {
    if (n == 0) return 0;
    n--;
    return *p++;
  }
};

// One member list per entry: its handles from the table, or a count without handles, or nothing.
struct call_lists {
  std::vector<std::vector<uint32_t>> h;
  std::vector<eth_ea_ul_mbrs_type> l;
};
call_lists lists_of(reader &r, uint32_t n) {
  call_lists c;
  c.h.resize(n);
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t b = r.next();
    for (uint32_t k = 0; k < (b & 3u); k++) c.h[i].push_back(kPick[r.next() % 8]);
  }
  for (uint32_t i = 0; i < n; i++) c.l.push_back({static_cast<uint32_t>(c.h[i].size()), c.h[i].data()});
  return c;
}

void check(uint32_t rc, uint32_t n, const uint32_t *st, uint32_t ok) {
  uint32_t zeros = 0;
  for (uint32_t i = 0; i < n; i++) zeros += st[i] == 0 ? 1 : 0;
  if (rc != 0 && ok != 0) fail("a failed call counted entries good");
  if (rc == 0 && ok != zeros) fail("the good count differs from the zero entries");
}

constexpr uint32_t kTypes[] = {4, 5, 6, 11, 14, 15, 7};
constexpr uint32_t kTargets[] = {kBundle, kL2Sub, kL3Sub, kPwhe, kBundle, kBundle, kBundle};

// An add, then the delete of the same members: the extended LIFs come back to what they were.
void pair_call(reader &r) {
  const uint32_t t = r.next() % 4;
  const uint32_t type = kTypes[t], ifh = kTargets[t];
  const std::vector<uint32_t> before = type == 11 ? std::vector<uint32_t>{kPorts[1]}
                                                  : std::vector<uint32_t>{kPorts[0]};
  call_lists aff = lists_of(r, 1);
  std::vector<uint32_t> with = before;
  with.insert(with.end(), aff.h[0].begin(), aff.h[0].end());
  const eth_ea_ul_mbrs_type now_add[] = {{static_cast<uint32_t>(with.size()), with.data()}};
  const eth_ea_ul_mbrs_type now_del[] = {{static_cast<uint32_t>(before.size()), before.data()}};
  eth_ea_idb_h_type idb = hostos_ethea_db_find(ifh);
  const uint32_t was = extlifs(ifh);
  uint32_t st = 0, ok = 0;
  eth_ea_pic_list_type pics{0, nullptr};
  uint32_t rc = dnx_eth_ea_add_bdl_pwhe_member_v2(&dnx_vlan_ea_plat_conn, type, 1, &st, &ok, &ifh, &idb, aff.l.data(),
                                                  now_add, aff.l.data(), now_add, nullptr, &pics);
  check(rc, 1, &st, ok);
  free(pics.pics);
  pics = {0, nullptr};
  st = 0;
  rc = dnx_eth_ea_delete_bdl_pwhe_member_v2(&dnx_vlan_ea_plat_conn, type, 1, &st, &ok, &ifh, &idb, aff.l.data(),
                                            now_del, aff.l.data(), now_del, nullptr, &pics);
  check(rc, 1, &st, ok);
  free(pics.pics);
  if (extlifs(ifh) != was) fail("an add and its delete changed the extended LIFs");
}

// Any call: lists from the bytes, some counted without handles, some arrays missing.
void free_call(reader &r) {
  const uint8_t head = r.next();
  const uint32_t t = head % 7;
  const uint32_t n = 1 + (head >> 3) % 3;
  std::vector<uint32_t> ifhs(n, kTargets[t]), st(n, 0);
  std::vector<eth_ea_idb_h_type> idbs(n, hostos_ethea_db_find(kTargets[t]));
  call_lists a[4] = {lists_of(r, n), lists_of(r, n), lists_of(r, n), lists_of(r, n)};
  const uint8_t holes = r.next();
  for (uint32_t k = 0; k < 4; k++)
    for (uint32_t i = 0; i < n; i++)
      if ((holes >> (k * 2 + (i & 1))) & 1) a[k].l[i].ifhs = nullptr;
  const uint8_t missing = r.next();
  const eth_ea_ul_mbrs_type *arr[4];
  for (uint32_t k = 0; k < 4; k++) arr[k] = (missing >> k) & (missing >> 7) & 1 ? nullptr : a[k].l.data();
  uint32_t ok = 0;
  eth_ea_pic_list_type pics{0, nullptr};
  const bool adding = (head & 0x80) != 0;
  const uint32_t rc =
      adding ? dnx_eth_ea_add_bdl_pwhe_member_v2(&dnx_vlan_ea_plat_conn, kTypes[t], n, st.data(), &ok, ifhs.data(),
                                                 idbs.data(), arr[0], arr[1], arr[2], arr[3], nullptr, &pics)
             : dnx_eth_ea_delete_bdl_pwhe_member_v2(&dnx_vlan_ea_plat_conn, kTypes[t], n, st.data(), &ok,
                                                    ifhs.data(), idbs.data(), arr[0], arr[1], arr[2], arr[3], nullptr,
                                                    &pics);
  check(rc, n, st.data(), ok);
  free(pics.pics);
}

}  // namespace

// A run directory of this process's own: the object store replays the journal it finds there, and the default
// one is shared with every other process of the user.
static std::string g_root;
static void drop_root() {
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char dir[] = "/tmp/vlanea_member_lists.XXXXXX";
  if (mkdtemp(dir) == nullptr) fail("no run directory");
  g_root = dir;
  setenv("HOSTOS_ROOT", dir, 1);
  hostos_root_reset();
  atexit(drop_root);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  hostos_ctl_reset_all();
  dnx_ether_ea_ltrace_init();
  if (!world()) fail("the world could not be made");
  reader r{data, size};
  for (int calls = 0; calls < 8 && r.n > 0; calls++) {
    if (r.next() & 1)
      pair_call(r);
    else
      free_call(r);
  }
  teardown();
  return 0;
}
