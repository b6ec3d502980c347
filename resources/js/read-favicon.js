// The icon this page declares in its <link> tags, as an absolute http(s) address, or "" when it
// declares none. Evaluated once in the main frame after a page has loaded; the completion value of
// this script is what the browser reads. The largest declared size wins, apple-touch icons break
// ties, then document order.
(function () {
    "use strict";
    try {
        var acceptedTypes = ["png", "icon", "jpeg", "jpg", "webp", "svg"];

        function declaredSize(sizes) {
            var best = 0;
            var re = /(\d+)[xX](\d+)/g;
            var m;
            while ((m = re.exec(sizes || "")) !== null) {
                var size = Math.min(parseInt(m[1], 10), parseInt(m[2], 10));
                if (isFinite(size) && size > best) best = size;
            }
            return best;
        }

        var links = document.querySelectorAll("link[rel][href]");
        var best = null;
        var bestScore = -1;
        var seen = {};
        for (var i = 0; i < links.length; i++) {
            var link = links[i];
            var rel = (link.getAttribute("rel") || "").toLowerCase();
            if (rel.indexOf("icon") === -1) continue;
            var type = (link.getAttribute("type") || "").toLowerCase();
            if (type && !acceptedTypes.some(function (t) { return type.indexOf(t) !== -1; })) continue;
            var href = link.href;  // resolved against the document's base address
            if (typeof href !== "string" || !/^https?:\/\//i.test(href)) continue;
            if (seen[href]) continue;
            seen[href] = true;
            var score = declaredSize(link.getAttribute("sizes")) * 2 + (rel.indexOf("apple-touch-icon") !== -1 ? 1 : 0);
            if (score > bestScore) {
                best = href;
                bestScore = score;
            }
        }
        return best || "";
    } catch (e) {
        return "";
    }
})();
