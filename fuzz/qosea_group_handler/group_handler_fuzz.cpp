// What the VOQ group delivers to the agent, through its group handler: messages of any type word (the handler keeps
// the VOQ types and drops the rest; the membership type, whose deliveries carry the group layer's notification by
// address, is made as a notification) with any bytes from any sender, and membership notifications of any event with
// any nodes (a member joining or leaving, a node going down, the events that ask a replay), or none at all. The card
// knows the ports of nodes 2 to 4; afterwards the remote-interface tree must be whole, and each input starts from
// reset stand-ins and a fresh window.
//
// Input: a byte picking the platform (as the consumer target), a byte whose bit 7 asks a notification, then for a
// message its 32-bit type, the sender's node and the message's bytes; for a notification the event (an index of the
// known events, or any word), the member's node, the event's node and the node that went down.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "fuzz/qosea_distrib_rig.h"
#include "hostos/group/group.h"

namespace {

constexpr const char *kTarget = "qosea_group_handler_fuzz";

constexpr uint32_t kEvents[] = {GROUP_EV_NEW_MBR, GROUP_EV_DEL_MBR, GROUP_EV_NODE_DN, GROUP_EV_0x200, GROUP_EV_0x400,
                                GROUP_EV_0x4000,  GROUP_EV_0x8000,  GROUP_EV_0x10000};

// A node of the card's ports most of the time, any other now and then.
uint16_t node(qosea_fuzz_reader &in) {
  const uint8_t b = in.u8();
  return b < 0xF0 ? static_cast<uint16_t>(kQoseaDistribFirstNode + b % 3) : in.u16();
}

void notification(qosea_fuzz_reader &in) {
  auto n = std::make_unique<group_notification>();
  memset(n.get(), 0, sizeof *n);
  const uint8_t e = in.u8();
  n->event = e < 2 * std::size(kEvents) ? kEvents[e % std::size(kEvents)] : in.u32();
  n->member_node = node(in);
  n->node = node(in);
  n->down_node = node(in);
  group_notification *held = (e & 0x40) != 0 ? nullptr : n.get();  // a delivery that carries none
  dpa_qosea_distrib_gsp_msg_handler(&held, GROUP_MSG_MEMBERSHIP, sizeof held, oper_ctx.voq_group_id, 0, 0, 0);
}

void message(qosea_fuzz_reader &in, const uint8_t *data, size_t size) {
  const uint32_t type = in.u32();
  // Only the group layer sends the membership type, and what it sends is the address of its notification: such a
  // delivery is made as the notification path makes it, never from the input's bytes.
  if (type == GROUP_MSG_MEMBERSHIP) {
    notification(in);
    return;
  }
  const uint16_t sender = node(in);
  std::vector<uint8_t> msg(data + in.pos, data + size);  // exactly its size, so a read past it is caught
  dpa_qosea_distrib_gsp_msg_handler(msg.empty() ? nullptr : msg.data(), type, static_cast<uint32_t>(msg.size()),
                                    oper_ctx.voq_group_id, 0, 0, static_cast<uint32_t>(sender) << 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  struct ResetAfterInput {
    ~ResetAfterInput() { qosea_distrib_reset(); }
  } reset_after_input;
  qosea_fuzz_private_run_dir(kTarget);
  qosea_fuzz_reader in{data, size};
  qosea_distrib_start_card(kTarget, in.u8());
  if ((in.u8() & 0x80) != 0)
    notification(in);
  else
    message(in, data, size);
  qosea_distrib_tree_is_whole(kTarget);
  return 0;
}
