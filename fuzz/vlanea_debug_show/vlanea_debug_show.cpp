// Show requests from outside into the VLAN agent's interface-debug provider, through the database stand-in, on the
// card of the VLAN fuzz targets (every object kind the dump reads, made by the agent's own create): any kind, flags,
// limit, keys left out, path below the bind point and continuation name; punt entries of the port mapper that answer
// with any handle; and one reader the dump depends on failing. Every request is answered; a failed answer carries
// nothing; an answered dump decodes with its bag and keeps each text inside its buffer; the dump of an interface the
// card made shows its PIDB record, and its port-mapper entry when the mapper has one, unless a reader was failed;
// the statistics dump carries the agent's own counters; and the provider answers a well-formed dump afterwards.
//
// Input: kind, flags, limit (2 bytes), missing-key mask, fault byte (low 3 bits: the reader that fails, 0 none;
// bits 3-4: punt entries that follow), the punt entries (handle index, system port u32, LIF u16, RIF u16, double
// header), then a path byte: odd, "interface_handle/0x<handle>" with handle index byte >> 1; even, the path below
// the node up to a newline, then the continuation name (none when empty).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/private_root.h"
#include "fuzz/vlanea_fuzz_world.h"
#include "hostos/cerr/cerr.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/rundir/rundir.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "vlanea_debug.h"

namespace {

using namespace vlanea_fuzz;

void fail(const char *what, const std::string &path) {
  fprintf(stderr, "vlanea_debug_show: %s (path \"%s\")\n", what, path.c_str());
  abort();
}

constexpr const char *kNode = "/oper/ether_ea_debug/node0_0_CPU0/";
constexpr uint32_t kMade[] = {kPorts[0], kPorts[1], kPorts[2], kPorts[3], kBundle,
                              kBundle2,  kPwhe,     kL2Sub,    kL3Sub};
// The card's handles, one known and never created, and one nothing knows.
constexpr uint32_t kHandles[] = {kPorts[0], kPorts[1], kPorts[2], kPorts[3], kBundle, kBundle2,
                                 kPwhe,     kL2Sub,    kL3Sub,    kFar8,     0x0badf00d};
constexpr size_t kNumHandles = sizeof kHandles / sizeof *kHandles;

bool made(uint32_t ifh) {
  for (uint32_t h : kMade)
    if (h == ifh) return true;
  return false;
}

// One reader of the dump fails for every call of this input.
void arm_fault(uint32_t which) {
  const auto reads_of = [](const char *table) {
    hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(hostos_npuobj_ctl_table_id(table), HOSTOS_NPUOBJ_GET), HOSTOS_CTL_ANY, 5,
                           0, -1);
  };
  switch (which) {
    case 1: reads_of("l2intf"); break;
    case 2: reads_of("l3intf"); break;
    case 3: reads_of("l2port"); break;
    case 4: hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_IFINFO, HOSTOS_CTL_ANY, 5, 0, -1); break;
    case 5: hostos_portmapper_ctl_fail(HOSTOS_PORTMAPPER_OP_IFH_MAPPER, HOSTOS_CTL_ANY, 5, 0, -1); break;
    case 6: hostos_portmapper_ctl_fail(HOSTOS_PORTMAPPER_OP_PMDB, HOSTOS_CTL_ANY, 5, 0, -1); break;
    case 7: hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_BAG_ENCODE, HOSTOS_CTL_ANY, 12, 0, -1); break;
    default: break;
  }
}

void add_punt(reader &r) {
  dpa_pmdb_punt_entry e{};
  e.result.ifh_a = kHandles[r.next() % kNumHandles];
  e.key.sysport = r.word();
  e.key.lif = static_cast<uint16_t>(r.next() | r.next() << 8);
  e.key.rif = static_cast<uint16_t>(r.next() | r.next() << 8);
  e.key.double_header = r.next() & 1;
  hostos_portmapper_punt_add(&e);
}

struct text_field {
  const char *name;
  size_t cap;
};
constexpr text_field kDumpTexts[] = {
    {"l2intf_debug_string", VLANEA_DBG_OBJ_BUF}, {"l2port_debug_string", VLANEA_DBG_OBJ_BUF},
    {"l3intf_debug_string", VLANEA_DBG_OBJ_BUF}, {"extlif_debug_string", VLANEA_DBG_OBJ_BUF},
    {"pidb_debug_string", VLANEA_DBG_PIDB_BUF},  {"pmdb_debug_string", VLANEA_DBG_PMDB_BUF}};

std::string text_of(const hostos_sysdb_show_result &res, const text_field &f, const std::string &path) {
  std::vector<char> buf(res.length + 1);  // no text is longer than the record
  const long n = hostos_sysdb_ctl_bag_text(res.value, res.length, &interface_debug_dump_bag, f.name, buf.data(),
                                           buf.size());
  if (n < 0) fail("an interface dump does not decode with its bag", path);
  if (static_cast<size_t>(n) >= f.cap) fail("a text of the dump ran past its buffer", path);
  return std::string(buf.data(), static_cast<size_t>(n));
}

// The statistics bag's counters are the agent's own at the time of the answer (nothing runs in between).
void check_stats(const hostos_sysdb_show_result &res, const std::string &path) {
  static std::vector<hostos_sysdb_bag_field> fields(8192);  // every ring entry's fields and the counters
  const long n = hostos_sysdb_ctl_bag_decode(res.value, res.length, &interface_debug_stats_dump_bag, fields.data(),
                                             fields.size());
  if (n < 0) fail("the statistics dump does not decode with its bag", path);
  static vlanea_dbg_stats_rec want;
  dnx_ether_ea_stats_snapshot(&want);
  static const char *const kCounters[VLANEA_DBG_COUNTERS] = {
      "failed_l3intf_creates",     "failed_l3intf_updates",     "failed_l3intf_deletes",
      "successful_l3intf_creates", "successful_l3intf_updates", "successful_l3intf_deletes",
      "failed_l2port_updates",     "failed_l2port_creates",     "failed_l2port_deletes",
      "successful_l2port_updates", "successful_l2port_creates", "successful_l2port_deletes",
      "failed_l2intf_updates",     "failed_l2intf_creates",     "failed_l2intf_deletes",
      "successful_l2intf_updates", "successful_l2intf_creates", "successful_l2intf_deletes"};
  unsigned seen = 0;
  for (long i = 0; i < n && static_cast<size_t>(i) < fields.size(); i++) {
    if (strchr(fields[i].name, '.') != nullptr) continue;  // the rings' entries
    for (unsigned c = 0; c < VLANEA_DBG_COUNTERS; c++)
      if (strcmp(fields[i].name, kCounters[c]) == 0) {
        if (fields[i].value != want.counters[c]) fail("a counter of the statistics dump is not the agent's", path);
        seen++;
      }
  }
  if (seen != VLANEA_DBG_COUNTERS) fail("the statistics dump lacks counters", path);
}

uint64_t ask(const hostos_sysdb_show_req &req, uint32_t missing, void *evm, hostos_sysdb_show_result *res) {
  const uint64_t id = hostos_sysdb_ctl_show_missing(&req, missing);
  if (id == 0) fail("the database refused the request", req.path);
  hostos_evm_run_until_idle(evm);
  if (hostos_sysdb_ctl_show_result(id, res) != 0 || res->answered != 1) fail("a request was not answered", req.path);
  // An answer that failed carries nothing.
  if (res->rc != 0 && (res->value != nullptr || res->entries != 0)) fail("a failed answer carried data", req.path);
  return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // What the input made goes with it: the card's contexts, the manager, the stand-ins' records (the provider's
  // binding and registrations with the database's).
  struct ResetAfterInput {
    void *evm = nullptr;
    ~ResetAfterInput() {
      teardown();
      if (evm != nullptr) event_manager_destroy(evm);
      hostos_ctl_reset_all();
    }
  } reset_after_input;
  if (!fuzzsupport::use_private_root("vlanea_debug_show")) fail("no run directory", "");
  hostos_root_reset();
  hostos_ctl_reset_all();
  dnx_ether_ea_ltrace_init();
  if (!world()) fail("the card could not be made", "");
  void *evm = hostos_evm_new("vlanea_debug_show");
  if (evm == nullptr) fail("no event manager", "");
  reset_after_input.evm = evm;
  if (dnx_ether_ea_interface_debug_edm_init(evm) != 0) fail("the provider did not start", "");

  reader r{data, size};
  const int kind = r.next() % 3;
  const uint32_t flags = r.next();
  const uint16_t limit = static_cast<uint16_t>(r.next() | r.next() << 8);
  const uint32_t missing = r.next();
  const uint8_t faults = r.next();
  for (uint32_t k = (faults >> 3) & 3; k > 0; k--) add_punt(r);
  arm_fault(faults & 7);

  std::string rel, last;
  uint32_t asked = 0;
  const uint8_t how = r.next();
  if ((how & 1) != 0) {
    asked = kHandles[(how >> 1) % kNumHandles];
    char buf[48];
    snprintf(buf, sizeof buf, "interface_handle/0x%x", asked);
    rel = buf;
  } else {
    while (r.n > 0 && *r.p != '\n') rel += static_cast<char>(r.next());
    r.next();
    while (r.n > 0) last += static_cast<char>(r.next());
  }
  rel = rel.substr(0, rel.find('\0'));
  last = last.substr(0, last.find('\0'));
  const std::string path = kNode + rel;
  const hostos_sysdb_show_req req{kind, path.c_str(), flags, limit, last.empty() ? nullptr : last.c_str()};
  hostos_sysdb_show_result res{};
  ask(req, missing, evm, &res);

  if (kind == HOSTOS_SYSDB_SHOW_GET && res.rc == 0 && res.value != nullptr) {
    if (rel.rfind("interface_stats", 0) == 0) {
      check_stats(res, path);
    } else {
      std::string texts[6];
      for (size_t i = 0; i < 6; i++) texts[i] = text_of(res, kDumpTexts[i], path);
      if (asked != 0 && made(asked) && (missing & 1) == 0 && (faults & 7) == 0) {
        char own[32];
        snprintf(own, sizeof own, "IFH entry : %#x", asked);
        if (texts[4].empty()) fail("the dump of a made interface lacks its PIDB record", path);
        dpa_pm_ifh_rec rec{};
        if (hostos_portmapper_get(asked, &rec) == 0 && texts[5].find(own) == std::string::npos)
          fail("the dump of a made interface lacks its mapper entry", path);
      }
    }
  } else if (asked != 0 && kind == HOSTOS_SYSDB_SHOW_GET && (missing & 1) == 0 && (faults & 7) == 0) {
    fail("the dump of an interface was refused", path);
  }

  // Whatever came before, the provider still answers (a dump of a handle nothing knows: every text empty but the
  // mapper's line).
  hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_BAG_ENCODE, HOSTOS_CTL_ANY, 0, 0, 0);
  const std::string again_path = std::string(kNode) + "interface_handle/0x0badf00d";
  const hostos_sysdb_show_req again{HOSTOS_SYSDB_SHOW_GET, again_path.c_str(), 0, 0, nullptr};
  ask(again, 0, evm, &res);
  if (res.rc != 0 || res.value == nullptr) fail("the provider stopped answering", again_path);
  for (size_t i = 0; i < 6; i++) text_of(res, kDumpTexts[i], again_path);
  return 0;
}
