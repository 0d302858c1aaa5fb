// Notifications of the interface manager on arbitrary bytes, for the capability handler and the PIC handler:
// attribute records of any length and attribute count, member lists and PIC values at any offset with any count of
// members or PICs, any message type. The first byte picks the handler (bit 1: PIC) and the platform (bit 0: dual
// policies, bit 2: centralized, bit 3: partner card in slot 5); the rest is the message, copied to a buffer of
// exactly its size so a read past it is caught. Every message is consumed; decoded member lists are all given back;
// each input starts from reset stand-ins and fresh contexts, window and TM caches.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/qosea_fuzz_rig.h"
#include "hostos/common/ctl.h"
#include "hostos/im/im.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos/syspro/syspro.h"
#include "portcodes/portcodes.h"
#include "qosea_ctx.h"
#include "qosea_im.h"
#include "qosea_init.h"
#include "qosea_shm.h"
#include "qosea_tm.h"

namespace {

constexpr uint32_t kBundle = 0x6000;
constexpr uint32_t kMember = 0x6100;
constexpr uint32_t kRemote = 0x7000;

void check(bool ok) {
  if (!ok) std::abort();
}

bool add_row(uint32_t ifh, const char *name, uint16_t type, uint32_t parent = 0) {
  hostos_im_intf r{};
  r.ifh = ifh;
  strncpy(r.name, name, sizeof r.name - 1);
  r.im_type = type;
  r.parent = parent;
  return hostos_im_add(&r) == 0;
}

// The member arrays (capability and member batches alike: an entry of replication type 1 carries one), policy
// references and init-data records are the interface manager's own memory, which input bytes cannot name. Their
// pointer words are cleared in every entry of every message, whatever its type says, wherever the word falls inside
// the message (the qosea_ul_notify target walks real member arrays, the capability suites real init data).
void clear_pointer_words(std::vector<uint8_t> &msg) {
  constexpr size_t kWords[] = {104, 112, 224};
  for (size_t at = 0; at < msg.size();) {
    for (size_t w : kWords)
      if (msg.size() - at >= w + sizeof(void *)) memset(msg.data() + at + w, 0, sizeof(void *));
    uint32_t len = 0;
    if (msg.size() - at < sizeof len) break;
    memcpy(&len, msg.data() + at, sizeof len);
    if (len == 0 || len > msg.size() - at) break;
    at += len;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Its own run directory and board, so that nothing another program left in the shared one decides the card.
  qosea_fuzz_private_run_dir("qosea_im_notify_fuzz");
  struct ResetAfterInput {
    ~ResetAfterInput() {
      qosea_fuzz_reset_agent();
    }
  } reset_after_input;
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  hostos_syspro_set("qosea_get_is_dual_policy_supported", mode & 1);
  hostos_syspro_set("config_get_is_platform_centralized", (mode >> 2) & 1);
  hostos_platform_set("partner_slot", (mode & 8) != 0 ? "5" : "-1");
  static const std::string board = std::to_string(static_cast<unsigned>(VELKOR_BOARD_J2_1));
  check(hostos_platform_set("board_type", board.c_str()) == 0);
  check(add_row(kBundle, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE) && add_row(kMember, "HundredGigE0/0/0/1", 30) &&
        add_row(kRemote, "HundredGigE0/3/0/0", 30) && add_row(kRemote + 1, "HundredGigE0/3/0/0.1", 25, kRemote));
  check(qosea_fuzz_bind_im());
  dpa_qosea_board_based_info_get(&oper_ctx.board);
  dnx_qosea_lag_profile = {kQoseaLagProfileMarker, kQoseaFuzzMaxTrunks, 16, 2};
  check(dpa_qosea_oper_context_init() == 0);
  check(qosea_fuzz_start_window(mode & 0x0d) == 0);

  std::vector<uint8_t> msg(data + 1, data + size);
  clear_pointer_words(msg);
  const uint8_t *p = msg.empty() ? data : msg.data();
  const auto len = static_cast<uint32_t>(msg.size());
  if ((mode & 2) != 0)
    check(dpa_qosea_im_pic_handler(&oper_ctx, p, len) == 0);
  else
    check(dpa_qosea_im_msg_handler(&oper_ctx, p, len) == IMC_NOTIF_CONSUMED);
  check(hostos_im_vimi_lists_held() == 0);
  return 0;
}
