// The media type, DAC rate, modulation and fan offset items. Main event thread only, one item at a time.
//
// Everything a handler receives comes from the database: the interface name is parsed and every index it yields is
// checked against the records before use; values are read with their length.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "hostos/im/im.h"
#include "hostos/platform/platform.h"
#include "optics_cfg_item_loc.h"
#include "optics_coherent.h"
#include "optics_config.h"
#include "optics_lookup.h"
#include "optics_queue.h"

namespace {

// Matched by equality against a port's nominal_speed, so both constants must stay in the unit that
// field uses.
constexpr uint32_t kDac400G = 400000000;
constexpr uint32_t kDac800G = 800000000;

using namespace optics::cfgitem;

// The media type of the item's value (its old value for a delete); 0 for none or anything but "rj45".
uint32_t media_of(const sysdb_vrfn_item_t *item) {
  const sysdb_value_t *v = sysdb_item_value(item);
  if (v == nullptr || v->data == nullptr) return OPTICS_MEDIA_TYPE_NONE;
  char text[16];
  // Leaves room for the terminator: 15 bytes still fit in the 16-byte buffer, while 16 or more
  // count as no media type instead of being cut short.
  if (v->length >= sizeof text) return OPTICS_MEDIA_TYPE_NONE;
  memcpy(text, v->data, v->length);
  text[v->length] = '\0';
  return optics_media_type_from_str(text);
}

// Copies at most four bytes over a zeroed result: a two-byte value fills the first two bytes in
// memory and leaves the others 0, a longer one loses its tail, and a missing one reads as 0.
uint32_t u32_of(const sysdb_vrfn_item_t *item) {
  const sysdb_value_t *v = sysdb_item_value(item);
  uint32_t out = 0;
  if (v != nullptr && v->data != nullptr) memcpy(&out, v->data, v->length < sizeof out ? v->length : sizeof out);
  return out;
}


}  // namespace

extern "C" {

// The whole string must match, in either case: "RJ45" is accepted, "rj45x" is not, and NULL gives
// the none type.
uint32_t optics_media_type_from_str(const char *text) {
  return text != nullptr && strcasecmp(text, "rj45") == 0 ? OPTICS_MEDIA_TYPE_RJ45 : OPTICS_MEDIA_TYPE_NONE;
}

int optics_cfg_media_type_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused,
                                 void **keys) {
  (void)unused;
  const char *ifname = ifname_of(keys);
  // Without an item or a name the handler returns before writing message or accepted, unlike the
  // refusals below, which set both.
  if (item == nullptr || ifname == nullptr) return CERR_POSIX_EINVAL;
  port_loc loc;
  const where w = parse_name(ifname, loc) == where::ok ? find_port(ifname, loc) : where::no_parse;
  if (const char *text = locate_refusal(w, "Invalid port, cannot proceed!\n")) return refuse(message, accepted, text);
  const uint32_t media = media_of(item);
  const optics_card_ctx &card = optics_get_driver_ctx()->card[loc.card];
  const auto supported = optics_pd_card_op_media_type_supported(card.card_ops);
  // A card without this operation is taken to support the setting; only an explicit 0 from it
  // refuses.
  if (supported != nullptr && supported(optics_pd_key(&card, loc.ctrl), loc.port) == 0)
    return refuse(message, accepted, "Media type config is not supported on this platform/port, cannot proceed!\n");
  if (media == OPTICS_MEDIA_TYPE_NONE)
    return refuse(message, accepted, "Unsupported media type config, check CLI help !\n");
  // Every remaining path accepts: a set of another media type and a modify with an old value are changes the
  // apply handler makes, and an unknown event has nothing to refuse.
  return accept(message, accepted);
}

// Locates the port again from the keys, as nothing is carried over from the verify handler. The
// event bits are tested in the order delete, set, modify, and the first branch that returns
// decides.
int optics_cfg_media_type_apply(sysdb_vrfn_item_t *item, void *unused, void **keys) {
  (void)unused;
  const char *ifname = ifname_of(keys);
  if (item == nullptr || ifname == nullptr) return CERR_POSIX_EINVAL;
  port_loc loc;
  if (const int rc = apply_locate(ifname, loc)) return rc;
  const uint32_t media = media_of(item);
  const uint32_t ev = item->whichevent;
  // A delete passes the removed marker rather than the value read above, which for a delete is the
  // old one.
  if (ev & SYSDB_EVENT_DELETE)
    return (int)optics_media_type_change((uint32_t)loc.card, loc.ctrl, loc.port, OPTICS_MEDIA_TYPE_REMOVED, item);
  if (ev & SYSDB_EVENT_SET) {
    // Setting the type the port already has ends here with 0, so no update request is queued for
    // it.
    if (loc.p->media_type == media) return 0;
    return (int)optics_media_type_change((uint32_t)loc.card, loc.ctrl, loc.port, media, item);
  }
  // A modify that carries no old value only records the type on the port; no event is raised and
  // no request is queued.
  if ((ev & SYSDB_EVENT_MODIFY) && item->old_value.data == nullptr) loc.p->media_type = media;
  return 0;
}

// Records the new type, raises the media change event on the port, then queues a one-entry update
// request describing the port with state 0. The result is whatever the queue returns.
uint32_t optics_media_type_change(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t media_type,
                                  sysdb_vrfn_item_t *item) {
  // The indices are resolved again because this function can be called directly, without the
  // locating done by the apply handler.
  optics_ctx *p = optics_port_by_idx((int)card_idx, ctrl_idx, port);
  if (p == nullptr) return CERR_POSIX_EINVAL;
  p->media_type = media_type;
  (void)port_event(p, OPTICS_PORT_EV_MEDIA_CHANGE);
  OPTICS_TRACE(" setting optics state to   %d for port %d ", 0, (int)port);
  // Room for one entry, which is why every array below is filled at index 0 and bulk_count is 1.
  optics_driver_controller_update_type *req = optics_update_req_alloc(1);
  if (req != nullptr) {
    // Handle 0 is the port's own interface; the breakout delete starts at handle 1 and so leaves
    // this one alone.
    req->ifhandle_array[0] = p->ifhandles[0];
    req->controller_state_array[0] = 0;
    req->controller_num_optics_update_type[0] = ctrl_idx;
    req->optics_num_optics_update_type[0] = port;
    req->slot_num_optics_update_type[0] = optics_get_driver_ctx()->card[card_idx].slot;
    vexl_optics_icpe_intf_capabilities_data_set_speed(&req->capabilities_array[0], p->speed);
    if (optics_fill_port_hw_status(p, &req->capabilities_array[0], 1) != 0)
      OPTICS_TRACE_ERROR("Failed to populate capabilities array during OIR insertion for port %d", (int)port);
    req->bulk_count = 1;
    req->state_valid = 1;
    req->capabilities_valid = 1;
    req->media_type_chg = 1;
    // An insertion-like change is not part of a batch that waits for it.
    if (item != nullptr && (item->options & SYSDB_ITEM_OPT_INSERTION) == 0) {
      // The request carries the item itself, not a copy, so the item must stay valid while the
      // request refers to it.
      req->op_type = OPTICS_CFG_OP_MEDIA_TYPE_CHG;
      req->verify_info = item;
    } else {
      req->op_type = OPTICS_CFG_OP_INSERTION;
      req->verify_info = nullptr;
    }
    // The port keeps the same pointer as its request: the item for a batched change, NULL for an
    // insertion-like one, which also clears any earlier value.
    p->media_type_sysdb_batch = req->verify_info;
  }
  return add_update_req_to_list(req);
}

// Judges only the port and platform; the rate in the item is not examined. Parsing and locating
// are separate steps here so that a subport is refused before any card or port lookup.
int optics_cfg_dac_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused, void **keys) {
  (void)unused;
  const char *ifname = ifname_of(keys);
  if (item == nullptr || ifname == nullptr) return CERR_POSIX_EINVAL;
  port_loc loc;
  // A name that does not parse returns the parser's own code and leaves message untouched, where
  // the other refusals give a text and 22.
  if (parse_name(ifname, loc) != where::ok) {
    if (accepted != nullptr) *accepted = 0;
    return loc.parse_rc;
  }
  // A name without a subport has a negative value here, so subport 0 is already refused.
  if (loc.name.subport >= 0) return refuse(message, accepted, "DAC Rate config not supported on a subport\n");
  if (const char *text = locate_refusal(find_port(ifname, loc), "Not a supported port number, cannot proceed!\n"))
    return refuse(message, accepted, text);
  const optics_ctx *p = loc.p;
  // Any one of the four conditions is enough, but coh_cfg is required as well. A port with
  // nominal_speed 100000000 and bandwidth_check 0 passes only if cap_400g_800g is nonzero and it
  // has a coh_cfg.
  const bool platform_ok = p->nominal_speed == kDac400G || p->nominal_speed == kDac800G ||
                           optics_get_driver_ctx()->bandwidth_check != 0 || p->cap_400g_800g != 0;
  if (p->coh_cfg != nullptr && platform_ok) return accept(message, accepted);
  return refuse(message, accepted, "Not supported port/platform , cannot proceed!\n");
}

int optics_cfg_dac_apply(sysdb_vrfn_item_t *item, void *unused, void **keys) {
  (void)unused;
  const char *ifname = ifname_of(keys);
  if (item == nullptr || ifname == nullptr) return CERR_POSIX_EINVAL;
  port_loc loc;
  if (const int rc = apply_locate(ifname, loc)) return rc;
  OPTICS_TRACE("\n");
  // A delete is turned into the removed marker, because the item's value would then be the old
  // rate.
  const uint32_t rate = (item->whichevent & SYSDB_EVENT_DELETE) ? OPTICS_DAC_RATE_REMOVED : u32_of(item);
  // The merge depends on restart_rec and the traffic setup on coh_cfg, independently: a port may
  // get one, both or neither, and the handler returns 0 in each case.
  if (loc.p->restart_rec != nullptr) {
    optics_shmem_data upd{};
    upd.traffic.dac_rate = rate;
    // The update starts zeroed, and this flag marks the rate as its changed traffic field; without
    // it the new dac_rate would not be announced as a change.
    upd.traffic.flags = OPTICS_TRAFFIC_DAC_RATE_CHANGED;
    optics_coh_hw_data_merge(loc.ctrl, loc.p, &upd);
    OPTICS_TRACE("update DAC rate in shared mem :%d", (int)rate);
  }
  if (loc.p->coh_cfg != nullptr) optics_coh_traffic_setup(loc.p);
  return 0;
}

// Refuses every item; the name only selects the text. A null item or name falls through to the BPS
// wording.
int optics_cfg_bps_verify(void *ctx, sysdb_vrfn_item_t *item, char **message, uint32_t *accepted) {
  (void)ctx;
  const bool baud = item != nullptr && item->name != nullptr && strstr(item->name, "Optics/modulation/0x3") != nullptr;
  return refuse(message, accepted,
                baud ? "Baud Rate config not supported by platorm\n" : "Platform does not support BPS config\n");
}

// Fails with 22 whatever the item, in line with the verify handler's refusal.
int optics_cfg_bps_apply(void *ctx, sysdb_vrfn_item_t *item) {
  (void)ctx;
  (void)item;
  return CERR_POSIX_EINVAL;
}

// Refuses without looking at the value or the event; only a null item returns before the answer is
// written.
int optics_cfg_fan_ctrl_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused,
                               void **keys) {
  (void)unused;
  (void)keys;
  if (item == nullptr) return CERR_POSIX_EINVAL;
  return refuse(message, accepted, "No support for this CLI");
}

// The offset is one value for the whole driver, so no port is located and the keys go unused.
int optics_cfg_fan_ctrl_apply(sysdb_vrfn_item_t *item, void *unused, void **keys) {
  (void)unused;
  (void)keys;
  if (item == nullptr) return CERR_POSIX_EINVAL;
  // A delete puts the offset back to 0 instead of reading the item's old value.
  const uint32_t offset = (item->whichevent & SYSDB_EVENT_DELETE) ? 0 : u32_of(item);
  optics_get_driver_ctx()->fan_ctrl_offset = offset;
  OPTICS_TRACE("Fan Control rate applied :%d", (int)offset);
  return 0;
}

}  // extern "C"
