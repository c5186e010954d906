// Space-lens page: the largest entries of a folder, streamed, as bars.
'use strict';

{  // the view's own scope: its state and helpers stay in here
  let lastLensRes = null;

  registerView('lens', {
    texts: {
      zh: {
        ln_sub: '目录空间排行',
        ln_top: '前',
        ln_run: '分析',
        ln_idle: '点击“分析”查看目录空间排行',
        ln_running: '空间分析已在后台运行…',
        ln_task: '空间分析',
        ln_task_sub: '目录空间排行（按层级汇总）',
        ln_done: '{n} 项 · 共 {sz}',
        ln_failed: '分析失败：{msg}',
        ln_none: '目录为空或无法读取',
      },
      en: {
        ln_sub: 'Directory space ranking',
        ln_top: 'Top',
        ln_run: 'Analyze',
        ln_idle: 'Click "Analyze" to rank a folder by space',
        ln_running: 'Space analysis already running in background…',
        ln_task: 'Space analysis',
        ln_task_sub: 'Directory space ranking (aggregated per level)',
        ln_done: '{n} items · {sz} total',
        ln_failed: 'Analysis failed: {msg}',
        ln_none: 'Directory empty or unreadable',
      },
    },
    init(v) {
      v.subKey('ln_sub');
      setHTML(v.body, h`<div class="card tool-bar">
          <input type="text" class="field grow" id="ln-dir" placeholder="~" data-enter="run">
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
      toast(tr('ln_running'));
      return;
    }
    const dir = $('#ln-dir').value.trim() || '~';
    const top = Math.floor(Number($('#ln-top').value)) || 20;
    let d;
    try {
      d = await streamScan('lens-scan', q('/api/space-lens/stream', {dir, top: top > 0 ? top : 20}), {icon: '🔭',
        title: tr('ln_task'), sub: tr('ln_task_sub'), page: 'lens',
        doneText: (x) => tr('ln_done', {n: num((x.items || []).length), sz: fmt(x.total)})});
    } catch (e) {
      toast(tr('ln_failed', {msg: e.message}), true);
      return;
    }
    if (!d) return;
    lastLensRes = d;
    renderLens();
  }

  function renderLens() {
    const d = lastLensRes || {};
    const items = Array.isArray(d.items) ? d.items : [];
    VIEW_CTX.lens.setSub(tr('ln_done', {n: num(items.length), sz: fmt(d.total)}) + (d.dir ? ' · ' + d.dir : ''));
    if (!items.length) {
      setHTML($('#ln-list'), h`<div class="empty"><span class="big">📂</span>${tr('ln_none')}</div>`);
      return;
    }
    const first = Number(items[0].size) || 0;
    setHTML($('#ln-list'), items.map((it, i) => {
      const w = Math.max(1, first ? (Number(it.size) || 0) / first * 100 : 0);
      // A regular file counts one file; a folder holding exactly one file looks the same and is not offered.
      const folder = Number(it.files ?? 0) !== 1;
      return h`<div class="ln-row${folder ? ' dir' : ''}"${raw(folder ? ` data-act="drill" data-i="${i}"` : '')}>
        <div class="ln-bar bar"><i style="width:${w.toFixed(1)}%"></i></div>
        <span class="ln-size">${fmt(it.size)}</span>
        <span class="mono ellipsis ln-path" title="${it.path}">${it.path}</span></div>`;
    }));
  }
}
