// Tab and Shift+Tab stay inside an open dialog: from its last stop on to its
// first, from its first back to its last. Left to the browser, Tab past a
// modal dialog's last control goes out to the browser's own controls once
// before it comes back, and past a popup's it walks on into the page.

const focusable = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]',
].join(', ')

// Of a group of radio buttons, Tab stops on the checked one alone.
function skippedRadio(element) {
  if (element.type !== 'radio' || element.checked || element.name === '') return false
  const group = element.form ?? element.getRootNode()
  return [...group.querySelectorAll(`input[type="radio"]`)].some(
    (radio) => radio.name === element.name && radio.checked,
  )
}

/** The controls inside `container` that Tab stops on, in page order. */
export function tabStops(container) {
  if (container == null) return []
  return [...container.querySelectorAll(focusable)].filter(
    (element) =>
      element.tabIndex >= 0 &&
      element.getClientRects().length > 0 &&
      element.closest('[inert]') == null &&
      !skippedRadio(element),
  )
}

/**
 * Handles a Tab keydown inside `container` that would leave it: moves the
 * focus round to its other end instead and returns true. A Tab from one of
 * its stops to the next is left to the browser.
 */
export function keepTabInside(event, container) {
  if (event.key !== 'Tab' || container == null || event.defaultPrevented) return false
  const stops = tabStops(container)
  const active = document.activeElement
  const at = stops.indexOf(active)
  // From a part inside that is no stop, the browser knows the way; from the
  // container itself the focus goes to the end the key points to.
  if (at < 0 && active !== container && container.contains(active)) return false
  const leaving = at < 0 || (event.shiftKey ? at === 0 : at === stops.length - 1)
  if (!leaving) return false
  event.preventDefault()
  if (stops.length > 0) (event.shiftKey ? stops.at(-1) : stops[0]).focus()
  return true
}
