// What the cleans of several views share: the request in batches and its
// failure, the summary texts on the task card and in the toast, and undoing
// a quarantine clean (the Undo of its card, the runs restored through
// /api/restore).
'use strict';

// The server takes at most this many paths in one clean request.
const CLEAN_BATCH = 5000;

// The additions a clean summary gets for items the safety net skipped and
// items that failed, in that order.
function summaryExtras(s) {
  let out = '';
  if ((s?.skipped || 0) > 0) out += tr('cl_skipped', {n: Number(s.skipped)});
  if ((s?.failed || 0) > 0) out += tr('cl_failed', {n: Number(s.failed)});
  return out;
}

// Adds the summary `s` of one batch to the running total `sum`.
function addSummary(sum, s) {
  for (const k of ['removed', 'skipped', 'failed', 'freed']) sum[k] += Number(s?.[k]) || 0;
  if (Array.isArray(s?.errors)) sum.errors.push(...s.errors);
  if (s?.quarantine_dir && !sum.dirs.includes(s.quarantine_dir)) sum.dirs.push(s.quarantine_dir);
  if (s?.mode) sum.mode = s.mode;
  if (s?.run && !sum.runs.includes(s.run)) sum.runs.push(s.run);
  sum.quarantine_dir = sum.dirs[0] || '';
  sum.run = sum.runs[0] || '';
  return sum;
}

// Posts a clean request for the task `t`, its "paths" in batches within the
// server's limit, one after another; the summed summary, or null when the
// first batch failed (the task is then finished as failed and the failure
// toasted). A later batch refused as a whole, or a stop of the task, ends the
// run there: the summary then holds what was done, with `refused` (the
// server's message) or `stopped`, and `left` (the paths not sent).
async function postClean(t, url, body) {
  const paths = Array.isArray(body.paths) ? body.paths : [];
  const sum = {mode: body.mode || '', removed: 0, skipped: 0, failed: 0, freed: 0, errors: [], dirs: [],
    runs: [], run: '', quarantine_dir: '', left: 0, refused: '', stopped: false};
  const batches = Math.max(1, Math.ceil(paths.length / CLEAN_BATCH));
  // A clean of several batches can be stopped between two of them.
  if (batches > 1) TaskMgr.setCancel(t, () => {});
  for (let b = 0; b < batches; b++) {
    if (b > 0 && t?.stopRequested) {
      sum.stopped = true;
      sum.left = paths.length - b * CLEAN_BATCH;
      break;
    }
    const part = paths.slice(b * CLEAN_BATCH, (b + 1) * CLEAN_BATCH);
    if (batches > 1) {
      TaskMgr.setGauge(t, b / batches, (b + 1) + '/' + batches);
      TaskMgr.setNum(t, tr('cl_batch', {i: b + 1, n: batches, done: b * CLEAN_BATCH, total: paths.length}));
    }
    try {
      // Identities that go with the paths (a duplicate clean's) go in the same slices.
      const ids = Array.isArray(body.ids) ? {ids: body.ids.slice(b * CLEAN_BATCH, (b + 1) * CLEAN_BATCH)} : {};
      addSummary(sum, await post(url, {...body, ...ids, paths: part}));
    } catch (e) {
      if (b === 0) {
        TaskMgr.finish(t, false, tr('cl_fail'), e.message);
        toast(tr('cl_fail') + ': ' + e.message, true);
        return null;
      }
      sum.refused = e.message;
      sum.left = paths.length - b * CLEAN_BATCH;
      break;
    }
  }
  return sum;
}

// What a removal did, in words that say where the bytes went: moved into
// the quarantine in the Trash (recoverable, nothing freed until the Trash is
// emptied) or deleted for good (freed).
function removedText(s) {
  const n = Number(s?.removed) || 0;
  if (n === 0) return tr('cl_removed_none');
  return tr(s.quarantine_dir ? 'cl_moved' : 'cl_deleted', {n, sz: fmt(s.freed)});
}

// The toast of a removal: what it did, the skipped and failed counts, what
// was not sent, and for a quarantine where it lies and what frees it.
function removedToast(s, head) {
  const cut = s.refused || s.stopped;
  return (head || '') + removedText(s) + summaryExtras(s) + (cut ? tr('cl_left', {n: s.left}) : '') +
    (s.refused ? ' · ' + s.refused : '') +
    (s.quarantine_dir && s.removed > 0 ? '\n' + tr('cl_moved_hint') + '\n' + tr('cl_toast_dir', {dir: s.quarantine_dir}) : '');
}

// Posts a clean request for the task `t`, finishes the task and toasts the
// summary or the failure; the summary, or null when the request failed.
async function postCleanTask(t, url, body) {
  const s = await postClean(t, url, body);
  if (!s) return null;
  const cut = s.refused || s.stopped;
  const ok = !((s.failed || 0) > 0) && !s.refused;
  const sub = removedText(s) + summaryExtras(s) + (cut ? tr('cl_left', {n: s.left}) : '') +
    (s.refused ? ' · ' + s.refused : '');
  if (s.stopped) TaskMgr.stopped(t, sub);
  else TaskMgr.finish(t, ok, tr(s.refused ? 'cl_cut' : 'cl_done'), sub);
  toast(removedToast(s), !ok);
  offerUndo(t, s.runs);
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
  TaskMgr.offer(t, 'undo', 'task-undo');
}

// The additions of a restore summary: conflicts, items no longer in
// quarantine, failures.
function restoreExtras(s) {
  let out = '';
  if (s.conflicts > 0) out += tr('rs_conflicts', {n: Number(s.conflicts) || 0});
  if (s.missing > 0) out += tr('rs_missing', {n: Number(s.missing) || 0});
  if (s.failed > 0) out += tr('rs_failed', {n: Number(s.failed) || 0});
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
  const sub = tr('rs_done_sub', {n: Number(sum.restored) || 0, sz: fmt(sum.size)}) + extras;
  if (err) {
    TaskMgr.finish(t, false, tr('rs_fail'), err.message);
    toast(tr('rs_fail') + ': ' + err.message, true);
  } else {
    TaskMgr.finish(t, !extras, tr('rs_done'), sub);
    toast(tr('rs_toast', {n: Number(sum.restored) || 0, sz: fmt(sum.size)}) + extras, !!extras);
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
