// The media browser: an application's storage directory page by page,
// one file's size, times and playback address, and a player for it.

import { api } from '../api.js';
import { card, copyText, fill, h, icon, toast } from '../dom.js';
import { describeError, isMessage, NOT_LOADED } from '../errors.js';
import { formatBytes, formatDateTime, formatNumber, t } from '../i18n.js';
import { play, reachableUrl, tokenExpiry } from '../player.js';
import { link } from '../routes.js';

// What the streaming server turns into a playlist.
const isMovie = (name) => name.endsWith('.mp4');

export function mount(root, route, { stillShown }) {
  let player = null;
  const stopPlayer = () => {
    player?.stop();
    player = null;
  };

  const head = h('div', { class: 'view-head' },
    h('h1', { class: 'view-title' }, t('media.title')),
    h('p', { class: 'view-lead' }, t('media.lead')));
  const appSelect = h('select', { id: 'media-app' });
  const toolbar = h('div', { class: 'toolbar' },
    h('div', { class: 'field field-inline' },
      h('label', { for: 'media-app', class: 'field-label' }, t('media.app')),
      h('span', { class: 'select-wrap' }, appSelect)));
  const crumbs = h('nav', { class: 'crumbs', 'aria-label': t('media.location') });
  const listBody = h('div', { class: 'list-area', 'aria-live': 'polite' }, h('p', { class: 'muted' }, t('common.loading')));
  const detailBody = h('div', { class: 'detail-area' }, h('p', { class: 'empty' }, t('media.pickFile')));
  root.append(
    head,
    toolbar,
    crumbs,
    h('div', { class: 'media-grid' },
      card({ title: t('media.filesTitle'), className: 'files-card' }, listBody),
      card({ title: t('media.detailTitle'), className: 'detail-card' }, detailBody)),
  );
  appSelect.addEventListener('change', () => window.location.assign(link.media(appSelect.value)));

  (async () => {
    let apps;
    try {
      apps = await api.apps();
    } catch (err) {
      if (stillShown()) fill(listBody, h('p', { class: 'form-error', role: 'alert' }, describeError(err)));
      return;
    }
    if (!stillShown()) return;
    if (apps.length === 0) {
      fill(listBody, h('p', { class: 'empty' }, t('media.noApps'), ' ', h('a', { href: link.apps() }, t('media.createOne'))));
      appSelect.disabled = true;
      return;
    }
    if (!route.app) {
      window.location.replace(link.media(apps[0].name));
      return;
    }
    // An application deleted on disk is still served until the next start,
    // so one named in the address stays browsable.
    const names = apps.map((a) => a.name);
    if (!names.includes(route.app)) names.push(route.app);
    fill(appSelect, names.map((n) => h('option', { value: n, selected: n === route.app }, n)));
    renderCrumbs();
    await listPage();
  })();

  function renderCrumbs() {
    const parts = route.dir.split('/').filter(Boolean);
    const items = [h('li', {}, parts.length
      ? h('a', { href: link.media(route.app) }, icon('folder'), route.app)
      : h('span', { 'aria-current': 'location' }, icon('folder'), route.app))];
    parts.forEach((part, i) => {
      const dir = `/${parts.slice(0, i + 1).join('/')}`;
      items.push(h('li', {}, i === parts.length - 1
        ? h('span', { 'aria-current': 'location' }, part)
        : h('a', { href: link.media(route.app, dir) }, part)));
    });
    fill(crumbs, h('ol', {}, items));
  }

  async function listPage() {
    let reply;
    try {
      reply = await api.files(route.app, route.page, route.dir);
    } catch (err) {
      if (!stillShown()) return;
      fill(listBody, h('p', { class: 'form-error', role: 'alert' }, describeError(err)),
        isMessage(err, NOT_LOADED) ? h('p', { class: 'field-help' }, t('media.notLoadedHelp')) : null);
      return;
    }
    if (!stillShown()) return;
    const here = reply.relative_path;
    const entries = reply.list.map((entry) => {
      const dir = `${here}${reply.sep}${entry.name}`;
      if (entry.is_directory) {
        return h('li', {}, h('a', { class: 'entry entry-dir', href: link.media(route.app, dir) },
          icon('folder', 'icon entry-icon'), h('span', { class: 'entry-name' }, entry.name),
          h('span', { class: 'entry-kind' }, t('media.folder'))));
      }
      const button = h('button', { type: 'button', class: 'entry entry-file', 'aria-pressed': 'false' },
        icon(isMovie(entry.name) ? 'movie' : 'file', 'icon entry-icon'), h('span', { class: 'entry-name' }, entry.name),
        h('span', { class: 'entry-kind' }, isMovie(entry.name) ? t('media.movie') : t('media.otherFile')));
      button.addEventListener('click', () => {
        for (const b of listBody.querySelectorAll('.entry-file')) b.setAttribute('aria-pressed', String(b === button));
        showDetail(here, entry.name);
      });
      return h('li', {}, button);
    });
    if (route.dir) {
      const parent = route.dir.slice(0, route.dir.lastIndexOf('/'));
      entries.unshift(h('li', {}, h('a', { class: 'entry entry-up', href: link.media(route.app, parent) },
        icon('up', 'icon entry-icon'), h('span', { class: 'entry-name' }, t('media.up')))));
    }
    fill(listBody,
      reply.total_count === 0 ? h('p', { class: 'empty' }, t('media.emptyDir')) : null,
      entries.length ? h('ul', { class: 'file-list', 'aria-label': t('media.filesTitle') }, entries) : null,
      pager(reply));
  }

  function pager(reply) {
    if (reply.total_count === 0) return null;
    if (reply.total_page <= 1) {
      return h('p', { class: 'pager pager-single muted' }, t('media.count', { count: formatNumber(reply.total_count) }));
    }
    const summary = t('media.pageOf', {
      page: formatNumber(reply.page), pages: formatNumber(reply.total_page), count: formatNumber(reply.total_count),
    });
    const go = (page, label, iconName, disabled) => (disabled
      ? h('span', { class: 'btn btn-ghost', 'aria-disabled': 'true' }, iconName === 'left' ? icon('left') : null, label,
        iconName === 'right' ? icon('right') : null)
      : h('a', { class: 'btn btn-ghost', href: link.media(route.app, route.dir, page) },
        iconName === 'left' ? icon('left') : null, label, iconName === 'right' ? icon('right') : null));
    return h('nav', { class: 'pager', 'aria-label': t('media.pages') },
      go(reply.page - 1, t('media.previous'), 'left', reply.page <= 1),
      h('span', { class: 'pager-summary' }, summary),
      go(reply.page + 1, t('media.next'), 'right', reply.page >= reply.total_page));
  }

  async function showDetail(dir, name) {
    stopPlayer();
    fill(detailBody, h('p', { class: 'muted' }, t('common.loading')));
    let detail;
    try {
      detail = await api.fileDetail(route.app, dir, name);
    } catch (err) {
      if (stillShown()) fill(detailBody, h('p', { class: 'form-error', role: 'alert' }, describeError(err)));
      return;
    }
    if (!stillShown()) return;
    const url = reachableUrl(detail.url);
    const expiry = tokenExpiry(url);
    const urlInput = h('input', { id: 'play-url', type: 'text', readonly: true, value: url, class: 'mono', spellcheck: false });
    const copy = h('button', { type: 'button', class: 'btn' }, icon('copy'), t('media.copy'));
    copy.addEventListener('click', async () => {
      toast((await copyText(url, urlInput)) ? t('media.copied') : t('media.copyFailed'), 'ok');
    });
    const time = (text) => (text ? text : t('common.unknown'));
    const playerArea = h('div', { class: 'player-area' });
    const playButton = isMovie(name)
      ? h('button', { type: 'button', class: 'btn btn-primary', id: 'play-button' }, icon('play'), t('media.play'))
      : null;
    playButton?.addEventListener('click', () => startPlayer(url, name, playerArea, playButton));

    fill(detailBody,
      h('h3', { class: 'detail-name' }, icon(isMovie(name) ? 'movie' : 'file'), name),
      h('dl', { class: 'facts facts-detail' },
        h('div', {}, h('dt', {}, t('media.size')),
          h('dd', {}, t('media.sizeValue', { size: formatBytes(detail.size), bytes: formatNumber(detail.size) }))),
        h('div', {}, h('dt', {}, t('media.modified')), h('dd', {}, time(detail.mtime))),
        h('div', {}, h('dt', {}, t('media.birth')), h('dd', {}, time(detail.birth_time)))),
      h('div', { class: 'field' },
        h('label', { for: 'play-url', class: 'field-label' }, t('media.url')),
        h('div', { class: 'input-row' }, urlInput, copy),
        h('p', { class: 'field-help' }, expiry
          ? t('media.signed', { time: formatDateTime(expiry) })
          : t('media.unsigned')),
        url !== detail.url ? h('p', { class: 'field-help' }, t('media.hostReplaced')) : null),
      isMovie(name) ? h('div', { class: 'form-actions' }, playButton) : h('p', { class: 'field-help' }, t('media.notPlayable')),
      playerArea);
    // Where the list and the detail stand one above the other, bring the
    // detail into sight.
    if (window.matchMedia('(max-width: 1100px)').matches) {
      detailBody.closest('.card').scrollIntoView({ block: 'start', behavior: 'smooth' });
    }
  }

  async function startPlayer(url, name, area, button) {
    stopPlayer();
    const video = h('video', { id: 'player', controls: true, playsinline: true, preload: 'auto', 'aria-label': t('media.playerLabel', { name }) });
    const status = h('p', { class: 'player-status', role: 'status' });
    const engine = h('span', { class: 'player-engine' });
    fill(area, h('div', { class: 'video-frame' }, video), h('div', { class: 'player-bar' }, status, engine));
    const report = (state, detail) => {
      status.dataset.state = state;
      status.textContent = state === 'error'
        ? t('player.error', { detail: detail === 'unsupported' ? t('player.unsupported') : detail })
        : t(`player.${state}`);
    };
    button.disabled = true;
    try {
      player = await play(video, url, report);
      if (!stillShown()) {
        stopPlayer();
        return;
      }
      engine.textContent = player.engine === 'native' ? t('player.native') : t('player.hlsjs', { version: player.version });
    } catch (err) {
      report('error', err.message);
    } finally {
      button.disabled = false;
    }
    area.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  }

  return stopPlayer;
}
