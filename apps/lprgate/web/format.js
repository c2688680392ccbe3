// lprgate console: small helpers shared by the views.

export function $(selector, root) { return (root || document).querySelector(selector); }

export const colourNames = { 1: '白 white', 2: '黑 black', 3: '蓝 blue', 4: '黄 yellow', 5: '绿 green' };

function two(n) { return String(n).padStart(2, '0'); }

export function formatTime(ms) {
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

// A message for the operator beside what it is about; errors stand out.
export function say(element, text, isError) {
  element.textContent = text;
  element.classList.toggle('error', !!isError);
}
