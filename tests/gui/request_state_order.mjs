// The real Standalone answers the page's "requestState" with the whole state
// in the order the page relies on: listens, inside the real page, to every
// event the native side sends, asks for the state as the page does, and
// compares what arrives with the list the editor's own tests use; and the
// transport it reports is that of no host.
//   node request_state_order.mjs --standalone PROGRAM --pushes state_pushes.json
// Exits 77 (skipped) without a display, 1 on a failure.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { PageDriver, waitFor } from '../journey/PageDriver.mjs';

const args = process.argv.slice(2);
const option = (name) => {
  const index = args.indexOf(name);
  return index >= 0 ? args[index + 1] : undefined;
};

if (!process.env.DISPLAY) {
  console.log('skipped: no display');
  process.exit(77);
}

const standalone = path.resolve(option('--standalone'));
const pushes = JSON.parse(fs.readFileSync(path.resolve(option('--pushes')), 'utf8'));
const expected = [...pushes.pageLoaded, ...pushes.requestStateAlsoSends];

// Every event the native side sends to the page; one the page has no
// listener for would otherwise pass unseen.
const nativeEvents = [
  'layout', 'transport', 'hostTrack', 'generationRecovered', 'capture', 'melodyCapture', 'clips', 'contextRange',
  'promptDraft', 'outputSets', 'melody', 'contextKey', 'references', 'presetLoad', 'presetList', 'startupPreset',
  'presetOptions', 'contextMixdown', 'generatedClips', 'generation', 'tokenEstimate', 'externalDrag',
  'dragHandleClick', 'rejectedDrop', 'dragState', 'diagnostics', 'auth', 'update', 'stems', 'library', 'liked',
];

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quillark-request-state-'));
const home = path.join(work, 'home');
const driverFolder = path.join(work, 'driver');
for (const folder of [home, driverFolder]) fs.mkdirSync(folder, { recursive: true, mode: 0o700 });

const environment = {
  ...process.env,
  HOME: home,
  XDG_CONFIG_HOME: path.join(home, '.config'),
  XDG_STATE_HOME: path.join(home, '.local/state'),
  XDG_CACHE_HOME: path.join(home, '.cache'),
  XDG_DATA_HOME: path.join(home, '.local/share'),
  // No keyring: nobody is signed in, as in the editor's own push tests.
  DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(work, 'no-session-bus')}`,
  QUILLARK_TEST_DRIVER_DIR: driverFolder,
};

/** The plug-in logged that its page finished loading (its push is then on its way). */
function pageLoadedLogged() {
  const logs = path.join(home, '.local/state/Quillark/logs');
  if (!fs.existsSync(logs)) return false;
  return fs.readdirSync(logs).some((name) => fs.readFileSync(path.join(logs, name), 'utf8').includes('] page loaded'));
}

/** The events from the last "layout" on: the last state push to arrive. */
function lastPush(received) {
  const start = received.lastIndexOf('layout');
  return start < 0 ? [] : received.slice(start);
}

let failures = 0;
function check(name, passed, detail = '') {
  console.log(`${passed ? 'ok  ' : 'FAIL'} ${name}${detail ? ` (${detail})` : ''}`);
  if (!passed) failures++;
}

const log = fs.openSync(path.join(work, 'standalone.log'), 'a');
const app = spawn(standalone, [], { env: environment, stdio: ['ignore', log, log] });
const exited = new Promise((resolve) => app.once('exit', resolve));

try {
  const page = await PageDriver.connect(driverFolder);
  await waitFor('the page to boot', () => page.run('return document.readyState === "complete" && !!document.querySelector("main, [data-screen]");'));
  // Both pushes of a fresh page (after the load, and the answer to the
  // page's own request) are then handled before the request below.
  await waitFor('the plug-in to log that its page loaded', pageLoadedLogged);

  await page.run(`const names = ${JSON.stringify(nativeEvents)};
    window.__receivedEvents = [];
    window.__lastPayloads = {};
    for (const name of names) window.__JUCE__.backend.addEventListener(name, (payload) => {
      window.__receivedEvents.push(name);
      window.__lastPayloads[name] = payload;
    });
    window.__JUCE__.backend.emitEvent('requestState', null);`);

  // A push arrives whole (it is sent in one go on the message thread), so
  // once the last one is as long as the expected list it is complete.
  const received = await waitFor('the answer to "requestState"', async () => {
    const names = await page.run('return window.__receivedEvents;');
    return lastPush(names).length >= expected.length ? names : null;
  }, { seconds: 30 });

  const answer = lastPush(received).slice(0, expected.length);
  check('the Standalone answers "requestState" with the state in order', JSON.stringify(answer) === JSON.stringify(expected),
    `expected ${expected.join(',')}; received ${received.join(',')}`);

  // A Standalone runs in no host, and its transport never rolls.
  const transport = await page.run('return window.__lastPayloads.transport;');
  check('the Standalone tells the page it runs in no host', transport?.hasHost === false && transport?.isPlaying === false,
    JSON.stringify(transport));
  page.close();
} catch (error) {
  check('the Standalone answers "requestState"', false, error.message);
}

app.kill('SIGTERM');
const timer = setTimeout(() => app.kill('SIGKILL'), 15000);
await exited;
clearTimeout(timer);

if (failures === 0) fs.rmSync(work, { recursive: true, force: true });
else console.log(`files kept in ${work}`);
process.exit(failures === 0 ? 0 : 1);
