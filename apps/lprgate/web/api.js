// lprgate console: the API. Answers are JSON; a refusal throws an Error
// with the server's message (its data on .data), in the page's language.
import { acceptLanguage } from './i18n.js';

export async function api(method, url, body, type) {
  const options = { method, credentials: 'same-origin', headers: { 'Accept-Language': acceptLanguage() } };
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
