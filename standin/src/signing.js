// Pre-signed storage addresses in the query form of S3-compatible storage:
// an algorithm, a credential scope, a time and a lifetime, a temporary
// security token and an HMAC signature over the method, the path and those
// values, with a key made at start. Speaking that form means a client's log
// redaction sees the same secret parameters a real service hands out. A
// stand-in restart makes old addresses invalid, as expired ones would be;
// the client asks for fresh ones.

import crypto from 'node:crypto';

const algorithm = 'AWS4-HMAC-SHA256';

/** 20261217T010203Z for a time. */
function stamp(date) {
  return date.toISOString().replace(/[-:]/g, '').replace(/\.\d{3}/, '');
}

/** The time of a stamp, or NaN. */
function timeOf(text) {
  const match = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(text);
  if (!match) return NaN;
  const [, y, mo, d, h, mi, s] = match;
  return Date.UTC(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s));
}

export class Signer {
  constructor(lifetimeSeconds = 3600) {
    this.key = crypto.randomBytes(32);
    this.accessKey = `STANDIN${crypto.randomBytes(6).toString('hex').toUpperCase()}`;
    this.securityToken = crypto.randomBytes(24).toString('base64url');
    this.lifetimeSeconds = lifetimeSeconds;
  }

  mac(method, path, fields) {
    const text = [method, path, ...fields].join('\n');
    return crypto.createHmac('sha256', this.key).update(text).digest('hex');
  }

  /** The query of an address signed now, signature last. */
  query(method, path, now = new Date()) {
    const date = stamp(now);
    const params = new URLSearchParams({
      'X-Amz-Algorithm': algorithm,
      'X-Amz-Credential': `${this.accessKey}/${date.slice(0, 8)}/local/s3/aws4_request`,
      'X-Amz-Date': date,
      'X-Amz-Expires': String(this.lifetimeSeconds),
      'X-Amz-Security-Token': this.securityToken,
      'X-Amz-SignedHeaders': 'host',
    });
    params.set('X-Amz-Signature', this.mac(method, path, [...params.values()]));
    return params.toString();
  }

  /** An absolute address for one method on one path. */
  sign(origin, method, path) {
    return `${origin}${path}?${this.query(method, path)}`;
  }

  /** Whether a request's address carries a valid, unexpired signature. */
  verify(method, path, query) {
    const signed = new URLSearchParams();
    for (const name of ['X-Amz-Algorithm', 'X-Amz-Credential', 'X-Amz-Date', 'X-Amz-Expires', 'X-Amz-Security-Token', 'X-Amz-SignedHeaders']) {
      signed.set(name, String(query.get(name) ?? ''));
    }
    const expires = timeOf(signed.get('X-Amz-Date')) + Number(signed.get('X-Amz-Expires')) * 1000;
    if (!Number.isFinite(expires) || expires < Date.now()) return false;
    const given = String(query.get('X-Amz-Signature') ?? '');
    const expected = this.mac(method, path, [...signed.values()]);
    return given.length === expected.length && crypto.timingSafeEqual(Buffer.from(given), Buffer.from(expected));
  }
}
