// ==UserScript==
// @name        Plain
// @name:zh-CN  中文脚本
// @namespace   ns
// @version     2.0
// @match       https://*.a.com/*
// @exclude-match https://x.a.com/*
// @include     *://b.com/*
// @exclude     *private*
// @run-at      document-start
// @noframes
// @grant       GM_getValue
// ==/UserScript==
console.log(1);
