// System monitor page: CPU with a sparkline, memory, disk ring and load,
// sampled every 3 s while the page is shown.
'use strict';

{  // the view's own scope: its state and helpers stay in here
  let monTimer = 0;
  const cpuHist = [];

  registerView('monitor', {
    texts: {
      zh: {
        mo_sub: '每 3 秒实时采样',
        mo_cpu: 'CPU',
        mo_mem: '内存',
        mo_disk: '磁盘',
        mo_user: '用户',
        mo_sys: '系统',
        mo_cpu_line: '用户 {u} · 系统 {s}',
        mo_wired: '联动',
        mo_comp: '已压缩',
        mo_other: '其他已用',
        mo_avail: '可用',
        mo_mem_line: '已用 {u} / 共 {t} · 联动 {w} · 已压缩 {c}',
        mo_disk_line: '已用 {u} / 共 {t} · 可用 {f}',
        mo_load: '负载 {l1} / {l5} / {l15} · 已运行 {up} · {n} 核',
        mo_failed: '采样失败：{msg}。显示的是上一次的数据。',
        mo_up_dh: '{d} 天 {h} 小时',
        mo_up_hm: '{h} 小时 {m} 分',
        mo_up_m: '{m} 分',
      },
      en: {
        mo_sub: 'Live samples every 3 seconds',
        mo_cpu: 'CPU',
        mo_mem: 'Memory',
        mo_disk: 'Disk',
        mo_user: 'User',
        mo_sys: 'Sys',
        mo_cpu_line: 'User {u} · Sys {s}',
        mo_wired: 'Wired',
        mo_comp: 'Compressed',
        mo_other: 'Other used',
        mo_avail: 'Available',
        mo_mem_line: 'Used {u} / {t} total · wired {w} · compressed {c}',
        mo_disk_line: 'Used {u} / {t} total · {f} free',
        mo_load: 'Load {l1} / {l5} / {l15} · up {up} · {n} cores',
        mo_load_one: 'Load {l1} / {l5} / {l15} · up {up} · {n} core',
        mo_failed: 'Sampling failed: {msg}. The figures shown are the last ones.',
        mo_up_dh: '{d}d {h}h',
        mo_up_hm: '{h}h {m}m',
        mo_up_m: '{m}m',
      },
    },
    init(v) {
      v.subKey('mo_sub');
      setHTML(v.body, h`<div class="mo-grid">
        <div class="card mo-card"><h3 data-i18n="mo_cpu"></h3><div class="mo-big" id="mo-cpu">—</div>
          <div class="mo-bars"><span data-i18n="mo_user"></span><div class="bar"><i id="mo-ub"></i></div><b id="mo-u"></b>
            <span data-i18n="mo_sys"></span><div class="bar"><i id="mo-sb" class="sys"></i></div><b id="mo-s"></b></div>
          <svg class="mo-spark" viewBox="0 0 240 48" preserveAspectRatio="none"><polyline id="mo-line" points=""></polyline></svg>
          <div class="muted mo-line" id="mo-cpu-line"></div></div>
        <div class="card mo-card"><h3 data-i18n="mo_mem"></h3><div class="mo-big" id="mo-mem">—</div>
          <div class="mo-stack"><i class="w" id="mo-mw"></i><i class="c" id="mo-mc"></i><i class="o" id="mo-mo"></i></div>
          <div class="mo-legend"><span><i class="w"></i><span data-i18n="mo_wired"></span> <b id="mo-lw"></b></span>
            <span><i class="c"></i><span data-i18n="mo_comp"></span> <b id="mo-lc"></b></span>
            <span><i class="o"></i><span data-i18n="mo_other"></span> <b id="mo-lo"></b></span>
            <span><i class="a"></i><span data-i18n="mo_avail"></span> <b id="mo-la"></b></span></div>
          <div class="muted mo-line" id="mo-mem-line"></div></div>
        <div class="card mo-card"><h3 data-i18n="mo_disk"></h3>
          <div class="mo-ring" id="mo-ring"><div class="mo-ring-in" id="mo-disk">—</div></div>
          <div class="muted mo-line" id="mo-disk-line"></div></div>
      </div>
      <div class="card mo-load muted" id="mo-load"></div>`);
    },
    show() { setMonitorActive(true); },
    hide() { setMonitorActive(false); },
    rerender() { if (lastMon) renderMonitor(lastMon); },
  });

  function setMonitorActive(on) {
    clearInterval(monTimer);
    monTimer = 0;
    if (!on) return;
    monTick();
    monTimer = setInterval(monTick, 3000);
  }

  let lastMon = null;
  async function monTick() {
    let m;
    try {
      m = await api('/api/monitor');
    } catch (e) {
      // A failed sample keeps the previous display, and says it is old.
      VIEW_CTX.monitor.showError(() => tr('mo_failed', {msg: e.message}), () => monTick());
      return;
    }
    VIEW_CTX.monitor.clearError();
    cpuHist.push(Number(m.cpu) || 0);
    if (cpuHist.length > 60) cpuHist.splice(0, cpuHist.length - 60);
    lastMon = m;
    renderMonitor(m);
  }

  function pct(n) { return Math.round(Number(n) || 0) + '%'; }

  function uptimeText(sec) {
    const s = Math.max(0, Math.floor(Number(sec) || 0));
    const d = Math.floor(s / 86400);
    const hh = Math.floor((s % 86400) / 3600);
    const mm = Math.floor((s % 3600) / 60);
    if (d >= 1) return tr('mo_up_dh', {d, h: hh});
    if (s >= 3600) return tr('mo_up_hm', {h: hh, m: mm});
    return tr('mo_up_m', {m: mm});
  }

  function renderMonitor(m) {
    const u = Number(m.cpu_user) || 0;
    const s = Number(m.cpu_sys) || 0;
    $('#mo-cpu').textContent = pct(m.cpu);
    $('#mo-ub').style.width = Math.min(100, Math.max(0, u)) + '%';
    $('#mo-sb').style.width = Math.min(100, Math.max(0, s)) + '%';
    $('#mo-u').textContent = pct(u);
    $('#mo-s').textContent = pct(s);
    $('#mo-cpu-line').textContent = tr('mo_cpu_line', {u: pct(u), s: pct(s)});
    const n = cpuHist.length;
    $('#mo-line').setAttribute('points', n >= 2 ? cpuHist.map((val, i) => {
      const y = 48 - Math.min(100, Math.max(0, val)) / 100 * 48;
      return (i / (n - 1) * 240).toFixed(1) + ',' + y.toFixed(1);
    }).join(' ') : '');

    const total = Number(m.mem_total) || 0;
    const used = Number(m.mem_used) || 0;
    const wired = Number(m.mem_wired) || 0;
    const comp = Number(m.mem_compressed) || 0;
    const share = (x) => (total ? x / total * 100 : 0);
    const usedPct = share(used);
    const wp = share(wired);
    const cp = share(comp);
    const op = Math.max(0, usedPct - wp - cp);
    $('#mo-mem').textContent = Math.round(usedPct) + '%';
    $('#mo-mw').style.width = wp.toFixed(1) + '%';
    $('#mo-mc').style.width = cp.toFixed(1) + '%';
    $('#mo-mo').style.width = op.toFixed(1) + '%';
    $('#mo-lw').textContent = fmtMem(wired);
    $('#mo-lc').textContent = fmtMem(comp);
    $('#mo-lo').textContent = fmtMem(Math.max(0, used - wired - comp));
    $('#mo-la').textContent = fmtMem(Math.max(0, total - used));
    $('#mo-mem-line').textContent = tr('mo_mem_line', {u: fmtMem(used), t: fmtMem(total), w: fmtMem(wired), c: fmtMem(comp)});

    const dt = Number(m.disk_total) || 0;
    const du = Number(m.disk_used) || 0;
    const dp = dt ? du / dt * 100 : 0;
    const ring = $('#mo-ring');
    ring.classList.toggle('warn', dp >= 80);
    // Sweep up from 0 on every sample: jump to 0 without a transition first.
    ring.style.transition = 'none';
    ring.style.setProperty('--p', '0');
    void ring.offsetWidth;
    ring.style.transition = '';
    ring.style.setProperty('--p', dp.toFixed(1));
    $('#mo-disk').textContent = Math.round(dp) + '%';
    $('#mo-disk-line').textContent = tr('mo_disk_line', {u: fmtCap(du), t: fmtCap(dt), f: fmtCap(m.disk_avail)});
    $('#mo-load').textContent = tr('mo_load', {l1: (Number(m.load1) || 0).toFixed(2),
      l5: (Number(m.load5) || 0).toFixed(2), l15: (Number(m.load15) || 0).toFixed(2),
      up: uptimeText(m.uptime_sec), n: Number(m.cores) || 0});
  }
}
