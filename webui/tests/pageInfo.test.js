import { describe, expect, it, vi } from 'vitest'
import { emit, initialisationValue, isAttached } from '../src/bridge/PageBridge.js'
import {
  clientVersion,
  clientVersionFrom,
  initialLayout,
  isWebMode,
  layoutFrom,
  platformFrom,
  pluginEnv,
  pluginVersion,
} from '../src/bridge/pageInfo.js'
import { installFakeBackend } from './fakeBackend.js'

describe('platform', () => {
  const windowsAgent = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36'
  const macAgent = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15'
  const linuxAgent = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15'
  const androidAgent = 'Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36'

  it.each([
    ['linux', macAgent, 'linux'],
    ['macos', windowsAgent, 'macos'],
    ['windows', linuxAgent, 'windows'],
    ['web', windowsAgent, 'windows'],
    ['web', macAgent, 'macos'],
    ['web', linuxAgent, 'linux'],
    [undefined, androidAgent, 'macos'],
    ['solaris', undefined, 'macos'],
  ])('of %s with the agent %s is %s', (value, agent, expected) => {
    expect(platformFrom(value, agent)).toBe(expected)
  })
})

describe('initialisation data', () => {
  it('is read from the first element of each value', () => {
    installFakeBackend({
      pluginVersion: '1.4.0+build.7',
      pluginEnv: 'staging',
      platform: 'linux',
      layout: 'sideBySide',
    })
    expect(pluginVersion()).toBe('1.4.0+build.7')
    expect(clientVersion()).toBe('1.4.0')
    expect(pluginEnv()).toBe('staging')
    expect(initialLayout()).toBe('sideBySide')
    expect(isWebMode()).toBe(false)
    expect(initialisationValue('missing')).toBeUndefined()
  })

  it('gives nothing and the stacked layout without a backend', () => {
    expect(isAttached()).toBe(false)
    expect(pluginVersion()).toBeUndefined()
    expect(clientVersion()).toBeUndefined()
    expect(pluginEnv()).toBeUndefined()
    expect(initialLayout()).toBe('stacked')
  })

  it('marks web mode by the platform value "web"', () => {
    installFakeBackend({ platform: 'web' })
    expect(isWebMode()).toBe(true)
  })

  it.each([
    ['sideBySide', 'sideBySide'],
    ['stacked', 'stacked'],
    ['SideBySide', 'stacked'],
    [undefined, 'stacked'],
    [3, 'stacked'],
  ])('reads the layout %s as %s', (value, expected) => {
    expect(layoutFrom(value)).toBe(expected)
  })

  it.each([
    ['1.4.0', '1.4.0'],
    ['1.4.0+abc+def', '1.4.0'],
    ['', undefined],
    [undefined, undefined],
  ])('takes the client version of %s as %s', (version, expected) => {
    expect(clientVersionFrom(version)).toBe(expected)
  })
})

describe('bridge helper', () => {
  it('hands events to the backend with an empty object as the default payload', () => {
    const fake = installFakeBackend({ platform: 'linux' })
    emit('requestState')
    emit('setLayout', { layout: 'stacked' })
    expect(fake.sent).toEqual([
      { name: 'requestState', payload: {} },
      { name: 'setLayout', payload: { layout: 'stacked' } },
    ])
  })

  it('writes the console line and nothing else without a backend', () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    expect(() => emit('signIn')).not.toThrow()
    expect(log).toHaveBeenCalledWith('[dev] would send to JUCE:', 'signIn', {})
    log.mockRestore()
  })
})
