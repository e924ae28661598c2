// One application's settings: the eight members the API lets the
// administrator change, each with its help text, checked before saving.

import { api } from '../api.js';
import { busy, card, field, fill, h, icon, setFieldError, toast } from '../dom.js';
import { describeError } from '../errors.js';
import { formatNumber, formatStamp, t } from '../i18n.js';
import { link } from '../routes.js';
import {
  checkCallbackUrl, checkIpList, checkSegmentDuration, checkSharedKey, checkStorageDir, SEGMENT_MAX_MS, SEGMENT_MIN_MS,
} from '../validate.js';

const text = (attrs = {}) => h('input', { type: 'text', autocomplete: 'off', spellcheck: false, autocapitalize: 'none', ...attrs });
const check = () => h('input', { type: 'checkbox', class: 'switch' });

export function mount(root, route, { stillShown }) {
  const name = route.app;
  const body = h('div', { class: 'settings-body', 'aria-live': 'polite' }, h('p', { class: 'muted' }, t('common.loading')));
  root.append(
    h('nav', { class: 'crumbs', 'aria-label': t('common.breadcrumb') }, h('ol', {},
      h('li', {}, h('a', { href: link.apps() }, t('nav.apps'))),
      h('li', { 'aria-current': 'page' }, name))),
    h('div', { class: 'view-head' },
      h('h1', { class: 'view-title' }, t('settings.title', { name })),
      h('p', { class: 'view-lead' }, t('settings.lead'))),
    body,
  );

  (async () => {
    let conf;
    try {
      conf = await api.readSetting(name);
    } catch (err) {
      if (stillShown()) fill(body, h('p', { class: 'form-error', role: 'alert' }, describeError(err)));
      return;
    }
    if (stillShown()) fill(body, ...renderForm(name, conf));
  })();
}

function renderForm(name, conf) {
  const c = {
    storage_dir: text({ value: conf.storage_dir }),
    segment_duration: text({ value: String(conf.hls.segment_duration), inputmode: 'numeric', class: 'input-number' }),
    cdn_origin: check(),
    ip_white_list: text({ value: conf.security.ip_white_list, placeholder: t('settings.ipPlaceholder') }),
    ip_black_list: text({ value: conf.security.ip_black_list, placeholder: t('settings.ipPlaceholder') }),
    token_protect: check(),
    shared_key: text({ value: conf.security.shared_key }),
    callback_url: text({ value: conf.security.callback_url, inputmode: 'url', placeholder: t('settings.callbackPlaceholder') }),
  };
  c.cdn_origin.checked = conf.hls.cdn_origin;
  c.token_protect.checked = conf.security.token_protect;

  const seconds = h('span', { class: 'input-suffix', 'aria-live': 'polite' });
  const showSeconds = () => {
    const ms = Number(c.segment_duration.value);
    seconds.textContent = Number.isFinite(ms) && c.segment_duration.value.trim() !== ''
      ? t('settings.segmentSeconds', { s: formatNumber(ms / 1000, { maximumFractionDigits: 3 }) }) : '';
  };
  showSeconds();
  c.segment_duration.addEventListener('input', showSeconds);

  const checks = {
    storage_dir: () => checkStorageDir(c.storage_dir.value),
    segment_duration: () => checkSegmentDuration(c.segment_duration.value),
    ip_white_list: () => checkIpList(c.ip_white_list.value),
    ip_black_list: () => checkIpList(c.ip_black_list.value),
    shared_key: () => checkSharedKey(c.token_protect.checked, c.shared_key.value),
    callback_url: () => checkCallbackUrl(c.callback_url.value),
  };
  const verify = (key) => {
    const problem = checks[key]();
    setFieldError(c[key], problem ? t(problem.key, problem.values) : '');
    return !problem;
  };
  // Fields are checked on saving, and a field shown wrong again as it is
  // corrected. (Not when a field is left: the error lines that appear then
  // move the save button away from under a pointer that is clicking it.)
  for (const key of Object.keys(checks)) {
    c[key].addEventListener('input', () => {
      if (c[key].getAttribute('aria-invalid')) verify(key);
    });
  }
  c.token_protect.addEventListener('change', () => {
    if (c.shared_key.getAttribute('aria-invalid')) verify('shared_key');
  });

  const save = h('button', { type: 'submit', class: 'btn btn-primary' }, t('settings.save'));
  const formError = h('p', { class: 'form-error', role: 'alert' });
  const form = h('form', { class: 'settings-form', novalidate: true },
    h('fieldset', { class: 'fieldset' },
      h('legend', {}, t('settings.groupMedia')),
      h('div', { class: 'fields' },
        field({ id: 'set-storage', label: t('settings.storageDir'), control: c.storage_dir, help: t('settings.storageDirHelp'), wide: true }),
        field({
          id: 'set-segment', label: t('settings.segmentDuration'),
          control: c.segment_duration,
          help: t('settings.segmentDurationHelp', { min: formatNumber(SEGMENT_MIN_MS), max: formatNumber(SEGMENT_MAX_MS) }),
        }),
        field({ id: 'set-cdn', label: t('settings.cdnOrigin'), control: c.cdn_origin, help: t('settings.cdnOriginHelp') }))),
    h('fieldset', { class: 'fieldset' },
      h('legend', {}, t('settings.groupAccess')),
      h('div', { class: 'fields' },
        field({ id: 'set-white', label: t('settings.whiteList'), control: c.ip_white_list, help: t('settings.whiteListHelp'), wide: true }),
        field({ id: 'set-black', label: t('settings.blackList'), control: c.ip_black_list, help: t('settings.blackListHelp'), wide: true }),
        field({ id: 'set-token', label: t('settings.tokenProtect'), control: c.token_protect, help: t('settings.tokenProtectHelp') }),
        field({ id: 'set-key', label: t('settings.sharedKey'), control: c.shared_key, help: t('settings.sharedKeyHelp') }),
        field({ id: 'set-callback', label: t('settings.callbackUrl'), control: c.callback_url, help: t('settings.callbackUrlHelp'), wide: true }))),
    formError,
    h('div', { class: 'form-actions' },
      save,
      h('a', { class: 'btn', href: link.media(name) }, icon('media'), t('settings.browse')),
      h('a', { class: 'btn btn-ghost', href: link.apps() }, t('settings.back'))),
  );
  // The unit beside the duration.
  const withUnit = h('span', { class: 'input-with-suffix' });
  c.segment_duration.replaceWith(withUnit);
  withUnit.append(c.segment_duration, seconds);

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    formError.textContent = '';
    const bad = Object.keys(checks).filter((key) => !verify(key));
    if (bad.length) {
      formError.textContent = t('settings.fixErrors');
      c[bad[0]].focus();
      return;
    }
    const setting = {
      cdn_origin: c.cdn_origin.checked,
      storage_dir: c.storage_dir.value.trim(),
      segment_duration: Number(c.segment_duration.value.trim()),
      ip_white_list: c.ip_white_list.value,
      ip_black_list: c.ip_black_list.value,
      token_protect: c.token_protect.checked,
      shared_key: c.shared_key.value,
      callback_url: c.callback_url.value,
    };
    try {
      await busy(save, () => api.saveSetting(name, setting));
      toast(t('settings.saved', { name }));
    } catch (err) {
      formError.textContent = describeError(err);
    }
  });

  const facts = h('dl', { class: 'facts' },
    h('div', {}, h('dt', {}, t('settings.created')), h('dd', {}, formatStamp(conf.created))),
    h('div', {}, h('dt', {}, t('settings.playlistVersion')), h('dd', {}, String(conf.hls.version))),
    h('div', {}, h('dt', {}, t('settings.crossDomain')), h('dd', {}, conf.hls.cross_domain ? t('common.yes') : t('common.no'))));

  return [
    card({ title: t('settings.factsTitle'), subtitle: t('settings.factsHelp') }, facts),
    card({ title: t('settings.formTitle'), subtitle: t('settings.formHelp') }, form),
  ];
}
