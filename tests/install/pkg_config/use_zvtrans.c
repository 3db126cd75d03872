/* A C program built only with `pkg-config --cflags --libs zvtrans`: it
 * creates a Ts file in the directory it is given, finds where its data
 * starts by the rule of the format header, closes it and checks the clock.
 * Exit status 0 when all of that works. */
#include <stdio.h>
#include <string.h>

#include <zvtrans.h>
#include <zvtrans_format.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char path[4096];
  snprintf(path, sizeof path, "%s/from_c.log", argv[1]);

  TsGlobalCfg options;
  memset(&options, 0, sizeof options);
  options.fixedWordB = 1;
  options.entiretyMode = 3;
  options.fixedSize = 10240;
  options.readWithoutLock = 1;
  SchemaList none;
  memset(&none, 0, sizeof none);

  uint32_t error = 0;
  TsHandle* handle = zvTsOpen(path, &none, &options, &error);
  if (handle == NULL) {
    fprintf(stderr, "zvTsOpen %s: result %u\n", path, error);
    return 1;
  }
  uint64_t size = 0;
  if (zvTsFileSize(handle, &size) != 0 || size == 0) {
    fprintf(stderr, "zvTsFileSize: %llu bytes\n", (unsigned long long)size);
    return 1;
  }
  /* A new file holds its header only: the data starts at its end. */
  TsFileHeader header;
  if (zvTsReadHeader(handle, &header) != 0 || zvTsDataStart(header.headerLength, header.reserveLength) != size) {
    fprintf(stderr, "data start is not the end of a new file of %llu bytes\n", (unsigned long long)size);
    return 1;
  }
  if (zvTsClose(&handle, &error) != 0) {
    fprintf(stderr, "zvTsClose: result %u\n", error);
    return 1;
  }
  /* Ticks since 0001-01-01: any date after 2000 is beyond 6.3e17. */
  return zvTsGetCurrentTime() > 630000000000000000ULL ? 0 : 1;
}
