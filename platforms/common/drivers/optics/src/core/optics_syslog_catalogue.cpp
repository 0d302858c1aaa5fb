// The catalogue's records by position; optics.syslog defines them.
#include "optics_syslog_catalogue.h"

extern "C" const eqo_msg_rec_type *optics_syslog_catalogue_at(size_t pos) { return optics_syslog::syslog_at(pos); }
