// The single-name lookup, answered by the bulk lookup so both see the same interface table.
#include "hostos/im/im.h"

extern "C" int imc_s_interface_find(imc_conn *conn, const char *name, uint32_t *ifh) {
  if (name == nullptr || ifh == nullptr) return IMC_ERR_BAD_ARG;
  int32_t err = 0;
  uint32_t h = 0;
  const int rc = imc_interface_find(conn, 1, &name, &err, &h);
  if (rc != 0) {
    *ifh = 0;
    return rc;
  }
  *ifh = err == 0 ? h : 0;
  return err;
}
