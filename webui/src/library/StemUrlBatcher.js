import { emit, isAttached, subscribe } from '../bridge/PageBridge.js'
import { logger } from '../log/PageLogger.js'

// Turns stem addresses into URLs the page can fetch, in batches the native
// side answers with "stems". A batch waits 15 s plus 3 s for every address
// still outstanding (its own included), then resolves empty.

const baseWaitMs = 15000
const perUriWaitMs = 3000

let batchCounter = 0
let outstanding = 0
const batches = new Map()

function finish(batchId, resolved) {
  const batch = batches.get(batchId)
  if (batch == null) return
  batches.delete(batchId)
  clearTimeout(batch.timer)
  outstanding -= batch.size
  batch.resolve(resolved)
}

/** Resolves uris into a Map uri → URL (empty without a backend or on timeout). */
export function resolveUris(uris, isWaveform = false) {
  const wanted = [...new Set((uris ?? []).filter((uri) => typeof uri === 'string' && uri !== ''))]
  if (wanted.length === 0 || !isAttached()) return Promise.resolve(new Map())
  const batchId = `stems-${++batchCounter}`
  outstanding += wanted.length
  const waitMs = baseWaitMs + perUriWaitMs * outstanding
  const kind = isWaveform ? 'waveform' : 'audio'
  logger.debug(
    'stems',
    `resolving ${wanted.length} ${kind} uri(s) as ${batchId} (${outstanding} outstanding)`,
  )
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      logger.warn(
        'stems',
        `${batchId} timed out after ${waitMs}ms (${wanted.length} uri(s), ${outstanding} outstanding)`,
      )
      finish(batchId, new Map())
    }, waitMs)
    batches.set(batchId, { resolve, timer, size: wanted.length })
    emit('resolveStems', { batchId, uris: wanted, isWaveform })
  })
}

/** Takes one "stems" answer; answers for finished batches are ignored. */
export function handleStems(payload) {
  const resolved = new Map()
  for (const pair of Array.isArray(payload?.resolved) ? payload.resolved : []) {
    if (typeof pair?.uri === 'string' && typeof pair?.url === 'string' && pair.url !== '') {
      resolved.set(pair.uri, pair.url)
    }
  }
  finish(payload?.batchId, resolved)
}

let stopListening = null

/** Listens for "stems" for the page's life (started once by the page root). */
export function startStemUrlBatcher() {
  stopListening?.()
  stopListening = subscribe('stems', handleStems)
}

/** For tests: forget every batch and the counters. */
export function resetStemUrlBatcher() {
  for (const batch of batches.values()) clearTimeout(batch.timer)
  batches.clear()
  batchCounter = 0
  outstanding = 0
}
