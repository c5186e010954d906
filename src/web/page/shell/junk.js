// The smart scan and its results, shown by the scan page (hero, cards) and
// the junk page (chips, rows): one request per category, all at once, the
// items found and their grouping. Pages follow the results through onJunk.
'use strict';

let junkItems = null;  // every item of the last scan; null before the first scan
let junkScanAt = 0;    // when the last scan ended (ms since the epoch)
let junkQuarantined = 0;  // bytes of the listed Trash that earlier cleans moved there
const junkWatchers = [];

// fn(event, info) runs on each change of the results: 'scanning' when a scan
// starts, 'scanned' when it ended (info: {failed, total} categories),
// 'dropped' when cleaned items left them.
function onJunk(fn) { junkWatchers.push(fn); }
function junkChanged(event, info) {
  for (const fn of junkWatchers) {
    try {
      fn(event, info);
    } catch (e) {
      console.error('onJunk ' + event, e);
    }
  }
}

// Items grouped by category, each group largest item first; groups by size.
function groupJunk() {
  const byCat = new Map();
  for (const it of junkItems || []) {
    let g = byCat.get(it.category);
    if (!g) byCat.set(it.category, (g = {cat: it.category, items: [], size: 0}));
    g.items.push(it);
    g.size += Number(it.size) || 0;
  }
  const groups = [...byCat.values()];
  for (const g of groups) g.items.sort((a, b) => (Number(b.size) || 0) - (Number(a.size) || 0));
  groups.sort((a, b) => b.size - a.size);
  return groups;
}

// Bytes that a clean of everything would free: a folder listed by two
// categories, or inside another listed folder, counts once.
function junkUniqueSize(items) {
  const list = (items || []).map((it) => ({p: String(it.path || ''), s: Number(it.size) || 0}));
  list.sort((a, b) => (a.p < b.p ? -1 : a.p > b.p ? 1 : 0));
  let sum = 0;
  let last = null;
  for (const e of list) {
    if (last !== null && (e.p === last || e.p.startsWith(last.endsWith('/') ? last : last + '/'))) continue;
    sum += e.s;
    last = e.p;
  }
  return sum;
}

// The badge of a category's risk ("safe" or "review"); '' for none.
function riskBadge(cat) {
  const r = catMeta(cat).risk;
  if (!r) return '';
  return h`<span class="badge ${r}">${tr('risk_' + r)}</span>`;
}

// Takes the items of category `cat` at `paths` out of the results (they were
// cleaned).
function dropJunk(cat, paths) {
  const gone = new Set(paths);
  junkItems = (junkItems || []).filter((it) => !(it.category === cat && gone.has(it.path)));
  junkChanged('dropped');
}

// The last scan's failures: {failed, total} categories (failed 0 when all
// answered); null before the first scan.
let junkScanFailed = null;

// The error state of a scan that failed in part or whole, on the view `v`
// (the scan and the junk page): earlier results stay, the retry scans again.
function showScanErrors(v) {
  const f = junkScanFailed;
  if (!f || !f.failed) {
    v.clearError();
    return;
  }
  v.showError(() => tr(f.failed === f.total ? 'sc_err_all' : 'sc_err_some', {n: f.failed}), () => smartScan());
}

// quiet: no toast at the end (a rescan after a clean leaves the clean's
// result in view). Categories that fail keep the items of the scan before,
// and a scan that fails as a whole keeps every earlier result.
async function smartScan({quiet = false} = {}) {
  if (TaskMgr.running('smart-scan')) {
    TaskMgr.show(TaskMgr.get('smart-scan'));
    toast(tr('sc_running'));
    return;
  }
  await sysReady;
  const cats = offeredCats();
  const total = cats.length;
  const abort = new AbortController();
  const t = TaskMgr.begin('smart-scan', {icon: '🧹', title: tr('sc_task'), page: 'scan',
    sub: tr('sc_progress', {done: 0, total, sz: fmt(0)}), cancel: () => abort.abort()});
  if (!t) return;
  junkChanged('scanning');
  TaskMgr.initSegs(t, total);
  const items = [];
  const failedCats = new Set();
  let done = 0;
  let found = 0;
  let quarantined = null;
  await Promise.all(cats.map((cat, i) => api(q('/api/junk', {cat}), {signal: abort.signal}).then((d) => {
    const got = Array.isArray(d?.items) ? d.items : [];
    items.push(...got);
    const size = Number(d?.total) || got.reduce((s, it) => s + (Number(it.size) || 0), 0);
    found += size;
    if (cat === 'trash') quarantined = Number(d?.quarantined) || 0;
    done++;
    TaskMgr.segState(t, i, 'on');
    TaskMgr.setSub(t, catTitle(cat) + ' · ' + (got.length ? fmt(size) : tr('sc_cat_clean')));
  }, () => {
    done++;
    failedCats.add(cat);
    TaskMgr.segState(t, i, 'bad');
    TaskMgr.setSub(t, catTitle(cat) + ' · ' + tr('sc_cat_failed'));
  }).finally(() => {
    TaskMgr.setGauge(t, done / total, done + '/' + total);
    TaskMgr.setNum(t, tr('sc_progress', {done, total, sz: fmt(found)}));
  })));
  if (abort.signal.aborted) {
    // Stopped: the results stay those of the scan before.
    TaskMgr.stopped(t);
    junkChanged('scanned', {failed: 0, total, stopped: true});
    return;
  }
  const failed = failedCats.size;
  if (failed < total) {
    // What failed this time is still what the scan before found there.
    const kept = (junkItems || []).filter((it) => failedCats.has(it.category));
    junkItems = items.concat(kept);
    if (quarantined !== null) junkQuarantined = quarantined;
    junkScanAt = Date.now();
  }
  junkScanFailed = {failed, total};
  const sz = fmt(junkUniqueSize(junkItems));
  const n = (junkItems || []).length;
  TaskMgr.finish(t, failed < total, tr(failed === total ? 'sc_finish_fail' : failed ? 'sc_finish_some' : 'sc_finish_ok',
    {n: failed}), failed === total ? tr('sc_toast_all') : tr('sc_finish_sub', {n, sz}));
  junkChanged('scanned', {failed, total});
  if (quiet) return;
  if (failed === total) toast(tr('sc_toast_all'), true);
  else toast(tr('sc_toast_ok', {n, sz}) + (failed ? tr('sc_toast_some', {n: failed}) : ''));
}
