// Cosmetic cleanup: hides the containers of well-known ad networks in this frame with one style
// sheet, so containers added later are hidden as well. Running it again only refreshes that sheet.
// "restore-hidden" removes it (the sheet is the one mark: id "ostrel-cleanup-style").
(function () {
    "use strict";
    var STYLE_ID = "ostrel-cleanup-style";
    // Markers of ad networks only; nothing that a site's own layout would plausibly use.
    var selectors = [
        // Google
        "ins.adsbygoogle",
        "div[id^=\"div-gpt-ad\"]",
        "iframe[id^=\"google_ads_iframe\"]",
        "iframe[src*=\"googlesyndication.com\"]",
        "iframe[src*=\"doubleclick.net\"]",
        "a[href*=\"googleadservices.com/pagead/aclk\"]",
        // Baidu union
        "div[id^=\"BAIDU_SSP__wrapper\"]",
        "div[id^=\"BAIDU_DUP_wrapper\"]",
        "iframe[src*=\"pos.baidu.com\"]",
        "iframe[src*=\"cpro.baidu.com\"]",
        "iframe[src*=\"cpro.baidustatic.com\"]",
        // Alimama / Tanx
        "div[id^=\"tanx-a-\"]",
        "a[id^=\"tanx-a-\"]",
        "iframe[src*=\"tanx.com\"]",
        // Tencent ads
        "iframe[src*=\"gdt.qq.com\"]",
        // 360 / Mediav
        "iframe[src*=\"mediav.com\"]",
        // Content-recommendation ad widgets
        "div[id^=\"taboola-\"]",
        "div.OUTBRAIN",
        "div[id^=\"ezoic-pub-ad-placeholder\"]",
        // Amazon and Criteo ad frames
        "iframe[src*=\"amazon-adsystem.com\"]",
        "iframe[src*=\"criteo.com\"]"
    ];
    try {
        var root = document.head || document.documentElement;
        if (!root) return;
        var style = document.getElementById(STYLE_ID);
        if (!style) {
            style = document.createElement("style");
            style.id = STYLE_ID;
            style.setAttribute("type", "text/css");
        }
        style.textContent = selectors.join(",\n") + " {\n  display: none !important;\n}\n";
        if (style.parentNode !== root) root.appendChild(style);
    } catch (e) {
        // A page that forbids inline styles keeps its ads; nothing else changes.
    }
})();
