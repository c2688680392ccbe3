// lprgate console: the lane grid, one tile per camera. Texts from cameras
// are always set as text, never as markup.
import { api } from './api.js';
import { $, colourNames, formatTime, say } from './format.js';

const transferStates = { 0: 'waiting', 1: 'started', 2: 'sending', 3: 'ended by the camera', 4: 'complete', 5: 'failed' };
const tiles = new Map();   // camera name -> tile element

export function tileFor(name) {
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

export function setOnline(tile, online) {
  tile.classList.toggle('online', online);
  tile.classList.toggle('offline', !online);
  $('.online-text', tile).textContent = online ? 'online' : 'offline';
}

export function showPass(tile, pass, fresh) {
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

export function setProgress(tile, progress, state) {
  $('.wl-progress', tile).value = progress;
  $('.wl-percent', tile).textContent = `${progress} %`;
  tile.dataset.whitelistState = String(state);
}

function showCamera(camera) {
  const tile = tileFor(camera.name);
  setOnline(tile, camera.online);
  if (camera.lastPass) showPass(tile, camera.lastPass, false);
  if (camera.whitelist && camera.whitelist.state) setProgress(tile, camera.whitelist.progress, camera.whitelist.state);
}

// Every camera's state now; a failure shows above the grid.
export async function loadCameras() {
  const message = $('#lanes-message');
  try {
    const data = await api('GET', '/api/cameras');
    for (const camera of data.cameras) showCamera(camera);
    if (message.classList.contains('error')) say(message, '');
  } catch (e) {
    say(message, `cameras: ${e.message}`, true);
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

export async function uploadWhiteList(name, file, message) {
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

export function showWhiteListEnd(e) {
  const tile = tileFor(e.camera);
  setProgress(tile, e.state === 4 ? 100 : e.progress, e.state);
  say($('.message', tile), `white list ${transferStates[e.state] || e.state}`, e.state !== 4);
}
