#!/usr/bin/env node
// Asks whatever answers at an address whether it is this stand-in service,
// for a script that finds its port taken. Exits 0 when it is; otherwise
// exits 1 and says what answered instead.
//   node src/identify.js http://127.0.0.1:47800

import { pathToFileURL } from 'node:url';
import { serviceName } from './server.js';

/** Answers {ours, detail}: whether the service at `origin` says it is this
    stand-in, and what it said (or why it said nothing). */
export async function identify(origin, { timeoutMs = 3000 } = {}) {
  let response;
  try {
    response = await fetch(`${origin}/_control/identity`, { signal: AbortSignal.timeout(timeoutMs) });
  } catch (error) {
    return { ours: false, detail: `no answer from ${origin} (${error.cause?.code ?? error.name})` };
  }
  const text = await response.text().catch(() => '');
  let identity = null;
  try {
    identity = JSON.parse(text);
  } catch {
    identity = null;
  }
  if (response.status === 200 && identity?.service === serviceName) {
    return { ours: true, detail: `the stand-in service at ${identity.origin}${identity.dataDir ? `, keeping state in ${identity.dataDir}` : ''}` };
  }
  return { ours: false, detail: `${origin} answered ${response.status} ${JSON.stringify(text.slice(0, 80))}, not as the stand-in service` };
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const origin = process.argv[2];
  if (!origin) {
    console.error('usage: identify.js ORIGIN');
    process.exit(2);
  }
  const { ours, detail } = await identify(origin);
  console.log(detail);
  process.exit(ours ? 0 : 1);
}
