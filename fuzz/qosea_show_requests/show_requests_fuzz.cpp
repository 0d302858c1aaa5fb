// Show requests from outside into the agent's three show providers: any kind, request flags, entry limit, keys
// left out, path below either bind point and continuation name, run through the database stand-in into providers
// started on an agent with TM ports, destination maps, PFC classes and watchdog entries. Every request must be
// answered with the reply's storage handed back (LSan finds a list, datalist or buffer left behind). Each input
// starts from reset stand-ins and fresh providers.
//
// Input: kind, flags, limit (2 bytes), missing-key mask, bind point (even: "/oper/dpa_qosea/<node>/", odd: the VOQ
// one), then the path below it up to a newline, then the continuation name (none when empty).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/qosea_fuzz_rig.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "qosea_ctx.h"
#include "qosea_edm.h"

namespace {

#define check(ok) qosea_fuzz_check((ok), "show_requests_fuzz", __LINE__)

constexpr uint32_t kPorts[] = {0x01000010, 0x01000020, 0x01000030};
const char *const kNames[] = {"HundredGigE0_0_0_0", "HundredGigE0_0_0_1", "HundredGigE0_0_0_2"};
constexpr uint32_t kBundle = 0x05000001;

void put32(uint32_t table, const void *key, size_t len, const char *field, uint32_t v) {
  check(hostos_npuobj_ctl_put(table, key, len, field, 0, &v, 4) == 0);
}

void seed() {
  const uint32_t tmport = hostos_npuobj_ctl_table_id("tmport"), destmap = hostos_npuobj_ctl_table_id("destmap");
  for (int i = 0; i < 3; ++i) {
    hostos_im_intf row{};
    row.ifh = kPorts[i];
    snprintf(row.name, sizeof row.name, "%s", kNames[i]);
    row.im_type = 1;
    row.npu = 1;
    check(hostos_im_add(&row) == 0);
    dpa_tmport_key k{};
    k.intf = kPorts[i];
    k.aggr_intf = i == 2 ? 0 : kBundle;
    put32(tmport, &k, sizeof k, "ifh", kPorts[i]);
    put32(tmport, &k, sizeof k, "aggr_intf", k.aggr_intf);
    put32(tmport, &k, sizeof k, "voq_base", 100 * (i + 1));
    const uint64_t dk = kPorts[i] | static_cast<uint64_t>(k.aggr_intf) << 32;
    put32(destmap, &dk, sizeof dk, "intf", kPorts[i]);
    put32(destmap, &dk, sizeof dk, "aggr_intf", k.aggr_intf);
    put32(DPA_TABLE_ID_PFC_WATCHDOG, &kPorts[i], 4, "intf", kPorts[i]);
    put32(DPA_TABLE_ID_PFC_WATCHDOG, &kPorts[i], 4, "pp_port", i);
    const uint32_t tc = static_cast<uint32_t>(i) + 3;
    put32(DPA_TABLE_ID_PFCTC, &tc, 4, "status", 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  struct ResetAfterInput {
    ~ResetAfterInput() {
      qosea_edm_reset_for_test();
      qosea_ctx_reset_for_test();
      hostos_ctl_reset_all();
    }
  } reset_after_input;
  qosea_fuzz_private_run_dir("qosea_show_requests_fuzz");
  hostos_ctl_reset_all();
  check(qosea_fuzz_bind_im());
  qosea_edm_reset_for_test();
  void *evm = hostos_evm_new("show_requests_fuzz");
  check(evm != nullptr);
  oper_ctx.evm = evm;
  seed();
  check(dpa_qosea_edm_init(&oper_ctx) == 0);
  hostos_evm_run_until_idle(evm);

  qosea_fuzz_reader r{data, size};
  const int kind = r.u8() % 3;
  const uint32_t flags = r.u8();
  const uint16_t limit = r.u16();
  const uint32_t missing = r.u8();
  const bool voq = (r.u8() & 1) != 0;
  std::string rel, last;
  while (r.pos < size && data[r.pos] != '\n') rel += static_cast<char>(r.u8());
  r.u8();
  while (r.pos < size) last += static_cast<char>(r.u8());
  rel = rel.substr(0, rel.find('\0'));
  last = last.substr(0, last.find('\0'));
  const std::string path = std::string(voq ? "/oper/dpa_qosea/voq/" : "/oper/dpa_qosea/") + "node0_0_CPU0/" + rel;
  hostos_sysdb_show_req req{kind, path.c_str(), flags, limit, last.empty() ? nullptr : last.c_str()};
  const uint64_t id = hostos_sysdb_ctl_show_missing(&req, missing);
  check(id != 0);
  hostos_evm_run_until_idle(evm);
  hostos_sysdb_show_result res{};
  check(hostos_sysdb_ctl_show_result(id, &res) == 0);
  check(res.answered == 1);
  // An answer that failed carries nothing.
  if (res.rc != 0) check(res.value == nullptr && res.entries == 0);
  return 0;
}
