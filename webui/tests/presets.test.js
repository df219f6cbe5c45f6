import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { mount } from '@vue/test-utils'
import PresetBar from '../src/components/presets/PresetBar.vue'
import StarterPresets from '../src/components/presets/StarterPresets.vue'
import { startMelodyStore } from '../src/melody/MelodyStore.js'
import { shapeCatalogue, shapePreset } from '../src/presets/shaping.js'
import { startStarterPresetStore, usePresetController } from '../src/presets/StarterPresetStore.js'
import {
  instrumentsForMelody,
  startPromptDraftStore,
  shapePromptDraft,
} from '../src/create/PromptDraftStore.js'
import { defaultTempo } from '../src/shared/shapes.js'
import { setLanguage } from '../src/i18n/index.js'
import { installFakeBackend } from './fakeBackend.js'
import { mountWithPage } from './mountWithPage.js'

const entry = {
  id: 'lofi',
  name: 'Lo-fi',
  group: 'Chill',
  generationTab: 'Instrument',
  key: 'A min',
  bar: '4/4',
  bpm: 84,
  files: { drums: 'beat.wav', lead: 'lead.MID' },
  audioReferences: ['ref.mp3'],
  genre: 'Pop',
  instruments: ['Bass', 'Kazoo', 'Pad Synth'],
  prompt: 'soft',
}

afterEach(() => setLanguage('en'))

describe('catalogue shaping', () => {
  it('sorts files into context, melody and references and keeps known names only', () => {
    expect(shapePreset(entry)).toEqual({
      id: 'lofi',
      name: 'Lo-fi',
      group: 'Chill',
      mode: 'instrument',
      bpm: 84,
      root: 'A',
      scale: 'minor',
      numerator: 4,
      denominator: 4,
      genre: 'Pop',
      instruments: ['Bass', 'Pad Synth'],
      textPrompt: 'soft',
      contextFiles: ['beat.wav'],
      melodyFiles: ['lead.MID'],
      referenceFiles: ['ref.mp3'],
    })
  })

  it.each([
    ['another scale', { key: 'A dorian' }],
    ['a bar without "/"', { bar: '4' }],
    ['a bpm of 0', { bpm: 0 }],
    ['a root that is no root', { key: 'H min' }],
    ['an unknown tab', { generationTab: 'Drums' }],
    ['no id', { id: '' }],
    ['a zero denominator', { bar: '4/0' }],
  ])('leaves out an entry with %s', (_name, change) => {
    expect(shapePreset({ ...entry, ...change })).toBeUndefined()
  })

  it('orders groups by groupOrder then first sight, without empty groups', () => {
    const list = {
      groupOrder: ['Empty', 'Rock', 'Chill'],
      defaultPreset: 'lofi',
      presets: [
        { ...entry, id: 'a', group: 'Jazz' },
        { ...entry, id: 'b', group: 'Chill' },
        { ...entry, id: 'c', group: 'Rock' },
        { ...entry, id: 'd', key: 'bad' },
      ],
    }
    const shaped = shapeCatalogue(list)
    expect(shaped.groups).toEqual(['Rock', 'Chill', 'Jazz'])
    expect(shaped.presets.map((p) => p.id)).toEqual(['a', 'b', 'c'])
    expect(shaped.defaultId).toBe('lofi')
    expect(shapeCatalogue('junk')).toEqual({ presets: [], groups: [], defaultId: '' })
  })

  it('shapes a stored prompt draft', () => {
    const instruments = [
      'Bass',
      'Drums',
      'Organ',
      'Bells',
      'Kazoo',
      'Pad Synth',
      'Key Synth',
      'Piri',
    ]
    expect(shapePromptDraft({ mode: 'x', instruments, variations: 7, genre: 'Polka' })).toEqual({
      mode: 'instrument',
      instruments: ['Bass', 'Drums', 'Organ', 'Bells', 'Pad Synth', 'Key Synth'],
      genre: '',
      variations: 4,
      textPrompt: '',
    })
    expect(shapePromptDraft({ variations: 0 }).variations).toBe(1)
  })
})

// A host component standing in for the create view: it owns the tempo and
// the workspace the selection is checked against.
function mountController({ offerFirst = false } = {}) {
  const fake = installFakeBackend({ platform: 'linux' })
  const promptDraft = startPromptDraftStore()
  let failed = 0
  const store = startStarterPresetStore({ promptDraft, onLoadFailed: () => failed++ })
  const workspace = {
    tempo: ref(defaultTempo()),
    contextKey: ref({ root: '', scale: '' }),
    clips: ref([]),
    references: ref([]),
    melody: ref(null),
  }
  const applied = []
  let controller
  const Host = defineComponent({
    setup() {
      controller = usePresetController({
        store,
        tempo: workspace.tempo,
        transport: ref({ bpm: 0 }),
        contextKey: workspace.contextKey,
        clips: workspace.clips,
        references: workspace.references,
        melody: workspace.melody,
        onApply: (preset) => applied.push(preset.id),
      })
      return () => h('div')
    },
  })
  if (offerFirst) fake.deliver('startupPreset', {})
  const wrapper = mount(Host)
  fake.deliver('presetList', {
    status: 'ready',
    list: { presets: [entry, { ...entry, id: 'other', files: {} }], defaultPreset: 'lofi' },
  })
  return {
    fake,
    store,
    promptDraft,
    workspace,
    applied,
    controller: () => controller,
    wrapper,
    failures: () => failed,
  }
}

// The native side's answer to "loadPreset": the workspace empties, then fills.
async function loadFiles(workspace) {
  workspace.contextKey.value = { root: '', scale: '' }
  await nextTick()
  workspace.clips.value = [{ id: 7 }]
  workspace.references.value = [{ id: 3 }]
  workspace.melody.value = { name: 'lead.MID', settings: { transpose: 0 } }
  workspace.contextKey.value = { root: 'A', scale: 'minor' }
  await nextTick()
}

describe('applying a preset', () => {
  it('clears the workspace, asks for the files, then sets the tempo and prompt', async () => {
    const { fake, controller, workspace, promptDraft, applied } = mountController()
    fake.sent.length = 0
    controller().apply('lofi')
    expect(fake.sent.map((e) => e.name)).toEqual([
      'clearClips',
      'clearReferences',
      'removeMelody',
      'loadPreset',
      'setPromptDraft',
    ])
    expect(fake.sent[3].payload).toEqual({
      root: 'A',
      scale: 'minor',
      context: ['beat.wav'],
      melody: ['lead.MID'],
      references: ['ref.mp3'],
    })
    expect(workspace.tempo.value).toMatchObject({
      bpm: 84,
      followTempo: false,
      followTimeSignature: false,
    })
    // The preset has a melody, which only one pitched instrument can play.
    expect(promptDraft.draft).toMatchObject({
      mode: 'instrument',
      instruments: ['Bass'],
      genre: 'Pop',
      variations: 1,
    })
    expect(applied).toEqual(['lofi'])
    expect(controller().selected.value).toBe('lofi')
    controller().apply('nope')
    expect(applied).toEqual(['lofi'])
    controller().apply('other')
    expect(promptDraft.draft.instruments).toEqual(['Bass', 'Pad Synth'])
  })

  it('keeps the selection while the files load, and once settled drops it when a clip is added', async () => {
    const { controller, workspace } = mountController()
    controller().apply('lofi')
    await loadFiles(workspace)
    expect(controller().selected.value).toBe('lofi')
    workspace.clips.value = [{ id: 7 }, { id: 8 }]
    await nextTick()
    expect(controller().selected.value).toBeNull()
  })

  it('drops the selection when a setting changes while the files still load', async () => {
    const { controller, promptDraft } = mountController()
    controller().apply('lofi')
    await nextTick()
    promptDraft.set({ genre: 'Rock & Metal' })
    await nextTick()
    expect(controller().selected.value).toBeNull()
  })

  it('drops the selection, resets the prompt and calls back when the load fails', async () => {
    const { fake, controller, promptDraft, failures } = mountController()
    controller().apply('lofi')
    fake.deliver('presetLoad', { status: 'failed' })
    expect(controller().selected.value).toBeNull()
    expect(promptDraft.draft.genre).toBe('')
    expect(failures()).toBe(1)
  })

  it('clears inputs and puts the tempo back to follow the host', async () => {
    const { fake, controller, workspace } = mountController()
    controller().apply('lofi')
    fake.sent.length = 0
    controller().clear()
    expect(fake.sent.map((e) => e.name)).toEqual([
      'clearClips',
      'clearReferences',
      'removeMelody',
      'setPromptDraft',
    ])
    expect(workspace.tempo.value.followTempo).toBe(true)
    expect(controller().selected.value).toBeNull()
  })

  it.each([[true], [false]])(
    'applies the default preset offered at start-up (offer first: %s)',
    async (offerFirst) => {
      const { fake, applied } = mountController({ offerFirst })
      if (!offerFirst) fake.deliver('startupPreset', {})
      await nextTick()
      expect(applied).toEqual(['lofi'])
    },
  )

  it('applies nothing at start-up when the default is not in the catalogue', async () => {
    const { fake, applied } = mountController()
    fake.deliver('presetList', {
      status: 'ready',
      list: { presets: [entry], defaultPreset: 'gone' },
    })
    fake.deliver('startupPreset', {})
    await nextTick()
    expect(applied).toEqual([])
  })

  it('retries the last preset, or asks for the catalogue again when there is none', async () => {
    const { fake, controller, applied } = mountController()
    controller().apply('other')
    controller().retry()
    expect(applied).toEqual(['other', 'other'])
    fake.deliver('presetList', { status: 'failed', list: { presets: [] } })
    fake.sent.length = 0
    controller().retry()
    expect(fake.names()).toEqual(['refreshPresets'])
  })
})

describe('preset bar on the page', () => {
  it('clears the page melody when a preset is applied', async () => {
    const fake = installFakeBackend({ platform: 'linux' })
    startPromptDraftStore()
    startStarterPresetStore()
    const melodies = startMelodyStore()
    fake.deliver('melody', { melody: { name: 'old.mid', url: '/melody/old.mid' } })
    expect(melodies.melody.value?.name).toBe('old.mid')
    const wrapper = mountWithPage(StarterPresets, {
      props: {
        tempo: defaultTempo(),
        transport: { bpm: 0 },
        contextKey: { root: '', scale: '' },
      },
    })
    fake.deliver('presetList', { status: 'ready', list: { presets: [entry] } })
    await nextTick()
    await wrapper.find('select').setValue('lofi')
    expect(melodies.melody.value).toBeNull()
    expect(wrapper.emitted('update:tempo')[0][0]).toMatchObject({ bpm: 84, followTempo: false })
    wrapper.unmount()
  })
})

describe('preset bar', () => {
  const presets = [shapePreset(entry)]

  it.each([
    [[], 'failed', 'idle', 'The starter presets could not be loaded.', true],
    [[], 'unreachable', 'idle', 'Could not reach the server. Check your connection.', true],
    [presets, 'ready', 'failed', 'The preset files could not be downloaded.', true],
    [presets, 'failed', 'loading', 'Downloading the preset files…', false],
    [presets, 'ready', 'idle', null, false],
  ])('with %j presets, catalogue %s and load %s says %s', (list, catalogue, load, text, retry) => {
    const wrapper = mountWithPage(PresetBar, {
      props: { presets: list, groups: ['Chill'], catalogueStatus: catalogue, loadStatus: load },
    })
    const status = wrapper.find('[data-test="preset-status"]')
    expect(status.exists() ? status.text().replace('Try again', '').trim() : null).toBe(text)
    expect(wrapper.find('[data-test="preset-retry"]').exists()).toBe(retry)
    expect(wrapper.find('[data-test="preset-select"]').attributes('disabled') != null).toBe(
      list.length === 0,
    )
  })

  it('applies a chosen preset and clears on "No preset"', async () => {
    const wrapper = mountWithPage(PresetBar, { props: { presets, groups: ['Chill'] } })
    expect(wrapper.find('optgroup').attributes('label')).toBe('Chill')
    await wrapper.find('select').setValue('lofi')
    await wrapper.find('select').setValue('')
    expect(wrapper.emitted('select')).toEqual([['lofi']])
    expect(wrapper.emitted('clear')).toEqual([[]])
  })
})

describe('the prompt draft with a melody and on sign-out', () => {
  it.each([
    [['Drums', 'Bass', 'Piano'], ['Bass']],
    [['Korean Percussion', 'Drums'], []],
    [['Piano'], ['Piano']],
  ])('%j becomes %j', (instruments, expected) => {
    expect(instrumentsForMelody(instruments)).toEqual(expected)
  })

  it('sends the fitted draft once, and forgets it on sign-out without sending', () => {
    const backend = installFakeBackend()
    const store = startPromptDraftStore()
    store.set({ instruments: ['Drums', 'Bass', 'Piano'] })
    store.fitToMelody()
    store.fitToMelody()
    const sent = backend.sent.filter((event) => event.name === 'setPromptDraft')
    expect(sent.map((event) => event.payload.instruments)).toEqual([
      ['Drums', 'Bass', 'Piano'],
      ['Bass'],
    ])
    store.forget()
    expect(store.draft.instruments).toEqual([])
    expect(backend.sent.filter((event) => event.name === 'setPromptDraft')).toHaveLength(2)
  })
})
