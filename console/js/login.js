// The login page: name, password and the console language.

import { api, languageUrl, MAIN_URL } from './api.js';
import { applyTexts, language, loadTexts, t } from './i18n.js';

const form = document.getElementById('login-form');
const nameInput = document.getElementById('login-name');
const passwordInput = document.getElementById('login-password');
const languageSelect = document.getElementById('login-language');
const errorLine = document.getElementById('login-error');
const submit = document.getElementById('login-submit');

function showError(message) {
  errorLine.textContent = message;
  const invalid = Boolean(message);
  for (const input of [nameInput, passwordInput]) {
    if (invalid) input.setAttribute('aria-invalid', 'true');
    else input.removeAttribute('aria-invalid');
  }
}

async function start() {
  try {
    await loadTexts();
  } catch {
    // Without texts the page cannot say anything; the markup stays usable.
  }
  applyTexts();
  languageSelect.value = language();
  document.body.dataset.state = 'ready';

  // Someone already logged in (another tab) may go straight on.
  try {
    const user = await api.userName();
    if (user) {
      document.getElementById('signed-in-text').textContent = t('login.signedInAs', { user });
      document.getElementById('signed-in').hidden = false;
    }
  } catch {
    // Not known: the form is there either way.
  }
  nameInput.focus();
}

// The server keeps the language in the session: load the page again with
// the choice, which also brings the other dictionary.
languageSelect.addEventListener('change', () => {
  window.location.assign(languageUrl(languageSelect.value));
});

form.addEventListener('submit', async (event) => {
  event.preventDefault();
  const lg = nameInput.value.trim();
  const pwd = passwordInput.value;
  if (!lg || !pwd) {
    showError(t('login.missing'));
    (lg ? passwordInput : nameInput).focus();
    return;
  }
  showError('');
  submit.disabled = true;
  submit.setAttribute('aria-busy', 'true');
  try {
    await api.login(lg, pwd);
    window.location.assign(MAIN_URL);
  } catch (err) {
    if (err.status === 401) {
      showError(t('login.wrong'));
      passwordInput.select();
      passwordInput.focus();
    } else if (err.status === 0) {
      showError(t('error.network'));
    } else {
      showError(t('error.server', { status: err.status }));
    }
  } finally {
    submit.disabled = false;
    submit.removeAttribute('aria-busy');
  }
});

start();
