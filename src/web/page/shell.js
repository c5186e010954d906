// The dashboard shell: the frame every view lives in (navigation, texts,
// themes, requests, toast, the one dialog, the task tray, system figures,
// permission guide, notice, update, donation and about dialogs).
//
// ---------------------------------------------------------------------------
// Writing a view (one file under views/, joined after this one)
// ---------------------------------------------------------------------------
// Every page id already has its sidebar entry and its section:
//
//   <section class="page" id="page-ID">
//     <header class="page-head">
//       <button class="back" data-act="back">…</button>
//       <div class="page-titles"><h1 class="page-title">…</h1>
//            <p class="page-sub">…</p></div>
//       <div class="page-tools"></div>        <- buttons of the head (Refresh…)
//     </header>
//     <div class="page-body"></div>           <- the view's own content
//   </section>
//
// Page ids: scan smart junk apps priv dup large lens startup monitor maint.
// A view registers itself once, at load:
//
//   registerView('large', {
//     texts: {zh: {lf_scan: '扫描'}, en: {lf_scan: 'Scan'}},  // merged into I18N
//     init(v) {},      // once at start (all views): fill v.body / v.tools
//     show(v) {},      // every time the page becomes visible (first-visit loads)
//     hide(v) {},      // when another page is shown (stop timers)
//     rerender(v) {},  // after a language switch (static data-i18n texts are
//                      // already re-applied; re-render what you built)
//     devMode(v, on) {},            // developer mode changed
//     actions: {name(el, ev, v) {}},// delegated: elements with data-act="name"
//     dialogs: {mode(v) {}},        // confirm of the dialog opened with that mode
//   });
//
// v = {id, section, head, tools, body, setSub(text), subKey(key, vars)}.
// subKey remembers the key so a language switch re-applies it; setSub is
// plain text. Static markup may carry data-i18n / data-i18n-title /
// data-i18n-ph: applyI18n() fills those on every language switch.
//
// Events: one listener per section. A click on (or inside) an element with
// data-act="x" calls actions.x(el, ev, v); for <input>, <select> and
// <textarea> the action runs on "change" instead, and an <input> with
// data-enter="x" runs actions.x on Enter. Keep the data a row needs in the
// view (an array) and put only its index in data-i (never a path in script
// text). Elements outside sections (dialog body, toast, tray) dispatch to
// actions added with onAct(name, fn).
//
// Markup: never put data into innerHTML unescaped.
//   h`<td title="${path}">${path}</td>`  tagged template: every value is
//       escaped (& < > " '), arrays are joined, h`` / raw() values nest as is.
//   setHTML(el, h`…`)   the only way to write markup (plain strings are escaped);
//                       appendHTML(el, h`…`) adds it after the element's children
//   esc(s)              the escaping itself
//   tr(key, vars)       text in the current language, "{name}" filled in one
//                       pass; plain text: use it with textContent or inside h``
//   trh(key, vars)      markup: the table text as is, the values escaped
//   safeImg(url)        url when https: or data:image/(png|jpeg|gif|webp), else ''
//   q(path, params)     path + encoded query (URLSearchParams)
//
// Requests and feedback:
//   api(path, opts)     fetch + JSON; opts.body (object) is sent as JSON;
//                       a failure throws Error(server text or status number)
//   post(path, body)    api POST with Content-Type: application/json
//   toast(msg, err, copyText), reveal(path), openExternal(url), copyText(s)
//   openDialog({mode, title, body (text or h``), warn, safety, cancel,
//               confirm, hideCancel, hideConfirm}) / closeDlg()
//   TaskMgr.begin(key, {icon, title, page, sub}) -> task or undefined when a
//       task with that key runs (the toast was shown: do not start the work)
//   TaskMgr.running(key), setGauge, setNum, setSub, initSegs, segState, tick,
//       addLine(t, text) (a progress line; the card keeps the last 2),
//       setSteps, finish(t, ok, title, sub), remove
//   streamScan(key, url, o) -> Promise of the done data (undefined if refused)
//   load(on, text)      a mini task card for short loads
//   nearEndWatcher(fn) -> watch(el): fn runs when el (the end of a long list;
//       null: nothing) comes within 1200 px below the view; draws next pages
//   setBadge(page, text), diskRing() (the disk ring element for the scan hero),
//   elements with data-sys="protected" get the protected-entry count.
// Formats: fmt, fmtMem, fmtCap, num (locale digits), locale(), catTitle,
//   catMeta, taskTitle, kindText, scopeText.
// State for views: LANG, devMode, sysInfo() (last system figures or null).
'use strict';

// Settings of this build shown in the about dialog.
const ABOUT_AUTHOR = 'Tarvolk';
const ABOUT_EMAIL = 'hello@tarvolk.app';
const DEV_CLICKS = 5;  // brand clicks (each within 1.5 s) that flip developer mode

// ---- storage (a browser that refuses storage still gets a working page)
const store = {
  get(k) {
    try { return localStorage.getItem(k); } catch { return null; }
  },
  set(k, v) {
    try { localStorage.setItem(k, v); } catch { /* storage refused */ }
  },
};

// ---- URL parameters
const QS = (() => {
  try { return new URLSearchParams(location.search); } catch { return new URLSearchParams(); }
})();
const URL_THEME = ['light', 'dark'].includes(QS.get('theme')) ? QS.get('theme') : '';
const URL_LANG = ['en', 'zh'].includes(QS.get('lang')) ? QS.get('lang') : '';
const IN_APP = !!QS.get('app');

// ---- before the first paint: theme, language, developer mode
const STORED_THEME = ['light', 'dark'].includes(store.get('sc-theme')) ? store.get('sc-theme') : '';
let THEME = URL_THEME || STORED_THEME || 'dark';
let LANG = URL_LANG || (['en', 'zh'].includes(store.get('sc-lang')) ? store.get('sc-lang') : 'zh');
let devMode = store.get('sc-devmode') === '1';
document.documentElement.dataset.theme = THEME;
document.documentElement.lang = LANG === 'en' ? 'en' : 'zh-CN';
if (devMode) document.documentElement.classList.add('dev-mode');

// ---- page-wide state
let navStack = [];
let dlgMode = 'clean';
let appPathCache = '';
let DONATE_URL = '';
let DONATE_QRS = [];
let _sysCache = null;
let _fda = null;  // last known Full Disk Access state, null before the first answer
let _version = '';

// ---- escaping and markup
class Safe {
  constructor(s) { this.s = s; }
  toString() { return this.s; }
}
const ESC = {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'};
function esc(v) {
  return String(v ?? '').replace(/[&<>"']/g, (c) => ESC[c]);
}
function raw(s) { return new Safe(String(s)); }
function htmlOf(v) {
  if (v instanceof Safe) return v.s;
  if (Array.isArray(v)) return v.map(htmlOf).join('');
  if (v == null || v === false) return '';
  return esc(v);
}
function h(strings, ...vals) {
  let out = strings[0];
  for (let i = 0; i < vals.length; i++) out += htmlOf(vals[i]) + strings[i + 1];
  return new Safe(out);
}
function setHTML(el, html) { el.innerHTML = htmlOf(html); }
function appendHTML(el, html) { el.insertAdjacentHTML('beforeend', htmlOf(html)); }
function safeImg(u) {
  const s = String(u ?? '');
  return /^https:\/\/[^\s]/i.test(s) || /^data:image\/(png|jpeg|gif|webp)[;,]/i.test(s) ? s : '';
}
function q(path, params) {
  const sp = new URLSearchParams();
  for (const [k, v] of Object.entries(params || {})) if (v != null) sp.set(k, String(v));
  const s = sp.toString();
  return s ? path + '?' + s : path;
}

// ---- texts
function tr(key, vars) {
  let s = I18N[LANG]?.[key];
  if (s == null) s = I18N.zh[key];
  if (s == null) return key;
  if (!vars) return s;
  return s.replace(/\{(\w+)\}/g, (m, k) => (Object.hasOwn(vars, k) ? String(vars[k]) : m));
}
function trh(key, vars) {
  const esced = {};
  for (const [k, v] of Object.entries(vars || {})) esced[k] = esc(v);
  return raw(tr(key, esced));
}
function locale() { return LANG === 'en' ? 'en-US' : 'zh-CN'; }
// One formatter per language: toLocaleString builds a new one on every call.
const NUM_FMT = {};
function num(n) {
  const loc = locale();
  return (NUM_FMT[loc] ??= new Intl.NumberFormat(loc)).format(Number(n || 0));
}

// ---- number formats
function stepFmt(n, step) {
  n = Number(n) || 0;
  if (n < step) return Math.round(n) + ' B';
  const units = ['KB', 'MB', 'GB', 'TB'];
  let v = n / step;
  let i = 0;
  while (v >= step && i < units.length - 1) { v /= step; i++; }
  return v.toFixed(1) + ' ' + units[i];
}
function fmt(n) { return stepFmt(n, 1000); }
function fmtMem(n) { return stepFmt(n, 1024); }
function fmtCap(n) {
  n = Number(n) || 0;
  if (n >= 1e12) return (n / 1e12).toFixed(2) + ' TB';
  if (n >= 1e9) return (n / 1e9).toFixed(2) + ' GB';
  if (n >= 1e6) return Math.round(n / 1e6) + ' MB';
  return fmt(n);
}

// ---- display names of server values
const CAT_META = {
  'user-caches': {icon: '🗃️', color: '#5b8cff', risk: 'safe'},
  'system-caches': {icon: '🏛️', color: '#7c6cff', risk: 'safe'},
  'user-logs': {icon: '📜', color: '#f0c33c', risk: 'safe'},
  'system-logs': {icon: '📋', color: '#c98a1f', risk: 'safe'},
  'developer': {icon: '🧰', color: '#9a6cff', risk: 'safe'},
  'ios-backups': {icon: '📱', color: '#22c3b0', risk: 'review'},
  'mail-junk': {icon: '✉️', color: '#ff8a4c', risk: 'safe'},
  'photos-junk': {icon: '🖼️', color: '#f056a8', risk: 'safe'},
  'trash': {icon: '🗑️', color: '#b0762a', risk: 'safe'},
  'downloads-junk': {icon: '📥', color: '#9bd422', risk: 'safe'},
  'app-leftovers': {icon: '🧩', color: '#f2555a', risk: 'review'},
  'startup-items': {icon: '🚀', color: '#2dd4bf', risk: 'review'},
  'saved-state': {icon: '💾', color: '#4ea8de', risk: 'safe'},
  'custom': {icon: '⚙️', color: '#c084fc', risk: 'safe'},
};
const CATS = Object.keys(CAT_META);
function catMeta(c) {
  return Object.hasOwn(CAT_META, c) ? CAT_META[c] : {icon: '📁', color: '#64748b', risk: ''};
}
function keyed(prefix, v) { return prefix + String(v ?? '').replace(/-/g, '_'); }
function catTitle(c) {
  const k = keyed('cat_', c);
  return Object.hasOwn(I18N.zh, k) ? tr(k) : String(c ?? '');
}
function taskTitle(name) {
  const k = keyed('maint_', name);
  return Object.hasOwn(I18N.zh, k) ? tr(k) : String(name ?? '');
}
function kindText(kind) {
  const k = 'kind_' + kind;
  return Object.hasOwn(I18N.zh, k) ? tr(k) : String(kind ?? '');
}
function scopeText(s) {
  const k = {'user': 'st_scope_user', 'system-agent': 'st_scope_agent',
    'system-daemon': 'st_scope_daemon'}[s];
  return k ? tr(k) : String(s ?? '');
}

// ---- pages and views
const PAGES = [
  {id: 'scan', icon: '✨', color: '#5b8cff', group: 'clean'},
  {id: 'smart', icon: '⚡️', color: '#f0b429', group: 'clean'},
  {id: 'junk', icon: '🧹', color: '#f2555a', group: 'clean'},
  {id: 'apps', icon: '📦', color: '#9a6cff', group: 'clean'},
  {id: 'priv', icon: '🔒', color: '#f056a8', group: 'clean'},
  {id: 'dup', icon: '🔁', color: '#a78bfa', group: 'clean'},
  {id: 'large', icon: '📁', color: '#f0c33c', group: 'tools'},
  {id: 'lens', icon: '🔭', color: '#22c3b0', group: 'tools'},
  {id: 'startup', icon: '🚀', color: '#2dd4bf', group: 'tools'},
  {id: 'monitor', icon: '🖥', color: '#5b8cff', group: 'tools'},
  {id: 'maint', icon: '🛠', color: '#ff8a4c', group: 'tools'},
];
const VIEWS = {};      // id -> registered definition
const VIEW_CTX = {};   // id -> v (the context handed to the view's hooks)
const ACTIONS = {};    // global actions (dialog body, toast, tray, sidebar)
const DLG_MODES = {};  // dialog mode -> confirm handler
const _inited = new Set();

function registerView(id, def) {
  if (!PAGES.some((p) => p.id === id)) throw new Error('unknown page id: ' + id);
  VIEWS[id] = def;
  for (const lang of Object.keys(I18N)) Object.assign(I18N[lang], def.texts?.[lang] || {});
  for (const [mode, fn] of Object.entries(def.dialogs || {})) {
    DLG_MODES[mode] = () => fn(VIEW_CTX[id]);
  }
}
function onAct(name, fn) { ACTIONS[name] = fn; }
function viewHook(id, hook, ...args) {
  const fn = VIEWS[id]?.[hook];
  if (!fn) return;
  try {
    fn(VIEW_CTX[id], ...args);
  } catch (e) {
    console.error(id + '.' + hook, e);
  }
  fillSys();
}
function ensureInit(id) {
  if (_inited.has(id)) return;
  _inited.add(id);
  viewHook(id, 'init');
}

const $ = (sel, root = document) => root.querySelector(sel);
const $$ = (sel, root = document) => Array.from(root.querySelectorAll(sel));

function buildFrame() {
  const nav = $('#nav');
  const groups = {clean: [], tools: []};
  for (const p of PAGES) {
    groups[p.group].push(h`<button class="nav-item" id="nav-${p.id}" data-page="${p.id}"
        data-act="nav" style="--c:${p.color}"><span class="nav-ic">${p.icon}</span><span
        class="nav-label" data-i18n="nav_${p.id}"></span><span class="nav-badge"
        hidden></span></button>`);
  }
  setHTML(nav, h`<div class="nav-group" data-i18n="group_clean"></div>${groups.clean}
    <div class="nav-group" data-i18n="group_tools"></div>${groups.tools}`);
  const main = $('#pages');
  setHTML(main, PAGES.map((p) => h`<section class="page" id="page-${p.id}" hidden>
    <header class="page-head">
      <button class="back" data-act="back" data-i18n="nav_back" data-i18n-title="nav_back_tip" hidden></button>
      <div class="page-titles"><h1 class="page-title"><span class="page-ic">${p.icon}</span><span
        data-i18n="nav_${p.id}"></span></h1><p class="page-sub" data-i18n="sub_${p.id}"></p></div>
      <div class="page-tools"></div>
    </header>
    <div class="page-body"></div>
  </section>`));
  for (const p of PAGES) {
    const section = $('#page-' + p.id);
    const sub = $('.page-sub', section);
    const v = {
      id: p.id, section, head: $('.page-head', section), tools: $('.page-tools', section),
      body: $('.page-body', section),
      setSub(text) {
        v._subKey = null;
        sub.removeAttribute('data-i18n');
        sub.textContent = text;
        sub.title = text;
      },
      subKey(key, vars) {
        v.setSub(tr(key, vars));
        v._subKey = [key, vars];
      },
    };
    VIEW_CTX[p.id] = v;
    section.addEventListener('click', (ev) => dispatch(ev, p.id));
    section.addEventListener('change', (ev) => dispatch(ev, p.id));
    section.addEventListener('keydown', (ev) => {
      const el = ev.target.closest?.('[data-enter]');
      if (ev.key === 'Enter' && el) runAct(el.dataset.enter, el, ev, p.id);
    });
  }
  document.addEventListener('click', (ev) => {
    if (!ev.target.closest?.('section.page')) dispatch(ev, null);
  });
}

function isField(el) { return /^(INPUT|SELECT|TEXTAREA)$/.test(el.tagName); }
function dispatch(ev, viewId) {
  const el = ev.target.closest?.('[data-act]');
  if (!el || el.disabled) return;
  if (ev.type === 'click' && isField(el)) return;
  if (ev.type === 'change' && !isField(el)) return;
  runAct(el.dataset.act, el, ev, viewId);
}
function runAct(name, el, ev, viewId) {
  const view = viewId ? VIEWS[viewId] : null;
  const fn = view?.actions?.[name];
  if (fn) return fn(el, ev, VIEW_CTX[viewId]);
  if (ACTIONS[name]) return ACTIONS[name](el, ev);
}

// ---- navigation
function curPage() {
  const a = $('.nav-item.active');
  return a ? a.dataset.page : '';
}
let sysTimer = 0;
function setPage(p, back) {
  if (!VIEW_CTX[p]) return;
  const cur = curPage();
  if (back) navStack.pop();
  else if (cur && cur !== p) navStack.push(cur);
  for (const n of $$('.nav-item')) n.classList.toggle('active', n.dataset.page === p);
  for (const s of $$('section.page')) s.hidden = s.id !== 'page-' + p;
  $('#content').scrollTop = 0;
  for (const b of $$('.back')) b.hidden = navStack.length === 0;
  if (cur && cur !== p) viewHook(cur, 'hide');
  ensureInit(p);
  viewHook(p, 'show');
  clearInterval(sysTimer);
  sysTimer = 0;
  if (p === 'scan') {
    sysTimer = setInterval(() => loadSystem(true), 5000);
    if (cur && cur !== 'scan') loadSystem(true);
  }
}
onAct('nav', (el) => setPage(el.dataset.page));
onAct('back', () => setPage(navStack.length ? navStack[navStack.length - 1] : 'scan', true));
function setBadge(page, text) {
  const b = $('#nav-' + page + ' .nav-badge');
  if (!b) return;
  b.textContent = text || '';
  b.hidden = !text;
}

// ---- texts on static markup
function applyI18n() {
  for (const el of $$('[data-i18n]')) el.textContent = tr(el.dataset.i18n);
  for (const el of $$('[data-i18n-title]')) el.title = tr(el.dataset.i18nTitle);
  for (const el of $$('[data-i18n-ph]')) el.placeholder = tr(el.dataset.i18nPh);
  for (const v of Object.values(VIEW_CTX)) if (v._subKey) v.subKey(...v._subKey);
  document.documentElement.lang = LANG === 'en' ? 'en' : 'zh-CN';
  document.title = 'Tarvolk';
  const lb = $('#lang-btn .fb-label');
  if (lb) lb.textContent = LANGS[LANG === 'zh' ? 'en' : 'zh'];
  renderFooter();
}

function setLang(code, fromUser = true) {
  if (!I18N[code] || code === LANG) return;
  LANG = code;
  store.set('sc-lang', code);
  if (fromUser) post('/api/prefs', {lang: code}).catch(() => {});
  applyI18n();
  refreshPerm();
  applyTheme(THEME, false);
  for (const p of PAGES) if (_inited.has(p.id)) viewHook(p.id, 'rerender');
  for (const t of TaskMgr.tasks.values()) relabelTask(t);
  _sysCache = null;
  loadSystem(true);
}
onAct('lang', () => setLang(LANG === 'zh' ? 'en' : 'zh'));

// ---- theme
let themeSync = Promise.resolve();
function applyTheme(t, persist) {
  if (t !== 'light' && t !== 'dark') return;
  THEME = t;
  document.documentElement.dataset.theme = t;
  if (persist) {
    store.set('sc-theme', t);
    themeSync = post('/api/prefs', {theme: t}).catch(() => {});
  }
  const b = $('#theme-btn');
  if (b) {
    $('.fb-ic', b).textContent = t === 'light' ? '☀️' : '🌙';
    $('.fb-label', b).textContent = tr(t === 'light' ? 'theme_light' : 'theme_dark');
    b.title = tr(t === 'light' ? 'theme_light' : 'theme_dark');
  }
}
onAct('theme', () => applyTheme(THEME === 'dark' ? 'light' : 'dark', true));

// ---- sidebar collapse
function applySidebar(min) {
  document.body.classList.toggle('sidebar-min', !!min);
  const b = $('#side-btn');
  if (b) {
    $('.fb-ic', b).textContent = min ? '»' : '«';
    $('.fb-label', b).textContent = tr(min ? 'sidebar_expand' : 'sidebar_collapse');
    b.title = tr(min ? 'sidebar_expand' : 'sidebar_collapse');
  }
  store.set('sc-sidebar-min', min ? '1' : '0');
}
onAct('sidebar', () => applySidebar(!document.body.classList.contains('sidebar-min')));

// ---- developer mode
function applyDevMode(on, persist) {
  devMode = !!on;
  document.documentElement.classList.toggle('dev-mode', devMode);
  if (persist) {
    store.set('sc-devmode', devMode ? '1' : '0');
    post('/api/prefs', {dev_mode: devMode}).catch(() => {});
  }
  for (const p of PAGES) if (_inited.has(p.id)) viewHook(p.id, 'devMode', devMode);
}
let brandClicks = 0;
let brandLast = 0;
onAct('brand', () => {
  const now = Date.now();
  brandClicks = now - brandLast > 1500 ? 1 : brandClicks + 1;
  brandLast = now;
  if (brandClicks >= DEV_CLICKS) {
    brandClicks = 0;
    applyDevMode(!devMode, true);
    toast(tr(devMode ? 'dev_on' : 'dev_off'));
  }
});

// ---- requests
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

// ---- the dialog
let _dlgAfterClose = [];
function resetDlg() {
  $('#dlg-safety').hidden = false;
  $('#dlg-safety').textContent = tr('dlg_safety');
  $('#dlg-warn').textContent = '';
  $('#dlg-warn').hidden = true;
  $('#dlg-cancel').hidden = false;
  $('#dlg-confirm').hidden = false;
  $('#dlg-cancel').textContent = tr('dlg_cancel');
  $('#dlg-confirm').textContent = tr('dlg_confirm');
  $('#dlg-confirm').classList.remove('danger');
  $('#dlg-body').classList.remove('pre-line');
}
function openDialog(o) {
  resetDlg();
  dlgMode = o.mode || 'clean';
  $('#dlg-title').textContent = o.title || '';
  const body = $('#dlg-body');
  if (o.body instanceof Safe) {
    setHTML(body, o.body);
  } else {
    body.textContent = String(o.body ?? '');
    body.classList.add('pre-line');
  }
  if (o.safety === false) $('#dlg-safety').hidden = true;
  else if (typeof o.safety === 'string') $('#dlg-safety').textContent = o.safety;
  if (o.warn) {
    $('#dlg-warn').textContent = o.warn;
    $('#dlg-warn').hidden = false;
  }
  if (o.cancel) $('#dlg-cancel').textContent = o.cancel;
  if (o.confirm) $('#dlg-confirm').textContent = o.confirm;
  if (o.danger) $('#dlg-confirm').classList.add('danger');
  $('#dlg-cancel').hidden = !!o.hideCancel;
  $('#dlg-confirm').hidden = !!o.hideConfirm;
  $('#dlg').hidden = false;
  $('#dlg-confirm').focus({preventScroll: true});
}
function dlgOpen() { return !$('#dlg').hidden; }
function closeDlg() {
  $('#dlg').hidden = true;
  const next = _dlgAfterClose;
  _dlgAfterClose = [];
  for (const fn of next) fn();
}
// Runs fn now when no dialog is shown, else once the shown one is closed, so
// a background opener never replaces a dialog the user has not answered.
function whenDialogFree(fn) {
  if (dlgOpen()) _dlgAfterClose.push(fn);
  else fn();
}
onAct('dlg-cancel', closeDlg);
onAct('dlg-confirm', () => {
  const fn = DLG_MODES[dlgMode];
  if (fn) fn();
  else closeDlg();
});

// ---- task tray
const TaskMgr = {
  tasks: new Map(),
  seq: 0,
  running(key) {
    const t = this.tasks.get(key);
    return !!t && !t.done;
  },
  get(key) { return this.tasks.get(key); },
  begin(key, o = {}) {
    const title = o.title || tr('task_working');
    if (key != null && key !== '') {
      const old = this.tasks.get(key);
      if (old && !old.done) {
        toast(tr('task_running', {title}));
        return undefined;
      }
      if (old) this.remove(old);
    } else {
      key = 'u' + ++this.seq;
    }
    const t = {key, icon: o.icon || '⏳', title, page: o.page || '', sub: o.sub,
      mini: o.sub == null, done: false, start: Date.now(), steps: [], step: 0, stepTimer: 0,
      rmTimer: 0, segs: [], lines: []};
    const el = document.createElement('div');
    el.className = 'task' + (t.mini ? ' mini' : '');
    setHTML(el, h`<div class="t-gauge spin"><span class="t-glabel"></span></div>
      <div class="t-main">
        <div class="t-head"><span class="t-ic">${t.icon}</span><span class="t-title">${title}</span>
          <span class="t-time">00:00</span><button class="t-x" data-act="task-close"
          title="${tr('task_close')}">×</button></div>
        <div class="t-num"></div><div class="t-sub"></div><div class="t-segs" hidden></div>
        <div class="t-lines"></div><div class="t-steps"></div>
        <div class="t-link" hidden>${tr('task_view')}</div>
      </div>`);
    el.taskKey = key;
    t.el = el;
    t.gauge = $('.t-gauge', el);
    t.glabel = $('.t-glabel', el);
    t.num = $('.t-num', el);
    t.subEl = $('.t-sub', el);
    t.segsEl = $('.t-segs', el);
    t.linesEl = $('.t-lines', el);
    t.stepsEl = $('.t-steps', el);
    t.timeEl = $('.t-time', el);
    t.linkEl = $('.t-link', el);
    if (!t.mini) this.setSub(t, o.sub);
    this.tasks.set(key, t);
    $('#tray').append(el);
    return t;
  },
  setGauge(t, p, label) {
    if (!t?.el) return;
    const share = Math.max(0, Math.min(1, Number(p) || 0));
    t.gauge.classList.remove('spin');
    t.gauge.style.setProperty('--g', String(share * 100));
    t.glabel.textContent = label ?? Math.round(share * 100) + '%';
  },
  setNum(t, text) { if (t?.el) t.num.textContent = text ?? ''; },
  setSub(t, text) {
    if (!t?.el) return;
    t.subEl.textContent = text ?? '';
    t.subEl.title = text ?? '';
  },
  initSegs(t, n) {
    if (!t?.el) return;
    t.segsEl.replaceChildren();
    t.segs = [];
    for (let i = 0; i < n; i++) {
      const s = document.createElement('i');
      s.className = 'seg';
      t.segs.push(s);
      t.segsEl.append(s);
    }
    t.segsEl.hidden = n < 2;
  },
  segState(t, i, state) {
    const s = t?.segs?.[i];
    if (!s) return;
    s.classList.remove('on', 'bad');
    if (state === 'on' || state === 'bad') s.classList.add(state);
  },
  tick(t, d) {
    if (!t?.el || t.done || !d) return;
    const stage = String(d.stage ?? '');
    const n = num(d.scanned);
    const known = ['walk', 'fingerprint', 'hash', 'large', 'lens'];
    const k = known.includes(stage) ? stage : 'walk';
    this.setNum(t, tr('tick_' + k, {n}));
    const label = known.includes(stage) ? tr('stage_' + stage) : stage;
    this.addLine(t, '[' + label + '] ' + String(d.path ?? ''));
  },
  // Adds a progress line to the card; the card keeps the last 2.
  addLine(t, text) {
    if (!t?.el) return;
    t.lines.push(text);
    if (t.lines.length > 2) t.lines.splice(0, t.lines.length - 2);
    t.linesEl.replaceChildren(...t.lines.map((s) => {
      const div = document.createElement('div');
      div.textContent = s;
      div.title = s;
      return div;
    }));
  },
  setSteps(t, steps) {
    if (!t?.el) return;
    clearInterval(t.stepTimer);
    t.steps = steps.slice();
    t.step = 0;
    const show = () => {
      const b = document.createElement('b');
      b.textContent = t.steps[t.step] ?? '';
      t.stepsEl.replaceChildren(b, ' · ' + (t.step + 1) + '/' + t.steps.length);
    };
    show();
    t.stepTimer = setInterval(() => {
      if (t.step < t.steps.length - 2) {
        t.step++;
        show();
      }
    }, 850);
  },
  finish(t, ok, title, sub) {
    if (!t || t.done || !t.el || this.tasks.get(t.key) !== t) return;
    t.done = true;
    t.ok = !!ok;
    clearInterval(t.stepTimer);
    t.gauge.classList.remove('spin');
    t.gauge.style.setProperty('--g', '100');
    t.glabel.textContent = ok ? '✓' : '✗';
    t.el.classList.add('done', ok ? 'ok' : 'bad');
    t.el.classList.remove('mini');
    t.num.textContent = (title || '') + (sub ? ' · ' + sub : '');
    t.num.title = t.num.textContent;
    if (t.page) t.linkEl.hidden = false;
    t.rmTimer = setTimeout(() => this.remove(t), ok ? 8000 : 12000);
    loadSystem(true);
  },
  remove(t) {
    if (!t) return;
    clearInterval(t.stepTimer);
    clearTimeout(t.rmTimer);
    if (this.tasks.get(t.key) === t) this.tasks.delete(t.key);
    const el = t.el;
    t.el = null;
    if (!el) return;
    el.classList.add('out');
    setTimeout(() => el.remove(), 300);
  },
};
function taskOf(el) {
  const card = el.closest('.task');
  if (!card) return null;
  for (const t of TaskMgr.tasks.values()) if (t.el === card) return t;
  return null;
}
onAct('task-close', (el, ev) => {
  ev.stopPropagation();
  TaskMgr.remove(taskOf(el));
});
function relabelTask(t) {
  if (t?.el) $('.t-x', t.el).title = tr('task_close');
  if (t?.el) t.linkEl.textContent = tr('task_view');
}
function onTrayClick(ev) {
  if (ev.target.closest('[data-act]')) return;
  const t = taskOf(ev.target);
  if (!t || !t.done) return;
  const page = t.page;
  TaskMgr.remove(t);
  if (page) setPage(page);
}
function twoDigits(n) { return String(n).padStart(2, '0'); }
setInterval(() => {
  const now = Date.now();
  for (const t of TaskMgr.tasks.values()) {
    if (t.done || !t.el) continue;
    const s = Math.floor((now - t.start) / 1000);
    t.timeEl.textContent = twoDigits(Math.floor(s / 60)) + ':' + twoDigits(s % 60);
  }
}, 500);

function streamScan(key, url, o = {}) {
  const t = TaskMgr.begin(key, o);
  if (!t) return undefined;
  return new Promise((resolve, reject) => {
    const es = new EventSource(url);
    let done = false;
    es.addEventListener('progress', (ev) => {
      let d;
      try { d = JSON.parse(ev.data); } catch { return; }
      TaskMgr.tick(t, d);
    });
    es.addEventListener('done', (ev) => {
      done = true;
      es.close();
      let d;
      try {
        d = JSON.parse(ev.data);
      } catch {
        TaskMgr.finish(t, false, tr('task_parse_failed'), '');
        reject(new Error(tr('task_parse_failed')));
        return;
      }
      let text = '';
      try { text = o.doneText ? o.doneText(d) : ''; } catch { text = ''; }
      TaskMgr.finish(t, true, o.doneTitle || tr('task_done'), text);
      resolve(d);
    });
    es.onerror = () => {
      es.close();
      if (done) return;
      TaskMgr.finish(t, false, tr('task_conn_lost'), '');
      reject(new Error(tr('task_scan_lost')));
    };
  });
}

const _loads = [];
function load(on, text) {
  if (on) {
    const t = TaskMgr.begin(null, {title: text || tr('task_working'), icon: '⏳'});
    if (t) _loads.push(t);
    return t;
  }
  const i = text ? _loads.findIndex((x) => x.title === text) : -1;
  const t = _loads.splice(i >= 0 ? i : _loads.length - 1, 1)[0];
  if (t) TaskMgr.finish(t, true, tr('task_done'), '');
  return t;
}

// ---- long lists: the next page is drawn as the end of the list nears the view
function nearEndWatcher(fn) {
  let obs = null;
  return (el) => {
    obs ??= new IntersectionObserver((seen) => {
      if (seen.some((e) => e.isIntersecting)) fn();
    }, {root: $('#content'), rootMargin: '0px 0px 1200px 0px'});
    obs.disconnect();
    if (el) obs.observe(el);
  };
}

// ---- system figures
const ringEl = (() => {
  const el = document.createElement('div');
  el.className = 'disk-ring';
  el.id = 'disk-ring';
  setHTML(el, h`<div class="ring"><div class="ring-in"><b id="disk-avail">—</b>
    <span data-i18n="sys_avail"></span></div></div><div class="ring-time" id="disk-time"></div>`);
  return el;
})();
function diskRing() { return ringEl; }
function sysInfo() { return _sysCache; }
function fillSys(root = document) {
  if (!_sysCache) return;
  for (const el of $$('[data-sys="protected"]', root)) el.textContent = num(_sysCache.protected);
}
function setRing(p, sweep) {
  const ring = $('.ring', ringEl);
  if (!sweep) {
    ring.style.setProperty('--p', String(p));
    return;
  }
  ring.style.transition = 'none';
  ring.style.setProperty('--p', '0');
  requestAnimationFrame(() => requestAnimationFrame(() => {
    ring.style.transition = '';
    ring.style.setProperty('--p', String(p));
  }));
}
const SYS_KEYS = ['available', 'used', 'total', 'protected', 'version'];
async function loadSystem(silent) {
  let d;
  try { d = await api('/api/system'); } catch { return; }
  const time = $('#disk-time', ringEl);
  time.textContent = new Date().toLocaleTimeString(locale(), {hour12: false, hour: '2-digit',
    minute: '2-digit', second: '2-digit'});
  time.title = tr('sys_time_tip');
  if (silent && _sysCache && SYS_KEYS.every((k) => _sysCache[k] === d[k])) return;
  _sysCache = d;
  const total = Number(d.total) || 0;
  const used = Number(d.used) || 0;
  const p = total > 0 ? Math.min(100, Math.round(used / total * 100)) : 0;
  setRing(p, !silent);
  $('#disk-avail', ringEl).textContent = fmtCap(d.available);
  $('.ring', ringEl).title = tr('sys_ring_tip', {u: fmtCap(used), t: fmtCap(total), p});
  _version = String(d.version || '');
  if (d.app_path) appPathCache = String(d.app_path);
  renderFooter();
  fillSys();
}

// ---- footer
function renderFooter() {
  const protect = $('#foot-protect');
  if (!protect) return;
  protect.textContent = tr('foot_protect', {n: _sysCache ? num(_sysCache.protected) : '—'});
  $('#foot-version').textContent = _version ? tr('foot_version', {v: _version})
    : tr('foot_version_none');
  renderPerm();
}
function renderPerm() {
  const el = $('#foot-perm');
  if (!el) return;
  el.hidden = _fda === null;
  $('.fp-ic', el).textContent = _fda ? '✅' : '⚠️';
  $('.fp-text', el).textContent = tr(_fda ? 'perm_ok' : 'perm_no');
  el.title = tr(_fda ? 'perm_ok_tip' : 'perm_no_tip');
  el.classList.toggle('warn', _fda === false);
}
function takePrefs(p) {
  if (typeof p.app_path === 'string' && p.app_path) appPathCache = p.app_path;
  _fda = !!p.full_disk_access;
  renderPerm();
}
async function refreshPerm() {
  try { takePrefs(await api('/api/prefs')); } catch { /* keep the last state */ }
}

// ---- permission guide
function openPermGuide() {
  openDialog({
    mode: 'perm', safety: false, title: tr('perm_title'),
    body: h`<p>${tr('perm_body')}</p><ul class="perm-list"><li>${tr('perm_fda')}</li>
      <li>${tr('perm_appmgmt')}</li></ul><div class="dlg-links">
      <button class="link" data-act="perm-apps">${tr('perm_link_apps')}</button>
      <button class="link" data-act="perm-reveal" title="${appPathCache || tr('perm_no_path')}"
      >${tr('perm_link_reveal')}</button></div>`,
    warn: tr('perm_warn'), cancel: tr('perm_later'), confirm: tr('perm_open'),
  });
}
onAct('perm', async () => {
  let p = null;
  try { p = await api('/api/prefs'); } catch { p = null; }
  if (p) takePrefs(p);
  if (p && p.full_disk_access) toast(tr('perm_granted_toast'));
  else openPermGuide();
});
onAct('perm-apps', () => {
  api(q('/api/permissions/open', {pane: 'apps'})).catch(() => {});
  toast(tr('perm_where_apps'));
});
onAct('perm-reveal', () => {
  if (appPathCache) reveal(appPathCache);
  else toast(tr('perm_no_path'), true);
});
let permWatch = 0;
DLG_MODES.perm = () => {
  closeDlg();
  api('/api/permissions/open').catch(() => {});
  toast(tr('perm_where'));
  clearInterval(permWatch);
  let reads = 0;
  permWatch = setInterval(async () => {
    if (++reads >= 40) clearInterval(permWatch);
    let p;
    try { p = await api('/api/prefs'); } catch { return; }
    if (p.full_disk_access) {
      clearInterval(permWatch);
      takePrefs(p);
      toast(tr('perm_active'));
    }
  }, 3000);
};

// ---- preferences at start
async function loadPrefs() {
  await themeSync;
  let p;
  try { p = await api('/api/prefs'); } catch { return; }
  if (!URL_THEME && (p.theme === 'light' || p.theme === 'dark') && p.theme !== THEME) {
    applyTheme(p.theme, false);
    store.set('sc-theme', p.theme);
  }
  if (!URL_LANG && I18N[p.lang] && p.lang !== LANG) setLang(p.lang, false);
  if (typeof p.dev_mode === 'boolean' && p.dev_mode !== devMode) applyDevMode(p.dev_mode, true);
  takePrefs(p);
  // The guide waits for the notice (or any other dialog) to be answered.
  if (!p.full_disk_access) whenDialogFree(openPermGuide);
}

// ---- notice, update, donation, about, self-uninstall
function showEula(first) {
  openDialog({
    mode: 'eula', safety: false, title: tr('eula_title'), body: tr('eula_body'),
    hideCancel: !!first, confirm: tr(first ? 'eula_agree' : 'dlg_close'),
  });
}
DLG_MODES.eula = () => {
  store.set('sc-eula', '1');
  closeDlg();
};
onAct('eula', () => showEula(false));

let _update = null;
async function checkUpdate() {
  const at = Number(store.get('sc-update-at'));
  const now = Date.now();
  if (at > 0 && at <= now && now - at < 24 * 3600 * 1000) return;
  let r;
  let d;
  try {
    r = await fetch('/api/update-check');
    if (!r.ok) return;
    d = await r.json();
  } catch {
    return;
  }
  // The server answers "no update" with this header when the check itself failed.
  if (r.headers.get('X-Update-Check') !== 'failed') store.set('sc-update-at', String(Date.now()));
  if (d && d.has_update === true && typeof d.url === 'string' && d.url) {
    whenDialogFree(() => openUpdate(d));
  }
}
function openUpdate(d) {
  _update = d;
  openDialog({
    mode: 'update', safety: false, title: tr('upd_title'),
    body: tr('upd_body', {v: String(d.version ?? ''), notes: String(d.notes ?? '')}),
    warn: tr('upd_warn'), cancel: tr('upd_later'), confirm: tr('upd_download'),
  });
}
DLG_MODES.update = () => {
  if (_update?.url) openExternal(_update.url);
  closeDlg();
};

async function loadAds() {
  try {
    const d = await api('/api/ads');
    DONATE_URL = typeof d.donate_url === 'string' ? d.donate_url : '';
    DONATE_QRS = Array.isArray(d.donate_qrs) ? d.donate_qrs : [];
  } catch {
    DONATE_URL = '';
    DONATE_QRS = [];
  }
}
function openDonate() {
  const qrs = DONATE_QRS.filter((x) => x && safeImg(x.img));
  let body = h`<p class="dn-intro">${tr('dn_intro')}</p>`;
  if (qrs.length) {
    body = h`${body}<div class="dn-grid">${qrs.map((x) => h`<figure class="dn-qr"
      title="${x.label ?? ''}"><img src="${safeImg(x.img)}" alt="${x.label ?? ''}"
      referrerpolicy="no-referrer"><figcaption>${x.label ?? ''}</figcaption></figure>`)}</div>`;
  } else if (!DONATE_URL) {
    body = h`${body}<p class="dn-soon">${tr('dn_soon')}</p>`;
  }
  openDialog({
    mode: 'donate', safety: false, title: tr('dn_title'), body,
    cancel: tr('dlg_close'), confirm: tr('dn_open'), hideConfirm: !DONATE_URL,
  });
}
DLG_MODES.donate = () => {
  if (DONATE_URL) openExternal(DONATE_URL);
  closeDlg();
};
onAct('donate', openDonate);

function openAbout() {
  openDialog({
    mode: 'about', safety: false, title: tr('about_title'),
    body: h`<div class="about"><div class="about-logo">T</div><div class="about-name">Tarvolk</div>
      <div class="about-ver">${_version ? tr('about_version', {v: _version}) : 'macOS'}</div>
      <p class="about-slogan">${tr('about_slogan')}</p>
      <div class="about-author"><span>${tr('ab_author')}</span><b>${ABOUT_AUTHOR}</b></div>
      <button class="btn ghost" data-act="about-email" title="${tr('ab_copy_tip')}"
        >✉️ ${ABOUT_EMAIL}</button>
      <div class="dlg-links"><button class="link" data-act="eula">${tr('ab_notice')}</button>
      <button class="link" data-act="donate">${tr('ab_donate')}</button></div>
      <p class="about-rights">${tr('ab_rights')}</p></div>`,
    cancel: tr('dlg_close'), hideConfirm: true,
  });
}
onAct('about', openAbout);
onAct('about-email', async () => {
  if (await copyText(ABOUT_EMAIL)) toast(tr('ab_email_copied'));
  else toast(tr('toast_copy_failed'), true);
});
DLG_MODES.about = closeDlg;

onAct('uninstall-self', () => openDialog({
  mode: 'uninstall-self', safety: false, title: tr('unst_title'), body: tr('unst_body'),
  warn: tr('unst_warn'), confirm: tr('unst_confirm'), danger: true,
}));
DLG_MODES['uninstall-self'] = () => {
  closeDlg();
  post('/api/uninstall-self', {})
    .then(() => toast(tr('unst_started')))
    .catch((e) => toast(tr('unst_failed') + ': ' + e.message, true));
};

// ---- start
function start() {
  if (IN_APP) document.body.classList.add('native');
  document.body.classList.add('no-anim');
  buildFrame();
  $('#tray').addEventListener('click', onTrayClick);
  for (const p of PAGES) ensureInit(p.id);
  if (!ringEl.isConnected) VIEW_CTX.scan.body.prepend(ringEl);
  applyI18n();
  // A theme from the URL holds for this load only; one from storage is
  // synchronised with the preferences before they are read.
  applyTheme(THEME, !URL_THEME && !!STORED_THEME);
  applySidebar(store.get('sc-sidebar-min') === '1');
  requestAnimationFrame(() => requestAnimationFrame(() => document.body.classList.remove('no-anim')));
  setPage('scan');

  loadAds();
  if (store.get('sc-eula') !== '1') showEula(true);
  else checkUpdate();
  loadSystem(false);
  loadPrefs();
}
document.addEventListener('DOMContentLoaded', start);
