import { describe, expect, it } from 'vitest'
import { visibleBox } from '../src/results/DragSurfaceReporter.js'

// A grip of 160 x 18 at (40, 100) and the clips a scrolling list and the
// viewport put around it.
const grip = { left: 40, top: 100, right: 200, bottom: 118 }
const viewport = { left: 0, top: 0, right: 760, bottom: 800, x: true, y: true }
const list = (top, bottom) => ({ left: 0, top, right: 760, bottom, x: false, y: true })

describe('the visible part of a drag surface', () => {
  it.each([
    [
      'inside every clip: its whole box',
      [list(76, 742), viewport],
      { x: 40, y: 100, width: 160, height: 18 },
    ],
    [
      'scrolled half under the top of its list',
      [list(109, 742), viewport],
      { x: 40, y: 109, width: 160, height: 9 },
    ],
    [
      'scrolled wholly above its list',
      [list(118, 742), viewport],
      { x: 40, y: 118, width: 0, height: 0 },
    ],
    ['scrolled below its list', [list(0, 90), viewport], { x: 40, y: 100, width: 0, height: 0 }],
    // A list that scrolls only up and down leaves what sticks out sideways.
    [
      'wider than a list that clips only y',
      [{ ...list(0, 742), right: 100 }, viewport],
      { x: 40, y: 100, width: 160, height: 18 },
    ],
    [
      'cut by the viewport on the right',
      [{ ...viewport, right: 120 }],
      { x: 40, y: 100, width: 80, height: 18 },
    ],
    ['no clip at all', [], { x: 40, y: 100, width: 160, height: 18 }],
  ])('%s', (_, clips, expected) => {
    expect(visibleBox(grip, clips)).toEqual(expected)
  })

  it('rounds as the page reports boxes', () => {
    expect(visibleBox({ left: 10.4, top: 20.6, right: 50.2, bottom: 38.1 }, [viewport])).toEqual({
      x: 10,
      y: 21,
      width: 40,
      height: 18,
    })
  })
})
