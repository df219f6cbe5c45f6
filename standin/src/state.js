// The stand-in's state: the one local user, tokens, device codes, sessions,
// uploads, runs and their stems, liked rows, checkouts and the export log.
// It lives in memory and, with a data folder, in "state.json" there (written
// whole through a temporary file, so a crash never leaves half a file), with
// the uploaded bodies beside it in "uploads/".

import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';

const collections = ['tokens', 'deviceCodes', 'sessions', 'uploads', 'runs', 'stems', 'likes', 'checkouts'];

export function newId() {
  return crypto.randomUUID();
}

export function randomToken(bytes = 24) {
  return crypto.randomBytes(bytes).toString('base64url');
}

function freshUser(balance) {
  return {
    id: 'user-local-1',
    email: 'musician@example.org',
    username: 'local musician',
    profileThumbnailUrl: '',
    languageId: 'en',
    tokenBalance: balance,
    subscription: null,
    incomplete: null,
  };
}

export class State {
  /** dataDir: folder for the files, or empty to keep everything in memory. */
  constructor({ dataDir = '', balance = 200 } = {}) {
    this.dataDir = dataDir;
    this.startBalance = balance;
    this.uploadBodies = new Map();
    // Every credential handed out or received, in memory only, so an
    // end-to-end test can look for them where they must never appear.
    this.issuedSecrets = [];
    this.reset();
    if (dataDir) this.load();
  }

  reset() {
    this.user = freshUser(this.startBalance);
    for (const name of collections) this[name] = new Map();
    this.exports = [];
    this.uploadBodies.clear();
  }

  file() {
    return path.join(this.dataDir, 'state.json');
  }

  load() {
    let saved;
    try {
      saved = JSON.parse(fs.readFileSync(this.file(), 'utf8'));
    } catch (error) {
      if (error.code !== 'ENOENT') {
        // A damaged file is kept aside, never overwritten silently.
        const aside = `${this.file()}.unreadable-${Date.now()}`;
        fs.renameSync(this.file(), aside);
        console.error(`standin: ${this.file()} could not be read (${error.message}); kept as ${aside}`);
      }
      return;
    }
    if (saved.user) this.user = { ...this.user, ...saved.user };
    for (const name of collections) this[name] = new Map(Object.entries(saved[name] ?? {}));
    this.exports = Array.isArray(saved.exports) ? saved.exports : [];
    // Runs that were streaming when the stand-in stopped are finished now:
    // their stems are made on demand, so every planned stem exists.
    for (const run of this.runs.values()) {
      if (run.status === 'processing') {
        run.status = 'completed';
        run.delivered = run.groups.length;
      }
    }
  }

  /** Writes the state when a data folder was given. */
  save() {
    if (!this.dataDir) return;
    const data = { user: this.user, exports: this.exports };
    for (const name of collections) data[name] = Object.fromEntries(this[name]);
    fs.mkdirSync(this.dataDir, { recursive: true, mode: 0o700 });
    const temporary = `${this.file()}.${process.pid}.tmp`;
    fs.writeFileSync(temporary, JSON.stringify(data), { mode: 0o600 });
    fs.renameSync(temporary, this.file());
  }

  uploadFile(uploadId) {
    return path.join(this.dataDir, 'uploads', uploadId);
  }

  storeUpload(uploadId, body) {
    if (!this.dataDir) {
      this.uploadBodies.set(uploadId, body);
      return;
    }
    fs.mkdirSync(path.dirname(this.uploadFile(uploadId)), { recursive: true, mode: 0o700 });
    fs.writeFileSync(this.uploadFile(uploadId), body, { mode: 0o600 });
  }

  readUpload(uploadId) {
    if (!this.dataDir) return this.uploadBodies.get(uploadId) ?? null;
    try {
      return fs.readFileSync(this.uploadFile(uploadId));
    } catch {
      return null;
    }
  }
}
