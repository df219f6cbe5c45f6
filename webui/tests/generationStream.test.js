import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { createGenerationStream, messageText } from '../src/generate/GenerationStream.js'
import { allowedStreamAddress } from '../src/generate/streamAddress.js'
import { mergeGroups } from '../src/generate/mergeGroups.js'
import { createOutputSetStore } from '../src/generate/OutputSetStore.js'
import { createRunController } from '../src/generate/RunController.js'
import { installFakeBackend } from './fakeBackend.js'

// A WebSocket the test drives: it records what the page sends and lets the
// test open, feed and close it.
class FakeSocket {
  static instances = []
  static throwNext = false
  constructor(url) {
    if (FakeSocket.throwNext) throw new Error('cannot open')
    this.url = url
    this.readyState = 0
    this.sent = []
    this.closed = false
    FakeSocket.instances.push(this)
  }
  send(data) {
    this.sent.push(data)
  }
  close() {
    this.closed = true
    this.readyState = 3
  }
  open() {
    this.readyState = 1
    this.onopen?.({})
  }
  frame(value) {
    this.onmessage?.({ data: typeof value === 'string' ? value : JSON.stringify(value) })
  }
  raw(data) {
    this.onmessage?.({ data })
  }
  drop(code = 1006) {
    this.readyState = 3
    this.onclose?.({ code, reason: '' })
  }
}

const lastSocket = () => FakeSocket.instances.at(-1)
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve()
}

const dialog = { uuid: 'dlg-1', requestUuid: 'rq-1', sessionUuid: 'ss-1' }
const accepted = (extra = {}) => ({
  status: 'accepted',
  requestId: 'run-1',
  websocketUrl: 'ws://127.0.0.1:9000/stream',
  message: '',
  httpStatus: 0,
  dialog,
  ...extra,
})

const item = (n, extra = {}) => ({
  uri: `s3://b/${n}.wav`,
  uuid: `u${n}`,
  variationIndex: 0,
  instrumentIndex: n,
  displayName: `Stem ${n}`,
  instrumentName: 'Bass',
  duration: 8,
  ...extra,
})
const part = (groups, extra = {}) => ({
  data: {
    uuid: 'rq-1',
    answer: { dataType: 'quillArk', quillArk: { requestedCount: 2, items: groups }, ...extra },
  },
})
const completed = { status: 'completed', data: { uuid: 'rq-1' } }

let backend
let waveformCalls
let stream

function setUp() {
  backend = installFakeBackend({ pluginVersion: '1.4.0+abc' })
  waveformCalls = []
  const completions = []
  stream = createGenerationStream({
    WebSocketImpl: () => FakeSocket,
    resolveWaveforms: (uris) => new Promise((resolve) => waveformCalls.push({ uris, resolve })),
    onRunCompleted: () => completions.push(true),
    makeRunId: () => 'run-1',
  })
  return completions
}

// Starts a run and brings it to an open, attached socket.
function startStreaming() {
  const updates = []
  const result = stream.start({ mode: 'instrument' }, (groups) => updates.push(groups))
  result.catch(() => {})
  backend.deliver('generation', accepted())
  lastSocket().open()
  return { result, updates }
}

// The look-ups are chained: each is asked only once the one before it answered.
async function answerWaveforms() {
  for (let answered = 0; ; answered++) {
    await flush()
    if (answered >= waveformCalls.length) return
    waveformCalls[answered].resolve(new Map())
  }
}

const sentOf = (name) => backend.sent.filter((event) => event.name === name)
const logs = (category) =>
  sentOf('log')
    .filter((event) => event.payload.category === category)
    .map((event) => event.payload.message)

beforeEach(() => {
  vi.useFakeTimers()
  FakeSocket.instances = []
  FakeSocket.throwNext = false
})

afterEach(() => {
  stream?.stop()
  vi.useRealTimers()
})

describe('stream addresses', () => {
  it.each([
    ['wss://gen.example.com/run?x=1', true],
    ['ws://127.0.0.1:9000/s', true],
    ['ws://localhost/s', true],
    ['ws://[::1]:80/s', true],
    ['ws://gen.example.com/s', false],
    ['ws://127.0.0.1.evil.com/s', false],
    ['https://gen.example.com/s', false],
    ['wss://user:pw@gen.example.com/s', false],
    ['javascript:alert(1)', false],
    ['/relative', false],
    ['', false],
    [undefined, false],
  ])('%s allowed: %s', (address, allowed) => {
    expect(allowedStreamAddress(address) !== undefined).toBe(allowed)
  })
})

describe('merging groups', () => {
  it.each([
    ['an item without a uri that has not failed is skipped', [[item(0, { uri: '' })]], [], []],
    [
      'a failed item stays with its uri emptied',
      [[item(0, { status: 'failed', waveformUri: 'w' })]],
      [],
      [[{ uuid: 'u0', uri: '', waveformUri: undefined, status: 'failed' }]],
    ],
    [
      'a later item merges into the earlier one by uuid',
      [[item(0, { duration: 1 })]],
      [[item(0, { duration: 9 })]],
      [[{ uuid: 'u0', duration: 9 }]],
    ],
    [
      'without a uuid the key is group and instrument index',
      [[item(1, { uuid: '', displayName: 'a' })]],
      [[item(1, { uuid: '', displayName: 'b' })]],
      [[{ instrumentIndex: 1, displayName: 'b' }]],
    ],
    [
      'groups sort by variation, items by instrument index',
      [[item(2, { variationIndex: 1 })], [item(1, { variationIndex: 0 })]],
      [[item(0, { variationIndex: 1 })]],
      [[{ uuid: 'u1' }], [{ uuid: 'u0' }, { uuid: 'u2' }]],
    ],
    [
      'without a variation index the group is its position',
      [],
      [[item(0, { variationIndex: undefined })], [item(1, { variationIndex: undefined })]],
      [[{ uuid: 'u0' }], [{ uuid: 'u1' }]],
    ],
  ])('%s', (_name, oldGroups, newGroups, expected) => {
    const merged = mergeGroups(oldGroups, newGroups)
    expect(merged.length).toBe(expected.length)
    expected.forEach((group, g) => {
      expect(merged[g].length).toBe(group.length)
      group.forEach((fields, i) => expect(merged[g][i]).toMatchObject(fields))
    })
  })
})

describe('a run', () => {
  it('submits, attaches, lands parts, downloads each stem once and completes', async () => {
    const completions = setUp()
    const updates = []
    const result = stream.start({ mode: 'instrument', chatText: 'hi' }, (g) => updates.push(g))
    expect(stream.state.phase).toBe('submitting')
    expect(sentOf('generate')[0].payload).toEqual({
      mode: 'instrument',
      chatText: 'hi',
      requestId: 'run-1',
      language: 'en',
    })

    backend.deliver('generation', accepted())
    expect(stream.state.phase).toBe('streaming')
    expect(lastSocket().url).toBe('ws://127.0.0.1:9000/stream')
    lastSocket().open()
    expect(lastSocket().sent).toEqual([
      JSON.stringify({
        action: 'attach',
        applicationId: 'Quillark',
        clientVersion: '1.4.0',
        sessionUuid: 'ss-1',
        requestUuid: 'rq-1',
        dialogUuid: 'dlg-1',
      }),
    ])

    lastSocket().frame(part([[item(0)]]))
    expect(stream.state.message).toEqual({
      key: 'generate.progress.receivedStemsOf',
      params: { done: 1, total: 2 },
    })
    // The same stem again, and from a recovered run, is not downloaded twice.
    lastSocket().frame(part([[item(0), item(1)]]))
    backend.deliver('generationRecovered', {
      uuid: 'rq-1',
      dialogUuid: 'dlg-1',
      status: 'processing',
      items: [[item(1)]],
    })
    const downloads = sentOf('downloadStems').map((event) => event.payload)
    expect(downloads).toEqual([
      { sessionUuid: 'ss-1', requestUuid: 'rq-1', stems: [{ uri: 's3://b/0.wav', id: 'u0' }] },
      { sessionUuid: 'ss-1', requestUuid: 'rq-1', stems: [{ uri: 's3://b/1.wav', id: 'u1' }] },
    ])

    // A frame for another request and a non-text frame change nothing.
    const foreign = part([[item(5)]])
    foreign.data.uuid = 'other'
    lastSocket().frame(foreign)
    lastSocket().raw(new ArrayBuffer(4))
    expect(stream.state.receivedCount).toBe(2)

    lastSocket().frame(completed)
    expect(stream.state.settled).toBe(true)
    expect(stream.state.message).toEqual({ key: 'generate.progress.fetchingWaveforms' })
    await flush()
    waveformCalls[0].resolve(new Map([['s3://b/0.wav', 'https://w/0.json']]))
    await flush()
    waveformCalls[1].resolve(new Map([['s3://b/1.wav', 'https://w/1.json']]))
    const groups = await result
    expect(groups[0].map((entry) => entry.waveformUri)).toEqual([
      'https://w/0.json',
      'https://w/1.json',
    ])
    expect(stream.state.phase).toBe('idle')
    expect(stream.missingCount.value).toBe(0)
    expect(sentOf('requestTokenBalance')).toHaveLength(1)
    expect(completions).toHaveLength(1)
    expect(updates.at(-1)[0][1].waveformUri).toBe('https://w/1.json')
  })

  it.each([
    [
      'no acceptance within 30 s',
      () => vi.advanceTimersByTime(30000),
      'The server did not answer in time.',
    ],
    [
      'a refused submission keeps its status and the service text',
      () =>
        backend.deliver('generation', {
          status: 'failed',
          requestId: 'run-1',
          httpStatus: 402,
          message: 'Not enough tokens',
        }),
      'Not enough tokens',
    ],
    [
      'an accepted run that never completes',
      () => {
        backend.deliver('generation', accepted())
        lastSocket().open()
        for (let i = 0; i < 11; i++) {
          vi.advanceTimersByTime(59000)
          lastSocket().frame('{"status":"working"}')
        }
      },
      'The generation took too long to answer.',
    ],
    [
      'the agent fails',
      () => {
        backend.deliver('generation', accepted())
        lastSocket().frame({ status: 'error', data: { uuid: 'rq-1' } })
      },
      'The agent failed.',
    ],
    [
      'the agent refuses with its own text',
      () => {
        backend.deliver('generation', accepted())
        lastSocket().frame({
          data: { answer: { status: 'rejected', chatMessage: { chatText: 'Cannot do that' } } },
        })
      },
      'Cannot do that',
    ],
    [
      'completed after only failed items',
      () => {
        backend.deliver('generation', accepted())
        lastSocket().frame(part([[item(0, { status: 'failed' })]]))
        lastSocket().frame(completed)
      },
      'The agent found nothing it could generate from.',
    ],
    [
      'a stream address that is not wss nor loopback ws',
      () =>
        backend.deliver('generation', accepted({ websocketUrl: 'ws://gen.example.com/stream' })),
      'Could not reconnect during generation.',
    ],
  ])('fails when %s', async (_name, act, reason) => {
    setUp()
    const result = stream.start({}, () => {})
    act()
    await expect(result).rejects.toThrow(reason)
    expect(stream.state.phase).toBe('failed')
    expect(messageText(stream.state.message)).toBe(reason)
    expect(FakeSocket.instances.every((socket) => socket.closed || socket.readyState === 3)).toBe(
      true,
    )
    expect(logs('gen').some((line) => line.startsWith('run failed'))).toBe(true)
    // A charge refunded after the failure shows without waiting for a refresh.
    expect(sentOf('requestTokenBalance')).toHaveLength(1)
  })

  it.each([
    [
      'materialUnreadable',
      'Not sent: "a.wav" can no longer be read as audio. No tokens were used.',
    ],
    ['materialEmpty', 'Not sent: the range chosen in "a.wav" holds no audio. No tokens were used.'],
    [
      'materialNotWritten',
      'Not sent: the trimmed copy of "a.wav" could not be written (is the disk full?). No tokens were used.',
    ],
    [
      'melodyNotRendered',
      'Not sent: the melody in "a.wav" could not be rendered (is it still a MIDI file? is the disk full?). No tokens were used.',
    ],
    [
      'melodyGone',
      'Not sent: the melody "a.wav" is no longer where it was loaded from. No tokens were used.',
    ],
    [
      'melodyNotWritten',
      'Not sent: the audio of the melody in "a.wav" could not be written (its folder refused it). No tokens were used.',
    ],
    // A code the page does not know, or one that would walk the table, shows the native text.
    ['somethingNew', 'the native sentence'],
    ['material.gone', 'the native sentence'],
  ])('a run the plug-in refused with the code %s shows %s', async (code, shown) => {
    setUp()
    const refused = stream.start({}, () => {})
    backend.deliver('generation', {
      status: 'failed',
      requestId: 'run-1',
      httpStatus: 0,
      message: 'the native sentence',
      messageCode: code,
      file: 'a.wav',
    })
    await expect(refused).rejects.toThrow(shown)
    expect(stream.state.phase).toBe('failed')
    expect(messageText(stream.state.message)).toBe(shown)
    expect(sentOf('requestTokenBalance')).toHaveLength(1)
  })

  it('keeps the HTTP status of a refusal and logs a refused stream address', async () => {
    setUp()
    const refused = stream.start({}, () => {})
    backend.deliver('generation', {
      status: 'failed',
      requestId: 'run-1',
      httpStatus: 403,
      message: '',
    })
    await expect(refused).rejects.toThrow('The request was refused.')
    expect(stream.state.httpStatus).toBe(403)

    const second = stream.start({}, () => {})
    backend.deliver('generation', accepted({ websocketUrl: 'http://127.0.0.1/stream' }))
    await expect(second).rejects.toThrow()
    expect(FakeSocket.instances).toHaveLength(0)
    expect(logs('ws').some((line) => line.includes('refused the stream address'))).toBe(true)
  })

  it('an unreadable last frame becomes the reason a run times out', async () => {
    setUp()
    const { result } = startStreaming()
    lastSocket().frame('{not json')
    expect(stream.state.phase).toBe('streaming')
    vi.advanceTimersByTime(600000)
    await expect(result).rejects.toThrow('The generation sent something unreadable.')
  })

  it('a new start supersedes the running one', async () => {
    setUp()
    const { result } = startStreaming()
    const socket = lastSocket()
    const next = stream.start({}, () => {})
    next.catch(() => {})
    await expect(result).rejects.toThrow('Superseded by a newer request.')
    expect(socket.closed).toBe(true)
    expect(stream.state.phase).toBe('submitting')
  })

  it('without the plug-in the start is refused and nothing changes', async () => {
    setUp()
    delete window.__JUCE__
    await expect(stream.start({}, () => {})).rejects.toThrow('Generation needs the plugin')
    expect(stream.state.phase).toBe('idle')
  })
})

describe('outages and recovery', () => {
  it('reconnects every 2 s, then after 30 s asks the native side and dials again', async () => {
    setUp()
    const { result } = startStreaming()
    lastSocket().frame(part([[item(0)]]))
    lastSocket().drop()
    expect(stream.state.message).toEqual({ key: 'generate.progress.reconnecting' })
    // Every new socket fails to open and closes at once.
    let opened = FakeSocket.instances.length
    for (let elapsed = 0; elapsed < 30000; elapsed += 2000) {
      vi.advanceTimersByTime(2000)
      if (FakeSocket.instances.length > opened) {
        opened = FakeSocket.instances.length
        lastSocket().drop()
      }
    }
    expect(FakeSocket.instances.length).toBe(16)
    expect(stream.state.message).toEqual({ key: 'generate.progress.recovering' })
    expect(sentOf('recoverGeneration')).toHaveLength(1)
    vi.advanceTimersByTime(10000)
    expect(FakeSocket.instances.length).toBe(16)

    // The run is still going: the stream is dialled again.
    backend.deliver('generationRecovered', {
      uuid: 'rq-1',
      dialogUuid: 'dlg-1',
      status: 'processing',
      items: [],
    })
    expect(FakeSocket.instances.length).toBe(17)
    lastSocket().open()
    lastSocket().frame(part([[item(0), item(1)]]))
    lastSocket().frame(completed)
    await answerWaveforms()
    await expect(result).resolves.toHaveLength(1)
  })

  it('a constructor that throws counts as an outage', () => {
    setUp()
    stream.start({}, () => {}).catch(() => {})
    FakeSocket.throwNext = true
    backend.deliver('generation', accepted())
    expect(stream.state.message).toEqual({ key: 'generate.progress.reconnecting' })
    FakeSocket.throwNext = false
    vi.advanceTimersByTime(2000)
    expect(FakeSocket.instances).toHaveLength(1)
  })

  it('60 s of silence asks the native side but keeps the socket; a finished run completes', async () => {
    setUp()
    const { result } = startStreaming()
    vi.advanceTimersByTime(60000)
    expect(sentOf('recoverGeneration')).toHaveLength(1)
    expect(lastSocket().closed).toBe(false)
    backend.deliver('generationRecovered', {
      uuid: 'rq-1',
      dialogUuid: 'dlg-1',
      status: 'completed',
      requestedCount: 1,
      items: [[item(0)]],
    })
    await answerWaveforms()
    await expect(result).resolves.toHaveLength(1)
    expect(logs('gen')).toContain('answered off the turn: 1 group(s)')
  })

  it.each([
    ['completed', 'The agent found nothing it could generate from.'],
    ['failed', 'The agent could not generate anything.'],
  ])('a recovered run %s with nothing fails', async (status, reason) => {
    setUp()
    const { result } = startStreaming()
    backend.deliver('generationRecovered', { uuid: 'rq-1', dialogUuid: '', status, items: [] })
    await expect(result).rejects.toThrow(reason)
  })

  it('a recovered run of another dialog is ignored', () => {
    setUp()
    startStreaming()
    backend.deliver('generationRecovered', {
      uuid: 'other',
      dialogUuid: 'other',
      status: 'completed',
      items: [[item(0)]],
    })
    expect(stream.state.phase).toBe('streaming')
    expect(sentOf('downloadStems')).toHaveLength(0)
  })

  it('late waveforms of a failed run change nothing', async () => {
    setUp()
    const { result, updates } = startStreaming()
    lastSocket().frame(part([[item(0)]]))
    lastSocket().frame({ status: 'error' })
    await expect(result).rejects.toThrow()
    const seen = updates.length
    await flush()
    waveformCalls[0].resolve(new Map([['s3://b/0.wav', 'https://w/0.json']]))
    await flush()
    expect(updates.length).toBe(seen)
  })

  it('warns about uri-less items only when their count grows', () => {
    setUp()
    startStreaming()
    const noUri = (n) => item(n, { uri: '' })
    lastSocket().frame(part([[noUri(0)]]))
    lastSocket().frame(part([[noUri(0)]]))
    lastSocket().frame(part([[noUri(0), noUri(1)]]))
    expect(logs('gen').filter((line) => line.includes('arrived with no uri'))).toEqual([
      '1 of 1 item(s) arrived with no uri',
      '2 of 2 item(s) arrived with no uri',
    ])
  })
})

describe('frames of the wrong shape', () => {
  const hostile = { toString: 1 }
  const fixture = readFileSync(
    path.resolve(import.meta.dirname, 'fixtures/hostile/stream-frame-requestedCount-object.json'),
    'utf8',
  ).replace('<requestUuid>', 'rq-1')

  // The run as the page wires it: the stream's deliveries become output sets.
  function runIntoSets() {
    setUp()
    const store = createOutputSetStore({ player: { stopIfGone() {} } })
    const controller = createRunController({ stream, store })
    controller.start({ mode: 'instrument' }, {}, 2).catch(() => {})
    backend.deliver('generation', accepted())
    lastSocket().open()
    return { store, stop: () => [controller, store].forEach((part) => part.stop()) }
  }

  it('a requestedCount that is an object is ignored and the part still lands', () => {
    const { store, stop } = runIntoSets()
    expect(() => lastSocket().raw(fixture)).not.toThrow()
    expect(stream.state.requestedCount).toBe(0)
    expect(sentOf('downloadStems').map((event) => event.payload.stems)).toEqual([
      [{ uri: 's3://b/1.wav', id: 'u1' }],
    ])
    expect(store.state.sets.map((set) => set.tracks.map((track) => track.uri))).toEqual([
      ['s3://b/1.wav'],
    ])
    stop()
  })

  it.each([
    ['duration', { duration: hostile }, { durationSeconds: 0 }],
    ['waveformUri', { waveformUri: hostile }, { waveformUrl: undefined }],
    ['displayName', { displayName: hostile }, { name: 'Bass' }],
    ['instrumentName', { instrumentName: ['Bass'] }, { instrument: '' }],
    ['uuid', { uuid: 7 }, { uuid: '' }],
    ['instrumentIndex', { instrumentIndex: '3' }, { variation: 1 }],
    ['variationIndex', { variationIndex: hostile }, { uri: 's3://b/0.wav' }],
    ['status', { status: hostile }, { failed: false }],
  ])('an item whose %s has another type lands without it', (_field, change, expected) => {
    const { store, stop } = runIntoSets()
    expect(() => lastSocket().frame(part([[item(0, change)]]))).not.toThrow()
    expect(sentOf('downloadStems')).toHaveLength(1)
    expect(store.state.sets[0].tracks[0]).toMatchObject(expected)
    stop()
  })

  it('an item that is no object is left out', () => {
    const { store, stop } = runIntoSets()
    lastSocket().frame(part([[item(0), 'junk', [item(1)], null]]))
    expect(store.state.sets[0].tracks.map((track) => track.uri)).toEqual(['s3://b/0.wav'])
    stop()
  })
})

describe('the melody a set names', () => {
  const snapshot = { name: 'lead.mid', bpm: 120, transpose: 0, seconds: 8, notes: [] }

  // A run started with the page's melody snapshot, accepted with what the
  // plug-in says it sent, and one stem delivered.
  function setsAfterARun(acceptance) {
    setUp()
    const store = createOutputSetStore({ player: { stopIfGone() {} } })
    const controller = createRunController({ stream, store })
    controller.start({ mode: 'instrument' }, { melody: snapshot }, 1).catch(() => {})
    backend.deliver('generation', accepted(acceptance))
    lastSocket().open()
    lastSocket().frame(part([[item(0)]]))
    const sets = store.state.sets
    controller.stop()
    store.stop()
    return sets
  }

  it.each([
    ['none was sent', { melody: '' }],
    ['the plug-in says nothing of one', {}],
    ['the answer is of another type', { melody: { name: 'lead.mid' } }],
  ])('is none when %s, whatever notes the page read', (_case, acceptance) => {
    const sets = setsAfterARun(acceptance)
    expect(sets).toHaveLength(1)
    expect('melody' in sets[0]).toBe(false)
  })

  it('is the one the plug-in sent, by the name it went by', () => {
    const sets = setsAfterARun({ melody: 'lead (2).mid' })
    expect(sets[0].melody).toEqual({ ...snapshot, name: 'lead (2).mid' })
  })
})

describe('after a reload', () => {
  it('keeps the accepted state and resumes without a new "generate"', () => {
    setUp()
    backend.deliver('generation', accepted())
    expect(stream.state.restored).toMatchObject({ status: 'accepted' })
    expect(stream.resume('another', () => {})).toBeUndefined()
    const resumed = stream.resume('run-1', () => {})
    resumed.catch(() => {})
    expect(resumed).toBeInstanceOf(Promise)
    expect(stream.state.phase).toBe('streaming')
    expect(sentOf('generate')).toHaveLength(0)
    expect(sentOf('recoverGeneration')).toHaveLength(1)
    // No submit timer: only the run limit ends it.
    vi.advanceTimersByTime(30000)
    expect(stream.state.phase).toBe('streaming')
  })

  it('abort rejects the run with "signed out" and forgets everything', async () => {
    setUp()
    const { result } = startStreaming()
    const socket = lastSocket()
    stream.abort()
    await expect(result).rejects.toThrow('signed out')
    expect(socket.closed).toBe(true)
    expect(stream.state).toMatchObject({ phase: 'idle', message: null, restored: null })
  })
})
