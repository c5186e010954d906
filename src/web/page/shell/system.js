// System figures (the disk ring, the protected-entry count, the version),
// the footer, the Full Disk Access state and guide, and the preferences
// read at start.
'use strict';

let _sysCache = null;  // the last system figures, null before the first answer
let _fda = null;  // last known Full Disk Access state, null before the first answer
let _version = '';
let _platform = '';  // the system the server runs on ("macOS", "Linux"), '' before it answered
let _release = '';  // its name and version ("Debian GNU/Linux 12 (bookworm)"), '' before it answered
// Settles once the first system figures arrived (or failed): what the page
// asks for depends on the platform.
let _sysReadyDone = null;
const sysReady = new Promise((r) => { _sysReadyDone = r; });
let _cats = null;  // the scan categories the server offers, null before it answered
// The categories a scan asks for: those the server's system offers (a Linux
// desktop has no iOS backups), all of them before it answered.
function offeredCats() { return _cats ? CATS.filter((c) => _cats.includes(c)) : CATS; }
// Full Disk Access is a macOS grant: elsewhere the page neither shows nor asks for it.
function hasFDA() { return _platform === 'macOS'; }
let appPathCache = '';  // where the running app lies, for the permission guide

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
  try {
    d = await api('/api/system');
  } catch {
    // The figures shown are from the last answer: say so.
    ringEl.classList.add('stale');
    $('#disk-time', ringEl).textContent = tr('sys_stale');
    $('#disk-time', ringEl).title = tr('sys_stale');
    _sysReadyDone();
    return;
  }
  if (typeof d.platform === 'string') _platform = d.platform;
  if (typeof d.release === 'string') _release = d.release;
  if (typeof d.layout === 'string' && d.layout !== _layout) {
    // Texts that differ by layout were drawn before it was known.
    _layout = d.layout;
    applyI18n();
    for (const p of PAGES) if (_inited.has(p.id)) viewHook(p.id, 'rerender');
  }
  if (Array.isArray(d.categories)) _cats = d.categories.filter((c) => typeof c === 'string');
  _sysReadyDone();
  ringEl.classList.remove('stale');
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
// The first line: whether the server answers (known from the requests the
// page makes, and from a probe after a failure that does not tell).
function renderCore() {
  const el = $('#foot-core');
  if (!el) return;
  const down = serverUp === false;
  el.classList.toggle('down', down);
  $('.fc-text', el).textContent = tr(down ? 'foot_down' : 'foot_running');
  el.title = down ? tr('foot_down_tip') : '';
}
onAct('core', () => probeServer());

function renderFooter() {
  renderCore();
  const protect = $('#foot-protect');
  if (!protect) return;
  protect.textContent = tr('foot_protect', {n: _sysCache ? Number(_sysCache.protected) || 0 : '—'});
  $('#foot-version').textContent = tr(_version ? 'foot_version' : 'foot_version_none',
    {v: _version, os: _release || _platform || '—'});
  // Removing itself is moving its .app bundle: on Linux the package manager
  // that installed it removes it.
  const self = $('#foot-uninstall');
  if (self) self.hidden = _layout === 'Linux';
  renderPerm();
}
function renderPerm() {
  const el = $('#foot-perm');
  if (!el) return;
  // Known once the preferences answered (tests wait for it), shown on macOS.
  if (_fda !== null) el.dataset.fda = _fda ? 'yes' : 'no';
  el.hidden = _fda === null || !hasFDA();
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
  await sysReady;
  renderPerm();
  if (hasFDA() && !p.full_disk_access) whenDialogFree(openPermGuide);
}
