import { ref, watch } from 'vue'
import { loadMelodyNotes } from '../melody/MidiFileReader.js'
import { melodyBars, melodySeconds } from '../melody/melodyMath.js'

// How long a run from the melody alone would be: the melody's beats rounded
// up to whole bars, in seconds at the page tempo. 0 without a melody or
// while its notes are being read.
export function useMelodyLength(melody, tempo) {
  const beats = ref(0)
  let generation = 0
  watch(
    () => melody()?.url ?? null,
    async (url) => {
      const current = ++generation
      beats.value = 0
      if (url == null) return
      try {
        const read = await loadMelodyNotes(url)
        if (current === generation) beats.value = Number(read?.beats) || 0
      } catch {
        // An unreadable melody gives no length; its card says why.
      }
    },
    { immediate: true },
  )
  return () => {
    const { bpm, numerator, denominator } = tempo()
    return melodySeconds(
      melodyBars(beats.value, numerator, denominator),
      numerator,
      denominator,
      bpm,
    )
  }
}
