// Space-lens page: the largest entries of a folder, streamed, as bars.
'use strict';

{  // the view's own scope: its state and helpers stay in here
  let lastLensRes = null;

  registerView('lens', {
    texts: {
      zh: {
        ln_sub: '目录空间排行',
        ln_top: '前',
        ln_dir: '要分析的文件夹',
        ln_run: '分析',
        ln_idle: '点击“分析”查看目录空间排行',
        ln_running: '空间分析已在后台运行…',
        ln_task: '空间分析',
        ln_task_sub: '目录空间排行（按层级汇总）',
        ln_done: '{n} 项 · 共 {sz}',
        ln_failed: '分析失败：{msg}',
        ln_none: '目录为空或无法读取',
        ln_open_tip: '分析 {path}',
      },
      en: {
        ln_sub: 'Directory space ranking',
        ln_top: 'Top',
        ln_dir: 'Folder to analyze',
        ln_run: 'Analyze',
        ln_idle: 'Click "Analyze" to rank a folder by space',
        ln_running: 'Space analysis already running in background…',
        ln_task: 'Space analysis',
        ln_task_sub: 'Directory space ranking (aggregated per level)',
        ln_done: '{n} items · {sz} total',
        ln_done_one: '{n} item · {sz} total',
        ln_failed: 'Analysis failed: {msg}',
        ln_none: 'Directory empty or unreadable',
        ln_open_tip: 'Analyze {path}',
      },
    },
    init(v) {
      v.subKey('ln_sub');
      setHTML(v.body, h`<div class="card tool-bar">
          <input type="text" class="field grow" id="ln-dir" placeholder="~" data-enter="run" data-i18n-aria="ln_dir">
          <label class="muted"><span data-i18n="ln_top"></span>
            <input type="number" min="0" class="field tool-num" id="ln-top" value="20"></label>
          <button class="btn primary" data-act="run" data-i18n="ln_run"></button></div>
        <div class="card" id="ln-list"><div class="empty" data-i18n="ln_idle"></div></div>`);
    },
    rerender() { if (lastLensRes) renderLens(); },
    actions: {
      run() { lensScan(); },
      drill(el) {
        const it = lastLensRes?.items?.[Number(el.dataset.i)];
        if (!it) return;
        $('#ln-dir').value = it.path;
        lensScan();
      },
    },
    state() { return {res: lastLensRes}; },
  });

  async function lensScan() {
    if (TaskMgr.running('lens-scan')) {
      TaskMgr.show(TaskMgr.get('lens-scan'));
      toast(tr('ln_running'));
      return;
    }
    const dir = $('#ln-dir').value.trim() || '~';
    const top = Math.floor(Number($('#ln-top').value)) || 20;
    let d;
    try {
      d = await streamScan('lens-scan', q('/api/space-lens/stream', {dir, top: top > 0 ? top : 20}), {icon: '🔭',
        title: tr('ln_task'), sub: tr('ln_task_sub'), page: 'lens',
        doneText: (x) => tr('ln_done', {n: Number((x.items || []).length) || 0, sz: fmt(x.total)})});
    } catch (e) {
      toast(tr('ln_failed', {msg: e.message}), true);
      VIEW_CTX.lens.showError(() => tr('ln_failed', {msg: e.message}), () => lensScan());
      return;
    }
    if (!d) return;
    VIEW_CTX.lens.clearError();
    lastLensRes = d;
    renderLens();
  }

  function renderLens() {
    const d = lastLensRes || {};
    const items = Array.isArray(d.items) ? d.items : [];
    VIEW_CTX.lens.setSub(tr('ln_done', {n: Number(items.length) || 0, sz: fmt(d.total)}) + (d.dir ? ' · ' + d.dir : ''));
    if (!items.length) {
      setHTML($('#ln-list'), h`<div class="empty"><span class="big">📂</span>${tr('ln_none')}</div>`);
      return;
    }
    const first = Number(items[0].size) || 0;
    setHTML($('#ln-list'), items.map((it, i) => {
      const w = Math.max(1, first ? (Number(it.size) || 0) / first * 100 : 0);
      // A regular file counts one file; a folder holding exactly one file looks the same and is not offered.
      const folder = Number(it.files ?? 0) !== 1;
      const inner = h`<span class="ln-bar bar"><i style="width:${w.toFixed(1)}%"></i></span>
        <span class="ln-size">${fmt(it.size)}</span>
        <span class="mono ln-path">${pathHTML(it.path)}</span>`;
      // A folder opens on a click or with the keyboard: a button.
      return folder ? h`<button class="ln-row dir" data-act="drill" data-i="${i}"
        title="${tr('ln_open_tip', {path: it.path})}">${inner}</button>` : h`<div class="ln-row">${inner}</div>`;
    }));
  }
}
