/* Error codes of the platform's error-number scheme and their texts.
 *
 * This is the one header of the codes that callers branch on; services return exactly these values. Small
 * values (below 4096) are POSIX errno values and pass through unchanged. A platform code carries its module
 * in bits 16-28. */
#ifndef HOSTOS_CERR_H
#define HOSTOS_CERR_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* POSIX values the platform libraries return as they are. */
enum {
    CERR_POSIX_EPERM = 1,    /* a requester the policy refuses */
    CERR_POSIX_ENOENT = 2,
    CERR_POSIX_EIO = 5,      /* a device access that failed (e.g. a retimer register) */
    CERR_POSIX_EAGAIN = 11,  /* not initialised, retry */
    CERR_POSIX_ENOMEM = 12,
    CERR_POSIX_EACCES = 13,
    CERR_POSIX_EFAULT = 14,  /* unparsable header, failed start-up step */
    CERR_POSIX_EBUSY = 16,
    CERR_POSIX_EEXIST = 17,
    CERR_POSIX_ENODEV = 19,  /* no such device (e.g. no adapter in the cage) */
    CERR_POSIX_EISDIR = 21,
    CERR_POSIX_EINVAL = 22,
    CERR_POSIX_EROFS = 30,
    CERR_POSIX_EPIPE = 32,
    CERR_POSIX_EDEADLK = 35,
    CERR_POSIX_EOPNOTSUPP = 95,  /* not supported on this card */
    CERR_POSIX_ESHUTDOWN = 108,  /* the serving thread stopped taking work */
    CERR_POSIX_ETIMEDOUT = 110
};

/* Event connections. */
#define CERR_EVENT_CONN_OPEN_PENDING     0x21200e00u  /* open goes on in the background: success */

/* Configuration and operational database (SysDB, EDM). */
#define CERR_SYSDB_BATCH_SUSPENDED       0x40829200u
#define CERR_EDM_NO_DATA                 0x40828400u
#define CERR_EDM_INTERNAL_ERROR          0x40828600u
#define CERR_EDM_BAD_REQUEST             0x40828800u
#define CERR_SYSDB_INVALID_ARGUMENT      0x40818800u
#define CERR_SYSDB_NOT_FOUND             0x40818600u
#define CERR_SYSDB_TUPLE_NO_FORMAT       0xc0818200u  /* a tuple value whose format cannot be read */
#define CERR_SYSDB_LIB_NOT_PRESENT       0x8081c200u

/* Interface manager. */
#define CERR_IM_ATTR_NOT_FOUND           0x409a0600u
#define CERR_IM_HW_STATUS_NOT_ANSWERED   0x4c457000u

/* AVL trees (also: no bundle database). The others of the family are ours. */
#define CERR_AVL_NOT_FOUND               0x44024600u
#define CERR_AVL_INVALID_ARG             0x44020200u
#define CERR_AVL_NO_MEMORY               0x44020400u
#define CERR_AVL_EXISTS                  0x44024400u
#define CERR_AVL_NO_CALLBACKS            0x44024800u  /* a shared-memory tree this process has no callbacks for */
#define CERR_AVL_CORRUPT                 0x44024a00u  /* a torn or damaged tree */

/* Checkpointing. */
#define CERR_CHKPT_ALREADY_INITIALISED   0x20eb8e00u
#define CERR_CHKPT_NOT_READY             0x80eb8c00u
#define CERR_CHKPT_NO_RECORD             0xa0eb9a00u

/* NPU object client (DPA). */
#define CERR_DPA_NOT_FOUND               0x2f908002u  /* also: end of a walk */
#define CERR_DPA_BATCH_LIST_FULL         0x4f909269u
#define CERR_DPA_OBJ_NOT_PRESENT         0x4f9c1400u  /* delete of an absent object; invalid MTU for vEther */
#define CERR_DPA_OBJ_EXISTS              0x4f908011u  /* create of an existing object: success */
#define CERR_DPA_LIF_UNKNOWN             0x4f909e1au
#define CERR_DPA_DESTMAP_NO_ENTRY        0x2f90cc02u
#define CERR_DPA_LAGPORT_NO_MEMBER       0x4f90cc11u
#define CERR_DPA_TMPORT_IN_USE           0x4f9c0e00u
#define CERR_DPA_TABLE_FULL              0x4f9c2200u  /* e.g. no more VLAN ranges */
#define CERR_DPA_INDEX_OUT_OF_RANGE      0x4f9c005fu
#define CERR_DPA_RESOURCE_UNAVAILABLE    0x4f9c2400u
#define CERR_DPA_INVALID_PARAMETER       0x4f9c0a00u
#define CERR_DPA_RATE_PROFILE_FULL       0x4f90ce1cu

/* Platform interface database, port mapper. */
#define CERR_PIDB_EXISTS                 0x26f61011u
#define CERR_PORT_MAPPER_IS_BUNDLE       0xa6f01602u
#define CERR_PORT_MAPPER_UNKNOWN         0xa6f01603u

/* VLAN Ethernet agent. */
#define CERR_VLAN_EA_INVALID_ARGUMENT    0x4c210400u
#define CERR_VLAN_EA_ZERO_BATCH          0x4c211000u
#define CERR_VLAN_EA_NO_STATUS_ARRAY     0x4c211400u
#define CERR_VLAN_EA_NO_STATUS_OK_COUNT  0x4c211600u
#define CERR_VLAN_EA_NO_HANDLE_ARRAY     0x4c211800u
#define CERR_VLAN_EA_NO_IDB_ARRAY        0x4c211a00u
#define CERR_VLAN_EA_NO_POLICY_ARRAY     0x4c211c00u
#define CERR_VLAN_EA_NO_STATE_ARRAY      0x4c211e00u

/* Port statistics library. */
#define CERR_PORTSTATS_NO_STATS_HANDLE   0x4c230200u  /* the NPU answered an interface's statistics without a handle */

/* Process manager notifications. */
#define CERR_PROCMGR_NOTIFY_HANDLED      0x237d3600u
#define CERR_PROCMGR_NOTIFY_IGNORED      0x237d3400u

/* Module of a platform code. */
#define CERR_MODULE(code) (((uint32_t)(code) >> 16) & 0x1fffu)

/* Text of any code: a known code's text, strerror's text for a POSIX value, else "unknown error 0x<code>"
 * (in a per-thread buffer, valid until the thread's next call). Never NULL; never freed by the caller. */
HOSTOS_API const char *cerr_strerror(uint32_t code);

/* One code and its text, for a library's own table. */
typedef struct cerr_text {
    uint32_t code;
    const char *text;
} cerr_text;

/* Adds a library's texts (the table must stay valid; later registrations win). 0, EINVAL, or ENOMEM
 * (out of memory: nothing registered). */
HOSTOS_API int cerr_register_texts(uint32_t module, const cerr_text *table, size_t count);

/* Loads the text table of a library's error module from "/pkg/lib/<name>.txt" under the run directory: one
 * "0x<code> <text>" per line; blank lines and lines starting with '#' are skipped, malformed lines ignored.
 * Returns 0, EINVAL (bad name), ENOENT (no table), EBADMSG (no line could be used) or ENOMEM (out of memory:
 * nothing registered). */
HOSTOS_API int cerr_register_dll(uint32_t module, const char *name);

HOSTOS_END_DECLS

#endif
