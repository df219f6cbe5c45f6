import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { mount } from '@vue/test-utils'
import {
  clearWaveformCaches,
  useSilence,
  useWaveform,
  waveformCacheLimit,
  waveformOf,
} from '../src/audio/waveforms.js'
import { fakeFetch, installFakeAudio } from './support/fakeAudio.js'
import { installFakeBackend } from './fakeBackend.js'

beforeEach(() => {
  installFakeAudio()
  installFakeBackend({ platform: 'linux' })
})

afterEach(() => vi.unstubAllGlobals())

function withLoader(useLoader) {
  let result
  const wrapper = mount(
    defineComponent({
      setup() {
        result = useLoader()
        return () => h('div')
      },
    }),
  )
  return { result, wrapper }
}

describe('waveform loader', () => {
  it.each([
    ['nothing to draw', {}, 'loading'],
    ['nothing to draw and a failed download', { failed: 'download' }, 'error'],
    ['audio that cannot be fetched', { audioUrl: '/gone.wav' }, 'error'],
    ['a waveform address that has not answered', { waveformUrl: '/w/none.json' }, 'loading'],
    ['nothing to draw while its address is asked for', { pending: true }, 'loading'],
    ['nothing to draw and no address asked for', { pending: false }, 'idle'],
    [
      'a waveform address that did not answer, nothing else asked for',
      { waveformUrl: '/w/none.json', pending: false },
      'idle',
    ],
    ['decodable audio', { audioUrl: '/a.wav' }, 'ready'],
    ['peaks of its own', { peaks: [0.2, 0.4], durationSeconds: 1 }, 'ready'],
  ])('with %s settles on "%s"', async (_name, track, status) => {
    vi.stubGlobal('fetch', fakeFetch({ '/a.wav': { seconds: 3 } }))
    const { result, wrapper } = withLoader(() => useWaveform(() => track))
    await vi.waitFor(() => expect(result.status.value).toBe(status))
    if (status === 'ready') expect(result.waveform.value.peaks.length).toBeGreaterThan(0)
    wrapper.unmount()
  })

  it('keeps only the latest track when an earlier answer comes late', async () => {
    let release
    const slow = new Promise((resolve) => (release = resolve))
    const routes = fakeFetch({ '/a.wav': { seconds: 5 }, '/b.wav': { seconds: 2 } })
    vi.stubGlobal('fetch', (address, init) =>
      address.endsWith('/a.wav') ? slow.then(() => routes(address, init)) : routes(address, init),
    )
    const track = ref({ audioUrl: '/a.wav' })
    const { result, wrapper } = withLoader(() => useWaveform(track))
    await nextTick()
    track.value = { audioUrl: '/b.wav' }
    await nextTick()
    release()
    await vi.waitFor(() => expect(result.status.value).toBe('ready'))
    await new Promise((resolve) => setTimeout(resolve, 10))
    expect(result.waveform.value.durationSeconds).toBe(2)
    wrapper.unmount()
  })
})

describe('silence loader', () => {
  it('answers nothing until known, then whether the range is silent', async () => {
    vi.stubGlobal('fetch', fakeFetch({ '/quiet.wav': { seconds: 2 } }))
    const range = { audioUrl: '/quiet.wav', fromSeconds: 0, toSeconds: 2 }
    const { result, wrapper } = withLoader(() => useSilence(() => [range]))
    expect(result(range)).toBeUndefined()
    await vi.waitFor(() => expect(result(range)).toBe(true))
    wrapper.unmount()
  })
})

describe('waveform cache', () => {
  it('keeps the most recently asked waveforms only, up to its limit', async () => {
    clearWaveformCaches()
    const fetched = []
    vi.stubGlobal('fetch', async (address) => {
      fetched.push(address)
      return new Response(JSON.stringify({ data: [0.1, 0.5, 0.2] }), { status: 200 })
    })
    const address = (n) => `/w/${n}.json`
    for (let n = 0; n <= waveformCacheLimit; n++) await waveformOf({ waveformUrl: address(n) })
    expect(fetched).toHaveLength(waveformCacheLimit + 1)

    // The newest is kept; the oldest went to make room and is fetched again.
    await waveformOf({ waveformUrl: address(waveformCacheLimit) })
    expect(fetched).toHaveLength(waveformCacheLimit + 1)
    await waveformOf({ waveformUrl: address(0) })
    expect(fetched).toHaveLength(waveformCacheLimit + 2)
    clearWaveformCaches()
  })
})
