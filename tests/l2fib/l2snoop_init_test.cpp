// The snooping service as the core runs it: its init and slots through the core driver on the core's manager, the
// trace thread it starts and the pages that thread serves. Each scenario runs in a process of its own.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "hostos/cerr/cerr.h"
#include "hostos/common/ctl.h"
#include "hostos/debug/debug_ctl.h"
#include "hostos/evm/evm_ctl.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/platform/platform.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/shm/shm_ctl.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "l2fib/l2fib_types.h"
#include "l2snoop_support.h"
#include "tests/support/hostos_test.h"

namespace l2snoop_test {

constexpr uint32_t kNoCtx = 0x46e98e00u;
constexpr uint32_t kNoPlatf = 0x46e99600u;
constexpr const char *kTracePath = "/oper/snoop_lc_trace/&&/";
constexpr const char *kMrib = "/cfg/gl/platforms/velkor/rp/multicast/mrib/";

constexpr uint64_t id_of(uint32_t point, uint32_t words) { return (uint64_t{words} << 32) | point; }

// The last record of the point in the buffer, if any (the buffers outlive a child: one case's run directory).
std::optional<trace_rec> find_rec(const char *kind, uint64_t id) {
  std::optional<trace_rec> last;
  for (const trace_rec &r : snoop_records(kind))
    if (r.id == id) last = r;
  return last;
}

size_t count_recs(const char *kind, uint64_t id) {
  size_t n = 0;
  for (const trace_rec &r : snoop_records(kind)) n += r.id == id;
  return n;
}

l2fib_slot_fn *snoop_record(dnx_l2fib_common_ctx_type *c = &dnx_l2fib_global_ctx) {
  return l2fib_service_record(c, L2FIB_SVC_SNOOP);
}

int trace_bindings() {
  char paths[16][HOSTOS_SYSDB_PATH_SIZE];
  const size_t n = hostos_sysdb_ctl_bindings(paths, 16);
  int found = 0;
  for (size_t i = 0; i < n && i < 16; i++) found += std::strcmp(paths[i], kTracePath) == 0;
  return found;
}
bool bound(const char *path) {
  char paths[16][HOSTOS_SYSDB_PATH_SIZE];
  const size_t n = hostos_sysdb_ctl_bindings(paths, 16);
  for (size_t i = 0; i < n && i < 16; i++)
    if (std::strcmp(paths[i], path) == 0) return true;
  return false;
}

struct slot_name {
  unsigned slot;
  const char *name;
};
const slot_name kSnoopSlots[] = {
    {0, "dnx_l2fib_snoop_init"},           {1, "dnx_l2fib_snoop_init_callback"},
    {2, "dnx_l2fib_snoop_terminate"},      {4, "dnx_l2fib_snoop_bp_mod_handler"},
    {5, "dnx_l2fib_snoop_bp_mod_handler"}, {6, "dnx_l2fib_snoop_brg_handler"},
    {10, "dnx_l2fib_snoop_tbl_handler"},   {11, "dnx_l2fib_snoop_leaf_handler"},
    {12, "dnx_l2fib_snoop_xid_handler"},   {31, "dnx_l2fib_snoop_show_handler"},
    {41, "dnx_l2fib_snoop_nop_handler_a"}, {42, "dnx_l2fib_snoop_stats_clear_handler"},
    {43, "dnx_l2fib_snoop_nop_handler_b"}, {44, "dnx_l2fib_snoop_get_pd_data_size"},
};

int slots_as_table(dnx_l2fib_common_ctx_type *c) {
  l2fib_slot_fn *rec = snoop_record(c);
  bool named[L2FIB_SLOTS] = {};
  for (const slot_name &s : kSnoopSlots) {
    SNOOP_CHECK(reinterpret_cast<void *>(rec[s.slot]) == l2::driver_symbol(s.name));
    named[s.slot] = true;
  }
  for (unsigned s = 0; s < L2FIB_SLOTS; s++)
    if (!named[s]) SNOOP_CHECK(rec[s] == nullptr);  // 21, 27, 40 and 45 cleared; the rest the core's (none here)
  return 0;
}

// Init in order: node id, platform block, descriptor, debug and trace registration, slots, descriptor words,
// trace thread, configuration; a second init keeps the descriptor and starts a thread that takes the binding.
LC_CHILD(snoop_init_twice) {
  SNOOP_CHECK(load_core());
  for (unsigned s : {21u, 27u, 40u, 45u}) snoop_record()[s] = reinterpret_cast<l2fib_slot_fn>(0x1000u + s);
  const uint64_t debug0 = hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_DEBUG_INIT);
  const uint64_t trace0 = hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_LTRACE_INIT);
  SNOOP_CHECK(l2::driver_init(L2FIB_SVC_SNOOP) == 0);
  if (int rc = slots_as_table(&dnx_l2fib_global_ctx)) return rc;

  dnx_l2fib_shm_platf_ctx_type *block = l2fib_shm_get_platform_info();
  SNOOP_CHECK(block && platf_ctx == block);
  auto *desc = *sym<sn::dnx_l2fib_snoop_sess_desc_type **>("cmn_sess_desc");
  SNOOP_CHECK(desc && desc == block->desc);
  SNOOP_CHECK(desc->cmn_ctx == &dnx_l2fib_global_ctx);
  uint32_t node = 0;
  SNOOP_CHECK(platform_get_my_nodeid(&node) == 0 && *sym<uint32_t *>("my_node_id") == node);
  const uint32_t slot = platform_get_my_slot();
  SNOOP_CHECK(*sym<uint32_t *>("my_slot_num") == slot && desc->slot_num == slot);
  SNOOP_CHECK(*sym<uint32_t *>("my_slot_mask") == 1u << slot && desc->slot_mask == 1u << slot);
  SNOOP_CHECK(desc->xid_flag_gate == 0);
  // The five categories of "snoop/", 192 bytes apart in the exported array.
  auto *h = sym<uint8_t **>("dnx_l2fib_snoop_debug");
  for (int i = 0; i < L2FIB_DEBUG_CATEGORIES; i++)
    SNOOP_CHECK(h[i] == sym<uint8_t *>("dnx_l2fib_snoop_debug_array") + 192 * i);
  SNOOP_CHECK(debug_ctl_table("snoop/") == h[0]);
  SNOOP_CHECK(*sym<void **>("dnx_l2fib_snoop_err_ltrace"));
  // The trace thread serves the provider; the configuration binding stays.
  SNOOP_CHECK(wait_for([] { return trace_bindings() == 1 && threads_named("SCHANDLER") == 1; }));
  SNOOP_CHECK(bound(kMrib));
  SNOOP_CHECK(*sym<uint32_t *>("evpn_fc_enabled") == 0);
  const auto fc = find_rec("events", id_of(1115, 1));
  SNOOP_CHECK(fc && fc->words[0] == 0);

  // Again with another context: the descriptor, its bitmap and tree stay; the context word is replaced and traced.
  desc->compid_bitmap[5] = 0xa5;
  desc->compids_in_use = 3;
  void *root = l2fib_shm_alloc(48);
  desc->compid_root = root;
  dnx_l2fib_common_ctx_type other = dnx_l2fib_global_ctx;
  for (unsigned s = 0; s < L2FIB_SLOTS; s++) snoop_record(&other)[s] = nullptr;
  SNOOP_CHECK(l2::driver_init_with(L2FIB_SVC_SNOOP, &other) == 0);
  if (int rc = slots_as_table(&other)) return rc;
  SNOOP_CHECK(*sym<sn::dnx_l2fib_snoop_sess_desc_type **>("cmn_sess_desc") == desc && block->desc == desc);
  SNOOP_CHECK(desc->compid_bitmap[5] == 0xa5 && desc->compids_in_use == 3 && desc->compid_root == root);
  SNOOP_CHECK(desc->cmn_ctx == &other);
  const auto moved = find_rec("events", id_of(1106, 2));
  SNOOP_CHECK(moved && moved->words[0] == reinterpret_cast<uint64_t>(&dnx_l2fib_global_ctx) &&
              moved->words[1] == reinterpret_cast<uint64_t>(&other));
  SNOOP_CHECK(hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_DEBUG_INIT) == debug0 + 1);
  SNOOP_CHECK(hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_LTRACE_INIT) == trace0 + 1);
  // Two threads; the second unbound the first one's connection and holds the only one.
  SNOOP_CHECK(wait_for([] {
    hostos_sysdb_edm_info regs[8];
    const size_t n = hostos_sysdb_ctl_edm_registrations(regs, 8);
    int active = 0;
    for (size_t i = 0; i < n && i < 8; i++) active += regs[i].active;
    return n == 2 && active == 1 && threads_named("SCHANDLER") == 2;
  }));
  SNOOP_CHECK(trace_bindings() == 1);
  // Unload stops and joins every one of them.
  l2::driver_stop();
  SNOOP_CHECK(threads_named("SCHANDLER") == 0);
  return 0;
}

// The configuration item: absent leaves the flag and the global alone; a value sets both from its bit 0.
LC_CHILD(snoop_fast_convergence) {
  const bool present = args.at(0) != "absent";
  const uint32_t value = present ? static_cast<uint32_t>(std::stoul(args.at(0))) : 0;
  const auto before = static_cast<uint8_t>(std::stoul(args.at(1)));
  const auto after = static_cast<uint8_t>(std::stoul(args.at(2)));
  if (present)
    SNOOP_CHECK(hostos_sysdb_ctl_item_set((std::string(kMrib) + "evpn-fast-convergence").c_str(),
                                          SYSDB_DATATYPE_UINT32, &value, sizeof value) == 0);
  SNOOP_CHECK(load_core());
  l2fib_shm_get_platform_info()->flags = before;
  SNOOP_CHECK(l2::driver_init(L2FIB_SVC_SNOOP) == 0);
  SNOOP_CHECK(*sym<uint32_t *>("evpn_fc_enabled") == value);
  SNOOP_CHECK(l2fib_shm_get_platform_info()->flags == after);
  const auto fc = find_rec("events", id_of(1115, 1));
  SNOOP_CHECK(fc && fc->words[0] == value);
  if (!present) SNOOP_CHECK(find_rec("errors", id_of(1114, 2)));
  l2::driver_stop();
  return 0;
}

// Each refusal of init answers its code and fills no slot.
LC_CHILD(snoop_init_refused) {
  const std::string what = args.at(0);
  SNOOP_CHECK(load_core());
  uint32_t want = 0;
  if (what == "nodeid") {
    SNOOP_CHECK(hostos_platform_ctl_fail(hostos_platform_ctl_op("platform_get_my_nodeid"), HOSTOS_CTL_ANY, EIO, 0,
                                         1) == 0);
    SNOOP_CHECK(l2::driver_init(L2FIB_SVC_SNOOP) == EIO);
  } else if (what == "context") {
    SNOOP_CHECK(l2::driver_init_with(L2FIB_SVC_SNOOP, nullptr) == kNoCtx);
  } else if (what == "block") {
    hostos_l2fib_ctl_close_window();  // the window closed in this process, and it cannot be mapped again
    SNOOP_CHECK(hostos_shm_ctl_fail(SHMWIN_FAULT_MMAP, HOSTOS_CTL_ANY, EIO, 0, 100) == 0);
    SNOOP_CHECK(l2::driver_init(L2FIB_SVC_SNOOP) == kNoPlatf);
  } else if (what == "descriptor") {
    SNOOP_CHECK(hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_SHM_ALLOC, HOSTOS_CTL_ANY, ENOMEM, 0, 1) == 0);
    SNOOP_CHECK(l2::driver_init(L2FIB_SVC_SNOOP) == kNoPlatf);
    SNOOP_CHECK(l2fib_shm_get_platform_info()->desc == nullptr);
  } else {
    return 99;
  }
  (void)want;
  for (unsigned s = 0; s < L2FIB_SLOTS; s++) SNOOP_CHECK(snoop_record()[s] == nullptr);
  SNOOP_CHECK(threads_named("SCHANDLER") == 0);
  l2::driver_stop();
  return 0;
}

// With the buffers open (a first init), a descriptor that cannot be allocated is traced.
LC_CHILD(snoop_descriptor_refused_traced) {
  SNOOP_CHECK(start_core());
  l2fib_shm_get_platform_info()->desc = nullptr;
  SNOOP_CHECK(hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_SHM_ALLOC, HOSTOS_CTL_ANY, ENOMEM, 0, 1) == 0);
  SNOOP_CHECK(l2::driver_init(L2FIB_SVC_SNOOP) == kNoPlatf);
  const auto r = find_rec("errors", id_of(1108, 2));
  SNOOP_CHECK(r && r->words[1] == kNoPlatf);
  l2::driver_stop();
  return 0;
}

// The small slots: the init callback re-reads the descriptor, statistics clear, PD sizes.
LC_CHILD(snoop_small_slots) {
  SNOOP_CHECK(start_core());
  l2fib_slot_fn *rec = snoop_record();
  auto callback = l2fib_slot_init_callback(rec);
  auto **desc = sym<sn::dnx_l2fib_snoop_sess_desc_type **>("cmn_sess_desc");
  dnx_l2fib_shm_platf_ctx_type *block = l2fib_shm_get_platform_info();
  void *moved = l2fib_shm_alloc(sizeof(sn::dnx_l2fib_snoop_sess_desc_type));
  block->desc = moved;
  SNOOP_CHECK(callback(&dnx_l2fib_global_ctx) == 0 && *desc == moved);

  auto clear = l2fib_slot_stats_clear(rec);
  int obj = 0;
  SNOOP_CHECK(clear(&dnx_l2fib_global_ctx, nullptr, &obj, nullptr) == 0);
  SNOOP_CHECK(clear(&dnx_l2fib_global_ctx, nullptr, nullptr, nullptr) == kNoCtx);
  SNOOP_CHECK(clear(nullptr, nullptr, &obj, nullptr) == kNoCtx);
  SNOOP_CHECK(find_rec("errors", id_of(1105, 2)));

  auto pd = l2fib_slot_pd_size(rec);
  const uint32_t kSizes[][2] = {{16, 0}, {17, 44}, {18, 344}, {19, 368}, {20, 0}, {44, 0}};
  for (const auto &t : kSizes) {
    uint32_t size = 0xdead;
    SNOOP_CHECK(pd(nullptr, t[0], nullptr, &size) == 0 && size == t[1]);
  }
  // The core asks the slot for the three multicast types.
  for (uint32_t t = 17; t <= 19; t++) SNOOP_CHECK(dnx_l2fib_get_obj_data_size(t, 0) == kSizes[t - 16][1]);
  SNOOP_CHECK(l2fib_slot_nop_a(rec)() == 0 && l2fib_slot_nop_b(rec)() == 0 && l2fib_slot_terminate(rec)(nullptr) == 0);

  // Without a platform block the callback refuses.
  hostos_l2fib_ctl_close_window();
  SNOOP_CHECK(hostos_shm_ctl_fail(SHMWIN_FAULT_MMAP, HOSTOS_CTL_ANY, EIO, 0, 100) == 0);
  SNOOP_CHECK(callback(nullptr) == kNoPlatf);
  l2::driver_stop();
  return 0;
}

// A trace thread that cannot set up says why and ends; the service and the process go on.
LC_CHILD(snoop_trace_setup_fails) {
  const std::string what = args.at(0);
  uint64_t step = 3, code = EIO;
  SNOOP_CHECK(hostos_sysdb_ctl_set_lib_present(what != "library") == 0);  // the file outlives a case's child
  if (what == "library") {
    code = CERR_SYSDB_LIB_NOT_PRESENT;
  } else if (what == "bind") {
    SNOOP_CHECK(hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_BIND, hostos_ctl_key_name(kTracePath), EIO, 0, 1) == 0);
  } else if (what == "bags") {
    SNOOP_CHECK(hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_BAG_REGISTER, hostos_ctl_key_name("trace"), EIO, 0, 1) == 0);
  } else if (what == "manager") {
    SNOOP_CHECK(hostos_evm_ctl_fail(HOSTOS_EVM_OP_CREATE, hostos_ctl_key_name("/oper/snoop_lc_trace/"), ENOMEM, 0,
                                    1) == 0);
    step = 1;
    code = ENOMEM;
  } else {
    return 99;
  }
  const size_t before = count_recs("errors", id_of(1201, 2));
  SNOOP_CHECK(start_core());
  SNOOP_CHECK(wait_for([&] { return count_recs("errors", id_of(1201, 2)) > before; }));
  const auto r = find_rec("errors", id_of(1201, 2));
  if (r->words[0] != step || r->words[1] != code)
    std::fprintf(stderr, "%s: step %llu code 0x%llx\n", what.c_str(), static_cast<unsigned long long>(r->words[0]),
                 static_cast<unsigned long long>(r->words[1]));
  SNOOP_CHECK(r->words[0] == step && r->words[1] == code);
  SNOOP_CHECK(wait_for([] { return threads_named("SCHANDLER") == 0; }));
  SNOOP_CHECK(trace_bindings() == 0);
  // Registration is all or nothing: the line bag registered before the refused one is not left behind.
  SNOOP_CHECK(hostos_sysdb_ctl_bag_registered("trace_line", nullptr) == 0);
  if (what == "library") {
    const auto cfg = find_rec("errors", id_of(1113, 2));
    SNOOP_CHECK(cfg && cfg->words[1] == CERR_SYSDB_LIB_NOT_PRESENT);
  }
  // The handlers are still served.
  // (the show answers a null object with its own code)
  SNOOP_CHECK(l2::driver_show(L2FIB_SVC_SNOOP, L2FIB_SLOT_snoop_show, l2fib::OBJ_MCAST_LEAF, nullptr, 0, nullptr) ==
              0x46e98e00u);
  SNOOP_CHECK(dnx_l2fib_get_obj_data_size(l2fib::OBJ_MCAST_LEAF, 0) == 344);
  l2::driver_stop();
  return 0;
}

// ---- Pages of the text trace ----

struct page_answer {
  int rc = -1;
  uint32_t lines = 0;
  std::string first, last;
};

page_answer ask(const std::string &rest) {
  page_answer a;
  const std::string path = "/oper/snoop_lc_trace/node0/" + rest;
  const hostos_sysdb_show_req req{HOSTOS_SYSDB_SHOW_GET, path.c_str(), 0, 0, nullptr};
  const uint64_t id = hostos_sysdb_ctl_show(&req);
  hostos_sysdb_show_result res{};
  if (id == 0 ||
      !wait_for([&] { return hostos_sysdb_ctl_show_result(id, &res) == 0 && res.answered != 0; }))
    return a;
  a.rc = res.rc;
  if (res.rc != 0 || res.value == nullptr) return a;
  const auto *bag = sym<const bag_desc_t *>("trace_bag");
  hostos_sysdb_bag_field f{};
  if (hostos_sysdb_ctl_bag_decode(res.value, res.length, bag, &f, 1) < 1 || std::strcmp(f.name, "num_traces") != 0)
    return a;
  a.lines = static_cast<uint32_t>(f.value);
  char text[300] = {};
  if (a.lines > 0) {
    if (hostos_sysdb_ctl_bag_text(res.value, res.length, bag, "trace_string[0].trace_string", text, sizeof text) >= 0)
      a.first = text;
    const std::string last = "trace_string[" + std::to_string(a.lines - 1) + "].trace_string";
    if (hostos_sysdb_ctl_bag_text(res.value, res.length, bag, last.c_str(), text, sizeof text) >= 0) a.last = text;
  }
  return a;
}

void put_line(char *buf, uint32_t n, const std::string &text) {
  std::memcpy(buf + 250ull * n, text.data(), text.size());
  if (text.size() < 250) buf[250ull * n + text.size()] = '\0';
}

LC_CHILD(snoop_trace_pages) {
  SNOOP_CHECK(start_core());
  // The provider binds, then registers both bags.
  SNOOP_CHECK(wait_for([] {
    return trace_bindings() == 1 && hostos_sysdb_ctl_bag_registered("trace", nullptr) == 1 &&
           hostos_sysdb_ctl_bag_registered("trace_line", nullptr) == 1;
  }));
  const auto *bag = sym<const bag_desc_t *>("trace_bag");
  SNOOP_CHECK(std::strcmp(bag->named_type, "$2={num_traces}I{trace_string}1000A($1);$1={trace_string}250x;") == 0);
  SNOOP_CHECK(std::strcmp(sym<const bag_desc_t *>("trace_line_bag")->type, "$1=250x;") == 0);
  SNOOP_CHECK(sym<const bag_desc_t *(*)()>("trace_bag_getfn")() == bag);

  char *buf = sym<char *>("trace_buf");
  // Empty: every page has no line.
  for (const char *p : {"trace", "trace/0/0", "trace/0/5"}) {
    const page_answer a = ask(p);
    SNOOP_CHECK(a.rc == 0 && a.lines == 0);
  }
  for (uint32_t i = 0; i < 2500; i++) put_line(buf, i, "line " + std::to_string(i));
  struct row {
    const char *rest;
    uint32_t lines;
    const char *first, *last;
  };
  const row k2500[] = {
      {"trace", 1000, "line 0", "line 999"},           // no page: from line 0
      {"trace/0/0", 1000, "line 0", "line 999"},
      {"trace/0/2", 500, "line 2000", "line 2499"},
      {"trace/0/3", 0, "", ""},
      {"trace/1/5", 1000, "line 0", "line 999"},       // flag bit 0: from line 0 whatever the page
      {"trace/2/1", 1000, "line 1000", "line 1999"},   // another flag bit changes nothing
  };
  for (const row &r : k2500) {
    const page_answer a = ask(r.rest);
    if (a.rc != 0 || a.lines != r.lines || a.first != r.first || a.last != r.last) {
      std::fprintf(stderr, "%s: rc 0x%x lines %u first '%s' last '%s'\n", r.rest, a.rc, a.lines, a.first.c_str(),
                   a.last.c_str());
      return __LINE__;
    }
  }
  // The last page of a full buffer (the reader looks at nothing before its first line), and past it, up to the
  // largest page number (no product of page and size wraps).
  for (uint32_t i = 999000; i < 1000000; i++) put_line(buf, i, "line " + std::to_string(i));
  const row kFull[] = {
      {"trace/0/0x3e7", 1000, "line 999000", "line 999999"},
      {"trace/0/0x3e8", 0, "", ""},
      {"trace/0/0x418938", 0, "", ""},  // 1000 * page just past 2^32
      {"trace/0/0xffffffff", 0, "", ""},
  };
  for (const row &r : kFull) {
    const page_answer a = ask(r.rest);
    SNOOP_CHECK(a.rc == 0 && a.lines == r.lines && a.first == r.first && a.last == r.last);
  }
  // A line without its NUL within 250 bytes is served as its first 249 characters.
  std::memset(buf, 'a', 250);
  put_line(buf, 1, std::string(50, 'b'));
  const page_answer longest = ask("trace/0/0");
  SNOOP_CHECK(longest.rc == 0 && longest.first == std::string(249, 'a'));

  // The provider's result: two codes pass, any other error becomes the internal error.
  const uint32_t kResults[][2] = {{CERR_SYSDB_BATCH_SUSPENDED, CERR_SYSDB_BATCH_SUSPENDED},
                                  {CERR_EDM_NO_DATA, CERR_EDM_NO_DATA},
                                  {EIO, CERR_EDM_INTERNAL_ERROR}};
  for (const auto &t : kResults) {
    SNOOP_CHECK(hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_BAG_ENCODE, hostos_ctl_key_name("trace"), static_cast<int>(t[0]),
                                      0, 1) == 0);
    SNOOP_CHECK(static_cast<uint32_t>(ask("trace/0/0").rc) == t[1]);
  }
  // A path the provider does not describe is its internal error too.
  SNOOP_CHECK(static_cast<uint32_t>(ask("lines").rc) != 0);
  l2::driver_stop();
  return 0;
}

class L2SnoopInit : public lctest::HostosTest {};

TEST_F(L2SnoopInit, RunsInOrderAndAgainKeepsTheDescriptor) { EXPECT_EQ(0, lctest::run_child("snoop_init_twice")); }

TEST_F(L2SnoopInit, FastConvergenceItemSetsTheGlobalAndTheFlagBit) {
  // item, flag byte before, flag byte after (bit 3 belongs to another user and stays)
  const std::vector<std::string> kCases[] = {{"absent", "12", "12"}, {"1", "8", "12"}, {"0", "12", "8"}};
  for (const auto &c : kCases) EXPECT_EQ(0, lctest::run_child("snoop_fast_convergence", c)) << c[0];
}

TEST_F(L2SnoopInit, RefusalsAnswerTheirCodesAndFillNoSlot) {
  for (const char *what : {"nodeid", "context", "block", "descriptor"})
    EXPECT_EQ(0, lctest::run_child("snoop_init_refused", {what})) << what;
  EXPECT_EQ(0, lctest::run_child("snoop_descriptor_refused_traced"));
}

TEST_F(L2SnoopInit, SmallSlots) { EXPECT_EQ(0, lctest::run_child("snoop_small_slots")); }

TEST_F(L2SnoopInit, TraceThreadSetupFailureEndsTheThreadOnly) {
  for (const char *what : {"library", "bind", "bags", "manager"})
    EXPECT_EQ(0, lctest::run_child("snoop_trace_setup_fails", {what})) << what;
}

TEST_F(L2SnoopInit, TracePagesServeTheTextBuffer) { EXPECT_EQ(0, lctest::run_child("snoop_trace_pages")); }

}  // namespace l2snoop_test
