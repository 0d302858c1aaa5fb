// NEIGHBOUR STAND-INS: the terminal handlers of the remote-interface, shared-instance, inconsistency and
// hardware-module show, which later work builds. Each answers that it has no data and leaves
// nothing in the reply.
#include "hostos/cerr/cerr.h"
#include "qosea_edm.h"

namespace {
int no_data(sysdb_edm_reply_t *, const sysdb_edm_parsed_t *) { return static_cast<int>(CERR_EDM_NO_DATA); }
}  // namespace

int dpa_qosea_edm_get_remote_interface(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
int dpa_qosea_edm_list_remote_interface(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
int dpa_qosea_edm_datalist_remote_interface(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
int dpa_qosea_edm_get_spi_intf_info(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
int dpa_qosea_edm_get_inc_sum_info(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
int dpa_qosea_edm_get_inc_detail_info(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
int dpa_qosea_edm_get_hwmodule_status_info(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) { return no_data(reply, req); }
