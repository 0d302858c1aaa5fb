// What the hardware folder offers the folders above it: default queues, destination maps, the forwarding-library
// calls, per-class resources, queue ids, rate profiles, resource programming, schedulers, the statistics layer's
// lower half and the VOQ attributes.
#pragma once

#include "qosea_defq.h"
#include "qosea_destmap.h"
#include "qosea_fm.h"
#include "qosea_pcrsrc.h"
#include "qosea_qid.h"
#include "qosea_rate_profile.h"
#include "qosea_rsrc.h"
#include "qosea_sched.h"
#include "qosea_stats_common.h"
#include "qosea_voq_attr.h"
