import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, reactive } from 'vue'
import { buildTrack, deliverGroups, newSet, placeholderCounts } from '../src/generate/outputSets.js'
import { createOutputSetStore } from '../src/generate/OutputSetStore.js'
import { createRunController } from '../src/generate/RunController.js'
import { installFakeBackend } from './fakeBackend.js'

const settings = {
  genre: 'Pop',
  promptMode: 'instrument',
  bpm: 120,
  timeSigNumerator: 4,
  timeSigDenominator: 4,
  musicalKey: 'C major',
  contextClips: [
    { id: 1, ready: true, startSeconds: 4 },
    { id: 2, ready: true, startSeconds: 2 },
    { id: 3, ready: false, startSeconds: 0 },
  ],
  contextRange: { startSeconds: 0, endSeconds: 0, set: false },
  contextMix: null,
  generatedSeconds: 16,
  expectedOutputs: 4,
  expectedSets: 2,
}

const item = (n, extra = {}) => ({
  uri: `s3://b/${n}.wav`,
  uuid: `u${n}`,
  instrumentIndex: n,
  displayName: `Warm Bass ${n}`,
  instrumentName: 'Bass',
  ...extra,
})

function fakePlayer() {
  return {
    stopped: [],
    stopIfGone(previous, current) {
      this.stopped.push([previous, current])
    },
  }
}

describe('tracks and sets', () => {
  it('builds a track from an item', () => {
    const set = newSet('set-x-1', 1, settings)
    expect(buildTrack(item(0, { duration: 7 }), 0, set, settings)).toMatchObject({
      id: 0,
      ready: false,
      failed: false,
      name: 'Warm Bass 0',
      variation: 1,
      source: 'warm_bass_0.wav',
      durationSeconds: 7,
      startSeconds: 2,
      key: 'set-x-1-track-u0',
      instrument: 'Bass',
    })
  })

  it.each([
    [
      'no names fall back on the variation',
      { displayName: '', instrumentName: '' },
      { source: 'track_3.wav', name: '' },
    ],
    ['a failed item', { status: 'failed' }, { failed: 'generation' }],
    ['no duration takes the generated length', {}, { durationSeconds: 16 }],
    ['no uuid keys by position', { uuid: '' }, { key: 'set-x-1-track-1' }],
  ])('%s', (_name, extra, expected) => {
    const set = newSet('set-x-1', 1, settings)
    expect(buildTrack(item(2, extra), 1, set, settings)).toMatchObject(expected)
  })

  it('starts tracks at the Context range when one is set, and copies the melody only when there is one', () => {
    const ranged = { ...settings, contextRange: { startSeconds: 9, endSeconds: 20, set: true } }
    const set = newSet('s', 1, ranged)
    expect(buildTrack(item(0), 0, set, ranged).startSeconds).toBe(9)
    expect('melody' in set).toBe(false)
    expect(newSet('s', 1, { ...settings, melody: { name: 'm' } }).melody).toEqual({ name: 'm' })
  })

  it('a delivery updates the set that holds its stems and appends the rest', () => {
    let number = 0
    const makeSet = () => newSet(`set-${++number}`, number, settings)
    const first = deliverGroups([], [[item(0)]], settings, makeSet)
    const kept = { ...first[0].tracks[0], id: 42, ready: true }
    first[0] = { ...first[0], tracks: [kept] }
    const mixed = { ...settings, contextMix: { id: 7, durationSeconds: 16 } }
    const second = deliverGroups(
      first,
      [[item(0, { waveformUri: 'https://w/0' }), item(1)], [item(5)]],
      mixed,
      makeSet,
    )
    expect(second.map((set) => set.id)).toEqual(['set-1', 'set-2'])
    expect(second[0].tracks[0]).toMatchObject({ id: 42, ready: true, waveformUrl: 'https://w/0' })
    expect(second[0].tracks[1]).toMatchObject({ uri: 's3://b/1.wav', ready: false })
    expect(second[0].contextMix).toEqual({ id: 7, durationSeconds: 16 })
  })

  it.each([
    ['settled', [[1, 1]], { settled: true, requestedCount: 6 }, 0, 2],
    ['requested count known', [[1]], { requestedCount: 4, requestedGroups: 2 }, 3, 2],
    ['expected outputs', [[1], [1]], { expectedOutputs: 6, expectedSets: 2 }, 4, 3],
    ['nothing known', [[1, 1, 1]], {}, 1, 4],
    ['largest group wins', [[1, 1, 1]], { requestedCount: 4, requestedGroups: 4 }, 1, 3],
  ])('placeholders when %s', (_name, groups, run, pendingCount, pendingPerSet) => {
    expect(placeholderCounts(groups, run)).toEqual({ pendingCount, pendingPerSet })
  })
})

describe('the output-set store', () => {
  let backend
  beforeEach(() => {
    backend = installFakeBackend()
  })

  const sentSets = () => backend.sent.filter((event) => event.name === 'setOutputSets')

  it('applies "outputSets" without echo, raises the counter, and sends deep changes', async () => {
    const store = createOutputSetStore({ player: fakePlayer(), now: () => 36 })
    backend.deliver('outputSets', {
      sets: [{ id: 'set-a-3', number: 3, tracks: [{ key: 'k', waveformUrl: '' }] }],
      pending: { requestId: 'r', count: 2, run: {} },
    })
    await nextTick()
    expect(backend.names()).not.toContain('setOutputSets')
    expect(store.nextSetIdentity()).toEqual({ id: 'set-10-4', number: 4 })
    store.state.sets[0].tracks[0].waveformUrl = 'https://w'
    await nextTick()
    const sent = sentSets()
    expect(sent).toHaveLength(1)
    expect(sent[0].payload.sets[0].tracks[0].waveformUrl).toBe('https://w')
    expect(sent[0].payload.pending).toEqual({ requestId: 'r', count: 2, run: {} })
    store.stop()
  })

  it('sends one copy per change once its writes are done, and none for no change', async () => {
    const store = createOutputSetStore({ player: fakePlayer() })
    const set = newSet('set-1', 1, settings)
    set.tracks = [buildTrack(item(0), 0, set, settings)]
    store.state.sets = [set]
    store.state.pending = { requestId: 'run-1', count: 1, run: settings }
    await nextTick()
    expect(sentSets()).toHaveLength(1)
    const download = { uri: 's3://b/0.wav', id: 9, ready: true, durationSeconds: 8, audioUrl: 'a' }
    store.applyGeneratedClip(download)
    expect(sentSets()).toHaveLength(1)
    await nextTick()
    expect(sentSets()).toHaveLength(2)
    expect(sentSets()[1].payload.sets[0].tracks[0]).toMatchObject({ id: 9, audioUrl: 'a' })
    // The same download again, and a change undone in the same task, change nothing.
    store.applyGeneratedClip(download)
    store.state.pending = null
    store.state.pending = { requestId: 'run-1', count: 1, run: settings }
    await nextTick()
    expect(sentSets()).toHaveLength(2)
    store.stop()
  })

  it('sign-out stops the player on the sets and empties everything', () => {
    const player = fakePlayer()
    const store = createOutputSetStore({ player })
    backend.deliver('outputSets', { sets: [{ id: 'set-a-2', number: 2, tracks: [] }] })
    store.state.generating = true
    store.reset()
    expect(player.stopped).toEqual([[['set-a-2'], []]])
    expect(store.state).toMatchObject({ sets: [], generating: false, pending: null })
    expect(store.nextSetIdentity().number).toBe(1)
    store.stop()
  })
})

// A stream the controller drives: its promise is settled by the test.
function fakeStream() {
  const stream = {
    state: reactive({
      httpStatus: 0,
      settled: false,
      requestedCount: 0,
      requestedGroups: 0,
      runId: '',
      restored: null,
    }),
    active: false,
    isActive: () => stream.active,
    start(request, onUpdate) {
      stream.onUpdate = onUpdate
      stream.active = true
      stream.state.runId = 'run-1'
      return new Promise((resolve, reject) => Object.assign(stream, { resolve, reject }))
    },
    resumed: [],
    resume(requestId, onUpdate) {
      if (stream.state.restored?.status !== 'accepted') return undefined
      stream.resumed.push(requestId)
      return stream.start(null, onUpdate)
    },
  }
  return stream
}

describe('the run controller', () => {
  let backend
  beforeEach(() => {
    backend = installFakeBackend()
  })
  afterEach(() => vi.useRealTimers())

  it('clears the sets, records the pending run and turns deliveries into sets', async () => {
    const stream = fakeStream()
    const store = createOutputSetStore({ player: fakePlayer() })
    const controller = createRunController({ stream, store })
    store.state.sets = [{ id: 'old', number: 1, tracks: [] }]
    const done = controller.start({}, settings, 4)
    expect(store.state.sets).toEqual([])
    expect(store.state.pending).toEqual({ requestId: 'run-1', count: 4, run: settings })
    expect(store.state).toMatchObject({ generating: true, pendingCount: 4, pendingPerSet: 2 })
    // The Context mix arrives before the first part: the sets made later carry it.
    const mix = { requestId: 'run-1', id: 9, durationSeconds: 8 }
    store.applyContextMixdown(mix)
    stream.onUpdate([[item(0)]])
    expect(store.state.sets).toHaveLength(1)
    expect(store.state.sets[0].contextMix).toEqual(mix)
    expect(store.state.pendingCount).toBe(3)
    stream.state.settled = true
    stream.resolve([[item(0), item(1)]])
    await done
    expect(store.state.sets[0].tracks).toHaveLength(2)
    expect(store.state).toMatchObject({ generating: false, pendingCount: 0, pending: null })
    controller.stop()
    store.stop()
  })

  it.each([
    [402, 'topUp'],
    [403, 'subscribe'],
    [500, null],
  ])('a run failing with HTTP %s opens %s', async (status, route) => {
    const opened = []
    const stream = fakeStream()
    const store = createOutputSetStore({ player: fakePlayer() })
    const controller = createRunController({
      stream,
      store,
      openTopUp: () => opened.push('topUp'),
      openSubscribe: () => opened.push('subscribe'),
    })
    const done = controller.start({}, settings, 4)
    stream.state.httpStatus = status
    stream.reject(new Error('refused'))
    await done
    expect(opened).toEqual(route ? [route] : [])
    if (!route) {
      const lines = backend.sent.filter((e) => e.name === 'log').map((e) => e.payload.message)
      expect(lines).toContain(`run failed with no billing route (HTTP ${status})`)
    }
    controller.stop()
    store.stop()
  })

  it('after a reload, resumes the pending run once the plug-in reports it accepted, else abandons it', async () => {
    const stream = fakeStream()
    const store = createOutputSetStore({ player: fakePlayer() })
    const controller = createRunController({ stream, store })
    backend.deliver('outputSets', {
      sets: [],
      pending: { requestId: 'run-1', count: 2, run: settings },
    })
    stream.state.restored = { status: 'submitting', requestId: 'run-1' }
    await nextTick()
    expect(store.state.generating).toBe(true)
    expect(stream.resumed).toEqual([])
    stream.state.restored = { status: 'accepted', requestId: 'run-1' }
    await nextTick()
    expect(stream.resumed).toEqual(['run-1'])
    stream.resolve([])
    await nextTick()
    await Promise.resolve()

    backend.deliver('outputSets', {
      sets: [],
      pending: { requestId: 'run-2', count: 2, run: settings },
    })
    stream.state.restored = { status: 'idle', requestId: '' }
    await nextTick()
    expect(store.state).toMatchObject({ generating: false, pending: null })
    controller.stop()
    store.stop()
  })
})

describe('native pushes onto the sets', () => {
  beforeEach(() => installFakeBackend())

  function storeWithTrack() {
    const store = createOutputSetStore({ player: fakePlayer() })
    const set = newSet('set-1', 1, settings)
    set.tracks = [buildTrack(item(0), 0, set, settings), buildTrack(item(1), 1, set, settings)]
    store.state.sets = [set]
    store.state.pending = { requestId: 'run-1', count: 2, run: settings }
    return store
  }

  it.each([
    [
      'a download',
      { uri: 's3://b/0.wav', id: 9, ready: true, durationSeconds: 8, audioUrl: 'a' },
      { id: 9, ready: true, failed: false, durationSeconds: 8, audioUrl: 'a' },
    ],
    [
      'a failed download',
      { uri: 's3://b/0.wav', id: 0, ready: false, durationSeconds: 0, status: 'HTTP 404' },
      { id: 0, failed: 'download', status: 'HTTP 404' },
    ],
  ])('"generatedClips" with %s updates only its track', (_name, clip, expected) => {
    const store = storeWithTrack()
    store.applyGeneratedClip(clip)
    expect(store.state.sets[0].tracks[0]).toMatchObject(expected)
    expect(store.state.sets[0].tracks[1]).toMatchObject({ id: 0, ready: false, failed: false })
    store.stop()
  })

  it.each([
    ['the pending run', 'run-1', true],
    ['no request id', '', true],
    ['another run', 'run-0', false],
  ])('"contextMixdown" for %s', (_name, requestId, taken) => {
    const store = storeWithTrack()
    const mix = { requestId, id: 4, name: 'mix', durationSeconds: 8 }
    store.applyContextMixdown(mix)
    expect(store.state.sets[0].contextMix).toEqual(taken ? mix : null)
    expect(store.state.pending.run.contextMix ?? null).toEqual(taken ? mix : null)
    store.stop()
  })
})
