import { afterEach, describe, expect, it } from 'vitest'
import { clipBoxes, showsThrough } from '../src/app/inView.js'

const box = (left, top, right, bottom) => ({ left, top, right, bottom })
// A scrolling area from y = 100 to 400 inside an 800 × 600 window.
const area = [box(0, 100, 800, 400), box(0, 0, 800, 600)]

afterEach(() => {
  document.body.innerHTML = ''
})

describe('an element in view', () => {
  it.each([
    ['inside its area', true, box(10, 200, 110, 230)],
    ['half above its area', true, box(10, 85, 110, 115)],
    ['just above its area', false, box(10, 70, 110, 100)],
    ['below its area, still in the window', false, box(10, 420, 110, 450)],
    ['beside the window', false, box(-120, 200, -10, 230)],
    ['empty', false, box(10, 200, 10, 230)],
  ])('is seen when %s: %s', (_, shown, element) => {
    expect(showsThrough(element, area)).toBe(shown)
  })

  it('is clipped by each scrolling or clipping ancestor along the axes it clips, then by the window', () => {
    // Longhands, as happy-dom does not expand the `overflow` shorthand.
    document.body.innerHTML = `
      <div id="down" style="overflow-x: auto; overflow-y: auto">
        <div id="plain"><div id="across" style="overflow-x: clip"><button id="it">x</button></div></div>
      </div>`
    const rects = {
      down: box(0, 100, 500, 400),
      across: box(50, 0, 300, 900),
      plain: box(0, 0, 1, 1),
    }
    for (const [id, rect] of Object.entries(rects)) {
      document.getElementById(id).getBoundingClientRect = () => rect
    }
    expect(clipBoxes(document.getElementById('it'))).toEqual([
      box(50, -Infinity, 300, Infinity),
      box(0, 100, 500, 400),
      box(0, 0, window.innerWidth, window.innerHeight),
    ])
  })
})
