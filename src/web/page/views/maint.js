// Maintenance page: one card per task, run directly or through the
// authorisation prompt, with the result and output shown on the card.
'use strict';

{  // the view's own scope: its state and helpers stay in here
  let maintTasks = [];
  let maintLoaded = false;
  const MAINT_META = {
    'flush-dns': {icon: '🌐', color: '#5b8cff'},
    'rebuild-spotlight': {icon: '🔍', color: '#8a6cff'},
    'purge-memory': {icon: '🧠', color: '#22c3b0'},
    'reset-launchservices': {icon: '🚀', color: '#2dd4bf'},
    'run-periodic': {icon: '⏰', color: '#f0c33c'},
    'verify-disk': {icon: '💾', color: '#ff8a4c'},
    'clean-homebrew': {icon: '🍺', color: '#e07b39'},
  };
  function maintMeta(name) {
    return Object.hasOwn(MAINT_META, name) ? MAINT_META[name] : {icon: '🛠', color: '#5b8cff'};
  }

  registerView('maint', {
    texts: {
      zh: {
        mt_sub: '需要管理员权限的任务会通过系统密码对话框运行，也可以复制为手动命令。',
        mt_sudo_tip: '需要管理员权限：一键授权运行，或复制手动命令',
        mt_auth: '授权运行',
        mt_run: '运行',
        mt_task: '维护 · {name}',
        mt_sub_auth: '正在等待管理员授权…',
        mt_sub_exec: '正在执行',
        mt_btn_auth: '正在等待授权…',
        mt_btn_run: '运行中…',
        mt_b_auth: '等待授权',
        mt_t_auth: '请在系统对话框中输入管理员密码…',
        mt_b_run: '运行中',
        mt_t_run: '正在执行 — 结果将显示在这里…',
        mt_b_ok: '✓ 完成',
        mt_t_ok: '成功',
        mt_took: ' · 用时 {s} 秒',
        mt_b_cancel: '已取消',
        mt_t_cancel: '未输入密码 — 没有执行任何操作',
        mt_b_sudo: '需要手动操作',
        mt_t_sudo: '此任务需要管理员权限；不会自动提权',
        mt_copy: '📋 复制手动命令',
        mt_copied: '已复制',
        mt_copy_failed: '复制失败',
        mt_fin_sudo: '可在此复制手动命令',
        mt_b_fail: '失败',
        mt_unknown: '未知',
        mt_b_req: '请求失败',
        mt_run_failed: '运行失败：{msg}',
        mt_suggest: '\n建议的手动命令：\n  {cmd}',
      },
      en: {
        mt_sub: 'Tasks that need administrator rights run through the system password dialog, or can be copied as a manual command.',
        mt_sudo_tip: 'Needs admin rights: run with one-click authorization, or copy the manual command',
        mt_auth: 'Authorize',
        mt_run: 'Run',
        mt_task: 'Maintenance · {name}',
        mt_sub_auth: 'Waiting for admin authorization…',
        mt_sub_exec: 'Executing',
        mt_btn_auth: 'Waiting for authorization…',
        mt_btn_run: 'Running…',
        mt_b_auth: 'Waiting for auth',
        mt_t_auth: 'Enter your admin password in the system dialog…',
        mt_b_run: 'Running',
        mt_t_run: 'Executing — the result will appear here…',
        mt_b_ok: '✓ Done',
        mt_t_ok: 'Succeeded',
        mt_took: ' · took {s}s',
        mt_b_cancel: 'Canceled',
        mt_t_cancel: 'No password entered — nothing was executed',
        mt_b_sudo: 'Manual action needed',
        mt_t_sudo: 'This task needs admin rights; no auto-elevation',
        mt_copy: '📋 Copy manual command',
        mt_copied: 'Copied',
        mt_copy_failed: 'Copy failed',
        mt_fin_sudo: 'Manual command can be copied here',
        mt_b_fail: 'Failed',
        mt_unknown: 'unknown',
        mt_b_req: 'Request failed',
        mt_run_failed: 'Run failed: {msg}',
        mt_suggest: '\nSuggested manual command:\n  {cmd}',
      },
    },
    init(v) {
      v.subKey('mt_sub');
      setHTML(v.body, h`<div class="mt-grid" id="mt-cards"></div>`);
    },
    show() { if (!maintLoaded) loadMaint(); },
    rerender() { if (maintLoaded) loadMaint(); },
    actions: {
      run(el) { runMaint(el, false); },
      auth(el) { runMaint(el, true); },
      async copy(el) {
        const ok = await copyText(el.dataset.cmd || '');
        toast(tr(ok ? 'mt_copied' : 'mt_copy_failed'), !ok);
      },
    },
    state() { return {tasks: maintTasks}; },
  });

  async function loadMaint() {
    let d;
    try {
      d = await api('/api/maintenance');
    } catch {
      return;  // a failed load leaves the page empty
    }
    maintLoaded = true;
    maintTasks = Array.isArray(d?.tasks) ? d.tasks : [];
    setHTML($('#mt-cards'), maintTasks.map((t, i) => {
      const m = maintMeta(t.name);
      const cmd = Array.isArray(t.cmds) ? t.cmds.join(' && ') : String(t.cmds ?? '');
      return h`<div class="card mt-card" style="--c:${m.color}" data-i="${i}">
        <div class="mt-head"><span class="mt-ic">${m.icon}</span>
          <div class="mt-titles"><b>${taskTitle(t.name)}</b><span class="muted mono mt-name">${t.name}</span></div></div>
        <p class="mt-goal">${t.goal || t.desc || ''}</p>
        <div class="mono muted ellipsis mt-cmd" title="${cmd}">↳ ${cmd}</div>
        <div class="mt-acts">${t.sudo ? h`<span class="badge review" title="${tr('mt_sudo_tip')}">SUDO</span>
            <span class="grow"></span><button class="btn sm" data-act="auth" data-i="${i}">${tr('mt_auth')}</button>` :
          h`<span class="grow"></span>`}
          <button class="btn sm primary" data-act="run" data-i="${i}">${tr('mt_run')}</button></div>
        <div class="mt-result" hidden></div><pre class="pre mt-out" hidden></pre></div>`;
    }));
  }

  async function runMaint(btn, priv) {
    const task = maintTasks[Number(btn.dataset.i)];
    if (!task) return;
    const card = btn.closest('.mt-card');
    const res = $('.mt-result', card);
    const out = $('.mt-out', card);
    const title = tr('mt_task', {name: task.name});
    const t = TaskMgr.begin('maint:' + task.name + (priv ? ':priv' : ''), {icon: maintMeta(task.name).icon,
      title, sub: tr(priv ? 'mt_sub_auth' : 'mt_sub_exec'), page: 'maint'});
    if (!t) return;
    const label = tr(priv ? 'mt_auth' : 'mt_run');
    btn.disabled = true;
    btn.textContent = tr(priv ? 'mt_btn_auth' : 'mt_btn_run');
    const show = (badge, cls, text, extra) => {
      setHTML(res, h`<span class="badge ${cls}">${badge}</span> <span>${text}</span>${extra || ''}`);
      res.hidden = false;
    };
    show(tr(priv ? 'mt_b_auth' : 'mt_b_run'), 'sys', tr(priv ? 'mt_t_auth' : 'mt_t_run'));
    try {
      const d = await post('/api/maintenance/run', {names: [task.name], privileged: priv});
      const r = (Array.isArray(d?.results) && d.results[0]) || {};
      let text = String(r.output || '');
      if (r.status === 'ok') {
        const took = r.elapsed_ms != null ? tr('mt_took', {s: (Number(r.elapsed_ms) / 1000).toFixed(1)}) : '';
        show(tr('mt_b_ok'), 'safe', tr('mt_t_ok') + took);
        TaskMgr.finish(t, true, tr('mt_t_ok'), took.replace(/^ · /, ''));
      } else if (r.status === 'canceled') {
        show(tr('mt_b_cancel'), '', tr('mt_t_cancel'));
        TaskMgr.finish(t, true, tr('mt_b_cancel'), tr('mt_t_cancel'));
        toast(tr('mt_t_cancel'));
      } else if (r.status === 'needs-sudo') {
        show(tr('mt_b_sudo'), 'review', tr('mt_t_sudo'),
          r.suggest ? h` <button class="btn sm" data-act="copy" data-cmd="${r.suggest}">${tr('mt_copy')}</button>` : '');
        if (r.suggest) text += tr('mt_suggest', {cmd: r.suggest});
        TaskMgr.finish(t, true, tr('mt_b_sudo'), tr('mt_fin_sudo'));
      } else {
        show(tr('mt_b_fail'), 'danger', String(r.status || tr('mt_unknown')));
        TaskMgr.finish(t, false, tr('mt_b_fail'), String(r.status || tr('mt_unknown')));
      }
      out.textContent = text;
      out.hidden = !text;
    } catch (e) {
      show(tr('mt_b_req'), 'danger', e.message);
      TaskMgr.finish(t, false, tr('mt_b_req'), e.message);
      toast(tr('mt_run_failed', {msg: e.message}), true);
    } finally {
      btn.disabled = false;
      btn.textContent = label;
    }
  }
}
