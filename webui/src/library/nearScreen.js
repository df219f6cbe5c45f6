import { nextTick, onBeforeUnmount, onMounted, shallowRef, watch } from 'vue'
import { linesBetween } from './listLayout.js'
import { assignSlots, noSlots } from './lineSlots.js'

// Which lines of a list are near the screen. Only those are drawn and have
// their waveforms fetched, so a list of thousands holds no more in the page
// than can be seen, and scrolling it changes only the lines that come near
// or go far. Nearness is measured in the area the list scrolls in: the
// page's main area scrolls, not the window.

export const nearMarginPx = 800

/** The nearest ancestor of `element` that scrolls vertically; null for the window. */
export function scrollingAncestor(element) {
  for (let node = element?.parentElement; node != null; node = node.parentElement) {
    if (/auto|scroll/.test(getComputedStyle(node).overflowY)) return node
  }
  return null
}

/**
 * The lines to draw of the list in `container` (a ref): those of `layout()`
 * ({lines, height}, as listLayout.layOut gives them) within nearMarginPx of
 * the visible part of the area it scrolls in, each with the slot that draws
 * it (lineSlots.js), then the spare slots, each with the line it drew last
 * and `spare` set (kept out of the page). `onNear` and `onFar` hear the rows
 * that came near or went far. Returns a ref of [{line, slot, spare}].
 */
export function useNearScreen(container, layout, { onNear = () => {}, onFar = () => {} } = {}) {
  const shown = shallowRef([])
  let slots = noSlots
  // The lines near the screen when the slots were last given out.
  let [drawnFirst, drawnLast, drawnCount] = [undefined, undefined, 0]
  // Until measured, the list is taken to start at the top of the window.
  let span = { from: -nearMarginPx, to: window.innerHeight + nearMarginPx }
  let nearRows = new Map()
  let pane = null
  let resizes = null

  function update() {
    const { lines } = layout()
    const [first, end] = linesBetween(lines, span.from, span.to)
    if (lines[first] === drawnFirst && lines[end - 1] === drawnLast && end - first === drawnCount)
      return
    ;[drawnFirst, drawnLast, drawnCount] = [lines[first], lines[end - 1], end - first]
    const near = lines.slice(first, end)
    slots = assignSlots(near, slots)
    shown.value = [
      ...near.map((line) => ({ line, slot: slots.slots.get(line.key), spare: false })),
      ...slots.spares.map((slot) => ({ line: slots.drawn.get(slot), slot, spare: true })),
    ]
    const now = new Map()
    for (const line of near) if (line.row) now.set(line.row.key, line.row)
    const cameNear = [...now]
      .filter(([key, row]) => nearRows.get(key) !== row)
      .map(([, row]) => row)
    const wentFar = [...nearRows].filter(([key]) => !now.has(key)).map(([, row]) => row)
    nearRows = now
    if (cameNear.length > 0) onNear(cameNear)
    if (wentFar.length > 0) onFar(wentFar)
  }

  function measure() {
    if (container.value == null) return
    const viewTop = pane == null ? 0 : pane.getBoundingClientRect().top + pane.clientTop
    const viewHeight = pane == null ? window.innerHeight : pane.clientHeight
    const from = viewTop - container.value.getBoundingClientRect().top - nearMarginPx
    span = { from, to: from + viewHeight + 2 * nearMarginPx }
    update()
  }

  watch(
    layout,
    async () => {
      update()
      await nextTick()
      measure()
    },
    { immediate: true },
  )

  onMounted(() => {
    pane = scrollingAncestor(container.value)
    ;(pane ?? window).addEventListener('scroll', measure, { passive: true })
    // The area's size, or what stands above the list, may change.
    if (typeof ResizeObserver === 'function') {
      resizes = new ResizeObserver(measure)
      for (const element of [pane, container.value.parentElement]) {
        if (element != null) resizes.observe(element)
      }
    }
    measure()
  })

  onBeforeUnmount(() => {
    ;(pane ?? window).removeEventListener('scroll', measure)
    resizes?.disconnect()
    if (nearRows.size > 0) onFar([...nearRows.values()])
    nearRows = new Map()
  })

  return shown
}
