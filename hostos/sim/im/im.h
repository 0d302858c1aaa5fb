/* Interface manager, stood in. The contract the product relies on is hostos/im/im.h; this simulator implements it.
 *
 * One interface table, keyed by handle, serves both the database calls and the control-server calls (owner
 * channel, notifications, attribute registration, resync, lookups by name); im_ctl.h fills the table, scripts
 * answers, injects failures and shows what was sent. */
#ifndef HOSTOS_SIM_IM_H
#define HOSTOS_SIM_IM_H

#include "hostos/im/im.h"

#endif
