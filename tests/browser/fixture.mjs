// Shared fixture of the browser tests: a temporary home with something to
// find, fake macOS tools first on PATH, a local stand-in for the cloud
// service, `tarvolk dashboard` on a free loopback port, and Debian's
// Chromium driven by playwright-core.
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {chromium} from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../..');
export const binary = process.env.TARVOLK_BINARY || path.join(repo, 'build/tarvolk');
export const shotDir = process.env.TARVOLK_SCREENSHOTS || path.join(repo, 'build/screenshots');
export const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';

// Names that would run script if any view put them into markup unescaped.
export const EVIL = ['<img src=x onerror=window.__pwned=1>', "x');window.__pwned=1;('"];

// A 1x1 PNG, used as a donation image that can really load.
export const PNG_1PX = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJ' +
  'AAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';

function write(file, data) {
  fs.mkdirSync(path.dirname(file), {recursive: true});
  fs.writeFileSync(file, data);
}
function blob(file, bytes, seed = 1) {
  const b = Buffer.alloc(bytes);
  for (let i = 0; i < bytes; i += 4096) b[i] = (seed * 31 + i / 4096) & 255;
  write(file, b);
}
function plist(dict) {
  const body = Object.entries(dict).map(([k, v]) => Array.isArray(v)
    ? `<key>${k}</key><array>${v.map((s) => `<string>${s}</string>`).join('')}</array>`
    : `<key>${k}</key><string>${v}</string>`).join('\n');
  return `<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" ` +
    `"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n<plist version="1.0"><dict>\n${body}\n` +
    `</dict></plist>\n`;
}

// The user's own files of either home: three copies of one document and a
// large video at `video` (below the home).
function addDocuments(home, video) {
  const dup = Buffer.alloc(1_500_000, 7);
  write(path.join(home, 'Documents', 'report-final.pdf'), dup);
  write(path.join(home, 'Downloads', 'report-final (1).pdf'), dup);
  write(path.join(home, 'Documents', EVIL[0] + '.pdf'), dup);
  const big = path.join(home, video);
  fs.mkdirSync(path.dirname(big), {recursive: true});
  fs.closeSync(fs.openSync(big, 'w'));
  fs.truncateSync(big, 150 * 1024 * 1024);  // sparse: long, but no disk space
}

// Builds the temporary home: junk in several categories, an application
// bundle, browser data, duplicates, a large file, a launch agent, and files
// named like markup and like script.
export function makeHome(root, {fda = true} = {}) {
  const home = path.join(root, 'home');
  const L = (...p) => path.join(home, 'Library', ...p);
  blob(L('Caches', 'com.example.editor', 'Cache.db'), 2_500_000, 1);
  blob(L('Caches', 'com.example.editor', EVIL[0]), 1_200_000, 2);
  blob(L('Caches', 'com.example.editor', EVIL[1]), 1_300_000, 3);
  blob(L('Logs', 'ExampleSync', 'sync.log'), 1_600_000, 4);
  blob(path.join(home, '.Trash', 'old-installer.dmg'), 1_800_000, 5);
  blob(path.join(home, 'Downloads', 'Setup-Example-2.1.dmg'), 3_100_000, 6);
  const app = path.join(home, 'Applications', 'Example Editor.app', 'Contents');
  write(path.join(app, 'Info.plist'), plist({
    CFBundleIdentifier: 'com.example.editor', CFBundleName: 'Example Editor',
    CFBundleShortVersionString: '3.4.1', CFBundleExecutable: 'Example Editor',
    CFBundleIconFile: 'AppIcon',
  }));
  blob(path.join(app, 'MacOS', 'Example Editor'), 4_000_000, 7);
  write(path.join(app, 'Resources', 'AppIcon.icns'), 'icns');
  write(L('Preferences', 'com.example.editor.plist'), plist({LastWindow: 'main'}));
  const chrome = L('Application Support', 'Google', 'Chrome', 'Default');
  blob(path.join(chrome, 'History'), 600_000, 8);
  blob(path.join(chrome, 'Cookies'), 300_000, 9);
  blob(path.join(chrome, 'Login Data'), 100_000, 10);
  blob(L('Caches', 'Google', 'Chrome', 'Default', 'Cache', 'data_1'), 1_400_000, 11);
  addDocuments(home, path.join('Movies', 'holiday.mov'));
  write(L('LaunchAgents', 'com.example.updater.plist'), plist({
    Label: 'com.example.updater',
    ProgramArguments: ['/Users/someone/Applications/Example Editor.app/Contents/MacOS/updater'],
  }));
  write(L('Safari', 'History.db'), 'history');
  fs.mkdirSync(L('Mail'), {recursive: true});
  if (!fda) fs.chmodSync(L('Mail'), 0o000);
  return home;
}

// A desktop entry's text: the [Desktop Entry] group with `keys`.
function desktopEntry(keys) {
  return '[Desktop Entry]\nType=Application\n' +
    Object.entries(keys).map(([k, v]) => `${k}=${v}`).join('\n') + '\n';
}

// The same kinds of things laid out like a Linux desktop: the XDG folders
// of the home (their variables point there), system folders of desktop
// entries and autostart entries inside the temporary tree (XDG_DATA_DIRS,
// XDG_CONFIG_DIRS), an installed application with its icon, a Flatpak
// application, Chrome's and Firefox's profiles, an autostart entry and a
// leftover of an application no longer installed. The layout's system
// folders (/var/cache, /var/log) are the machine's: read, never cleaned.
export function makeLinuxHome(root) {
  const home = path.join(root, 'home');
  const cache = (...p) => path.join(home, '.cache', ...p);
  const config = (...p) => path.join(home, '.config', ...p);
  const data = (...p) => path.join(home, '.local', 'share', ...p);
  const sys = path.join(root, 'usr-share');
  blob(cache('example-editor', 'Cache.db'), 2_500_000, 1);
  blob(cache('example-editor', EVIL[0]), 1_200_000, 2);
  blob(cache('example-editor', EVIL[1]), 1_300_000, 3);
  blob(path.join(home, '.local', 'state', 'example-sync', 'sync.log'), 1_600_000, 4);
  blob(data('Trash', 'files', 'old-installer.deb'), 1_800_000, 5);
  write(data('Trash', 'info', 'old-installer.deb.trashinfo'),
    '[Trash Info]\nPath=/tmp/old-installer.deb\nDeletionDate=2026-01-02T03:04:05\n');
  blob(path.join(home, 'Downloads', 'example-editor_2.1_amd64.deb'), 3_100_000, 6);
  // An installed application (system-wide and the user's own) with icons.
  write(path.join(sys, 'applications', 'example-editor.desktop'), desktopEntry({
    'Name': 'Example Editor', 'Name[zh_CN]': '示例编辑器', 'Exec': 'example-editor %F',
    'Icon': 'example-editor'}));
  write(path.join(sys, 'icons', 'hicolor', '48x48', 'apps', 'example-editor.png'),
    Buffer.from(PNG_1PX.split(',')[1], 'base64'));
  write(data('applications', 'notes.desktop'), desktopEntry({'Name': 'Notes', 'Exec': 'notes'}));
  const flat = data('flatpak', 'app', 'org.example.Viewer', 'current', 'active');
  write(path.join(flat, 'metadata'), '[Application]\nname=org.example.Viewer\n');
  blob(path.join(flat, 'files', 'bin', 'viewer'), 900_000, 12);
  write(data('flatpak', 'exports', 'share', 'applications', 'org.example.Viewer.desktop'),
    desktopEntry({'Name': 'Example Viewer', 'Exec': 'flatpak run org.example.Viewer'}));
  blob(path.join(home, '.var', 'app', 'org.example.Viewer', 'cache', 'thumbs.db'), 700_000, 13);
  blob(config('example-editor', 'settings.json'), 20_000, 14);
  blob(config('gone-app-2019', 'state.db'), 800_000, 15);
  // Browsers.
  const chrome = config('google-chrome', 'Default');
  blob(path.join(chrome, 'History'), 600_000, 8);
  blob(path.join(chrome, 'Cookies'), 300_000, 9);
  blob(path.join(chrome, 'Login Data'), 100_000, 10);
  blob(cache('google-chrome', 'Default', 'Cache', 'data_1'), 1_400_000, 11);
  const ff = path.join(home, '.mozilla', 'firefox');
  write(path.join(ff, 'profiles.ini'), '[Profile0]\nName=default\nIsRelative=1\nPath=abcd.default\n');
  blob(path.join(ff, 'abcd.default', 'places.sqlite'), 500_000, 16);
  blob(path.join(ff, 'abcd.default', 'cookies.sqlite'), 200_000, 17);
  // Startup: the user's autostart entry and a system one.
  write(config('autostart', 'example-updater.desktop'), desktopEntry({
    'Name': 'Example Updater', 'Exec': 'example-editor --update'}));
  write(path.join(root, 'etc-xdg', 'autostart', 'tray-helper.desktop'), desktopEntry({
    'Name': 'Tray Helper', 'Exec': 'tray-helper'}));
  addDocuments(home, path.join('Videos', 'holiday.mkv'));
  return home;
}

// The variables that put a Linux layout's XDG folders inside `root`.
function linuxEnv(root, home) {
  return {
    TARVOLK_PLATFORM: 'linux',
    XDG_CACHE_HOME: path.join(home, '.cache'), XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'), XDG_STATE_HOME: path.join(home, '.local', 'state'),
    XDG_DATA_DIRS: path.join(root, 'usr-share'), XDG_CONFIG_DIRS: path.join(root, 'etc-xdg'),
    XDG_RUNTIME_DIR: path.join(root, 'run'),
  };
}

// Fake macOS (and desktop) tools: each records its arguments, one per line,
// in <tools>/<name>.log and prints its canned output.
const TOOLS = {
  'open': '', 'xdg-open': '', 'osascript': '', 'notify-send': '', 'mdls': '',
  'launchctl': '', 'sips': '', 'qlmanage': '', 'dscacheutil': '', 'killall': '',
  'mdutil': '', 'purge': '', 'periodic': '', 'diskutil': '', 'brew': '', 'lsregister': '',
  'pgrep': null,  // no process found: exit 1
  // Linux: every program a view may start, so that none of the machine's
  // runs (the tests may run as root).
  'gdbus': '()', 'resolvectl': '', 'fc-cache': '', 'journalctl': '', 'apt-get': '', 'dnf': '',
  'pacman': '', 'update-desktop-database': '', 'update-mime-database': '', 'flatpak': '',
  'snap': '', 'systemctl': '', 'dpkg-query': null, 'sudo': null, 'pkexec': null,
};
export function makeTools(root) {
  const dir = path.join(root, 'tools');
  fs.mkdirSync(dir, {recursive: true});
  for (const [name, out] of Object.entries(TOOLS)) {
    const f = path.join(dir, name);
    fs.writeFileSync(f, '#!/bin/sh\nfor a in "$@"; do printf \'%s\\n\' "$a"; done >> "$0.log"\n' +
      (out === null ? 'exit 1\n' : `printf '%s' '${out}'\nexit 0\n`));
    fs.chmodSync(f, 0o755);
  }
  // sips "converts" an icon: it writes a small PNG where --out points.
  fs.writeFileSync(path.join(dir, 'icon.png'), Buffer.from(PNG_1PX.split(',')[1], 'base64'));
  fs.writeFileSync(path.join(dir, 'sips'), '#!/bin/sh\nfor a in "$@"; do printf \'%s\\n\' "$a"; done >> "$0.log"\n' +
    'while [ $# -gt 1 ]; do [ "$1" = --out ] && cp "$(dirname "$0")/icon.png" "$2"; shift; done\nexit 0\n');
  return dir;
}
export function toolCalls(dash, name) {
  try {
    return fs.readFileSync(path.join(dash.tools, name + '.log'), 'utf8').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// A stand-in for the cloud service: the donation manifest and the release
// record, changeable by the test, and a log of the paths asked for. It also
// serves the pages a test puts in `pages` (path -> HTML), as another site
// would.
export async function startCloud() {
  const cloud = {
    ads: {donate_qrs: []},
    latest: {version: '9.9.9', notes: 'unsigned', url: 'https://example.invalid/dl', sig: 'AAAA'},
    requests: [],
    pages: {},
  };
  const server = http.createServer((req, res) => {
    cloud.requests.push(req.url);
    if (cloud.pages[req.url] !== undefined) {
      res.writeHead(200, {'Content-Type': 'text/html'}).end(cloud.pages[req.url]);
      return;
    }
    const body = req.url.startsWith('/ads') ? cloud.ads
      : req.url.startsWith('/latest') ? cloud.latest : null;
    if (!body) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {'Content-Type': 'application/json'}).end(JSON.stringify(body));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  cloud.url = `http://127.0.0.1:${server.address().port}`;
  cloud.close = () => new Promise((r) => server.close(r));
  return cloud;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const {port} = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Waits for the keyed address the command prints ("open http://...?token=KEY")
// and for the page to answer with the key's cookie; the key.
async function waitUp(url, name, child, log) {
  const until = Date.now() + 15000;
  while (Date.now() < until) {
    if (child.exitCode !== null) throw new Error(`tarvolk dashboard exited: ${log()}`);
    const key = /^open http:\/\/\S+\/\?token=([0-9a-f]+)$/m.exec(log())?.[1];
    try {
      if (key && (await fetch(url, {headers: {Cookie: `${name}=${key}`}})).ok) return key;
    } catch { /* not listening yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`tarvolk dashboard did not answer: ${log()}`);
}

// Starts `tarvolk dashboard --port N` with the temporary home and tools.
// fda: false makes ~/Library/Mail unreadable (dropping root's capability to
// read past permissions when the tests run as root, as CI does).
// layout: 'linux' lays the home out as a Linux desktop's and serves it with
// the Linux layout.
export async function startDashboard({fda = true, env = {}, layout = 'macos'} = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvolk-browser-'));
  const home = layout === 'linux' ? makeLinuxHome(root) : makeHome(root, {fda});
  if (layout === 'linux') {
    fs.mkdirSync(path.join(root, 'run'), {mode: 0o700});
    env = {...linuxEnv(root, home), ...env};
  }
  const tools = makeTools(root);
  const tmp = path.join(root, 'tmp');
  fs.mkdirSync(tmp);
  const cloud = await startCloud();
  // A port found free may be taken before the dashboard binds it (by a test
  // file running beside this one): the dashboard then says so and exits,
  // and another port is tried.
  let port;
  let child;
  let out;
  let key;
  for (let attempt = 1; ; attempt++) {
    port = await freePort();
    let cmd = binary;
    let args = ['dashboard', '--port', String(port)];
    if (!fda && process.getuid?.() === 0) {
      args = ['--bounding-set=-dac_override,-dac_read_search', cmd, ...args];
      cmd = 'setpriv';
    }
    child = spawn(cmd, args, {
      env: {
        PATH: `${tools}:${process.env.PATH}`, HOME: home, TMPDIR: tmp, LANG: 'C.UTF-8',
        TARVOLK_CLOUD_URL: cloud.url, TARVOLK_DONATE_URL: '', TARVOLK_PLATFORM: 'macos', ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let log = '';
    out = () => log;
    child.stdout.on('data', (d) => { log += d; });
    child.stderr.on('data', (d) => { log += d; });
    try {
      key = await waitUp(`http://127.0.0.1:${port}/`, `tarvolk-${port}`, child, out);
      break;
    } catch (e) {
      if (attempt < 5 && child.exitCode !== null && /in use/i.test(log)) continue;
      if (child.exitCode === null) child.kill('SIGKILL');
      await cloud.close();
      throw e;
    }
  }
  const url = `http://127.0.0.1:${port}`;
  const cookieName = `tarvolk-${port}`;
  const cookie = `${cookieName}=${key}`;
  return {
    url, port, root, home, tools, cloud, child, key, cookie,
    // The address the command printed, with the key.
    keyedURL: `${url}/?token=${key}`,
    output: out,
    // fetch of a path of the dashboard as its page would: with the key's cookie.
    fetch: (p, init = {}) => fetch(url + p, {...init, headers: {...init.headers, Cookie: cookie}}),
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await new Promise((r) => {
          const t = setTimeout(() => { child.kill('SIGKILL'); r(); }, 3000);
          child.on('exit', () => { clearTimeout(t); r(); });
        });
      }
      await cloud.close();
      // Give the locked folder back its rights so it can be removed; only
      // if it is still a folder: chmod follows a link.
      const mail = path.join(home, 'Library', 'Mail');
      try { if (fs.lstatSync(mail).isDirectory()) fs.chmodSync(mail, 0o755); } catch { /* gone */ }
      fs.rmSync(root, {recursive: true, force: true});
    },
  };
}

export function launch() {
  return chromium.launch({
    executablePath: chromiumPath,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-quic',
      '--no-first-run', '--disable-component-update', '--disable-sync'],
  });
}

// A fresh browser context (own local storage) on the dashboard. `errors`
// collects console errors, page errors and CSP violations.
// `answers`: API paths whose responses to wait for (waited from before the
// navigation, so none is missed). `setup(context)` runs before the page opens
// (routes that change answers).
export async function openPage(browser, dash,
    {query = '', storage = {eula: true}, viewport, answers = [], headers, setup} = {}) {
  const context = await browser.newContext({viewport: viewport || {width: 1280, height: 820},
    extraHTTPHeaders: headers});
  await setup?.(context);
  const seed = {};
  if (storage.eula) seed['sc-eula'] = '1';
  for (const [k, v] of Object.entries(storage)) if (k.startsWith('sc-')) seed[k] = v;
  await context.addInitScript((items) => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error('CSP violation: ' + e.violatedDirective + ' ' + e.blockedURI);
    });
  }, seed);
  const page = await context.newPage();
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.errors = errors;
  const answered = answers.map((a) => page.waitForResponse((r) => r.url().endsWith(a)));
  // Through the address the command printed: the page trades the key for
  // its cookie and lands on '/' + query.
  const keyed = (query ? query + '&' : '?') + 'token=' + dash.key;
  await page.goto(dash.url + '/' + keyed);
  await Promise.all(answered);
  await page.waitForFunction(() => document.querySelector('.nav-item.active') !== null);
  return page;
}

// Waits until the page has had its start-up answers (preferences, system).
export async function settled(page) {
  await page.waitForFunction(() => typeof sysInfo === 'function' && sysInfo() !== null &&
    !!document.querySelector('#foot-perm').dataset.fda);
}

export async function shot(page, name) {
  fs.mkdirSync(shotDir, {recursive: true});
  await page.screenshot({path: path.join(shotDir, name + '.png')});
}

export async function getPrefs(dash) {
  return (await dash.fetch('/api/prefs')).json();
}
export async function postPrefs(dash, body) {
  const r = await dash.fetch('/api/prefs', {
    method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body),
  });
  return r.json();
}

// Skips the running test while the server does not offer one of `paths`
// (endpoints of other parts of the dashboard that are still being built).
export async function needs(t, dash, ...paths) {
  for (const p of paths) {
    const r = await dash.fetch(p);
    await r.body?.cancel();
    if (r.status === 404) {
      t.skip(`the server has no ${p} yet`);
      return false;
    }
  }
  return true;
}

// Runs the smart scan from its page and waits for its result.
export async function smartScan(page) {
  await page.click('#nav-scan');
  await page.click('#page-scan .scan-btn');
  await page.waitForFunction(() => !TaskMgr.running('smart-scan') && Array.isArray(junkItems),
    null, {timeout: 90000});
}

// Every view with something to show, and the button that fills each
// analysis' view with its results.
export const VIEWS = ['scan', 'smart', 'junk', 'apps', 'priv', 'dup', 'large', 'lens', 'startup', 'monitor', 'maint'];
const FILL = {
  priv: '#page-priv [data-act="scan"]',
  dup: '#page-dup [data-act="scan"]',
  large: '#page-large [data-act="scan"]',
  lens: '#page-lens [data-act="run"]',
};

// Opens the view `v` with its results (the monitor with its first samples)
// once every task has ended, the task tray and toasts cleared.
export async function showView(page, v) {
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
}

// The visible text of the page (text nodes of shown elements), without what
// is marked as another language (the language switch names its language)
// and without paths, which are the user's data ("…/Default/History").
export const visibleText = (page) => page.evaluate(() => {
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
