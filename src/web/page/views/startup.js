// Startup-items page: launchd jobs with enable/disable and the two-step
// removal (ordinary clean first, then the privileged route for /Library);
// on a Linux server the autostart entries and systemd units (an item with a
// "kind"), the user's entries removable through the quarantine only.
'use strict';

{  // the view's own scope: its state and helpers stay in here
  let startupItems = [];
  let startupNotes = [];  // what the server could not list (a Linux server without systemctl)
  let startupLoaded = false;
  let pendingStartupRemove = null;

  registerView('startup', {
    texts: {
      zh: {
        su_refresh: '刷新',
        su_refresh_tip: '获取最新的启动项',
        su_loading: '加载中…',
        su_sub: '{n} 项 · {on} 项已启用 · {off} 项未启用',
        su_load_failed: '加载失败：{msg}',
        su_system: '系统',
        su_system_tip: '系统项目 — 已锁定',
        su_enable: '启用',
        su_disable: '停用',
        su_remove: '移除',
        su_none: '没有启动项',
        su_state_on: '已启用',
        su_state_off: '已停用',
        su_loaded: '（已加载）',
        su_not_loaded: '（未加载）',
        su_dlg_title: '移除启动项',
        su_dlg_body: '“{label}”的启动配置将移入废纸篓（可恢复）。',
        su_dlg_warn: '⚠️ 该程序将不再在登录时启动。',
        su_dlg_admin: 'macOS 会要求输入管理员密码，文件将移入废纸篓。',
        su_task: '移除启动项 · {label}',
        su_step_remove: '移除 {label}',
        su_step_safety: '安全检查（允许的根目录 + 系统安全网）',
        su_wait_admin: '正在等待管理员授权 — 请在系统对话框中输入密码…',
        su_canceled: '已取消 — 未输入密码，项目未改变',
        su_rm_failed: '移除失败',
        su_rm_done: '移除完成',
        su_rm_sub: '已移除 {n} 项',
        su_rm_cmd: '移除失败：{label} — 请在终端中运行：{cmd}',
        su_rm_priv: '启动项已移除：{label}（系统目录，已移入废纸篓）',
        su_rm_ok: '启动项已移除：{label}',
        su_rm_bad: '移除失败：{label}',
        su_kind_autostart: '自启动项',
        su_kind_service: '服务',
        su_kind_timer: '定时器',
        su_scope_user: '用户',
        su_scope_system: '系统',
        su_fixed_tip: '仅显示 — 此处不可更改',
        su_system_unit_tip: '系统服务 — 由管理员更改',
        su_dlg_body_entry: '自启动项“{label}”将移入隔离区（可恢复）。',
      },
      en: {
        su_refresh: 'Refresh',
        su_refresh_tip: 'Fetch the latest startup items',
        su_loading: 'Loading…',
        su_sub: '{n} items · {on} enabled · {off} not enabled',
        su_sub_one: '{n} item · {on} enabled · {off} not enabled',
        su_load_failed: 'Load failed: {msg}',
        su_system: 'System',
        su_system_tip: 'System item — locked',
        su_enable: 'Enable',
        su_disable: 'Disable',
        su_remove: 'Remove',
        su_none: 'No startup items',
        su_state_on: 'enabled',
        su_state_off: 'disabled',
        su_loaded: ' (loaded)',
        su_not_loaded: ' (not loaded)',
        su_dlg_title: 'Remove startup item',
        su_dlg_body: 'The launch configuration of "{label}" moves to the Trash (recoverable).',
        su_dlg_warn: '⚠️ The program will no longer start at login.',
        su_dlg_admin: 'macOS will ask for an administrator password; the file goes to the Trash.',
        su_task: 'Remove startup item · {label}',
        su_step_remove: 'Remove {label}',
        su_step_safety: 'Safety checks (allowlist roots + system safety net)',
        su_wait_admin: 'Waiting for admin authorization — enter your password in the system dialog…',
        su_canceled: 'Canceled — no password entered, item unchanged',
        su_rm_failed: 'Removal failed',
        su_rm_done: 'Removal done',
        su_rm_sub: 'Removed {n} items',
        su_rm_sub_one: 'Removed {n} item',
        su_rm_cmd: 'Remove failed: {label} — run in Terminal: {cmd}',
        su_rm_priv: 'Startup item removed: {label} (system directory, moved to Trash)',
        su_rm_ok: 'Startup item removed: {label}',
        su_rm_bad: 'Remove failed: {label}',
        su_kind_autostart: 'Autostart',
        su_kind_service: 'Service',
        su_kind_timer: 'Timer',
        su_scope_user: 'User',
        su_scope_system: 'System',
        su_fixed_tip: 'Shown only — not changed here',
        su_system_unit_tip: 'System service — changed by the administrator',
        su_dlg_body_entry: 'The autostart entry "{label}" moves to the quarantine (recoverable).',
      },
    },
    init(v) {
      v.subKey('su_loading');
      setHTML(v.tools, h`<button class="btn sm" id="su-refresh" data-act="refresh" data-i18n="su_refresh"
        data-i18n-title="su_refresh_tip"></button>`);
      setHTML(v.body, h`<div class="card rows" id="su-rows"></div>`);
    },
    show() { if (!startupLoaded) loadStartup(); },
    rerender() { if (startupLoaded) loadStartup(); },
    actions: {
      refresh() { loadStartup(); },
      toggle(el) { toggleStartup(el); },
      remove(el) {
        const it = startupItems[Number(el.dataset.i)];
        if (!it) return;
        if (!removable(it)) return;
        pendingStartupRemove = {path: it.path, label: it.label, admin: needsAdmin(it)};
        openDialog({mode: 'startup-remove', title: tr('su_dlg_title'), danger: true,
          body: tr(it.kind ? 'su_dlg_body_entry' : 'su_dlg_body', {label: it.label}),
          warn: tr('su_dlg_warn') + (needsAdmin(it) ? ' ' + tr('su_dlg_admin') : ''),
          confirm: tr('su_remove')});
      },
    },
    dialogs: {
      'startup-remove'() { runStartupRemove(); },
    },
    state() { return {items: startupItems}; },
  });

  // An Undo may have put a startup item back.
  onRestore(() => { if (startupLoaded) loadStartup(); });

  // A launchd job in a system folder, removed through macOS's password prompt
  // (Linux items carry a kind and are never removed that way).
  function needsAdmin(it) {
    return !it.kind && String(it.path).startsWith('/Library');
  }

  // Linux items: only the user's own autostart entries are files of theirs.
  function removable(it) {
    return !it.kind || (it.kind === 'autostart' && it.scope === 'user');
  }

  function locked(it) { return it.kind ? Boolean(it.fixed) : Boolean(it.apple); }

  // What a Linux item's line shows after its program: kind, scope and state.
  function linuxLine(it) {
    const kind = {autostart: 'su_kind_autostart', service: 'su_kind_service', timer: 'su_kind_timer'}[it.kind];
    const state = it.state === 'enabled' ? tr('su_state_on') : it.state === 'disabled' ? tr('su_state_off') :
      String(it.state ?? '');
    return (kind ? tr(kind) : String(it.kind)) + ' · ' + tr(it.scope === 'system' ? 'su_scope_system' : 'su_scope_user') +
      (state ? ' · ' + state : '');
  }

  async function loadStartup() {
    const v = VIEW_CTX.startup;
    const btn = $('#su-refresh');
    if (btn) btn.disabled = true;
    try {
      const d = await api('/api/startup');
      startupItems = Array.isArray(d?.items) ? d.items : [];
      startupNotes = Array.isArray(d?.notes) ? d.notes.map(String) : [];
      startupLoaded = true;
      renderStartup();
      v.clearError();
    } catch (e) {
      v.setSub(tr('su_load_failed', {msg: e.message}));
      v.showError(() => tr('su_load_failed', {msg: e.message}), () => loadStartup());
    } finally {
      if (btn) btn.disabled = false;
    }
  }

  function renderStartup() {
    const on = startupItems.filter((it) => it.loaded && !it.disabled).length;
    VIEW_CTX.startup.setSub(tr('su_sub', {n: Number(startupItems.length) || 0, on: Number(on) || 0, off: num(startupItems.length - on)}));
    const notes = startupNotes.map((n) => h`<div class="row su-note muted">${n}</div>`);
    setHTML($('#su-rows'), notes.concat(startupItems.length ? startupItems.map((it, i) => {
      const dot = it.disabled ? 'off' : it.loaded ? 'on' : '';
      // A unit's name is its label already: its line starts with the kind.
      const prog = it.program || (it.unit ? '' : it.path);
      const icon = locked(it) ? '🔒' : it.kind === 'service' ? '⚙️' : it.kind === 'timer' ? '⏱️' : '🚀';
      const badge = !it.kind ? h`<span class="badge sys" title="${tr('su_system_tip')}">${tr('su_system')}</span>` :
        it.scope === 'system' ? h`<span class="badge sys" title="${tr('su_system_unit_tip')}">${tr('su_system')}</span>` :
          h`<span class="badge sys" title="${tr('su_fixed_tip')}">${String(it.state ?? '')}</span>`;
      return h`<div class="row"><i class="su-dot ${dot}"></i><span class="row-ic">${icon}</span>
        <div class="row-main"><div class="ellipsis su-label" title="${it.path}">${it.label}</div>
          <div class="row-detail muted su-line">${prog ? h`<span class="mono">${pathHTML(prog)}</span>` : ''}<span
            class="su-scope">${prog ? '· ' : ''}${it.kind ? linuxLine(it) : scopeText(it.scope)}</span></div></div>
        ${locked(it) ? badge :
          h`<button class="btn sm" data-act="toggle" data-i="${i}" data-on="${it.disabled ? '1' : '0'}">${
            tr(it.disabled ? 'su_enable' : 'su_disable')}</button>${removable(it) ?
          h`<button class="btn sm danger" data-act="remove" data-i="${i}">${tr('su_remove')}</button>` : ''}`}</div>`;
    }) : [h`<div class="empty">${tr('su_none')}</div>`]));
  }

  async function toggleStartup(el) {
    const it = startupItems[Number(el.dataset.i)];
    if (!it) return;
    el.disabled = true;
    try {
      const r = await post('/api/startup/toggle', {path: it.path, enabled: el.dataset.on === '1'});
      toast(String(r.label ?? it.label) + ' ' + tr(r.disabled ? 'su_state_off' : 'su_state_on') +
        (r.kind ? '' : tr(r.loaded ? 'su_loaded' : 'su_not_loaded')));
      loadStartup();
    } catch (e) {
      toast(e.message, true);
      el.disabled = false;
    }
  }

  // The command a user can paste into Terminal: the path in single quotes.
  function sudoRm(path) {
    return "sudo rm '" + String(path).replace(/'/g, "'\\''") + "'";
  }

  async function runStartupRemove() {
    const p = pendingStartupRemove;
    closeDlg();
    if (!p) return;
    const t = TaskMgr.begin('startup-remove', {icon: '🚀', title: tr('su_task', {label: p.label}),
      page: 'startup', sub: ''});
    if (!t) return;
    TaskMgr.setSteps(t, [tr('su_step_remove', {label: p.label}), tr('su_step_safety'), tr('step_quarantine'),
      tr('step_count')]);
    let s;
    try {
      s = await post('/api/clean', {mode: 'quarantine', paths: [p.path]});
    } catch (e) {
      TaskMgr.finish(t, false, tr('su_rm_failed'), e.message);
      toast(tr('su_rm_failed') + ': ' + e.message, true);
      return;
    }
    let done = (s.removed || 0) > 0;
    let priv = false;
    if (!done && p.admin) {
      TaskMgr.setSub(t, tr('su_wait_admin'));
      try {
        await post('/api/startup/remove', {path: p.path});
        done = true;
        priv = true;
      } catch (e) {
        const msg = String(e.message || '');
        if (/user canceled|-128/i.test(msg)) {
          TaskMgr.finish(t, true, tr('su_canceled'), '');
          toast(tr('su_canceled'));
        } else {
          const cmd = sudoRm(p.path);
          TaskMgr.finish(t, false, tr('su_rm_failed'), msg);
          toast(tr('su_rm_cmd', {label: p.label, cmd}), true, cmd);
        }
        loadStartup();
        return;
      }
    }
    TaskMgr.finish(t, done, tr(done ? 'su_rm_done' : 'su_rm_failed'),
      tr('su_rm_sub', {n: Number(done && priv ? 1 : s.removed) || 0}) + ((s.failed || 0) > 0 ? tr('cl_failed', {n: Number(s.failed) || 0}) : ''));
    if (!priv) offerUndo(t, [s.run]);
    if (done) {
      const i = startupItems.findIndex((x) => x.path === p.path);
      if (i >= 0) $$('#su-rows .row')[i]?.remove();
      toast(priv ? tr('su_rm_priv', {label: p.label}) :
        tr('su_rm_ok', {label: p.label}) + (s.quarantine_dir ? '\n' + tr('cl_toast_dir', {dir: s.quarantine_dir}) : ''));
    } else {
      toast(tr('su_rm_bad', {label: p.label}), true);
    }
    pendingStartupRemove = null;
    loadStartup();
  }
}
