/* Test-event library: a process registers suites of test handlers on one of its event managers; a test harness
 * fires a test of a suite with an input text, and the handler runs on that event manager. */
#ifndef HOSTOS_TESTEVENT_H
#define HOSTOS_TESTEVENT_H

#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* Handler of one test: (test id, input text). */
typedef void (*test_event_handler_t)(uint32_t test_id, char *input);

/* One entry of a suite's table. */
typedef struct test_event_entry {
    uint64_t test_id;
    uint64_t reserved;       /* 0 */
    test_event_handler_t handler;
} test_event_entry;

/* Registers suite `name` (flags 0) with its table on `evm`. 0, or the library's code (22 for a bad argument, 17
 * for a suite already registered). The table is copied. */
HOSTOS_API int test_event_init_tests_v2(const char *name, uint32_t flags, void *evm, const test_event_entry *table,
                                        uint32_t count);
/* Closes suite `name`: 0, or 2 when it is not registered. */
HOSTOS_API int test_event_close_tests(const char *name);

HOSTOS_END_DECLS

#endif
