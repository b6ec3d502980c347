const box = document.getElementById('enabled');
chrome.storage.sync.get({ enabled: false }).then((v) => { box.checked = !!v.enabled; });
box.addEventListener('change', () => chrome.storage.sync.set({ enabled: box.checked }));
