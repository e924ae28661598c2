// The console in a real browser: Debian's chromium, driven headless by
// playwright-core, against build/mirla running on loopback in a temporary
// installation that scripts/install_console.sh filled. One administrator
// walks through the console the way a person would; the checks look at
// what the page shows and at what the server wrote to disk.
//
// Run: node --test tests/console/console.test.mjs (ctest does, as "console").
// Screenshots are kept in $MIRLA_CONSOLE_ARTEFACTS (build/console-artefacts).

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const BINARY = process.env.MIRLA_BINARY ?? path.join(ROOT, 'build', 'mirla');
const ARTEFACTS = process.env.MIRLA_CONSOLE_ARTEFACTS ?? path.join(ROOT, 'build', 'console-artefacts');
const CHROMIUM = process.env.MIRLA_CHROMIUM ?? '/usr/bin/chromium';
const PASSWORD = `pw-${Math.random().toString(36).slice(2, 12)}`;
const MOVIE_SECONDS = 12;

const zh = JSON.parse(fs.readFileSync(path.join(ROOT, 'console', 'text_zh.json'), 'utf8'));
const en = JSON.parse(fs.readFileSync(path.join(ROOT, 'console', 'text_en.json'), 'utf8'));

/** A dictionary text with its placeholders filled, as the console does. */
function text(dict, key, values = {}) {
  const value = key.split('.').reduce((node, part) => node?.[part], dict);
  assert.equal(typeof value, 'string', `no text for ${key}`);
  return value.replace(/\{(\w+)\}/g, (all, name) => (name in values ? String(values[name]) : all));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const writeJson = (file, value) => {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, JSON.stringify(value, null, 2));
};

function appConf(created, storageDir) {
  return {
    created,
    storage_dir: storageDir,
    hls: { segment_duration: 2000, cross_domain: true, cdn_origin: false, version: 3 },
    security: { ip_white_list: '', ip_black_list: '', token_protect: false, shared_key: '', callback_url: '' },
  };
}

/** A temporary installation: configuration, console, a movie, and a
 *  directory with more entries than one page holds. */
function makeInstallation(dir, hlsPort, webPort) {
  execFileSync(path.join(ROOT, 'scripts', 'install_console.sh'), [dir], { stdio: 'inherit' });
  writeJson(path.join(dir, 'conf', 'server.json'), {
    server: { hls: { ip_addr: '127.0.0.1', port: hlsPort }, web: { ip_addr: '127.0.0.1', port: webPort } },
  });
  writeJson(path.join(dir, 'conf', 'application.json'), appConf('', 'media'));
  writeJson(path.join(dir, 'conf', 'vod', 'application.json'), appConf('20240101000000', 'media'));
  fs.writeFileSync(path.join(dir, 'conf', 'admin.password'), `# console accounts\nadmin ${PASSWORD}\n`);
  fs.mkdirSync(path.join(dir, 'media', 'films'), { recursive: true });
  fs.mkdirSync(path.join(dir, 'media', 'many'), { recursive: true });
  for (let i = 1; i <= 25; i += 1) {
    fs.writeFileSync(path.join(dir, 'media', 'many', `note-${String(i).padStart(2, '0')}.txt`), `${i}\n`);
  }
  // Like the demo movie: High profile with B-frames, 1 s key-frame interval, AAC.
  execFileSync('ffmpeg', [
    '-nostdin', '-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', `testsrc2=size=320x240:rate=25:duration=${MOVIE_SECONDS}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=44100:duration=${MOVIE_SECONDS}`,
    '-c:v', 'libx264', '-profile:v', 'high', '-preset', 'veryfast', '-g', '25', '-keyint_min', '25',
    '-sc_threshold', '0', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-b:a', '64k', '-ac', '2',
    '-movflags', '+faststart', path.join(dir, 'media', 'films', 'demo.mp4'),
  ]);
}

/** Starts the server in `dir`; resolves once both servers listen. */
function startServer(dir) {
  return new Promise((resolve, reject) => {
    const child = spawn(BINARY, [], { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    const timer = setTimeout(() => reject(new Error(`server did not start:\n${out}`)), 20000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (/streaming server bind .* success!/.test(out)) {
        clearTimeout(timer);
        resolve(child);
      } else if (/fail/.test(out)) {
        clearTimeout(timer);
        reject(new Error(`server did not start:\n${out}`));
      }
    });
    child.stderr.on('data', (chunk) => { out += chunk; });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`server ended with ${code}:\n${out}`));
    });
  });
}

describe('the console in a browser', () => {
  let dir;
  let userDataDir;
  let server;
  let context;
  let page;
  let hlsPort;
  let webPort;
  const requests = [];
  const failures = [];
  const consoleErrors = [];
  const hlsErrors = [];
  const pageErrors = [];
  const web = (p = '/') => `http://127.0.0.1:${webPort}${p}`;
  const readConf = (...parts) => JSON.parse(fs.readFileSync(path.join(dir, 'conf', ...parts), 'utf8'));
  const shot = (p, name, options = {}) => p.screenshot({ path: path.join(ARTEFACTS, name), ...options });

  function watch(p) {
    p.on('console', (message) => {
      if (message.text().startsWith('hls.js error:')) hlsErrors.push(message.text());
      else if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) {
        consoleErrors.push(message.text());
      }
    });
    p.on('pageerror', (error) => pageErrors.push(error.message));
    return p;
  }

  async function logIn(p) {
    await p.goto(web('/'));
    await p.fill('#login-name', 'admin');
    await p.fill('#login-password', PASSWORD);
    await p.click('#login-submit');
    await p.waitForURL(web('/main'));
    await p.locator('#view h1.view-title').waitFor();
    assert.equal(await p.textContent('#user-name'), 'admin');
  }

  /** The texts of the console's navigation. */
  const navTexts = (p) => p.locator('.shell-nav a').allTextContents();

  before(async () => {
    fs.mkdirSync(ARTEFACTS, { recursive: true });
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mirla-console-'));
    userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'mirla-chromium-'));
    hlsPort = await freePort();
    webPort = await freePort();
    makeInstallation(dir, hlsPort, webPort);
    server = await startServer(dir);
    // Playwright refuses --user-data-dir among the arguments: the profile
    // directory is given here instead, fresh for this run.
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: CHROMIUM,
      headless: true,
      args: [
        '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
      ],
      viewport: { width: 1366, height: 900 },
      locale: 'zh-CN',
    });
    context.on('request', (request) => requests.push({ url: request.url(), method: request.method() }));
    context.on('response', (response) => {
      if (response.status() >= 400) failures.push(`${response.status()} ${response.request().method()} ${response.url()}`);
    });
    page = watch(context.pages()[0] ?? (await context.newPage()));
  });

  after(async () => {
    await context?.close().catch(() => {});
    if (server && server.exitCode === null) {
      server.kill('SIGTERM');
      await new Promise((resolve) => server.once('exit', resolve));
    }
    for (const d of [dir, userDataDir]) if (d) fs.rmSync(d, { recursive: true, force: true });
  });

  it('has both dictionaries complete, with every text the pages and modules ask for', () => {
    const keys = (node, prefix = '') => Object.entries(node).flatMap(([k, v]) =>
      (typeof v === 'object' ? keys(v, `${prefix}${k}.`) : [`${prefix}${k}`]));
    assert.deepEqual(keys(zh).sort(), keys(en).sort());
    const used = new Set();
    const scan = (d) => {
      for (const entry of fs.readdirSync(d, { withFileTypes: true })) {
        const file = path.join(d, entry.name);
        if (entry.isDirectory()) scan(file);
        else if (/\.(js|html)$/.test(entry.name)) {
          const source = fs.readFileSync(file, 'utf8');
          if (entry.name.endsWith('.js')) {
            for (const m of source.matchAll(/\bt\('([\w.]+)'/g)) used.add(m[1]);
            continue;
          }
          for (const m of source.matchAll(/data-t="([\w.]+)"/g)) used.add(m[1]);
          for (const m of source.matchAll(/data-t-attr="([^"]+)"/g)) {
            for (const pair of m[1].split(';')) used.add(pair.split(':')[1].trim());
          }
        }
      }
    };
    scan(path.join(ROOT, 'console'));
    assert.ok(used.size > 100, `only ${used.size} texts found in the console`);
    const all = new Set(keys(zh));
    assert.deepEqual([...used].filter((k) => !all.has(k)), []);
  });

  it('refuses a wrong password with a clear message and lets the right one in', async () => {
    await page.goto(web('/'));
    // A fresh browser gets the Chinese texts.
    await page.locator('#login-title', { hasText: text(zh, 'login.title') }).waitFor();
    assert.equal(await page.locator('label[for="login-password"]').textContent(), text(zh, 'login.password'));
    await page.fill('#login-name', 'admin');
    await page.fill('#login-password', `${PASSWORD}x`);
    await page.press('#login-password', 'Enter');
    await page.locator('#login-error', { hasText: text(zh, 'login.wrong') }).waitFor();
    assert.equal(await page.getAttribute('#login-password', 'aria-invalid'), 'true');
    assert.equal(new URL(page.url()).pathname, '/');
    await shot(page, 'login-refused.png');

    await page.fill('#login-password', PASSWORD);
    await page.click('#login-submit');
    await page.waitForURL(web('/main'));
    await page.locator('#user-name', { hasText: 'admin' }).waitFor();
    assert.deepEqual(await navTexts(page), ['apps', 'media', 'stats', 'server'].map((k) => text(zh, `nav.${k}`)));
  });

  it('creates an application and refuses the same name twice', async () => {
    await page.locator('tr[data-app="vod"]').waitFor();
    await page.fill('#new-app-name', 'news');
    await page.press('#new-app-name', 'Enter');
    const row = page.locator('tr[data-app="news"]');
    await row.waitFor();
    assert.match(await row.locator('time').textContent(), /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
    assert.match(readConf('news', 'application.json').created, /^\d{14}$/);
    // Oldest first: vod was created in 2024.
    assert.deepEqual(await page.locator('tbody tr').evaluateAll((rows) => rows.map((r) => r.dataset.app)), ['vod', 'news']);

    await page.fill('#new-app-name', 'news');
    await page.click('.create-form button[type="submit"]');
    await page.locator('#new-app-name-error', { hasText: text(zh, 'apps.exists') }).waitFor();
    await shot(page, 'main-page.png');
  });

  it('checks the settings before saving and saves all eight members', async () => {
    await page.click('tr[data-app="news"] .app-name a');
    await page.locator('#set-white').waitFor();
    const file = path.join(dir, 'conf', 'news', 'application.json');
    const before = fs.readFileSync(file, 'utf8');
    const saves = () => requests.filter((r) => r.url.endsWith('/apps/news/setting/save')).length;

    await page.fill('#set-white', '10.0.0.1, 10.0.0.2');
    await page.fill('#set-black', '10.*.*.1');
    await page.fill('#set-segment', '500');
    await page.click('.settings-form button[type="submit"]');
    await page.locator('#set-white-error', { hasText: text(zh, 'validate.ip.blank', { entry: '10.0.0.2' }) }).waitFor();
    assert.equal(await page.textContent('#set-black-error'), text(zh, 'validate.ip.stars', { entry: '10.*.*.1' }));
    assert.equal(await page.textContent('#set-segment-error'),
      text(zh, 'validate.segment.range', { min: 1000, max: 60000 }));
    // Focus goes to the first field to mend.
    assert.equal(await page.evaluate(() => document.activeElement.id), 'set-segment');
    assert.equal(await page.textContent('.settings-form > .form-error'), text(zh, 'settings.fixErrors'));
    assert.equal(saves(), 0);
    assert.equal(fs.readFileSync(file, 'utf8'), before);

    await page.fill('#set-white', '127.0.0.1,192.168.1.*');
    await page.fill('#set-black', '');
    await page.fill('#set-segment', '4000');
    await page.fill('#set-storage', 'media/news');
    await page.check('#set-token');
    await page.check('#set-cdn');
    await page.click('.settings-form button[type="submit"]');
    await page.locator('#set-key-error', { hasText: text(zh, 'validate.sharedKey.empty') }).waitFor();
    assert.equal(saves(), 0);
    await page.fill('#set-key', 'k3y');
    await page.fill('#set-callback', 'http://127.0.0.1:9/auth');
    await page.click('.settings-form button[type="submit"]');
    await page.locator('.toast', { hasText: text(zh, 'settings.saved', { name: 'news' }) }).waitFor();
    const saved = readConf('news', 'application.json');
    assert.deepEqual(saved, {
      created: JSON.parse(before).created,
      storage_dir: 'media/news',
      hls: { segment_duration: 4000, cross_domain: true, cdn_origin: true, version: 3 },
      security: {
        ip_white_list: '127.0.0.1,192.168.1.*', ip_black_list: '', token_protect: true,
        shared_key: 'k3y', callback_url: 'http://127.0.0.1:9/auth',
      },
    });
    await shot(page, 'settings.png', { fullPage: true });

    // The demo application asks for signed addresses from now on.
    await page.goto(web('/main#/apps/vod'));
    await page.locator('#set-token').waitFor();
    await page.check('#set-token');
    await page.fill('#set-key', 'demo-secret');
    await page.click('.settings-form button[type="submit"]');
    await page.locator('.toast', { hasText: text(zh, 'settings.saved', { name: 'vod' }) }).waitFor();
    assert.equal(readConf('vod', 'application.json').security.token_protect, true);
  });

  it('deletes an application only after confirmation, keyboard included', async () => {
    await page.goto(web('/main#/apps'));
    await page.fill('#new-app-name', 'scratch');
    await page.press('#new-app-name', 'Enter');
    const row = page.locator('tr[data-app="scratch"]');
    await row.waitFor();
    await row.locator('.btn-danger-text').click();
    const dialog = page.locator('dialog.dialog');
    await dialog.locator('.dialog-title', { hasText: text(zh, 'apps.deleteTitle', { name: 'scratch' }) }).waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.ok(fs.existsSync(path.join(dir, 'conf', 'scratch', 'application.json')));

    await row.locator('.btn-danger-text').click();
    await dialog.locator('.btn-danger').click();
    await row.waitFor({ state: 'detached' });
    await page.locator('.toast', { hasText: text(zh, 'apps.deleted', { name: 'scratch' }) }).waitFor();
    assert.ok(!fs.existsSync(path.join(dir, 'conf', 'scratch')));
  });

  it('browses the media page by page, shows the movie and plays it while the statistics count the viewer', async () => {
    await page.click('.shell-nav a[data-view="media"]');
    await page.locator('#media-app option[value="news"]').waitFor({ state: 'attached' });
    // The streaming side loads a new application only at its first playlist
    // request or the next start; until then the console says so.
    await page.selectOption('#media-app', 'news');
    await page.locator('.files-card .form-error', { hasText: text(zh, 'media.notLoaded') }).waitFor();
    await page.selectOption('#media-app', 'vod');
    await page.locator('.entry-dir', { hasText: 'many' }).click();
    await page.locator('.crumbs [aria-current]', { hasText: 'many' }).waitFor();
    const summary = (p) => text(zh, 'media.pageOf', { page: p, pages: 2, count: 25 });
    await page.locator('.pager-summary', { hasText: summary(1) }).waitFor();
    const names = () => page.locator('.entry-file .entry-name').allTextContents();
    const first = await names();
    assert.equal(first.length, 20);
    await page.locator('.pager a', { hasText: text(zh, 'media.next') }).click();
    await page.locator('.pager-summary', { hasText: summary(2) }).waitFor();
    const second = await names();
    assert.equal(second.length, 5);
    assert.deepEqual([...first, ...second].sort(),
      Array.from({ length: 25 }, (_, i) => `note-${String(i + 1).padStart(2, '0')}.txt`));

    await page.locator('.crumbs a', { hasText: 'vod' }).click();
    await page.locator('.entry-dir', { hasText: 'films' }).click();
    await page.locator('.entry-file', { hasText: 'demo.mp4' }).click();
    const size = fs.statSync(path.join(dir, 'media', 'films', 'demo.mp4')).size;
    await page.locator('.facts-detail', { hasText: new Intl.NumberFormat('zh-CN').format(size) }).waitFor();
    assert.match(await page.locator('.facts-detail').textContent(), /\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}/);
    const url = await page.inputValue('#play-url');
    assert.match(url, new RegExp(`^http://127\\.0\\.0\\.1:${hlsPort}/vod/films/demo\\.mp4/playlist\\.m3u8`
      + '\\?zemraSecurityToken=[0-9a-f]{32}&zemraExpiredTime=[0-9a-f]+$'));
    const expiry = Number.parseInt(new URL(url).searchParams.get('zemraExpiredTime'), 16);
    assert.ok(Math.abs(expiry - (Date.now() / 1000 + 3600)) < 120, 'signed for about one hour');

    await page.click('#play-button');
    await page.waitForFunction(() => document.querySelector('#player')?.currentTime > 5, null, { timeout: 90000 });
    assert.match(await page.textContent('.player-engine'), /^hls\.js 1\.7\./);
    assert.notEqual(await page.getAttribute('.player-status', 'data-state'), 'error');
    // hls.js 1.7 reports one harmless hole at the first fragment of a
    // B-frame movie; anything else is a fault.
    assert.deepEqual(hlsErrors.filter((e) => e !== 'hls.js error: mediaError bufferSeekOverHole non-fatal'), []);
    await shot(page, 'playing.png');

    // Meanwhile, in a second tab: one viewer of that movie.
    const stats = watch(await context.newPage());
    await stats.goto(web('/main#/stats?app=vod'));
    await stats.locator('#server-viewers', { hasText: /^1$/ }).waitFor({ timeout: 20000 });
    await stats.locator('#app-viewers', { hasText: /^1$/ }).waitFor();
    const top = stats.locator('.stats-card').first().locator('.bar-label');
    assert.deepEqual(await top.allTextContents(), ['films/demo.mp4']);
    await shot(stats, 'statistics.png');
    await stats.close();
    const playedTo = await page.evaluate(() => document.querySelector('#player').currentTime);
    assert.ok(playedTo > 5);
  });

  it('shows the server facts and saves the streaming address for the next start', async () => {
    await page.click('.shell-nav a[data-view="server"]');
    await page.locator('#server-version', { hasText: '1.0.0' }).waitFor();
    await page.locator('#addr-port').waitFor();
    assert.equal(await page.inputValue('#addr-port'), String(hlsPort));
    await page.fill('#addr-port', '70000');
    await page.click('.address-form button[type="submit"]');
    await page.locator('#addr-port-error', { hasText: text(zh, 'validate.port.range') }).waitFor();
    await page.fill('#addr-port', String(hlsPort + 1));
    await page.click('.address-form button[type="submit"]');
    await page.locator('.toast', { hasText: text(zh, 'server.addressSaved') }).waitFor();
    const conf = readConf('server.json').server;
    assert.equal(conf.hls.port, hlsPort + 1);
    assert.equal(conf.web.port, webPort);
  });

  it('switches to English everywhere and keeps the choice in the session', async () => {
    await page.selectOption('#language', 'en');
    await page.locator('.shell-nav a[data-view="apps"]', { hasText: text(en, 'nav.apps') }).waitFor();
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    assert.equal(await page.textContent('h1.view-title'), text(en, 'server.title'));
    await page.reload();
    await page.locator('#logout', { hasText: text(en, 'header.logout') }).waitFor();
    assert.deepEqual(await navTexts(page), ['apps', 'media', 'stats', 'server'].map((k) => text(en, `nav.${k}`)));
    await page.locator('h1.view-title', { hasText: text(en, 'server.title') }).waitFor();
  });

  it('logs out back to the login page and keeps the main page closed', async () => {
    await page.click('#logout');
    await page.waitForURL(web('/'));
    // Logging out forgets the language too.
    await page.locator('#login-title', { hasText: text(zh, 'login.title') }).waitFor();
    await page.goto(web('/main'));
    assert.equal(page.url(), web('/'));
    await page.locator('#login-form').waitFor();
  });

  it('keeps every function reachable at a phone\'s width', async () => {
    const phone = watch(await context.newPage());
    await phone.setViewportSize({ width: 390, height: 844 });
    await logIn(phone);
    // Nothing sticks out sideways, and every control lies within the width.
    const outside = () => phone.evaluate(() => {
      const wide = document.documentElement.scrollWidth > window.innerWidth ? ['page'] : [];
      const controls = [...document.querySelectorAll('a[href], button, input, select, video')]
        .filter((el) => !el.closest('.sr-only') && !el.classList.contains('skip-link'))
        .filter((el) => el.getClientRects().length > 0)
        .filter((el) => {
          const r = el.getBoundingClientRect();
          return r.left < -1 || r.right > window.innerWidth + 1;
        })
        .map((el) => el.outerHTML.slice(0, 100));
      return [...wide, ...controls];
    });
    const reachable = async (selector) => {
      const target = phone.locator(selector).first();
      await target.scrollIntoViewIfNeeded();
      assert.ok(await target.isVisible(), `${selector} is not visible`);
    };
    const sections = {
      apps: ['#new-app-name', '.create-form button[type="submit"]', 'tr[data-app="vod"] .row-actions a',
        'tr[data-app="vod"] .btn-danger-text'],
      media: ['#media-app', '.entry-dir'],
      stats: ['#server-viewers', '#stats-app', '.view-head-tools button'],
      server: ['#server-version', '#addr-host', '#addr-port', '.address-form button[type="submit"]'],
    };
    for (const [section, selectors] of Object.entries(sections)) {
      await reachable(`.shell-nav a[data-view="${section}"]`);
      await phone.click(`.shell-nav a[data-view="${section}"]`);
      await phone.locator(`#view[data-view="${section}"] h1.view-title`).waitFor();
      for (const selector of selectors) {
        await phone.locator(selector).first().waitFor();
        await reachable(selector);
      }
      assert.deepEqual(await outside(), [], `${section}: controls outside the screen`);
      if (section === 'apps') await shot(phone, 'phone-applications.png', { fullPage: true });
    }
    for (const selector of ['#language', '#logout']) await reachable(selector);

    await phone.goto(web('/main#/apps/vod'));
    await reachable('.settings-form button[type="submit"]');
    await reachable('#set-callback');
    assert.deepEqual(await outside(), [], 'settings: controls outside the screen');

    await phone.goto(web('/main#/media/vod?dir=%2Ffilms'));
    await phone.locator('.entry-file', { hasText: 'demo.mp4' }).click();
    await reachable('#play-url');
    await reachable('.input-row button');
    await reachable('#play-button');
    await phone.click('#play-button');
    await phone.waitForFunction(() => document.querySelector('#player')?.currentTime > 1, null, { timeout: 60000 });
    await reachable('#player');
    assert.deepEqual(await outside(), [], 'media: controls outside the screen');
    await shot(phone, 'phone-media.png');
    await phone.close();
  });

  it('made no request to any other host, no page error and no missing text', () => {
    const hosts = new Set([`127.0.0.1:${webPort}`, `127.0.0.1:${hlsPort}`]);
    const elsewhere = requests.filter((r) => {
      const url = new URL(r.url);
      if (url.protocol === 'blob:' || url.protocol === 'data:') return false;
      return !hosts.has(url.host);
    });
    assert.deepEqual(elsewhere, []);
    assert.ok(requests.some((r) => new URL(r.url).port === String(hlsPort)), 'the player used the streaming server');
    // The only refusals are the ones the walk asked for.
    assert.deepEqual(failures, [
      `401 POST ${web('/user/auth')}`,
      `500 POST ${web('/app')}`,
      `404 GET ${web('/apps/news/files/1?dir=')}`,
    ]);
    assert.deepEqual(hlsErrors.filter((e) => e !== 'hls.js error: mediaError bufferSeekOverHole non-fatal'), []);
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(consoleErrors, []);
  });
});
