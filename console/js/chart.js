// Two small charts drawn without a library: the viewer count over time
// (an SVG line) and the most watched files (bars).

import { h } from './dom.js';
import { formatNumber } from './i18n.js';

const NS = 'http://www.w3.org/2000/svg';
const svgEl = (tag, attrs) => {
  const el = document.createElementNS(NS, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  return el;
};

/** A line of `values` (oldest first) scaled to the largest one; `label`
 *  says in words what it shows. */
export function lineChart(values, label) {
  const width = 300;
  const height = 72;
  const pad = 4;
  // Some room above the highest point, so that a flat line is not drawn on the edge.
  const top = Math.max(1, ...values) * 1.2;
  const svg = svgEl('svg', { viewBox: `0 0 ${width} ${height}`, class: 'line-chart', role: 'img', preserveAspectRatio: 'none' });
  svg.setAttribute('aria-label', label);
  for (const f of [0.25, 0.5, 0.75]) {
    svg.append(svgEl('line', { x1: 0, x2: width, y1: pad + (height - 2 * pad) * f, y2: pad + (height - 2 * pad) * f, class: 'chart-grid' }));
  }
  if (values.length > 0) {
    const step = values.length > 1 ? width / (values.length - 1) : 0;
    const points = values.map((v, i) => [
      values.length > 1 ? i * step : width,
      height - pad - ((height - 2 * pad) * v) / top,
    ]);
    if (points.length === 1) points.unshift([0, points[0][1]]);
    const line = points.map(([x, y]) => `${x.toFixed(1)},${y.toFixed(1)}`).join(' ');
    svg.append(svgEl('polygon', { points: `0,${height} ${line} ${width},${height}`, class: 'chart-area' }));
    svg.append(svgEl('polyline', { points: line, class: 'chart-line' }));
  }
  return svg;
}

/** Horizontal bars, one per {label, value}; entries with value 0 are left
 *  out. */
export function barList(entries, { labelOf, valueText }) {
  const shown = entries.filter((e) => e.value > 0);
  const top = Math.max(1, ...shown.map((e) => e.value));
  return h('ol', { class: 'bar-list' }, shown.map((e, i) => h('li', { class: 'bar-row' },
    h('span', { class: 'bar-rank', 'aria-hidden': 'true' }, formatNumber(i + 1)),
    h('span', { class: 'bar-label', title: labelOf(e) }, labelOf(e)),
    h('span', { class: 'bar-value' }, valueText(e)),
    h('span', { class: 'bar-track', 'aria-hidden': 'true' },
      h('span', { class: 'bar-fill', style: { width: `${(100 * e.value) / top}%` } })))));
}
