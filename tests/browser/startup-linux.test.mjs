// The startup view of a Linux server: autostart entries and systemd units
// with their kind and scope in both languages, no text that belongs to the
// Mac, a system entry turned off through a user copy, system services
// without a button, hostile names shown literally.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {EVIL, launch, openPage, settled, shot, startDashboard, toolCalls} from './fixture.mjs';

let browser;
let dash;
let etc;
let entry;
let copy;
const ENTRY = '[Desktop Entry]\nType=Application\nName=Tracker\nExec=/usr/bin/tracker-miner\n';

before(async () => {
  browser = await launch();
  etc = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvolk-xdg-'));
  dash = await startDashboard({env: {TARVOLK_PLATFORM: 'linux', XDG_CONFIG_DIRS: etc}});
  entry = path.join(etc, 'autostart', 'tracker.desktop');
  fs.mkdirSync(path.dirname(entry), {recursive: true});
  fs.writeFileSync(entry, ENTRY);
  const mine = path.join(dash.home, '.config', 'autostart');
  copy = path.join(mine, 'tracker.desktop');
  fs.mkdirSync(mine, {recursive: true});
  fs.writeFileSync(path.join(mine, 'evil.desktop'), `[Desktop Entry]\nName=${EVIL[0]}\nExec=${EVIL[1]}\n`);
  const systemctl = path.join(dash.tools, 'systemctl');
  fs.writeFileSync(systemctl, '#!/bin/sh\nfor a in "$@"; do printf \'%s\\n\' "$a"; done >> "$0.log"\n' +
    'case "$1 $2" in\n' +
    "  '--user list-unit-files') printf 'app-sync.service  enabled  enabled\\nbackup.timer  static  -\\n' ;;\n" +
    "  'list-unit-files '*) printf 'cron.service  enabled  enabled\\n' ;;\n" +
    'esac\nexit 0\n');
  fs.chmodSync(systemctl, 0o755);
});
after(async () => {
  await browser?.close();
  await dash?.stop();
  if (etc) fs.rmSync(etc, {recursive: true, force: true});
});

async function startupView(lang) {
  const page = await openPage(browser, dash, {query: '?lang=' + lang});
  await settled(page);
  await page.click('#nav-startup');
  await page.waitForSelector('#su-rows .row');
  return page;
}

const index = (page, p) => page.evaluate((x) => VIEW_CTX.startup.state().items.findIndex((it) => it.path === x), p);

test('Linux items show their kind and scope, and nothing of the Mac', async () => {
  for (const [lang, words] of [['en', ['Autostart', 'Service', 'Timer', 'System', 'User']],
    ['zh', ['自启动项', '服务', '定时器', '系统', '用户']]]) {
    const page = await startupView(lang);
    await shot(page, 'startup-linux-' + lang);
    const text = await page.innerText('#page-startup');
    for (const w of words) assert.ok(text.includes(w), `${lang}: ${w} in ${text}`);
    assert.ok(text.includes(EVIL[0]));
    assert.doesNotMatch(text, /launchd|macOS|administrator|管理员密码/);
    // The system's service and the static timer have no button; the user's service has no Remove.
    for (const p of ['system:cron.service', 'user:backup.timer']) {
      const i = await index(page, p);
      assert.ok(i >= 0, p);
      assert.equal(await page.$(`#su-rows [data-i="${i}"]`), null, p);
    }
    const svc = await index(page, 'user:app-sync.service');
    assert.notEqual(await page.$(`#su-rows [data-act="toggle"][data-i="${svc}"]`), null);
    assert.equal(await page.$(`#su-rows [data-act="remove"][data-i="${svc}"]`), null);
    // Removing the user's own entry says where it goes, and no password.
    const mine = await index(page, path.join(dash.home, '.config', 'autostart', 'evil.desktop'));
    await page.click(`#su-rows [data-act="remove"][data-i="${mine}"]`);
    await page.waitForSelector('#dlg', {state: 'visible'});
    assert.doesNotMatch(await page.innerText('#dlg'), /macOS|administrator|管理员密码/);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

test('a system entry goes off through a user copy; a user service through systemctl', async () => {
  const page = await startupView('en');
  await page.click(`#su-rows [data-act="toggle"][data-i="${await index(page, entry)}"]`);
  await page.waitForFunction((p) => VIEW_CTX.startup.state().items.some((it) => it.path === p && it.disabled), copy);
  assert.match(fs.readFileSync(copy, 'utf8'), /^\[Desktop Entry\]\nHidden=true\n/);
  assert.equal(fs.readFileSync(entry, 'utf8'), ENTRY);
  await page.click(`#su-rows [data-act="toggle"][data-i="${await index(page, 'user:app-sync.service')}"]`);
  const until = Date.now() + 10000;
  while (!toolCalls(dash, 'systemctl').includes('disable') && Date.now() < until) {
    await new Promise((r) => setTimeout(r, 100));
  }
  const calls = toolCalls(dash, 'systemctl');
  const at = calls.indexOf('disable');
  assert.deepEqual(calls.slice(at - 1, at + 3), ['--user', 'disable', '--', 'app-sync.service']);
  await page.context().close();
});
