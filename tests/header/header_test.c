/*
 * The public header on its own, as an application's compiler sees it: this
 * file is built as C89, C99, C++11 and C++20, pedantic, with warnings as
 * errors, and checks the header's own tables against its constants.
 */
#include "kav4600u.h"

#include <stdio.h>
#include <string.h>

/* Failed checks add up here instead of stopping the run; main turns the total into the exit
   status. */
static int failures = 0;

/* The detail is printed in parentheses to tell loop rounds apart: mostly the table index, or the
   value under test in the function checks. */
static void Check(int ok, const char* what, long detail) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s (%ld)\n", what, detail);
    ++failures;
  }
}

/* KAV_RESULT_CODES applies the macro it is given to each code and meaning. The # operator takes
   its argument unexpanded, so this one yields the constant's name, not its number. */
#define KAV_TEST_NAME(code, meaning) #code,
#define KAV_TEST_VALUE(code, meaning) code,
#define KAV_TEST_MEANING(code, meaning) meaning,

/* The three arrays come from the same list, so one index means the same code in all of them. */
static const char* const kNames[] = {KAV_RESULT_CODES(KAV_TEST_NAME)};
static const int kValues[] = {KAV_RESULT_CODES(KAV_TEST_VALUE)};
static const char* const kMeanings[] = {KAV_RESULT_CODES(KAV_TEST_MEANING)};
/* The cast to int matches the loop counters and avoids a signed/unsigned comparison, which could
   warn and so fail the build. */
#define KAV_TEST_COUNT ((int)(sizeof kValues / sizeof kValues[0]))

/* The fields of the record, in the order of their offsets. */
static const int kFieldOffsets[] = {
    KAV_MODEL_INFO_RECORD_TAG_OFFSET, KAV_MODEL_INFO_DEVICE_TYPE_OFFSET, KAV_MODEL_INFO_FEATURE_LEVEL_OFFSET,
    KAV_MODEL_INFO_TRANSFER_MODE_OFFSET, KAV_MODEL_INFO_LIBRARY_VERSION_OFFSET};
/* Matched by index with kFieldOffsets: a new field needs an entry at the same place in both. */
static const int kFieldSizes[] = {
    KAV_MODEL_INFO_RECORD_TAG_SIZE, KAV_MODEL_INFO_DEVICE_TYPE_SIZE, KAV_MODEL_INFO_FEATURE_LEVEL_SIZE,
    KAV_MODEL_INFO_TRANSFER_MODE_SIZE, KAV_MODEL_INFO_LIBRARY_VERSION_SIZE};

static void CheckResultTable(void) {
  int i, j;
  /* Every code from RC_SUCCESS (1) down to RC_UNSUPPORTED (-11), once, in
   * that order, named as its constant. */
  Check(KAV_TEST_COUNT == 13, "thirteen result codes", KAV_TEST_COUNT);
  for (i = 0; i < KAV_TEST_COUNT; ++i) {
    /* Index 0 must hold 1, index 1 holds 0 and index 12 holds -11. */
    Check(kValues[i] == 1 - i, "codes run 1, 0, -1 ... -11", i);
    Check(strncmp(kNames[i], "RC_", 3) == 0, "names are the RC_ constants", i);
    Check(strlen(kMeanings[i]) > 10 && strchr(kMeanings[i], '\n') == NULL, "one-line meanings", i);
    /* Comparing only with earlier entries meets each pair once. */
    for (j = 0; j < i; ++j) {
      Check(strcmp(kNames[i], kNames[j]) != 0, "names differ", i);
      Check(strcmp(kMeanings[i], kMeanings[j]) != 0, "meanings differ", i);
    }
  }
  Check(strcmp(kNames[0], "RC_SUCCESS") == 0 && kValues[0] == RC_SUCCESS, "RC_SUCCESS first", 0);
  Check(strcmp(kNames[12], "RC_UNSUPPORTED") == 0 && kValues[12] == RC_UNSUPPORTED, "RC_UNSUPPORTED last", 12);
}

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
static void CheckResultFunctions(void) {
  int i;
  /* 2 and -12 lie just outside the range of codes; the two extremes would expose a lookup whose
     index arithmetic overflows. */
  const int32_t notCodes[] = {2, -12, 100, -100, INT32_MAX, INT32_MIN};
  for (i = 0; i < KAV_TEST_COUNT; ++i) {
    const char* name = Kav4600u_ResultName(kValues[i]);
    const char* meaning = Kav4600u_ResultMeaning(kValues[i]);
    Check(name != NULL && strcmp(name, kNames[i]) == 0, "Kav4600u_ResultName", kValues[i]);
    Check(meaning != NULL && strcmp(meaning, kMeanings[i]) == 0, "Kav4600u_ResultMeaning", kValues[i]);
  }
  for (i = 0; i < (int)(sizeof notCodes / sizeof notCodes[0]); ++i) {
    Check(Kav4600u_ResultName(notCodes[i]) == NULL, "no name for a value that is no code", (long)notCodes[i]);
    Check(Kav4600u_ResultMeaning(notCodes[i]) == NULL, "no meaning for a value that is no code", (long)notCodes[i]);
  }
}
#endif

static void CheckVersion(void) {
  char text[32];
  /* sprintf rather than snprintf, which C89 does not have. */
  sprintf(text, "%d.%d.%d", KAV4600U_VERSION_MAJOR, KAV4600U_VERSION_MINOR, KAV4600U_VERSION_PATCH);
  Check(strcmp(text, KAV4600U_VERSION_STRING) == 0, "KAV4600U_VERSION_STRING from the parts", 0);
  Check(KAV4600U_VERSION == KAV4600U_MAKE_VERSION(KAV4600U_VERSION_MAJOR, KAV4600U_VERSION_MINOR,
                                                  KAV4600U_VERSION_PATCH),
        "KAV4600U_VERSION from the parts", KAV4600U_VERSION);
  /* Each part outweighs every value of the parts after it. */
  Check(KAV4600U_MAKE_VERSION(2, 1, 0) > KAV4600U_MAKE_VERSION(2, 0, 255), "minor over patch", 0);
  Check(KAV4600U_MAKE_VERSION(3, 0, 0) > KAV4600U_MAKE_VERSION(2, 255, 255), "major over minor", 0);
#if KAV4600U_VERSION < KAV4600U_MAKE_VERSION(2, 0, 0)
  /* Compiled in only when the version is below 2.0.0. A version macro the preprocessor cannot
     evaluate would already stop the build at the condition. */
  Check(0, "usable in #if", 0);
#endif
}

/* Gaps between fields are allowed. Since sizes are positive and each field must end no later than
   the next one starts, comparing neighbours rules out overlap between any two. */
static void CheckRecordLayout(void) {
  int i;
  const int count = (int)(sizeof kFieldOffsets / sizeof kFieldOffsets[0]);
  for (i = 0; i < count; ++i) {
    Check(kFieldSizes[i] > 0 && kFieldOffsets[i] + kFieldSizes[i] <= KAV_MODEL_INFO_SIZE, "field in the record", i);
    if (i > 0) Check(kFieldOffsets[i - 1] + kFieldSizes[i - 1] <= kFieldOffsets[i], "fields do not overlap", i);
  }
}

int main(void) {
  CheckResultTable();
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
  CheckResultFunctions();
#endif
  CheckVersion();
  CheckRecordLayout();
  /* The success line goes to stdout only when nothing failed; failures were already reported on
     stderr as they occurred. */
  if (failures == 0) printf("kav4600u.h: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
