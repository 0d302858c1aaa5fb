/* Test control of the test-event stand-in: the registered suites, firing a test as a harness would, and failure
 * injection of init and close. */
#ifndef HOSTOS_SIM_TESTEVENT_CTL_H
#define HOSTOS_SIM_TESTEVENT_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/peer_policy/peer_policy.h"
#include "hostos/testevent/testevent.h"

HOSTOS_BEGIN_DECLS

/* ops of hostos_testevent_ctl_fail / _calls; key: hostos_ctl_key_name(suite name) or HOSTOS_CTL_ANY. */
enum hostos_testevent_op {
  HOSTOS_TESTEVENT_OP_INIT,
  HOSTOS_TESTEVENT_OP_CLOSE,
  HOSTOS_TESTEVENT_OP_COUNT
};
HOSTOS_API int hostos_testevent_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_testevent_ctl_calls(int op);
HOSTOS_API void hostos_testevent_ctl_reset(void);

/* Registered suites: their count, and the name, event manager and test count of suite i (0 or 2). */
HOSTOS_API size_t hostos_testevent_suite_count(void);
HOSTOS_API int hostos_testevent_suite_get(size_t i, char *name, size_t name_len, void **evm, uint32_t *tests);

/* Fires test `test_id` of `suite` from `peer`: the handler call (test id, a copy of input) is posted onto the
 * suite's event manager. 0 posted; 2 no such suite or test; EPERM (1) when the peer policy refuses the peer
 * for service "optics_test_events", class port control (nothing runs); -1 the post failed. */
HOSTOS_API int hostos_testevent_fire(const char *suite, uint64_t test_id, const char *input,
                                     const peer_identity_t *peer);

HOSTOS_END_DECLS

#endif
