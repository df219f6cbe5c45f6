// The certificate of the stand-in's https side, where the browser pages
// live (the client opens only https pages in the browser). It is made once
// with openssl for 127.0.0.1 and localhost, self-signed: the browser asks the
// user to accept it the first time. Kept in the data folder when there is
// one, so that acceptance lasts.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

let ephemeral = null;

export function certificate(dataDir) {
  // Without a data folder one certificate serves the whole process.
  if (!dataDir && ephemeral) return ephemeral;
  const folder = dataDir || fs.mkdtempSync(path.join(os.tmpdir(), 'quillark-standin-tls-'));
  const key = path.join(folder, 'pages-key.pem');
  const cert = path.join(folder, 'pages-cert.pem');
  if (!fs.existsSync(key) || !fs.existsSync(cert)) {
    fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
    execFileSync('openssl', [
      'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
      '-keyout', key, '-out', cert, '-days', '825',
      '-subj', '/CN=Quillark local stand-in',
      '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost',
    ], { stdio: 'ignore' });
    fs.chmodSync(key, 0o600);
  }
  const pair = { key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
  if (!dataDir) {
    fs.rmSync(folder, { recursive: true, force: true });
    ephemeral = pair;
  }
  return pair;
}
