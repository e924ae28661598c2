// The console's words for what the server answers: each fixed message of
// the administration API has its own text in the dictionaries.

import { t } from './i18n.js';

const MESSAGES = {
  'Application is already exist!': 'apps.exists',
  'add app fail': 'apps.createFailed',
  'delete app fail': 'apps.deleteFailed',
  'the app name refered is not exist': 'settings.notFound',
  'get app setting fail': 'settings.readFailed',
  'save app setting fail': 'settings.saveFailed',
  'can not get app info,maybe it is not exist': 'media.notLoaded',
  'can not read file list from the directory': 'media.unreadable',
  'can not get file detail': 'media.detailFailed',
  'can not get tcp port info': 'server.addressReadFailed',
  'save tcp port fail': 'server.addressSaveFailed',
};

/** The text for a failed call (an ApiError or anything thrown). */
export function describeError(err) {
  if (!err || err.status === undefined) return t('error.unexpected');
  if (err.status === 0) return t('error.network');
  if (err.status === 401) return t('error.signedOut');
  const key = MESSAGES[err.body?.message ?? err.message];
  return key ? t(key) : t('error.server', { status: err.status });
}

/** Whether a failure is the server's `message` for the case. */
export const isMessage = (err, message) => (err?.body?.message ?? err?.message) === message;
export const NOT_LOADED = 'can not get app info,maybe it is not exist';
