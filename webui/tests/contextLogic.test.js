import { afterEach, describe, expect, it } from 'vitest'
import { setLanguage, t, te } from '../src/i18n/index.js'
import { clipColour, contextTimeline } from '../src/create/contextTimeline.js'
import {
  dragStarted,
  moveEnd,
  moveStart,
  moveWindow,
  resetRange,
  typedRange,
} from '../src/create/rangeSelection.js'
import { captureBarView } from '../src/create/captureBar.js'
import { refusalNotice } from '../src/create/refusalNotice.js'

afterEach(() => setLanguage('en'))

const clip = (id, startSeconds, durationSeconds, extra = {}) => ({
  id,
  startSeconds,
  durationSeconds,
  ready: true,
  ...extra,
})
const unset = { startSeconds: 0, endSeconds: 0, set: false }

describe('Context timeline', () => {
  it('lays ready clips out from the earliest start and clamps the range onto them', () => {
    const clips = [clip(1, 10, 20), clip(2, 25, 10), clip(3, 0, 99, { ready: false })]
    const timeline = contextTimeline(clips, { startSeconds: 5, endSeconds: 30, set: true })
    expect(timeline).toMatchObject({
      origin: 10,
      duration: 25,
      start: 0,
      end: 20,
      generatedSeconds: 20,
    })
    expect(timeline.laneOf(clips[1])).toEqual({ lead: 15 / 25, span: 10 / 25 })
    expect(timeline.minimumCrop(clips[0])).toBeUndefined()
  })

  it('asks a clip to keep what the Context needs to stay 4 s long', () => {
    const clips = [clip(1, 0, 10), clip(2, 1, 2)]
    const timeline = contextTimeline(clips, unset)
    expect(timeline.minimumCrop(clips[0])).toBe(4)
    expect(timeline.minimumCrop(clips[1])).toBeUndefined()
  })

  it('finds clips whose in-range share of bytes passes the upload cap', () => {
    const big = clip(1, 0, 100, { uploadBytes: 1_000_000_000 })
    expect(contextTimeline([big], unset).oversized).toEqual([big])
    const range = { startSeconds: 0, endSeconds: 50, set: true }
    expect(contextTimeline([big], range).oversized).toEqual([])
  })

  it('takes colours from the palette by index modulo 12', () => {
    expect(clipColour({ colorIndex: 13 })).toBe('#88B3C1')
    expect(clipColour({})).toBe('#C5A38D')
  })
})

describe('range selection', () => {
  const limits = { total: 100, maximum: 60, minimum: 4 }

  it.each([
    ['start before 0', moveStart(-5, { ...limits, end: 30 }), 0],
    ['start too close to the end', moveStart(28, { ...limits, end: 30 }), 26],
    ['start too far from the end', moveStart(5, { ...limits, end: 80 }), 20],
    ['start rounded to a tenth', moveStart(12.345, { ...limits, end: 30 }), 12.3],
    ['end past the total', moveEnd(150, { ...limits, start: 60 }), 100],
    ['end too close to the start', moveEnd(11, { ...limits, start: 10 }), 14],
    ['end too far from the start', moveEnd(90, { ...limits, start: 10 }), 70],
    [
      'end near the total with a short total',
      moveEnd(3, { total: 3, maximum: 60, minimum: 4, start: 0 }),
      3,
    ],
    ['window clamped to the end', moveWindow(95, 5, 60, 100), 40],
    ['window clamped to 0', moveWindow(2, 5, 60, 100), 0],
    ['window rounded', moveWindow(20.26, 0.1, 60, 100), 20.2],
  ])('%s', (name, actual, expected) => {
    expect(actual).toBeCloseTo(expected, 9)
  })

  it('starts a drag only after 3 px', () => {
    expect([dragStarted(100, 102), dragStarted(100, 103), dragStarted(100, 97)]).toEqual([
      false,
      true,
      true,
    ])
  })

  it('resets to the middle window or the whole', () => {
    expect(resetRange({ total: 75, maximum: 60, resetToWhole: false })).toEqual({
      start: 7.5,
      end: 67.5,
    })
    expect(resetRange({ total: 50, maximum: 60, resetToWhole: false })).toEqual({
      start: 0,
      end: 50,
    })
    expect(resetRange({ total: 75, maximum: 60, resetToWhole: true })).toEqual({
      start: 0,
      end: 75,
    })
  })

  // A typed end stays where it was typed; the other end follows when the
  // length would pass the maximum or fall short of the minimum.
  it.each([
    ['1:05.5', 'start', { start: 65.5, end: 100 }],
    ['65.5', 'start', { start: 65.5, end: 100 }],
    ['0:30', 'start', { start: 30, end: 90 }], // the end follows, 60 s at most
    ['0:30.04', 'start', { start: 30, end: 90 }],
    ['1:39.9', 'start', { start: 96, end: 100 }], // 4 s before the end at the latest
    ['2:00', 'end', { start: 60, end: 100 }],
    ['1:02', 'end', { start: 58, end: 62 }], // the start follows, 4 s at least
    ['0:02', 'end', { start: 0, end: 4 }],
    ['abc', 'start', undefined],
    ['1:', 'start', undefined],
    ['-3', 'start', undefined],
    ['', 'end', undefined],
  ])('typing %j in the %s field', (text, which, expected) => {
    expect(typedRange(which, text, { ...limits, start: 60, end: 100 })).toEqual(expected)
  })

  it.each([
    // A crop of a ten-minute file, kept to its last minute.
    ['04:37.3', 'start', { start: 540, end: 600 }, { start: 277.3, end: 337.3 }],
    ['9:59.95', 'start', { start: 540, end: 600 }, { start: 599.9, end: 600 }],
    ['1:00', 'end', { start: 540, end: 600 }, { start: 59.9, end: 60 }],
    ['0:00', 'end', { start: 540, end: 600 }, { start: 0, end: 0.1 }],
  ])('typing %j in the %s field of a long crop', (text, which, range, expected) => {
    const crop = { total: 600, maximum: 60, minimum: 0.1 }
    const typed = typedRange(which, text, { ...crop, ...range })
    expect(typed.start).toBeCloseTo(expected.start, 9)
    expect(typed.end).toBeCloseTo(expected.end, 9)
  })

  it('types within a timeline shorter than the minimum', () => {
    const short = { total: 3, maximum: 60, minimum: 4, start: 0, end: 3 }
    expect(typedRange('start', '2', short)).toEqual({ start: 0, end: 3 })
    expect(typedRange('end', '1', short)).toEqual({ start: 0, end: 3 })
  })
})

describe('capture bar', () => {
  const loop = (seconds, startBar = 5, endBar = 9) => ({
    available: true,
    startBar,
    endBar,
    seconds,
  })
  // The page's own hint when no audio reaches the track, and the plug-in's
  // English sentence for the same.
  const noInputHint =
    'No audio reaches Quillark on this track - route audio to its Context input. In Ardour: right-click Quillark in the mixer strip, choose Pin Connections..., turn on Sidechain and click its input to pick the audio track'
  const plugInNoInput = 'No audio reaches Quillark on this track - route audio to its Context input'
  const view = (kind, state, loopState, isPlaying = false) =>
    captureBarView({
      kind,
      state: { state: 'idle', message: '', recordedSeconds: 0, ...state },
      loop: loopState,
      isPlaying,
      t,
      te,
    })

  it.each([
    [
      'context',
      {},
      loop(8),
      'Loop bars 5–9 · 8.0s - captures one pass, trimmed to the bar',
      'Capture Loop',
      true,
    ],
    [
      'context',
      {},
      loop(0, 0),
      'Loop the loop - captures one pass, trimmed to the bar',
      'Capture Loop',
      true,
    ],
    [
      'context',
      {},
      { available: false },
      'Set a loop in the DAW and switch looping on - Capture records one pass of it, cut to the bar',
      'Capture Loop',
      false,
    ],
    [
      'context',
      {},
      loop(75),
      'Loop bars 5–9 · 75.0s - too long to capture, a Context takes at most 60 seconds',
      'Capture Loop',
      false,
    ],
    [
      'context',
      { state: 'armed' },
      loop(75),
      'Armed - press play, and the take runs bars 5–9 on its own',
      'Cancel',
      true,
    ],
    [
      'context',
      { state: 'recording', recordedSeconds: 3.7 },
      loop(8),
      'Capturing bars 5–9 - stops itself at the loop end',
      'Stop',
      true,
    ],
    ['context', { message: 'The take failed' }, loop(8), 'The take failed', 'Capture Loop', true],
    ['context', { input: false }, loop(8), noInputHint, 'Capture Loop', false],
    ['context', { input: false }, { available: false }, noInputHint, 'Capture Loop', false],
    [
      'context',
      { input: false, message: plugInNoInput },
      loop(8),
      noInputHint,
      'Capture Loop',
      false,
    ],
    [
      'melody',
      { input: false },
      loop(8),
      "Loop bars 5–9 - capture the notes on Quillark's track as the melody",
      'Capture',
      true,
    ],
    [
      'melody',
      {},
      loop(75),
      "Loop bars 5–9 - capture the notes on Quillark's track as the melody",
      'Capture',
      true,
    ],
    [
      'melody',
      { state: 'armed' },
      loop(8),
      'Armed - press play, and the notes bars 5–9 become the melody',
      'Cancel',
      true,
    ],
  ])('%s %j', (kind, state, loopState, line, button, enabled) => {
    const shown = view(kind, state, loopState)
    expect([shown.line, shown.button, shown.enabled]).toEqual([line, button, enabled])
  })

  it("says the page's own no-input hint in the page's language over the plug-in's English sentence", () => {
    setLanguage('kr')
    const shown = view('context', { input: false, message: plugInNoInput }, loop(8))
    expect(shown.line).toBe(t('capture.noInput'))
    expect(shown.line).toContain('Sidechain')
    expect(shown.line).not.toContain(plugInNoInput)
  })

  it('plays the armed line by the transport, marks errors and shows progress while recording', () => {
    expect(view('context', { state: 'armed' }, loop(8), true).line).toBe(
      'Armed - starts bars 5–9 when the loop comes round',
    )
    expect(view('context', {}, loop(75))).toMatchObject({
      lineError: true,
      title: 'The loop runs 75.0s - shorten it to 60 seconds or less to capture it',
    })
    expect(view('context', { input: false }, loop(8))).toMatchObject({
      lineError: true,
      title: noInputHint,
    })
    expect(view('context', { state: 'recording', recordedSeconds: 3.7 }, loop(8))).toMatchObject({
      progress: 3.7 / 8,
      progressText: '0:03 / 0:08',
      title: 'End the take',
    })
  })
})

describe('refusal notice', () => {
  const supported = ['wav', 'mp3', 'm4a', 'flac', 'aif', 'aiff', 'ogg', 'aac', 'opus']

  it('lists the supported formats upper-cased as an "or" list', () => {
    expect(refusalNotice({ zone: 'context', reason: 'format', supported }, t)).toEqual({
      zone: 'context',
      title: 'This file type isn’t supported',
      hint: 'Use WAV, MP3, M4A, FLAC, AIF, AIFF, OGG, AAC, or OPUS',
    })
  })

  it.each([
    [
      { zone: 'references', reason: 'limit' },
      'Maximum of 6 audio references',
      'Remove one to add another',
    ],
    [
      { zone: 'context', reason: 'tooShort' },
      'This file is too short',
      'Use audio at least 2 seconds long',
    ],
    [
      { zone: 'melody', reason: 'noNotes', name: 'empty.mid' },
      'empty.mid has no notes',
      'Check the clip in your DAW and export it again',
    ],
    // The limit a file passed is in the title, which is all a card with a
    // melody shows.
    [
      { zone: 'melody', reason: 'tooLarge', name: 'huge.mid' },
      'huge.mid is over 4 MB, too large for a melody',
      'Export just the part you want as .mid',
    ],
    [
      { zone: 'melody', reason: 'tooManyNotes', name: 'dense.mid' },
      'dense.mid has over 10,000 notes, too many for a melody',
      'Export just the part you want as .mid',
    ],
    [
      { zone: 'melody', reason: 'format', name: 'take.wav' },
      'take.wav isn’t a MIDI file - Melody takes MIDI files only for now',
      'Export the part as .mid from your DAW. For sound and tone, use Audio Reference.',
    ],
    // A refusal without a file name says "this file".
    [
      { zone: 'melody', reason: 'notMidi' },
      'This file couldn’t be read as MIDI',
      'Export the part as .mid from your DAW again',
    ],
    // A file dialog's answer refused whole, said where the dialog was opened.
    [
      { zone: 'context', reason: 'tooManyPicks' },
      'Too many files picked - nothing was added',
      'Pick up to 10,000 files at a time',
    ],
    [
      { zone: 'reference', reason: 'unsafeAnswer' },
      'The file dialog’s answer couldn’t be read safely - nothing was added',
      'Pick again, or drag the files in',
    ],
    [
      { zone: 'melody', reason: 'unsafeAnswer' },
      'The file dialog’s answer couldn’t be read safely - nothing was added',
      'Pick again, or drag the files in',
    ],
  ])('%j', (rejected, title, hint) => {
    expect(refusalNotice(rejected, t)).toMatchObject({ title, hint })
  })

  it('shows nothing for an empty reason', () => {
    expect(refusalNotice({ zone: 'context', reason: '' }, t)).toBeNull()
  })

  it('says in Korean how many files one dialog answer may give', () => {
    setLanguage('kr')
    expect(refusalNotice({ zone: 'context', reason: 'tooManyPicks' }, t, 'kr')).toEqual({
      zone: 'context',
      title: '선택한 파일이 너무 많아 아무것도 추가하지 않았습니다',
      hint: '한 번에 10,000개까지 선택하세요',
    })
  })
})
