/* Die temperature, through the firmware or sampled from an indirect register. */
#ifndef VEGA_DIAG_H
#define VEGA_DIAG_H

#include <stdint.h>

#include "vega/vega_api.h"

VEGA_BEGIN_DECLS

#include "vega/variant/vega_diag.h"

VEGA_END_DECLS

#endif
