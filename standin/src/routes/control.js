// The control address (/_control/...): how tests and demos script the
// stand-in. It answers on loopback only, like everything here; its POSTs
// take JSON only, so a web page in the user's browser cannot send them
// without a preflight this server never grants.

import { HttpError, Router, readJson } from '../http.js';
import { defaultConfig, serviceName } from '../server.js';
import { completeCheckout } from './billing.js';
import { decide } from './account.js';

const masked = (value) => (value ? `${String(value).slice(0, 6)}…` : value);

export function router(standIn) {
  const { state, faults } = standIn;
  const r = new Router();
  const answer = (json) => ({ json });

  r.get('/_control/identity', async () => answer({
    service: serviceName,
    origin: standIn.origin,
    pagesOrigin: standIn.pagesOrigin,
    dataDir: standIn.state.dataDir || null,
  }));

  r.get('/_control/state', async () => answer({
    port: standIn.port,
    config: standIn.config,
    user: state.user,
    sessions: state.sessions.size,
    runs: [...state.runs.values()].map(({ requestUuid, dialogUuid, status, delivered, requestedCount, cost }) => ({ requestUuid, dialogUuid, status, delivered, requestedCount, cost })),
    likes: state.likes.size,
    exports: state.exports,
    uploads: [...state.uploads.values()].map(({ fileName, size, stored }) => ({ fileName, size, stored })),
    pendingDeviceCodes: [...state.deviceCodes.values()].filter((d) => d.status === 'pending').map((d) => d.userCode),
    faults: faults.list,
  }));

  r.post('/_control/config', async ({ req }) => {
    const changes = await readJson(req);
    for (const key of Object.keys(changes)) {
      if (!(key in defaultConfig)) throw new HttpError(400, `Unknown setting ${key}; the settings are ${Object.keys(defaultConfig).join(', ')}.`);
    }
    Object.assign(standIn.config, changes);
    return answer(standIn.config);
  });

  r.post('/_control/faults', async ({ req }) => {
    const body = await readJson(req);
    try {
      for (const spec of Array.isArray(body.faults) ? body.faults : [body]) faults.add(spec);
    } catch (error) {
      throw new HttpError(400, error.message);
    }
    return answer({ faults: faults.list });
  });

  // Held runs go on (and runs still to be held run on unheld).
  r.post('/_control/release', async () => answer({ released: standIn.streams.release() }));

  r.delete('/_control/faults', async () => {
    faults.clear();
    return answer({ faults: [] });
  });

  r.get('/_control/requests', async () => answer({
    requests: standIn.recorded.map((entry) => ({
      ...entry,
      headers: { ...entry.headers, authorization: masked(entry.headers.authorization), refresh: masked(entry.headers.refresh) },
    })),
  }));

  // The credentials issued or received since the start, for tests that
  // check none of them leaks into what the client writes.
  r.get('/_control/secrets', async () => answer({ secrets: [...new Set(standIn.state.issuedSecrets)] }));

  r.delete('/_control/requests', async () => {
    standIn.recorded = [];
    return answer({ requests: [] });
  });

  r.post('/_control/reset', async () => {
    standIn.streams.closeAll();
    faults.clear();
    state.reset();
    state.save();
    standIn.recorded = [];
    return answer({ reset: true });
  });

  r.post('/_control/approve', async ({ req }) => {
    const body = await readJson(req);
    let approved = 0;
    for (const [deviceCode, record] of state.deviceCodes) {
      if (!body.userCode || record.userCode === body.userCode) approved += decide(state, deviceCode, body.deny !== true) ? 1 : 0;
    }
    return answer({ approved });
  });

  r.post('/_control/user', async ({ req }) => {
    const body = await readJson(req);
    for (const key of ['tokenBalance', 'subscription', 'incomplete', 'languageId']) {
      if (key in body) state.user[key] = body[key];
    }
    state.save();
    return answer(state.user);
  });

  r.post('/_control/pay', async ({ req }) => {
    const body = await readJson(req);
    const open = [...state.checkouts.entries()].filter(([, c]) => c.status === 'open' && c.kind !== 'portal');
    const id = body.checkoutId ?? open.at(-1)?.[0];
    if (!id || !completeCheckout(standIn, id)) throw new HttpError(404, 'No open checkout to pay.');
    return answer(state.user);
  });

  r.post('/_control/expire-tokens', async () => {
    for (const record of state.tokens.values()) record.expiresAt = 0;
    return answer({ expired: state.tokens.size });
  });

  return r;
}
