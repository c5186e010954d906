// The one dialog: views open it with a mode, and the confirm button runs the
// handler registered for that mode.
'use strict';

let dlgMode = 'clean';  // the mode of the dialog shown: picks its confirm handler
let _dlgAfterClose = [];
let _dlgReturn = null;  // what had the focus before the dialog opened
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
  if (!dlgOpen()) _dlgReturn = document.activeElement;
  $('#dlg').hidden = false;
  // The rest of the page cannot be reached while the dialog is open.
  for (const el of $$('#sidebar, #main-col')) el.inert = true;
  // Enter never confirms by default: the focus starts on Cancel.
  const first = $('#dlg-cancel').hidden ? $('#dlg-confirm') : $('#dlg-cancel');
  (first.hidden ? $('.dlg-box') : first).focus({preventScroll: true});
}
function dlgOpen() { return !$('#dlg').hidden; }
function closeDlg() {
  $('#dlg').hidden = true;
  for (const el of $$('#sidebar, #main-col')) el.inert = false;
  const back = _dlgReturn;
  _dlgReturn = null;
  if (back?.isConnected && typeof back.focus === 'function') back.focus({preventScroll: true});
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
// Keys while the dialog is open: Escape is Cancel (nothing when the dialog
// has no Cancel), and Tab goes round the dialog's own controls.
document.addEventListener('keydown', (ev) => {
  if (!dlgOpen()) return;
  if (ev.key === 'Escape') {
    ev.preventDefault();
    if (!$('#dlg-cancel').hidden) closeDlg();
    return;
  }
  if (ev.key !== 'Tab') return;
  const all = $$('.dlg-box button, .dlg-box a[href], .dlg-box input, .dlg-box select, .dlg-box [tabindex]')
    .filter((el) => !el.hidden && !el.disabled && el.tabIndex >= 0 && el.getClientRects().length);
  if (!all.length) return;
  const i = all.indexOf(document.activeElement);
  const next = ev.shiftKey ? (i <= 0 ? all.length - 1 : i - 1) : (i < 0 || i === all.length - 1 ? 0 : i + 1);
  ev.preventDefault();
  all[next].focus();
});
onAct('dlg-confirm', () => {
  const fn = DLG_MODES[dlgMode];
  if (fn) fn();
  else closeDlg();
});
