import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import http from 'node:http';

import { identify } from '../src/identify.js';
import { startStandIn } from './helpers.js';

/** A plain HTTP server on a free port answering every request with `status` and `body`. */
async function otherServer(status, body) {
  const server = http.createServer((req, res) => res.writeHead(status, { 'Content-Type': 'application/json' }).end(body));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

test('the stand-in says who it is, and only the stand-in counts as itself', async (t) => {
  const client = await startStandIn();
  const identity = (await client.control('GET', 'identity')).json;
  assert.equal(identity.service, 'quillark-standin');
  assert.equal(identity.origin, client.origin);

  const others = [
    await otherServer(200, '{"service":"something-else"}'),
    await otherServer(404, 'not here'),
    await otherServer(200, 'not json'),
  ];
  t.after(() => others.forEach((server) => server.close()));
  // A port that was free a moment ago: nothing answers there.
  const closed = await otherServer(200, '{}');
  const closedOrigin = `http://127.0.0.1:${closed.address().port}`;
  await new Promise((resolve) => closed.close(resolve));

  assert.equal((await identify(client.origin)).ours, true);
  for (const server of others) {
    const answer = await identify(`http://127.0.0.1:${server.address().port}`);
    assert.equal(answer.ours, false, answer.detail);
  }
  const nobody = await identify(closedOrigin);
  assert.equal(nobody.ours, false);
  assert.match(nobody.detail, /no answer/);
});

test('the identify program exits 0 for the stand-in and 1 for anything else', async () => {
  const client = await startStandIn();
  const other = await otherServer(200, '{}');
  // Run asynchronously: the stand-in answering it lives in this process.
  const run = (origin) => new Promise((resolve) => {
    execFile(process.execPath, ['src/identify.js', origin], (error, stdout, stderr) => resolve({ status: error ? error.code : 0, stdout, stderr }));
  });
  const ours = await run(client.origin);
  const theirs = await run(`http://127.0.0.1:${other.address().port}`);
  other.close();
  assert.equal(ours.status, 0, ours.stdout + ours.stderr);
  assert.equal(theirs.status, 1, theirs.stdout + theirs.stderr);
  assert.match(theirs.stdout, /not as the stand-in service/);
});
