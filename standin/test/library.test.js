import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { followRun, startStandIn } from './helpers.js';

async function withRun(options) {
  const client = await startStandIn(options);
  await client.signIn();
  const accepted = await client.generate({ variations: 2, instruments: ['Drums', 'Bells'], genre: 'Pop' });
  const { frames } = await followRun(accepted.json);
  return { client, groups: frames.at(-1).data.answer.quillArk.items, run: accepted.json };
}

test('likes: a like makes a library row once; the library pages it; unliking removes it', async () => {
  const { client, groups } = await withRun();
  const item = groups[0][1];
  const like = await client.api('POST', '/dialogs/library/item', { body: { itemUuid: item.uuid, itemType: 'quillark_item' } });
  assert.equal(like.status, 201);
  const again = await client.api('POST', '/dialogs/library/item', { body: { itemUuid: item.uuid, itemType: 'quillark_item' } });
  assert.equal(again.status, 409);
  assert.equal(again.json.uuid, like.json.uuid);
  assert.equal((await client.api('POST', '/dialogs/library/item', { body: { itemUuid: 'nope', itemType: 'quillark_item' } })).status, 404);

  const page = (await client.api('GET', '/dialogs/library?page=1&limit=20')).json;
  assert.deepEqual(page.pagination, { page: 1, limit: 20, count: 1 });
  const row = page.list[0];
  assert.equal(row.uuid, like.json.uuid);
  assert.equal(row.referenceUuid, item.uuid);
  assert.equal(row.audioUri, item.uri);
  assert.deepEqual(row.metadata.instruments, ['Bells']);
  assert.deepEqual(row.metadata.genre, ['Pop']);
  assert.equal((await client.api('GET', '/dialogs/library?page=1&limit=20&keyword=drums')).json.list.length, 0);

  assert.equal((await client.api('DELETE', `/dialogs/library/item/${like.json.uuid}`)).status, 200);
  assert.equal((await client.api('DELETE', `/dialogs/library/item/${like.json.uuid}`)).status, 404);
  assert.equal((await client.api('GET', '/dialogs/library?page=1&limit=20')).json.list.length, 0);
});

test('history lists runs with one group per variation; a keyword searches the stems', async () => {
  const { client, groups, run } = await withRun();
  await client.api('POST', '/dialogs/library/item', { body: { itemUuid: groups[1][0].uuid, itemType: 'quillark_item' } });
  const history = (await client.api('GET', '/dialogs/user/quillark/history?page=1&limit=20')).json;
  assert.equal(history.pagination.count, 1);
  const entry = history.list[0];
  assert.equal(entry.uuid, run.request.uuid);
  assert.equal(entry.requestedCount, 4);
  assert.equal(entry.actualCount, 4);
  assert.equal(entry.promptMode, 'instrument');
  assert.equal(entry.items.length, 2);
  assert.deepEqual(entry.items[1].map((r) => r.favorite), [true, false]);

  const search = (await client.api('GET', '/dialogs/user/quillark/history?page=1&limit=20&keyword=bells')).json;
  assert.deepEqual(search.list.map((r) => r.instrumentName), ['Bells', 'Bells']);
  const second = (await client.api('GET', '/dialogs/user/quillark/history?page=2&limit=1&keyword=bells')).json;
  assert.deepEqual(second.pagination, { page: 2, limit: 1, count: 2 });
});

test('with a data folder, a restart keeps the library, the history and the balance', async () => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-'));
  const { client, groups } = await withRun({ dataDir });
  await client.api('POST', '/dialogs/library/item', { body: { itemUuid: groups[0][0].uuid, itemType: 'quillark_item' } });
  await client.standIn.close();

  const restarted = await startStandIn({ dataDir });
  await restarted.signIn();
  assert.equal((await restarted.api('GET', '/dialogs/library?page=1&limit=20')).json.list.length, 1);
  assert.equal((await restarted.api('GET', '/dialogs/user/quillark/history?page=1&limit=20')).json.list[0].items.length, 2);
  assert.equal((await restarted.api('GET', '/users/token/balance/available')).json.tokenBalance, 188);
  fs.rmSync(dataDir, { recursive: true, force: true });
});

test('a made-up history of many stems comes whole on the first page, and its addresses resolve to nothing', async () => {
  const { client, run } = await withRun({ config: { historyRows: 10 } });
  const history = (await client.api('GET', '/dialogs/user/quillark/history?page=1&limit=2')).json;
  assert.equal(history.list.length, 4);
  assert.deepEqual(history.pagination, { page: 1, limit: 4, count: 4 });
  assert.equal(history.list[0].uuid, run.request.uuid, 'the real run comes first, as the newest');
  const madeUp = history.list.slice(1);
  assert.deepEqual(madeUp.map((entry) => entry.items[0].length), [4, 4, 2]);
  const stems = madeUp.flatMap((entry) => entry.items[0]);
  assert.equal(new Set(stems.map((stem) => stem.uri)).size, 10);
  assert.deepEqual((await client.api('GET', '/dialogs/user/quillark/history?page=1&limit=20')).json.list, history.list);
  assert.equal((await client.api('GET', '/dialogs/user/quillark/history?page=2&limit=2')).json.list.length, 0);

  for (const isWaveform of [false, true]) {
    const answer = await client.api('POST', '/dialogs/dialog/stems/presigned-url', { body: { uri: stems[9].uri, isWaveform } });
    assert.equal(answer.status, 404);
  }

  // Told at run time, the count changes the next answer.
  await client.control('POST', 'config', { historyRows: 0 });
  assert.equal((await client.api('GET', '/dialogs/user/quillark/history?page=1&limit=20')).json.list.length, 1);
});
