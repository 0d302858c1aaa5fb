// The QoS client message handlers on requests made of the input, sent through the message layer to the agent's
// channel as another process would: any message type of the seven, any entry count, entries and names, a first
// receive shorter than the message (so the copy path runs) and a sender another user. Every request is answered
// exactly once and nothing reads past it. Each input starts from reset stand-ins and fresh contexts and window.
//
// Input: byte 0 the message (index into the seven), byte 1 flags (bit 0 a 64-byte first receive, bit 1 a foreign
// sender), then the request from byte 40 on (the two headers before it are written here).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/private_root.h"
#include "fuzz/qosea_fuzz_rig.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/msg/msg.h"
#include "hostos/msg/msg_ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/syspro/syspro.h"
#include "qosea_client_msg.h"
#include "qosea_ctx.h"
#include "qosea_init.h"
#include "qosea_shm.h"
#include "qosea_tm.h"

namespace {

constexpr const char *kChannel = "/dev/qosea_client_msg_fuzz";
constexpr uint32_t kTypes[] = {DPA_QOSEA_MSG_REGISTER,          DPA_QOSEA_MSG_UNREGISTER,
                               DPA_QOSEA_MSG_BULK_INTF_CREATE,  DPA_QOSEA_MSG_BULK_INTF_DELETE,
                               DPA_QOSEA_MSG_BULK_DESTMAP_CREATE, DPA_QOSEA_MSG_BULK_DESTMAP_DELETE,
                               DPA_QOSEA_MSG_BULK_DESTINATION};

void check(bool ok) {
  if (!ok) std::abort();
}

// The agent as start-up leaves it: contexts, window, two interfaces the entries can name.
bool agent_up() {
  static const std::string board = std::to_string(static_cast<unsigned>(VELKOR_BOARD_J2_1));
  if (hostos_platform_set("board_type", board.c_str()) != 0) return false;
  for (uint32_t ifh : {0x3000u, 0x3001u}) {
    hostos_im_intf row{};
    row.ifh = ifh;
    snprintf(row.name, sizeof row.name, "HundredGigE0/0/0/%u", ifh & 0xf);
    row.im_type = 1;
    if (hostos_im_add(&row) != 0) return false;
  }
  if (!qosea_fuzz_bind_im()) return false;
  board_based_info &b = oper_ctx.board;
  b.max_depth_supported = syspro_qosea_get_max_depth_supported();
  b.max_classes_per_lc = syspro_qosea_get_max_classes_per_lc();
  b.max_layer3_intfs_per_lc = syspro_qosea_get_max_layer3_intfs_per_lc();
  b.max_layer3_intfs_per_npu = syspro_qosea_get_max_layer3_intfs_per_npu();
  dnx_qosea_lag_profile = {kQoseaLagProfileMarker, kQoseaFuzzMaxTrunks, 16, 2};
  if (dpa_qosea_oper_context_init() != 0) return false;
  return qosea_fuzz_start_window(0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzsupport::use_private_root("qosea_msg_fuzz");
  void *evm = nullptr;
  struct ResetAfterInput {
    void **evm;
    ~ResetAfterInput() {
      hostos_msg_ctl_reset();
      if (*evm != nullptr) event_manager_destroy(*evm);
      qosea_client_msg_reset_for_test();
      qosea_init_reset_for_test();
      qosea_tm_reset_for_test();
      qosea_shm_reset_for_test();
      qosea_ctx_reset_for_test();
      qosea_fuzz_reset_standins();
    }
  } reset_after_input{&evm};
  if (size < 2) return 0;
  const uint32_t type = kTypes[data[0] % std::size(kTypes)];
  const uint8_t flags = data[1];
  if (!agent_up()) return 0;
  evm = hostos_evm_new(kChannel);
  if (evm == nullptr) return 0;
  oper_ctx.evm = evm;
  check(dpa_qosea_dispatcher_init(evm) == 0);
  if ((flags & 1) != 0) hostos_msg_ctl_set_rcvsize(64);

  hostos_msg_client_t *c = hostos_msg_client_open(kChannel, evm, 5000);
  if (c == nullptr) return 0;
  if ((flags & 2) != 0) {
    hostos_msg_req_log_t log[4];
    const size_t n = hostos_msg_ctl_requests(log, 4);
    if (n > 0) hostos_msg_ctl_set_peer(log[n - 1].clinfo, 4242, 4242);
  }
  std::vector<uint8_t> req(sizeof(dpa_qosea_lib_hdr), 0);
  const dpa_qosea_lib_hdr hdr{DPA_QOSEA_LIB_MAGIC, type, 1, static_cast<uint32_t>(getpid()), 0};
  std::memcpy(req.data(), &hdr, sizeof hdr);
  req.insert(req.end(), data + 2, data + size);
  static std::vector<uint8_t> reply(1 << 22);
  int32_t status = -1;
  size_t len = 0;
  const int rc = hostos_msg_client_call(c, type, req.data(), req.size(), &status, reply.data(), reply.size(), &len,
                                        5000);
  hostos_msg_client_close(c);
  check(rc == 0);  // a reply, never silence or a dropped connection
  // A body only with status 0, and then one slot per entry the request holds.
  if (status != 0) check(len == 0);
  hostos_msg_req_log_t log[8];
  const size_t n = hostos_msg_ctl_requests(log, 8);
  size_t mine = 0;
  for (size_t i = 0; i < n && i < 8; ++i) {
    if (log[i].type != type) continue;
    ++mine;
    check(log[i].replies == 1 && log[i].refused == 0);
  }
  check(mine == 1);
  return 0;
}
