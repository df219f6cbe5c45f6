import { afterEach, describe, expect, it } from 'vitest'
import { computed, nextTick, reactive } from 'vue'
import {
  createRunAnnouncements,
  resultsAnnouncement,
  runStep,
} from '../src/generate/runAnnouncements.js'
import { announce, announcement } from '../src/app/liveAnnouncer.js'
import { keyMessage, rawMessage } from '../src/generate/GenerationStream.js'
import { setLanguage, t } from '../src/i18n/index.js'

const track = (n, extra = {}) => ({ key: `t${n}`, uri: `s3://b/${n}.wav`, failed: false, ...extra })
const set = (number, tracks) => ({ id: `set-${number}`, number, tracks })

// A stream and a set store as far as the announcements read them; the test
// moves them as a run does.
function fakeRun() {
  const stream = {
    state: reactive({
      phase: 'idle',
      message: null,
      receivedCount: 0,
      requestedCount: 0,
      settled: false,
    }),
  }
  stream.missingCount = computed(() =>
    stream.state.settled
      ? Math.max(0, stream.state.requestedCount - stream.state.receivedCount)
      : 0,
  )
  const store = { state: reactive({ generating: false, sets: [] }) }
  const said = []
  const announcements = createRunAnnouncements({ stream, store, say: (text) => said.push(text) })
  // Applies `changes` to the stream and the store, then lets the watchers run.
  async function move({ stream: streamChanges = {}, store: storeChanges = {} }) {
    Object.assign(stream.state, streamChanges)
    Object.assign(store.state, storeChanges)
    await nextTick()
  }
  return { said, move, stop: announcements.stop }
}

afterEach(() => setLanguage('en'))

describe('the step a run has reached', () => {
  const base = {
    generating: true,
    phase: 'streaming',
    received: 0,
    requested: 0,
    settled: false,
    messageKey: 'generate.progress.waitingForAgent',
  }
  it.each([
    ['outside a run', { generating: false }, null],
    ['a failed run', { phase: 'failed' }, null],
    ['a request on its way', { phase: 'submitting' }, 'submitted'],
    ['an accepted run, nothing in yet', {}, 'generating'],
    ['a run picked up again after a reload', { phase: 'idle' }, 'generating'],
    ['the first stems in', { received: 2, requested: 8 }, 'receiving'],
    ['stems in, no count said', { received: 2 }, 'receiving'],
    ['every stem asked for in', { received: 8, requested: 8 }, 'finishing'],
    ['the stream at its end', { received: 3, requested: 8, settled: true }, 'finishing'],
    [
      'the native side asked after an outage',
      { messageKey: 'generate.progress.recovering' },
      'finishing',
    ],
  ])('%s', (_, changes, step) => {
    expect(runStep({ ...base, ...changes })).toBe(step)
  })
})

describe('what a run says', () => {
  it('says its start, a few steps, and its results in the page language', async () => {
    const run = fakeRun()
    await run.move({ stream: { phase: 'submitting' }, store: { generating: true } })
    await run.move({ stream: { phase: 'streaming' } })
    // Parts land one by one: only the first says so.
    for (const received of [1, 2, 3]) {
      await run.move({ stream: { receivedCount: received, requestedCount: 4 } })
    }
    // A reconnect in the middle is no step.
    await run.move({ stream: { message: keyMessage('generate.progress.reconnecting') } })
    await run.move({ stream: { receivedCount: 4 } })
    await run.move({ stream: { receivedCount: 4, settled: true, phase: 'idle' } })
    await run.move({
      store: {
        generating: false,
        sets: [set(1, [track(1), track(2)]), set(2, [track(3), track(4)])],
      },
    })
    expect(run.said).toEqual([
      'Generation started: sending the request',
      'Generating your tracks',
      'The first tracks have arrived',
      'Finishing up',
      'Generation finished: 4 tracks in 2 variation sets',
    ])

    // The next run starts over, in Korean now.
    setLanguage('kr')
    run.said.length = 0
    await run.move({
      stream: { phase: 'submitting', settled: false, receivedCount: 0, requestedCount: 0 },
      store: { generating: true, sets: [] },
    })
    await run.move({ stream: { phase: 'streaming' } })
    await run.move({ stream: { receivedCount: 1, requestedCount: 1, settled: true } })
    await run.move({
      stream: { phase: 'idle' },
      store: { generating: false, sets: [set(3, [track(5)])] },
    })
    expect(run.said).toEqual([
      'Generate를 시작했습니다. 요청을 보내는 중입니다',
      'Track을 생성하는 중입니다',
      '마무리하는 중입니다',
      'Generate가 끝났습니다: Variations Set 1개, Track 1개',
    ])
    run.stop()
  })

  it('never goes back a step after an outage and the stream coming back', async () => {
    const run = fakeRun()
    await run.move({ stream: { phase: 'streaming' }, store: { generating: true } })
    await run.move({ stream: { message: keyMessage('generate.progress.recovering') } })
    await run.move({ stream: { message: keyMessage('generate.progress.waitingForAgent') } })
    await run.move({ stream: { receivedCount: 1, requestedCount: 4 } })
    expect(run.said).toEqual(['Generating your tracks', 'Finishing up'])
    run.stop()
  })

  it.each([
    ['its own words', keyMessage('generate.errors.runTimeout'), t('generate.errors.runTimeout')],
    [
      'the service text',
      rawMessage('The agent could not make drums'),
      'The agent could not make drums',
    ],
  ])('says a failure in %s, and no results after it', async (_, message, text) => {
    const run = fakeRun()
    await run.move({ stream: { phase: 'submitting' }, store: { generating: true } })
    await run.move({ stream: { phase: 'failed', message } })
    await run.move({ store: { generating: false, sets: [set(1, [track(1)])] } })
    expect(run.said).toEqual(['Generation started: sending the request', text])
    run.stop()
  })

  it('says nothing when a run ends without sets (the user signed out)', async () => {
    const run = fakeRun()
    await run.move({ stream: { phase: 'streaming' }, store: { generating: true } })
    await run.move({ stream: { phase: 'idle' }, store: { generating: false, sets: [] } })
    expect(run.said).toEqual(['Generating your tracks'])
    run.stop()
  })
})

describe('the results said', () => {
  it('count the tracks that were made, and name those that were not', () => {
    const sets = [set(1, [track(1), track(2, { failed: 'generation' })]), set(2, [track(3)])]
    expect(resultsAnnouncement(sets, 0)).toBe('Generation finished: 2 tracks in 2 variation sets')
    expect(resultsAnnouncement([set(1, [track(1)])], 1)).toBe(
      'Generation finished: 1 track in 1 variation set. 1 track could not be generated in this run.',
    )
  })
})

describe('the live region', () => {
  it('changes its text for the same words said twice, so they are read twice', () => {
    announce('Finishing up')
    const first = announcement.value
    announce('Finishing up')
    expect(announcement.value).not.toBe(first)
    expect(announcement.value.trim()).toBe('Finishing up')
    announce('')
    expect(announcement.value.trim()).toBe('Finishing up')
  })
})
