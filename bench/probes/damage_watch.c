/* Watches what an X screen repaints after one command (a key sent with xdotool, say).
 *
 *   damage_watch QUIET_MS TIMEOUT_MS X Y W H -- COMMAND...
 *
 * Starts the command, then records every rectangle the server reports as damaged on the root
 * window until nothing changed for QUIET_MS (or TIMEOUT_MS passed). Prints one JSON object:
 * the times in ms from the command's start to the first and last damage anywhere, to the first
 * and last damage inside the region X,Y,W,H (the page area), and the number of damage events.
 * Under Xvfb without a compositor every drawn pixel shows up here, so "settled" is the last one. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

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

    double start = nowMs();
    pid_t child = fork();
    if (child == 0) {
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
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type != evBase + XDamageNotify) continue;
            XDamageNotifyEvent* d = (XDamageNotifyEvent*)&e;
            double at = nowMs() - start;
            ++events;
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
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 5);
    }
    int status = 0;
    waitpid(child, &status, 0);
    XDamageDestroy(dpy, damage);
    XCloseDisplay(dpy);
    printf("{\"first_ms\": %.1f, \"settled_ms\": %.1f, \"page_first_ms\": %.1f, \"page_settled_ms\": %.1f, "
           "\"events\": %ld, \"page_events\": %ld}\n",
           first, last, firstIn, lastIn, events, eventsIn);
    return 0;
}
