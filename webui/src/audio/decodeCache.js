import { logger } from '../log/PageLogger.js'
import { audioContext, readingContext } from './audioContext.js'
import { isRefusal, safeFetch } from './addressPolicy.js'

// Decoded audio by address, oldest first request first. The cache holds at
// most 600 seconds of decoded audio; the addresses of the session that plays
// are never evicted. A failed fetch or decode is not kept, so asking again
// tries again. Only playback fills the cache: a waveform or a silence check
// reads a decode once and lets it go, so drawing a workspace holds no audio
// (decoded audio is 384 KB a second of stereo at 48 kHz).

export const decodeBudgetSeconds = 600

const entries = new Map()
let protectedAddresses = new Set()
// Decodes for a reading still under way, shared by readings of one address.
const readings = new Map()

async function fetchAndDecode(address, context, signal) {
  const response = await safeFetch(address, { signal })
  if (!response.ok) {
    logger.error('audio', `HTTP ${response.status} for ${address}`)
    throw new Error(`${response.status} loading ${address}`)
  }
  const bytes = await response.arrayBuffer()
  // The audio context's decoder works off the page's main path.
  return context().decodeAudioData(bytes)
}

function logFailure(address, error) {
  if (!isRefusal(error) && error?.name !== 'AbortError')
    logger.error('audio', `decode failed for ${address}:`, error)
}

async function enforceBudget() {
  const snapshot = [...entries.entries()]
  // The raw decodes, not the entries' own promises, which wait on this.
  const settled = await Promise.allSettled(snapshot.map(([, entry]) => entry.decoded))
  const durations = new Map()
  snapshot.forEach(([address, entry], i) => {
    const result = settled[i]
    if (result.status === 'fulfilled' && entries.get(address) === entry) {
      durations.set(address, result.value.duration)
    }
  })
  let total = [...durations.values()].reduce((sum, seconds) => sum + seconds, 0)
  for (const address of [...entries.keys()]) {
    if (total <= decodeBudgetSeconds) break
    if (protectedAddresses.has(address) || !durations.has(address)) continue
    entries.delete(address)
    total -= durations.get(address)
  }
}

/** The decoded buffer of an address, fetched and decoded once. */
export function decodeAudio(address) {
  const cached = entries.get(address)
  if (cached != null) return cached.promise
  const aborter = new AbortController()
  const entry = { aborter, decoded: fetchAndDecode(address, audioContext, aborter.signal) }
  entry.decoded.catch(() => {})
  entry.promise = entry.decoded.then(
    async (buffer) => {
      await enforceBudget()
      return buffer
    },
    (error) => {
      logFailure(address, error)
      if (entries.get(address) === entry) entries.delete(address)
      throw error
    },
  )
  entries.set(address, entry)
  return entry.promise
}

/**
 * The decoded buffer of an address for one reading (peaks, silence): the
 * cached one while playback holds it, else a decode of its own that nothing
 * keeps once the readings made at the same time have it.
 */
export function decodeForReading(address) {
  const cached = entries.get(address)
  if (cached != null) return cached.promise
  const pending = readings.get(address)
  if (pending != null) return pending
  const decoded = fetchAndDecode(address, readingContext)
  readings.set(address, decoded)
  const settle = () => {
    if (readings.get(address) === decoded) readings.delete(address)
  }
  decoded.then(settle, (error) => {
    settle()
    logFailure(address, error)
  })
  return decoded
}

/** Stops fetching an address nobody waits for any more; asking again fetches anew. */
export function cancelDecode(address) {
  entries.get(address)?.aborter.abort()
  entries.delete(address)
}

/** The addresses the budget must not evict (the playing session's). */
export function protectAddresses(addresses) {
  protectedAddresses = new Set(addresses.filter(Boolean))
}

/**
 * Lets go of the decoded audio of addresses the page shows no longer (clips
 * and references taken out of the workspace); a playing session keeps its
 * own. Asking again later simply decodes again.
 */
export function forgetDecoded(addresses) {
  for (const address of addresses) {
    if (!protectedAddresses.has(address)) entries.delete(address)
  }
}

export function isDecodeCached(address) {
  return entries.has(address)
}

/** For tests: empty the cache. */
export function clearDecodeCache() {
  entries.clear()
  readings.clear()
  protectedAddresses = new Set()
}
