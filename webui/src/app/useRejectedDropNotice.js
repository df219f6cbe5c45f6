import { onUnmounted, ref } from 'vue'

/** The refused-drop notice: shown for `durationMs`, replaced by each new one. */
export function useRejectedDropNotice(durationMs = 5000) {
  const notice = ref(null)
  let timer = null

  function clear() {
    clearTimeout(timer)
    timer = null
    notice.value = null
  }

  function show(payload) {
    clear()
    if (!payload?.reason) return
    notice.value = payload
    timer = setTimeout(clear, durationMs)
  }

  onUnmounted(clear)
  return { notice, show, clear }
}
