/* Types keys on a display through one resident XTest client: a line on stdin per key (a keysym
 * name), answered with the CLOCK_MONOTONIC time taken just before the key went to the server and
 * whether it had a key code. A new xdotool per key would add its start-up to every latency. */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

int main(void) {
    Display *d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "keyer: cannot open the display\n");
        return 1;
    }
    char line[64];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = 0;
        KeySym sym = XStringToKeysym(line);
        KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        if (code) {
            XTestFakeKeyEvent(d, code, True, CurrentTime);
            XTestFakeKeyEvent(d, code, False, CurrentTime);
            XFlush(d);
        }
        printf("%ld.%09ld %d\n", (long)ts.tv_sec, ts.tv_nsec, code != 0);
        fflush(stdout);
    }
    XCloseDisplay(d);
    return 0;
}
