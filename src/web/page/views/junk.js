// Clean-junk page: category chips, the rows of one category with selection,
// the clean dialog and the clean run (followed by a rescan), drawn from the
// smart scan's results (shell/junk.js).
'use strict';

{  // the view's own scope: its state and helpers stay in here
  let currentCat = '';
  let junkRows = [];      // items of the shown category, in row order
  let junkTicked = new Set();
  let pendingClean = null;

  registerView('junk', {
    texts: {
      zh: {
        jk_not_scanned: '尚未扫描 — 请先运行智能扫描',
        jk_no_items: '此类别没有项目',
        jk_quick_tip: '快速清理此类别',
        jk_sub: '{title} · {n} 项 · {sz}',
        jk_sub_review: ' · 逐项确认（默认不勾选）',
        jk_files: '{n} 个文件',
        jk_selected: '已选 {n} 项 · {sz}',
        jk_clean_sel: '清理所选',
        jk_select_all: '全选',
        jk_deselect_all: '取消全选',
        jk_mode: '移除方式',
        jk_mode_q: '移入废纸篓（可恢复）',
        jk_mode_s: '粉碎（不可恢复）',
        cl_title: '确认清理',
        cl_body_q: '将清理 {n} 项（{sz}），方式：移入废纸篓（可在访达中恢复）',
        'cl_body_q@linux': '将清理 {n} 项（{sz}），方式：移入回收站（可在文件管理器中恢复）',
        cl_body_s: '将清理 {n} 项（{sz}），方式：永久粉碎',
        cl_step_empty: '清空废纸篓（永久删除）',
        cl_warn_shred: '⚠️ 粉碎不可恢复 — 请再次检查所选内容。',
        cl_trash_title: '清空废纸篓',
        cl_trash_body: '将永久删除废纸篓中的全部内容（{sz}），无法撤销。',
        cl_trash_quar: '其中 {sz} 是之前清理移入的隔离项，也会一并删除。',
        cl_trash_confirm: '清空废纸篓',
        jk_trash_quar: '其中 {sz} 为之前清理移入的隔离项（可恢复）',
        cl_warn_leftovers: '⚠️ 应用残留是启发式匹配 — 请复核“中”置信度的项目。',
        cl_warn_startup: '⚠️ 停用启动项可能影响相关功能 — 请逐个确认。',
        cl_task: '清理',
        cl_step_submit: '提交列表（{n} 项 · {sz}）',
      },
      en: {
        jk_not_scanned: 'Not scanned yet — run Smart Scan first',
        jk_no_items: 'No items in this category',
        jk_quick_tip: 'Quick-clean this category',
        jk_sub: '{title} · {n} items · {sz}',
        jk_sub_one: '{title} · {n} item · {sz}',
        jk_sub_review: ' · confirm per item (unchecked by default)',
        jk_files: '{n} files',
        jk_files_one: '{n} file',
        jk_selected: '{n} selected · {sz}',
        jk_clean_sel: 'Clean Selected',
        jk_select_all: 'Select all',
        jk_deselect_all: 'Deselect all',
        jk_mode: 'Removal mode',
        jk_mode_q: 'Move to Trash (recoverable)',
        jk_mode_s: 'Shred (irreversible)',
        cl_title: 'Confirm Cleanup',
        cl_body_q: 'Will clean {n} items ({sz}), mode: move to Trash (recoverable from Finder)',
        cl_body_q_one: 'Will clean {n} item ({sz}), mode: move to Trash (recoverable from Finder)',
        'cl_body_q@linux': 'Will clean {n} items ({sz}), mode: move to Trash (recoverable from the file manager)',
        'cl_body_q_one@linux': 'Will clean {n} item ({sz}), mode: move to Trash (recoverable from the file manager)',
        cl_body_s: 'Will clean {n} items ({sz}), mode: shred permanently',
        cl_body_s_one: 'Will clean {n} item ({sz}), mode: shred permanently',
        cl_step_empty: 'Empty the Trash (permanently)',
        cl_warn_shred: '⚠️ Shredding is irreversible — double-check the selection.',
        cl_trash_title: 'Empty the Trash',
        cl_trash_body: 'Deletes everything in the Trash for good ({sz}); this cannot be undone.',
        cl_trash_quar: 'That includes {sz} that earlier cleans moved there.',
        cl_trash_confirm: 'Empty Trash',
        jk_trash_quar: '{sz} of it moved here by earlier cleans (recoverable until emptied)',
        cl_warn_leftovers: '⚠️ App leftovers are heuristic matches — review MEDIUM-confidence items.',
        cl_warn_startup: '⚠️ Disabling startup items may affect their features — confirm one by one.',
        cl_task: 'Cleanup',
        cl_step_submit: 'Submit list ({n} items · {sz})',
        cl_step_submit_one: 'Submit list ({n} item · {sz})',
      },
    },
    init(v) {
      setHTML(v.body, h`<div class="chips" id="jk-chips"></div>
        <div class="rows card" id="jk-rows"></div>
        <div class="actionbar">
          <span id="jk-sel"></span>
          <select class="field" id="jk-mode" data-i18n-aria="jk_mode">
            <option value="quarantine" data-i18n="jk_mode_q"></option>
            <option value="shred" data-i18n="jk_mode_s"></option>
          </select>
          <button class="btn" id="jk-all" data-act="all"></button>
          <button class="btn primary" id="jk-clean" data-act="clean" data-i18n="jk_clean_sel"></button>
        </div>`);
      renderChips();
    },
    show(v, cat) { if (cat) selectChip(cat); },
    rerender() {
      renderChips();
    },
    actions: {
      chip(el) { selectChip(el.dataset.cat); },
      quick(el, ev) {
        ev.stopPropagation();
        const g = groupJunk().find((x) => x.cat === el.dataset.cat);
        if (!g || !g.items.length) {
          toast(tr('sc_cat_clean'));
          return;
        }
        openClean(g.cat, g.items, null);
      },
      tick(el) {
        const i = Number(el.dataset.i);
        if (el.checked) junkTicked.add(i);
        else junkTicked.delete(i);
        renderJunkSel();
      },
      row(el, ev) { tickRowBox(el, ev); },
      reveal(el, ev) {
        ev.stopPropagation();
        const it = junkRows[Number(el.dataset.i)];
        if (it) reveal(it.path);
      },
      all() {
        const allOn = junkRows.length && junkTicked.size === junkRows.length;
        junkTicked = allOn ? new Set() : new Set(junkRows.map((_, i) => i));
        for (const box of $$('#jk-rows input[type=checkbox]')) box.checked = !allOn;
        renderJunkSel();
      },
      clean() {
        if (!junkTicked.size) return;
        const rows = [...junkTicked].sort((a, b) => a - b);
        openClean(currentCat, rows.map((i) => junkRows[i]), rows);
      },
    },
    dialogs: {
      clean() { runClean(); },
    },
    state() { return {cat: currentCat, rows: junkRows, ticked: junkTicked, shown: junkShown}; },
  });

  onJunk((event, info) => {
    if (event === 'scanning') return;
    renderChips();
    if (event === 'scanned' && !info?.stopped) showScanErrors(VIEW_CTX.junk);
  });

  function renderChips() {
    const box = $('#jk-chips');
    if (!box) return;
    if (junkItems === null) {
      setHTML(box, h`<div class="empty">${tr('jk_not_scanned')}</div>`);
      setHTML($('#jk-rows'), '');
      junkRows = [];
      junkTicked = new Set();
      renderJunkSel();
      return;
    }
    const groups = groupJunk();
    setHTML(box, groups.map((g) => {
      const m = catMeta(g.cat);
      const on = g.cat === currentCat;
      return h`<div class="chip${on ? ' active' : ''}" data-cat="${g.cat}" style="--c:${m.color}"><button
          class="chip-main" data-act="chip" data-cat="${g.cat}" aria-pressed="${on ? 'true' : 'false'}"><span
          aria-hidden="true">${m.icon}</span><span class="ellipsis">${catTitle(g.cat)}</span>
        <b>${fmt(g.size)}</b>${riskBadge(g.cat)}</button><button class="chip-q" data-act="quick" data-cat="${g.cat}"
          title="${tr('jk_quick_tip')}" aria-label="${tr('jk_quick_tip') + ': ' + catTitle(g.cat)}">🧹</button></div>`;
    }));
    if (!groups.length) {
      currentCat = '';
      setHTML($('#jk-rows'), h`<div class="empty">${tr('jk_no_items')}</div>`);
      junkRows = [];
      junkTicked = new Set();
      renderJunkSel();
      VIEW_CTX.junk.subKey('sub_junk');
      return;
    }
    if (!groups.some((g) => g.cat === currentCat)) currentCat = groups[0].cat;
    selectChip(currentCat, true);
  }

  // Shows the rows of one category; keepTicks keeps the selection when the
  // same rows are shown again (language switch).
  function selectChip(cat, keepTicks) {
    const v = VIEW_CTX.junk;
    const g = groupJunk().find((x) => x.cat === cat);
    const sameRows = keepTicks && cat === currentCat;
    currentCat = cat;
    for (const c of $$('#jk-chips .chip')) {
      c.classList.toggle('active', c.dataset.cat === cat);
      $('.chip-main', c).setAttribute('aria-pressed', String(c.dataset.cat === cat));
    }
    if (!g) {
      junkRows = [];
      junkTicked = new Set();
      setHTML($('#jk-rows'), h`<div class="empty">${tr('jk_no_items')}</div>`);
      renderJunkSel();
      return;
    }
    const m = catMeta(cat);
    v.setSub(tr('jk_sub', {title: catTitle(cat), n: g.items.length, sz: fmt(g.size)}) +
      (m.risk === 'review' ? tr('jk_sub_review') : ''));
    const prev = sameRows ? junkTicked : new Set();
    junkRows = g.items;
    junkTicked = new Set([...prev].filter((i) => i < junkRows.length));
    renderRows();
    renderJunkSel();
  }

  // Long lists are drawn in pages of rows, the next page when the end of the
  // list nears the view, so a category of many thousands of items neither
  // stalls the page nor fills it with rows nobody scrolled to; each page is one
  // block the browser lays out and paints only near the view.
  const JUNK_PAGE = 50;
  let junkShown = 0;
  const junkRowsEnd = nearEndWatcher(() => moreRows());
  function rowsPage(rows, from, m) {
    const end = Math.min(rows.length, from + JUNK_PAGE);
    return h`<div class="rows-page">${rows.slice(from, end).map((it, k) => rowHTML(it, from + k, m))}</div>`;
  }
  function rowHTML(it, i, m) {
    const detail = (it.detail ? detailText(it.detail) : catTitle(it.category)) +
      (it.files ? ' · ' + tr('jk_files', {n: Number(it.files)}) : '') +
      (it.category === 'trash' && junkQuarantined > 0 ? ' · ' + tr('jk_trash_quar', {sz: fmt(junkQuarantined)}) : '');
    const conf = String(it.confidence || '').toLowerCase();
    return h`<div class="row" data-act="row">
      <input type="checkbox" data-act="tick" data-i="${i}" aria-label="${it.path}"${raw(junkTicked.has(i) ? ' checked' : '')}>
      <span class="row-ic">${m.icon}</span>
      <div class="row-main"><div class="row-path mono">${pathHTML(it.path)}</div>
        <div class="row-detail muted ellipsis">${detail}</div></div>
      ${conf ? h`<span class="badge ${conf === 'high' ? 'safe' : conf === 'medium' ? 'medium' : ''}">${confText(conf)}</span>` : ''}
      <button class="btn sm ghost" data-act="reveal" data-i="${i}" title="${tr('reveal_tip')}"
        aria-label="${tr('reveal_tip') + ': ' + it.path}">⌖</button>
      <span class="row-size">${fmt(it.size)}</span></div>`;
  }
  function renderRows() {
    const box = $('#jk-rows');
    junkShown = Math.min(junkRows.length, JUNK_PAGE);
    setHTML(box, junkRows.length ? rowsPage(junkRows, 0, catMeta(currentCat)) : '');
    watchRowsEnd();
  }
  function watchRowsEnd() {
    junkRowsEnd(junkShown < junkRows.length ? $('#jk-rows')?.lastElementChild : null);
  }
  function moreRows() {
    const box = $('#jk-rows');
    if (!box || junkShown >= junkRows.length) return;
    appendHTML(box, rowsPage(junkRows, junkShown, catMeta(currentCat)));
    junkShown = Math.min(junkRows.length, junkShown + JUNK_PAGE);
    watchRowsEnd();
  }

  function renderJunkSel() {
    let size = 0;
    for (const i of junkTicked) size += Number(junkRows[i]?.size) || 0;
    const sel = $('#jk-sel');
    if (!sel) return;
    sel.textContent = tr('jk_selected', {n: junkTicked.size, sz: fmt(size)});
    $('#jk-clean').disabled = junkTicked.size === 0;
    const all = $('#jk-all');
    all.disabled = junkRows.length === 0;
    all.textContent = junkRows.length && junkTicked.size === junkRows.length ?
      tr('jk_deselect_all') : tr('jk_select_all');
  }

  function openClean(cat, items, rows) {
    const size = items.reduce((s, it) => s + (Number(it.size) || 0), 0);
    pendingClean = {cat, count: items.length, size, paths: items.map((it) => it.path), rows};
    const mode = $('#jk-mode').value;
    if (cat === 'trash') {
      // Emptying the Trash deletes in either mode: say that, once.
      openDialog({mode: 'clean', title: tr('cl_trash_title'), safety: false, danger: true,
        body: tr('cl_trash_body', {sz: fmt(size)}) +
          (junkQuarantined > 0 ? ' ' + tr('cl_trash_quar', {sz: fmt(junkQuarantined)}) : ''),
        confirm: tr('cl_trash_confirm')});
      return;
    }
    const warn = mode === 'shred' ? tr('cl_warn_shred') :
      cat === 'app-leftovers' ? tr('cl_warn_leftovers') :
      cat === 'startup-items' ? tr('cl_warn_startup') : '';
    openDialog({mode: 'clean', title: tr('cl_title'), danger: mode === 'shred',
      body: tr(mode === 'shred' ? 'cl_body_s' : 'cl_body_q', {n: items.length, sz: fmt(size)}), warn});
  }

  async function runClean() {
    const p = pendingClean;
    if (!p) {
      closeDlg();
      return;
    }
    const mode = $('#jk-mode').value;
    closeDlg();
    const t = TaskMgr.begin('clean', {icon: '🧹', title: tr('cl_task'), page: 'junk', sub: ''});
    if (!t) return;
    TaskMgr.setSteps(t, [tr('cl_step_submit', {n: p.count, sz: fmt(p.size)}), tr('step_safety'),
      tr(p.cat === 'trash' ? 'cl_step_empty' : mode === 'shred' ? 'step_shred' : 'step_quarantine'),
      tr('step_count')]);
    const s = await postCleanTask(t, '/api/clean', {mode, paths: p.paths, cat: p.cat});
    if (!s) return;
    if (!(s.failed > 0) && !(s.skipped > 0) && !s.left && p.rows) dropJunk(p.cat, p.paths);
    pendingClean = null;
    const cat = currentCat;
    await smartScan({quiet: true});
    if (groupJunk().some((g) => g.cat === cat)) selectChip(cat);
  }
}
