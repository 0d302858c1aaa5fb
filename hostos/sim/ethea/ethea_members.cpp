// Ethernet execution-agent host stand-in, slot drivers of member add and delete: the host's thirteen arguments,
// its PIC list output and its release of the array the plug-in allocated in it.
#include <cerrno>
#include <cstdlib>

#include "hostos/common/c_entry.h"
#include "hostos/sim/ethea/ethea_ctl.h"

namespace {

struct member_job {
  hostos_ethea_member_args *a;
  bool add;
  uint32_t rc;
};

void run_member(void *p) {
  auto *j = static_cast<member_job *>(p);
  const eth_ea_plat_ops_type *ops = hostos_ethea_ops();
  eth_ea_member_fn fn = nullptr;
  if (ops != nullptr && ops != HOSTOS_ETHEA_OPS_UNSET) fn = j->add ? ops->add_member : ops->delete_member;
  if (fn == nullptr) {
    j->rc = ENOENT;
    return;
  }
  hostos_ethea_member_args &a = *j->a;
  eth_ea_pic_list_type pics{0, nullptr};
  j->rc = fn(a.conn, a.intf_type, a.batch_size, a.status_array, a.status_ok_count, a.handle_array, a.idb_ptr_array,
             a.affected_ul_mbrs, a.new_ul_mbrs, a.affected_base_ul_mbrs, a.new_base_ul_mbrs, a.unused12,
             a.no_pic_list != 0 ? nullptr : &pics);
  a.pic_count = pics.pics != nullptr ? pics.count : 0;
  for (uint32_t k = 0; pics.pics != nullptr && k < pics.count && k < a.pic_cap && a.pics != nullptr; k++)
    a.pics[k] = pics.pics[k];
  std::free(pics.pics);
}

uint32_t drive(hostos_ethea_member_args *args, bool add) {
  if (args == nullptr) return EINVAL;
  member_job j{args, add, 0};
  if (hostos_ethea_on_host(run_member, &j) != 0) return EIO;
  return j.rc;
}

}  // namespace

extern "C" {

uint32_t hostos_ethea_member_add(hostos_ethea_member_args *args) {
  return hostos::c_entry_or<uint32_t>(ENOMEM, EFAULT, [&] { return drive(args, true); });
}

uint32_t hostos_ethea_member_delete(hostos_ethea_member_args *args) {
  return hostos::c_entry_or<uint32_t>(ENOMEM, EFAULT, [&] { return drive(args, false); });
}

}  // extern "C"
