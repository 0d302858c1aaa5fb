// The NPU side of `make run`: the VLAN agent loaded and driven as its host does, on the card's sub-interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/ethea/ethea_ctl.h"

namespace npuside {

// Runs until SIGINT or SIGTERM; 0 after a clean stop with the store as it was found, 1 on a failure, 2 for a
// mistake on the command line.
int run(int argc, char **argv);

// Shared by the hosts of npuside's files.
// One line of output, "npu: " first.
void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The interface manager's name of a line's port (only slot, ctrl, port and port_speed are read).
std::string port_name(const hostos_card_subif &s);
// "dot1q 100", "dot1ad 400 second-dot1q 40": a sub-interface line's tags.
std::string tag_text(const hostos_card_subif &s);
// The host's record of an L2 sub-interface of type over parent with the line's tags.
hostos::ethea::policy_desc subif_record(uint32_t type, uint32_t parent, const hostos_card_subif &line);
// The store's changes since snap, grouped by table: how many, and the first few by key with name(key) after each
// ("" for none). Returns how many changed objects there are.
size_t show_store(int snap, const std::function<std::string(const std::string &key)> &name);
// The same, leaving out the changes in skip ("+ <table> <key>" lines, as store_changes gives them).
size_t show_store(int snap, const std::function<std::string(const std::string &key)> &name,
                  const std::set<std::string> &skip);
// The store's changes since snap, one "+|-|~ <table> <key>" line each.
std::set<std::string> store_changes(int snap);
// The first outer and inner VLAN ids the l2intf of ifh matches in the store; false when it has none.
bool l2intf_vlans(uint32_t ifh, uint16_t &outer, uint16_t &inner);
// Makes a port of unit 0 known as the platform leaves it before the host creates it: its interface-manager row
// (name, local port, PIC) and its PIDB record. 0, or the first stand-in error.
int make_port_known(uint32_t ifh, const std::string &name, uint32_t port);

}  // namespace npuside
