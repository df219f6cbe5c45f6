import { levelMeter } from '../../shared/format.js'

// Drawing of one waveform canvas, kept apart from the component so the
// geometry can be checked without a browser.

const accent = '#06efe3'
const danger = '#f0546a'
const line = '#ffffff1f'

/** The faint line across the whole width behind a span that does not fill it. */
export const guideLine = { colour: line, alpha: 0.35 }

/** The 2 px bar along the span of a waveform that has no peaks to draw. */
export function emptyBar(status, colour) {
  return status === 'error'
    ? { colour: danger, alpha: 0.32 }
    : { colour: colour || line, alpha: 0.1 }
}

/** A colour, or a "var(--name)" reference read from the style sheet. */
export function resolveColour(colour, element = document.documentElement) {
  const match = /^var\((--[\w-]+)\)$/.exec(String(colour ?? '').trim())
  if (match == null) return colour
  const value = getComputedStyle(element).getPropertyValue(match[1]).trim()
  return value || undefined
}

/** The bars to draw: {x, height} in CSS pixels, one every 2 px along the span. */
export function barLayout(peaks, width, height, lead, span) {
  const spanWidth = width * span
  const count = Math.floor(spanWidth / 2)
  if (count <= 0 || !peaks?.length) return []
  const perBar = peaks.length / count
  const bars = []
  for (let i = 0; i < count; i++) {
    const from = Math.floor(i * perBar)
    const to = Math.max(from + 1, Math.floor((i + 1) * perBar))
    let largest = 0
    for (let p = from; p < Math.min(peaks.length, to); p++) {
      largest = Math.max(largest, Math.abs(peaks[p].min), Math.abs(peaks[p].max))
    }
    const barHeight = Math.max(1, height * Math.max(levelMeter(largest), 0.02))
    bars.push({ x: width * lead + i * 2, height: barHeight })
  }
  return bars
}

/**
 * Draws the peaks on one canvas. `options`: peaks, colour, lead, span, range
 * ({start, end} fractions or null), played (the played copy or the base),
 * width and height in CSS pixels, ratio (device pixels per CSS pixel).
 */
export function drawWaveform(canvas, options) {
  const ctx = canvas.getContext('2d')
  if (ctx == null) return
  const { peaks, colour, lead, span, range, played, width, height, ratio } = options
  ctx.setTransform(1, 0, 0, 1, 0, 0)
  ctx.clearRect(0, 0, canvas.width, canvas.height)
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0)
  ctx.globalAlpha = 1
  if (!played && span < 1) {
    ctx.globalAlpha = guideLine.alpha
    ctx.fillStyle = guideLine.colour
    ctx.fillRect(0, Math.floor(height / 2), width, 1)
  }
  if (!(span > 0) || !peaks?.length || (played && range != null)) return
  const bars = barLayout(peaks, width, height, lead, span)
  for (const bar of bars) {
    const y = (height - bar.height) / 2
    if (range != null) {
      const fraction = bar.x / width
      const inside = fraction >= range.start && fraction <= range.end
      ctx.globalAlpha = inside ? 1 : 0.45
      ctx.fillStyle = inside ? (colour ?? accent) : 'rgba(255, 255, 255, 0.32)'
    } else if (colour != null) {
      ctx.globalAlpha = played ? 0.9 : 0.32
      ctx.fillStyle = colour
    } else {
      ctx.globalAlpha = 1
      ctx.fillStyle = played ? accent : line
    }
    ctx.fillRect(bar.x, y, 1, bar.height)
  }
  ctx.globalAlpha = 1
}
