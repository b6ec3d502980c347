// Match patterns pre-compiled by the browser ({schemes, host, subdomains, port, path}) and URL globs.
function __ostrelGlob(glob, text) {
  let p = 0, t = 0, starP = -1, starT = 0;
  while (t < text.length) {
    if (p < glob.length && (glob[p] === '?' || glob[p] === text[t])) { p++; t++; }
    else if (p < glob.length && glob[p] === '*') { starP = p++; starT = t; }
    else if (starP >= 0) { p = starP + 1; t = ++starT; }
    else return false;
  }
  while (p < glob.length && glob[p] === '*') p++;
  return p === glob.length;
}
function __ostrelMatchPattern(c, href) {
  let u;
  try { u = new URL(href); } catch (e) { return false; }
  const scheme = u.protocol.replace(/:$/, '');
  if (scheme === 'file' || c.schemes.indexOf(scheme) < 0) return false;
  const host = u.hostname.toLowerCase();
  if (!host) return false;
  if (c.host) {
    const ok = host === c.host || (c.subdomains && host.length > c.host.length && host.endsWith('.' + c.host));
    if (!ok) return false;
  }
  if (c.port !== null && c.port !== undefined) {
    const defaults = { http: 80, ws: 80, https: 443, wss: 443 };
    const port = u.port ? Number(u.port) : defaults[scheme];
    if (port !== c.port) return false;
  }
  const path = (u.pathname || '/') + (u.search.length > 1 ? u.search : '');
  return __ostrelGlob(c.path, path);
}
