/* Services of the request server that the FPD code calls.
 *
 * STAND-IN: optics_neighbour_inv.cpp holds the request server's CAPI reply path (optics_srv_upgrade_device_done,
 * declared in optics_fpd_upgrade.h) until the request server's CAPI server stand-in lands. Its test control is
 * optics_neighbour_inv_ctl.h. */
#ifndef OPTICS_NEIGHBOUR_INV_H
#define OPTICS_NEIGHBOUR_INV_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/syslog/syslog.h"
#include "optics_core.h"
#include "optics_env.h"
#include "optics_fpd.h"
#include "optics_fpd_upgrade.h"
#include "optics_fw_upgrade.h"
#include "optics_inv.h"
#include "optics_parse_xml.h"

#endif
