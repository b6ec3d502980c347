// ==UserScript==
// @name x
// @require https://cdn/x.js
// ==/UserScript==
