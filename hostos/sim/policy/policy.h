/* Policy client and policy walker, stood in. The contract the product relies on is hostos/policy/policy.h;
 * policy_ctl.h builds policies, drives modifications and reads back what the client was told. */
#ifndef HOSTOS_SIM_POLICY_H
#define HOSTOS_SIM_POLICY_H

#include "hostos/policy/policy.h"

#endif
