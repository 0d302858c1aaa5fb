/* The optics syslog message catalogue (optics.syslog): 31 records (facility "OPTICS", category "L2", ids 0x188a0000
 * to 0x188a001e in the alphabetical order of their mnemonics), one accessor each, and the four rate-limit records;
 * optics_msgs.h, generated from it, declares the accessors.
 *
 * Raise a message with eqo_errmsg(<accessor>(), <the record's level>, args...). Text from the platform layer is
 * always an argument ("%s"), never the format. */
#ifndef OPTICS_SYSLOG_CATALOGUE_H
#define OPTICS_SYSLOG_CATALOGUE_H

#include <cstddef>

#include "hostos/syslog/syslog.h"
#include "optics_msgs.h"

/* Severity levels of the catalogue's records. */
#define OPTICS_SYSLOG_CRIT 2
#define OPTICS_SYSLOG_ERR 3
#define OPTICS_SYSLOG_INFO 6

/* Record at a position 0..30 (id order), or NULL. */
extern "C" const eqo_msg_rec_type *optics_syslog_catalogue_at(size_t pos);

#endif
