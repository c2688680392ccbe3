// lprgate console: the views (lanes, history, the day) and the event stream
// that keeps them live.
import { api } from './api.js';
import { $, setLotTime } from './format.js';
import { applyTexts, language, setLanguage, t } from './i18n.js';
import { loadCameras, loadLaneNames, loadStatus, retranslateLanes, setOnline, setProgress, showPass, showWhiteListEnd,
  tileFor, uploadWhiteList } from './lanes.js';
import { fillLaneChoice, formFromAddress, liveResult, search, searchOnce } from './history.js';
import { loadDay } from './day.js';

const views = { '/': 'lanes', '/history': 'history', '/day': 'day' };

function showView() {
  const view = views[window.location.pathname] || 'lanes';
  for (const name of Object.values(views)) {
    $(`#${name}-view`).hidden = name !== view;
    $(`#nav-${name}`).classList.toggle('current', name === view);
  }
  document.title = t(`title.${view}`);
  if (view === 'history') searchOnce();
  if (view === 'day') loadDay();
}

// The stream's state in words, kept for a change of language.
let streamState = 'stream.connecting';
function showStream(key, on) {
  streamState = key;
  const state = $('#stream-state');
  state.textContent = t(key);
  state.className = on ? 'stream on' : 'stream off';
}

// The cameras are loaded once at the start; again only when the stream may
// have missed events (it came back after a break, or the server dropped
// some for this page).
let streamPause = 1000;
function connect(afterBreak) {
  const stream = new EventSource('/api/events');
  let broken = !!afterBreak;
  const on = (type, fn) => stream.addEventListener(type, (e) => fn(JSON.parse(e.data)));
  stream.onopen = () => {
    streamPause = 1000;
    showStream('stream.live', true);
    if (broken) loadCameras();
    broken = false;
  };
  // The browser retries a broken stream itself, but gives up for good when
  // an attempt is answered with an error (a 503 when every stream slot is
  // taken): then the page tries again itself, waiting longer each time.
  stream.onerror = () => {
    showStream('stream.reconnecting', false);
    broken = true;
    if (stream.readyState === EventSource.CLOSED) {
      setTimeout(() => connect(true), streamPause * (0.8 + 0.2 * Math.random()));
      streamPause = Math.min(streamPause * 2, 30000);
    }
  };
  on('pass', (e) => { showPass(tileFor(e.camera), e.pass, true); liveResult(e.pass); });
  on('online', (e) => setOnline(tileFor(e.camera), true));
  on('offline', (e) => setOnline(tileFor(e.camera), false, e.reason));
  on('whitelist-progress', (e) => setProgress(tileFor(e.camera), e.progress, e.state));
  on('whitelist-end', showWhiteListEnd);
  on('overflow', () => loadCameras());
}

function go(path) {
  window.history.pushState(null, '', path);
  if (path.startsWith('/history')) formFromAddress();
  showView();
}

for (const link of document.querySelectorAll('.top nav a')) {
  link.addEventListener('click', (e) => {
    e.preventDefault();
    go(link.getAttribute('href'));
  });
}
window.addEventListener('popstate', () => { formFromAddress(); showView(); });
$('#search').addEventListener('submit', (e) => { e.preventDefault(); search(false); });
$('#more').addEventListener('click', () => search(true));
$('#day-form').addEventListener('submit', (e) => { e.preventDefault(); loadDay(); });
$('#all-whitelist').addEventListener('submit', (e) => {
  e.preventDefault();
  const form = e.currentTarget;
  uploadWhiteList('ALL', form.querySelector('input[type=file]').files[0], $('.message', form));
});
$('#language').addEventListener('click', () => setLanguage(language === 'zh' ? 'en' : 'zh'));
document.addEventListener('lprgate-language', () => {
  retranslateLanes();
  fillLaneChoice();
  showStream(streamState, streamState === 'stream.live');
  showView();
  if (window.location.pathname === '/history') search(false);
});
document.addEventListener('lprgate-lanes', fillLaneChoice);

applyTexts(document);
showStream('stream.connecting', false);
// The lot's time zone first (every time shown is in it), then the names,
// then the views.
api('GET', '/api/info').then(setLotTime, () => setLotTime(null)).finally(async () => {
  try { await loadLaneNames(); } catch (e) { /* the tiles show keys; loadCameras reports the failure */ }
  fillLaneChoice();
  formFromAddress();
  showView();
  loadCameras();
  connect();
  setInterval(loadStatus, 5000);
});
