// Texts in the current language, number formats and the display names of
// the server's values (categories, tasks, browser data kinds, scopes).
'use strict';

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
