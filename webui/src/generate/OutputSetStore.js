import { reactive, watch } from 'vue'
import { emit, subscribe } from '../bridge/PageBridge.js'
import { usePreviewPlayer } from '../audio/PreviewPlayer.js'
import { pageStore } from '../app/pageStore.js'
import { outputSetsFrom } from './receivedSets.js'

// The output sets of the page: the variation sets the results panel shows,
// and the run to resume after a reload. The native side keeps both for the
// page: each change is sent once with "setOutputSets" when it has settled
// (after every write of the task that made it), and what comes back with
// "outputSets" is applied without being echoed.

function persisted(state) {
  return { sets: state.sets, pending: state.pending }
}

// What a "generatedClips" payload changes on a track. A download that
// failed leaves no clip (id 0 or less) and marks the track.
export function trackFromClip(clip) {
  const ready = clip.ready === true
  const id = Number(clip.id) || 0
  const next = { id, ready }
  if (typeof clip.status === 'string') next.status = clip.status
  if (typeof clip.audioUrl === 'string') next.audioUrl = clip.audioUrl
  if (clip.sampleRate != null) next.sampleRate = clip.sampleRate
  if (clip.channels != null) next.channels = clip.channels
  if (Number(clip.durationSeconds) > 0) next.durationSeconds = Number(clip.durationSeconds)
  next.failed = !ready && id <= 0 ? 'download' : false
  return next
}

export function createOutputSetStore({ player = usePreviewPlayer(), now = () => Date.now() } = {}) {
  const state = reactive({
    sets: [],
    generating: false,
    pendingCount: 0,
    pendingPerSet: 0,
    pending: null,
  })
  let counter = 0
  // The persisted form the native side holds, as JSON text.
  let nativeCopy = JSON.stringify(persisted(state))

  function setIds() {
    return state.sets.map((set) => set.id)
  }

  const stopListening = subscribe('outputSets', (payload) => {
    state.sets = outputSetsFrom(payload)
    state.pending = payload?.pending && typeof payload.pending === 'object' ? payload.pending : null
    for (const set of state.sets) {
      const number = Number(set?.number)
      if (Number.isFinite(number) && number > counter) counter = number
    }
    nativeCopy = JSON.stringify(persisted(state))
  })

  // Deep: a track's waveform arriving is a change the native side must keep.
  // The watcher runs once the task's writes are done, however many there
  // were, and sends only what differs from the native side's copy.
  const stopWatching = watch(
    () => JSON.stringify(persisted(state)),
    (json) => {
      if (json === nativeCopy) return
      nativeCopy = json
      emit('setOutputSets', JSON.parse(json))
    },
  )

  return {
    state,
    /** A new empty set with the next number. */
    nextSetIdentity() {
      counter++
      return { id: `set-${now().toString(36)}-${counter}`, number: counter }
    },
    /** Empties the sets (a new run starts); the player lets go of any of them. */
    clearSets() {
      player.stopIfGone(setIds(), [])
      state.sets = []
    },
    clearPending() {
      state.pendingCount = 0
      state.pendingPerSet = 0
    },
    /** A downloaded (or failed) stem reaches every track of its uri. */
    applyGeneratedClip(clip) {
      const uri = typeof clip?.uri === 'string' ? clip.uri : ''
      if (uri === '') return
      for (const set of state.sets) {
        for (const track of set.tracks ?? []) {
          if (track.uri === uri) Object.assign(track, trackFromClip(clip))
        }
      }
    },
    /** The run's Context mix, unless it belongs to another run than the pending one. */
    applyContextMixdown(mix) {
      const requestId = typeof mix?.requestId === 'string' ? mix.requestId : ''
      const pending = state.pending
      if (pending != null && requestId !== '' && requestId !== pending.requestId) return
      if (pending != null) pending.run = { ...pending.run, contextMix: mix }
      for (const set of state.sets) set.contextMix = mix
    },
    /** Sign-out: nothing of the last account's runs stays. */
    reset() {
      player.stopIfGone(setIds(), [])
      state.sets = []
      state.generating = false
      state.pendingCount = 0
      state.pendingPerSet = 0
      state.pending = null
      counter = 0
    },
    stop() {
      stopListening?.()
      stopWatching()
    },
  }
}

const shared = pageStore(createOutputSetStore)

/** Starts the page's output-set store (once per page life, from the page root). */
export const startOutputSetStore = shared.start

export const useOutputSetStore = shared.use
