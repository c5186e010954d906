// Apps page: the installed applications with lazily loaded icons, single
// and batch uninstall.
'use strict';

{  // the view's own scope: its state and helpers stay in here
  let appsList = [];        // the rows shown, in order
  let appsTicked = new Set();
  let appsLoaded = false;
  let pendingUninstall = null;
  let iconObserver = null;

  registerView('apps', {
    texts: {
      zh: {
        ap_refresh: '刷新',
        ap_loading: '正在加载应用列表…',
        ap_sub: '{n} 个应用 · {sz}（勾选或点击行来选择；系统应用不可卸载）',
        ap_hidden: ' · 已隐藏 {n} 个系统应用',
        ap_load_failed: '加载失败：{msg}',
        ap_col_sel: '选择',
        ap_src_system: '系统',
        ap_col_name: '名称',
        ap_col_size: '大小',
        ap_col_ver: '版本',
        ap_col_used: '上次使用',
        ap_col_id: '包标识符',
        ap_col_src: '来源',
        ap_col_act: '操作',
        ap_uninstall: '卸载',
        ap_sys_tip: '系统应用 — 不可卸载',
        ap_selected: '已选 {n} 个应用 · {sz}',
        ap_uninstall_sel: '卸载所选',
        ap_none: '没有找到应用',
        ap_plan: '正在生成卸载计划…',
        ap_dlg_title: '卸载 {name}',
        ap_dlg_body: '将移除应用包和 {n} 个残留项（共 {sz}），方式：移入废纸篓（可恢复）',
        ap_warn_running: '⚠️ 应用正在运行 — 将先退出，再卸载。',
        ap_warn_heur: '⚠️ 残留是启发式匹配；系统关键数据仍被强制拦截。',
        ap_warn_finder: '应用可能请求控制访达，请允许。',
        ap_confirm: '卸载',
        ap_task: '卸载 {name}',
        ap_step_quit: '退出正在运行的应用',
        ap_step_verify: '核对卸载计划',
        ap_step_remove: '移除应用包和全部残留',
        ap_done: '卸载完成',
        ap_toast: '已卸载 {name}：',
        ap_fail: '卸载失败',
        ap_batch_title: '批量卸载 {n} 个应用',
        ap_batch_body: '将卸载 {n} 个应用（约 {sz}），方式：移入废纸篓（可恢复）。正在运行的应用会先退出，系统应用会被跳过。',
        ap_batch_warn: '⚠️ 请确认所选的每个应用都可以删除。',
        ap_batch_confirm: '开始卸载',
        ap_batch_prep: '准备中…',
        ap_batch_step: '正在卸载 {i}/{n}',
        ap_batch_ok: '{n} 个成功',
        ap_batch_failed: ' · {n} 个失败',
        ap_batch_sys: ' · 跳过 {n} 个系统应用',
        ap_batch_left: ' · {n} 个未卸载（已停止）',
        'ap_sub@linux': '{n} 个应用 · {sz}（勾选或点击行来选择；系统软件包需用包管理器移除）',
        'ap_col_id@linux': '应用 ID',
        ap_src_package: '系统软件包',
        ap_src_flatpak: 'Flatpak',
        ap_src_snap: 'Snap',
        ap_src_appimage: 'AppImage',
        ap_src_user: '用户条目',
        ap_dlg_items: '将移除 {n} 项（共 {sz}），方式：移入废纸篓（可恢复）',
        ap_cmd_runs: '应用本身将由它自己的工具移除，执行：',
        ap_cmd_user: 'tarvolk 不会移除应用本身。请自行运行以下命令来移除它：',
        ap_cmd_none: '没有找到拥有此应用的软件包；请用安装它的工具来移除。',
        'ap_warn_running@linux': '⚠️ 应用正在运行 — 将先请求它退出（SIGTERM），再卸载。',
        'ap_step_remove@linux': '移除应用和全部残留',
        ap_step_cmd: '运行 {cmd}',
        ap_cmd_out: '{name}：命令输出',
        ap_cmd_failed: '命令失败，未移除任何数据。',
        ap_cmd_user_all: 'tarvolk 不会移除这些应用本身；请自行运行以下命令来移除它们：',
        ap_cmd_out_batch: '批量卸载的命令',
      },
      en: {
        ap_refresh: 'Refresh',
        ap_loading: 'Loading app list…',
        ap_sub: '{n} apps · {sz} (check or click rows to select; system apps cannot be uninstalled)',
        ap_sub_one: '{n} app · {sz} (check or click rows to select; system apps cannot be uninstalled)',
        ap_hidden: ' · {n} system apps hidden',
        ap_hidden_one: ' · {n} system app hidden',
        ap_load_failed: 'Load failed: {msg}',
        ap_col_sel: 'Select',
        ap_src_system: 'System',
        ap_col_name: 'Name',
        ap_col_size: 'Size',
        ap_col_ver: 'Version',
        ap_col_used: 'Last used',
        ap_col_id: 'Bundle ID',
        ap_col_src: 'Source',
        ap_col_act: 'Action',
        ap_uninstall: 'Uninstall',
        ap_sys_tip: 'System app — cannot uninstall',
        ap_selected: '{n} apps selected · {sz}',
        ap_selected_one: '{n} app selected · {sz}',
        ap_uninstall_sel: 'Uninstall Selected',
        ap_none: 'No applications found',
        ap_plan: 'Building uninstall plan…',
        ap_dlg_title: 'Uninstall {name}',
        ap_dlg_body: 'Will remove the app bundle and {n} leftover items ({sz} total), mode: move to Trash (recoverable)',
        ap_dlg_body_one: 'Will remove the app bundle and {n} leftover item ({sz} total), mode: move to Trash (recoverable)',
        ap_warn_running: '⚠️ The app is running — it will be quit first, then uninstalled.',
        ap_warn_heur: '⚠️ Leftovers are heuristic matches; system-critical data stays hard-blocked.',
        ap_warn_finder: 'The app may ask to control Finder — please allow it.',
        ap_confirm: 'Uninstall',
        ap_task: 'Uninstall {name}',
        ap_step_quit: 'Quit the running app',
        ap_step_verify: 'Verify uninstall plan',
        ap_step_remove: 'Remove app bundle and all leftovers',
        ap_done: 'Uninstall done',
        ap_toast: 'Uninstalled {name}: ',
        ap_fail: 'Uninstall failed',
        ap_batch_title: 'Batch uninstall {n} apps',
        ap_batch_title_one: 'Batch uninstall {n} app',
        ap_batch_body: 'Will uninstall {n} apps (about {sz}), mode: move to Trash (recoverable). Running apps are quit first; system apps are skipped.',
        ap_batch_body_one: 'Will uninstall {n} app (about {sz}), mode: move to Trash (recoverable). Running apps are quit first; system apps are skipped.',
        ap_batch_warn: '⚠️ Make sure every selected app may be deleted.',
        ap_batch_confirm: 'Start Uninstalling',
        ap_batch_prep: 'Preparing…',
        ap_batch_step: 'Uninstalling {i}/{n}',
        ap_batch_ok: '{n} succeeded',
        ap_batch_failed: ' · {n} failed',
        ap_batch_sys: ' · {n} system skipped',
        ap_batch_left: ' · {n} not uninstalled (stopped)',
        'ap_sub@linux': '{n} apps · {sz} (check or click rows to select; system packages are removed with your package manager)',
        'ap_sub_one@linux': '{n} app · {sz} (check or click rows to select; system packages are removed with your package manager)',
        'ap_col_id@linux': 'App ID',
        ap_src_package: 'System package',
        ap_src_flatpak: 'Flatpak',
        ap_src_snap: 'Snap',
        ap_src_appimage: 'AppImage',
        ap_src_user: 'User entry',
        ap_dlg_items: 'Will remove {n} items ({sz} total), mode: move to Trash (recoverable)',
        ap_dlg_items_one: 'Will remove {n} item ({sz} total), mode: move to Trash (recoverable)',
        ap_cmd_runs: 'The application itself is removed by its own tool, running:',
        ap_cmd_user: 'tarvolk does not remove the application itself. To remove it, run this command yourself:',
        ap_cmd_none: 'No package owning this application was found; remove it with the tool that installed it.',
        'ap_warn_running@linux': '⚠️ The app is running — it will be asked to quit (SIGTERM) first, then uninstalled.',
        'ap_step_remove@linux': 'Remove the app and all leftovers',
        ap_step_cmd: 'Run {cmd}',
        ap_cmd_out: '{name}: command output',
        ap_cmd_failed: 'The command failed; no data was removed.',
        ap_cmd_user_all: 'The applications themselves are not removed by tarvolk; to remove them, run these commands yourself:',
        ap_cmd_out_batch: 'Commands of the batch uninstall',
      },
    },
    init(v) {
      setHTML(v.tools, h`<button class="btn sm" id="ap-refresh" data-act="refresh" data-i18n="ap_refresh"></button>`);
      setHTML(v.body, h`<div class="card tbl-wrap"><table class="tbl apps-tbl"><thead><tr>
          <th class="c-sel"><span class="sr-only" data-i18n="ap_col_sel"></span></th><th data-i18n="ap_col_name"></th><th class="num" data-i18n="ap_col_size"></th>
          <th class="c-ver" data-i18n="ap_col_ver"></th><th class="c-used" data-i18n="ap_col_used"></th>
          <th class="c-id" id="ap-col-id" data-i18n="ap_col_id"></th><th class="c-src" data-i18n="ap_col_src"></th>
          <th data-i18n="ap_col_act"></th></tr></thead>
          <tbody id="ap-rows"></tbody></table></div>
        <div class="actionbar"><span id="ap-sel" class="grow"></span>
          <button class="btn danger" id="ap-batch" data-act="batch" data-i18n="ap_uninstall_sel" disabled></button></div>`);
      if ('IntersectionObserver' in window) {
        iconObserver = new IntersectionObserver((entries) => {
          for (const e of entries) {
            if (!e.isIntersecting) continue;
            iconObserver.unobserve(e.target);
            e.target.src = e.target.dataset.src;
          }
        });
      }
    },
    show() { if (!appsLoaded) loadApps(); },
    rerender() { if (appsLoaded) loadApps(); },
    devMode() { if (appsLoaded) loadApps(); },
    actions: {
      refresh() { loadApps(); },
      tick(el) {
        const i = Number(el.dataset.i);
        if (el.checked) appsTicked.add(i);
        else appsTicked.delete(i);
        renderAppsSel();
      },
      row(el, ev) { tickRowBox(el, ev); },
      uninstall(el, ev) {
        ev.stopPropagation();
        const a = appsList[Number(el.dataset.i)];
        if (a) planUninstall(a);
      },
      batch() { openBatch(); },
    },
    dialogs: {
      uninstall() { runUninstall(); },
      'apps-batch'() { runBatch(); },
    },
    state() { return {list: appsList, loaded: appsLoaded}; },
  });

  // The server's system decides the texts: a Linux desktop has packages,
  // Flatpaks and AppImages where the Mac has bundles.
  function onLinux() { return _layout === 'Linux'; }

  const LINUX_SOURCES = ['package', 'flatpak', 'snap', 'appimage', 'user'];

  function sourceText(src) {
    if (src === 'system') return tr('ap_src_system');
    if (src === 'Applications') return '/Applications';
    if (LINUX_SOURCES.includes(src)) return tr('ap_src_' + src);
    return src || '—';
  }

  // An Undo may have put an application back.
  onRestore(() => { if (appsLoaded) loadApps(); });

  async function loadApps() {
    const v = VIEW_CTX.apps;
    const btn = $('#ap-refresh');
    if (btn) btn.disabled = true;
    const t = load(true, tr('ap_loading'));
    try {
      await sysReady;
      const all = await api(onLinux() ? q('/api/apps', {lang: LANG === 'en' ? 'en' : 'zh_CN'}) : '/api/apps');
      const list = Array.isArray(all?.apps) ? all.apps : [];
      appsList = devMode ? list : list.filter((a) => a.source !== 'system');
      appsTicked = new Set();
      appsLoaded = true;
      const size = appsList.reduce((s, a) => s + (Number(a.size) || 0), 0);
      const hidden = list.length - appsList.length;
      v.setSub(tr('ap_sub', {n: Number(appsList.length) || 0, sz: fmt(size)}) +
        (hidden ? tr('ap_hidden', {n: Number(hidden) || 0}) : ''));
      renderApps();
      v.clearError();
    } catch (e) {
      v.setSub(tr('ap_load_failed', {msg: e.message}));
      v.showError(() => tr('ap_load_failed', {msg: e.message}), () => loadApps());
    } finally {
      load(false, t?.title);
      if (btn) btn.disabled = false;
    }
  }

  function appIconURL(a) {
    return q('/api/app-icon', {path: a.path, v: a.icon_v || 0});
  }

  function renderApps() {
    const body = $('#ap-rows');
    if (!appsList.length) {
      setHTML(body, h`<tr><td colspan="8"><div class="empty">${tr('ap_none')}</div></td></tr>`);
      renderAppsSel();
      return;
    }
    setHTML(body, appsList.map((a, i) => {
      const sys = a.source === 'system';
      const letter = (String(a.name || '?').trim()[0] || '?').toUpperCase();
      return h`<tr data-act="row"${raw(sys ? ' class="sys"' : '')} title="${sys ? tr('ap_sys_tip') : ''}">
        <td class="c-sel">${sys ? h`<span title="${tr('ap_sys_tip')}">🛡</span>` :
          h`<input type="checkbox" data-act="tick" data-i="${i}" aria-label="${a.name}">`}</td>
        <td><div class="app-name"><span class="app-icon"><b>${letter}</b>${onLinux() && !a.icon_v ? '' :
          h`<img alt="" data-src="${appIconURL(a)}">`}</span>
          <span class="ellipsis" title="${a.path}">${a.name}</span></div></td>
        <td class="num">${Number(a.size) > 0 ? fmt(a.size) : '—'}</td>
        <td class="c-ver">${a.version || '—'}</td>
        <td class="c-used">${a.last_used || '—'}</td>
        <td class="c-id mono ellipsis app-id" title="${a.bundle_id || ''}">${a.bundle_id || '—'}</td>
        <td class="c-src">${sourceText(a.source)}</td>
        <td>${sys ? '—' : h`<button class="btn sm danger" data-act="uninstall" data-i="${i}"
          aria-label="${tr('ap_uninstall') + ': ' + a.name}">${tr('ap_uninstall')}</button>`}</td>
      </tr>`;
    }));
    for (const img of $$('#ap-rows img[data-src]')) {
      img.addEventListener('error', () => img.remove(), {once: true});
      img.addEventListener('load', () => img.classList.add('ok'), {once: true});
      if (iconObserver) iconObserver.observe(img);
      else img.src = img.dataset.src;
    }
    renderAppsSel();
  }

  function renderAppsSel() {
    let size = 0;
    for (const i of appsTicked) size += Number(appsList[i]?.size) || 0;
    const sel = $('#ap-sel');
    if (!sel) return;
    sel.textContent = tr('ap_selected', {n: Number(appsTicked.size) || 0, sz: fmt(size)});
    $('#ap-batch').disabled = appsTicked.size === 0;
  }

  function planSize(plan) {
    return (plan?.items || []).reduce((s, it) => s + (Number(it.size) || 0), 0);
  }

  async function planUninstall(a) {
    const t = load(true, tr('ap_plan'));
    let plan;
    try {
      plan = await api(q('/api/uninstall/plan', {app: a.path}));
    } catch (e) {
      toast(tr('ap_fail') + ': ' + e.message, true);
      return;
    } finally {
      load(false, t?.title);
    }
    if (plan?.app?.source === 'system') {
      toast(tr('ap_sys_tip'), true);
      return;
    }
    const running = Array.isArray(plan?.running) && plan.running.length > 0;
    // The list's name is in the page's language on Linux; the plan's is not.
    const name = (onLinux() ? a.name : plan?.app?.name) || a.name;
    const command = typeof plan?.command === 'string' ? plan.command : '';
    pendingUninstall = {path: a.path, name, running, command: plan?.runs_command ? command : ''};
    if (onLinux()) {
      openDialog({mode: 'uninstall', title: tr('ap_dlg_title', {name}), danger: true,
        body: linuxPlanBody(plan, command),
        warn: tr(running ? 'ap_warn_running' : 'ap_warn_heur'), confirm: tr('ap_confirm')});
      return;
    }
    const n = Math.max(0, (plan?.items || []).length - 1);
    openDialog({mode: 'uninstall', title: tr('ap_dlg_title', {name}), danger: true,
      body: tr('ap_dlg_body', {n: Number(n) || 0, sz: fmt(planSize(plan))}),
      warn: tr(running ? 'ap_warn_running' : 'ap_warn_heur') + ' ' + tr('ap_warn_finder'),
      confirm: tr('ap_confirm')});
  }

  // What a Linux plan removes, and the exact command of the package tool:
  // run by the removal, or left for the user to run.
  function linuxPlanBody(plan, command) {
    const items = plan?.items || [];
    const lines = [h`<p>${tr('ap_dlg_items', {n: Number(items.length) || 0, sz: fmt(planSize(plan))})}</p>`];
    if (command) {
      lines.push(h`<p>${tr(plan.runs_command ? 'ap_cmd_runs' : 'ap_cmd_user')}</p>
        <pre class="pre mono ap-cmd">${command}</pre>`);
    } else if (plan?.app?.source === 'package') {
      lines.push(h`<p>${tr('ap_cmd_none')}</p>`);
    }
    return h`${lines}`;
  }

  // What the package tools printed once the removal ran them, and the
  // commands left for the user to run.
  function showCommands(title, ran, manual) {
    const blocks = ran.map((r) => h`<pre class="pre mono ap-cmd-out">${'$ ' + r.command + '\n' +
      String(r.output || '')}</pre>${r.failed ? h`<p>${tr('ap_cmd_failed')}</p>` : ''}`);
    if (manual.length) {
      blocks.push(h`<p>${tr('ap_cmd_user_all')}</p><pre class="pre mono ap-cmd">${manual.join('\n')}</pre>`);
    }
    openDialog({mode: 'uninstall-output', title, hideConfirm: true, cancel: tr('dlg_close'),
      safety: false, body: h`${blocks}`});
  }

  // The command a removal ran, with its output.
  function ranCommand(s) {
    if (typeof s?.command !== 'string' || !s.command) return null;
    return {command: s.command, output: s.command_output,
      failed: (s.failed || 0) > 0 && (s.removed || 0) === 0};
  }

  async function runUninstall() {
    const p = pendingUninstall;
    closeDlg();
    if (!p) return;
    const t = TaskMgr.begin('uninstall', {icon: '📦', title: tr('ap_task', {name: p.name}), page: 'apps', sub: ''});
    if (!t) return;
    const steps = [tr('ap_task', {name: p.name}), tr(p.running ? 'ap_step_quit' : 'ap_step_verify')];
    if (p.command) steps.push(tr('ap_step_cmd', {cmd: p.command}));
    steps.push(tr('ap_step_remove'), tr('step_count'));
    TaskMgr.setSteps(t, steps);
    let s;
    try {
      s = await post('/api/uninstall', {app: p.path, mode: 'quarantine', force: p.running});
    } catch (e) {
      TaskMgr.finish(t, false, tr('ap_fail'), e.message);
      toast(tr('ap_fail') + ': ' + e.message, true);
      return;
    }
    const ok = !((s.failed || 0) > 0);
    TaskMgr.finish(t, ok, tr(ok ? 'ap_done' : 'ap_fail'), removedText(s) + summaryExtras(s));
    offerUndo(t, [s.run]);
    if (ok) {
      const i = appsList.findIndex((a) => a.path === p.path);
      if (i >= 0) $$('#ap-rows tr')[i]?.remove();
    }
    toast(removedToast(s, tr('ap_toast', {name: p.name})), !ok);
    const ran = ranCommand(s);
    if (ran) showCommands(tr('ap_cmd_out', {name: p.name}), [ran], []);
    pendingUninstall = null;
    loadApps();
  }

  function openBatch() {
    const picked = [...appsTicked].map((i) => appsList[i]).filter(Boolean);
    if (!picked.length) return;
    const size = picked.reduce((s, a) => s + (Number(a.size) || 0), 0);
    openDialog({mode: 'apps-batch', title: tr('ap_batch_title', {n: Number(picked.length) || 0}), danger: true,
      body: tr('ap_batch_body', {n: Number(picked.length) || 0, sz: fmt(size)}), warn: tr('ap_batch_warn'),
      confirm: tr('ap_batch_confirm')});
  }

  async function runBatch() {
    const picked = [...appsTicked].sort((a, b) => a - b).map((i) => appsList[i]).filter(Boolean);
    closeDlg();
    const n = picked.length;
    const t = TaskMgr.begin('apps-uninstall', {icon: '📦', title: tr('ap_batch_title', {n: Number(n) || 0}),
      page: 'apps', sub: tr('ap_batch_prep')});
    if (!t) return;
    // Stoppable between two applications.
    TaskMgr.setCancel(t, () => {});
    let ok = 0;
    let failed = 0;
    let sys = 0;
    const sum = {removed: 0, skipped: 0, failed: 0, freed: 0, errors: [], dirs: [], quarantine_dir: ''};
    let left = 0;
    const ran = [];     // the package tools the removals ran
    const manual = [];  // the commands left for the user
    for (let i = 0; i < n; i++) {
      if (t.stopRequested) {
        left = n - i;
        break;
      }
      const a = picked[i];
      TaskMgr.setGauge(t, i / n, (i + 1) + '/' + n);
      TaskMgr.setNum(t, tr('ap_batch_step', {i: i + 1, n}));
      TaskMgr.setSub(t, a.name);
      TaskMgr.addLine(t, '[' + (i + 1) + '/' + n + '] ' + a.name);
      try {
        const plan = await api(q('/api/uninstall/plan', {app: a.path}));
        if (plan?.app?.source === 'system') {
          sys++;
          continue;
        }
        const running = Array.isArray(plan?.running) && plan.running.length > 0;
        if (typeof plan?.command === 'string' && plan.command && !plan.runs_command) manual.push(plan.command);
        const s = await post('/api/uninstall', {app: a.path, mode: 'quarantine', force: running});
        const cmd = ranCommand(s);
        if (cmd) {
          ran.push(cmd);
          TaskMgr.addLine(t, '$ ' + cmd.command);
        }
        addSummary(sum, {...s, failed: 0});
        if ((s.failed || 0) > 0) {
          failed++;
        } else {
          ok++;
          const row = appsList.indexOf(a);
          if (row >= 0) $$('#ap-rows tr')[row]?.classList.add('gone');
        }
      } catch {
        failed++;
      }
    }
    const head = tr('ap_batch_ok', {n: ok}) + (failed ? tr('ap_batch_failed', {n: failed}) : '') +
      (sys ? tr('ap_batch_sys', {n: sys}) : '');
    const sub = removedText(sum) + summaryExtras(sum) + (left ? tr('ap_batch_left', {n: left}) : '');
    if (left) TaskMgr.stopped(t, head + ' · ' + sub);
    else TaskMgr.finish(t, ok > 0, head, sub);
    toast(removedToast(sum, head + '\n'), failed > 0);
    offerUndo(t, sum.runs);
    if (ran.length || manual.length) showCommands(tr('ap_cmd_out_batch'), ran, manual);
    loadApps();
  }
}
