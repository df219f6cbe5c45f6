import { keyLabel } from './musicalKey.js'
import { tempoText, timeSignatureText } from './tempo.js'

/** The footer's tempo, key and time signature, "--" for what is unknown. */
export function playerSummary(tempo, key) {
  return {
    bpm: tempoText(tempo.bpm),
    key: keyLabel(key) || '--',
    timeSignature: timeSignatureText(tempo) || '--',
  }
}
