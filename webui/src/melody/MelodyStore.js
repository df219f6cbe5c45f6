import { ref, watch } from 'vue'
import { emit, subscribe } from '../bridge/PageBridge.js'
import { pageStore } from '../app/pageStore.js'
import { loadMelodyNotes } from './MidiFileReader.js'
import { melodyTempo, notesInSeconds, transposeRange } from './melodyMath.js'

// The workspace's melody as the native side reports it, and its melody
// capture. The native side renders the melody at the tempo and transposition
// the page sends; whenever the page tempo moves away from what the melody was
// rendered at, the settings are sent again so the preview matches.

function finiteOr0(value) {
  const n = Number(value)
  return Number.isFinite(n) ? n : 0
}

function shapeSettings(value) {
  const base = value != null && typeof value === 'object' && !Array.isArray(value) ? value : {}
  const transpose = Math.round(finiteOr0(base.transpose))
  return { ...base, transpose: Math.min(transposeRange, Math.max(-transposeRange, transpose)) }
}

/** A "melody" payload as the page's melody, or null when there is none. */
export function melodyFrom(payload) {
  const value = payload?.melody
  if (value == null || typeof value !== 'object' || !value.url) return null
  const melody = {
    name: typeof value.name === 'string' ? value.name : '',
    url: String(value.url),
    audioUrl: typeof value.audioUrl === 'string' ? value.audioUrl : '',
    settings: shapeSettings(value.settings),
  }
  if (value.adjustment != null && typeof value.adjustment === 'object') {
    melody.adjustment = {
      bpm: finiteOr0(value.adjustment.bpm),
      semitones: finiteOr0(value.adjustment.semitones),
    }
  }
  return melody
}

export function defaultMelodyCapture() {
  return { state: 'idle', recordedSeconds: 0, message: '' }
}

/** The adjustment a melody is rendered with at a page tempo. */
export function melodyAdjustment(settings, contextTempo) {
  return { bpm: melodyTempo(contextTempo), semitones: shapeSettings(settings).transpose }
}

export function createMelodyStore({ contextTempo = () => 120 } = {}) {
  const melody = ref(null)
  const capture = ref(defaultMelodyCapture())

  function setSettings(settings) {
    if (melody.value == null) return
    const shaped = shapeSettings(settings)
    const adjustment = melodyAdjustment(shaped, contextTempo())
    melody.value = { ...melody.value, settings: shaped, adjustment }
    emit('setMelodySettings', { settings: shaped, adjustment })
  }

  const stops = [
    subscribe('melody', (payload) => (melody.value = melodyFrom(payload))),
    subscribe('melodyCapture', (payload) => {
      capture.value = { ...defaultMelodyCapture(), ...payload }
    }),
  ]

  const stopWatch = watch(
    [melody, contextTempo],
    () => {
      const current = melody.value
      if (current == null) return
      const wanted = melodyAdjustment(current.settings, contextTempo())
      const stored = current.adjustment
      if (stored?.bpm !== wanted.bpm || stored?.semitones !== wanted.semitones) {
        setSettings(current.settings)
      }
    },
    { flush: 'sync' },
  )

  return {
    melody,
    capture,
    setSettings,
    stop() {
      stopWatch()
      for (const stop of stops) stop?.()
    },
  }
}

const shared = pageStore(createMelodyStore)

/** Starts the page's melody store (once per page life, from the page root). */
export const startMelodyStore = shared.start

export const useMelodyStore = shared.use

/**
 * The melody a run records: its notes in seconds at the page tempo,
 * transposed and cut to the run's length; null when it cannot be read.
 */
export async function melodySnapshot(melody, contextTempo, seconds) {
  if (melody?.url == null) return null
  let read
  try {
    read = await loadMelodyNotes(melody.url)
  } catch {
    return null
  }
  const { bpm, semitones } = melodyAdjustment(melody.settings, contextTempo)
  return {
    name: melody.name,
    bpm,
    transpose: semitones,
    seconds,
    notes: notesInSeconds(read.notes, bpm, semitones, seconds),
  }
}
