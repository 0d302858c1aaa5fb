// Fixture for the shared-memory suites: a fresh run directory; the service's registered reset leaves nothing
// behind in the run directory's segments, in the fault table or mapped at a window address.
#pragma once

#include "hostos/rundir/rundir.h"
#include "hostos/shm/shm.h"
#include "hostos/shm/shm_ctl.h"
#include "hostos_test.h"

class ShmFixture : public lctest::HostosTest {};
