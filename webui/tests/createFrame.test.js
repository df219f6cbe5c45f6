import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { h } from 'vue'
import { setLanguage, t } from '../src/i18n/index.js'
import { installFakeBackend } from './fakeBackend.js'
import { mountWithPage } from './mountWithPage.js'
import { fakeFetch, installFakeAudio } from './support/fakeAudio.js'
import { resetPreviewPlayer, usePreviewPlayer } from '../src/audio/PreviewPlayer.js'
import { barLinePositions, barsOf, rulerMarks } from '../src/create/bars.js'
import { cardHighlight, createCardStates, pendingCounts } from '../src/create/cardStates.js'
import {
  clipTooltip,
  contextIsSilent,
  contextTimeline,
  inRangeParts,
  isCropped,
} from '../src/create/contextTimeline.js'
import { useTrackSelection } from '../src/create/TrackSelection.js'
import {
  defaultCaptureState,
  defaultContextKey,
  defaultTempo,
  defaultTransport,
} from '../src/shared/shapes.js'
import CreateView from '../src/views/CreateView.vue'
import PanelCard from '../src/components/PanelCard.vue'
import ContextPanel from '../src/components/create/ContextPanel.vue'
import EmptyContextPanel from '../src/components/create/EmptyContextPanel.vue'
import TrimEditor from '../src/components/create/TrimEditor.vue'
import HoverTime from '../src/components/create/HoverTime.vue'
import DragBanner from '../src/components/create/DragBanner.vue'
import TimeSignatureSelect from '../src/components/create/TimeSignatureSelect.vue'
import Tooltip from '../src/components/Tooltip.vue'

afterEach(() => setLanguage('en'))

const clip = (id, startSeconds, durationSeconds, extra = {}) => ({
  id,
  name: `clip${id}.wav`,
  startSeconds,
  durationSeconds,
  ready: true,
  audioUrl: `/clip-audio/${id}.wav`,
  ...extra,
})
const unset = { startSeconds: 0, endSeconds: 0, set: false }

describe('bars on a timeline', () => {
  it.each([
    ['8 s of 2 s bars: lines inside only', 8, 2, [0.25, 0.5, 0.75]],
    ['a part bar at the end still gets its line', 7, 2, [2 / 7, 4 / 7, 6 / 7]],
    ['one bar: no line', 2, 2, []],
    ['no bar length: no line', 8, 0, []],
    ['no duration: no line', 0, 2, []],
  ])('%s', (name, duration, bar, positions) => {
    const got = barLinePositions(duration, bar)
    expect(got).toHaveLength(positions.length)
    got.forEach((at, i) => expect(at).toBeCloseTo(positions[i], 9))
  })

  it('labels every fourth of 40 bars where each number sits on the timeline', () => {
    const marks = rulerMarks(80, 2)
    expect(marks.map((mark) => mark.number)).toEqual([1, 5, 9, 13, 17, 21, 25, 29, 33, 37])
    expect(marks[1].at).toBeCloseTo(8 / 80, 9)
  })

  it('counts a clip as at least one bar, none without a bar length', () => {
    expect([barsOf(0.4, 2), barsOf(5, 2), barsOf(5, 0), barsOf(0, 2)]).toEqual([1, 3, 0, 0])
  })
})

describe('clip rows', () => {
  it.each([
    ['whole bars at the origin', clip(1, 0, 8), 2, 0, '4 bars'],
    ['one bar at least', clip(1, 0, 0.5), 2, 0, '1 bar'],
    ['a later start by bar', clip(1, 10, 8), 2, 6, '4 bars - Bar 4'],
    ['a clock without a bar length', clip(1, 10, 65), 0, 6, '01:05 - @ 00:06'],
    ['no length', clip(1, 0, 0), 2, 0, '--'],
  ])('tooltip: %s', (name, row, barSeconds, offset, text) => {
    expect(clipTooltip(row, { barSeconds, offset, t })).toBe(text)
  })

  it.each([
    ['untrimmed', { trimStartSeconds: 0, trimEndSeconds: 10 }, false],
    ['start within 0.05 s', { trimStartSeconds: 0.05, trimEndSeconds: 10 }, false],
    ['start after 0.05 s', { trimStartSeconds: 0.06, trimEndSeconds: 10 }, true],
    ['end 0.06 s early', { trimStartSeconds: 0, trimEndSeconds: 9.94 }, true],
    ['no trim end reported', { trimStartSeconds: 0 }, false],
  ])('cropped: %s', (name, trim, cropped) => {
    expect(isCropped({ sourceDurationSeconds: 10, ...trim })).toBe(cropped)
  })
})

describe('Context silence', () => {
  const clips = [clip(1, 100, 40), clip(2, 130, 45), clip(3, 100, 5, { ready: false })]
  const range = { startSeconds: 110, endSeconds: 135, set: true }

  it('tests only the in-range parts of ready clips, in each clip’s own time', () => {
    expect(inRangeParts(contextTimeline(clips, range))).toEqual([
      { audioUrl: '/clip-audio/1.wav', fromSeconds: 10, toSeconds: 35 },
      { audioUrl: '/clip-audio/2.wav', fromSeconds: 0, toSeconds: 5 },
    ])
  })

  it.each([
    ['every part silent', [true, true], true],
    ['one part with sound', [true, false], false],
    ['one part not yet known', [true, undefined], false],
  ])('%s', (name, answers, silent) => {
    const parts = inRangeParts(contextTimeline(clips, range))
    expect(contextIsSilent(parts, (part) => answers[parts.indexOf(part)])).toBe(silent)
  })

  it('is never silent without parts', () => {
    expect(contextIsSilent([], () => true)).toBe(false)
  })
})

describe('card states', () => {
  it.each([
    [{ generating: true, hasSource: false, canGenerate: false }, null],
    [{ generating: false, hasSource: false, canGenerate: false }, 'context'],
    [{ generating: false, hasSource: true, canGenerate: true }, 'generateButton'],
    [{ generating: false, hasSource: true, canGenerate: false }, 'generate'],
  ])('highlight of %j', (input, card) => {
    expect(cardHighlight(input)).toBe(card)
  })

  it('opens the cards a preset fills and clears the results highlight when opened by hand', () => {
    installFakeBackend()
    const cards = createCardStates()
    for (const name of ['context', 'melody', 'generate', 'results']) cards.setOpen(name, false)
    cards.state.resultsHighlight = true
    cards.presetApplied({ contextFiles: ['a.wav'], melodyFiles: [], referenceFiles: [] })
    expect({ ...cards.open }).toEqual({
      context: true,
      melody: false,
      generate: true,
      results: false,
    })
    cards.setOpen('results', true)
    expect(cards.state.resultsHighlight).toBe(false)
    cards.stop()
  })

  it('goes back to all open on sign-out, not on a first signed-out state', () => {
    const backend = installFakeBackend()
    const cards = createCardStates()
    cards.setOpen('melody', false)
    backend.deliver('auth', { status: 'signedOut' })
    expect(cards.open.melody).toBe(false)
    backend.deliver('auth', { status: 'signedIn' })
    backend.deliver('auth', { status: 'signedOut' })
    expect(cards.open.melody).toBe(true)
    cards.stop()
  })

  const preset = { contextFiles: ['a', 'b', 'c'], melodyFiles: ['m.mid'], referenceFiles: ['r'] }
  it.each([
    ['not loading', { loading: false, preset }, { context: 0, melody: 0, references: 0 }],
    ['nothing in yet', { loading: true, preset }, { context: 3, melody: 1, references: 1 }],
    [
      'part in',
      { loading: true, preset, clips: 2, hasMelody: true, references: 1 },
      { context: 1, melody: 0, references: 0 },
    ],
    [
      'more than asked',
      { loading: true, preset, clips: 5 },
      { context: 0, melody: 1, references: 1 },
    ],
  ])('pending rows: %s', (name, input, counts) => {
    expect(pendingCounts(input)).toEqual(counts)
  })
})

describe('card frame', () => {
  function mountCard(props = {}) {
    return mountWithPage(PanelCard, {
      attachTo: document.body,
      props: { title: 'Context in', summary: 'Context - 120 BPM', guide: 'Ready', ...props },
      slots: { default: '<p data-test="body">body</p>', actions: '<button data-test="act" />' },
    })
  }

  it('shows the summary only while closed and the actions only while open', async () => {
    const card = mountCard({ open: true, 'onUpdate:open': (v) => card.setProps({ open: v }) })
    expect(card.find('[data-test="card-summary"]').exists()).toBe(false)
    expect(card.find('[data-test="act"]').exists()).toBe(true)
    await card.get('[data-test="card-toggle"]').trigger('click')
    expect(card.emitted('update:open')[0]).toEqual([false])
    expect(card.get('[data-test="card-summary"]').text()).toBe('Context - 120 BPM')
    expect(card.find('[data-test="act"]').exists()).toBe(false)
    expect(card.get('[data-test="body"]').isVisible()).toBe(false)
    card.unmount()
  })

  it('brings a card into view when it opens', async () => {
    const card = mountCard({ open: false })
    const scroll = vi.fn()
    card.element.scrollIntoView = scroll
    await card.setProps({ open: true })
    await flushPromises()
    expect(scroll).toHaveBeenCalledWith({ behavior: 'smooth', block: 'nearest' })
    card.unmount()
  })

  it.each([
    ['pinned', { pinned: true }],
    ['not collapsible', { collapsible: false }],
  ])('does not close when %s', async (name, props) => {
    const card = mountCard(props)
    await card.get('[data-test="card-toggle"]').trigger('click')
    expect(card.emitted('update:open')).toBeUndefined()
    card.unmount()
  })

  it.each([
    ['ready', 'text-primary-400'],
    ['error', 'text-danger'],
    ['info', 'text-gray-75'],
  ])('colours a %s guide', (tone, colour) => {
    const card = mountCard({ guideTone: tone })
    expect(card.get('[data-test="card-guide"]').classes()).toContain(colour)
    card.unmount()
  })
})

describe('small parts of the create view', () => {
  it('shows the floored time under the pointer', async () => {
    const strip = mountWithPage(HoverTime, { props: { duration: 100 } })
    strip.element.getBoundingClientRect = () => ({ left: 10, width: 200, top: 0, height: 20 })
    await strip.trigger('pointerenter')
    await strip.trigger('pointermove', { clientX: 10 + 200 * 0.6599 })
    expect(strip.get('[data-test="hover-time"]').text()).toBe('01:05')
    await strip.trigger('pointerleave')
    expect(strip.find('[data-test="hover-marker"]').exists()).toBe(false)
    strip.unmount()
  })

  it('shows a tooltip 5 px above the element in the page body', async () => {
    const tip = mountWithPage(Tooltip, {
      props: { text: '4 bars' },
      slots: { default: '<span>drums.wav</span>' },
      attachTo: document.body,
    })
    tip.element.getBoundingClientRect = () => ({ left: 100, right: 160, width: 60, top: 50 })
    await tip.trigger('pointerenter')
    const shown = document.body.querySelector('[data-test="tooltip"]')
    expect(shown.textContent.trim()).toBe('4 bars')
    expect(shown.style.left).toBe('130px')
    expect(shown.style.top).toBe('45px')
    await tip.trigger('pointerleave')
    expect(document.body.querySelector('[data-test="tooltip"]')).toBeNull()
    tip.unmount()
  })

  it('names the dragged clips in the banner', async () => {
    installFakeBackend()
    const banner = mountWithPage(DragBanner)
    // The banner reads the page's one selection.
    const shared = useTrackSelection()
    expect(banner.find('[data-test="drag-banner"]').exists()).toBe(false)
    shared.syncTracks([
      { key: 'a', id: 1, ready: true },
      { key: 'b', id: 2, ready: true },
    ])
    shared.setSelected(['a', 'b'])
    shared.setDraggingKey('a')
    await flushPromises()
    expect(banner.get('[data-test="drag-banner"]').text()).toBe(
      'Dragging 2 clips - drop into your DAW arrangement',
    )
    shared.setDraggingKey('')
    await flushPromises()
    expect(banner.find('[data-test="drag-banner"]').exists()).toBe(false)
    shared.clear()
    banner.unmount()
  })

  it('says why a drag did not start while the DAW still takes the last drop', async () => {
    installFakeBackend()
    const banner = mountWithPage(DragBanner)
    const shared = useTrackSelection()
    shared.syncTracks([{ key: 'a', id: 1, ready: true }])
    shared.setDraggingKey('a', true)
    await flushPromises()
    expect(banner.get('[data-test="drag-banner"]').text()).toBe(
      'The DAW is still taking the last drop - drag again in a moment',
    )
    shared.setDraggingKey('')
    await flushPromises()
    expect(banner.find('[data-test="drag-banner"]').exists()).toBe(false)
    expect(shared.state.dragRefused).toBe(false)
    banner.unmount()
  })

  it('sets a chosen 4/4 as the user’s signature, and the link adopts the host’s again', async () => {
    const tempo = {
      ...defaultTempo(),
      numerator: 3,
      denominator: 4,
      hostNumerator: 3,
      hostDenominator: 4,
    }
    const select = mountWithPage(TimeSignatureSelect, { props: { tempo, hasHost: true } })
    const link = () => select.get('[data-test="bar-link"]').attributes('title')
    expect(link()).toBe(
      'Following the time signature the DAW reports. Click to unlink and keep this one.',
    )
    await select.get('[data-test="bar-select"]').setValue('4/4')
    expect(select.emitted('update:tempo')[0][0]).toMatchObject({
      numerator: 4,
      denominator: 4,
      followTimeSignature: false,
    })
    expect(link()).toBe('Not following the DAW. Click to re-sync to 3/4.')
    await select.get('[data-test="bar-link"]').trigger('click')
    expect(select.emitted('update:tempo')[1][0]).toMatchObject({
      numerator: 3,
      denominator: 4,
      followTimeSignature: true,
    })
    select.unmount()
  })
})

describe('Context card', () => {
  let ctx
  beforeEach(() => {
    ctx = installFakeAudio()
    resetPreviewPlayer()
  })
  afterEach(() => vi.unstubAllGlobals())

  const audioRoutes = { '/clip-audio/3.wav': { seconds: 8 }, '/clip-audio/4.wav': { seconds: 8 } }

  function mountPanel(clips, range = unset) {
    return mountWithPage(ContextPanel, {
      props: {
        clips,
        timeline: contextTimeline(clips, range),
        range,
        barSeconds: 2,
        bars: 4,
        trackName: 'Context',
        capture: defaultCaptureState(),
      },
    })
  }

  it('offers downloads in web mode: all of the Context, and each ready clip by id and name', async () => {
    vi.stubGlobal('fetch', fakeFetch(audioRoutes))
    const backend = installFakeBackend({ platform: 'web' })
    const panel = mountPanel([clip(3, 0, 8), clip(4, 0, 8, { ready: false })])
    await panel.get('[data-test="context-download-all"]').trigger('click')
    const rows = panel.findAll('[data-test="row-download"]')
    expect(rows).toHaveLength(1)
    await rows[0].trigger('click')
    expect(backend.sent).toEqual([
      { name: 'downloadContext', payload: {} },
      { name: 'revealFiles', payload: { items: [{ id: 3, name: 'clip3.wav' }] } },
    ])
    panel.unmount()
  })

  it('offers no downloads in the plug-in, and carries each ready clip’s drag handle', () => {
    vi.stubGlobal('fetch', fakeFetch(audioRoutes))
    installFakeBackend({ platform: 'linux' })
    const panel = mountPanel([clip(3, 0, 8), clip(4, 0, 8, { ready: false })])
    expect(panel.find('[data-test="context-download-all"]').exists()).toBe(false)
    expect(panel.find('[data-test="row-download"]').exists()).toBe(false)
    const grips = panel.findAll('[data-drag-key]')
    expect(grips.map((grip) => grip.attributes('data-drag-key'))).toEqual(['clip-3', 'clip-3'])
    expect(JSON.parse(grips[0].attributes('data-drag-items'))).toEqual([
      { id: 3, name: 'clip3.wav' },
    ])
    panel.unmount()
  })

  it('shows placeholder rows for clips still coming', () => {
    vi.stubGlobal('fetch', fakeFetch({}))
    installFakeBackend()
    const panel = mountWithPage(EmptyContextPanel, {
      props: { capture: defaultCaptureState(), pending: 2 },
    })
    expect(panel.findAll('[data-test="ghost-row"]')).toHaveLength(2)
    expect(panel.find('[data-test="context-drop"]').exists()).toBe(false)
    panel.unmount()
  })

  it.each([
    ['macos', 'Files from Finder - drop them here, or use Import…'],
    ['windows', 'Files from File Explorer - drop them here, or use Import…'],
    ['linux', 'Files from the file manager - drop them here, or use Import…'],
  ])('names the file manager on %s', (platform, hint) => {
    installFakeBackend({ platform })
    const panel = mountWithPage(EmptyContextPanel, {
      props: { capture: defaultCaptureState() },
    })
    expect(panel.get('[data-test="context-drop-hint"]').text()).toBe(hint)
    panel.unmount()
  })

  it('previews the kept part of a crop on its own session and stops it on close', async () => {
    vi.stubGlobal('fetch', fakeFetch({ '/source/7.wav': { seconds: 30 } }))
    installFakeBackend()
    const row = clip(7, 0, 10, {
      sourceAudioUrl: '/source/7.wav',
      sourceDurationSeconds: 30,
      trimStartSeconds: 12,
      trimEndSeconds: 22,
    })
    const editor = mountWithPage(TrimEditor, { props: { clip: row, rowSession: 'clip-7' } })
    await editor.get('[data-test="crop-play"]').trigger('click')
    await flushPromises()
    const player = usePreviewPlayer()
    expect(player.sessionId.value).toBe('crop-clip-7')
    expect(player.isPlaying.value).toBe(true)
    const [source] = ctx.started
    expect(source.offset).toBeCloseTo(12, 9)
    expect(source.duration).toBeCloseTo(10, 9)
    editor.unmount()
    expect(player.sessionId.value).toBe(null)
    expect(source.stopped).toBe(true)
  })
})

describe('transport ticks', () => {
  afterEach(() => vi.unstubAllGlobals())

  it('leave the clip rows alone', async () => {
    vi.stubGlobal('fetch', fakeFetch({}))
    installFakeBackend()
    let renders = 0
    const CountingRow = {
      props: [
        'clip',
        'lane',
        'colour',
        'duration',
        'minimumCrop',
        'oversized',
        'barSeconds',
        'offsetSeconds',
      ],
      render() {
        renders++
        return h('div', this.clip.name)
      },
    }
    const clips = Array.from({ length: 30 }, (_, i) => clip(i + 1, i * 2, 4))
    const transport = { ...defaultTransport(), hasHost: true }
    const view = mountWithPage(CreateView, {
      props: {
        clips,
        contextRange: unset,
        tempo: defaultTempo(),
        contextKey: defaultContextKey(),
        transport,
        capture: defaultCaptureState(),
      },
      global: { stubs: { ContextStemRow: CountingRow } },
    })
    await flushPromises()
    const before = renders
    expect(before).toBeGreaterThanOrEqual(30)
    for (let tick = 1; tick <= 5; tick++) {
      await view.setProps({
        transport: { ...transport, timeInSeconds: tick / 30, ppqPosition: tick },
      })
    }
    expect(renders).toBe(before)
    view.unmount()
  })
})

describe('create view frame', () => {
  afterEach(() => vi.unstubAllGlobals())

  function mountView(props = {}) {
    return mountWithPage(CreateView, {
      attachTo: document.body,
      props: {
        clips: [],
        contextRange: unset,
        tempo: defaultTempo(),
        contextKey: defaultContextKey(),
        transport: defaultTransport(),
        capture: defaultCaptureState(),
        ...props,
      },
    })
  }

  const highlighted = (view) =>
    view
      .findAll('[data-test="context-section"], [data-test="melody-section"]')
      .map((card) => card.attributes('data-highlighted'))

  it.each([
    ['no source: the Context card', {}, ['true', 'false']],
    ['a run going on: nothing', { generating: true }, ['false', 'false']],
  ])('highlights %s', (name, props, flags) => {
    installFakeBackend()
    const view = mountView(props)
    expect(highlighted(view)).toEqual(flags)
    view.unmount()
  })

  it('moves the highlight off the Context card once it has clips', () => {
    vi.stubGlobal('fetch', fakeFetch({ '/clip-audio/1.wav': { seconds: 8 } }))
    installFakeBackend()
    const view = mountView({ clips: [clip(1, 0, 8)] })
    expect(highlighted(view)).toEqual(['false', 'false'])
    view.unmount()
  })

  it('clears the track selection on a click on nothing in particular, not on a button', async () => {
    installFakeBackend()
    const selection = useTrackSelection()
    selection.syncTracks([{ key: 'a', id: 1, ready: true }])
    selection.setSelected(['a'])
    const view = mountView()
    await view.get('[data-test="context-import"]').trigger('click')
    expect(selection.selectedCount.value).toBe(1)
    await view.get('[data-test="create-view"]').trigger('click')
    expect(selection.selectedCount.value).toBe(0)
    view.unmount()
  })

  it('keeps a card closed by the user closed across a remount, as when switching views', async () => {
    const backend = installFakeBackend()
    backend.deliver('auth', { status: 'signedIn' })
    const first = mountView()
    await first.get('[data-test="melody-section"] [data-test="card-toggle"]').trigger('click')
    first.unmount()
    const second = mountView()
    expect(second.get('[data-test="melody-section"]').attributes('data-open')).toBe('false')
    await second.get('[data-test="melody-section"] [data-test="card-toggle"]').trigger('click')
    second.unmount()
  })
})
