// lprgate console: small helpers shared by the views. Times are shown in
// the lot's time zone (the server's), whatever the browser's is.
import { t } from './i18n.js';

export function $(selector, root) { return (root || document).querySelector(selector); }

export function colourName(code) { return code >= 1 && code <= 5 ? t(`colour.${code}`) : String(code); }

let lotZone = null;        // IANA name, or null: the browser's own
let lotOffsetMinutes = null;

export function setLotTime(info) {
  lotZone = info && info.timeZone ? info.timeZone : null;
  lotOffsetMinutes = info && typeof info.utcOffsetMinutes === 'number' ? info.utcOffsetMinutes : null;
  try { if (lotZone) new Intl.DateTimeFormat('en', { timeZone: lotZone }); } catch (e) { lotZone = null; }
}

function parts(ms) {
  const d = new Date(ms);
  if (!lotZone && lotOffsetMinutes !== null) {
    const s = new Date(ms + lotOffsetMinutes * 60000);
    return { year: s.getUTCFullYear(), month: s.getUTCMonth() + 1, day: s.getUTCDate(), hour: s.getUTCHours(), minute: s.getUTCMinutes(), second: s.getUTCSeconds() };
  }
  const f = new Intl.DateTimeFormat('en-GB', { timeZone: lotZone || undefined, hourCycle: 'h23', year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric' });
  const p = {};
  for (const { type, value } of f.formatToParts(d)) p[type] = Number(value);
  return p;
}

function two(n) { return String(n).padStart(2, '0'); }

export function formatTime(ms) {
  const p = parts(ms);
  return `${p.year}-${two(p.month)}-${two(p.day)} ${two(p.hour)}:${two(p.minute)}:${two(p.second)}`;
}

// The lot's date of ms as YYYY-MM-DD.
export function lotDate(ms) {
  const p = parts(ms);
  return `${p.year}-${two(p.month)}-${two(p.day)}`;
}

// A datetime-local value ("2026-12-25T08:30") read as the lot's time: UTC ms.
export function lotMs(value) {
  if (!value) return '';
  const m = /^(\d+)-(\d+)-(\d+)T(\d+):(\d+)(?::(\d+))?/.exec(value);
  if (!m) return '';
  const asUtc = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +(m[6] || 0));
  // The lot's offset at that moment: taken at the wall time read as UTC,
  // then once more at the instant that gives (right across a change of
  // summer time).
  const offsetAt = (ms) => {
    const p = parts(ms);
    return Date.UTC(p.year, p.month - 1, p.day, p.hour, p.minute, p.second) - Math.floor(ms / 1000) * 1000;
  };
  const guess = asUtc - offsetAt(asUtc);
  return String(asUtc - offsetAt(guess));
}

// A message for the operator beside what it is about; errors stand out.
export function say(element, text, isError) {
  element.textContent = text;
  element.classList.toggle('error', !!isError);
}
