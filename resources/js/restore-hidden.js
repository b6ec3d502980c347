// Shows again what "content-cleanup-standard" hid: removes its style sheet from this document and
// from the same-origin frames inside it. Frames of other origins cannot be reached from here and
// keep it until they load again (the cleanup script is no longer installed by then).
(function () {
    "use strict";
    var STYLE_ID = "ostrel-cleanup-style";

    function restore(doc, depth) {
        if (!doc || depth > 8) return;
        var sheets = doc.querySelectorAll("style#" + STYLE_ID);
        for (var i = 0; i < sheets.length; i++) sheets[i].remove();
        var frames = doc.querySelectorAll("iframe, frame");
        for (var j = 0; j < frames.length; j++) {
            var inner = null;
            try {
                inner = frames[j].contentDocument;
            } catch (e) {
                inner = null;  // another origin
            }
            restore(inner, depth + 1);
        }
    }

    try {
        restore(document, 0);
    } catch (e) {
    }
})();
