/* The configuration item that requests carry: the apply handlers hand the database's item to the requests they
 * queue (`verify_info`), and whoever finishes the last of them resumes the item's suspended batch. */
#ifndef OPTICS_CFG_ITEM_H
#define OPTICS_CFG_ITEM_H

#include "hostos/sysdb/sysdb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The configuration database's item. Read by member, never by offset. */
typedef sysdb_vrfn_item_t optics_cfg_item;
#define OPTICS_CFG_EVENT_SET SYSDB_EVENT_SET
#define OPTICS_CFG_EVENT_MODIFY SYSDB_EVENT_MODIFY
#define OPTICS_CFG_EVENT_DELETE SYSDB_EVENT_DELETE
/* Resumes the suspended configuration batch of the item; NULL does nothing. */
void optics_sysdb_resume(optics_cfg_item *verify_info);

#ifdef __cplusplus
}
#endif

#endif
