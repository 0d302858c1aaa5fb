// Show providers: the main, VOQ and PFC external data providers of the database, their path tables and entry
// points, and the terminal handlers the tables route requests to. Everything runs on the agent's event thread.
#pragma once

#include <stdint.h>

#include "hostos/cerr/cerr.h"
#include "hostos/msg/msg.h"
#include "hostos/sysdb/sysdb.h"

struct dpa_qosea_oper_ctx;

// The path tables' "no child / no sibling" index.
inline constexpr int32_t QOSEA_EDM_NONE = SYSDB_EDM_NONE;
inline const char *err_text(uint32_t rc) { return cerr_strerror(rc); }

// Start-up of the three providers (main, then VOQ, then PFC); 0 or the first failing step's code.
uint32_t dpa_qosea_edm_init(dpa_qosea_oper_ctx *octx);
uint32_t dpa_qosea_voq_edm_init(dpa_qosea_oper_ctx *octx);
uint32_t dpa_qosea_pfc_edm_init(dpa_qosea_oper_ctx *octx);

// Connection callbacks: the database connection id, or -1 (the PFC open answers the missing library's code).
int dpa_qosea_edm_open(void *unused);
int dpa_qosea_edm_conn_handler(event_conn_t *conn, uint32_t event, void *unused);
int dpa_qosea_voq_edm_conn_open(void *evm);
int dpa_qosea_pfc_edm_conn_open(void *evm);

// Entry points the database calls.
int dpa_qosea_edm_get(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request);
int dpa_qosea_edm_list(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request);
int dpa_qosea_edm_datalist(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request);
int dpa_qosea_voq_edm_datalist(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request);
int dpa_qosea_pfc_edm_get(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request);
int dpa_qosea_pfc_edm_list(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request);
int dpa_qosea_pfc_edm_datalist(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request);

// Path descriptions.
extern const sysdb_edm_desc_t dnx_qosea_edm_bgen_data;
extern const sysdb_edm_desc_t dnx_qosea_voq_edm_bgen_data;
extern const sysdb_edm_desc_t dnx_qosea_pfc_edm_bgen_data;
extern const sysdb_edm_parse_t dnx_qosea_edm_parse_arr[38];
extern const sysdb_edm_term_t dnx_qosea_edm_term_arr[17];
extern const sysdb_edm_parse_t dnx_qosea_voq_edm_parse_arr[5];
extern const sysdb_edm_term_t dnx_qosea_voq_edm_term_arr[2];
extern const sysdb_edm_parse_t dnx_qosea_pfc_edm_parse_arr[3];
extern const sysdb_edm_term_t dnx_qosea_pfc_edm_term_arr[2];

// The entry name of a class for list and datalist replies from its names, top-level class first: level 0
// "name,________", 1 "c1,c2", 2 "c1,c2,c3". 0; 0x4f9b9800 for another level (nothing written) or a text that does
// not fit (written cut).
uint32_t dpa_qosea_sysdb_class_path_build(uint32_t level, const char *const *names, char *buffer, uint32_t size);

// Terminal handlers of the main tree (interfaces, classes, bundles, remote interfaces, shared policy instances,
// inconsistencies, hardware-module status).
int dpa_qosea_edm_list_interface(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_edm_get_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_edm_list_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_edm_datalist_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_edm_get_ifqos_details(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_edm_datalist_ifqos_details(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_edm_get_bndlinfo(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_edm_list_bndl_interface(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_edm_get_bndl_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_edm_list_bndl_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_edm_datalist_bndl_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_edm_get_bndl_ifqos_details(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_edm_datalist_bndl_ifqos_details(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_edm_list_mbr_interface(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_edm_get_mbr_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_edm_list_mbr_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_edm_datalist_mbr_class(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_edm_get_mbr_ifqos_details(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_edm_get_remote_interface(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_edm_list_remote_interface(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_edm_datalist_remote_interface(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_edm_get_spi_intf_info(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_edm_get_inc_sum_info(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_edm_get_inc_detail_info(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_edm_get_hwmodule_status_info(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);

// VOQ show.
int dpa_qosea_voq_edm_voq_usage_datalist(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_voq_edm_total_voq_usage_datalist(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);

// PFC show.
int dpa_qosea_pfc_edm_cfg_get(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_pfc_edm_cfg_datalist(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_pfc_edm_vsq_get(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
int dpa_qosea_pfc_edm_vsq_datalist(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req);
uint32_t dpa_qosea_imc_get_ifhandle(const char *name);
void dpa_qosea_imc_get_ifname(uint32_t ifh, char *buffer);

// The flags every provider's connection is made with.
constexpr uint32_t QOSEA_EDM_CONN_FLAGS = 2;
// What the three providers share: whether the database's client library is there (found once, *seen stays set),
// and the start of the VOQ and PFC connections: this node's id into node_text (32 bytes), then a connection on
// the agent's manager with open_cb (the manager as its argument) opened, a pending open counting as done. 0, or
// the failing step's code with *step 1 (node id), 2 (connection) or 3 (open).
bool qosea_edm_lib_present(bool *seen);
uint32_t qosea_edm_conn_start(dpa_qosea_oper_ctx *octx, event_conn_open_fn open_cb, event_conn_t **conn,
                              char *node_text, int *step);

// Test hooks: forget the providers' bindings, connections and library flags (the stand-ins were reset).
void qosea_edm_reset_for_test(void);
void qosea_voq_edm_reset_for_test(void);
void qosea_pfc_edm_reset_for_test(void);
