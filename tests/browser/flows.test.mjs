// Flows a person relies on, driven in Chromium against the real server:
// large cleans in batches, results that stay visible, failures shown as
// failures, the smart clean's confirmation, stopping long analyses and the
// duplicates at scale.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {launch, openPage, settled, shot, smartScan, startDashboard} from './fixture.mjs';

let browser;
let dash;
before(async () => {
  browser = await launch();
  dash = await startDashboard();
});
after(async () => {
  await browser?.close();
  await dash?.stop();
});

// `n` installers in ~/Downloads, each a sparse file of just over 1 MiB (the
// scan's threshold) that takes no disk space.
function installers(home, prefix, n) {
  const dir = path.join(home, 'Downloads');
  const out = [];
  for (let i = 0; i < n; i++) {
    const f = path.join(dir, `${prefix}-${i}.dmg`);
    fs.closeSync(fs.openSync(f, 'w'));
    fs.truncateSync(f, 1024 * 1024 + 1);
    out.push(f);
  }
  return out;
}

const taskDone = (page, key) => page.waitForFunction((k) => {
  const t = TaskMgr.get(k);
  return t && t.done;
}, key, {timeout: 120000});

for (const how of ['select all', 'quick clean']) {
  test(`a 12,000-item ${how} cleans in batches with one summary and the files leave the disk`, async () => {
    const files = installers(dash.home, how.replace(' ', '-'), 12000);
    const page = await openPage(browser, dash, {query: '?lang=en'});
    await settled(page);
    const posts = [];
    page.on('request', (r) => {
      if (r.method() === 'POST' && r.url().endsWith('/api/clean')) posts.push(r.postDataJSON().paths.length);
    });
    await smartScan(page);
    const n = await page.evaluate(() => junkItems.filter((it) => it.category === 'downloads-junk').length);
    assert.ok(n >= 12000, `${n} installers listed`);
    await page.click('#page-scan .cat-card[data-cat="downloads-junk"]');
    await page.waitForSelector('#jk-rows .row');
    if (how === 'select all') {
      await page.click('#jk-all');
      await page.click('#jk-clean');
    } else {
      await page.click('#jk-chips .chip-q[data-cat="downloads-junk"]');
    }
    await page.click('#dlg-confirm');
    await taskDone(page, 'clean');
    assert.deepEqual(posts, [5000, 5000, n - 10000]);
    const card = await page.evaluate(() => {
      const t = TaskMgr.get('clean');
      return {ok: t.ok, text: t.el.textContent, cards: document.querySelectorAll('#tray .task').length};
    });
    assert.equal(card.ok, true);
    assert.match(card.text, new RegExp(n.toLocaleString('en-US') + ' items'));
    for (const f of files) assert.equal(fs.existsSync(f), false, f + ' still in place');
    await page.waitForFunction(() => !TaskMgr.running('smart-scan'), null, {timeout: 90000});
    assert.equal(await page.evaluate(() => junkItems.some((it) => /\/(select-all|quick-clean)-/.test(it.path))),
      false);
    await page.context().close();
  });
}

test('a quarantine clean says where the bytes went, and its result stays in view after the rescan', async () => {
  const page = await openPage(browser, dash, {query: '?lang=en'});
  await settled(page);
  await smartScan(page);
  await page.click('#page-scan .cat-card[data-cat="user-logs"]');
  await page.waitForSelector('#jk-rows .row');
  await page.click('#jk-all');
  await page.click('#jk-clean');
  await page.click('#dlg-confirm');
  await taskDone(page, 'clean');
  await page.waitForFunction(() => TaskMgr.get('smart-scan')?.done, null, {timeout: 90000});
  // Longer than any card or toast used to stay.
  await page.waitForTimeout(9000);
  const moved = /Moved [\d.]+ [KMG]?B to quarantine in the Trash \(recoverable\)/;
  assert.match(await page.evaluate(() => TaskMgr.get('clean').el.textContent), moved);
  assert.doesNotMatch(await page.evaluate(() => TaskMgr.get('clean').el.textContent), /freed/);
  const toastText = await page.textContent('#toast .toast-msg');
  assert.match(toastText, moved);
  assert.match(toastText, /Emptying the Trash frees the space/);
  // The Trash now holds the quarantine: its card says how much of it.
  const q = await page.evaluate(() => junkQuarantined);
  assert.ok(q > 0);
  assert.match(await page.textContent('#page-scan .cat-card[data-cat="trash"]'),
    new RegExp(await page.evaluate((n) => fmt(n), q).then((s) => s.replace('.', '\\.')) + ' of it from earlier cleans'));
  // Emptying the Trash says once that it deletes, and frees.
  await page.click('#nav-junk');
  await page.click('#jk-chips .chip-q[data-cat="trash"]');
  const dlg = await page.innerText('#dlg .dlg-box');
  assert.doesNotMatch(dlg, /recoverable/i);
  assert.match(dlg, /for good/);
  await page.click('#dlg-confirm');
  await page.waitForFunction(() => TaskMgr.get('clean')?.done && TaskMgr.get('clean').el.textContent.includes('freed'),
    null, {timeout: 60000});
  await page.context().close();
});

// Each view: what fills it the first time (null: its visit does), what
// loads it again (null: a visit, or for junk the scan), and what shows its
// results (null: nothing is loaded before the server stops).
const LOADS = [
  {id: 'scan', first: null, load: '#page-scan .scan-btn', kept: '#cat-cards .cat-card'},
  {id: 'junk', first: null, load: null, kept: '#jk-rows .row'},
  {id: 'smart', first: null, load: '#page-smart [data-act="hours"]', kept: '#sm-rules tr'},
  {id: 'apps', first: null, load: '#ap-refresh', kept: '#ap-rows tr [data-act="uninstall"]'},
  {id: 'priv', first: '#page-priv [data-act="scan"]', load: '#page-priv [data-act="scan"]', kept: '#pv-list .pv-card'},
  {id: 'dup', first: '#page-dup [data-act="scan"]', load: '#page-dup [data-act="scan"]', kept: '#dp-list .dp-card'},
  {id: 'large', first: '#page-large [data-act="scan"]', load: '#page-large [data-act="scan"]', kept: '#lf-rows .lf-path'},
  {id: 'lens', first: '#page-lens [data-act="run"]', load: '#page-lens [data-act="run"]', kept: '#ln-list .ln-row'},
  {id: 'startup', first: null, load: '#su-refresh', kept: '#su-rows .row'},
  {id: 'monitor', first: null, load: null, kept: '#mo-load:not(:empty)'},
  {id: 'maint', first: null, load: null, kept: null},
];

test('with the server stopped every view shows its error state and keeps earlier results', async () => {
  const gone = await startDashboard();
  const page = await openPage(browser, gone, {query: '?lang=en'});
  await settled(page);
  try {
    await smartScan(page);
    for (const v of LOADS) {
      if (!v.kept) continue;
      await page.click('#nav-' + v.id);
      if (v.first) await page.click(v.first);
      await page.waitForSelector(`#page-${v.id} ${v.kept}`, {timeout: 60000});
      await page.waitForFunction(() => [...TaskMgr.tasks.values()].every((t) => t.done), null, {timeout: 60000});
    }
    assert.equal(await page.isVisible('#foot-core.down'), false);
    gone.child.kill('SIGKILL');
    await new Promise((r) => gone.child.once('exit', r));
    for (const v of LOADS) {
      await page.click('#nav-' + v.id);
      if (v.load) await page.click(v.load);
      await page.waitForSelector(`#page-${v.id} .view-err`, {timeout: 30000});
      assert.match(await page.innerText(`#page-${v.id} .view-err`), /Retry/, v.id);
      if (v.kept) assert.ok(await page.isVisible(`#page-${v.id} ${v.kept}`), v.id + ' kept its results');
      else assert.ok((await page.innerText(`#page-${v.id} .page-body`)).trim().length > 0, v.id + ' is not blank');
      assert.equal(await page.isVisible('#foot-core.down'), true, v.id);
      await shot(page, 'flow-error-' + v.id);
    }
    assert.match(await page.textContent('#foot-core'), /Not responding/);
    await page.click('#nav-scan');
    await page.evaluate(() => loadSystem(true));
    await page.waitForSelector('#disk-ring.stale');
    assert.match(await page.textContent('#hero-sub'), /Scan failed/);
    assert.doesNotMatch(await page.innerText('#page-scan'), /No cleanable items found/);
    assert.deepEqual(page.errors.filter((e) => !/Failed to load resource|ERR_CONNECTION_REFUSED/.test(e)), []);
  } finally {
    await page.context().close();
    await gone.stop();
  }
});

test('smart clean: run now asks first (cancel moves nothing); a never-run schedule is due now; results in the page\'s words', async () => {
  const d = await startDashboard();
  const page = await openPage(browser, d, {query: '?lang=en'});
  try {
    await settled(page);
    const cache = path.join(d.home, 'Library', 'Caches', 'com.example.editor', 'Cache.db');
    await page.click('#nav-smart');
    await page.waitForFunction(() => VIEW_CTX.smart.state().status !== null);
    // Disabled, nothing stored: the interval a run would use is 24 hours.
    assert.equal(await page.inputValue('#sm-hours'), '24');
    await page.click('#sm-switch + span');
    await page.waitForFunction(() => VIEW_CTX.smart.state().status?.enabled === true);
    assert.match(await page.textContent('#sm-status'), /due now/);

    const posts = [];
    page.on('request', (r) => { if (r.method() === 'POST' && r.url().endsWith('/api/smartclean')) posts.push(r.postData()); });
    await page.click('#page-smart [data-act="run"]');
    await page.waitForSelector('#dlg:not([hidden])');
    const body = await page.innerText('#dlg-body');
    assert.match(body, /Moves \d+ items \([\d.]+ [KMG]?B\) into a quarantine folder in the Trash/);
    assert.match(body, /User Caches · \d+ items? · /);
    assert.ok(body.includes(path.join(d.home, '.Trash')));
    await page.click('#dlg-cancel');
    await page.waitForTimeout(300);
    assert.deepEqual(posts, []);
    assert.equal(fs.existsSync(cache), true);

    await page.click('#page-smart [data-act="run"]');
    await page.waitForSelector('#dlg:not([hidden])');
    await page.click('#dlg-confirm');
    await page.waitForFunction(() => TaskMgr.get('smart-run')?.done, null, {timeout: 90000});
    assert.equal(fs.existsSync(cache), false);
    await page.waitForFunction(() => VIEW_CTX.smart.state().status?.last_run > 0);
    const line = await page.textContent('#sm-status');
    assert.match(line, /moved \d+ items \([\d.]+ [KMG]?B\) to quarantine in the Trash/);
    assert.doesNotMatch(line, /[\u3400-\u9fff]/);
    assert.doesNotMatch(line, /MiB|GiB|KiB/);
    assert.equal((line.match(/[\d.]+ [KMGT]?B/g) || []).length, 1, line);
  } finally {
    await page.context().close();
    await d.stop();
  }
});

// Rectangles of the visible elements matching `sel` that lie in the window.
const boxes = (page, sel) => page.evaluate((s) => [...document.querySelectorAll(s)].map((el) => {
  const r = el.getBoundingClientRect();
  return {sel: s, left: r.left, right: r.right, top: r.top, bottom: r.bottom, w: r.width, h: r.height};
}).filter((r) => r.w > 0 && r.h > 0 && r.bottom > 0 && r.top < innerHeight), sel);
const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

for (const width of [1280, 800]) {
  test(`at ${width} px the task tray and the toast never cover an action bar or a primary button`, async () => {
    const page = await openPage(browser, dash, {query: '?lang=en', viewport: {width, height: 820}});
    await settled(page);
    await smartScan(page);
    await page.evaluate(() => {
      for (let i = 0; i < 3; i++) {
        const t = TaskMgr.begin('run' + i, {icon: '🔁', title: 'Running ' + i, sub: 'three stages', page: 'dup'});
        TaskMgr.tick(t, {stage: 'hash', path: '/Users/me/Downloads/archive-' + i + '.zip', scanned: 697, total: 10000});
      }
      for (let i = 0; i < 3; i++) {
        TaskMgr.finish(TaskMgr.begin('done' + i, {icon: '🧹', title: 'Cleanup', page: 'junk', sub: ''}), true,
          'Cleanup done', 'Moved 515 MB to quarantine in the Trash (recoverable) · 12 items');
      }
    });
    for (const v of ['junk', 'dup', 'priv', 'apps']) {
      await page.click('#nav-' + v);
      if (v === 'dup') await page.fill('#dp-dir', '~/Documents');
      await page.evaluate(() => toast('A message long enough to need more than one line in the toast, ' +
        'which must still leave every button of the page free', true));
      const covers = [...await boxes(page, '#tray .task'), ...await boxes(page, '#toast')];
      const targets = await boxes(page, `#page-${v} .actionbar, #page-${v} .btn.primary, #page-${v} .btn.danger`);
      assert.ok(targets.length > 0, v);
      for (const a of covers) for (const b of targets) assert.ok(!overlaps(a, b), `${v}: ${a.sel} covers ${b.sel}`);
      await shot(page, `flow-tray-${v}-${width}`);
    }
    // Finished cards fold to one line after a few seconds.
    await page.waitForFunction(() => [...TaskMgr.tasks.values()].filter((t) => t.done)
      .every((t) => t.el.classList.contains('collapsed')), null, {timeout: 10000});
    for (const b of await boxes(page, '#tray .task.collapsed')) assert.ok(b.h < 44, 'a folded card is one line');
    await page.context().close();
  });
}

test('a stopped duplicate scan ends the server\'s work; a second start shows the running one; totals where known', async () => {
  const d = await startDashboard();
  // Identical sparse files: hashing them in full takes long and no disk.
  const big = path.join(d.home, 'Big');
  fs.mkdirSync(big);
  for (let i = 0; i < 40; i++) {
    const f = path.join(big, `disk-${i}.img`);
    fs.closeSync(fs.openSync(f, 'w'));
    fs.truncateSync(f, 512 * 1024 * 1024);
  }
  const page = await openPage(browser, d, {query: '?lang=en'});
  const streams = [];
  page.on('request', (r) => { if (r.url().includes('/api/duplicates/stream')) streams.push(r.url()); });
  const stops = () => (d.output().match(/duplicates stopped/g) || []).length;
  try {
    await settled(page);
    await page.click('#nav-dup');
    await page.fill('#dp-dir', '~/Big');
    await page.click('#page-dup [data-act="scan"]');
    await page.waitForFunction(() => /(Fingerprinting|Hashing) [\d,]+ of 40 files/.test(
      TaskMgr.get('dup-scan')?.el.querySelector('.t-num').textContent), null, {timeout: 60000});
    // A second start starts nothing and points at the running card.
    await page.click('#page-dup [data-act="scan"]');
    assert.match(await page.textContent('#toast .toast-msg'), /already running/);
    assert.equal(await page.evaluate(() => TaskMgr.get('dup-scan').el.classList.contains('flash')), true);
    assert.equal(streams.length, 1);

    // Closing the running card asks; keeping it running changes nothing.
    await page.click('#tray .task .t-x');
    assert.match(await page.textContent('#dlg-title'), /Stop "Find duplicates"\?/);
    await page.click('#dlg-cancel');
    assert.equal(await page.evaluate(() => TaskMgr.running('dup-scan')), true);
    await page.click('#tray .task .t-stop');
    await page.waitForFunction(() => TaskMgr.get('dup-scan')?.stopped === true);
    assert.match(await page.textContent('#tray .task'), /Stopped/);
    const end = Date.now() + 30000;
    while (stops() < 1 && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
    assert.equal(stops(), 1, 'the server ended the search: ' + d.output());

    // Stopped from the close button's question as well.
    await page.click('#page-dup [data-act="scan"]');
    await page.waitForFunction(() => TaskMgr.running('dup-scan'));
    await page.click('#tray .task .t-x');
    await page.click('#dlg-confirm');
    await page.waitForFunction(() => TaskMgr.get('dup-scan')?.stopped === true);
    while (stops() < 2 && Date.now() < end + 30000) await new Promise((r) => setTimeout(r, 100));
    assert.equal(stops(), 2);
    assert.equal(streams.length, 2);
    assert.equal(await page.evaluate(() => VIEW_CTX.dup.state().groups.length), 0, 'a stopped scan shows no result');
  } finally {
    await page.context().close();
    await d.stop();
  }
});

test('duplicates at scale: select all keeps one per group, drawn or not; groups load as the list scrolls', async () => {
  // 300 groups of two identical sparse files each, told apart by their size.
  const dir = path.join(dash.home, 'Many');
  const groups = [];
  for (let i = 0; i < 300; i++) {
    const files = ['a', 'b'].map((s) => path.join(dir, `g${String(i).padStart(3, '0')}`, `${s}.bin`));
    for (const f of files) {
      fs.mkdirSync(path.dirname(f), {recursive: true});
      fs.closeSync(fs.openSync(f, 'w'));
      fs.truncateSync(f, 1024 * 1024 + i);
    }
    groups.push(files);
  }
  const page = await openPage(browser, dash, {query: '?lang=en'});
  try {
    await settled(page);
    await page.click('#nav-dup');
    await page.fill('#dp-dir', '~/Many');
    await page.click('#page-dup [data-act="scan"]');
    await page.waitForFunction(() => VIEW_CTX.dup.state().groups.length === 300, null, {timeout: 120000});
    const drawn = () => page.locator('#dp-list .dp-card').count();
    const first = await drawn();
    assert.ok(first < 300, `${first} groups drawn at first`);

    await page.click('#dp-all');
    const want = groups.reduce((s, _, i) => s + 1024 * 1024 + i, 0);
    assert.equal(await page.textContent('#dp-sel'),
      await page.evaluate((w) => tr('dp_selected', {n: 300, sz: fmt(w)}), want));
    assert.equal(await page.textContent('#dp-all'), 'Deselect all');
    // Scrolling draws the next groups, already ticked.
    for (let i = 0; i < 20 && (await drawn()) < 300; i++) {
      await page.evaluate(() => { const c = document.querySelector('#content'); c.scrollTop = c.scrollHeight; });
      await page.waitForTimeout(150);
    }
    assert.equal(await drawn(), 300);
    assert.equal(await page.locator('#dp-list input[type=checkbox]:not(:checked)').count(), 0);
    assert.equal(await page.locator('#dp-list input[type=checkbox]').count(), 300);

    await page.click('#dp-clean');
    await page.click('#dlg-confirm');
    await taskDone(page, 'dup-clean');
    const [keep, gone] = groups.reduce(([k, g], [a, b]) => [k + fs.existsSync(a), g + !fs.existsSync(b)], [0, 0]);
    assert.deepEqual({keep, gone}, {keep: 300, gone: 300});
  } finally {
    await page.context().close();
    fs.rmSync(dir, {recursive: true, force: true});
  }
});
