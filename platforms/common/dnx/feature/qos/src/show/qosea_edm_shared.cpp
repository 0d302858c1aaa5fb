// What the three show providers share: the database client library's presence, the start of a provider's
// connection, and the path names of a class entry.
#include <stdio.h>
#include <unistd.h>

#include "hostos/platform/platform.h"
#include "hostos/rundir/rundir.h"
#include "qosea_core.h"
#include "qosea_edm.h"

// Only a found library is remembered in *seen. A miss is looked up again on the next call, so a
// library installed later is noticed without a restart.
bool qosea_edm_lib_present(bool *seen) {
  if (*seen) return true;
  char path[4096];
  *seen = hostos_path(SYSDB_CLIENT_LIB_PATH, path, sizeof path) == 0 && access(path, R_OK) == 0;
  return *seen;
}

// Sets *step before each stage, so that on a failure the caller can tell node id (1), connection
// create (2) and open (3) apart. node_text must hold at least 32 bytes.
uint32_t qosea_edm_conn_start(dpa_qosea_oper_ctx *octx, event_conn_open_fn open_cb, event_conn_t **conn,
                              char *node_text, int *step) {
  uint32_t node = 0;
  *step = 1;
  int rc = platform_get_my_nodeid(&node);
  if (rc != 0) return static_cast<uint32_t>(rc);
  nodeid_to_str_external(node, node_text, 32);
  *step = 2;
  rc = event_conn_create(conn, octx->evm, open_cb, octx->evm, QOSEA_EDM_CONN_FLAGS);
  if (rc != 0) return static_cast<uint32_t>(rc);
  *step = 3;
  rc = event_conn_open(*conn);
  // A pending open counts as success; open_cb, handed over at creation, carries the connection on
  // from there.
  return static_cast<uint32_t>(rc) == EVENT_CONN_OPEN_PENDING ? 0 : static_cast<uint32_t>(rc);
}

// Joins names[0] to names[level] with commas, so level 1 with {"p", "c"} gives "p,c" and needs
// only those two entries to be non-null.
uint32_t dpa_qosea_sysdb_class_path_build(uint32_t level, const char *const *names, char *buffer, uint32_t size) {
  if (level > 2) {
    QOSEA_DBG(ERR, 415, "class_level (%u) is not supported.", level);
    return QOSEA_INCONSISTENT_DB;
  }
  if (names == nullptr || buffer == nullptr) return QOSEA_INVALID_INPUT;
  for (uint32_t i = 0; i <= level; ++i)
    if (names[i] == nullptr) return QOSEA_INVALID_INPUT;
  int total = 0;
  switch (level) {
    case 0:
      total = snprintf(buffer, size, "%s,________", names[0]);
      if (total >= 0 && static_cast<uint32_t>(total) >= size) {
        QOSEA_DBG(ERR, 369, "name_path size too small: total_len %zd >= name_path_length %u",
                  static_cast<ssize_t>(total), size);
        return QOSEA_INCONSISTENT_DB;
      }
      break;
    case 1:
      total = snprintf(buffer, size, "%s,%s", names[0], names[1]);
      // snprintf returns the length without the terminator, so equality already means truncation:
      // "p,c" is 3 long and needs a size of 4.
      if (total >= 0 && static_cast<uint32_t>(total) >= size) {
        QOSEA_DBG(ERR, 385, "name_path size too small: total_len %zd >= name_path_length %u",
                  static_cast<ssize_t>(total), size);
        return QOSEA_INCONSISTENT_DB;
      }
      break;
    default:
      total = snprintf(buffer, size, "%s,%s,%s", names[0], names[1], names[2]);
      if (total >= 0 && static_cast<uint32_t>(total) >= size) {
        QOSEA_DBG(ERR, 403, "name_path size too small: total_len %zd >= name_path_length %u",
                  static_cast<ssize_t>(total), size);
        return QOSEA_INCONSISTENT_DB;
      }
      break;
  }
  return 0;
}
