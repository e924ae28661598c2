// Small DOM helpers shared by the views: element building, icons, the
// status toast, the confirmation dialog and the clipboard.

import { t } from './i18n.js';

/**
 * Builds an element: h('button', {class: 'btn', onclick: fn}, 'text', child).
 * Attributes named on* become listeners; `dataset` and `style` objects are
 * merged; false, null and undefined attributes and children are left out.
 */
export function h(tag, attrs = {}, ...children) {
  const el = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs ?? {})) {
    if (value === false || value === null || value === undefined) continue;
    if (name.startsWith('on') && typeof value === 'function') el.addEventListener(name.slice(2), value);
    else if (name === 'dataset') Object.assign(el.dataset, value);
    else if (name === 'style' && typeof value === 'object') Object.assign(el.style, value);
    else if (name === 'class') el.className = value;
    else if (name in el && typeof value !== 'string') el[name] = value;
    else el.setAttribute(name, value === true ? '' : value);
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const child of children.flat(Infinity)) {
    if (child === false || child === null || child === undefined) continue;
    el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

/** Replaces the children of `el`. */
export function fill(el, ...children) {
  el.replaceChildren();
  append(el, children);
  return el;
}

const ICONS = {
  apps: 'M4 5h7v6H4zM13 5h7v6h-7zM4 13h7v6H4zM13 13h7v6h-7z',
  media: 'M4 5h16v14H4zM10 9v6l5-3z',
  stats: 'M5 19V11M10 19V5M15 19v-9M20 19v-5',
  server: 'M4 5h16v6H4zM4 13h16v6H4zM8 8h.01M8 16h.01',
  folder: 'M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z',
  file: 'M7 3h7l5 5v13H7zM14 3v5h5',
  movie: 'M4 5h16v14H4zM4 9h16M4 15h16M8 5v4M16 5v4M8 15v4M16 15v4',
  play: 'M8 5v14l11-7z',
  copy: 'M9 9h10v10H9zM5 15V5h10',
  trash: 'M4 7h16M10 11v6M14 11v6M6 7l1 12h10l1-12M9 7V4h6v3',
  gear: 'M4 6h9M17 6h3M15 4v4M4 12h3M11 12h9M9 10v4M4 18h11M19 18h1M17 16v4',
  logout: 'M15 4h4v16h-4M10 8l-4 4 4 4M6 12h10',
  plus: 'M12 5v14M5 12h14',
  up: 'M12 19V5M6 11l6-6 6 6',
  left: 'M15 6l-6 6 6 6',
  right: 'M9 6l6 6-6 6',
  refresh: 'M20 11a8 8 0 1 0-2.3 5.7M20 5v6h-6',
  globe: 'M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM3 12h18M12 3c3 3 3 15 0 18M12 3c-3 3-3 15 0 18',
  user: 'M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4 21c1-4 4-6 8-6s7 2 8 6',
  eye: 'M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12zM12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6z',
};

/** An inline line icon (decorative: hidden from assistive technology). */
export function icon(name, className = 'icon') {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('class', className);
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  const path = document.createElementNS(ns, 'path');
  path.setAttribute('d', ICONS[name] ?? '');
  svg.append(path);
  return svg;
}

/** Shows a short message in the status area; `kind` is "ok" or "error". */
export function toast(message, kind = 'ok') {
  const area = document.getElementById('toasts');
  if (!area) return;
  const item = h('div', { class: `toast toast-${kind}`, role: kind === 'error' ? 'alert' : 'status' }, message);
  area.append(item);
  setTimeout(() => item.classList.add('toast-leaving'), kind === 'error' ? 7000 : 3500);
  setTimeout(() => item.remove(), kind === 'error' ? 7600 : 4100);
}

/**
 * Asks for a confirmation in a modal dialog; resolves to true when the
 * administrator confirms. The dialog is keyboard-operable (Tab, Enter,
 * Escape) and starts focused on the safe choice.
 */
export function confirmDialog({ title, message, confirmLabel, danger = true }) {
  return new Promise((resolve) => {
    const titleId = 'confirm-title';
    const cancel = h('button', { type: 'button', class: 'btn', value: 'cancel' }, t('common.cancel'));
    const ok = h('button', { type: 'button', class: danger ? 'btn btn-danger' : 'btn btn-primary' }, confirmLabel);
    const dialog = h(
      'dialog',
      { class: 'dialog', 'aria-labelledby': titleId },
      h('h2', { id: titleId, class: 'dialog-title' }, title),
      h('p', { class: 'dialog-text' }, message),
      h('div', { class: 'dialog-actions' }, cancel, ok),
    );
    let answer = false;
    cancel.addEventListener('click', () => dialog.close());
    ok.addEventListener('click', () => {
      answer = true;
      dialog.close();
    });
    dialog.addEventListener('close', () => {
      dialog.remove();
      resolve(answer);
    });
    document.body.append(dialog);
    dialog.showModal();
    cancel.focus();
  });
}

/** Copies `text` to the clipboard; falls back to selecting the text of
 *  `input` where the asynchronous clipboard is not offered (plain HTTP
 *  from another host). Resolves to whether the copy happened. */
export async function copyText(text, input) {
  try {
    if (navigator.clipboard && window.isSecureContext) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // Refused (no permission): try the selection below.
  }
  if (!input) return false;
  input.focus();
  input.select();
  try {
    return document.execCommand('copy');
  } catch {
    return false;
  }
}

/** A form field: label, control, help text and error line, tied together
 *  with for/id and aria-describedby. */
export function field({ id, label, control, help, wide = false }) {
  const helpId = `${id}-help`;
  const errorId = `${id}-error`;
  control.id = id;
  control.setAttribute('aria-describedby', help ? `${helpId} ${errorId}` : errorId);
  const error = h('p', { id: errorId, class: 'field-error', 'aria-live': 'polite' });
  const isCheck = control.type === 'checkbox';
  const labelEl = h('label', { for: id, class: isCheck ? 'check-label' : 'field-label' }, label);
  return h(
    'div',
    { class: `field${wide ? ' field-wide' : ''}${isCheck ? ' field-check' : ''}` },
    isCheck ? h('div', { class: 'check-row' }, control, labelEl) : [labelEl, control],
    help ? h('p', { id: helpId, class: 'field-help' }, help) : null,
    error,
  );
}

/** Shows or clears the error of a field made by field(). */
export function setFieldError(control, message) {
  const error = document.getElementById(`${control.id}-error`);
  if (error) error.textContent = message ?? '';
  if (message) control.setAttribute('aria-invalid', 'true');
  else control.removeAttribute('aria-invalid');
}

/** A card: a titled section of a view. */
export function card({ title, subtitle, actions, className = '' }, ...body) {
  const headingId = `card-${Math.random().toString(36).slice(2, 9)}`;
  return h(
    'section',
    { class: `card ${className}`.trim(), 'aria-labelledby': headingId },
    h(
      'header',
      { class: 'card-head' },
      h('div', { class: 'card-titles' }, h('h2', { id: headingId, class: 'card-title' }, title),
        subtitle ? h('p', { class: 'card-subtitle' }, subtitle) : null),
      actions ? h('div', { class: 'card-actions' }, actions) : null,
    ),
    ...body,
  );
}

/** A busy state for a button while `work` runs. */
export async function busy(button, work) {
  button.disabled = true;
  button.setAttribute('aria-busy', 'true');
  try {
    return await work();
  } finally {
    button.disabled = false;
    button.removeAttribute('aria-busy');
  }
}
