// Requests to the server and feedback to the user: api/post, reveal, the
// clipboard and the toast.
'use strict';

async function api(path, opts = {}) {
  const o = {...opts};
  const method = (o.method || 'GET').toUpperCase();
  if (o.body !== undefined && typeof o.body !== 'string') o.body = JSON.stringify(o.body);
  if (method === 'POST') o.headers = {...(o.headers || {}), 'Content-Type': 'application/json'};
  const r = await fetch(path, o);
  if (!r.ok) {
    const text = await r.text().catch(() => '');
    throw new Error(text || String(r.status));
  }
  return r.json();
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
