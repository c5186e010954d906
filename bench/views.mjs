// Rendering of long results in the dashboard page: a smart scan answering
// 20,000 junk items and a duplicate search answering 5,000 groups, each
// shown, selected and switched in Chromium. Reports the longest gap between
// two animation frames during each action (a frame longer than 100 ms is a
// visible stall) and Chromium's longest task.
//   node bench/views.mjs [items] [groups]   (TARVOLK_BINARY overrides build/tarvolk)
// The answers are made up here and served in place of the real endpoints
// (the page is what is measured, not the scan); everything else is the
// real server on a temporary home, as in the browser tests.
import {launch, openPage, settled, startDashboard} from '../tests/browser/fixture.mjs';

const ITEMS = Number(process.argv[2] || 20000);
const GROUPS = Number(process.argv[3] || 5000);

// Half the items in one category (the long list), the rest spread.
function junkAnswer(cats) {
  const by = Object.fromEntries(cats.map((c) => [c, []]));
  for (let i = 0; i < ITEMS; i++) {
    const cat = i < ITEMS / 2 ? 'user-caches' : cats[i % cats.length];
    by[cat].push({path: `/Users/someone/Library/Caches/com.example.app${i}/data/cache-${i}.db`,
      size: 1_048_576 + (i * 7919) % 50_000_000, files: 1 + i % 300, category: cat,
      detail: `Cache of com.example.app${i}`, confidence: ['high', 'medium', 'low'][i % 3]});
  }
  return by;
}
function dupAnswer() {
  const groups = [];
  for (let g = 0; g < GROUPS; g++) {
    const size = 2_000_000 + g * 13;
    groups.push({hash: (g * 2654435761 >>> 0).toString(16).padStart(8, '0').repeat(8), size,
      files: [0, 1, 2].map((k) => `/Users/someone/Pictures/set-${g}/copy-${k} of photo ${g}.jpg`),
      wasted: size * 2});
  }
  return {groups, scanned_files: GROUPS * 3, total_wasted: groups.reduce((s, x) => s + x.wasted, 0)};
}

const dash = await startDashboard();
const browser = await launch();
const rows = [];
try {
  const page = await openPage(browser, dash);
  const cats = await page.evaluate(() => CATS);
  const junk = junkAnswer(cats);
  await page.route('**/api/junk?*', (route) => {
    const cat = new URL(route.request().url()).searchParams.get('cat');
    const items = junk[cat] || [];
    route.fulfill({json: {generated_at: new Date().toISOString(), items: items.length ? items : null,
      min_mb: 1, total: items.reduce((s, x) => s + x.size, 0)}});
  });
  const dup = dupAnswer();
  await page.route('**/api/duplicates/stream?*', (route) => route.fulfill({
    headers: {'Content-Type': 'text/event-stream'},
    body: `event: start\ndata: {}\n\nevent: done\ndata: ${JSON.stringify(dup)}\n\n`}));
  await settled(page);
  await page.evaluate(() => {
    window.__gap = 0;
    let last = performance.now();
    const loop = (t) => { window.__gap = Math.max(window.__gap, t - last); last = t; requestAnimationFrame(loop); };
    requestAnimationFrame(loop);
    window.__long = 0;
    new PerformanceObserver((l) => {
      for (const e of l.getEntries()) window.__long = Math.max(window.__long, e.duration);
    }).observe({type: 'longtask'});
  });
  const measure = async (name, act, until, arg) => {
    await page.evaluate(() => { window.__gap = 0; window.__long = 0; });
    const t0 = Date.now();
    await act();
    await page.waitForFunction(until, arg, {timeout: 120000});
    const ms = Date.now() - t0;
    await page.waitForTimeout(300);  // the frames right after the last change
    const r = await page.evaluate(() => ({gap: window.__gap, long: window.__long}));
    rows.push({name, ms, ...r});
  };
  const junkDone = () => {
    const j = VIEW_CTX.junk.state();
    return j.shown > 0 && j.shown >= Math.min(j.rows.length, 50);
  };
  await measure(`smart scan, ${ITEMS} items`, () => page.click('#page-scan .scan-btn'),
    () => !TaskMgr.running('smart-scan') && junkItems.length > 0);
  await measure(`open category, ${ITEMS / 2} rows`,
    () => page.click('#page-scan .cat-card[data-cat="user-caches"]'), junkDone);
  await measure('select all', () => page.click('#jk-all'), () => VIEW_CTX.junk.state().ticked.size === VIEW_CTX.junk.state().rows.length);
  await measure('tick one row', () => page.click('#jk-rows input[data-i="3"]'),
    () => VIEW_CTX.junk.state().ticked.size === VIEW_CTX.junk.state().rows.length - 1);
  const other = cats.find((c) => c !== 'user-caches' && junk[c].length);
  await measure('switch category', () => page.click(`#jk-chips .chip[data-cat="${other}"]`),
    (c) => VIEW_CTX.junk.state().cat === c && VIEW_CTX.junk.state().shown > 0, other);
  await measure(`switch back, ${ITEMS / 2} rows`, () => page.click('#jk-chips .chip[data-cat="user-caches"]'), junkDone);

  await page.click('#nav-dup');
  await measure(`duplicates, ${GROUPS} groups`, () => page.click('#page-dup [data-act="scan"]'),
    () => !TaskMgr.running('dup-scan') && VIEW_CTX.dup.state().groups.length > 0 && document.querySelector('#dp-list .dp-card'));
  await measure('tick a duplicate', () => page.click('#dp-list input[data-act="tick"]'), () => VIEW_CTX.dup.state().ticked.size === 1);
  await measure('show more groups', () => page.click('#dp-list [data-act="more"]'),
    () => document.querySelectorAll('#dp-list .dp-card').length > 25);
} finally {
  await browser.close();
  await dash.stop();
}
const f = (x) => x.toFixed(0).padStart(5) + ' ms';
console.log('action                              done in   longest frame   longest task');
for (const r of rows) console.log(`${r.name.padEnd(36)}${f(r.ms)}   ${f(r.gap)}        ${f(r.long)}`);
