const STYLE = 'body,main,article,[class*="container"],[class*="content"],[class*="wrapper"]{max-width:none!important}';
let sheet = null;
chrome.action.onClicked.addListener((tab) => {
  if (!sheet) {
    sheet = new CSSStyleSheet();
    sheet.replaceSync(STYLE);
    document.adoptedStyleSheets = document.adoptedStyleSheets.concat([sheet]);
  } else {
    const s = sheet;
    document.adoptedStyleSheets = document.adoptedStyleSheets.filter((x) => x !== s);
    sheet = null;
  }
  chrome.action.setBadgeText({ tabId: tab.id, text: sheet ? '宽' : '' });
});
