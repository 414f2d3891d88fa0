/* vexa_callbacks: user callbacks on the scanner's own thread. It opens the
 * attached scanner with every setting at its default (no settings file),
 * takes the code line from the scanner's own reader, registers a callback
 * for "code line ready" (0x100000) and one for the status bit "front image
 * ready" (0x200000), and waits while the document at the feeder passes.
 * Each callback counts its calls and notes whether it ran on a thread other
 * than the program's own.
 *
 * Usage: vexa_callbacks
 * Exit status: 0 when each callback ran once, off the program's thread. */
#include <vexa/vexa.h>

#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <time.h>

static pthread_t main_thread;
static atomic_int code_line_calls;
static atomic_int front_calls;
static atomic_int on_main_thread;

static int32_t OnCodeLine(uintptr_t value) {
  (void)value;
  if (pthread_equal(pthread_self(), main_thread)) atomic_fetch_add(&on_main_thread, 1);
  atomic_fetch_add(&code_line_calls, 1);
  return 0;
}

static int32_t OnFrontReady(uintptr_t status) {
  (void)status;
  if (pthread_equal(pthread_self(), main_thread)) atomic_fetch_add(&on_main_thread, 1);
  atomic_fetch_add(&front_calls, 1);
  return 0;
}

static void SleepMs(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

int main(void) {
  main_thread = pthread_self();
  /* "NOINI": no settings file. "MICR Method" other than "KW": the code line
   * comes from the scanner's own reader, switched on by parameter 1. */
  VEXASetParamString(135, "NOINI");
  VEXASetParamString(159, "SCANNER");
  int32_t status = VEXAInit();
  printf("VEXAInit => %d\n", status);
  if (status < 0) return 1;
  VEXASetParam(1, 1);

  printf("Register 0x100000 => %d\n", funcQV610SetCallBack(VEXA_EVENT_MICR_READY, OnCodeLine));
  printf("Register 0x200000 => %d\n", funcQV610SetCallBack(VEXA_EVENT_FRONT_READY, OnFrontReady));

  /* The registration left scanning enabled: the waiting document passes. */
  for (int waited = 0; waited < 10000; waited += 10) {
    if (atomic_load(&code_line_calls) > 0 && atomic_load(&front_calls) > 0) break;
    SleepMs(10);
  }
  SleepMs(300); /* a second firing would come by now */

  const int code_line = atomic_load(&code_line_calls), front = atomic_load(&front_calls);
  const int off_thread = atomic_load(&on_main_thread) == 0;
  printf("Code line ready: %d call(s)\n", code_line);
  printf("Front image ready: %d call(s)\n", front);
  printf("Off the program's thread: %s\n", off_thread ? "yes" : "no");

  funcQV610SetCallBack(VEXA_EVENT_MICR_READY, NULL);
  funcQV610SetCallBack(VEXA_EVENT_FRONT_READY, NULL);
  status = VEXAExit();
  printf("VEXAExit => %d\n", status);
  return (status < 0 || code_line != 1 || front != 1 || !off_thread) ? 1 : 0;
}
