import { nextTick, onMounted, onUnmounted, watch } from 'vue'
import { emit, listen } from '../bridge/PageBridge.js'
import { logger } from '../log/PageLogger.js'
import { useTrackSelection } from '../create/TrackSelection.js'

// The page cannot start a native drag itself. It tells the native side where
// its drag grips and drop areas are, and the native side lays invisible
// views over them. A grip is an element with "data-drag-key" and a JSON list
// of drag items in "data-drag-items"; a drop area is an element with
// "data-drop-zone" (its kind; empty means "context"). Rectangles are the
// visible parts of the elements' boxes in the viewport, in CSS pixels,
// rounded: a native view lies above the whole page, so one over a part that
// a scrolling list has hidden would take the clicks meant for whatever the
// page shows there (a header, the Generate bar). A wholly hidden element
// has no width, and the native side makes no view for it.

/** Whether `element` clips its content along x and along y. */
function clipsOf(element) {
  const style = getComputedStyle(element)
  return { x: style.overflowX !== 'visible', y: style.overflowY !== 'visible' }
}

/**
 * The part of `rect` (left, top, right, bottom) inside every clip, each
 * {left, top, right, bottom, x, y} with x and y saying which axes it clips,
 * rounded to {x, y, width, height}; width and height are 0 when nothing of
 * it is left.
 */
export function visibleBox(rect, clips) {
  let { left, top, right, bottom } = rect
  for (const clip of clips) {
    if (clip.x) {
      left = Math.max(left, clip.left)
      right = Math.min(right, clip.right)
    }
    if (clip.y) {
      top = Math.max(top, clip.top)
      bottom = Math.min(bottom, clip.bottom)
    }
  }
  if (right <= left || bottom <= top)
    return { x: Math.round(left), y: Math.round(top), width: 0, height: 0 }
  return {
    x: Math.round(left),
    y: Math.round(top),
    width: Math.round(right - left),
    height: Math.round(bottom - top),
  }
}

function box(element) {
  const clips = []
  // The document's own scrolling is the viewport's, taken last.
  for (
    let outer = element.parentElement;
    outer != null && outer !== document.body && outer !== document.documentElement;
    outer = outer.parentElement
  ) {
    const { x, y } = clipsOf(outer)
    if (!x && !y) continue
    // Inside the borders and the scroll bars.
    const rect = outer.getBoundingClientRect()
    const left = rect.left + outer.clientLeft
    const top = rect.top + outer.clientTop
    clips.push({
      left,
      top,
      right: left + outer.clientWidth,
      bottom: top + outer.clientHeight,
      x,
      y,
    })
  }
  clips.push({
    left: 0,
    top: 0,
    right: window.innerWidth,
    bottom: window.innerHeight,
    x: true,
    y: true,
  })
  return visibleBox(element.getBoundingClientRect(), clips)
}

/** The item list an element carries; a list that does not parse counts as none. */
export function dragItemsOf(element) {
  const raw = element.getAttribute('data-drag-items')
  if (raw == null || raw === '') return []
  try {
    const items = JSON.parse(raw)
    return Array.isArray(items) ? items : []
  } catch {
    logger.warn(
      'drag',
      `a grip's item list could not be read: ${element.getAttribute('data-drag-key')}`,
    )
    return []
  }
}

/** The grips inside `root`, as the native side takes them. */
export function dragHandlesIn(root) {
  if (root == null) return []
  return [...root.querySelectorAll('[data-drag-key]')].map((element) => ({
    items: dragItemsOf(element),
    key: element.getAttribute('data-drag-key'),
    ...box(element),
  }))
}

/** Every drop area of the document. */
export function dropZonesIn(document) {
  return [...document.querySelectorAll('[data-drop-zone]')].map((element) => ({
    kind: element.getAttribute('data-drop-zone') || 'context',
    ...box(element),
  }))
}

/**
 * Reports the drag surfaces of a view for as long as it is mounted. `root`
 * is a ref of the view's element, `watched` a getter of the values whose
 * change may move a surface, `toggle` whether a plain click on a grip
 * toggles its row (as in the create view) or selects it alone.
 */
export function useDragSurfaceReporter(root, watched, { toggle = false } = {}) {
  const selection = useTrackSelection()
  let observer = null
  let mounted = false

  function report() {
    if (!mounted) return
    emit('dragHandles', { handles: dragHandlesIn(root.value) })
    emit('dropZones', { zones: dropZonesIn(document) })
  }

  function observe() {
    observer?.disconnect()
    if (typeof ResizeObserver === 'undefined' || root.value == null) return
    if (observer == null) observer = new ResizeObserver(() => report())
    for (const section of root.value.querySelectorAll('section')) observer.observe(section)
  }

  async function reportAfterRender() {
    await nextTick()
    report()
    observe()
  }

  const onWindowChange = () => report()

  listen('dragHandleClick', (payload) => {
    if (typeof payload?.key !== 'string') return
    selection.handleClick(payload.key, toggle || payload.additive === true)
  })
  listen('externalDrag', (payload) => {
    selection.setDraggingKey(
      payload?.active === true ? payload.key : '',
      payload?.reason === 'awaitingDropAnswer',
    )
  })

  watch(watched, reportAfterRender, { deep: true })

  onMounted(() => {
    mounted = true
    window.addEventListener('resize', onWindowChange)
    window.addEventListener('scroll', onWindowChange, true)
    reportAfterRender()
  })

  onUnmounted(() => {
    mounted = false
    observer?.disconnect()
    observer = null
    window.removeEventListener('resize', onWindowChange)
    window.removeEventListener('scroll', onWindowChange, true)
    emit('dragHandles', { handles: [] })
    emit('dropZones', { zones: [] })
    selection.setDraggingKey('')
  })

  return { report }
}
