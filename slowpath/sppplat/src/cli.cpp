// The show and clear commands: the general context's figures, the trap table's counts and latest timestamps.
#include <cinttypes>
#include <cstring>
#include <ctime>

#include "hostos/trap/trap.h"
#include "sppplat_internal.h"

namespace sppplat {

namespace {

constexpr char kDashes45[] = "---------------------------------------------\n";
constexpr char kDashes30[] = "------------------------------\n";
// Each size is the dashes plus a newline and the terminating zero: 45 + 2 and 30 + 2.
static_assert(sizeof kDashes45 == 47 && sizeof kDashes30 == 32, "lines of 45 and 30 dashes");

char *ui_get() { return SPPPLAT_HOST(plugin_get_spp_ui_retval)(); }
void ui_set(char *s) { SPPPLAT_HOST(plugin_set_spp_ui_retval)(s); }

// "[Mon dd hh:mm:ss.ns]" of a timestamp (seconds << 32 | nanoseconds), local time, appended to text.
void append_stamp(char *text, size_t size, uint64_t ts) {
  // The upper half is the seconds, the lower half the nanoseconds printed after the dot. If the
  // time cannot be converted, when stays empty and only the nanoseconds appear.
  const time_t sec = static_cast<time_t>(ts >> 32);
  struct tm tm {};
  char when[32] = "";
  if (localtime_r(&sec, &tm) != nullptr) strftime(when, sizeof when, "%b %d %H:%M:%S", &tm);
  // Appends behind what is already there, so text must hold a terminated string on entry;
  // trap_line starts it empty.
  const size_t used = strlen(text);
  snprintf(text + used, size - used, "[%s.%lu]", when, static_cast<unsigned long>(ts & 0xFFFFFFFFu));
}

char *trap_line(char *out, uint32_t code, const velkor_spp_trap_entry &e) {
  char stamps[256] = "";
  // Any other value of newest would index outside ts, so such an entry is printed without stamps.
  // The newest stamp comes first.
  if (e.newest == 0 || e.newest == 1) {
    append_stamp(stamps, sizeof stamps, e.ts[e.newest]);
    const uint64_t other = e.ts[1 - e.newest];
    // After a clear and a single packet, newest is 1 and ts[0] is still 0, so only one stamp is
    // shown.
    if (other != 0) append_stamp(stamps, sizeof stamps, other);
  }
  // The name may be null for a code without one, and a null must not reach the %s.
  const char *name = dnx_trap_code_str(code);
  return format(out, "[%3d] %-45s: %ld [%s]\n", static_cast<int>(code), name != nullptr ? name : "",
                static_cast<long>(e.count), stamps);
}

}  // namespace

}  // namespace sppplat

using namespace sppplat;

extern "C" {

void velkor_spp_show_gen_ctx(spp_parse_args *) {
  const velkor_spp_gen_ctx *g = p_gen_ctx;
  char *out = ui_get();
  if (g != nullptr) {
    out = format(out, "VELKOR SPP general context info\n");
    out = format(out, "disposed ctxs = %d\n", static_cast<int>(g->disposed));
    out = format(out, "client inject node index = %d\n", g->inject_node);
    out = format(out, "Total inject pkts = %" PRIu64 "\n", g->total_injects);
    out = format(out, "Non Bulk injects = %" PRIu64 "\n", g->non_bulk_injects);
    out = format(out, "Bulk Injects = %" PRIu64 "\n", g->bulk_injects);
    // The burst sizes appear in slot order, not by age, because the inject handler wraps round to
    // slot 0. The last slot is printed apart so that it ends the line instead of adding a comma.
    for (size_t i = 0; i < 19; i++) out = format(out, "%d,", g->burst[i]);
    out = format(out, "%d \n", g->burst[19]);
  }
  ui_set(out);
}

// id 0: every trap code with packets; 1-256: that one only.
void velkor_spp_show_trap_counters(uint64_t id) {
  char *out = ui_get();
  // The id comes from the command line as 64 bits and is checked before it is compared with a code
  // or selects a line.
  if (id >= kTrapCodes) {
    out = format(out, "trap id %" PRIu64 " out of range (0-%u)\n", id, kTrapCodes - 1);
    ui_set(out);
    return;
  }
  out = format(out, "VELKOR SPP TRAP and Counters: Size(%ld)bytes\n", static_cast<long>(kTrapTableBytes));
  out = format(out, "%s", kDashes45);
  out = format(out, "%s|%-45s |%s\n", "TrapId", "TRAP Name", "last two PacketTimetamp");
  const velkor_spp_trap_entry *t = velkor_spp_trap_table;
  for (uint32_t code = 0; t != nullptr && code < kTrapCodes; code++) {
    // Since id 0 selects everything, code 0 appears only in the full listing. A code without
    // packets prints no line, even when asked for by id.
    if (id != 0 && code != id) continue;
    if (t[code].count != 0) out = trap_line(out, code, t[code]);
  }
  ui_set(out);
}

void velkor_spp_show_all_trap_counters(spp_parse_args *) { velkor_spp_show_trap_counters(0); }

void velkor_spp_show_trap_counter_by_id(spp_parse_args *args) {
  // Without an argument nothing is printed, and the return value of the UI is left as it was.
  if (args == nullptr || args->n_args == 0) return;
  velkor_spp_show_trap_counters(args->args[0]);
}

void velkor_spp_clear_trap_counters(spp_parse_args *) {
  char *out = ui_get();
  out = format(out, "VELKOR SPP TRAP and Counters cleared\n");
  out = format(out, "%s", kDashes30);
  // Zeroing also resets newest and both stamps, so the next packet of each code is written to slot
  // 1.
  if (velkor_spp_trap_table != nullptr) std::memset(velkor_spp_trap_table, 0, kTrapTableBytes);
  ui_set(out);
}

}  // extern "C"

namespace sppplat {

namespace {

// The nodes are defined leaf first because each one takes the address of those it links to. The
// last two fields are the child and the next alternative.
constexpr spp_parse_node kClearRun{SPP_PARSE_ACTION, 0, nullptr, &velkor_spp_clear_trap_counters, nullptr, nullptr};
constexpr spp_parse_node kClear{SPP_PARSE_KEYWORD, 0, "clear", nullptr, &kClearRun, nullptr};
constexpr spp_parse_node kCounterAll{SPP_PARSE_ACTION, 0, nullptr, &velkor_spp_show_all_trap_counters, nullptr,
                                     nullptr};
constexpr spp_parse_node kCounterIdRun{SPP_PARSE_ACTION, 0, nullptr, &velkor_spp_show_trap_counter_by_id, nullptr,
                                       nullptr};
// The number is tried with its action as the child, and the plain listing is the alternative:
// "trap counter 65" shows one code, "trap counter" all of them.
constexpr spp_parse_node kCounterId{SPP_PARSE_NUMBER, 0, "trap_id(id)", nullptr, &kCounterIdRun, &kCounterAll};
constexpr spp_parse_node kCounter{SPP_PARSE_KEYWORD, 0, "counter", nullptr, &kCounterId, &kClear};
constexpr spp_parse_node kTrap{SPP_PARSE_KEYWORD, 0, "trap", nullptr, &kCounter, nullptr};
constexpr spp_parse_node kInfoRun{SPP_PARSE_ACTION, 0, nullptr, &velkor_spp_show_gen_ctx, nullptr, nullptr};
constexpr spp_parse_node kInfo{SPP_PARSE_KEYWORD, 0, "info", nullptr, &kInfoRun, &kTrap};

}  // namespace

// Root of the tree, under which come "info", "trap counter" with an optional id, and "trap clear".
const spp_parse_node kCommandTree{SPP_PARSE_KEYWORD, 0, "velkor_spp", nullptr, &kInfo, nullptr};

}  // namespace sppplat
