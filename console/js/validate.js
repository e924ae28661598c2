// Checks of what the administrator types, made before anything is sent.
// Each returns null when the value is fine, otherwise {key, values}: the
// dictionary key of the problem and its placeholders. No DOM, no texts.

const problem = (key, values = {}) => ({ key, values });

/** An application name is one plain path component. */
export function checkAppName(name) {
  if (!name) return problem('validate.appName.empty');
  if (name === '.' || name === '..') return problem('validate.appName.dots');
  if (/[/\\]/.test(name)) return problem('validate.appName.slash');
  if (/\s/.test(name)) return problem('validate.appName.space');
  return null;
}

const OCTET = /^(0|[1-9]\d{0,2})$/;

function isIpv4Entry(entry) {
  const parts = entry.split('.');
  if (parts.length !== 4) return false;
  return parts.every((part) => part === '*' || (OCTET.test(part) && Number(part) <= 255));
}

function isIpv6(entry) {
  if (!/^[0-9A-Fa-f:.]+$/.test(entry) || !entry.includes(':')) return false;
  const doubles = entry.split('::').length - 1;
  if (doubles > 1) return false;
  const groups = entry.split(':').filter((g) => g !== '');
  return groups.length <= 8 && groups.every((g) => /^[0-9A-Fa-f]{1,4}$/.test(g) || isIpv4Entry(g));
}

/**
 * A client address list as the streaming server reads it: entries cut at
 * commas, compared byte for byte with the client's address. An entry is an
 * IPv4 address, or one with exactly one of its four parts "*" (a range),
 * or an IPv6 address written as the server writes it (compared as is).
 * Blanks are never part of an address, so they are refused rather than
 * silently matching nothing.
 */
export function checkIpList(text) {
  if (text === '') return null;
  const entries = text.split(',');
  for (const [index, entry] of entries.entries()) {
    if (entry === '') return problem('validate.ip.emptyEntry', { position: index + 1 });
    if (/\s/.test(entry)) return problem('validate.ip.blank', { entry: entry.trim() || entry });
    if (entry.includes(':')) {
      if (!isIpv6(entry)) return problem('validate.ip.bad', { entry });
      continue;
    }
    if (!isIpv4Entry(entry)) return problem('validate.ip.bad', { entry });
    if (entry.split('.').filter((p) => p === '*').length > 1) return problem('validate.ip.stars', { entry });
  }
  return null;
}

export const SEGMENT_MIN_MS = 1000;
export const SEGMENT_MAX_MS = 60000;

/** The target segment duration in whole milliseconds, 1 s to 60 s. */
export function checkSegmentDuration(text) {
  const value = String(text).trim();
  if (!/^\d+$/.test(value)) return problem('validate.segment.number');
  const ms = Number(value);
  if (ms < SEGMENT_MIN_MS || ms > SEGMENT_MAX_MS) {
    return problem('validate.segment.range', { min: SEGMENT_MIN_MS, max: SEGMENT_MAX_MS });
  }
  return null;
}

/** The storage directory must name something. */
export const checkStorageDir = (text) => (text.trim() === '' ? problem('validate.storage.empty') : null);

/** The call-back address: empty (no call-back) or an http(s) URL. */
export function checkCallbackUrl(text) {
  if (text === '') return null;
  let url;
  try {
    url = new URL(text);
  } catch {
    return problem('validate.callback.bad');
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return problem('validate.callback.bad');
  return null;
}

/** A token with an empty key is one anybody can make. */
export const checkSharedKey = (tokenProtect, key) =>
  tokenProtect && key === '' ? problem('validate.sharedKey.empty') : null;

/** A listening host: an IPv4 or IPv6 literal or a host name, no blanks. */
export function checkHost(text) {
  if (text === '') return problem('validate.host.empty');
  if (/\s|[/?#@]/.test(text)) return problem('validate.host.bad');
  return null;
}

/** A TCP port, 1 to 65535. */
export function checkPort(text) {
  const value = String(text).trim();
  if (!/^\d+$/.test(value) || Number(value) < 1 || Number(value) > 65535) return problem('validate.port.range');
  return null;
}
