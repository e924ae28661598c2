// The server: host facts, version, and the streaming server's address.

import { api } from '../api.js';
import { busy, card, field, fill, h, icon, setFieldError, toast } from '../dom.js';
import { describeError } from '../errors.js';
import { formatDateTime, formatNumber, t } from '../i18n.js';
import { checkHost, checkPort } from '../validate.js';

const gib = (n) => t('units.gibValue', { n: formatNumber(n, { maximumFractionDigits: 2 }) });

export function mount(root, route, { stillShown }) {
  const infoBody = h('div', {}, h('p', { class: 'muted' }, t('common.loading')));
  const memoryBody = h('div', {}, h('p', { class: 'muted' }, t('common.loading')));
  const addressBody = h('div', {}, h('p', { class: 'muted' }, t('common.loading')));
  const refresh = h('button', { type: 'button', class: 'btn btn-ghost' }, icon('refresh'), t('server.refresh'));

  root.append(
    h('div', { class: 'view-head view-head-row' },
      h('div', {}, h('h1', { class: 'view-title' }, t('server.title')), h('p', { class: 'view-lead' }, t('server.lead'))),
      h('div', { class: 'view-head-tools' }, refresh)),
    h('div', { class: 'server-grid' },
      card({ title: t('server.systemTitle'), className: 'system-card' }, infoBody),
      card({ title: t('server.memoryTitle'), className: 'memory-card' }, memoryBody),
      card({ title: t('server.addressTitle'), subtitle: t('server.addressSubtitle'), className: 'address-card' }, addressBody)),
  );

  const row = (label, value, id) => h('div', {}, h('dt', {}, label), h('dd', id ? { id } : {}, value || t('common.unknown')));

  async function loadInfo() {
    let os;
    let version;
    try {
      [os, version] = await Promise.all([api.osInfo(), api.version()]);
    } catch (err) {
      if (stillShown()) {
        const message = h('p', { class: 'form-error', role: 'alert' }, describeError(err));
        fill(infoBody, message);
        fill(memoryBody);
      }
      return;
    }
    if (!stillShown()) return;
    fill(infoBody, h('dl', { class: 'facts facts-grid' },
      row(t('server.version'), version.version, 'server-version'),
      row(t('server.startTime'), formatDateTime(new Date(version.start_time * 1000))),
      row(t('server.os'), os.os),
      row(t('server.release'), os.release),
      row(t('server.hostname'), os.hostname),
      row(t('server.arch'), os.arch),
      row(t('server.cpus'), os.cpunum
        ? t('server.cpuValue', { n: formatNumber(os.cpunum), ghz: formatNumber(os.cpuspeed, { maximumFractionDigits: 2 }) })
        : ''),
      row(t('server.processes'), os.proc_total ? formatNumber(os.proc_total) : '')),
    h('p', { class: 'field-help' }, t('server.startTimeHelp')));

    const used = Math.max(0, os.totalmem - os.avail);
    const share = os.totalmem > 0 ? used / os.totalmem : 0;
    const swapUsed = Math.max(0, os.swap_total - os.swap_free);
    fill(memoryBody,
      h('div', { class: 'meter-block' },
        h('div', { class: 'meter-head' },
          h('span', {}, t('server.memoryUsed')),
          h('span', { class: 'meter-figure' }, t('server.ofTotal', { used: gib(used), total: gib(os.totalmem) }))),
        h('div', {
          class: 'meter', role: 'meter', 'aria-valuemin': '0', 'aria-valuemax': '100',
          'aria-valuenow': String(Math.round(share * 100)), 'aria-label': t('server.memoryUsed'),
        }, h('span', { class: 'meter-fill', style: { width: `${share * 100}%` } }))),
      h('dl', { class: 'facts facts-grid' },
        row(t('server.memTotal'), gib(os.totalmem)),
        row(t('server.memAvail'), gib(os.avail)),
        row(t('server.memFree'), gib(os.freemem)),
        row(t('server.memBuffers'), gib(os.buffers)),
        row(t('server.memCached'), gib(os.cached)),
        row(t('server.swap'), os.swap_total > 0 ? t('server.ofTotal', { used: gib(swapUsed), total: gib(os.swap_total) }) : t('server.noSwap'))));
  }

  async function loadAddress() {
    let address;
    try {
      address = await api.streamingAddress();
    } catch (err) {
      if (stillShown()) fill(addressBody, h('p', { class: 'form-error', role: 'alert' }, describeError(err)));
      return;
    }
    if (!stillShown()) return;
    const host = h('input', { type: 'text', value: address.ip_addr, autocomplete: 'off', spellcheck: false, autocapitalize: 'none' });
    const port = h('input', { type: 'text', value: String(address.port), inputmode: 'numeric', class: 'input-number' });
    const save = h('button', { type: 'submit', class: 'btn btn-primary' }, t('server.saveAddress'));
    const formError = h('p', { class: 'form-error', role: 'alert' });
    const form = h('form', { class: 'address-form', novalidate: true },
      h('div', { class: 'fields' },
        field({ id: 'addr-host', label: t('server.host'), control: host, help: t('server.hostHelp') }),
        field({ id: 'addr-port', label: t('server.port'), control: port, help: t('server.portHelp') })),
      h('p', { class: 'notice notice-info' }, t('server.nextStart')),
      formError,
      h('div', { class: 'form-actions' }, save));
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      formError.textContent = '';
      const hostProblem = checkHost(host.value.trim());
      const portProblem = checkPort(port.value);
      setFieldError(host, hostProblem ? t(hostProblem.key, hostProblem.values) : '');
      setFieldError(port, portProblem ? t(portProblem.key, portProblem.values) : '');
      if (hostProblem || portProblem) {
        (hostProblem ? host : port).focus();
        return;
      }
      try {
        await busy(save, () => api.saveStreamingAddress(host.value.trim(), Number(port.value.trim())));
        toast(t('server.addressSaved'));
      } catch (err) {
        formError.textContent = describeError(err);
      }
    });
    fill(addressBody, form);
  }

  refresh.addEventListener('click', () => busy(refresh, () => Promise.all([loadInfo(), loadAddress()])));
  loadInfo();
  loadAddress();
}
