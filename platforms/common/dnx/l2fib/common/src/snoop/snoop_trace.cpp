// The snooping text trace served to show commands: the "SCHANDLER" thread with its event manager and the
// provider of "/oper/snoop_lc_trace/", whose pages of up to 1,000 lines of trace_buf go out as bags. A set-up
// failure costs the library its text trace only: the thread says why and ends.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>

#include "eakit/debug_service.h"
#include "hostos/cerr/cerr.h"
#include "hostos/evm/evm_loop.h"
#include "hostos/procmgr/procmgr.h"
#include "hostos/rundir/rundir.h"
#include "snoop_internal.h"

namespace {

constexpr uint32_t kLines = 1000000;
constexpr uint32_t kLineSize = 250;
constexpr uint32_t kPageLines = 1000;

// The reply record of one page.
struct trace_page {
  uint16_t num_traces;
  char trace_string[kPageLines][kLineSize];
};

}  // namespace

// The thread's context: running flag, manager and the loop's record with its message buffer.
struct snoop_trace_ctx {
  uint32_t running;
  void *evm;
  event_context_t loop;
  uint8_t buffer[8192];
};

// Exported (libl2snoopplat.exports); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {

pthread_t igmp_snoop_trace_edm_thread{};
snoop_trace_ctx *igmp_snoop_trace_context = nullptr;
sysdb_binding_t *sysdb_connid_l2fib_snoop_trace_oper_base = nullptr;
char trace_buf[static_cast<size_t>(kLines) * kLineSize];
char trace_string[kLineSize];
uint32_t linecount = 0;

// ---- Bags ----

const uint64_t kLineOffsets[] = {0};
const uint64_t kPageOffsets[] = {offsetof(trace_page, num_traces), offsetof(trace_page, trace_string)};
const bag_layout_t kLineLayout{0, kLineSize, kLineOffsets};
struct page_layout {
  bag_layout_t top;
  bag_layout_sub_t line;
};
const page_layout kPageLayout{{1, sizeof(trace_page), kPageOffsets}, {1, kLineSize, kLineOffsets}};
constexpr const char *kBagLibrary = "/pkg/lib/bag_descriptors/libdnx_l2fib_snoop_trace_bag.so";

extern const bag_desc_t trace_line_bag = {1, "trace_line", 1, 0, kBagLibrary, &kLineLayout, "$1={trace_string}250x;",
                                   "$1=250x;"};
extern const bag_desc_t trace_bag = {1,
                              "trace",
                              1,
                              0,
                              kBagLibrary,
                              &kPageLayout.top,
                              "$2={num_traces}I{trace_string}1000A($1);$1={trace_string}250x;",
                              "$2=I1000A($1);$1=250x;"};

const bag_desc_t *trace_line_bag_getfn(void) { return &trace_line_bag; }
const bag_desc_t *trace_bag_getfn(void) { return &trace_bag; }

// ---- Provider ----

__attribute__((visibility("hidden"))) int trace_term(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *request) {
  return dnx_l2fib_snoop_trace_get(reply, request);
}

// "trace", then the flag byte and the page number (either may be left out).
extern const sysdb_edm_parse_t dnx_l2fib_snoop_trace_parse_arr[] = {
    {"trace", 0, SYSDB_EDM_KIND_LITERAL, 1, SYSDB_EDM_NONE, 0, 0, SYSDB_EDM_SEP_ELEM, {}},
    {nullptr, 0, SYSDB_EDM_KIND_KEY8, 2, SYSDB_EDM_NONE, 0, 0, SYSDB_EDM_SEP_ELEM, {}},
    {nullptr, 0, SYSDB_EDM_KIND_KEY32, SYSDB_EDM_NONE, SYSDB_EDM_NONE, 0, 0, SYSDB_EDM_SEP_NONE, {}},
};
extern const sysdb_edm_term_t dnx_l2fib_snoop_trace_term_arr[] = {{{}, trace_term, {}, nullptr, nullptr}};
extern const sysdb_edm_desc_t dnx_l2fib_snoop_trace_bgen_data = {dnx_l2fib_snoop_trace_parse_arr,
                                                          dnx_l2fib_snoop_trace_term_arr, 1, 0};

}  // extern "C"
#pragma GCC visibility pop

namespace {

using namespace l2fib::tp;

const sysdb_edm_handlers_t kHandlers = {nullptr, dnx_l2fib_snoop_trace_edm_handler, {}, nullptr, nullptr};
const bag_desc_t *const kBags[] = {&trace_line_bag, &trace_bag};

// Set-up steps a failure names.
enum setup_step : uint32_t { STEP_MANAGER = 1, STEP_CONTEXT, STEP_PROVIDER };

// One provider for every trace thread: a later thread's start releases the earlier one's binding first. Its
// owner is the thread whose binding it holds; only that thread releases it when it ends.
std::mutex edm_mu;
eakit::debug_provider edm({"/oper/snoop_lc_trace/&&/", 16, &kHandlers, 512, kBags});
const snoop_trace_ctx *edm_owner = nullptr;
thread_local snoop_trace_ctx *own_ctx = nullptr;

void setup_failed(setup_step step, uint32_t rc) {
  SNOOP_MAIN(snoop::DBG_ERROR, "snoop trace: set-up failed at step %u, rc 0x%x\n", step, rc);
  snoop::trace<snoop_trace_setup_failed>(uint64_t{step}, uint64_t{rc});
}

void remove_old_text() {
  char path[4096];
  if (hostos_path("/root/snoop_trace.txt", path, sizeof path) == 0) (void)unlink(path);
}

int trace_setup(void *, void *evm, event_context_t &loop) {
  auto *c = static_cast<snoop_trace_ctx *>(std::calloc(1, sizeof(snoop_trace_ctx)));
  if (c == nullptr) {
    setup_failed(STEP_CONTEXT, CERR_POSIX_ENOMEM);
    return static_cast<int>(CERR_POSIX_ENOMEM);
  }
  own_ctx = c;
  c->running = 1;
  c->evm = evm;
  loop.buffer = c->buffer;
  loop.size = sizeof c->buffer;
  c->loop = loop;
  igmp_snoop_trace_context = c;
  remove_old_text();
  {
    std::lock_guard lock(edm_mu);
    const int rc = edm.start(evm);
    sysdb_connid_l2fib_snoop_trace_oper_base = edm.binding();
    edm_owner = edm.binding() != nullptr ? c : nullptr;
    if (rc != 0) {
      setup_failed(STEP_PROVIDER, static_cast<uint32_t>(rc));
      return rc;
    }
  }
  (void)sysmgr_proc_ready();
  return 0;
}

void trace_loop_ended(void *, int) {
  if (own_ctx != nullptr) own_ctx->running = 0;
}

void trace_teardown(void *, void *) {
  {
    std::lock_guard lock(edm_mu);
    if (edm_owner == own_ctx && own_ctx != nullptr) {
      edm.release();
      sysdb_connid_l2fib_snoop_trace_oper_base = nullptr;
      edm_owner = nullptr;
    }
  }
  if (igmp_snoop_trace_context == own_ctx) igmp_snoop_trace_context = nullptr;
  std::free(own_ctx);
  own_ctx = nullptr;
}

void trace_no_manager(void *, int err) { setup_failed(STEP_MANAGER, static_cast<uint32_t>(err)); }

constexpr hostos::agent_thread::spec kThread{
    "SCHANDLER", 6, "/oper/snoop_lc_trace/", 0xf800000fu,
    {trace_setup, trace_loop_ended, trace_teardown, trace_no_manager}};

// Every thread an init started; each init starts one more, and all of them end at unload.
std::mutex threads_mu;
// Made by the first start and freed by the unload's stop: not a static object, since the unload hook can run at
// exit after static destructors have.
std::list<hostos::agent_thread> *g_threads = nullptr;
std::list<hostos::agent_thread> &threads() {
  if (g_threads == nullptr) g_threads = new std::list<hostos::agent_thread>;
  return *g_threads;
}

}  // namespace

namespace snoop {

uint32_t start_trace_thread() {
  std::lock_guard lock(threads_mu);
  hostos::agent_thread &t = threads().emplace_back(kThread);
  if (const int rc = t.start(nullptr, &igmp_snoop_trace_edm_thread); rc != 0) {
    threads().pop_back();
    return static_cast<uint32_t>(rc);
  }
  return 0;
}

void stop_trace_threads() {
  std::lock_guard lock(threads_mu);
  delete g_threads;  // each record stops and joins its thread
  g_threads = nullptr;
}

}  // namespace snoop

extern "C" {

int dnx_l2fib_snoop_trace_edm_handler(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request) {
  return eakit::provider_get(&dnx_l2fib_snoop_trace_bgen_data, reply, request);
}

int dnx_l2fib_snoop_trace_get(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *request) {
  if (reply == nullptr) return static_cast<int>(CERR_EDM_NO_DATA);
  uint8_t flags = 0;
  uint32_t page = 0;
  bool have_page = false;
  if (request != nullptr) {
    if (request->num_keys > 0 && (request->absent & 1u) == 0 && request->keys[0] != nullptr)
      std::memcpy(&flags, request->keys[0], sizeof flags);
    if (request->num_keys > 1 && (request->absent & 2u) == 0 && request->keys[1] != nullptr) {
      std::memcpy(&page, request->keys[1], sizeof page);
      have_page = true;
    }
  }
  // In 64 bits: page numbers run to 2^32 - 1.
  const uint64_t first = (flags & 1u) != 0 || !have_page ? 0 : uint64_t{kPageLines} * page;
  auto rec = std::make_unique<trace_page>();  // 250 kB: not on the thread's stack
  std::memset(rec.get(), 0, sizeof(trace_page));
  uint32_t n = 0;
  for (uint64_t line = first; line < kLines && n < kPageLines; line++, n++) {
    const char *text = trace_buf + line * kLineSize;
    if (text[0] == '\0') break;
    std::memcpy(rec->trace_string[n], text, strnlen(text, kLineSize - 1));
  }
  rec->num_traces = static_cast<uint16_t>(n);
  return eakit::answer_bag(reply, rec.get(), &trace_bag);
}

int bag_register_all_dnx_l2fib_snoop_trace_bags(void) { return eakit::register_bags(kBags); }

}  // extern "C"
