// Files dragged from another program (a small GTK 3 drag source standing in
// for a file manager) onto the real Standalone's drop areas, with the pointer
// driven by xdotool: a WAV dropped on the reference area becomes an audio
// reference the plug-in keeps, one dropped on the Context area a context clip,
// a MIDI file dropped on the melody card the melody; regions a host drags as
// text become a context clip or a reference of their range.
//   node drop_in.mjs --standalone PROGRAM --standin STANDIN_MAIN_JS --source GTK_DRAG_SOURCE [--keep]
// Prints "ok"/"FAIL" per check; exits 1 on a failure, 77 without a display.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor } from '../journey/PageDriver.mjs';
import { centreOf, screenBoxOf, xdotool } from './DragOut.mjs';
import { Session, option } from '../journey/Session.mjs';
import { writeChordWav, writeMelodyMidi } from '../journey/fixtures.mjs';
import en from '../../webui/src/i18n/messages/en.js';

if (!process.env.DISPLAY) {
  console.log('skipped: no display');
  process.exit(77);
}
for (const tool of ['xdotool', 'xwininfo']) {
  if (spawnSync(tool, ['-version']).error) {
    console.log(`skipped: no ${tool}`);
    process.exit(77);
  }
}

const run = new Session({
  standalone: path.resolve(option('--standalone')),
  standinMain: path.resolve(option('--standin')),
  prefix: 'quillark-drop-in-',
});
const sourceProgram = path.resolve(option('--source'));
const step = run.step.bind(run);
const check = run.check.bind(run);

// Names as users have them: blanks and letters beyond ASCII, which travel
// percent-escaped in the drag's file:// addresses. A "%41" in a name must
// stay as it is: the escapes are decoded once.
const media = path.join(run.work, 'media');
fs.mkdirSync(media, { mode: 0o700 });
const referenceWav = path.join(media, 'Räume take 1.wav');
const contextWav = path.join(media, 'Bass & chords %41.wav');
const looseWav = path.join(media, 'Loose take.wav');
const notes = path.join(media, 'notes.txt');
const tune = path.join(media, 'Tune (take 2).mid');
const tuneNotes = [60, 62, 64, 65, 67, 69, 71, 72, 71];
const regionSource = path.join(media, 'Region source.wav');
writeChordWav(referenceWav, { seconds: 4 });
writeChordWav(contextWav, { seconds: 3 });
writeChordWav(looseWav, { seconds: 2 });
fs.writeFileSync(notes, 'not audio\n');
writeMelodyMidi(tune, tuneNotes);
writeChordWav(regionSource, { seconds: 6 }); // 22050 Hz

/** A host's drag of one region of the region source, samples `start` to
    `end`, as the text it offers; the file that holds it. */
function hostRegions(start, end) {
  const file = path.join(run.work, `regions-${start}-${end}.xml`);
  fs.writeFileSync(file, `<?xml version="1.0" encoding="UTF-8"?>
<vst-xml>
  <region>
    <filename>${regionSource.replace(/&/g, '&amp;')}</filename>
    <start>${start}</start>
    <end>${end}</end>
  </region>
</vst-xml>
`);
  return file;
}

/** The lines of the plug-in's own log files under the run's HOME. */
function pluginLog() {
  const folder = path.join(run.home, '.local/state/Quillark/logs');
  if (!fs.existsSync(folder)) return [];
  return fs.readdirSync(folder).flatMap((name) => fs.readFileSync(path.join(folder, name), 'utf8').split(/\r?\n/));
}

/** The middle of the element at `selector`, scrolled into view first, on the screen. */
async function screenPointOf(page, selector) {
  const inside = await page.run(`const e = document.querySelector(${JSON.stringify(selector)});
    if (!e) return false;
    e.scrollIntoView({ block: 'center' });
    const r = e.getBoundingClientRect();
    return r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;`);
  if (!inside) throw new Error(`nothing at ${selector} fits in the page's window`);
  return centreOf(await screenBoxOf(page, selector));
}

let sources = 0;
/** A drag source for `files` in a screen corner away from `target`, once shown. */
async function startSource(files, target) {
  const size = 200;
  const screen = /(\d+)x(\d+)/.exec((await xdotool('getdisplaygeometry')).replace(' ', 'x'));
  const x = target.x > Number(screen[1]) / 2 ? 0 : Number(screen[1]) - size;
  const y = target.y > Number(screen[2]) / 2 ? 0 : Number(screen[2]) - size;
  if (target.x >= x && target.x < x + size && target.y >= y && target.y < y + size) {
    throw new Error('no room for the drag source away from the drop area');
  }
  const report = path.join(run.work, `source-${++sources}.report`);
  const child = run.start(sourceProgram, [x, y, report, ...files], `source-${sources}.log`);
  const lines = () => (fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean) : []);
  await waitFor('the drag source\'s window', () => lines().some((line) => line.startsWith('ready ')));
  return { child, lines, middle: { x: x + size / 2, y: y + size / 2 } };
}

/** Moves the pointer from `from` to `to` in even steps, as a hand would. */
async function glide(from, to, steps = 12) {
  for (let i = 1; i <= steps; i++) {
    await xdotool('mousemove', Math.round(from.x + ((to.x - from.x) * i) / steps), Math.round(from.y + ((to.y - from.y) * i) / steps));
  }
}

/** Presses in the source, drags to `target` and, once the target has taken
    the drag there and `hovered()` holds, lets go there, or, with `away`, back
    over the source's own window, which takes no drops; resolves when the
    source's drag is over. */
async function dragAndDrop(source, target, hovered, { away = false } = {}) {
  await xdotool('mousemove', source.middle.x, source.middle.y);
  await xdotool('mousedown', 1);
  try {
    // Past GTK's drag threshold, a little further on each try until the drag begins.
    let reach = 0;
    await waitFor('the drag to begin', async () => {
      reach = Math.min(reach + 10, 90);
      await xdotool('mousemove', source.middle.x + (target.x > source.middle.x ? reach : -reach), source.middle.y);
      return source.lines().some((line) => line.startsWith('begin'));
    }, { seconds: 30, every: 200 });
    await glide(source.middle, target);
    // Each small move is a new position for the target to answer.
    let nudge = 0;
    await waitFor('the drop area to take the drag', async () => {
      await xdotool('mousemove', target.x + (nudge++ % 2), target.y);
      const actions = source.lines().filter((line) => line.startsWith('action '));
      return actions.at(-1) === 'action copy' && (await hovered());
    }, { seconds: 60, every: 250 });
    if (away) {
      await glide(target, source.middle);
      await waitFor('no target under the pointer', async () => {
        await xdotool('mousemove', source.middle.x + (nudge++ % 2), source.middle.y);
        return source.lines().filter((line) => line.startsWith('action ')).at(-1) === 'action none';
      }, { seconds: 60, every: 250 });
    }
  } finally {
    await xdotool('mouseup', 1);
  }
  await waitFor('the drag to end', () => source.lines().some((line) => line.startsWith('end ')), { seconds: 30 });
}

/** Records every "dragState" and "rejectedDrop" the page hears from here on
    (again after a reload). */
async function recordDropEvents(page) {
  await page.run(`if (!window.dropInEvents) {
      window.dropInEvents = { dragState: [], rejectedDrop: [] };
      for (const name of Object.keys(window.dropInEvents)) {
        window.__JUCE__.backend.addEventListener(name, (payload) => window.dropInEvents[name].push(payload));
      }
    }
    return true;`);
}
const lastEvent = (page, name) => page.run(`const heard = window.dropInEvents[${JSON.stringify(name)}];
  return heard.length > 0 ? heard[heard.length - 1] : null;`);
const heardCount = (page, name) => page.run(`return window.dropInEvents[${JSON.stringify(name)}].length;`);
const hovering = async (page, zone) => {
  const state = await lastEvent(page, 'dragState');
  return state !== null && state.over === true && state.zone === zone;
};

/** The drop ends the hover, and the first "rejectedDrop" the page hears after
    the `before`th tells what was refused (`reason`, empty for nothing) in the
    drop area of `zone`. */
async function dropOutcome(page, zone, reason, before) {
  let last = null;
  await waitFor('the hover to end with the drop', async () => (last = await lastEvent(page, 'dragState'))?.over === false, { seconds: 30 })
    .catch((error) => { throw new Error(`${error.message}; the page's last "dragState" is ${JSON.stringify(last)}`); });
  const refusal = await waitFor('the drop\'s outcome', () => page.run(`const heard = window.dropInEvents.rejectedDrop;
    return heard.length > ${before} ? heard[${before}] : null;`), { seconds: 30 });
  // The formats named to the user are the ones the plug-in reads, WAV among them.
  if (refusal.zone !== zone || refusal.reason !== reason || !Array.isArray(refusal.supported)
    || !refusal.supported.includes('wav') || refusal.supported.includes('txt')) {
    throw new Error(`the page heard ${JSON.stringify(refusal)}, not zone ${zone} and reason "${reason}"`);
  }
}

/** Drags what `sourceArgs` names from a new drag source onto the middle of
    the element at `selector`, lets go once the page has the drop area of
    `zone` hovered (and `shown()` holds), waits until `arrived()` holds (when
    given) and the page has heard the outcome `reason` (empty: nothing
    refused); the source's report. */
async function dropOn(page, { selector, zone, sourceArgs, arrived = async () => true, reason = '', shown = async () => true }) {
  await recordDropEvents(page);
  const before = await heardCount(page, 'rejectedDrop');
  const target = await screenPointOf(page, selector);
  const source = await startSource(sourceArgs, target);
  await dragAndDrop(source, target, async () => (await hovering(page, zone)) && (await shown()));
  await waitFor('the dropped material on the page', arrived, { seconds: 60 });
  await dropOutcome(page, zone, reason, before);
  await run.stop(source.child);
  return source.lines();
}

/** Whether a row of `rows` (a selector) shows the name `name`. */
const rowNamed = (page, rows, name) => page.run(`return [...document.querySelectorAll(${JSON.stringify(`${rows} [data-test="row-name"]`)})]
  .some((e) => e.textContent.trim() === ${JSON.stringify(name)});`);
const referenceRows = '[data-test="reference-row"]';
const clipRows = '[data-test^="clip-row-"]';
// The Context's waveform lies in its drop area (the card holds a starter preset's clip).
const contextArea = '[data-test="context-section"] [data-drop-zone="context"] [data-test="master-waveform"]';
const referenceArea = '[data-test="reference-drop"]';

async function showCreateView(page) {
  await page.click('[data-test="tab-workspace"]');
  await waitFor('the create view', () => page.exists('[data-test="context-section"]'));
}

async function showReferenceArea(page) {
  await showCreateView(page);
  await page.click('[data-test="mode-audioReference"]');
  await waitFor('the reference drop area', () => page.exists(referenceArea));
}

async function dropOnContextArea(page) {
  await step('a WAV and a text file dragged from another program onto the Context area: the WAV becomes a context clip, the text file is refused', async () => {
    await showCreateView(page);
    await dropOn(page, { selector: contextArea, zone: 'context', sourceArgs: [contextWav, notes], reason: 'format',
      arrived: () => rowNamed(page, clipRows, path.basename(contextWav)) });
  });
}

async function dropOutsideTheAreas(page) {
  await step('a WAV dropped on the page outside every drop area becomes a context clip', async () => {
    await showCreateView(page);
    await dropOn(page, { selector: '[data-test="generate-button"]', zone: 'context', sourceArgs: [looseWav],
      arrived: () => rowNamed(page, clipRows, path.basename(looseWav)) });
  });
}

async function dropRegionsOnContextArea(page) {
  const name = path.basename(regionSource);
  await step('regions a host drags onto the Context area become a context clip', async () => {
    await showCreateView(page);
    // From one second to three.
    await dropOn(page, { selector: contextArea, zone: 'context', sourceArgs: ['--text', hostRegions(22050, 66150)],
      arrived: () => rowNamed(page, clipRows, name) });
    await waitFor('the plug-in\'s log of the clip', () =>
      pluginLog().some((line) => line.includes(`ready: ${name} `) && line.includes('source DAW event, range 22050..66150')), { seconds: 30 });
  });
}

async function dropOnMelodyCard(page) {
  const name = path.basename(tune);
  await step('a MIDI file dragged from another program onto the melody card becomes the melody', async () => {
    await showCreateView(page);
    await dropOn(page, { selector: '[data-test="melody-section"]', zone: 'melody', sourceArgs: [tune],
      arrived: () => page.run(`const card = document.querySelector('[data-test="melody-section"]');
        const roll = document.querySelector('[data-test="piano-roll"]');
        return card !== null && card.textContent.includes(${JSON.stringify(name)})
          && roll !== null && Number(roll.dataset.notes) === ${tuneNotes.length};`) });
  });
}

async function dropRegionsOnReferenceArea(page) {
  await step('regions a host drags onto the reference area become an audio reference of their range', async () => {
    await showReferenceArea(page);
    // Three seconds of the six, from the start.
    await dropOn(page, { selector: referenceArea, zone: 'reference', sourceArgs: ['--text', hostRegions(0, 66150)],
      arrived: () => page.exists(referenceRows) });
    // The reference is the range written out: three seconds long, as long as its file.
    await waitFor('the plug-in\'s log of the reference', () =>
      pluginLog().some((line) => / reference \d+ added: .+ 3\.00s of 3\.00s @ 22050 Hz$/.test(line)), { seconds: 30 });
  });
  await page.click('[data-test="reference-clear"]');
  await waitFor('no reference left', async () => !(await page.exists(referenceRows)));
}

async function dragAcrossReferenceArea(page) {
  await step('a WAV dragged over the reference area and away again leaves it as it was', async () => {
    await showReferenceArea(page);
    await recordDropEvents(page);
    const outcomes = await heardCount(page, 'rejectedDrop');
    const target = await screenPointOf(page, referenceArea);
    const source = await startSource([referenceWav], target);
    await dragAndDrop(source, target, () => hovering(page, 'reference'), { away: true });
    await waitFor('the hover to end', async () => (await lastEvent(page, 'dragState'))?.over === false, { seconds: 30 });
    if (!source.lines().includes('failed no-target')) {
      throw new Error(`the drag source did not see its drop fall on nothing: ${source.lines().join('; ')}`);
    }
    if (await page.exists(referenceRows)) throw new Error('a reference was added');
    if ((await heardCount(page, 'rejectedDrop')) !== outcomes) throw new Error('the page heard of a drop');
    await run.stop(source.child);
  });
}

async function dropOnReferenceArea(page) {
  const name = path.basename(referenceWav);
  await step('a WAV dragged from another program onto the reference area becomes an audio reference', async () => {
    await showReferenceArea(page);
    // The page shows the area as the drop's target while the file is over it.
    const report = await dropOn(page, { selector: referenceArea, zone: 'reference', sourceArgs: [referenceWav],
      shown: async () => (await page.text('[data-test="reference-drop-title"]')) === en.generate.reference.release,
      arrived: () => rowNamed(page, referenceRows, name) });
    const ended = report.find((line) => line.startsWith('end '));
    const failed = report.some((line) => line.startsWith('failed '));
    check('the drag source saw its drop taken', ended === 'end 1' && !failed, report.join('; '));
  });
  await step('the plug-in keeps the dropped reference: a reloaded page shows it again', async () => {
    await page.run('window.dropInBeforeReload = true; setTimeout(() => location.reload(), 50); return true;');
    await waitFor('a new page', () => page.run('return window.dropInBeforeReload === undefined && document.readyState === "complete";'));
    await showReferenceArea(page);
    await waitFor('the reference row after a reload', () => rowNamed(page, referenceRows, name), { seconds: 60 });
    const rows = await page.run(`return document.querySelectorAll(${JSON.stringify(referenceRows)}).length;`);
    if (rows !== 1) throw new Error(`${rows} reference rows, not 1`);
  });
}

async function dropOnAFullReferenceArea(page) {
  await step('with a melody set, a second WAV dropped on the reference area is refused and the first stays', async () => {
    await showReferenceArea(page);
    await dropOn(page, { selector: referenceArea, zone: 'reference', sourceArgs: [looseWav], reason: 'melodyLimit' });
    const names = await page.run(`return [...document.querySelectorAll(${JSON.stringify(`${referenceRows} [data-test="row-name"]`)})]
      .map((e) => e.textContent.trim());`);
    if (JSON.stringify(names) !== JSON.stringify([path.basename(referenceWav)])) throw new Error(`the references are ${JSON.stringify(names)}`);
  });
}

async function dropIn() {
  await run.startStandin();
  const opened = await run.openStandalone();
  await run.signIn(opened);
  await dropOnContextArea(opened.page);
  await dropOutsideTheAreas(opened.page);
  await dropRegionsOnContextArea(opened.page);
  await dropOnMelodyCard(opened.page);
  await dropRegionsOnReferenceArea(opened.page);
  await dragAcrossReferenceArea(opened.page);
  await dropOnReferenceArea(opened.page);
  await dropOnAFullReferenceArea(opened.page);
  await step('quitting leaves no page helper behind', () => run.closeStandalone(opened));
}

try {
  await dropIn();
} catch (error) {
  run.failedOutsideSteps(error);
}
process.exit(await run.finish({ keep: process.argv.includes('--keep') }));
