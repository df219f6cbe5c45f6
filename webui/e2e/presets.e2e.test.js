// Starter presets in the browser with the stand-in service's own catalogue:
// the test plays the native side of a preset load (the workspace empties,
// then the key, clips, melody and references arrive one event at a time)
// and reads what the selector and the settings row show.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { presetFile, presets } from '../../standin/src/routes/assets.js'
import { deliver, openPage, sineWav, signIn, startBrowser } from './support.js'

let browser

before(async () => {
  const melody = presetFile('lofi-keys/melody.mid')
  browser = await startBrowser({
    '/preset-clip.wav': { type: 'audio/wav', body: sineWav(4) },
    '/preset-melody.mid': { type: melody.type, body: melody.data },
  })
})

after(async () => {
  await browser?.close()
})

const catalogue = { defaultPreset: presets[0].id, groupOrder: ['Starters', 'References'], presets }

const baseName = (name) => name.split('/').pop()

/** The native side of "loadPreset" and of the clearing events before it. */
function nativeSide() {
  let loaded
  const native = {
    page: null,
    nextId: 1,
    answers: [],
    // Settles once a preset's files have all been handed to the page.
    loaded: new Promise((resolve) => (loaded = resolve)),
  }
  const send = (name, payload) => deliver(native.page, name, payload)
  native.handlers = {
    clearClips: async () => {
      await send('clips', { clips: [] })
      await send('contextKey', { root: '', scale: '' })
    },
    clearReferences: () => send('references', { references: [] }),
    removeMelody: () => send('melody', { melody: null }),
    async loadPreset(payload) {
      await send('presetLoad', { status: 'loading' })
      await send('presetLoad', { status: 'idle' })
      await send('contextKey', { root: payload.root, scale: payload.scale })
      const clips = payload.context.map((name) => ({
        id: native.nextId++,
        name: baseName(name),
        ready: true,
        startSeconds: 0,
        durationSeconds: 4,
        colorIndex: 0,
        audioUrl: '/preset-clip.wav',
      }))
      await send('clips', { clips })
      if (payload.melody.length > 0) {
        const name = baseName(payload.melody[0])
        await send('melody', { melody: { name, url: '/preset-melody.mid', settings: {} } })
      }
      const references = payload.references.map((name) => ({
        id: native.nextId++,
        name: baseName(name),
        durationSeconds: 4,
        audioUrl: '/preset-clip.wav',
      }))
      await send('references', { references })
      loaded()
    },
  }
  return native
}

async function openWithNative() {
  const native = nativeSide()
  const opened = await openPage(browser, {
    beforeLoad: async (page) => {
      native.page = page
      await page.exposeFunction('__native', (name, payload) => {
        const answer = Promise.resolve(native.handlers[name]?.(payload))
        native.answers.push(answer)
        return answer
      })
    },
  })
  return { native, ...opened }
}

/**
 * What the bar and the settings row show once the native side has answered
 * everything the page sent and the page has rendered what it answered.
 */
async function shown(page, native) {
  await native.loaded
  for (let count = -1; count !== native.answers.length;) {
    count = native.answers.length
    await Promise.all(native.answers)
  }
  return page.evaluate(async () => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve))
    await frame()
    await frame()
    const badge = (pill) =>
      document.querySelector(`[data-test="${pill}"] [data-test="analysis-source"]`)?.dataset
        .source ?? ''
    return {
      selected: document.querySelector('[data-test="preset-select"]').value,
      bpm: badge('bpm-pill'),
      bar: badge('bar-pill'),
    }
  })
}

describe('a starter preset', () => {
  for (const preset of presets) {
    it(`"${preset.name}" stays selected once chosen and its files are in`, async () => {
      const { page, native, problems } = await openWithNative()
      await signIn(page)
      await deliver(page, 'presetList', { status: 'ready', list: catalogue })
      await page.locator('[data-test="preset-select"]').selectOption(preset.id)
      assert.deepEqual(await shown(page, native), {
        selected: preset.id,
        bpm: 'preset',
        bar: 'preset',
      })
      assert.deepEqual(problems, [])
      await page.close()
    })
  }

  it('offered at start-up stays selected once its files are in', async () => {
    const { page, native, problems } = await openWithNative()
    await signIn(page)
    await deliver(page, 'startupPreset', {})
    await deliver(page, 'presetList', { status: 'ready', list: catalogue })
    assert.deepEqual(await shown(page, native), {
      selected: catalogue.defaultPreset,
      bpm: 'preset',
      bar: 'preset',
    })
    // Changing the tempo by hand then lets the preset go.
    const bpm = page.locator('[data-test="bpm-pill"] input')
    await bpm.fill('90')
    await bpm.press('Enter')
    assert.deepEqual(await shown(page, native), { selected: '', bpm: 'user', bar: 'user' })
    assert.deepEqual(problems, [])
    await page.close()
  })
})
