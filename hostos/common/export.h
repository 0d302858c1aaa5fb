/* Export and linkage macros shared by every hostos service header. */
#ifndef HOSTOS_COMMON_EXPORT_H
#define HOSTOS_COMMON_EXPORT_H

#define HOSTOS_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define HOSTOS_BEGIN_DECLS extern "C" {
#define HOSTOS_END_DECLS }
#else
#define HOSTOS_BEGIN_DECLS
#define HOSTOS_END_DECLS
#endif

#endif
