// The interface-debug thread and its show data under "/oper/ether_ea_debug/": the per-interface dump and the
// operation statistics. A set-up failure costs the library its debug service only: the thread says why, declares
// the process ready all the same (the host counts on this thread for it) and ends.

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "eakit/debug_service.h"
#include "hostos/cerr/cerr.h"
#include "hostos/evm/evm.h"
#include "hostos/evm/evm_loop.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/procmgr/procmgr.h"
#include "vlanea_internal.h"

namespace {

// ---- Bags ----

constexpr uint32_t kBagGroup = 0x4ea;
constexpr uint32_t kBagGroupFlag = 1;
constexpr const char *kBagLibrary = "/pkg/lib/bag_descriptors/libdnx_ether_ea_debug_bag.so";

// Keeps the sub-structure records directly behind the top one in memory. The descriptors hold only
// a pointer to top, so the rest has to be found by position.
template <size_t N>
struct layout_with {
  bag_layout_t top;
  bag_layout_sub_t subs[N];
};
// Holds only if a sub record is as large as a top record and there is no padding, so that the
// whole can be read as one array.
static_assert(sizeof(layout_with<3>) == 4 * sizeof(bag_layout_t), "sub-structure records follow the top one");

// The offset tables in this group list the fields in the order of the matching bag's format
// string. Changing one without the other would encode the wrong members.
const uint64_t kDumpOffsets[] = {
    offsetof(vlanea_dbg_dump_rec, l2intf_debug_string), offsetof(vlanea_dbg_dump_rec, l2port_debug_string),
    offsetof(vlanea_dbg_dump_rec, l3intf_debug_string), offsetof(vlanea_dbg_dump_rec, extlif_debug_string),
    offsetof(vlanea_dbg_dump_rec, pidb_debug_string),   offsetof(vlanea_dbg_dump_rec, pmdb_debug_string)};
const uint64_t kTableOffsets[] = {offsetof(vlanea_dbg_table_rec, table_type),
                                  offsetof(vlanea_dbg_table_rec, processing_time),
                                  offsetof(vlanea_dbg_table_rec, valid)};
const uint64_t kOpOffsets[] = {offsetof(vlanea_dbg_op_rec, time_stamp),      offsetof(vlanea_dbg_op_rec, op_type),
                               offsetof(vlanea_dbg_op_rec, intf_type),       offsetof(vlanea_dbg_op_rec, batch_size),
                               offsetof(vlanea_dbg_op_rec, processing_time), offsetof(vlanea_dbg_op_rec, valid),
                               offsetof(vlanea_dbg_op_rec, table)};
const uint64_t kOpStatsOffsets[] = {offsetof(vlanea_dbg_op_stats_rec, op), offsetof(vlanea_dbg_op_stats_rec, iter)};
// The counters are 4 bytes each, so counter_at(17), the last one used, lies 68 bytes past the
// start of the array.
constexpr uint64_t counter_at(unsigned i) { return offsetof(vlanea_dbg_stats_rec, counters) + 4u * i; }
// 19 offsets: the nested statistics, then the 18 counters that the stats bag names one by one as D
// fields.
const uint64_t kStatsOffsets[] = {offsetof(vlanea_dbg_stats_rec, op_stats),
                                  counter_at(0),  counter_at(1),  counter_at(2),  counter_at(3),  counter_at(4),
                                  counter_at(5),  counter_at(6),  counter_at(7),  counter_at(8),  counter_at(9),
                                  counter_at(10), counter_at(11), counter_at(12), counter_at(13), counter_at(14),
                                  counter_at(15), counter_at(16), counter_at(17)};

// The leading 2, 3 and 4 of these sub records are the numbers under which the format strings
// define the same structures: $2, $3 and $4.
constexpr bag_layout_sub_t kTableSub{2, sizeof(vlanea_dbg_table_rec), kTableOffsets};
constexpr bag_layout_sub_t kOpSub{3, sizeof(vlanea_dbg_op_rec), kOpOffsets};
constexpr bag_layout_sub_t kOpStatsSub{4, sizeof(vlanea_dbg_op_stats_rec), kOpStatsOffsets};

const bag_layout_t kDumpLayout{0, sizeof(vlanea_dbg_dump_rec), kDumpOffsets};
const bag_layout_t kTableLayout{0, sizeof(vlanea_dbg_table_rec), kTableOffsets};
// The first value of a layout is the number of sub records behind it: 0 for the two flat layouts
// above, then 1, 2 and 3. It has to change together with the layout_with argument.
const layout_with<1> kOpLayout{{1, sizeof(vlanea_dbg_op_rec), kOpOffsets}, {kTableSub}};
const layout_with<2> kOpStatsLayout{{2, sizeof(vlanea_dbg_op_stats_rec), kOpStatsOffsets}, {kOpSub, kTableSub}};
const layout_with<3> kStatsLayout{{3, sizeof(vlanea_dbg_stats_rec), kStatsOffsets},
                                  {kOpStatsSub, kOpSub, kTableSub}};

}  // namespace

extern "C" {

// Carries six strings and no nested structure, so its layout needs no sub records.
const bag_desc_t interface_debug_dump_bag = {
    1, "interface_debug_dump_bag", kBagGroup, kBagGroupFlag, kBagLibrary, &kDumpLayout,
    "$1={l2intf_debug_string}s{l2port_debug_string}s{l3intf_debug_string}s{extlif_debug_string}s{pidb_debug_string}"
    "s{pmdb_debug_string}s;",
    "$1=ssssss;"};
const bag_desc_t table_entry_bag = {1,
                                    "table_entry_bag",
                                    kBagGroup,
                                    kBagGroupFlag,
                                    kBagLibrary,
                                    &kTableLayout,
                                    "$2={table_type}C{processing_time}D{valid}b;",
                                    "$2=CDb;"};
// Each operation nests 7 table entries, described by $2, which is why its layout brings kTableSub
// along.
const bag_desc_t op_entry_bag = {
    1, "op_entry_bag", kBagGroup, kBagGroupFlag, kBagLibrary, &kOpLayout.top,
    "$3={time_stamp}32x%S{op_type}C{intf_type}C{batch_size}D{processing_time}D{valid}b{table}7A($2);",
    "$3=32x%SCCDDb7A($2);"};
const bag_desc_t op_stats_info_bag = {1,
                                      "op_stats_info_bag",
                                      kBagGroup,
                                      kBagGroupFlag,
                                      kBagLibrary,
                                      &kOpStatsLayout.top,
                                      "$4={op}50A($3){iter}C;",
                                      "$4=50A($3)C;"};
// The nested counts multiply: 5 groups of 50 operations with 7 table entries each make 250
// operations and 1750 table entries. These counts have to match the array sizes in
// vlanea_dbg_stats_rec.
const bag_desc_t interface_debug_stats_dump_bag = {
    1, "interface_debug_stats_dump_bag", kBagGroup, kBagGroupFlag, kBagLibrary, &kStatsLayout.top,
    "$5={op_stats}5A($4){failed_l3intf_creates}D{failed_l3intf_updates}D{failed_l3intf_deletes}D{successful_l3intf_"
    "creates}D{successful_l3intf_updates}D{successful_l3intf_deletes}D{failed_l2port_updates}D{failed_l2port_creates}"
    "D{failed_l2port_deletes}D{successful_l2port_updates}D{successful_l2port_creates}D{successful_l2port_deletes}D{"
    "failed_l2intf_updates}D{failed_l2intf_creates}D{failed_l2intf_deletes}D{successful_l2intf_updates}D{successful_"
    "l2intf_creates}D{successful_l2intf_deletes}D;",
    "$5=5A($4)DDDDDDDDDDDDDDDDDD;"};

// These getters return the address of a static descriptor, so the caller has nothing to release.
const bag_desc_t *interface_debug_dump_bag_getfn(void) { return &interface_debug_dump_bag; }
const bag_desc_t *table_entry_bag_getfn(void) { return &table_entry_bag; }
const bag_desc_t *op_entry_bag_getfn(void) { return &op_entry_bag; }
const bag_desc_t *op_stats_info_bag_getfn(void) { return &op_stats_info_bag; }
const bag_desc_t *interface_debug_stats_dump_bag_getfn(void) { return &interface_debug_stats_dump_bag; }

}  // extern "C"

namespace {

// ---- Show paths ----

constexpr int32_t kNone = SYSDB_EDM_NONE;

int interface_term(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *request) {
  return dnx_ether_ea_interface_debug_edm_interface_data_get(reply, request);
}
int stats_term(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *request) {
  return dnx_ether_ea_interface_debug_edm_interface_stats_data_get(reply, request);
}

// "interface_handle"/<handle>; "interface_stats".
const sysdb_edm_parse_t kParse[] = {
    {"interface_handle", 0, SYSDB_EDM_KIND_LITERAL, 1, 2, kNone, 0, SYSDB_EDM_SEP_ELEM, {}},
    {nullptr, 0, SYSDB_EDM_KIND_KEY32, kNone, kNone, 0, 0, SYSDB_EDM_SEP_NONE, {}},
    {"interface_stats", 0, SYSDB_EDM_KIND_LITERAL, kNone, kNone, 1, 0, SYSDB_EDM_SEP_NONE, {}},
};
// The order counts: the parse rows above refer to these by index, 0 for the handle row and 1 for
// the statistics row.
const sysdb_edm_term_t kTerms[] = {{{}, interface_term, {}, nullptr, nullptr}, {{}, stats_term, {}, nullptr, nullptr}};
const sysdb_edm_desc_t kDesc = {kParse, kTerms, 2, 0};

const sysdb_edm_handlers_t kHandlers = {nullptr, dnx_ether_ea_interface_debug_edm_handler, {}, nullptr, nullptr};

constexpr const char *kPath = "/oper/ether_ea_debug/&&/";
constexpr uint32_t kBindFlags = 16;
constexpr uint32_t kRegisterFlags = 512;

const bag_desc_t *const kBags[] = {&interface_debug_dump_bag, &table_entry_bag, &op_entry_bag, &op_stats_info_bag,
                                   &interface_debug_stats_dump_bag};

// The show-data provider of the debug thread (the only thread that touches it).
eakit::debug_provider edm({kPath, kBindFlags, &kHandlers, kRegisterFlags, kBags});

// The extended LIF of the lowest NPU among bits 0-5 of mask, into its buffer; false when there is none.
bool show_extlif(uint32_t ifh, uint64_t mask) {
  // Bits above 5 are ignored: mask 0x28 gives NPU 3, and mask 0x40 gives none. The zero test has
  // to come before __builtin_ctzll, whose result is undefined for 0.
  const uint64_t low = mask & 0x3fu;
  if (low == 0) return false;
  const auto npu = static_cast<uint64_t>(__builtin_ctzll(low));
  // The key is the handle in the upper 32 bits and the NPU in the lower ones: handle 0x10 on NPU 3
  // reads 0x1000000003.
  ofa::object<dpa_extlif> o;
  if (!o || dpa_extlif_set_key(o.get(), (uint64_t{ifh} << 32) | npu) != 0 || dpa_extlif_get(o.get()) != 0)
    return false;
  // Emptied only once the read has succeeded. A failed lookup for the L2 port therefore leaves the
  // text already written for the L2 interface.
  extlif_output_buffer[0] = '\0';
  dpa_extlif_get_item_formatted(o.get());
  return true;
}

// ---- Thread ----

// The loop's message buffer, from calloc like the rest of the thread's set-up; only the thread touches it.
struct thread_ctx {
  uint8_t buffer[8192];
};
// Allocated in debug_setup() and freed in debug_teardown(); null in between lives.
thread_ctx *loop_ctx = nullptr;

// Only reports the failure; telling the host that the process is ready is left to the callers. In
// the trace, rc passes through uint32_t first so that a negative code is not sign-extended: -1
// shows as 0xffffffff, not as 64 one bits.
void setup_failed(uint32_t step, int rc) {
  VLANEA_DEBUG(VLANEA_DBG_FAIL, "%s: debug service set-up failed at step %u, rc 0x%x\n",
               "ether_ea_interface_debug_thread_main", step, static_cast<unsigned>(rc));
  vlanea::trace<vlanea::tp::debug_setup_failed>(uint64_t{step}, static_cast<uint64_t>(static_cast<uint32_t>(rc)));
}

// Without an event manager there is nothing to set up, so this path makes the ready call itself.
void debug_no_manager(void *, int err) {
  setup_failed(VLANEA_DBG_STEP_EVM, err);
  (void)sysmgr_proc_ready();
}

// Makes the ready call exactly once on either path. In the normal case it comes after the
// provider's start, so the show data has been registered, or its failure reported, before the host
// is told.
int debug_setup(void *, void *evm, event_context_t &loop) {
  loop_ctx = static_cast<thread_ctx *>(std::calloc(1, sizeof(thread_ctx)));
  if (loop_ctx == nullptr) {
    setup_failed(VLANEA_DBG_STEP_CTX, CERR_POSIX_ENOMEM);
    (void)sysmgr_proc_ready();
    return CERR_POSIX_ENOMEM;
  }
  const int rc = dnx_ether_ea_interface_debug_edm_init(evm);
  // No early return here: the ready call below must still happen, and rc is returned at the end.
  if (rc != 0) setup_failed(VLANEA_DBG_STEP_EDM, rc);
  (void)sysmgr_proc_ready();
  loop.buffer = loop_ctx->buffer;
  loop.size = sizeof loop_ctx->buffer;
  return rc;
}

// The provider goes before the buffer. Clearing the pointer keeps a later start from seeing the
// freed block, and freeing null is harmless if the allocation had failed.
void debug_teardown(void *, void *) {
  edm.release();
  std::free(loop_ctx);
  loop_ctx = nullptr;
}

hostos::agent_thread debug_thread({nullptr, 6, "/ether_ea_debug", 0xF800000Fu,
                                   {debug_setup, nullptr, debug_teardown, debug_no_manager}});

}  // namespace

int dnx_ether_ea_interface_debug_edm_init(void *evm) { return edm.start(evm); }

// Parses the requested path with kDesc, which leads to interface_term() or stats_term() and so to
// one of the two data functions below.
int dnx_ether_ea_interface_debug_edm_handler(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request) {
  return eakit::provider_get(&kDesc, reply, request);
}

// Builds the dump for one interface handle. Each lookup stands alone: one that fails leaves its
// text empty and the next still runs, so a handle unknown everywhere gets an answer with empty
// texts, not an error. Only a missing reply or key is refused.
int dnx_ether_ea_interface_debug_edm_interface_data_get(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *request) {
  if (reply == nullptr || request == nullptr || request->num_keys < 1 || (request->absent & 1u) != 0 ||
      request->keys[0] == nullptr)
    return static_cast<int>(CERR_EDM_NO_DATA);
  uint32_t ifh = 0;
  // Copied bytewise, so the key pointer needs no particular alignment.
  std::memcpy(&ifh, request->keys[0], sizeof ifh);

  // 1. Every text starts empty.
  for (char *b : {l2intf_output_buffer, l3intf_output_buffer, l2port_output_buffer, extlif_output_buffer})
    std::memset(b, 0, VLANEA_DBG_OBJ_BUF);
  // The text buffers are global and outlive the request. Without clearing, an object missing now
  // would show the text of an interface asked for earlier.
  std::memset(pidb_info_buffer, 0, sizeof pidb_info_buffer);
  dnx_ether_ea_debug_pmdb_clear(8000);
  // The record holds only pointers to the buffers, so it can be built before they are filled; the
  // texts are read when the answer is encoded at the end.
  vlanea_dbg_dump_rec rec{l2intf_output_buffer, l2port_output_buffer, l3intf_output_buffer,
                          extlif_output_buffer, pidb_info_buffer,     pmdb_info_buffer};

  // 2. L2 interface and the extended LIF of its lowest NPU.
  ofa::object<dpa_l2intf> l2intf;
  // Key, read and format run as one chain, so the formatter sees only an object that was really
  // read. The L3 interface and L2 port blocks follow the same pattern.
  if (l2intf && dpa_l2intf_set_key(l2intf.get(), ifh) == 0 && dpa_l2intf_get(l2intf.get()) == 0) {
    dpa_l2intf_get_item_formatted(l2intf.get());
    uint64_t mask = 0;
    if (dpa_l2intf_get_npu_mask(l2intf.get(), &mask) == 0) (void)show_extlif(ifh, mask);
  }
  // 3. L3 interface.
  ofa::object<dpa_l3intf> l3intf;
  if (l3intf && dpa_l3intf_set_key(l3intf.get(), ifh) == 0 && dpa_l3intf_get(l3intf.get()) == 0)
    dpa_l3intf_get_item_formatted(l3intf.get());
  // 4. L2 port, whose extended LIF replaces the L2 interface's.
  ofa::object<dpa_l2port> l2port;
  // Must stay after the L2 interface block, since both write the same extended LIF buffer and the
  // later one wins.
  if (l2port && dpa_l2port_set_key(l2port.get(), ifh) == 0 && dpa_l2port_get(l2port.get()) == 0) {
    dpa_l2port_get_item_formatted(l2port.get());
    uint64_t mask = 0;
    if (dpa_l2port_get_npu_mask(l2port.get(), &mask) == 0) (void)show_extlif(ifh, mask);
  }
  // 5. Port-mapper record with its punt entries.
  dnx_ether_ea_debug_pmdb_clear(4000);
  dpa_pm_ifh_rec pm{};
  if (dpa_ifh_mapper(ifh, &pm) == 0) dnx_ether_ea_debug_interface_show_punt_entries(ifh, &pm);
  // 6. PIDB.
  dpa_pidb_ifinfo info{};
  if (dpa_ifh_2_ifinfo(ifh, 0, 0, &info) == 0) pidb_get_func(&info);
  // 7. Encode; the objects go with their owners.
  return eakit::answer_bag(reply, &rec, &interface_debug_dump_bag);
}

// The statistics cover the whole library, so the request's keys are not looked at.
int dnx_ether_ea_interface_debug_edm_interface_stats_data_get(sysdb_edm_reply_t *reply,
                                                              const sysdb_edm_parsed_t *) {
  if (reply == nullptr) return static_cast<int>(CERR_EDM_NO_DATA);
  // 33 kB: on the heap, not on the debug thread's stack.
  auto rec = std::make_unique<vlanea_dbg_stats_rec>();
  // The snapshot fills a private record that make_unique has zeroed. The encoder then works on
  // that copy, which is freed on return.
  dnx_ether_ea_stats_snapshot(rec.get());
  return eakit::answer_bag(reply, rec.get(), &interface_debug_stats_dump_bag);
}

void *ether_ea_interface_debug_thread_main(void *arg) {
  VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "enter %s\n", "ether_ea_interface_debug_thread_main");
  return debug_thread.run(arg);
}

// start_by() calls the lambda to create the thread. Its entry,
// ether_ea_interface_debug_thread_main, goes straight into debug_thread.run(), which closes the
// loop back to the set-up and teardown functions above.
int dnx_ether_ea_interface_debug_thread_start(pthread_t *id) {
  return debug_thread.start_by(
      [](pthread_t *t) { return dnx_ether_ea_thread_create(t, ether_ea_interface_debug_thread_main); }, nullptr, id);
}

// Also called by dnx_ether_ea_lib_threads_stop() when the library life ends.
void dnx_ether_ea_interface_debug_thread_stop(void) { debug_thread.stop(); }
