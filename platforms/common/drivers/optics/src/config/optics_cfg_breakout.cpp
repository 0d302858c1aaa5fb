// The breakout, speed-breakout and speed items' verify handlers and the breakout items' apply handlers (their batch
// is optics_cfg_breakout_batch.cpp, the speed apply optics_cfg_speed.cpp). Main event thread only, one item at a
// time.
//
// Values come from the database with their length: they are copied before they are read, and a value of any length
// that names no breakout or speed is refused with its text.
#include <string.h>
#include <strings.h>

#include <string>

#include "hostos/settings/settings.h"
#include "hostos/sysdb/sysdb.h"
#include "optics_breakout.h"
#include "optics_cfg_item_loc.h"
#include "optics_events.h"
#include "optics_queue.h"

namespace {

using namespace optics::cfgitem;

constexpr char kBreakoutSkipKey[] = "tarvo.eqo.kq.portmap.is_breakout_skip_reqd";
// Kept apart from 0, which is the valid speed "none".
constexpr uint32_t kSpeedUnknown = 0xFFFFFFFFu;
constexpr uint32_t k100G = 100000000, k200G = 200000000, k400G = 400000000;
// Values of bo_cli_type: the configuration leaf that set the port's breakout, or neither.
constexpr uint32_t kCliNone = 0, kCliBreakout = 1, kCliXponder = 2;
constexpr uint32_t kBreakoutTimeoutS = 1220;  // a breakout re-creates every interface of the port

struct SpeedName {
  const char *name;
  uint32_t kbps;
};
// Order matters, because a text selects the first name it is a prefix of: "1" gives 1G, "10" gives
// 10G, "100" gives 100G and "4" gives 40G.
constexpr SpeedName kSpeedNames[] = {{"1G", 1000000},     {"10G", 10000000},   {"25G", 25000000},
                                     {"40G", 40000000},   {"50G", 50000000},   {"100G", 100000000},
                                     {"200G", 200000000}, {"400G", 400000000}, {"800G", 800000000},
                                     {"none", 0}};

// The setting is read again for each item, and only the value 1 turns breakouts off.
bool skip_breakout() { return kq_sysctl_get_uint64(kBreakoutSkipKey, 0) == 1; }

// The leaf is recognised by a piece of the item's name. An item without a name counts as neither
// kind.
uint32_t cli_type_of(const sysdb_vrfn_item_t *item) {
  const char *n = item->name != nullptr ? item->name : "";
  if (strstr(n, "/breakout") != nullptr) return kCliBreakout;
  if (strstr(n, "/xponder") != nullptr) return kCliXponder;
  return kCliNone;
}

// A value names the first breakout it is a prefix of; an empty value names none.
uint32_t bo_of(const port_loc &loc, const std::string &value) {
  // The empty text is a prefix of every name and would match the first one, so it is refused
  // before the lookup.
  if (value.empty()) return OPTICS_BO_INVALID;
  return optics_bo_type_from_str((uint32_t)loc.card, loc.ctrl, loc.port, value.c_str());
}

// The bandwidth tests of a bandwidth-check platform: the text of the failed one, or NULL.
const char *bandwidth_refusal(uint32_t bo, uint32_t bandwidth) {
  // kSpeedUnknown is the largest 32-bit value and would pass the "or more" tests below, so an
  // unknown bandwidth has to be excluded explicitly.
  const bool known = bandwidth != kSpeedUnknown;
  if (bo == OPTICS_BO_GAUI_2X100 && !(known && bandwidth >= k200G)) return "Please allocate 200G or more bandwidth\n";
  // These two need exactly 400G, so 800G is refused as well, whereas the 2x100 and 1x100 tests set
  // only a lower limit. Breakouts not named here have no bandwidth demand.
  if ((bo == OPTICS_BO_4X100 || bo == OPTICS_BO_3X100) && !(known && bandwidth == k400G))
    return "Please allocate 400G bandwidth\n";
  if (bo == OPTICS_BO_1X100 && !(known && bandwidth >= k100G)) return "Please allocate 100G or more bandwidth\n";
  return nullptr;
}

// Which configuration leaf owns the port's breakout: the text of a refusal, or NULL.
const char *ownership_refusal(const optics_ctx &p, uint32_t item_cli, uint32_t bo) {
  // False on a port without a breakout, so a first configuration is never refused for its type. If
  // the breakout leaf set 4X100, the same leaf may send 4X100 again but not 2X100, and the xponder
  // leaf may send nothing.
  const bool other_type = p.bo_type != OPTICS_BO_NONE && p.bo_type != bo;
  if (p.bo_cli_type == kCliBreakout && (item_cli == kCliXponder || other_type))
    return "Please delete existing breakout config to proceed with new config\n";
  if (p.bo_cli_type == kCliXponder && (item_cli == kCliBreakout || other_type))
    return "Please delete existing xponder config to proceed with new config\n";
  return nullptr;
}

// Decides whether the current port mode leaves room for breakout `bo`. The tests run from the
// general case to the special ones, and the first that applies decides.
bool port_mode_allows(const port_loc &loc, const optics_ctx &p, uint32_t bo) {
  // Stays 0 when the platform has no such operation or the operation fails, so mode 0 then counts
  // as the default.
  uint32_t default_mode = 0;
  // The default-port-mode slot has no typed accessor in the platform contract: it takes (key, port, u32 out).
  if (auto fn = reinterpret_cast<optics_pd_port_u32_out_fn>(p.pd_port_ops[OPTICS_PORT_OP_GET_DEFAULT_PORT_MODE]))
    if (fn(optics_pd_key(p.controller->card, loc.ctrl), p.port, &default_mode) != 0) default_mode = 0;
  // A port in its default mode, or one keeping its breakout, is not restricted.
  if (p.port_mode == default_mode || bo == p.bo_type) return true;
  // A port now at 2X100 may change unless its mode is 3 or 4; in those modes it falls through to
  // the last test and is refused.
  if (p.port_mode != 3 && p.port_mode != 4 && p.bo_type == OPTICS_BO_2X100) return true;
  // A port without a breakout may take one in every non-default mode except 2, 12 and 13. With a
  // breakout in place, only a port at 2X200 is still allowed to change.
  if (p.bo_type == OPTICS_BO_NONE) return p.port_mode != 2 && p.port_mode != 12 && p.port_mode != 13;
  return p.bo_type == OPTICS_BO_2X200;
}

// Shared by the breakout and speed-breakout items. The checks run in order and the first failure
// supplies the text. The name must be parsed before find_port, and the port found before loc.p is
// used.
int breakout_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void **keys) {
  const char *ifname = ifname_of(keys);
  if (item == nullptr || ifname == nullptr) return CERR_POSIX_EINVAL;
  // The item does nothing on a platform that skips breakouts: nothing to refuse.
  if (skip_breakout()) return accept(message, accepted);
  port_loc loc;
  if (parse_name(ifname, loc) != where::ok) return refuse(message, accepted, "Error parsing ifname");
  if (loc.name.subport >= 0) return refuse(message, accepted, "Breakout not supported on a subport\n");
  if (const char *text = locate_refusal(find_port(ifname, loc), "Not a breakout supported port, cannot proceed!\n"))
    return refuse(message, accepted, text);
  const uint32_t item_cli = cli_type_of(item);
  // A delete needs only an existing port, so it is accepted before the new value is read.
  if ((item->whichevent & SYSDB_EVENT_DELETE) != 0) return accept(message, accepted);
  optics_ctx &p = *loc.p;
  const uint32_t bo = bo_of(loc, value_text(&item->new_value));
  if (bo == OPTICS_BO_INVALID) return refuse(message, accepted, "Parsing failed for breakout config\n");
  if (!optics_portmode_bo_valid(&p))
    return refuse(message, accepted,
                  "Breakout incompatible with port mode.Please check for proper api/portmode for this Breakout "
                  "apply.\n");
  // Three cases: no configured speed gives kSpeedUnknown and passes on, the configured speed
  // "none" gives 0 and is refused, and any other speed is the bandwidth to test against.
  const uint32_t bandwidth = p.is_speed_changed ? p.config_speed : kSpeedUnknown;
  if (bandwidth == 0)
    return refuse(message, accepted, "Please delete existing speed none config to proceed with new config\n");
  // On these platforms an unconfigured speed also refuses the breakouts that demand a bandwidth,
  // because unknown never satisfies them.
  if (optics_get_driver_ctx()->bandwidth_check != 0)
    if (const char *text = bandwidth_refusal(bo, bandwidth)) return refuse(message, accepted, text);
  // Here 0 means that the breakout is not supported, not success.
  if (optics_verify_breakout(bo, (uint32_t)loc.card, loc.ctrl, loc.port, 1) == 0)
    return refuse(message, accepted, "Port/optics/platform do not support breakout\n");
  if (const char *text = ownership_refusal(p, item_cli, bo)) return refuse(message, accepted, text);
  if (!port_mode_allows(loc, p, bo))
    return refuse(message, accepted, "Please delete existing port-mode config to proceed with new config\n");
  return accept(message, accepted);
}

// The flags may be absent, in which case the optics do not count as unsupported.
bool unsupported_optics(const optics_ctx &p) {
  return p.alarm_flags != nullptr && p.alarm_flags[OPTICS_FM_FAULT_UNSUPPORTED].declared == 1;
}

// Marks the breakout as running both in the port record and in the shared memory byte of that port
// number. The byte is skipped when the memory is missing or the port lies beyond its size.
void set_bo_in_prog(optics_ctx &p) {
  p.breakout_in_progress = 1;
  uint8_t *pending = optics_get_driver_ctx()->ea_shmem;
  if (pending != nullptr && p.port < OPTICS_EA_SHMEM_SIZE) pending[p.port] = 1;
}

// The leaf that configured the port's breakout (an item of neither kind leaves it as it is).
void set_cli_type(optics_ctx &p, const sysdb_vrfn_item_t *item) {
  const uint32_t cli = cli_type_of(item);
  if (cli != kCliNone) p.bo_cli_type = cli;
}

// Items are numbered from 1, so in a batch of 3 the last one has item_num 3.
bool last_item(const sysdb_vrfn_item_t *item) { return item->item_num == item->batch_size; }
bool as_oir(const sysdb_vrfn_item_t *item) { return (item->options & SYSDB_ITEM_OPT_INSERTION) != 0; }
// A suspended batch has a non-zero code but is not an error. Callers must go on with their
// remaining steps and hand the code back.
bool failed(int rc) { return rc != 0 && rc != OPTICS_BATCH_SUSPENDED; }

// A failure is only traced, because the breakout work has already been added by then.
void extend_timeout(sysdb_vrfn_item_t *item) {
  if (const int rc = sysdb_restart_timeout_apply2(item, kBreakoutTimeoutS))
    OPTICS_TRACE_ERROR("Breakout apply: restart of the batch time-out failed %d", rc);
}

// A removed breakout: the port goes back to what its module or platform gives it without configuration.
int breakout_delete_apply(const port_loc &loc, sysdb_vrfn_item_t *item) {
  optics_ctx &p = *loc.p;
  const uint32_t card = (uint32_t)loc.card;
  // The fallback is the default breakout for unsupported optics. Otherwise, without a bandwidth
  // check, it is the module's own breakout, or the default when the module has none and is not
  // present. In the remaining cases it stays NONE and the port ends without a breakout.
  uint32_t fallback = OPTICS_BO_NONE;
  if (unsupported_optics(p)) {
    fallback = p.default_bo_type;
  } else if (optics_get_driver_ctx()->bandwidth_check == 0) {
    const uint32_t native = optics_bo_type_of_module(p.optics_type);
    if (native != OPTICS_BO_NONE) fallback = native;
    else if (!OPTICS_STATE_IS_PRESENT(p.state)) fallback = p.default_bo_type;
  }
  // Must come before the next line, which reads the flag to decide whether a create follows the
  // delete.
  if (fallback != OPTICS_BO_NONE) set_bo_in_prog(p);
  // 1 when the delete is the item's only step. A breakout already marked as running also leads to
  // a create, even with the fallback NONE.
  const uint32_t alone = p.breakout_in_progress == 0 ? 1 : 0;
  int rc = optics_breakout_batch_add(card, loc.ctrl, loc.port, fallback, item, OPTICS_BO_BATCH_DELETE, alone, alone);
  // Leaving here keeps bo_cli_type, so the old leaf still owns the port after a failed delete.
  if (failed(rc)) return rc;
  if (p.breakout_in_progress != 0) {
    rc = optics_breakout_batch_add(card, loc.ctrl, loc.port, fallback, item, OPTICS_BO_BATCH_CREATE, 1, 1);
    // Outside an insertion the last item reports the batch as suspended instead of done, since the
    // create has only been added. Earlier items return their own result.
    if (!failed(rc) && !as_oir(item) && last_item(item)) rc = OPTICS_BATCH_SUSPENDED;
  }
  p.bo_cli_type = kCliNone;
  extend_timeout(item);
  return rc;
}

int breakout_set_apply(const port_loc &loc, sysdb_vrfn_item_t *item) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  optics_ctx &p = *loc.p;
  const uint32_t card = (uint32_t)loc.card;
  const uint32_t bo = bo_of(loc, value_text(&item->new_value));
  // Leaving early also protects the comparison below: an old value that names no breakout gives
  // OPTICS_BO_INVALID too and would pass for the same breakout.
  if (bo == OPTICS_BO_INVALID) {
    OPTICS_TRACE_ERROR("Parsing failed for breakout config\n");
    return CERR_POSIX_EINVAL;
  }
  // The same breakout again changes nothing, but the batch's last item still sends what the others gathered.
  if (bo_of(loc, value_text(&item->old_value)) == bo) {
    if (!last_item(item)) return 0;
    return optics_breakout_batch_add(card, loc.ctrl, loc.port, bo, item, OPTICS_BO_BATCH_FLUSH_ONLY, 0, 1);
  }
  // Brings the port to its speed before the first breakout, where the platform checks bandwidth or
  // the port asks for it. It is skipped on a restart and where a speed is configured. An unknown
  // speed is replaced by the port's default.
  if ((ctx->bandwidth_check != 0 || p.reinit_before_bo != 0) && ctx->restart_flag == 0 && p.is_speed_changed == 0 &&
      p.speed_applied == 0) {
    (void)optics_port_reinit_update(card, loc.ctrl, loc.port, p.speed == kSpeedUnknown ? p.default_speed : p.speed);
    // Keeps the step from being repeated for later breakouts while the flag stays set.
    p.speed_applied = 1;
  }
  // The controller's initialisation creates the interfaces of the stored breakout.
  if (ctx->card[card].controller[loc.ctrl].init_done == 0) {
    // Only the type and its owner are stored; no batch work is added for this item.
    p.bo_type = bo;
    set_cli_type(p, item);
    return 0;
  }
  // With fewer than two interface handles there is no earlier breakout to delete, so a create is
  // enough.
  if (p.ifh_count < 2) {
    const int rc = optics_breakout_batch_add(card, loc.ctrl, loc.port, bo, item, OPTICS_BO_BATCH_CREATE, 0, 1);
    // The whole batch is counted at its first item, so a batch of 8 adds 8 once and the other
    // seven items add nothing.
    if (!failed(rc) && item->item_num == 1) ctx->breakout_bulk_cfg_in_progress += item->batch_size;
    set_cli_type(p, item);
    return rc;
  }
  // Replacing a breakout takes a delete and then a create. The port is marked first so that it
  // already counts as in progress when both are added.
  set_bo_in_prog(p);
  // The final argument is 0 because the create for the same item still follows; the item's last
  // call passes 1.
  int rc = optics_breakout_batch_add(card, loc.ctrl, loc.port, bo, item, OPTICS_BO_BATCH_DELETE, 0, 0);
  if (failed(rc)) return rc;
  rc = optics_breakout_batch_add(card, loc.ctrl, loc.port, bo, item, OPTICS_BO_BATCH_CREATE, 1, 1);
  // On a failure of either step the previous owner stays recorded, since set_cli_type comes later.
  if (failed(rc)) return rc;
  if (!as_oir(item) && last_item(item)) rc = OPTICS_BATCH_SUSPENDED;
  set_cli_type(p, item);
  extend_timeout(item);
  return rc;
}

// Separates deletes from sets for both breakout items. The skip setting is tested before the port
// is located, so a skipping platform accepts any interface name here.
int breakout_apply(sysdb_vrfn_item_t *item, void **keys) {
  const char *ifname = ifname_of(keys);
  if (item == nullptr || ifname == nullptr) return CERR_POSIX_EINVAL;
  if (skip_breakout()) return 0;
  port_loc loc;
  if (const int rc = apply_locate(ifname, loc)) return rc;
  if ((item->whichevent & SYSDB_EVENT_DELETE) != 0) {
    // Before the driver is initialised a delete is accepted without any work.
    if (optics_get_driver_ctx()->initialized == 0) return 0;
    return breakout_delete_apply(loc, item);
  }
  return breakout_set_apply(loc, item);
}

}  // namespace

extern "C" {

uint32_t optics_speed_from_str(const char *text) {
  // An empty text would match the first entry, since comparing zero characters succeeds.
  if (text == nullptr || text[0] == '\0') return kSpeedUnknown;
  // The length is that of the text, not of the name, so a shortened speed matches but a longer one
  // does not: "100" is 100G and "100Gx" is unknown. Case is ignored.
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

// Locates the port itself to give this item's own texts, then lets breakout_verify parse and check
// again. These checks therefore apply even on a platform that skips breakouts.
int optics_cfg_speed_bo_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused,
                               void **keys) {
  (void)unused;
  const char *ifname = ifname_of(keys);
  if (item == nullptr || ifname == nullptr) return CERR_POSIX_EINVAL;
  port_loc loc;
  if (parse_name(ifname, loc) != where::ok) return refuse(message, accepted, "Error in extracting slot fields");
  if (loc.name.subport >= 0) return refuse(message, accepted, "SPEED_BO not supported on a subport\n");
  const where w = find_port(ifname, loc);
  // Only a missing slot or card is refused here. Other outcomes of find_port are left to
  // breakout_verify and its texts.
  if (w == where::no_slot || w == where::no_card) return refuse(message, accepted, locate_refusal(w, nullptr));
  return breakout_verify(item, message, accepted, keys);
}

int optics_cfg_speed_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused,
                            void **keys) {
  (void)unused;
  const char *ifname = ifname_of(keys);
  if (item == nullptr || ifname == nullptr) return CERR_POSIX_EINVAL;
  port_loc loc;
  if (parse_name(ifname, loc) != where::ok) return refuse(message, accepted, "Error in ifname parsing.");
  if (const char *text = locate_refusal(find_port(ifname, loc), "Not a port speed supported port, cannot proceed."))
    return refuse(message, accepted, text);
  const optics_ctx &p = *loc.p;
  // Removing the speed is refused while a breakout exists, because the breakout was accepted
  // against that speed.
  if ((item->whichevent & SYSDB_EVENT_DELETE) != 0) {
    if (p.bo_type == OPTICS_BO_NONE) return accept(message, accepted);
    return refuse(message, accepted,
                  "Breakout is configured on the port, please remove breakout and then revert port speed config.");
  }
  // The temporary string lives until the end of this statement, so the pointer is valid during the
  // call.
  const uint32_t speed = optics_speed_from_str(value_text(&item->new_value).c_str());
  if (speed == kSpeedUnknown) return refuse(message, accepted, "Unknown speed is configured, check CLI help.");
  if (p.not_in_service != 0)
    return refuse(message, accepted,
                  "This configuration does not work on an interface that is currently not in service.");
  if (p.bo_type != OPTICS_BO_NONE)
    return refuse(message, accepted,
                  "Breakout is configured on this port, please remove breakout configuration before apply port "
                  "speed configuration.");
  // The speed "none" is 0 and asks nothing of the hardware, so the platform tests are skipped for
  // it.
  if (speed != 0) {
    const optics_card_ctx &card = optics_get_driver_ctx()->card[loc.card];
    const optics_pd_ctrl_id key = optics_pd_key(&card, loc.ctrl);
    // The two platform answers have opposite senses: 0 refuses in this one and non-zero refuses in
    // the next. An operation the platform does not offer sets no limit.
    auto supported = optics_pd_card_op_speed_supported(card.card_ops);
    if (supported != nullptr && supported(key, loc.port, speed, card.slot) == 0)
      return refuse(message, accepted, "Configured speed not supported on this platform.");
    auto limited = optics_pd_port_op_speed_hw_limited(p.pd_port_ops);
    if (limited != nullptr && limited(key, loc.port) != 0)
      return refuse(message, accepted, "CLI is not supported on 25G port having hardware limitation.");
  }
  return accept(message, accepted);
}

int optics_cfg_breakout_apply(sysdb_vrfn_item_t *item, void *unused, void **keys) {
  (void)unused;
  return breakout_apply(item, keys);
}

int optics_cfg_speed_bo_apply(sysdb_vrfn_item_t *item, void *unused, void **keys) {
  (void)unused;
  const char *ifname = ifname_of(keys);
  if (item == nullptr || ifname == nullptr) return CERR_POSIX_EINVAL;
  port_loc loc;
  // A name that cannot be parsed is treated like a missing slot, so that find_port never runs on
  // an unfilled location.
  const where w = parse_name(ifname, loc) == where::ok ? find_port(ifname, loc) : where::no_slot;
  // Other location failures pass on to breakout_apply, which locates the port again and returns
  // its own code.
  if (w == where::no_slot || w == where::no_card) {
    OPTICS_TRACE_ERROR("%s: %s", ifname, locate_refusal(w, ""));
    return CERR_POSIX_EINVAL;
  }
  return breakout_apply(item, keys);
}

}  // extern "C"
