import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { allowedAddress, safeFetch } from '../src/audio/addressPolicy.js'
import { decodeAudio, forgetDecoded, isDecodeCached } from '../src/audio/decodeCache.js'
import { loadWaveformJson, silenceOf, waveformOf } from '../src/audio/waveforms.js'
import { createPreviewPlayer } from '../src/audio/PreviewPlayer.js'
import { setAudioContextFactory } from '../src/audio/audioContext.js'
import { fakeAudioContext, fakeFetch, installFakeAudio } from './support/fakeAudio.js'
import { installFakeBackend } from './fakeBackend.js'

let ctx

beforeEach(() => {
  ctx = installFakeAudio()
})

afterEach(() => {
  vi.unstubAllGlobals()
})

// The page logs through the recording backend, so log lines can be read back.
function logLines(fake) {
  return fake.sent
    .filter((e) => e.name === 'log')
    .map((e) => `${e.payload.level} ${e.payload.message}`)
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('address policy', () => {
  it.each([
    ['/clip-audio/1.wav', 'http://127.0.0.1:4000/clip-audio/1.wav'],
    ['https://cdn.example.com/a.wav', 'https://cdn.example.com/a.wav'],
    ['http://localhost:9000/w.json', 'http://localhost:9000/w.json'],
    ['http://[::1]:9000/w.json', 'http://[::1]:9000/w.json'],
    ['http://cdn.example.com/a.wav', undefined],
    ['file:///etc/passwd', undefined],
    ['javascript:alert(1)', undefined],
    ['data:audio/wav;base64,AAAA', undefined],
    ['', undefined],
  ])('%s → %s', (address, allowed) => {
    expect(allowedAddress(address, 'http://127.0.0.1:4000/')).toBe(allowed)
  })

  it('keeps the root of a custom scheme and refuses other custom addresses', () => {
    const base = 'juce://juce.backend/'
    expect(allowedAddress('/clip-audio/2.wav', base)).toBe('juce://juce.backend/clip-audio/2.wav')
    expect(allowedAddress('juce://elsewhere/x.wav', base)).toBeUndefined()
  })

  it('fetches without credentials, and refuses another scheme once in the log, never fetching it', async () => {
    const fake = installFakeBackend({ platform: 'linux' })
    const fetch = fakeFetch({ 'https://cdn.example.com/a.wav': { seconds: 1 } })
    vi.stubGlobal('fetch', fetch)
    await safeFetch('https://cdn.example.com/a.wav')
    expect(fetch.calls[0].init.credentials).toBe('omit')
    await expect(safeFetch('ftp://x/a.wav')).rejects.toThrow('refused')
    await expect(safeFetch('ftp://x/a.wav')).rejects.toThrow('refused')
    expect(fetch.calls).toHaveLength(1)
    expect(logLines(fake).filter((line) => line.includes('ftp://x/a.wav'))).toHaveLength(1)
  })
})

describe('decode cache', () => {
  it('evicts the oldest decodes past 600 s, except the playing session, and refetches on demand', async () => {
    installFakeBackend({ platform: 'linux' })
    const routes = {}
    for (const name of ['a', 'b', 'c', 'd']) routes[`/${name}.wav`] = { seconds: 250 }
    const fetch = fakeFetch(routes)
    vi.stubGlobal('fetch', fetch)
    const player = createPreviewPlayer()

    await decodeAudio('/a.wav')
    await player.play([{ id: 'b', audioUrl: '/b.wav', startSeconds: 0, durationSeconds: 250 }], 'B')
    await decodeAudio('/c.wav')
    // 750 s: the oldest, /a, goes.
    expect(['/a.wav', '/b.wav', '/c.wav'].map(isDecodeCached)).toEqual([false, true, true])
    await decodeAudio('/d.wav')
    // Over again: /b plays, so /c goes next.
    expect(['/a.wav', '/b.wav', '/c.wav', '/d.wav'].map(isDecodeCached)).toEqual([
      false,
      true,
      false,
      true,
    ])
    await decodeAudio('/a.wav')
    expect(fetch.calls.filter((c) => c.address.endsWith('/a.wav'))).toHaveLength(2)
  })

  it('forgets decodes on request, except the playing session, and decodes them again when asked', async () => {
    installFakeBackend({ platform: 'linux' })
    const fetch = fakeFetch({ '/a.wav': { seconds: 1 }, '/b.wav': { seconds: 1 } })
    vi.stubGlobal('fetch', fetch)
    const player = createPreviewPlayer()
    await decodeAudio('/a.wav')
    await player.play([{ id: 'b', audioUrl: '/b.wav', startSeconds: 0, durationSeconds: 1 }], 'B')

    forgetDecoded(['/a.wav', '/b.wav', '/never.wav'])
    expect(['/a.wav', '/b.wav'].map(isDecodeCached)).toEqual([false, true])
    await decodeAudio('/a.wav')
    expect(fetch.calls.filter((c) => c.address.endsWith('/a.wav'))).toHaveLength(2)
  })

  it('keeps no audio for a waveform or a silence check, shares one decode between them, and reads a playing decode', async () => {
    installFakeBackend({ platform: 'linux' })
    const fetch = fakeFetch({ '/a.wav': { seconds: 2 }, '/b.wav': { seconds: 2 } })
    vi.stubGlobal('fetch', fetch)
    const fetchesOf = (name) => fetch.calls.filter((c) => c.address.endsWith(name)).length

    const [waveform, silent] = await Promise.all([
      waveformOf({ audioUrl: '/a.wav' }),
      silenceOf({ audioUrl: '/a.wav', fromSeconds: 0, toSeconds: 1 }),
    ])
    expect(waveform.durationSeconds).toBe(2)
    expect(typeof silent).toBe('boolean')
    expect(fetchesOf('/a.wav')).toBe(1)
    expect(isDecodeCached('/a.wav')).toBe(false)

    // A reading after the first decode settled decodes again: nothing was kept.
    await silenceOf({ audioUrl: '/a.wav', fromSeconds: 1, toSeconds: 2 })
    expect(fetchesOf('/a.wav')).toBe(2)

    const player = createPreviewPlayer()
    await player.play([{ id: 'b', audioUrl: '/b.wav', startSeconds: 0, durationSeconds: 2 }], 'B')
    await waveformOf({ audioUrl: '/b.wav' })
    expect(fetchesOf('/b.wav')).toBe(1)
  })

  it('reads audio through an offline context, so drawing opens no output until something plays', async () => {
    installFakeBackend({ platform: 'linux' })
    vi.stubGlobal('fetch', fakeFetch({ '/a.wav': { seconds: 2 }, '/b.wav': { seconds: 2 } }))
    const offline = fakeAudioContext()
    const Offline = vi.fn(function () {
      return offline
    })
    vi.stubGlobal('OfflineAudioContext', Offline)
    const playing = vi.fn(() => ctx)
    setAudioContextFactory(playing)

    await waveformOf({ audioUrl: '/a.wav' })
    expect(playing).not.toHaveBeenCalled()
    expect(offline.decodeAudioData).toHaveBeenCalledTimes(1)

    // Once the page plays, its own context decodes what it reads too.
    await createPreviewPlayer().play([{ id: 'b', audioUrl: '/b.wav', startSeconds: 0, durationSeconds: 2 }], 'B')
    await silenceOf({ audioUrl: '/a.wav', fromSeconds: 0, toSeconds: 1 })
    expect(playing).toHaveBeenCalledTimes(1)
    expect(offline.decodeAudioData).toHaveBeenCalledTimes(1)
    expect(Offline).toHaveBeenCalledTimes(1)
  })

  it('logs a failed fetch and keeps nothing, so the next request tries again', async () => {
    const fake = installFakeBackend({ platform: 'linux' })
    const fetch = fakeFetch({ '/gone.wav': { status: 404 } })
    vi.stubGlobal('fetch', fetch)
    await expect(decodeAudio('/gone.wav')).rejects.toThrow('404 loading /gone.wav')
    expect(isDecodeCached('/gone.wav')).toBe(false)
    await expect(decodeAudio('/gone.wav')).rejects.toThrow()
    expect(fetch.calls).toHaveLength(2)
    expect(logLines(fake)).toContain('error HTTP 404 for /gone.wav')
  })
})

describe('waveforms', () => {
  it.each([
    [{ status: 500 }, 'error waveform HTTP 500 for https://w.example.com/w.json'],
    [{ body: '{"peaks": []}' }, 'error waveform carried no peaks: {"peaks": []}'],
    [{ body: '<html>' }, 'error waveform not JSON: <html>'],
  ])('a waveform address answering %j gives no peaks and logs', async (route, line) => {
    const fake = installFakeBackend({ platform: 'linux' })
    vi.stubGlobal('fetch', fakeFetch({ 'https://w.example.com/w.json': route }))
    expect(await loadWaveformJson('https://w.example.com/w.json')).toBeUndefined()
    expect(logLines(fake)).toContain(line)
  })

  it('ignores an address it may not fetch, with one quiet line per address', async () => {
    const fake = installFakeBackend({ platform: 'linux' })
    const fetch = fakeFetch({})
    vi.stubGlobal('fetch', fetch)
    const waveform = 'storage://waveforms/u1.json'
    const audio = 'storage://stems/u1.wav'
    for (let attempt = 0; attempt < 3; attempt++) {
      await expect(waveformOf({ waveformUrl: waveform })).rejects.toThrow()
      await expect(waveformOf({ audioUrl: audio, waveformUrl: waveform })).rejects.toThrow()
    }
    expect(fetch.calls).toEqual([])
    expect(logLines(fake)).toEqual([
      `info ignored the address ${waveform}: not the page's own root or https`,
      `info ignored the address ${audio}: not the page's own root or https`,
    ])
  })

  it('falls back from audio to given peaks to the waveform address', async () => {
    installFakeBackend({ platform: 'linux' })
    vi.stubGlobal(
      'fetch',
      fakeFetch({ 'https://w.example.com/w.json': { body: JSON.stringify({ data: [1, 2] }) } }),
    )
    const fromPeaks = await waveformOf({
      audioUrl: '/broken.wav',
      peaks: [0.5],
      durationSeconds: 3,
    })
    expect(fromPeaks).toEqual({ peaks: [{ min: -0.5, max: 0.5 }], durationSeconds: 3 })
    const fromJson = await waveformOf({
      audioUrl: '/broken2.wav',
      waveformUrl: 'https://w.example.com/w.json',
      durationSeconds: 2,
    })
    expect(fromJson.peaks.map((p) => p.max)).toEqual([0.5, 1])
    await expect(waveformOf({ audioUrl: '/broken3.wav' })).rejects.toThrow(
      'no audio to draw and no waveform to fall back on',
    )
  })
})

describe('preview player', () => {
  function stubAudio(routes) {
    installFakeBackend({ platform: 'linux' })
    vi.stubGlobal('fetch', fakeFetch(routes))
  }

  it('plays only the later of two overlapping starts', async () => {
    stubAudio({ '/a.wav': { seconds: 4 }, '/b.wav': { seconds: 4 } })
    let releaseA
    const slowA = new Promise((resolve) => (releaseA = resolve))
    const decode = vi.fn((address) =>
      address === '/a.wav' ? slowA : Promise.resolve({ duration: 4 }),
    )
    const player = createPreviewPlayer({ decode })
    const a = player.play([{ id: 'a', audioUrl: '/a.wav', durationSeconds: 4 }], 'A', 0, 'A')
    const b = player.play([{ id: 'b', audioUrl: '/b.wav', durationSeconds: 4 }], 'B', 0, 'B')
    await b
    releaseA({ duration: 4 })
    await a
    expect(ctx.started).toHaveLength(1)
    expect(ctx.started[0].buffer).toEqual({ duration: 4 })
    expect(player.sessionId.value).toBe('B')
    expect(player.isPlaying.value).toBe(true)
  })

  it('schedules each track from the position, later tracks later, a failed track silent', async () => {
    stubAudio({ '/a.wav': { seconds: 10 }, '/b.wav': { seconds: 4 } })
    ctx.currentTime = 1
    const player = createPreviewPlayer()
    const tracks = [
      { id: '1', audioUrl: '/a.wav', startSeconds: 0, durationSeconds: 4, offsetSeconds: 1 },
      { id: '2', audioUrl: '/b.wav', startSeconds: 6, durationSeconds: 4 },
      { id: '3', audioUrl: '/missing.wav', startSeconds: 0, durationSeconds: 10 },
    ]
    await player.play(tracks, 'Mix', 0.2, 'mix')
    // Position 2 s of a 10 s frame: track 1 plays from 1 + 2 s in its file for
    // the 2 s it has left (its file holds more); track 2 starts 4 s later from
    // its beginning and plays its whole file.
    expect(ctx.started.map((s) => [s.when, s.offset, s.duration])).toEqual([
      [1.05, 3, 2],
      [5.05, 0, undefined],
    ])
  })

  it('pauses, resumes from the paused position, seeks and restarts', async () => {
    stubAudio({ '/a.wav': { seconds: 10 } })
    const player = createPreviewPlayer()
    const tracks = [{ id: '1', audioUrl: '/a.wav', startSeconds: 0, durationSeconds: 10 }]
    await player.toggle(tracks, 'A', 'a')
    ctx.currentTime = 3.05
    player.pause()
    expect(player.isPlaying.value).toBe(false)
    expect(ctx.started[0].stopped).toBe(true)
    await player.toggle(tracks, 'A', 'a')
    expect(ctx.started[1].offset).toBeCloseTo(3)
    ctx.currentTime = 4.1
    await player.seekBy(5)
    expect(ctx.started[2].offset).toBeCloseTo(9)
    player.pause()
    player.seekBy(-20)
    expect(player.progress.value).toBe(0)
    expect(ctx.started).toHaveLength(3)
    await player.restart('other')
    expect(ctx.started).toHaveLength(3)
  })

  it('ends at the frame end, keeping the session for the next toggle', async () => {
    stubAudio({ '/a.wav': { seconds: 2 } })
    vi.stubGlobal('requestAnimationFrame', (callback) => setTimeout(callback, 0))
    vi.stubGlobal('cancelAnimationFrame', (id) => clearTimeout(id))
    const player = createPreviewPlayer()
    await player.play([{ id: '1', audioUrl: '/a.wav', durationSeconds: 2 }], 'A', 0, 'a')
    ctx.currentTime = 3
    await flush()
    await flush()
    expect(player.isPlaying.value).toBe(false)
    expect(player.progress.value).toBe(1)
    expect(player.label.value).toBe('A')
    await player.toggle([{ id: '1', audioUrl: '/a.wav', durationSeconds: 2 }], 'A', 'a')
    expect(ctx.started.at(-1).offset).toBe(0)
  })

  it('takes new tracks of the loaded session: restarts while playing, adopts them while paused', async () => {
    stubAudio({ '/a.wav': { seconds: 10 }, '/b.wav': { seconds: 10 } })
    const player = createPreviewPlayer()
    const one = [{ id: '1', audioUrl: '/a.wav', startSeconds: 0, durationSeconds: 10 }]
    const two = [...one, { id: '2', audioUrl: '/b.wav', startSeconds: 0, durationSeconds: 10 }]
    await player.play(one, 'Set', 0, 'set-1')
    ctx.currentTime = 2.05
    await player.updateTracks('other', two)
    await player.updateTracks('set-1', one)
    expect(ctx.started).toHaveLength(1)
    await player.updateTracks('set-1', two)
    expect(ctx.started.slice(1).map((s) => s.offset)).toEqual([
      expect.closeTo(2),
      expect.closeTo(2),
    ])
    player.pause()
    await player.updateTracks('set-1', one, { origin: 0, duration: 20 })
    expect(ctx.started).toHaveLength(3)
    expect(player.session().duration).toBe(20)
    expect(player.progress.value).toBeCloseTo(0.1)
  })

  it('glides the gains of the session when a track is muted or soloed', async () => {
    stubAudio({ '/a.wav': { seconds: 4 }, '/b.wav': { seconds: 4 } })
    const gains = []
    const createGain = ctx.createGain
    ctx.createGain = () => {
      const node = createGain()
      gains.push(node)
      return node
    }
    const player = createPreviewPlayer()
    const tracks = ['a', 'b'].map((id) => ({ id, audioUrl: `/${id}.wav`, durationSeconds: 4 }))
    await player.play(tracks, 'Set', 0, 'set')
    // The master feeds the output; the track gains feed the master.
    const master = gains.find((node) => node.connect.mock.calls[0][0] === ctx.destination)
    const [gainA, gainB] = gains.filter((node) => node !== master)
    expect([gainA.gain.value, gainB.gain.value]).toEqual([1, 1])
    player.pressSolo('a', false, ['a', 'b'])
    expect(gainB.gain.setTargetAtTime).toHaveBeenLastCalledWith(0, 0, 0.01)
    expect(gainA.gain.setTargetAtTime).toHaveBeenLastCalledWith(1, 0, 0.01)
    player.volume.value = 0.5
    await Promise.resolve()
    expect(master.gain.setTargetAtTime).toHaveBeenLastCalledWith(0.5, 0, 0.01)
  })

  it('unloads a session whose item is gone', async () => {
    stubAudio({ '/a.wav': { seconds: 2 } })
    const player = createPreviewPlayer()
    await player.play([{ id: '1', audioUrl: '/a.wav', durationSeconds: 2 }], 'A', 0, 'clip-1')
    player.stopIfGone(['clip-2'], [])
    expect(player.sessionId.value).toBe('clip-1')
    player.stopIfGone(['clip-1', 'clip-2'], ['clip-2'])
    expect(player.sessionId.value).toBeNull()
    expect(player.label.value).toBeNull()
    expect(player.isPlaying.value).toBe(false)
  })
})

describe('mute and solo', () => {
  const ids = ['a', 'b', 'c']

  function audibleSet(player) {
    return ids.filter((id) => player.isAudible(id, ids))
  }

  it.each([
    ['nothing pressed', [], ['a', 'b', 'c']],
    ['a muted', [['mute', 'a']], ['b', 'c']],
    ['a soloed', [['solo', 'a']], ['a']],
    [
      'a and b soloed, b muted',
      [
        ['solo', 'a'],
        ['solo', 'b'],
        ['mute', 'b'],
      ],
      ['a'],
    ],
    [
      'b exclusive over a solo',
      [
        ['solo', 'a'],
        ['alt', 'b'],
      ],
      ['b'],
    ],
    [
      'exclusive moves from b to c',
      [
        ['alt', 'b'],
        ['alt', 'c'],
      ],
      ['c'],
    ],
    [
      'a plain solo press clears c exclusive',
      [
        ['alt', 'c'],
        ['solo', 'c'],
      ],
      ['a', 'b', 'c'],
    ],
    [
      'exclusive pressed twice',
      [
        ['alt', 'a'],
        ['alt', 'a'],
      ],
      ['a', 'b', 'c'],
    ],
  ])('%s', (_name, presses, sounding) => {
    const player = createPreviewPlayer()
    for (const [kind, id] of presses) {
      if (kind === 'mute') player.pressMute(id)
      else player.pressSolo(id, kind === 'alt', ids)
    }
    expect(audibleSet(player)).toEqual(sounding)
  })

  it('says what silences a track', () => {
    const player = createPreviewPlayer()
    player.pressSolo('a', false, ids)
    expect(player.silencedBy('b', ids)).toBe('solo')
    expect(player.silencedBy('a', ids)).toBeUndefined()
    player.pressSolo('c', true, ids)
    expect(player.silencedBy('a', ids)).toBe('exclusive')
    expect(player.silencedBy('c', ids)).toBeUndefined()
  })
})
