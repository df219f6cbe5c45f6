// The pre-signed storage: uploads take the PUT bodies the upload slots
// promised (size and type checked); stems and waveforms are made when they
// are fetched.

import { HttpError, readBody } from '../http.js';
import { encodeWav } from '../audio/wav.js';
import { wavToMp3 } from '../audio/mp3.js';
import { peaks, sampleRate, synthesize } from '../audio/synth.js';

function requireSignature(standIn, method, url) {
  if (!standIn.signer.verify(method, url.pathname, url.searchParams)) {
    throw new HttpError(403, 'The address is not signed, or its signature expired.');
  }
}

/** A stem's audio: a small cache keeps repeated fetches cheap. */
class StemCache {
  constructor(limit = 32) {
    this.limit = limit;
    this.entries = new Map();
  }

  get(stem, make) {
    const key = `${stem.uuid}.${stem.format}`;
    if (!this.entries.has(key)) {
      this.entries.set(key, make());
      if (this.entries.size > this.limit) this.entries.delete(this.entries.keys().next().value);
    }
    return this.entries.get(key);
  }
}

// The page fetches stems and waveforms itself, from its own origin: like
// real storage, these signed addresses may be read from any origin, without
// credentials.
const readableAnywhere = { 'Access-Control-Allow-Origin': '*' };

function samplesOf(stem) {
  return synthesize({ instrument: stem.instrumentName, bpm: stem.bpm, key: stem.key, seconds: stem.seconds, variation: stem.variationIndex, seed: stem.uuid });
}

export function register(standIn) {
  const { site, state } = standIn;
  const cache = new StemCache();
  let warnedNoLame = false;

  site.put('/storage/uploads/:id', async ({ req, url, params }) => {
    requireSignature(standIn, 'PUT', url);
    const upload = state.uploads.get(params.id);
    if (!upload) throw new HttpError(404, 'No such upload slot.');
    const type = String(req.headers['content-type'] ?? '');
    if (type !== upload.contentType) throw new HttpError(400, `The slot was made for ${upload.contentType}, not ${type || 'no type'}.`);
    if (Number(req.headers['content-length']) !== upload.size) {
      throw new HttpError(400, `The slot was made for ${upload.size} bytes.`);
    }
    const body = await readBody(req, upload.size);
    if (body.length !== upload.size) throw new HttpError(400, `The slot was made for ${upload.size} bytes; ${body.length} arrived.`);
    state.storeUpload(params.id, body);
    upload.stored = true;
    state.save();
    return { data: '', type: 'text/plain' };
  });

  site.get('/storage/stems/:file', async ({ url, params }) => {
    requireSignature(standIn, 'GET', url);
    const [uuid, extension] = params.file.split('.');
    const stem = state.stems.get(uuid);
    if (!stem) throw new HttpError(404, 'No such stem.');
    const wav = cache.get({ ...stem, format: 'wav' }, () => encodeWav([samplesOf(stem)], sampleRate));
    if (extension === 'mp3') {
      const mp3 = cache.get(stem, () => wavToMp3(wav));
      if (mp3) return { data: mp3, type: 'audio/mpeg', headers: readableAnywhere };
      if (!warnedNoLame) console.error('standin: lame is missing or failed; MP3 stems are refused');
      warnedNoLame = true;
      throw new HttpError(503, 'MP3 encoding is not available here.');
    }
    return { data: wav, type: 'audio/wav', headers: readableAnywhere };
  });

  site.get('/storage/waveforms/:file', async ({ url, params }) => {
    requireSignature(standIn, 'GET', url);
    const stem = state.stems.get(params.file.replace(/\.json$/, ''));
    if (!stem) throw new HttpError(404, 'No such waveform.');
    return { json: { peaks: peaks(samplesOf(stem)), durationSeconds: stem.seconds }, headers: readableAnywhere };
  });
}
