// Capability messages of the interface manager on arbitrary bytes: attribute records of any length and attribute
// count, member lists at any offset and of any count, any message type. The first byte picks the platform (dual
// policies), the rest is the message, copied to a buffer of exactly its size so a read past it is caught. Every
// message is consumed; decoded member lists are all given back; each input starts from reset stand-ins.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/qosea_fuzz_rig.h"
#include "hostos/common/ctl.h"
#include "hostos/im/im.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "qosea_ctx.h"
#include "qosea_im.h"
#include "qosea_nb_policy.h"

namespace {

constexpr uint32_t kBundle = 0x6000;
constexpr uint32_t kMember = 0x6100;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  struct ResetAfterInput {
    ~ResetAfterInput() {
      dpa_qosea_nb_calls_clear();
      qosea_ctx_reset_for_test();
      hostos_ctl_reset_all();
    }
  } reset_after_input;
  if (size == 0) return 0;
  hostos_syspro_set("qosea_get_is_dual_policy_supported", data[0] & 1);
  hostos_im_intf bundle{};
  bundle.ifh = kBundle;
  strcpy(bundle.name, "Bundle-Ether1");
  bundle.im_type = HOSTOS_IM_TYPE_BUNDLE;
  hostos_im_intf member{};
  member.ifh = kMember;
  strcpy(member.name, "HundredGigE0/0/0/1");
  member.im_type = 30;
  check(hostos_im_add(&bundle) == 0 && hostos_im_add(&member) == 0);
  check(qosea_fuzz_bind_im());

  std::vector<uint8_t> msg(data + 1, data + size);
  const uint8_t *p = msg.empty() ? data : msg.data();
  check(dpa_qosea_im_msg_handler(&oper_ctx, p, static_cast<uint32_t>(msg.size())) == IMC_NOTIF_CONSUMED);
  check(hostos_im_vimi_lists_held() == 0);
  return 0;
}
