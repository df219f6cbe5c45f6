// The stand-in service: one HTTP server on 127.0.0.1 that plays the REST API
// (under its base path), the pre-signed storage, the asset host, the
// browser pages of sign-in and payment, the generation WebSocket and the
// control address through which tests script faults.

import http from 'node:http';
import https from 'node:https';
import { WebSocketServer } from 'ws';

import { HttpError, Router, send, sendHtml, sendJson } from './http.js';
import { Faults } from './faults.js';
import { State } from './state.js';
import { authenticate, checkIdentity } from './session.js';
import { Signer } from './signing.js';
import { Streams } from './stream.js';
import { certificate } from './tls.js';
import * as account from './routes/account.js';
import * as billing from './routes/billing.js';
import * as generation from './routes/generation.js';
import * as storage from './routes/storage.js';
import * as library from './routes/library.js';
import * as assets from './routes/assets.js';
import * as control from './routes/control.js';

export const apiBase = '/prod/api/v1';

/** What the stand-in calls itself at /_control/identity, where a script that
    finds something on its port asks whether it is this stand-in. */
export const serviceName = 'quillark-standin';

export const defaultConfig = {
  keyVariant: 0,
  envelope: false,
  tokenLifetimeSeconds: 3600,
  minimumVersion: '',
  latestVersion: '1.4.0',
  confirmSignIn: false,
  partDelayMs: 700,
  stemFormat: 'wav',
  stemSeconds: 8,
  deviceCodeSeconds: 600,
  historyRows: 0,
};

const loopbackHosts = ['127.0.0.1', 'localhost', '[::1]'];

/** Marks an API handler that needs no session. */
export function anonymous(handler) {
  handler.anonymous = true;
  return handler;
}

/** Marks a page under the API's path that the user's browser opens: it
    carries the client identity in its query, not in headers. */
export function browserPage(handler) {
  handler.browserPage = true;
  return handler;
}

export class StandIn {
  /** pagesPort: the https side's port (0 picks a free one); by default the
      port after the API's, or a free one when the API's is picked. */
  constructor({ port = 47800, pagesPort, dataDir = '', balance = 200, log = () => {}, config = {} } = {}) {
    this.requestedPort = port;
    this.requestedPagesPort = pagesPort ?? (port === 0 ? 0 : port + 1);
    this.config = { ...defaultConfig, ...config };
    this.state = new State({ dataDir, balance });
    this.faults = new Faults();
    this.signer = new Signer();
    this.log = log;
    this.recorded = [];
    this.api = new Router();
    this.site = new Router();
    this.streams = new Streams(this);
    for (const part of [account, billing, generation, storage, library, assets]) part.register(this);
    this.controlRouter = control.router(this);
    this.server = http.createServer((req, res) => this.handle(req, res));
    // The browser pages, over https: the same routes, another port.
    this.pagesCertificate = certificate(dataDir);
    this.pagesServer = https.createServer(this.pagesCertificate, (req, res) => this.handle(req, res));
    // Idle connections stay open longer than clients keep them, so a client
    // never reuses one the server is just closing.
    this.server.keepAliveTimeout = 65000;
    this.pagesServer.keepAliveTimeout = 65000;
    this.sockets = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 });
    this.server.on('upgrade', (req, socket, head) => this.upgrade(req, socket, head));
  }

  /** Starts listening on 127.0.0.1 (http, and https for the pages); resolves with the API's port. */
  async listen() {
    const start = (server, port) => new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, '127.0.0.1', () => resolve(server.address().port));
    });
    this.port = await start(this.server, this.requestedPort);
    this.origin = `http://127.0.0.1:${this.port}`;
    this.pagesPort = await start(this.pagesServer, this.requestedPagesPort);
    this.pagesOrigin = `https://127.0.0.1:${this.pagesPort}`;
    return this.port;
  }

  async close() {
    this.streams.closeAll();
    this.faults.clear();
    for (const client of this.sockets.clients) client.terminate();
    for (const server of [this.server, this.pagesServer]) {
      server.closeAllConnections();
      if (server.listening) await new Promise((resolve) => server.close(resolve));
    }
    this.state.save();
  }

  /** Refuses anything not addressed to this computer by name (DNS rebinding). */
  hostIsLoopback(req) {
    const host = String(req.headers.host ?? '').replace(/:\d+$/, '').toLowerCase();
    return loopbackHosts.includes(host) && ['127.0.0.1', '::1', '::ffff:127.0.0.1'].includes(req.socket.remoteAddress);
  }

  record(req, url) {
    this.recorded.push({
      method: req.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: { ...req.headers },
      at: Date.now(),
    });
    if (this.recorded.length > 2000) this.recorded.splice(0, this.recorded.length - 2000);
  }

  async handle(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    try {
      if (!this.hostIsLoopback(req)) throw new HttpError(421, 'This service answers on 127.0.0.1 only.');
      if (url.pathname.startsWith('/_control/')) {
        await this.dispatch(this.controlRouter, req, res, url, url.pathname, false);
        return;
      }
      this.record(req, url);
      const isApi = url.pathname.startsWith(`${apiBase}/`);
      const path = isApi ? url.pathname.slice(apiBase.length) : url.pathname;
      this.log(`${req.method} ${url.pathname}`);
      const fault = this.faults.take(req.method, [path, url.pathname]);
      if (fault && (await this.faults.apply(fault, res))) return;
      await this.dispatch(isApi ? this.api : this.site, req, res, url, path, isApi);
    } catch (error) {
      this.fail(res, error);
    }
  }

  async dispatch(router, req, res, url, path, isApi) {
    const found = router.match(req.method, path);
    if (!found) throw new HttpError(404, `Nothing is served at ${url.pathname}.`);
    if (found.wrongMethod) throw new HttpError(405, `${req.method} is not served at ${url.pathname}.`);

    const call = { req, res, url, params: found.params, query: url.searchParams, standIn: this, headers: {} };
    if (isApi && !found.handler.browserPage) {
      checkIdentity(req, this.config);
      if (!found.handler.anonymous) call.headers = authenticate(req, this.state, this.config);
    }
    const answer = await found.handler(call);
    if (answer === undefined) return; // the handler answered itself
    const status = answer.status ?? 200;
    const headers = { ...call.headers, ...answer.headers };
    if (answer.html !== undefined) sendHtml(res, status, answer.html);
    else if (answer.data !== undefined) send(res, status, answer.data, answer.type, headers);
    else sendJson(res, status, answer.json ?? {}, headers);
  }

  fail(res, error) {
    if (error instanceof HttpError) {
      sendJson(res, error.status, { error: error.message, ...error.extra });
      return;
    }
    console.error('standin: internal error', error);
    sendJson(res, 500, { error: 'The stand-in failed on this request.' });
  }

  upgrade(req, socket, head) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const run = this.hostIsLoopback(req) ? this.streams.runForAddress(url) : null;
    if (!run) {
      socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    this.sockets.handleUpgrade(req, socket, head, (ws) => this.streams.attach(ws, run));
  }
}
