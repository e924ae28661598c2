// Plays an HLS address in a <video>: with hls.js where the browser has
// Media Source Extensions (nearly every desktop and Android browser), with
// the browser's own HLS support elsewhere (Safari on iPhone). hls.js is
// served from static/vendor/ like everything else and is loaded only when
// something is played.

const HLS_MODULE = '/static/vendor/hls.js/hls.min.mjs';
const HLS_WORKER = '/static/vendor/hls.js/hls.worker.js';

let hlsLoading = null;
const loadHls = () => {
  hlsLoading ??= import(HLS_MODULE).then((m) => m.default);
  return hlsLoading;
};

const hasMediaSource = () => 'MediaSource' in window || 'ManagedMediaSource' in window;
const hasNativeHls = (video) => video.canPlayType('application/vnd.apple.mpegurl') !== '';

/**
 * Starts playing `url` in `video`. `report(state, detail)` hears the
 * playback's course: "loading", "playing", "paused", "ended", "blocked"
 * (autoplay refused: the controls start it), "error" with a detail text.
 * Resolves to {engine, version, stop()}.
 */
export async function play(video, url, report) {
  const startPlaying = () => {
    video.play().catch((err) => {
      if (err.name === 'NotAllowedError') report('blocked');
    });
  };
  const onPlaying = () => report('playing');
  const onPause = () => { if (!video.ended) report('paused'); };
  const onEnded = () => report('ended');
  const onWaiting = () => report('loading');
  video.addEventListener('playing', onPlaying);
  video.addEventListener('pause', onPause);
  video.addEventListener('ended', onEnded);
  video.addEventListener('waiting', onWaiting);
  const unlisten = () => {
    video.removeEventListener('playing', onPlaying);
    video.removeEventListener('pause', onPause);
    video.removeEventListener('ended', onEnded);
    video.removeEventListener('waiting', onWaiting);
  };
  report('loading');

  if (hasMediaSource()) {
    const Hls = await loadHls();
    if (Hls.isSupported()) {
      const hls = new Hls({ workerPath: HLS_WORKER, enableWorker: true });
      let mediaRecoveries = 0;
      hls.on(Hls.Events.ERROR, (event, data) => {
        // Every error goes to the developer tools; only fatal ones stop the
        // playback and are shown.
        console.warn(`hls.js error: ${data.type} ${data.details} ${data.fatal ? 'fatal' : 'non-fatal'}`);
        if (!data.fatal) return;
        if (data.type === Hls.ErrorTypes.MEDIA_ERROR && mediaRecoveries < 2) {
          mediaRecoveries += 1;
          hls.recoverMediaError();
          return;
        }
        const status = data.response?.code;
        report('error', status ? `${data.details} (HTTP ${status})` : data.details);
        hls.destroy();
      });
      hls.on(Hls.Events.MANIFEST_PARSED, startPlaying);
      hls.attachMedia(video);
      hls.loadSource(url);
      return {
        engine: 'hls.js',
        version: Hls.version,
        stop() {
          unlisten();
          hls.destroy();
          video.removeAttribute('src');
          video.load();
        },
      };
    }
  }

  if (hasNativeHls(video)) {
    const onError = () => report('error', video.error?.message || `MediaError ${video.error?.code ?? ''}`.trim());
    video.addEventListener('error', onError);
    video.addEventListener('loadedmetadata', startPlaying, { once: true });
    video.src = url;
    return {
      engine: 'native',
      version: '',
      stop() {
        unlisten();
        video.removeEventListener('error', onError);
        video.removeAttribute('src');
        video.load();
      },
    };
  }

  unlisten();
  report('error', 'unsupported');
  return { engine: '', version: '', stop() {} };
}

/** The address as this browser reaches it: a server that listens on every
 *  interface advertises 0.0.0.0, which stands for the host of this page. */
export function reachableUrl(url) {
  let parsed;
  try {
    parsed = new URL(url);
  } catch {
    return url;
  }
  if (['0.0.0.0', '[::]'].includes(parsed.hostname)) {
    parsed.hostname = window.location.hostname;
    return parsed.toString();
  }
  return url;
}

/** When a signed address stops being accepted, or null when unsigned. */
export function tokenExpiry(url) {
  try {
    const hex = new URL(url).searchParams.get('zemraExpiredTime');
    if (!hex || !/^[0-9a-f]+$/i.test(hex)) return null;
    return new Date(Number.parseInt(hex, 16) * 1000);
  } catch {
    return null;
  }
}
