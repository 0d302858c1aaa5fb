/* The trace-show front end: loads a decoder plug-in and calls its entry with the user's command line, as the
 * platform's front end does for the QoS agent's decoder ("dpa_qosea_show_ltrace_main"). */
#ifndef HOSTOS_LTRACE_FRONT_H
#define HOSTOS_LTRACE_FRONT_H

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* The entry a plug-in exports: the command line as the user gave it, argv[0] the program's name. */
typedef int (*ltrace_front_entry_fn)(int argc, char **argv);

/* Loads `plugin` (a path, or a bare name found by the loader's usual rules; every symbol bound now, kept local),
 * finds `entry` in it and calls it with argc and argv; its result goes to *result. The plug-in stays loaded: a
 * second call in the process reuses it and whatever state it kept. Returns 0; EINVAL for bad arguments (NULL or
 * empty names, a negative argc, NULL argv or result); ELIBACC when the plug-in cannot be loaded or has no such
 * entry, after printing the loader's message on standard error. Calls the entry on the calling thread. */
HOSTOS_API int ltrace_front_run(const char *plugin, const char *entry, int argc, char **argv, int *result);

HOSTOS_END_DECLS

#endif
