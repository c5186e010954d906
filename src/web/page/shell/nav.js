// The dashboard shell: the frame every view lives in. Its files are joined
// in this order (scripts/embed_page.cmake), each a plain script sharing the
// page's global scope: setup (settings before the first paint), markup,
// texts, nav (this file: pages, views, events, navigation), switches
// (language, theme, sidebar, developer mode), requests (api, toast), dialog,
// tasks (the task tray), system (figures, footer, permission guide), notices
// (notice, update, donation, about, self-uninstall), clean (what the views'
// cleans share), junk (the smart scan's results) and start.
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
// A view's file keeps its state and helpers inside one block, so views share
// nothing but the shell; it registers itself once, at load:
//
//   {
//   let lastLfRes = null;
//   registerView('large', {
//     texts: {zh: {lf_scan: '扫描'}, en: {lf_scan: 'Scan'}},  // merged into I18N
//     init(v) {},      // once at start (all views): fill v.body / v.tools
//     show(v, arg) {}, // every time the page becomes visible (first-visit
//                      // loads); arg: what setPage(id, false, arg) handed on
//     hide(v) {},      // when another page is shown (stop timers)
//     rerender(v) {},  // after a language switch (static data-i18n texts are
//                      // already re-applied; re-render what you built)
//     devMode(v, on) {},            // developer mode changed
//     actions: {name(el, ev, v) {}},// delegated: elements with data-act="name"
//     dialogs: {mode(v) {}},        // confirm of the dialog opened with that mode
//     state() { return {lastLfRes}; },  // what browser tests may read: v.state()
//   });
//   }
//
// v = {id, section, head, tools, body, setSub(text), subKey(key, vars), state(),
//      showError(msg or () => msg, retry), clearError()}.
// subKey remembers the key so a language switch re-applies it; setSub is
// plain text. showError puts the view's error state (the message and a
// Retry that runs `retry`) above what the view shows, which stays. Static
// markup may carry data-i18n / data-i18n-title / data-i18n-ph /
// data-i18n-aria (an accessible name): applyI18n() fills those on every
// language switch.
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
//   pathHTML(path)      a path shortened in the middle to fit (title: all of it)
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
//   tickRowBox(el, ev)  a row action: a click beside the row's box ticks it
//   postCleanTask(t, url, body) -> the clean summary or null: posts a clean
//       and finishes the task card and the toast with the summary texts (and
//       an Undo on the card when it quarantined anything);
//       postClean (the request and its failure only) and summaryExtras (the
//       skipped and failed counts) for cleans that report their own way,
//       with offerUndo(t, summary.runs) for their Undo
//   restoreRuns(runs) -> summed restore summary or null, as a task;
//       onRestore(fn) runs fn(summary) after each; TaskMgr.offer(t, key,
//       act) puts a button on a finished card
//   smartScan(), junkItems (the last smart scan's items, null before one),
//       groupJunk(), riskBadge(cat), dropJunk(cat, paths), onJunk(fn)
//   setPage(id, back, arg), setBadge(page, text, short), diskRing() (the disk ring
//       element for the scan hero),
//   elements with data-sys="protected" get the protected-entry count.
// Formats: fmt, fmtMem, fmtCap, num (locale digits), locale(), catTitle,
//   catMeta, taskTitle, kindText, scopeText. Texts several views show are
//   the shell's (i18n/shell.js): cl_* of cleans, reveal_tip of ⌖ buttons.
// State for views: LANG, devMode, sysInfo() (last system figures or null).
'use strict';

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
let navStack = [];     // pages to go back to, the last on top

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

function buildFrame() {
  const nav = $('#nav');
  const groups = {clean: [], tools: []};
  for (const p of PAGES) {
    groups[p.group].push(h`<button class="nav-item" id="nav-${p.id}" data-page="${p.id}"
        data-act="nav" data-i18n-title="nav_${p.id}" style="--c:${p.color}"><span class="nav-ic"
        aria-hidden="true">${p.icon}</span><span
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
      state() { return VIEWS[p.id]?.state?.() ?? {}; },
      // The view's error state: a line above what it showed before (which
      // stays), with a retry that runs `retry`.
      showError(msg, retry) {
        let el = $('.view-err', section);
        if (!el) {
          el = document.createElement('div');
          el.className = 'view-err';
          el.setAttribute('role', 'alert');
          setHTML(el, h`<span class="view-err-msg"></span><button class="btn sm" data-act="view-retry"></button>`);
          v.body.prepend(el);
        }
        v._errText = typeof msg === 'function' ? msg : () => msg;
        $('.view-err-msg', el).textContent = '⚠️ ' + v._errText();
        $('[data-act="view-retry"]', el).textContent = tr('err_retry');
        v._retry = retry;
      },
      clearError() {
        $('.view-err', section)?.remove();
        v._retry = null;
        v._errText = null;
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
// Shows page p (back: as the back button does, else remembered for it);
// arg goes to the page's show hook.
function setPage(p, back, arg) {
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
  viewHook(p, 'show', arg);
  clearInterval(sysTimer);
  sysTimer = 0;
  if (p === 'scan') {
    sysTimer = setInterval(() => loadSystem(true), 5000);
    if (cur && cur !== 'scan') loadSystem(true);
  }
}
onAct('nav', (el) => setPage(el.dataset.page));
onAct('view-retry', (el) => {
  const v = VIEW_CTX[el.closest('section.page')?.id.replace(/^page-/, '')];
  if (v?._retry) v._retry();
});
onAct('back', () => setPage(navStack.length ? navStack[navStack.length - 1] : 'scan', true));
// short: what the badge shows on the collapsed sidebar (a count).
function setBadge(page, text, short) {
  const b = $('#nav-' + page + ' .nav-badge');
  if (!b) return;
  b.textContent = text || '';
  b.dataset.short = short ?? text ?? '';
  b.hidden = !text;
}
