// Standard MIDI files (format 0) for the starter presets' melodies.

function variableLength(value) {
  const bytes = [value & 0x7f];
  while ((value >>= 7) > 0) bytes.unshift((value & 0x7f) | 0x80);
  return bytes;
}

/** notes: [{note, startBeat, beats, velocity}]; 480 ticks a beat. */
export function encodeMidi(notes, bpm) {
  const ticks = 480;
  const events = [];
  for (const n of notes) {
    events.push({ at: Math.round(n.startBeat * ticks), bytes: [0x90, n.note, n.velocity ?? 96] });
    events.push({ at: Math.round((n.startBeat + n.beats) * ticks), bytes: [0x80, n.note, 0] });
  }
  events.sort((a, b) => a.at - b.at || a.bytes[0] - b.bytes[0]);
  const tempo = Math.round(60000000 / bpm);
  const track = [0, 0xff, 0x51, 0x03, (tempo >> 16) & 0xff, (tempo >> 8) & 0xff, tempo & 0xff];
  track.push(0, 0xff, 0x58, 0x04, 4, 2, 24, 8);
  let last = 0;
  for (const e of events) {
    track.push(...variableLength(e.at - last), ...e.bytes);
    last = e.at;
  }
  track.push(0, 0xff, 0x2f, 0x00);
  const header = Buffer.from([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, (ticks >> 8) & 0xff, ticks & 0xff]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(track.length);
  return Buffer.concat([header, Buffer.from('MTrk'), length, Buffer.from(track)]);
}
