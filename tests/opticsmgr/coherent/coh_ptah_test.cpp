#include "coh_fixture.h"
