// CoherentDSP controllers: create requests and their completion through the interface manager, the invalid
// entries of a completion, deletes, insertion swaps, debug requests and the CoherentDSP capability defaults.
#include <cstdlib>

#include "coh_fixture.h"
#include "hostos/platform/platform.h"
#include "optics_coh_records.h"
#include "optics_queue.h"

namespace cohtest {
namespace {

using Dsp = CohTest;

// The wrapper bandwidth follows bo_type while the payload stays at 400000000: bo_type 7 gives
// 200000000, 11 gives 100000000, 12 gives 300000000, and the other values tried, 0 among them,
// give the full 400000000.
TEST_F(Dsp, CreateEntryCarriesThePortAndTheWrapperBandwidthOfItsBreakout) {
  build_coh();
  struct Case {
    uint32_t bo, wrapper;
  } cases[] = {{7, 200000000}, {11, 100000000}, {12, 300000000}, {8, 400000000},
               {9, 400000000}, {10, 400000000}, {0, 400000000},  {13, 400000000}};
  // One port serves every row, as the fill reads bo_type anew each time; each row gets a fresh
  // request so that no value of the row before can satisfy a check.
  optics_ctx *p = port(0, 2);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bo);
    p->bo_type = c.bo;
    optics_driver_controller_create_type *req = optics_create_req_alloc(1, 0);
    ASSERT_NE(nullptr, req);
    optics_coh_dsp_fill_create_req(0, p, 0, req);
    EXPECT_EQ(c.wrapper, req->wrapper_bw);
    EXPECT_EQ(400000000u, req->payload_bw);
    EXPECT_EQ(186u, req->intf_type);
    EXPECT_EQ(1u, req->op_type);
    const optics_driver_intf_attr_type &e = req->intf_attr_array[0];
    EXPECT_EQ(porttest::kSlot, e.slot);
    EXPECT_EQ(0u, e.instance);
    EXPECT_EQ(2u, e.port);
    EXPECT_EQ(400 * (int32_t)G, e.speed);
    // The parent is the Optics handle that wire() gave the port, 0x50000 + 2 = 0x50002, the value
    // the trace below prints as well.
    EXPECT_EQ(kOptIfh + 2, e.parent_ifh);
    // The state moves to CREATE_REQ at the fill, before anything is sent, so a caller that fills
    // an entry and then drops the request leaves the port in that state.
    EXPECT_EQ(uint32_t{OPTICS_DSP_CREATE_REQ}, p->dsp_cfg->create_del_state);
    optics_create_req_free(req);
  }
  optics_coh_dsp_fill_create_req(0, p, 0, nullptr);  // no request: only traced
  EXPECT_TRUE(optest::has_trace_line(
      "optics_err", "Cant create DSP Controller create req forcntrl 0, fport 2, parent-ifh 0x50002, index 0 "));
}

// Two ports share one request; the third argument of the fill is the entry's index and must stay
// below the count given to the allocation, here 2. The results checked in the loop arise during
// run(), when the reply is dispatched and the completion records the handles.
TEST_F(Dsp, BulkCreateCompletesWithHandlesUpdateAndBothLayersPorts) {
  build_coh("0-1");
  optics_driver_controller_create_type *req = optics_create_req_alloc(2, 0);
  ASSERT_NE(nullptr, req);
  optics_coh_dsp_fill_create_req(0, port(0, 0), 0, req);
  optics_coh_dsp_fill_create_req(0, port(0, 1), 1, req);
  req->resync_end_send = 0;
  optics_coh_dsp_send_create_req(req);
  optics_create_req_free(req);  // the library works on its own copy
  run();
  EXPECT_EQ("CU", sends()) << "one create of both entries, then one update";
  for (uint32_t p = 0; p < 2; p++) {
    SCOPED_TRACE(p);
    optics_ctx *o = port(0, p);
    const uint32_t dsp = o->dsp_cfg->dsp_ifhandle;
    ASSERT_NE(0u, dsp);
    hostos_im_intf row{};
    ASSERT_EQ(0, hostos_im_get(dsp, &row));
    EXPECT_EQ(186, row.im_type);
    // The recorded name has 0 in the slot position, CoherentDSP0_0_0_1 for port 1, while the alarm
    // port below is named with slot 3, CoherentDSP0_3_0_1. Code that looks up a port by name must
    // not mix the two forms.
    EXPECT_EQ("CoherentDSP0_0_0_" + std::to_string(p), std::string(o->dsp_cfg->name));
    EXPECT_EQ(186u, o->dsp_cfg->intf_type);
    EXPECT_EQ(uint32_t{OPTICS_DSP_CREATED}, o->dsp_cfg->create_del_state);
    EXPECT_EQ(1u, sd(o).dsp_pm_enable);
    EXPECT_EQ(0u, o->coh_cfg->port_oper_inprogress);
    // PM and alarm ports of both layers, with the real rack and slot in their names.
    hostos_ptah_port ap{};
    ASSERT_EQ(0, hostos_ptah_port_get(dsp, &ap));
    EXPECT_EQ(186u, ap.intf_type);
    EXPECT_EQ("CoherentDSP0_3_0_" + std::to_string(p), std::string(ap.name));
    ASSERT_EQ(0, hostos_ptah_port_get(kOptIfh + p, &ap));
    EXPECT_EQ("Optics0_3_0_" + std::to_string(p), std::string(ap.name));
    hostos_pm_port pm{};
    ASSERT_EQ(0, hostos_pm_port_get(dsp, &pm));
    EXPECT_EQ(186, pm.intf_type);
    ASSERT_EQ(0, hostos_pm_port_get(kOptIfh + p, &pm));
    EXPECT_TRUE(o->coh_cfg->opt_pm_port_created && o->coh_cfg->opt_ptah_port_created &&
                o->dsp_cfg->dsp_pm_port_created && o->dsp_cfg->dsp_ptah_port_created);
  }
  // The request was not marked as a resync, so its completion must leave the alarm library's
  // resync count alone.
  EXPECT_EQ(0u, hostos_ptah_resyncs());
}

// A reply for a resync declares the alarm library's resync complete; one without handles sends the empty update
// that the library refuses.
TEST_F(Dsp, CompletionOfAResyncAndCompletionWithoutHandles) {
  build_coh("0-1");
  optics_driver_controller_create_type *req = optics_create_req_alloc(2, 0);
  optics_coh_dsp_fill_create_req(0, port(0, 0), 0, req);
  optics_coh_dsp_fill_create_req(0, port(0, 1), 1, req);
  // The request goes straight to the completion without passing through the library, so neither
  // entry has a handle yet.
  req->is_resync = 1;
  optics_driver_coh_dsp_controller_create_done(req);  // consumed
  EXPECT_EQ(1u, hostos_ptah_resyncs());
  EXPECT_TRUE(optest::has_trace_line("optics_err", "ifhandle NULL for port 1"));
  // 0x16 is 22, EINVAL: the update is refused before it reaches the interface manager, which is
  // why the list of sends stays empty.
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Optics controller update failed, err 0x16"));
  EXPECT_EQ(uint32_t{OPTICS_DSP_CREATE_REQ}, port(0, 1)->dsp_cfg->create_del_state) << "no handle: state stays 1";
  EXPECT_EQ("", sends());
}

// An entry the card has no port for is skipped; a handle it carries is deleted again at the interface manager.
TEST_F(Dsp, InvalidEntryInTheMiddleIsSkippedAndItsHandleDeleted) {
  build_coh("0-1");
  optics_driver_controller_create_type *req = optics_create_req_alloc(3, 0);
  // The bad entry, instance 20, sits between two good ones: a loop that stopped there would lose
  // 0x7002, and one that merely skipped it would leave 0x7001 behind.
  const struct {
    uint8_t instance, port;
    uint32_t ifh;
  } entries[] = {{0, 0, 0x7000}, {20, 0, 0x7001}, {0, 1, 0x7002}};
  for (int i = 0; i < 3; i++) {
    optics_driver_intf_attr_type &e = req->intf_attr_array[i];
    e.slot = porttest::kSlot;
    e.instance = entries[i].instance;
    e.port = entries[i].port;
    e.ifh = entries[i].ifh;
    e.subport_count = 1;
    e.subport_array = static_cast<uint8_t *>(calloc(1, 1));  // released with the completion (leak-checked)
    // All three handles get a row first; without one for 0x7001 its failed lookup at the end would
    // not show that a delete took place.
    im_row(entries[i].ifh, "CoherentDSP0_3_" + std::to_string(i), 186);
  }
  optics_driver_coh_dsp_controller_create_done(req);
  run();
  EXPECT_EQ(0x7000u, port(0, 0)->dsp_cfg->dsp_ifhandle);
  EXPECT_EQ(0x7002u, port(0, 1)->dsp_cfg->dsp_ifhandle);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Invalid contrller_num/opticsi_num 20/0 in cntroller create cb fn"));
  EXPECT_EQ("DU", sends()) << "the orphan's delete, then the update of the two placed handles";
  hostos_im_intf row{};
  EXPECT_NE(0, hostos_im_get(0x7001, &row)) << "the orphan is deleted at the interface manager";
  EXPECT_EQ(0, hostos_im_get(0x7000, &row));
  EXPECT_EQ(0, hostos_im_get(0x7002, &row));
}

// Without a translation operation the request's instance is the controller: controller 1's port gets the handle.
TEST_F(Dsp, CompletionWithoutTranslationRecordsTheHandleOnTheInstancesController) {
  // The operation is taken away before the card is built, so the instance in the request stands
  // for the controller index throughout.
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_CTRL_OP, OPTICS_CTRL_OP_TRANSLATE_SLOT_PORT, -1, -1));
  // The module sits on controller 1 and build_coh wires controller 0 only, so the node id and the
  // wiring are done by hand here.
  build(porttest::small_card(" coherent=1", " speed=400000000",
                             "ctrl 1 start=0 ports=2\nport 1 0-1 speed=400000000\nmodule 1 0 type=208\n"));
  ASSERT_GE(card()->num_controllers, 2);
  card()->nodeid = nodeid_create(0, porttest::kSlot, 0);
  wire(1, 0);
  optics_driver_controller_create_type *req = optics_create_req_alloc(1, 1);
  optics_coh_dsp_fill_create_req(1, port(1, 0), 0, req);
  EXPECT_EQ(1u, req->intf_attr_array[0].instance);
  req->intf_attr_array[0].ifh = 0x7100;
  optics_driver_coh_dsp_controller_create_done(req);
  EXPECT_EQ(0x7100u, port(1, 0)->dsp_cfg->dsp_ifhandle);
  // Port 0 exists on both controllers, so a handle stored by port number alone would turn up here.
  EXPECT_EQ(0u, port(0, 0)->dsp_cfg->dsp_ifhandle);
}

TEST_F(Dsp, DeleteRemovesAlarmThenPmPortsThenTheController) {
  build_coh("0");
  optics_ctx *p = port(0, 0);
  // No DSP handle: refused, nothing sent or deleted.
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_coh_dsp_controller_delete(p, 0, 1));
  EXPECT_EQ("", sends());
  create_dsp(p);
  // Kept in a local because the completion sets the field to 0, and the lookup at the end needs
  // the old value.
  const uint32_t dsp = p->dsp_cfg->dsp_ifhandle;
  ASSERT_EQ(4u, hostos_ptah_ports() + hostos_pm_ports() - 0) << "two alarm and two PM ports";
  // Drops the sends of create_dsp, so that the list checked below holds the delete alone.
  hostos_im_sends_clear();
  EXPECT_EQ(0, optics_coh_dsp_controller_delete(p, 0, 4));
  // The alarm and PM ports are gone when the call returns, but the controller takes two steps: the
  // state is DELETE_REQ now, and after run() has delivered the completion it is DELETED and the
  // handle is 0.
  EXPECT_EQ(0u, hostos_ptah_ports());
  EXPECT_EQ(0u, hostos_pm_ports());
  EXPECT_FALSE(p->coh_cfg->opt_pm_port_created || p->coh_cfg->opt_ptah_port_created ||
               p->dsp_cfg->dsp_pm_port_created || p->dsp_cfg->dsp_ptah_port_created);
  EXPECT_EQ(uint32_t{OPTICS_DSP_DELETE_REQ}, p->dsp_cfg->create_del_state);
  run();
  EXPECT_EQ("D", sends());
  hostos_im_intf row{};
  EXPECT_NE(0, hostos_im_get(dsp, &row)) << "gone at the interface manager";
  EXPECT_EQ(0u, p->dsp_cfg->dsp_ifhandle) << "completion";
  EXPECT_EQ(uint32_t{OPTICS_DSP_DELETED}, p->dsp_cfg->create_del_state);
}

// Each row compares the exact sequence of sends, so a surplus request fails as well as a missing
// one. The handle and dsp_present are checked apart because they can differ: in the last row a
// swap from 100 to 400 sends nothing and leaves no handle, yet dsp_present becomes 1.
TEST_F(Dsp, InsertionMatrix) {
  struct Case {
    const char *what;
    uint32_t prev_type, new_type, prev_speed, new_speed, xcvr_enable;
    bool has_dsp, dsp_present_before;
    const char *sends;  // at the interface manager
    bool dsp_after;
    uint32_t dsp_present_after;
  } cases[] = {
      {"enabled, new coherent module", 208, 208, 400, 400, 1, false, false, "CU", true, 1},
      {"coherent to non-coherent", 208, 200, 400, 400, 0, true, true, "D", false, 0},
      {"coherent to coherent, controller kept", 208, 207, 400, 400, 0, true, true, "", true, 1},
      {"coherent to coherent, no controller", 208, 207, 400, 400, 0, false, true, "UCU", true, 1},
      {"same-speed swap to coherent", 200, 208, 400, 400, 0, false, false, "UCU", true, 1},
      {"other-speed swap to coherent", 200, 208, 100, 400, 0, false, false, "", false, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Calling these in reverse order keeps the pairs balanced: the first TearDown ends the SetUp
    // that gtest ran, and gtest's own TearDown ends the last SetUp. Each row thus starts on a
    // fresh card.
    TearDown();
    SetUp();
    // The card holds the new module from the start; the previous one is known to the insertion
    // through the prev_type and prev_speed arguments and through what the port still carries, its
    // handle and dsp_present.
    build_coh("0", c.new_type);
    optics_ctx *p = port(0, 0);
    if (c.has_dsp) {
      create_dsp(p);
      p->optics_type = c.new_type;
    }
    p->dsp_present = c.dsp_present_before ? 1 : 0;
    // With has_dsp set, create_dsp has just sent "CU"; without the clear the second row would read
    // "CUD" instead of "D".
    hostos_im_sends_clear();
    optics_coh_dsp_optics_insert(p, 0, c.prev_type, c.prev_speed, c.new_speed, c.xcvr_enable);
    run();
    EXPECT_EQ(c.sends, sends());
    EXPECT_EQ(c.dsp_after, p->dsp_cfg->dsp_ifhandle != 0);
    EXPECT_EQ(c.dsp_present_after, p->dsp_present);
  }
}

TEST_F(Dsp, DebugRequests) {
  build_coh("0");
  // The last argument is the is_create that the trace further down prints. The first two requests
  // fail on their numbers, 16 in the second argument and 4 in the third where ports 0-3 exist; the
  // third fails on state, as there is no controller to delete yet.
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_coh_dsp_debug_req(0, 16, 0, 1));
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_coh_dsp_debug_req(0, 0, 4, 1)) << "outside the controller's ports";
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_coh_dsp_debug_req(0, 0, 0, 0)) << "delete without a controller";
  EXPECT_EQ("", sends());
  EXPECT_EQ(0, optics_coh_dsp_debug_req(0, 0, 0, 1));
  run();
  // Without a handle the next create would be a valid first one and would test nothing, so the
  // case stops here.
  ASSERT_NE(0u, port(0, 0)->dsp_cfg->dsp_ifhandle);
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_coh_dsp_debug_req(0, 0, 0, 1)) << "create over an existing controller";
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Coherent DSP debug invalid request, port 0, ifhandle 0x" +
                                                       [&] {
                                                         char b[16];
                                                         snprintf(b, sizeof b, "%x",
                                                                  port(0, 0)->dsp_cfg->dsp_ifhandle);
                                                         return std::string(b);
                                                       }() + ", is_create 1"));
  EXPECT_EQ(0, optics_coh_dsp_debug_req(0, 0, 0, 0));
  run();
  EXPECT_EQ(0u, port(0, 0)->dsp_cfg->dsp_ifhandle);
}

TEST_F(Dsp, CapabilityDefaultsWithTheirPresenceBits) {
  using C = vexl_optics_icpe_intf_capabilities_data;
  struct Field {
    unsigned bit;
    int64_t want;
    int64_t (*get)(const C &);
  };
// The cast through int32_t restores a negative value if the member is unsigned: -150 held as
// 4294967146 becomes -150 again before it is widened. Expected values must therefore fit in a
// signed 32-bit integer. One number forms both the bit and the member name, so the two cannot get
// out of step.
#define F_(n, v) Field{vexl_optics_icpe_intf_capabilities_data__bit_f##n, v, [](const C &c) { return (int64_t)(int32_t)c.f##n; }}
  // These are set with and without a module. For a want of 0, as with f24, the presence bit is
  // what tells a filled field from an untouched one.
  const Field always[] = {F_(1, 1),   F_(2, 97),   F_(3, 61),   F_(7, -150), F_(8, 50),   F_(12, 1),
                          F_(14, 1),  F_(16, -160000), F_(17, 160000), F_(20, 1),  F_(24, 0),  F_(25, 100),
                          F_(28, 1),  F_(30, 1),   F_(32, 1),   F_(39, 1),   F_(41, 1),   F_(43, 1),
                          F_(44, 0),  F_(45, 8000), F_(46, 0),  F_(47, 4000), F_(57, 786464), F_(63, 1),
                          F_(64, 1),  F_(85, 28),  F_(119, 1)};
  // Without a module the presence bits of these fields must be clear, and their values are not
  // looked at.
  const Field present[] = {F_(11, 2),        F_(15, 0),       F_(18, -160001), F_(19, 160001),
                           F_(26, 98),       F_(37, -160000), F_(38, 160000),  F_(40, 900),
                           F_(42, 8000),     F_(86, 1)};
  // These two stay out of the tables: the value of f9 differs per case, and bit 10 belongs to a
  // member named module_present, which the macro cannot form from a number.
  const unsigned bit9 = vexl_optics_icpe_intf_capabilities_data__bit_f9;
  const unsigned bit10 = vexl_optics_icpe_intf_capabilities_data__bit_module_present;
#undef F_
  // The expected f9 is in tx: 0 for type 220, and for type 208 -30 with breakout 11 and -100 with
  // breakout 9. The 0 of the last row is not compared, as present is false there.
  struct Case {
    const char *what;
    uint32_t type, bo, state;
    bool present;
    int32_t tx;
  } cases[] = {{"type 220", 220, 0, OPTICS_STATE_PRESENT, true, 0},
               {"1x100", 208, 11, OPTICS_STATE_PRESENT, true, -30},
               {"other", 208, 9, OPTICS_STATE_PRESENT, true, -100},
               {"no module", 208, 0, OPTICS_STATE_NO_MODULE, false, 0}};
  build_coh("0");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    optics_ctx *p = port(0, 0);
    p->optics_type = c.type;
    p->bo_type = c.bo;
    p->state = c.state;
    // A new structure for each case, since bits left by a present module would still be set in the
    // case without one.
    C caps{};
    optics_coh_dsp_fill_capabilities(p, &caps);
    for (const Field &f : always) {
      EXPECT_TRUE(vexl_has(caps.vexl_present, f.bit)) << f.bit;
      EXPECT_EQ(f.want, f.get(caps)) << f.bit;
    }
    for (const Field &f : present) {
      EXPECT_EQ(c.present, (bool)vexl_has(caps.vexl_present, f.bit)) << f.bit;
      if (c.present) {
        EXPECT_EQ(f.want, f.get(caps)) << f.bit;
      }
    }
    EXPECT_EQ(c.present, (bool)vexl_has(caps.vexl_present, bit10));
    EXPECT_EQ(c.present, (bool)vexl_has(caps.vexl_present, bit9));
    if (c.present) {
      EXPECT_EQ(c.tx, caps.f9);
      EXPECT_EQ(1, caps.module_present);
    }
  }
  // With a controller the present module's fill also sends its wrapper bandwidth.
  optics_ctx *p = port(0, 0);
  // The last case left the port without a module, so the state is put back before the controller
  // is created.
  p->state = OPTICS_STATE_PRESENT;
  create_dsp(p);
  hostos_im_sends_clear();
  C caps{};
  optics_coh_dsp_fill_capabilities(p, &caps);
  run();
  EXPECT_EQ("U", sends());
}

}  // namespace
}  // namespace cohtest
