// lprgate console: the day at a glance. One row per lane: its passes per
// hour of the chosen day as bars drawn here (SVG), today's count, the last
// pass, and a mark when the lane is offline or quieter than it usually is.
import { api } from './api.js';
import { $, formatTime, lotDate, say } from './format.js';
import { t } from './i18n.js';

const SVG = 'http://www.w3.org/2000/svg';
const WIDTH = 480, HEIGHT = 60, GAP = 2;

function svg(name, attributes) {
  const e = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, String(v));
  return e;
}

function chart(counts, start) {
  const most = Math.max(1, ...counts);
  const box = svg('svg', { class: 'day-chart', viewBox: `0 0 ${WIDTH} ${HEIGHT + 12}`, role: 'img' });
  const w = WIDTH / counts.length;
  counts.forEach((n, hour) => {
    const h = Math.round((HEIGHT * n) / most);
    const bar = svg('rect', { x: hour * w + GAP / 2, y: HEIGHT - h, width: Math.max(1, w - GAP), height: h, class: 'bar', 'data-hour': hour, 'data-count': n });
    const title = svg('title', {});
    title.textContent = t('day.hour', { hour: formatTime(start + hour * 3600000).slice(11, 13), n });
    bar.appendChild(title);
    box.appendChild(bar);
    if (hour % 6 === 0) {
      const label = svg('text', { x: hour * w, y: HEIGHT + 11, class: 'hour-label' });
      label.textContent = formatTime(start + hour * 3600000).slice(11, 13);
      box.appendChild(label);
    }
  });
  box.appendChild(svg('line', { x1: 0, y1: HEIGHT + 0.5, x2: WIDTH, y2: HEIGHT + 0.5, class: 'axis' }));
  return box;
}

function cell(row, text, className) {
  const c = document.createElement('td');
  if (text instanceof Node) c.appendChild(text); else c.textContent = text;
  if (className) c.className = className;
  row.appendChild(c);
  return c;
}

export async function loadDay() {
  const input = $('#day-date');
  if (!input.value) input.value = lotDate(Date.now());
  const message = $('#day-message');
  try {
    const data = await api('GET', `/api/day?date=${encodeURIComponent(input.value)}`);
    const body = $('#day-lanes tbody');
    body.replaceChildren();
    let total = 0;
    for (const lane of data.lanes) {
      const row = document.createElement('tr');
      row.dataset.camera = lane.camera;
      row.classList.toggle('quiet', lane.quiet);
      row.classList.toggle('offline', !lane.online);
      const dayTotal = lane.counts.reduce((a, b) => a + b, 0);
      total += dayTotal;
      cell(row, lane.lane, 'day-lane');
      cell(row, chart(lane.counts, data.start), 'day-bars').dataset.total = String(dayTotal);
      cell(row, String(lane.today), 'day-today');
      cell(row, lane.lastPass ? formatTime(lane.lastPass) : '—', 'day-last');
      cell(row, !lane.online ? t('day.offline') : lane.quiet ? t('day.quiet') : t('day.ok'), 'day-state');
      body.appendChild(row);
    }
    say(message, data.lanes.length ? t('day.total', { n: total }) : t('day.none'));
  } catch (e) {
    say(message, e.message, true);
  }
}
