// Client identity and session tokens: every API request must name the
// client, an authenticated one must carry a valid bearer token, and an
// expired access token is rotated (through the response headers the client
// reads) when the request also carries the session's refresh token.

import crypto from 'node:crypto';

import { HttpError } from './http.js';
import { randomToken } from './state.js';
import { compareVersions, pick } from './shapes.js';

export const applicationId = 'Quillark';

/** Checks the identity headers and the client version; throws the refusal. */
export function checkIdentity(req, config) {
  const app = req.headers['x-application-id'];
  const version = req.headers['x-client-version'];
  const os = req.headers['x-client-os'];
  if (app !== applicationId || !version || !os) {
    throw new HttpError(400, 'The request does not identify the client (x-application-id, x-client-version, x-client-os).');
  }
  if (config.minimumVersion && compareVersions(version, config.minimumVersion) < 0) {
    throw new HttpError(412, `Quillark ${version} is no longer supported. Update to ${config.minimumVersion} or newer.`, {
      errorCode: 'client_too_old',
      minimumVersion: config.minimumVersion,
    });
  }
}

// Tokens are kept (and saved) only as digests, so the data folder holds no
// usable session.
const digest = (token) => crypto.createHash('sha256').update(token).digest('hex');

/** Issues a new pair of tokens for the local user. */
export function issueTokens(state, config) {
  const accessToken = randomToken();
  const refreshToken = randomToken();
  const lifetime = config.tokenLifetimeSeconds;
  state.tokens.set(digest(accessToken), { refreshDigest: digest(refreshToken), expiresAt: Date.now() + lifetime * 1000 });
  state.issuedSecrets.push(accessToken, refreshToken);
  if (state.issuedSecrets.length > 1000) state.issuedSecrets.splice(0, state.issuedSecrets.length - 1000);
  return { accessToken, refreshToken, lifetime };
}

/**
 * The session of an authenticated request. Returns the headers to add to the
 * answer (a rotation), or throws 401 for a missing, unknown or expired token.
 */
export function authenticate(req, state, config) {
  const header = String(req.headers.authorization ?? '');
  const match = /^Bearer\s+(\S+)$/i.exec(header.trim());
  if (!match) throw new HttpError(401, 'Sign in first.');
  const key = digest(match[1]);
  const record = state.tokens.get(key);
  if (!record) throw new HttpError(401, 'The session is not valid. Sign in again.');
  if (Date.now() < record.expiresAt) return {};

  const refresh = String(req.headers.refresh ?? '').trim();
  if (!refresh || digest(refresh) !== record.refreshDigest) {
    throw new HttpError(401, 'The session expired. Sign in again.');
  }
  state.tokens.delete(key);
  const next = issueTokens(state, config);
  state.save();
  return {
    [pick(config, ['x-authorization', 'authorization'])]: `Bearer ${next.accessToken}`,
    refresh: next.refreshToken,
    [pick(config, ['x-expires-in', 'ExpiresIn', 'expires-in', 'expiresIn'])]: String(next.lifetime),
  };
}
