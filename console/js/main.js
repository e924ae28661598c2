// The main page: the frame (navigation, language, logout) and the views,
// one at a time, chosen by the address's fragment.

import { api, LOGOUT_URL, whenSignedOut } from './api.js';
import { icon, toast } from './dom.js';
import { applyTexts, language, loadTexts, t } from './i18n.js';
import { currentRoute } from './routes.js';
import * as appsView from './views/apps.js';
import * as settingsView from './views/settings.js';
import * as mediaView from './views/media.js';
import * as statsView from './views/stats.js';
import * as serverView from './views/server.js';

const VIEWS = { apps: appsView, settings: settingsView, media: mediaView, stats: statsView, server: serverView };
// The navigation entry each view belongs to.
const SECTION = { apps: 'apps', settings: 'apps', media: 'media', stats: 'stats', server: 'server' };

const viewRoot = document.getElementById('view');
const main = document.getElementById('main');
let leave = null;
let shown = 0;

function placeIcons(root) {
  for (const slot of root.querySelectorAll('[data-icon]')) slot.replaceChildren(icon(slot.dataset.icon));
}

function markNavigation(view) {
  for (const a of document.querySelectorAll('.shell-nav a')) {
    if (a.dataset.view === SECTION[view]) a.setAttribute('aria-current', 'page');
    else a.removeAttribute('aria-current');
  }
}

async function show() {
  if (leave) {
    try {
      leave();
    } catch (err) {
      console.error(err);
    }
    leave = null;
  }
  const route = currentRoute();
  markNavigation(route.view);
  viewRoot.replaceChildren();
  viewRoot.dataset.view = route.view;
  const token = ++shown;
  const view = VIEWS[route.view];
  const cleanup = view.mount(viewRoot, route, { stillShown: () => token === shown });
  leave = typeof cleanup === 'function' ? cleanup : null;
  document.title = t('main.viewTitle', { view: t(`nav.${SECTION[route.view]}`) });
}

async function switchLanguage(code) {
  try {
    await api.chooseLanguage(code);
    await loadTexts();
  } catch {
    toast(t('error.network'), 'error');
    return;
  }
  applyTexts();
  document.getElementById('language').value = language();
  await show();
}

async function start() {
  whenSignedOut(() => window.location.assign('/'));
  try {
    await loadTexts();
  } catch {
    document.body.dataset.state = 'failed';
    return;
  }
  applyTexts();
  placeIcons(document);

  let user = '';
  try {
    user = await api.userName();
  } catch {
    // Shown as unknown below; the guarded calls decide.
  }
  if (!user) {
    window.location.assign('/');
    return;
  }
  document.getElementById('user-name').textContent = user;

  const languageSelect = document.getElementById('language');
  languageSelect.value = language();
  languageSelect.addEventListener('change', () => switchLanguage(languageSelect.value));
  document.getElementById('logout').href = LOGOUT_URL;
  // The fragment carries the place in the console, so the skip link moves
  // the focus instead of following its href.
  document.querySelector('.skip-link').addEventListener('click', (event) => {
    event.preventDefault();
    main.focus();
  });

  window.addEventListener('hashchange', async () => {
    await show();
    main.focus({ preventScroll: true });
    window.scrollTo({ top: 0 });
  });
  document.body.dataset.state = 'ready';
  await show();
}

start();
