// Configuration registrations of the optics items, the batch resume and abort, the pre-configured port-mode replay
// and the flex-group handlers. Main event thread only.
#include "optics_config.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "hostos/cerr/cerr.h"
#include "hostos/platform/platform.h"
#include "hostos/rundir/rundir.h"
#include "optics_driver_lib.h"
#include "optics_lookup.h"

namespace {

// ---- Descriptors ----

constexpr int32_t kNone = SYSDB_ELEM_NONE;

// <interface>/<group>/<leaf>
#define OPTICS_IF_LEAF_DESC_(group, leaf)                                                                  \
  {                                                                                                        \
    {SYSDB_ELEM_IFNAME, nullptr, 1, kNone, kNone}, {SYSDB_ELEM_LITERAL, group, 2, kNone, kNone},          \
        {SYSDB_ELEM_LITERAL, leaf, kNone, kNone, 0}                                                        \
  }

const sysdb_backend_elem_t kBreakoutElems[] = OPTICS_IF_LEAF_DESC_("Breakout", "breakout");
const sysdb_backend_elem_t kXponderElems[] = OPTICS_IF_LEAF_DESC_("Xponder", "xponder");
const sysdb_backend_elem_t kMediaTypeElems[] = OPTICS_IF_LEAF_DESC_("MediaType", "media-type");
const sysdb_backend_elem_t kDacElems[] = OPTICS_IF_LEAF_DESC_("optics_dac", "dac");
#undef OPTICS_IF_LEAF_DESC_
const sysdb_backend_elem_t kSpeedElems[] = {
    {SYSDB_ELEM_IFNAME, nullptr, 1, kNone, kNone},
    {SYSDB_ELEM_LITERAL, "Speed", 2, kNone, kNone},
    {SYSDB_ELEM_LITERAL, "speed", kNone, 3, 0},
    {SYSDB_ELEM_LITERAL, "breakout", kNone, kNone, 1},
};
const sysdb_backend_elem_t kQuadElems[] = {
    {SYSDB_ELEM_LITERAL, "quad_config", 1, kNone, kNone}, {SYSDB_ELEM_KEY8, nullptr, 2, kNone, kNone},
    {SYSDB_ELEM_KEY8, nullptr, 3, kNone, kNone},           {SYSDB_ELEM_LITERAL, "mode", 4, kNone, kNone},
    {SYSDB_ELEM_LITERAL, "speed", kNone, kNone, 0},
};
const sysdb_backend_elem_t kPortConfigElems[] = {
    {SYSDB_ELEM_LITERAL, "port_config", 1, kNone, kNone}, {SYSDB_ELEM_KEY32, nullptr, 2, kNone, kNone},
    {SYSDB_ELEM_KEY32, nullptr, 3, kNone, kNone},          {SYSDB_ELEM_KEY32, nullptr, 4, kNone, kNone},
    {SYSDB_ELEM_LITERAL, "mode", 5, kNone, kNone},         {SYSDB_ELEM_LITERAL, "speed", kNone, kNone, 0},
};
const sysdb_backend_elem_t kFanElems[] = {
    {SYSDB_ELEM_LITERAL, "optics", 1, kNone, kNone},
    {SYSDB_ELEM_LITERAL, "fan", 2, kNone, kNone},
    {SYSDB_ELEM_LITERAL, "control", 3, kNone, kNone},
    {SYSDB_ELEM_LITERAL, "offset", kNone, kNone, 0},
};
const sysdb_backend_elem_t kFlexElems[] = {
    {SYSDB_ELEM_LITERAL, "flex_group", 1, kNone, kNone},
    {SYSDB_ELEM_KEY8, nullptr, 2, kNone, kNone},
    {SYSDB_ELEM_LITERAL, "speed", kNone, kNone, 0},
};

const sysdb_backend_handler_t kBreakoutHandlers[] = {{3, optics_cfg_breakout_verify, optics_cfg_breakout_apply}};
const sysdb_backend_handler_t kXponderHandlers[] = {{3, optics_cfg_opermode_verify, optics_cfg_opermode_apply}};
const sysdb_backend_handler_t kMediaTypeHandlers[] = {
    {3, optics_cfg_media_type_verify, optics_cfg_media_type_apply}};
const sysdb_backend_handler_t kDacHandlers[] = {{1, optics_cfg_dac_verify, optics_cfg_dac_apply}};
const sysdb_backend_handler_t kSpeedHandlers[] = {{3, optics_cfg_speed_verify, optics_cfg_speed_apply},
                                                  {3, optics_cfg_speed_bo_verify, optics_cfg_speed_bo_apply}};
const sysdb_backend_handler_t kQuadHandlers[] = {{3, optics_cfg_quad_verify, optics_cfg_quad_apply}};
const sysdb_backend_handler_t kPortConfigHandlers[] = {
    {3, optics_cfg_port_mode_verify, optics_cfg_port_mode_apply}};
const sysdb_backend_handler_t kFanHandlers[] = {{1, optics_cfg_fan_ctrl_verify, optics_cfg_fan_ctrl_apply}};
const sysdb_backend_handler_t kFlexHandlers[] = {{3, optics_cfg_flex_group_verify, optics_cfg_flex_group_apply}};

template <size_t E, size_t H>
constexpr sysdb_backend_desc_t desc(const sysdb_backend_elem_t (&e)[E], const sysdb_backend_handler_t (&h)[H]) {
  return sysdb_backend_desc_t{e, static_cast<uint32_t>(E), h, static_cast<uint32_t>(H)};
}

// ---- Bindings kept here (the interface binding lives in the driver context, the per-card ones in the cards) ----

struct bindings {
  sysdb_binding_t *dac = nullptr;
  uint32_t dac_reg = 0;
  sysdb_binding_t *modulation = nullptr;
  uint32_t modulation_reg = 0;
  sysdb_binding_t *baud_rate = nullptr;
  uint32_t baud_rate_reg = 0;
  sysdb_binding_t *fan = nullptr;
  sysdb_binding_t *speed = nullptr;
  sysdb_binding_t *restore_flag = nullptr;
  uint32_t restore_notif = 0;
  sysdb_binding_t *port_mode = nullptr;
};
bindings g_bind;

// Whether the client library was found, remembered once found: one flag for the registrations, one for the
// pre-configuration replay.
bool g_lib_seen_cfg = false;
bool g_lib_seen_preconfig = false;

bool lib_present(bool &seen) {
  if (seen) return true;
  char path[4096];
  if (hostos_path(SYSDB_CLIENT_LIB_PATH, path, sizeof path) != 0) return false;
  seen = access(path, R_OK) == 0;
  return seen;
}

int bind(sysdb_binding_t **b, const char *path, bool &seen) {
  if (!lib_present(seen)) return static_cast<int>(CERR_SYSDB_LIB_NOT_PRESENT);
  return _sysdb_bind(b, path, 0);
}

// Releases and forgets a binding (nothing to release without the library).
void unbind(sysdb_binding_t **b, bool &seen) {
  if (*b != nullptr && lib_present(seen)) (void)_sysdb_unbind(*b);
  *b = nullptr;
}

bool centralized() { return optics_get_driver_ctx()->instance_valid != 0; }

// "Optics.*", or the instance's own interfaces in centralized mode.
int if_pattern(char (&out)[24]) {
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  const int n = centralized() ? snprintf(out, sizeof out, "Optics0_%d_.*", (int)ctx->instance)
                              : snprintf(out, sizeof out, "%s", "Optics.*");
  return n < 0 || (size_t)n >= sizeof out ? CERR_POSIX_EINVAL : 0;
}

// The node path element of a node id: the node name from its fifth character on, or in centralized mode (per-card
// registrations only) the whole internal node text.
int node_element(uint32_t nodeid, bool whole_internal, char (&out)[256]) {
  char name[256] = {0};
  const int rc = whole_internal ? nodeid_to_str_internal(nodeid, name, sizeof name)
                                : platform_get_node_name_from_nodeid(nodeid, name, sizeof name);
  if (rc != 0) return rc;
  name[sizeof name - 1] = '\0';
  const char *from = whole_internal ? name : (strlen(name) > 4 ? name + 4 : "");
  snprintf(out, sizeof out, "%s", from);
  return 0;
}

// "/cfg/node/<area>/<node>/": 0, or 22 when it does not fit.
int node_path(char (&out)[128], const char *area, const char *node) {
  const int n = snprintf(out, sizeof out, "/cfg/node/%s/%s/", area, node);
  return n < 0 || (size_t)n >= sizeof out ? CERR_POSIX_EINVAL : 0;
}

// The own node's id, path element and "/cfg/node/act/<node>/": 0, or the code (traced).
int own_node_path(uint32_t *nodeid, char (&node)[256], char (&path)[128]) {
  int rc = platform_get_my_nodeid(nodeid);
  if (rc == 0) rc = node_element(*nodeid, false, node);
  if (rc == 0) rc = node_path(path, "act", node);
  if (rc != 0) OPTICS_TRACE_ERROR("failed %d.\n", rc);
  return rc;
}

// A fresh set of functions with the given handlers (abort may be NULL).
int make_fns(sysdb_vrfn_fns_t *fns, sysdb_verify_fn verify, sysdb_apply_fn apply, sysdb_abort_fn abort_fn) {
  int rc = sysdb_vrfn_fns_init(fns);
  if (rc == 0) rc = sysdb_vrfn_fns_verify_init(fns, verify);
  if (rc == 0) rc = sysdb_vrfn_fns_apply_init(fns, apply);
  if (rc == 0 && abort_fn != nullptr) rc = sysdb_vrfn_fns_abort_init(fns, abort_fn);
  return rc;
}

// A registration with its own functions on one path.
int register_own(sysdb_binding_t *b, const char *path, sysdb_verify_fn verify, sysdb_apply_fn apply,
                 sysdb_abort_fn abort_fn, void *evm, uint32_t opt1, uint32_t opt2, uint32_t *id) {
  sysdb_vrfn_fns_t fns;
  int rc = make_fns(&fns, verify, apply, abort_fn);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("sysdb vrfn fns init failed.rc %d.\n", rc);
    return rc;
  }
  const char *paths[1] = {path};
  rc = sysdb_register_verification4(b, paths, 1, 7, &fns, evm, nullptr, opt1, opt2, id);
  if (rc != 0) OPTICS_TRACE_ERROR("sysdb register failed %d.\n", rc);
  return rc;
}

// A registration served by the generic backend with a descriptor. The caller traces.
int register_backend(sysdb_binding_t *b, const char *path, optics_sysdb_desc_idx d, sysdb_abort_fn abort_fn,
                     void *evm, uint32_t opt1, uint32_t opt2, uint32_t *id, int *fns_failed = nullptr) {
  sysdb_vrfn_fns_t fns;
  const int rc = make_fns(&fns, backend_vrfn_verify, backend_vrfn_apply, abort_fn);
  if (rc != 0) {
    if (fns_failed != nullptr) *fns_failed = 1;
    return rc;
  }
  return sysdb_register_verification3(b, path, 7, &fns, evm, &optics_sysdb_backend_desc[d], opt1, opt2, id);
}

// Own functions of the interface registrations: the backend with their descriptor.
template <optics_sysdb_desc_idx D>
int own_verify(void *ctx, sysdb_vrfn_item_t *item, char **msg, uint32_t *accepted) {
  return backend_verifyonly(&optics_sysdb_backend_desc[D], ctx, item, msg, accepted);
}
template <optics_sysdb_desc_idx D>
int own_apply(void *ctx, sysdb_vrfn_item_t *item) {
  return backend_apply(&optics_sysdb_backend_desc[D], ctx, item);
}

// ---- The registrations: one row each ----

// The two options a registration hands the database. Their values are the database's; the comments say which
// registrations use each.
constexpr uint32_t kOpt1Unset = 0;         // modulation, baud rate
constexpr uint32_t kOpt1Standard = 11000;  // breakout, xponder, media type, DAC, speed breakout, quad, flex group
constexpr uint32_t kOpt1Extended = 11001;  // speed, fan, port configuration
constexpr uint32_t kOpt2Interface = 4;     // xponder, media type
constexpr uint32_t kOpt2Standard = 20;     // breakout, DAC, speed, quad, flex group, port configuration
constexpr uint32_t kOpt2Node = 21;         // fan, modulation, baud rate

// Where a registration is made, and so which binding and path it takes.
enum class reg_where {
  interface,   // the interface binding; the path below the interface pattern; own functions
  own,         // a binding of its own on "/cfg/if/act/"; the path below the interface pattern; own functions
  node,        // a binding on the own node ("/cfg/node/act/<node>/"); the generic backend
  speed,       // the speed binding on "/cfg/if/act/"; "<interfaces>/Speed/<leaf>"; the generic backend
  card,        // a binding per present card on the card's node; the generic backend
  port_mode,   // the port-mode binding of the pre-configuration replay; the generic backend
};

enum class reg_id { breakout, xponder, media_type, dac, bps, baud_rate, fan, speed, speed_breakout, quad, flex_group,
                    port_config, count };

struct cfg_reg {
  reg_id id;
  reg_where where;
  const char *path;  // the leaf (interface, own, speed) or the whole path
  sysdb_verify_fn verify;  // own functions; the generic backend's otherwise
  sysdb_apply_fn apply;
  optics_sysdb_desc_idx desc;  // the generic backend's descriptor
  sysdb_abort_fn abort_fn;
  uint32_t opt1, opt2;
  const char *failed;  // traced with the code when the registration fails
  sysdb_binding_t **own;  // where: own, node, speed, port_mode: the binding kept here
  uint32_t *own_reg;      // where: own: its registration id
  sysdb_binding_t *optics_card_ctx::*card_bind;  // where: card
};

constexpr const char kRegisterFailed[] = "sysdb register failed %d.\n";

// In start-up order; start-up walks the rows of each binding in turn.
constexpr cfg_reg kCfgRegs[] = {
    {reg_id::breakout, reg_where::interface, "Breakout/breakout", own_verify<OPTICS_SYSDB_DESC_BREAKOUT>,
     own_apply<OPTICS_SYSDB_DESC_BREAKOUT>, OPTICS_SYSDB_DESC_BREAKOUT, optics_cfg_breakout_backend_abort,
     kOpt1Standard, kOpt2Standard, "optics cfg registration failed. rc: %d\n", nullptr, nullptr, nullptr},
    {reg_id::xponder, reg_where::interface, "Xponder/xponder", own_verify<OPTICS_SYSDB_DESC_XPONDER>,
     own_apply<OPTICS_SYSDB_DESC_XPONDER>, OPTICS_SYSDB_DESC_XPONDER, optics_cfg_xponder_backend_abort,
     kOpt1Standard, kOpt2Interface, "SysDB Bind failed for xponder rc: %d\n", nullptr, nullptr, nullptr},
    {reg_id::media_type, reg_where::interface, "MediaType/media-type", own_verify<OPTICS_SYSDB_DESC_MEDIA_TYPE>,
     own_apply<OPTICS_SYSDB_DESC_MEDIA_TYPE>, OPTICS_SYSDB_DESC_MEDIA_TYPE, nullptr, kOpt1Standard, kOpt2Interface,
     "media type cfg registration failed. rc: %d\n", nullptr, nullptr, nullptr},
    {reg_id::dac, reg_where::own, "optics_dac/dac", own_verify<OPTICS_SYSDB_DESC_DAC>,
     own_apply<OPTICS_SYSDB_DESC_DAC>, OPTICS_SYSDB_DESC_DAC, nullptr, kOpt1Standard, kOpt2Standard,
     "SysDB Bind failed for DAC rc: %d\n", &g_bind.dac, &g_bind.dac_reg, nullptr},
    {reg_id::bps, reg_where::own, "Optics/modulation/0x2", optics_cfg_bps_verify, optics_cfg_bps_apply,
     OPTICS_SYSDB_DESC_COUNT, nullptr, kOpt1Unset, kOpt2Node, "SysDB Bind failed for bps rc: %d\n",
     &g_bind.modulation, &g_bind.modulation_reg, nullptr},
    {reg_id::baud_rate, reg_where::own, "Optics/modulation/0x3", optics_cfg_bps_verify, optics_cfg_bps_apply,
     OPTICS_SYSDB_DESC_COUNT, nullptr, kOpt1Unset, kOpt2Node, "SysDB Bind failed for baud_rate rc: %d\n",
     &g_bind.baud_rate, &g_bind.baud_rate_reg, nullptr},
    {reg_id::fan, reg_where::node, "optics/fan/control/offset", nullptr, nullptr, OPTICS_SYSDB_DESC_FAN, nullptr,
     kOpt1Extended, kOpt2Node, kRegisterFailed, &g_bind.fan, nullptr, nullptr},
    {reg_id::speed, reg_where::speed, "speed", nullptr, nullptr, OPTICS_SYSDB_DESC_SPEED, optics_cfg_speed_abort,
     kOpt1Extended, kOpt2Standard, kRegisterFailed, &g_bind.speed, nullptr, nullptr},
    {reg_id::speed_breakout, reg_where::speed, "breakout", nullptr, nullptr, OPTICS_SYSDB_DESC_SPEED,
     optics_cfg_speed_abort, kOpt1Standard, kOpt2Standard, kRegisterFailed, &g_bind.speed, nullptr, nullptr},
    {reg_id::quad, reg_where::card, "quad_config/", nullptr, nullptr, OPTICS_SYSDB_DESC_QUAD, nullptr,
     kOpt1Standard, kOpt2Standard, kRegisterFailed, nullptr, nullptr, &optics_card_ctx::quad_bind},
    {reg_id::flex_group, reg_where::card, "flex_group/", nullptr, nullptr, OPTICS_SYSDB_DESC_FLEX_GROUP, nullptr,
     kOpt1Standard, kOpt2Standard, kRegisterFailed, nullptr, nullptr, &optics_card_ctx::flex_bind},
    {reg_id::port_config, reg_where::port_mode, "port_config/", nullptr, nullptr, OPTICS_SYSDB_DESC_PORT_CONFIG,
     nullptr, kOpt1Extended, kOpt2Standard, kRegisterFailed, &g_bind.port_mode, nullptr, nullptr},
};
static_assert(sizeof kCfgRegs / sizeof kCfgRegs[0] == static_cast<size_t>(reg_id::count), "a row per registration");
constexpr bool regs_in_order() {
  for (size_t i = 0; i < static_cast<size_t>(reg_id::count); ++i)
    if (kCfgRegs[i].id != static_cast<reg_id>(i)) return false;
  return true;
}
static_assert(regs_in_order(), "rows in the order of reg_id");

const cfg_reg &reg_row(reg_id id) { return kCfgRegs[static_cast<size_t>(id)]; }

// A row's registration on its binding at the path given: own functions through verification4, the generic backend
// through verification3. The caller traces.
int register_row(const cfg_reg &r, sysdb_binding_t *b, const char *path, void *evm, uint32_t *id,
                 int *fns_failed = nullptr) {
  return r.verify != nullptr ? register_own(b, path, r.verify, r.apply, r.abort_fn, evm, r.opt1, r.opt2, id)
                             : register_backend(b, path, r.desc, r.abort_fn, evm, r.opt1, r.opt2, id, fns_failed);
}

// Undoes the registrations of a failed start: the DAC, modulation and baud-rate bindings, then the interface one.
void undo_registrations() {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  for (const cfg_reg &r : kCfgRegs) {
    if (r.where != reg_where::own || *r.own == nullptr) continue;
    (void)sysdb_verification_unregister(*r.own, *r.own_reg);
    unbind(r.own, g_lib_seen_cfg);
    *r.own_reg = 0;
  }
  if (ctx->sysdb_if_bind != nullptr) {
    (void)sysdb_verification_unregister(ctx->sysdb_if_bind, ctx->sysdb_if_reg_id);
    unbind(&ctx->sysdb_if_bind, g_lib_seen_cfg);
    ctx->sysdb_if_reg_id = 0;
  }
}

// A first start that fails undoes everything; the trace is the failing row's (or the replay's) with its code.
constexpr const char kPreconfigFailed[] = "SysDB Bind failed for preconfig restored rc: 0x%x\n";

int start_failed(const char *text, int rc) {
  OPTICS_TRACE_ERROR(text, rc);
  undo_registrations();
  return rc;
}

// A registration of its own binding on "/cfg/if/act/" (steps 6-8). The binding is released when it fails.
int own_binding_step(const cfg_reg &r, const char *path, void *evm) {
  int rc = bind(r.own, "/cfg/if/act/", g_lib_seen_cfg);
  if (rc != 0) {
    OPTICS_TRACE_ERROR(kRegisterFailed, rc);
    *r.own = nullptr;
    return rc;
  }
  rc = register_row(r, *r.own, path, evm, r.own_reg);
  if (rc != 0) unbind(r.own, g_lib_seen_cfg);
  return rc;
}

// A registration on the own node (the fan offset). Failures are traced and leave no binding.
void node_step(const cfg_reg &r, void *evm) {
  uint32_t nodeid = 0;
  char node[256];
  char path[128];
  int rc = own_node_path(&nodeid, node, path);
  if (rc != 0) {
    return;
  }
  rc = bind(r.own, path, g_lib_seen_cfg);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("failed %d.\n", rc);
    *r.own = nullptr;
    return;
  }
  OPTICS_TRACE("Success.\n");
  uint32_t id = 0;
  rc = register_row(r, *r.own, r.path, evm, &id);
  if (rc != 0) {
    OPTICS_TRACE_ERROR(r.failed, rc);
    unbind(r.own, g_lib_seen_cfg);
  }
}

// One per-card binding and its registration; failures are traced and leave the binding reset. 0 or the code.
int card_binding_step(optics_card_ctx &card, const cfg_reg &r, void *evm) {
  sysdb_binding_t **b = &(card.*r.card_bind);
  char node[256];
  char bind_path[128];
  int rc = node_element(card.nodeid, centralized(), node);
  if (rc == 0) rc = node_path(bind_path, "act", node);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("failed %d.\n", rc);
    return rc;
  }
  rc = bind(b, bind_path, g_lib_seen_cfg);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("failed %d.\n", rc);
    *b = nullptr;
    return rc;
  }
  OPTICS_TRACE("Success.\n");
  uint32_t id = 0;  // not kept: the card's registration lives as long as its binding
  rc = register_row(r, *b, r.path, evm, &id);
  if (rc != 0) {
    OPTICS_TRACE_ERROR(r.failed, rc);
    unbind(b, g_lib_seen_cfg);
  }
  return rc;
}

void card_registrations(void *evm) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  for (optics_card_ctx &card : ctx->card) {
    if (card.present != 1) continue;
    for (const cfg_reg &r : kCfgRegs) {
      if (r.where != reg_where::card || card.*r.card_bind != nullptr) continue;
      // Flex groups exist on cards whose first controller offers them.
      if (r.id == reg_id::flex_group && card.controller[0].flex_config_supported == 0) continue;
      // A card whose quad registration failed gets no more registrations.
      if (card_binding_step(card, r, evm) != 0) break;
    }
  }
}

// Clears a configuration item the database gave up from every queued request and held media-type change.
void forget_item(const sysdb_vrfn_item_t *item) {
  if (item == nullptr) return;
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  for (optics_card_ctx &card : ctx->card)
    for (Optics_Ctrl_ctx &ctrl : card.controller)
      for (optics_ctx &p : ctrl.optics) {
        for (port_op_req *e = p.op_list; e != nullptr; e = e->next)
          optics_remove_verify_info_from_reqs(e, const_cast<sysdb_vrfn_item_t *>(item));
        if (p.media_type_sysdb_batch == item) p.media_type_sysdb_batch = nullptr;
      }
}

// ---- Pre-configuration replay ----

// The names of the pre-configured port-mode items gathered over the two passes.
struct name_list {
  char **names = nullptr;
  size_t count = 0;
  size_t room = 0;

  bool known(const char *n) const {
    for (size_t i = 0; i < count; ++i)
      if (strcmp(names[i], n) == 0) return true;
    return false;
  }
  bool add(const char *n) {
    if (count == room) {
      const size_t more = room == 0 ? 16 : room * 2;
      auto *grown = static_cast<char **>(realloc(names, more * sizeof(char *)));
      if (grown == nullptr) return false;
      names = grown;
      room = more;
    }
    char *copy = strdup(n);
    if (copy == nullptr) return false;
    names[count++] = copy;
    return true;
  }
  void clear() {
    for (size_t i = 0; i < count; ++i) free(names[i]);
    free(names);
    *this = name_list{};
  }
};

// One pass over "port_config/" below a binding: 0, or 12 when a name cannot be stored.
int gather_pass(sysdb_binding_t *b, name_list &names) {
  uint32_t count = 0;
  sysdb_list_t *list = nullptr;
  const int rc = sysdb_find(b, "port_config/", "", &count, &list, 0, 0);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("sysdb_find failed. rc 0x%x\n", (unsigned)rc);
    return 0;
  }
  if (count > 0) {
    (void)sysdb_list_start(list);
    for (uint32_t i = 0; i < count; ++i) {
      const char *name = nullptr;
      uint32_t type = 0, attr = 0;
      const int nrc = sysdb_list_next(list, &name, &type, &attr);
      if (nrc != 0 || name == nullptr) {
        OPTICS_TRACE_ERROR("item: %d. sysdb_list_next() failed. rx 0x%x\n", (int)i, (unsigned)nrc);
        break;
      }
      OPTICS_TRACE("item: %d. %s. Datatype 0x%x Attr 0x%x\n", (int)i, name, type, attr);
      if (names.known(name)) {
        OPTICS_TRACE("item %s is already known\n", name);
        continue;
      }
      if (!names.add(name)) {
        OPTICS_TRACE_ERROR("item %s cannot be recorded.  no mem\n", name);
        sysdb_list_free(list);
        return CERR_POSIX_ENOMEM;
      }
    }
  }
  if (list != nullptr) sysdb_list_free(list);
  return 0;
}

// Counts the pre-configured port-mode items under the active and the pre-configuration paths into card 0.
int count_pending(uint32_t nodeid, const char *node, name_list &names) {
  optics_card_ctx &card0 = optics_get_driver_ctx()->card[0];
  int rc = gather_pass(g_bind.port_mode, names);
  if (rc != 0) return rc;
  char path[128];
  rc = node_path(path, "pre", node);
  OPTICS_TRACE("Node ID 0x%x. Node name: %s. PreCfg Path: %s\n", nodeid, node, path);
  sysdb_binding_t *pre = nullptr;
  if (rc == 0) rc = bind(&pre, path, g_lib_seen_preconfig);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("PreCfg Bind failed %d.\n", rc);
    return rc;
  }
  OPTICS_TRACE("PreCfg Bind Success.\n");
  rc = gather_pass(pre, names);
  unbind(&pre, g_lib_seen_preconfig);
  if (rc != 0) return rc;
  card0.pending_cfg_count += (uint32_t)names.count;
  OPTICS_TRACE("Pending sysdb: %d\n", (int)card0.pending_cfg_count);
  return 0;
}

}  // namespace

extern "C" {

const sysdb_backend_desc_t optics_sysdb_backend_desc[OPTICS_SYSDB_DESC_COUNT] = {
    desc(kBreakoutElems, kBreakoutHandlers), desc(kXponderElems, kXponderHandlers),
    desc(kMediaTypeElems, kMediaTypeHandlers), desc(kDacElems, kDacHandlers),
    desc(kSpeedElems, kSpeedHandlers),       desc(kQuadElems, kQuadHandlers),
    desc(kPortConfigElems, kPortConfigHandlers), desc(kFanElems, kFanHandlers),
    desc(kFlexElems, kFlexHandlers),
};

int optics_sysdb_media_type_cfg_init(void *evm) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  ctx->cfg_evm = evm;
  char pattern[24];
  char path[128];
  if (if_pattern(pattern) != 0) {
    OPTICS_TRACE_ERROR("snprintf failed in slot sysdb registration.rc %d.\n", CERR_POSIX_EINVAL);
    return CERR_POSIX_EINVAL;
  }
  const cfg_reg &r = reg_row(reg_id::media_type);
  const int n = snprintf(path, sizeof path, "%s/%s", pattern, r.path);
  if (n < 0 || (size_t)n >= sizeof path) {
    OPTICS_TRACE_ERROR("snprintf failed in sysdb registration.rc %d.\n", CERR_POSIX_EINVAL);
    return CERR_POSIX_EINVAL;
  }
  return register_row(r, ctx->sysdb_if_bind, path, evm, &ctx->sysdb_if_reg_id);
}

int optics_sysdb_speed_cfg_init(void *evm) {
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  int rc = bind(&g_bind.speed, "/cfg/if/act/", g_lib_seen_cfg);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("failed %d.\n", rc);
    g_bind.speed = nullptr;
    return rc;
  }
  for (const cfg_reg &r : kCfgRegs) {
    if (r.where != reg_where::speed) continue;
    char path[128];
    const int n = centralized()
                      ? snprintf(path, sizeof path, "Optics0_%d_.*/Speed/%s", (int)ctx->instance, r.path)
                      : snprintf(path, sizeof path, "Optics.*/Speed/%s", r.path);
    if (n < 0 || (size_t)n >= sizeof path) {
      OPTICS_TRACE_ERROR("Snprintf failed %d.\n", CERR_POSIX_EINVAL);
      unbind(&g_bind.speed, g_lib_seen_cfg);
      return CERR_POSIX_EINVAL;
    }
    uint32_t id = 0;
    int fns_failed = 0;
    rc = register_row(r, g_bind.speed, path, evm, &id, &fns_failed);
    if (rc != 0) {
      if (fns_failed) OPTICS_TRACE_ERROR("failed %d.\n", rc);
      else OPTICS_TRACE_ERROR(r.failed, rc);
      unbind(&g_bind.speed, g_lib_seen_cfg);
      return rc;
    }
  }
  return 0;
}

int optics_sysdb_cfg_init(void *evm) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (ctx->sysdb_if_bind == nullptr) {
    // A first call starts from nothing.
    g_bind = bindings{};
    int rc = bind(&ctx->sysdb_if_bind, "/cfg/if/act/", g_lib_seen_cfg);
    if (rc != 0) {
      ctx->sysdb_if_bind = nullptr;
      return rc;
    }
    ctx->cfg_evm = evm;
    char pattern[24];
    if (if_pattern(pattern) != 0) return start_failed(reg_row(reg_id::breakout).failed, CERR_POSIX_EINVAL);
    // The interface rows and those with a binding of their own, in table order; any failure undoes them all.
    for (const cfg_reg &r : kCfgRegs) {
      if (r.where != reg_where::interface && r.where != reg_where::own) continue;
      if (r.id == reg_id::media_type) {
        rc = optics_sysdb_media_type_cfg_init(evm);
      } else {
        char path[128];
        const int n = snprintf(path, sizeof path, "%s/%s", pattern, r.path);
        if (n < 0 || (size_t)n >= sizeof path) return start_failed(r.failed, CERR_POSIX_EINVAL);
        rc = r.where == reg_where::interface ? register_row(r, ctx->sysdb_if_bind, path, evm, &ctx->sysdb_if_reg_id)
                                             : own_binding_step(r, path, evm);
      }
      if (rc != 0) return start_failed(r.failed, rc);
    }
    rc = optics_preconfig_restore_init(evm);
    if (rc != 0) return start_failed(kPreconfigFailed, rc);

    // The own node's rows and the speed rows: a failure is traced and start-up goes on.
    for (const cfg_reg &r : kCfgRegs)
      if (r.where == reg_where::node) node_step(r, evm);
    (void)optics_sysdb_speed_cfg_init(evm);
  }
  card_registrations(ctx->cfg_evm != nullptr ? ctx->cfg_evm : evm);
  return 0;
}

void optics_cfg_breakout_backend_abort(sysdb_vrfn_item_t *item) {
  if (item == nullptr) return;
  OPTICS_TRACE("Abort item num %d Batch: %d \n", (int)item->item_num, (int)item->batch_size);
  forget_item(item);
}

void optics_cfg_xponder_backend_abort(sysdb_vrfn_item_t *item) {
  if (item == nullptr) return;
  OPTICS_TRACE("Abort item num %d Batch: %d \n", (int)item->item_num, (int)item->batch_size);
  forget_item(item);
}

void optics_cfg_speed_abort(sysdb_vrfn_item_t *item) {
  if (item == nullptr) return;
  OPTICS_TRACE("Abort port speed config, item num %d Batch: %d \n", (int)item->item_num, (int)item->batch_size);
  forget_item(item);
}

int optics_preconfig_restore_init(void *evm) {
  if (centralized()) {
    OPTICS_TRACE("Centralized: not reg for port mode, or preconfig\n");
    return 0;
  }
  int rc = bind(&g_bind.restore_flag, "/ipc/gl/config/pre_node_local/", g_lib_seen_preconfig);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("failed,rc,0x%x\n", (unsigned)rc);
    g_bind.restore_flag = nullptr;
    return rc;
  }
  uint32_t value = 0, length = sizeof value, type = 0;
  rc = sysdb_item_get(g_bind.restore_flag, "done", &value, &length, &type, 0);
  if (rc == 0) {
    if (length < sizeof value) value &= (1u << (8 * length)) - 1u;
    OPTICS_TRACE("Preconfig restored value is: %d\n", (int)value);
    if (value == 1) {
      rc = optics_preconfig_restore(evm);
      unbind(&g_bind.restore_flag, g_lib_seen_preconfig);
      return rc;
    }
  } else {
    OPTICS_TRACE("Preconfig restored value not found. rc 0x%x\n", (unsigned)rc);
  }
  rc = _sysdb_register_notification(g_bind.restore_flag, "done", 3, 1, optics_cfg_preconfig_notify_cb, evm, 0, evm, 4,
                                    &g_bind.restore_notif);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Failed to register sysdb notif for CONFIG_STARTUP_DONE_ITEM\n");
    unbind(&g_bind.restore_flag, g_lib_seen_preconfig);
    return rc;
  }
  return 0;
}

void optics_cfg_preconfig_notify_cb(const sysdb_notification_t *n, void *evm) {
  if (n == nullptr) {
    OPTICS_TRACE_ERROR("SysDB passed NULL notification");
    return;
  }
  const char *item = n->item != nullptr ? n->item : "";
  if (n->datatype != SYSDB_DATATYPE_UINT32) {
    OPTICS_TRACE_ERROR("SysDB item '%s' was created with an illegal datatype: %u", item, n->datatype);
    return;
  }
  if (strcmp(item, "done") != 0)
    OPTICS_TRACE_ERROR("SysDB notified of an item '%s' for which it was not registered. ", item);
  if ((n->event & (SYSDB_EVENT_SET | SYSDB_EVENT_MODIFY)) == 0) {
    OPTICS_TRACE_ERROR("SysDB notified of an event for which it was not registered ['%s']. Event 0x%x", item,
                       n->event);
    return;
  }
  uint32_t value = 0;
  if (n->value != nullptr) memcpy(&value, n->value, n->length < sizeof value ? n->length : sizeof value);
  OPTICS_TRACE("SysDB item '%s' was created.  newvalue 0x%x\n", item, value);
  if (value != 1) return;
  if (g_bind.restore_flag != nullptr) {
    (void)sysdb_notification_unregister(g_bind.restore_flag, g_bind.restore_notif);
    unbind(&g_bind.restore_flag, g_lib_seen_preconfig);
  }
  const int rc = optics_preconfig_restore(evm);
  if (rc != 0) OPTICS_TRACE_ERROR("Preconfig restore failed. rc 0x%x\n", (unsigned)rc);
}

int optics_preconfig_restore(void *evm) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  optics_card_ctx &card0 = ctx->card[0];
  uint32_t nodeid = 0;
  char node[256];
  char path[128];
  int rc = own_node_path(&nodeid, node, path);
  if (rc != 0) {
    return rc;
  }
  OPTICS_TRACE("Node ID 0x%x. Node name: %s. Path: %s\n", nodeid, node, path);
  rc = bind(&g_bind.port_mode, path, g_lib_seen_preconfig);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("failed %d.\n", rc);
    g_bind.port_mode = nullptr;
    return rc;
  }
  OPTICS_TRACE("Success.\n");
  card0.pending_cfg_count = 0;

  if (ctx->defer_ctrl_init != 0 && card0.card_ops[OPTICS_CARD_OP_PD_PORT_MODE_CHECK - 1] != nullptr) {
    name_list names;
    rc = count_pending(nodeid, node, names);
    names.clear();
    if (rc != 0) {
      unbind(&g_bind.port_mode, g_lib_seen_preconfig);
      return rc;
    }
  }
  ctx->defer_ctrl_init = 0;

  uint32_t id = 0;
  const cfg_reg &r = reg_row(reg_id::port_config);
  rc = register_row(r, *r.own, r.path, evm, &id);
  if (rc != 0) {
    OPTICS_TRACE_ERROR(r.failed, rc);
    unbind(&g_bind.port_mode, g_lib_seen_preconfig);
    return rc;
  }
  if (card0.deferred_init != nullptr && card0.pending_cfg_count == 0) {
    OPTICS_TRACE("No pending sysdb.  Callback now\n");
    card0.deferred_init(0);
  }
  return 0;
}

int optics_cfg_flex_group_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused,
                                 void **keys) {
  (void)item;
  (void)message;
  (void)unused;
  (void)keys;
  if (accepted != nullptr) *accepted = 1;
  return 0;
}

int optics_cfg_flex_group_apply(sysdb_vrfn_item_t *item, void *unused, void **keys) {
  (void)item;
  (void)unused;
  (void)keys;
  return 0;
}

}  // extern "C"
