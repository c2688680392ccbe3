// lprgate console: the lane grid and the pass history, live through the
// event stream. Texts from cameras are always set as text, never as markup.
'use strict';

const colourNames = { 1: '白 white', 2: '黑 black', 3: '蓝 blue', 4: '黄 yellow', 5: '绿 green' };
const transferStates = { 0: 'waiting', 1: 'started', 2: 'sending', 3: 'ended by the camera', 4: 'complete', 5: 'failed' };
const tiles = new Map();   // camera name -> tile element
let history = { query: null, next: null, asked: 0 };

function $(selector, root) { return (root || document).querySelector(selector); }

function two(n) { return String(n).padStart(2, '0'); }
function formatTime(ms) {
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

async function api(method, url, body, type) {
  const options = { method, credentials: 'same-origin', headers: {} };
  if (body !== undefined) {
    options.body = body;
    options.headers['Content-Type'] = type || 'application/json';
  }
  const response = await fetch(url, options);
  let data = null;
  try { data = await response.json(); } catch (e) { data = null; }
  if (response.status === 401) { window.location.href = '/login'; }
  if (!response.ok) {
    const error = new Error((data && data.error) || `${response.status} ${response.statusText}`);
    error.data = data;
    throw error;
  }
  return data;
}

function say(element, text, isError) {
  element.textContent = text;
  element.classList.toggle('error', !!isError);
}

// ---- lane grid --------------------------------------------------------------

function tileFor(name) {
  let tile = tiles.get(name);
  if (tile) return tile;
  tile = $('#tile-template').content.firstElementChild.cloneNode(true);
  tile.dataset.camera = name;
  $('.camera-name', tile).textContent = name;
  const message = $('.message', tile);
  for (const button of tile.querySelectorAll('.buttons button')) {
    button.addEventListener('click', () => command(name, button.dataset.action, undefined, message));
  }
  $('.led-form', tile).addEventListener('submit', (e) => {
    e.preventDefault();
    command(name, 'led', JSON.stringify({ text: $('.led-text', tile).value }), message);
  });
  $('.voice-form', tile).addEventListener('submit', (e) => {
    e.preventDefault();
    command(name, 'voice', JSON.stringify({ text: $('.voice-text', tile).value }), message);
  });
  $('.tile-whitelist', tile).addEventListener('submit', (e) => {
    e.preventDefault();
    uploadWhiteList(name, $('.wl-file', tile).files[0], message);
  });
  $('.shot', tile).addEventListener('load', () => placeRect(tile));
  setOnline(tile, false);
  tiles.set(name, tile);
  // Tiles in name order.
  const grid = $('#lane-grid');
  const after = [...grid.children].find((t) => t.dataset.camera > name);
  grid.insertBefore(tile, after || null);
  $('#no-cameras').hidden = true;
  $('#camera-count').textContent = `${tiles.size} camera${tiles.size === 1 ? '' : 's'}`;
  return tile;
}

// Offline with the library's reason for it ("silent for 30 s", ...).
function setOnline(tile, online, reason) {
  tile.classList.toggle('online', online);
  tile.classList.toggle('offline', !online);
  const why = !online && reason && reason.text ? ` — ${reason.text}` : '';
  $('.online-text', tile).textContent = (online ? 'online' : 'offline') + why;
}

function showPass(tile, pass, fresh) {
  const plate = $('.plate', tile);
  plate.textContent = pass.plate || '(no plate)';
  $('.colour', tile).textContent = colourNames[pass.colour] || String(pass.colour);
  $('.confidence', tile).textContent = String(pass.confidence);
  $('.time', tile).textContent = formatTime(pass.time);
  $('.head', tile).textContent = pass.headText || '—';
  tile.dataset.rect = JSON.stringify(pass.rect || [0, 0, 0, 0]);
  const shot = $('.shot', tile);
  const box = $('.picture', tile);
  if (pass.pictureUrl) {
    shot.src = pass.pictureUrl;
    box.classList.add('has-picture');
  } else {
    shot.removeAttribute('src');
    box.classList.remove('has-picture');
    $('.rect', tile).hidden = true;
  }
  if (fresh) {
    plate.classList.remove('fresh');
    void plate.offsetWidth;
    plate.classList.add('fresh');
  }
}

// The plate rectangle is in the picture's own pixels.
function placeRect(tile) {
  const shot = $('.shot', tile);
  const rect = $('.rect', tile);
  const [left, top, right, bottom] = JSON.parse(tile.dataset.rect || '[0,0,0,0]');
  const w = shot.naturalWidth, h = shot.naturalHeight;
  if (!w || !h || right <= left || bottom <= top) { rect.hidden = true; return; }
  rect.style.left = `${(100 * left) / w}%`;
  rect.style.top = `${(100 * top) / h}%`;
  rect.style.width = `${(100 * (right - left)) / w}%`;
  rect.style.height = `${(100 * (bottom - top)) / h}%`;
  rect.hidden = false;
}

function setProgress(tile, progress, state) {
  $('.wl-progress', tile).value = progress;
  $('.wl-percent', tile).textContent = `${progress} %`;
  tile.dataset.whitelistState = String(state);
}

function showCamera(camera) {
  const tile = tileFor(camera.name);
  setOnline(tile, camera.online, camera.leftReason);
  if (camera.lastPass) showPass(tile, camera.lastPass, false);
  if (camera.whitelist && camera.whitelist.state) setProgress(tile, camera.whitelist.progress, camera.whitelist.state);
}

// Passes that cannot be stored now wait in the spool: the operator sees it.
function showStore(store) {
  const alarm = $('#store-alarm');
  if (!store || store.ok) { alarm.hidden = true; return; }
  const parts = [store.message || 'the store is not taking passes'];
  if (store.spooled) parts.push(`${store.spooled} passes wait in the spool`);
  if (store.picturesWaiting) parts.push(`${store.picturesWaiting} pictures wait to be archived`);
  if (store.lost) parts.push(`${store.lost} passes lost`);
  alarm.textContent = parts.join(' · ');
  alarm.hidden = false;
}

async function loadStatus() {
  try { showStore((await api('GET', '/api/status')).store); } catch (e) { /* the stream state tells */ }
}

async function loadCameras() {
  try {
    const data = await api('GET', '/api/cameras');
    showStore(data.store);
    for (const camera of data.cameras) showCamera(camera);
  } catch (e) {
    say($('#search-message'), e.message, true);
  }
}

async function command(name, action, body, message) {
  say(message, `${action}…`);
  try {
    const data = await api('POST', `/api/cameras/${encodeURIComponent(name)}/${action}`, body === undefined ? '{}' : body);
    say(message, `${action}: ${data.meaning}`);
  } catch (e) {
    say(message, `${action}: ${e.message}`, true);
  }
}

async function uploadWhiteList(name, file, message) {
  if (!file) { say(message, 'choose a CSV file first', true); return; }
  if (file.size > 4 * 1024 * 1024) { say(message, 'a white list takes at most 4 MiB', true); return; }
  say(message, `uploading ${file.name}…`);
  const targets = name === 'ALL' ? [...tiles.values()].filter((t) => t.classList.contains('online')) : [tiles.get(name)];
  for (const t of targets) if (t) setProgress(t, 0, 1);
  try {
    const bytes = await file.arrayBuffer();
    const data = await api('POST', `/api/whitelist?camera=${encodeURIComponent(name)}`, bytes, 'text/csv');
    // A short transfer may have ended (and said so) before this answer.
    const ended = targets.length > 0 && targets.every((t) => t && Number(t.dataset.whitelistState) >= 3);
    if (!ended) say(message, data.meaning);
  } catch (e) {
    for (const t of targets) if (t) setProgress(t, 0, 5);
    say(message, e.message, true);
  }
}

// ---- history ------------------------------------------------------------------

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

async function search(more) {
  const form = $('#search');
  const message = $('#search-message');
  const body = $('#results tbody');
  if (!more) {
    const f = new FormData(form);
    history.query = { plate: f.get('plate').trim(), camera: f.get('camera').trim(), from: localMs(f.get('from')), to: localMs(f.get('to')) };
    history.next = null;
  }
  const asked = ++history.asked;  // only the newest search shows its answer
  const params = new URLSearchParams({ limit: '50' });
  for (const [k, v] of Object.entries(history.query)) if (v) params.set(k, v);
  if (more && history.next) params.set('before', String(history.next));
  try {
    const data = await api('GET', `/api/passes?${params}`);
    if (asked !== history.asked) return;
    if (!more) body.replaceChildren();
    for (const pass of data.passes) body.appendChild(resultRow(pass));
    history.next = data.next;
    $('#more').hidden = !data.next;
    say(message, body.children.length ? `${body.children.length} pass${body.children.length === 1 ? '' : 'es'}${data.next ? ' (more below)' : ''}` : 'no passes found');
  } catch (e) {
    if (asked === history.asked) say(message, e.message, true);
  }
}

// A live pass joins the results when it fits the search.
function liveResult(pass) {
  const q = history.query;
  if (!q || (q.to && pass.time >= Number(q.to)) || (q.from && pass.time < Number(q.from))) return;
  if (q.plate && !pass.plate.startsWith(q.plate)) return;
  if (q.camera && pass.camera !== q.camera) return;
  const body = $('#results tbody');
  if (body.querySelector(`tr[data-id="${pass.id}"]`)) return;
  body.insertBefore(resultRow(pass), body.firstChild);
}

// ---- views and the stream -------------------------------------------------------

function showView() {
  const onHistory = window.location.pathname === '/history';
  $('#lanes-view').hidden = onHistory;
  $('#history-view').hidden = !onHistory;
  $('#nav-lanes').classList.toggle('current', !onHistory);
  $('#nav-history').classList.toggle('current', onHistory);
  document.title = onHistory ? 'lprgate — history' : 'lprgate — lanes';
  if (onHistory && !history.query) search(false);
}

// The browser retries a broken stream itself, but gives up for good when
// an attempt is answered with an error (a 503 when every stream slot is
// taken): then the page tries again itself, waiting longer each time.
let streamPause = 1000;
function connect() {
  const state = $('#stream-state');
  const stream = new EventSource('/api/events');
  const on = (type, fn) => stream.addEventListener(type, (e) => fn(JSON.parse(e.data)));
  stream.onopen = () => { streamPause = 1000; state.textContent = 'live'; state.className = 'stream on'; loadCameras(); };
  stream.onerror = () => {
    state.textContent = 'reconnecting…';
    state.className = 'stream off';
    if (stream.readyState === EventSource.CLOSED) {
      setTimeout(connect, streamPause * (0.8 + 0.2 * Math.random()));
      streamPause = Math.min(streamPause * 2, 30000);
    }
  };
  on('pass', (e) => { showPass(tileFor(e.camera), e.pass, true); liveResult(e.pass); });
  on('online', (e) => setOnline(tileFor(e.camera), true));
  on('offline', (e) => setOnline(tileFor(e.camera), false, e.reason));
  on('whitelist-progress', (e) => setProgress(tileFor(e.camera), e.progress, e.state));
  on('whitelist-end', (e) => {
    const tile = tileFor(e.camera);
    setProgress(tile, e.state === 4 ? 100 : e.progress, e.state);
    say($('.message', tile), `white list ${transferStates[e.state] || e.state}`, e.state !== 4);
  });
  on('overflow', () => loadCameras());
}

document.addEventListener('DOMContentLoaded', () => {
  for (const link of document.querySelectorAll('.top nav a')) {
    link.addEventListener('click', (e) => {
      e.preventDefault();
      window.history.pushState(null, '', link.getAttribute('href'));
      showView();
    });
  }
  window.addEventListener('popstate', showView);
  $('#search').addEventListener('submit', (e) => { e.preventDefault(); search(false); });
  $('#more').addEventListener('click', () => search(true));
  $('#all-whitelist').addEventListener('submit', (e) => {
    e.preventDefault();
    const form = e.currentTarget;
    uploadWhiteList('ALL', form.querySelector('input[type=file]').files[0], $('.message', form));
  });
  showView();
  loadCameras();
  connect();
  setInterval(loadStatus, 5000);
});
