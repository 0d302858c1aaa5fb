// What the attach folder offers the folders above it: the capability attach and detach, the client messages, the
// interface-manager client and the policy modify.
#pragma once

#include "qosea_caps.h"
#include "qosea_client_msg.h"
#include "qosea_im.h"
#include "qosea_modify.h"
