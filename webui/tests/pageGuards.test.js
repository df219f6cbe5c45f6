import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent } from 'vue'
import { mount } from '@vue/test-utils'
import { useRejectedDropNotice } from '../src/app/useRejectedDropNotice.js'
import { announcement } from '../src/app/liveAnnouncer.js'
import { setLanguage } from '../src/i18n/index.js'
import { refuseFileDrops, reportDragHover } from '../src/app/fileDragGuard.js'
import { installFakeBackend } from './fakeBackend.js'

afterEach(() => vi.useRealTimers())

function noticeHost() {
  let api
  const wrapper = mount(
    defineComponent({
      setup() {
        api = useRejectedDropNotice()
        return () => null
      },
    }),
  )
  return { api, wrapper }
}

describe('rejected-drop notice', () => {
  it('shows for 5 s; a second notice replaces the first and restarts the time', () => {
    vi.useFakeTimers()
    const { api } = noticeHost()
    api.show({ zone: 'context', reason: 'format' })
    vi.advanceTimersByTime(4000)
    api.show({ zone: 'context', reason: 'duplicate' })
    vi.advanceTimersByTime(4000)
    expect(api.notice.value.reason).toBe('duplicate')
    vi.advanceTimersByTime(1000)
    expect(api.notice.value).toBeNull()
  })

  it('keeps a melody refusal until a drag comes over the melody card', () => {
    vi.useFakeTimers()
    const { api } = noticeHost()
    api.show({ zone: 'melody', reason: 'tooManyNotes' })
    vi.advanceTimersByTime(60000)
    api.hover('context')
    expect(api.notice.value.reason).toBe('tooManyNotes')
    api.hover('melody')
    expect(api.notice.value).toBeNull()
  })

  it('lets a drag over any zone take a Context refusal away', () => {
    const { api } = noticeHost()
    api.show({ zone: 'context', reason: 'format' })
    api.hover('melody')
    expect(api.notice.value).toBeNull()
  })

  it.each([
    ['en', { zone: 'context', reason: 'tooManyPicks' }, /10,000/],
    ['kr', { zone: 'melody', reason: 'tooManyNotes', name: 'long.mid' }, /long\.mid/],
  ])(
    'says a refusal through the live region in the page language (%s)',
    (language, payload, word) => {
      setLanguage(language)
      try {
        const { api } = noticeHost()
        api.show(payload)
        expect(announcement.value).toMatch(word)
        if (language === 'kr') expect(announcement.value).toMatch(/[\uac00-\ud7a3]/)
      } finally {
        setLanguage('en')
      }
    },
  )

  it('is cleared by a refusal with an empty reason', () => {
    const { api } = noticeHost()
    api.show({ reason: 'format' })
    api.show({ reason: '' })
    expect(api.notice.value).toBeNull()
  })
})

function dragEvent(type, types) {
  const event = new window.Event(type, { cancelable: true })
  event.dataTransfer = { types, dropEffect: 'copy' }
  return event
}

describe('file drags over the page', () => {
  it('are refused, while other drags pass', () => {
    const target = new window.EventTarget()
    const stop = refuseFileDrops(target)
    const files = dragEvent('dragover', ['Files'])
    const text = dragEvent('dragover', ['text/plain'])
    target.dispatchEvent(files)
    target.dispatchEvent(text)
    expect(files.defaultPrevented).toBe(true)
    expect(files.dataTransfer.dropEffect).toBe('none')
    expect(text.defaultPrevented).toBe(false)
    stop()
  })

  it('are reported at most once every 250 ms where the native side needs it', () => {
    const fake = installFakeBackend({ platform: 'windows' })
    let now = 1000
    const target = new window.EventTarget()
    const stop = reportDragHover(target, 250, () => now)
    target.dispatchEvent(new window.Event('dragenter'))
    now += 100
    target.dispatchEvent(new window.Event('dragenter'))
    now += 200
    target.dispatchEvent(new window.Event('dragenter'))
    expect(fake.names()).toEqual(['externalDragHover', 'externalDragHover'])
    stop()
  })
})
