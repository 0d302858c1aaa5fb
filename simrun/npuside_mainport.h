// The NPU side's main ports and bundles: the card's bundles on the VLAN agent's host, and the main-port agent's
// host, a process of its own.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "hostos/ethea/ethea.h"
#include "hostos/sim/card/card_ctl.h"

namespace npuside {

// The card's bundles as the VLAN agent's host makes them: their member ports (L3 main interfaces), the bundles
// with their member lists, then the sub-interfaces on them; deleted the other way round.
class Bundles {
 public:
  // The card's bundle lines, and the sub-interface lines that name a bundle; false (said) when the card cannot
  // be read.
  bool read(const std::vector<hostos_card_subif> &lines);
  bool empty() const { return bundles_.empty(); }
  // The member ports, each once (slot, ctrl, port and port_speed set).
  std::vector<hostos_card_subif> member_ports() const;
  // Interface-manager rows, memberships and PIDB records, as the platform leaves them. 0 or the first error.
  int make_known() const;
  // False only when a slot itself failed; every refusal is said with the agent's code and text.
  bool create(eth_ea_plat_conn_h_type conn);
  void show() const;
  // 0, or 1 when a delete failed.
  int destroy(eth_ea_plat_conn_h_type conn);
  void forget() const;
  // " <name>" of the run's interface a store key names (the handle, or the handle in its upper word), else "".
  std::string name_of(unsigned long long key) const;

  struct Intf {
    uint32_t ifh = 0;
    std::string name;
    hostos_card_subif line{};  // a sub-interface's card line; of the others, the line number
    bool created = false;
    std::string detail;  // what a refusal says of it besides its card line
  };
  struct Bundle {
    Intf intf;
    hostos_card_bundle line{};
    uint16_t lag = 0;
    std::vector<uint32_t> members;  // handles
  };
  struct Sub {
    Intf intf;
    size_t bundle = 0;  // index into bundles_
  };

 private:
  bool create_members(eth_ea_plat_conn_h_type conn);
  bool create_bundles(eth_ea_plat_conn_h_type conn);
  bool create_subs(eth_ea_plat_conn_h_type conn);
  std::string member_names(const Bundle &b, bool joined) const;

  std::vector<Intf> ports_;
  std::vector<Bundle> bundles_;
  std::vector<Sub> subs_;
};

// The main-port agent's host: a process of its own, as on a router, forked before any thread starts. It creates
// the main ports the card's NPU lines name through the agent, shows what reached its store and deletes them when
// the NPU side stops.
class MainPortHost {
 public:
  // Forks the host for the ports of the lines (sub-interface parents) and the bundles' members. True in the
  // child, after its run, with its status; false in the parent.
  bool start(const std::vector<hostos_card_subif> &lines, const Bundles &bundles, const sigset_t &stop, int &status);
  // The parent's end: the host stopped and waited for; status, else the host's when status is 0.
  int finish(int status);

 private:
  pid_t pid_ = -1;
};

}  // namespace npuside
