/*
 * device_info.c - a small application of the library, in plain C.
 *
 * Initialises the device, prints the decoded fields of its information
 * record and the state of its key. Build against an installed library:
 *
 *   cc -std=c99 device_info.c -I<prefix>/include -L<prefix>/lib -lKav4600u
 */
#include <stdio.h>

#include "kav4600u.h"

static unsigned u16(const uint8_t* p) { return (unsigned)(p[0] | (p[1] << 8)); }

int main(void) {
  uint8_t record[KAV_MODEL_INFO_SIZE];
  uint32_t key = 0;
  int32_t rc = Kavro_InitKavro46(0);
  if (rc != RC_SUCCESS) {
    fprintf(stderr, "initialisation failed: %d\n", (int)rc);
    return 1;
  }
  rc = Kavro_GetModelVersion(record, NULL, 0);
  if (rc != RC_SUCCESS) {
    fprintf(stderr, "device record not read: %d\n", (int)rc);
    return 1;
  }
  printf("recordTag     0x%04X\n", u16(record + 0));
  printf("deviceType    %u\n", (unsigned)record[22]);
  printf("featureLevel  0x%04X\n", u16(record + 44));
  printf("transferMode  0x%04X\n", u16(record + 72));
  printf("library       %.4s\n", (const char*)record + 114);
  rc = Kavro_CheckKey(&key);
  if (rc == RC_SUCCESS) printf("key           %u\n", (unsigned)key);
  return rc == RC_SUCCESS ? 0 : 1;
}
