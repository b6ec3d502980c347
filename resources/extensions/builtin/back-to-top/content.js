let host = null;
function ensureButton() {
  if (host) return host;
  host = document.createElement('div');
  host.style.cssText = 'position:fixed;right:24px;bottom:24px;z-index:2147483647;display:none';
  const root = host.attachShadow({ mode: 'closed' });
  const button = document.createElement('button');
  button.textContent = '↑';
  button.title = '回到顶部';
  button.style.cssText = 'width:40px;height:40px;border-radius:20px;border:none;background:#3B82F6;color:#fff;font-size:20px;cursor:pointer;box-shadow:0 2px 8px rgba(0,0,0,.3)';
  button.addEventListener('click', () => window.scrollTo({ top: 0, behavior: 'smooth' }));
  root.appendChild(button);
  document.documentElement.appendChild(host);
  return host;
}
let enabled = true;
function update() {
  const show = enabled && window.scrollY > window.innerHeight * 2;
  if (show) ensureButton().style.display = 'block';
  else if (host) host.style.display = 'none';
}
let changed = false;
chrome.storage.sync.get({ enabled: true }).then((v) => { if (!changed) { enabled = !!v.enabled; update(); } });
chrome.storage.onChanged.addListener((changes, area) => {
  if (area === 'sync' && changes.enabled) { changed = true; enabled = !!changes.enabled.newValue; update(); }
});
window.addEventListener('scroll', update, { passive: true });
