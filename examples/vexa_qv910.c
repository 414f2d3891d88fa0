/* vexa_qv910: opens the attached second-generation scanner (a QV910) with
 * every setting at its default (no settings file), reports its model and
 * status, and closes it. The scanner's device library is loaded at run time
 * from the folders of $VEXA_DEVICE_PATH (among others).
 *
 * Usage: vexa_qv910            open, report, close
 *        vexa_qv910 refused    expect the device library to be refused
 * Exit status: 0 when the run went as expected. */
#include <vexa/vexa.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  const int expect_refusal = argc > 1 && strcmp(argv[1], "refused") == 0;
  VEXASetParamString(135, "NOINI");
  int32_t status = VEXAInit();
  const int32_t model = status == 1 ? VEXAGetParam(167) : 0;
  if (expect_refusal) {
    /* Without a usable library the QV910 is not opened (the API may still
     * find an older scanner by its other means). */
    const int refused = model != 910;
    printf("Second-generation library refused: %s\n", refused ? "yes" : "no");
    if (status == 1) VEXAExit();
    return refused ? 0 : 1;
  }
  printf("VEXAInit => %d\n", status);
  if (status != 1) return 1;
  printf("Model => %d\n", model);
  printf("VEXAStatus => %d\n", VEXAStatus());
  status = VEXAExit();
  printf("VEXAExit => %d\n", status);
  return (model == 910 && status == 0) ? 0 : 1;
}
