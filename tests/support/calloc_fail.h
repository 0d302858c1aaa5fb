#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The n-th calloc from now on this thread (0: the next one) returns NULL; -1 disarms. */
void calloc_fail_after(int n);
/* Whether the armed calloc is still to come. */
int calloc_fail_pending(void);

#ifdef __cplusplus
}
#endif
