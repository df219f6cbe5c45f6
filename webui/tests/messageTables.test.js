import { afterEach, describe, expect, it } from 'vitest'
import en from '../src/i18n/messages/en.js'
import kr from '../src/i18n/messages/kr.js'
import { codedText, contextMixLabel, setLanguage, t } from '../src/i18n/index.js'
import { englishTexts, groupKeys } from './fixtures/messageTable.js'

function flatten(table, prefix = '') {
  return Object.entries(table).flatMap(([key, value]) =>
    typeof value === 'string' ? [[prefix + key, value]] : flatten(value, `${prefix}${key}.`),
  )
}

const enTexts = Object.fromEntries(flatten(en))
const krTexts = Object.fromEntries(flatten(kr))

function placeholders(text) {
  return [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((match) => match[1]))].sort()
}

const pluralKeys = [
  ...groupKeys.units.map((key) => `units.${key}`),
  'generate.instrument.selectedInstruments',
  'generate.instrument.generatedAudioTracks',
  'generate.reference.referenceTracks',
  'generate.reference.generatedOutputTracks',
  'library.leftOut',
]

const sameInBoth = [
  'common.notAvailable',
  'signIn.eyebrow',
  'settings.subscription.basic',
  'settings.subscription.pricePerInterval',
  'context.defaultTrackName',
  'context.drop.fileManager.macos',
  'context.at',
  'context.summary',
  'analysis.bpm',
  'analysis.source.daw',
  'analysis.scale.major',
  'analysis.scale.minor',
  'generate.bpm',
  'generate.instrument.summary',
  'generate.reference.summary',
  'results.trackName',
  'library.setName',
  'library.bpmDetail',
  'melody.meta',
  'melody.transpose',
  'melody.octaveDown',
  'melody.octaveUp',
]

afterEach(() => setLanguage('en'))

describe('message tables', () => {
  it('hold exactly the keys of every group, 505 in all', () => {
    const expected = Object.entries(groupKeys).flatMap(([group, keys]) =>
      keys.map((key) => `${group}.${key}`),
    )
    expect(expected).toHaveLength(505)
    expect(Object.keys(enTexts).sort()).toEqual([...expected].sort())
    expect(Object.keys(krTexts).sort()).toEqual([...expected].sort())
  })

  it.each(Object.entries(englishTexts))('give %s the English text %j', (key, text) => {
    expect(enTexts[key]).toBe(text)
  })

  it.each(Object.keys(enTexts))('give %s the same placeholders in both languages', (key) => {
    expect(placeholders(krTexts[key])).toEqual(placeholders(enTexts[key]))
  })

  it('keep one Korean form for counted words, and two for the empty-bars notice', () => {
    for (const key of pluralKeys) {
      expect(enTexts[key].split(' | '), key).toHaveLength(3)
      expect(krTexts[key], key).not.toContain('|')
    }
    expect(krTexts['melody.emptyBars'].split(' | ')).toHaveLength(2)
  })

  it('share exactly the listed texts between the languages', () => {
    const same = Object.keys(enTexts).filter((key) => enTexts[key] === krTexts[key])
    expect(same.sort()).toEqual([...sameInBoth].sort())
  })

  it('keep the product terms in English in Korean', () => {
    expect(krTexts['results.contextMix']).toContain('Context')
    expect(krTexts['units.clip']).toContain('Clip')
    expect(krTexts['tokens.topUp']).toContain('Top-up')
    expect(krTexts['signIn.title']).toContain('Morvelt')
    // "Track" stays English: no Korean text translates it.
    const translated = Object.entries(krTexts).filter(([, text]) => text.includes('트랙'))
    expect(translated).toEqual([])
  })

  it('name no particular host where any host is meant, in either language', () => {
    // The routing hint walks through one host's own menus, and says whose.
    const named =
      /ableton|logic pro|fl studio|cubase|reaper|bitwig|pro tools|studio one|garageband|ardour/i
    const naming = (texts) =>
      Object.entries(texts)
        .filter(([key, text]) => named.test(text) && key !== 'capture.noInput')
        .map(([key]) => key)
    expect([...naming(enTexts), ...naming(krTexts)]).toEqual([])
  })

  it('make Korean statements in one speech level, the formal one', () => {
    // A statement ending in the informal polite -요 beside the table's -니다.
    const informal = Object.entries(krTexts).filter(([, text]) => /[어아해에예]요\./.test(text))
    expect(informal).toEqual([])
  })
})

describe('lookups', () => {
  it.each([
    [0, '0 clip', 'Clip 0개'],
    [1, '1 clip', 'Clip 1개'],
    [5, '5 clips', 'Clip 5개'],
    [-5, '-5 clips', 'Clip -5개'],
  ])('count %i clips as %j and in Korean %j', (count, english, korean) => {
    expect(t('units.clip', count)).toBe(english)
    setLanguage('kr')
    expect(t('units.clip', count)).toBe(korean)
  })

  it.each([
    [1, 'No melody in bar 3'],
    [2, 'No melody in bars 3-4'],
    [0, 'No melody in bars 3-4'],
  ])('pick the form for a count of %i of a two-form text', (count, expected) => {
    expect(t('melody.emptyBars', { from: 3, to: 4 }, count)).toBe(expected)
  })

  it.each([
    [0, '0 st', '0 반음'],
    ['+2', '+2 st', '+2 반음'],
  ])('show a transposition of %j semitones as %j and in Korean %j', (value, english, korean) => {
    expect(t('melody.semitoneValue', { value })).toBe(english)
    setLanguage('kr')
    expect(t('melody.semitoneValue', { value })).toBe(korean)
  })

  it('render the escaped "@" as a literal', () => {
    expect(t('context.at', { time: '0:12' })).toBe('@ 0:12')
  })

  it('fill named placeholders', () => {
    expect(t('updateRequired.needsVersion', { version: '1.5.0' })).toBe(
      'Quillark now needs version 1.5.0 or newer.',
    )
    expect(t('settings.subscription.pricePerInterval', { price: 9, interval: 'month' })).toBe(
      '$9 / month',
    )
  })

  it('use the coded text when its key exists, else the service text as it is', () => {
    expect(codedText('signIn.status.', 'codeExpired', 'raw')).toBe(
      'The code expired before it was approved. Try again.',
    )
    expect(codedText('signIn.status.', 'somethingNew', 'Service says no')).toBe('Service says no')
    expect(codedText('signIn.status.', '', 'Service says no')).toBe('Service says no')
    expect(codedText('signIn.', 'status.declined', 'raw')).toBe('raw')
    expect(codedText('signIn.status.', 'constructor', 'raw')).toBe('raw')
  })

  it('follow the language with the Context mix label', () => {
    expect(contextMixLabel()).toBe('Context Mix')
    setLanguage('kr')
    expect(contextMixLabel()).toBe(krTexts['results.contextMix'])
  })
})
