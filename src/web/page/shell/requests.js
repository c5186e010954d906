// Requests to the server and feedback to the user: api/post, reveal, the
// clipboard and the toast.
'use strict';

// Whether the server answered the last request (null before any): the
// footer shows it, and a change back to answering refreshes the figures.
let serverUp = null;
function setServerUp(up) {
  if (serverUp === up) return;
  const was = serverUp;
  serverUp = up;
  renderCore();
  if (up && was === false) loadSystem(true);
}

async function api(path, opts = {}) {
  const o = {...opts};
  const method = (o.method || 'GET').toUpperCase();
  if (o.body !== undefined && typeof o.body !== 'string') o.body = JSON.stringify(o.body);
  if (method === 'POST') o.headers = {...(o.headers || {}), 'Content-Type': 'application/json'};
  let r;
  try {
    r = await fetch(path, o);
  } catch (e) {
    if (e?.name === 'AbortError') throw e;
    // No answer at all: the server is not running (or not reachable).
    setServerUp(false);
    throw new Error(tr('net_down'));
  }
  setServerUp(true);
  if (!r.ok) {
    const text = await r.text().catch(() => '');
    throw new Error(serverText(text) || String(r.status));
  }
  return r.json();
}

// Asks the server whether it answers (after a failure that does not tell,
// such as a broken event stream); true when it does.
let _probe = null;
function probeServer() {
  _probe ??= api('/api/system').then(() => true, () => false).finally(() => { _probe = null; });
  return _probe;
}

// A server message as the page shows it: without the trailing newline, and
// those a person meets in the page's language (others are shown as sent).
const SERVER_TEXTS = [
  [/^browsers running: (.+)$/, (m) => tr('srv_browsers', {list: m[1]})],
  [/^a clean cycle is already running$/, () => tr('srv_cycle')],
  [/^too many paths$/, () => tr('srv_too_many')],
  [/^no matching entries$/, () => tr('srv_no_entries')],
  [/^path not found$/, () => tr('srv_not_found')],
  [/^not running from an \.app bundle$/, () => tr('srv_not_bundle')],
];
function serverText(text) {
  const s = String(text ?? '').trim();
  for (const [re, fn] of SERVER_TEXTS) {
    const m = re.exec(s);
    if (m) return fn(m);
  }
  return s;
}
function post(path, body) { return api(path, {method: 'POST', body: body ?? {}}); }
function reveal(path) {
  api(q('/api/reveal', {path})).catch((e) => toast(tr('reveal_failed', {msg: e.message}), true));
}
function openExternal(url) {
  post('/api/open', {url}).catch((e) => toast(tr('open_failed') + e.message, true));
}

// ---- clipboard
async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const ta = document.createElement('textarea');
    ta.value = text;
    ta.setAttribute('readonly', '');
    ta.style.cssText = 'position:fixed;left:-9999px;top:0';
    document.body.append(ta);
    ta.select();
    let ok = false;
    try { ok = document.execCommand('copy'); } catch { ok = false; }
    ta.remove();
    return ok;
  }
}

// ---- toast
let toastTimer = 0;
let toastCopy = '';
function toast(msg, err, copy) {
  const el = $('#toast');
  $('.toast-msg', el).textContent = String(msg ?? '');
  toastCopy = copy ? String(copy) : '';
  const btn = $('.toast-copy', el);
  btn.hidden = !copy;
  btn.textContent = '📋 ' + tr('toast_copy');
  el.classList.toggle('err', !!err);
  el.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => el.classList.remove('show'), copy ? 12000 : 5500);
}
onAct('toast-copy', async () => {
  const ok = await copyText(toastCopy);
  if (ok) toast(tr('toast_copied'));
  else toast(tr('toast_copy_failed'), true);
});
