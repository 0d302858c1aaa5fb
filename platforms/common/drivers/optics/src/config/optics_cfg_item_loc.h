/* Locating the port of an interface configuration item, and the verify handlers' two answers. Main event thread
 * only, as the handlers. */
#ifndef OPTICS_CFG_ITEM_LOC_H
#define OPTICS_CFG_ITEM_LOC_H

#include <stdint.h>

#include <string>

#include "hostos/im/im.h"
#include "optics_config.h"

namespace optics::cfgitem {

// Where an interface item's port is, or why it is not there.
enum class where { ok, no_parse, no_slot, no_card, bad_port };

struct port_loc {
  imc_ifname_parsed name{};
  int parse_rc = 0;
  uint32_t slot = 0;
  uint32_t inst = 0;
  int card = -1;
  uint32_t ctrl = 0;
  uint32_t port = 0;
  optics_ctx *p = nullptr;
};

// A text value up to its length or first NUL (the database gives the length; the text need not end).
std::string value_text(const sysdb_value_t *v);
// The interface name of the item's keys, or NULL.
const char *ifname_of(void **keys);
// Parses the name (parse only: the caller checks the sub-port in between), then finds the card, controller and
// port. A controller or port outside the records, or outside the controller's port range (against its port count
// itself), is bad_port.
where parse_name(const char *ifname, port_loc &loc);
where find_port(const char *ifname, port_loc &loc);
// The refusal text of a verify handler's port locating (bad_port: the handler's own), or NULL when it was found.
const char *locate_refusal(where w, const char *bad_port);
// A verify handler's refusal (a duplicated text, none for NULL, accepted 0, 22) and acceptance (no text, accepted 1,
// 0).
int refuse(char **message, uint32_t *accepted, const char *text);
int accept(char **message, uint32_t *accepted);
// An apply handler's port locating with its traces: 0 with loc filled, else the code to return (the parser's for
// a name that does not parse, else 22).
int apply_locate(const char *ifname, port_loc &loc);

}  // namespace optics::cfgitem

#endif
