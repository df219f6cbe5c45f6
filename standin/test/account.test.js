import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import https from 'node:https';

import { startStandIn, identity } from './helpers.js';

const verifier = 'a-verifier-of-enough-length-for-the-s256-challenge';
const challenge = crypto.createHash('sha256').update(verifier).digest('base64url');

async function requestCode(client) {
  const answer = await client.api('POST', '/users/device/code', { body: { clientId: 'quillark', version: '1.4.0', codeChallenge: challenge } });
  assert.equal(answer.status, 200);
  return answer.json;
}

const poll = (client, deviceCode, codeVerifier = verifier) =>
  client.api('POST', '/users/auth/device/token', { body: { deviceCode, clientId: 'quillark', codeVerifier } });

test('a device code is pending until approved on the confirmation page, then gives tokens once', async () => {
  const client = await startStandIn();
  const code = await requestCode(client);
  assert.match(code.userCode, /^[A-Z0-9]{4}-[A-Z0-9]{4}$/);
  assert.equal(code.interval, 5);
  assert.ok(Date.parse(code.expiresAt) > Date.now());

  assert.deepEqual((await poll(client, code.deviceCode)).json, { error: 'authorization_pending' });

  // The client opens only https pages: the confirmation page is served over
  // https, with the stand-in's own certificate.
  assert.match(code.verificationUrl, /^https:\/\/127\.0\.0\.1:\d+\/device\?code=/);
  const pageText = await new Promise((resolve, reject) => {
    https.get(code.verificationUrl, { ca: client.standIn.pagesCertificate.cert }, (res) => {
      let text = '';
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => resolve(text));
    }).on('error', reject);
  });
  assert.match(pageText, new RegExp(code.userCode));
  const approved = await client.fetch('POST', '/device', {
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: `code=${code.userCode}&decision=approve`,
  });
  assert.equal(approved.status, 200);

  const tokens = await poll(client, code.deviceCode);
  assert.equal(tokens.status, 200);
  assert.ok(tokens.json.AccessToken && tokens.json.RefreshToken);
  assert.equal(tokens.json.ExpiresIn, 3600);
  assert.equal((await poll(client, code.deviceCode)).json.error, 'expired_token');

  // Every credential of the exchange is listed for leak checks.
  const { secrets } = (await client.control('GET', 'secrets')).json;
  for (const secret of [code.deviceCode, verifier, tokens.json.AccessToken, tokens.json.RefreshToken]) {
    assert.ok(secrets.includes(secret), 'a credential of the exchange is missing from the list');
  }
});

test('device-code refusals: wrong verifier, denial, expiry, bad challenge', async () => {
  const client = await startStandIn({ config: { deviceCodeSeconds: 0 } });
  const expired = await requestCode(client);
  assert.equal((await poll(client, expired.deviceCode)).json.error, 'expired_token');

  client.standIn.config.deviceCodeSeconds = 600;
  const code = await requestCode(client);
  assert.equal((await poll(client, code.deviceCode, 'another-verifier')).json.error, 'invalid_grant');
  await client.control('POST', 'approve', { deny: true });
  assert.equal((await poll(client, code.deviceCode)).json.error, 'access_denied');

  const bad = await client.api('POST', '/users/device/code', { body: { clientId: 'quillark', codeChallenge: 'short' } });
  assert.equal(bad.status, 400);
});

test('the start flag confirms every code at once', async () => {
  const client = await startStandIn({ config: { confirmSignIn: 0 } });
  const code = await requestCode(client);
  assert.equal((await poll(client, code.deviceCode)).status, 200);
});

test('every API call must identify the client; an authenticated one needs a known token', async () => {
  const client = await startStandIn();
  await client.signIn();

  const anonymous = await client.fetch('GET', '/prod/api/v1/users/user', { headers: { Authorization: `Bearer ${client.token}` } });
  assert.equal(anonymous.status, 400);
  assert.match(anonymous.json.error, /identify the client/);

  assert.equal((await client.api('GET', '/users/user', { token: '' })).status, 401);
  assert.equal((await client.api('GET', '/users/user', { token: 'not-a-token' })).status, 401);

  const profile = await client.api('GET', '/users/user');
  assert.equal(profile.status, 200);
  assert.equal(profile.json.user.email, 'musician@example.org');
  assert.equal(profile.json.user.tokenBalance, 200);

  const noJson = await client.fetch('POST', '/prod/api/v1/users/device/code', { headers: identity, body: '{}' });
  assert.equal(noJson.status, 415);
});

test('an expired access token is rotated through the response headers when the refresh token comes along', async () => {
  const client = await startStandIn();
  await client.signIn();
  await client.control('POST', 'expire-tokens');

  const withoutRefresh = await client.api('GET', '/users/user', { refresh: '' });
  assert.equal(withoutRefresh.status, 401);

  const rotated = await client.api('GET', '/users/token/balance/available');
  assert.equal(rotated.status, 200);
  const access = rotated.headers.get('x-authorization');
  assert.match(access, /^Bearer \S+$/);
  assert.ok(rotated.headers.get('refresh'));
  assert.equal(rotated.headers.get('x-expires-in'), '3600');

  assert.equal((await client.api('GET', '/users/user')).status, 401, 'the replaced token is refused');
  assert.equal((await client.api('GET', '/users/user', { token: access.slice(7) })).status, 200);
});

test('the profile language is saved against the user id', async () => {
  const client = await startStandIn();
  await client.signIn();
  assert.equal((await client.api('PUT', '/users/user/someone-else', { body: { languageId: 'ko' } })).status, 404);
  assert.equal((await client.api('PUT', '/users/user/user-local-1', { body: { languageId: '../etc' } })).status, 400);
  assert.equal((await client.api('PUT', '/users/user/user-local-1', { body: { languageId: 'ko' } })).status, 200);
  assert.equal((await client.api('GET', '/users/user')).json.user.languageId, 'ko');
});

test('the sign-out page answers the browser, identified by its query', async () => {
  const client = await startStandIn();
  const page = await client.fetch('GET', '/prod/api/v1/users/auth/signout?applicationId=Quillark&clientVersion=1.4.0&clientOs=linux');
  assert.equal(page.status, 200);
  assert.match(page.text, /signed out/);
  assert.equal((await client.fetch('GET', '/prod/api/v1/users/auth/signout')).status, 400);
});

test('answers can use the later accepted key names and the data envelope', async () => {
  const client = await startStandIn({ config: { keyVariant: 1, envelope: true } });
  const answer = await client.signIn();
  assert.ok(answer.json.accessToken && answer.json.refreshToken && answer.json.expiresIn);
  client.token = answer.json.accessToken;
  const profile = await client.api('GET', '/users/user');
  assert.equal(profile.json.data.user.handle, 'local musician');
});
