import { afterEach, describe, expect, it } from 'vitest'
import { keyLabel, keyShortLabel, parseKey } from '../src/shared/musicalKey.js'
import {
  barSeconds,
  barSupported,
  clampTempo,
  followTransport,
  followsHostTempo,
  followsHostTimeSignature,
  setTempoFollow,
  setTimeSignatureFollow,
  setUserTempo,
  setUserTimeSignature,
  tempoText,
  timeSignatureText,
} from '../src/shared/tempo.js'
import {
  barLabels,
  clamp,
  clamp01,
  fileSlug,
  formatClock,
  formatClockTenths,
  formatCount,
  formatDuration,
  levelMeter,
  parseClock,
  pointerFraction,
  unitCount,
} from '../src/shared/format.js'
import { failedByGeneration, isSubscriptionActive, setDuration } from '../src/shared/results.js'
import { instrumentLabel, knownInstruments, unpitchedInstruments } from '../src/shared/catalogue.js'
import { playerSummary } from '../src/shared/playerSummary.js'
import { defaultAuthState, defaultTempo, defaultTransport } from '../src/shared/shapes.js'
import { setLanguage } from '../src/i18n/index.js'

afterEach(() => setLanguage('en'))

const key = (root, scale) => ({ root, scale, estimated: false, detecting: false })

describe('keys', () => {
  it.each([
    ['Bb minor', key('Bb', 'minor')],
    ['C', key('C', '')],
    [' F#m ', key('F#', 'minor')],
    ['A Major', key('A', 'major')],
    ['EM', key('E', 'major')],
    ['G MINOR', key('G', 'minor')],
    ['C dorian', key('', '')],
    ['H', key('', '')],
    ['', key('', '')],
  ])('parse %j', (text, expected) => {
    expect(parseKey(text)).toEqual(expected)
  })

  it.each([
    [key('C#', 'minor'), 'C#m', 'C# min'],
    [key('A', 'major'), 'AM', 'A maj'],
    [key('D', ''), '', 'D'],
    [key('', 'minor'), '', ''],
  ])('label %j as %j and %j', (value, short, long) => {
    expect(keyShortLabel(value)).toBe(short)
    expect(keyLabel(value)).toBe(long)
  })
})

describe('tempo', () => {
  const transport = (bpm, numerator = 0, denominator = 0) => ({
    ...defaultTransport(),
    hasHost: true,
    bpm,
    timeSigNumerator: numerator,
    timeSigDenominator: denominator,
  })

  it('adopts the host tempo and time signature while following', () => {
    const next = followTransport(defaultTempo(), transport(96, 3, 4))
    expect(next).toMatchObject({ bpm: 96, hostBpm: 96, numerator: 3, denominator: 4 })
  })

  it('records a new host tempo without adopting it while not following, and adopts it when following is switched on', () => {
    const own = setUserTempo(defaultTempo(), 100)
    const next = followTransport(own, transport(140))
    expect(next).toMatchObject({ bpm: 100, hostBpm: 140, followTempo: false })
    expect(setTempoFollow(next, true)).toMatchObject({ bpm: 140, followTempo: true })
  })

  it('returns the same object when the host reports nothing new', () => {
    const tempo = followTransport(defaultTempo(), transport(96, 4, 4))
    expect(followTransport(tempo, transport(96, 4, 4))).toBe(tempo)
    expect(followTransport(tempo, transport(0, 0, 0))).toBe(tempo)
  })

  it('keeps the recorded host values when the host stops reporting a tempo', () => {
    const tempo = followTransport(defaultTempo(), transport(96, 6, 8))
    const next = followTransport(tempo, transport(0))
    expect(next).toMatchObject({ hostBpm: 96, hostNumerator: 6, hostDenominator: 8 })
  })

  it('adopts the host time signature when following is switched on while the host reports one', () => {
    const own = setUserTimeSignature(followTransport(defaultTempo(), transport(96, 3, 4)), 4, 4)
    expect(own).toMatchObject({ numerator: 4, followTimeSignature: false })
    expect(followsHostTimeSignature(own)).toBe(false)
    const following = setTimeSignatureFollow(own, true)
    expect(following).toMatchObject({ numerator: 3, denominator: 4 })
    expect(followsHostTimeSignature(following)).toBe(true)
  })

  it('does not follow a host that reports no tempo', () => {
    expect(followsHostTempo(defaultTempo())).toBe(false)
    expect(setTempoFollow(setUserTempo(defaultTempo(), 90), true).bpm).toBe(90)
  })

  it.each([
    [120, 4, 4, 2],
    [120, 6, 8, 1.5],
    [120, 4, 0, 2],
    [0, 4, 4, 0],
    [120, 0, 4, 0],
  ])('makes a bar at %d BPM in %d/%d last %d s', (bpm, n, d, seconds) => {
    expect(barSeconds(bpm, n, d)).toBeCloseTo(seconds, 9)
  })

  it.each([
    [120.456, 120.46],
    [5, 20],
    [999, 300],
    [Number.NaN, undefined],
    [Infinity, undefined],
    ['120', undefined],
  ])('clamps %j to %j', (value, expected) => {
    expect(clampTempo(value)).toBe(expected)
  })

  it('writes tempo and time signature texts', () => {
    expect(tempoText(99.999)).toBe('100')
    expect(tempoText(0)).toBe('--')
    expect(timeSignatureText({ numerator: 7, denominator: 8 })).toBe('7/8')
    expect(timeSignatureText({ numerator: 0, denominator: 8 })).toBe('')
    expect(barSupported({ numerator: 4, denominator: 4 })).toBe(true)
    expect(barSupported({ numerator: 0, denominator: 0 })).toBe(true)
    expect(barSupported({ numerator: 3, denominator: 4 })).toBe(false)
  })

  it('summarises the footer with "--" for what is unknown', () => {
    expect(playerSummary(defaultTempo(), key('', ''))).toEqual({
      bpm: '120',
      key: '--',
      timeSignature: '4/4',
    })
  })
})

describe('formatting', () => {
  it.each([
    [59.96, '1:00'],
    [12.34, '12.3s'],
    [0, '0.0s'],
    [125.4, '2:05'],
  ])('formats the duration %d as %j', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text)
  })

  it.each([
    [[65.5], '01:06'],
    [[65.5, 'floor'], '01:05'],
    [[-3], '00:00'],
    [[605, 'round', false], '10:05'],
    [[65, 'round', false], '1:05'],
  ])('formats the clock %j as %j', (args, text) => {
    expect(formatClock(...args)).toBe(text)
  })

  it.each([
    [65.46, '01:05.5'],
    [59.96, '01:00.0'],
    [0.04, '00:00.0'],
  ])('formats the clock with tenths %d as %j', (seconds, text) => {
    expect(formatClockTenths(seconds)).toBe(text)
  })

  it.each([
    ['1:23.5', 83.5],
    ['83.5', 83.5],
    ['0:05', 5],
    ['abc', undefined],
    ['1:2:3', undefined],
    ['', undefined],
  ])('parses the clock %j as %j', (text, seconds) => {
    expect(parseClock(text)).toBe(seconds)
  })

  it('groups counts for the display language', () => {
    expect(formatCount(1234.6)).toBe('1,235')
    expect(formatCount(0)).toBe('0')
  })

  it.each([
    ['My Track (final).wav', undefined, 'my_track_final_wav'],
    ['__Ünïcode__', undefined, 'n_code'],
    ['!!!', undefined, 'track'],
    ['', 'track_2', 'track_2'],
  ])('slugs %j', (text, fallback, slug) => {
    expect(fileSlug(text, fallback)).toBe(slug)
  })

  it.each([
    [8, 2, 4],
    [8.0000001, 2, 4],
    [8.1, 2, 5],
    [0, 2, 0],
    [8, 0, 0],
  ])('counts %d over units of %d as %d', (total, unit, count) => {
    expect(unitCount(total, unit)).toBe(count)
  })

  it('labels every fourth bar of 40, starting at 1', () => {
    expect(barLabels(40)).toEqual([1, 5, 9, 13, 17, 21, 25, 29, 33, 37])
    expect(barLabels(16)).toEqual(Array.from({ length: 16 }, (_, i) => i + 1))
    expect(barLabels(17, 16)).toEqual([1, 3, 5, 7, 9, 11, 13, 15, 17])
    expect(barLabels(0)).toEqual([])
  })

  it.each([
    [1, 1],
    [0.00398, 0],
    [0.001, 0],
    [0, 0],
    [-1, 0],
  ])('meters the level %d as %d', (level, meter) => {
    expect(levelMeter(level)).toBeCloseTo(meter, 2)
  })

  it('meters −24 dB halfway', () => {
    expect(levelMeter(10 ** (-24 / 20))).toBeCloseTo(0.5, 9)
  })

  it('clamps', () => {
    expect(clamp01(1.5)).toBe(1)
    expect(clamp01(-2)).toBe(0)
    expect(clamp(5, 1, 3)).toBe(3)
  })

  it('finds the pointer across its element, or nothing without a width', () => {
    const element = (left, width) => ({ getBoundingClientRect: () => ({ left, width }) })
    expect(pointerFraction({ clientX: 150, currentTarget: element(100, 200) })).toBe(0.25)
    expect(pointerFraction({ clientX: 400, currentTarget: element(100, 200) })).toBe(1)
    expect(pointerFraction({ clientX: 150, currentTarget: element(100, 0) })).toBeUndefined()
  })
})

describe('subscriptions, tracks and sets', () => {
  it.each([
    [{ status: 'active', pricingId: 'p1' }, true],
    [{ status: 'active', pricingId: '' }, false],
    [{ status: 'past_due', pricingId: 'p1' }, false],
    [null, false],
  ])('takes %j as active: %s', (subscription, active) => {
    expect(isSubscriptionActive(subscription)).toBe(active)
  })

  it('tells a generation failure from a download failure', () => {
    expect(failedByGeneration({ failed: 'generation' })).toBe(true)
    expect(failedByGeneration({ failed: 'download' })).toBe(false)
    expect(failedByGeneration({ failed: false })).toBe(false)
  })

  it.each([
    [{ contextMix: { durationSeconds: 8 }, melody: { seconds: 6 }, tracks: [] }, 8],
    [{ contextMix: null, melody: { seconds: 6 }, tracks: [{ durationSeconds: 9 }] }, 6],
    [{ tracks: [{ durationSeconds: 3 }, { durationSeconds: 9 }] }, 9],
    [{ tracks: [] }, 0],
  ])('plays the set %j for %d s', (set, seconds) => {
    expect(setDuration(set)).toBe(seconds)
  })
})

describe('catalogue', () => {
  it('shows display names by language and unknown names as they are', () => {
    expect(instrumentLabel('Korean Percussion')).toBe('Percussion')
    expect(instrumentLabel('Bass')).toBe('Bass')
    expect(instrumentLabel('Theremin')).toBe('Theremin')
    setLanguage('kr')
    expect(instrumentLabel('Korean Percussion')).toBe('타악기')
    expect(instrumentLabel('R&B / Soul')).toBe('R&B / 소울')
    expect(instrumentLabel('Theremin')).toBe('Theremin')
  })

  it('knows the core and Gugak instruments, two of them unpitched', () => {
    expect(knownInstruments).toHaveLength(19)
    expect(unpitchedInstruments.every((name) => knownInstruments.includes(name))).toBe(true)
  })
})

describe('default shapes', () => {
  it('are fresh objects on every call', () => {
    const first = defaultAuthState()
    first.user.tokenBalance = 5
    first.topUps.push({})
    expect(defaultAuthState().user.tokenBalance).toBe(0)
    expect(defaultAuthState().topUps).toEqual([])
    expect(defaultAuthState().coupon).toEqual({
      code: '',
      valid: false,
      busy: false,
      discountPrice: null,
      amountOff: null,
      percentOff: null,
    })
  })
})
