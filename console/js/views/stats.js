// Audience: the viewers of the whole server and of one application, with
// their most watched files, refreshed every few seconds while in sight.

import { api } from '../api.js';
import { barList, lineChart } from '../chart.js';
import { card, fill, h, icon } from '../dom.js';
import { describeError } from '../errors.js';
import { formatNumber, formatTime, t } from '../i18n.js';
import { link } from '../routes.js';

const REFRESH_MS = 5000;
const HISTORY = 60;
// The server's viewer counts of this page's life, oldest first; kept when
// another view is shown so that the line goes on where it was.
const history = [];

export function mount(root, route, { stillShown }) {
  const serverNumber = h('p', { class: 'big-number', id: 'server-viewers' }, '–');
  const serverChart = h('div', { class: 'chart-box' });
  const serverTop = h('div', { class: 'top-list' });
  const appSelect = h('select', { id: 'stats-app' });
  const appNumber = h('p', { class: 'big-number', id: 'app-viewers' }, '–');
  const appTop = h('div', { class: 'top-list' });
  const updated = h('p', { class: 'muted refresh-line', 'aria-live': 'off' });
  const problem = h('p', { class: 'form-error', role: 'alert' });
  const refresh = h('button', { type: 'button', class: 'btn btn-ghost' }, icon('refresh'), t('stats.refresh'));

  root.append(
    h('div', { class: 'view-head view-head-row' },
      h('div', {}, h('h1', { class: 'view-title' }, t('stats.title')), h('p', { class: 'view-lead' }, t('stats.lead', { s: REFRESH_MS / 1000 }))),
      h('div', { class: 'view-head-tools' }, updated, refresh)),
    problem,
    h('div', { class: 'stats-grid' },
      card({ title: t('stats.serverTitle'), subtitle: t('stats.serverSubtitle'), className: 'stats-card' },
        h('div', { class: 'stat-row' },
          h('div', { class: 'stat' }, h('p', { class: 'stat-label' }, t('stats.viewersNow')), serverNumber),
          serverChart),
        h('h3', { class: 'sub-title' }, t('stats.topFiles')),
        serverTop),
      card({ title: t('stats.appTitle'), subtitle: t('stats.appSubtitle'), className: 'stats-card' },
        h('div', { class: 'stat-row' },
          h('div', { class: 'stat' }, h('p', { class: 'stat-label' }, t('stats.viewersNow')), appNumber),
          h('div', { class: 'field field-inline' },
            h('label', { for: 'stats-app', class: 'field-label' }, t('stats.app')),
            h('span', { class: 'select-wrap' }, appSelect))),
        h('h3', { class: 'sub-title' }, t('stats.topFiles')),
        appTop)),
  );

  let app = route.app;
  let timer = null;
  let running = true;

  const topList = (top) => {
    const entries = top.map((e) => ({ label: e.file_name, value: e.number }));
    if (!entries.some((e) => e.value > 0)) return h('p', { class: 'empty' }, t('stats.nobody'));
    return barList(entries, {
      labelOf: (e) => e.label,
      valueText: (e) => t('stats.viewers', { n: formatNumber(e.value) }),
    });
  };

  async function update() {
    try {
      const [server, one] = await Promise.all([
        api.serverStatistic(),
        app ? api.appStatistic(app) : Promise.resolve(null),
      ]);
      if (!stillShown()) return;
      problem.textContent = '';
      history.push(server.number);
      if (history.length > HISTORY) history.splice(0, history.length - HISTORY);
      serverNumber.textContent = formatNumber(server.number);
      fill(serverChart, lineChart(history, t('stats.chartLabel', {
        n: formatNumber(server.number), max: formatNumber(Math.max(...history)), count: history.length,
      })), h('p', { class: 'chart-caption' }, t('stats.chartCaption', { minutes: formatNumber((HISTORY * REFRESH_MS) / 60000) })));
      fill(serverTop, topList(server.top10));
      if (one) {
        appNumber.textContent = formatNumber(one.number);
        fill(appTop, topList(one.top10));
      }
      updated.textContent = t('stats.updated', { time: formatTime(new Date()) });
    } catch (err) {
      if (stillShown()) problem.textContent = describeError(err);
    }
  }

  // Polls only while the view is shown and the page is in sight.
  function schedule() {
    clearTimeout(timer);
    timer = null;
    if (running && document.visibilityState === 'visible') {
      timer = setTimeout(async () => {
        await update();
        schedule();
      }, REFRESH_MS);
    }
  }
  const onVisibility = async () => {
    if (document.visibilityState === 'visible' && running) await update();
    schedule();
  };
  document.addEventListener('visibilitychange', onVisibility);
  refresh.addEventListener('click', async () => {
    await update();
    schedule();
  });
  appSelect.addEventListener('change', () => window.location.assign(link.stats(appSelect.value)));

  (async () => {
    try {
      const apps = await api.apps();
      if (!stillShown()) return;
      if (!app && apps.length) app = apps[0].name;
      const names = apps.map((a) => a.name);
      if (app && !names.includes(app)) names.push(app);
      if (names.length === 0) {
        appSelect.disabled = true;
        fill(appTop, h('p', { class: 'empty' }, t('media.noApps')));
      }
      fill(appSelect, names.map((n) => h('option', { value: n, selected: n === app }, n)));
    } catch (err) {
      problem.textContent = describeError(err);
    }
    await update();
    schedule();
  })();

  return () => {
    running = false;
    clearTimeout(timer);
    document.removeEventListener('visibilitychange', onVisibility);
  };
}
