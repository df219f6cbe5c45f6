import { formatCount } from '../shared/format.js'
import { instrumentLabel } from '../shared/catalogue.js'
import { semitoneText } from '../melody/melodyMath.js'

// The Generate row's figures: the chip that says what the run will cost,
// and the two lines that sum up the run (items without a value left out).

/** The cost chip's text, or null when no chip shows. */
export function costChip({ canGenerate, generating, cost, estimate }) {
  if (!canGenerate || generating || cost == null) return null
  if (estimate?.status === 'ready') return formatCount(Math.round(estimate.amount))
  if (estimate?.status === 'pending') return '…'
  return '?'
}

/**
 * The two lines of statistics as lists of parts; `t` translates. `tokens`
 * is the cost's number text ("" while pending, null when unknown).
 */
export function actionStats(
  { mode, plan, variations, tokens, genre, bpm, keyText, bar, melody, language },
  t,
) {
  const first = []
  if (plan.expectedTracks != null) {
    const tracks = plan.expectedTracks
    first.push(t('generate.perSet', { label: `${tracks} ${t('units.nouns.track', tracks)}` }))
    if (mode !== 'audioReference') {
      first.push(` x ${variations} ${t('units.nouns.variation', variations)}`)
      if (plan.expectedOutputs != null) {
        const outputs = plan.expectedOutputs
        first.push(` = ${outputs} ${t('units.nouns.output', outputs)}`)
      }
    }
  }
  if (tokens != null) {
    const prefix = first.length > 0 ? ' · ' : ''
    first.push(`${prefix}${tokens} ${t('units.nouns.token', tokens === '1' ? 1 : 2)}`)
  }
  const second = []
  if (mode !== 'audioReference' && genre) second.push(instrumentLabel(genre, language))
  if (bpm > 0) second.push(`${bpm} BPM`)
  if (keyText) second.push(keyText)
  if (bar) second.push(bar)
  if (melody != null) {
    second.push(t('generate.melodyChip').toLowerCase())
    if (melody.semitones) {
      second.push(t('melody.semitoneValue', { value: semitoneText(melody.semitones) }))
    }
  }
  return { first: first.join(''), second: second.join(' · ') }
}
