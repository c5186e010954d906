// Start: builds the frame, initialises every view and shows the first page,
// then reads the server's figures and preferences.
'use strict';

function start() {
  if (IN_APP) document.body.classList.add('native');
  document.body.classList.add('no-anim');
  buildFrame();
  for (const p of PAGES) ensureInit(p.id);
  if (!ringEl.isConnected) VIEW_CTX.scan.body.prepend(ringEl);
  applyI18n();
  // A theme from the URL holds for this load only; one from storage is
  // synchronised with the preferences before they are read.
  applyTheme(THEME, !URL_THEME && !!STORED_THEME);
  sidebarAuto();
  requestAnimationFrame(() => requestAnimationFrame(() => document.body.classList.remove('no-anim')));
  setPage('scan');

  loadAds();
  if (store.get('sc-eula') !== '1') showEula(true);
  else checkUpdate();
  loadSystem(false);
  loadPrefs();
}
document.addEventListener('DOMContentLoaded', start);
