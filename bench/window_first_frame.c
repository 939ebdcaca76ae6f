/* Times the progress window's first complete frame: reads the monotonic
 * clock, starts argv[1] (with the rest of the arguments) on $DISPLAY and
 * watches for the top-level window titled "MorvikGo". A frame counts as
 * complete when the progress bar is drawn (trough or bar colour) and the
 * artwork at a few fixed places shows what it shows once the window has
 * settled (taken after a second). Prints the milliseconds from just before
 * the exec to the window's mapping and to its first complete frame. The
 * program is then ended, or with -w first given up to 30 seconds to end by
 * itself (a launcher killed in the middle of its checks would find something
 * pending at its next start).
 *   window_first_frame [-w] program [argument...] */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { kSpots = 4 };
/* Inside the bar near its left end; artwork: corners of the background and
 * the logo's middle (581 x 400 window at 100%). */
static const int kBarX = 122, kBarY = 262;
static const int kSpotX[kSpots] = {20, 560, 290, 100};
static const int kSpotY[kSpots] = {20, 380, 130, 300};

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static Window find_window(Display* display, const char* title) {
  Window root = DefaultRootWindow(display), parent, *children = NULL, found = 0;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    char* name = NULL;
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    if (XFetchName(display, children[i], &name) && name != NULL) {
      if (strcmp(name, title) == 0) found = children[i];
      XFree(name);
    }
  }
  if (children != NULL) XFree(children);
  return found;
}

static int handler(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0; /* the window may go away between the calls */
}

/* The pixels at the bar and the spots; 0 when the window cannot be read. */
static int sample(Display* display, Window window, unsigned long* bar, unsigned long spots[kSpots]) {
  XImage* image = XGetImage(display, window, 0, 0, 581, 400, AllPlanes, ZPixmap);
  if (image == NULL) return 0;
  *bar = XGetPixel(image, kBarX, kBarY);
  for (int i = 0; i < kSpots; ++i) spots[i] = XGetPixel(image, kSpotX[i], kSpotY[i]);
  XDestroyImage(image);
  return 1;
}

static int bar_drawn(unsigned long pixel) {
  return pixel == 0xe6e6e6 || pixel == 0x71c327;
}

int main(int argc, char** argv) {
  const int waitForEnd = argc > 1 && strcmp(argv[1], "-w") == 0;
  if (waitForEnd) {
    --argc;
    ++argv;
  }
  if (argc < 2) return 2;
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) return 3;
  XSetErrorHandler(handler);
  const double start = now_ms();
  pid_t pid;
  if (posix_spawn(&pid, argv[1], NULL, NULL, argv + 1, environ) != 0) return 4;
  Window window = 0;
  double mapped = -1;
  /* Every frame seen, with its time, until the window has settled. */
  enum { kMaxFrames = 20000 };
  static unsigned long bars[kMaxFrames], spots[kMaxFrames][kSpots];
  static double times[kMaxFrames];
  int frames = 0;
  while (now_ms() - start < 30000) {
    /* A pause between the looks, so that this program and the X server do
     * not take the processors from the program measured. */
    usleep(500);
    if (window == 0) {
      window = find_window(display, "MorvikGo");
      if (window != 0) mapped = now_ms() - start;
      continue;
    }
    if (frames < kMaxFrames && sample(display, window, &bars[frames], spots[frames])) times[frames++] = now_ms() - start;
    if (mapped >= 0 && now_ms() - start > mapped + 1000) break;
  }
  int ended = 0;
  for (const double since = now_ms(); waitForEnd && !ended && now_ms() - since < 30000;) {
    ended = waitpid(pid, NULL, WNOHANG) == pid;
    if (!ended) usleep(10000);
  }
  if (!ended) {
    kill(pid, SIGTERM);
    waitpid(pid, NULL, 0);
  }
  if (window == 0 || frames == 0) return 1;
  const unsigned long* settled = spots[frames - 1];
  for (int f = 0; f < frames; ++f) {
    if (!bar_drawn(bars[f]) || memcmp(spots[f], settled, sizeof spots[f]) != 0) continue;
    printf("%.2f %.2f\n", mapped, times[f]);
    return 0;
  }
  return 1;
}
