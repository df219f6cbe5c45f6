import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, h } from 'vue'
import { describeWhere, installErrorHooks, installRenderErrorHook } from '../src/log/errorHooks.js'
import { subscribe } from '../src/bridge/PageBridge.js'
import { installFakeBackend } from './fakeBackend.js'

let uninstall = () => {}

afterEach(() => {
  uninstall()
  vi.restoreAllMocks()
})

function logLines(fake) {
  return fake.sent.filter((event) => event.name === 'log').map((event) => event.payload)
}

describe('error hooks', () => {
  it('log an uncaught error with its location when there is no error object', () => {
    const fake = installFakeBackend({ platform: 'linux' })
    uninstall = installErrorHooks(window)
    const event = new window.Event('error')
    Object.assign(event, { message: 'boom', filename: 'app.js', lineno: 3, colno: 9, error: null })
    window.dispatchEvent(event)
    expect(logLines(fake)).toEqual([
      { level: 'error', category: 'page', message: 'boom (app.js:3:9)' },
    ])
  })

  it('log an unhandled rejection with its reason', () => {
    const fake = installFakeBackend({ platform: 'linux' })
    uninstall = installErrorHooks(window)
    const event = new window.Event('unhandledrejection')
    event.reason = 'no answer'
    window.dispatchEvent(event)
    expect(logLines(fake)).toEqual([
      { level: 'error', category: 'page', message: 'unhandled rejection: no answer' },
    ])
  })

  it('still print console errors and warnings when attached, and log them as "console"', () => {
    const printedError = vi.spyOn(console, 'error').mockImplementation(() => {})
    const printedWarn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const fake = installFakeBackend({ platform: 'linux' })
    uninstall = installErrorHooks(window)
    console.error('disk', 'full')
    console.warn('slow')
    expect(printedError).toHaveBeenCalledWith('disk', 'full')
    expect(printedWarn).toHaveBeenCalledWith('slow')
    expect(logLines(fake)).toEqual([
      { level: 'error', category: 'console', message: 'disk full' },
      { level: 'warn', category: 'console', message: 'slow' },
    ])
  })

  it('do not loop when sending a log line itself writes to the console', () => {
    const printedError = vi.spyOn(console, 'error').mockImplementation(() => {})
    const fake = installFakeBackend({ platform: 'linux' })
    const send = window.__JUCE__.backend.emitEvent
    window.__JUCE__.backend.emitEvent = (name, payload) => {
      console.error('bridge complains')
      send(name, payload)
    }
    uninstall = installErrorHooks(window)
    console.error('first')
    expect(printedError).toHaveBeenCalledTimes(2)
    expect(logLines(fake)).toEqual([{ level: 'error', category: 'console', message: 'first' }])
  })

  it('leave the console alone when not attached', () => {
    const before = console.error
    uninstall = installErrorHooks(window)
    expect(console.error).toBe(before)
  })

  it('keep the other handlers of an event running when one throws, and log the failure', () => {
    const fake = installFakeBackend({ platform: 'linux' })
    uninstall = installErrorHooks(window)
    const heard = []
    subscribe('auth', () => {
      throw new Error('handler broke')
    })
    subscribe('auth', (payload) => heard.push(payload))
    fake.deliver('auth', { status: 'signedIn' })
    expect(heard).toEqual([{ status: 'signedIn' }])
    const [line] = logLines(fake)
    expect(line.category).toBe('page')
    expect(line.message).toMatch(/^handler for "auth" failed: Error: handler broke/)
  })

  it('log a rendering error under "vue" with where it happened', () => {
    const fake = installFakeBackend({ platform: 'linux' })
    const app = createApp({
      render() {
        throw new Error('render broke')
      },
    })
    installRenderErrorHook(app)
    app.mount(document.createElement('div'))
    const [line] = logLines(fake)
    expect(line.category).toBe('vue')
    expect(line.message).toMatch(/^error during render function: Error: render broke/)
    app.unmount()
  })

  it.each([
    ['https://vuejs.org/error-reference/#runtime-1', 'render function'],
    ['https://vuejs.org/error-reference/#runtime-m', 'mounted hook'],
    ['https://vuejs.org/error-reference/#runtime-99', 'hook 99'],
    ['setup function', 'setup function'],
  ])('name the hook of a production error reference %s', (where, words) => {
    expect(describeWhere(where)).toBe(words)
  })

  it('name the component the error happened in', () => {
    const fake = installFakeBackend({ platform: 'linux' })
    const Broken = {
      name: 'BrokenCard',
      mounted() {
        throw new Error('mount broke')
      },
      render: () => h('div'),
    }
    const app = createApp({ render: () => h(Broken) })
    installRenderErrorHook(app)
    app.mount(document.createElement('div'))
    const [line] = logLines(fake)
    expect(line.message).toMatch(/^error during mounted hook of BrokenCard: Error: mount broke/)
    app.unmount()
  })
})
