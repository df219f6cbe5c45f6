import { reactive } from 'vue'
import { pageStore } from '../app/pageStore.js'
import { subscribe } from '../bridge/PageBridge.js'

// Which cards of the create view are open, and whether the results card is
// highlighted. They live for the page's life (so they survive switching
// views) and go back to their start when the account signs out.

export const cardNames = ['context', 'melody', 'generate', 'results']

function allOpen() {
  return Object.fromEntries(cardNames.map((name) => [name, true]))
}

export function createCardStates() {
  const open = reactive(allOpen())
  const state = reactive({ resultsHighlight: false })

  function reset() {
    Object.assign(open, allOpen())
    state.resultsHighlight = false
  }

  // A sign-out from a signed-in page resets the cards.
  let signedIn = false
  const stop = subscribe('auth', (payload) => {
    const now = payload?.status === 'signedIn'
    if (signedIn && !now) reset()
    signedIn = now
  })

  return {
    open,
    state,
    /** The user opened or closed a card. */
    setOpen(name, value) {
      if (!cardNames.includes(name)) return
      open[name] = value === true
      if (name === 'results' && open.results) state.resultsHighlight = false
    },
    /** A starter preset was applied: open the cards it fills. */
    presetApplied(preset) {
      if ((preset?.contextFiles?.length ?? 0) > 0) open.context = true
      if ((preset?.melodyFiles?.length ?? 0) > 0) open.melody = true
      open.generate = true
    },
    reset,
    stop: () => stop?.(),
  }
}

const shared = pageStore(createCardStates)

/** Starts the page's card states (once per page life, from the page root). */
export const startCardStates = shared.start

export const useCardStates = shared.use

/**
 * Which card is highlighted: none while generating, the Context card without
 * a source, the Generate button when a run can start, else the Generate card.
 */
export function cardHighlight({ generating, hasSource, canGenerate }) {
  if (generating) return null
  if (!hasSource) return 'context'
  return canGenerate ? 'generateButton' : 'generate'
}

/**
 * The placeholder rows a preset load shows for the files still coming:
 * {context, melody, references}, all 0 unless a load is under way.
 */
export function pendingCounts({ loading, preset, clips = 0, hasMelody = false, references = 0 }) {
  if (!loading || preset == null) return { context: 0, melody: 0, references: 0 }
  return {
    context: Math.max(0, (preset.contextFiles?.length ?? 0) - clips),
    melody: (preset.melodyFiles?.length ?? 0) > 0 && !hasMelody ? 1 : 0,
    references: Math.max(0, (preset.referenceFiles?.length ?? 0) - references),
  }
}
