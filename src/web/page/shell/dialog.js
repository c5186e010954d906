// The one dialog: views open it with a mode, and the confirm button runs the
// handler registered for that mode.
'use strict';

let dlgMode = 'clean';  // the mode of the dialog shown: picks its confirm handler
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
