// Sign-in with a device code (and its confirmation page), the profile, the
// profile language and the browser's sign-out page.

import crypto from 'node:crypto';

import { HttpError, escapeHtml, page, readForm, readJson } from '../http.js';
import { anonymous, browserPage } from '../server.js';
import { issueTokens } from '../session.js';
import { randomToken } from '../state.js';
import { keyed, pick, wrap } from '../shapes.js';

const clientId = 'quillark';
const codeLetters = 'BCDFGHJKLMNPQRSTVWXZ23456789';

function userCode() {
  const bytes = crypto.randomBytes(8);
  const letters = [...bytes].map((b) => codeLetters[b % codeLetters.length]).join('');
  return `${letters.slice(0, 4)}-${letters.slice(4)}`;
}

function challengeOf(verifier) {
  return crypto.createHash('sha256').update(verifier, 'utf8').digest('base64url');
}

/** The user object as the profile call answers it. */
export function userJson(standIn) {
  const { user } = standIn.state;
  const { config } = standIn;
  return {
    id: user.id,
    email: user.email,
    [pick(config, ['username', 'handle'])]: user.username,
    [pick(config, ['profileThumbnailUrl', 'profileImageUrl'])]: user.profileThumbnailUrl,
    languageId: user.languageId,
    tokenBalance: user.tokenBalance,
    userSubscription: user.subscription ? { ...user.subscription } : null,
    [pick(config, ['incompleteUserSubscription', 'incompleteSubscription'])]: user.incomplete ? { ...user.incomplete } : null,
  };
}

function findByUserCode(state, code) {
  const wanted = String(code ?? '').trim().toUpperCase();
  for (const [deviceCode, record] of state.deviceCodes) {
    if (record.userCode === wanted) return [deviceCode, record];
  }
  return [null, null];
}

/** Approves (or denies) a pending device code; false when there is none. */
export function decide(state, deviceCode, approve) {
  const record = state.deviceCodes.get(deviceCode);
  if (!record || record.status !== 'pending' || record.expiresAt < Date.now()) return false;
  record.status = approve ? 'approved' : 'denied';
  return true;
}

export function register(standIn) {
  const { api, site, state, config } = standIn;

  api.post('/users/device/code', anonymous(async ({ req }) => {
    const body = await readJson(req);
    if (body.clientId !== clientId) throw new HttpError(400, 'Unknown client.');
    if (typeof body.codeChallenge !== 'string' || !/^[A-Za-z0-9_-]{43}$/.test(body.codeChallenge)) {
      throw new HttpError(400, 'The code challenge must be an S256 challenge.');
    }
    const deviceCode = randomToken();
    const code = userCode();
    const expiresAt = Date.now() + config.deviceCodeSeconds * 1000;
    state.deviceCodes.set(deviceCode, { userCode: code, challenge: body.codeChallenge, expiresAt, status: 'pending' });
    state.issuedSecrets.push(deviceCode);
    const verificationUrl = `${standIn.pagesOrigin}/device?code=${code}`;
    standIn.log(`sign-in code ${code}: confirm at ${verificationUrl}`);
    if (config.confirmSignIn !== false) {
      const approve = () => decide(state, deviceCode, true);
      if (Number(config.confirmSignIn) > 0) setTimeout(approve, Number(config.confirmSignIn) * 1000).unref();
      else approve();
    }
    return { json: { deviceCode, userCode: code, verificationUrl, interval: 5, expiresAt: new Date(expiresAt).toISOString() } };
  }));

  api.post('/users/auth/device/token', anonymous(async ({ req }) => {
    const body = await readJson(req);
    if (body.clientId !== clientId) throw new HttpError(400, 'Unknown client.', { error: 'invalid_client' });
    const record = state.deviceCodes.get(String(body.deviceCode ?? ''));
    if (!record) return { status: 400, json: { error: 'expired_token' } };
    if (typeof body.codeVerifier === 'string' && body.codeVerifier !== '') state.issuedSecrets.push(body.codeVerifier);
    if (typeof body.codeVerifier !== 'string' || challengeOf(body.codeVerifier) !== record.challenge) {
      return { status: 400, json: { error: 'invalid_grant', message: 'The code verifier does not match the challenge.' } };
    }
    if (record.expiresAt < Date.now()) {
      state.deviceCodes.delete(body.deviceCode);
      return { status: 400, json: { error: 'expired_token' } };
    }
    if (record.status === 'denied') {
      state.deviceCodes.delete(body.deviceCode);
      return { status: 400, json: { error: 'access_denied' } };
    }
    if (record.status !== 'approved') return { status: 400, json: { error: 'authorization_pending' } };

    state.deviceCodes.delete(body.deviceCode);
    const tokens = issueTokens(state, config);
    state.save();
    return {
      json: {
        ...keyed(config, ['AccessToken', 'accessToken', 'access_token', 'token'], tokens.accessToken),
        ...keyed(config, ['RefreshToken', 'refreshToken', 'refresh_token'], tokens.refreshToken),
        ...keyed(config, ['ExpiresIn', 'expiresIn'], tokens.lifetime),
      },
    };
  }));

  api.get('/users/user', async () => ({ json: wrap(config, { user: userJson(standIn) }) }));

  api.put('/users/user/:id', async ({ req, params }) => {
    if (params.id !== state.user.id) throw new HttpError(404, 'No such user.');
    const body = await readJson(req);
    if (typeof body.languageId !== 'string' || !/^[a-z]{2}(-[A-Za-z]{2})?$/.test(body.languageId)) {
      throw new HttpError(400, 'languageId must be a language code such as "en" or "ko".');
    }
    state.user.languageId = body.languageId;
    state.save();
    return { json: wrap(config, { user: userJson(standIn) }) };
  });

  api.get('/users/auth/signout', browserPage(async ({ query }) => {
    if (query.get('applicationId') !== 'Quillark') throw new HttpError(400, 'The page was not opened by Quillark.');
    return { html: page('Signed out', '<p>Quillark signed out of this computer. You can close this page.</p>') };
  }));

  site.get('/device', async ({ query }) => {
    const code = String(query.get('code') ?? '').toUpperCase();
    const [, record] = findByUserCode(state, code);
    if (!record || record.status !== 'pending') {
      return { status: 404, html: page('Sign in to Quillark', '<p>This code is not waiting for approval (it expired, or was used).</p>') };
    }
    return {
      html: page('Sign in to Quillark', `<p>Is this the code Quillark shows?</p><p><code>${escapeHtml(code)}</code></p>
<form method="post" action="/device"><input type="hidden" name="code" value="${escapeHtml(code)}">
<button name="decision" value="approve">Approve</button><button name="decision" value="deny">Deny</button></form>`),
    };
  });

  site.post('/device', async ({ req }) => {
    const form = await readForm(req);
    const [deviceCode] = findByUserCode(state, form.code);
    const approve = form.decision === 'approve';
    if (!deviceCode || !decide(state, deviceCode, approve)) {
      return { status: 404, html: page('Sign in to Quillark', '<p>This code is not waiting for approval (it expired, or was used).</p>') };
    }
    return { html: page(approve ? 'Approved' : 'Denied', `<p>${approve ? 'Quillark is signing in. You can close this page.' : 'The sign-in was denied.'}</p>`) };
  });
}
