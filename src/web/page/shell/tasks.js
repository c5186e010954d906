// The task tray: one card per running or finished task, the event-stream
// scan driven through a card and the mini card of short loads.
'use strict';

const TaskMgr = {
  tasks: new Map(),
  seq: 0,
  running(key) {
    const t = this.tasks.get(key);
    return !!t && !t.done;
  },
  get(key) { return this.tasks.get(key); },
  begin(key, o = {}) {
    const title = o.title || tr('task_working');
    if (key != null && key !== '') {
      const old = this.tasks.get(key);
      if (old && !old.done) {
        toast(tr('task_running', {title}));
        return undefined;
      }
      if (old) this.remove(old);
    } else {
      key = 'u' + ++this.seq;
    }
    const t = {key, icon: o.icon || '⏳', title, page: o.page || '', sub: o.sub,
      mini: o.sub == null, done: false, start: Date.now(), steps: [], step: 0, stepTimer: 0,
      rmTimer: 0, segs: [], lines: []};
    const el = document.createElement('div');
    el.className = 'task' + (t.mini ? ' mini' : '');
    setHTML(el, h`<div class="t-gauge spin"><span class="t-glabel"></span></div>
      <div class="t-main">
        <div class="t-head"><span class="t-ic">${t.icon}</span><span class="t-title">${title}</span>
          <span class="t-time">00:00</span><button class="t-x" data-act="task-close"
          title="${tr('task_close')}">×</button></div>
        <div class="t-num"></div><div class="t-sub"></div><div class="t-segs" hidden></div>
        <div class="t-lines"></div><div class="t-steps"></div>
        <div class="t-acts" hidden></div>
        <div class="t-link" hidden>${tr('task_view')}</div>
      </div>`);
    el.taskKey = key;
    t.el = el;
    t.gauge = $('.t-gauge', el);
    t.glabel = $('.t-glabel', el);
    t.num = $('.t-num', el);
    t.subEl = $('.t-sub', el);
    t.segsEl = $('.t-segs', el);
    t.linesEl = $('.t-lines', el);
    t.stepsEl = $('.t-steps', el);
    t.timeEl = $('.t-time', el);
    t.linkEl = $('.t-link', el);
    t.actsEl = $('.t-acts', el);
    if (!t.mini) this.setSub(t, o.sub);
    this.tasks.set(key, t);
    $('#tray').append(el);
    return t;
  },
  setGauge(t, p, label) {
    if (!t?.el) return;
    const share = Math.max(0, Math.min(1, Number(p) || 0));
    t.gauge.classList.remove('spin');
    t.gauge.style.setProperty('--g', String(share * 100));
    t.glabel.textContent = label ?? Math.round(share * 100) + '%';
  },
  setNum(t, text) { if (t?.el) t.num.textContent = text ?? ''; },
  setSub(t, text) {
    if (!t?.el) return;
    t.subEl.textContent = text ?? '';
    t.subEl.title = text ?? '';
  },
  initSegs(t, n) {
    if (!t?.el) return;
    t.segsEl.replaceChildren();
    t.segs = [];
    for (let i = 0; i < n; i++) {
      const s = document.createElement('i');
      s.className = 'seg';
      t.segs.push(s);
      t.segsEl.append(s);
    }
    t.segsEl.hidden = n < 2;
  },
  segState(t, i, state) {
    const s = t?.segs?.[i];
    if (!s) return;
    s.classList.remove('on', 'bad');
    if (state === 'on' || state === 'bad') s.classList.add(state);
  },
  tick(t, d) {
    if (!t?.el || t.done || !d) return;
    const stage = String(d.stage ?? '');
    const n = num(d.scanned);
    const known = ['walk', 'fingerprint', 'hash', 'large', 'lens'];
    const k = known.includes(stage) ? stage : 'walk';
    this.setNum(t, tr('tick_' + k, {n}));
    const label = known.includes(stage) ? tr('stage_' + stage) : stage;
    this.addLine(t, '[' + label + '] ' + String(d.path ?? ''));
  },
  // Adds a progress line to the card; the card keeps the last 2.
  addLine(t, text) {
    if (!t?.el) return;
    t.lines.push(text);
    if (t.lines.length > 2) t.lines.splice(0, t.lines.length - 2);
    t.linesEl.replaceChildren(...t.lines.map((s) => {
      const div = document.createElement('div');
      div.textContent = s;
      div.title = s;
      return div;
    }));
  },
  setSteps(t, steps) {
    if (!t?.el) return;
    clearInterval(t.stepTimer);
    t.steps = steps.slice();
    t.step = 0;
    const show = () => {
      const b = document.createElement('b');
      b.textContent = t.steps[t.step] ?? '';
      t.stepsEl.replaceChildren(b, ' · ' + (t.step + 1) + '/' + t.steps.length);
    };
    show();
    t.stepTimer = setInterval(() => {
      if (t.step < t.steps.length - 2) {
        t.step++;
        show();
      }
    }, 850);
  },
  finish(t, ok, title, sub) {
    if (!t || t.done || !t.el || this.tasks.get(t.key) !== t) return;
    t.done = true;
    t.ok = !!ok;
    clearInterval(t.stepTimer);
    t.gauge.classList.remove('spin');
    t.gauge.style.setProperty('--g', '100');
    t.glabel.textContent = ok ? '✓' : '✗';
    t.el.classList.add('done', ok ? 'ok' : 'bad');
    t.el.classList.remove('mini');
    t.num.textContent = (title || '') + (sub ? ' · ' + sub : '');
    t.num.title = t.num.textContent;
    if (t.page) t.linkEl.hidden = false;
    t.rmTimer = setTimeout(() => this.remove(t), ok ? 8000 : 12000);
    loadSystem(true);
  },
  // A button on the finished card `t` (text key `key`, running the global
  // action `act`); the card then stays `keepMs` before it goes by itself.
  offer(t, key, act, keepMs) {
    if (!t?.el || !t.done) return;
    t.actKey = key;
    setHTML(t.actsEl, h`<button class="btn sm t-act" data-act="${act}">${tr(key)}</button>`);
    t.actsEl.hidden = false;
    clearTimeout(t.rmTimer);
    t.rmTimer = setTimeout(() => this.remove(t), keepMs);
  },
  remove(t) {
    if (!t) return;
    clearInterval(t.stepTimer);
    clearTimeout(t.rmTimer);
    if (this.tasks.get(t.key) === t) this.tasks.delete(t.key);
    const el = t.el;
    t.el = null;
    if (!el) return;
    el.classList.add('out');
    setTimeout(() => el.remove(), 300);
  },
};
function taskOf(el) {
  const card = el.closest('.task');
  if (!card) return null;
  for (const t of TaskMgr.tasks.values()) if (t.el === card) return t;
  return null;
}
onAct('task-close', (el, ev) => {
  ev.stopPropagation();
  TaskMgr.remove(taskOf(el));
});
function relabelTask(t) {
  if (t?.el) $('.t-x', t.el).title = tr('task_close');
  if (t?.el) t.linkEl.textContent = tr('task_view');
  if (t?.el && t.actKey) $('.t-act', t.el).textContent = tr(t.actKey);
}
function onTrayClick(ev) {
  if (ev.target.closest('[data-act]')) return;
  const t = taskOf(ev.target);
  if (!t || !t.done) return;
  const page = t.page;
  TaskMgr.remove(t);
  if (page) setPage(page);
}
function twoDigits(n) { return String(n).padStart(2, '0'); }
setInterval(() => {
  const now = Date.now();
  for (const t of TaskMgr.tasks.values()) {
    if (t.done || !t.el) continue;
    const s = Math.floor((now - t.start) / 1000);
    t.timeEl.textContent = twoDigits(Math.floor(s / 60)) + ':' + twoDigits(s % 60);
  }
}, 500);

function streamScan(key, url, o = {}) {
  const t = TaskMgr.begin(key, o);
  if (!t) return undefined;
  return new Promise((resolve, reject) => {
    const es = new EventSource(url);
    let done = false;
    es.addEventListener('progress', (ev) => {
      let d;
      try { d = JSON.parse(ev.data); } catch { return; }
      TaskMgr.tick(t, d);
    });
    es.addEventListener('done', (ev) => {
      done = true;
      es.close();
      let d;
      try {
        d = JSON.parse(ev.data);
      } catch {
        TaskMgr.finish(t, false, tr('task_parse_failed'), '');
        reject(new Error(tr('task_parse_failed')));
        return;
      }
      let text = '';
      try { text = o.doneText ? o.doneText(d) : ''; } catch { text = ''; }
      TaskMgr.finish(t, true, o.doneTitle || tr('task_done'), text);
      resolve(d);
    });
    es.onerror = () => {
      es.close();
      if (done) return;
      TaskMgr.finish(t, false, tr('task_conn_lost'), '');
      reject(new Error(tr('task_scan_lost')));
    };
  });
}

const _loads = [];
function load(on, text) {
  if (on) {
    const t = TaskMgr.begin(null, {title: text || tr('task_working'), icon: '⏳'});
    if (t) _loads.push(t);
    return t;
  }
  const i = text ? _loads.findIndex((x) => x.title === text) : -1;
  const t = _loads.splice(i >= 0 ? i : _loads.length - 1, 1)[0];
  if (t) TaskMgr.finish(t, true, tr('task_done'), '');
  return t;
}
