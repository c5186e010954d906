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
    'rebuild-font-cache': {icon: '🔤', color: '#8a6cff'},
    'refresh-app-databases': {icon: '🗂', color: '#2dd4bf'},
    'clear-thumbnails': {icon: '🖼', color: '#f056a8'},
    'vacuum-user-journal': {icon: '📜', color: '#f0c33c'},
    'vacuum-system-journal': {icon: '📚', color: '#ff8a4c'},
    'clean-package-cache': {icon: '📦', color: '#e07b39'},
  };
  function maintMeta(name) {
    return Object.hasOwn(MAINT_META, name) ? MAINT_META[name] : {icon: '🛠', color: '#5b8cff'};
  }

  registerView('maint', {
    texts: {
      zh: {
        mt_sub: '需要管理员权限的任务会通过系统密码对话框运行，也可以复制为手动命令。',
        'mt_sub@linux': '需要管理员权限的任务不会自动提权：复制给出的命令，在终端中用 sudo 运行。',
        mt_sudo_tip: '需要管理员权限：一键授权运行，或复制手动命令',
        'mt_sudo_tip@linux': '需要管理员权限：复制命令，在终端中用 sudo 运行',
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
        mt_load_failed: '加载失败：{msg}',
        mt_sudo: '管理员',
        mt_st_failed: '失败',
        mt_st_unknown_task: '未知任务',
        mt_b_unavailable: '不可用',
        mt_t_unavailable: '此系统上无法运行此任务',
        mt_goal_flush_dns: '刷新 DNS 解析缓存：解决网页打不开、域名解析到旧地址等网络异常；无副作用，可随时执行。',
        mt_goal_rebuild_spotlight: '重建 Spotlight 搜索索引：修复文件搜索变慢、搜不到已有文件的问题。',
        mt_goal_purge_memory: '清理内存中的非活跃缓存页，释放被磁盘缓存占用的内存（不会结束任何运行中的程序）。',
        mt_goal_reset_launchservices: '重建启动服务数据库：修复「打开方式」应用清单重复/缺失、文件关联失效。',
        mt_goal_run_periodic: '执行系统内置的日/周/月维护脚本：日志轮转、临时文件清理等 macOS 例行保养。',
        mt_goal_verify_disk: '校验启动卷完整性（只读检查）：提前发现磁盘错误；不写入、不修改任何数据。',
        mt_goal_clean_homebrew: '清理 Homebrew 旧版本与下载缓存：释放 brew upgrade 遗留的旧版本包与 tarball 缓存，不影响已安装的当前版本。',
        mt_goal_rebuild_font_cache: '重建字体缓存：修复新装字体不显示、字体显示异常的问题；只重建缓存，不改动字体文件。',
        mt_goal_refresh_app_databases: '刷新桌面应用与文件类型数据库：修复应用菜单中缺少新装应用、「打开方式」列表与文件关联失效的问题。',
        mt_goal_clear_thumbnails: '清理缩略图缓存：释放文件管理器生成的预览图占用的空间；移入隔离区可恢复，需要时会自动重新生成。',
        mt_goal_vacuum_user_journal: '清理用户日志：删除两周前的用户 systemd 日志归档，释放磁盘空间；当前日志不受影响。',
        mt_goal_vacuum_system_journal: '清理系统日志：删除两周前的系统 systemd 日志归档，释放磁盘空间；当前日志不受影响。',
        mt_goal_clean_package_cache: '清理软件包管理器的下载缓存：删除已下载的安装包文件，不影响已安装的软件。',
        mt_suggest: '\n建议的手动命令：\n  {cmd}',
      },
      en: {
        mt_sub: 'Tasks that need administrator rights run through the system password dialog, or can be copied as a manual command.',
        'mt_sub@linux': 'Tasks that need administrator rights are never elevated here: copy the command they give and run it with sudo in a terminal.',
        mt_sudo_tip: 'Needs admin rights: run with one-click authorization, or copy the manual command',
        'mt_sudo_tip@linux': 'Needs admin rights: copy the command and run it with sudo in a terminal',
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
        mt_load_failed: 'Load failed: {msg}',
        mt_sudo: 'ADMIN',
        mt_st_failed: 'failed',
        mt_st_unknown_task: 'unknown task',
        mt_b_unavailable: 'Unavailable',
        mt_t_unavailable: 'This task cannot run on this system',
        mt_goal_flush_dns: 'Flushes the DNS resolver cache: fixes pages that will not open or names that resolve to old addresses; no side effects, safe at any time.',
        mt_goal_rebuild_spotlight: 'Rebuilds the Spotlight search index: fixes slow file searches and files that search does not find.',
        mt_goal_purge_memory: 'Frees inactive cache pages held in memory by the disk cache (no running program is ended).',
        mt_goal_reset_launchservices: 'Rebuilds the Launch Services database: fixes duplicate or missing apps in "Open With" and broken file associations.',
        mt_goal_run_periodic: 'Runs the built-in daily, weekly and monthly maintenance scripts: log rotation, clean-up of temporary files and other routine macOS care.',
        mt_goal_verify_disk: 'Verifies the startup volume (read-only check): finds disk errors early; writes and changes nothing.',
        mt_goal_clean_homebrew: 'Removes old Homebrew versions and the download cache left by brew upgrade; the installed current versions stay.',
        mt_goal_rebuild_font_cache: 'Rebuilds the font cache: fixes newly installed fonts that do not show and fonts that display wrongly; only the cache is rebuilt, no font file is changed.',
        mt_goal_refresh_app_databases: 'Refreshes your desktop entry and MIME type databases: fixes newly installed apps missing from the menu, the "Open With" list and broken file associations.',
        mt_goal_clear_thumbnails: 'Clears the thumbnail cache: frees the space taken by the previews file managers make; they go into the quarantine (restorable) and are made again when needed.',
        mt_goal_vacuum_user_journal: 'Vacuums your systemd user journal: deletes archived entries older than two weeks to free disk space; the current journal stays.',
        mt_goal_vacuum_system_journal: 'Vacuums the systemd system journal: deletes archived entries older than two weeks to free disk space; the current journal stays.',
        mt_goal_clean_package_cache: "Cleans the package manager's download cache: deletes downloaded package files; installed software is not affected.",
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
    } catch (e) {
      // The cards shown (if any) stay.
      VIEW_CTX.maint.showError(() => tr('mt_load_failed', {msg: e.message}), () => loadMaint());
      return;
    }
    VIEW_CTX.maint.clearError();
    maintLoaded = true;
    maintTasks = Array.isArray(d?.tasks) ? d.tasks : [];
    setHTML($('#mt-cards'), maintTasks.map((t, i) => {
      const m = maintMeta(t.name);
      const cmd = Array.isArray(t.cmds) ? t.cmds.join(' && ') : String(t.cmds ?? '');
      return h`<div class="card mt-card" style="--c:${m.color}" data-i="${i}">
        <div class="mt-head"><span class="mt-ic">${m.icon}</span>
          <div class="mt-titles"><b>${taskTitle(t.name)}</b><span class="muted mono mt-name">${t.name}</span></div></div>
        <p class="mt-goal">${goalText(t)}</p>
        ${cmd ? h`<div class="mono muted ellipsis mt-cmd" title="${cmd}">↳ ${cmd}</div>` : ''}
        <div class="mt-acts">${t.sudo ? h`<span class="badge review" title="${tr('mt_sudo_tip')}">${tr('mt_sudo')}</span>
            <span class="grow"></span>${authButton(i)}` : h`<span class="grow"></span>`}
          <button class="btn sm primary" data-act="run" data-i="${i}">${tr('mt_run')}</button></div>
        <div class="mt-result" hidden></div><pre class="pre mt-out" hidden></pre></div>`;
    }));
  }

  // The administrator prompt is the Mac's: on Linux a task that needs the
  // rights gives its command to run with sudo instead.
  function authButton(i) {
    return _layout === 'Linux' ? '' : h`<button class="btn sm" data-act="auth" data-i="${i}">${tr('mt_auth')}</button>`;
  }

  // A task's goal in the page's language: the catalogue's tasks have texts
  // here; another task shows its goal (Chinese) or its description (English).
  function goalText(t) {
    const k = keyed('mt_goal_', t.name);
    if (Object.hasOwn(I18N.zh, k)) return tr(k);
    return (LANG === 'zh' ? t.goal || t.desc : t.desc || t.goal) || '';
  }

  // A run's status word in the page's language.
  function statusText(st) {
    const k = keyed('mt_st_', st);
    return Object.hasOwn(I18N.zh, k) ? tr(k) : String(st || tr('mt_unknown'));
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
      } else if (r.status === 'unavailable') {
        show(tr('mt_b_unavailable'), 'review', tr('mt_t_unavailable'));
        TaskMgr.finish(t, true, tr('mt_b_unavailable'), tr('mt_t_unavailable'));
      } else if (r.status === 'needs-sudo') {
        show(tr('mt_b_sudo'), 'review', tr('mt_t_sudo'),
          r.suggest ? h` <button class="btn sm" data-act="copy" data-cmd="${r.suggest}">${tr('mt_copy')}</button>` : '');
        if (r.suggest) text += tr('mt_suggest', {cmd: r.suggest});
        TaskMgr.finish(t, true, tr('mt_b_sudo'), tr('mt_fin_sudo'));
      } else {
        show(tr('mt_b_fail'), 'danger', statusText(r.status));
        TaskMgr.finish(t, false, tr('mt_b_fail'), statusText(r.status));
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
