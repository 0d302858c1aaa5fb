// Encoding shared by the EA-message builder and the table's attribute-change notifications.
#ifndef HOSTOS_SIM_IM_IM_EA_ENC_H
#define HOSTOS_SIM_IM_IM_EA_ENC_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "hostos/sim/im/im_ctl.h"

namespace hostos_im_ea_enc {

// A type-20 message: the 16-byte header, then one record per entry of recs.
std::vector<uint8_t> attrs(const hostos_im_ea_attr_rec *recs, uint32_t n);

// Whether a type-20 message carries attribute 60 in its first record (it then goes to the PIC channel).
bool carries_pic(const uint8_t *msg, size_t len);

// A message as one receiver gets it: its bytes, and copies of the records its entries point to (the bytes point
// at these copies), owned until the receiver's handler has returned.
struct deep_copy {
  std::vector<uint8_t> bytes;
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
};

// Delivers to the registrations of one channel kind (with a message class when kind is 4) a copy each, made by
// copy; under the stand-in's own lock. Defined with the table.
size_t deliver(uint32_t kind, const std::function<deep_copy()> &copy);

// The common part of a DPC reply: counts the call, answers an injected failure or IMC_ERR_NOT_BOUND, else 0 with
// the connection's id. Defined with the table.
int32_t dpc_gate(imc_conn *conn, int *connid);

}  // namespace hostos_im_ea_enc

#endif
