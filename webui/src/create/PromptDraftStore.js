import { reactive, watch } from 'vue'
import { emit, subscribe } from '../bridge/PageBridge.js'
import { genres, knownInstruments, unpitchedInstruments } from '../shared/catalogue.js'
import { pageStore } from '../app/pageStore.js'

// What the user asks to generate: the mode, its targets, the genre and the
// number of variations. The native side keeps it across reloads: every
// change the page makes is sent with "setPromptDraft", and the draft that
// comes back with "promptDraft" is applied without being echoed.

export const modes = ['instrument', 'audioReference', 'textPrompt']
const mostInstruments = 6

export function defaultPromptDraft() {
  return { mode: 'instrument', instruments: [], genre: '', variations: 1, textPrompt: '' }
}

/** A stored draft made valid: known names only, at most six, 1–4 variations. */
export function shapePromptDraft(value) {
  const draft = defaultPromptDraft()
  if (modes.includes(value?.mode)) draft.mode = value.mode
  if (Array.isArray(value?.instruments)) {
    draft.instruments = value.instruments
      .filter((name) => knownInstruments.includes(name))
      .slice(0, mostInstruments)
  }
  if (genres.some((genre) => genre.name === value?.genre)) draft.genre = value.genre
  const variations = Math.round(Number(value?.variations) || 0)
  draft.variations = variations === 0 ? 1 : Math.min(4, Math.max(1, variations))
  if (typeof value?.textPrompt === 'string') draft.textPrompt = value.textPrompt
  return draft
}

/** The instruments that can play a melody: pitched ones, and only the first of them. */
export function instrumentsForMelody(instruments) {
  return instruments.filter((name) => !unpitchedInstruments.includes(name)).slice(0, 1)
}

function persisted(draft) {
  return {
    mode: draft.mode,
    instruments: [...draft.instruments],
    genre: draft.genre,
    variations: draft.variations,
    textPrompt: draft.textPrompt,
  }
}

export function createPromptDraftStore() {
  const draft = reactive(defaultPromptDraft())
  let quiet = false

  // Several fields set together are sent once.
  function batch(change) {
    const before = JSON.stringify(persisted(draft))
    quiet = true
    try {
      change()
    } finally {
      quiet = false
    }
    if (JSON.stringify(persisted(draft)) !== before) emit('setPromptDraft', persisted(draft))
  }

  const stop = subscribe('promptDraft', (payload) => {
    quiet = true
    try {
      Object.assign(draft, shapePromptDraft(payload))
    } finally {
      quiet = false
    }
  })

  watch(
    () => JSON.stringify(persisted(draft)),
    () => {
      if (!quiet) emit('setPromptDraft', persisted(draft))
    },
    { flush: 'sync' },
  )

  return {
    draft,
    /** Sets some fields (a change the page makes, so it is sent). */
    set(fields) {
      batch(() => Object.assign(draft, fields))
    },
    /** While a melody is set, only one pitched instrument can play it. */
    fitToMelody() {
      const fitted = instrumentsForMelody(draft.instruments)
      if (fitted.length !== draft.instruments.length) batch(() => (draft.instruments = fitted))
    },
    /** Back to the defaults (a change the page makes, so it is sent). */
    reset() {
      batch(() => Object.assign(draft, defaultPromptDraft()))
    },
    /**
     * Sign-out: back to the defaults without sending them; the native side
     * clears its own copy when the account goes.
     */
    forget() {
      quiet = true
      try {
        Object.assign(draft, defaultPromptDraft())
      } finally {
        quiet = false
      }
    },
    stop: () => stop?.(),
  }
}

const shared = pageStore(createPromptDraftStore)

/** Starts the page's prompt draft (once per page life, from the page root). */
export const startPromptDraftStore = shared.start

export const usePromptDraftStore = shared.use
