import { watch } from 'vue'
import { announce } from '../app/liveAnnouncer.js'
import { pageStore } from '../app/pageStore.js'
import { t } from '../i18n/index.js'
import { playableTracks } from '../results/setPlayback.js'
import { missingTracksText } from '../results/missingTracks.js'
import { messageText, useGenerationStream } from './GenerationStream.js'
import { useOutputSetStore } from './OutputSetStore.js'

// What a screen reader hears of a run, which goes on away from the focus:
// its start, a few steps on the way (not every part that lands), then its
// results or its failure in the words the page shows.

/** The steps of a run in their order; a run only ever moves on through them. */
export const runSteps = ['submitted', 'generating', 'receiving', 'finishing']

/**
 * The step a run has reached, or null outside a run or once it failed.
 * `received` and `requested` count stems; `settled` is the stream's end;
 * `messageKey` the key of the stream's message, if it has one.
 */
export function runStep({ generating, phase, received, requested, settled, messageKey }) {
  if (!generating || phase === 'failed') return null
  if (phase === 'submitting') return 'submitted'
  const allIn = requested > 0 && received >= requested
  if (settled || allIn || messageKey === 'generate.progress.recovering') return 'finishing'
  if (received > 0) return 'receiving'
  return 'generating'
}

/** What is said when a run ends with `sets` and `missing` stems that never came. */
export function resultsAnnouncement(sets, missing, translate = t) {
  const tracks = sets.flatMap(playableTracks).length
  const done = translate('generate.announce.done', {
    tracks: translate('units.track', { count: tracks }, tracks),
    sets: translate('units.variationSet', { count: sets.length }, sets.length),
  })
  if (missing <= 0) return done
  return `${done}. ${missingTracksText(missing, translate)}`
}

export function createRunAnnouncements({
  stream = useGenerationStream(),
  store = useOutputSetStore(),
  say = announce,
  translate = t,
} = {}) {
  // The furthest step of the current run said so far.
  let reached = -1

  const stopSteps = watch(
    () =>
      runStep({
        generating: store.state.generating,
        phase: stream.state.phase,
        received: stream.state.receivedCount,
        requested: stream.state.requestedCount,
        settled: stream.state.settled,
        messageKey: stream.state.message?.key,
      }),
    (step) => {
      const rank = runSteps.indexOf(step)
      if (rank <= reached) return
      reached = rank
      say(translate(`generate.announce.${step}`))
    },
  )

  const stopFailure = watch(
    () => (stream.state.phase === 'failed' ? messageText(stream.state.message, translate) : ''),
    (text) => {
      if (text !== '') say(text)
    },
  )

  // A failed run was said by its failure; a run that ends with no sets
  // (the user signed out) says nothing.
  const stopEnd = watch(
    () => store.state.generating,
    (now, before) => {
      if (now || !before) return
      reached = -1
      if (stream.state.phase === 'failed' || store.state.sets.length === 0) return
      say(resultsAnnouncement(store.state.sets, stream.missingCount.value, translate))
    },
  )

  return {
    stop() {
      stopSteps()
      stopFailure()
      stopEnd()
    },
  }
}

const shared = pageStore(createRunAnnouncements)

/** Starts the run's announcements (once per page life, from the page root). */
export const startRunAnnouncements = shared.start
