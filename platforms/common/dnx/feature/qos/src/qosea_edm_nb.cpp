// NEIGHBOUR STAND-INS: the terminal handlers of the interface, class, bundle, remote-interface, shared-instance,
// inconsistency and hardware-module show, which later work builds. Each answers that it has no data and leaves
// nothing in the reply.
#include "hostos/cerr/cerr.h"
#include "qosea_edm.h"

namespace {
int no_data(sysdb_edm_reply_t *, const sysdb_edm_parsed_t *) { return static_cast<int>(CERR_EDM_NO_DATA); }
}  // namespace

int dpa_qosea_edm_list_interface(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
int dpa_qosea_edm_get_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
int dpa_qosea_edm_list_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
int dpa_qosea_edm_datalist_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
int dpa_qosea_edm_get_ifqos_details(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
int dpa_qosea_edm_datalist_ifqos_details(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
int dpa_qosea_edm_get_bndlinfo(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
int dpa_qosea_edm_list_bndl_interface(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
int dpa_qosea_edm_get_bndl_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
int dpa_qosea_edm_list_bndl_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
int dpa_qosea_edm_datalist_bndl_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
int dpa_qosea_edm_get_bndl_ifqos_details(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
int dpa_qosea_edm_datalist_bndl_ifqos_details(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
int dpa_qosea_edm_list_mbr_interface(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
int dpa_qosea_edm_get_mbr_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
int dpa_qosea_edm_list_mbr_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
int dpa_qosea_edm_datalist_mbr_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
int dpa_qosea_edm_get_mbr_ifqos_details(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
