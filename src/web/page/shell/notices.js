// The notice, the update offer, the donation, about and self-uninstall
// dialogs.
'use strict';

// Settings of this build shown in the about dialog.
const ABOUT_AUTHOR = 'Tarvolk';
const ABOUT_EMAIL = 'hello@tarvolk.app';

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

let _update = null;  // the offer the update dialog shows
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

let DONATE_URL = '';
let DONATE_QRS = [];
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
      <div class="about-ver">${_version ? tr('about_version', {v: _version, os: _release || _platform || '—'}) : _release || _platform}</div>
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
