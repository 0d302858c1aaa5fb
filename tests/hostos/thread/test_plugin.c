/* A plug-in shaped like the platform's: load and unload hooks that honour NO_DLLMAIN and ask __in_dlclose, and
 * references to every hook a plug-in may use. */
#include <stdlib.h>

#include "hostos/thread/thread.h"

/* Provided by the test program. */
extern void lc_plugin_note(const char *what);

__attribute__((constructor)) static void plugin_dll_init(void) {
  if (getenv(HOSTOS_NO_DLLMAIN_ENV)) return;
  _init_libc_globals();
  lc_plugin_note("init");
}

__attribute__((destructor)) static void plugin_dll_fini(void) {
  if (getenv(HOSTOS_NO_DLLMAIN_ENV)) return;
  lc_plugin_note(__in_dlclose() ? "fini-dlclose" : "fini-other");
}

/* Addresses in data are bound when the plug-in loads, lazy binding or not. */
__attribute__((visibility("default"))) void *const lc_plugin_hooks[] = {
    (void *)&ptd_set_mutex_block,
    (void *)&ptd_unset_mutex_block,
    (void *)&ptd_set_syscall_block_internal,
    (void *)&ptd_set_syscall_unblock,
    (void *)&set_thread_name,
    (void *)&hostos_thread_block_rt_signals,
    (void *)&hostos_thread_create_masked,
    (void *)&osag_mq_open,
    (void *)&osag_mq_unlink,
    (void *)&osag_mq_send,
    (void *)&osag_mq_receive,
    (void *)&_dlopen,
    (void *)&kq_read,
    (void *)&kq_write,
    (void *)&kq_close,
    (void *)&kq_ioctl,
    (void *)&osag_mutex_init,
};

__attribute__((visibility("default"))) int lc_plugin_hook_count(void) {
  return (int)(sizeof lc_plugin_hooks / sizeof lc_plugin_hooks[0]);
}
