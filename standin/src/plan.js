// Turns an accepted user request into the run it makes: which instruments,
// how many variations, how long the stems are, and the stem records.

import { newId } from './state.js';
import { lengthOf } from './audio/synth.js';

export const defaultInstruments = ['Drums', 'Synth Bass', 'Key Synth', 'Pad Synth', 'Pluck Synth', 'Acoustic Piano'];

export function instrumentsOf(quillArk, referenceCount) {
  if (Array.isArray(quillArk.instruments) && quillArk.instruments.length > 0) return quillArk.instruments.slice(0, 6).map(String);
  const count = Number.isInteger(quillArk.stemsCount) && quillArk.stemsCount > 0
    ? quillArk.stemsCount
    : quillArk.promptMode === 'audioReference' && referenceCount > 0 ? referenceCount : 3;
  return defaultInstruments.slice(0, Math.min(6, count));
}

/** The run record and its stem records (not yet stored). */
export function planRun({ body, session, config, cost }) {
  const q = body.quillArk;
  const instruments = instrumentsOf(q, Array.isArray(body.uploadedMedias) ? body.uploadedMedias.length : 0);
  const variations = Number.isInteger(q.variations) ? q.variations : 1;
  const wanted = Number(q.contextDuration) > 0 ? Number(q.contextDuration) : config.stemSeconds;
  const { seconds } = lengthOf(q.bpm, wanted);
  const requestUuid = newId();
  const createdAt = new Date().toISOString();
  const stems = [];
  const groups = [];
  for (let v = 0; v < variations; v++) {
    const group = [];
    instruments.forEach((instrumentName, i) => {
      const uuid = newId();
      stems.push({
        uuid,
        runUuid: requestUuid,
        variationIndex: v,
        instrumentIndex: i,
        instrumentName,
        displayName: variations > 1 ? `${instrumentName} ${v + 1}` : instrumentName,
        seconds,
        bpm: Number(q.bpm),
        key: typeof q.key === 'string' ? q.key : '',
        genre: typeof q.genre === 'string' ? q.genre : '',
        format: config.stemFormat,
        favorite: false,
        createdAt,
      });
      group.push(uuid);
    });
    groups.push(group);
  }
  const run = {
    requestUuid,
    dialogUuid: newId(),
    sessionUuid: session,
    createdAt,
    promptMode: typeof q.promptMode === 'string' ? q.promptMode : '',
    bpm: Number(q.bpm),
    key: typeof q.key === 'string' ? q.key : '',
    genre: typeof q.genre === 'string' ? q.genre : '',
    chatText: typeof body.chatText === 'string' ? body.chatText : '',
    context: q.context,
    contextDuration: Number(q.contextDuration) || 0,
    requestedCount: stems.length,
    groups,
    delivered: 0,
    status: 'processing',
    cost,
  };
  return { run, stems };
}

export function stemUri(stem) {
  return `storage://stems/${stem.uuid}.${stem.format === 'mp3' ? 'mp3' : 'wav'}`;
}

export function waveformUri(stem) {
  return `storage://waveforms/${stem.uuid}.json`;
}

/**
 * A stem as the stream and the read-back deliver it. Its waveform has no
 * address here: the client asks for one by the stem's uri, and the library's
 * items name it.
 */
export function itemJson(stem, failed = false) {
  return {
    uuid: stem.uuid,
    uri: failed ? '' : stemUri(stem),
    status: failed ? 'failed' : 'completed',
    variationIndex: stem.variationIndex,
    instrumentIndex: stem.instrumentIndex,
    displayName: stem.displayName,
    instrumentName: stem.instrumentName,
    duration: stem.seconds,
    bpm: stem.bpm,
    key: stem.key,
  };
}

/** The groups a run has delivered so far, as item lists. */
export function deliveredGroups(state, run) {
  const failed = run.allFailed === true;
  return run.groups.slice(0, run.delivered).map((group) => group.map((uuid) => itemJson(state.stems.get(uuid), failed)));
}
