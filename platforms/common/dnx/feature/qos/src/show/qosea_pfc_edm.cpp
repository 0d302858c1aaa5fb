// The PFC show provider: its connection, path table and entry points, the PFC traffic-class configuration and
// the per-interface VSQ state of the PFC watchdog objects.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "qosea.h"
#include "qosea_core.h"
#include "qosea_edm.h"
#include "qosea_show_bags.h"

namespace {

constexpr uint32_t kPfcBindFlags = 0x10;
constexpr uint32_t kPfcRegFlags = 0x201;
constexpr const char *kPfcBindPoint = "/oper/dpa_qosea/&&/";
// Cap on one walk of the watchdog objects. A datalist that stops here sets the more flag, so that
// the client can ask for the rest.
constexpr uint32_t kMaxEntries = 64;
// Has to agree with the eight-element arrays (8A) of the record descriptors and must not exceed
// DPA_PFC_WATCHDOG_VSQ_TCS, since one index runs over both.
constexpr uint32_t kTcs = 8;
constexpr uint32_t kNameForm = 4;

// Null means not bound. The open callback puts it back to null after a failed step, so that a
// reopen knows whether an old binding has to be dropped.
sysdb_binding_t *sysdb_connid_qosea_oper_base = nullptr;
uint32_t g_pfc_reg = 0;
event_conn_t *g_pfc_conn = nullptr;
// 32 bytes, because qosea_edm_conn_start formats the node id with that size.
char str_nodeid[32];
bool g_pfc_lib_present = false;

bool pfc_lib_present() { return qosea_edm_lib_present(&g_pfc_lib_present); }

// The outer handlers: they receive the unparsed request and pass it with the path table to the
// backend, which works with the terminal handlers of dnx_qosea_pfc_edm_term_arr.
const sysdb_edm_handlers_t kPfcHandlers = {nullptr, dpa_qosea_pfc_edm_get, {}, dpa_qosea_pfc_edm_list,
                                           dpa_qosea_pfc_edm_datalist};

// The class's PFC TC object when it exists and is on.
bool tc_in_use(uint32_t tc, dnx_qosea_pfc_tc_cfg *out) {
  const ofa::object<dpa_pfctc> obj_owner;
  dpa_pfctc *obj = obj_owner.get();
  if (obj == nullptr) return false;
  dpa_pfctc_set_key(obj, tc);
  uint32_t status = 0;
  // A failed read counts as off, just like a status other than 1.
  const bool on = dpa_pfctc_get(obj) == 0 && dpa_pfctc_get_status(obj, &status) == 0 && status == 1;
  // out is written only for a class that is on, so an off class keeps the zeros of the caller's
  // record. A caller that needs only the answer passes null.
  if (on && out != nullptr) {
    out->InUse = 1;
    dpa_pfctc_get_headroom(obj, &out->TcHeadroom);
    dpa_pfctc_get_pause_threshold(obj, &out->PauseThreshold);
    dpa_pfctc_get_resume_threshold(obj, &out->ResumeThreshold);
  }
  return on;
}

// Builds one record for the eight classes and delivers it as the single entry of a new datalist or
// as the reply's buffer. On an error the datalist is freed and its pointer cleared, so the caller
// has nothing to release.
uint32_t dpa_qosea_fill_pfc_edm_cfg_data(sysdb_edm_reply_t *reply, bool datalist) {
  if (datalist) {
    const int rc = sysdb_edm_datalist_create(&reply->datalist);
    if (rc != 0) {
      QOSEA_DBG(ERR, 47, "datalist create failed rc = 0x%x", static_cast<uint32_t>(rc));
      reply->datalist = nullptr;
      return static_cast<uint32_t>(rc);
    }
  }
  dnx_qosea_pfc_cfg rec{};
  // The record's own InUse is the OR of its classes: with only class 3 on, tc_cfg[3].InUse and
  // rec.InUse are 1 and the other seven elements stay zero.
  for (uint32_t tc = 0; tc < kTcs; ++tc)
    if (tc_in_use(tc, &rec.tc_cfg[tc])) rec.InUse = 1;
  void *buf = nullptr;
  uint32_t len = 0;
  int rc = bag_encode(&buf, &len, &rec, &dnx_qosea_pfc_cfg_bag);
  if (rc != 0) {
    QOSEA_DBG(ERR, 98, "dpa_qosea_fill_pfc_edm_cfg_data :Bag Encode Failure rc 0x%x", static_cast<uint32_t>(rc));
    if (datalist) {
      sysdb_edm_datalist_free(reply->datalist);
      reply->datalist = nullptr;
    }
    return static_cast<uint32_t>(rc);
  }
  if (datalist) {
    char name[16];
    // The configuration has no key of its own, so its one entry always gets the name "1".
    snprintf(name, sizeof name, "%d", 1);
    rc = sysdb_edm_datalist_add(reply->datalist, name, SYSDB_EDM_VALUE_BAG, 0, buf, len);
    // Released whatever the add returned, so the error branch has only the list left to drop.
    free(buf);
    if (rc != 0) {
      sysdb_edm_datalist_free(reply->datalist);
      reply->datalist = nullptr;
      QOSEA_DBG(ERR, 118, "datalist add failed rc 0x%x", static_cast<uint32_t>(rc));
      return static_cast<uint32_t>(rc);
    }
  } else {
    // Here the encoded buffer passes to the reply, so this function must not free it.
    reply->kind = SYSDB_EDM_VALUE_BAG;
    reply->buffer = buf;
    reply->length = len;
  }
  QOSEA_DBG(EDM, 127, "dpa_qosea_fill_pfc_edm_cfg_data done");
  return 0;
}

// One watchdog entry encoded and added to the datalist under the interface's name, or handed back as the get
// reply (replacing an earlier one).
uint32_t dpa_qosea_pfc_vsq_fill_data(sysdb_edm_reply_t *reply, bool datalist, const dpa_pfc_watchdog *wd) {
  dnx_qosea_pfc_vsq rec{};
  uint32_t v = 0;
  dpa_pfc_watchdog_get_intf(wd, &rec.intf_handle);
  dpa_pfc_watchdog_get_pp_port(wd, &rec.pp_port);
  // Unit and core are read as 32-bit values and narrowed to the record's bytes; a failed read
  // leaves the zero from rec{}.
  if (dpa_pfc_watchdog_get_unit(wd, &v) == 0) rec.npu_id = static_cast<uint8_t>(v);
  if (dpa_pfc_watchdog_get_core(wd, &v) == 0) rec.core = static_cast<uint8_t>(v);
  // These flags come from the traffic-class objects, not from the watchdog, so they do not depend
  // on the interface.
  for (uint32_t tc = 0; tc < kTcs; ++tc) rec.is_inuse[tc] = tc_in_use(tc, nullptr) ? 1 : 0;
  // Zeroed so that whatever the two getters leave unfilled is reported as zero.
  dpa_pfc_watchdog_vsq_tc tcs[DPA_PFC_WATCHDOG_VSQ_TCS] = {};
  dpa_pfc_watchdog_vsq_core cores[DPA_PFC_WATCHDOG_VSQ_CORES] = {};
  dpa_pfc_watchdog_get_tm_vsq_tc(wd, reinterpret_cast<uint8_t *>(tcs), sizeof tcs);
  dpa_pfc_watchdog_get_tm_vsq_core(wd, reinterpret_cast<uint8_t *>(cores), sizeof cores);
  for (uint32_t tc = 0; tc < kTcs; ++tc) {
    // Positional initialisers: the order has to follow the fields of the record structures, and a
    // mix-up of these plain numbers would still compile.
    rec.pg_vsg_info[tc] = {tcs[tc].id, tcs[tc].xoff_thr, tcs[tc].xon_thr, tcs[tc].headroom};
    rec.pgvsq_occupancy_info[tc] = {tcs[tc].shared_pool_bds, tcs[tc].headroom_bds, tcs[tc].shared_pool_bytes,
                                    tcs[tc].headroom_bytes};
  }
  // Free buffers and reject counters exist per core rather than per class, hence the separate
  // loop. The descriptor describes two cores (2A).
  for (uint32_t c = 0; c < DPA_PFC_WATCHDOG_VSQ_CORES; ++c) {
    rec.free_buffs[c] = {cores[c].ocb_buff,         cores[c].mnmc_buff,         cores[c].fmc_buff,
                         cores[c].ocb_buff_percent, cores[c].mnmc_buff_percent, cores[c].fmc_buff_percent};
    rec.reject_reason[c].val[0] = cores[c].reject[0];
    rec.reject_reason[c].val[1] = cores[c].reject[1];
  }
  void *buf = nullptr;
  uint32_t len = 0;
  int rc = bag_encode(&buf, &len, &rec, &dnx_qosea_pfc_vsq_bag);
  if (rc != 0) {
    QOSEA_DBG(ERR, 299, "dpa_qosea_pfc_vsq_fill_data :Bag Encode Failure rc 0x%x", static_cast<uint32_t>(rc));
    return static_cast<uint32_t>(rc);
  }
  // The name is more than a label: a continuation sends the last one back in req->last, and
  // dpa_qosea_pfc_vsq_edm_data turns it into a handle again.
  char name[IMC_IFNAME_SIZE] = "";
  dpa_qosea_imc_get_ifname(rec.intf_handle, name);
  if (datalist) {
    rc = sysdb_edm_datalist_add(reply->datalist, name, SYSDB_EDM_VALUE_BAG, 0, buf, len);
    free(buf);
    if (rc != 0) {
      QOSEA_DBG(ERR, 328, "intf_handle 0x%x datalist add failed (%s)", rec.intf_handle,
                err_text(static_cast<uint32_t>(rc)));
      return static_cast<uint32_t>(rc);
    }
    return 0;
  }
  // A get that walks every interface comes here once per entry, so the previous buffer is freed
  // before it is replaced. On the first call reply->buffer must be null or a heap pointer.
  free(reply->buffer);
  reply->kind = SYSDB_EDM_VALUE_BAG;
  reply->buffer = buf;
  reply->length = len;
  return 0;
}

// Serves one named interface, every interface, or the rest of an earlier datalist; ifh and resume
// select which. A handle of 0 means no particular interface and starts the walk at the beginning.
uint32_t dpa_qosea_pfc_vsq_edm_data(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req, bool datalist) {
  const char *key = req->num_keys > 0 ? static_cast<const char *>(req->keys[0]) : nullptr;
  uint32_t ifh = 0;
  // A key starting with 'a' skips the lookup and leaves ifh at 0. A missing key or a name that
  // cannot be resolved also ends as 0 and so takes the same full walk.
  if (key == nullptr || key[0] != 'a') ifh = dpa_qosea_imc_get_ifhandle(key);
  const bool resume = datalist && (req->flags & SYSDB_EDM_REQ_CONTINUE) != 0;
  if (resume) {
    // The continuation name overrides the key. If it no longer resolves, the call ends with 0
    // before a datalist is created, because restarting from handle 0 would send the first entries
    // again.
    ifh = dpa_qosea_imc_get_ifhandle(req->last);
    if (ifh == 0) {
      QOSEA_DBG(ERR, 380, "%s: Null intf_handle for (%s)", __func__, req->last != nullptr ? req->last : "");
      return 0;
    }
  }
  if (datalist) {
    const int rc = sysdb_edm_datalist_create(&reply->datalist);
    if (rc != 0) {
      reply->datalist = nullptr;
      QOSEA_DBG(ERR, 389, "intf_handle 0x%x datalist create failed (%s)", ifh, err_text(static_cast<uint32_t>(rc)));
      return static_cast<uint32_t>(rc);
    }
  }
  const bool one = ifh != 0 && !resume;
  const ofa::object<dpa_pfc_watchdog> wd_owner;
  dpa_pfc_watchdog *wd = wd_owner.get();
  uint32_t rc = 0;
  if (wd == nullptr) {
    if (one)
      QOSEA_DBG(ERR, 444, "vsq obj alloc failed for intf_handle 0x%xfailed", ifh);
    else
      QOSEA_DBG(ERR, 406, "Vsq obj alloc failed for intf_handle 0x%xfailed", ifh);
    rc = QOSEA_NO_MEMORY;
  } else if (one) {
    dpa_pfc_watchdog_set_key(wd, ifh);
    rc = static_cast<uint32_t>(dpa_pfc_watchdog_get(wd));
    if (rc != 0) {
      QOSEA_DBG(ERR, 453, "intf_handle 0x%x dpa_pfc_watchdog_get failed (%s)", ifh, err_text(rc));
    } else {
      rc = dpa_qosea_pfc_vsq_fill_data(reply, datalist, wd);
      if (rc != 0)
        QOSEA_DBG(ERR, 460, "Api dpa_qosea_pfc_vsq_fill_data FailedData Get, IFH:0x%x , RC(%s)", ifh, err_text(rc));
    }
  } else {
    // Every interface (the global object, key 0, is skipped) or the ones after the continuation's. A get of every
    // interface walks the same way and keeps the last entry visited, at most the 64th.
    dpa_pfc_watchdog_set_key(wd, ifh);
    // Not-found at this point means that no entry was produced, and it is returned as an error;
    // inside the loop the same code is the normal end of the walk.
    rc = static_cast<uint32_t>(dpa_pfc_watchdog_get_next(wd));
    if (rc != 0) QOSEA_DBG(ERR, 414, "intf_handle 0x%x dpa_pfc_watchdog_get_next failed (%s)", ifh, err_text(rc));
    for (uint32_t n = 0; rc == 0;) {
      // Kept for the log messages, because the get_next below moves the object on to the following
      // interface.
      uint32_t cur = 0;
      dpa_pfc_watchdog_get_key(wd, &cur);
      rc = dpa_qosea_pfc_vsq_fill_data(reply, datalist, wd);
      if (rc != 0) {
        QOSEA_DBG(ERR, 424, "Api dpa_qosea_pfc_vsq_fill_data FailedDatalist, IFH:0x%x , RC(%s)", cur, err_text(rc));
        break;
      }
      rc = static_cast<uint32_t>(dpa_pfc_watchdog_get_next(wd));
      if (rc == DPA_RC_NOT_FOUND) {
        rc = 0;
        break;
      }
      if (rc != 0) {
        QOSEA_DBG(ERR, 432, "intf_handle 0x%x dpa_pfc_watchdog_get_next failed (%s)", cur, err_text(rc));
        break;
      }
      // Counted only after get_next has found another object, so the more flag is never set
      // without a further entry. With 64 interfaces the walk ends on not-found and sets no flag;
      // with 65 it stops here after the 64th and sets it.
      if (++n == kMaxEntries) {
        if (datalist) {
          const int mrc = sysdb_edm_datalist_set_more_flag(reply->datalist);
          if (mrc != 0) QOSEA_DBG(ERR, 476, "Failed to set more flag (%s)", err_text(static_cast<uint32_t>(mrc)));
        }
        break;
      }
    }
  }
  if (rc == 0) {
    QOSEA_DBG(EDM, 480, "dpa_qosea_pfc_vsq_edm_data done");
    return 0;
  }
  // A failure part way drops the entries already gathered, so the caller gets either a complete
  // reply or none.
  if (datalist) {
    sysdb_edm_datalist_free(reply->datalist);
    reply->datalist = nullptr;
  } else {
    free(reply->buffer);
    reply->buffer = nullptr;
    reply->length = 0;
  }
  return rc;
}

}  // namespace

// "pfccfg" and "pfcvsq"/interface name.
const sysdb_edm_parse_t dnx_qosea_pfc_edm_parse_arr[3] = {
    {"pfccfg", 0, SYSDB_EDM_KIND_LITERAL, QOSEA_EDM_NONE, 1, 0, 0, SYSDB_EDM_SEP_NONE, {}},
    {"pfcvsq", 0, SYSDB_EDM_KIND_LITERAL, 2, QOSEA_EDM_NONE, QOSEA_EDM_NONE, 0, SYSDB_EDM_SEP_ELEM, {}},
    {nullptr, 0, SYSDB_EDM_KIND_IFNAME, QOSEA_EDM_NONE, QOSEA_EDM_NONE, 1, 0, SYSDB_EDM_SEP_NONE, {}},
};
// The order is fixed by the parse table, whose "pfccfg" row refers to entry 0 and whose
// interface-name row refers to entry 1. Neither path has a list handler.
const sysdb_edm_term_t dnx_qosea_pfc_edm_term_arr[2] = {
    {{}, dpa_qosea_pfc_edm_cfg_get, {}, nullptr, dpa_qosea_pfc_edm_cfg_datalist},
    {{}, dpa_qosea_pfc_edm_vsq_get, {}, nullptr, dpa_qosea_pfc_edm_vsq_datalist},
};
const sysdb_edm_desc_t dnx_qosea_pfc_edm_bgen_data = {dnx_qosea_pfc_edm_parse_arr, dnx_qosea_pfc_edm_term_arr, 2, 0};

// Only starts the connection; binding and registration follow in dpa_qosea_pfc_edm_conn_open. A
// failed open (step 3) is returned without a message here.
uint32_t dpa_qosea_pfc_edm_init(dpa_qosea_oper_ctx *octx) {
  if (octx == nullptr) return QOSEA_INVALID_INPUT;
  int step = 0;
  const uint32_t rc = qosea_edm_conn_start(octx, dpa_qosea_pfc_edm_conn_open, &g_pfc_conn, str_nodeid, &step);
  if (rc != 0 && step == 1) QOSEA_DBG(ERR, 711, "platform_get_my_nodeid failed. rc=%s", err_text(rc));
  if (rc != 0 && step == 2) QOSEA_DBG(ERR, 725, "event_conn_create failed. rc=%s", err_text(rc));
  return rc;
}

// Binds, registers the handlers and the record descriptors, and returns the connection id. A later
// failure undoes the binding. Any earlier binding is dropped first, so a reopen does not leave
// two.
int dpa_qosea_pfc_edm_conn_open(void *evm) {
  if (sysdb_connid_qosea_oper_base != nullptr) {
    if (pfc_lib_present()) _sysdb_unbind(sysdb_connid_qosea_oper_base);
    sysdb_connid_qosea_oper_base = nullptr;
  }
  // The client library is called only when it is present; otherwise a fixed code takes the place
  // of the bind result and goes through the same error path.
  int rc = pfc_lib_present() ? _sysdb_bind(&sysdb_connid_qosea_oper_base, kPfcBindPoint, kPfcBindFlags)
                         : static_cast<int>(CERR_SYSDB_LIB_NOT_PRESENT);
  if (rc != 0) {
    QOSEA_DBG(ERR, 665, "DNX QOSEA PFC EDM:sysdb_bind_failed rc 0x%x", static_cast<uint32_t>(rc));
    sysdb_connid_qosea_oper_base = nullptr;
    return rc;
  }
  // dpa_qosea_pfc_oper_rack_edm_register: the handlers, then the records they encode.
  rc = sysdb_register_edm(sysdb_connid_qosea_oper_base, "", &kPfcHandlers, evm, 0, 0, 0, kPfcRegFlags, &g_pfc_reg);
  if (rc != 0) {
    QOSEA_DBG(ERR, 622, "Failed to register edm functions,failed,rc 0x%x", static_cast<uint32_t>(rc));
  } else {
    rc = static_cast<int>(bag_register_all_dpa_qosea_pfc_bags());
    if (rc != 0) QOSEA_DBG(ERR, 630, "Failed bag_register_all_dpa_qosea_show_bags,,rc 0x%x", static_cast<uint32_t>(rc));
  }
  // One exit for both registration steps. It returns -1 instead of the code, which only the log
  // keeps, whereas a failed bind returns its own code.
  if (rc != 0) {
    QOSEA_DBG(ERR, 673, "dpa_qosea_pfc_oper_rack_edm_register failed rc 0x%x", static_cast<uint32_t>(rc));
    _sysdb_unbind(sysdb_connid_qosea_oper_base);
    sysdb_connid_qosea_oper_base = nullptr;
    return -1;
  }
  const int coid = sysdb_conn_to_coid(sysdb_connid_qosea_oper_base);
  if (coid < 0) {
    _sysdb_unbind(sysdb_connid_qosea_oper_base);
    sysdb_connid_qosea_oper_base = nullptr;
    return -1;
  }
  return coid;
}

int dpa_qosea_pfc_edm_get(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request) {
  const int rc = backend_edm_get(&dnx_qosea_pfc_edm_bgen_data, reply, request);
  if (rc != 0) QOSEA_DBG(ERR, 536, "backend_edm_get() failed.  Err=%s", err_text(static_cast<uint32_t>(rc)));
  return rc;
}

int dpa_qosea_pfc_edm_list(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request) {
  const int rc = backend_edm_list(&dnx_qosea_pfc_edm_bgen_data, reply, request);
  if (rc != 0) QOSEA_DBG(ERR, 550, "backend_edm_list() failed.  Err=%s", err_text(static_cast<uint32_t>(rc)));
  return rc;
}

// Success, no data and a suspended batch pass through unchanged; any other code becomes one
// internal error. Get and list return the backend's code as it is.
int dpa_qosea_pfc_edm_datalist(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request) {
  const uint32_t rc = static_cast<uint32_t>(backend_edm_datalist(&dnx_qosea_pfc_edm_bgen_data, reply, request));
  if (rc == 0 || rc == CERR_EDM_NO_DATA || rc == CERR_SYSDB_BATCH_SUSPENDED) return static_cast<int>(rc);
  return static_cast<int>(CERR_EDM_INTERNAL_ERROR);
}

// The parsed request is unused, since the path "pfccfg" carries no key.
int dpa_qosea_pfc_edm_cfg_get(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *) {
  const uint32_t rc = dpa_qosea_fill_pfc_edm_cfg_data(reply, false);
  if (rc != 0) QOSEA_DBG(ERR, 143, "dpa_qosea_pfc_edm_cfg_get:dpa_qosea_fill_pfc_edm_cfg_data failed rc = 0x%x", rc);
  return static_cast<int>(rc);
}

int dpa_qosea_pfc_edm_cfg_datalist(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *) {
  const uint32_t rc = dpa_qosea_fill_pfc_edm_cfg_data(reply, true);
  if (rc != 0)
    QOSEA_DBG(ERR, 158, "dpa_qosea_pfc_edm_cfg_datalistdpa_qosea_fill_pfc_edm_cfg_data failed rc = 0x%x", rc);
  return static_cast<int>(rc);
}

int dpa_qosea_pfc_edm_vsq_get(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) {
  QOSEA_DBG(EDM, 501, "API dpa_qosea_pfc_edm_cfg_get!");
  const uint32_t rc = dpa_qosea_pfc_vsq_edm_data(reply, req, false);
  if (rc != 0) QOSEA_DBG(ERR, 505, "dpa_qosea_pfc_edm_cfg_get:dpa_qosea_fill_pfc_edm_cfg_data failed rc = 0x%x", rc);
  return static_cast<int>(rc);
}

int dpa_qosea_pfc_edm_vsq_datalist(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) {
  QOSEA_DBG(EDM, 517, "API dpa_qosea_pfc_edm_vsq_datalist!");
  const uint32_t rc = dpa_qosea_pfc_vsq_edm_data(reply, req, true);
  if (rc != 0)
    QOSEA_DBG(ERR, 522, "dpa_qosea_pfc_edm_cfg_datalistdpa_qosea_fill_pfc_edm_cfg_data failed rc = 0x%x", rc);
  return static_cast<int>(rc);
}

// Returns 0 for every failure, so callers must treat 0 as no interface and not as a handle.
uint32_t dpa_qosea_imc_get_ifhandle(const char *name) {
  if (name == nullptr || name[0] == '\0') {
    QOSEA_DBG(ERR, 175, "%s: intf_name Null rc(%s)", __func__, err_text(QOSEA_INVALID_INPUT));
    return 0;
  }
  uint32_t ifh = 0;
  const int rc = imc_s_interface_find(static_cast<imc_conn *>(oper_ctx.caps_chan), name, &ifh);
  if (rc != 0) {
    QOSEA_DBG(ERR, 186, "%s: imc_s_interface_find Failed rc(%s)", __func__, err_text(static_cast<uint32_t>(rc)));
    return 0;
  }
  return ifh;
}

// buffer needs room for IMC_IFNAME_SIZE characters. It always ends up a valid string, empty when
// there is no name.
void dpa_qosea_imc_get_ifname(uint32_t ifh, char *buffer) {
  buffer[0] = '\0';
  if (ifh == 0) {
    QOSEA_DBG(ERR, 203, "%s: intf_handle Null rc(%s)", __func__, err_text(QOSEA_INVALID_INPUT));
    return;
  }
  // Cleared again on failure, in case the call wrote part of a name.
  if (imc_i_debug_if_name(static_cast<imc_conn *>(oper_ctx.caps_chan), ifh, buffer, kNameForm) != 0) buffer[0] = '\0';
}

// Forgets the handles without unbinding or closing them.
void qosea_pfc_edm_reset_for_test(void) {
  sysdb_connid_qosea_oper_base = nullptr;
  g_pfc_reg = 0;
  g_pfc_conn = nullptr;
  str_nodeid[0] = '\0';
  g_pfc_lib_present = false;
}
