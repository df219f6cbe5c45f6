// Small media files the journey imports, written at run time.

import fs from 'node:fs';

/** A mono 16-bit WAV of a soft C major chord, `seconds` long. */
export function writeChordWav(file, { seconds, rate = 22050 } = {}) {
  const frames = Math.round(seconds * rate);
  const data = Buffer.alloc(frames * 2);
  const tones = [261.63, 329.63, 392.0];
  for (let i = 0; i < frames; i++) {
    const t = i / rate;
    const sample = tones.reduce((sum, hz) => sum + Math.sin(2 * Math.PI * hz * t), 0) / tones.length;
    data.writeInt16LE(Math.round(sample * 0.5 * 32767), i * 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'latin1');
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8, 'latin1');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(1, 22); // mono
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'latin1');
  header.writeUInt32LE(data.length, 40);
  fs.writeFileSync(file, Buffer.concat([header, data]));
}

/** A format-0 standard MIDI file: `notes` (MIDI note numbers) as quarter
    notes at 120 bpm, 480 ticks a quarter. */
export function writeMelodyMidi(file, notes) {
  const quarter = 480;
  const events = [
    0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20, // tempo: 500000 us a quarter
    0x00, 0xff, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08, // 4/4
  ];
  const variableLength = (value) => {
    const bytes = [value & 0x7f];
    while ((value >>= 7) > 0) bytes.unshift((value & 0x7f) | 0x80);
    return bytes;
  };
  for (const note of notes) {
    events.push(0x00, 0x90, note, 0x60);
    events.push(...variableLength(quarter), 0x80, note, 0x00);
  }
  events.push(0x00, 0xff, 0x2f, 0x00);
  const header = Buffer.from([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, quarter >> 8, quarter & 0xff]);
  const track = Buffer.alloc(8);
  track.write('MTrk', 0, 'latin1');
  track.writeUInt32BE(events.length, 4);
  fs.writeFileSync(file, Buffer.concat([header, track, Buffer.from(events)]));
}
