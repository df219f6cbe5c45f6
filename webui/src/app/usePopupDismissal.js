import { onUnmounted, watch } from 'vue'

// A popup (menu, list) closes the way the desktop's do: on a press anywhere
// outside its trigger and its panel, when focus leaves both, and on Escape,
// which hands focus back to the trigger so a keyboard user is not lost.

/**
 * `open`: a ref of the popup's open flag; `parts` () → the trigger and panel
 * elements (either may be missing); `trigger` () → the element that takes the
 * focus back on Escape. Listens only while the popup is open.
 */
export function usePopupDismissal(open, parts, trigger = () => null) {
  const inside = (node) => node != null && parts().some((part) => part?.contains(node))

  function onPress(event) {
    if (!inside(event.target)) open.value = false
  }

  function onKey(event) {
    if (event.key !== 'Escape') return
    open.value = false
    trigger()?.focus()
  }

  function onFocus(event) {
    if (!inside(event.target)) open.value = false
  }

  function listen(on) {
    const method = on ? 'addEventListener' : 'removeEventListener'
    document[method]('pointerdown', onPress, true)
    document[method]('keydown', onKey)
    document[method]('focusin', onFocus)
  }

  watch(open, listen, { immediate: true })
  onUnmounted(() => listen(false))
}
