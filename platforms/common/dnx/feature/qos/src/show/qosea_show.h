// What the show folder offers the folders above it: the show providers' start-up and entry points.
#pragma once

#include "qosea_edm.h"
