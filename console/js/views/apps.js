// Applications: the list with creation times, creating one, deleting one.

import { api } from '../api.js';
import { busy, card, confirmDialog, fill, h, icon, setFieldError, toast } from '../dom.js';
import { describeError } from '../errors.js';
import { formatStamp, t } from '../i18n.js';
import { link } from '../routes.js';
import { checkAppName } from '../validate.js';

export function mount(root, route, { stillShown }) {
  const nameInput = h('input', {
    id: 'new-app-name', type: 'text', autocomplete: 'off', autocapitalize: 'none', spellcheck: false,
    'aria-describedby': 'new-app-name-help new-app-name-error', placeholder: t('apps.namePlaceholder'),
  });
  const createButton = h('button', { type: 'submit', class: 'btn btn-primary' }, icon('plus'), t('apps.create'));
  const form = h(
    'form',
    { class: 'create-form', novalidate: true },
    h('label', { for: 'new-app-name', class: 'field-label' }, t('apps.newName')),
    h('div', { class: 'input-row' }, nameInput, createButton),
    h('p', { id: 'new-app-name-help', class: 'field-help' }, t('apps.newHelp')),
    h('p', { id: 'new-app-name-error', class: 'field-error', 'aria-live': 'polite' }),
  );
  const listArea = h('div', { class: 'list-area', 'aria-live': 'polite' }, h('p', { class: 'muted' }, t('common.loading')));

  root.append(
    h('div', { class: 'view-head' },
      h('h1', { class: 'view-title' }, t('apps.title')),
      h('p', { class: 'view-lead' }, t('apps.lead'))),
    card({ title: t('apps.listTitle'), subtitle: t('apps.listSubtitle') }, listArea),
    card({ title: t('apps.createTitle') }, form),
  );

  async function load() {
    let apps;
    try {
      apps = await api.apps();
    } catch (err) {
      if (stillShown()) fill(listArea, h('p', { class: 'form-error', role: 'alert' }, describeError(err)));
      return;
    }
    if (!stillShown()) return;
    if (apps.length === 0) {
      fill(listArea, h('p', { class: 'empty' }, t('apps.empty')));
      return;
    }
    fill(listArea, h('table', { class: 'table apps-table' },
      h('caption', { class: 'sr-only' }, t('apps.listTitle')),
      h('thead', {}, h('tr', {},
        h('th', { scope: 'col' }, t('apps.name')),
        h('th', { scope: 'col' }, t('apps.created')),
        h('th', { scope: 'col', class: 'col-actions' }, h('span', { class: 'sr-only' }, t('apps.actions'))))),
      h('tbody', {}, apps.map(row))));
  }

  function row(app) {
    const remove = h('button', {
      type: 'button', class: 'btn btn-ghost btn-danger-text',
      'aria-label': t('apps.deleteOne', { name: app.name }),
    }, icon('trash'), h('span', { class: 'btn-text' }, t('apps.delete')));
    remove.addEventListener('click', () => removeApp(app.name, remove));
    return h('tr', { dataset: { app: app.name } },
      h('th', { scope: 'row', class: 'app-name', 'data-label': t('apps.name') },
        h('a', { href: link.settings(app.name) }, app.name)),
      h('td', { 'data-label': t('apps.created') }, h('time', {}, formatStamp(app.created))),
      h('td', { class: 'col-actions' }, h('div', { class: 'row-actions' },
        h('a', { class: 'btn btn-ghost', href: link.settings(app.name), 'aria-label': t('apps.settingsOf', { name: app.name }) },
          icon('gear'), h('span', { class: 'btn-text' }, t('apps.settings'))),
        h('a', { class: 'btn btn-ghost', href: link.media(app.name), 'aria-label': t('apps.mediaOf', { name: app.name }) },
          icon('media'), h('span', { class: 'btn-text' }, t('apps.media'))),
        h('a', { class: 'btn btn-ghost', href: link.stats(app.name), 'aria-label': t('apps.statsOf', { name: app.name }) },
          icon('stats'), h('span', { class: 'btn-text' }, t('apps.stats'))),
        remove)));
  }

  async function removeApp(name, button) {
    const sure = await confirmDialog({
      title: t('apps.deleteTitle', { name }),
      message: t('apps.deleteText', { name }),
      confirmLabel: t('apps.deleteConfirm'),
    });
    if (!sure) {
      button.focus();
      return;
    }
    try {
      await busy(button, () => api.deleteApp(name));
      toast(t('apps.deleted', { name }));
    } catch (err) {
      toast(describeError(err), 'error');
    }
    await load();
  }

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const name = nameInput.value.trim();
    const problem = checkAppName(name);
    setFieldError(nameInput, problem ? t(problem.key, problem.values) : '');
    if (problem) {
      nameInput.focus();
      return;
    }
    try {
      await busy(createButton, () => api.createApp(name));
    } catch (err) {
      setFieldError(nameInput, describeError(err));
      nameInput.focus();
      return;
    }
    nameInput.value = '';
    toast(t('apps.createdToast', { name }));
    await load();
  });

  load();
}
