/*
 * Connects the driver library to a test event manager and sets up the card state that the coherent
 * tests start from. The callbacks registered in SetUp stand where the core would: a request
 * travels through the library to the interface manager, encode_reply encodes the reply to a
 * create, and run() dispatches events until the completion reaches create_done, delete_done or
 * update_done. The card has to be built before a port is wired, and a port wired before its
 * CoherentDSP controller is created.
 */
#include "coh_fixture.h"

#include "hostos/ctrace/ctrace.h"
#include "hostos/platform/platform.h"
#include "optics_coh_internal.h"
#include "optics_coh_records.h"
#include "optics_events.h"
#include "vexl_envelope.h"

namespace cohtest {

namespace {

uint64_t encode_reply(uint32_t handle, uint32_t second, uint8_t has_second, uint8_t *buf, uint64_t cap) {
  vexl_icpe_ext_intf_create_reply_data r{};
  vexl_icpe_ext_intf_create_reply_data_set_ifh(&r, handle);
  if (has_second) vexl_icpe_ext_intf_create_reply_data_set_ifspeed(&r, second);
  return vexl_icpe_ext_intf_create_reply_data_encode_ext(&r, buf, cap, nullptr, nullptr, 0);
}

// The core's completions, as far as CoherentDSP controllers go: the rest of a completion is released.
void create_done(optics_driver_controller_create_type *r) {
  // Type 186 is handed over whole and released by the coherent code, so r must not be touched
  // after that call. For other types the arrays inside the entries are freed before the array that
  // holds them.
  if (r->intf_type == 186) {
    optics_driver_coh_dsp_controller_create_done(r);
    return;
  }
  for (int i = 0; i < r->bulk_count; i++) {
    free(r->intf_attr_array[i].subport_array);
    free(r->intf_attr_array[i].subport_ifh_array);
    free(r->intf_attr_array[i].subport_ifspeed_array);
    free(r->intf_attr_array[i].subif_in_im_array);
  }
  free(r->intf_attr_array);
  free(r->contr_array);
  free(r->breakout_array);
  free(r);
}

void delete_done(optics_driver_controller_delete_type *r) {
  // Unlike the create completion, this one leaves the request with its caller, so both kinds are
  // freed below.
  if (r->intf_type == 186) optics_coh_dsp_delete_done(r);
  optics_free_delete_req(r);
}

void update_done(optics_driver_controller_update_type *r) { optics_free_update_req(r); }

}  // namespace

void CohTest::SetUp() {
  PortTest::SetUp();
  ASSERT_EQ(0, ctrace_open_internal(&ctx_->trace[OPTICS_TRACE_ALARMS_PM], "optics_alarms_pm", 65536, 0xb02,
                                    "optics_driver_ctrace_dir", optest::kTraceFmt, 0));
  hostos_im_set_create_reply_encoder(encode_reply);
  evm_ = event_manager_create(0, "/dev/optics_driver_0", 0, nullptr);
  ASSERT_NE(nullptr, evm_);
  cbs_.create_done = create_done;
  cbs_.delete_done = delete_done;
  cbs_.update_done = update_done;
  ASSERT_EQ(0, optics_driver_lib_init(evm_, &cbs_, 0, 0, 0));
  run();
  ctx_->ha_role = OPTICS_HA_ROLE_ACTIVE;
}

void CohTest::TearDown() {
  // The card threads a case started end before their managers go.
  for (optics_card_ctx &c : ctx_->card)
    for (void **evm : {&c.ptah_evm, &c.pm_evm}) optest::end_card_manager(*evm);
  optics_driver_lib_uninit();
  // Whatever the uninit left queued is dispatched while the event manager still exists.
  run();
  hostos_ctl_reset_all();
  event_manager_destroy(evm_);
  PortTest::TearDown();
}

void CohTest::build_coh(const std::string &modules, uint32_t type, const std::string &extra) {
  build(porttest::small_card(" coherent=1", " speed=400000000",
                             "module 0 " + modules + " type=" + std::to_string(type) + " speed=400000000\n" + extra));
  card()->nodeid = nodeid_create(0, porttest::kSlot, 0);
  // Only controller 0 is wired; a test that adds another through extra lines calls wire() itself.
  for (uint32_t p = 0; p < 4; p++)
    if (port(0, p)->state == OPTICS_STATE_PRESENT) wire(0, p, type);
}

void CohTest::wire(uint32_t ctrl, uint32_t p, uint32_t type) {
  optics_ctx *o = port(ctrl, p);
  o->state = OPTICS_STATE_PRESENT;
  o->optics_type = type;
  o->speed = 400 * G;
  // Controller 1, port 0 gets 0x50100, so handles stay distinct while a controller has at most
  // 0x100 ports.
  o->ifhandles[0] = kOptIfh + 0x100 * ctrl + p;
  o->ifh_count = 1;
  o->coh_cfg->ctrl_info.ifhandle = o->ifhandles[0];
  o->coh_cfg->ctrl_info.intf_type = 122;
  o->restart_rec->power_budget_granted = 1;
  o->controller->present = 1;
  im_row(o->ifhandles[0], "Optics0_3_" + std::to_string(ctrl) + "_" + std::to_string(p), 122);
}

void CohTest::im_row(uint32_t ifh, const std::string &name, uint16_t type) {
  hostos_im_intf row{};
  row.ifh = ifh;
  snprintf(row.name, sizeof row.name, "%s", name.c_str());
  row.im_type = type;
  ASSERT_EQ(0, hostos_im_add(&row));
}

void CohTest::create_dsp(optics_ctx *p) {
  ASSERT_EQ(0, optics_coh_dsp_controller_create(p, p->controller->idx));
  run();
  // A failed ASSERT leaves this helper but not the calling test, which runs on.
  ASSERT_NE(0u, p->dsp_cfg->dsp_ifhandle);
}

std::string CohTest::sends() {
  std::string out;
  for (size_t i = 0; i < hostos_im_sends(); i++) {
    hostos_im_send s{};
    hostos_im_send_get(i, &s);
    // Each send adds one letter however many entries it carries: a bulk create of two ports is a
    // single C.
    if (s.count == 0) continue;
    out += s.attr == IMCA_ATTR_CREATE ? 'C' : s.attr == IMCA_ATTR_DELETE ? 'D' : s.attr == IMCA_ATTR_UPDATE ? 'U' : '?';
  }
  return out;
}

}  // namespace cohtest
