import { playerSummary } from '../shared/playerSummary.js'
import { tempoText } from '../shared/tempo.js'

// What the player footer shows for the session that plays.

export function footerTrackNames(sessionId, set, clips) {
  if (set != null) return (set.tracks ?? []).map((track) => track.name).filter(Boolean)
  if (sessionId === 'context-mix') {
    return clips
      .filter((clip) => clip?.ready)
      .map((clip) => clip.name)
      .filter(Boolean)
  }
  return []
}

export function footerSummary(set, row, tempo, contextKey) {
  if (set != null) {
    const bar =
      set.timeSigNumerator > 0 && set.timeSigDenominator > 0
        ? `${set.timeSigNumerator}/${set.timeSigDenominator}`
        : ''
    return {
      bpm: tempoText(set.bpm),
      key: set.musicalKey || '--',
      timeSignature: bar || '--',
    }
  }
  // A library item carries no bar and may lack the rest: what it does not
  // know is left out rather than shown as "--".
  if (row != null) {
    return {
      bpm: row.bpm > 0 ? tempoText(row.bpm) : '',
      key: row.musicalKey || '',
      timeSignature: '',
    }
  }
  return playerSummary(tempo, contextKey)
}
