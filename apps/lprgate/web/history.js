// lprgate console: the pass history, searched page by page, with live
// passes joining the results they fit.
import { api } from './api.js';
import { $, colourNames, formatTime, say } from './format.js';

const passSearch = { query: null, next: null, asked: 0 };

function localMs(value) { return value ? String(new Date(value).getTime()) : ''; }

function resultRow(pass) {
  const row = document.createElement('tr');
  row.dataset.id = String(pass.id);
  const pictureCell = document.createElement('td');
  if (pass.pictureUrl) {
    const img = document.createElement('img');
    img.loading = 'lazy';
    img.alt = 'picture';
    img.src = pass.pictureUrl;
    const link = document.createElement('a');
    link.href = pass.pictureUrl;
    link.target = '_blank';
    link.rel = 'noopener';
    link.appendChild(img);
    pictureCell.appendChild(link);
  }
  row.appendChild(pictureCell);
  const texts = [formatTime(pass.time), pass.camera, pass.plate, colourNames[pass.colour] || String(pass.colour),
    String(pass.confidence), pass.headText];
  texts.forEach((text, i) => {
    const cell = document.createElement('td');
    cell.textContent = text;
    if (i === 2) cell.className = 'result-plate';
    row.appendChild(cell);
  });
  return row;
}

export async function search(more) {
  const form = $('#search');
  const message = $('#search-message');
  const body = $('#results tbody');
  if (!more) {
    const f = new FormData(form);
    passSearch.query = { plate: f.get('plate').trim(), camera: f.get('camera').trim(), from: localMs(f.get('from')), to: localMs(f.get('to')) };
    passSearch.next = null;
  }
  const asked = ++passSearch.asked;  // only the newest search shows its answer
  const params = new URLSearchParams({ limit: '50' });
  for (const [k, v] of Object.entries(passSearch.query)) if (v) params.set(k, v);
  if (more && passSearch.next) params.set('before', String(passSearch.next));
  try {
    const data = await api('GET', `/api/passes?${params}`);
    if (asked !== passSearch.asked) return;
    if (!more) body.replaceChildren();
    for (const pass of data.passes) body.appendChild(resultRow(pass));
    passSearch.next = data.next;
    $('#more').hidden = !data.next;
    say(message, body.children.length ? `${body.children.length} pass${body.children.length === 1 ? '' : 'es'}${data.next ? ' (more below)' : ''}` : 'no passes found');
  } catch (e) {
    if (asked === passSearch.asked) say(message, e.message, true);
  }
}

// A live pass joins the results when it fits the search.
export function liveResult(pass) {
  const q = passSearch.query;
  if (!q || (q.to && pass.time >= Number(q.to)) || (q.from && pass.time < Number(q.from))) return;
  if (q.plate && !pass.plate.startsWith(q.plate)) return;
  if (q.camera && pass.camera !== q.camera) return;
  const body = $('#results tbody');
  if (body.querySelector(`tr[data-id="${pass.id}"]`)) return;
  body.insertBefore(resultRow(pass), body.firstChild);
}

// The first search when the history is first shown.
export function searchOnce() { if (!passSearch.query) search(false); }
