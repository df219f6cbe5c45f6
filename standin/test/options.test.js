import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { parseArguments } from '../src/options.js';

test('command-line options', () => {
  const cases = [
    [[], { port: 47800, dataDir: '', balance: 200, config: {} }],
    [['--port', '0', '--data=/tmp/x', '--balance', '5'], { port: 0, dataDir: '/tmp/x', balance: 5, config: {} }],
    [['--confirm-sign-in'], { config: { confirmSignIn: 0 } }],
    [['--pages-port', '9443'], { port: 47800, pagesPort: 9443 }],
    [['--confirm-sign-in=3', '--stem-format', 'mp3'], { config: { confirmSignIn: 3, stemFormat: 'mp3' } }],
    [['--history-rows', '5000'], { config: { historyRows: 5000 } }],
  ];
  for (const [argv, expected] of cases) {
    const options = parseArguments(argv);
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(options[key], value, `${argv.join(' ')}: ${key}`);
  }
  for (const bad of [['--port', '70000'], ['--port'], ['--stem-format', 'ogg'], ['--balance', '-1'], ['--history-rows', '-4'], ['--what']]) {
    assert.throws(() => parseArguments(bad), undefined, bad.join(' '));
  }
});

test('the program writes its address to the ready file and stops on SIGTERM', async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-cli-'));
  const ready = path.join(folder, 'ready');
  const child = spawn(process.execPath, ['src/main.js', '--port', '0', '--quiet', '--ready-file', ready], { stdio: 'ignore' });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  while (!fs.existsSync(ready) && child.exitCode === null) await new Promise((resolve) => setTimeout(resolve, 20));
  const origin = fs.readFileSync(ready, 'utf8').trim();
  assert.match(origin, /^http:\/\/127\.0\.0\.1:\d+$/);
  assert.equal((await fetch(`${origin}/quillark/latest.json`)).status, 200);
  child.kill('SIGTERM');
  assert.equal(await exited, 0);
  fs.rmSync(folder, { recursive: true, force: true });
});
