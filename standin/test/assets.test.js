import { test } from 'node:test';
import assert from 'node:assert/strict';

import { startStandIn } from './helpers.js';

test('the release manifest names the linux build and release pages', async () => {
  const client = await startStandIn({ config: { latestVersion: '1.5.0' } });
  const { latest } = (await client.fetch('GET', '/quillark/latest.json')).json;
  assert.equal(latest.version, '1.5.0');
  assert.equal(typeof latest.platforms.linux, 'object');
  assert.equal((await client.fetch('GET', new URL(latest.changelogUrl).pathname)).status, 200);
  const download = await client.fetch('GET', '/prod/api/v1/dialogs/quillark-download/1.5.0/linux?source=plugin');
  assert.equal(download.status, 200);
});

test('the preset catalogue lists presets whose every file is served', async () => {
  const client = await startStandIn();
  const catalogue = (await client.fetch('GET', '/web/quillark/presets/presets.json')).json;
  assert.equal(catalogue.defaultPreset, catalogue.presets[0].id);
  const names = catalogue.presets.flatMap((p) => [...Object.values(p.files), ...p.audioReferences]);
  assert.ok(names.some((n) => n.endsWith('.mid')));
  for (const name of names) {
    const file = await client.fetch('GET', `/web/quillark/presets/${name}`);
    assert.equal(file.status, 200, name);
    assert.equal(file.bytes.toString('ascii', 0, 4), name.endsWith('.mid') ? 'MThd' : 'RIFF', name);
  }
  assert.equal((await client.fetch('GET', '/web/quillark/presets/nothing.wav')).status, 404);
});

test('the version check answers a served client and refuses an old one with client_too_old', async () => {
  const client = await startStandIn();
  await client.signIn();
  assert.equal((await client.api('GET', '/dialogs/app-version/check')).status, 200);
  await client.control('POST', 'config', { minimumVersion: '1.5.0' });
  const refused = await client.api('GET', '/dialogs/app-version/check');
  assert.equal(refused.status, 412);
  assert.equal(refused.json.errorCode, 'client_too_old');
  assert.equal(refused.json.minimumVersion, '1.5.0');
  assert.ok(refused.json.error);
});
