// The console's texts: one dictionary per language, served by the web
// manager server from conf/text_<language>.json for the language kept in
// the session. Pages carry no text of their own; elements name their text
// with data-t="key" (content) or data-t-attr="attribute:key;..." and code
// asks t("key", {name: value}).

import { api } from './api.js';

let texts = {};

/** Loads the session's dictionary and sets the page's language. */
export async function loadTexts() {
  texts = await api.texts();
  document.documentElement.lang = language();
}

/** The language code the dictionary declares ("zh" or "en"). */
export const language = () => texts.meta?.code ?? 'zh';
/** The BCP 47 locale for number and date formats. */
export const locale = () => texts.meta?.locale ?? 'zh-CN';

function lookup(key) {
  let node = texts;
  for (const part of key.split('.')) {
    if (node === null || typeof node !== 'object' || !(part in node)) return undefined;
    node = node[part];
  }
  return typeof node === 'string' ? node : undefined;
}

/** The text of `key` with {name} placeholders filled from `values`; a key
 *  the dictionary lacks shows as itself, so it is seen and fixed. */
export function t(key, values = {}) {
  const text = lookup(key);
  if (text === undefined) {
    console.error(`text missing: ${key}`);
    return key;
  }
  return text.replace(/\{(\w+)\}/g, (all, name) => (name in values ? String(values[name]) : all));
}

/** Fills the texts of every marked element below `root`. */
export function applyTexts(root = document) {
  for (const el of root.querySelectorAll('[data-t]')) el.textContent = t(el.dataset.t);
  for (const el of root.querySelectorAll('[data-t-attr]')) {
    for (const pair of el.dataset.tAttr.split(';')) {
      const [attr, key] = pair.split(':').map((s) => s.trim());
      if (attr && key) el.setAttribute(attr, t(key));
    }
  }
}

/** A whole number in the console's language. */
export const formatNumber = (n, options = {}) => new Intl.NumberFormat(locale(), options).format(n);

/** A byte count with a binary unit (KiB, MiB, ...). */
export function formatBytes(bytes) {
  const units = ['b', 'kib', 'mib', 'gib', 'tib'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = unit === 0 ? 0 : value < 10 ? 2 : 1;
  return t(`units.${units[unit]}`, { n: formatNumber(value, { maximumFractionDigits: digits }) });
}

/** A date and time in the console's language. */
export const formatDateTime = (date) =>
  new Intl.DateTimeFormat(locale(), { dateStyle: 'medium', timeStyle: 'medium' }).format(date);

/** A time of day in the console's language. */
export const formatTime = (date) => new Intl.DateTimeFormat(locale(), { timeStyle: 'medium' }).format(date);

/** An application's creation stamp (14 digits, local time) as a readable
 *  text; anything else is shown as it is. */
export function formatStamp(stamp) {
  const m = /^(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})$/.exec(stamp ?? '');
  if (!m) return stamp || t('common.unknown');
  return `${m[1]}-${m[2]}-${m[3]} ${m[4]}:${m[5]}:${m[6]}`;
}
