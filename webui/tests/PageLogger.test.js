import { describe, expect, it, vi } from 'vitest'
import { formatLogValue, formatLogValues } from '../src/log/formatLogValues.js'
import { logger } from '../src/log/PageLogger.js'
import { installFakeBackend } from './fakeBackend.js'

describe('log value formatting', () => {
  const circular = {}
  circular.self = circular
  const noPrototype = Object.create(null)
  noPrototype.toJSON = () => {
    throw new Error('no json')
  }

  it.each([
    ['a string unchanged', 'plain text', 'plain text'],
    ['a number as JSON', 42, '42'],
    ['an object as JSON', { a: 1, b: [true] }, '{"a":1,"b":[true]}'],
    ['null as JSON', null, 'null'],
    ['undefined by its string form', undefined, 'undefined'],
    ['a cycle by its string form', circular, '[object Object]'],
    ['an object that cannot even be turned into a string', noPrototype, '[object Object]'],
  ])('writes %s', (_, value, expected) => {
    expect(formatLogValue(value)).toBe(expected)
  })

  it('writes an error as its name and message, then its stack, trimmed', () => {
    const error = new TypeError('bad input')
    error.stack = '  at one\n  at two\n'
    expect(formatLogValue(error)).toBe('TypeError: bad input\n  at one\n  at two')
  })

  it('writes an error without a stack as its name and message alone', () => {
    const error = new Error('lost')
    error.stack = undefined
    expect(formatLogValue(error)).toBe('Error: lost')
  })

  it('joins several values with single spaces', () => {
    expect(formatLogValues(['count', 3, { ok: true }])).toBe('count 3 {"ok":true}')
  })
})

describe('page logger', () => {
  it('forwards every level to the native log when attached, and prints nothing', () => {
    const fake = installFakeBackend({ platform: 'linux' })
    const log = vi.spyOn(console, 'log')
    logger.trace('ui', 'deep', { x: 1 })
    logger.error('page', 'broken')
    expect(fake.sent).toEqual([
      { name: 'log', payload: { level: 'trace', category: 'ui', message: 'deep {"x":1}' } },
      { name: 'log', payload: { level: 'error', category: 'page', message: 'broken' } },
    ])
    expect(log).not.toHaveBeenCalled()
    log.mockRestore()
  })

  it('prints to the console by level when no backend exists', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    logger.error('gen', 'failed', 3)
    logger.warn('billing', 'odd')
    logger.debug('ui', 'detail')
    expect(error).toHaveBeenCalledWith('[gen]', 'failed 3')
    expect(warn).toHaveBeenCalledWith('[billing]', 'odd')
    expect(log).toHaveBeenCalledWith('[ui]', 'detail')
    vi.restoreAllMocks()
  })

  it('prints only errors and forwards nothing in web mode', () => {
    const fake = installFakeBackend({ platform: 'web' })
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    logger.info('ui', 'hello')
    logger.warn('ui', 'careful')
    logger.error('ui', 'broken')
    expect(fake.sent).toEqual([])
    expect(log).not.toHaveBeenCalled()
    expect(warn).not.toHaveBeenCalled()
    expect(error).toHaveBeenCalledWith('[ui]', 'broken')
    vi.restoreAllMocks()
  })

  it('never throws when the backend fails', () => {
    installFakeBackend({ platform: 'linux' })
    window.__JUCE__.backend.emitEvent = () => {
      throw new Error('bridge down')
    }
    expect(() => logger.error('page', 'x')).not.toThrow()
  })
})
