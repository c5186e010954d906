// The page for everyone: keyboard use, and the system named as it is (the
// views' names, contrast, languages and widths: every-view.test.mjs).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {after, before, test} from 'node:test';
import {launch, openPage, settled, smartScan, startDashboard} from './fixture.mjs';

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

// What has the focus: its selector-ish name.
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return el ? el.className + '|' + (el.dataset.cat || el.id || '') : '';
});

test('keyboard: Tab reaches every chip, Escape cancels a dialog, Enter in a destructive one does not confirm', async () => {
  const page = await openPage(browser, dash, {query: '?lang=en'});
  await settled(page);
  await smartScan(page);
  await page.click('#nav-junk');
  await page.waitForSelector('#jk-rows .row');
  const chips = await page.evaluate(() => [...document.querySelectorAll('#jk-chips .chip')].map((c) => c.dataset.cat));
  assert.ok(chips.length >= 3);
  await page.focus('#page-junk .back');
  const seen = new Set();
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press('Tab');
    seen.add(await focused(page));
  }
  for (const c of chips) {
    assert.ok(seen.has('chip-main|' + c), 'Tab reaches the chip of ' + c);
    assert.ok(seen.has('chip-q|' + c), 'Tab reaches the quick clean of ' + c);
  }
  // A chip chosen with the keyboard shows its category.
  const other = chips.find((c) => c !== (chips[0]));
  await page.focus(`#jk-chips .chip-main[data-cat="${other}"]`);
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => VIEW_CTX.junk.state().cat), other);
  // The focus shows.
  const ring = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  assert.equal(ring, 'solid');

  const posts = [];
  page.on('request', (r) => { if (r.method() === 'POST' && r.url().endsWith('/api/clean')) posts.push(r.url()); });
  await page.click('#jk-all');
  await page.click('#jk-clean');
  await page.waitForSelector('#dlg:not([hidden])');
  assert.equal(await focused(page), 'btn ghost|dlg-cancel');
  await page.keyboard.press('Enter');
  assert.equal(await page.isVisible('#dlg'), false, 'Enter on the focused Cancel closes');
  await page.click('#jk-clean');
  // Tab stays inside the dialog.
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press('Tab');
    assert.ok(await page.evaluate(() => !!document.activeElement.closest('.dlg-box')), 'focus stays in the dialog');
  }
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#dlg'), false, 'Escape cancels');
  assert.equal(await focused(page), 'btn primary|jk-clean', 'the focus returns');
  assert.deepEqual(posts, []);
  // A dialog without Cancel (the first notice) stays until answered.
  await page.evaluate(() => showEula(true));
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#dlg'), true);
  await page.context().close();
});

test('the footer names the system the server runs on; the Full Disk Access line and guide only on macOS', async () => {
  const d = await startDashboard({fda: false});
  const page = await openPage(browser, d, {query: '?lang=en', storage: {}});
  try {
    await settled(page);
    await page.click('#dlg-confirm');  // the first notice
    const sys = await (await d.fetch('/api/system')).json();
    const os = sys.platform;
    assert.equal(os, process.platform === 'darwin' ? 'macOS' : 'Linux');
    // With its name and version as the system gives them ("Debian GNU/Linux 12 (bookworm)").
    const release = os === 'Linux' ? /^PRETTY_NAME="?([^"\n]*)"?$/m.exec(fs.readFileSync('/etc/os-release', 'utf8'))?.[1] : null;
    assert.equal(sys.release, release || sys.release);
    assert.ok(sys.release.startsWith(os === 'macOS' ? 'macOS' : '') && sys.release.length > 0);
    assert.equal(await page.textContent('#foot-version'), 'Tarvolk 1.2.0 · ' + sys.release);
    await page.waitForTimeout(500);
    assert.equal(await page.isVisible('#foot-perm'), os === 'macOS');
    assert.equal(await page.isVisible('#dlg'), os === 'macOS', 'the guide only where there is a grant');
    assert.doesNotMatch(await page.innerText('#sidebar'), os === 'macOS' ? /Linux/ : /macOS|Full Disk Access/);
  } finally {
    await page.context().close();
    await d.stop();
  }
});
