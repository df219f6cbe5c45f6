import { barLabels, unitCount } from '../shared/format.js'

// Where bars fall on a timeline, as fractions of its duration.

/** The inner bar boundaries: one at the end of each bar but the last. */
export function barLinePositions(duration, barSeconds) {
  const count = unitCount(duration, barSeconds)
  const positions = []
  for (let bar = 1; bar < count; bar++) positions.push((bar * barSeconds) / duration)
  return positions
}

/** The labelled bar numbers of a ruler: {number, at} with `at` a fraction. */
export function rulerMarks(duration, barSeconds) {
  const count = unitCount(duration, barSeconds)
  return barLabels(count).map((number) => ({
    number,
    at: ((number - 1) * barSeconds) / duration,
  }))
}

/** A clip's length as bars when a bar length is known: at least one. */
export function barsOf(seconds, barSeconds) {
  if (!(barSeconds > 0) || !(seconds > 0)) return 0
  return Math.max(1, Math.round(seconds / barSeconds))
}
