// Markup without injection: every value put into markup is escaped unless it
// is markup built here; the DOM lookups and the helpers of long lists and
// selectable rows.
'use strict';

class Safe {
  constructor(s) { this.s = s; }
  toString() { return this.s; }
}
const ESC = {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'};
function esc(v) {
  return String(v ?? '').replace(/[&<>"']/g, (c) => ESC[c]);
}
function raw(s) { return new Safe(String(s)); }
function htmlOf(v) {
  if (v instanceof Safe) return v.s;
  if (Array.isArray(v)) return v.map(htmlOf).join('');
  if (v == null || v === false) return '';
  return esc(v);
}
function h(strings, ...vals) {
  let out = strings[0];
  for (let i = 0; i < vals.length; i++) out += htmlOf(vals[i]) + strings[i + 1];
  return new Safe(out);
}
function setHTML(el, html) { el.innerHTML = htmlOf(html); }
function appendHTML(el, html) { el.insertAdjacentHTML('beforeend', htmlOf(html)); }
// A path shortened in the middle when it does not fit: the folders are cut,
// the last name stays; the whole path is its tooltip and its text (what
// assistive technology reads).
function pathHTML(p) {
  const s = String(p ?? '');
  const cut = s.lastIndexOf('/', s.length - 2);
  const head = cut > 0 ? s.slice(0, cut + 1) : '';
  const tail = cut > 0 ? s.slice(cut + 1) : s;
  return h`<span class="path" title="${s}"><span class="p-head">${head}</span><span class="p-tail">${tail}</span></span>`;
}
function safeImg(u) {
  const s = String(u ?? '');
  return /^https:\/\/[^\s]/i.test(s) || /^data:image\/(png|jpeg|gif|webp)[;,]/i.test(s) ? s : '';
}
function q(path, params) {
  const sp = new URLSearchParams();
  for (const [k, v] of Object.entries(params || {})) if (v != null) sp.set(k, String(v));
  const s = sp.toString();
  return s ? path + '?' + s : path;
}

const $ = (sel, root = document) => root.querySelector(sel);
const $$ = (sel, root = document) => Array.from(root.querySelectorAll(sel));

// ---- long lists: the next page is drawn as the end of the list nears the view
function nearEndWatcher(fn) {
  let obs = null;
  return (el) => {
    obs ??= new IntersectionObserver((seen) => {
      if (seen.some((e) => e.isIntersecting)) fn();
    }, {root: $('#content'), rootMargin: '0px 0px 1200px 0px'});
    obs.disconnect();
    if (el) obs.observe(el);
  };
}

// ---- rows with a box: a click on a row outside its box and buttons ticks
// the box (views call it from their row action)
function tickRowBox(el, ev) {
  if (ev.target.closest('input,button')) return;
  const box = $('input[type=checkbox]', el);
  if (!box) return;
  box.checked = !box.checked;
  box.dispatchEvent(new Event('change', {bubbles: true}));
}
