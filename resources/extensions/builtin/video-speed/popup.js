const status = document.getElementById('status');
document.querySelectorAll('button[data-rate]').forEach((b) => b.addEventListener('click', async () => {
  const rate = Number(b.dataset.rate);
  try {
    const [tab] = await chrome.tabs.query({ active: true, currentWindow: true });
    const r = await chrome.tabs.sendMessage(tab.id, { rate });
    status.textContent = '已调整 ' + (r && r.count || 0) + ' 个视频为 ' + rate + '×';
  } catch (e) {
    status.textContent = '当前页面没有可调整的视频';
  }
}));
