// Simple synthesis of short stems in the request's tempo and key: drums from
// noise and a falling sine, bass lines, pads, plucked arpeggios and keys.
// Deterministic for the same parameters, so a stem sounds the same each time
// it is fetched.

export const sampleRate = 44100;

const roots = { C: 0, 'C#': 1, DB: 1, D: 2, 'D#': 3, EB: 3, E: 4, F: 5, 'F#': 6, GB: 6, G: 7, 'G#': 8, AB: 8, A: 9, 'A#': 10, BB: 10, B: 11 };

/** Reads a key such as "C#m", "Am", "EbM", "A min" or "F major": the root's pitch class and minor. */
export function parseKey(text) {
  const match = /^\s*([A-Ga-g])([#b]?)\s*(.*)$/.exec(String(text ?? ''));
  if (!match) return { root: 0, minor: false };
  const name = (match[1] + match[2]).toUpperCase();
  const rest = match[3].trim();
  const minor = rest === 'm' || /^min/i.test(rest);
  return { root: roots[name] ?? 0, minor };
}

const frequency = (midi) => 440 * 2 ** ((midi - 69) / 12);

function random(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s ^= s >>> 17;
    s ^= s << 5;
    return (s >>> 0) / 4294967296;
  };
}

function hash(text) {
  let h = 2166136261;
  for (const c of String(text)) h = Math.imul(h ^ c.codePointAt(0), 16777619);
  return h >>> 0;
}

/** The kind of sound an instrument name gets. */
export function voiceOf(instrument) {
  const name = String(instrument).toLowerCase();
  if (/drum|percussion|beat/.test(name)) return 'drums';
  if (/bass/.test(name)) return 'bass';
  if (/pad|organ|strings|haegeum|ajaeng|daegeum|piri/.test(name)) return 'pad';
  if (/pluck|arp|gayageum|geomungo|yanggeum|bells/.test(name)) return 'pluck';
  return 'keys';
}

/** Adds a sine under an envelope; shape.audible (seconds) ends a decaying tone early. */
function addTone(out, start, length, freq, gain, shape) {
  const end = Math.min(out.length, start + length, start + Math.ceil((shape.audible ?? Infinity) * sampleRate));
  const step = (2 * Math.PI * freq) / sampleRate;
  for (let i = start; i < end; i++) {
    const n = i - start;
    out[i] += gain * shape(n / sampleRate, n / length) * Math.sin(step * n);
  }
}

const decaying = (shape, audible) => Object.assign(shape, { audible });
const pluckShape = decaying((t) => Math.exp(-t * 6) * Math.min(1, t * 400), 1.2);
const keysShape = decaying((t, f) => Math.exp(-t * 2.5) * Math.min(1, t * 200) * Math.min(1, (1 - f) * 20), 2.8);
const padShape = (t, f) => Math.min(1, t * 3) * Math.min(1, (1 - f) * 6);
const kickShape = decaying((t) => Math.exp(-t * 18), 0.4);

/** The tempo, whole beats and exact seconds of a stem of about `seconds` at `bpm`. */
export function lengthOf(bpm, seconds) {
  const tempo = Math.min(240, Math.max(40, Number(bpm) || 120));
  const beat = 60 / tempo;
  const beats = Math.max(4, Math.round(Math.min(30, Math.max(2, Number(seconds) || 8)) / beat));
  return { tempo, beat, beats, seconds: Math.round(beats * beat * sampleRate) / sampleRate };
}

/**
 * One stem as mono samples. bpm and seconds are clamped to sensible ranges;
 * the stem lasts whole beats.
 */
export function synthesize({ instrument, bpm, key, seconds, variation = 0, seed = '' }) {
  const { beat, beats } = lengthOf(bpm, seconds);
  const out = new Float32Array(Math.round(beats * beat * sampleRate));
  const { root, minor } = parseKey(key);
  const scale = minor ? [0, 2, 3, 5, 7, 8, 10] : [0, 2, 4, 5, 7, 9, 11];
  const rnd = random(hash(`${instrument}|${variation}|${seed}`));
  const beatSamples = Math.round(beat * sampleRate);
  const degree = (d, octave) => 12 * octave + root + scale[((d % 7) + 7) % 7] + 12 * Math.floor(d / 7);
  // A chord per bar: i, VI, III, VII in minor; I, V, vi, IV in major (as scale degrees).
  const progression = minor ? [0, 5, 2, 6] : [0, 4, 5, 3];

  for (let b = 0; b < beats; b++) {
    const start = b * beatSamples;
    const chord = progression[Math.floor(b / 4) % 4];
    switch (voiceOf(instrument)) {
      case 'drums': {
        if (b % 2 === 0 || rnd() < 0.15 * variation) addTone(out, start, beatSamples, 55, 0.9, kickShape);
        for (let h = 0; h < 2; h++) {
          const hatStart = start + h * (beatSamples >> 1);
          for (let i = 0; i < 2500 && hatStart + i < out.length; i++) out[hatStart + i] += (rnd() * 2 - 1) * 0.25 * Math.exp(-i / 400);
        }
        if (b % 2 === 1) {
          for (let i = 0; i < 6000 && start + i < out.length; i++) out[start + i] += (rnd() * 2 - 1) * 0.5 * Math.exp(-i / 1500);
        }
        break;
      }
      case 'bass':
        for (let e = 0; e < 2; e++) {
          const note = degree(chord + (e === 1 && rnd() < 0.3 ? 4 : 0), 3);
          addTone(out, start + e * (beatSamples >> 1), beatSamples >> 1, frequency(note), 0.6, keysShape);
        }
        break;
      case 'pad':
        if (b % 4 === 0) {
          for (const d of [0, 2, 4]) addTone(out, start, beatSamples * 4, frequency(degree(chord + d, 5)), 0.18, padShape);
        }
        break;
      case 'pluck':
        for (let s = 0; s < 4; s++) {
          const d = chord + [0, 2, 4, 7][(s + variation + Math.floor(rnd() * 2)) % 4];
          addTone(out, start + s * (beatSamples >> 2), beatSamples, frequency(degree(d, 5)), 0.3, pluckShape);
        }
        break;
      default:
        for (const d of [0, 2, 4]) addTone(out, start, beatSamples, frequency(degree(chord + d + (b % 2 ? 7 : 0), 4)), 0.2, keysShape);
    }
  }
  const peak = out.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
  if (peak > 0.95) for (let i = 0; i < out.length; i++) out[i] *= 0.95 / peak;
  return out;
}

/** Peaks for drawing: the largest magnitude in each of `count` slices, from 0 to 1. */
export function peaks(samples, count = 200) {
  const size = Math.max(1, Math.floor(samples.length / count));
  const result = [];
  for (let p = 0; p < count; p++) {
    let m = 0;
    for (let i = p * size; i < Math.min(samples.length, (p + 1) * size); i++) m = Math.max(m, Math.abs(samples[i]));
    result.push(Math.round(m * 1000) / 1000);
  }
  return result;
}
