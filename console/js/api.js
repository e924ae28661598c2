// Every request the console makes to the web manager server goes through
// this module: one wrapper per route, all same-origin, all JSON.

/** A refused or failed request: `status` is the HTTP status (0 when the
 *  server could not be reached), `message` the server's text, if any. */
export class ApiError extends Error {
  constructor(status, message, body = null) {
    super(message || `HTTP ${status}`);
    this.status = status;
    this.body = body;
  }
}

let onSignedOut = () => {};

/** Called when a guarded route answers 401: the login has ended (logout in
 *  another tab, or a restart of the server). */
export function whenSignedOut(callback) {
  onSignedOut = callback;
}

async function call(method, path, body, { guarded = true } = {}) {
  const init = { method, credentials: 'same-origin', headers: { Accept: 'application/json' } };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let res;
  try {
    res = await fetch(path, init);
  } catch (err) {
    throw new ApiError(0, err.message);
  }
  const text = await res.text();
  let data = null;
  try {
    data = JSON.parse(text);
  } catch {
    // Not JSON: the framework's own error texts (400, 404, 413).
  }
  if (res.status === 401 && guarded) onSignedOut();
  if (!res.ok) throw new ApiError(res.status, data?.message ?? text.trim(), data);
  if (data === null) throw new ApiError(res.status, 'reply is not JSON');
  return data;
}

const seg = (text) => encodeURIComponent(text);

/** Where the browser goes to log out: the server empties the session and
 *  sends it back to the login page. */
export const LOGOUT_URL = '/logout';
export const MAIN_URL = '/main';

/** The login page with a language chosen (the server keeps it in the session). */
export const languageUrl = (code) => `/?language=${encodeURIComponent(code)}`;

export const api = {
  /** The dictionary of the session's language. */
  texts: () => call('GET', '/resources/text', undefined, { guarded: false }).then((d) => d.resource),
  /** Stores the language in the session without leaving the page. */
  chooseLanguage: async (code) => {
    const res = await fetch(languageUrl(code), { credentials: 'same-origin' });
    if (!res.ok) throw new ApiError(res.status, res.statusText);
  },
  login: (lg, pwd) => call('POST', '/user/auth', { lg, pwd }, { guarded: false }),
  /** The login name of the session, or "" when nobody is logged in. */
  userName: () => call('GET', '/user', undefined, { guarded: false }).then((d) => d.user_name),

  apps: () => call('GET', '/apps').then((d) => d.list),
  createApp: (name) => call('POST', '/app', { app_name: name }),
  deleteApp: (name) => call('DELETE', `/apps/${seg(name)}`),
  readSetting: (name) => call('GET', `/apps/${seg(name)}/setting/read`).then((d) => d.data),
  saveSetting: (name, setting) => call('POST', `/apps/${seg(name)}/setting/save`, setting),

  /** One page (from 1) of a directory below the application's storage
   *  directory; `dir` is "" for the storage directory, else "/a/b". */
  files: (name, page, dir) =>
    call('GET', `/apps/${seg(name)}/files/${page}?dir=${encodeURIComponent(dir)}`),
  fileDetail: (name, dir, file) => call('POST', `/apps/${seg(name)}/file/detail`, { file, dir }),

  appStatistic: (name) => call('GET', `/apps/${seg(name)}/statistic`).then((d) => d.data.hls),
  serverStatistic: () => call('GET', '/server/statistic').then((d) => d.data.hls),
  osInfo: () => call('GET', '/server/osInfo').then((d) => d.data),
  version: () => call('GET', '/server/version').then((d) => d.data),
  streamingAddress: () => call('GET', '/server/tcpPort').then((d) => d.data.http),
  saveStreamingAddress: (ip_addr, port) => call('POST', '/server/tcpPort', { http: { ip_addr, port } }),
};
