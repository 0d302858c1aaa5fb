// What the statistics folder offers the folders above it: the collection trees, the push model's records and
// registrations, the data rates, the statistics requests and the statistics thread.
#pragma once

#include "qosea_datarate.h"
#include "qosea_dpc.h"
#include "qosea_scol.h"
#include "qosea_stats_thread.h"
#include "qosea_statsd_db.h"
