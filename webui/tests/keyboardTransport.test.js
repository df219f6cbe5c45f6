import { afterEach, describe, expect, it, vi } from 'vitest'
import { handleTransportKey } from '../src/audio/keyboardTransport.js'
import { barLayout } from '../src/components/audio/waveformDrawing.js'

function fakePlayer({ session = false, playing = false } = {}) {
  return {
    hasSession: () => session,
    isPlaying: { value: playing },
    volume: { value: 0.72 },
    play: vi.fn(),
    pause: vi.fn(),
    resume: vi.fn(),
    seekBy: vi.fn(),
  }
}

function key(code, extra = {}) {
  const init = { code, key: code === 'Space' ? ' ' : code, cancelable: true, ...extra }
  return new KeyboardEvent('keydown', init)
}

const clips = [
  { id: 1, ready: true, audioUrl: '/clip-audio/1.wav', startSeconds: 0, durationSeconds: 4 },
  { id: 2, ready: false, audioUrl: '/clip-audio/2.wav', startSeconds: 0, durationSeconds: 4 },
]

afterEach(() => {
  document.body.innerHTML = ''
})

describe('keyboard transport', () => {
  it('plays the Context mix from the start on Space with the focus on the page body', () => {
    const player = fakePlayer()
    const event = key('Space')
    expect(handleTransportKey(event, player, clips, null)).toBe(true)
    expect(event.defaultPrevented).toBe(true)
    const [tracks, label, fraction, session] = player.play.mock.calls[0]
    expect(tracks.map((t) => t.id)).toEqual(['1'])
    expect([label(), fraction, session]).toEqual(['Context Mix', 0, 'context-mix'])
  })

  it.each([
    ['a button', '<button>x</button>', 'button'],
    ['a link', '<a href="#">x</a>', 'a'],
    ['a text field', '<input>', 'input'],
    ['an element with the button role', '<div role="button" tabindex="0">x</div>', 'div'],
    ['a row chosen as a checkbox', '<div role="checkbox" tabindex="0">x</div>', 'div'],
  ])('leaves Space alone with the focus on %s', (_name, html, selector) => {
    document.body.innerHTML = html
    document.querySelector(selector).focus()
    const player = fakePlayer({ session: true, playing: true })
    const event = key('Space')
    expect(handleTransportKey(event, player, clips, null)).toBe(false)
    expect(event.defaultPrevented).toBe(false)
    expect(player.pause).not.toHaveBeenCalled()
  })

  it.each([
    ['a repeat', key('Space', { repeat: true })],
    ['Shift', key('Space', { shiftKey: true })],
    ['Control', key('Space', { ctrlKey: true })],
  ])('ignores Space with %s', (_name, event) => {
    const player = fakePlayer({ session: true, playing: true })
    expect(handleTransportKey(event, player, clips, null)).toBe(false)
  })

  it('pauses and resumes a loaded session, does nothing without anything to play', () => {
    const playing = fakePlayer({ session: true, playing: true })
    handleTransportKey(key('Space'), playing, clips, null)
    expect(playing.pause).toHaveBeenCalled()
    const paused = fakePlayer({ session: true })
    handleTransportKey(key('Space'), paused, clips, null)
    expect(paused.resume).toHaveBeenCalled()
    const idle = fakePlayer()
    const event = key('Space')
    expect(handleTransportKey(event, idle, [clips[1]], null)).toBe(false)
    expect(event.defaultPrevented).toBe(false)
  })

  it('leaves every key alone while a dialog is open', () => {
    document.body.innerHTML = '<dialog open></dialog>'
    const player = fakePlayer({ session: true, playing: true })
    expect(handleTransportKey(key('Space'), player, clips, null)).toBe(false)
    expect(handleTransportKey(key('ArrowLeft'), player, clips, null)).toBe(false)
  })

  it('seeks 5 s with Left and Right and steps the volume with Up and Down', () => {
    const player = fakePlayer({ session: true, playing: true })
    handleTransportKey(key('ArrowLeft'), player, clips, null)
    handleTransportKey(key('ArrowRight'), player, clips, null)
    handleTransportKey(key('ArrowRight', { repeat: true }), player, clips, null)
    expect(player.seekBy.mock.calls).toEqual([[-5], [5]])
    handleTransportKey(key('ArrowUp'), player, clips, null)
    expect(player.volume.value).toBe(0.77)
    player.volume.value = 0.02
    handleTransportKey(key('ArrowDown'), player, clips, null)
    expect(player.volume.value).toBe(0)
  })

  it('leaves a key that a focused control has taken', () => {
    const player = fakePlayer({ session: true, playing: true })
    for (const code of ['Space', 'ArrowDown']) {
      const event = key(code)
      event.preventDefault()
      expect(handleTransportKey(event, player, clips, null)).toBe(false)
    }
    expect(player.pause).not.toHaveBeenCalled()
    expect(player.volume.value).toBe(0.72)
  })

  it('leaves arrows to a focused text field and to pages with nothing loaded', () => {
    expect(handleTransportKey(key('ArrowLeft'), fakePlayer(), clips, null)).toBe(false)
    document.body.innerHTML = '<input>'
    document.querySelector('input').focus()
    const player = fakePlayer({ session: true })
    expect(handleTransportKey(key('ArrowRight'), player, clips, null)).toBe(false)
  })
})

describe('waveform bars', () => {
  it('lays one bar every 2 px along the span, at least 2 % high', () => {
    const peaks = [
      { min: 0, max: 0 },
      { min: -1, max: 1 },
      { min: -0.5, max: 0 },
      { min: 0, max: 0 },
    ]
    const bars = barLayout(peaks, 100, 40, 0.5, 0.08)
    expect(bars.map((b) => b.x)).toEqual([50, 52, 54, 56])
    expect(bars.map((b) => b.height)).toEqual([1, 40, expect.closeTo(40 * (1 - 6.0206 / 48), 2), 1])
    expect(barLayout(peaks, 100, 40, 0, 0)).toEqual([])
  })
})
