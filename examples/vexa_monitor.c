/* vexa_monitor: opens the attached scanner with the main settings file
 * (vexascan.ini, found in the usual folders), so that its remote-monitoring
 * settings take effect, and closes it again. With "Remote Monitor Log" set
 * the record log gets its start-up record; with "Tavik Enable" set the
 * monitoring agent library is loaded, greeted and shut down.
 *
 * Usage: vexa_monitor
 * Exit status: 0 when the scanner was opened and closed, 1 otherwise. */
#include <stdio.h>
#include <vexa/vexa.h>

int main(void) {
  char text[VEXA_ASPI_TEXT_SIZE];
  int32_t status = VEXAInit();
  if (status < 0) {
    printf("VEXAInit => %d.  Is the scanner on and connected?\n", status);
    return 1;
  }
  printf("VEXAInit => %d\n", status);
  printf("Remote Monitor Log: %d\n", VEXAGetParam(186));
  printf("Tavik Enable: %d\n", VEXAGetParam(182));
  printf("SCSI status 0x181: %s\n", AspiStatusText(0x181, text));
  status = VEXAExit();
  printf("VEXAExit => %d\n", status);
  return status < 0 ? 1 : 0;
}
