import { nextTick, onMounted, onUnmounted, watch } from 'vue'
import { emit, listen } from '../bridge/PageBridge.js'
import { logger } from '../log/PageLogger.js'
import { useTrackSelection } from '../create/TrackSelection.js'

// The page cannot start a native drag itself. It tells the native side where
// its drag grips and drop areas are, and the native side lays invisible
// views over them. A grip is an element with "data-drag-key" and a JSON list
// of drag items in "data-drag-items"; a drop area is an element with
// "data-drop-zone" (its kind; empty means "context"). Rectangles are the
// elements' boxes in the viewport, in CSS pixels, rounded.

function box(element) {
  const rect = element.getBoundingClientRect()
  return {
    x: Math.round(rect.left),
    y: Math.round(rect.top),
    width: Math.round(rect.width),
    height: Math.round(rect.height),
  }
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
    selection.setDraggingKey(payload?.active === true ? payload.key : '')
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
