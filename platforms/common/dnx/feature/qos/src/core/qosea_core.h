// What the core offers the folders above it: the agent's codes, logs and locks, its records (NPU contexts,
// interface, class and bundle records, shared instances, the bank), the window, the hashes, the classification of
// an interface and the board queries.
#pragma once

#include "qosea_actions.h"
#include "qosea_bank.h"
#include "qosea_bndl.h"
#include "qosea_bw.h"
#include "qosea_cem.h"
#include "qosea_class.h"
#include "qosea_classify.h"
#include "qosea_codes.h"
#include "qosea_ctx.h"
#include "qosea_debug.h"
#include "qosea_entry.h"
#include "qosea_flags.h"
#include "qosea_group.h"
#include "qosea_hash.h"
#include "qosea_ifqos.h"
#include "qosea_lock.h"
#include "qosea_log.h"
#include "qosea_rif.h"
#include "qosea_scol_tree.h"
#include "qosea_shm.h"
#include "qosea_spi.h"
#include "qosea_tm.h"
#include "qosea_types.h"
