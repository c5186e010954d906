// The dashboard shell in headless Chromium against the real server.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';
import {EVIL, PNG_1PX, getPrefs, launch, needs, openPage, postPrefs, settled, startDashboard,
  toolCalls} from './fixture.mjs';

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

const visible = (page, sel) => page.isVisible(sel);
const text = (page, sel) => page.textContent(sel);
const storage = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
async function until(fn, what) {
  for (let i = 0; i < 100; i++) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail('timed out waiting for ' + what);
}

// Full Disk Access is a macOS grant: the server's system answer says macOS.
async function asMac(context) {
  await context.route('**/api/system', async (route) => {
    const r = await route.fetch();
    route.fulfill({response: r, json: {...(await r.json()), platform: 'macOS'}});
  });
}

describe('first run without Full Disk Access', () => {
  let d;
  before(async () => { d = await startDashboard({fda: false}); });
  after(async () => { await d?.stop(); });

  test('the notice comes first, without cancel; the guide follows its acceptance', async (t) => {
    if (!(await needs(t, d, '/api/prefs', '/api/system', '/api/ads', '/api/update-check'))) return;
    d.cloud.requests.length = 0;
    const page = await openPage(browser, d, {storage: {}, setup: asMac});
    await settled(page);
    assert.equal(await text(page, '#foot-perm .fp-text'), '未授予完全磁盘访问权限');
    assert.equal(await text(page, '#dlg-title'), '声明与协议');
    assert.equal(await visible(page, '#dlg-cancel'), false);
    assert.equal(await text(page, '#dlg-confirm'), '同意并继续');
    assert.ok(!d.cloud.requests.some((u) => u.startsWith('/latest')), 'no update check on first run');

    await page.click('#dlg-confirm');
    assert.equal(await storage(page, 'sc-eula'), '1');
    assert.equal(await text(page, '#dlg-title'), '一次性授权 · 数据访问与应用卸载');
    assert.equal(await visible(page, '#dlg-safety'), false);
    await page.click('#dlg-cancel');
    assert.equal(await visible(page, '#dlg'), false);

    // A later load: the update check runs, its failure stores nothing, and
    // the guide opens by itself.
    const checked = page.waitForResponse((r) => r.url().endsWith('/api/update-check'));
    await page.reload();
    const answer = await checked;
    assert.equal(answer.headers()['x-update-check'], 'failed');
    assert.ok(d.cloud.requests.some((u) => u.startsWith('/latest')));
    await page.waitForSelector('#dlg:not([hidden])');
    assert.equal(await text(page, '#dlg-title'), '一次性授权 · 数据访问与应用卸载');
    assert.equal(await storage(page, 'sc-update-at'), null);

    // Confirm opens the Full Disk Access pane through the server.
    await page.click('#dlg-confirm');
    assert.equal(await visible(page, '#dlg'), false);
    await until(() => [...toolCalls(d, 'open'), ...toolCalls(d, 'xdg-open')]
      .some((a) => a.endsWith('Privacy_AllFiles')), 'the settings pane to be opened');
    await page.context().close();
  });
});

test('theme and language switches apply, are stored and reach the preferences', async (t) => {
  if (!(await needs(t, dash, '/api/prefs', '/api/system', '/api/ads'))) return;
  const page = await openPage(browser, dash);
  await settled(page);
  const start = await page.evaluate(() => document.documentElement.dataset.theme);
  const other = start === 'dark' ? 'light' : 'dark';
  await page.click('#theme-btn');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), other);
  assert.equal(await storage(page, 'sc-theme'), other);
  await until(async () => (await getPrefs(dash)).theme === other, 'the theme in the preferences');

  await page.click('#lang-btn');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  assert.equal(await text(page, '#nav-scan .nav-label'), 'Smart Scan');
  assert.equal(await text(page, '#lang-btn .fb-label'), '中文');
  assert.equal(await text(page, '#page-scan .page-title'), '✨Smart Scan');
  await until(async () => (await getPrefs(dash)).lang === 'en', 'the language in the preferences');

  await page.reload();
  await settled(page);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), other);
  assert.equal(await text(page, '#nav-apps .nav-label'), 'Apps');

  await page.click('#lang-btn');
  assert.equal(await text(page, '#nav-apps .nav-label'), '应用');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
  await page.context().close();
});

test('theme and lang URL parameters beat the preferences for one load, stored nowhere', async (t) => {
  if (!(await needs(t, dash, '/api/prefs', '/api/system', '/api/ads'))) return;
  await postPrefs(dash, {theme: 'dark', lang: 'zh'});
  const page = await openPage(browser, dash, {query: '?theme=light&lang=en'});
  await settled(page);
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  assert.equal(await text(page, '#nav-junk .nav-label'), 'Clean Junk');
  assert.equal(await storage(page, 'sc-theme'), null);
  assert.equal(await storage(page, 'sc-lang'), null);
  const prefs = await getPrefs(dash);
  assert.equal(prefs.theme, 'dark');
  assert.equal(prefs.lang, 'zh');
  await page.context().close();

  // Without parameters the preferences decide, and a theme kept in this
  // browser's storage is what the preferences get.
  await postPrefs(dash, {theme: 'light'});
  const fresh = await openPage(browser, dash);
  await settled(fresh);
  await until(() => fresh.evaluate(() => document.documentElement.dataset.theme === 'light'),
    'the theme of the preferences');
  await fresh.context().close();
  const stored = await openPage(browser, dash, {storage: {eula: true, 'sc-theme': 'dark'}});
  await settled(stored);
  await until(async () => (await getPrefs(dash)).theme === 'dark', 'the stored theme posted');
  await stored.waitForTimeout(300);
  assert.equal(await stored.evaluate(() => document.documentElement.dataset.theme), 'dark');
  await stored.context().close();
});

test('navigation keeps a back history; back buttons show only with history', async () => {
  const page = await openPage(browser, dash);
  const shown = () => page.evaluate(() => document.querySelector('section.page:not([hidden])').id);
  assert.equal(await shown(), 'page-scan');
  assert.equal(await visible(page, '#page-scan .back'), false);
  await page.click('#nav-apps');
  await page.click('#nav-junk');
  assert.equal(await shown(), 'page-junk');
  assert.equal(await page.getAttribute('#nav-junk', 'class'), 'nav-item active');
  await page.click('#page-junk .back');
  assert.equal(await shown(), 'page-apps');
  await page.click('#page-apps .back');
  assert.equal(await shown(), 'page-scan');
  assert.equal(await visible(page, '#page-scan .back'), false);
  assert.equal(await page.evaluate(() => document.querySelectorAll('section.page').length), 11);
  for (const id of ['scan', 'smart', 'junk', 'apps', 'priv', 'dup', 'large', 'lens', 'startup',
    'monitor', 'maint']) {
    assert.ok(await page.$(`#page-${id} .page-head .page-title`), id);
    assert.ok(await page.$(`#nav-${id}`), id);
  }
  await page.context().close();
});

test('a task card: begin, refused second start, ticks, steps, finish, removal', async () => {
  const page = await openPage(browser, dash, {query: '?lang=en'});
  await page.evaluate(() => {
    window.t1 = TaskMgr.begin('demo', {icon: '🔁', title: 'Demo scan', page: 'large', sub: 'first'});
    window.again = TaskMgr.begin('demo', {title: 'Demo scan'});
    TaskMgr.initSegs(t1, 3);
    TaskMgr.segState(t1, 1, 'on');
    TaskMgr.segState(t1, 2, 'bad');
    TaskMgr.tick(t1, {stage: 'hash', path: '/a', scanned: 1});
    TaskMgr.tick(t1, {stage: 'odd-stage', path: '/b', scanned: 2});
    TaskMgr.tick(t1, {stage: 'walk', path: '/c', scanned: 12345});
    TaskMgr.setSteps(t1, ['Submit', 'Check', 'Move', 'Count']);
  });
  assert.equal(await page.evaluate(() => window.again), undefined);
  assert.equal(await text(page, '#toast .toast-msg'), '"Demo scan" is already running in background');
  assert.equal(await page.locator('#tray .task').count(), 1);
  const card = page.locator('#tray .task').first();
  assert.equal(await card.locator('.t-num').textContent(), 'Scanned 12,345 files');
  assert.deepEqual(await card.locator('.t-lines div').allTextContents(),
    ['[odd-stage] /b', '[scan] /c']);
  assert.deepEqual(await card.locator('.seg').evaluateAll((s) => s.map((x) => x.className)),
    ['seg', 'seg on', 'seg bad']);
  await page.waitForTimeout(3200);  // steps advance every 850 ms, never to the last
  assert.equal(await card.locator('.t-steps').textContent(), 'Move · 3/4');
  assert.match(await card.locator('.t-time').textContent(), /^00:0[3-6]$/);

  await page.evaluate(() => {
    TaskMgr.finish(t1, true, 'Scan complete', '3 items');
    TaskMgr.finish(t1, false, 'late', 'ignored');
  });
  assert.equal(await card.locator('.t-glabel').textContent(), '✓');
  assert.equal(await card.locator('.t-num').textContent(), 'Scan complete · 3 items');
  assert.equal(await card.locator('.t-link').isVisible(), true);
  await card.locator('.t-link').click();
  assert.equal(await page.evaluate(() => document.querySelector('.nav-item.active').dataset.page),
    'large');
  // The result stays on the card, folded to one line, until dismissed.
  assert.equal(await card.locator('.t-title').textContent(), 'Demo scan · Scan complete · 3 items');
  await card.locator('.t-title').click();
  assert.equal(await card.locator('.t-num').isVisible(), true);
  await card.locator('.t-x').click();
  await until(async () => (await page.locator('#tray .task').count()) === 0, 'the card to go');

  // Closed while running: the work's later finish shows nothing (a task
  // that cannot be stopped keeps its key until then, hidden).
  await page.evaluate(() => { window.t2 = TaskMgr.begin('bg', {title: 'Background', sub: ''}); });
  await page.click('#tray .task .t-x');
  await until(async () => (await page.locator('#tray .task:not([hidden])').count()) === 0, 'the closed card');
  assert.equal(await page.evaluate(() => TaskMgr.running('bg')), true);
  await page.evaluate(() => TaskMgr.finish(t2, true, 'Done', ''));
  assert.equal(await page.locator('#tray .task:not([hidden])').count(), 0);
  await until(async () => (await page.locator('#tray .task').count()) === 0, 'the hidden card to go');
  assert.equal(await page.evaluate(() => TaskMgr.running('bg')), false);

  // A finished card with the same key is replaced by a new start.
  await page.evaluate(() => {
    const a = TaskMgr.begin('k', {title: 'A', sub: ''});
    TaskMgr.finish(a, false, 'Failed', 'why');
    window.b = TaskMgr.begin('k', {title: 'B', sub: ''});
  });
  assert.ok(await page.evaluate(() => !!window.b));
  await until(async () => (await page.locator('#tray .task').count()) === 1, 'one card for key k');
  await page.context().close();
});

test('streamScan runs an event stream as a task and resolves with its result', async (t) => {
  if (!(await needs(t, dash, '/api/large-files/stream'))) return;
  const page = await openPage(browser, dash, {query: '?lang=en'});
  const data = await page.evaluate(() => streamScan('lf-scan', q('/api/large-files/stream',
    {min_mb: 100, days: 0}), {title: 'Scan large files', sub: '', page: 'large',
    doneText: (d) => (d.items || []).length + ' large/old files'}));
  assert.ok(data.items.some((i) => i.path.endsWith('/Movies/holiday.mov')));
  const card = page.locator('#tray .task').first();
  assert.equal(await card.locator('.t-num').textContent(), 'Done · 1 large/old files');
  const lost = await page.evaluate(() => streamScan('gone', '/api/no-such-stream', {sub: ''})
    .then(() => 'resolved', (e) => e.message));
  assert.equal(lost, 'Scan connection lost');
  await page.context().close();
});

test('donation dialog: https and data images shown, other addresses dropped', async (t) => {
  if (!(await needs(t, dash, '/api/prefs', '/api/system', '/api/ads'))) return;
  dash.cloud.ads = {donate_qrs: [
    {label: 'WeChat Pay', img: PNG_1PX},
    {label: 'Card', img: 'https://donate.invalid/qr.png'},
    {label: 'Script', img: 'javascript:window.__pwned=1'},
    {label: 'Plain', img: 'http://donate.invalid/qr.png'},
    {label: 'SVG', img: 'data:image/svg+xml,<svg/>'},
    {label: 'No image'},
  ]};
  const page = await openPage(browser, dash, {query: '?lang=en', answers: ['/api/ads']});
  await page.click('#donate-btn');
  assert.equal(await text(page, '#dlg-title'), '☕️ Support');
  assert.deepEqual(await page.locator('#dlg-body figcaption').allTextContents(),
    ['WeChat Pay', 'Card']);
  await until(() => page.evaluate(() => document.querySelector('#dlg-body img').naturalWidth === 1),
    'the data image to load');
  assert.equal(await visible(page, '#dlg-confirm'), false);
  assert.equal(await text(page, '#dlg-cancel'), 'Close');
  await page.click('#dlg-cancel');

  dash.cloud.ads = {};
  const ads = page.waitForResponse((r) => r.url().endsWith('/api/ads'));
  await page.reload();
  await ads;
  await page.click('#donate-btn');
  assert.equal(await page.locator('#dlg-body img').count(), 0);
  assert.equal(await text(page, '#dlg-body .dn-soon'), 'Donation options coming soon');
  assert.equal(await visible(page, '#dlg-confirm'), false);
  await page.context().close();
});

test('fmt, fmtMem and fmtCap at their edges', async () => {
  const page = await openPage(browser, dash);
  const rows = [
    ['fmt', 0, '0 B'], ['fmt', 999, '999 B'], ['fmt', 1000, '1.0 KB'], ['fmt', 1_500_000, '1.5 MB'],
    ['fmt', 999_999, '1000.0 KB'], ['fmt', 2.5e12, '2.5 TB'], ['fmt', 3e15, '3000.0 TB'],
    ['fmt', undefined, '0 B'],
    ['fmtMem', 1023, '1023 B'], ['fmtMem', 1024, '1.0 KB'], ['fmtMem', 1048576, '1.0 MB'],
    ['fmtMem', 1.5 * 2 ** 30, '1.5 GB'],
    ['fmtCap', 999_999, '1000.0 KB'], ['fmtCap', 1_000_000, '1 MB'], ['fmtCap', 1_499_999, '1 MB'],
    ['fmtCap', 250e9, '250.00 GB'], ['fmtCap', 1e12, '1.00 TB'], ['fmtCap', 999, '999 B'],
  ];
  const got = await page.evaluate((r) => r.map(([f, n]) => window[f](n)), rows);
  assert.deepEqual(got, rows.map((r) => r[2]));
  await page.context().close();
});

test('tr: current language, then Chinese, then the key; placeholders filled once', async () => {
  const page = await openPage(browser, dash, {query: '?lang=en'});
  const got = await page.evaluate(() => {
    I18N.zh.only_zh = '仅中文';
    I18N.zh.n_items = '{n} 项';
    I18N.en.n_items = '{n} items';
    I18N.en.two = '{a} and {b}';
    return [tr('only_zh'), tr('no_such_key'), tr('n_items', {n: 3}), tr('n_items'),
      tr('two', {a: '{b}', b: 'x'}), tr('n_items', {n: '<b>'}), String(trh('n_items', {n: '<b>'}))];
  });
  assert.deepEqual(got, ['仅中文', 'no_such_key', '3 items', '{n} items', '{b} and x',
    '<b> items', '&lt;b&gt; items']);
  await page.context().close();
});

test('names shaped like markup or script show literally in toast, dialog and tray', async (t) => {
  if (!(await needs(t, dash, '/api/prefs', '/api/system', '/api/ads'))) return;
  dash.cloud.ads = {donate_qrs: EVIL.map((label) => ({label, img: PNG_1PX}))};
  const page = await openPage(browser, dash, {query: '?lang=en', answers: ['/api/ads']});
  for (const name of EVIL) {
    const shown = await page.evaluate((n) => {
      toast(n);
      const out = {toast: document.querySelector('#toast .toast-msg').textContent};
      openDialog({mode: 'about', title: n, warn: n,
        body: h`<p class="x" title="${n}">${n}</p><p class='y' title='${n}'>${[n, raw('!')]}</p>`});
      out.title = document.querySelector('#dlg-title').textContent;
      out.body = document.querySelector('#dlg-body .x').textContent;
      out.attr = document.querySelector('#dlg-body .x').title;
      out.single = document.querySelector('#dlg-body .y').title;
      out.list = document.querySelector('#dlg-body .y').textContent;
      out.warn = document.querySelector('#dlg-warn').textContent;
      out.plain = (openDialog({mode: 'about', body: n}),
        document.querySelector('#dlg-body').textContent);
      closeDlg();
      const t = TaskMgr.begin(n, {title: n, sub: n});
      TaskMgr.begin(n, {title: n});
      out.refusal = document.querySelector('#toast .toast-msg').textContent;
      TaskMgr.tick(t, {stage: n, path: n, scanned: 1});
      out.line = t.el.querySelector('.t-lines div').textContent;
      out.card = t.el.querySelector('.t-title').textContent;
      TaskMgr.remove(t);
      out.query = q('/api/reveal', {path: n});
      return out;
    }, name);
    assert.deepEqual(shown, {
      toast: name, title: name, body: name, attr: name, single: name, list: name + '!', warn: name,
      plain: name,
      refusal: `"${name}" is already running in background`, line: `[${name}] ${name}`,
      card: name, query: '/api/reveal?' + new URLSearchParams({path: name}),
    });
  }
  await page.click('#donate-btn');
  assert.deepEqual(await page.locator('#dlg-body figcaption').allTextContents(), EVIL);
  assert.equal(await page.locator('#dlg-body img').count(), 2);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#toast img, #dlg-title img,' +
    ' #dlg-warn img, #dlg-body .x img, #tray img').length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.context().close();
});

test('the Content-Security-Policy of / admits the page and nothing inline', async (t) => {
  if (!(await needs(t, dash, '/api/prefs', '/api/system', '/api/ads'))) return;
  const r = await dash.fetch('/');
  const csp = r.headers.get('content-security-policy');
  assert.match(csp, /script-src[^;]*'sha256-/);
  const page = await openPage(browser, dash);
  await settled(page);
  await page.click('#nav-apps');
  await page.click('[data-act="about"]');
  await page.click('#dlg-cancel');
  await page.waitForTimeout(300);
  assert.deepEqual(page.errors, []);
  const handlers = await page.evaluate(() => [...document.querySelectorAll('*')]
    .flatMap((el) => [...el.attributes].filter((a) => /^on/i.test(a.name)).map((a) => a.name)));
  assert.deepEqual(handlers, []);
  await page.context().close();
});

test('the printed address opens the page: its key becomes a cookie the page cannot read', async () => {
  const page = await openPage(browser, dash, {query: '?lang=en'});
  await settled(page);
  // The address bar keeps the query but not the key.
  assert.equal(page.url(), dash.url + '/?lang=en');
  assert.equal(await page.evaluate(() => document.cookie), '');
  const cookie = (await page.context().cookies()).find((c) => c.name === `tarvolk-${dash.port}`);
  assert.equal(cookie?.value, dash.key);
  assert.equal(cookie.httpOnly, true);
  assert.equal(cookie.sameSite, 'Strict');
  assert.equal(cookie.path, '/');
  assert.deepEqual(page.errors, []);
  await page.context().close();
  // Without the key the page only says where to find it.
  const bare = await browser.newContext();
  const p = await bare.newPage();
  const r = await p.goto(dash.url + '/');
  assert.equal(r.status(), 403);
  assert.match(await p.textContent('body'), /`tarvolk dashboard --open`/);
  await bare.close();
});

test('another site\'s or another port\'s <img> of a route that acts does nothing', async () => {
  const page = await openPage(browser, dash);  // the browser now holds the key's cookie
  await settled(page);
  const docs = dash.home + '/Documents';
  const opened = () => ['open', 'xdg-open', 'gdbus'].reduce((n, t) => n + toolCalls(dash, t).length, 0);
  const before = opened();
  dash.cloud.pages['/evil'] = '<!doctype html><body>' +
    `<img src="${dash.url}/api/reveal?path=${encodeURIComponent(docs)}">` +
    `<img src="${dash.url}/api/permissions/open?pane=full-disk"></body>`;
  const port = new URL(dash.cloud.url).port;
  // localhost is another site; 127.0.0.1 on another port the same site, to
  // which a browser sends the cookie.
  for (const origin of [`http://localhost:${port}`, `http://127.0.0.1:${port}`]) {
    const evil = await page.context().newPage();
    // Each image's request ends with the server's answer, or fails when the
    // browser blocks a cross-origin answer that is no image.
    const answers = [];
    let ended = 0;
    evil.on('requestfinished', async (r) => {
      if (!r.url().startsWith(dash.url)) return;
      answers.push((await r.response())?.status());
      ended++;
    });
    evil.on('requestfailed', (r) => { if (r.url().startsWith(dash.url)) ended++; });
    await evil.goto(origin + '/evil');  // waits for the images to load or fail
    await until(() => ended === 2, origin + ' images');
    assert.ok(answers.every((status) => status === 403), origin + ': ' + answers);
    await evil.close();
  }
  assert.equal(opened(), before);
  // The page's own call still acts.
  const status = await page.evaluate(async (p) =>
    (await fetch('/api/reveal?path=' + encodeURIComponent(p))).status, docs);
  assert.equal(status, 200);
  assert.ok(opened() > before);
  await page.context().close();
});
