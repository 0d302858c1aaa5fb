// OLP MAC event frames as the offload processor's interface delivers them: each frame goes to both parsers under
// the configuration its first byte chooses (header offset 32 to 37, native mode, an empty or a set PW in-LIF
// range, MAC event logging), in a buffer of exactly its length. A lookup table with one AC and one PW lets records
// reach the learn and age handlers and the core's event stand-in.
//
// Input: a configuration byte, then the frame.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/private_root.h"
#include "hostos/common/ctl.h"
#include "hostos/l2fib/l2fib.h"
#include "engine_mac_internal.h"

extern "C" {
uint32_t dnx_l2fib_mac_learn_olp_frame_parser(const uint8_t *frame, uint32_t len);
uint32_t dnx_l2fib_mac_learn_olp_frame_parser_j2(const uint8_t *frame, uint32_t len, int native);
uint32_t dnx_l2fib_mac_learning_distr_init(void *evm, uint32_t);
void dnx_l2fib_mac_learn_insert_entry(l2fib::dnx_l2fib_ac_ctx_type *, l2fib::dnx_l2fib_bport_ctx_type *, uint32_t);
void dnx_l2fib_mac_learn_insert_entry_pw(l2fib::dnx_l2fib_pw_ctx_type *, uint32_t);
}

namespace {

void check(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "l2_olp_frames_fuzz: check at line %d failed\n", line);
  std::abort();
}
#define CHECK(ok) check((ok), __LINE__)

l2fib::dnx_l2fib_ac_ctx_type g_ac{};
l2fib::dnx_l2fib_bport_ctx_type g_bp{};
l2fib::dnx_l2fib_pw_ctx_type g_pw{};

// The table outlives the inputs (as it outlives frames in the product); its entries are these two records.
void set_up_table() {
  static bool done = false;
  if (done) return;
  done = true;
  int evm_stand_in = 0;
  CHECK(dnx_l2fib_mac_learning_distr_init(&evm_stand_in, 1) == 0);
  g_ac.state = 2;
  g_ac.glif = 0x60123;
  g_ac.hw[0].lif = 0x1234;
  g_bp.lif = 0x1234;
  dnx_l2fib_mac_learn_insert_entry(&g_ac, &g_bp, 0);
  g_pw.xid = 0x42;
  dnx_l2fib_mac_learn_insert_entry_pw(&g_pw, 0x40010);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!fuzzsupport::use_private_root("l2_olp_frames_fuzz")) std::abort();
  if (size < 1 || size > 4096) return 0;
  hostos_ctl_reset_all();
  set_up_table();
  const uint8_t cfg = data[0];
  engine::mac::g_olp_offset = 32 + cfg % 6;
  const int native = (cfg >> 3) & 1;
  if ((cfg >> 4) & 1) {
    G_pw_lif_start = 0x40000;
    G_pw_lif_end = 0x40FFF;
  } else {
    G_pw_lif_start = 1;  // empty range
    G_pw_lif_end = 0;
  }
  mac_event_log_debugging = (cfg >> 5) & 1;
  // Exactly the frame's bytes on the heap: any read beyond them is caught.
  const size_t len = size - 1;
  std::vector<uint8_t> frame(data + 1, data + size);
  const uint8_t *p = len == 0 ? nullptr : frame.data();
  const uint32_t rc1 = dnx_l2fib_mac_learn_olp_frame_parser(p, static_cast<uint32_t>(len));
  const uint32_t rc2 = dnx_l2fib_mac_learn_olp_frame_parser_j2(p, static_cast<uint32_t>(len), native);
  CHECK(rc1 == 0 || rc1 == 22);
  CHECK(rc2 == 0 || rc2 == 22);
  // A frame that cannot hold the header and one byte more is refused, whatever it holds.
  const size_t need = engine::mac::g_olp_offset + 3u;
  CHECK((len < need) == (rc1 == 22));
  CHECK((len < need + (native != 0 ? 7 : 0)) == (rc2 == 22));
  return 0;
}
