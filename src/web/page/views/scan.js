// Scan page: the hero with its count-up and stacked bar, and the category
// cards, drawn from the smart scan's results (shell/junk.js); a card opens
// the junk page on its category.
'use strict';

{  // the view's own scope: its state and helpers stay in here
  let heroShown = 0;     // the total the hero shows now (start of the next count-up)
  let heroAnim = 0;

  registerView('scan', {
    texts: {
      zh: {
        sc_kicker: '智能扫描 · 只读',
        sc_sub_idle: '点击右侧按钮开始智能扫描（约 10–30 秒）',
        sc_sub_running: '正在后台扫描…（可以切换页面，完成后自动更新）',
        sc_sub_done: '可清理 · {n} 项 · 扫描于 {time}',
        sc_sub_failed: '扫描失败：核心服务无法访问',
        sc_protect: '🛡 系统数据保护已启用',
        sc_entries: '项',
        sc_note: '清理默认移入废纸篓隔离区（清空废纸篓为永久删除）；“需复核”类别需逐项确认；系统关键数据被强制拦截。',
        sc_btn_tip: '开始智能扫描',
        sc_btn: '扫描',
        sc_cats: '垃圾类别',
        sc_cats_hint: '点击卡片查看详情并选择项目',
        sc_not_scanned: '尚未扫描 — 点击上方按钮开始',
        sc_none: '没有发现可清理的项目',
        sc_items: '{n} 项',
        sc_sub_quar: ' · 其中 {sz} 是之前清理移入废纸篓的隔离项（清空废纸篓才会释放）',
        sc_card_quar: '其中 {sz} 为之前清理的隔离项',
        sc_review: '点击查看 →',
        badge_items: '{n} 项',
      },
      en: {
        sc_kicker: 'SMART SCAN · READ-ONLY',
        sc_sub_idle: 'Click the button on the right to start a smart scan (~10–30s)',
        sc_sub_running: 'Scanning in background… (you can switch pages; updates when done)',
        sc_sub_done: 'Cleanable · {n} items · scanned at {time}',
        sc_sub_done_one: 'Cleanable · {n} item · scanned at {time}',
        sc_sub_failed: 'Scan failed: core service unreachable',
        sc_protect: '🛡 System data protection enabled',
        sc_entries: 'entries',
        sc_note: 'Cleaning moves files to the Trash quarantine by default (emptying the Trash deletes permanently); REVIEW categories need confirmation item by item; system-critical data is hard-blocked.',
        sc_btn_tip: 'Start Smart Scan',
        sc_btn: 'Scan',
        sc_cats: 'Junk Categories',
        sc_cats_hint: 'Click a card to view details and select items',
        sc_not_scanned: 'Not scanned yet — click the button above to start',
        sc_none: 'No cleanable items found',
        sc_items: '{n} items',
        sc_items_one: '{n} item',
        sc_sub_quar: ' · incl. {sz} that earlier cleans moved to the Trash (emptying the Trash frees it)',
        sc_card_quar: '{sz} of it from earlier cleans (quarantine)',
        sc_review: 'Click to review →',
        badge_items: '{n} items',
        badge_items_one: '{n} item',
      },
    },
    init(v) {
      setHTML(v.body, h`<div class="hero card">
          <div class="hero-main">
            <div class="hero-kicker" data-i18n="sc_kicker"></div>
            <div class="hero-total" id="hero-total">—</div>
            <div class="hero-sub" id="hero-sub"></div>
            <div class="hero-protect"><span data-i18n="sc_protect"></span> · <b data-sys="protected">—</b>
              <span data-i18n="sc_entries"></span></div>
            <div class="hero-note muted" data-i18n="sc_note"></div>
            <div class="stack-bar" id="hero-bar"></div>
          </div>
          <div class="hero-side">
            <div class="hero-ring"></div>
            <button class="scan-btn" data-act="scan" data-i18n-title="sc_btn_tip"><span data-i18n="sc_btn"></span></button>
          </div>
        </div>
        <h2 class="sec-title"><span data-i18n="sc_cats"></span>
          <small class="muted" data-i18n="sc_cats_hint"></small></h2>
        <div class="cat-cards" id="cat-cards"></div>`);
      $('.hero-ring', v.body).append(diskRing());
      renderScan(false);
    },
    rerender() { renderScan(false); },
    actions: {
      scan() { smartScan(); },
      card(el) { setPage('junk', false, el.dataset.cat); },
    },
  });

  function heroSub(text) {
    const el = $('#hero-sub');
    if (el) el.textContent = text;
  }

  onJunk((event, info) => {
    if (event === 'scanning') {
      heroSub(tr('sc_sub_running'));
      return;
    }
    renderScan(event === 'scanned' && !info?.stopped);
    if (event !== 'scanned' || info.stopped) return;
    if (info.failed === info.total) heroSub(tr('sc_sub_failed'));
    showScanErrors(VIEW_CTX.scan);
  });

  function countUp(el, to) {
    cancelAnimationFrame(heroAnim);
    const from = heroShown;
    const t0 = performance.now();
    const step = (now) => {
      const p = Math.min(1, (now - t0) / 800);
      const e = 1 - Math.pow(1 - p, 3);
      el.textContent = fmt(from + (to - from) * e);
      if (p < 1) heroAnim = requestAnimationFrame(step);
    };
    heroShown = to;
    heroAnim = requestAnimationFrame(step);
  }

  function renderScan(animate) {
    const totalEl = $('#hero-total');
    const cards = $('#cat-cards');
    if (!totalEl || !cards) return;
    if (junkItems === null) {
      heroSub(TaskMgr.running('smart-scan') ? tr('sc_sub_running') : tr('sc_sub_idle'));
      setHTML(cards, h`<div class="empty">${tr('sc_not_scanned')}</div>`);
      setBadge('junk', '');
      return;
    }
    const groups = groupJunk();
    const total = junkUniqueSize(junkItems);
    const barTotal = groups.reduce((s, g) => s + g.size, 0);
    if (animate) countUp(totalEl, total);
    else {
      heroShown = total;
      totalEl.textContent = fmt(total);
    }
    if (!TaskMgr.running('smart-scan')) {
      const time = new Date(junkScanAt || Date.now()).toLocaleTimeString(locale(),
        {hour: '2-digit', minute: '2-digit'});
      heroSub(tr('sc_sub_done', {n: junkItems.length, time}) +
        (junkQuarantined > 0 ? tr('sc_sub_quar', {sz: fmt(junkQuarantined)}) : ''));
    }
    setBadge('junk', junkItems.length ? tr('badge_items', {n: junkItems.length}) : '', num(junkItems.length));
    setHTML($('#hero-bar'), groups.map((g) => {
      const m = catMeta(g.cat);
      const w = Math.max(4, Math.round(barTotal ? g.size / barTotal * 1000 : 0));
      return h`<i style="flex:${w} 1 0;background:${m.color}" title="${catTitle(g.cat) + ' · ' + fmt(g.size)}"></i>`;
    }));
    if (!groups.length) {
      setHTML(cards, h`<div class="empty"><span class="big">🎉</span>${tr('sc_none')}</div>`);
      return;
    }
    setHTML(cards, groups.map((g) => {
      const m = catMeta(g.cat);
      const share = Math.max(2, barTotal ? g.size / barTotal * 100 : 0);
      return h`<button class="cat-card card" data-act="card" data-cat="${g.cat}" style="--c:${m.color}">
        <i class="cat-top" style="width:${share.toFixed(1)}%"></i>
        <div class="cat-row"><span class="cat-ic">${m.icon}</span>${riskBadge(g.cat)}</div>
        <div class="cat-title ellipsis">${catTitle(g.cat)}</div>
        <div class="cat-size">${fmt(g.size)}</div>
        <div class="cat-meta muted">${tr('sc_items', {n: g.items.length})}</div>
        ${g.cat === 'trash' && junkQuarantined > 0 ? h`<div class="cat-meta muted">${tr('sc_card_quar', {sz: fmt(junkQuarantined)})}</div>` : ''}
        <div class="cat-more">${tr('sc_review')}</div>
      </button>`;
    }));
  }
}
