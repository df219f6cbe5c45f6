import { safeFetch } from '../audio/addressPolicy.js'

// Reads the notes of a Standard MIDI File. The bytes come from whatever the
// user dropped, so every read is checked against the end, a variable-length
// number takes at most four bytes, every step moves forward, and nothing is
// sized from a length the file declares. A malformed file is refused with a
// MidiFileError carrying one of the texts below; nothing else is thrown.

export const midiErrors = Object.freeze({
  truncated: 'MIDI file is truncated',
  variableLength: 'MIDI variable-length value is malformed',
  notMidi: 'Not a MIDI file',
  noStatus: 'MIDI data byte without a status',
  dataByte: 'MIDI data byte above 0x7F',
})

export class MidiFileError extends Error {
  constructor(message) {
    super(message)
    this.name = 'MidiFileError'
  }
}

class ByteReader {
  constructor(bytes, position, end) {
    this.bytes = bytes
    this.position = position
    this.end = end
  }

  get remaining() {
    return this.end - this.position
  }

  need(count) {
    if (count > this.remaining) throw new MidiFileError(midiErrors.truncated)
  }

  u8() {
    this.need(1)
    return this.bytes[this.position++]
  }

  u16() {
    this.need(2)
    const value = (this.bytes[this.position] << 8) | this.bytes[this.position + 1]
    this.position += 2
    return value
  }

  u32() {
    this.need(4)
    const b = this.bytes
    const p = this.position
    this.position += 4
    // Multiplying keeps the top byte from turning the number negative.
    return b[p] * 0x1000000 + ((b[p + 1] << 16) | (b[p + 2] << 8) | b[p + 3])
  }

  tag() {
    this.need(4)
    const text = String.fromCharCode(...this.bytes.subarray(this.position, this.position + 4))
    this.position += 4
    return text
  }

  variableLength() {
    let value = 0
    for (let i = 0; i < 4; i++) {
      const byte = this.u8()
      value = value * 128 + (byte & 0x7f)
      if ((byte & 0x80) === 0) return value
    }
    throw new MidiFileError(midiErrors.variableLength)
  }

  skip(count) {
    this.need(count)
    this.position += count
  }
}

function asBytes(input) {
  if (input instanceof Uint8Array) return input
  if (input instanceof ArrayBuffer) return new Uint8Array(input)
  if (ArrayBuffer.isView(input)) {
    return new Uint8Array(input.buffer, input.byteOffset, input.byteLength)
  }
  throw new MidiFileError(midiErrors.notMidi)
}

function ticksPerBeatOf(division) {
  if ((division & 0x8000) === 0) return division
  // Frame-based timing: frames per second (a negative high byte) times ticks
  // per frame, halved so that a beat counts as half a second.
  const framesPerSecond = -(((division >> 8) << 24) >> 24)
  return (framesPerSecond * (division & 0xff)) / 2
}

// The notes still sounding on one key, oldest first. Closing takes the
// oldest by moving a start index rather than shifting the array, so a file
// of a million note-ons on one key followed by as many note-offs reads in
// linear time.
class OpenNotes {
  constructor() {
    this.notes = []
    this.first = 0
  }

  push(note) {
    this.notes.push(note)
  }

  takeOldest() {
    if (this.first === this.notes.length) return undefined
    const note = this.notes[this.first]
    this.notes[this.first++] = undefined
    if (this.first === this.notes.length) {
      this.notes.length = 0
      this.first = 0
    }
    return note
  }

  *remaining() {
    for (let i = this.first; i < this.notes.length; i++) yield this.notes[i]
  }
}

// A channel message's note, velocity or controller value stops at 0x7F: a
// larger byte is no pitch the page can draw, and the plug-in refuses such a
// file too.
function dataByte(reader, status) {
  const byte = reader.u8()
  if (byte >= 0x80 && status < 0xf0) throw new MidiFileError(midiErrors.dataByte)
  return byte
}

// Notes still sounding, by channel × 128 + note; several may be open on one
// key and close oldest first. Times are in beats.
function readTrack(reader, ticksPerBeat, notes) {
  const open = new Map()
  let tick = 0
  let runningStatus = 0
  while (reader.remaining > 0) {
    tick += reader.variableLength()
    let byte = reader.u8()
    if (byte === 0xff) {
      reader.u8()
      reader.skip(reader.variableLength())
      continue
    }
    if (byte === 0xf0 || byte === 0xf7) {
      reader.skip(reader.variableLength())
      continue
    }
    let first
    if (byte < 0x80) {
      if (runningStatus === 0) throw new MidiFileError(midiErrors.noStatus)
      first = byte
    } else {
      runningStatus = byte
      first = dataByte(reader, runningStatus)
    }
    const kind = runningStatus & 0xf0
    const second = kind === 0xc0 || kind === 0xd0 ? 0 : dataByte(reader, runningStatus)
    const pitch = first
    const key = (runningStatus & 0x0f) * 128 + pitch
    if (kind === 0x90 && second > 0) {
      if (!open.has(key)) open.set(key, new OpenNotes())
      const start = tick / ticksPerBeat
      open.get(key).push({ pitch, start, end: start, velocity: second })
    } else if (kind === 0x80 || kind === 0x90) {
      const note = open.get(key)?.takeOldest()
      if (note != null) {
        note.end = tick / ticksPerBeat
        notes.push(note)
      }
    }
  }
  for (const waiting of open.values()) {
    for (const note of waiting.remaining()) {
      note.end = tick / ticksPerBeat
      notes.push(note)
    }
  }
}

/**
 * The notes of a MIDI file as {notes, beats}: notes {pitch, start, end,
 * velocity} in beats from the file's start, sorted by start then pitch;
 * beats is the last note end (0 without notes). Throws MidiFileError.
 */
export function readMidiFile(input) {
  const bytes = asBytes(input)
  const reader = new ByteReader(bytes, 0, bytes.length)
  if (reader.remaining < 4 || reader.tag() !== 'MThd') throw new MidiFileError(midiErrors.notMidi)
  const headerLength = reader.u32()
  const headerStart = reader.position
  reader.u16() // format: every track is read the same way
  const trackCount = reader.u16()
  const ticksPerBeat = ticksPerBeatOf(reader.u16())
  // Without a tick length no time in the file means anything.
  if (!(ticksPerBeat > 0)) throw new MidiFileError(midiErrors.notMidi)
  reader.position = headerStart
  reader.skip(headerLength)

  const notes = []
  for (let chunk = 0; chunk < trackCount && reader.remaining > 0; chunk++) {
    const tag = reader.tag()
    const length = reader.u32()
    const start = reader.position
    const end = start + length
    if (tag === 'MTrk') {
      readTrack(new ByteReader(bytes, start, Math.min(end, bytes.length)), ticksPerBeat, notes)
    }
    // Past the end when the stated length overshoots: the loop then stops.
    reader.position = Math.min(end, bytes.length)
  }

  notes.sort((a, b) => a.start - b.start || a.pitch - b.pitch)
  const beats = notes.reduce((most, note) => Math.max(most, note.end), 0)
  return { notes, beats }
}

const loads = new Map()

/**
 * The read file at an address, fetched and read once per page life; a failed
 * load is forgotten so that the next call tries again.
 */
export function loadMelodyNotes(address) {
  const cached = loads.get(address)
  if (cached != null) return cached
  const promise = (async () => {
    const response = await safeFetch(address)
    if (!response.ok) throw new Error(`HTTP ${response.status}`)
    return readMidiFile(await response.arrayBuffer())
  })()
  promise.catch(() => {
    if (loads.get(address) === promise) loads.delete(address)
  })
  loads.set(address, promise)
  return promise
}

/** For tests: forget every load. */
export function forgetMelodyLoads() {
  loads.clear()
}
