// The port-mapper producer.
#pragma once

#include <cstdint>
#include <vector>

// Exported (libvlanea.map); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {
extern uint64_t pon_done_npu_mask;  // NPUs whose bring-up is done (0: all) for the resend
}  // extern "C"
#pragma GCC visibility pop

// Port-mapper producer: one record per interface of the batch, all in one message to dest (0xffff: every
// consumer). The out bundle list gets each distinct bundle of the physical ports given; the member list is read
// for operations 5-7 only. Always 0.
uint32_t dnx_vlan_ea_pm_producer_send(uint16_t dest, uint8_t oper, const uint32_t *ifhs, uint32_t count,
                                      uint32_t *bundles, uint32_t *bundle_count, const uint32_t *members,
                                      uint32_t member_count);
void dnx_vlan_ea_pm_producer_send_specific_npus(uint16_t dest);
void dnx_vlan_ea_replicate_subifs(const uint32_t *ifhs, uint32_t count, uint16_t dest);
// Every sub-interface of a parent into out (hint: the expected count). 0 or the PIDB's code.
int dnx_ether_ea_list_sub_ints(uint32_t parent, uint32_t hint, std::vector<uint32_t> &out);
// Forgets what the producer keeps for the process (the SPA mode read from the NPU).
void dnx_vlan_ea_pm_forget(void);
