// The Apps view of a dashboard on a Linux desktop: the applications of the
// desktop entries with their sources and localised names, theme icons (an
// SVG with script in it stays a picture), no Mac words, and an uninstall
// whose dialog shows the package tool's exact command and then its output.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {EVIL, launch, openPage, shot, startDashboard, toolCalls} from './fixture.mjs';

let browser;
let dash;
let sys;
before(async () => {
  browser = await launch();
  sys = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvolk-sys-'));
  dash = await startDashboard({env: {TARVOLK_PLATFORM: 'linux', XDG_DATA_DIRS: path.join(sys, 'share')}});
  layDesktop(dash.home, dash.tools, sys);
});
after(async () => {
  await browser?.close();
  await dash?.stop();
  if (sys) fs.rmSync(sys, {recursive: true, force: true});
});

function write(file, data) {
  fs.mkdirSync(path.dirname(file), {recursive: true});
  fs.writeFileSync(file, data);
}

// A Flatpak of the user's installation with its data and a scalable icon
// that carries script; a system entry named like script; a fake flatpak.
function layDesktop(home, tools, root) {
  const fp = path.join(home, '.local/share/flatpak');
  write(path.join(fp, 'exports/share/applications/org.example.Paint.desktop'),
    '[Desktop Entry]\nType=Application\nName=Paint\nName[zh_CN]=画图\n' +
    'Exec=/usr/bin/flatpak run org.example.Paint\nIcon=org.example.Paint\nX-Flatpak=org.example.Paint\n');
  write(path.join(fp, 'app/org.example.Paint/current/active/files/share/metainfo/org.example.Paint.metainfo.xml'),
    '<component><releases><release version="3.1"/></releases></component>\n');
  write(path.join(fp, 'app/org.example.Paint/current/active/files/bin/paint'), Buffer.alloc(50_000, 1));
  write(path.join(fp, 'exports/share/icons/hicolor/scalable/apps/org.example.Paint.svg'),
    '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" onload="top.__pwned=1">' +
    '<script>top.__pwned=1</script><rect width="64" height="64" fill="#5b8cff"/></svg>\n');
  write(path.join(home, '.var/app/org.example.Paint/config/settings'), 'x');
  write(path.join(root, 'share/applications/evil.desktop'),
    `[Desktop Entry]\nType=Application\nName=${EVIL[1]}\nExec=/usr/bin/evil-tool\n`);
  write(path.join(root, 'share/applications/hidden.desktop'),
    '[Desktop Entry]\nType=Application\nName=Hidden Helper\nNoDisplay=true\nExec=helper\n');
  const flatpak = path.join(tools, 'flatpak');
  write(flatpak, '#!/bin/sh\nfor a in "$@"; do printf \'%s\\n\' "$a"; done >> "$0.log"\n' +
    'printf \'Uninstalling org.example.Paint\\nDone.\\n\'\n');
  fs.chmodSync(flatpak, 0o755);
}

async function openApps(lang) {
  const page = await openPage(browser, dash, {query: '?lang=' + lang});
  await page.waitForFunction(() => _platform === 'Linux');
  await page.click('#nav-apps');
  await page.waitForFunction(() => VIEW_CTX.apps.state().loaded);
  return page;
}

function rowOf(page, name) {
  return page.evaluate((n) => VIEW_CTX.apps.state().list.findIndex((a) => a.name === n), name);
}

test('the apps view shows Linux sources, localised names and theme icons', async () => {
  const page = await openApps('en');
  const list = await page.evaluate(() => VIEW_CTX.apps.state().list.map((a) => [a.name, a.source]));
  assert.deepEqual(list.sort(), [[EVIL[1], 'package'], ['Paint', 'flatpak']].sort());
  const paint = await rowOf(page, 'Paint');
  const row = page.locator('#ap-rows tr').nth(paint);
  assert.equal(await row.locator('.c-src').textContent(), 'Flatpak');
  assert.equal(await row.locator('.c-ver').textContent(), '3.1');
  assert.equal(await page.locator('#ap-col-id').textContent(), 'App ID');
  await row.locator('img.ok').waitFor();
  const evil = page.locator('#ap-rows tr').nth(await rowOf(page, EVIL[1]));
  assert.equal(await evil.locator('.c-src').textContent(), 'System package');
  // Without an icon there is nothing to ask for: the letter stays.
  assert.equal(await evil.locator('img').count(), 0);
  assert.equal(await evil.locator('.ellipsis').first().textContent(), EVIL[1]);
  const text = await page.locator('#page-apps').textContent();
  for (const word of ['Bundle', 'bundle', 'Finder', '.app', 'Hidden Helper']) {
    assert.ok(!text.includes(word), word);
  }
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await shot(page, 'linux-apps-en');
  assert.deepEqual(page.errors, []);
  await page.context().close();

  const zh = await openApps('zh');
  assert.ok(await zh.evaluate(() => VIEW_CTX.apps.state().list.some((a) => a.name === '画图')));
  await zh.context().close();
});

test('uninstalling a Flatpak shows its exact command, then its output', async () => {
  const page = await openApps('en');
  await page.click(`#ap-rows button[data-act="uninstall"][data-i="${await rowOf(page, 'Paint')}"]`);
  await page.locator('#dlg:not([hidden]) .ap-cmd').waitFor();
  assert.equal(await page.locator('#dlg .ap-cmd').textContent(), 'flatpak uninstall --user -y org.example.Paint');
  const body = await page.locator('#dlg').textContent();
  for (const word of ['Finder', 'bundle']) assert.ok(!body.includes(word), word);
  assert.deepEqual(toolCalls(dash, 'flatpak'), []);
  await shot(page, 'linux-apps-uninstall-dialog');

  await page.click('#dlg-confirm');
  await page.locator('#dlg:not([hidden]) .ap-cmd-out').waitFor();
  assert.equal(await page.locator('#dlg .ap-cmd-out').textContent(),
    '$ flatpak uninstall --user -y org.example.Paint\nUninstalling org.example.Paint\nDone.');
  assert.deepEqual(toolCalls(dash, 'flatpak'), ['uninstall', '--user', '-y', 'org.example.Paint']);
  assert.ok(!fs.existsSync(path.join(dash.home, '.var/app/org.example.Paint')));
  await shot(page, 'linux-apps-uninstall-output');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a system entry whose package is unknown says so and runs nothing', async () => {
  const page = await openApps('en');
  await page.click(`#ap-rows button[data-act="uninstall"][data-i="${await rowOf(page, EVIL[1])}"]`);
  await page.locator('#dlg:not([hidden])').waitFor();
  const body = await page.locator('#dlg-body').textContent();
  assert.ok(body.includes('No package owning this application was found'), body);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.context().close();
});
