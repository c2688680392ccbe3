// lprgate console: the pass history, searched page by page, with live
// passes joining the results they fit. The address carries the search
// (/history?plate=12345&lane=...), so a link shows the same passes.
import { api } from './api.js';
import { $, colourName, formatTime, lotMs, say } from './format.js';
import { language, t } from './i18n.js';
import { laneNames, laneOf } from './lanes.js';

const passSearch = { query: null, next: null, asked: 0 };
const NO_PLATE = ['', '无牌', '无车牌', '未识别'];
const FIELDS = ['plate', 'lane', 'colour', 'from', 'to', 'noplate'];

function resultRow(pass) {
  const row = document.createElement('tr');
  row.dataset.id = String(pass.id);
  const pictureCell = document.createElement('td');
  if (pass.pictureUrl) {
    const img = document.createElement('img');
    img.loading = 'lazy';
    img.alt = t('col.picture');
    img.src = pass.pictureUrl;
    const link = document.createElement('a');
    link.href = pass.pictureUrl;
    link.target = '_blank';
    link.rel = 'noopener';
    link.appendChild(img);
    pictureCell.appendChild(link);
  }
  row.appendChild(pictureCell);
  const texts = [formatTime(pass.time), laneOf(pass.camera), pass.plate, colourName(pass.colour),
    String(pass.confidence), pass.headText];
  const classes = ['result-time', 'result-lane', 'result-plate', 'result-colour', 'result-confidence', 'result-head'];
  texts.forEach((text, i) => {
    const cell = document.createElement('td');
    cell.textContent = text;
    cell.className = classes[i];
    row.appendChild(cell);
  });
  return row;
}

// The lanes to choose from: every named lane and every camera with a tile.
export function fillLaneChoice() {
  const select = $('#search select[name=lane]');
  const keep = select.value;
  const cameras = new Set([...laneNames().keys(), ...[...document.querySelectorAll('#lane-grid .tile')].map((e) => e.dataset.camera)]);
  const options = [...cameras].map((camera) => laneOf(camera)).sort();
  select.replaceChildren(new Option(t('search.anyLane'), ''), ...options.map((lane) => new Option(lane, lane)));
  if (keep && !options.includes(keep)) select.appendChild(new Option(keep, keep));
  select.value = keep;
}

function queryOfForm() {
  const f = new FormData($('#search'));
  const from = lotMs(f.get('from'));
  const to = lotMs(f.get('to'));
  return { plate: f.get('plate').trim(), lane: f.get('lane') || '', colour: f.get('colour') || '', from, to,
    noplate: f.get('noplate') ? '1' : '' };
}

function paramsOf(query) {
  const params = new URLSearchParams();
  for (const k of FIELDS) if (query[k]) params.set(k, query[k]);
  return params;
}

function inputTime(ms) {
  if (!ms) return '';
  const text = formatTime(Number(ms));  // the lot's time "YYYY-MM-DD HH:MM:SS"
  return text.replace(' ', 'T');
}

// The form from the address (a link someone gave).
export function formFromAddress() {
  const params = new URLSearchParams(window.location.search);
  const form = $('#search');
  form.elements.plate.value = params.get('plate') || '';
  const lane = params.get('lane') || '';
  if (lane && ![...form.elements.lane.options].some((o) => o.value === lane)) form.elements.lane.appendChild(new Option(lane, lane));
  form.elements.lane.value = lane;
  form.elements.colour.value = params.get('colour') || '';
  form.elements.from.value = inputTime(params.get('from'));
  form.elements.to.value = inputTime(params.get('to'));
  form.elements.noplate.checked = params.get('noplate') === '1';
  passSearch.query = null;
}

function showExports(params) {
  const all = new URLSearchParams(params);
  all.set('lang', language);
  $('#export-csv').href = `/api/passes.csv?${all}`;
  all.set('max', '100');
  $('#export-zip').href = `/api/passes.zip?${all}`;
}

export async function search(more) {
  const message = $('#search-message');
  const body = $('#results tbody');
  if (!more) {
    passSearch.query = queryOfForm();
    passSearch.next = null;
    const address = `/history${paramsOf(passSearch.query).toString() ? `?${paramsOf(passSearch.query)}` : ''}`;
    if (window.location.pathname === '/history' && address !== window.location.pathname + window.location.search) {
      window.history.replaceState(null, '', address);
    }
  }
  const asked = ++passSearch.asked;  // only the newest search shows its answer
  const params = paramsOf(passSearch.query);
  showExports(params);
  params.set('limit', '50');
  if (more && passSearch.next) params.set('before', String(passSearch.next));
  try {
    const data = await api('GET', `/api/passes?${params}`);
    if (asked !== passSearch.asked) return;
    if (!more) body.replaceChildren();
    for (const pass of data.passes) body.appendChild(resultRow(pass));
    passSearch.next = data.next;
    $('#more').hidden = !data.next;
    const n = body.children.length;
    say(message, n === 0 ? t('search.found.none')
      : (n === 1 ? t('search.found.one') : t('search.found', { n })) + (data.next ? t('search.moreBelow') : ''));
  } catch (e) {
    if (asked === passSearch.asked) say(message, e.message, true);
  }
}

// A live pass joins the results when it fits the search.
export function liveResult(pass) {
  const q = passSearch.query;
  if (!q || (q.to && pass.time >= Number(q.to)) || (q.from && pass.time < Number(q.from))) return;
  if (q.plate && !pass.plate.toLowerCase().includes(q.plate.toLowerCase())) return;
  if (q.lane && laneOf(pass.camera) !== q.lane && pass.camera !== q.lane) return;
  if (q.colour && String(pass.colour) !== q.colour) return;
  if (q.noplate && !NO_PLATE.includes(pass.plate)) return;
  const body = $('#results tbody');
  if (body.querySelector(`tr[data-id="${pass.id}"]`)) return;
  body.insertBefore(resultRow(pass), body.firstChild);
}

// The first search when the history is first shown.
export function searchOnce() { if (!passSearch.query) search(false); }
