import { readFileSync } from 'node:fs'
import path from 'node:path'
import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  forgetMelodyLoads,
  loadMelodyNotes,
  midiErrors,
  MidiFileError,
  readMidiFile,
} from '../src/melody/MidiFileReader.js'

// Hand-built Standard MIDI Files: a header, then chunks of raw event bytes.
function u32(n) {
  return [(n >>> 24) & 0xff, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff]
}
function ascii(text) {
  return [...text].map((c) => c.charCodeAt(0))
}
function header({ tracks = 1, division = 96, length = 6 } = {}) {
  const body = [0, 1, tracks >> 8, tracks & 0xff, (division >> 8) & 0xff, division & 0xff]
  while (body.length < length) body.push(0)
  return [...ascii('MThd'), ...u32(length), ...body.slice(0, Math.max(6, length))]
}
function chunk(events, tag = 'MTrk', length = events.length) {
  return [...ascii(tag), ...u32(length), ...events]
}
function file(...parts) {
  return new Uint8Array(parts.flat())
}
const endOfTrack = [0x00, 0xff, 0x2f, 0x00]

describe('readMidiFile', () => {
  it('reads notes in beats, sorted by start then pitch, with the last end as length', () => {
    const events = [
      // delta, status, note, velocity
      0x00,
      0x90,
      64,
      100,
      0x00,
      0x90,
      60,
      90,
      0x60,
      0x80,
      60,
      0, // one beat later
      0x00,
      0x90,
      64,
      0, // note on with velocity 0 closes
      0x30,
      0x91,
      67,
      80, // channel 2, half a beat on
      0x30,
      0x81,
      67,
      0,
      ...endOfTrack,
    ]
    expect(readMidiFile(file(header(), chunk(events)))).toEqual({
      notes: [
        { pitch: 60, start: 0, end: 1, velocity: 90 },
        { pitch: 64, start: 0, end: 1, velocity: 100 },
        { pitch: 67, start: 1.5, end: 2, velocity: 80 },
      ],
      beats: 2,
    })
  })

  it('reads running status, skips meta, system-exclusive and foreign chunks, and program changes take one byte', () => {
    const events = [
      0x00,
      0xff,
      0x03,
      0x04,
      ...ascii('Lead'), // track name
      0x00,
      0xf0,
      0x02,
      0x7e,
      0xf7, // system exclusive
      0x00,
      0xc0,
      0x05, // program change: one data byte
      0x00,
      0x90,
      62,
      100,
      0x60,
      62,
      0, // running status: note on, velocity 0
      0x00,
      65,
      100,
      0x81,
      0x40,
      65,
      0, // two-byte delta: 192 ticks
      ...endOfTrack,
    ]
    const read = readMidiFile(file(header({ tracks: 2 }), chunk([1, 2, 3], 'XFIH'), chunk(events)))
    expect(read.notes.map((n) => [n.pitch, n.start, n.end])).toEqual([
      [62, 0, 1],
      [65, 1, 3],
    ])
  })

  it('closes overlapping notes on one key first on, first off', () => {
    const events = [
      0x00,
      0x90,
      60,
      10,
      0x60,
      0x90,
      60,
      20,
      0x60,
      0x80,
      60,
      0,
      0x60,
      0x80,
      60,
      0,
      0x00,
      0x80,
      60,
      0, // nothing open: ignored
    ]
    expect(readMidiFile(file(header(), chunk(events))).notes).toEqual([
      { pitch: 60, start: 0, end: 2, velocity: 10 },
      { pitch: 60, start: 1, end: 3, velocity: 20 },
    ])
  })

  it('reads a 4,193,310-byte file of one key in running status, all on then all off, in linear time', () => {
    // One status byte, then note-ons of middle C a tick apart in running
    // status: the first half sound, the second half (velocity 0) close them.
    const size = 4193310
    const bytes = new Uint8Array(size)
    bytes.set([...header({ division: 480 }), ...ascii('MTrk'), ...u32(size - 22)])
    bytes.set([0x01, 0x90, 60, 64], 22)
    const runs = (size - 22 - 4 - endOfTrack.length) / 3
    for (let i = 0, p = 26; i < runs; i++, p += 3) bytes.set([0x01, 60, i < runs / 2 ? 64 : 0], p)
    bytes.set(endOfTrack, size - endOfTrack.length)

    const { notes, beats } = readMidiFile(bytes)
    const sounding = 1 + runs / 2
    expect(notes).toHaveLength(sounding)
    // First on, first off: the first note ends at the first velocity-0 event.
    expect(notes[0]).toEqual({ pitch: 60, start: 1 / 480, end: (sounding + 1) / 480, velocity: 64 })
    expect(notes.at(-1).end).toBe(beats)
    expect(beats).toBe((runs + 1) / 480)
  })

  it('closes a note left open at the track’s last tick', () => {
    const events = [
      0x00, 0x90, 60, 100, 0x60, 0x90, 72, 100, 0x60, 0x80, 72, 0, 0x60, 0xff, 0x2f, 0x00,
    ]
    const read = readMidiFile(file(header(), chunk(events)))
    expect(read.notes[0]).toEqual({ pitch: 60, start: 0, end: 3, velocity: 100 })
    expect(read.beats).toBe(3)
  })

  it('counts frame-based timing of 25 frames and 40 ticks as 500 ticks per beat', () => {
    const division = ((-25 & 0xff) << 8) | 40
    const events = [0x00, 0x90, 60, 100, 0x83, 0x74, 0x80, 60, 0] // 500 ticks
    expect(readMidiFile(file(header({ division }), chunk(events))).notes[0].end).toBe(1)
  })

  it('goes on after a longer header than six bytes and stops at the announced track count', () => {
    const track = chunk([0x00, 0x90, 60, 1, 0x60, 0x80, 60, 0])
    const read = readMidiFile(file(header({ length: 10 }), track, chunk([0x00, 0x90, 70, 1])))
    expect(read.notes.map((n) => n.pitch)).toEqual([60])
  })

  it('gives an empty read for a file without notes', () => {
    expect(readMidiFile(file(header(), chunk(endOfTrack)))).toEqual({ notes: [], beats: 0 })
  })

  it.each([
    ['no bytes', [], midiErrors.notMidi],
    ['another format', ascii('RIFF0000WAVE'), midiErrors.notMidi],
    ['a header cut short', header().slice(0, 10), midiErrors.truncated],
    [
      'a header length past the end',
      [...ascii('MThd'), ...u32(4000), 0, 1, 0, 1, 0, 96],
      midiErrors.truncated,
    ],
    ['a division of zero', header({ division: 0 }), midiErrors.notMidi],
    ['a chunk tag cut short', [...header(), 0x4d, 0x54], midiErrors.truncated],
    ['a data byte without a status', [...header(), ...chunk([0x00, 60, 100])], midiErrors.noStatus],
    ['a note cut short', [...header(), ...chunk([0x00, 0x90, 60])], midiErrors.truncated],
    ['a note byte of 0x80', [...header(), ...chunk([0x00, 0x90, 0x80, 100])], midiErrors.dataByte],
    ['a velocity of 0xFF', [...header(), ...chunk([0x00, 0x90, 60, 0xff])], midiErrors.dataByte],
    [
      'a note byte of 0xFF in running status',
      [...header(), ...chunk([0x00, 0x9f, 60, 100, 0x00, 0x40, 0xff])],
      midiErrors.dataByte,
    ],
    [
      'a track length past the end',
      [...header(), ...chunk([0x00, 0x90, 60], 'MTrk', 100)],
      midiErrors.truncated,
    ],
    [
      'a delta of five bytes',
      [...header(), ...chunk([0x81, 0x81, 0x81, 0x81, 0x00, 0x90, 60, 1])],
      midiErrors.variableLength,
    ],
    ['a delta cut short', [...header(), ...chunk([0x81, 0x81])], midiErrors.truncated],
    [
      'a meta payload past the end',
      [...header(), ...chunk([0x00, 0xff, 0x01, 0x7f, 1, 2])],
      midiErrors.truncated,
    ],
    [
      'a huge system-exclusive length',
      [...header(), ...chunk([0x00, 0xf0, 0xff, 0xff, 0xff, 0x7f])],
      midiErrors.truncated,
    ],
  ])('refuses %s', (name, bytes, message) => {
    let thrown
    try {
      readMidiFile(new Uint8Array(bytes))
    } catch (error) {
      thrown = error
    }
    expect(thrown).toBeInstanceOf(MidiFileError)
    expect(thrown.message).toBe(message)
  })

  it.each([
    'midi-note-byte-80-channel-16.mid',
    'midi-note-byte-ff-channel-16.mid',
    'midi-all-high-note-bytes-channel-16.mid',
  ])('refuses the dropped file %s, whose note bytes reach past 0x7F', (name) => {
    const bytes = readFileSync(path.resolve(import.meta.dirname, 'fixtures/hostile', name))
    expect(() => readMidiFile(bytes)).toThrow(new MidiFileError(midiErrors.dataByte))
  })

  it('refuses a dropped file of SMPTE time with 0 ticks a frame', () => {
    const bytes = readFileSync(
      path.resolve(import.meta.dirname, 'fixtures/hostile/midi-smpte-zero-ticks-per-frame.mid'),
    )
    expect(() => readMidiFile(bytes)).toThrow(new MidiFileError(midiErrors.notMidi))
  })

  it('refuses input that is not bytes', () => {
    expect(() => readMidiFile('MThd')).toThrow(midiErrors.notMidi)
  })

  it('skips a foreign chunk with a huge declared length without allocating or hanging', () => {
    const bytes = file(
      header({ tracks: 65535 }),
      chunk([0x00, 0x90, 60, 1, 0x60, 0x80, 60, 0]),
      chunk([], 'JUNK', 0xfffffff0),
    )
    expect(readMidiFile(bytes).notes).toHaveLength(1)
  })

  it('never throws anything but a refusal on random bytes behind a valid header', () => {
    let seed = 7
    const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) & 0xff
    for (let round = 0; round < 500; round++) {
      const body = Array.from({ length: 1 + (round % 64) }, random)
      const bytes = file(header({ tracks: 3 }), chunk(body, 'MTrk', body.length + (round % 3)))
      try {
        const read = readMidiFile(bytes)
        for (const note of read.notes) expect(note.end).toBeGreaterThanOrEqual(note.start)
      } catch (error) {
        expect(error).toBeInstanceOf(MidiFileError)
      }
    }
  })
})

describe('loadMelodyNotes', () => {
  afterEach(() => {
    vi.unstubAllGlobals()
    forgetMelodyLoads()
  })

  const midi = file(header(), chunk([0x00, 0x90, 60, 1, 0x60, 0x80, 60, 0]))

  it('fetches an address once and reads it', async () => {
    const fetch = vi.fn(async () => new Response(midi))
    vi.stubGlobal('fetch', fetch)
    const first = await loadMelodyNotes('http://127.0.0.1/m.mid')
    expect(await loadMelodyNotes('http://127.0.0.1/m.mid')).toBe(first)
    expect(first.beats).toBe(1)
    expect(fetch).toHaveBeenCalledTimes(1)
  })

  it('fails a response that is not OK with its status and tries again on the next call', async () => {
    const fetch = vi
      .fn()
      .mockResolvedValueOnce(new Response('', { status: 404 }))
      .mockResolvedValueOnce(new Response(midi))
    vi.stubGlobal('fetch', fetch)
    await expect(loadMelodyNotes('http://127.0.0.1/m.mid')).rejects.toThrow('HTTP 404')
    expect((await loadMelodyNotes('http://127.0.0.1/m.mid')).notes).toHaveLength(1)
  })
})
