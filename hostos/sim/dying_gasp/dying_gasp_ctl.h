/* Test control of the dying-gasp service simulator (loopback): test clients with a peer identity send write
 * requests to the active server (delivered on its manager), answers are captured per client; clean and erroring
 * disconnects and generic errors are injectable, as are creation and activation failures (ctl.h meaning). */
#ifndef HOSTOS_DYING_GASP_CTL_H
#define HOSTOS_DYING_GASP_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/dying_gasp/dying_gasp.h"

HOSTOS_BEGIN_DECLS

enum hostos_dying_gasp_op {
  HOSTOS_DYING_GASP_OP_HANDLE_CREATE,
  HOSTOS_DYING_GASP_OP_ACTIVATE,
  HOSTOS_DYING_GASP_OP_RESP,
  HOSTOS_DYING_GASP_OP_COUNT
};
HOSTOS_API int hostos_dying_gasp_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_dying_gasp_ctl_calls(int op);
HOSTOS_API void hostos_dying_gasp_ctl_reset(void);

/* Servers alive, the setter calls of the last server ("connect disconnect ..."), the last activation's endpoint. */
HOSTOS_API size_t hostos_dying_gasp_ctl_servers(void);
HOSTOS_API size_t hostos_dying_gasp_ctl_setters(char *buf, size_t len);
HOSTOS_API int hostos_dying_gasp_ctl_last_endpoint(dying_gasp_endpoint *out);

/* A client connects to the last activated server: its id (> 0), or 0 without one. */
HOSTOS_API uint32_t hostos_dying_gasp_ctl_connect(const peer_identity_t *peer, int error);
HOSTOS_API int hostos_dying_gasp_ctl_disconnect(uint32_t client, int error);
HOSTOS_API int hostos_dying_gasp_ctl_error(uint32_t client, int error);
/* Write requests (the payload is copied until the callback has run): 0 with the request id, or EINVAL. */
HOSTOS_API int hostos_dying_gasp_ctl_write(uint32_t client, const dying_gasp_dg_write_reg *req, uint32_t *req_id);
HOSTOS_API int hostos_dying_gasp_ctl_write_v6(uint32_t client, const dying_gasp_dg_write_v6_reg *req,
                                              uint32_t *req_id);

typedef struct hostos_dying_gasp_answer {
  uint32_t client;
  uint32_t req_id;
  dying_gasp_dg_write_reg_resp_rec resp;
  uint32_t count;
  uint32_t flags;
} hostos_dying_gasp_answer;
HOSTOS_API size_t hostos_dying_gasp_ctl_answers(hostos_dying_gasp_answer *out, size_t max);

HOSTOS_END_DECLS

#endif
