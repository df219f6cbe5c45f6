import { emit } from '../bridge/PageBridge.js'

/**
 * Tells the native side that the mounted page is on screen, so the editor's
 * opening can be timed to it. An animation frame's callback runs before its
 * frame is drawn, and a task queued from it may still run before that frame
 * reaches the screen: the report waits for the callback of the frame after,
 * which runs only once the frame holding the mounted page has been drawn.
 * Both times are milliseconds of the page's life: the mount and that moment.
 */
export function reportFirstPaint(mountedAt, clock = window) {
  clock.requestAnimationFrame(() => {
    clock.requestAnimationFrame(() => emit('firstPaint', { mountedAt, paintedAt: clock.performance.now() }))
  })
}
