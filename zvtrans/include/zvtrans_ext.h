/* Extensions of zvtrans: calls beyond its interface that its own tools use
 * (zvts names results and draws a build's progress with them) and that any
 * program may use the same way. They are exported under a version node of
 * their own, ZVTRANS_EXT_1, beside the interface's ZVTRANS_1. */
#ifndef ZVTRANS_EXT_H_
#define ZVTRANS_EXT_H_

#include "zvtrans.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The meaning of a result code in the words a one-line message uses ("file
 * not found", "truncated record", "system error (errno 29)"), for every code
 * of the result table and every operating-system code passed through. As
 * zvTsGetTableName: *needed = text length + 1; 0 with the NUL-terminated
 * text in out, 104 when capacity is smaller than *needed, 102 when out or
 * needed is null. Not logged. */
ZVTRANS_API uint32_t zvTsGetResultText(uint32_t code, char* out, uint32_t capacity, uint32_t* needed) ZVTRANS_NOEXCEPT;

/* The result code the library gives for an operating-system error number
 * (errno) of a file call: its Windows code (2 file not found, 5 access
 * denied, ...), or 0x20000000 | error for one without an equivalent. For a
 * program that reports its own file calls as the library reports its
 * (zvts creating a directory, say). Not logged. */
ZVTRANS_API uint32_t zvTsSystemResult(int32_t error) ZVTRANS_NOEXCEPT;

/* Called by zvTsBuildSnapshot as it goes: done of total bytes of the item
 * area it rewrites. */
typedef void (*ZvTsBuildProgress)(uint64_t done, uint64_t total);

/* Installs progress for every later build in the process (null: none). The
 * callback runs on the building thread while the build holds the file's
 * exclusive lock: it must return quickly and must not call the library. */
ZVTRANS_API void zvTsSetBuildProgress(ZvTsBuildProgress progress) ZVTRANS_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* ZVTRANS_EXT_H_ */
