import { onMounted, onUnmounted } from 'vue'

/**
 * Calls `onVisible` `delayMs` after the page becomes visible, or gains focus
 * while visible; a burst of such signals calls it once.
 */
export function usePageVisibility(onVisible, delayMs = 50) {
  let timer = null

  function schedule() {
    if (document.visibilityState !== 'visible') return
    clearTimeout(timer)
    timer = setTimeout(() => {
      timer = null
      onVisible()
    }, delayMs)
  }

  onMounted(() => {
    document.addEventListener('visibilitychange', schedule)
    window.addEventListener('focus', schedule)
  })
  onUnmounted(() => {
    document.removeEventListener('visibilitychange', schedule)
    window.removeEventListener('focus', schedule)
    clearTimeout(timer)
  })
}
