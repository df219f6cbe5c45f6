import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import App from '../src/App.vue'
import { setLanguage } from '../src/i18n/index.js'
import { resetPreviewPlayer } from '../src/audio/PreviewPlayer.js'
import { defaultAuthState } from '../src/shared/shapes.js'
import { dragItemsOf } from '../src/results/DragSurfaceReporter.js'
import { installFakeBackend } from './fakeBackend.js'
import { mountWithPage } from './mountWithPage.js'

// The Generate and results cards inside the whole page, against a recording
// backend that stands in for the native side.

const signedIn = (tokenBalance) => ({
  ...defaultAuthState(),
  status: 'signedIn',
  user: { ...defaultAuthState().user, tokenBalance },
})

const clip = { id: 4, name: 'keys.wav', ready: true, startSeconds: 2, durationSeconds: 8 }

const mounted = []

afterEach(() => {
  for (const wrapper of mounted.splice(0)) wrapper.unmount()
  vi.unstubAllGlobals()
  vi.useRealTimers()
  setLanguage('en')
  resetPreviewPlayer()
  document.body.innerHTML = ''
})

async function mountPage({ balance = 100, draft = {} } = {}) {
  const fake = installFakeBackend({ platform: 'linux', pluginVersion: '1.4.0', pluginEnv: 'prod' })
  const wrapper = mountWithPage(App, { attachTo: document.body })
  mounted.push(wrapper)
  const deliver = async (name, payload) => {
    fake.deliver(name, payload)
    await flushPromises()
  }
  await deliver('auth', signedIn(balance))
  await deliver('clips', { clips: [clip] })
  await deliver('promptDraft', {
    mode: 'instrument',
    instruments: ['Bass', 'Drums'],
    variations: 2,
    genre: '',
    textPrompt: '',
    ...draft,
  })
  return { fake, wrapper, deliver }
}

const logLines = (fake) =>
  fake.sent.filter((event) => event.name === 'log').map((event) => event.payload.message)
const text = (wrapper, test) => wrapper.get(`[data-test="${test}"]`).text()

describe('pressing Generate', () => {
  it('without tokens opens the top-up dialog and asks for billing data instead of generating', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const { fake, wrapper, deliver } = await mountPage({ balance: 0 })
    vi.advanceTimersByTime(300)
    const asked = fake.sent.filter((event) => event.name === 'estimateTokens').at(-1).payload
    await deliver('tokenEstimate', { id: asked.id, httpStatus: 402, error: '' })
    expect(wrapper.find('[data-test="cost-chip"]').exists()).toBe(false)
    expect(text(wrapper, 'generate-status')).toBe("You're out of tokens")
    expect(wrapper.get('[data-test="generate-status"]').classes()).toContain('text-danger')
    const button = wrapper.get('[data-test="generate-button"]')
    expect(button.attributes('disabled')).toBeUndefined()
    fake.sent.length = 0
    await button.trigger('click')
    await flushPromises()
    expect(fake.names()).not.toContain('generate')
    expect(fake.names()).toContain('requestBilling')
    expect(logLines(fake)).toEqual([
      'generation refused: no tokens',
      'top-up dialog opened after no tokens',
    ])
    expect(document.body.textContent).toContain(
      'Generation spends tokens. Choose a pack to top up - checkout continues in your browser.',
    )
  })

  it('with tokens sends the shaped request and opens and lights the results card', async () => {
    const { fake, wrapper } = await mountPage()
    fake.sent.length = 0
    await wrapper.get('[data-test="generate-button"]').trigger('click')
    await flushPromises()
    const generate = fake.sent.find((event) => event.name === 'generate').payload
    expect(Object.keys(generate)).toEqual([
      'promptMode',
      'context',
      'contextDuration',
      'bpm',
      'timeSignature',
      'variations',
      'instruments',
      'stemsCount',
      'requestId',
      'language',
    ])
    expect(generate).toMatchObject({
      context: [{ id: 4, startTime: 2 }],
      contextDuration: 8,
      timeSignature: '4/4',
      variations: 2,
      instruments: ['Bass', 'Drums'],
      stemsCount: 2,
      language: 'en',
    })
    const results = wrapper.get('[data-test="results-panel"]')
    expect(results.attributes('data-highlighted')).toBe('true')
    expect(results.attributes('data-open')).toBe('true')
    // Four outputs in two sets still to come: two pending cards of two rows.
    expect(results.findAll('[data-test="pending-set"]')).toHaveLength(2)
    expect(results.findAll('[data-test="ghost-row"]')).toHaveLength(4)
    expect(text(wrapper, 'generate-button')).toBe('Generating…')
  })

  it('pressed twice while the melody is read starts one run, for the one pitched instrument', async () => {
    // The melody file answers only when the test says so (and is not there).
    let answer
    vi.stubGlobal('fetch', () => new Promise((resolve) => (answer = resolve)))
    const { fake, wrapper, deliver } = await mountPage()
    await deliver('melody', { melody: { name: 'lead.mid', url: '/no-such-melody.mid' } })
    answer(new Response('', { status: 404 }))
    await flushPromises()
    const button = wrapper.get('[data-test="generate-button"]')
    await button.trigger('click')
    await button.trigger('click')
    answer(new Response('', { status: 404 }))
    await flushPromises()
    const runs = fake.sent.filter((event) => event.name === 'generate')
    expect(runs).toHaveLength(1)
    expect(runs[0].payload).toMatchObject({ melody: true, instruments: ['Bass'], stemsCount: 1 })
  })

  it.each([
    [402, 'Generation spends tokens. Choose a pack', 'top-up dialog opened after no tokens'],
    [
      403,
      'Generation needs an active subscription',
      'subscribe dialog opened after no subscription',
    ],
  ])(
    'a run refused with HTTP %s shows the service text as it is and opens its billing route',
    async (status, dialogText, logLine) => {
      const { fake, wrapper, deliver } = await mountPage()
      await wrapper.get('[data-test="generate-button"]').trigger('click')
      await flushPromises()
      const { requestId } = fake.sent.find((event) => event.name === 'generate').payload
      // Service text that the message syntax would choke on is shown untouched.
      const raw = 'Plan {tier} needed @ checkout | now'
      await deliver('generation', { status: 'failed', requestId, httpStatus: status, message: raw })
      // Shown as a red line even beside the cost chip: the run failed.
      expect(text(wrapper, 'generate-status')).toBe(raw)
      expect(wrapper.get('[data-test="generate-status"]').classes()).toContain('text-danger')
      expect(document.body.textContent).toContain(dialogText)
      expect(logLines(fake)).toContain(logLine)
      if (status === 403) {
        const confirm = [...document.querySelectorAll('button')].find(
          (button) => button.textContent.trim() === 'Open settings',
        )
        confirm.click()
        await flushPromises()
        expect(wrapper.find('[data-view="settings"]').exists()).toBe(true)
        // The workspace went with the Generate button: the focus goes on to the plans.
        const toggle = wrapper.get('[data-test="subscription-card"] [data-test="card-toggle"]')
        expect(document.activeElement).toBe(toggle.element)
      }
    },
  )

  it('a run the plug-in could not prepare names the file and why, in the page language', async () => {
    const { fake, wrapper, deliver } = await mountPage()
    await wrapper.get('[data-test="generate-button"]').trigger('click')
    await flushPromises()
    const { requestId } = fake.sent.find((event) => event.name === 'generate').payload
    // A file name holding what the message syntax reads is shown as it is.
    const file = '{take} | 가@.wav'
    await deliver('generation', {
      status: 'failed',
      requestId,
      httpStatus: 0,
      message: `Not sent: "${file}" is no longer where it was added from. No tokens were used.`,
      messageCode: 'materialGone',
      file,
    })
    expect(text(wrapper, 'generate-status')).toBe(
      `Not sent: "${file}" is no longer where it was added from. No tokens were used.`,
    )
    expect(wrapper.get('[data-test="generate-status"]').classes()).toContain('text-danger')
    setLanguage('kr')
    await flushPromises()
    expect(text(wrapper, 'generate-status')).toBe(
      `보내지 않았습니다: "${file}" 파일이 추가한 위치에 더 이상 없습니다. 토큰은 사용되지 않았습니다.`,
    )
  })

  it("a melody whose file is gone leaves the card at the plug-in's notice and its refusal names it in the page language", async () => {
    vi.stubGlobal('fetch', () => Promise.resolve(new Response('', { status: 404 })))
    const { fake, wrapper, deliver } = await mountPage()
    await deliver('melody', { melody: { name: 'lead.mid', url: '/lead.mid' } })
    expect(wrapper.find('[data-test="melody-remove"]').exists()).toBe(true)
    await wrapper.get('[data-test="generate-button"]').trigger('click')
    await flushPromises()
    const { requestId, melody } = fake.sent.find((event) => event.name === 'generate').payload
    expect(melody).toBe(true)
    // The plug-in forgets the melody, says so, then refuses the run.
    const english =
      'Not sent: the melody "lead.mid" is no longer where it was loaded from. No tokens were used.'
    await deliver('melody', {})
    await deliver('generation', {
      status: 'failed',
      requestId,
      httpStatus: 0,
      message: english,
      messageCode: 'melodyGone',
      file: 'lead.mid',
    })
    expect(wrapper.find('[data-test="melody-remove"]').exists()).toBe(false)
    expect(text(wrapper, 'generate-status')).toBe(english)
    setLanguage('kr')
    await flushPromises()
    expect(text(wrapper, 'generate-status')).toBe(
      '보내지 않았습니다: 멜로디 "lead.mid" 파일이 불러온 위치에 더 이상 없습니다. 토큰은 사용되지 않았습니다.',
    )
  })

  it('in text mode asks for no estimate and says why the cost is unknown', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const { fake, wrapper } = await mountPage({
      draft: { mode: 'textPrompt', textPrompt: 'a soft pad' },
    })
    vi.advanceTimersByTime(400)
    expect(fake.names()).not.toContain('estimateTokens')
    // Said by the chip itself, which the keyboard reaches, not by a hover title.
    const chip = wrapper.get('[data-test="cost-chip"]')
    expect(chip.attributes('tabindex')).toBe('0')
    expect(chip.attributes('title')).toBeUndefined()
    expect(chip.get('.sr-only').text()).toBe(
      "Token cost depends on the instruments your prompt names, so it can't be estimated before the run",
    )
  })

  it('changing the variations three times within 300 ms asks for one estimate', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const { fake, wrapper } = await mountPage()
    vi.advanceTimersByTime(400)
    fake.sent.length = 0
    const up = wrapper.get('[data-test="stepper-up"]')
    const down = wrapper.get('[data-test="stepper-down"]')
    for (const button of [up, down, up]) {
      await button.trigger('click')
      vi.advanceTimersByTime(100)
    }
    vi.advanceTimersByTime(300)
    const asked = fake.sent.filter((event) => event.name === 'estimateTokens')
    expect(asked).toHaveLength(1)
    expect(asked[0].payload).toMatchObject({ variations: 3, contextDuration: 8, stemsCount: 2 })
  })
})

describe('the instrument picker', () => {
  it('says for 4 s why a melody left only one of the instruments', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    vi.stubGlobal('fetch', () => new Promise(() => {}))
    const { wrapper, deliver } = await mountPage()
    const callout = () => document.querySelector('[data-test="callout"]')?.textContent.trim()
    expect(callout()).toBeUndefined()
    await deliver('melody', { melody: { name: 'lead.mid', url: '/lead.mid' } })
    expect(wrapper.findAll('[data-test="stem-chip"]').map((chip) => chip.text())).toEqual(['Bass'])
    expect(callout()).toBe('With a melody, pick one instrument')
    vi.advanceTimersByTime(4000)
    await flushPromises()
    expect(callout()).toBeUndefined()
  })
})

describe('a prompt draft from the native side', () => {
  it('is applied cleaned up and not sent back', async () => {
    const { fake, wrapper, deliver } = await mountPage()
    fake.sent.length = 0
    await deliver('promptDraft', {
      mode: 'instrument',
      instruments: ['Bass', 'Drums', 'Organ', 'Bells', 'Kazoo', 'Pad Synth', 'Key Synth', 'Piri'],
      variations: 7,
    })
    expect(fake.names()).not.toContain('setPromptDraft')
    expect(wrapper.findAll('[data-test="stem-chip"]').map((chip) => chip.text())).toEqual([
      'Bass',
      'Drums',
      'Organ',
      'Bells',
      'Pad Synth',
      'Key Synth',
    ])
    expect(text(wrapper, 'stepper-value')).toBe('4')
  })
})

describe('result rows and their drag surfaces', () => {
  const track = (n, extra = {}) => ({
    id: 10 + n,
    ready: true,
    failed: false,
    name: `Bass ${n}`,
    label: `Bass ${n}`,
    source: `bass_${n}.wav`,
    uri: `s3://b/${n}.wav`,
    uuid: `u${n}`,
    key: `set-a-1-track-u${n}`,
    instrument: 'Bass',
    variation: n,
    startSeconds: 0,
    durationSeconds: 8,
    ...extra,
  })
  const kept = {
    sets: [
      {
        id: 'set-a-1',
        number: 1,
        bpm: 120,
        timeSigNumerator: 4,
        timeSigDenominator: 4,
        musicalKey: 'C maj',
        contextMix: null,
        tracks: [track(1), track(2), track(3, { ready: false, id: 0 })],
      },
    ],
    pending: null,
  }

  it('a native click toggles, an external drag dims the selection, grips carry the selection', async () => {
    const { fake, wrapper, deliver } = await mountPage()
    await deliver('outputSets', kept)
    expect(fake.names()).not.toContain('setOutputSets')
    const rows = () => wrapper.findAll('[data-test="track-row"]')
    expect(rows()).toHaveLength(3)
    // The create view toggles even for a click the native side calls plain.
    await deliver('dragHandleClick', { key: 'set-a-1-track-u1', additive: false })
    await deliver('dragHandleClick', { key: 'set-a-1-track-u2', additive: false })
    expect(text(wrapper, 'set-count')).toBe('2 of 3 selected')
    const grips = wrapper.findAll('[data-test="track-grip"]')
    expect(JSON.parse(grips[0].attributes('data-drag-items'))).toEqual([
      { id: 11, name: 'bass_1.wav', uuid: 'u1', exportSource: 'quillArk' },
      { id: 12, name: 'bass_2.wav', uuid: 'u2', exportSource: 'quillArk' },
    ])
    // A row still downloading offers no grip.
    expect(grips[2].attributes('data-drag-key')).toBeUndefined()
    await deliver('externalDrag', { key: 'set-a-1-track-u1', active: true })
    expect(rows().map((row) => row.classes().includes('opacity-45'))).toEqual([true, true, false])
    // A second drag refused while the DAW still takes the first drop.
    await deliver('externalDrag', {
      key: 'set-a-1-track-u1',
      active: true,
      refusedKey: 'set-a-1-track-u2',
      reason: 'awaitingDropAnswer',
    })
    expect(wrapper.get('[data-test="drag-banner"]').text()).toBe(
      'The DAW is still taking the last drop - drag again in a moment',
    )
    await deliver('externalDrag', { key: 'set-a-1-track-u1', active: false })
    expect(rows().some((row) => row.classes().includes('opacity-45'))).toBe(false)
    expect(wrapper.find('[data-test="drag-banner"]').exists()).toBe(false)

    // The selected ready tracks go to the Context and leave the selection.
    fake.sent.length = 0
    await wrapper.get('[data-test="to-context"]').trigger('click')
    expect(fake.sent.filter((event) => event.name === 'generatedToContext')).toEqual([
      {
        name: 'generatedToContext',
        payload: { uri: 's3://b/1.wav', name: 'Bass 1', startSeconds: 0 },
      },
      {
        name: 'generatedToContext',
        payload: { uri: 's3://b/2.wav', name: 'Bass 2', startSeconds: 0 },
      },
    ])
    expect(text(wrapper, 'set-count')).toBe('3 generated stems')
    expect(wrapper.get('[data-test="to-context"]').attributes('disabled')).toBeDefined()
    // Select all takes every track of the set, and a second press lets them go.
    await wrapper.get('[data-test="select-all"]').trigger('click')
    expect(text(wrapper, 'set-count')).toBe('3 of 3 selected')
    expect(text(wrapper, 'select-all')).toBe('Deselect all')
    await wrapper.get('[data-test="select-all"]').trigger('click')
    expect(text(wrapper, 'set-count')).toBe('3 generated stems')
  })

  it('names the melody a set was made with', async () => {
    const { wrapper, deliver } = await mountPage()
    const melody = { name: 'lead.mid', bpm: 96, transpose: -2, seconds: 20, notes: [] }
    await deliver('outputSets', { ...kept, sets: [{ ...kept.sets[0], melody }] })
    expect(text(wrapper, 'melody-line')).toContain('lead.mid')
    expect(text(wrapper, 'melody-line')).toContain('-2 st')
    expect(wrapper.get('[data-test="melody-line"]').attributes('title')).toBe(
      'Generated with the melody lead.mid, at 96 BPM, Transpose -2, over 00:20',
    )
    expect(text(wrapper, 'melody-legend')).toBe('Generated with a melody')
  })

  it('reports the grips after a change and withdraws them when the view goes', async () => {
    const { fake, wrapper, deliver } = await mountPage()
    await deliver('outputSets', kept)
    const lastHandles = () =>
      fake.surfaces.filter((event) => event.name === 'dragHandles').at(-1).payload.handles
    expect(lastHandles().map((handle) => handle.key)).toEqual(
      expect.arrayContaining(['clip-4', 'set-a-1-track-u1', 'set-a-1-track-u2']),
    )
    expect(lastHandles().map((handle) => handle.key)).not.toContain('set-a-1-track-u3')
    fake.surfaces.length = 0
    await wrapper.get('[data-test="tab-library"]').trigger('click')
    await flushPromises()
    expect(fake.surfaces.slice(0, 2)).toEqual([
      { name: 'dragHandles', payload: { handles: [] } },
      { name: 'dropZones', payload: { zones: [] } },
    ])
  })

  it('reads a grip whose item list does not parse as having no items', () => {
    installFakeBackend({ platform: 'linux' })
    const element = document.createElement('div')
    element.setAttribute('data-drag-key', 'k')
    element.setAttribute('data-drag-items', '[{"id": 1,')
    expect(dragItemsOf(element)).toEqual([])
    element.setAttribute('data-drag-items', '{"id": 1}')
    expect(dragItemsOf(element)).toEqual([])
    element.setAttribute('data-drag-items', '[{"id":1,"name":"a.wav"}]')
    expect(dragItemsOf(element)).toEqual([{ id: 1, name: 'a.wav' }])
  })
})
