import { tempoRange } from './shapes.js'

// The page's own tempo and time signature, which follow the host's unless the
// user sets them. Every function returns a new tempo object (or the same one
// when nothing changed) and never changes its argument.

export function roundTempo(x) {
  return Math.round(x * 100) / 100
}

/** A finite value held to the tempo range, or undefined. */
export function clampTempo(x) {
  if (typeof x !== 'number' || !Number.isFinite(x)) return undefined
  return roundTempo(Math.min(tempoRange.max, Math.max(tempoRange.min, x)))
}

export function tempoText(x) {
  return x > 0 ? String(roundTempo(x)) : '--'
}

function hostReportsTimeSignature(tempo) {
  return tempo.hostNumerator > 0 && tempo.hostDenominator > 0
}

export function followTransport(tempo, transport) {
  let next = tempo
  const bpm = transport?.bpm ?? 0
  if (bpm > 0 && bpm !== tempo.hostBpm) {
    next = { ...next, hostBpm: bpm }
    if (next.followTempo) next.bpm = bpm
  }
  const numerator = transport?.timeSigNumerator ?? 0
  const denominator = transport?.timeSigDenominator ?? 0
  const changed = numerator !== tempo.hostNumerator || denominator !== tempo.hostDenominator
  if (numerator > 0 && denominator > 0 && changed) {
    next = { ...next, hostNumerator: numerator, hostDenominator: denominator }
    if (next.followTimeSignature) {
      next.numerator = numerator
      next.denominator = denominator
    }
  }
  return next
}

export function setTempoFollow(tempo, on) {
  const next = { ...tempo, followTempo: on }
  if (on && tempo.hostBpm > 0) next.bpm = tempo.hostBpm
  return next
}

export function setTimeSignatureFollow(tempo, on) {
  const next = { ...tempo, followTimeSignature: on }
  if (on && hostReportsTimeSignature(tempo)) {
    next.numerator = tempo.hostNumerator
    next.denominator = tempo.hostDenominator
  }
  return next
}

export function setUserTempo(tempo, bpm) {
  return { ...tempo, bpm, followTempo: false }
}

export function setUserTimeSignature(tempo, numerator, denominator) {
  return { ...tempo, numerator, denominator, followTimeSignature: false }
}

export function followsHostTempo(tempo) {
  return tempo.followTempo && tempo.hostBpm > 0
}

export function followsHostTimeSignature(tempo) {
  return tempo.followTimeSignature && hostReportsTimeSignature(tempo)
}

export function timeSignatureText(tempo) {
  return tempo.numerator > 0 && tempo.denominator > 0
    ? `${tempo.numerator}/${tempo.denominator}`
    : ''
}

export function barSupported(tempo) {
  const text = timeSignatureText(tempo)
  return text === '' || text === '4/4'
}

/** Length of one bar in seconds; a missing denominator reads as 4. */
export function barSeconds(bpm, numerator, denominator) {
  if (!(bpm > 0) || !(numerator > 0)) return 0
  return (60 / bpm) * ((4 / (denominator || 4)) * numerator)
}
