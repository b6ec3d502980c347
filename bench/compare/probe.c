// Watches the X screen for the comparison script, stamping CLOCK_MONOTONIC nanoseconds.
//   probe color TIMEOUT_MS RRGGBB X,Y [X,Y ...]
//       prints "ready", then "hit NS" once every point shows the colour (or "timeout").
//   probe switch TIMEOUT_MS QUIET_MS RRGGBB KEYSYM X Y W H
//       holds Control and presses KEYSYM, then watches the rectangle: prints "NS_PRESSED NS_SHOWN
//       NS_SETTLED", where shown is the first poll with the colour near the rectangle's bottom and
//       settled the last change before QUIET_MS without one (or "timeout").
//   probe keys TIMEOUT_MS QUIET_MS none|ctrl KEYSYM X Y W H
//       presses KEYSYM (with Control for "ctrl"), then watches the rectangle: prints "NS_PRESSED
//       NS_FIRST_CHANGE NS_SETTLED CHANGES", settled being the last change before QUIET_MS without one.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// libXtst ships without its headers here; these are its declarations.
extern int XTestFakeKeyEvent(Display*, unsigned int keycode, Bool isPress, unsigned long delay);

static long long nowNs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static void sleepMs(double ms) {
    struct timespec ts = {0, (long)(ms * 1e6)};
    nanosleep(&ts, NULL);
}

static int near(unsigned long pixel, unsigned rgb) {
    int dr = (int)((pixel >> 16) & 0xff) - (int)((rgb >> 16) & 0xff);
    int dg = (int)((pixel >> 8) & 0xff) - (int)((rgb >> 8) & 0xff);
    int db = (int)(pixel & 0xff) - (int)(rgb & 0xff);
    return abs(dr) <= 8 && abs(dg) <= 8 && abs(db) <= 8;
}

static unsigned long pixelAt(Display* d, Window root, int x, int y) {
    XImage* img = XGetImage(d, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0;
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return p;
}

static int watchColor(Display* d, Window root, int argc, char** argv) {
    if (argc < 5) return 2;
    long long deadline = nowNs() + atoll(argv[2]) * 1000000LL;
    unsigned rgb = (unsigned)strtoul(argv[3], NULL, 16);
    int n = argc - 4, xs[16], ys[16];
    if (n > 16) n = 16;
    for (int i = 0; i < n; ++i) sscanf(argv[4 + i], "%d,%d", &xs[i], &ys[i]);
    printf("ready\n");
    fflush(stdout);
    while (nowNs() < deadline) {
        int all = 1;
        for (int i = 0; i < n && all; ++i) all = near(pixelAt(d, root, xs[i], ys[i]), rgb);
        if (all) {
            printf("hit %lld\n", nowNs());
            return 0;
        }
        sleepMs(1);
    }
    printf("timeout\n");
    return 1;
}

static int watchSwitch(Display* d, Window root, int argc, char** argv) {
    if (argc < 10) return 2;
    long long timeout = atoll(argv[2]) * 1000000LL, quiet = atoll(argv[3]) * 1000000LL;
    unsigned rgb = (unsigned)strtoul(argv[4], NULL, 16);
    KeySym sym = XStringToKeysym(argv[5]);
    int x = atoi(argv[6]), y = atoi(argv[7]), w = atoi(argv[8]), h = atoi(argv[9]);
    KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L), key = XKeysymToKeycode(d, sym);
    if (!key) return 2;
    XWarpPointer(d, None, root, 0, 0, 0, 0, x + w / 2, y + h / 2);
    XSync(d, False);
    XImage* last = XGetImage(d, root, x, y, w, h, AllPlanes, ZPixmap);
    size_t bytes = (size_t)last->bytes_per_line * h;
    XTestFakeKeyEvent(d, ctrl, True, 0);
    XTestFakeKeyEvent(d, key, True, 0);
    XTestFakeKeyEvent(d, key, False, 0);
    XTestFakeKeyEvent(d, ctrl, False, 0);
    XSync(d, False);
    long long pressed = nowNs(), shown = 0, changed = 0;
    for (;;) {
        sleepMs(2);
        long long t = nowNs();
        XImage* img = XGetImage(d, root, x, y, w, h, AllPlanes, ZPixmap);
        if (!img) break;
        if (memcmp(img->data, last->data, bytes) != 0) changed = t;
        if (!shown && near(XGetPixel(img, w / 2, h - 16), rgb)) shown = t;  // below the text
        XDestroyImage(last);
        last = img;
        long long since = changed ? changed : pressed;
        if (shown && t - since >= quiet) {
            printf("%lld %lld %lld\n", pressed, shown, changed ? changed : shown);
            return 0;
        }
        if (t - pressed > timeout) break;
    }
    printf("timeout\n");
    return 1;
}

static int watchKeys(Display* d, Window root, int argc, char** argv) {
    if (argc < 10) return 2;
    long long timeout = atoll(argv[2]) * 1000000LL, quiet = atoll(argv[3]) * 1000000LL;
    int ctrl = strcmp(argv[4], "ctrl") == 0;
    KeySym sym = XStringToKeysym(argv[5]);
    int x = atoi(argv[6]), y = atoi(argv[7]), w = atoi(argv[8]), h = atoi(argv[9]);
    KeyCode control = XKeysymToKeycode(d, XK_Control_L), key = XKeysymToKeycode(d, sym);
    if (!key) return 2;
    XImage* last = XGetImage(d, root, x, y, w, h, AllPlanes, ZPixmap);
    if (!last) return 2;
    size_t bytes = (size_t)last->bytes_per_line * h;
    if (ctrl) XTestFakeKeyEvent(d, control, True, 0);
    XTestFakeKeyEvent(d, key, True, 0);
    XTestFakeKeyEvent(d, key, False, 0);
    if (ctrl) XTestFakeKeyEvent(d, control, False, 0);
    XSync(d, False);
    long long pressed = nowNs(), first = 0, changed = 0;
    int changes = 0;
    for (;;) {
        sleepMs(1);
        long long t = nowNs();
        XImage* img = XGetImage(d, root, x, y, w, h, AllPlanes, ZPixmap);
        if (!img) break;
        if (memcmp(img->data, last->data, bytes) != 0) {
            changed = t;
            if (!first) first = t;
            ++changes;
        }
        XDestroyImage(last);
        last = img;
        if (first && t - changed >= quiet) {
            printf("%lld %lld %lld %d\n", pressed, first, changed, changes);
            return 0;
        }
        if (t - pressed > timeout) break;
    }
    printf("timeout\n");
    return 1;
}

int main(int argc, char** argv) {
    Display* d = XOpenDisplay(NULL);
    if (!d || argc < 2) return 2;
    Window root = DefaultRootWindow(d);
    if (strcmp(argv[1], "color") == 0) return watchColor(d, root, argc, argv);
    if (strcmp(argv[1], "switch") == 0) return watchSwitch(d, root, argc, argv);
    if (strcmp(argv[1], "keys") == 0) return watchKeys(d, root, argc, argv);
    return 2;
}
