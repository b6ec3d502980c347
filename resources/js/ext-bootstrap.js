// The extension API of one extension in one context: a content script's isolated world, or one of the
// extension's own pages. The browser fills in the configuration; messages go out on the channel the
// browser registered for this extension only.
(function () {
  'use strict';
  const config = __OSTREL_CONFIG__;
  if (window.__ostrelExt) return;
  const isContent = config.context === 'content';

  function hostOf(href) { try { return new URL(href).hostname.toLowerCase(); } catch (e) { return ''; } }
  function under(host, rule) { rule = String(rule).trim().toLowerCase(); return !!rule && (host === rule || host.endsWith('.' + rule)); }
  function accessAllows(href) {
    const host = hostOf(href);
    if (config.access.blockedHosts.some((b) => under(host, b))) return false;
    if (window.__ostrelGrant) return true;
    if (config.access.mode === 'on_all_sites') return true;
    if (config.access.mode === 'on_specific_sites') return config.access.allowedHosts.some((a) => under(host, a));
    return false;
  }
  function scriptApplies(i, href) {
    const s = config.scripts[i];
    if (!s || !accessAllows(href)) return false;
    if (!s.matches.some((m) => __ostrelMatchPattern(m, href))) return false;
    const bare = href.split('#')[0];
    if (s.includeGlobs.length && !s.includeGlobs.some((g) => __ostrelGlob(g, bare))) return false;
    if (s.excludeMatches.some((m) => __ostrelMatchPattern(m, href))) return false;
    if (s.excludeGlobs.some((g) => __ostrelGlob(g, bare))) return false;
    return true;
  }
  if (isContent && !config.scripts.some((s, i) => scriptApplies(i, location.href))) return;

  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[config.channel];
  if (!channel) return;
  let seq = 0;
  const pending = new Map();
  const api = {};
  // Settles one request; the name is the one the bridge documents.
  const resolveCallback = function (requestId, answer) {
    const p = pending.get(requestId);
    if (!p) return;
    pending.delete(requestId);
    if (answer && answer.ok) p.resolve(answer.result);
    else p.reject(new Error(answer && answer.error ? answer.error : 'No answer'));
  };
  Object.defineProperty(window, '__ostrelExtensionResolveCallback', { value: resolveCallback, configurable: false });

  function call(action, payload) {
    const requestId = String(++seq);
    const body = { requestId: requestId, extensionId: config.id, action: action, payload: payload || {} };
    if (config.pageToken) body.pageToken = config.pageToken;
    return new Promise((resolve, reject) => {
      pending.set(requestId, { resolve, reject });
      Promise.resolve(channel.postMessage(body)).then((answer) => resolveCallback(requestId, answer),
        (e) => resolveCallback(requestId, { ok: false, error: String(e) }));
    });
  }
  // chrome.* style: a trailing callback, else a promise.
  function method(action, toPayload) {
    return function () {
      const args = Array.prototype.slice.call(arguments);
      const cb = typeof args[args.length - 1] === 'function' ? args.pop() : null;
      const promise = call(action, toPayload ? toPayload.apply(null, args) : {});
      if (!cb) return promise;
      promise.then((v) => cb(v), (e) => {
        api.runtime.lastError = { message: e.message };
        try { cb(); } finally { api.runtime.lastError = undefined; }
      });
    };
  }
  const listeners = {};
  function event(name) {
    listeners[name] = [];
    return {
      addListener(fn) { if (typeof fn === 'function') listeners[name].push(fn); },
      removeListener(fn) { listeners[name] = listeners[name].filter((f) => f !== fn); },
      hasListener(fn) { return listeners[name].indexOf(fn) >= 0; },
    };
  }
  const snapshot = { local: (config.storage && config.storage.local) || {}, sync: (config.storage && config.storage.sync) || {} };

  function storageArea(area) {
    return {
      get: method('storage.get', (keys) => ({ area, keys: keys === undefined ? null : keys })),
      set: method('storage.set', (items) => ({ area, items })),
      remove: method('storage.remove', (keys) => ({ area, keys })),
      clear: method('storage.clear', () => ({ area })),
    };
  }
  api.runtime = {
    id: config.id,
    lastError: undefined,
    getURL: (p) => 'ostrel-extension://' + config.id + '/' + String(p || '').replace(/^\//, ''),
    getManifest: () => JSON.parse(JSON.stringify(config.manifest)),
    sendMessage: method('runtime.sendMessage', function () {
      const a = Array.prototype.slice.call(arguments);
      const message = a.length > 1 && typeof a[0] === 'string' && a[0].length === 32 ? a[1] : a[0];
      return { message };
    }),
    openOptionsPage: method('runtime.openOptionsPage'),
    onMessage: event('runtime.onMessage'),
    onInstalled: event('runtime.onInstalled'),
  };
  api.storage = { local: storageArea('local'), sync: storageArea('sync'), session: storageArea('session'), onChanged: event('storage.onChanged') };
  api.tabs = {
    query: method('tabs.query', (q) => q || {}),
    get: method('tabs.get', (tabId) => ({ tabId })),
    create: method('tabs.create', (p) => p || {}),
    update: method('tabs.update', (a, b) => (typeof a === 'number' ? Object.assign({ tabId: a }, b || {}) : Object.assign({}, a || {}))),
    remove: method('tabs.remove', (tabId) => ({ tabId })),
    reload: method('tabs.reload', (tabId) => ({ tabId })),
    sendMessage: method('tabs.sendMessage', (tabId, message) => ({ tabId, message })),
  };
  const action = {
    setBadgeText: method('action.setBadgeText', (d) => d || {}),
    getBadgeText: method('action.getBadgeText', (d) => d || {}),
    setBadgeBackgroundColor: method('action.setBadgeBackgroundColor', (d) => d || {}),
    setTitle: method('action.setTitle', (d) => d || {}),
    getTitle: method('action.getTitle', (d) => d || {}),
    setPopup: method('action.setPopup', (d) => d || {}),
    getPopup: method('action.getPopup', (d) => d || {}),
    onClicked: event('action.onClicked'),
  };
  api.action = action;
  api.browserAction = action;
  api.pageAction = action;
  api.scripting = {
    insertCSS: method('scripting.insertCSS', (d) => d || {}),
    removeCSS: method('scripting.removeCSS', (d) => d || {}),
  };
  api.tabs.insertCSS = method('tabs.insertCSS', (tabId, details) => (typeof tabId === 'number' ? { tabId, details } : { details: tabId }));
  api.contextMenus = { create: method('contextMenus.create', (p) => p || {}), removeAll: method('contextMenus.removeAll') };
  function message(key, subs) {
    const k = String(key).toLowerCase();
    if (k === '@@extension_id') return config.id;
    if (k === '@@ui_locale') return 'zh_CN';
    const entry = config.messages[k];
    if (!entry) return '';
    subs = subs === undefined ? [] : Array.isArray(subs) ? subs.map(String) : [String(subs)];
    const numbered = (t) => t.replace(/\$(\$|[1-9])/g, (m, d) => (d === '$' ? '$' : subs[Number(d) - 1] || ''));
    const named = entry.message.replace(/\$([A-Za-z0-9_@]+)\$/g, (m, n) => {
      const c = entry.placeholders[n.toLowerCase()];
      return c === undefined ? m : numbered(c);
    });
    return numbered(named);
  }
  api.i18n = { getMessage: message, getUILanguage: () => 'zh-CN' };

  // Storage change events keep the snapshot GM_getValue reads. The events of this context's own GM
  // writes come after the copy already holds them, maybe after newer ones: they must not take it back.
  const ownWrites = {};
  function ownWrite(k, promise) {
    ownWrites[k] = (ownWrites[k] || 0) + 1;
    promise.catch(() => { if (ownWrites[k] > 0) ownWrites[k]--; });
  }
  api.storage.onChanged.addListener((changes, area) => {
    if (!snapshot[area]) return;
    for (const k in changes) {
      if (area === 'local' && ownWrites[k] > 0) { ownWrites[k]--; continue; }
      if ('newValue' in changes[k]) snapshot[area][k] = changes[k].newValue;
      else delete snapshot[area][k];
    }
  });

  // Events from the browser; onMessage resolves with the first sendResponse (at most 30 s).
  Object.defineProperty(window, '__ostrelDispatch', {
    configurable: false,
    value: function (name, payload) {
      const fns = (listeners[name] || []).slice();
      if (name === 'runtime.onMessage') {
        if (!fns.length) return Promise.resolve({ noListener: true });
        return new Promise((resolve) => {
          let done = false, waiting = false;
          const respond = (r) => { if (!done) { done = true; resolve({ response: r === undefined ? null : r }); } };
          for (const fn of fns) {
            let r;
            try { r = fn(payload.message, payload.sender, respond); } catch (e) { console.error(e); }
            if (r === true) waiting = true;
            else if (r && typeof r.then === 'function') { waiting = true; r.then(respond, () => respond(undefined)); }
          }
          if (!waiting) respond(undefined);
          else setTimeout(() => respond(undefined), 30000);
        });
      }
      for (const fn of fns) {
        try {
          if (name === 'storage.onChanged') fn(payload.changes, payload.areaName);
          else fn(payload);
        } catch (e) { console.error(e); }
      }
      return Promise.resolve({ response: null });
    },
  });

  // Content scripts: each entry runs once per document, its CSS adopted as a constructed sheet.
  const sheets = [];
  const ran = {};
  function adopt(css) {
    if (!css.trim()) return;
    try {
      const sheet = new CSSStyleSheet();
      sheet.replaceSync(css);
      document.adoptedStyleSheets = document.adoptedStyleSheets.concat([sheet]);
      sheets.push(sheet);
    } catch (e) {
      const style = document.createElement('style');
      style.textContent = css;
      (document.head || document.documentElement).appendChild(style);
      sheets.push(style);
    }
  }
  function whenIdle(fn) {
    if (document.readyState === 'complete') return fn();
    let done = false;
    const once = () => { if (!done) { done = true; fn(); } };
    window.addEventListener('load', once, { once: true });
    setTimeout(once, 200);
  }
  Object.defineProperty(window, '__ostrelExt', {
    configurable: false,
    value: {
      claim(i) { if (ran[i] || !scriptApplies(i, location.href)) return false; ran[i] = true; return true; },
      run(i, css, fn) {
        const go = () => { adopt(css); fn(); };
        if (config.scripts[i].runAt === 'document_idle') whenIdle(go); else go();
      },
    },
  });
  // scripting.insertCSS / removeCSS from the browser, by the sheet's text.
  const inserted = new Map();
  Object.defineProperty(window, '__ostrelInsertCSS', {
    configurable: false,
    value: function (css) {
      const before = sheets.length;
      adopt(String(css));
      if (sheets.length > before) inserted.set(String(css), sheets[sheets.length - 1]);
    },
  });
  Object.defineProperty(window, '__ostrelRemoveCSS', {
    configurable: false,
    value: function (css) {
      const s = inserted.get(String(css));
      if (!s) return;
      inserted.delete(String(css));
      if (s instanceof CSSStyleSheet) document.adoptedStyleSheets = document.adoptedStyleSheets.filter((x) => x !== s);
      else if (s.remove) s.remove();
    },
  });
  Object.defineProperty(window, '__ostrelDisable', {
    configurable: false,
    value: function () {
      for (const s of sheets) {
        if (s instanceof CSSStyleSheet) document.adoptedStyleSheets = document.adoptedStyleSheets.filter((x) => x !== s);
        else if (s.remove) s.remove();
      }
      sheets.length = 0;
    },
  });

  // Userscript grants: GM_* over "local" storage.
  if (config.grants) {
    const area = 'local';
    window.GM_getValue = (k, d) => (k in snapshot.local ? snapshot.local[k] : d);
    window.GM_setValue = (k, v) => { snapshot.local[k] = v; ownWrite(k, call('storage.set', { area, items: { [k]: v } })); };
    window.GM_deleteValue = (k) => {
      const had = k in snapshot.local;
      delete snapshot.local[k];
      const done = call('storage.remove', { area, keys: [k] });
      if (had) ownWrite(k, done);  // removing what is not there reports no change
      else done.catch(() => {});
    };
    window.GM_listValues = () => Object.keys(snapshot.local);
    window.GM_addStyle = (css) => adopt(String(css));
    window.GM_openInTab = (url) => call('tabs.create', { url: String(url), active: true });
    window.GM_info = { script: { name: config.manifest.name, version: config.manifest.version }, scriptHandler: 'Ostrel' };
    window.GM = {
      getValue: (k, d) => Promise.resolve(window.GM_getValue(k, d)),
      setValue: (k, v) => Promise.resolve(window.GM_setValue(k, v)),
      deleteValue: (k) => Promise.resolve(window.GM_deleteValue(k)),
      listValues: () => Promise.resolve(window.GM_listValues()),
      addStyle: (css) => Promise.resolve(window.GM_addStyle(css)),
      openInTab: (url) => window.GM_openInTab(url),
      info: window.GM_info,
    };
    window.unsafeWindow = window;
  }
  window.chrome = api;
  window.browser = api;
})();
