// Reductions of audio to the {min, max} pairs the waveforms draw.

const pairsPerSecond = 100
const fewestPairs = 300
const mostPairs = 6000

function finite(value) {
  const number = Number(value)
  return Number.isFinite(number) ? number : 0
}

/** Peaks of a decoded buffer: 100 pairs a second, 300 to 6,000 per file. */
export function peaksOf(buffer) {
  const samples = buffer.length
  const pairs = Math.min(
    mostPairs,
    Math.max(fewestPairs, Math.round(buffer.duration * pairsPerSecond)),
  )
  const step = Math.max(1, Math.floor(samples / pairs))
  const channels = []
  for (let c = 0; c < buffer.numberOfChannels; c++) channels.push(buffer.getChannelData(c))
  const peaks = []
  for (let from = 0; from < samples; from += step) {
    const to = Math.min(samples, from + step)
    let min = 0
    let max = 0
    for (const channel of channels) {
      for (let i = from; i < to; i++) {
        const value = channel[i]
        if (value < min) min = value
        else if (value > max) max = value
      }
    }
    peaks.push({ min, max })
  }
  return peaks
}

function peakList(value) {
  if (Array.isArray(value)) return value
  if (Array.isArray(value?.peaks)) return value.peaks
  if (Array.isArray(value?.data)) return value.data
  return undefined
}

/**
 * Peaks from a waveform document: a list, or an object with a "peaks" or
 * "data" list, of magnitudes scaled into 0…1 when any exceeds 1. Anything
 * else gives undefined.
 */
export function peaksFromJson(value) {
  const list = peakList(value)
  if (list == null || list.length === 0) return undefined
  const magnitudes = list.map((entry) => Math.abs(finite(entry)))
  const largest = Math.max(...magnitudes)
  const scale = largest > 1 ? largest : 1
  return magnitudes.map((v) => ({ min: -v / scale, max: v / scale }))
}

/** Peaks held in a payload, made safe to draw: finite numbers in −1…1. */
export function cleanPeaks(value) {
  if (!Array.isArray(value) || value.length === 0) return undefined
  return value.map((pair) => {
    if (typeof pair === 'number' || typeof pair === 'string') {
      const v = Math.min(1, Math.abs(finite(pair)))
      return { min: -v, max: v }
    }
    return {
      min: Math.max(-1, Math.min(0, finite(pair?.min))),
      max: Math.min(1, Math.max(0, finite(pair?.max))),
    }
  })
}

/**
 * One waveform for several items laid on a timeline: each of `buckets`
 * buckets sums the min and max of every item's peaks beneath it, then all
 * are scaled down together when any exceeds 1.
 */
export function masterPeaks(items, origin, duration, buckets = 600) {
  const sums = Array.from({ length: buckets }, () => ({ min: 0, max: 0 }))
  if (!(duration > 0)) return sums
  const bucketSeconds = duration / buckets
  for (const item of items) {
    const peaks = item?.waveform?.peaks
    const length = item?.waveform?.durationSeconds
    if (!Array.isArray(peaks) || peaks.length === 0 || !(length > 0)) continue
    const start = finite(item.startSeconds) - origin
    const first = Math.max(0, Math.floor(start / bucketSeconds))
    const last = Math.min(buckets - 1, Math.ceil((start + length) / bucketSeconds) - 1)
    for (let b = first; b <= last; b++) {
      const from = Math.max(0, (b * bucketSeconds - start) / length)
      const to = Math.min(1, ((b + 1) * bucketSeconds - start) / length)
      if (to <= 0 || from >= 1) continue
      const i0 = Math.min(peaks.length - 1, Math.floor(from * peaks.length))
      const i1 = Math.max(i0 + 1, Math.ceil(to * peaks.length))
      let min = 0
      let max = 0
      for (let i = i0; i < Math.min(peaks.length, i1); i++) {
        if (peaks[i].min < min) min = peaks[i].min
        if (peaks[i].max > max) max = peaks[i].max
      }
      sums[b].min += min
      sums[b].max += max
    }
  }
  const largest = Math.max(0, ...sums.map((pair) => Math.max(-pair.min, pair.max)))
  if (largest > 1) {
    for (const pair of sums) {
      pair.min /= largest
      pair.max /= largest
    }
  }
  return sums
}
