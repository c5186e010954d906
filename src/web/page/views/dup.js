// Duplicates page: the streamed scan, groups with the copy to keep, single
// deletes and the selection clean.
'use strict';

{  // the view's own scope: its state and helpers stay in here
  let dupDirUsed = '';
  let dupRealDir = '';     // where the scanned folder really was: the clean acts there
  let lastDupRes = null;
  let dupGroups = [];      // groups shown: {hash, size, wasted, files: [paths], gone: Set}
  let dupTicked = new Set(); // "g:f" keys of ticked rows
  let pendingDupFile = null;
  const DUP_GROUP_PAGE = 25;

  registerView('dup', {
    texts: {
      zh: {
        dp_sub: '按内容相同分组；每组第一份标记为建议保留',
        dp_min: '最小 MB',
        dp_dir: '要查找的文件夹',
        dp_scan: '扫描',
        dp_idle: '点击“扫描”查找重复文件（大文件夹需要一些时间）',
        dp_task: '查找重复文件',
        dp_task_sub: '3 个阶段：按大小分组 → 64KB 指纹 → 完整 SHA-256',
        dp_done: '扫描 {n} 个文件 · {m} 组重复 · 可回收 {sz}',
        dp_failed: '查找失败：{msg}',
        dp_group: '{n} 份相同 · 每份 {sz}',
        dp_wasted: '可回收 {sz}',
        dp_keep: '保留',
        dp_delete: '删除',
        dp_none: '没有发现重复文件',
        dp_selected: '已选 {n} 项 · 可回收 {sz}',
        dp_clean: '清理所选',
        dp_all: '全选重复副本（每组保留一份）',
        dp_none_sel: '取消全选',
        dp_more: '还有 {n} 组 — 显示更多',
        dp_file_title: '确认删除文件',
        dp_file_body: '将删除此文件（移入废纸篓，可恢复）：{path}',
        dp_file_warn: '⚠️ 请确认这不是你需要的那一份。',
        dp_file_task: '删除重复文件',
        dp_step_del: '删除 {name}',
        dp_step_safety: '安全检查（路径在扫描目录内 · 每组保留第一份）',
        dp_sel_title: '确认清理重复文件',
        dp_sel_body: '将清理 {n} 份重复副本（可回收 {sz}），方式：移入废纸篓（可恢复）',
        dp_sel_warn: '⚠️ 请确认勾选的副本可以删除；每组至少保留一份。',
        dp_sel_task: '重复文件清理',
        dp_step_submit: '提交重复副本（{n} · {sz}）',
      },
      en: {
        dp_sub: 'Identical content grouped; first copy marked as recommended keep',
        dp_min: 'Min MB',
        dp_dir: 'Folder to search',
        dp_scan: 'Scan',
        dp_idle: 'Click "Scan" to find duplicates (large folders take a while)',
        dp_task: 'Find duplicates',
        dp_task_sub: '3 stages: size grouping → 64KB fingerprint → full SHA-256',
        dp_done: 'Scanned {n} files · {m} duplicate groups · {sz} reclaimable',
        dp_done_one: 'Scanned {n} file · {m} duplicate groups · {sz} reclaimable',
        dp_failed: 'Find failed: {msg}',
        dp_group: '{n} identical · {sz} each',
        dp_wasted: '{sz} reclaimable',
        dp_keep: 'Keep',
        dp_delete: 'Delete',
        dp_none: 'No duplicates found',
        dp_selected: '{n} selected · {sz} reclaimable',
        dp_clean: 'Clean Selected',
        dp_all: 'Select all duplicates (keep one per group)',
        dp_none_sel: 'Deselect all',
        dp_more: '{n} more groups — show more',
        dp_more_one: '{n} more group — show more',
        dp_file_title: 'Confirm file deletion',
        dp_file_body: 'Will delete this file (moved to Trash, recoverable): {path}',
        dp_file_warn: '⚠️ Make sure this copy is not the one you need.',
        dp_file_task: 'Delete duplicate file',
        dp_step_del: 'Delete {name}',
        dp_step_safety: 'Safety checks (paths within scan dir · first of each group kept)',
        dp_sel_title: 'Confirm duplicate cleanup',
        dp_sel_body: 'Will clean {n} duplicate copies ({sz} reclaimable), mode: move to Trash (recoverable)',
        dp_sel_body_one: 'Will clean {n} duplicate copy ({sz} reclaimable), mode: move to Trash (recoverable)',
        dp_sel_warn: '⚠️ Make sure the checked copies are safe to delete; keep at least one per group.',
        dp_sel_task: 'Duplicate cleanup',
        dp_step_submit: 'Submit duplicate copies ({n} · {sz})',
      },
    },
    init(v) {
      v.subKey('dp_sub');
      setHTML(v.body, h`<div class="card tool-bar">
          <input type="text" class="field grow" id="dp-dir" placeholder="~" data-enter="scan" data-i18n-aria="dp_dir">
          <label class="muted"><span data-i18n="dp_min"></span>
            <input type="number" min="0" class="field tool-num" id="dp-min" value="1"></label>
          <button class="btn primary" data-act="scan" data-i18n="dp_scan"></button></div>
        <div id="dp-list"><div class="empty" data-i18n="dp_idle"></div></div>
        <div class="actionbar"><span id="dp-sel" class="grow"></span>
          <button class="btn" id="dp-all" data-act="all" disabled></button>
          <button class="btn primary" id="dp-clean" data-act="clean" data-i18n="dp_clean" disabled></button></div>`);
    },
    rerender() { if (lastDupRes) renderDup(true); else renderDupSel(); },
    actions: {
      scan() { dupScan(); },
      tick(el) {
        if (el.checked) dupTicked.add(el.dataset.k);
        else dupTicked.delete(el.dataset.k);
        renderDupSel();
      },
      reveal(el) {
        const [g, f] = el.dataset.k.split(':').map(Number);
        const p = dupGroups[g]?.files[f];
        if (p) reveal(p);
      },
      del(el) {
        const [g, f] = el.dataset.k.split(':').map(Number);
        const path = dupGroups[g]?.files[f];
        if (!path) return;
        pendingDupFile = {g, f, path, btn: el};
        openDialog({mode: 'dup-file', title: tr('dp_file_title'), body: tr('dp_file_body', {path}),
          warn: tr('dp_file_warn'), confirm: tr('dp_delete'), danger: true});
      },
      more() { moreDup(); },
      // Every copy of every group but the one kept, drawn or not; again:
      // none.
      all() {
        const copies = dupCopies();
        const allOn = copies.length > 0 && copies.every((k) => dupTicked.has(k));
        dupTicked = allOn ? new Set() : new Set(copies);
        for (const box of $$('#dp-list input[type=checkbox]')) box.checked = dupTicked.has(box.dataset.k);
        renderDupSel();
      },
      clean() {
        if (!dupTicked.size) return;
        const size = dupTickedSize();
        openDialog({mode: 'dup', title: tr('dp_sel_title'), danger: true,
          body: tr('dp_sel_body', {n: dupTicked.size, sz: fmt(size)}), warn: tr('dp_sel_warn')});
      },
    },
    dialogs: {
      'dup-file'() { runDupFile(); },
      dup() { runDupClean(); },
    },
    state() { return {groups: dupGroups, ticked: dupTicked}; },
  });

  let dupLimit = DUP_GROUP_PAGE;

  function dupScanURL() {
    const dir = $('#dp-dir').value.trim() || '~';
    const min = Math.floor(Number($('#dp-min').value)) || 1;
    return q('/api/duplicates/stream', {dir, min_mb: min > 0 ? min : 1});
  }

  async function dupScan() {
    if (TaskMgr.running('dup-scan')) {
      TaskMgr.show(TaskMgr.get('dup-scan'));
      toast(tr('task_running', {title: tr('dp_task')}));
      return;
    }
    let d;
    try {
      d = await streamScan('dup-scan', dupScanURL(), {icon: '🔁', title: tr('dp_task'), sub: tr('dp_task_sub'),
        page: 'dup', doneText: dupDoneText});
    } catch (e) {
      toast(tr('dp_failed', {msg: e.message}), true);
      VIEW_CTX.dup.showError(() => tr('dp_failed', {msg: e.message}), () => dupScan());
      return;
    }
    if (!d) return;
    VIEW_CTX.dup.clearError();
    dupDirUsed = d.dir || '';
    dupRealDir = d.real_dir || '';
    lastDupRes = d;
    dupGroups = (Array.isArray(d.groups) ? d.groups : []).map((g) => ({...g,
      files: Array.isArray(g.files) ? g.files : [], gone: new Set()}));
    dupTicked = new Set();
    dupLimit = DUP_GROUP_PAGE;
    renderDup(false);
  }

  function dupDoneText(d) {
    return tr('dp_done', {n: Number(d.scanned_files) || 0, m: (d.groups || []).length, sz: fmt(d.total_wasted)});
  }

  function dupGroupLive(g) { return g.files.length - g.gone.size > 1; }

  // The file kept of a group: its first one still there.
  function dupKeeper(g) {
    for (let f = 0; f < g.files.length; f++) if (!g.gone.has(f)) return f;
    return -1;
  }

  // The "g:f" keys of every copy that may go: all files of the groups still
  // holding two or more, but each group's kept one.
  function dupCopies() {
    const out = [];
    dupGroups.forEach((g, gi) => {
      if (!dupGroupLive(g)) return;
      const keep = dupKeeper(g);
      g.files.forEach((_, fi) => {
        if (fi !== keep && !g.gone.has(fi)) out.push(gi + ':' + fi);
      });
    });
    return out;
  }

  function renderDup(keep) {
    const v = VIEW_CTX.dup;
    if (lastDupRes) v.setSub(dupDoneText(lastDupRes));
    if (!keep) dupTicked = new Set();
    const live = dupGroups.map((g, gi) => [g, gi]).filter(([g]) => dupGroupLive(g));
    if (!live.length) {
      setHTML($('#dp-list'), h`<div class="empty"><span class="big">🎉</span>${tr('dp_none')}</div>`);
      renderDupSel();
      return;
    }
    const shown = live.slice(0, dupLimit);
    const pages = [];
    for (let i = 0; i < shown.length; i += DUP_GROUP_PAGE) pages.push(dupPage(shown.slice(i, i + DUP_GROUP_PAGE)));
    setHTML($('#dp-list'), [pages, dupMoreButton(live.length - shown.length)]);
    watchDupEnd();
    renderDupSel();
  }

  // The "show more" button also draws the next page by itself once it nears
  // the view, so scrolling runs through the groups a page at a time.
  const dupListEnd = nearEndWatcher(() => moreDup());
  function watchDupEnd() { dupListEnd($('#dp-list .dp-more')); }

  // The next page of groups goes below the others: nothing drawn is redrawn.
  function moreDup() {
    const live = dupGroups.map((g, gi) => [g, gi]).filter(([g]) => dupGroupLive(g));
    const next = live.slice(dupLimit, dupLimit + DUP_GROUP_PAGE);
    dupLimit += DUP_GROUP_PAGE;
    $('#dp-list .dp-more')?.remove();
    appendHTML($('#dp-list'), [dupPage(next), dupMoreButton(live.length - Math.min(live.length, dupLimit))]);
    watchDupEnd();
  }

  function dupMoreButton(left) {
    return left > 0 ? h`<button class="btn dp-more" data-act="more">${tr('dp_more', {n: left})}</button>` : '';
  }

  // One page of group cards, a block the browser lays out only near the view.
  function dupPage(groups) {
    return h`<div class="dp-page">${groups.map(([g, gi]) => {
      const keep = dupKeeper(g);
      const rows = g.files.map((p, fi) => {
        if (g.gone.has(fi)) return '';
        const k = gi + ':' + fi;
        return h`<div class="row" data-g="${gi}">
          ${fi === keep ? h`<span class="badge safe">${tr('dp_keep')}</span>` :
            h`<input type="checkbox" data-act="tick" data-k="${k}" aria-label="${p}"${raw(dupTicked.has(k) ? ' checked' : '')}>`}
          <button class="btn sm ghost" data-act="reveal" data-k="${k}" title="${tr('reveal_tip')}"
            aria-label="${tr('reveal_tip') + ': ' + p}">⌖</button>
          <div class="row-main"><div class="row-path mono">${pathHTML(p)}</div></div>
          <button class="btn sm" data-act="del" data-k="${k}" aria-label="${tr('dp_delete') + ': ' + p}"
            >${tr('dp_delete')}</button></div>`;
      });
      return h`<div class="card dp-card"><div class="dp-head"><b>🔁 ${tr('dp_group', {n: Number(g.files.length) || 0, sz: fmt(g.size)})}</b>
          <span class="mono muted">${String(g.hash || '').slice(0, 10)}…</span>
          <span class="grow"></span><span>${tr('dp_wasted', {sz: fmt(g.wasted)})}</span></div>${rows}</div>`;
    })}</div>`;
  }

  function dupTickedSize() {
    let size = 0;
    for (const k of dupTicked) size += Number(dupGroups[Number(k.split(':')[0])]?.size) || 0;
    return size;
  }

  function renderDupSel() {
    $('#dp-sel').textContent = tr('dp_selected', {n: dupTicked.size, sz: fmt(dupTickedSize())});
    $('#dp-clean').disabled = dupTicked.size === 0;
    const copies = dupCopies();
    const all = $('#dp-all');
    all.disabled = copies.length === 0;
    all.textContent = tr(copies.length && copies.every((k) => dupTicked.has(k)) ? 'dp_none_sel' : 'dp_all');
  }

  // A clean of `paths` bound to what the scan found: the folder's real place
  // and each file's identity, so a file or folder swapped since is kept.
  function dupCleanBody(paths) {
    const ids = new Map();
    for (const g of dupGroups) (g.files || []).forEach((f, i) => ids.set(f, (g.ids || [])[i] || ''));
    return {dir: dupDirUsed || '~', real_dir: dupRealDir, mode: 'quarantine', paths,
      ids: paths.map((p) => ids.get(p) || '')};
  }

  async function runDupFile() {
    const p = pendingDupFile;
    closeDlg();
    if (!p) return;
    const t = TaskMgr.begin('dup-file', {icon: '🔁', title: tr('dp_file_task'), page: 'dup', sub: ''});
    if (!t) return;
    const name = p.path.split('/').pop();
    TaskMgr.setSteps(t, [tr('dp_step_del', {name}), tr('dp_step_safety'), tr('step_quarantine')]);
    if (p.btn) p.btn.disabled = true;
    const s = await postClean(t, '/api/duplicates/clean', dupCleanBody([p.path]));
    if (p.btn) p.btn.disabled = false;
    if (!s) return;
    // One file: the delete failed unless it went.
    const ok = (s.removed || 0) > 0 && !((s.failed || 0) > 0);
    TaskMgr.finish(t, ok, tr(ok ? 'cl_done' : 'cl_fail'), removedText(s) + summaryExtras(s));
    toast(removedToast(s), !ok);
    offerUndo(t, s.runs);
    if (ok) {
      dupGroups[p.g]?.gone.add(p.f);
      dupTicked.delete(p.g + ':' + p.f);
      renderDup(true);
    }
    pendingDupFile = null;
  }

  async function runDupClean() {
    const keys = [...dupTicked];
    closeDlg();
    if (!keys.length) return;
    const paths = keys.map((k) => {
      const [g, f] = k.split(':').map(Number);
      return dupGroups[g]?.files[f];
    }).filter(Boolean);
    const size = dupTickedSize();
    const t = TaskMgr.begin('dup-clean', {icon: '🔁', title: tr('dp_sel_task'), page: 'dup', sub: ''});
    if (!t) return;
    TaskMgr.setSteps(t, [tr('dp_step_submit', {n: Number(paths.length) || 0, sz: fmt(size)}), tr('dp_step_safety'),
      tr('step_quarantine'), tr('step_count')]);
    const s = await postCleanTask(t, '/api/duplicates/clean', dupCleanBody(paths));
    if (!s) return;
    if (!(s.failed > 0) && !(s.skipped > 0) && !s.left) {
      for (const k of keys) {
        const [g, f] = k.split(':').map(Number);
        dupGroups[g]?.gone.add(f);
      }
      dupTicked = new Set();
      renderDup(true);
    }
    dupScan();
  }
}
