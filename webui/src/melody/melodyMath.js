// Arithmetic on melodies in beats: their length in bars and seconds, their
// notes in seconds at a tempo, and how far their pitches may be transposed.

export const transposeRange = 12
export const releaseTailSeconds = 0.08

function beatsPerBar(numerator, denominator) {
  return (4 * numerator) / denominator
}

/** Bars a melody of `beats` fills, 0 without a time signature. */
export function melodyBars(beats, numerator, denominator) {
  if (!(denominator > 0) || !(numerator > 0) || !(beats > 0)) return 0
  return Math.max(0, Math.ceil(beats / beatsPerBar(numerator, denominator) - 0.000001))
}

export function melodySeconds(bars, numerator, denominator, bpm) {
  if (!(bars > 0) || !(bpm > 0) || !(denominator > 0)) return 0
  return (bars * beatsPerBar(numerator, denominator) * 60) / bpm
}

/**
 * Notes in seconds at a tempo, transposed and cut to a length: a note
 * starting at or after the length is dropped, one running past it is cut.
 */
export function notesInSeconds(notes, bpm, semitones, length) {
  if (!(bpm > 0)) return []
  const scale = 60 / bpm
  const result = []
  for (const note of notes ?? []) {
    const start = note.start * scale
    if (start >= length) continue
    result.push({
      pitch: Math.min(127, Math.max(0, note.pitch + semitones)),
      start,
      end: Math.min(length, note.end * scale),
      velocity: note.velocity,
    })
  }
  return result
}

export function semitoneText(n) {
  return n > 0 ? `+${n}` : String(n)
}

/**
 * How far a set of pitches may move, within an octave either way and never
 * past the MIDI range; each limit says whether the notes set it.
 */
export function transposeLimits(pitches) {
  const list = [...(pitches ?? [])]
  if (list.length === 0) {
    return { min: -transposeRange, max: transposeRange, minByNotes: false, maxByNotes: false }
  }
  const lowest = Math.min(...list)
  const highest = Math.max(...list)
  return {
    min: lowest === 0 ? 0 : -Math.min(lowest, transposeRange),
    max: Math.min(127 - highest, transposeRange),
    minByNotes: lowest < transposeRange,
    maxByNotes: 127 - highest < transposeRange,
  }
}

/** The tempo a melody is rendered at: the page tempo, else 120. */
export function melodyTempo(contextTempo) {
  return contextTempo > 0 ? contextTempo : 120
}
