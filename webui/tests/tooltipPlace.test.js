import { describe, expect, it } from 'vitest'
import { tooltipPlace } from '../src/app/tooltipPlace.js'

const view = { width: 760, height: 800 }
const rect = (left, top, width, height) => ({
  left,
  top,
  width,
  height,
  right: left + width,
  bottom: top + height,
})

describe('tooltip placement', () => {
  it.each([
    [
      'centred above',
      rect(300, 200, 100, 20),
      { width: 60, height: 24 },
      'center',
      { left: 320, top: 171 },
    ],
    [
      'kept off the left edge',
      rect(30, 200, 160, 20),
      { width: 320, height: 24 },
      'center',
      { left: 4, top: 171 },
    ],
    [
      'kept off the right edge',
      rect(700, 200, 50, 20),
      { width: 200, height: 24 },
      'center',
      { left: 556, top: 171 },
    ],
    [
      'ending at the element',
      rect(300, 200, 100, 20),
      { width: 60, height: 24 },
      'end',
      { left: 340, top: 171 },
    ],
    [
      'below without room above',
      rect(300, 10, 100, 20),
      { width: 60, height: 24 },
      'center',
      { left: 320, top: 35 },
    ],
    [
      'wider than the window',
      rect(300, 200, 100, 20),
      { width: 900, height: 24 },
      'center',
      { left: 4, top: 171 },
    ],
  ])('%s', (_, anchor, bubble, align, expected) => {
    expect(tooltipPlace(anchor, bubble, view, align)).toEqual(expected)
  })
})
