/* Watches what an X screen repaints after one command (a key sent with xdotool, say).
 *
 *   damage_watch QUIET_MS TIMEOUT_MS X Y W H -- COMMAND...
 *
 * Starts the command, then records every rectangle the server reports as damaged on the root
 * window until nothing changed for QUIET_MS (or TIMEOUT_MS passed). Prints one JSON object:
 * the times in ms from the command's start to the first and last damage anywhere, to the first
 * and last damage inside the region X,Y,W,H (the page area), and the number of damage events.
 * Under Xvfb without a compositor every drawn pixel shows up here, so "settled" is the last one.
 * A repaint with the same pixels is damage too: after each burst of damage the screen (and the
 * region) is read back and hashed once the burst is over; "pixels_settled_ms"
 * ("page_pixels_settled_ms") is the damage time of the first read-back from which on every one
 * showed the final content. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double nowMs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static unsigned long long screenHash(Display* dpy, Window root, int x, int y, int w, int h0) {
    XImage* img = XGetImage(dpy, root, x, y, w, h0, AllPlanes, ZPixmap);
    if (!img) return 0;
    unsigned long long h = 1469598103934665603ULL;
    size_t n = (size_t)img->bytes_per_line * img->height;
    const unsigned char* p = (const unsigned char*)img->data;
    for (size_t i = 0; i < n; i += 8) {
        unsigned long long v;
        memcpy(&v, p + i, 8);
        h = (h ^ v) * 1099511628211ULL;
    }
    XDestroyImage(img);
    return h;
}

static int overlaps(const XRectangle* r, int x, int y, int w, int h) {
    return r->x < x + w && r->x + r->width > x && r->y < y + h && r->y + r->height > y;
}

int main(int argc, char** argv) {
    if (argc < 9 || strcmp(argv[7], "--") != 0) {
        fprintf(stderr, "usage: %s QUIET_MS TIMEOUT_MS X Y W H -- COMMAND...\n", argv[0]);
        return 2;
    }
    double quiet = atof(argv[1]), timeout = atof(argv[2]);
    int rx = atoi(argv[3]), ry = atoi(argv[4]), rw = atoi(argv[5]), rh = atoi(argv[6]);
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "no display\n");
        return 1;
    }
    int evBase, errBase;
    if (!XDamageQueryExtension(dpy, &evBase, &errBase)) {
        fprintf(stderr, "no DAMAGE extension\n");
        return 1;
    }
    Window root = DefaultRootWindow(dpy);
    Damage damage = XDamageCreate(dpy, root, XDamageReportRawRectangles);
    XSync(dpy, False);
    /* Whatever was pending before the command is not ours. */
    while (XPending(dpy)) {
        XEvent e;
        XNextEvent(dpy, &e);
    }

    XWindowAttributes screen;
    XGetWindowAttributes(dpy, root, &screen);
    unsigned long long shown = screenHash(dpy, root, 0, 0, screen.width, screen.height);
    unsigned long long shownIn = screenHash(dpy, root, rx, ry, rw, rh);
    double pixelsChanged = -1, pixelsChangedIn = -1;
    enum { kMaxReads = 4096 };
    static double readAt[kMaxReads];
    static unsigned long long readAll[kMaxReads], readIn[kMaxReads];
    int reads = 0, unread = 0;
    while (XPending(dpy)) {
        XEvent e;
        XNextEvent(dpy, &e);
    }
    double start = nowMs();
    pid_t child = fork();
    if (child == 0) {
        if (getenv("DAMAGE_NOWAIT")) {
            /* Whoever reads our output must not wait for the command's end. */
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
        }
        execvp(argv[8], argv + 8);
        _exit(127);
    }
    double first = -1, last = -1, firstIn = -1, lastIn = -1;
    long events = 0, eventsIn = 0;
    int verbose = getenv("DAMAGE_VERBOSE") != NULL;
    int fd = ConnectionNumber(dpy);
    for (;;) {
        double t = nowMs() - start;
        if (t > timeout) break;
        if (last >= 0 && t - last > quiet) break;
        if (last < 0 && t > quiet + 2000) break; /* nothing at all happened */
        int damaged = 0;
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type != evBase + XDamageNotify) continue;
            XDamageNotifyEvent* d = (XDamageNotifyEvent*)&e;
            double at = nowMs() - start;
            ++events;
            damaged = 1;
            if (verbose)
                fprintf(stderr, "%8.1f ms  %dx%d+%d+%d\n", at, d->area.width, d->area.height, d->area.x, d->area.y);
            if (first < 0) first = at;
            last = at;
            if (overlaps(&d->area, rx, ry, rw, rh)) {
                ++eventsIn;
                if (firstIn < 0) firstIn = at;
                lastIn = at;
            }
        }
        /* Read back once a burst is over (4 ms without damage): a frame is drawn in many requests. */
        if (damaged) unread = 1;
        if (unread && !damaged && nowMs() - start - last > 4 && reads < kMaxReads) {
            readAll[reads] = screenHash(dpy, root, 0, 0, screen.width, screen.height);
            readIn[reads] = screenHash(dpy, root, rx, ry, rw, rh);
            readAt[reads++] = last;
            unread = 0;
        }
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, unread ? 1 : 5);
    }
    /* The final content, once nothing moves any more. */
    unsigned long long finalAll = screenHash(dpy, root, 0, 0, screen.width, screen.height);
    unsigned long long finalIn = screenHash(dpy, root, rx, ry, rw, rh);
    if (finalAll != shown) {
        pixelsChanged = 0;
        for (int i = reads - 1; i >= 0 && readAll[i] == finalAll; --i) pixelsChanged = readAt[i];
    }
    if (finalIn != shownIn) {
        pixelsChangedIn = 0;
        for (int i = reads - 1; i >= 0 && readIn[i] == finalIn; --i) pixelsChangedIn = readAt[i];
    }
    /* DAMAGE_NOWAIT: the command goes on running (a browser being launched); its pid is printed. */
    int status = 0;
    if (!getenv("DAMAGE_NOWAIT")) waitpid(child, &status, 0);
    XDamageDestroy(dpy, damage);
    XCloseDisplay(dpy);
    printf(
        "{\"first_ms\": %.1f, \"settled_ms\": %.1f, \"page_first_ms\": %.1f, \"page_settled_ms\": %.1f, "
        "\"pixels_settled_ms\": %.1f, \"page_pixels_settled_ms\": %.1f, \"events\": %ld, \"page_events\": %ld, "
        "\"pid\": %d}\n",
        first, last, firstIn, lastIn, pixelsChanged, pixelsChangedIn, events, eventsIn, (int)child);
    return 0;
}
