// Starts a stand-in on a free port for one test and talks to it as the
// plug-in does: identity headers, JSON bodies, bearer tokens.

import crypto from 'node:crypto';
import { after } from 'node:test';
import WebSocket from 'ws';

import { StandIn, apiBase } from '../src/server.js';

export const identity = { 'x-application-id': 'Quillark', 'x-client-version': '1.4.0', 'x-client-os': 'linux' };

export async function startStandIn(options = {}) {
  const standIn = new StandIn({ port: 0, config: { partDelayMs: 5, stemSeconds: 2, ...options.config }, ...options, log: () => {} });
  await standIn.listen();
  after(() => standIn.close());
  return new Client(standIn);
}

/** A stand-in with a client signed in to it. */
export async function startSignedIn(options) {
  const client = await startStandIn(options);
  await client.signIn();
  return client;
}

export class Client {
  constructor(standIn) {
    this.standIn = standIn;
    this.origin = standIn.origin;
    this.token = '';
    this.refresh = '';
  }

  /** A REST call under the API's base path; answers {status, json, headers}. */
  async api(method, path, { body, token = this.token, refresh = this.refresh, headers = {} } = {}) {
    const all = { ...identity, Accept: 'application/json', ...headers };
    if (body !== undefined) all['Content-Type'] = 'application/json';
    if (token) all.Authorization = `Bearer ${token}`;
    if (refresh) all.Refresh = refresh;
    return this.fetch(method, `${apiBase}${path}`, { headers: all, body: body === undefined ? undefined : JSON.stringify(body) });
  }

  async fetch(method, pathOrUrl, { headers = {}, body } = {}) {
    const url = pathOrUrl.startsWith('http') ? pathOrUrl : `${this.origin}${pathOrUrl}`;
    const response = await fetch(url, { method, headers, body });
    const bytes = Buffer.from(await response.arrayBuffer());
    let json = null;
    try {
      json = JSON.parse(bytes.toString('utf8'));
    } catch {
      json = null;
    }
    return { status: response.status, json, bytes, text: bytes.toString('utf8'), headers: response.headers };
  }

  control(method, path, body) {
    return this.fetch(method, `/_control/${path}`, {
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  }

  /** Signs in through the device code, approved from the control address. */
  async signIn() {
    const verifier = crypto.randomBytes(32).toString('base64url');
    const challenge = crypto.createHash('sha256').update(verifier).digest('base64url');
    const code = await this.api('POST', '/users/device/code', { body: { clientId: 'quillark', version: '1.4.0', codeChallenge: challenge }, token: '' });
    await this.control('POST', 'approve', {});
    const answer = await this.api('POST', '/users/auth/device/token', {
      body: { deviceCode: code.json.deviceCode, clientId: 'quillark', codeVerifier: verifier },
      token: '',
    });
    this.token = answer.json.AccessToken;
    this.refresh = answer.json.RefreshToken;
    return answer;
  }

  /** Opens a session, uploads one small WAV and answers its upload record. */
  async uploadClip(bytes = Buffer.from('RIFF0000WAVEfmt fake audio body')) {
    const session = await this.api('POST', '/dialogs/session', { body: { name: 'quillark request' } });
    const slots = await this.api('POST', '/dialogs/dialog/media/presign-uploads', {
      body: { sessionUuid: session.json.uuid, files: [{ fileName: 'clip.wav', size: bytes.length, contentType: 'audio/wav' }] },
    });
    const slot = slots.json.uploads[0];
    const put = await this.fetch('PUT', slot.url, { headers: { 'Content-Type': 'audio/wav' }, body: bytes });
    return { sessionUuid: session.json.uuid, slot, put };
  }

  /** Submits a user request over one uploaded clip. */
  async generate(quillArk = {}, upload = null) {
    const { sessionUuid, slot } = upload ?? (await this.uploadClip());
    return this.api('POST', '/dialogs/dialog/user-request', {
      body: {
        applicationId: 'Quillark',
        sessionUuid,
        quillArk: { promptMode: 'instrument', bpm: 120, context: [{ uri: slot.uri, duration: 4, startTime: 0 }], contextDuration: 4, key: 'Am', ...quillArk },
      },
    });
  }
}

/**
 * Follows a run's WebSocket from attach to its end; answers the frames
 * received. `onFrame` hears each frame as it comes.
 */
export function followRun(answer, attach = {}, { onFrame = () => {} } = {}) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(answer.websocketUrl);
    const frames = [];
    ws.on('open', () => ws.send(JSON.stringify({
      action: 'attach', applicationId: 'Quillark', clientVersion: '1.4.0',
      sessionUuid: answer.session.uuid, requestUuid: answer.request.uuid, dialogUuid: answer.dialogUuid, ...attach,
    })));
    ws.on('message', (data) => {
      frames.push(JSON.parse(data.toString()));
      onFrame(frames.at(-1));
    });
    ws.on('close', (code) => resolve({ frames, code }));
    ws.on('error', reject);
  });
}
