// Privacy page: browser data by browser, the deep switch and the clean.
'use strict';

{  // the view's own scope: its state and helpers stay in here
  let lastPrivData = null;
  let privRows = [];       // entries in row order
  let privTicked = new Set();

  registerView('priv', {
    texts: {
      zh: {
        pv_scan: '扫描浏览器',
        pv_deep: '深度清理（历史记录/Cookie/表单/会话）',
        pv_hint: '密码只读 · 浏览器运行时拒绝清理',
        pv_idle: '点击“扫描浏览器”查看浏览器数据',
        pv_loading: '正在扫描浏览器数据…',
        pv_scan_failed: '扫描失败：{msg}',
        pv_running: '浏览器正在运行：{list} — 请先退出再清理',
        pv_sub: '{n} 个浏览器 · {m} 个数据项',
        pv_readonly: '只读',
        pv_none: '没有发现浏览器数据',
        pv_selected: '已选 {n} 项 · {sz}',
        pv_clean: '清理所选',
        pv_dlg_title: '确认清理浏览器数据',
        pv_dlg_body: '将清理 {n} 个浏览器数据项（{sz}），方式：移入废纸篓（可恢复）',
        pv_dlg_deep: '（深度：包括历史记录/Cookie/表单/会话）',
        pv_dlg_warn: '⚠️ 删除历史记录/Cookie 后，网站需要重新登录。',
        pv_task: '浏览器数据清理',
        pv_step_submit: '提交所选条目（{n} 项 · {sz}）',
        pv_step_safety: '安全检查（浏览器运行检测 + 系统安全网）',
        pv_step_deep: '删除缓存和历史记录/Cookie/表单/会话（绝不触碰密码）',
        pv_step_cache: '仅删除缓存（密码/历史记录不受影响）',
      },
      en: {
        pv_scan: 'Scan Browsers',
        pv_deep: 'Deep clean (history/cookies/forms/sessions)',
        pv_hint: 'Passwords read-only · refuses while browsers run',
        pv_idle: 'Click "Scan Browsers" to see browser data',
        pv_loading: 'Scanning browser data…',
        pv_scan_failed: 'Scan failed: {msg}',
        pv_running: 'Browsers running: {list} — quit them before cleaning',
        pv_sub: '{n} browsers · {m} data items',
        pv_sub_one: '{n} browser · {m} data items',
        pv_readonly: 'read-only',
        pv_none: 'No browser data found',
        pv_selected: '{n} selected · {sz}',
        pv_clean: 'Clean Selected',
        pv_dlg_title: 'Confirm browser data cleanup',
        pv_dlg_body: 'Will clean {n} browser data items ({sz}), mode: move to Trash (recoverable)',
        pv_dlg_body_one: 'Will clean {n} browser data item ({sz}), mode: move to Trash (recoverable)',
        pv_dlg_deep: ' (deep: incl. history/cookies/forms/sessions)',
        pv_dlg_warn: '⚠️ After history/cookies are removed, sites will need re-login.',
        pv_task: 'Browser data cleanup',
        pv_step_submit: 'Submit selected entries ({n} items · {sz})',
        pv_step_submit_one: 'Submit selected entries ({n} item · {sz})',
        pv_step_safety: 'Safety checks (browser running detection + system safety net)',
        pv_step_deep: 'Remove cache and history/cookies/forms/sessions (passwords never touched)',
        pv_step_cache: 'Remove cache only (passwords/history untouched)',
      },
    },
    init(v) {
      setHTML(v.body, h`<div class="card priv-bar">
          <button class="btn primary" data-act="scan" data-i18n="pv_scan"></button>
          <label class="priv-deep"><span class="switch"><input type="checkbox" id="pv-deep" data-act="deep"><span></span></span>
            <span data-i18n="pv_deep"></span></label>
          <span class="muted priv-hint" data-i18n="pv_hint"></span></div>
        <div id="pv-list"><div class="empty" data-i18n="pv_idle"></div></div>
        <div class="actionbar"><span id="pv-sel" class="grow"></span>
          <button class="btn primary" id="pv-clean" data-act="clean" data-i18n="pv_clean" disabled></button></div>`);
    },
    rerender() { if (lastPrivData) renderPrivacy(false); else renderPrivSel(); },
    actions: {
      scan() { loadPrivacy(); },
      deep(el) {
        for (const box of $$('#pv-list input[type=checkbox]')) {
          const e = privRows[Number(box.dataset.i)];
          if (e && e.kind !== 'cache') box.disabled = !el.checked;
        }
      },
      tick(el) {
        const i = Number(el.dataset.i);
        if (el.checked) privTicked.add(i);
        else privTicked.delete(i);
        renderPrivSel();
      },
      clean() {
        if (!privTicked.size) return;
        const deep = $('#pv-deep').checked;
        const size = [...privTicked].reduce((s, i) => s + (Number(privRows[i]?.size) || 0), 0);
        openDialog({mode: 'priv', title: tr('pv_dlg_title'),
          body: tr('pv_dlg_body', {n: Number(privTicked.size) || 0, sz: fmt(size)}) + (deep ? tr('pv_dlg_deep') : ''),
          warn: deep ? tr('pv_dlg_warn') : ''});
      },
    },
    dialogs: {
      priv() { runPrivClean(); },
    },
  });

  async function loadPrivacy() {
    const t = load(true, tr('pv_loading'));
    try {
      lastPrivData = await api('/api/privacy');
      renderPrivacy(true);
      VIEW_CTX.priv.clearError();
    } catch (e) {
      toast(tr('pv_scan_failed', {msg: e.message}), true);
      VIEW_CTX.priv.showError(() => tr('pv_scan_failed', {msg: e.message}), () => loadPrivacy());
    } finally {
      load(false, t?.title);
    }
  }

  function renderPrivacy(fresh) {
    const d = lastPrivData || {};
    const entries = Array.isArray(d.entries) ? d.entries : [];
    if (fresh && Array.isArray(d.running) && d.running.length) {
      toast(tr('pv_running', {list: d.running.join(LANG === 'zh' ? '、' : ', ')}), true);
    }
    const groups = new Map();
    for (const e of entries) {
      if (!groups.has(e.browser)) groups.set(e.browser, []);
      groups.get(e.browser).push(e);
    }
    VIEW_CTX.priv.setSub(tr('pv_sub', {n: Number(groups.size) || 0, m: num(entries.length)}));
    const keep = fresh ? new Set() : privTicked;
    privRows = [];
    const deep = $('#pv-deep').checked;
    const cards = [];
    for (const [browser, list] of groups) {
      const total = list.reduce((s, e) => s + (Number(e.size) || 0), 0);
      const rows = list.map((e) => {
        const i = privRows.push(e) - 1;
        // Saved passwords are never selectable: a hidden box keeps the columns.
        const ro = e.kind === 'passwords';
        const box = ro ? h`<input type="checkbox" class="pv-nobox" disabled tabindex="-1" aria-hidden="true">` :
          h`<input type="checkbox" data-act="tick" data-i="${i}" aria-label="${kindText(e.kind) + ': ' + e.path}"${raw(keep.has(i) ? ' checked' : '')}${raw(
            e.kind !== 'cache' && !deep ? ' disabled' : '')}>`;
        return h`<div class="row">${box}<span class="pv-kind">${kindText(e.kind)}${ro ?
          h` <span class="badge sys">${tr('pv_readonly')}</span>` : ''}</span>
          <div class="row-main"><div class="row-path mono">${pathHTML(e.path)}</div></div>
          <span class="row-size">${fmt(e.size)}</span></div>`;
      });
      cards.push(h`<div class="card pv-card"><div class="pv-head"><b>🌐 ${browser}</b><span>${fmt(total)}</span></div>${rows}</div>`);
    }
    privTicked = new Set([...keep].filter((i) => i < privRows.length && privRows[i].kind !== 'passwords'));
    setHTML($('#pv-list'), cards.length ? cards :
      h`<div class="empty"><span class="big">🎉</span>${tr('pv_none')}</div>`);
    renderPrivSel();
  }

  function renderPrivSel() {
    const size = [...privTicked].reduce((s, i) => s + (Number(privRows[i]?.size) || 0), 0);
    $('#pv-sel').textContent = tr('pv_selected', {n: Number(privTicked.size) || 0, sz: fmt(size)});
    $('#pv-clean').disabled = privTicked.size === 0;
  }

  async function runPrivClean() {
    const deep = $('#pv-deep').checked;
    const picked = [...privTicked].map((i) => privRows[i]).filter(Boolean);
    closeDlg();
    if (!picked.length) return;
    const size = picked.reduce((s, e) => s + (Number(e.size) || 0), 0);
    const t = TaskMgr.begin('priv-clean', {icon: '🔒', title: tr('pv_task'), page: 'priv', sub: ''});
    if (!t) return;
    TaskMgr.setSteps(t, [tr('pv_step_submit', {n: Number(picked.length) || 0, sz: fmt(size)}), tr('pv_step_safety'),
      tr(deep ? 'pv_step_deep' : 'pv_step_cache'), tr('step_count')]);
    const s = await postCleanTask(t, '/api/privacy/clean', {deep, paths: picked.map((e) => e.path)});
    if (!s) return;
    if (!(s.failed > 0) && !(s.skipped > 0) && !s.left) {
      for (const box of $$('#pv-list input[type=checkbox]:checked')) box.closest('.row')?.remove();
      privTicked = new Set();
      renderPrivSel();
    }
    loadPrivacy();
  }
}
