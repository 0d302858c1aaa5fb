// What the policy folder offers the folders above it: rate resolution, verification, the policy walk, the
// class-map match data, marks, policers and WRED.
#pragma once

#include "qosea_mark.h"
#include "qosea_match.h"
#include "qosea_police.h"
#include "qosea_resolve.h"
#include "qosea_verify.h"
#include "qosea_walk.h"
#include "qosea_wred.h"
