const STYLE = 'html{filter:invert(0.92) hue-rotate(180deg)!important;background:#fff!important}' +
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
chrome.storage.sync.get({ enabled: false }).then((v) => apply(!!v.enabled));
chrome.storage.onChanged.addListener((changes, area) => {
  if (area === 'sync' && changes.enabled) apply(!!changes.enabled.newValue);
});
