import { describe, expect, it } from 'vitest'
import { createTrackSelection } from '../src/create/TrackSelection.js'
import { hashIndex, trackColour, trackPalette } from '../src/results/trackColours.js'
import { placeholderLayout } from '../src/results/placeholders.js'
import { placeholderCounts } from '../src/generate/outputSets.js'
import { placeMenu } from '../src/generate/menuPlacement.js'
import { instrumentBlock, pickInstrument } from '../src/generate/instrumentPicking.js'
import { setFrame, setLane, setPlayerTracks } from '../src/results/setPlayback.js'
import { actionStats, costChip } from '../src/generate/actionStats.js'
import { promptPlan } from '../src/generate/plan.js'
import { referenceProblem } from '../src/generate/referenceChecks.js'
import { t } from '../src/i18n/index.js'
import { footerSummary } from '../src/audio/footer.js'

describe('track colours', () => {
  // The hashed positions were worked out apart from the page's code.
  it.each([
    [{ instrument: 'Bass' }, '#65B2F1'],
    [{ instrument: 'bass' }, '#65B2F1'],
    [{ instrument: 'Pluck Synth' }, '#E5955D'],
    [{ instrument: 'Drums' }, '#4BC39F'],
    [{ instrument: 'Gayageum' }, '#E08BBC'],
    [{ instrument: 'Korean Percussion' }, '#A9DDB2'],
    [{ instrument: '', name: 'Organ' }, '#B6AF4D'],
    [{ instrument: 'Cowbell' }, trackPalette[14]],
    [{ instrument: 'theremin' }, trackPalette[23]],
    [{ name: 'Vocal Chops' }, trackPalette[17]],
    [{ name: '가야금 solo' }, trackPalette[6]],
    [{ key: 'set-1-track-abc' }, trackPalette[9]],
  ])('%j is painted %s', (track, colour) => {
    expect(trackColour(track)).toBe(colour)
  })

  it('hashes the empty text like any other', () => {
    expect(hashIndex('')).toBe(16)
  })
})

describe('track selection', () => {
  const rows = [
    { key: 'a', id: 1, ready: true, source: 'bass.wav', uuid: 'ua' },
    { key: 'b', id: 2, ready: true, source: 'keys.wav', uuid: 'ub' },
    { key: 'c', id: 0, ready: false, source: 'pad.wav', uuid: 'uc' },
    { key: 'd', id: 2, ready: true, source: 'keys.wav', uuid: 'ub' },
  ]

  function selectionWith(keys) {
    const selection = createTrackSelection()
    selection.syncTracks(rows)
    selection.setSelected(keys)
    return selection
  }

  it.each([
    ['a plain click selects one key alone', ['a', 'b'], 'a', false, ['a']],
    ['a plain click on the only selected key clears it', ['a'], 'a', false, []],
    ['an additive click adds a key', ['a'], 'b', true, ['a', 'b']],
    ['an additive click removes a selected key', ['a', 'b'], 'a', true, ['b']],
    ['a key that is not a row clears the selection', ['a', 'b'], 'zz', true, []],
  ])('%s', (_name, before, key, additive, after) => {
    const selection = selectionWith(before)
    selection.handleClick(key, additive)
    expect(selection.state.selectedKeys).toEqual(after)
  })

  it.each([
    ['a selected row drags every selected ready row, once per file', ['a', 'b', 'd'], 'a', [1, 2]],
    ['an unselected row drags alone', ['a', 'b'], 'd', [2]],
    ['a row still downloading is left out', ['a', 'c'], 'c', [1]],
    ['a selection of downloading rows only drags nothing', ['c'], 'c', []],
  ])('%s', (_name, selected, key, ids) => {
    const selection = selectionWith(selected)
    const row = rows.find((candidate) => candidate.key === key)
    const items = selection.dragItemsFor(row)
    expect(items.map((item) => item.id)).toEqual(ids)
    for (const item of items) expect(item.exportSource).toBe('quillArk')
  })

  it('drags library rows with their own export source', () => {
    const selection = selectionWith([])
    expect(selection.dragItemsFor(rows[0], 'library')).toEqual([
      { id: 1, name: 'bass.wav', uuid: 'ua', exportSource: 'library' },
    ])
  })

  it('an external drag of a selected row marks every selected row as dragging', () => {
    const selection = selectionWith(['a', 'b'])
    selection.setDraggingKey('a')
    expect(['a', 'b', 'c', 'd'].map(selection.isDragging)).toEqual([true, true, false, false])
    expect(selection.draggingCount.value).toBe(2)
    selection.setDraggingKey('c')
    expect(['a', 'b', 'c'].map(selection.isDragging)).toEqual([false, false, true])
    selection.setDraggingKey('')
    expect(selection.dragging.value).toBe(false)
  })

  it('keeps only the selected keys that still exist when the rows change', () => {
    const selection = selectionWith(['a', 'b'])
    selection.syncTracks(rows.slice(1))
    expect(selection.state.selectedKeys).toEqual(['b'])
  })
})

describe('placeholders of a run still delivering', () => {
  const groupOf = (n) => Array.from({ length: n }, (_, i) => ({ uri: `u${i}` }))
  const run = {
    settled: false,
    requestedCount: 0,
    requestedGroups: 0,
    expectedOutputs: 8,
    expectedSets: 4,
  }

  it.each([
    ['1 of 8 delivered in the first of 4 sets', [1], [1], [2, 2, 2]],
    ['3 of 8 delivered in one set', [3], [0], [3, 2]],
    ['nothing delivered yet', [], [], [2, 2, 2, 2]],
    ['2 sets of 2 delivered', [2, 2], [0, 0], [2, 2]],
  ])('%s', (_name, delivered, rows, cards) => {
    const counts = placeholderCounts(delivered.map(groupOf), run)
    expect(placeholderLayout(delivered, counts.pendingCount, counts.pendingPerSet)).toEqual({
      rows,
      cards,
    })
  })

  it('fills a short set before making cards, and shows nothing once nothing is due', () => {
    expect(placeholderLayout([1, 2], 3, 3)).toEqual({ rows: [2, 1], cards: [] })
    expect(placeholderLayout([1], 0, 3)).toEqual({ rows: [0], cards: [] })
    expect(placeholderLayout([], 5, 0)).toEqual({ rows: [], cards: [1, 1, 1, 1, 1] })
  })
})

describe('dropdown placement', () => {
  const view = { width: 800, height: 600 }
  const box = (left, top, width = 100, height = 30) => ({
    left,
    top,
    right: left + width,
    bottom: top + height,
  })

  it.each([
    [
      'below the trigger when it fits',
      box(100, 100),
      { width: 200, height: 300 },
      { top: 136, left: 100 },
    ],
    [
      'above when there is more room there',
      box(100, 500),
      { width: 200, height: 300 },
      { top: 194, left: 100 },
    ],
    [
      'to the trigger end when the start edge overflows',
      box(700, 100),
      { width: 200, height: 100 },
      { top: 136, left: 600 },
    ],
    [
      'never closer than 8 px to the left edge',
      box(700, 100, 50),
      { width: 760, height: 100 },
      { top: 136, left: 8 },
    ],
  ])('%s', (_name, trigger, panel, where) => {
    expect(placeMenu(trigger, panel, view)).toMatchObject(where)
  })

  it('keeps the panel at least 120 px high', () => {
    const placed = placeMenu(
      box(100, 540),
      { width: 100, height: 400 },
      { width: 800, height: 600 },
    )
    expect(placed.maxHeight).toBeGreaterThanOrEqual(120)
    expect(placed.top + Math.min(400, placed.maxHeight)).toBeLessThanOrEqual(540 - 6)
  })
})

describe('instrument picking', () => {
  it.each([
    ['adds below the limit', ['Bass'], 'Organ', 6, ['Bass', 'Organ'], false],
    ['removes a selected name', ['Bass', 'Organ'], 'Bass', 6, ['Organ'], false],
    ['refuses at the limit', ['a', 'b'], 'c', 2, ['a', 'b'], false],
    ['replaces with room for one, and says why', ['Bass'], 'Organ', 1, ['Organ'], true],
    ['picks the first with room for one quietly', [], 'Organ', 1, ['Organ'], false],
  ])('%s', (_name, selected, name, max, after, callout) => {
    expect(pickInstrument(selected, name, max)).toEqual({ selected: after, callout })
  })

  it('says why a name is disabled', () => {
    const options = { selected: ['a', 'b'], max: 2, disabledNames: ['Drums'] }
    expect(instrumentBlock('Drums', options)).toEqual({ key: 'generate.instrument.noMelody' })
    expect(instrumentBlock('c', options)).toEqual({
      key: 'generate.instrument.atLimit',
      params: { max: 2 },
    })
    expect(instrumentBlock('a', options)).toBeNull()
    expect(instrumentBlock('c', { ...options, max: 1 })).toBeNull()
  })
})

describe('how a set plays', () => {
  const set = {
    id: 'set-1',
    contextMix: { audioUrl: 'mix.wav', startSeconds: 8, durationSeconds: 16 },
    tracks: [
      { key: 'k1', audioUrl: 'a.wav', startSeconds: 8, durationSeconds: 16, failed: false },
      { key: 'k2', audioUrl: '', startSeconds: 8, durationSeconds: 16, failed: false },
      { key: 'k3', audioUrl: 'c.wav', startSeconds: 8, durationSeconds: 16, failed: 'generation' },
    ],
  }

  it('plays the mix and the tracks with audio from the mix start over the set length', () => {
    expect(setFrame(set)).toEqual({ origin: 8, duration: 16 })
    expect(setPlayerTracks(set).map((track) => track.id)).toEqual([
      'set-1-context-mix',
      'set-1-track-k1',
    ])
  })

  it('starts the frame at the earliest track without a mix', () => {
    const noMix = { ...set, contextMix: null }
    expect(setFrame(noMix)).toEqual({ origin: 8, duration: 16 })
    expect(setLane({ startSeconds: 12, durationSeconds: 4 }, setFrame(noMix))).toEqual({
      lead: 0.25,
      span: 0.25,
    })
  })
})

describe('the Generate row', () => {
  const plan = promptPlan({ mode: 'instrument', instruments: ['Bass', 'Organ'], variations: 3 })

  it('sums up tracks, variations, outputs and cost, then the musical settings', () => {
    const stats = actionStats(
      {
        mode: 'instrument',
        plan,
        variations: 3,
        tokens: '1',
        genre: 'Pop',
        bpm: 120,
        keyText: 'C maj',
        bar: '4/4',
        melody: { semitones: 2 },
        language: 'en',
      },
      t,
    )
    expect(stats).toEqual({
      first: '2 tracks/set x 3 variations = 6 outputs · 1 token',
      second: 'Pop · 120 BPM · C maj · 4/4 · melody · +2 st',
    })
  })

  it('leaves variations and genre out in reference mode', () => {
    const references = [{ id: 1 }]
    const stats = actionStats(
      {
        mode: 'audioReference',
        plan: promptPlan({ mode: 'audioReference' }, references),
        variations: 3,
        tokens: null,
        genre: 'Pop',
        bpm: 90,
        keyText: '',
        bar: '',
        melody: null,
        language: 'en',
      },
      t,
    )
    expect(stats).toEqual({ first: '1 track/set', second: '90 BPM' })
  })

  it.each([
    [{ status: 'ready', amount: 1234.4 }, '1,234'],
    [{ status: 'pending' }, '…'],
    [{ status: 'unavailable' }, '?'],
  ])('shows the chip for %j as %s', (estimate, chip) => {
    expect(costChip({ canGenerate: true, generating: false, cost: { key: 'x' }, estimate })).toBe(
      chip,
    )
  })

  it('shows no chip while generating, when it cannot generate or without a cost line', () => {
    const estimate = { status: 'ready', amount: 5 }
    expect(
      costChip({ canGenerate: true, generating: true, cost: { key: 'x' }, estimate }),
    ).toBeNull()
    expect(
      costChip({ canGenerate: false, generating: false, cost: { key: 'x' }, estimate }),
    ).toBeNull()
    expect(costChip({ canGenerate: true, generating: false, cost: null, estimate })).toBeNull()
  })
})

describe('why a reference cannot be used', () => {
  it.each([
    [{ durationSeconds: 10 }, true, 'generate.reference.silent'],
    [{ durationSeconds: 10, uploadBytes: 600000000 }, false, 'generate.reference.tooLarge'],
    [{ durationSeconds: 1.9 }, false, 'generate.reference.tooShort'],
    [{ durationSeconds: 30.1 }, false, 'generate.reference.tooLong'],
    [{ durationSeconds: 0 }, false, null],
    [{ durationSeconds: 30.05 }, false, null],
  ])('%j (silent %s) gives %s', (reference, silent, key) => {
    expect(referenceProblem(reference, silent)?.key ?? null).toBe(key)
  })
})

describe('the footer over a result set', () => {
  it.each([
    [
      { bpm: 92, musicalKey: 'A min', timeSigNumerator: 4, timeSigDenominator: 4 },
      { bpm: '92', key: 'A min', timeSignature: '4/4' },
    ],
    [
      { bpm: 120, musicalKey: '', timeSigNumerator: 0, timeSigDenominator: 0 },
      { bpm: '120', key: '--', timeSignature: '--' },
    ],
  ])('sums up %j as %j', (set, summary) => {
    expect(footerSummary({ id: 's', tracks: [], ...set }, null, null, null)).toEqual(summary)
  })
})

describe('the footer over a library item', () => {
  it.each([
    [
      { bpm: 120, musicalKey: 'C maj' },
      { bpm: '120', key: 'C maj', timeSignature: '' },
    ],
    [
      { bpm: 0, musicalKey: '' },
      { bpm: '', key: '', timeSignature: '' },
    ],
  ])('leaves out what %j does not know', (row, summary) => {
    expect(footerSummary(null, row, null, null)).toEqual(summary)
  })
})
