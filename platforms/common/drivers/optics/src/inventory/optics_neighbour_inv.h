/* The inventory side's headers that the core's files include together (FPD, firmware upgrade, inventory). */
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
