// Every view of the page for everyone: names and contrast (axe-core), one
// language at a time, and narrow windows, in both languages and both widths,
// with screenshots of each. TARVOLK_THEMES (e.g. "dark") picks the themes,
// so that one test entry per theme can run beside the others.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {VIEWS, launch, openPage, repo, settled, shot, smartScan, showView, startDashboard, visibleText} from './fixture.mjs';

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

const THEMES = (process.env.TARVOLK_THEMES || 'dark,light').split(',');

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

for (const theme of THEMES) {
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
          await showView(page, v);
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
        // The home's names shaped like markup and script stayed text in every view.
        assert.equal(await page.evaluate(() => window.__pwned), undefined);
        await page.context().close();
      });
    }
  }
}
