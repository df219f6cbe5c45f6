import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';

import { followRun, startSignedIn } from './helpers.js';

test('upload slots take exactly the promised body, signed', async () => {
  const client = await startSignedIn();
  const { slot, put, sessionUuid } = await client.uploadClip(Buffer.alloc(100, 1));
  assert.equal(put.status, 200);
  assert.match(slot.uri, /^storage:\/\/uploads\//);
  assert.ok(slot.uploadId && slot.key);
  assert.deepEqual([...(client.standIn.state.readUpload(slot.uploadId) ?? [])].slice(0, 2), [1, 1]);

  const slots = await client.api('POST', '/dialogs/dialog/media/presign-uploads', {
    body: { sessionUuid, files: [{ fileName: 'b.wav', size: 10, contentType: 'audio/wav' }] },
  });
  const url = slots.json.uploads[0].url;
  assert.equal((await client.fetch('PUT', url, { headers: { 'Content-Type': 'audio/wav' }, body: Buffer.alloc(11) })).status, 400);
  assert.equal((await client.fetch('PUT', url, { headers: { 'Content-Type': 'audio/flac' }, body: Buffer.alloc(10) })).status, 400);
  // Signed as S3-compatible storage signs: the secret parameters a client's
  // log must mask, and each of them checked.
  const query = new URL(url).searchParams;
  for (const name of ['X-Amz-Signature', 'X-Amz-Credential', 'X-Amz-Security-Token']) assert.ok(query.get(name), `${name} in ${url}`);
  assert.doesNotMatch(url, /[?&]signature=/);
  const altered = (name, value) => {
    const changed = new URL(url);
    changed.searchParams.set(name, value);
    return changed.toString();
  };
  for (const [name, value] of [['X-Amz-Signature', 'deadbeef'], ['X-Amz-Security-Token', 'other'], ['X-Amz-Date', '20000101T000000Z'], ['X-Amz-Expires', '999999999']]) {
    assert.equal((await client.fetch('PUT', altered(name, value), { headers: { 'Content-Type': 'audio/wav' }, body: Buffer.alloc(10) })).status, 403, name);
  }

  const refusals = [
    [{ sessionUuid: 'no-such-session', files: [{ fileName: 'a.wav', size: 1, contentType: 'audio/wav' }] }, 404],
    [{ sessionUuid, files: [{ fileName: '../a.wav', size: 1, contentType: 'audio/wav' }] }, 400],
    [{ sessionUuid, files: [{ fileName: 'a.wav', size: 524288001, contentType: 'audio/wav' }] }, 413],
    [{ sessionUuid, files: [{ fileName: 'a.exe', size: 1, contentType: 'application/x-executable' }] }, 400],
    [{ sessionUuid, files: [] }, 400],
  ];
  for (const [body, status] of refusals) {
    assert.equal((await client.api('POST', '/dialogs/dialog/media/presign-uploads', { body })).status, status, JSON.stringify(body));
  }
});

test('a run from the user request over the WebSocket: attach, parts, completion, stems and read-back', async () => {
  const client = await startSignedIn();
  const accepted = await client.generate({ variations: 2, instruments: ['Drums', 'Synth Bass'] });
  assert.equal(accepted.status, 200);
  const { session, request, dialogUuid, websocketUrl } = accepted.json;
  assert.ok(session.uuid && request.uuid && dialogUuid);
  assert.match(websocketUrl, /^ws:\/\/127\.0\.0\.1:\d+\/ws\/dialogs\//);

  const { frames, code } = await followRun(accepted.json);
  assert.equal(code, 1000);
  const parts = frames.filter((f) => f.status === 'processing');
  assert.ok(parts.length >= 1);
  assert.equal(parts.at(-1).data.answer.quillArk.items.length, 2);
  assert.ok(frames.every((f) => f.data.uuid === request.uuid));
  const last = frames.at(-1);
  assert.equal(last.status, 'completed');
  assert.equal(last.data.answer.dataType, 'quillArk');
  const groups = last.data.answer.quillArk.items;
  assert.equal(last.data.answer.quillArk.requestedCount, 4);
  assert.deepEqual(groups.map((g) => g.map((i) => i.instrumentName)), [['Drums', 'Synth Bass'], ['Drums', 'Synth Bass']]);
  assert.deepEqual(groups[1].map((i) => [i.variationIndex, i.instrumentIndex]), [[1, 0], [1, 1]]);
  // A streamed stem names no waveform address: the client resolves one by the stem's uri.
  assert.ok(groups.flat().every((item) => !('waveformUri' in item)));

  // The run cost tokens: 2 variations x 2 stems x 3 tokens.
  assert.equal((await client.api('GET', '/users/token/balance/available')).json.tokenBalance, 188);

  const stem = groups[0][1];
  const presigned = await client.api('POST', '/dialogs/dialog/stems/presigned-url', { body: { uri: stem.uri } });
  const wav = await client.fetch('GET', presigned.json.url);
  assert.equal(wav.status, 200);
  assert.equal(wav.bytes.toString('ascii', 0, 4), 'RIFF');
  const seconds = wav.bytes.readUInt32LE(40) / wav.bytes.readUInt32LE(28);
  assert.ok(Math.abs(seconds - stem.duration) < 0.01, `${seconds} s against ${stem.duration} s`);
  assert.ok(wav.bytes.subarray(44).some((b) => b !== 0), 'the stem is not silent');
  assert.equal(wav.headers.get('access-control-allow-origin'), '*', 'the page may fetch it');

  const waveformAddress = await client.api('POST', '/dialogs/dialog/stems/presigned-url', { body: { uri: stem.uri, isWaveform: true } });
  const waveform = await client.fetch('GET', waveformAddress.json.url);
  assert.equal(waveform.json.peaks.length, 200);
  assert.ok(Math.max(...waveform.json.peaks) > 0.1);

  const readBack = await client.api('GET', `/dialogs/dialog/uuid/${request.uuid}`);
  assert.equal(readBack.json.dialog.answer.status, 'completed');
  assert.equal(readBack.json.dialog.answer.quillArk.items.length, 2);
  assert.equal((await client.api('GET', `/dialogs/dialog/uuid/${dialogUuid}`)).status, 200);
  assert.equal((await client.api('GET', '/dialogs/dialog/uuid/unknown')).status, 404);
  assert.equal((await client.api('POST', '/dialogs/dialog/stems/presigned-url', { body: { uri: 'storage://stems/x.wav' } })).status, 404);
});

test('a socket that attaches late gets every part already delivered', async () => {
  const client = await startSignedIn({ config: { partDelayMs: 1 } });
  const accepted = await client.generate({ variations: 3, instruments: ['Bass'] });
  while ((await client.api('GET', `/dialogs/dialog/uuid/${accepted.json.request.uuid}`)).json.dialog.answer.status !== 'completed');
  const { frames } = await followRun(accepted.json);
  assert.equal(frames[0].data.answer.quillArk.items.length, 3);
  assert.equal(frames.at(-1).status, 'completed');
});

test('a wrong attach frame or ticket is refused', async () => {
  const client = await startSignedIn();
  const accepted = await client.generate();
  const { frames, code } = await followRun(accepted.json, { requestUuid: 'someone-else', dialogUuid: 'x' });
  assert.equal(code, 1008);
  assert.equal(frames[0].status, 'error');
  await assert.rejects(followRun({ ...accepted.json, websocketUrl: accepted.json.websocketUrl.replace(/ticket=.*/, 'ticket=wrong') }));
});

test('the user request is refused for missing uploads, unknown sessions and a short balance', async () => {
  const client = await startSignedIn();
  const upload = await client.uploadClip();
  const body = (quillArk, extra = {}) => ({ body: { applicationId: 'Quillark', sessionUuid: upload.sessionUuid, quillArk, ...extra } });
  const q = { promptMode: 'instrument', bpm: 100, context: [{ uri: upload.slot.uri, duration: 2, startTime: 0 }], contextDuration: 2 };

  assert.equal((await client.api('POST', '/dialogs/dialog/user-request', body({ ...q, context: [{ uri: 'storage://uploads/00000000-0000-0000-0000-000000000000', duration: 1, startTime: 0 }] }))).status, 400);
  assert.equal((await client.api('POST', '/dialogs/dialog/user-request', body(q, { sessionUuid: 'nope' }))).status, 404);
  assert.equal((await client.api('POST', '/dialogs/dialog/user-request', body({ ...q, bpm: '100' }))).status, 400);
  assert.equal((await client.api('POST', '/dialogs/dialog/user-request', body({ ...q, variations: 9 }))).status, 400);

  await client.control('POST', 'user', { tokenBalance: 2 });
  const refused = await client.api('POST', '/dialogs/dialog/user-request', body(q));
  assert.equal(refused.status, 402);
  assert.equal((await client.api('GET', '/users/token/balance/available')).json.tokenBalance, 2);
});

test('the token estimate prices a run as the run is charged', async () => {
  const client = await startSignedIn();
  const estimate = await client.api('POST', '/dialogs/dialog/quillark/preview/tokens-used', { body: { variations: 2, contextDuration: 20, stemsCount: 3 } });
  assert.deepEqual(estimate.json, { canProceed: true, minBalanceRequestAmount: 24 });
  await client.control('POST', 'user', { tokenBalance: 10 });
  const short = await client.api('POST', '/dialogs/dialog/quillark/preview/tokens-used', { body: { variations: 2, contextDuration: 20, stemsCount: 3 } });
  assert.equal(short.json.canProceed, false);
  assert.equal((await client.api('POST', '/dialogs/dialog/quillark/preview/tokens-used', { body: { variations: 'two' } })).status, 400);
});

test('exports of generated items are logged; unknown items are refused', async () => {
  const client = await startSignedIn();
  const accepted = await client.generate({ instruments: ['Drums'] });
  const { frames } = await followRun(accepted.json);
  const item = frames.at(-1).data.answer.quillArk.items[0][0];
  assert.equal((await client.api('POST', '/dialogs/app-version/export', { body: { itemId: item.uuid, source: 'drag' } })).status, 201);
  assert.equal((await client.api('POST', '/dialogs/app-version/export', { body: { itemId: 'nope', source: 'drag' } })).status, 404);
  assert.deepEqual(client.standIn.state.exports.map((e) => [e.itemId, e.source]), [[item.uuid, 'drag']]);
});

test('MP3 stems, when asked for, are real MP3', { skip: spawnSync('lame', ['--version']).error ? 'lame is not installed' : false }, async () => {
  const client = await startSignedIn({ config: { stemFormat: 'mp3' } });
  const accepted = await client.generate({ instruments: ['Pad Synth'] });
  const { frames } = await followRun(accepted.json);
  const item = frames.at(-1).data.answer.quillArk.items[0][0];
  assert.match(item.uri, /\.mp3$/);
  const url = (await client.api('POST', '/dialogs/dialog/stems/presigned-url', { body: { uri: item.uri } })).json.url;
  const mp3 = await client.fetch('GET', url);
  assert.equal(mp3.headers.get('content-type'), 'audio/mpeg');
  assert.ok(mp3.bytes.toString('ascii', 0, 3) === 'ID3' || (mp3.bytes[0] === 0xff && (mp3.bytes[1] & 0xe0) === 0xe0));
});
