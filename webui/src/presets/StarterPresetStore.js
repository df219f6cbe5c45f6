import { computed, ref, unref, watch } from 'vue'
import { emit, subscribe } from '../bridge/PageBridge.js'
import { followTransport, setUserTempo, setUserTimeSignature } from '../shared/tempo.js'
import { defaultTempo } from '../shared/shapes.js'
import { instrumentsForMelody, usePromptDraftStore } from '../create/PromptDraftStore.js'
import { baseName, shapeCatalogue } from './shaping.js'
import { pageStore } from '../app/pageStore.js'

// Starter presets: the catalogue the native side sends, the load and option
// states, and (through the controller the create view makes) applying a
// preset and keeping it selected only while the workspace still matches it.

const failedStatuses = ['unreachable', 'failed']

export function createStarterPresetStore({ onLoadFailed = () => {}, promptDraft } = {}) {
  const draftStore = () => promptDraft ?? usePromptDraftStore()
  const presets = ref([])
  const groups = ref([])
  const defaultId = ref('')
  const catalogueStatus = ref('loading')
  const loadStatus = ref('idle')
  const loadDefaultOnStartup = ref(true)
  const startupOffered = ref(false)
  const selectedId = ref(null)
  // What the selection check compares against.
  const selection = {
    lastAppliedId: null,
    settled: null,
    expectedSettings: null,
    settingsPending: false,
    filesPending: false,
  }

  function dropSelection() {
    selectedId.value = null
    selection.settled = null
  }

  const stops = [
    subscribe('presetList', (payload) => {
      if (typeof payload?.status === 'string') catalogueStatus.value = payload.status
      if (payload?.list == null) return
      const shaped = shapeCatalogue(payload.list)
      presets.value = shaped.presets
      groups.value = shaped.groups
      defaultId.value = shaped.defaultId
    }),
    subscribe('presetLoad', (payload) => {
      loadStatus.value = typeof payload?.status === 'string' ? payload.status : 'idle'
      if (failedStatuses.includes(loadStatus.value)) {
        dropSelection()
        draftStore().reset()
        onLoadFailed()
      }
    }),
    subscribe('presetOptions', (payload) => {
      if (typeof payload?.loadDefaultOnStartup === 'boolean') {
        loadDefaultOnStartup.value = payload.loadDefaultOnStartup
      }
    }),
    subscribe('startupPreset', () => (startupOffered.value = true)),
  ]

  return {
    presets,
    groups,
    defaultId,
    catalogueStatus,
    loadStatus,
    loadDefaultOnStartup,
    startupOffered,
    selectedId,
    selection,
    dropSelection,
    promptDraft: draftStore,
    find: (id) => presets.value.find((preset) => preset.id === id),
    stop: () => stops.forEach((stop) => stop?.()),
  }
}

const shared = pageStore(createStarterPresetStore)

/** Starts the page's preset store (once per page life, from the page root). */
export const startStarterPresetStore = shared.start

export const useStarterPresetStore = shared.use

function read(source) {
  return typeof source === 'function' ? source() : unref(source)
}

/**
 * The instruments a preset leaves in the prompt: with a melody only one
 * pitched instrument can play it, so that rule is applied up front.
 */
export function presetInstruments(preset) {
  return preset.melodyFiles.length > 0
    ? instrumentsForMelody(preset.instruments)
    : [...preset.instruments]
}

function settingsSignature(tempo, draft) {
  return JSON.stringify([
    tempo.bpm,
    tempo.followTempo,
    tempo.followTimeSignature ? '' : `${tempo.numerator}/${tempo.denominator}`,
    draft.mode,
    draft.instruments,
    draft.genre,
    draft.variations,
    draft.textPrompt,
  ])
}

/**
 * The create view's handle on the presets. `tempo` is a writable ref;
 * `transport`, `contextKey`, `clips`, `references` and `melody` are refs or
 * getters; `clearMelody` empties the page's melody; `onApply(preset)` lets
 * the view open the sections the preset fills.
 */
export function usePresetController({
  store = useStarterPresetStore(),
  tempo,
  transport,
  contextKey,
  clips,
  references,
  melody = () => null,
  clearMelody = () => {},
  onApply = () => {},
}) {
  const draft = store.promptDraft().draft
  const state = store.selection

  function workspaceSignature() {
    const key = read(contextKey) ?? {}
    const current = read(melody)
    return JSON.stringify([
      settingsSignature(tempo.value, draft),
      key.root ?? '',
      key.scale ?? '',
      current?.name ?? '',
      current?.settings?.transpose ?? 0,
      (read(clips) ?? []).map((clip) => clip.id),
      (read(references) ?? []).map((reference) => reference.id),
    ])
  }

  function matches(preset) {
    const t = tempo.value
    const key = read(contextKey) ?? {}
    const current = read(melody)
    const melodyName = preset.melodyFiles.length > 0 ? baseName(preset.melodyFiles[0]) : ''
    return (
      t.bpm === preset.bpm &&
      !t.followTempo &&
      t.numerator === preset.numerator &&
      t.denominator === preset.denominator &&
      key.root === preset.root &&
      key.scale === preset.scale &&
      (read(clips) ?? []).length === preset.contextFiles.length &&
      (read(references) ?? []).length === preset.referenceFiles.length &&
      (current?.name ?? '') === melodyName &&
      (current?.settings?.transpose ?? 0) === 0 &&
      draft.mode === preset.mode &&
      draft.genre === preset.genre &&
      draft.textPrompt === preset.textPrompt &&
      JSON.stringify(draft.instruments) === JSON.stringify(presetInstruments(preset))
    )
  }

  function check() {
    const id = store.selectedId.value
    if (id == null) return
    const key = read(contextKey) ?? {}
    if (!key.root && !key.scale) state.filesPending = false
    const signature = workspaceSignature()
    if (state.settled == null) {
      if (settingsSignature(tempo.value, draft) === state.expectedSettings) {
        state.settingsPending = false
      } else if (state.settingsPending) {
        return
      } else {
        store.dropSelection()
        return
      }
      const preset = store.find(id)
      if (!state.filesPending && preset != null && matches(preset)) state.settled = signature
      return
    }
    if (signature !== state.settled) store.dropSelection()
  }

  function apply(id) {
    const preset = store.find(id)
    if (preset == null) return
    state.settled = null
    state.filesPending = true
    store.selectedId.value = id
    state.lastAppliedId = id
    clearMelody()
    emit('clearClips')
    emit('clearReferences')
    emit('removeMelody')
    emit('loadPreset', {
      root: preset.root,
      scale: preset.scale,
      context: [...preset.contextFiles],
      melody: [...preset.melodyFiles],
      references: [...preset.referenceFiles],
    })
    // A two-way binding reads back the old value until the owner has taken
    // the new one, so what is expected is recorded from the value set.
    const presetTempo = setUserTimeSignature(
      setUserTempo(tempo.value, preset.bpm),
      preset.numerator,
      preset.denominator,
    )
    tempo.value = presetTempo
    store.promptDraft().set({
      mode: preset.mode,
      instruments: presetInstruments(preset),
      genre: preset.genre,
      textPrompt: preset.textPrompt,
    })
    state.settingsPending = true
    state.expectedSettings = settingsSignature(presetTempo, draft)
    check()
    onApply(preset)
  }

  function clear() {
    store.dropSelection()
    state.filesPending = false
    clearMelody()
    emit('clearClips')
    emit('clearReferences')
    emit('removeMelody')
    store.promptDraft().reset()
    tempo.value = followTransport(defaultTempo(), read(transport))
  }

  function retry() {
    if (store.presets.value.length > 0) {
      if (state.lastAppliedId != null) apply(state.lastAppliedId)
      return
    }
    store.startupOffered.value = false
    emit('refreshPresets')
  }

  watch(workspaceSignature, check)

  // The start-up offer may come before or after the catalogue.
  watch(
    [store.startupOffered, store.presets],
    () => {
      if (!store.startupOffered.value) return
      if (store.find(store.defaultId.value) == null) return
      store.startupOffered.value = false
      apply(store.defaultId.value)
    },
    { immediate: true },
  )

  return { selected: computed(() => store.selectedId.value), apply, clear, retry, check }
}
