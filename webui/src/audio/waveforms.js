import { onUnmounted, reactive, ref, watch } from 'vue'
import { logger } from '../log/PageLogger.js'
import { isRefusal, safeFetch } from './addressPolicy.js'
import { decodeForReading } from './decodeCache.js'
import { cleanPeaks, peaksFromJson, peaksOf } from './peaks.js'
import { rangeIsSilent } from './silence.js'

// Waveforms and silence results, cached by address. The waveforms kept are
// the most recently asked for, at most waveformCacheLimit of them: a library
// of thousands of rows scrolled through holds no more than that.

export const waveformCacheLimit = 300

const waveformCache = new Map()
const silenceCache = new Map()

function finiteOr(value, fallback) {
  const number = Number(value)
  return Number.isFinite(number) ? number : fallback
}

/** Peaks from a waveform address, or undefined (logged) when it gives none. */
export async function loadWaveformJson(address) {
  try {
    const response = await safeFetch(address)
    if (!response.ok) {
      logger.error('audio', `waveform HTTP ${response.status} for ${address}`)
      return undefined
    }
    const body = await response.text()
    let value
    try {
      value = JSON.parse(body)
    } catch {
      logger.error('audio', `waveform not JSON: ${body.slice(0, 120)}`)
      return undefined
    }
    const peaks = peaksFromJson(value)
    if (peaks == null) logger.error('audio', `waveform carried no peaks: ${body.slice(0, 120)}`)
    return peaks
  } catch (error) {
    if (!isRefusal(error)) {
      logger.error('audio', `waveform fetch threw for ${address}: ${error?.message ?? error}`)
    }
    return undefined
  }
}

function waveformKey(track) {
  return track.audioUrl || track.waveformUrl || ''
}

async function buildWaveform(track) {
  const peaks = cleanPeaks(track.peaks)
  const duration = finiteOr(track.durationSeconds, 0)
  if (track.audioUrl) {
    try {
      const buffer = await decodeForReading(track.audioUrl)
      return { peaks: peaksOf(buffer), durationSeconds: buffer.duration }
    } catch {
      // Fall back on what the track carries.
    }
  }
  if (peaks != null) return { peaks, durationSeconds: duration }
  if (track.waveformUrl) {
    const loaded = await loadWaveformJson(track.waveformUrl)
    if (loaded != null) return { peaks: loaded, durationSeconds: duration }
  }
  throw new Error('no audio to draw and no waveform to fall back on')
}

/** The waveform of a track {audioUrl?, waveformUrl?, durationSeconds?, peaks?}. */
export function waveformOf(track) {
  const peaks = cleanPeaks(track.peaks)
  if (peaks != null && !track.audioUrl) {
    return Promise.resolve({ peaks, durationSeconds: finiteOr(track.durationSeconds, 0) })
  }
  const key = waveformKey(track)
  const cached = waveformCache.get(key)
  if (cached != null) {
    // Asked for again: the last to go.
    waveformCache.delete(key)
    waveformCache.set(key, cached)
    return cached
  }
  const pending = buildWaveform(track)
  waveformCache.set(key, pending)
  if (waveformCache.size > waveformCacheLimit)
    waveformCache.delete(waveformCache.keys().next().value)
  pending.catch(() => {
    if (waveformCache.get(key) === pending) waveformCache.delete(key)
  })
  return pending
}

/** Whether [fromSeconds, toSeconds] of an address is silent (cached). */
export function silenceOf({ audioUrl, fromSeconds = 0, toSeconds }) {
  const key = `${audioUrl}|${fromSeconds}|${toSeconds}`
  const cached = silenceCache.get(key)
  if (cached != null) return cached
  const pending = decodeForReading(audioUrl).then((buffer) =>
    rangeIsSilent(buffer, fromSeconds, toSeconds ?? buffer.duration),
  )
  silenceCache.set(key, pending)
  pending.catch(() => {
    if (silenceCache.get(key) === pending) silenceCache.delete(key)
  })
  return pending
}

/** For tests: empty the waveform and silence caches. */
export function clearWaveformCaches() {
  waveformCache.clear()
  silenceCache.clear()
}

/**
 * A component's waveform of one track: {waveform, status}. Restarts when the
 * track's sources, failure mark or `pending` change; only the latest start
 * sets it. A track that says whether an address for it is still being
 * looked for (`pending`) shows "idle" rather than "loading" once none is,
 * with nothing to draw: a placeholder that never ends costs a core.
 */
export function useWaveform(track) {
  const waveform = ref(null)
  const status = ref('loading')
  let generation = 0
  const source = () => {
    const value = typeof track === 'function' ? track() : track.value
    return value ?? {}
  }
  watch(
    () => {
      const t = source()
      return [t.audioUrl, t.waveformUrl, t.peaks, t.failed, t.pending]
    },
    async () => {
      const current = ++generation
      const t = source()
      const hasPeaks = cleanPeaks(t.peaks) != null
      const waiting = t.pending === false ? 'idle' : 'loading'
      waveform.value = null
      if (!t.audioUrl && !t.waveformUrl && !hasPeaks) {
        status.value = t.failed ? 'error' : waiting
        return
      }
      status.value = 'loading'
      try {
        const result = await waveformOf(t)
        if (current !== generation) return
        waveform.value = result
        status.value = 'ready'
      } catch {
        if (current !== generation) return
        // A waveform address that has not answered may still come good.
        status.value = t.audioUrl || t.failed ? 'error' : waiting
      }
    },
    { immediate: true },
  )
  onUnmounted(() => generation++)
  return { waveform, status }
}

/** Waveforms of several tracks, by audio address. */
export function useWaveforms(tracks) {
  const byAddress = reactive({})
  let generation = 0
  watch(
    () => (typeof tracks === 'function' ? tracks() : tracks.value).map((t) => t.audioUrl),
    (addresses) => {
      const current = ++generation
      for (const key of Object.keys(byAddress)) {
        if (!addresses.includes(key)) delete byAddress[key]
      }
      for (const address of addresses) {
        if (!address || byAddress[address] != null) continue
        waveformOf({ audioUrl: address }).then(
          (result) => {
            if (current === generation) byAddress[address] = result
          },
          () => {},
        )
      }
    },
    { immediate: true },
  )
  onUnmounted(() => generation++)
  return byAddress
}

/** A lookup of ranges' silence: undefined until known. */
export function useSilence(ranges) {
  const known = reactive({})
  const keyOf = (range) => `${range.audioUrl}|${range.fromSeconds ?? 0}|${range.toSeconds}`
  watch(
    () => (typeof ranges === 'function' ? ranges() : ranges.value).filter((r) => r?.audioUrl),
    (list) => {
      for (const range of list) {
        const key = keyOf(range)
        if (key in known) continue
        known[key] = undefined
        silenceOf(range).then(
          (silent) => (known[key] = silent),
          () => delete known[key],
        )
      }
    },
    { immediate: true, deep: true },
  )
  return (range) => known[keyOf(range)]
}
