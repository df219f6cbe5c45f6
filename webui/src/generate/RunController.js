import { ref, watch } from 'vue'
import { logger } from '../log/PageLogger.js'
import { pageStore } from '../app/pageStore.js'
import { useGenerationStream } from './GenerationStream.js'
import { useOutputSetStore } from './OutputSetStore.js'
import { deliverGroups, newSet, placeholderCounts, withSentMelody } from './outputSets.js'

// Turns a run's deliveries into output sets and keeps the results panel's
// placeholders while it runs. A run that was going on when the page reloaded
// is picked up again from the record the native side kept ("pending").
//
// `settings` is the run's snapshot: the set fields (genre, promptMode, bpm,
// timeSigNumerator, timeSigDenominator, musicalKey, contextClips,
// contextRange, contextMix, melody) plus generatedSeconds, expectedOutputs
// and expectedSets. Its melody reaches the sets only when the plug-in says
// it sent one with the run.

function expectedSetsOf(settings) {
  return Math.max(1, Number(settings?.expectedSets) || 1)
}

export function createRunController({
  stream = useGenerationStream(),
  store = useOutputSetStore(),
  openTopUp = () => {},
  openSubscribe = () => {},
} = {}) {
  const running = ref(false)

  function applyDelivery(groups, runSettings) {
    const settings = withSentMelody(runSettings, stream.state.sentMelody)
    const sets = store.state
    sets.sets = deliverGroups(sets.sets, groups, settings, () => {
      const { id, number } = store.nextSetIdentity()
      return newSet(id, number, settings)
    })
    const counts = placeholderCounts(groups, {
      settled: stream.state.settled,
      requestedCount: stream.state.requestedCount,
      requestedGroups: stream.state.requestedGroups,
      expectedOutputs: settings?.expectedOutputs,
      expectedSets: settings?.expectedSets,
    })
    sets.pendingCount = counts.pendingCount
    sets.pendingPerSet = counts.pendingPerSet
  }

  function showGenerating(count, settings) {
    store.state.generating = true
    store.state.pendingCount = count
    store.state.pendingPerSet = Math.max(1, Math.ceil(count / expectedSetsOf(settings)))
  }

  async function run(promise, settings, count) {
    running.value = true
    showGenerating(count, settings)
    try {
      applyDelivery(await promise, settings)
    } catch {
      const status = stream.state.httpStatus
      if (status === 402) openTopUp()
      else if (status === 403) openSubscribe()
      else logger.warn('billing', `run failed with no billing route (HTTP ${status || 'none'})`)
    } finally {
      running.value = false
      store.state.generating = false
      store.clearPending()
      store.state.pending = null
    }
  }

  // The settings a delivery is applied with: the pending record's, which
  // takes in the run's Context mix once it arrives.
  function settingsOf(requestId, fallback) {
    const pending = store.state.pending
    return pending != null && pending.requestId === requestId ? pending.run : fallback
  }

  function start(request, settings, count) {
    store.clearSets()
    let runId = ''
    const promise = stream.start(request, (groups) =>
      applyDelivery(groups, settingsOf(runId, settings)),
    )
    runId = stream.state.runId
    if (stream.isActive()) {
      store.state.pending = { requestId: stream.state.runId, count, run: settings }
    }
    return run(promise, settings, count)
  }

  function resumeFromStore() {
    if (running.value) return
    const pending = store.state.pending
    if (pending == null) return
    const promise = stream.resume(pending.requestId, (groups) =>
      applyDelivery(groups, settingsOf(pending.requestId, pending.run)),
    )
    if (promise != null) {
      run(promise, pending.run, pending.count)
      return
    }
    const restored = stream.state.restored
    if (restored == null) return
    const sameRequest = restored.requestId === pending.requestId
    if (sameRequest && (restored.status === 'submitting' || restored.status === 'accepted')) {
      showGenerating(pending.count, pending.run)
      return
    }
    logger.warn(
      'gen',
      `abandoning resume of ${pending.requestId} (plugin ${restored.requestId || 'none'} is ${restored.status || 'idle'})`,
    )
    store.state.generating = false
    store.clearPending()
    store.state.pending = null
  }

  const stopWatching = watch(
    () => [store.state.pending, stream.state.restored, running.value],
    resumeFromStore,
    { immediate: true },
  )

  return {
    running,
    start,
    applyDelivery,
    stop: stopWatching,
  }
}

const shared = pageStore(createRunController)

/** Starts the page's run controller (once per page life, from the page root). */
export const startRunController = shared.start

export const useRunController = shared.use
