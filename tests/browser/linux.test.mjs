// The dashboard serving a Linux desktop's home with the Linux layout: every
// view in both themes and languages with screenshots, no text of the Mac on
// screen, the Linux categories only, and the Linux ways of the desktop (the
// file manager shows an item; no administrator prompt is offered).
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';
import {VIEWS, launch, openPage, settled, shot, showView, smartScan, startDashboard, toolCalls, visibleText} from './fixture.mjs';

let browser;
let dash;
before(async () => {
  browser = await launch();
  dash = await startDashboard({layout: 'linux'});
});
after(async () => {
  await browser?.close();
  await dash?.stop();
});

// Words that only the Mac's texts use: its file manager, its folders, its
// services and its prompts, in both languages.
const MAC_WORDS = /\bFinder\b|访达|macOS|\bMac\b|launchd|~\/Library|\/Library\b|\.app\b|Spotlight|Full Disk|完全磁盘|废纸篓|password dialog|密码对话框|osascript|Launch Services|Homebrew/;

for (const theme of ['dark', 'light']) {
  for (const lang of ['en', 'zh']) {
    test(`Linux layout, ${theme} ${lang}: every view shows the Linux texts only`, async () => {
      const page = await openPage(browser, dash, {query: `?theme=${theme}&lang=${lang}`});
      await settled(page);
      assert.equal(await page.evaluate(() => _layout), 'Linux');
      await smartScan(page);
      // Only the categories a Linux desktop has were scanned.
      const cats = await page.evaluate(() => [...new Set(junkItems.map((i) => i.category))]);
      for (const c of ['ios-backups', 'mail-junk', 'photos-junk', 'saved-state']) assert.ok(!cats.includes(c), c);
      assert.ok(cats.includes('user-caches') && cats.includes('trash'), cats.join());
      const problems = [];
      for (const v of VIEWS) {
        await showView(page, v);
        await shot(page, `linux-${v}-${theme}-${lang}`);
        for (const t of await visibleText(page)) if (MAC_WORDS.test(t)) problems.push(`${v}: "${t}"`);
        const titles = await page.evaluate(() => [...document.querySelectorAll('[title],[aria-label]')]
          .filter((el) => el.checkVisibility() && !el.closest('.path'))
          .map((el) => el.getAttribute('title') || el.getAttribute('aria-label')));
        for (const t of titles) if (MAC_WORDS.test(t) && !t.includes('/')) problems.push(`${v} (title): "${t}"`);
      }
      assert.deepEqual(problems, []);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      await page.context().close();
    });
  }
}

test('Linux layout: maintenance offers no administrator prompt; the file manager shows an item', async () => {
  const page = await openPage(browser, dash, {query: '?lang=en'});
  await settled(page);
  await page.click('#nav-maint');
  await page.waitForSelector('#mt-cards .mt-card');
  const sudoCards = await page.locator('.mt-card:has(.badge.review)').count();
  assert.ok(sudoCards > 0, 'the tasks that need rights are marked');
  assert.equal(await page.locator('#mt-cards [data-act="auth"]').count(), 0);
  assert.equal(await page.locator('#foot-uninstall').isVisible(), false);
  // A task that needs rights runs as it is when the server has them (as
  // root), and otherwise gives its command; it never asks for a password.
  const card = page.locator('.mt-card:has(.badge.review)').first();
  assert.equal(await card.locator('.mt-name').textContent(), 'vacuum-system-journal');
  await card.locator('[data-act="run"]').click();
  if (process.getuid?.() === 0) {
    await card.locator('.mt-result:not([hidden]) .badge.safe').waitFor();
    assert.deepEqual(toolCalls(dash, 'journalctl'), ['--vacuum-time=2weeks']);
  } else {
    await card.locator('.mt-result:not([hidden]) [data-act="copy"]').waitFor();
    assert.deepEqual(toolCalls(dash, 'journalctl'), []);
  }
  assert.deepEqual(toolCalls(dash, 'osascript'), []);
  assert.deepEqual(toolCalls(dash, 'pkexec'), []);
  assert.deepEqual(toolCalls(dash, 'sudo'), []);

  await smartScan(page);
  await page.click('#nav-junk');
  await page.locator('#page-junk [data-act="reveal"]').first().click();
  let calls = [];
  for (let i = 0; i < 50 && !calls.includes('org.freedesktop.FileManager1.ShowItems'); i++) {
    await page.waitForTimeout(100);
    calls = toolCalls(dash, 'gdbus');
  }
  assert.ok(calls.includes('org.freedesktop.FileManager1.ShowItems'), calls.join(' '));
  assert.ok(calls.some((a) => /^\['file:\/\/\/[^']+'\]$/.test(a)), calls.join(' '));
  assert.deepEqual(toolCalls(dash, 'xdg-open'), []);
  await page.context().close();
});
