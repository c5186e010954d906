// Screenshots of the shell's states in both themes and both languages, into
// build/screenshots/ (kept as artefacts, not committed), for a person to look
// at. Each state is also checked for what would make it look broken: no
// page errors and nothing overflowing the window.
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';
import {PNG_1PX, launch, needs, openPage, settled, shot, startDashboard} from './fixture.mjs';

let browser;
let dash;
before(async () => {
  browser = await launch();
  dash = await startDashboard({env: {TARVOLK_DONATE_URL: 'https://donate.invalid/tarvolk'}});
  dash.cloud.ads = {donate_qrs: [{label: 'WeChat Pay', img: PNG_1PX}, {label: 'Alipay', img: PNG_1PX}]};
});
after(async () => {
  await browser?.close();
  await dash?.stop();
});

const STATES = {
  async scan(page) {
    await page.waitForTimeout(1300);  // the disk ring's sweep
  },
  async eula(page) {
    await page.evaluate(() => showEula(true));
  },
  async perm(page) {
    await page.evaluate(() => openPermGuide());
  },
  async update(page) {
    await page.evaluate(() => openUpdate({has_update: true, version: '1.3.0',
      notes: 'Faster duplicate finder\nClearer clean summary', url: 'https://example.invalid/dl'}));
  },
  async donate(page) {
    await page.click('#donate-btn');
  },
  async about(page) {
    await page.click('[data-act="about"]');
  },
  async uninstall(page) {
    await page.click('[data-act="uninstall-self"]');
  },
  async tray(page) {
    await page.evaluate(() => {
      const scan = TaskMgr.begin('s', {icon: '🧹', title: tr('nav_scan'), page: 'scan', sub: 'user-caches'});
      TaskMgr.initSegs(scan, 14);
      for (let i = 0; i < 9; i++) TaskMgr.segState(scan, i, i === 4 ? 'bad' : 'on');
      TaskMgr.setGauge(scan, 9 / 14, '9/14');
      TaskMgr.setNum(scan, '9/14 · 1.2 GB');
      const dup = TaskMgr.begin('d', {icon: '🔁', title: tr('nav_dup'), page: 'dup', sub: '~'});
      TaskMgr.tick(dup, {stage: 'fingerprint', path: '/Users/me/Documents/report-final.pdf', scanned: 1200});
      TaskMgr.tick(dup, {stage: 'hash', path: '/Users/me/Downloads/very/deep/folder/with/a/long/name/archive.zip', scanned: 1315});
      const clean = TaskMgr.begin('c', {icon: '🧹', title: tr('nav_junk'), page: 'junk', sub: ''});
      TaskMgr.setSteps(clean, [tr('step_safety'), tr('step_quarantine'), tr('step_count')]);
      const ok = TaskMgr.begin('ok', {icon: '📁', title: tr('nav_large'), page: 'large', sub: ''});
      TaskMgr.finish(ok, true, tr('task_done'), '3 · 1.2 GB');
      const bad = TaskMgr.begin('bad', {icon: '🔭', title: tr('nav_lens'), page: 'lens', sub: ''});
      TaskMgr.finish(bad, false, tr('task_conn_lost'), '');
      load(true);
      toast(tr('toast_copied'), false, 'sudo rm \'/Library/LaunchAgents/x.plist\'');
    });
    await page.waitForTimeout(1200);
  },
  async collapsed(page) {
    await page.click('#nav-apps');
    await page.click('#side-btn');
    await page.evaluate(() => setBadge('junk', '12'));
    await page.waitForTimeout(400);
    await page.evaluate(() => toast('Reveal failed: path not found', true));
  },
};

for (const theme of ['dark', 'light']) {
  for (const lang of ['zh', 'en']) {
    test(`shell states, ${theme} theme, ${lang}`, async (t) => {
      if (!(await needs(t, dash, '/api/prefs', '/api/system', '/api/ads'))) return;
      for (const [name, act] of Object.entries(STATES)) {
        const page = await openPage(browser, dash, {query: `?theme=${theme}&lang=${lang}`,
          storage: {eula: true, 'sc-sidebar-min': '0'}, answers: ['/api/ads']});
        await settled(page);
        await act(page);
        await page.waitForTimeout(250);
        await shot(page, `shell-${name}-${theme}-${lang}`);
        const overflow = await page.evaluate(() => {
          const out = [];
          for (const el of document.querySelectorAll('#sidebar, .dlg-box, #tray, #toast')) {
            const r = el.getBoundingClientRect();
            if (r.width && (r.right > innerWidth + 1 || r.bottom > innerHeight + 1)) out.push(el.id || el.className);
          }
          return out;
        });
        assert.deepEqual(overflow, [], name);
        assert.deepEqual(page.errors, [], name);
        await page.context().close();
      }
    });
  }
}
