// Texts in the current language, number formats and the display names of
// the server's values (categories, tasks, browser data kinds, scopes).
'use strict';

// Plural forms: a text may have variants named key + "_one" (and the other
// forms of Intl.PluralRules) chosen by the number given as `n`; numbers are
// written in the locale's digits.
//
// A text that differs on the server's Linux layout (where the Trash is no
// Finder's and no password dialog elevates) has a variant named
// key + "@linux", plural forms included.
const PLURALS = {};
let _layout = '';  // the server's layout ("macOS", "Linux"), '' before it answered
function layoutText(key) {
  let s;
  if (_layout === 'Linux') {
    const k = key + '@linux';
    s = I18N[LANG]?.[k] ?? I18N.zh[k];
  }
  s ??= I18N[LANG]?.[key] ?? I18N.zh[key];
  // Chinese Linux desktops call the Trash 回收站; 废纸篓 is the Mac's word.
  return s != null && _layout === 'Linux' && LANG === 'zh' ? s.replaceAll('废纸篓', '回收站') : s;
}
function textOf(key, vars) {
  const n = vars?.n;
  if (typeof n === 'number') {
    const form = (PLURALS[LANG] ??= new Intl.PluralRules(locale())).select(n);
    if (form !== 'other') {
      const s = layoutText(key + '_' + form);
      if (s != null) return s;
    }
  }
  return layoutText(key);
}
function tr(key, vars) {
  const s = textOf(key, vars);
  if (s == null) return key;
  if (!vars) return s;
  return s.replace(/\{(\w+)\}/g, (m, k) => {
    if (!Object.hasOwn(vars, k)) return m;
    const v = vars[k];
    return typeof v === 'number' ? num(v) : String(v);
  });
}
function trh(key, vars) {
  const esced = {};
  for (const [k, v] of Object.entries(vars || {})) esced[k] = typeof v === 'number' ? v : esc(v);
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
// The detail the scanner gives an item, in the page's language: the fixed
// labels of the scanner's folders and the forms of its generated details
// have texts here; anything else (paths, labels of launch jobs) is data.
const DETAIL_KEYS = {
  'Xcode DerivedData': 'dt_xcode_derived', 'Xcode Archives': 'dt_xcode_archives',
  'iOS DeviceSupport': 'dt_ios_support', 'Simulator caches': 'dt_simulator',
  'SwiftPM cache': 'dt_swiftpm', 'Go build cache': 'dt_go', 'npm cache': 'dt_npm', 'pip cache': 'dt_pip',
  'Gradle caches': 'dt_gradle', 'Maven repository': 'dt_maven', 'Cargo registry cache': 'dt_cargo',
  'iOS device backups': 'dt_ios_backups', 'Mail downloads': 'dt_mail',
  'Photos library caches': 'dt_photos_caches', 'Photos thumbnails': 'dt_photos_thumbs',
  'mediaanalysisd caches': 'dt_mediaanalysisd',
};
function detailText(d) {
  const s = String(d ?? '');
  if (Object.hasOwn(DETAIL_KEYS, s)) return tr(DETAIL_KEYS[s]);
  let m = /^installer, modified (.+)$/.exec(s);
  if (m) return tr('dt_installer', {date: m[1]});
  m = /^modified (.+)$/.exec(s);
  if (m) return tr('dt_modified', {date: m[1]});
  m = /^custom rule(?:, older than (\d+)d)?(?:, \u2265 MB (.+))?$/.exec(s);
  if (m) {
    return tr('dt_custom') + (m[1] ? tr('dt_custom_days', {n: Number(m[1])}) : '') +
      (m[2] ? tr('dt_custom_size', {sz: m[2]}) : '');
  }
  return s;
}
// The confidence of an item, as its badge reads.
function confText(c) {
  const k = 'conf_' + String(c ?? '').toLowerCase();
  return Object.hasOwn(I18N.zh, k) ? tr(k) : String(c ?? '').toUpperCase();
}
function scopeText(s) {
  const k = {'user': 'st_scope_user', 'system-agent': 'st_scope_agent',
    'system-daemon': 'st_scope_daemon'}[s];
  return k ? tr(k) : String(s ?? '');
}
