// The page for everyone: keyboard use, names and contrast (axe-core), one
// language at a time, and narrow windows; with screenshots of every view in
// both themes, both languages and both widths.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {launch, openPage, repo, settled, shot, startDashboard} from './fixture.mjs';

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

async function smartScan(page) {
  await page.click('#nav-scan');
  await page.click('#page-scan .scan-btn');
  await page.waitForFunction(() => !TaskMgr.running('smart-scan') && Array.isArray(junkItems),
    null, {timeout: 90000});
}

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
    const os = (await (await d.fetch('/api/system')).json()).platform;
    assert.equal(os, process.platform === 'darwin' ? 'macOS' : 'Linux');
    assert.equal(await page.textContent('#foot-version'), 'Tarvolk 1.2.0 · ' + os);
    await page.waitForTimeout(500);
    assert.equal(await page.isVisible('#foot-perm'), os === 'macOS');
    assert.equal(await page.isVisible('#dlg'), os === 'macOS', 'the guide only where there is a grant');
    assert.doesNotMatch(await page.innerText('#sidebar'), os === 'macOS' ? /Linux/ : /macOS|Full Disk Access/);
  } finally {
    await page.context().close();
    await d.stop();
  }
});

// Every view with something to show: the results of each analysis.
const VIEWS = ['scan', 'smart', 'junk', 'apps', 'priv', 'dup', 'large', 'lens', 'startup', 'monitor', 'maint'];
const FILL = {
  priv: '#page-priv [data-act="scan"]',
  dup: '#page-dup [data-act="scan"]',
  large: '#page-large [data-act="scan"]',
  lens: '#page-lens [data-act="run"]',
};
const AXE = fs.readFileSync(path.join(repo, 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');

// Serious and critical violations axe-core finds in the page as shown.
async function axeViolations(page) {
  // Evaluated through the browser's debugging protocol: the page's own
  // Content-Security-Policy does not apply to it.
  await page.evaluate(AXE);
  const res = await page.evaluate(() => axe.run(document, {resultTypes: ['violations']}));
  return res.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) => v.nodes.map((n) => `${v.id} ${n.target.join(' ')}: ${n.any[0]?.message || n.failureSummary}`));
}

// The visible text of the page (text nodes of shown elements), without what
// is marked as another language (the language switch names its language)
// and without paths, which are the user's data ("…/Default/History").
const visibleText = (page) => page.evaluate(() => {
  const out = [];
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    const el = n.parentElement;
    const t = n.textContent.trim();
    if (!t || !el || el.closest('[lang]:not(html)') || el.closest('script,style,.path')) continue;
    if (!el.checkVisibility({visibilityProperty: true, opacityProperty: true})) continue;
    out.push(t);
  }
  return out;
});

for (const theme of ['dark', 'light']) {
  for (const lang of ['en', 'zh']) {
    for (const width of [1280, 800]) {
      test(`every view, ${theme} ${lang} at ${width} px: no serious axe violation, one language, no sideways scroll`, async () => {
        const page = await openPage(browser, dash, {query: `?theme=${theme}&lang=${lang}`,
          viewport: {width, height: 820}});
        await settled(page);
        await smartScan(page);
        const english = await page.evaluate(() => {
          const out = new Set();
          for (const [k, v] of Object.entries(I18N.en)) {
            if (I18N.zh[k] !== v && !/[{}]/.test(v) && /[A-Za-z]{3}/.test(v)) out.add(v.trim());
          }
          return [...out];
        });
        const problems = [];
        for (const v of VIEWS) {
          await page.click('#nav-' + v);
          if (FILL[v]) await page.click(FILL[v]);
          if (v === 'monitor') {
            await page.waitForFunction(() => document.querySelector('#mo-line').getAttribute('points') !== '',
              null, {timeout: 15000});
          }
          await page.waitForFunction(() => [...TaskMgr.tasks.values()].every((t) => t.done), null, {timeout: 60000});
          await page.evaluate(() => {
            for (const t of [...TaskMgr.tasks.values()]) TaskMgr.remove(t);
            document.querySelector('#toast').classList.remove('show');
          });
          await page.waitForTimeout(400);
          await shot(page, `view-${v}-${theme}-${lang}-${width}`);
          // Nothing scrolls sideways: neither the window, nor the content, nor
          // a part of the view (a table in a scrolling box).
          const wide = await page.evaluate((id) => [document.documentElement, document.querySelector('#content'),
            ...document.querySelectorAll(`#page-${id} *`)].filter((el) => el.scrollWidth > el.clientWidth + 1 &&
            (el === document.documentElement || /auto|scroll/.test(getComputedStyle(el).overflowX)))
            .map((el) => el.id || el.className || el.tagName), v);
          if (wide.length) problems.push(`${v}: scrolls sideways: ${wide.join(', ')}`);
          for (const x of await axeViolations(page)) if (!problems.includes(x)) problems.push(x);
          const text = await visibleText(page);
          if (lang === 'en') {
            for (const t of text) if (/[\u3400-\u9fff\u3000-\u303f\uff00-\uffef]/.test(t)) problems.push(`${v}: CJK in "${t}"`);
            for (const t of text) {
              if (/(^|[^\d.,])1 (items|files|apps|categories|groups|entries|days|cores)\b/.test(t)) {
                problems.push(`${v}: plural in "${t}"`);
              }
            }
          } else {
            for (const t of text) if (english.includes(t)) problems.push(`${v}: untranslated "${t}"`);
          }
        }
        assert.deepEqual(problems, []);
        await page.context().close();
      });
    }
  }
}
