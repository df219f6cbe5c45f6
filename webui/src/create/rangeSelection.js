import { parseClock } from '../shared/format.js'
import { roundTenth } from './contextTimeline.js'

// The arithmetic of a range selector: where its start and end may go, how a
// dragged window moves, and typed times. All in seconds, to 0.1 s.

export const dragThresholdPx = 3

function clamp(x, low, high) {
  return Math.min(high, Math.max(low, x))
}

/** A new start at `t`, keeping the length between minimum and maximum. */
export function moveStart(t, { total, end, maximum, minimum = 0.1 }) {
  const low = Math.max(0, end - maximum)
  const high = Math.max(low, end - minimum)
  return roundTenth(clamp(clamp(t, 0, total), low, high))
}

/** A new end at `t`, keeping the length between minimum and maximum. */
export function moveEnd(t, { total, start, maximum, minimum = 0.1 }) {
  const low = Math.min(total, start + minimum)
  const high = clamp(start + maximum, low, total)
  return roundTenth(clamp(clamp(t, 0, total), low, high))
}

/** A dragged window's new start: it keeps its length and stays inside. */
export function moveWindow(pointerSeconds, grabOffset, length, total) {
  return clamp(roundTenth(pointerSeconds - grabOffset), 0, Math.max(0, total - length))
}

export function dragStarted(pressX, x) {
  return Math.abs(x - pressX) >= dragThresholdPx
}

/** The range a reset gives: the whole, or the middle window of the maximum. */
export function resetRange({ total, maximum, resetToWhole }) {
  if (resetToWhole || !(total > maximum)) return { start: 0, end: total }
  const start = roundTenth((total - maximum) / 2)
  return { start, end: start + maximum }
}

/**
 * A typed time for one end of the range: that end goes where it was typed
 * (kept inside the timeline, with room for the minimum), and the other end
 * moves only as far as the minimum and maximum lengths make it. Undefined
 * when the text is not a time ("1:05.5", "65.5").
 */
export function typedRange(which, text, { total, start, end, maximum, minimum = 0.1 }) {
  const t = parseClock(text)
  if (t === undefined || !Number.isFinite(t)) return undefined
  const room = Math.min(minimum, total)
  if (which === 'start') {
    const typed = roundTenth(clamp(t, 0, total - room))
    return { start: typed, end: moveEnd(end, { total, start: typed, maximum, minimum }) }
  }
  const typed = roundTenth(clamp(t, room, total))
  return { start: moveStart(start, { total, end: typed, maximum, minimum }), end: typed }
}
