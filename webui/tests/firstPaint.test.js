import { describe, expect, it } from 'vitest'
import { reportFirstPaint } from '../src/app/firstPaint.js'
import { installFakeBackend } from './fakeBackend.js'

// A clock whose frames and tasks run only when the test says. A frame's
// callbacks run as it begins; one asked for during a frame waits for the next.
function steppedClock() {
  const frames = []
  const tasks = []
  let now = 100
  return {
    requestAnimationFrame: (callback) => frames.push(callback),
    setTimeout: (callback) => tasks.push(callback),
    performance: { now: () => now },
    drawFrame: (at) => {
      now = at
      frames.splice(0).forEach((callback) => callback())
    },
    runTasks: (at) => {
      now = at
      tasks.splice(0).forEach((callback) => callback())
    },
  }
}

describe('first paint report', () => {
  it('is sent once, when the frame after the one holding the mounted page begins', () => {
    const backend = installFakeBackend()
    const clock = steppedClock()

    reportFirstPaint(120, clock)
    expect(backend.names()).toEqual([])

    // The frame that holds the page, and the tasks run before it is on screen.
    clock.drawFrame(130)
    clock.runTasks(135)
    expect(backend.names()).toEqual([])

    clock.drawFrame(150)
    clock.runTasks(155)
    clock.drawFrame(170)
    clock.runTasks(175)
    expect(backend.sent).toEqual([
      { name: 'firstPaint', payload: { mountedAt: 120, paintedAt: 150 } },
    ])
  })
})
