import { describe, expect, it } from 'vitest'
import { rangeIsSilent, silenceCheck } from '../src/audio/silence.js'
import { cleanPeaks, masterPeaks, peaksFromJson, peaksOf } from '../src/audio/peaks.js'
import {
  contextFrame,
  contextTracks,
  lane,
  lengthToKeep,
  timelineOrigin,
  timelineSpan,
} from '../src/audio/timeline.js'
import { fakeBuffer } from './support/fakeAudio.js'

const rate = 1000

function signal(seconds, fill) {
  const samples = new Float32Array(Math.round(seconds * rate))
  for (let i = 0; i < samples.length; i++) samples[i] = fill(i)
  return samples
}

const sine = (amplitude) => (i) => amplitude * Math.sin(i / 3)

describe('silence check', () => {
  it.each([
    ['no samples', [new Float32Array(0)], true, 'peak'],
    ['digital silence', [signal(2, () => 0)], true, 'peak'],
    ['a quiet hum under −45 dB', [signal(2, sine(0.004))], true, 'peak'],
    ['one loud click', [signal(4, (i) => (i === 500 ? 0.9 : 0))], true, 'inactive'],
    ['a 50 ms sound', [signal(0.05, sine(0.5))], true, 'inactive'],
    ['a steady tone', [signal(2, sine(0.5))], false, 'ok'],
    ['a tone in one channel of two', [signal(2, () => 0), signal(2, sine(0.5))], false, 'ok'],
    // Eight of 200 windows sound: 4 %, under the 5 % floor.
    [
      'sound in 4 % of the windows',
      [signal(20, (i) => (i < 800 ? 0.5 * Math.sin(i / 3) : 0))],
      true,
      'inactive',
    ],
    [
      'sound in 6 % of the windows',
      [signal(20, (i) => (i < 1200 ? 0.5 * Math.sin(i / 3) : 0))],
      false,
      'ok',
    ],
  ])('%s', (_name, channels, isSilent, reason) => {
    expect(silenceCheck(channels, rate)).toEqual({ isSilent, reason })
  })

  it('tests only the asked range of a buffer', () => {
    const samples = signal(4, (i) => (i >= 2000 ? 0.5 * Math.sin(i / 3) : 0))
    const buffer = fakeBuffer([samples], rate)
    expect(rangeIsSilent(buffer, 0, 2)).toBe(true)
    expect(rangeIsSilent(buffer, 2, 4)).toBe(false)
    expect(rangeIsSilent(buffer)).toBe(false)
    expect(rangeIsSilent(buffer, -3, 1.5)).toBe(true)
  })
})

describe('peaks', () => {
  it('takes 100 pairs a second within 300 and 6,000, min ≤ 0 ≤ max over every channel', () => {
    const left = signal(10, (i) => (i === 15 ? 0.8 : 0.1))
    const right = signal(10, (i) => (i === 25 ? -0.6 : 0.1))
    const peaks = peaksOf(fakeBuffer([left, right], rate))
    expect(peaks).toHaveLength(1000)
    expect(peaks[1]).toEqual({ min: 0, max: expect.closeTo(0.8, 5) })
    expect(peaks[2]).toEqual({ min: expect.closeTo(-0.6, 5), max: expect.closeTo(0.1, 5) })
    expect(peaksOf(fakeBuffer([signal(1, () => 0)], rate))).toHaveLength(334)
    expect(peaksOf(fakeBuffer([new Float32Array(120 * 100)], 100)).length).toBe(6000)
  })

  it.each([
    ['a list', [0.5, -0.25], [0.5, 0.25]],
    ['an object with peaks', { peaks: [0.1] }, [0.1]],
    ['data above 1, scaled to the largest', { data: [2, 4, -8] }, [0.25, 0.5, 1]],
    ['non-numbers as 0', ['x', null, 0.5], [0, 0, 0.5]],
  ])('reads waveform JSON as %s', (_name, value, magnitudes) => {
    expect(peaksFromJson(value)).toEqual(magnitudes.map((v) => ({ min: -v, max: v })))
  })

  it.each([[[]], [{}], [{ peaks: [] }], ['text'], [null], [{ data: 'x' }]])(
    'finds no peaks in %j',
    (value) => expect(peaksFromJson(value)).toBeUndefined(),
  )

  it('coerces payload peaks to finite numbers in −1…1', () => {
    expect(cleanPeaks([{ min: 'x', max: Infinity }, { min: -3, max: 0.5 }, 0.4, null])).toEqual([
      { min: 0, max: 0 },
      { min: -1, max: 0.5 },
      { min: -0.4, max: 0.4 },
      { min: 0, max: 0 },
    ])
    expect(cleanPeaks('nope')).toBeUndefined()
  })

  it('sums items into master buckets and scales down when over 1', () => {
    const full = { peaks: [{ min: -0.8, max: 0.8 }], durationSeconds: 2 }
    const peaks = masterPeaks(
      [
        { waveform: full, startSeconds: 0 },
        { waveform: full, startSeconds: 1 },
        { waveform: { peaks: [], durationSeconds: 2 }, startSeconds: 0 },
      ],
      0,
      4,
      4,
    )
    expect(peaks.map((p) => p.max)).toEqual([0.5, 1, 0.5, 0])
    expect(peaks.map((p) => p.min + 0)).toEqual([-0.5, -1, -0.5, 0])
  })
})

describe('timeline', () => {
  const clips = [
    { id: 1, ready: true, audioUrl: '/a.wav', startSeconds: 2, durationSeconds: 4 },
    { id: 2, ready: true, audioUrl: '/b.wav', startSeconds: 5, durationSeconds: 5 },
    { id: 3, ready: false, audioUrl: '/c.wav', startSeconds: 0, durationSeconds: 20 },
  ]

  it('finds origin, span, lanes and lengths to keep', () => {
    const ready = clips.slice(0, 2)
    expect(timelineOrigin(ready)).toBe(2)
    expect(timelineSpan(ready)).toBe(8)
    expect(lane(ready[1], 2, 8)).toEqual({ lead: 3 / 8, span: 5 / 8 })
    expect(lane({ durationSeconds: 0 }, 0, 8)).toEqual({ lead: 0, span: 1 })
    expect(lengthToKeep(ready, ready[1], 7)).toBe(4)
    expect(lengthToKeep(ready, ready[1], 4)).toBeUndefined()
    expect(lengthToKeep(ready, ready[1], 8)).toBe(5)
    expect(lengthToKeep(ready, ready[0], 3)).toBeUndefined()
  })

  it('leaves unready clips out of the Context mix and cuts the rest to the range', () => {
    expect(contextTracks(clips, null).map((t) => t.id)).toEqual(['1', '2'])
    const range = { set: true, startSeconds: 3, endSeconds: 5.5 }
    expect(contextTracks(clips, range)).toEqual([
      { id: '1', audioUrl: '/a.wav', startSeconds: 3, durationSeconds: 2.5, offsetSeconds: 1 },
      { id: '2', audioUrl: '/b.wav', startSeconds: 5, durationSeconds: 0.5, offsetSeconds: 0 },
    ])
    expect(contextTracks(clips, { set: true, startSeconds: 12, endSeconds: 14 })).toEqual([])
    expect(contextFrame(clips, range)).toEqual({ origin: 3, duration: 2.5 })
    expect(contextFrame(clips, null)).toEqual({ origin: 2, duration: 8 })
  })
})
