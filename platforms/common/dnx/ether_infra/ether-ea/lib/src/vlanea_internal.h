// Internal routines and state of the VLAN Ethernet agent plug-in, shared between its sources (and the white-box
// tests), one header per part. Exported names keep C linkage; everything else is hidden by the version script.
#pragma once

#include "vlanea_entry.h"
#include "vlanea_trace.h"
#include "vlanea_bind.h"
#include "vlanea_stats.h"
#include "vlanea_query.h"
#include "vlanea_lookup.h"
#include "vlanea_cfm.h"
#include "vlanea_pm.h"
#include "vlanea_field.h"
#include "vlanea_l2intf.h"
#include "vlanea_extlif.h"
#include "vlanea_create.h"
#include "vlanea_delete.h"
#include "vlanea_member.h"
#include "vlanea_vrrp.h"
#include "vlanea_update.h"
#include "vlanea_replay.h"
#include "vlanea_debug.h"
