import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { i18n, setLanguage, t } from '../src/i18n/index.js'
import { installFakeBackend } from './fakeBackend.js'
import { startMelodyStore } from '../src/melody/MelodyStore.js'
import CreateView from '../src/views/CreateView.vue'
import { bpmLinkTitle, keyTitleKey, valueSource } from '../src/create/analysis.js'
import {
  defaultCaptureState,
  defaultContextKey,
  defaultTempo,
  defaultTransport,
} from '../src/shared/shapes.js'

afterEach(() => setLanguage('en'))

function mountView(props = {}) {
  return mount(CreateView, {
    props: {
      clips: [],
      contextRange: { startSeconds: 0, endSeconds: 0, set: false },
      tempo: defaultTempo(),
      contextKey: defaultContextKey(),
      transport: defaultTransport(),
      capture: defaultCaptureState(),
      ...props,
    },
    global: { plugins: [i18n] },
  })
}

const clip = { id: 4, name: 'keys.wav', ready: true, startSeconds: 0, durationSeconds: 8 }

describe('create view', () => {
  it('imports from the empty Context and names the Linux file manager', async () => {
    const backend = installFakeBackend()
    const view = mountView()
    expect(view.get('[data-test="context-drop"]').text()).toContain('Files from the file manager')
    await view.get('[data-test="context-drop"]').trigger('click')
    expect(backend.names()).toEqual(['importFiles'])
    view.unmount()
  })

  it('shows a refused Context drop in the drop area with the formats', () => {
    installFakeBackend()
    const view = mountView({
      rejected: { zone: 'context', reason: 'format', supported: ['wav', 'mp3'] },
    })
    expect(view.get('[data-test="context-drop"]').text()).toContain(
      'This file type isn’t supported',
    )
    expect(view.get('[data-test="context-drop"]').text()).toContain('Use WAV or MP3')
    view.unmount()
  })

  it('removes a clip by id and sends only the changed part of the key', async () => {
    const backend = installFakeBackend()
    const view = mountView({ clips: [clip] })
    await view.get('[data-test="clip-remove"]').trigger('click')
    await view.get('[data-test="key-root"]').setValue('D')
    await view.get('[data-test="key-scale"]').setValue('minor')
    await view.get('[data-test="key-detect"]').trigger('click')
    expect(backend.sent).toEqual([
      { name: 'removeClip', payload: { id: 4 } },
      { name: 'setContextKey', payload: { root: 'D' } },
      { name: 'setContextKey', payload: { scale: 'minor' } },
      { name: 'detectContextKey', payload: {} },
    ])
    view.unmount()
  })

  it('sets a typed tempo as the user’s, clamped', async () => {
    installFakeBackend()
    const view = mountView()
    const field = view.get('[data-test="bpm-field"]')
    await field.setValue('400')
    await field.trigger('keydown', { key: 'Enter' })
    expect(view.emitted('update:tempo')[0][0]).toMatchObject({ bpm: 300, followTempo: false })
    view.unmount()
  })

  it('shows a 3/4 signature in red, first in the list', () => {
    installFakeBackend()
    const view = mountView({ tempo: { ...defaultTempo(), numerator: 3, denominator: 4 } })
    const select = view.get('[data-test="bar-select"]')
    expect(select.classes()).toContain('text-danger')
    expect(select.findAll('option').map((o) => o.text())).toEqual(['3/4', '4/4'])
    view.unmount()
  })

  it('keeps the Context capture off and says why when no audio reaches the plug-in', async () => {
    const backend = installFakeBackend()
    const store = startMelodyStore()
    const loop = { available: true, startBar: 2, endBar: 4, seconds: 4 }
    const view = mountView({
      transport: { ...defaultTransport(), hasHost: true },
      capture: { ...defaultCaptureState(), loop, input: false },
    })
    const context = view.get('[data-test="capture-bar-context"]')
    const button = context.get('[data-test="capture-button"]')
    expect(button.attributes('disabled')).toBeDefined()
    expect(context.get('[data-test="capture-line"]').text()).toBe(
      'No audio reaches Quillark on this track - route audio to its Context input. In Ardour: right-click Quillark in the mixer strip, choose Pin Connections..., turn on Sidechain and click its input to pick the audio track',
    )
    await button.trigger('click')
    // The notes on the track still reach it: the melody capture stays on.
    await view.get('[data-test="capture-bar-melody"] [data-test="capture-button"]').trigger('click')
    expect(backend.names()).toEqual(['captureMelody'])
    store.stop()
    view.unmount()
  })

  it('shows the empty bars of a 3-bar melody under a 4-bar Context', async () => {
    const backend = installFakeBackend()
    // 12 beats of notes: three bars of 4/4.
    const midi = new Uint8Array([
      0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0, 1, 0x4d, 0x54, 0x72, 0x6b, 0, 0, 0, 8,
      0x00, 0x90, 60, 100, 0x0c, 0x80, 60, 0,
    ])
    vi.stubGlobal('fetch', async () => new Response(midi))
    const store = startMelodyStore({ contextTempo: () => 120 })
    const view = mountView({ clips: [clip] })
    backend.deliver('melody', {
      melody: {
        name: 'hook.mid',
        url: 'http://127.0.0.1/hook.mid',
        settings: {},
        adjustment: { bpm: 120, semitones: 0 },
      },
    })
    await flushPromises()
    await flushPromises()
    expect(view.get('[data-test="melody-empty-bars"]').text()).toBe('No melody in bar 4')
    expect(view.get('[data-test="piano-roll"]').attributes('data-notes')).toBe('1')
    store.stop()
    view.unmount()
    vi.unstubAllGlobals()
  })
})

describe('settings row texts', () => {
  it('titles the unlinked tempo with the new host value', () => {
    const tempo = { ...defaultTempo(), followTempo: false, hostBpm: 98 }
    expect(t(...bpmLinkTitle(tempo))).toBe('Not following the DAW. Click to re-sync to 98.')
  })

  it.each([
    [{ following: true, hostValue: true, presetApplied: false }, 'daw'],
    [{ following: true, hostValue: false, presetApplied: false }, 'user'],
    [{ following: false, hostValue: true, presetApplied: true }, 'preset'],
  ])('source of %j', (input, source) => {
    expect(valueSource(input)).toBe(source)
  })

  it.each([
    [{ detecting: true }, true, 'analysis.keyTitle.detecting'],
    [{}, false, 'analysis.keyTitle.noContext'],
    [{ root: 'C', estimated: true }, true, 'analysis.keyTitle.estimated'],
    [{ root: 'C' }, true, 'analysis.keyTitle.user'],
    [{}, true, 'analysis.keyTitle.none'],
    [{ root: 'A', scale: 'minor' }, true, 'analysis.keyTitle.preset', true],
    [{ root: 'A', scale: 'minor', detecting: true }, true, 'analysis.keyTitle.detecting', true],
  ])('key title of %j', (key, hasContext, title, presetApplied = false) => {
    expect(keyTitleKey(key, hasContext, presetApplied)).toBe(title)
  })
})

describe('refusal notices', () => {
  it('dismisses a Context refusal when the pointer comes back to the drop area', async () => {
    installFakeBackend()
    const view = mountView({ rejected: { zone: 'context', reason: 'tooShort' } })
    const drop = view.get('[data-test="context-drop"]')
    await drop.trigger('pointerenter')
    expect(view.emitted('dismissNotice')).toBeUndefined()
    await drop.trigger('pointerleave')
    await drop.trigger('pointerenter')
    expect(view.emitted('dismissNotice')).toHaveLength(1)
    view.unmount()
  })

  it('dismisses a melody refusal before browsing', async () => {
    const backend = installFakeBackend()
    const store = startMelodyStore() // no melody
    const view = mountView({ rejected: { zone: 'melody', reason: 'notMidi', name: 'take.mid' } })
    expect(view.get('[data-test="melody-drop"]').text()).toContain(
      'take.mid couldn’t be read as MIDI',
    )
    await view.get('[data-test="melody-drop"]').trigger('click')
    expect(view.emitted('dismissNotice')).toHaveLength(1)
    expect(backend.names()).toEqual(['importMelody'])
    store.stop()
    view.unmount()
  })
})
