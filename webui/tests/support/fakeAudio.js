import { vi } from 'vitest'
import { setAudioContextFactory } from '../../src/audio/audioContext.js'
import { forgetRefusals } from '../../src/audio/addressPolicy.js'
import { clearDecodeCache } from '../../src/audio/decodeCache.js'
import { clearWaveformCaches } from '../../src/audio/waveforms.js'

// A stand-in for the web audio engine: buffers are plain objects with
// Float32Array channels, sources record when and where they were started,
// and the clock moves only when a test moves it.

export function fakeBuffer(channels, sampleRate = 1000) {
  return {
    sampleRate,
    length: channels[0]?.length ?? 0,
    duration: (channels[0]?.length ?? 0) / sampleRate,
    numberOfChannels: channels.length,
    getChannelData: (c) => channels[c],
  }
}

/** A buffer of `seconds` of silence at a low rate (cheap to build). */
export function bufferOfSeconds(seconds, sampleRate = 100) {
  return fakeBuffer([new Float32Array(Math.round(seconds * sampleRate))], sampleRate)
}

function fakeParam(value) {
  return {
    value,
    setTargetAtTime: vi.fn(function (target) {
      this.value = target
    }),
  }
}

export function fakeAudioContext() {
  const started = []
  const ctx = {
    currentTime: 0,
    state: 'running',
    destination: {},
    resume: vi.fn(async () => {
      ctx.state = 'running'
    }),
    createGain: () => ({ gain: fakeParam(1), connect: vi.fn(), disconnect: vi.fn() }),
    createBufferSource: () => {
      const source = {
        buffer: null,
        connect: vi.fn(),
        disconnect: vi.fn(),
        stop: vi.fn(() => (source.stopped = true)),
        start: vi.fn((when, offset, duration) => {
          Object.assign(source, { when, offset, duration })
          started.push(source)
        }),
      }
      return source
    },
    // Bodies in these tests are JSON {seconds} so the fake decoder knows the length.
    decodeAudioData: vi.fn(async (bytes) => {
      const { seconds } = JSON.parse(new TextDecoder().decode(bytes))
      if (!(seconds > 0)) throw new Error('not audio')
      return bufferOfSeconds(seconds)
    }),
    started,
  }
  return ctx
}

/** A fetch stand-in: address → {status, seconds} or a body text; records calls. */
export function fakeFetch(routes) {
  const calls = []
  const fn = vi.fn(async (address, init) => {
    calls.push({ address, init })
    // Addresses of the page's own root arrive absolute; routes may name the path.
    const path = new URL(address, 'http://page.invalid').pathname
    const route = routes[address] ?? routes[path] ?? { status: 404 }
    const body = route.body ?? JSON.stringify({ seconds: route.seconds ?? 0 })
    const status = route.status ?? 200
    return {
      ok: status >= 200 && status < 300,
      status,
      text: async () => body,
      arrayBuffer: async () => new TextEncoder().encode(body).buffer,
    }
  })
  fn.calls = calls
  return fn
}

/**
 * Gives the page a fresh fake audio context and forgets what earlier tests
 * decoded, drew and refused; returns the context.
 */
export function installFakeAudio() {
  const ctx = fakeAudioContext()
  setAudioContextFactory(() => ctx)
  clearDecodeCache()
  clearWaveformCaches()
  forgetRefusals()
  return ctx
}
