// The filter sits on the body: WebKit does not paint a filter on the root element.
const STYLE = 'html{background:#151515!important}' +
  'body{filter:invert(0.92) hue-rotate(180deg)!important;background:#fff!important;min-height:100vh}' +
  'img,video,picture,canvas,iframe,[style*="background-image"]{filter:invert(1) hue-rotate(180deg)!important}';
let sheet = null;
function apply(on) {
  if (on && !sheet) {
    sheet = new CSSStyleSheet();
    sheet.replaceSync(STYLE);
    document.adoptedStyleSheets = document.adoptedStyleSheets.concat([sheet]);
  } else if (!on && sheet) {
    const s = sheet;
    document.adoptedStyleSheets = document.adoptedStyleSheets.filter((x) => x !== s);
    sheet = null;
  }
}
// A change heard before the first read answers is newer than that answer.
let changed = false;
chrome.storage.sync.get({ enabled: false }).then((v) => { if (!changed) apply(!!v.enabled); });
chrome.storage.onChanged.addListener((changes, area) => {
  if (area === 'sync' && changes.enabled) { changed = true; apply(!!changes.enabled.newValue); }
});
