import { describe, expect, it } from 'vitest'
import { reportFirstPaint } from '../src/app/firstPaint.js'
import { installFakeBackend } from './fakeBackend.js'

// A clock whose frames and tasks run only when the test says.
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
  it('is sent once, after the frame that follows the mount has been drawn', () => {
    const backend = installFakeBackend()
    const clock = steppedClock()

    reportFirstPaint(120, clock)
    expect(backend.names()).toEqual([])

    clock.drawFrame(130)
    expect(backend.names()).toEqual([])

    clock.runTasks(135)
    clock.drawFrame(150)
    clock.runTasks(155)
    expect(backend.sent).toEqual([
      { name: 'firstPaint', payload: { mountedAt: 120, paintedAt: 135 } },
    ])
  })
})
