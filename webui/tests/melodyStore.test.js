import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick, ref } from 'vue'
import { installFakeBackend } from './fakeBackend.js'
import { createMelodyStore, melodyFrom, melodySnapshot } from '../src/melody/MelodyStore.js'
import { forgetMelodyLoads } from '../src/melody/MidiFileReader.js'
import {
  melodyBars,
  melodySeconds,
  notesInSeconds,
  semitoneText,
  transposeLimits,
} from '../src/melody/melodyMath.js'

describe('melody arithmetic', () => {
  it.each([
    [16, 4, 4, 4],
    [16.000001, 4, 4, 4], // a hair over the bar is rounding, not a new bar
    [16.01, 4, 4, 5],
    [9, 3, 4, 3],
    [0, 4, 4, 0],
    [8, 4, 0, 0],
  ])('%s beats in %s/%s fill %s bars', (beats, numerator, denominator, bars) => {
    expect(melodyBars(beats, numerator, denominator)).toBe(bars)
  })

  it('gives the seconds of whole bars, 0 without bars or tempo', () => {
    expect(melodySeconds(4, 4, 4, 120)).toBe(8)
    expect(melodySeconds(0, 4, 4, 120)).toBe(0)
    expect(melodySeconds(4, 4, 4, 0)).toBe(0)
  })

  it('puts notes in seconds, transposed within MIDI and cut to the length', () => {
    const notes = [
      { pitch: 125, start: 0, end: 1, velocity: 90 },
      { pitch: 3, start: 2, end: 6, velocity: 80 },
      { pitch: 60, start: 8, end: 9, velocity: 70 },
    ]
    expect(notesInSeconds(notes, 120, 5, 4)).toEqual([
      { pitch: 127, start: 0, end: 0.5, velocity: 90 },
      { pitch: 8, start: 1, end: 3, velocity: 80 },
    ])
    expect(notesInSeconds(notes, 120, -5, 4)[1].pitch).toBe(0)
    expect(notesInSeconds(notes, 0, 0, 4)).toEqual([])
  })

  it.each([
    [[], { min: -12, max: 12, minByNotes: false, maxByNotes: false }],
    [[5, 60], { min: -5, max: 12, minByNotes: true, maxByNotes: false }],
    [[0, 120], { min: 0, max: 7, minByNotes: true, maxByNotes: true }],
    [[40, 80], { min: -12, max: 12, minByNotes: false, maxByNotes: false }],
    [[12, 115], { min: -12, max: 12, minByNotes: false, maxByNotes: false }],
  ])('transpose limits of %j', (pitches, limits) => {
    expect(transposeLimits(pitches)).toEqual(limits)
  })

  it('shows semitones with a sign when positive', () => {
    expect([3, 0, -2].map(semitoneText)).toEqual(['+3', '0', '-2'])
  })
})

describe('melodyFrom', () => {
  it('is none without an address and shapes settings and adjustment', () => {
    expect(melodyFrom({})).toBeNull()
    expect(melodyFrom({ melody: { name: 'a.mid' } })).toBeNull()
    expect(
      melodyFrom({ melody: { url: 'u', settings: { transpose: 40 }, adjustment: { bpm: 'x' } } }),
    ).toEqual({
      name: '',
      url: 'u',
      audioUrl: '',
      settings: { transpose: 12 },
      adjustment: { bpm: 0, semitones: 0 },
    })
    expect(melodyFrom({ melody: { url: 'u', settings: 'odd' } }).settings).toEqual({ transpose: 0 })
  })
})

describe('MelodyStore', () => {
  let store
  afterEach(() => store?.stop())

  const melodyEvent = (adjustment) => ({
    melody: { name: 'line.mid', url: 'u', audioUrl: 'a', settings: { transpose: 2 }, adjustment },
  })

  it('re-sends the settings when the page tempo changes from 120 to 100', async () => {
    const backend = installFakeBackend()
    const tempo = ref(120)
    store = createMelodyStore({ contextTempo: () => tempo.value })
    backend.deliver('melody', melodyEvent({ bpm: 120, semitones: 2 }))
    expect(backend.sent).toEqual([])
    tempo.value = 100
    await nextTick()
    expect(backend.sent).toEqual([
      {
        name: 'setMelodySettings',
        payload: { settings: { transpose: 2 }, adjustment: { bpm: 100, semitones: 2 } },
      },
    ])
    expect(store.melody.value.adjustment).toEqual({ bpm: 100, semitones: 2 })
  })

  it('sends the adjustment for a melody that arrives rendered at another tempo', () => {
    const backend = installFakeBackend()
    store = createMelodyStore({ contextTempo: () => 0 })
    backend.deliver('melody', melodyEvent({ bpm: 0, semitones: 2 }))
    expect(backend.sent.map((e) => e.payload.adjustment)).toEqual([{ bpm: 120, semitones: 2 }])
  })

  it('does nothing without a melody, and follows the melody capture', () => {
    const backend = installFakeBackend()
    store = createMelodyStore()
    store.setSettings({ transpose: 3 })
    backend.deliver('melodyCapture', { state: 'armed' })
    expect(backend.sent).toEqual([])
    expect(store.capture.value).toEqual({ state: 'armed', recordedSeconds: 0, message: '' })
  })
})

describe('melodySnapshot', () => {
  afterEach(() => {
    vi.unstubAllGlobals()
    forgetMelodyLoads()
  })

  it('records the notes in seconds at the page tempo, or none when the file is bad', async () => {
    // One note of two beats on middle C, 96 ticks per beat.
    const midi = new Uint8Array([
      0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 0x4d, 0x54, 0x72, 0x6b, 0, 0, 0, 9,
      0x00, 0x90, 60, 100, 0x81, 0x40, 0x80, 60, 0,
    ])
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url) => new Response(url.endsWith('bad') ? 'x' : midi)),
    )
    const melody = { name: 'm.mid', url: 'http://127.0.0.1/m', settings: { transpose: -3 } }
    expect(await melodySnapshot(melody, 60, 1.5)).toEqual({
      name: 'm.mid',
      bpm: 60,
      transpose: -3,
      seconds: 1.5,
      notes: [{ pitch: 57, start: 0, end: 1.5, velocity: 100 }],
    })
    expect(await melodySnapshot({ ...melody, url: 'http://127.0.0.1/bad' }, 60, 4)).toBeNull()
  })
})
