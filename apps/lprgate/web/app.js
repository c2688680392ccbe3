// lprgate console: the two views and the event stream that keeps them live.
import { $, say } from './format.js';
import { loadCameras, setOnline, setProgress, showPass, showWhiteListEnd, tileFor, uploadWhiteList } from './lanes.js';
import { liveResult, search, searchOnce } from './history.js';

function showView() {
  const onHistory = window.location.pathname === '/history';
  $('#lanes-view').hidden = onHistory;
  $('#history-view').hidden = !onHistory;
  $('#nav-lanes').classList.toggle('current', !onHistory);
  $('#nav-history').classList.toggle('current', onHistory);
  document.title = onHistory ? 'lprgate — history' : 'lprgate — lanes';
  if (onHistory) searchOnce();
}

// The cameras are loaded once at the start; again only when the stream may
// have missed events (it came back after a break, or the server dropped
// some for this page).
function connect() {
  const state = $('#stream-state');
  const stream = new EventSource('/api/events');
  let broken = false;
  const on = (type, fn) => stream.addEventListener(type, (e) => fn(JSON.parse(e.data)));
  stream.onopen = () => {
    state.textContent = 'live';
    state.className = 'stream on';
    if (broken) loadCameras();
    broken = false;
  };
  stream.onerror = () => { state.textContent = 'reconnecting…'; state.className = 'stream off'; broken = true; };
  on('pass', (e) => { showPass(tileFor(e.camera), e.pass, true); liveResult(e.pass); });
  on('online', (e) => setOnline(tileFor(e.camera), true));
  on('offline', (e) => setOnline(tileFor(e.camera), false));
  on('whitelist-progress', (e) => setProgress(tileFor(e.camera), e.progress, e.state));
  on('whitelist-end', showWhiteListEnd);
  on('overflow', () => loadCameras());
}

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
