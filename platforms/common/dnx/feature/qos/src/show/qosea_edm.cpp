// The main show provider: start-up of all three providers, the main connection and its registration, the main
// path table, the entry points that hand requests to the database's backend, and the class entry names.
#include "qosea_edm.h"

#include <stdio.h>
#include <unistd.h>

#include "hostos/cerr/cerr.h"
#include "hostos/platform/platform.h"
#include "hostos/rundir/rundir.h"
#include "qosea.h"
#include "qosea_core.h"
#include "qosea_edm_intf.h"

namespace {

// Serves show requests from the system database. dpa_qosea_edm_init creates an event connection;
// its open callback binds to the database and hands back the connection id, and its up event
// registers the get, list and datalist handlers and then the bags. The handlers pass each request,
// with the path tables, to the backend, where a path leads to a terminal entry holding the
// functions that answer it. The binding and the registration handle live in the global oper_ctx,
// so the open has to succeed before the up event can register.
constexpr uint32_t kConnFlags = QOSEA_EDM_CONN_FLAGS;
// The sum of the three events below: 0x1000 + 0x2000 + 0x4000 = 0x7000. An event newly handled in
// dpa_qosea_edm_conn_handler has to be added to this mask as well.
constexpr uint32_t kConnEvents = 0x7000;
constexpr uint32_t kEvUp = 0x1000, kEvError = 0x2000, kEvClosed = 0x4000;
constexpr uint32_t kMainBindFlags = 0x12;
constexpr uint32_t kMainRegFlags = 0;
constexpr const char *kMainBindPoint = "/oper/dpa_qosea/&&/";

bool g_lib_present = false;  // once found, the client library is taken as present for good

bool main_lib_present() { return qosea_edm_lib_present(&g_lib_present); }

// Null means that no binding is held, which is what the open callback tests before it binds again.
sysdb_binding_t *main_bind() { return static_cast<sysdb_binding_t *>(oper_ctx.edm_bind_hdl); }

// The initialisers are positional: get, list and datalist have to stay in these places, with the
// unused members between them left empty.
const sysdb_edm_handlers_t kMainHandlers = {nullptr, dpa_qosea_edm_get, {}, dpa_qosea_edm_list,
                                            dpa_qosea_edm_datalist};

constexpr uint32_t kSep0 = SYSDB_EDM_SEP_NONE, kSepElem = SYSDB_EDM_SEP_ELEM, kSepComma = SYSDB_EDM_SEP_COMMA;

// child is the index of the first node one level down, sibling the next alternative on the same
// level, and term the index into the terminal array. QOSEA_EDM_NONE marks a link that does not
// exist. Inserting a node in the middle of the array shifts the later indexes, so the links that
// point past it must be changed too.
constexpr sysdb_edm_parse_t lit(const char *name, int32_t child, int32_t sibling, int32_t term, uint32_t sep) {
  return {name, 0, SYSDB_EDM_KIND_LITERAL, child, sibling, term, 0, sep, {}};
}
// A key node matches a value of the given kind instead of a fixed name. It has no sibling because
// it is the sole choice on its level.
constexpr sysdb_edm_parse_t key(uint32_t kind, int32_t child, int32_t term, uint32_t flag, uint32_t sep) {
  return {nullptr, 0, kind, child, QOSEA_EDM_NONE, term, flag, sep, {}};
}
constexpr uint32_t kK32 = SYSDB_EDM_KIND_KEY32, kK8 = SYSDB_EDM_KIND_KEY8, kText = SYSDB_EDM_KIND_TEXT;

// A null function means that the path has no answer for that sort of request.
constexpr sysdb_edm_term_t term(sysdb_edm_term_fn get, sysdb_edm_term_fn list, sysdb_edm_term_fn datalist) {
  return {{}, get, {}, list, datalist};
}

}  // namespace

// "interfaces", "qosinterfaces", "bundleinfo", "bundleinterfaces", "remote_interfaces", "shared_policy_instance",
// "inc" and "hwmodule_status" with their keys; the terminal column names the terminal array's entry.
const sysdb_edm_parse_t dnx_qosea_edm_parse_arr[38] = {
    lit("interfaces", 8, 1, QOSEA_EDM_NONE, kSepElem),                     // 0
    lit("qosinterfaces", 14, 2, QOSEA_EDM_NONE, kSepElem),                 // 1
    lit("bundleinfo", 19, 3, QOSEA_EDM_NONE, kSepElem),                    // 2
    lit("bundleinterfaces", 20, 4, QOSEA_EDM_NONE, kSepElem),              // 3
    lit("remote_interfaces", 33, 5, QOSEA_EDM_NONE, kSepElem),             // 4
    lit("shared_policy_instance", 34, 6, QOSEA_EDM_NONE, kSepElem),        // 5
    lit("inc", 36, 7, QOSEA_EDM_NONE, kSepElem),                           // 6
    lit("hwmodule_status", QOSEA_EDM_NONE, QOSEA_EDM_NONE, 16, kSep0),     // 7
    key(kK32, 9, QOSEA_EDM_NONE, 0, kSepComma),                            // 8
    key(kText, 10, 0, 0, kSepElem),                                        // 9
    lit("class", 12, 11, QOSEA_EDM_NONE, kSepElem),                        // 10
    lit("PolicyDetails", QOSEA_EDM_NONE, QOSEA_EDM_NONE, 2, kSep0),        // 11
    key(kText, 13, QOSEA_EDM_NONE, 1, kSepComma),                          // 12
    key(kText, QOSEA_EDM_NONE, 1, 1, kSep0),                               // 13
    key(kK32, 15, 3, 0, kSepElem),                                         // 14
    key(kText, 16, QOSEA_EDM_NONE, 0, kSepElem),                           // 15
    lit("qosclass", 17, QOSEA_EDM_NONE, QOSEA_EDM_NONE, kSepElem),         // 16
    key(kText, 18, QOSEA_EDM_NONE, 1, kSepComma),                          // 17
    key(kText, QOSEA_EDM_NONE, 4, 1, kSep0),                               // 18
    key(kK32, QOSEA_EDM_NONE, 5, 1, kSep0),                                // 19
    key(kK32, 21, QOSEA_EDM_NONE, 0, kSepComma),                           // 20
    key(kK8, 22, QOSEA_EDM_NONE, 0, kSepComma),                            // 21
    key(kText, 23, 6, 0, kSepElem),                                        // 22
    lit("class", 26, 24, QOSEA_EDM_NONE, kSepElem),                        // 23
    lit("PolicyDetails", QOSEA_EDM_NONE, 25, 8, kSep0),                    // 24
    lit("memberinterface", 28, QOSEA_EDM_NONE, QOSEA_EDM_NONE, kSepElem),  // 25
    key(kText, 27, QOSEA_EDM_NONE, 1, kSepComma),                          // 26
    key(kText, QOSEA_EDM_NONE, 7, 1, kSep0),                               // 27
    key(kK32, 29, 9, 0, kSepElem),                                         // 28
    lit("class", 31, 30, QOSEA_EDM_NONE, kSepElem),                        // 29
    lit("PolicyDetails", QOSEA_EDM_NONE, QOSEA_EDM_NONE, 11, kSep0),       // 30
    key(kText, 32, QOSEA_EDM_NONE, 1, kSepComma),                          // 31
    key(kText, QOSEA_EDM_NONE, 10, 1, kSep0),                              // 32
    key(kK32, QOSEA_EDM_NONE, 12, 0, kSep0),                               // 33
    key(kText, 35, QOSEA_EDM_NONE, 0, kSepComma),                          // 34
    key(kText, QOSEA_EDM_NONE, 13, 0, kSep0),                              // 35
    lit("sum", QOSEA_EDM_NONE, 37, 14, kSep0),                             // 36
    lit("detail", QOSEA_EDM_NONE, QOSEA_EDM_NONE, 15, kSep0),              // 37
};

// Indexed by the terminal column of the parse array, so the order here must match it. The path
// "interfaces", a 32-bit key and a text key runs through nodes 0, 8 and 9 to entry 0, which can
// only list. Adding "class" and two text keys continues through nodes 10, 12 and 13 to entry 1,
// which has all three functions. "PolicyDetails" in place of "class" takes the sibling link from
// node 10 to node 11 and ends at entry 2.
const sysdb_edm_term_t dnx_qosea_edm_term_arr[17] = {
    term(nullptr, dpa_qosea_edm_list_interface, nullptr),                                             // 0
    term(dpa_qosea_edm_get_class, dpa_qosea_edm_list_class, dpa_qosea_edm_datalist_class),            // 1
    term(dpa_qosea_edm_get_ifqos_details, nullptr, dpa_qosea_edm_datalist_ifqos_details),             // 2
    term(nullptr, dpa_qosea_edm_list_interface, nullptr),                                             // 3
    term(dpa_qosea_edm_get_class, dpa_qosea_edm_list_class, dpa_qosea_edm_datalist_class),            // 4
    term(nullptr, nullptr, dpa_qosea_edm_get_bndlinfo),                                               // 5
    term(nullptr, dpa_qosea_edm_list_bndl_interface, nullptr),                                        // 6
    term(dpa_qosea_edm_get_bndl_class, dpa_qosea_edm_list_bndl_class, dpa_qosea_edm_datalist_bndl_class),  // 7
    term(dpa_qosea_edm_get_bndl_ifqos_details, nullptr, dpa_qosea_edm_datalist_bndl_ifqos_details),   // 8
    term(nullptr, dpa_qosea_edm_list_mbr_interface, nullptr),                                         // 9
    term(dpa_qosea_edm_get_mbr_class, dpa_qosea_edm_list_mbr_class, dpa_qosea_edm_datalist_mbr_class),  // 10
    term(nullptr, nullptr, dpa_qosea_edm_get_mbr_ifqos_details),                                      // 11
    term(dpa_qosea_edm_get_remote_interface, dpa_qosea_edm_list_remote_interface,
         dpa_qosea_edm_datalist_remote_interface),                                                    // 12
    term(dpa_qosea_edm_get_spi_intf_info, nullptr, nullptr),                                          // 13
    term(dpa_qosea_edm_get_inc_sum_info, nullptr, nullptr),                                           // 14
    term(dpa_qosea_edm_get_inc_detail_info, nullptr, nullptr),                                        // 15
    term(dpa_qosea_edm_get_hwmodule_status_info, nullptr, nullptr),                                   // 16
};

// The 17 repeats the length of the terminal array and has to change with it.
const sysdb_edm_desc_t dnx_qosea_edm_bgen_data = {dnx_qosea_edm_parse_arr, dnx_qosea_edm_term_arr, 17, 0};

// Starts the main, VOQ and PFC providers in that order and returns the first failing code, so a
// later provider is not started after an earlier one failed. Nothing is undone on failure: once
// created, the main connection stays in octx->edm_conn.
uint32_t dpa_qosea_edm_init(dpa_qosea_oper_ctx *octx) {
  if (octx == nullptr) return QOSEA_INVALID_INPUT;
  event_conn_t *conn = nullptr;
  // The callback gets a null context and works on the global oper_ctx, not on the octx passed in
  // here. octx->evm must already be set, since the connection is created on it.
  int rc = event_conn_create(&conn, octx->evm, dpa_qosea_edm_open, nullptr, kConnFlags);
  if (rc != 0) {
    QOSEA_DBG(ERR, 5309, "event_conn_create() failed.  err=%s", cerr_strerror(static_cast<uint32_t>(rc)));
    return static_cast<uint32_t>(rc);
  }
  octx->edm_conn = conn;
  // The handler is attached before the open so that it is in place for the up event, which does
  // the registration.
  rc = event_conn_notify(conn, kConnEvents, dpa_qosea_edm_conn_handler);
  if (rc != 0) {
    QOSEA_DBG(ERR, 5321, "event_conn_notify() failed.  err=%s", cerr_strerror(static_cast<uint32_t>(rc)));
    return static_cast<uint32_t>(rc);
  }
  // Unlike the VOQ and PFC connections, a pending open is a failure here.
  rc = event_conn_open(conn);
  if (rc != 0) {
    QOSEA_DBG(ERR, 5329, "Cannot open connection to SysDB via ECM for EDMs. err=%s",
              cerr_strerror(static_cast<uint32_t>(rc)));
    return static_cast<uint32_t>(rc);
  }
  QOSEA_DBG(EDM, 5333, "EDM initialized OK");
  uint32_t err = dpa_qosea_voq_edm_init(octx);
  if (err != 0) return err;
  QOSEA_DBG(EDM, 5341, "VOQ EDM initialized OK");
  err = dpa_qosea_pfc_edm_init(octx);
  if (err != 0) return err;
  QOSEA_DBG(EDM, 5349, "PFC EDM initialized OK");
  return 0;
}

// Returns the connection id that the event connection goes on to use, or -1. The new binding is
// stored only after its id was obtained, so every failure leaves edm_bind_hdl null.
int dpa_qosea_edm_open(void *) {
  // A reconnection after a database restart binds anew.
  if (main_bind() != nullptr) {
    // The old handle is dropped even when the library is absent and no unbind can be made;
    // otherwise a failed bind below would leave a stale binding behind.
    if (main_lib_present()) _sysdb_unbind(main_bind());
    oper_ctx.edm_bind_hdl = nullptr;
  }
  QOSEA_DBG(EDM, 5197, "edm_bind_pt = %s", kMainBindPoint);
  sysdb_binding_t *bind = nullptr;
  // The presence test comes first, so _sysdb_bind is not called without the client library. Both
  // cases give the same log line and -1.
  if (!main_lib_present() || _sysdb_bind(&bind, kMainBindPoint, kMainBindFlags) != 0) {
    QOSEA_DBG(ERR, 5204, "SysDB bind failed");
    return -1;
  }
  const int coid = sysdb_conn_to_coid(bind);
  if (coid < 0) {
    QOSEA_DBG(ERR, 5213, "sysdb conn to coid failed");
    // The binding is still held only by the local variable here, so it would leak if it were not
    // released before the return.
    _sysdb_unbind(bind);
    return -1;
  }
  oper_ctx.edm_bind_hdl = bind;
  return coid;
}

// Returns 0 for every event, so a failed registration shows only in the log. A close or an error
// is logged and nothing more: the binding stays until the open callback runs again and replaces
// it.
int dpa_qosea_edm_conn_handler(event_conn_t *, uint32_t event, void *) {
  switch (event) {
    case kEvUp: {
      // Uses the binding that dpa_qosea_edm_open stored in oper_ctx and keeps the registration
      // handle there too.
      const int rc = sysdb_register_edm(main_bind(), "", &kMainHandlers, oper_ctx.evm, 0, 0, 0, kMainRegFlags,
                                        &oper_ctx.edm_reg_hdl);
      if (rc != 0) {
        QOSEA_DBG(ERR, 5258, "sysdb register edm failed.  err=%s", cerr_strerror(static_cast<uint32_t>(rc)));
        // Leaves the switch, so no bags are registered when the handlers are not. In the same way
        // the remote interface bags are skipped if the first set fails.
        break;
      }
      uint32_t err = bag_register_all_dpa_qosea_show_bags();
      if (err != 0) {
        QOSEA_DBG(ERR, 5266, "register dpa_qosea_show bags failed, err=%s", cerr_strerror(err));
        break;
      }
      err = bag_register_all_dpa_qosea_show_remote_interface_bags();
      if (err != 0)
        QOSEA_DBG(ERR, 5275, "register dpa_qosea_show_remote_interface bags failed, err=%s", cerr_strerror(err));
      break;
    }
    case kEvClosed:
      QOSEA_DBG(ERR, 5281, "Rx EDM CONNECTION_CLOSE!");
      break;
    case kEvError:
      QOSEA_DBG(ERR, 5285, "Rx EDM CONNECTION_ERROR!");
      break;
    default:
      break;
  }
  return 0;
}

// The backend gets the descriptor of both tables and finds the terminal entry for the request's
// path. Its code is logged on failure and returned unchanged, here and in the two functions below.
int dpa_qosea_edm_get(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request) {
  const int rc = backend_edm_get(&dnx_qosea_edm_bgen_data, reply, request);
  if (rc != 0) QOSEA_DBG(ERR, 89, "backend_edm_get() failed.  Err=%s", cerr_strerror(static_cast<uint32_t>(rc)));
  return rc;
}

// Listing is the only thing that entries 0, 3, 6 and 9 offer; they are the paths that end at an
// interface and its text key.
int dpa_qosea_edm_list(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request) {
  const int rc = backend_edm_list(&dnx_qosea_edm_bgen_data, reply, request);
  if (rc != 0) QOSEA_DBG(ERR, 124, "backend_edm_list() failed.  Err=%s", cerr_strerror(static_cast<uint32_t>(rc)));
  return rc;
}

// Entries 5 and 11 hold functions with "get" in their names in the datalist column, so those
// paths, such as "bundleinfo" with its key, are answered here and not through dpa_qosea_edm_get.
int dpa_qosea_edm_datalist(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request) {
  const int rc = backend_edm_datalist(&dnx_qosea_edm_bgen_data, reply, request);
  if (rc != 0)
    QOSEA_DBG(ERR, 105, "backend_edm_datalist() failed.  Err=%s", cerr_strerror(static_cast<uint32_t>(rc)));
  return rc;
}

// Forgets the handles without unbinding or closing anything, so the next open finds no old binding
// to release. Clearing the library flag makes the next call look for the library again. The VOQ,
// PFC and interface code keep state of their own and are reset along with it.
void qosea_edm_reset_for_test(void) {
  g_lib_present = false;
  oper_ctx.edm_bind_hdl = nullptr;
  oper_ctx.edm_reg_hdl = 0;
  oper_ctx.edm_conn = nullptr;
  qosea_voq_edm_reset_for_test();
  qosea_pfc_edm_reset_for_test();
  qosea_edm_intf_reset_for_test();
}
