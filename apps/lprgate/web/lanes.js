// lprgate console: the lane grid, one tile per camera. Texts from cameras
// are always set as text, never as markup.
import { api } from './api.js';
import { $, colourName, formatTime, say } from './format.js';
import { applyTexts, t } from './i18n.js';

const tiles = new Map();   // camera key -> tile element
const names = new Map();   // camera key -> lane name (only named lanes)
const lastPasses = new Map();  // camera key -> the pass shown, for a change of language

// What a lane is called: its name, or its key when it has none.
export function laneOf(camera) { return names.get(camera) || camera; }
export function laneNames() { return names; }

export function tileFor(name) {
  let tile = tiles.get(name);
  if (tile) return tile;
  tile = $('#tile-template').content.firstElementChild.cloneNode(true);
  tile.dataset.camera = name;
  applyTexts(tile);
  $('.camera-name', tile).textContent = laneOf(name);
  $('.camera-key', tile).textContent = names.has(name) ? name : '';
  $('.lane-name', tile).value = names.get(name) || '';
  const message = $('.message', tile);
  $('.lane-form', tile).addEventListener('submit', (e) => {
    e.preventDefault();
    nameLane(name, $('.lane-name', tile).value.trim(), message);
  });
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
  showCount();
  return tile;
}

function showCount() {
  const n = tiles.size;
  $('#camera-count').textContent = n === 0 ? t('lanes.none') : n === 1 ? t('lanes.count.one') : t('lanes.count', { n });
}

// Offline with the library's reason for it ("silent for 30 s", ...): in the
// page's language by its code, else the gate's words. Without a reason
// (undefined) the tile keeps the one it has; null: none is known.
export function setOnline(tile, online, reason) {
  tile.classList.toggle('online', online);
  tile.classList.toggle('offline', !online);
  if (online || reason === null) delete tile.dataset.leftReason;
  if (!online && reason) tile.dataset.leftReason = JSON.stringify(reason);
  const kept = !online && tile.dataset.leftReason ? JSON.parse(tile.dataset.leftReason) : null;
  const words = kept ? (t(`left.${kept.code}`) !== `left.${kept.code}` ? t(`left.${kept.code}`) : kept.text) : '';
  $('.online-text', tile).textContent = online ? t('tile.online')
    : words ? t('tile.offlineBecause', { reason: words }) : t('tile.offline');
}

// Passes that cannot be stored now wait in the spool: the operator sees it.
export function showStore(store) {
  const alarm = $('#store-alarm');
  if (!store || store.ok) { alarm.hidden = true; return; }
  const written = 'the store cannot be written: ';
  const message = !store.message ? t('store.failing')
    : store.message.startsWith(written) ? t('store.cannotWrite', { error: store.message.slice(written.length) })
      : store.message;
  const parts = [message];
  if (store.spooled) parts.push(t('store.spooled', { n: store.spooled }));
  if (store.picturesWaiting) parts.push(t('store.pictures', { n: store.picturesWaiting }));
  if (store.lost) parts.push(t('store.lost', { n: store.lost }));
  alarm.textContent = parts.join(' · ');
  alarm.hidden = false;
}

let lastStore = null;  // for a change of language
export async function loadStatus() {
  try {
    lastStore = (await api('GET', '/api/status')).store;
    showStore(lastStore);
  } catch (e) { /* the stream's state tells */ }
}

function showName(camera) {
  const tile = tiles.get(camera);
  if (!tile) return;
  $('.camera-name', tile).textContent = laneOf(camera);
  $('.camera-key', tile).textContent = names.has(camera) ? camera : '';
  $('.lane-name', tile).value = names.get(camera) || '';
}

export function setLaneName(camera, name) {
  if (name) names.set(camera, name); else names.delete(camera);
  showName(camera);
  document.dispatchEvent(new Event('lprgate-lanes'));
}

async function nameLane(camera, name, message) {
  try {
    await api('POST', `/api/lanes/${encodeURIComponent(camera)}`, JSON.stringify({ name }));
    setLaneName(camera, name);
    say(message, '');
  } catch (e) {
    say(message, e.message, true);
  }
}

export async function loadLaneNames() {
  const data = await api('GET', '/api/lanes');
  names.clear();
  for (const lane of data.lanes) if (lane.name) names.set(lane.camera, lane.name);
  for (const camera of tiles.keys()) showName(camera);
  document.dispatchEvent(new Event('lprgate-lanes'));
}

export function showPass(tile, pass, fresh) {
  lastPasses.set(tile.dataset.camera, pass);
  const plate = $('.plate', tile);
  plate.textContent = pass.plate || t('tile.noPlate');
  $('.colour', tile).textContent = colourName(pass.colour);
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

export function setProgress(tile, progress, state) {
  $('.wl-progress', tile).value = progress;
  $('.wl-percent', tile).textContent = `${progress} %`;
  tile.dataset.whitelistState = String(state);
}

function showCamera(camera) {
  const tile = tileFor(camera.name);
  setOnline(tile, camera.online, camera.leftReason || null);
  if (camera.lastPass) showPass(tile, camera.lastPass, false);
  if (camera.whitelist && camera.whitelist.state) setProgress(tile, camera.whitelist.progress, camera.whitelist.state);
}

// Every camera's state now; a failure shows above the grid.
export async function loadCameras() {
  const message = $('#lanes-message');
  try {
    const data = await api('GET', '/api/cameras');
    lastStore = data.store;
    showStore(lastStore);
    for (const camera of data.cameras) showCamera(camera);
    if (message.classList.contains('error')) say(message, '');
  } catch (e) {
    say(message, t('lanes.failed', { error: e.message }), true);
  }
}

async function command(name, action, body, message) {
  const what = t(`action.${action}`);
  say(message, `${what}…`);
  try {
    const data = await api('POST', `/api/cameras/${encodeURIComponent(name)}/${action}`, body === undefined ? '{}' : body);
    say(message, `${what}: ${data.meaning}`);
  } catch (e) {
    say(message, `${what}: ${e.message}`, true);
  }
}

export async function uploadWhiteList(name, file, message) {
  if (!file) { say(message, t('wl.choose'), true); return; }
  if (file.size > 4 * 1024 * 1024) { say(message, t('wl.tooLarge'), true); return; }
  say(message, t('wl.uploading', { name: file.name }));
  const targets = name === 'ALL' ? [...tiles.values()].filter((x) => x.classList.contains('online')) : [tiles.get(name)];
  for (const x of targets) if (x) setProgress(x, 0, 1);
  try {
    const bytes = await file.arrayBuffer();
    const data = await api('POST', `/api/whitelist?camera=${encodeURIComponent(name)}`, bytes, 'text/csv');
    // A short transfer may have ended (and said so) before this answer.
    const ended = targets.length > 0 && targets.every((x) => x && Number(x.dataset.whitelistState) >= 3);
    if (!ended) say(message, data.meaning);
  } catch (e) {
    for (const x of targets) if (x) setProgress(x, 0, 5);
    say(message, e.message, true);
  }
}

export function showWhiteListEnd(e) {
  const tile = tileFor(e.camera);
  setProgress(tile, e.state === 4 ? 100 : e.progress, e.state);
  say($('.message', tile), t('wl.end', { state: e.state >= 0 && e.state <= 5 ? t(`wl.state.${e.state}`) : e.state }), e.state !== 4);
}

// After a change of language: the texts the tiles were given in code.
export function retranslateLanes() {
  showCount();
  $('#no-cameras').hidden = tiles.size > 0;
  if (lastStore) showStore(lastStore);
  for (const [camera, tile] of tiles) {
    applyTexts(tile);
    setOnline(tile, tile.classList.contains('online'));
    if (lastPasses.has(camera)) showPass(tile, lastPasses.get(camera), false);
  }
}
