const status = document.getElementById('status');
async function activeTab() {
  const [tab] = await chrome.tabs.query({ active: true, currentWindow: true });
  return tab;
}
async function copy(text) {
  await navigator.clipboard.writeText(text);
  status.textContent = '已复制';
}
document.getElementById('markdown').addEventListener('click', async () => {
  const tab = await activeTab();
  if (tab && tab.url) copy('[' + (tab.title || tab.url).replace(/[\[\]]/g, '\\$&') + '](' + tab.url + ')');
});
document.getElementById('link').addEventListener('click', async () => {
  const tab = await activeTab();
  if (tab && tab.url) copy(tab.url);
});
