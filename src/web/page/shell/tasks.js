// The task tray: one card per running or finished task, the event-stream
// scan driven through a card and the mini card of short loads.
'use strict';

const TASK_FOLD_MS = 4000;   // a finished card folds to one line after this
const TASK_KEEP_DONE = 4;    // finished cards kept in the tray

const TaskMgr = {
  tasks: new Map(),
  seq: 0,
  running(key) {
    const t = this.tasks.get(key);
    return !!t && !t.done;
  },
  get(key) { return this.tasks.get(key); },
  // o.cancel: the task can be stopped; a Stop button calls it (see stop).
  begin(key, o = {}) {
    const title = o.title || tr('task_working');
    if (key != null && key !== '') {
      const old = this.tasks.get(key);
      if (old && !old.done) {
        // One run at a time: show the one that runs.
        toast(tr('task_running', {title}));
        this.show(old);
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
    el.setAttribute('role', 'group');
    el.setAttribute('aria-label', title);
    setHTML(el, h`<div class="t-gauge spin"><span class="t-glabel"></span></div>
      <div class="t-main">
        <div class="t-head"><span class="t-ic" aria-hidden="true">${t.icon}</span><button class="t-title"
          data-act="task-toggle" aria-expanded="true">${title}</button>
          <span class="t-time">00:00</span><button class="t-stop" data-act="task-stop" hidden
          title="${tr('task_stop_tip')}">${tr('task_stop')}</button><button class="t-x" data-act="task-close"
          title="${tr('task_close')}" aria-label="${tr('task_close')}">×</button></div>
        <div class="t-num"></div><div class="t-sub"></div><div class="t-segs" hidden></div>
        <div class="t-lines"></div><div class="t-steps"></div>
        <div class="t-acts" hidden></div>
        <button class="t-link link" data-act="task-view" hidden>${tr('task_view')}</button>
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
    t.titleEl = $('.t-title', el);
    t.stopEl = $('.t-stop', el);
    t.actsEl = $('.t-acts', el);
    if (!t.mini) this.setSub(t, o.sub);
    this.tasks.set(key, t);
    $('#tray').append(el);
    if (o.cancel) this.setCancel(t, o.cancel);
    return t;
  },
  // Makes the running task `t` stoppable: fn(t) ends its work (fn null: not
  // stoppable). The work then finishes the card, or calls stopped().
  setCancel(t, fn) {
    if (!t?.el) return;
    t.cancel = fn || null;
    t.stopEl.hidden = !fn || t.done;
  },
  // Asks the running task `t` to stop.
  stop(t) {
    if (!t || t.done || t.stopRequested) return;
    t.stopRequested = true;
    t.stopEl.disabled = true;
    try {
      t.cancel?.(t);
    } catch (e) {
      console.error('task stop', e);
    }
  },
  // Finishes `t` as stopped by the person (neither success nor failure).
  stopped(t, sub) {
    if (!t || t.done) return;
    this.finish(t, true, tr('task_stopped'), sub || '');
    t.stopped = true;
    t.el?.classList.replace('ok', 'stopped');
    if (t.glabel) t.glabel.textContent = '■';
  },
  // Brings the card of `t` into view and makes it noticed.
  show(t) {
    if (!t?.el) return;
    t.el.hidden = false;
    t.hiddenRunning = false;
    if (t.done) this.fold(t, false);
    t.el.classList.remove('flash');
    void t.el.offsetWidth;
    t.el.classList.add('flash');
    t.el.scrollIntoView({block: 'nearest'});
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
    const n = Number(d.scanned) || 0;
    const total = Number(d.total) || 0;
    const known = ['walk', 'fingerprint', 'hash', 'large', 'lens'];
    const k = known.includes(stage) ? stage : 'walk';
    if (total > 0 && (k === 'fingerprint' || k === 'hash')) {
      // A stage that knows its end: "Hashing 697 of 10,000 files".
      this.setNum(t, tr('tick_' + k + '_of', {n, total}));
      this.setGauge(t, n / total);
    } else {
      this.setNum(t, tr('tick_' + k, {n}));
    }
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
    t.stopEl.hidden = true;
    clearInterval(t.stepTimer);
    if (t.hiddenRunning) {
      // Its card was closed while it ran: nobody waits for this result.
      this.remove(t);
      loadSystem(true);
      return;
    }
    t.gauge.classList.remove('spin');
    t.gauge.style.setProperty('--g', '100');
    t.glabel.textContent = ok ? '✓' : '✗';
    t.el.classList.add('done', ok ? 'ok' : 'bad');
    t.result = (title || '') + (sub ? ' · ' + sub : '');
    t.num.textContent = t.result;
    t.num.title = t.result;
    if (t.page) t.linkEl.hidden = false;
    // The result stays on the card until the person dismisses it; after a
    // few seconds the card folds to one line (a click unfolds it). A short
    // load's card has no result to keep.
    if (t.mini) t.rmTimer = setTimeout(() => this.remove(t), 1500);
    else t.rmTimer = setTimeout(() => this.fold(t, true), TASK_FOLD_MS);
    this.trimFinished();
    loadSystem(true);
  },
  // Folds a finished card to one line (fold true) or unfolds it.
  fold(t, folded) {
    if (!t?.el || !t.done) return;
    clearTimeout(t.rmTimer);
    t.el.classList.toggle('collapsed', folded);
    t.titleEl.setAttribute('aria-expanded', String(!folded));
    t.titleEl.textContent = folded ? t.title + ' · ' + t.result : t.title;
    t.titleEl.title = folded ? t.titleEl.textContent : '';
  },
  // Keeps the last few finished cards: older ones go.
  trimFinished() {
    const done = [...this.tasks.values()].filter((x) => x.done && x.el && !x.mini);
    for (const x of done.slice(0, Math.max(0, done.length - TASK_KEEP_DONE))) this.remove(x);
  },
  // A button on the finished card `t` (text key `key`, running the global
  // action `act`), there as long as the card.
  offer(t, key, act) {
    if (!t?.el || !t.done) return;
    t.actKey = key;
    setHTML(t.actsEl, h`<button class="btn sm t-act" data-act="${act}">${tr(key)}</button>`);
    t.actsEl.hidden = false;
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
// Closing a running card: a stoppable task asks whether to stop it (its
// work would otherwise go on unseen); another one is hidden until it ends,
// still holding its key, so it is not started twice.
let _stopAsked = null;
onAct('task-close', (el, ev) => {
  ev.stopPropagation();
  const t = taskOf(el);
  if (!t) return;
  if (t.done) return TaskMgr.remove(t);
  if (t.cancel) {
    _stopAsked = t;
    openDialog({mode: 'task-stop', safety: false, title: tr('task_stop_title', {title: t.title}),
      body: tr('task_stop_body'), cancel: tr('task_stop_keep'), confirm: tr('task_stop'), danger: true});
    return;
  }
  t.hiddenRunning = true;
  t.el.hidden = true;
});
onAct('task-stop', (el) => TaskMgr.stop(taskOf(el)));
DLG_MODES['task-stop'] = () => {
  closeDlg();
  TaskMgr.stop(_stopAsked);
  _stopAsked = null;
};
onAct('task-toggle', (el) => {
  const t = taskOf(el);
  if (t?.done) TaskMgr.fold(t, !t.el.classList.contains('collapsed'));
});
onAct('task-view', (el) => {
  const t = taskOf(el);
  if (!t) return;
  TaskMgr.fold(t, true);
  if (t.page) setPage(t.page);
});
function relabelTask(t) {
  if (!t?.el) return;
  $('.t-x', t.el).title = tr('task_close');
  $('.t-x', t.el).setAttribute('aria-label', tr('task_close'));
  t.stopEl.textContent = tr('task_stop');
  t.stopEl.title = tr('task_stop_tip');
  t.linkEl.textContent = tr('task_view');
  if (t.actKey) $('.t-act', t.el).textContent = tr(t.actKey);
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

// A stop closes the stream (the server then ends the work) and resolves
// with nothing, as a refused start does.
function streamScan(key, url, o = {}) {
  let es = null;
  let done = false;
  let settle = null;
  const t = TaskMgr.begin(key, {...o, cancel: (task) => {
    if (done) return;
    done = true;
    es?.close();
    TaskMgr.stopped(task);
    settle?.(undefined);
  }});
  if (!t) return undefined;
  return new Promise((resolve, reject) => {
    settle = resolve;
    es = new EventSource(url);
    es.addEventListener('progress', (ev) => {
      let d;
      try { d = JSON.parse(ev.data); } catch { return; }
      TaskMgr.tick(t, d);
    });
    es.addEventListener('done', (ev) => {
      if (done) return;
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
    es.onerror = async () => {
      es.close();
      if (done) return;
      done = true;
      // An event source does not say why it broke: ask the server.
      const up = await probeServer();
      TaskMgr.finish(t, false, tr('task_conn_lost'), up ? '' : tr('net_down'));
      reject(new Error(up ? tr('task_scan_lost') : tr('net_down')));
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
  // The view shows what the load brought, or its failure.
  TaskMgr.remove(t);
  return t;
}
