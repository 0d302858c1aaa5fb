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
#include "fuzz/vlanea_fuzz_world.h"
#include "tests/vlanea/vlanea_world.h"
#include "vlanea_internal.h"

namespace {

using namespace vlanea_fuzz;

// The handles the bytes pick from: 0 stands for a handle nothing knows.
constexpr uint32_t kPick[] = {kPorts[0], kPorts[1], kPorts[2], kPorts[3], kFar8, kFar9, kBundle2, 0};

void fail(const char *what) {
  fprintf(stderr, "vlanea_member_lists: %s\n", what);
  abort();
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
