import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, reactive } from 'vue'
import { promptPlan, shapeRequest } from '../src/generate/plan.js'
import { generateReadiness } from '../src/generate/readiness.js'
import { createTokenEstimate, estimateInputs } from '../src/generate/TokenEstimate.js'
import { contextTimeline } from '../src/create/contextTimeline.js'
import { t } from '../src/i18n/index.js'
import { installFakeBackend } from './fakeBackend.js'

const clip = (seconds, extra = {}) => ({
  id: 1,
  name: 'drums.wav',
  ready: true,
  startSeconds: 0,
  durationSeconds: seconds,
  uploadBytes: 1000,
  ...extra,
})
const reference = (seconds, name = 'ref.wav') => ({
  id: 1,
  name,
  durationSeconds: seconds,
  uploadBytes: 10,
})

function readiness({
  seconds = 8,
  mode = 'instrument',
  references = [],
  melody = 0,
  ...rest
} = {}) {
  const draft = { mode, instruments: ['Bass'], variations: 2, textPrompt: 'pad' }
  return generateReadiness({
    mode,
    plan: promptPlan(draft, references),
    timeline: contextTimeline(seconds > 0 ? [clip(seconds)] : [], null),
    melodySeconds: melody,
    hasMelody: melody > 0,
    references,
    bpm: 120,
    balance: 100,
    estimate: { status: 'ready', amount: 1234 },
    ...rest,
  })
}

const shown = (message) =>
  message == null ? '' : message.key ? t(message.key, message.params ?? {}) : message.text

describe('readiness and status', () => {
  it.each([
    [
      '3.9 s of Context',
      { seconds: 3.9 },
      false,
      'Generation needs at least 4 seconds of Context - this one is 3.9s',
      'error',
    ],
    ['60.05 s of Context', { seconds: 60.05 }, true, 'Uses 1,234 tokens', 'info'],
    [
      '60.1 s of Context',
      { seconds: 60.1 },
      false,
      'Generation takes at most 60 seconds of Context - narrow the Context range, which is 1:00',
      'error',
    ],
    [
      'a short melody alone',
      { seconds: 0, melody: 2 },
      false,
      'Without Context, the melody sets the length - it needs at least 4 seconds, this one is 2.0s',
      'error',
    ],
    [
      'a reference of 1.9 s',
      { mode: 'audioReference', references: [reference(1.9)] },
      false,
      'ref.wav is 1.9s - an audio reference needs at least 2 seconds',
      'error',
    ],
    [
      'a reference of 30.1 s',
      { mode: 'audioReference', references: [reference(30.1)] },
      false,
      'ref.wav is 30.1s - an audio reference can be at most 30 seconds',
      'error',
    ],
    [
      'a reference of unknown length',
      { mode: 'audioReference', references: [reference(0)] },
      true,
      'Uses 1,234 tokens',
      'info',
    ],
    [
      'a melody with two references',
      { mode: 'audioReference', melody: 8, references: [reference(5), reference(6, 'b.wav')] },
      false,
      'With a melody, use one audio reference - remove all but one of the 2',
      'error',
    ],
    [
      'a 402 estimate',
      { estimate: { status: 'insufficient', amount: 5000 } },
      true,
      'This run needs 5,000 tokens',
      'error',
    ],
    [
      'an insufficient estimate with the service text',
      { estimate: { status: 'insufficient', error: 'Balance too low' } },
      true,
      'Balance too low',
      'error',
    ],
    ['no balance', { balance: 0, estimate: null }, true, "You're out of tokens", 'error'],
    ['no tempo', { bpm: 0 }, false, 'Set a tempo before generating', 'info'],
    [
      'a 3/4 bar',
      { barSupported: false, bar: '3/4' },
      false,
      'Generation is built around 4/4, so a 3/4 bar cannot be generated',
      'error',
    ],
    [
      'a silent Context',
      { contextSilent: true },
      false,
      'The Context is silent - generation needs audio to work from',
      'error',
    ],
    ['nothing to work from', { seconds: 0 }, false, '', 'info'],
    [
      'a text prompt',
      { mode: 'textPrompt' },
      true,
      "Token cost depends on the instruments your prompt names, so it can't be estimated before the run",
      'info',
    ],
    [
      'a failed run',
      { stream: { phase: 'failed', message: { text: 'Quota exceeded' } } },
      true,
      'Quota exceeded',
      'error',
    ],
  ])('%s', (_name, input, canGenerate, status, tone) => {
    const result = readiness(input)
    expect(result.canGenerate).toBe(canGenerate)
    expect(shown(result.status)).toBe(status)
    expect(result.tone).toBe(tone)
  })

  it('names the first oversized file in MB', () => {
    const result = generateReadiness({
      mode: 'instrument',
      plan: { hasPrompt: true },
      timeline: contextTimeline([clip(10, { uploadBytes: 600000000 })], null),
      bpm: 120,
      balance: 1,
    })
    expect(shown(result.status)).toBe(
      'drums.wav is 600 MB - too large to upload, a file can be at most 524 MB. Crop it, or export it at a lower sample rate',
    )
  })
})

describe('the plan and the request', () => {
  it.each([
    [
      'instrument',
      { mode: 'instrument', instruments: ['Bass', 'Piano'], variations: 3 },
      [],
      [true, 2, 6, 3],
    ],
    [
      'reference',
      { mode: 'audioReference', variations: 3 },
      [{ id: 1 }, { id: 2 }],
      [true, 2, 2, 1],
    ],
    [
      'blank text',
      { mode: 'textPrompt', textPrompt: '  ', variations: 2 },
      [],
      [false, null, null, 2],
    ],
  ])('%s', (_name, draft, references, [hasPrompt, tracks, outputs, sets]) => {
    expect(promptPlan(draft, references)).toEqual({
      hasPrompt,
      expectedTracks: tracks,
      expectedOutputs: outputs,
      expectedSets: sets,
    })
  })

  const base = {
    clips: [{ id: 3, uri: 'quillark://clip/3', startTime: undefined }],
    contextDuration: 8,
    bpm: 120,
    timeSignature: '4/4',
    genre: 'Pop',
    variations: 9,
  }
  it.each([
    [
      'instrument mode with a melody takes one instrument',
      { ...base, mode: 'instrument', key: 'CM', melody: true, instruments: ['Bass', 'Piano'] },
      '{"promptMode":"instrument","context":[{"id":3,"uri":"quillark://clip/3","startTime":0}],"contextDuration":8,"bpm":120,"timeSignature":"4/4","key":"CM","melody":true,"genre":"Pop","variations":4,"instruments":["Bass"],"stemsCount":1}',
    ],
    [
      'reference mode has no genre or variations',
      {
        ...base,
        mode: 'audioReference',
        references: [1, 2, 3, 4, 5, 6, 7].map((id) => ({ id, name: 'x' })),
      },
      '{"promptMode":"audioReference","context":[{"id":3,"uri":"quillark://clip/3","startTime":0}],"contextDuration":8,"bpm":120,"timeSignature":"4/4","references":[{"id":1},{"id":2},{"id":3},{"id":4},{"id":5},{"id":6}],"stemsCount":6}',
    ],
    [
      'text mode sends the trimmed text',
      { ...base, mode: 'textPrompt', genre: '', text: '  a soft pad ' },
      '{"promptMode":"textPrompt","context":[{"id":3,"uri":"quillark://clip/3","startTime":0}],"contextDuration":8,"bpm":120,"timeSignature":"4/4","variations":4,"chatText":"a soft pad"}',
    ],
  ])('%s', (_name, input, json) => {
    expect(JSON.stringify(shapeRequest(input))).toBe(json)
  })
})

describe('the token estimate', () => {
  let backend
  beforeEach(() => {
    vi.useFakeTimers()
    backend = installFakeBackend()
  })
  afterEach(() => vi.useRealTimers())

  const plan = { hasPrompt: true, expectedTracks: 8 }
  it.each([
    ['signed out', { signedIn: false }, null],
    ['too long', { sourceSeconds: 60.1 }, null],
    [
      'reference mode asks one variation',
      { mode: 'audioReference' },
      { variations: 1, contextDuration: 8, stemsCount: 6 },
    ],
    ['instrument mode', {}, { variations: 3, contextDuration: 8, stemsCount: 6 }],
  ])('inputs when %s', (_name, change, expected) => {
    const inputs = {
      signedIn: true,
      hasSource: true,
      sourceSeconds: 8,
      mode: 'instrument',
      plan,
      variations: 3,
      ...change,
    }
    expect(estimateInputs(inputs)).toEqual(expected)
  })

  it('asks 300 ms after the last change and takes only the latest answer', async () => {
    const source = reactive({
      inputs: { variations: 1, contextDuration: 8, stemsCount: 1 },
      balance: 10,
    })
    const { estimate, stop } = createTokenEstimate({
      inputs: () => source.inputs,
      balance: () => source.balance,
    })
    expect(estimate.value).toEqual({ status: 'pending' })
    vi.advanceTimersByTime(200)
    source.inputs = { variations: 2, contextDuration: 8, stemsCount: 1 }
    await nextTick()
    vi.advanceTimersByTime(299)
    expect(backend.names()).not.toContain('estimateTokens')
    vi.advanceTimersByTime(1)
    const asked = backend.sent.filter((event) => event.name === 'estimateTokens')
    expect(asked.map((event) => event.payload)).toEqual([
      { id: 2, variations: 2, contextDuration: 8, stemsCount: 1 },
    ])
    backend.deliver('tokenEstimate', { id: 1, httpStatus: 200, amount: 1, canProceed: true })
    expect(estimate.value).toEqual({ status: 'pending' })
    backend.deliver('tokenEstimate', { id: 2, httpStatus: 402, amount: null, error: '' })
    expect(estimate.value).toEqual({ status: 'insufficient' })
    source.balance = 20
    await nextTick()
    backend.deliver('tokenEstimate', { id: 3, httpStatus: 200, amount: 40, canProceed: true })
    expect(estimate.value).toEqual({ status: 'ready', amount: 40 })
    backend.deliver('tokenEstimate', { id: 3, httpStatus: 500, amount: null, error: 'busy' })
    expect(estimate.value).toEqual({ status: 'unavailable', error: 'busy' })
    stop()
  })
})
