// What the cleans of several views share: the request and its failure, and
// the summary texts on the task card and in the toast.
'use strict';

// The additions a clean summary gets for items the safety net skipped and
// items that failed, in that order.
function summaryExtras(s) {
  let out = '';
  if ((s?.skipped || 0) > 0) out += tr('cl_skipped', {n: num(s.skipped)});
  if ((s?.failed || 0) > 0) out += tr('cl_failed', {n: num(s.failed)});
  return out;
}

// Posts a clean request for the task `t`; the summary, or null when the
// request failed (the task is then finished as failed and the failure
// toasted).
async function postClean(t, url, body) {
  try {
    return await post(url, body);
  } catch (e) {
    TaskMgr.finish(t, false, tr('cl_fail'), e.message);
    toast(tr('cl_fail') + ': ' + e.message, true);
    return null;
  }
}

// Posts a clean request for the task `t`, finishes the task and toasts the
// summary or the failure; the summary, or null when the request failed.
async function postCleanTask(t, url, body) {
  const s = await postClean(t, url, body);
  if (!s) return null;
  const extras = summaryExtras(s);
  TaskMgr.finish(t, !((s.failed || 0) > 0), tr('cl_done'),
    tr('cl_done_sub', {n: num(s.removed), sz: fmt(s.freed)}) + extras);
  toast(tr('cl_toast', {n: num(s.removed), sz: fmt(s.freed)}) + extras +
    (s.quarantine_dir ? tr('cl_toast_dir', {dir: s.quarantine_dir}) : ''), (s.failed || 0) > 0);
  return s;
}
