// The frame's switches: texts on static markup and the language, the theme,
// the collapsed sidebar and developer mode.
'use strict';

function applyI18n() {
  for (const el of $$('[data-i18n]')) el.textContent = tr(el.dataset.i18n);
  for (const el of $$('[data-i18n-title]')) el.title = tr(el.dataset.i18nTitle);
  for (const el of $$('[data-i18n-ph]')) el.placeholder = tr(el.dataset.i18nPh);
  for (const el of $$('[data-i18n-aria]')) el.setAttribute('aria-label', tr(el.dataset.i18nAria));
  for (const v of Object.values(VIEW_CTX)) {
    if (v._subKey) v.subKey(...v._subKey);
    if (v._errText) v.showError(v._errText, v._retry);
  }
  document.documentElement.lang = LANG === 'en' ? 'en' : 'zh-CN';
  document.title = 'Tarvolk';
  const lb = $('#lang-btn .fb-label');
  if (lb) {
    // The other language's name, in that language (and marked so).
    lb.textContent = LANGS[LANG === 'zh' ? 'en' : 'zh'];
    lb.lang = LANG === 'zh' ? 'en' : 'zh-CN';
  }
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
// Below this width the sidebar collapses by itself (the choice stored for
// wider windows is kept).
const NARROW = matchMedia('(max-width: 1000px)');
function sidebarAuto() {
  applySidebar(NARROW.matches || store.get('sc-sidebar-min') === '1', false);
}
NARROW.addEventListener('change', sidebarAuto);
function applySidebar(min, persist = true) {
  document.body.classList.toggle('sidebar-min', !!min);
  const b = $('#side-btn');
  if (b) {
    $('.fb-ic', b).textContent = min ? '»' : '«';
    $('.fb-label', b).textContent = tr(min ? 'sidebar_expand' : 'sidebar_collapse');
    b.title = tr(min ? 'sidebar_expand' : 'sidebar_collapse');
  }
  if (persist && !NARROW.matches) store.set('sc-sidebar-min', min ? '1' : '0');
}
onAct('sidebar', () => applySidebar(!document.body.classList.contains('sidebar-min')));

// ---- developer mode
const DEV_CLICKS = 5;  // brand clicks (each within 1.5 s) that flip developer mode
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
