// What the cleans of several views share: the request and its failure, the
// summary texts on the task card and in the toast, and undoing a quarantine
// clean (the Undo of its card, the runs restored through /api/restore).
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
  offerUndo(t, [s.run]);
  return s;
}

// ---- undo
const restoreWatchers = [];

// fn(summary) runs after every restore of the page (the summary adds up
// the runs restored together).
function onRestore(fn) { restoreWatchers.push(fn); }

// Puts an Undo button on the finished card `t` of a clean whose summaries
// named the quarantine runs `runs` (runs without a name moved nothing).
function offerUndo(t, runs) {
  const named = (runs || []).filter((r) => typeof r === 'string' && r !== '');
  if (!t || !named.length) return;
  t.undoRuns = named;
  TaskMgr.offer(t, 'undo', 'task-undo', 60000);
}

// The additions of a restore summary: conflicts, items no longer in
// quarantine, failures.
function restoreExtras(s) {
  let out = '';
  if (s.conflicts > 0) out += tr('rs_conflicts', {n: num(s.conflicts)});
  if (s.missing > 0) out += tr('rs_missing', {n: num(s.missing)});
  if (s.failed > 0) out += tr('rs_failed', {n: num(s.failed)});
  return out;
}

// Restores the quarantine runs `runs` as one task; the summed summary, or
// null when a request failed (the task and the toast say why).
async function restoreRuns(runs) {
  const t = TaskMgr.begin(null, {icon: '↶', title: tr('rs_task'), sub: ''});
  if (!t) return null;
  const sum = {restored: 0, size: 0, conflicts: 0, missing: 0, failed: 0};
  let err = null;
  for (const run of runs) {
    TaskMgr.setSub(t, run);
    try {
      const s = await post('/api/restore', {run});
      for (const k of Object.keys(sum)) sum[k] += Number(s?.[k]) || 0;
    } catch (e) {
      err = e;
    }
  }
  const extras = restoreExtras(sum);
  const sub = tr('rs_done_sub', {n: num(sum.restored), sz: fmt(sum.size)}) + extras;
  if (err) {
    TaskMgr.finish(t, false, tr('rs_fail'), err.message);
    toast(tr('rs_fail') + ': ' + err.message, true);
  } else {
    TaskMgr.finish(t, !extras, tr('rs_done'), sub);
    toast(tr('rs_toast', {n: num(sum.restored), sz: fmt(sum.size)}) + extras, !!extras);
  }
  for (const fn of restoreWatchers) {
    try {
      fn(sum);
    } catch (e) {
      console.error('onRestore', e);
    }
  }
  return err ? null : sum;
}

onAct('task-undo', (el, ev) => {
  ev.stopPropagation();
  const t = taskOf(el);
  const runs = t?.undoRuns;
  if (!runs) return;
  TaskMgr.remove(t);
  restoreRuns(runs);
});
