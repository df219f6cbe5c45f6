// Pre-signed storage addresses: an HMAC over the method, the path and the
// expiry, with a key made at start. A stand-in restart makes old addresses
// invalid, as expired ones would be; the client asks for fresh ones.

import crypto from 'node:crypto';

export class Signer {
  constructor(lifetimeSeconds = 3600) {
    this.key = crypto.randomBytes(32);
    this.lifetimeSeconds = lifetimeSeconds;
  }

  mac(method, path, expires) {
    return crypto.createHmac('sha256', this.key).update(`${method}\n${path}\n${expires}`).digest('hex');
  }

  /** An absolute address for one method on one path. */
  sign(origin, method, path) {
    const expires = Math.floor(Date.now() / 1000) + this.lifetimeSeconds;
    return `${origin}${path}?expires=${expires}&signature=${this.mac(method, path, expires)}`;
  }

  /** Whether a request's address carries a valid, unexpired signature. */
  verify(method, path, query) {
    const expires = Number(query.get('expires'));
    const given = String(query.get('signature') ?? '');
    if (!Number.isFinite(expires) || expires * 1000 < Date.now()) return false;
    const expected = this.mac(method, path, expires);
    return given.length === expected.length && crypto.timingSafeEqual(Buffer.from(given), Buffer.from(expected));
  }
}
