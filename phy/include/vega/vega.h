/* The chip layer of the PHY library, every family. */
#ifndef VEGA_H
#define VEGA_H

#include "vega/zerud_host.h"
#include "vega/vega_regs.h"
#include "vega/vega_enums.h"
#include "vega/vega_mcu.h"
#include "vega/vega_identity.h"
#include "vega/vega_fw.h"
#include "vega/vega_eeprom.h"
#include "vega/vega_fpcs.h"
#include "vega/vega_diag_check.h"
#include "vega/vega_mcu_status.h"
#include "vega/vega_debug_mem.h"
#include "vega/vega_diag.h"
#include "vega/vega_rules.h"
#include "vega/vega_hmux.h"
#include "vega/vega_qc.h"
#include "vega/vega_events.h"
#include "vega/vega_interface.h"
#include "vega/vega_pins.h"
#include "vega/vega_prbs.h"
#include "vega/vega_tx.h"
#include "vega/vega_kran.h"
#include "vega/vega_rx_dsp.h"
#include "vega/vega_hist.h"
#include "vega/vega_postfec.h"
#include "vega/zerud_phy.h"

#endif
