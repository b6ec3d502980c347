chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (!message || typeof message.rate !== 'number') return;
  const videos = Array.from(document.querySelectorAll('video'));
  videos.forEach((v) => { v.playbackRate = message.rate; });
  sendResponse({ count: videos.length });
});
