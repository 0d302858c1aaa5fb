// Ethernet execution-agent host stand-in, slot driver of the replay notification: the host announces the start
// and the end of its replay on its own thread.
#include <cerrno>

#include "hostos/common/c_entry.h"
#include "hostos/sim/ethea/ethea_ctl.h"

int hostos_ethea_replay_notif(eth_ea_plat_conn_h_type conn, uint32_t flags, uint32_t options, uint32_t *result) {
  return hostos::c_entry([&]() -> int {
    const eth_ea_plat_ops_type *ops = hostos_ethea_ops();
    if (ops == nullptr || ops == HOSTOS_ETHEA_OPS_UNSET || ops->replay_notif == nullptr || result == nullptr)
      return ENOENT;
    struct call {
      const eth_ea_plat_ops_type *ops;
      eth_ea_plat_conn_h_type conn;
      uint32_t flags, options;
      uint32_t *result;
    } c{ops, conn, flags, options, result};
    return hostos_ethea_on_host(
        [](void *p) {
          auto *k = static_cast<call *>(p);
          *k->result = k->ops->replay_notif(k->conn, k->flags, nullptr, k->options);
        },
        &c);
  });
}
