/* Stand-in of the file handler's handle functions, the only part of the file
 * handler the ISAM helper calls. A handle is opaque to its users. */
#ifndef ZVFH_ZVFH_H
#define ZVFH_ZVFH_H

#include <stdint.h>

#include "zv/platform/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZVFILEHANDLE ZVFILEHANDLE;

/* A new handle, filled in when a file is opened; null when memory is
 * exhausted. */
ZV_EXPORT ZVFILEHANDLE* AllocZvFileHandle(void);
/* Releases a handle made by AllocZvFileHandle. */
ZV_EXPORT void FreeZvFileHandle(ZVFILEHANDLE* handle);

/* For tests, not part of the file handler: handles made and not yet
 * freed. */
ZV_EXPORT int64_t zvfh_LiveHandleCount(void);

#ifdef __cplusplus
}
#endif

#endif /* ZVFH_ZVFH_H */
