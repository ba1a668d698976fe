/*
 * device_info.c - a small application of the library, in plain C.
 *
 * Initialises the device, prints the decoded fields of its information
 * record and the state of its key. Build it against an installed library
 * with CMake (find_package(Kav4600u), target Kav4600u::Kav4600u), with
 * pkg-config:
 *
 *   cc -std=c99 device_info.c $(pkg-config --cflags --libs kav4600u)
 *
 * or by hand: cc -std=c99 device_info.c -I<prefix>/include -L<libdir> -lKav4600u
 */
#include <stdio.h>

#include "kav4600u.h"

static unsigned u16(const uint8_t* p) { return (unsigned)(p[0] | (p[1] << 8)); }

static int Failed(const char* what, int32_t rc) {
  const char* name = Kav4600u_ResultName(rc);
  fprintf(stderr, "%s: %s (%d): %s\n", what, name != NULL ? name : "?", (int)rc,
          name != NULL ? Kav4600u_ResultMeaning(rc) : "not a result code");
  return 1;
}

int main(void) {
  uint8_t record[KAV_MODEL_INFO_SIZE];
  uint32_t key = 0;
  int32_t rc = Kavro_InitKavro46(0);
  if (rc != RC_SUCCESS) return Failed("initialisation", rc);
  rc = Kavro_GetModelVersion(record, NULL, 0);
  if (rc != RC_SUCCESS) return Failed("device record", rc);
  printf("recordTag     0x%04X\n", u16(record + KAV_MODEL_INFO_RECORD_TAG_OFFSET));
  printf("deviceType    %u\n", (unsigned)record[KAV_MODEL_INFO_DEVICE_TYPE_OFFSET]);
  printf("featureLevel  0x%04X\n", u16(record + KAV_MODEL_INFO_FEATURE_LEVEL_OFFSET));
  printf("transferMode  0x%04X\n", u16(record + KAV_MODEL_INFO_TRANSFER_MODE_OFFSET));
  printf("library       %.*s\n", KAV_MODEL_INFO_LIBRARY_VERSION_SIZE,
         (const char*)record + KAV_MODEL_INFO_LIBRARY_VERSION_OFFSET);
  rc = Kavro_CheckKey(&key);
  if (rc != RC_SUCCESS) return Failed("key", rc);
  printf("key           %u\n", (unsigned)key);
  return 0;
}
