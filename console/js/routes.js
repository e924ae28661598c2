// The console's places, kept in the address's fragment so that the back
// button, reloads and bookmarks work:
//   #/apps                      applications
//   #/apps/<name>               settings of one application
//   #/media/<name>?dir=&page=   media browser
//   #/stats?app=<name>          audience statistics
//   #/server                    server information and streaming address

const seg = encodeURIComponent;

function withQuery(path, query) {
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(query)) {
    if (value !== undefined && value !== null && value !== '') params.set(key, value);
  }
  const text = params.toString();
  return text ? `${path}?${text}` : path;
}

export const link = {
  apps: () => '#/apps',
  settings: (name) => `#/apps/${seg(name)}`,
  media: (name, dir = '', page = 1) =>
    withQuery(name ? `#/media/${seg(name)}` : '#/media', { dir, page: page > 1 ? page : '' }),
  stats: (app) => withQuery('#/stats', { app }),
  server: () => '#/server',
};

/** The place the address names: {view, app, dir, page}. */
export function currentRoute() {
  const hash = window.location.hash.replace(/^#/, '') || '/apps';
  const [path, query = ''] = hash.split('?');
  const params = new URLSearchParams(query);
  let parts;
  try {
    parts = path.split('/').filter(Boolean).map(decodeURIComponent);
  } catch {
    parts = [];
  }
  const [first, second] = parts;
  switch (first) {
    case 'apps':
      return second ? { view: 'settings', app: second } : { view: 'apps' };
    case 'media':
      return {
        view: 'media',
        app: second ?? '',
        dir: params.get('dir') ?? '',
        page: Math.max(1, Number.parseInt(params.get('page') ?? '1', 10) || 1),
      };
    case 'stats':
      return { view: 'stats', app: params.get('app') ?? '' };
    case 'server':
      return { view: 'server' };
    default:
      return { view: 'apps' };
  }
}
