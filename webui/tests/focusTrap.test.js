import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { keepTabInside, tabStops } from '../src/app/focusTrap.js'

// A container with controls hidden by `visibility` (by a class, as the page's
// styles hide them, and by their own style) around its stops, parts that
// hold the focus without being stops before the first stop, between stops
// and after the last, and a control outside. happy-dom computes `visibility`
// (inherited, from style sheets too) but lays nothing out, so what hiding by
// `display` does is left to the browser tests.
const fixture = `
  <style>.gone { visibility: hidden }</style>
  <div id="box" tabindex="-1">
    <p id="before" tabindex="-1">status</p>
    <span class="gone"><button id="hiddenFirst">h</button></span>
    <button id="first">1</button>
    <span class="gone">
      <button id="hiddenInside">h</button>
      <button id="shownInside" style="visibility: visible">s</button>
    </span>
    <p id="between" tabindex="-1">note</p>
    <button id="disabled" tabindex="0" disabled>d</button>
    <button id="last">3</button>
    <div style="visibility: hidden"><input id="hiddenLast" /></div>
    <p id="after" tabindex="-1">status</p>
  </div>
  <button id="outside">out</button>
`

const byId = (id) => document.getElementById(id)

function pressTab(from, shiftKey) {
  byId(from).focus()
  const event = new KeyboardEvent('keydown', { key: 'Tab', shiftKey, cancelable: true })
  const handled = keepTabInside(event, byId('box'))
  return { handled, prevented: event.defaultPrevented, focused: document.activeElement.id }
}

beforeEach(() => {
  document.body.innerHTML = fixture
})

afterEach(() => {
  document.body.innerHTML = ''
})

describe('the focus trap', () => {
  it('stops on visible, enabled controls only, a visible one inside a hidden part included', () => {
    expect(tabStops(byId('box')).map((stop) => stop.id)).toEqual(['first', 'shownInside', 'last'])
  })

  it.each([
    ['the last stop, past a hidden control', false, 'last', 'first'],
    ['the first stop, past a hidden control', true, 'first', 'last'],
    ['a part after the last stop', false, 'after', 'first'],
    ['a part before the first stop', true, 'before', 'last'],
    ['the container itself', false, 'box', 'first'],
    ['the container itself', true, 'box', 'last'],
    ['outside the container', false, 'outside', 'first'],
  ])('goes round from %s (Shift %s)', (_, shiftKey, from, to) => {
    expect(pressTab(from, shiftKey)).toEqual({ handled: true, prevented: true, focused: to })
  })

  it.each([
    ['a stop with another after it', false, 'first'],
    ['a stop with another before it', true, 'last'],
    ['a part between stops', false, 'between'],
    ['a part between stops', true, 'between'],
    ['a part after the last stop', true, 'after'],
    ['a part before the first stop', false, 'before'],
  ])('leaves the key to the browser from %s (Shift %s)', (_, shiftKey, from) => {
    expect(pressTab(from, shiftKey)).toEqual({ handled: false, prevented: false, focused: from })
  })

  it('ignores other keys', () => {
    byId('last').focus()
    const event = new KeyboardEvent('keydown', { key: 'ArrowDown', cancelable: true })
    expect(keepTabInside(event, byId('box'))).toBe(false)
    expect(document.activeElement.id).toBe('last')
  })
})
