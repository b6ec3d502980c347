// Runs before the page's own scripts, in every frame, while ad blocking is on. The rule lists stop
// the requests to ad and tracker hosts; this script keeps pages working once they are stopped:
//  - beacons and fetches a page sends to those hosts from another site are answered at once
//    instead of failing, so code that waits for them goes on;
//  - a stand-in for Google Analytics' ga() runs hit callbacks and ready callbacks, since sites
//    that navigate from a hit callback would otherwise never move on.
(function () {
    "use strict";
    var MARK = typeof Symbol === "function" ? Symbol.for("ostrel.trackerBlock") : "__ostrelTrackerBlock";
    if (window[MARK]) return;
    try {
        Object.defineProperty(window, MARK, { value: true });
    } catch (e) {
        return;
    }

    // [tracker host, the site it belongs to]: a page of that site keeps its own analytics.
    var trackers = [
        ["google-analytics.com", "google-analytics.com"],
        ["doubleclick.net", "doubleclick.net"],
        ["googlesyndication.com", "googlesyndication.com"],
        ["googleadservices.com", "googleadservices.com"],
        ["adservice.google.com", "google.com"],
        ["hm.baidu.com", "baidu.com"],
        ["pos.baidu.com", "baidu.com"],
        ["cnzz.com", "cnzz.com"],
        ["51.la", "51.la"],
        ["mmstat.com", "mmstat.com"],
        ["pingjs.qq.com", "qq.com"],
        ["gdt.qq.com", "qq.com"],
        ["irs01.com", "irs01.com"],
        ["irs01.net", "irs01.net"],
        ["miaozhen.com", "miaozhen.com"],
        ["admaster.com.cn", "admaster.com.cn"],
        ["growingio.com", "growingio.com"],
        ["scorecardresearch.com", "scorecardresearch.com"],
        ["quantserve.com", "quantserve.com"],
        ["hotjar.com", "hotjar.com"]
    ];

    function within(host, domain) {
        return host === domain || host.slice(-(domain.length + 1)) === "." + domain;
    }

    var pageHost = (location.hostname || "").toLowerCase();

    function isBlockedTracker(address) {
        var host;
        try {
            host = new URL(String(address), location.href).hostname.toLowerCase();
        } catch (e) {
            return false;
        }
        for (var i = 0; i < trackers.length; i++) {
            if (within(host, trackers[i][0])) return !within(pageHost, trackers[i][1]);
        }
        return false;
    }

    var nativeBeacon = window.Navigator && Navigator.prototype.sendBeacon;
    if (typeof nativeBeacon === "function") {
        Navigator.prototype.sendBeacon = function sendBeacon(url, data) {
            if (isBlockedTracker(url)) return true;
            return nativeBeacon.apply(this, arguments);
        };
    }

    var nativeFetch = window.fetch;
    if (typeof nativeFetch === "function" && typeof Response === "function") {
        window.fetch = function fetch(input, init) {
            var address = input && typeof input === "object" && "url" in input ? input.url : input;
            if (isBlockedTracker(address)) return Promise.resolve(new Response(null, { status: 204 }));
            return nativeFetch.apply(this, arguments);
        };
    }

    if (typeof window.ga === "undefined") {
        var noop = function () {};
        var later = function (fn, arg) {
            setTimeout(function () {
                try {
                    fn(arg);
                } catch (e) {
                }
            }, 1);
        };
        var tracker = { get: noop, set: noop, send: noop };
        var ga = function () {
            for (var i = 0; i < arguments.length; i++) {
                var arg = arguments[i];
                if (typeof arg === "function") {
                    later(arg, tracker);
                } else if (arg && typeof arg === "object" && typeof arg.hitCallback === "function") {
                    later(arg.hitCallback);
                }
            }
        };
        ga.create = function () { return tracker; };
        ga.getByName = function () { return null; };
        ga.getAll = function () { return []; };
        ga.remove = noop;
        ga.loaded = true;
        tracker.send = ga;
        window.ga = ga;
    }
})();
