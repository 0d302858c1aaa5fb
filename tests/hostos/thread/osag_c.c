/* The thread starter as C callers see it: one name, three or four arguments. */
#include "hostos/thread/thread.h"

int lc_c_osag_create3(pthread_t *handle, void *(*start)(void *), void *arg) {
  return osag_pthread_create(handle, start, arg);
}

int lc_c_osag_create4(pthread_t *handle, void *(*start)(void *), void *arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  int rc = osag_pthread_create(handle, &attr, start, arg);
  pthread_attr_destroy(&attr);
  return rc;
}
