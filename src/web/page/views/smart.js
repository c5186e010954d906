// Smart-clean page: the schedule, the cleans that can still be undone
// ("Recently cleaned"), the Trash limit, custom rules and exclusions (kept in
// the preferences).
'use strict';

{  // the view's own scope: its state and helpers stay in here
  let smartLoaded = false;
  let lastStatus = null;  // the last status answer, for a language switch
  let rulesLoaded = false;
  const smartErr = {status: '', rules: ''};  // what the last loads failed with
  let customRules = [];
  let exclRules = [];
  let recentRuns = null;  // the quarantine runs last listed; null before
  const SMART_HOURS = [6, 12, 24, 48, 168];

  registerView('smart', {
    texts: {
      zh: {
        sm_auto: '定时自动清理',
        sm_on: '开启',
        sm_off: '关闭',
        sm_run: '立即运行',
        sm_goal: '按设定的周期自动扫描安全类别，把垃圾移入废纸篓隔离区并发送通知。',
        sm_h6: '每 6 小时',
        sm_h12: '每 12 小时',
        sm_h24: '每天',
        sm_h48: '每 2 天',
        sm_h168: '每周',
        sm_save: '保存',
        sm_scope: '旧安装包、应用残留、启动项和 iOS 备份永远不会被自动清理。',
        sm_trash: '自动清空过大的废纸篓',
        sm_trash_hint: '废纸篓超过此大小（MB）时清空——永久删除，隔离文件夹也一并删除；0 表示关闭此规则。',
        sm_rules: '自定义清理规则',
        sm_col_path: '路径',
        sm_interval: '运行间隔',
        sm_trash_mb: '废纸篓上限（MB）',
        sm_rule_path: '规则的目录路径',
        sm_excl_path: '排除的路径',
        sm_del: '删除',
        sm_col_mb: '≥ MB',
        sm_col_days: '≥ 天',
        sm_path_ph: '目录路径：/path 或 ~/path',
        sm_add_rule: '添加规则',
        sm_excl: '🛡 排除项（优先于所有规则 — 永不清理）',
        sm_add_excl: '添加排除项',
        sm_empty: '暂无',
        sm_count: '{n} 项',
        sm_next: '下次约 {t}',
        sm_due: '下次：现在到期（下一次检查时运行）',
        sm_last: '上次 {t}',
        sm_res_moved: '已把 {n} 项（{sz}）移入废纸篓中的隔离区（可恢复）',
        sm_res_none: '没有可清理的项目',
        sm_res_trash: '废纸篓超过上限，已永久清空 · 释放 {sz}',
        sm_res_failed: ' · {n} 项失败',
        sm_res_skipped: ' · {n} 项被安全网拦截',
        sm_h_other: '每 {n} 小时',
        sm_plan_loading: '正在检查这次运行会移动什么…',
        sm_plan_none: '现在没有可清理的项目',
        sm_plan_failed: '无法检查这次运行：{msg}',
        sm_plan_title: '现在运行智能清理？',
        sm_plan_body: '将把 {n} 项（{sz}）移入废纸篓中的一个隔离文件夹（{into}），清空废纸篓前都可以恢复：',
        sm_plan_cat: '{title} · {n} 项 · {sz}',
        sm_plan_confirm: '立即运行',
        sm_load_failed: '加载失败：{msg}',
        sm_enabled: '✅ 智能清理已启用 — 将按周期自动运行并发送通知',
        sm_disabled: '智能清理已停用',
        sm_save_failed: '保存失败：',
        sm_saved: '✓ 已保存',
        sm_task: '智能清理 · 立即运行',
        sm_step_scan: '扫描所有安全类别',
        sm_failed: '智能清理失败',
        sm_rules_saved: '✓ 规则已保存',
        sm_rules_failed: '保存规则失败：',
        sm_need_path: '请输入绝对路径（/path 或 ~/path）',
        sm_dup: '该路径已存在',
        sm_added: '✓ 已添加 — 可在清理页的“自定义规则”类别中查看，或等待下一次智能扫描',
        sm_recent: '最近清理',
        sm_recent_hint: '移入隔离区、仍可放回原处的清理，最新的在前。',
        sm_recent_none: '暂无可恢复的清理',
        sm_recent_count: '{n} 项 · {k} 项仍在隔离区',
        sm_recent_more: '等 {n} 项',
        sm_recent_failed: '读取失败：{msg}',
        sm_reload: '刷新',
        sm_restore: '恢复',
      },
      en: {
        sm_auto: 'Scheduled auto-clean',
        sm_on: 'On',
        sm_off: 'Off',
        sm_run: 'Run now',
        sm_goal: 'Scans the safe categories on a schedule, moves the junk into the Trash quarantine and notifies you.',
        sm_h6: 'Every 6 hours',
        sm_h12: 'Every 12 hours',
        sm_h24: 'Daily',
        sm_h48: 'Every 2 days',
        sm_h168: 'Weekly',
        sm_save: 'Save',
        sm_scope: 'Old installers, app leftovers, startup items and iOS backups are never cleaned automatically.',
        sm_trash: 'Auto-empty oversized Trash',
        sm_trash_hint: 'Empty the Trash when it grows beyond this size (MB), deleting it permanently with the quarantine folders in it; 0 switches the rule off.',
        sm_rules: 'Custom clean rules',
        sm_col_path: 'Path',
        sm_interval: 'Interval',
        sm_trash_mb: 'Trash limit (MB)',
        sm_rule_path: 'Directory path of the rule',
        sm_excl_path: 'Path to exclude',
        sm_del: 'Remove',
        sm_col_mb: '≥ MB',
        sm_col_days: '≥ days',
        sm_path_ph: 'Directory path: /path or ~/path',
        sm_add_rule: 'Add rule',
        sm_excl: '🛡 Exclusions (override every rule — never cleaned)',
        sm_add_excl: 'Add exclusion',
        sm_empty: 'None yet',
        sm_count: '{n} items',
        sm_count_one: '{n} item',
        sm_next: 'Next ~{t}',
        sm_due: 'Next: due now (runs at the next check)',
        sm_last: 'Last {t}',
        sm_res_moved: 'moved {n} items ({sz}) to quarantine in the Trash (recoverable)',
        sm_res_moved_one: 'moved {n} item ({sz}) to quarantine in the Trash (recoverable)',
        sm_res_none: 'nothing to clean',
        sm_res_trash: 'the Trash was over its limit and was emptied for good · freed {sz}',
        sm_res_failed: ' · {n} failed',
        sm_res_skipped: ' · {n} held back by the safety net',
        sm_h_other: 'Every {n} hours',
        sm_h_other_one: 'Every hour',
        sm_plan_loading: 'Checking what a run would move…',
        sm_plan_none: 'Nothing to clean right now',
        sm_plan_failed: 'Could not check the run: {msg}',
        sm_plan_title: 'Run smart clean now?',
        sm_plan_body: 'Moves {n} items ({sz}) into a quarantine folder in the Trash ({into}), recoverable until the Trash is emptied:',
        sm_plan_body_one: 'Moves {n} item ({sz}) into a quarantine folder in the Trash ({into}), recoverable until the Trash is emptied:',
        sm_plan_cat: '{title} · {n} items · {sz}',
        sm_plan_cat_one: '{title} · {n} item · {sz}',
        sm_plan_confirm: 'Run now',
        sm_load_failed: 'Load failed: {msg}',
        sm_enabled: '✅ Smart Clean enabled — runs automatically on cadence with a notification',
        sm_disabled: 'Smart Clean disabled',
        sm_save_failed: 'Save failed: ',
        sm_saved: '✓ Saved',
        sm_task: 'Smart Clean · run now',
        sm_step_scan: 'Scan all safe categories',
        sm_failed: 'Smart clean failed',
        sm_rules_saved: '✓ Rules saved',
        sm_rules_failed: 'Failed to save rules: ',
        sm_need_path: 'Enter an absolute path (/path or ~/path)',
        sm_dup: 'That path already exists',
        sm_added: '✓ Added — check the Custom Rules category on the Clean page, or wait for the next smart scan',
        sm_recent: 'Recently cleaned',
        sm_recent_hint: 'Cleans whose items are in the quarantine and can still go back where they were, newest first.',
        sm_recent_none: 'Nothing to restore',
        sm_recent_count: '{n} items · {k} still in quarantine',
        sm_recent_count_one: '{n} item · {k} still in quarantine',
        sm_recent_more: '+{n} more',
        sm_recent_failed: 'Could not read: {msg}',
        sm_reload: 'Refresh',
        sm_restore: 'Restore',
      },
    },
    init(v) {
      setHTML(v.body, h`<div class="card sm-panel">
          <div class="sm-head"><h3 data-i18n="sm_auto"></h3>
            <label class="switch"><input type="checkbox" id="sm-switch" data-act="toggle" data-i18n-aria="sm_auto"><span></span></label>
            <b id="sm-state"></b><span class="grow"></span>
            <button class="btn primary sm" data-act="run" data-i18n="sm_run"></button></div>
          <p class="muted" data-i18n="sm_goal"></p>
          <div class="sm-line"><select class="field" id="sm-hours" data-i18n-aria="sm_interval">${SMART_HOURS.map((n) =>
            h`<option value="${n}" data-i18n="sm_h${n}"></option>`)}</select>
            <button class="btn sm" data-act="hours" data-i18n="sm_save"></button></div>
          <div class="sm-status muted" id="sm-status">—</div>
          <p class="sm-scope muted" data-i18n="sm_scope"></p></div>
        <div class="card sm-panel"><div class="sm-head"><h3 data-i18n="sm_recent"></h3>
            <span class="grow"></span><button class="btn sm" data-act="recent" data-i18n="sm_reload"></button></div>
          <p class="muted" data-i18n="sm_recent_hint"></p>
          <div id="sm-recent"></div></div>
        <div class="card sm-panel"><h3 data-i18n="sm_trash"></h3>
          <p class="muted" data-i18n="sm_trash_hint"></p>
          <div class="sm-line"><input type="number" min="0" class="field" id="sm-trash" value="0" data-i18n-aria="sm_trash_mb"> MB
            <button class="btn sm" data-act="trash" data-i18n="sm_save"></button></div></div>
        <div class="card sm-panel"><div class="sm-head"><h3 data-i18n="sm_rules"></h3>
            <span class="muted" id="sm-rule-count"></span></div>
          <table class="tbl"><thead><tr><th data-i18n="sm_col_path"></th><th class="num" data-i18n="sm_col_mb"></th>
            <th class="num" data-i18n="sm_col_days"></th><th></th></tr></thead><tbody id="sm-rules"></tbody></table>
          <div class="sm-line sm-add"><input type="text" class="field grow" id="sm-path" data-i18n-ph="sm_path_ph" data-enter="addRule" data-i18n-aria="sm_rule_path">
            <input type="number" min="0" class="field sm-num" id="sm-mb" value="0" data-i18n-aria="sm_col_mb">
            <input type="number" min="0" class="field sm-num" id="sm-days" value="0" data-i18n-aria="sm_col_days">
            <button class="btn sm primary" data-act="addRule" data-i18n="sm_add_rule"></button></div>
          <h4 data-i18n="sm_excl"></h4>
          <div id="sm-excl"></div>
          <div class="sm-line sm-add"><input type="text" class="field grow" id="sm-expath" data-i18n-ph="sm_path_ph" data-enter="addExcl" data-i18n-aria="sm_excl_path">
            <button class="btn sm" data-act="addExcl" data-i18n="sm_add_excl"></button></div></div>`);
    },
    show() {
      if (!smartLoaded) {
        smartLoaded = true;
        loadSmart();
        loadCustomRules();
      }
      loadRecent();
    },
    rerender() {
      if (smartLoaded) loadSmart();
      renderRules();
      renderRecent();
    },
    state() { return {status: lastStatus}; },
    actions: {
      async toggle(el) {
        const on = el.checked;
        try {
          await post('/api/smartclean', {enabled: on});
          toast(tr(on ? 'sm_enabled' : 'sm_disabled'));
        } catch (e) {
          el.checked = !on;
          toast(tr('sm_save_failed') + e.message, true);
        }
        loadSmart();
      },
      hours() {
        const n = Number($('#sm-hours').value) || 24;
        smartPost({interval_hours: n});
      },
      trash() {
        const n = Math.max(0, Math.floor(Number($('#sm-trash').value) || 0));
        smartPost({trash_max_mb: n});
      },
      run() { smartPlan(); },
      recent() { loadRecent(); },
      async restoreRun(el) {
        const r = recentRuns?.[Number(el.dataset.i)];
        if (!r) return;
        el.disabled = true;
        await restoreRuns([r.run]);
        loadRecent();
      },
      addRule() {
        const path = $('#sm-path').value.trim();
        if (!path) return toast(tr('sm_need_path'), true);
        if (customRules.some((r) => r.path === path)) return toast(tr('sm_dup'), true);
        const mb = Math.max(0, Math.floor(Number($('#sm-mb').value) || 0));
        const days = Math.max(0, Math.floor(Number($('#sm-days').value) || 0));
        customRules.push({path, min_mb: mb, min_days: days});
        $('#sm-path').value = '';
        $('#sm-mb').value = 0;
        $('#sm-days').value = 0;
        saveCustomRules(false, tr('sm_added'));
      },
      addExcl() {
        const path = $('#sm-expath').value.trim();
        if (!path) return toast(tr('sm_need_path'), true);
        if (exclRules.includes(path)) return toast(tr('sm_dup'), true);
        exclRules.push(path);
        $('#sm-expath').value = '';
        saveCustomRules(true);
      },
      delRule(el) {
        customRules.splice(Number(el.dataset.i), 1);
        saveCustomRules(false);
      },
      delExcl(el) {
        exclRules.splice(Number(el.dataset.i), 1);
        saveCustomRules(true);
      },
    },
    dialogs: {
      'smart-run'() {
        closeDlg();
        smartRunNow();
      },
    },
  });

  function smartTime(sec) {
    return new Date(sec * 1000).toLocaleString(locale(),
      {month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit'});
  }

  // The error state of the page's two loads; the retry runs both.
  function smartErrors() {
    const msg = smartErr.status || smartErr.rules;
    if (!msg) return VIEW_CTX.smart.clearError();
    VIEW_CTX.smart.showError(() => tr('sm_load_failed', {msg}), () => {
      loadSmart();
      loadCustomRules();
    });
  }

  async function loadSmart() {
    const status = $('#sm-status');
    try {
      const s = await api('/api/smartclean');
      lastStatus = s;
      $('#sm-switch').checked = !!s.enabled;
      $('#sm-state').textContent = tr(s.enabled ? 'sm_on' : 'sm_off');
      showInterval(s.interval_hours);
      $('#sm-trash').value = Number(s.trash_max_mb) || 0;
      status.textContent = statusLine(s);
      smartErr.status = '';
    } catch (e) {
      smartErr.status = e.message;
    }
    smartErrors();
  }

  async function smartPost(body) {
    try {
      await post('/api/smartclean', body);
      toast(tr('sm_saved'));
    } catch (e) {
      toast(tr('sm_save_failed') + e.message, true);
    }
    loadSmart();
  }

  // The interval a run uses: the stored one, 24 hours when none (while
  // disabled the server reports what is stored).
  function showInterval(stored) {
    const h = Number(stored) >= 1 ? Math.floor(Number(stored)) : 24;
    const sel = $('#sm-hours');
    if (!SMART_HOURS.includes(h) && !sel.querySelector(`option[value="${h}"]`)) {
      const o = document.createElement('option');
      o.value = String(h);
      o.dataset.other = '1';
      sel.append(o);
    }
    for (const o of $$('option[data-other]', sel)) o.textContent = tr('sm_h_other', {n: Number(o.value)});
    sel.value = String(h);
  }

  // The last result in the page's words and units: the server records it as
  // a fixed text; its counts are read from it, the amount is last_freed.
  function resultText(s) {
    const text = String(s.last_result || '');
    const sz = fmt(s.last_freed);
    let m = /^自动清理 (\d+) 项 · 隔离释放 .*?（废纸篓可恢复）(?: · (\d+) 项失败)?(?: · 安全网拦截 (\d+) 项)?$/.exec(text);
    if (m) {
      return tr('sm_res_moved', {n: Number(m[1]), sz}) + (m[2] ? tr('sm_res_failed', {n: Number(m[2])}) : '') +
        (m[3] ? tr('sm_res_skipped', {n: Number(m[3])}) : '');
    }
    if (text.startsWith('无可清理项')) return tr('sm_res_none');
    if (text.startsWith('废纸篓超限自动清空')) return tr('sm_res_trash', {sz});
    // A text of another form: shown as it is only on the page in its language.
    return LANG === 'zh' ? text : '';
  }

  function statusLine(s) {
    const parts = [];
    if (s.enabled) {
      const next = Number(s.next_run) || 0;
      parts.push(next * 1000 <= Date.now() ? tr('sm_due') : tr('sm_next', {t: smartTime(next)}));
    }
    const last = Math.max(Number(s.last_run) || 0, Number(s.last_trash_run) || 0);
    if (last > 0) parts.push(tr('sm_last', {t: smartTime(last)}));
    const res = resultText(s);
    if (res) parts.push(res);
    return parts.length ? parts.join(' · ') : '—';
  }

  // "Run now" asks first, with what the run would move.
  async function smartPlan() {
    if (TaskMgr.running('smart-run')) {
      TaskMgr.show(TaskMgr.get('smart-run'));
      toast(tr('task_running', {title: tr('sm_task')}));
      return;
    }
    const t = load(true, tr('sm_plan_loading'));
    let plan;
    try {
      plan = await api('/api/smartclean/plan');
    } catch (e) {
      toast(tr('sm_plan_failed', {msg: e.message}), true);
      return;
    } finally {
      load(false, t?.title);
    }
    if (!(plan.items > 0)) {
      toast(tr('sm_plan_none'));
      return;
    }
    const cats = Array.isArray(plan.categories) ? plan.categories : [];
    openDialog({mode: 'smart-run', title: tr('sm_plan_title'), danger: true, confirm: tr('sm_plan_confirm'),
      body: h`<p>${tr('sm_plan_body', {n: plan.items, sz: fmt(plan.size), into: plan.into})}</p>
        <ul class="sm-plan">${cats.map((c) => h`<li>${catMeta(c.category).icon} ${tr('sm_plan_cat',
          {title: catTitle(c.category), n: Number(c.items), sz: fmt(c.size)})}</li>`)}</ul>`});
  }

  async function smartRunNow() {
    if (TaskMgr.running('smart-run')) {
      TaskMgr.show(TaskMgr.get('smart-run'));
      toast(tr('task_running', {title: tr('sm_task')}));
      return;
    }
    const t = TaskMgr.begin('smart-run', {icon: '⚡', title: tr('sm_task'), page: 'smart', sub: ''});
    if (!t) return;
    TaskMgr.setSteps(t, [tr('sm_step_scan'), tr('step_safety'), tr('step_quarantine'), tr('step_count')]);
    try {
      const s = await post('/api/smartclean', {run_now: true});
      const res = resultText(s);
      TaskMgr.finish(t, true, tr('task_done'), res);
      toast('⚡ ' + (res || tr('task_done')));
    } catch (e) {
      TaskMgr.finish(t, false, tr('sm_failed'), e.message);
      toast(tr('sm_failed') + ': ' + e.message, true);
    }
    loadSmart();
    loadRecent();
  }

  async function loadRecent() {
    try {
      const d = await api('/api/quarantine');
      recentRuns = Array.isArray(d?.runs) ? d.runs : [];
    } catch (e) {
      recentRuns = null;
      setHTML($('#sm-recent'), h`<div class="muted sm-none">${tr('sm_recent_failed', {msg: e.message})}</div>`);
      return;
    }
    renderRecent();
  }

  function renderRecent() {
    const box = $('#sm-recent');
    if (!box || !recentRuns) return;
    setHTML(box, recentRuns.length ? recentRuns.map((r, i) => {
      const examples = Array.isArray(r.examples) ? r.examples : [];
      const more = (Number(r.in_place) || 0) - examples.length;
      return h`<div class="row sm-run">
        <div class="row-main"><div><b>${smartTime(r.time)}</b> <span class="muted mono">${r.run}</span></div>
          <div class="muted mono ellipsis" title="${examples.join('\n')}">${examples.join(' · ')}${
            more > 0 ? ' ' + tr('sm_recent_more', {n: Number(more) || 0}) : ''}</div></div>
        <div class="sm-run-fig"><b>${fmt(r.size)}</b><div class="muted">${tr('sm_recent_count',
          {n: Number(r.items) || 0, k: Number(r.in_place) || 0})}</div></div>
        <button class="btn sm" data-act="restoreRun" data-i="${i}">${tr('sm_restore')}</button></div>`;
    }) : h`<div class="muted sm-none">${tr('sm_recent_none')}</div>`);
  }

  // Another view's Undo changed what can be restored.
  onRestore(() => { if (recentRuns) loadRecent(); });

  async function loadCustomRules() {
    try {
      const p = await api('/api/prefs');
      customRules = Array.isArray(p.custom) ? p.custom : [];
      exclRules = Array.isArray(p.excludes) ? p.excludes : [];
      rulesLoaded = true;
      smartErr.rules = '';
    } catch (e) {
      // The lists shown stay as they were (unknown before the first load).
      smartErr.rules = e.message;
    }
    renderRules();
    smartErrors();
  }

  async function saveCustomRules(exclOnly, okText) {
    try {
      await post('/api/prefs', exclOnly ? {excludes: exclRules} : {custom: customRules, excludes: exclRules});
      toast(okText || tr('sm_rules_saved'));
      renderRules();
    } catch (e) {
      toast(tr('sm_rules_failed') + e.message, true);
      loadCustomRules();
    }
  }

  function renderRules() {
    const body = $('#sm-rules');
    if (!body) return;
    if (!rulesLoaded) {
      $('#sm-rule-count').textContent = '';
      setHTML(body, h`<tr><td colspan="4" class="muted">—</td></tr>`);
      setHTML($('#sm-excl'), h`<div class="muted sm-none">—</div>`);
      return;
    }
    $('#sm-rule-count').textContent = customRules.length ? tr('sm_count', {n: customRules.length}) : tr('sm_empty');
    setHTML(body, customRules.length ? customRules.map((r, i) => h`<tr>
        <td class="mono sm-path">${pathHTML(r.path)}</td><td class="num">${num(r.min_mb)}</td>
        <td class="num">${num(r.min_days)}</td>
        <td class="num"><button class="btn sm ghost" data-act="delRule" data-i="${i}"
          aria-label="${tr('sm_del') + ': ' + r.path}" title="${tr('sm_del')}">✕</button></td></tr>`) :
      h`<tr><td colspan="4" class="muted">${tr('sm_empty')}</td></tr>`);
    setHTML($('#sm-excl'), exclRules.length ? exclRules.map((p, i) => h`<div class="row">
        <span>🛡</span><div class="row-main mono">${pathHTML(p)}</div>
        <button class="btn sm ghost" data-act="delExcl" data-i="${i}" aria-label="${tr('sm_del') + ': ' + p}"
          title="${tr('sm_del')}">✕</button></div>`) :
      h`<div class="muted sm-none">${tr('sm_empty')}</div>`);
  }
}
