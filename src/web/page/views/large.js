// Large-files page: the streamed search of the home folder by size or age.
'use strict';

{  // the view's own scope: its state and helpers stay in here
  let lastLfRes = null;

  registerView('large', {
    texts: {
      zh: {
        lf_sub: '按大小或时间查找（只读）',
        lf_min: '最小 MB',
        lf_days: '或早于（天）',
        lf_scan: '扫描',
        lf_idle: '点击“扫描”查找大文件和旧文件',
        lf_running: '大文件扫描已在后台运行…',
        lf_task: '扫描大文件',
        lf_task_sub: '阈值 ≥ {mb} MB',
        lf_task_days: '，或早于 {n} 天',
        lf_done: '{n} 个大文件/旧文件',
        lf_failed: '扫描失败：{msg}',
        lf_col_path: '路径',
        lf_col_size: '大小',
        lf_col_mod: '修改时间',
        lf_col_act: '操作',
        lf_none: '没有符合条件的文件',
      },
      en: {
        lf_sub: 'Find by size or age (read-only)',
        lf_min: 'Min MB',
        lf_days: 'or older than (days)',
        lf_scan: 'Scan',
        lf_idle: 'Click "Scan" to find large and old files',
        lf_running: 'Large-file scan already running in background…',
        lf_task: 'Scan large files',
        lf_task_sub: 'Threshold ≥ {mb} MB',
        lf_task_days: ' or older than {n} days',
        lf_task_days_one: ' or older than {n} day',
        lf_done: '{n} large/old files',
        lf_done_one: '{n} large/old file',
        lf_failed: 'Scan failed: {msg}',
        lf_col_path: 'Path',
        lf_col_size: 'Size',
        lf_col_mod: 'Modified',
        lf_col_act: 'Action',
        lf_none: 'No matching files',
      },
    },
    init(v) {
      v.subKey('lf_sub');
      setHTML(v.body, h`<div class="card tool-bar">
          <label class="muted"><span data-i18n="lf_min"></span>
            <input type="number" min="0" class="field tool-num" id="lf-min" value="100"></label>
          <label class="muted"><span data-i18n="lf_days"></span>
            <input type="number" min="0" class="field tool-num" id="lf-days" value="0"></label>
          <span class="grow"></span>
          <button class="btn primary" data-act="scan" data-i18n="lf_scan"></button></div>
        <div class="card tbl-wrap"><table class="tbl lf-tbl"><thead><tr><th data-i18n="lf_col_path"></th>
          <th class="num" data-i18n="lf_col_size"></th><th data-i18n="lf_col_mod"></th><th data-i18n="lf_col_act"></th>
          </tr></thead><tbody id="lf-rows"><tr><td colspan="4"><div class="empty" data-i18n="lf_idle"></div></td></tr>
          </tbody></table></div>`);
    },
    rerender() { if (lastLfRes) renderLarge(); },
    actions: {
      scan() { largeScan(); },
      reveal(el) {
        const it = lastLfRes?.items?.[Number(el.dataset.i)];
        if (it) reveal(it.path);
      },
    },
  });

  async function largeScan() {
    if (TaskMgr.running('lf-scan')) {
      TaskMgr.show(TaskMgr.get('lf-scan'));
      toast(tr('lf_running'));
      return;
    }
    const mb = Math.max(0, Math.floor(Number($('#lf-min').value) || 0));
    const days = Math.max(0, Math.floor(Number($('#lf-days').value) || 0));
    let d;
    try {
      d = await streamScan('lf-scan', q('/api/large-files/stream', {min_mb: mb, days}), {icon: '📁',
        title: tr('lf_task'), sub: tr('lf_task_sub', {mb}) + (days ? tr('lf_task_days', {n: days}) : ''),
        page: 'large', doneText: (x) => tr('lf_done', {n: Number((x.items || []).length) || 0})});
    } catch (e) {
      toast(tr('lf_failed', {msg: e.message}), true);
      VIEW_CTX.large.showError(() => tr('lf_failed', {msg: e.message}), () => largeScan());
      return;
    }
    if (!d) return;
    VIEW_CTX.large.clearError();
    lastLfRes = d;
    renderLarge();
  }

  function renderLarge() {
    const items = Array.isArray(lastLfRes?.items) ? lastLfRes.items : [];
    VIEW_CTX.large.setSub(tr('lf_done', {n: Number(items.length) || 0}));
    setHTML($('#lf-rows'), items.length ? items.map((it, i) => h`<tr>
        <td class="mono lf-path">${pathHTML(it.path)}</td>
        <td class="num">${fmt(it.size)}</td><td class="muted">${it.detail ? detailText(it.detail) : '—'}</td>
        <td><button class="btn sm ghost" data-act="reveal" data-i="${i}" title="${tr('reveal_tip')}"
          aria-label="${tr('reveal_tip') + ': ' + it.path}">⌖</button></td></tr>`) :
      h`<tr><td colspan="4"><div class="empty">${tr('lf_none')}</div></td></tr>`);
  }
}
