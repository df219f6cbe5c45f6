import { emit } from '../bridge/PageBridge.js'

/**
 * Tells the native side that the mounted page is on screen, so the editor's
 * opening can be timed to it: an animation frame's callback runs before that
 * frame is drawn, so the report waits for the task after it. Both times are
 * milliseconds of the page's life: the mount and the drawn frame.
 */
export function reportFirstPaint(mountedAt, clock = window) {
  clock.requestAnimationFrame(() => {
    clock.setTimeout(() => emit('firstPaint', { mountedAt, paintedAt: clock.performance.now() }), 0)
  })
}
