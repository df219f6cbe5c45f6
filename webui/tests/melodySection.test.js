import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { setLanguage } from '../src/i18n/index.js'
import { installFakeBackend } from './fakeBackend.js'
import { installFakeAudio } from './support/fakeAudio.js'
import { mountWithPage } from './mountWithPage.js'
import { startMelodyStore } from '../src/melody/MelodyStore.js'
import { forgetMelodyLoads } from '../src/melody/MidiFileReader.js'
import { defaultCaptureState, defaultTempo } from '../src/shared/shapes.js'
import MelodySection from '../src/components/create/MelodySection.vue'
import { refusalNotice } from '../src/create/refusalNotice.js'
import { t } from '../src/i18n/index.js'

afterEach(() => {
  setLanguage('en')
  forgetMelodyLoads()
  vi.unstubAllGlobals()
})

// One track of two notes a beat long each at 1 tick per beat.
function midiWith(pitches) {
  const events = pitches.flatMap((pitch) => [0x00, 0x90, pitch, 100, 0x01, 0x80, pitch, 0])
  return new Uint8Array([
    ...[0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0, 1],
    ...[0x4d, 0x54, 0x72, 0x6b, 0, 0, 0, events.length],
    ...events,
  ])
}

async function mountCard(pitches, { transpose = 0, props = {}, audioUrl } = {}) {
  const backend = installFakeBackend()
  vi.stubGlobal('fetch', async () => new Response(midiWith(pitches)))
  const store = startMelodyStore({ contextTempo: () => 120 })
  const card = mountWithPage(MelodySection, {
    props: {
      tempo: defaultTempo(),
      contextCapture: defaultCaptureState(),
      ...props,
    },
  })
  backend.deliver('melody', {
    melody: {
      name: 'hook.mid',
      url: `http://127.0.0.1/${pitches.join('-')}.mid`,
      audioUrl,
      settings: { transpose },
      adjustment: { bpm: 120, semitones: transpose },
    },
  })
  await flushPromises()
  await flushPromises()
  return { backend, store, card }
}

function settingsSent(backend) {
  return backend.sent.filter((event) => event.name === 'setMelodySettings')
}

describe('melody card', () => {
  it('goes down to the lowest note and says why it stops there', async () => {
    const { backend, store, card } = await mountCard([5, 70], { transpose: -4 })
    expect(card.get('[data-test="stepper-down"]').attributes('disabled')).toBeUndefined()
    expect(card.get('[data-test="melody-octave-down"]').attributes('disabled')).toBeDefined()
    await card.get('[data-test="stepper-down"]').trigger('click')
    expect(settingsSent(backend).at(-1).payload).toEqual({
      settings: { transpose: -5 },
      adjustment: { bpm: 120, semitones: -5 },
    })
    await flushPromises()
    expect(card.get('[data-test="melody-transpose"] [data-test="stepper-value"]').text()).toBe(
      '-5 st',
    )
    expect(card.get('[data-test="stepper-down"]').attributes('disabled')).toBeDefined()
    expect(card.get('[data-test="melody-limit"]').text()).toBe(
      'Lowest it can go - the bottom note is at the bottom of the MIDI range',
    )
    store.stop()
    card.unmount()
  })

  it.each([
    ['a transposition the notes cannot take is pulled back and sent', [120], 12, 7],
    ['an octave up within reach stays', [60], 12, undefined],
  ])('%s', async (name, pitches, transpose, sentTranspose) => {
    const { backend, store, card } = await mountCard(pitches, { transpose })
    const sent = settingsSent(backend)
    if (sentTranspose === undefined) expect(sent).toEqual([])
    else expect(sent.at(-1).payload.settings.transpose).toBe(sentTranspose)
    store.stop()
    card.unmount()
  })

  it('names the transposition and its buttons in the page’s language', async () => {
    setLanguage('kr')
    const { store, card } = await mountCard([60])
    const stepper = card.get('[data-test="melody-transpose"] [data-test="number-stepper"]')
    const name = (test) => stepper.get(`[data-test="stepper-${test}"]`).attributes('aria-label')
    expect([stepper.attributes('aria-label'), name('down'), name('up')]).toEqual([
      '반음',
      '반음 내리기',
      '반음 올리기',
    ])
    store.stop()
    card.unmount()
  })

  it('shows the limit text at the top of the range, "+n" above 0, and a reset back to 0', async () => {
    const { backend, store, card } = await mountCard([60], { transpose: 12 })
    expect(card.get('[data-test="melody-transpose"] [data-test="stepper-value"]').text()).toBe(
      '+12 st',
    )
    expect(card.get('[data-test="melody-limit"]').text()).toBe('Highest it can go')
    await card.get('[data-test="melody-reset"]').trigger('click')
    expect(settingsSent(backend).at(-1).payload.settings.transpose).toBe(0)
    store.stop()
    card.unmount()
  })

  it('shows the melody’s name as the summary of the closed card, "Optional" without one', async () => {
    const { backend, store, card } = await mountCard([60], { props: { open: false } })
    expect(card.get('[data-test="card-summary"]').text()).toBe('hook.mid')
    backend.deliver('melody', { melody: null })
    await flushPromises()
    expect(card.get('[data-test="card-summary"]').text()).toBe('Optional')
    store.stop()
    card.unmount()
  })

  it('shows one placeholder row instead of the drop area while a preset’s melody comes', () => {
    installFakeBackend()
    const store = startMelodyStore()
    const card = mountWithPage(MelodySection, {
      props: {
        tempo: defaultTempo(),
        contextCapture: defaultCaptureState(),
        pending: true,
      },
    })
    expect(card.findAll('[data-test="ghost-row"]')).toHaveLength(1)
    expect(card.find('[data-test="melody-drop"]').exists()).toBe(false)
    store.stop()
    card.unmount()
  })

  it.each([
    ['alone', [], 'Play Melody preview'],
    [
      'with the Context',
      [{ id: 1, audioUrl: '/clip.wav' }],
      'Play the melody together with the Context',
    ],
  ])('names its play button by what it plays (%s)', async (_, contextTracks, name) => {
    const { store, card } = await mountCard([60], { props: { contextTracks } })
    expect(card.get('[data-test="melody-play"]').attributes('aria-label')).toBe(name)
    store.stop()
    card.unmount()
  })

  it('names a loaded file without notes', async () => {
    const { store, card } = await mountCard([])
    expect(card.get('[data-test="melody-drop"]').text()).toContain('hook.mid has no notes')
    store.stop()
    card.unmount()
  })

  it.each([
    [2, 'en', 'Only bar 1 is used - the length of your Context'],
    [4, 'en', 'Only bars 1-2 are used - the length of your Context'],
    [2, 'kr', 'Context 길이에 맞춰 1마디만 사용합니다'],
    [4, 'kr', 'Context 길이에 맞춰 1-2마디만 사용합니다'],
  ])('cut to %i s of Context says so in %s as %j', async (contextSeconds, language, text) => {
    setLanguage(language)
    // Nine beats, longer than two bars at 120 BPM.
    const { store, card } = await mountCard([60, 62, 64, 65, 67, 69, 71, 72, 74], {
      props: { contextSeconds },
    })
    expect(card.get('[data-test="melody-cut"]').text()).toBe(text)
    store.stop()
    card.unmount()
  })

  it('names a file refused beside the loaded one, and the limit it passed, on a line of its own', async () => {
    const notice = refusalNotice({ zone: 'melody', reason: 'tooManyNotes', name: 'dense.mid' }, t)
    const { store, card } = await mountCard([60, 64], { props: { notice } })
    expect(card.get('[data-test="melody-notice"]').text()).toBe(
      'dense.mid has over 10,000 notes, too many for a melody. Export just the part you want as .mid',
    )
    // The guide line keeps saying what it says about the loaded melody.
    expect(card.get('[data-test="card-guide"]').text()).toBe(
      'No Context - the melody sets the length (1 bar)',
    )
    // The kept melody stays, under its own name.
    expect(card.text()).toContain('hook.mid')
    store.stop()
    card.unmount()
  })

  it.each([
    ['a load', 'melody-browse', 'importMelody'],
    ['a removal', 'melody-remove', 'removeMelody'],
    ['a play', 'melody-play', undefined],
  ])('lets %s in the card take a refusal away', async (_, button, event) => {
    installFakeAudio()
    const notice = refusalNotice({ zone: 'melody', reason: 'tooLarge', name: 'big.mid' }, t)
    const { backend, store, card } = await mountCard([60], {
      props: { notice },
      audioUrl: 'http://127.0.0.1/melody/1.wav',
    })
    expect(card.emitted('dismissNotice')).toBeUndefined()
    await card.get(`[data-test="${button}"]`).trigger('click')
    expect(card.emitted('dismissNotice')).toHaveLength(1)
    if (event) expect(backend.names()).toContain(event)
    store.stop()
    card.unmount()
  })

  it('shows that its preview is being prepared until the audio comes, and a second press cancels it', async () => {
    const ctx = installFakeAudio()
    const { backend, store, card } = await mountCard([60], {
      audioUrl: 'http://127.0.0.1/melody/1-2-b12000-s0.wav',
    })
    // The rendered melody comes only when the test answers; aborted, never.
    const requests = []
    vi.stubGlobal('fetch', (address, init) => {
      const request = { aborted: false }
      requests.push(request)
      return new Promise((resolve, reject) => {
        request.answer = () => resolve(new Response(JSON.stringify({ seconds: 2 })))
        init.signal.addEventListener('abort', () => {
          request.aborted = true
          reject(new DOMException('stopped', 'AbortError'))
        })
      })
    })
    const play = () => card.get('[data-test="melody-play"]')

    await play().trigger('click')
    await flushPromises()
    expect(play().attributes('aria-busy')).toBe('true')
    expect(play().attributes('aria-label')).toBe('Preparing - press to cancel')

    // The second press stops waiting: the request is aborted and the
    // native side told to stop rendering; nothing plays.
    await play().trigger('click')
    await flushPromises()
    expect(requests[0].aborted).toBe(true)
    expect(backend.names()).toContain('cancelMelodyPreview')
    expect(play().attributes('aria-busy')).toBe('false')
    expect(play().attributes('aria-label')).toBe('Play Melody preview')
    expect(ctx.started).toHaveLength(0)

    // Pressed again, it asks anew and plays once the audio comes.
    await play().trigger('click')
    await flushPromises()
    expect(requests).toHaveLength(2)
    expect(play().attributes('aria-busy')).toBe('true')
    requests[1].answer()
    await flushPromises()
    expect(ctx.started).toHaveLength(1)
    expect(play().attributes('aria-busy')).toBe('false')
    expect(play().attributes('data-playing')).toBe('true')
    expect(backend.names().filter((name) => name === 'cancelMelodyPreview')).toHaveLength(1)
    store.stop()
    card.unmount()
  })
})
