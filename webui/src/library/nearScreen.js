import { nextTick, onBeforeUnmount, onMounted, reactive, watch } from 'vue'

// Which rows of a list are near the screen. Only those are drawn and have
// their waveforms fetched, so a list of thousands holds no more in the page
// than can be seen. The first rows count as near until the browser reports,
// so a list draws at once; without IntersectionObserver every row is near.
// Nearness is measured in the area the list scrolls in: the page's main area
// scrolls, not the window, and a margin around the window would lie outside
// that area's clip, so only the rows in view would count as near.

export const nearMarginPx = 800
export const initiallyNear = 40

/** The nearest ancestor of `element` that scrolls vertically; null for the window. */
export function scrollingAncestor(element) {
  for (let node = element?.parentElement; node != null; node = node.parentElement) {
    if (/auto|scroll/.test(getComputedStyle(node).overflowY)) return node
  }
  return null
}

/**
 * Watches the elements carrying `data-near-key` inside `container` (a ref).
 * `rows` gives the list's rows (each with a `key`); `onNear` and `onFar`
 * hear the rows that came near or went far. Returns `isNear(row, index)`.
 */
export function useNearScreen(container, rows, { onNear = () => {}, onFar = () => {} } = {}) {
  const supported = typeof IntersectionObserver === 'function'
  const near = reactive(new Set())
  const far = reactive(new Set())
  let observer = null

  function rowsByKey() {
    return new Map(rows().map((row) => [row.key, row]))
  }

  function report(entries) {
    const byKey = rowsByKey()
    const cameNear = []
    const wentFar = []
    for (const entry of entries) {
      const key = entry.target.dataset.nearKey
      const row = byKey.get(key)
      if (row == null) continue
      if (entry.isIntersecting) {
        far.delete(key)
        if (!near.has(key)) cameNear.push(row)
        near.add(key)
      } else {
        near.delete(key)
        if (!far.has(key)) wentFar.push(row)
        far.add(key)
      }
    }
    if (cameNear.length > 0) onNear(cameNear)
    if (wentFar.length > 0) onFar(wentFar)
  }

  function observeAll() {
    if (observer == null) return
    observer.disconnect()
    for (const element of container.value?.querySelectorAll('[data-near-key]') ?? []) {
      observer.observe(element)
    }
  }

  onMounted(() => {
    if (!supported) return
    observer = new IntersectionObserver(report, {
      root: scrollingAncestor(container.value),
      rootMargin: `${nearMarginPx}px 0px`,
    })
    observeAll()
  })

  watch(
    () => rows().map((row) => row.key),
    async (keys) => {
      if (!supported) {
        onNear(rows())
        return
      }
      const present = new Set(keys)
      for (const set of [near, far]) {
        for (const key of [...set]) if (!present.has(key)) set.delete(key)
      }
      await nextTick()
      observeAll()
    },
    { immediate: true },
  )

  onBeforeUnmount(() => {
    observer?.disconnect()
    observer = null
    onFar(rows())
  })

  return {
    isNear(row, index) {
      if (!supported || near.has(row.key)) return true
      return !far.has(row.key) && index < initiallyNear
    },
  }
}
