/*
 * python_baseline.c - the C side of the Python package's capture benchmark
 * (python_capture_bench.py): captures timed in C through the shared library,
 * loaded into the same Python process as the package, so that both sides
 * run against the same library, emulated device and machine state.
 */
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

#include "kav4600u.h"

/* Captures one image of `length` bytes, in the PL mode when `pl` is non-zero,
 * into `buffer`, or into a buffer allocated for it and freed afterwards when
 * `buffer` is NULL. Returns the nanoseconds it took, of the calling thread's
 * CPU time or, when `wall` is non-zero, of the monotonic clock; or the result
 * code of a capture that failed (<= 0). */
int64_t KavBench_Capture(uint8_t* buffer, int32_t length, int32_t pl, int32_t wall) {
  const clockid_t clock = wall ? CLOCK_MONOTONIC : CLOCK_THREAD_CPUTIME_ID;
  struct timespec start, end;
  clock_gettime(clock, &start);
  uint8_t* into = buffer ? buffer : malloc((size_t)length);
  if (!into) return RC_NO_MEMORY;
  const int32_t rc = pl ? Kavro_RecPLImageFromDevice(into, length, 0)
                        : Kavro_RecImageFromDevice(into, length, 0);
  if (!buffer) free(into);
  clock_gettime(clock, &end);
  if (rc != RC_SUCCESS) return rc;
  return (int64_t)(end.tv_sec - start.tv_sec) * 1000000000 + (end.tv_nsec - start.tv_nsec);
}
