import { afterEach, describe, expect, it, vi } from 'vitest'
import { mountWithPage } from './mountWithPage.js'
import RangeSelector from '../src/components/create/RangeSelector.vue'

afterEach(() => vi.unstubAllGlobals())

const labels = { label: 'Context range', reset: 'Reset', inside: 'In', outside: 'Out' }

// A 100 s timeline drawn 200 px wide from x = 50: 2 px a second.
function mountSelector(props = {}, options = {}) {
  const selector = mountWithPage(RangeSelector, {
    props: { total: 100, start: 20, end: 60, maximum: 60, minimum: 4, labels, ...props },
    ...options,
  })
  const track = selector.get('[role="group"]').element
  track.getBoundingClientRect = () => ({ left: 50, width: 200, top: 0, height: 64, right: 250 })
  return selector
}

function pointer(target, type, clientX) {
  const event = new Event(type, { bubbles: true })
  Object.assign(event, { button: 0, pointerId: 7, clientX })
  target.element.dispatchEvent(event)
}

// Presses at x = `from`, moves to `to` and ends there with `end`.
function drag(target, from, to, end = 'pointerup') {
  pointer(target, 'pointerdown', from)
  pointer(target, 'pointermove', to)
  pointer(target, end, to)
}

describe('range selector pointer work', () => {
  it('captures the pointer, and sends a dragged handle once, on release', () => {
    const selector = mountSelector()
    const handle = selector.get('[data-test="range-handle-start"]')
    const capture = vi.fn()
    handle.element.setPointerCapture = capture
    pointer(handle, 'pointerdown', 90)
    expect(capture).toHaveBeenCalledWith(7)
    pointer(handle, 'pointermove', 100)
    pointer(handle, 'pointermove', 111)
    expect(selector.emitted('change')).toBeUndefined()
    pointer(handle, 'pointerup', 111)
    expect(selector.emitted('change')).toEqual([[{ startSeconds: 30.5, endSeconds: 60 }]])
  })

  it('moves nothing for 2 px, and a click on the window scrubs where it was pressed', () => {
    const selector = mountSelector()
    const win = selector.get('[data-test="range-window"]')
    drag(win, 150, 152)
    expect(selector.emitted('change')).toBeUndefined()
    expect(selector.emitted('scrub')).toEqual([[50]])
  })

  it('keeps a moved window’s length, inside the timeline', () => {
    const selector = mountSelector()
    const win = selector.get('[data-test="range-window"]')
    drag(win, 150, 250)
    expect(selector.emitted('change')).toEqual([[{ startSeconds: 60, endSeconds: 100 }]])
  })

  it('ends a drag when the pointer capture is lost', () => {
    const selector = mountSelector()
    const win = selector.get('[data-test="range-window"]')
    drag(win, 150, 190, 'lostpointercapture')
    expect(selector.emitted('change')).toEqual([[{ startSeconds: 40, endSeconds: 80 }]])
    expect(selector.emitted('scrub')).toBeUndefined()
  })

  it('ignores a press while the timeline has no length', () => {
    const selector = mountSelector({ total: 0, start: 0, end: 0 })
    const handle = selector.get('[data-test="range-handle-end"]')
    const capture = vi.fn()
    handle.element.setPointerCapture = capture
    drag(handle, 100, 150)
    expect(capture).not.toHaveBeenCalled()
    expect(selector.emitted('change')).toBeUndefined()
  })

  it('resets to the middle minute and types a start within the limits', async () => {
    const selector = mountSelector()
    await selector.get('[data-test="range-reset"]').trigger('click')
    expect(selector.emitted('change')[0]).toEqual([{ startSeconds: 20, endSeconds: 80 }])
    const field = selector.get('[data-test="range-start-field"]')
    await field.setValue('1:05.5')
    await field.trigger('keydown', { key: 'Enter' })
    expect(selector.emitted('change')[1]).toEqual([{ startSeconds: 65.5, endSeconds: 80 }])
    expect(field.element.value).toBe('01:05.5')
  })

  it('shows the range it is answered with, even the one it had before', async () => {
    const selector = mountSelector({ answer: 1 })
    const field = selector.get('[data-test="range-start-field"]')
    await field.setValue('0:30')
    await field.trigger('keydown', { key: 'Enter' })
    expect(selector.emitted('change')).toEqual([[{ startSeconds: 30, endSeconds: 60 }]])
    await selector.setProps({ answer: 2 })
    expect(field.element.value).toBe('00:20.0')
  })

  // Each row: the field the user is in and what they typed there (nothing
  // when they only moved into it), the range the plug-in answers with
  // meanwhile, both fields after the answer, and the range the typed text
  // asks for once committed, from the range as answered.
  it.each([
    ['typing an end', 'end', '0:50', [5, 60], ['00:05.0', '0:50'], [5, 50]],
    ['typing a start', 'start', '0:40', [30, 70], ['0:40', '01:10.0'], [40, 70]],
    ['in the end field, typing nothing', 'end', null, [5, 45], ['00:05.0', '00:45.0'], null],
  ])(
    'keeps what the user is %s when a range answer arrives',
    async (_, which, text, answer, shown, asked) => {
      const selector = mountSelector({ answer: 1 }, { attachTo: document.body })
      const field = (name) => selector.get(`[data-test="range-${name}-field"]`)
      field(which).element.focus()
      if (text != null) await field(which).setValue(text)
      await selector.setProps({ start: answer[0], end: answer[1], answer: 2 })
      expect([field('start').element.value, field('end').element.value]).toEqual(shown)

      await field(which).trigger('keydown', { key: 'Enter' })
      const sent = selector
        .emitted('change')
        ?.map(([range]) => [range.startSeconds, range.endSeconds])
      expect(sent).toEqual(asked == null ? undefined : [asked])
      selector.unmount()
    },
  )

  it('keeps a typed crop start and moves the end to stay within the longest crop', async () => {
    // A ten-minute file cropped to its last minute.
    const selector = mountSelector({ total: 600, start: 540, end: 600, minimum: 0.1 })
    const field = selector.get('[data-test="range-start-field"]')
    await field.setValue('04:37.3')
    await field.trigger('blur')
    expect(selector.emitted('change')).toEqual([[{ startSeconds: 277.3, endSeconds: 337.3 }]])
    expect(field.element.value).toBe('04:37.3')
    expect(selector.get('[data-test="range-end-field"]').element.value).toBe('05:37.3')
  })
})
