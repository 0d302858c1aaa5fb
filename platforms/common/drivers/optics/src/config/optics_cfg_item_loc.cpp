// Locating the port of an interface configuration item.
#include "optics_cfg_item_loc.h"

#include <string.h>

#include "hostos/platform/platform.h"
#include "optics_lookup.h"

namespace optics::cfgitem {

// strnlen stops the scan at the stored length, so text without a NUL is never read past its end. A
// missing value and an empty one both come back as an empty string.
std::string value_text(const sysdb_value_t *v) {
  if (v == nullptr || v->data == nullptr) return std::string();
  const char *d = static_cast<const char *>(v->data);
  return std::string(d, strnlen(d, v->length));
}

// The result points into the key itself rather than at a copy, so it must not be used after the
// keys are gone.
const char *ifname_of(void **keys) {
  if (keys == nullptr || keys[0] == nullptr) return nullptr;
  return static_cast<const sysdb_backend_ifname_t *>(keys[0])->name;
}

where parse_name(const char *ifname, port_loc &loc) {
  loc.parse_rc = imc_ifname_parse(ifname, 0, &loc.name);
  return loc.parse_rc == 0 ? where::ok : where::no_parse;
}

where find_port(const char *ifname, port_loc &loc) {
  uint32_t rack = 0;
  if (nodeid_extract_slot_fields((uint32_t)loc.name.rack, (uint32_t)loc.name.slot, &rack, &loc.slot) != 0 ||
      nodeid_inst_to_SPAid((uint32_t)loc.name.instance, &loc.inst) != 0)
    return where::no_slot;
  OPTICS_TRACE("Interface %s: slot %d inst %d", ifname, (int)loc.slot, (int)loc.inst);
  loc.card = optics_get_card_idx_from_slot(loc.slot);
  // A negative index has to stop here because loc.card indexes the card array below.
  if (loc.card < 0) return where::no_card;
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  optics_translate_ctrl_port(ctx, (uint32_t)loc.card, loc.inst, (uint32_t)loc.name.port, &loc.ctrl, &loc.port);
  // Checked against the array limits first, since the next line indexes controller[] with
  // loc.ctrl.
  if (loc.ctrl >= OPTICS_MAX_CTRL || loc.port >= OPTICS_MAX_PORTS) return where::bad_port;
  const Optics_Ctrl_ctx &c = ctx->card[loc.card].controller[loc.ctrl];
  // num_ports serves as an exclusive upper index, not as a count added to start_port: with
  // start_port 4 and num_ports 8, ports 4 to 7 pass and 8 is refused.
  if (loc.port < c.start_port || loc.port >= c.num_ports) return where::bad_port;
  loc.p = optics_port_by_idx(loc.card, loc.ctrl, loc.port);
  return loc.p != nullptr ? where::ok : where::bad_port;
}

const char *locate_refusal(where w, const char *bad_port) {
  switch (w) {
    case where::ok:
      return nullptr;
    case where::no_parse:
      return "Failed to parse interface";
    case where::no_slot:
      return "Error in extracting slot fields";
    case where::no_card:
      return "Invalid Interface\n";
    case where::bad_port:
      return bad_port;
  }
  return bad_port;
}

int refuse(char **message, uint32_t *accepted, const char *text) {
  // The text is duplicated on the heap and not freed here, so ownership passes out through
  // message. If strdup fails the message is NULL, but the refusal still stands.
  if (message != nullptr) *message = text != nullptr ? strdup(text) : nullptr;
  if (accepted != nullptr) *accepted = 0;
  return CERR_POSIX_EINVAL;
}

// no_parse arises only from a nonzero parse_rc, so every failure returns nonzero and callers can
// simply test the result.
int apply_locate(const char *ifname, port_loc &loc) {
  switch (parse_name(ifname, loc) == where::ok ? find_port(ifname, loc) : where::no_parse) {
    case where::ok:
      return 0;
    case where::no_parse:
      OPTICS_TRACE_ERROR("Error parsing ifname %s", ifname);
      OPTICS_TRACE_ERROR("rc 0x%x", (unsigned)loc.parse_rc);
      return loc.parse_rc;
    case where::no_slot:
      OPTICS_TRACE_ERROR("%s: Error in extracting slot fields", ifname);
      return CERR_POSIX_EINVAL;
    case where::no_card:
      OPTICS_TRACE_ERROR("Can't find card idx from slot %d", (int)loc.slot);
      return CERR_POSIX_EINVAL;
    case where::bad_port:
      OPTICS_TRACE_ERROR("Invalid port, cannot proceed!\n");
      return CERR_POSIX_EINVAL;
  }
  return CERR_POSIX_EINVAL;
}

int accept(char **message, uint32_t *accepted) {
  if (message != nullptr) *message = nullptr;
  if (accepted != nullptr) *accepted = 1;
  return 0;
}

}  // namespace optics::cfgitem
