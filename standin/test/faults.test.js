import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';

import { followRun, startSignedIn, startStandIn } from './helpers.js';

test('status faults answer the scripted status for as many requests as asked', async () => {
  const client = await startSignedIn();
  const cases = [
    [500, (json) => assert.ok(json.error)],
    [401, (json) => assert.ok(json.error)],
    [402, (json) => assert.ok(json.error)],
    [412, (json) => assert.equal(json.errorCode, 'client_too_old')],
  ];
  for (const [status, check] of cases) {
    await client.control('POST', 'faults', { method: 'GET', path: '/users/user', action: 'status', status });
    const answer = await client.api('GET', '/users/user');
    assert.equal(answer.status, status);
    check(answer.json);
    assert.equal((await client.api('GET', '/users/user')).status, 200, 'used once');
  }
  await client.control('POST', 'faults', { path: '/users/token/*', action: 'status', status: 503, times: 2, body: { message: 'busy' } });
  assert.deepEqual((await client.api('GET', '/users/token/balance/available')).json, { message: 'busy' });
  assert.equal((await client.api('GET', '/users/token/prices')).status, 503);
  assert.equal((await client.api('GET', '/users/token/prices')).status, 200);
});

test('drop closes the connection without an answer; delay answers late', async () => {
  const client = await startSignedIn();
  await client.control('POST', 'faults', { path: '/users/user', action: 'drop' });
  await assert.rejects(client.api('GET', '/users/user'));

  await client.control('POST', 'faults', { path: '/users/user', action: 'delay', ms: 150 });
  const started = Date.now();
  assert.equal((await client.api('GET', '/users/user')).status, 200);
  assert.ok(Date.now() - started >= 150);
});

test('a stalled request waits until the faults are cleared, which drops it', async () => {
  const client = await startSignedIn();
  await client.control('POST', 'faults', { path: '/users/user', action: 'stall' });
  const pending = client.api('GET', '/users/user');
  while (client.standIn.faults.stalled.size === 0) await new Promise((resolve) => setImmediate(resolve));
  await client.control('DELETE', 'faults');
  await assert.rejects(pending);
});

test('a refused generation: the stream sends the refusal, the read-back says so and the tokens come back', async () => {
  const client = await startSignedIn();
  await client.control('POST', 'faults', { target: 'stream', action: 'refuse' });
  const accepted = await client.generate({ instruments: ['Drums'] });
  assert.equal(accepted.status, 200);
  const { frames } = await followRun(accepted.json);
  assert.equal(frames.at(-1).data.answer.status, 'rejected');
  assert.ok(frames.at(-1).data.answer.errorMessage);
  const readBack = await client.api('GET', `/dialogs/dialog/uuid/${accepted.json.request.uuid}`);
  assert.equal(readBack.json.dialog.answer.status, 'rejected');
  assert.equal((await client.api('GET', '/users/token/balance/available')).json.tokenBalance, 200);
});

test('stream faults: an error frame, and a run whose every stem failed', async () => {
  const client = await startSignedIn();
  await client.control('POST', 'faults', { target: 'stream', action: 'error' });
  const failed = await followRun((await client.generate()).json);
  assert.equal(failed.frames.at(-1).status, 'error');

  await client.control('POST', 'faults', { target: 'stream', action: 'empty' });
  const empty = await followRun((await client.generate()).json);
  const items = empty.frames.at(-1).data.answer.quillArk.items.flat();
  assert.ok(items.length > 0 && items.every((i) => i.status === 'failed' && i.uri === ''));
});

test('a dropped stream can be dialled again and finishes the run', async () => {
  const client = await startSignedIn();
  await client.control('POST', 'faults', { target: 'stream', action: 'drop' });
  client.standIn.config.partDelayMs = 30;
  const accepted = (await client.generate({ variations: 2, instruments: ['Bass'] })).json;
  const first = await followRun(accepted);
  assert.equal(first.code, 1006, 'the socket was cut');
  const second = await followRun(accepted);
  assert.equal(second.frames.at(-1).status, 'completed');
});

test('a held run stops after its parts until released, then finishes', async () => {
  const client = await startSignedIn();
  assert.equal((await client.control('POST', 'faults', { target: 'stream', action: 'hold' })).status, 400, 'no parts');
  assert.equal((await client.control('POST', 'faults', { target: 'stream', action: 'hold', parts: -1 })).status, 400);
  await client.control('POST', 'faults', { target: 'stream', action: 'hold', parts: 1 });
  const held = (await client.generate({ variations: 3, instruments: ['Bass'] })).json;
  const runOf = async (answer) =>
    (await client.control('GET', 'state')).json.runs.find((run) => run.requestUuid === answer.request.uuid);
  while ((await runOf(held)).delivered < 1) await new Promise((resolve) => setTimeout(resolve, 5));

  // A run that is not held meanwhile goes through all its parts; the held
  // one has not moved, and a socket attaching to it gets its one part.
  const free = await followRun((await client.generate({ variations: 3, instruments: ['Bass'] })).json);
  assert.equal(free.frames.at(-1).status, 'completed');
  const meanwhile = await runOf(held);
  assert.equal(meanwhile.status, 'processing');
  assert.equal(meanwhile.delivered, 1);
  let attached;
  const firstFrame = new Promise((resolve) => (attached = resolve));
  const following = followRun(held, {}, { onFrame: attached });
  await firstFrame;

  assert.deepEqual((await client.control('POST', 'release')).json, { released: 1 });
  const { frames, code } = await following;
  assert.equal(code, 1000);
  assert.equal(frames.at(-1).status, 'completed');
  assert.equal(frames.at(-1).data.answer.quillArk.items.length, 3);
  assert.deepEqual(
    frames.filter((frame) => frame.status === 'processing').map((frame) => frame.data.answer.quillArk.items.length),
    [1, 2, 3],
  );
  assert.deepEqual((await client.control('POST', 'release')).json, { released: 0 });
});

test('the control address refuses unknown settings and faults; requests are recorded with tokens masked', async () => {
  const client = await startSignedIn();
  assert.equal((await client.control('POST', 'config', { nothing: 1 })).status, 400);
  assert.equal((await client.control('POST', 'faults', { action: 'explode' })).status, 400);
  assert.equal((await client.control('POST', 'faults', { action: 'status' })).status, 400);
  await client.api('GET', '/users/user');
  const recorded = (await client.control('GET', 'requests')).json.requests.at(-1);
  assert.equal(recorded.path, '/prod/api/v1/users/user');
  assert.equal(recorded.headers['x-client-os'], 'linux');
  assert.ok(!recorded.headers.authorization.includes(client.token));
});

test('requests naming another host are refused (no DNS rebinding)', async () => {
  const client = await startStandIn();
  const status = await new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port: client.standIn.port, path: '/_control/state', headers: { Host: 'attacker.example' } }, (res) => {
      res.resume();
      resolve(res.statusCode);
    }).on('error', reject);
  });
  assert.equal(status, 421);
});
