// The liked library, likes and unlikes, and the generation history, paged;
// all drawn from the runs this stand-in generated.

import { HttpError, readJson } from '../http.js';
import { newId } from '../state.js';
import { pick } from '../shapes.js';
import { stemUri, waveformUri } from '../plan.js';

function paging(query) {
  const page = Math.max(1, parseInt(query.get('page') ?? '1', 10) || 1);
  const limit = Math.min(100, Math.max(1, parseInt(query.get('limit') ?? '20', 10) || 20));
  return { page, limit };
}

function pageOf(list, { page, limit }) {
  return { list: list.slice((page - 1) * limit, page * limit), pagination: { page, limit, count: list.length } };
}

function matches(stem, keyword) {
  if (!keyword) return true;
  const wanted = keyword.toLowerCase();
  return [stem.displayName, stem.instrumentName, stem.genre, stem.key].some((t) => String(t).toLowerCase().includes(wanted));
}

const newestFirst = (a, b) => String(b.createdAt).localeCompare(String(a.createdAt));

const madeUpInstruments = ['Drums', 'Synth Bass', 'Key Synth', 'Pad Synth'];
const madeUpId = (prefix, n) => `${prefix}-0000-4000-8000-${String(n).padStart(12, '0')}`;

/**
 * `count` history stems the stand-in never generated, in runs of four, older
 * than any real run: a long history to measure a client against. The service
 * knows none of them, so their audio and waveform addresses resolve to
 * nothing. The same count gives the same runs.
 */
export function madeUpRuns(count) {
  const runs = [];
  for (let first = 0; first < count; first += madeUpInstruments.length) {
    const n = runs.length;
    const stems = madeUpInstruments.slice(0, count - first).map((instrumentName, i) => ({
      uuid: madeUpId('00000000', first + i),
      uri: `storage://stems/${madeUpId('00000000', first + i)}.wav`,
      waveformUri: `storage://waveforms/${madeUpId('00000000', first + i)}.json`,
      displayName: `${instrumentName} ${n + 1}`,
      instrumentName,
      duration: 8,
      bpm: 120,
      key: 'A min',
      variationIndex: 0,
      favorite: false,
    }));
    runs.push({
      uuid: madeUpId('10000000', n),
      createdAt: new Date(Date.UTC(2020, 0, 1) - n * 60000).toISOString(),
      promptMode: 'instrument',
      requestedCount: stems.length,
      actualCount: stems.length,
      context: null,
      items: [stems],
    });
  }
  return runs;
}

export function register(standIn) {
  const { api, state, config } = standIn;

  const rowOfItem = (uuid) => [...state.likes.entries()].find(([, like]) => like.itemUuid === uuid)?.[0] ?? null;

  const historyRecord = (stem) => ({
    uuid: stem.uuid,
    uri: stemUri(stem),
    waveformUri: waveformUri(stem),
    displayName: stem.displayName,
    instrumentName: stem.instrumentName,
    duration: stem.seconds,
    bpm: stem.bpm,
    key: stem.key,
    variationIndex: stem.variationIndex,
    favorite: rowOfItem(stem.uuid) !== null,
  });

  const likedRow = ([rowUuid, like]) => {
    const stem = state.stems.get(like.itemUuid);
    return {
      uuid: rowUuid,
      referenceUuid: stem.uuid,
      itemId: stem.uuid,
      [pick(config, ['audioUri', 'uri'])]: stemUri(stem),
      waveformUri: waveformUri(stem),
      [pick(config, ['name', 'displayName'])]: stem.displayName,
      metadata: { duration: stem.seconds, bpm: stem.bpm, key: stem.key, genre: stem.genre ? [stem.genre] : [], instruments: [stem.instrumentName] },
      createdAt: like.createdAt,
    };
  };

  api.get('/dialogs/library', async ({ query }) => {
    const keyword = query.get('keyword') ?? '';
    const rows = [...state.likes.entries()]
      .filter(([, like]) => state.stems.has(like.itemUuid) && matches(state.stems.get(like.itemUuid), keyword))
      .sort(([, a], [, b]) => newestFirst(a, b))
      .map(likedRow);
    return { json: pageOf(rows, paging(query)) };
  });

  api.post('/dialogs/library/item', async ({ req }) => {
    const body = await readJson(req);
    if (body.itemType !== 'quillark_item') throw new HttpError(400, 'itemType must be "quillark_item".');
    if (!state.stems.has(body.itemUuid)) throw new HttpError(404, 'No generated item has this id.');
    const existing = rowOfItem(body.itemUuid);
    if (existing) return { status: 409, json: { uuid: existing, error: 'Already liked.' } };
    const rowUuid = newId();
    state.likes.set(rowUuid, { itemUuid: body.itemUuid, createdAt: new Date().toISOString() });
    state.save();
    return { status: 201, json: { uuid: rowUuid } };
  });

  api.delete('/dialogs/library/item/:row', async ({ params }) => {
    if (!state.likes.delete(params.row)) throw new HttpError(404, 'No library row has this id.');
    state.save();
    return { json: { uuid: params.row, deleted: true } };
  });

  api.get('/dialogs/user/quillark/history', async ({ query }) => {
    const keyword = query.get('keyword') ?? '';
    const runs = [...state.runs.values()].sort(newestFirst);
    if (keyword) {
      const stems = runs.flatMap((run) => run.groups.slice(0, run.delivered).flat().map((uuid) => state.stems.get(uuid)));
      return { json: pageOf(stems.filter((s) => !runs.find((r) => r.requestUuid === s.runUuid).allFailed && matches(s, keyword)).map(historyRecord), paging(query)) };
    }
    const list = runs.map((run) => {
      const groups = run.allFailed ? [] : run.groups.slice(0, run.delivered).map((group) => group.map((uuid) => historyRecord(state.stems.get(uuid))));
      return {
        uuid: run.requestUuid,
        createdAt: run.createdAt,
        promptMode: run.promptMode,
        requestedCount: run.requestedCount,
        actualCount: groups.flat().length,
        context: run.context,
        items: groups,
      };
    });
    if (config.historyRows > 0) {
      // As a service that ignores the page size: everything on the first page.
      const all = [...list, ...madeUpRuns(config.historyRows)];
      const { page } = paging(query);
      return { json: { list: page === 1 ? all : [], pagination: { page, limit: all.length, count: all.length } } };
    }
    return { json: pageOf(list, paging(query)) };
  });
}
