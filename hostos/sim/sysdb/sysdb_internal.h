// Shared inside the database stand-in: the binding record and the hooks between the configuration side
// (sysdb.cpp), the operational side (sysdb_edm.cpp) and the show-data records (sysdb_bag.cpp).
#ifndef HOSTOS_SIM_SYSDB_INTERNAL_H
#define HOSTOS_SIM_SYSDB_INTERNAL_H

#include <string>

#include "hostos/sysdb/sysdb.h"

struct sysdb_binding {
  std::string path;
  uint32_t flags = 0;
};

namespace hostos::sysdb_sim {

// The binding's path when it is open now, else false.
bool binding_path(const sysdb_binding *binding, std::string *path, uint32_t *flags = nullptr);
// Failure injection of the stand-in (hostos_sysdb_ctl_fail): the error to fail the call with, or 0.
int inject(int op, const char *key_name);
// A key written as hexadecimal text ("1f" or "0x1f") no larger than max.
bool parse_hex(const std::string &t, uint64_t max, uint64_t *out);
// The binding ended: its provider registrations end with it.
void edm_binding_gone(const sysdb_binding *binding);

}  // namespace hostos::sysdb_sim

#endif
