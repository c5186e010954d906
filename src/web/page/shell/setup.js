// Settings read before the first paint: the stored choices and the URL's
// parameters pick the theme, language and developer mode.
'use strict';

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
