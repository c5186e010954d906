// Every view of the dashboard against the real server and a temporary home:
// the tasks a user does, hostile names shown literally, and screenshots of
// each view in both themes and languages into build/screenshots/.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {EVIL, launch, openPage, settled, shot, smartScan, startDashboard, toolCalls} from './fixture.mjs';

let browser;
let dash;
before(async () => {
  browser = await launch();
  dash = await startDashboard();
  addHostileFixtures(dash.home);
});
after(async () => {
  await browser?.close();
  await dash?.stop();
});

// A bundle, a launch agent label and a duplicate pair named like markup and
// like script, beside the hostile cache files the fixture already makes.
function addHostileFixtures(home) {
  const app = path.join(home, 'Applications', EVIL[1] + '.app', 'Contents');
  fs.mkdirSync(path.join(app, 'MacOS'), {recursive: true});
  fs.writeFileSync(path.join(app, 'Info.plist'), '<?xml version="1.0" encoding="UTF-8"?>\n' +
    '<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.evil.app</string>' +
    '<key>CFBundleName</key><string>evil</string><key>CFBundleExecutable</key><string>evil</string>' +
    '<key>CFBundleIconFile</key><string>AppIcon</string></dict></plist>\n');
  fs.mkdirSync(path.join(app, 'Resources'));
  fs.writeFileSync(path.join(app, 'Resources', 'AppIcon.icns'), 'icns');
  fs.writeFileSync(path.join(app, 'MacOS', 'evil'), Buffer.alloc(200_000, 1));
  const label = EVIL[0].replace(/[<>&]/g, (c) => ({'<': '&lt;', '>': '&gt;', '&': '&amp;'})[c]);
  fs.writeFileSync(path.join(home, 'Library', 'LaunchAgents', 'com.evil.agent.plist'),
    '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>Label</key>' +
    `<string>${label}</string><key>Program</key><string>/opt/evil/bin/agent</string></dict></plist>\n`);
  // Cache folders named like markup and script: junk rows name them.
  for (const [i, name] of EVIL.entries()) {
    const dir = path.join(home, 'Library', 'Caches', name);
    fs.mkdirSync(dir, {recursive: true});
    fs.writeFileSync(path.join(dir, 'data'), Buffer.alloc(1_100_000, i + 3));
  }
  const dup = Buffer.alloc(1_200_000, 9);
  fs.mkdirSync(path.join(home, 'Pictures'), {recursive: true});
  fs.writeFileSync(path.join(home, 'Pictures', EVIL[1] + '.jpg'), dup);
  fs.writeFileSync(path.join(home, 'Pictures', 'copy of it.jpg'), dup);
}

async function until(fn, what, ms = 20000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail('timed out waiting for ' + what);
}
const taskDone = (page, title) => page.waitForFunction((t) => [...document.querySelectorAll('.task.done')]
  .some((el) => el.textContent.includes(t)), title, {timeout: 60000});
const pwned = (page) => page.evaluate(() => window.__pwned);

test('a full smart scan shows the total and count that the server reports', async () => {
  const page = await openPage(browser, dash);
  await settled(page);
  await smartScan(page);
  const all = await (await dash.fetch('/api/junk')).json();
  const items = all.items || [];
  await page.waitForTimeout(900);  // the count-up
  const shown = await page.evaluate(() => ({
    total: document.querySelector('#hero-total').textContent, n: junkItems.length,
    badge: document.querySelector('#nav-junk .nav-badge').textContent,
    cards: document.querySelectorAll('#cat-cards .cat-card').length,
  }));
  assert.equal(shown.n, items.length);
  assert.equal(shown.total, await page.evaluate((t) => fmt(t), all.total));
  assert.match(shown.badge, new RegExp(String(items.length)));
  assert.equal(shown.cards, new Set(items.map((it) => it.category)).size);
  assert.equal(await pwned(page), undefined);
  await page.context().close();
});

test('a quarantine clean removes the rows, rescans and leaves the files in the quarantine', async () => {
  const page = await openPage(browser, dash);
  await settled(page);
  await smartScan(page);
  await page.click('#page-scan .cat-card[data-cat="user-logs"]');
  await page.waitForSelector('#jk-rows .row');
  const paths = await page.evaluate(() => VIEW_CTX.junk.state().rows.map((it) => it.path));
  assert.ok(paths.length > 0);
  await page.click('#jk-all');
  await page.click('#jk-clean');
  assert.match(await page.textContent('#dlg-body'), /Trash|废纸篓/);
  await page.click('#dlg-confirm');
  await taskDone(page, await page.evaluate(() => tr('cl_done')));
  for (const p of paths) assert.equal(fs.existsSync(p), false, p + ' still in place');
  const trash = path.join(dash.home, '.Trash');
  const quarantine = fs.readdirSync(trash).filter((n) => n.startsWith('tarvolk-'));
  assert.equal(quarantine.length, 1);
  const kept = fs.readdirSync(path.join(trash, quarantine[0]), {recursive: true}).map(String);
  for (const p of paths) assert.ok(kept.some((k) => k.endsWith(path.basename(p))), p + ' not quarantined');
  await page.waitForFunction(() => !TaskMgr.running('smart-scan'), null, {timeout: 90000});
  assert.equal(await page.evaluate(() => junkItems.some((it) => it.category === 'user-logs')), false);
  await page.context().close();
});

test('the Trash clean dialog says that emptying it is permanent, in either mode', async () => {
  const page = await openPage(browser, dash);
  await settled(page);
  await smartScan(page);
  await page.click('#page-scan .cat-card[data-cat="trash"]');
  await page.waitForSelector('#jk-rows .row');
  await page.click('#jk-all');
  for (const mode of ['quarantine', 'shred']) {
    await page.selectOption('#jk-mode', mode);
    await page.click('#jk-clean');
    await page.waitForSelector('#dlg:not([hidden])');
    const said = await page.innerText('#dlg');  // what the dialog shows, hidden lines left out
    assert.match(said, /permanently|for good|永久/, mode + ': ' + said);
    assert.doesNotMatch(said, /(?<!ir)recoverable|(?<!不)可恢复/, mode + ': ' + said);
    if (mode === 'quarantine') await shot(page, 'clean-trash-dialog');
    await page.click('#dlg-cancel');
  }
  assert.ok(fs.existsSync(path.join(dash.home, '.Trash', 'old-installer.dmg')));
  await page.context().close();
});

// Each file below `top` (itself when a file) with its bytes and time.
function treeOf(top) {
  const out = {};
  const walk = (p, rel) => {
    const st = fs.lstatSync(p);
    if (st.isDirectory()) {
      for (const n of fs.readdirSync(p).sort()) walk(path.join(p, n), rel + '/' + n);
    } else {
      out[rel] = fs.readFileSync(p).toString('base64') + ' ' + st.mtimeMs;
    }
  };
  walk(top, '');
  return out;
}

// Cleans every row of the user-caches category in the junk view; what each
// path held before.
async function cleanCaches(page) {
  await smartScan(page);
  await page.click('#page-scan .cat-card[data-cat="user-caches"]');
  await page.waitForSelector('#jk-rows .row');
  const paths = await page.evaluate(() => VIEW_CTX.junk.state().rows.map((it) => it.path));
  assert.ok(paths.length > 0);
  const before = Object.fromEntries(paths.map((p) => [p, treeOf(p)]));
  await page.click('#jk-all');
  await page.click('#jk-clean');
  await page.click('#dlg-confirm');
  await taskDone(page, await page.evaluate(() => tr('cl_done')));
  for (const p of paths) assert.equal(fs.existsSync(p), false, p + ' still in place');
  return before;
}

test('Undo on a clean\'s card and Recently cleaned put the files back as they were', async () => {
  const page = await openPage(browser, dash);
  await settled(page);
  let before = await cleanCaches(page);
  await page.waitForSelector('.task.done .t-act');
  await shot(page, 'undo-card-dark-zh');
  await page.click('.task.done .t-act');
  await taskDone(page, await page.evaluate(() => tr('rs_done')));
  for (const [p, tree] of Object.entries(before)) assert.deepEqual(treeOf(p), tree, p);
  await page.waitForFunction(() => !TaskMgr.running('smart-scan'), null, {timeout: 90000});
  await page.context().close();

  // An older run, restored from the smart-clean page's list.
  const light = await openPage(browser, dash, {query: '?theme=light&lang=en'});
  await settled(light);
  before = await cleanCaches(light);
  const paths = Object.keys(before);
  await light.waitForFunction(() => !TaskMgr.running('smart-scan'), null, {timeout: 90000});
  await light.click('#nav-smart');
  await light.waitForSelector('#sm-recent .sm-run');
  const runs = await (await dash.fetch('/api/quarantine')).json();
  const i = runs.runs.findIndex((r) => r.examples.some((e) => paths.includes(e)));
  assert.ok(i >= 0, 'the clean is listed');
  await light.evaluate(() => { for (const t of [...TaskMgr.tasks.values()]) TaskMgr.remove(t); });
  await shot(light, 'recently-cleaned-light-en');
  await light.click(`#sm-recent [data-act="restoreRun"][data-i="${i}"]`);
  await taskDone(light, await light.evaluate(() => tr('rs_done')));
  for (const [p, tree] of Object.entries(before)) assert.deepEqual(treeOf(p), tree, p);
  assert.equal(await pwned(light), undefined);
  await light.context().close();
});

test('uninstalling a running application asks it to quit, then removes it', async () => {
  const pgrep = path.join(dash.tools, 'pgrep');
  const exe = path.join(dash.home, 'Applications', 'Example Editor.app', 'Contents', 'MacOS', 'Example Editor');
  // Running until asked to quit: once the fake osascript has been called
  // for its process, the process is gone.
  const asked = path.join(dash.tools, 'osascript.log');
  fs.writeFileSync(pgrep, '#!/bin/sh\nfor a in "$@"; do printf \'%s\\n\' "$a"; done >> "$0.log"\n' +
    `grep -q 'ProcessIdentifier:4242' '${asked}' 2>/dev/null && exit 1\n` +
    `printf '4242 %s\\n' '${exe}'\nexit 0\n`);
  const page = await openPage(browser, dash);
  await settled(page);
  await page.click('#nav-apps');
  await page.waitForFunction(() => VIEW_CTX.apps.state().loaded);
  const i = await page.evaluate(() => VIEW_CTX.apps.state().list.findIndex((a) => a.name === 'Example Editor'));
  assert.ok(i >= 0);
  await page.click(`#ap-rows button[data-act="uninstall"][data-i="${i}"]`);
  await page.waitForSelector('#dlg:not([hidden])');
  assert.match(await page.textContent('#dlg-warn'), /running|正在运行/);
  await page.click('#dlg-confirm');
  await taskDone(page, await page.evaluate(() => tr('ap_done')));
  // The quit names the process and the bundle it must still be running from.
  const calls = toolCalls(dash, 'osascript');
  assert.ok(calls.some((a) => a.includes('ProcessIdentifier:4242')), 'quit request sent through osascript');
  assert.ok(calls.some((a) => a.includes('Example Editor.app')), 'the quit names the bundle');
  assert.equal(fs.existsSync(path.dirname(path.dirname(exe))), false);
  fs.writeFileSync(pgrep, '#!/bin/sh\nexit 1\n');
  await page.context().close();
});

test('a duplicate selection clean keeps one copy per group', async () => {
  const page = await openPage(browser, dash);
  await settled(page);
  await page.click('#nav-dup');
  await page.fill('#dp-min', '1');
  await page.click('#page-dup [data-act="scan"]');
  await page.waitForSelector('#dp-list .dp-card', {timeout: 60000});
  const groups = await page.evaluate(() => VIEW_CTX.dup.state().groups.map((g) => g.files));
  assert.ok(groups.length >= 2);
  for (const box of await page.$$('#dp-list input[type=checkbox]')) await box.check();
  await page.click('#dp-clean');
  await page.click('#dlg-confirm');
  await taskDone(page, await page.evaluate(() => tr('cl_done')));
  for (const files of groups) {
    assert.equal(fs.existsSync(files[0]), true, 'kept ' + files[0]);
    for (const f of files.slice(1)) assert.equal(fs.existsSync(f), false, 'removed ' + f);
  }
  await page.context().close();
});

test('the space lens ranks a folder and drills into a sub-folder', async () => {
  const page = await openPage(browser, dash);
  await settled(page);
  await page.click('#nav-lens');
  await page.click('#page-lens [data-act="run"]');
  await page.waitForSelector('#ln-list .ln-row', {timeout: 60000});
  const first = await page.evaluate(() => VIEW_CTX.lens.state().res.items.map((it) => it.path));
  assert.ok(first.some((p) => p.endsWith('/Movies')));
  const movies = first.findIndex((p) => p.endsWith('/Library'));
  await page.click(`#ln-list .ln-row[data-i="${movies}"]`);
  await page.waitForFunction(() => VIEW_CTX.lens.state().res.dir.endsWith('/Library'), null, {timeout: 60000});
  const inner = await page.evaluate(() => VIEW_CTX.lens.state().res.items.map((it) => it.path));
  assert.ok(inner.some((p) => p.endsWith('/Library/Caches')));
  await page.context().close();
});

test('the large-file stream shows progress lines and the result', async () => {
  const page = await openPage(browser, dash);
  await settled(page);
  await page.click('#nav-large');
  await page.fill('#lf-min', '100');
  const ticks = page.waitForFunction(() => [...document.querySelectorAll('.task .t-lines div')]
    .some((d) => d.textContent.startsWith('[')), null, {timeout: 60000});
  await page.click('#page-large [data-act="scan"]');
  await ticks;
  await page.waitForSelector('#lf-rows .mono', {timeout: 60000});
  assert.match(await page.textContent('#lf-rows'), /holiday\.mov/);
  await page.context().close();
});

test('a startup item can be disabled; hostile labels show literally', async () => {
  const page = await openPage(browser, dash);
  await settled(page);
  await page.click('#nav-startup');
  await page.waitForSelector('#su-rows .row');
  assert.ok((await page.textContent('#su-rows')).includes(EVIL[0]));
  const i = await page.evaluate(() => VIEW_CTX.startup.state().items.findIndex((it) => it.label === 'com.example.updater'));
  await page.click(`#su-rows button[data-act="toggle"][data-i="${i}"]`);
  await until(() => toolCalls(dash, 'launchctl').length > 0, 'launchctl to be called');
  assert.equal(await pwned(page), undefined);
  await page.context().close();
});

test('a maintenance task needing admin rights offers the manual command', async () => {
  const page = await openPage(browser, dash);
  await settled(page);
  await page.click('#nav-maint');
  await page.waitForSelector('#mt-cards .mt-card');
  const i = await page.evaluate(() => VIEW_CTX.maint.state().tasks.findIndex((t) => t.sudo));
  assert.ok(i >= 0);
  const card = `#mt-cards .mt-card[data-i="${i}"]`;
  // Run as the unprivileged user a person would be: root needs no prompt.
  await page.click(`${card} [data-act="run"]`);
  await page.waitForFunction((sel) => !document.querySelector(sel + ' [data-act="run"]').disabled, card,
    {timeout: 60000});
  const result = await page.textContent(`${card} .mt-result`);
  if (process.getuid?.() === 0) {
    assert.ok(result.length > 0);
  } else {
    assert.match(result, /Manual action needed|需要手动操作/);
    assert.equal(await page.isVisible(`${card} [data-act="copy"]`), true);
  }
  await page.context().close();
});

test('the monitor draws this machine\'s figures', async () => {
  const page = await openPage(browser, dash);
  await settled(page);
  await page.click('#nav-monitor');
  await page.waitForFunction(() => /\d+%/.test(document.querySelector('#mo-cpu').textContent), null,
    {timeout: 15000});
  const m = await (await dash.fetch('/api/monitor')).json();
  assert.ok(m.mem_total > 0);
  assert.match(await page.textContent('#mo-load'), new RegExp(`${m.cores}`));
  await page.waitForFunction(() => document.querySelector('#mo-line').getAttribute('points') !== '', null,
    {timeout: 10000});
  await page.context().close();
});

test('hostile names render literally in every view and dialog; the language switch re-renders', async () => {
  const page = await openPage(browser, dash);
  await settled(page);
  await smartScan(page);
  await page.click('#page-scan .cat-card[data-cat="user-caches"]');
  await page.waitForSelector('#jk-rows .row');
  const rows = await page.textContent('#jk-rows');
  for (const e of EVIL) assert.ok(rows.includes(e), 'junk row shows ' + e);
  await page.click('#nav-apps');
  await page.waitForFunction(() => VIEW_CTX.apps.state().loaded);
  assert.ok((await page.textContent('#ap-rows')).includes(EVIL[1]));
  const i = await page.evaluate((n) => VIEW_CTX.apps.state().list.findIndex((a) => a.path.includes(n)), EVIL[1]);
  await page.click(`#ap-rows button[data-act="uninstall"][data-i="${i}"]`);
  await page.waitForSelector('#dlg:not([hidden])');
  assert.ok((await page.textContent('#dlg-title')).includes('evil') ||
    (await page.textContent('#dlg-title')).includes(EVIL[1]));
  await page.click('#dlg-cancel');
  // A pair of its own: the duplicate clean before may have taken a copy.
  const pair = Buffer.alloc(1_200_000, 11);
  fs.writeFileSync(path.join(dash.home, 'Pictures', EVIL[1] + '.jpg'), pair);
  fs.writeFileSync(path.join(dash.home, 'Pictures', 'copy of it.jpg'), pair);
  await page.click('#nav-dup');
  await page.click('#page-dup [data-act="scan"]');
  await page.waitForSelector('#dp-list .dp-card', {timeout: 60000});
  assert.ok((await page.textContent('#dp-list')).includes(EVIL[1] + '.jpg'));
  const k = await page.evaluate((n) => {
    for (const [g, grp] of VIEW_CTX.dup.state().groups.entries()) {
      const f = grp.files.findIndex((p) => p.includes(n));
      if (f >= 0) return g + ':' + f;
    }
    return '';
  }, EVIL[1]);
  await page.click(`#dp-list button[data-act="del"][data-k="${k}"]`);
  assert.ok((await page.textContent('#dlg-body')).includes(EVIL[1]));
  await page.click('#dlg-cancel');
  assert.equal(await pwned(page), undefined);

  // The views that hold results follow a language switch.
  const before = await page.textContent('#page-dup .page-sub');
  await page.click('#lang-btn');
  const after = await page.textContent('#page-dup .page-sub');
  assert.notEqual(after, before);
  await page.click('#nav-junk');
  assert.match(await page.textContent('#jk-sel'), LANGS_RE[await page.evaluate(() => LANG)]);
  assert.deepEqual(page.errors.filter((e) => !/favicon/.test(e)), []);
  await page.context().close();
});
const LANGS_RE = {en: /selected/, zh: /已选/};
