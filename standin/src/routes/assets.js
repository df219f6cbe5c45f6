// The asset host (release manifest, starter-preset catalogue and files) and
// the version check, release pages and download page of the API.

import { HttpError, page, escapeHtml } from '../http.js';
import { browserPage } from '../server.js';
import { encodeWav } from '../audio/wav.js';
import { encodeMidi } from '../audio/midi.js';
import { parseKey, sampleRate, synthesize } from '../audio/synth.js';

const presetBase = '/web/quillark/presets';

export const presets = [
  {
    id: 'lofi-keys', name: 'Lo-fi Keys', group: 'Starters', generationTab: 'Instrument', key: 'A min', bar: '4/4', bpm: 84,
    files: { drums: 'lofi-keys/drums.wav', melody: 'lofi-keys/melody.mid' }, audioReferences: [],
    genre: 'Hip-Hop', instruments: ['Key Synth', 'Synth Bass'], prompt: '',
  },
  {
    id: 'pop-pluck', name: 'Pop Pluck', group: 'Starters', generationTab: 'Instrument', key: 'C maj', bar: '4/4', bpm: 120,
    files: { drums: 'pop-pluck/drums.wav', bass: 'pop-pluck/bass.wav' }, audioReferences: [],
    genre: 'Pop', instruments: ['Pluck Synth'], prompt: '',
  },
  {
    id: 'night-pad', name: 'Night Pad', group: 'References', generationTab: 'Audio Reference', key: 'E min', bar: '4/4', bpm: 100,
    files: { keys: 'night-pad/keys.wav' }, audioReferences: ['night-pad/reference.wav'],
    genre: 'Electronic', instruments: [], prompt: 'A slow, wide pad under the keys',
  },
];

/** The bytes of a preset file, made from its name; null for a name no preset has. */
export function presetFile(name) {
  const preset = presets.find((p) => Object.values(p.files).includes(name) || p.audioReferences.includes(name));
  if (!preset) return null;
  const [root, scale] = preset.key.split(' ');
  const key = `${root}${scale === 'min' ? 'm' : ''}`;
  if (name.endsWith('.mid')) {
    const { root: pitch, minor } = parseKey(key);
    const steps = minor ? [0, 3, 7, 10, 7, 3, 5, 7] : [0, 4, 7, 11, 7, 4, 5, 7];
    const notes = steps.map((s, i) => ({ note: 60 + pitch + s, startBeat: i * 2, beats: 1.5 }));
    return { data: encodeMidi(notes, preset.bpm), type: 'audio/midi' };
  }
  const instrument = name.includes('drums') ? 'Drums' : name.includes('bass') ? 'Bass' : name.includes('reference') ? 'Pad Synth' : 'Electric Piano';
  const samples = synthesize({ instrument, bpm: preset.bpm, key, seconds: (8 * 60) / preset.bpm, seed: name });
  return { data: encodeWav([samples, samples], sampleRate), type: 'audio/wav' };
}

export function register(standIn) {
  const { api, site, config } = standIn;

  site.get('/quillark/latest.json', async () => ({
    json: {
      latest: {
        version: config.latestVersion,
        date: '2026-12-01',
        changelogUrl: `${standIn.pagesOrigin}/quillark/releases/${config.latestVersion}`,
        web: `${standIn.pagesOrigin}/quillark`,
        platforms: { linux: { file: `Quillark-${config.latestVersion}-linux.tar.gz` } },
      },
    },
  }));

  site.get('/quillark/releases/:version', async ({ params }) => ({
    html: page(`Quillark ${params.version}`, `<p>Release notes of ${escapeHtml(params.version)} (local stand-in: none written).</p>`),
  }));

  site.get('/quillark', async () => ({ html: page('Quillark', '<p>The Quillark release page (local stand-in).</p>') }));

  site.get(`${presetBase}/presets.json`, async () => ({
    json: { defaultPreset: presets[0].id, groupOrder: ['Starters', 'References'], presets },
  }));

  site.get(`${presetBase}/*`, async ({ params }) => {
    const file = presetFile(params.rest);
    if (!file) throw new HttpError(404, 'No preset has this file.');
    return file;
  });

  api.get('/dialogs/app-version/check', async ({ req }) => ({
    json: { clientVersion: req.headers['x-client-version'], minimumVersion: config.minimumVersion || '1.0.0', latestVersion: config.latestVersion },
  }));

  api.get('/dialogs/quillark-download/:version/:platform', browserPage(async ({ params }) => ({
    html: page('Download Quillark', `<p>The local stand-in has no ${escapeHtml(params.platform)} build of ${escapeHtml(params.version)} to download. Build it from the source with <code>bash scripts/run</code>.</p>`),
  })));
}
