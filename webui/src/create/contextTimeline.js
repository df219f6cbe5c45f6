import { lane, lengthToKeep, offsetFrom, timelineOrigin } from '../audio/timeline.js'
import { formatClock } from '../shared/format.js'
import { barsOf } from './bars.js'

// The Context timeline every card reads: the ready clips laid out from the
// earliest start, and the selected range relative to that origin. Which
// range the clips call for (the middle minute of a long Context, none for a
// short one) is the plug-in's to decide; the page shows the range it sent.

export const longestContextSeconds = 60
export const shortestContextSeconds = 4
export const uploadCapBytes = 524288000

export const clipPalette = [
  '#C5A38D',
  '#88B3C1',
  '#A0B291',
  '#ADA5C8',
  '#BCA888',
  '#91AFC9',
  '#95B49A',
  '#B9A1BF',
  '#AFAD89',
  '#9EAACB',
  '#8CB6A6',
  '#C39FB2',
]

export function clipColour(clip) {
  const index = Math.trunc(Number(clip?.colorIndex) || 0)
  return clipPalette[((index % 12) + 12) % 12]
}

export function roundTenth(x) {
  return Math.round(x * 10) / 10
}

function clamp(x, low, high) {
  return Math.min(high, Math.max(low, x))
}

function seconds0(value) {
  const n = Number(value)
  return Number.isFinite(n) && n > 0 ? n : 0
}

export function contextTimeline(clips, range) {
  const ready = (clips ?? []).filter((clip) => clip?.ready === true)
  const origin = ready.length === 0 ? 0 : timelineOrigin(ready)
  const duration = Math.max(
    0,
    ...ready.map((clip) => offsetFrom(clip, origin) + seconds0(clip.durationSeconds)),
  )
  let start = 0
  let end = duration
  if (range?.set === true) {
    start = clamp(Number(range.startSeconds) - origin || 0, 0, duration)
    end = clamp(Number(range.endSeconds) - origin || 0, start, duration)
  }
  const generatedSeconds = Math.max(0, end - start)
  return {
    ready,
    hasContext: ready.length > 0,
    origin,
    duration,
    start,
    end,
    generatedSeconds,
    laneOf: (clip) => lane(clip, origin, duration),
    minimumCrop: (clip) => lengthToKeep(ready, clip, shortestContextSeconds),
    oversized: ready.filter((clip) => inRangeBytes(clip, origin, start, end) > uploadCapBytes),
  }
}

// A clip's share of its upload bytes that falls inside the range.
function inRangeBytes(clip, origin, start, end) {
  const bytes = Number(clip.uploadBytes) || 0
  const length = seconds0(clip.durationSeconds)
  if (!(length > 0)) return bytes
  const from = offsetFrom(clip, origin)
  const inside = Math.max(0, Math.min(end, from + length) - Math.max(start, from))
  return (bytes * inside) / length
}

/**
 * The "setContextRange" payload for a range relative to the origin: the
 * empty object when it covers the whole timeline.
 */
export function rangePayload(start, end, timeline) {
  if (start <= 0 && end >= timeline.duration) return {}
  return { startSeconds: timeline.origin + start, endSeconds: timeline.origin + end }
}

/** A trim that starts after 0.05 s or ends more than 0.05 s before the source end. */
export function isCropped(clip) {
  const source = Number(clip?.sourceDurationSeconds) || 0
  const trimEnd = Number(clip?.trimEndSeconds)
  return (
    (Number(clip?.trimStartSeconds) || 0) > 0.05 ||
    (Number.isFinite(trimEnd) && trimEnd < source - 0.05)
  )
}

/**
 * A clip row's tooltip: its length in bars (or as a clock, or "--") and,
 * when it starts after the timeline's origin, where: the bar or the time.
 */
export function clipTooltip(clip, { barSeconds, offset, t }) {
  const seconds = seconds0(clip?.durationSeconds)
  let text = t('common.notAvailable')
  if (seconds > 0 && barSeconds > 0) text = t('units.bar', barsOf(seconds, barSeconds))
  else if (seconds > 0) text = formatClock(seconds)
  if (offset > 0) {
    const where =
      barSeconds > 0
        ? t('context.bar', { number: Math.round(offset / barSeconds) + 1 })
        : t('context.at', { time: formatClock(offset) })
    text += ` - ${where}`
  }
  return text
}

/**
 * The in-range parts of the ready clips the silence test is run over:
 * {audioUrl, fromSeconds, toSeconds} in each clip's own time.
 */
export function inRangeParts(timeline) {
  const parts = []
  for (const clip of timeline.ready) {
    if (!clip.audioUrl) continue
    const from = offsetFrom(clip, timeline.origin)
    const length = seconds0(clip.durationSeconds)
    const inside = [Math.max(timeline.start, from), Math.min(timeline.end, from + length)]
    if (!(inside[1] > inside[0])) continue
    parts.push({
      audioUrl: clip.audioUrl,
      fromSeconds: roundMilli(inside[0] - from),
      toSeconds: roundMilli(inside[1] - from),
    })
  }
  return parts
}

// Keys of cached silence results stay stable across float noise.
function roundMilli(x) {
  return Math.round(x * 1000) / 1000
}

/**
 * Silent: there are in-range parts and every one is known to be silent.
 * `silenceOf(part)` gives true, false or undefined while unknown.
 */
export function contextIsSilent(parts, silenceOf) {
  return parts.length > 0 && parts.every((part) => silenceOf(part) === true)
}
