/* The alarm service's switch-over entry: a standby process that becomes active hands its alarm state over to
 * the active side of the alarm service. */
#ifndef HOSTOS_PTAH_H
#define HOSTOS_PTAH_H

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* The alarm service takes this process over as active. Synchronous, from any thread; 0 or the alarm service's
 * error code. */
HOSTOS_API int ptah_al_standby_go_active(void);

HOSTOS_END_DECLS

#endif
