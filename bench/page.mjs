// Dashboard page load: the size of the one document and, from Chromium's own
// performance entries, the time to first paint and to a settled scan page
// (system figures, preferences and donation data answered and shown).
// Starts `tarvolk dashboard` on a temporary home like the browser tests.
//   node bench/page.mjs [runs]      (TARVOLK_BINARY overrides build/tarvolk)
import zlib from 'node:zlib';
import {launch, openPage, settled, startDashboard} from '../tests/browser/fixture.mjs';

const runs = Number(process.argv[2] || 15);
// BENCH_ENCODING=gzip makes the browser offer only gzip (the server's brotli
// at its default quality is what dominates a load otherwise).
const headers = process.env.BENCH_ENCODING ? {'Accept-Encoding': process.env.BENCH_ENCODING} : undefined;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const dash = await startDashboard();
const browser = await launch();
try {
  const plain = await fetch(dash.url + '/', {headers: {'Accept-Encoding': 'identity'}});
  const bytes = Buffer.from(await plain.arrayBuffer()).length;
  const gz = zlib.gzipSync(Buffer.from(await (await fetch(dash.url + '/')).arrayBuffer())).length;
  // The settled figure needs the system and preference endpoints.
  const full = (await fetch(dash.url + '/api/system')).status !== 404;
  const paint = [];
  const dcl = [];
  const fcp = [];
  const ready = [];
  for (let i = 0; i < runs + 2; i++) {
    const page = await openPage(browser, dash, {headers});
    if (full) await settled(page);
    const t = await page.evaluate(() => {
      const p = Object.fromEntries(performance.getEntriesByType('paint').map((e) => [e.name, e.startTime]));
      const api = performance.getEntriesByType('resource').filter((e) =>
        /\/api\/(system|prefs|ads)$/.test(e.name)).map((e) => e.responseEnd);
      const nav = performance.getEntriesByType('navigation')[0];
      return {fp: p['first-paint'], fcp: p['first-contentful-paint'], settled: Math.max(...api),
        dcl: nav.domContentLoadedEventEnd};
    });
    await page.context().close();
    if (i < 2) continue;  // warm-up loads
    paint.push(t.fp);
    fcp.push(t.fcp);
    ready.push(t.settled);
    dcl.push(t.dcl);
  }
  const r = (x) => x.toFixed(0) + ' ms';
  console.log(`page: ${bytes} bytes (${gz} gzip-compressed)`);
  console.log(`first paint ${r(median(paint))}, first contentful paint ${r(median(fcp))}, ` +
    `DOMContentLoaded ${r(median(dcl))}, ` + (full ? `settled scan page ${r(median(ready))} ` +
    `(max ${r(Math.max(...ready))})` : 'settled scan page: no /api/system yet') +
    ` (median of ${runs} loads)`);
} finally {
  await browser.close();
  await dash.stop();
}
