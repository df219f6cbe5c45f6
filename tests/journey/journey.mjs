// The product as a musician meets it: the Standalone's real page in the real
// web view helper, against the local stand-in service and the real keyring,
// on the display and session bus the test run provides.
//   node journey.mjs --standalone PROGRAM --standin STANDIN_MAIN_JS --drop-target GTK_DROP_TARGET [--keep]
// Prints "ok"/"FAIL" per check and the journey's times; exits 1 on a failure.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor } from './PageDriver.mjs';
import { Session, option } from './Session.mjs';
import { writeChordWav, writeMelodyMidi } from './fixtures.mjs';
import {
  DropTarget, centreOf, clickAt, dragPointer, pageOrigin, screenBoxOf, waitForWindowOver, windowTree, xdotool,
} from '../dnd/DragOut.mjs';

const keep = process.argv.includes('--keep');

if (!process.env.DISPLAY) {
  console.log('skipped: no display');
  process.exit(77);
}

const run = new Session({
  standalone: path.resolve(option('--standalone')),
  standinMain: path.resolve(option('--standin')),
  prefix: 'quillark-journey-',
});
const { work, home, bin } = run;
const check = run.check.bind(run);
const step = run.step.bind(run);
const times = run.times;
const dropTargetProgram = path.resolve(option('--drop-target'));

// The desktop's file chooser: the session bus has no portal, so the editor
// falls back to zenity, which answers with the file the journey imports for
// the dialog's title and records each title it was asked with.
const media = path.join(work, 'media');
fs.mkdirSync(media, { mode: 0o700 });
const contextWav = path.join(media, 'chords.wav');
const melodyMidi = path.join(media, 'tune.mid');
const melodyNotes = [60, 62, 64, 65, 67, 65, 64, 62];
// Longer than the longest context a run takes, so the range can be set.
writeChordWav(contextWav, { seconds: 70 });
writeMelodyMidi(melodyMidi, melodyNotes);
const dialogs = path.join(work, 'dialogs');
fs.writeFileSync(path.join(bin, 'zenity'), `#!/bin/sh
for argument in "$@"; do
  case "$argument" in --title=*) printf '%s\\n' "\${argument#--title=}" >> '${dialogs}' ;; esac
done
case " $* " in
  *" --title=Import audio "*) printf '%s\\n' '${contextWav}' ;;
  *" --title=Add a MIDI melody "*) printf '%s\\n' '${melodyMidi}' ;;
  *) exit 1 ;;
esac
`, { mode: 0o755 });
const dialogTitles = () => (fs.existsSync(dialogs) ? fs.readFileSync(dialogs, 'utf8').split('\n') : []);

async function journey() {
  const standin = await run.startStandin();

  // 1. A fresh HOME shows the sign-in page; signing in shows the balance.
  let session = await run.openStandalone();
  await run.signIn(session);

  // 2. Import a WAV as context and a MIDI file as the melody; set a range and a key.
  await importMaterial(session.page);

  // 3. Generate: progress shows, stems arrive, download and play.
  await generate(session.page);

  // 4. The run in the library's history; a liked stem in the liked tab.
  await library(session.page);

  // 5. Drag a stem out: a target that refuses it leaves it where it was; one
  // that takes it gets the file, kept in the Music folder.
  await gripsFollowScrolling(session.page);
  const kept = await dragOut(session.page);

  // 6. Quit and start again: the session is kept in the keyring, the workspace is not.
  // (the run was charged: the balance the service gives now)
  const balance = await session.page.text('[data-test="balance"]');
  const importedClips = (await clipNames(session.page)).filter((name) => name.includes('chords'));
  check('the imported clip is in the workspace before quitting', importedClips.length === 1, importedClips.join(', '));
  await step('quitting leaves no page helper behind', () => run.closeStandalone(session));
  session = await run.openStandalone([session.page.socketName]);
  await step('a restart keeps the session', () =>
    waitFor('the balance after a restart', async () => (await session.page.text('[data-test="balance"]')) === balance));
  check('the stem dragged out is still in the Music folder after a restart', fs.existsSync(kept), kept);
  // The plug-in keeps no workspace in its state: a new start drops the
  // imported clip and the output sets (a starter preset may fill it anew).
  await step('a restart starts a new workspace: the imported clip and the output sets are gone', async () => {
    await waitFor('the workspace view', () => session.page.exists('[data-test="context-import"]'));
    const left = [...(await clipNames(session.page)).filter((name) => importedClips.includes(name)),
      ...(await session.page.exists('[data-test="output-set"]') ? ['output sets'] : [])];
    if (left.length > 0) throw new Error(`the workspace still shows ${left.join(', ')}`);
  });
  await step('the second quit leaves no page helper behind', () => run.closeStandalone(session));

  const secrets = await credentials();
  await run.stop(standin);
  secretsStayOutOfLogs(secrets);
}

/** The names the context's clip rows show. */
function clipNames(page) {
  return page.run(`return [...document.querySelectorAll('[data-test^="clip-row-"] [data-test="row-name"]')]
    .map((e) => e.textContent.trim());`);
}

async function importMaterial(page) {
  await step('"Import audio" makes the chosen WAV a context clip, its waveform drawn', async () => {
    await page.click('[data-test="context-import"]');
    await waitFor('the "Import audio" dialog', () => dialogTitles().includes('Import audio'));
    await waitFor('a context clip row', () => page.exists('[data-test^="clip-row-"]'), { seconds: 120 });
    await waitFor('the clip\'s waveform drawn',
      () => page.drawn('[data-test^="clip-row-"] [data-test="waveform"][data-status="ready"] canvas'), { seconds: 120 });
    await waitFor('the Context\'s waveform drawn',
      () => page.drawn('[data-test="master-waveform"] [data-test="waveform"][data-status="ready"] canvas'), { seconds: 120 });
  });
  await step('"Add a MIDI melody" makes the chosen file the melody, its notes drawn', async () => {
    await page.click('[data-test="melody-browse"]');
    await waitFor('the "Add a MIDI melody" dialog', () => dialogTitles().includes('Add a MIDI melody'));
    await waitFor('the melody\'s notes', () => page.run(`const roll = document.querySelector('[data-test="piano-roll"]');
      return roll !== null && Number(roll.dataset.notes) === ${melodyNotes.length};`), { seconds: 120 });
    await waitFor('the piano roll drawn', () => page.drawn('[data-test="piano-roll"]'));
  });
  await step('a range typed in and a key chosen are kept by the plug-in', async () => {
    await waitFor('the range fields', () => page.exists('[data-test="range-end-field"]'));
    await page.type('[data-test="range-start-field"]', '00:05.0');
    await page.type('[data-test="range-end-field"]', '00:45.0');
    await waitFor('the key list to be free', () => page.run(`const e = document.querySelector('[data-test="key-root"]');
      return e !== null && !e.disabled;`), { seconds: 120 });
    await page.choose('[data-test="key-root"]', 'F#');
    await page.choose('[data-test="key-scale"]', 'minor');
    // A reload shows the page only what the plug-in kept.
    // (after this call has answered, so that no answer is lost with the old page)
    await page.run('window.journeyBeforeReload = true; setTimeout(() => location.reload(), 50); return true;');
    await waitFor('a new page', () => page.run('return window.journeyBeforeReload === undefined && document.readyState === "complete";'));
    const wanted = ['00:05.0', '00:45.0', 'F#', 'minor'];
    let shown = [];
    await waitFor('the range and key again after a reload', async () => {
      shown = [];
      for (const field of ['range-start-field', 'range-end-field', 'key-root', 'key-scale']) {
        shown.push(await page.value(`[data-test="${field}"]`));
      }
      return shown.every((value, i) => value === wanted[i]);
    }).catch((error) => {
      throw new Error(`${error.message}; the page shows ${JSON.stringify(shown)}`);
    });
  });
}

/** Every file and folder under `folder` (none when it is missing), as
    {full path, whether it is a file}. */
function entriesUnder(folder) {
  const found = [];
  const walk = (inside) => {
    for (const entry of fs.readdirSync(inside, { withFileTypes: true })) {
      const full = path.join(inside, entry.name);
      found.push({ full, file: entry.isFile() });
      if (entry.isDirectory()) walk(full);
    }
  };
  if (fs.existsSync(folder)) walk(folder);
  return found;
}

const filesUnder = (folder) => entriesUnder(folder).filter((entry) => entry.file).map((entry) => entry.full);

/** WAV files under the journey's HOME. */
const wavesAtHome = () => filesUnder(home).filter((file) => file.toLowerCase().endsWith('.wav'));

async function generate(page) {
  const before = new Set(wavesAtHome());
  let pressed = 0;
  await step('pressing Generate shows the run in progress', async () => {
    await page.click('[data-test="mode-textPrompt"]');
    await page.type('[data-test="text-prompt"]', 'a warm bass line under the chords', { enter: false });
    await waitFor('Generate to be ready', () => page.exists('[data-test="generate-button"]:not([disabled])'), { seconds: 120 });
    pressed = Date.now();
    await page.click('[data-test="generate-button"]');
    // The button turns to "Generating…" while placeholders stand for the stems to come; it keeps
    // the keyboard's focus, so it says it is disabled rather than being so.
    await waitFor('the run in progress', () => page.run(`const button = document.querySelector('[data-test="generate-button"]');
      return button !== null && button.getAttribute('aria-disabled') === 'true' && button.textContent.includes('Generating')
        && document.querySelector('[data-test="pending-set"], [data-test="results-panel"] [data-test="ghost-row"]') !== null;`), { seconds: 120 });
  });
  await step('the stems arrive, are downloaded and converted, and play', async () => {
    await waitFor('a playable output set', () => page.exists('[data-test="output-set"] [data-test="set-play"]:not([disabled])'),
      { seconds: 300 });
    times.push(['Generate press to first stem playable', Date.now() - pressed]);
    await waitFor('the run to finish', () => page.run(`return document.querySelector('[data-test="pending-set"], [data-test="results-panel"] [data-test="ghost-row"]') === null
      && document.querySelector('[data-test="generate-button"]:not([disabled]):not([aria-disabled="true"])') !== null;`), { seconds: 300 });
    // Downloads are kept in the cache's "stems" folder (the run's Context mix is written elsewhere).
    const stems = wavesAtHome().filter((file) => !before.has(file) && file.split(path.sep).includes('stems')
      && fs.statSync(file).size > 44);
    if (stems.length === 0) throw new Error('no stem file was written');
    const rows = await page.run('return document.querySelectorAll(\'[data-test="track-row"] [data-test="track-check"]\').length;');
    if (rows === 0) throw new Error('no stem row is ready');
    await page.click('[data-test="output-set"] [data-test="set-play"]');
    await waitFor('the page to report playing',
      () => page.exists('[data-test="output-set"] [data-test="set-play"][data-playing="true"]'), { seconds: 60 });
    await page.click('[data-test="output-set"] [data-test="set-play"]');
  });
}

async function library(page) {
  let key = null;
  let name = null;
  const nameOf = (row) => `const e = document.querySelector(${JSON.stringify(`${row} [data-test="row-grip"]`)});
    return e ? e.textContent.trim() : null;`;
  await step('the run appears in the library\'s history', async () => {
    await page.click('[data-test="tab-library"]');
    await page.click('[data-test="library-tab-history"]');
    // The stand-in started empty: any row is this run's.
    key = await waitFor('a history row', () => page.run(`const row = document.querySelector('[data-test="library-row"]');
      return row ? row.dataset.key : null;`), { seconds: 120 });
  });
  await step('a liked stem shows in the liked tab', async () => {
    const row = `[data-test="library-row"][data-key=${JSON.stringify(key)}]`;
    name = await page.run(nameOf(row));
    if (!name) throw new Error('the history row has no name');
    await page.click(`${row} [data-test="like"]`);
    await waitFor('the like taken', () => page.exists(`${row} [data-test="like"][data-liked="true"]`), { seconds: 60 });
    await page.click('[data-test="library-tab-liked"]');
    // The liked item is the service's own library item, with an id of its own:
    // the one liked row is the stem of that name.
    await waitFor('the stem in the liked tab', async () =>
      (await page.run(`const tab = document.querySelector('[data-test="library-tab-liked"]');
        return tab.getAttribute('aria-selected') === 'true'
          && document.querySelectorAll('[data-test="library-row"]').length === 1
          && document.querySelector('[data-test="library-row"] [data-test="like"][data-liked="true"]') !== null;`))
      && (await page.run(nameOf('[data-test="library-row"]'))) === name, { seconds: 120 });
  });
  await page.click('[data-test="tab-workspace"]');
}

const musicFolder = () => path.join(home, 'Music', 'Quillark');

/** The downloaded stems in the cache, the files a drag moves out. */
const stagedStems = () => wavesAtHome().filter((file) => file.split(path.sep).includes('stems') && !file.startsWith(musicFolder()));

/** Every file and folder under the Music folder's "Quillark". */
const keptEntries = () => entriesUnder(musicFolder()).map((entry) => entry.full);

const keptIndexFile = () => path.join(home, '.config', 'Quillark', 'kept-downloads.json');
const keptJournal = () => `${keptIndexFile()}.journal`;
/** A record's name in the journal: the time it was written, the process's and its own tag. */
const recordName = /^[0-9a-f]{16}-[0-9a-f]{8}\.[0-9a-f]{16}\.json$/;

/** The kept-downloads list's version: a fold that replaces it shows here. */
function listStamp() {
  if (!fs.existsSync(keptIndexFile())) return 'none';
  const info = fs.statSync(keptIndexFile(), { bigint: true });
  return `${info.ino}:${info.size}:${info.mtimeNs}:${info.ctimeNs}`;
}

/** The list alone, as the plug-in's worker last wrote it (older versions read only this). */
function keptList() {
  return fs.existsSync(keptIndexFile()) ? JSON.parse(fs.readFileSync(keptIndexFile(), 'utf8')) : {};
}

/** The kept-downloads index as every process reads it: the list, with the
    journal's records (changes not folded into it yet) made on top, oldest
    first. The plug-in folds records on its worker whenever it likes: a fold
    that replaced the list or removed a record while they were read shows,
    and they are read again. */
function keptIndex() {
  for (let attempt = 0; attempt < 100; attempt += 1) {
    const before = listStamp();
    const index = keptList();
    const names = fs.existsSync(keptJournal()) ? fs.readdirSync(keptJournal()).filter((name) => recordName.test(name)).sort() : [];
    const records = names.map((name) => {
      try {
        return JSON.parse(fs.readFileSync(path.join(keptJournal(), name), 'utf8'));
      } catch (error) {
        if (error.code === 'ENOENT') return null;
        throw error;
      }
    });
    if (records.includes(null) || listStamp() !== before) continue;
    for (const [uri, kept] of records.flat()) {
      if (kept === '') delete index[uri];
      else index[uri] = kept;
    }
    return index;
  }
  throw new Error('the kept-downloads index kept changing while it was read');
}

/** The paths the kept-downloads index names, as every process reads it. */
const indexedPaths = () => Object.values(keptIndex());

/** How often the plug-in's logs hold `text`. */
function logged(text) {
  const folder = path.join(home, '.local', 'state', 'Quillark', 'logs');
  if (!fs.existsSync(folder)) return 0;
  return fs.readdirSync(folder).reduce((count, name) =>
    count + fs.readFileSync(path.join(folder, name), 'latin1').split(text).length - 1, 0);
}

/** How often the plug-in's logs say a drag ended with this outcome. */
const dragsEnded = (outcome) => logged(`drag ended: ${outcome}`);

/** The native grip over the page's grip of the stem of `key`, scrolled into view. */
async function nativeGripOf(page, key) {
  const grip = `[data-test="track-grip"][data-drag-key=${JSON.stringify(key)}]`;
  await page.run(`document.querySelector(${JSON.stringify(grip)}).scrollIntoView({ block: 'center' }); return true;`);
  const box = await screenBoxOf(page, grip);
  // The native grip the editor laid over the page's grip, where the page says it is.
  return waitForWindowOver(box, `the native grip over the stem's grip at ${JSON.stringify(box)}`);
}

/** Drags the stem of `key` from its native grip, as a hand does, onto a
    drop target of `mode` (beside the plug-in's window), or with no mode
    onto the plug-in's own page; `escape` presses Escape before the
    release. Answers the target and when the press and the release happened. */
async function dragStemOnto(page, key, mode, { escape = false } = {}) {
  const hotspot = await nativeGripOf(page, key);
  const target = mode === null ? null
    : await DropTarget.start(dropTargetProgram, mode, { x: hotspot.x < 800 ? 1250 : 50, y: 350, folder: work });
  const onPage = await pageOrigin(page);
  const to = target?.centre() ?? { x: onPage.x + Math.round(onPage.width / 2), y: onPage.y + Math.round(onPage.height / 2) };
  const pressed = Date.now();
  await dragPointer(centreOf(hotspot), to, { beforeRelease: escape ? () => xdotool('key', 'Escape') : null });
  return { target, pressed, released: Date.now() };
}

/** The native grips lie above the whole page: where a scrolling list hides
    part of a grip, its native grip covers only the part that shows, and
    none covers what the page shows around the list. */
async function gripsFollowScrolling(page) {
  await step('a grip scrolled half out of its list is covered only where it shows, and none beyond the list', async () => {
    // The list of the first grip, scrolled so that half of one of its grips
    // lies above its top (one that the list can scroll that far).
    const scrolled = await page.run(`const first = document.querySelector('[data-drag-key]');
      let list = first && first.parentElement;
      while (list && !/(auto|scroll)/.test(getComputedStyle(list).overflowY)) list = list.parentElement;
      if (!list) return null;
      const top = list.getBoundingClientRect().top + list.clientTop;
      for (const grip of list.querySelectorAll('[data-drag-key]')) {
        const box = grip.getBoundingClientRect();
        const wanted = list.scrollTop + box.top - top + Math.floor(box.height / 2);
        if (box.height < 4 || wanted < 0 || wanted > list.scrollHeight - list.clientHeight) continue;
        list.scrollTop = wanted;
        const now = grip.getBoundingClientRect();
        return { top, bottom: top + list.clientHeight, grip: { x: Math.round(now.left), y: Math.round(top),
          width: Math.round(now.width), height: Math.round(now.bottom - top) } };
      }
      return null;`);
    if (!scrolled) throw new Error('no grip in a list that scrolls far enough');
    const origin = await pageOrigin(page);
    const shown = { ...scrolled.grip, x: origin.x + scrolled.grip.x, y: origin.y + scrolled.grip.y };
    await waitForWindowOver(shown, `a native grip over the part of the grip that shows, ${JSON.stringify(shown)}`);
    // Every native window over the page (but the page's own) lies inside the list.
    const outside = (await windowTree()).filter((window) => !window.name && window.width > 1 && window.height > 1
      && !(window.width === origin.width && window.height === origin.height)
      && window.x < origin.x + origin.width && window.x + window.width > origin.x
      && window.y < origin.y + origin.height && window.y + window.height > origin.y
      && (window.y < origin.y + scrolled.top - 1 || window.y + window.height > origin.y + scrolled.bottom + 1));
    if (outside.length > 0) throw new Error(`native windows beyond the list at ${JSON.stringify(outside)}`);
  });
}

/** Step 5: one stem dragged onto targets that refuse it (while the pointer
    moves, and after reading the data), then onto one that takes it.
    Answers the kept file. */
async function dragOut(page) {
  const key = await page.run(`const e = document.querySelector('[data-test="track-grip"][data-drag-key]');
    return e ? e.dataset.dragKey : null;`);
  const items = key === null ? [] : JSON.parse(await page.run(`return document.querySelector(
    '[data-test="track-grip"][data-drag-key=${JSON.stringify(key)}]').dataset.dragItems;`));
  check('a downloaded stem has a drag grip with its items', items.length > 0, key ?? 'no grip');
  if (items.length === 0) throw new Error('nothing to drag');
  const notDragging = () => page.run(`const row = document.querySelector('[data-track-key=${JSON.stringify(key)}]');
    return row !== null && !row.classList.contains('opacity-45');`);

  const staged = stagedStems().sort();
  const stagedSizes = new Map(staged.map((file) => [file, fs.statSync(file).size]));
  // Every way a drag comes to nothing: the stem goes back to the download
  // folder, the folders the drag made are removed up to the Music folder's
  // "Quillark", and the target has nothing (one that refuses at the end read
  // the address first).
  const refusals = [
    { how: 'released on a target that refuses it while the pointer moves', mode: 'refuse', reads: false },
    { how: 'released on a target that refuses it after reading it', mode: 'refuse-at-end', reads: true },
    { how: 'cancelled with Escape over a target that takes it', mode: 'accept', escape: true, reads: false },
    { how: 'released over the plug-in\'s own page', mode: null, reads: false },
  ];
  for (const { how, mode, escape, reads } of refusals) {
    await step(`a stem dragged out and ${how} goes back where it was`, async () => {
      const refused = dragsEnded('refused');
      const { target } = await dragStemOnto(page, key, mode, { escape });
      try {
        await waitFor('our drag source to report the refusal', () => dragsEnded('refused') === refused + 1, { seconds: 60 });
        await waitFor('the page told the drag is over', notDragging, { seconds: 30 });
        const back = stagedStems().sort();
        if (JSON.stringify(back) !== JSON.stringify(staged)) {
          throw new Error(`the stems downloaded were ${JSON.stringify(staged)}, now ${JSON.stringify(back)}`);
        }
        // The folders the drag made are removed, the Music folder's "Quillark" is not.
        if (!fs.existsSync(musicFolder()) || keptEntries().length > 0) {
          throw new Error(`"Quillark" in the Music folder holds ${JSON.stringify(keptEntries())}`);
        }
        // The drag undone is in the index (with its journal) before the
        // page is told; waited for all the same, never read at once.
        const inMusic = () => indexedPaths().filter((file) => String(file).startsWith(musicFolder()));
        await waitFor('the kept-downloads index to name nothing in the Music folder', () => inMusic().length === 0, { seconds: 60 })
          .catch(() => { throw new Error(`the kept-downloads index still names ${JSON.stringify(inMusic())}`); });
        const dropped = target?.droppedPaths() ?? [];
        if (!reads && dropped.length > 0) throw new Error(`the target received ${JSON.stringify(dropped)}`);
        if (reads && !(dropped.length === 1 && dropped[0].startsWith(`${musicFolder()}/`))) {
          throw new Error(`the target read ${JSON.stringify(dropped)}, not one kept file`);
        }
      } finally {
        await target?.stop();
      }
    });
  }

  let kept = null;
  await step('a stem dropped on a target that takes it arrives and is kept in the Music folder', async () => {
    const acceptances = dragsEnded('accepted');
    const { target, pressed, released } = await dragStemOnto(page, key, 'accept');
    try {
      [kept] = await waitFor('the file at the target', () => {
        const dropped = target.droppedPaths();
        return dropped.length > 0 && fs.existsSync(dropped[0]) ? dropped : null;
      }, { seconds: 60 });
      const arrived = Date.now();
      times.push(['stem drag to file arrival', arrived - pressed]);
      times.push(['stem release to file arrival', arrived - released]);
      if (target.droppedPaths().length !== 1) throw new Error(`the target received ${JSON.stringify(target.droppedPaths())}`);
      if (!kept.startsWith(`${musicFolder()}/`)) throw new Error(`the target received ${kept}, outside the Music folder's "Quillark"`);
      await waitFor('our drag source to report the acceptance', () => dragsEnded('accepted') === acceptances + 1, { seconds: 60 });
      await waitFor('the page told the drag is over', notDragging, { seconds: 30 });
      // The stem moved out of the download folder; nothing else did.
      const left = stagedStems().sort();
      if (left.length !== staged.length - 1 || !left.every((file) => staged.includes(file))) {
        throw new Error(`the stems downloaded were ${JSON.stringify(staged)}, now ${JSON.stringify(left)}`);
      }
      const movedFrom = staged.find((file) => !left.includes(file));
      if (fs.statSync(kept).size !== stagedSizes.get(movedFrom)) throw new Error(`${kept} is not the whole stem ${movedFrom}`);
      await waitFor('the kept-downloads index to name the kept stem', () => indexedPaths().includes(kept), { seconds: 60 })
        .catch(() => { throw new Error(`the kept-downloads index does not name ${kept}`); });
      // The worker folds it into the list itself, which older versions read.
      await waitFor('the kept stem folded into the kept-downloads list', () => Object.values(keptList()).includes(kept), { seconds: 60 });
    } finally {
      await target.stop();
    }
  });
  await step('the export is reported to the service', () => exportsLogged(items));

  await step('clicks on two stems\' native grips select both, and a drag of one takes both out', async () => {
    const other = await page.run(`const e = [...document.querySelectorAll('[data-test="track-grip"][data-drag-key]')]
      .find((grip) => grip.dataset.dragKey !== ${JSON.stringify(key)}); return e ? e.dataset.dragKey : null;`);
    if (!other) throw new Error('the run has one stem only');
    const selected = (row) => page.exists(`[data-track-key=${JSON.stringify(row)}] [data-test="track-grip"][aria-checked="true"]`);
    const started = logged('dragging out');
    for (const row of [key, other]) {
      if (await selected(row)) throw new Error(`the stem ${row} was selected before the click`);
      await clickAt(centreOf(await nativeGripOf(page, row)));
      await waitFor(`the stem ${row} selected by the click`, () => selected(row), { seconds: 30 });
    }
    if (logged('dragging out') !== started) throw new Error('a click started a drag');
    const both = JSON.parse(await page.run(`return document.querySelector(
      '[data-test="track-grip"][data-drag-key=${JSON.stringify(other)}]').dataset.dragItems;`));
    if (both.length !== 2) throw new Error(`the grip carries ${both.length} items`);

    const before = stagedStems();
    const { target } = await dragStemOnto(page, other, 'accept');
    try {
      const dropped = await waitFor('both files at the target', () => {
        const paths = target.droppedPaths();
        return paths.length === 2 && paths.every((file) => fs.existsSync(file)) ? paths : null;
      }, { seconds: 60 });
      // The stem kept before is dragged from the Music folder as it is; the other moves there.
      if (!dropped.includes(kept)) throw new Error(`the drop ${JSON.stringify(dropped)} lacks the stem kept before, ${kept}`);
      const moved = dropped.find((file) => file !== kept);
      if (!moved.startsWith(`${musicFolder()}/`)) throw new Error(`the target received ${moved}, outside the Music folder's "Quillark"`);
      const left = stagedStems();
      if (left.length !== before.length - 1 || !left.every((file) => before.includes(file))) {
        throw new Error(`the stems downloaded were ${JSON.stringify(before)}, now ${JSON.stringify(left)}`);
      }
      await waitFor('the kept-downloads index to name both', () => dropped.every((file) => indexedPaths().includes(file)), { seconds: 60 })
        .catch(() => { throw new Error(`the kept-downloads index does not name both of ${JSON.stringify(dropped)}`); });
    } finally {
      await target.stop();
    }
    await exportsLogged(both);
  });
  return kept;
}

/** Waits until the service's export log holds every item (its uuid and source). */
function exportsLogged(items) {
  return waitFor('the exports in the service\'s log', async () => {
    const { exports } = await run.control('state');
    return items.every((item) => exports.some((entry) => entry.itemId === item.uuid && entry.source === item.exportSource));
  }, { seconds: 60 });
}

/** Every credential of the run: what the stand-in handed out or received
    (device codes, verifiers, tokens), and the account's e-mail address. */
async function credentials() {
  const secrets = new Set((await run.control('secrets')).secrets);
  const user = await run.control('state');
  if (user.user?.email) secrets.add(user.user.email);
  return secrets;
}

/** No token, verifier, device code or e-mail address in any file the
    plug-in wrote under the journey's HOME. */
function secretsStayOutOfLogs(secrets) {
  check('the sign-in\'s credentials are known to look for', secrets.size >= 5, `${secrets.size} secrets`);
  const written = filesUnder(home);
  check('the journey wrote logs', written.some((file) => file.includes('/Quillark/logs/')), `${written.length} files`);
  const leaks = [];
  for (const file of written) {
    // A diagnostics archive is read through its entries.
    const text = file.endsWith('.zip')
      ? spawnSync('unzip', ['-p', file], { encoding: 'latin1', maxBuffer: 1 << 28 }).stdout ?? ''
      : fs.readFileSync(file).toString('latin1');
    for (const secret of secrets) if (text.includes(secret)) leaks.push(`${path.relative(home, file)} holds a secret of ${secret.length} characters`);
  }
  check(`no secret (of ${secrets.size}) in the logs`, leaks.length === 0, leaks.join('; '));
}

try {
  await journey();
} catch (error) {
  run.failedOutsideSteps(error);
}
process.exit(await run.finish({ keep }));
