// Answers that complete a module's inventory entry (the FRU registration answer) and the FPD data requests and
// answers of the inventory service.
#include <stdlib.h>

#include "hostos/clock/clock.h"
#include "hostos/cpmi/cpmi.h"
#include "optics_inv.h"
#include "optics_neighbour_inv.h"

namespace {

#define INV_TRACE(...) optics_trace(OPTICS_TRACE_INV, __VA_ARGS__)
#define INV_ERR(...) optics_trace(OPTICS_TRACE_INV_ERR, __VA_ARGS__)

constexpr uint64_t kFruRetryMs = 1000;

// Bit 0 is masked off, so a state that differs from OPTICS_STATE_PRESENT only by having bit 0 set
// counts as present too. This relies on that constant being even.
bool module_present(const optics_ctx &p) { return (p.state & ~1u) == OPTICS_STATE_PRESENT; }

}  // namespace

extern "C" {

// Takes ownership of key and frees it on every path, so it must come from malloc and not be used
// by the sender afterwards. An accepted answer completes the port's parameters; a refused one
// registers the FRU again.
void optics_inv_cpmi_resp_register_fru_type_cb(void * /*handle*/, const cpmi_answer *ans, uint32_t flags, int rc,
                                               void *key) {
  if (key == nullptr) {
    INV_ERR("Port ctx is null,exiting\n");
    return;
  }
  const auto *k = static_cast<const optics_inv_key *>(key);
  optics_ctx *p = optics_inv_port_of_key(k);
  if (p == nullptr) {
    INV_ERR("Inv cpmi fru type resp invalid port %d\n", (int)k->port);
    free(key);
    return;
  }
  // A missing answer reads as ack 0 and so takes the retry path even when rc is 0.
  const uint32_t ack = ans == nullptr ? 0 : ans->ack;
  if (rc == 0 && (ack == 1 || ack == 3)) {
    INV_TRACE("Inv cpmi fru type resp reg pass, flags  0x%x, ret code 0x%x, ack %d, Ctrl:%d, Port:%d\n", flags,
              (unsigned)rc, (int)ack, (int)k->ctrl, (int)k->port);
    // The module may have gone between the request and its answer; the port is then left as it is.
    if (!module_present(*p)) {
      INV_TRACE("Inv cpmi port %d not present \n", (int)k->port);
    } else {
      p->eid_breakout_type = p->bo_type;
      set_port_params(k->ctrl, k->port, p);
    }
  } else {
    INV_ERR("Inv cpmi fru type resp reg err cb, flags 0x%x, ret code 0x%x ack %d, Ctrl:%d, Port:%d\n", flags,
            (unsigned)rc, (int)ack, (int)k->ctrl, (int)k->port);
    // Blocks the calling thread for a second. The old entity ids are released before the new
    // registration, and its answer can lead to another round.
    hostos_sleep_ms(kFruRetryMs);
    optics_inv_release_module_eids(p);
    optics_inv_register_fru(k->ctrl, p);
  }
  free(key);
}

// FPD devices are held by the FPD code; a request for an entity no device has gets no answer.
void optics_inv_cpmi_get_fpga_data_cb(void * /*handle*/, const morl_eid *eid, uint32_t request_id) {
  if (eid == nullptr) {
    INV_ERR("%s(): NULL message", "optics_inv_cpmi_get_fpga_data_cb");
    return;
  }
  INV_ERR("%s(): Failed to get FPD data for %s (EDI = %s)", "optics_inv_cpmi_get_fpga_data_cb",
          optics_get_driver_ctx()->node_name, inv_util_dump_morl_eid_to_string(eid));
  (void)request_id;
}

// Only traces the outcome; no device state changes here. A failed call is reported first, then a
// missing answer or any ack other than 1.
void optics_inv_cpmi_resp_report_fpga_data_cb(void * /*handle*/, const cpmi_answer *ans, uint32_t, int rc, void *) {
  if (rc != 0) {
    INV_ERR("CPMI report_fpga_data_cb response CAPI returned failure (rc = 0x%x\n)", (unsigned)rc);
    return;
  }
  const char *eid = ans != nullptr && ans->eid != nullptr ? inv_util_dump_morl_eid_to_string(ans->eid) : "";
  const char *node = optics_get_driver_ctx()->node_name;
  // A missing answer is shown as code -1, which keeps it apart from an answer that carries a
  // failure code.
  if (ans == nullptr || ans->ack != 1) {
    INV_ERR("CPMI report_fpga_data_cb response ack with failure code %d for %s's EID %s\n",
            ans == nullptr ? -1 : (int)ans->ack, node, eid);
    return;
  }
  INV_ERR("%s(): Cannot find FPD data for %s's EID %s\n", "optics_inv_cpmi_resp_report_fpga_data_cb", node, eid);
}

}  // extern "C"
