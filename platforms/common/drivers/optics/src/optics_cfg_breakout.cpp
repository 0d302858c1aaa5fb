// The breakout, speed-breakout and speed items' verify handlers. Main event thread only, one item at a time.
//
// Values come from the database with their length: they are copied before they are read, and a value of any length
// that names no breakout or speed is refused with its text.
#include <string.h>
#include <strings.h>

#include <string>

#include "hostos/settings/settings.h"
#include "optics_breakout.h"
#include "optics_cfg_item_loc.h"
#include "optics_lib_callbacks.h"
#include "optics_op_queue.h"
#include "optics_port.h"
#include "optics_port_speed.h"
#include "optics_req.h"

namespace {

using namespace optics::cfgitem;

constexpr char kBreakoutSkipKey[] = "tarvo.eqo.kq.portmap.is_breakout_skip_reqd";
// Kept apart from 0, which is the speed of "none". It is numerically above the speeds in the
// table, so a test such as "at least 200G" would pass for it unless the unknown case is ruled out
// first.
constexpr uint32_t kSpeedUnknown = 0xFFFFFFFFu;
// In kbps, the unit of the speed table and of the port's config_speed.
constexpr uint32_t k100G = 100000000, k200G = 200000000, k400G = 400000000;
constexpr uint32_t kCliNone = 0, kCliBreakout = 1, kCliXponder = 2;

struct SpeedName {
  const char *name;
  uint32_t kbps;
};
// Order matters, because optics_speed_from_str returns the first entry that the text is a prefix
// of: "1" gives 1G, "10" gives 10G and "4" gives 40G rather than 400G. A new name goes after the
// shorter ones it could be confused with.
constexpr SpeedName kSpeedNames[] = {{"1G", 1000000},     {"10G", 10000000},   {"25G", 25000000},
                                     {"40G", 40000000},   {"50G", 50000000},   {"100G", 100000000},
                                     {"200G", 200000000}, {"400G", 400000000}, {"800G", 800000000},
                                     {"none", 0}};

// The text ends at the first NUL or at the value's length, whichever comes first, so a value
// without a terminator is not read past its end. A missing value or missing data becomes an empty
// string, which the callers refuse.
std::string value_text(const sysdb_value_t *v) {
  if (v == nullptr || v->data == nullptr) return std::string();
  const char *d = static_cast<const char *>(v->data);
  return std::string(d, strnlen(d, v->length));
}

// Read again at each call; an unset key counts as 0, and a value other than 1 leaves the breakout
// checks on.
bool skip_breakout() { return kq_sysctl_get_uint64(kBreakoutSkipKey, 0) == 1; }

// Works by substring, with "/breakout" tested first, so a name holding both counts as breakout. An
// item holding neither gets kCliNone, which ownership_refusal matches with no owner.
uint32_t cli_type_of(const sysdb_vrfn_item_t *item) {
  const char *n = item->name != nullptr ? item->name : "";
  if (strstr(n, "/breakout") != nullptr) return kCliBreakout;
  if (strstr(n, "/xponder") != nullptr) return kCliXponder;
  return kCliNone;
}

// A value names the first breakout it is a prefix of; an empty value names none.
uint32_t bo_of(const port_loc &loc, const std::string &value) {
  if (value.empty()) return OPTICS_BO_INVALID;
  return optics_bo_type_from_str((uint32_t)loc.card, loc.ctrl, loc.port, value.c_str());
}

// The bandwidth tests of a bandwidth-check platform: the text of the failed one, or NULL.
const char *bandwidth_refusal(uint32_t bo, uint32_t bandwidth) {
  // kSpeedUnknown would satisfy the "at least" tests below, so a port without a configured speed
  // has to fail through this flag.
  const bool known = bandwidth != kSpeedUnknown;
  if (bo == OPTICS_BO_GAUI_2X100 && !(known && bandwidth >= k200G)) return "Please allocate 200G or more bandwidth\n";
  // An exact match, unlike the other two tests: with 800G configured a 4X100 or 3X100 breakout is
  // refused, while GAUI_2X100 and 1X100 pass.
  if ((bo == OPTICS_BO_4X100 || bo == OPTICS_BO_3X100) && !(known && bandwidth == k400G))
    return "Please allocate 400G bandwidth\n";
  if (bo == OPTICS_BO_1X100 && !(known && bandwidth >= k100G)) return "Please allocate 100G or more bandwidth\n";
  return nullptr;
}

// Which configuration leaf owns the port's breakout: the text of a refusal, or NULL.
const char *ownership_refusal(const optics_ctx &p, uint32_t item_cli, uint32_t bo) {
  // Applying the breakout the port already has is no conflict. An item of kCliNone is therefore
  // refused only when its type differs from the one in place, and a port whose bo_cli_type is
  // neither breakout nor xponder refuses nothing here.
  const bool other_type = p.bo_type != OPTICS_BO_NONE && p.bo_type != bo;
  if (p.bo_cli_type == kCliBreakout && (item_cli == kCliXponder || other_type))
    return "Please delete existing breakout config to proceed with new config\n";
  if (p.bo_cli_type == kCliXponder && (item_cli == kCliBreakout || other_type))
    return "Please delete existing xponder config to proceed with new config\n";
  return nullptr;
}

// Decides whether a breakout may go on a port with its current mode. The default mode, or the
// breakout already in place, passes. Otherwise the answer depends on the present breakout, not the
// new one: 2X100 passes outside modes 3 and 4, no breakout passes outside modes 2, 12 and 13, and
// 2X200 passes in each mode. For example, with default 0 and mode 2, a port without a breakout is
// refused, but one with 2X100 passes.
bool port_mode_allows(const port_loc &loc, const optics_ctx &p, uint32_t bo) {
  // Stays 0 when the platform has no such operation and is put back to 0 when the call fails, so
  // mode 0 then counts as the default.
  uint32_t default_mode = 0;
  // The default-port-mode slot has no typed accessor in the platform contract: it takes (key, port, u32 out).
  if (auto fn = reinterpret_cast<optics_pd_port_u32_out_fn>(p.pd_port_ops[OPTICS_PORT_OP_GET_DEFAULT_PORT_MODE]))
    if (fn(optics_pd_key(p.controller->card, loc.ctrl), p.port, &default_mode) != 0) default_mode = 0;
  if (p.port_mode == default_mode || bo == p.bo_type) return true;
  if (p.port_mode != 3 && p.port_mode != 4 && p.bo_type == OPTICS_BO_2X100) return true;
  if (p.bo_type == OPTICS_BO_NONE) return p.port_mode != 2 && p.port_mode != 12 && p.port_mode != 13;
  return p.bo_type == OPTICS_BO_2X200;
}

// Shared by the breakout and speed-breakout items. The tests run in sequence and the first that
// fails supplies the text; the port must be located before loc.p is used. A null item or interface
// name returns OPTICS_EINVAL with message and accepted left as they were.
int breakout_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void **keys) {
  const char *ifname = ifname_of(keys);
  if (item == nullptr || ifname == nullptr) return OPTICS_EINVAL;
  // The item does nothing on a platform that skips breakouts: nothing to refuse.
  if (skip_breakout()) return accept(message, accepted);
  port_loc loc;
  if (parse_name(ifname, loc) != where::ok) return refuse(message, accepted, "Error parsing ifname");
  if (loc.name.subport >= 0) return refuse(message, accepted, "Breakout not supported on a subport\n");
  if (const char *text = locate_refusal(find_port(ifname, loc), "Not a breakout supported port, cannot proceed!\n"))
    return refuse(message, accepted, text);
  const uint32_t item_cli = cli_type_of(item);
  // A delete is accepted once the port is found, before new_value is read, so neither the parsing
  // nor the conflict tests can block a removal.
  if ((item->whichevent & SYSDB_EVENT_DELETE) != 0) return accept(message, accepted);
  optics_ctx &p = *loc.p;
  const uint32_t bo = bo_of(loc, value_text(&item->new_value));
  if (bo == OPTICS_BO_INVALID) return refuse(message, accepted, "Parsing failed for breakout config\n");
  if (!optics_portmode_bo_valid(&p))
    return refuse(message, accepted,
                  "Breakout incompatible with port mode.Please check for proper api/portmode for this Breakout "
                  "apply.\n");
  // Three cases: no speed change gives kSpeedUnknown, a configured "none" gives 0, and otherwise
  // it is the configured kbps. The 0 case is refused on each platform, while the unknown case
  // matters only where the bandwidth check is on.
  const uint32_t bandwidth = p.is_speed_changed ? p.config_speed : kSpeedUnknown;
  if (bandwidth == 0)
    return refuse(message, accepted, "Please delete existing speed none config to proceed with new config\n");
  if (optics_get_driver_ctx()->bandwidth_check != 0)
    if (const char *text = bandwidth_refusal(bo, bandwidth)) return refuse(message, accepted, text);
  // Here 0 means not supported, the reverse of the error-code convention used by the port
  // operations.
  if (optics_verify_breakout(bo, (uint32_t)loc.card, loc.ctrl, loc.port, 1) == 0)
    return refuse(message, accepted, "Port/optics/platform do not support breakout\n");
  if (const char *text = ownership_refusal(p, item_cli, bo)) return refuse(message, accepted, text);
  if (!port_mode_allows(loc, p, bo))
    return refuse(message, accepted, "Please delete existing port-mode config to proceed with new config\n");
  return accept(message, accepted);
}

// The module is made again for a speed the platform cannot switch to in place; each failure is only traced.
void reinit_module(const optics::PortPlace &pp, uint32_t speed) {
  optics_ctx &p = *pp.port;
  auto set_speed = optics_pd_port_op_set_speed(p.pd_port_ops);
  // Only a present module whose set_speed returns 0 goes on to the uninit, init and type read
  // below; a missing operation or a nonzero result ends here.
  if (!OPTICS_STATE_IS_PRESENT(p.state) || set_speed == nullptr || set_speed(pp.key, p.port, speed, &p) != 0) return;
  const int ctrl = (int)pp.ctrl->idx, port = (int)p.port;
  // Uninit comes before init, and the type is read last so that the port's fields describe the
  // module after its init. A failed or absent step does not stop the next one.
  if (auto del = optics_pd_port_op_port_uninit(p.pd_port_ops))
    if (const int rc = del(pp.key, p.port))
      OPTICS_TRACE_ERROR("Controller %d Port %d, module uninit failed, err %u\n", ctrl, port, (unsigned)rc);
  if (auto init = optics_pd_port_op_port_init(p.pd_port_ops))
    if (const int rc = init(pp.key, p.port, p.an_info))
      OPTICS_TRACE_ERROR("Controller %d Port %d, module init failed, err %u\n", ctrl, port, (unsigned)rc);
  if (auto get_type = optics_pd_port_op_get_optics_type(p.pd_port_ops))
    if (const int rc = get_type(pp.key, p.port, &p.optics_type, p.optics_type_str, OPTICS_TYPE_STR_SIZE - 1,
                                &p.optics_type_ext, &p.unknown_type))
      OPTICS_TRACE_ERROR("get_optics_type failed during controller update for port %d, error 0x%x\n", port,
                         (unsigned)rc);
}

}  // namespace

extern "C" {

// Reinitialises the port's module for the speed, then queues a one-entry update that carries the
// new speed, and returns the result of the queueing.
int optics_port_reinit_update(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t speed) {
  optics::PortPlace pp;
  if (!optics::port_place(card_idx, ctrl_idx, port, "optics_port_reinit_update", pp)) return OPTICS_EINVAL;
  optics_ctx &p = *pp.port;
  // Without an interface handle there is nothing to report on, so the call succeeds and the module
  // is left alone.
  if (p.ifh_count == 0) return 0;
  // Allocated before the module is touched, so running out of memory leaves the port as it was.
  optics_driver_controller_update_type *u = optics_update_req_alloc(p.ifh_count);
  if (u == nullptr) {
    OPTICS_TRACE_ERROR("Mem allocation failed in controller update for port %d\n", (int)port);
    return OPTICS_ENOMEM;
  }
  reinit_module(pp, speed);
  u->bulk_count = 1;
  u->ifhandle_array[0] = p.ifhandles[0];
  u->controller_state_array[0] = 1;
  u->controller_num_optics_update_type[0] = ctrl_idx;
  u->optics_num_optics_update_type[0] = port;
  u->slot_num_optics_update_type[0] = pp.card->slot;
  vexl_optics_icpe_intf_capabilities_data &caps = u->capabilities_array[0];
  // Runs after reinit_module so that the capabilities come from the refreshed port. A failure is
  // traced and the update is still queued.
  if (const int rc = optics_fill_port_hw_status(&p, &caps, 1))
    OPTICS_TRACE_ERROR("Failed to populate capabilities array for port %d, err 0x%x\n", (int)port, (unsigned)rc);
  // Set after the fill so that the requested speed replaces whatever the fill put there; the
  // presence bit has to go with it.
  caps.f111 = speed;
  vexl_set(caps.vexl_present, vexl_optics_icpe_intf_capabilities_data__bit_f111);
  u->state_valid = 1;
  u->capabilities_valid = 1;
  u->op_type = OP_TYPE_OIR;
  u->speed_chg = 1;
  u->verify_info = nullptr;
  u->rollback_flag = 0;
  return (int)add_update_req_to_list(u);
}

// Case-insensitive prefix match over the length of the text: "100g" gives 100000000 and "n" gives
// 0, while "100GX" is longer than the name and matches nothing. Empty text is stopped first, since
// a comparison of zero characters would match 1G.
uint32_t optics_speed_from_str(const char *text) {
  if (text == nullptr || text[0] == '\0') return kSpeedUnknown;
  const size_t len = strlen(text);
  for (const SpeedName &s : kSpeedNames)
    if (strncasecmp(s.name, text, len) == 0) return s.kbps;
  return kSpeedUnknown;
}

int optics_cfg_breakout_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused,
                               void **keys) {
  (void)unused;
  return breakout_verify(item, message, accepted, keys);
}

// Parses and locates the port itself to give its own texts for a bad name, a subport, or a missing
// slot or card. Other locate failures are left to breakout_verify, which does the lookup again.
// These refusals come before the skip test, so they apply even on a platform that skips breakouts.
int optics_cfg_speed_bo_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused,
                               void **keys) {
  (void)unused;
  const char *ifname = ifname_of(keys);
  if (item == nullptr || ifname == nullptr) return OPTICS_EINVAL;
  port_loc loc;
  if (parse_name(ifname, loc) != where::ok) return refuse(message, accepted, "Error in extracting slot fields");
  if (loc.name.subport >= 0) return refuse(message, accepted, "SPEED_BO not supported on a subport\n");
  const where w = find_port(ifname, loc);
  if (w == where::no_slot || w == where::no_card) return refuse(message, accepted, locate_refusal(w, nullptr));
  return breakout_verify(item, message, accepted, keys);
}

int optics_cfg_speed_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused,
                            void **keys) {
  (void)unused;
  const char *ifname = ifname_of(keys);
  if (item == nullptr || ifname == nullptr) return OPTICS_EINVAL;
  port_loc loc;
  if (parse_name(ifname, loc) != where::ok) return refuse(message, accepted, "Error in ifname parsing.");
  if (const char *text = locate_refusal(find_port(ifname, loc), "Not a port speed supported port, cannot proceed."))
    return refuse(message, accepted, text);
  const optics_ctx &p = *loc.p;
  // Removing the speed is judged only by the breakout: it is refused while one is configured, and
  // the value and the in-service state are not looked at.
  if ((item->whichevent & SYSDB_EVENT_DELETE) != 0) {
    if (p.bo_type == OPTICS_BO_NONE) return accept(message, accepted);
    return refuse(message, accepted,
                  "Breakout is configured on the port, please remove breakout and then revert port speed config.");
  }
  const uint32_t speed = optics_speed_from_str(value_text(&item->new_value).c_str());
  if (speed == kSpeedUnknown) return refuse(message, accepted, "Unknown speed is configured, check CLI help.");
  if (p.not_in_service != 0)
    return refuse(message, accepted,
                  "This configuration does not work on an interface that is currently not in service.");
  if (p.bo_type != OPTICS_BO_NONE)
    return refuse(message, accepted,
                  "Breakout is configured on this port, please remove breakout configuration before apply port "
                  "speed configuration.");
  // "none" has no rate to check, so it skips the platform test.
  if (speed != 0) {
    const optics_card_ctx &card = optics_get_driver_ctx()->card[loc.card];
    const optics_pd_ctrl_id key = optics_pd_key(&card, loc.ctrl);
    auto supported = optics_pd_card_op_speed_supported(card.card_ops);
    // A result of 0 means the speed is not supported; a platform without this operation accepts
    // each speed the table knows.
    if (supported != nullptr && supported(key, loc.port, speed, card.slot) == 0)
      return refuse(message, accepted, "Configured speed not supported on this platform.");
  }
  return accept(message, accepted);
}

}  // extern "C"
