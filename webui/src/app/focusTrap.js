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
      !element.matches(':disabled') &&
      element.getClientRects().length > 0 &&
      // A control hidden by `visibility` still takes its room, and the
      // browser's Tab passes it by.
      !['hidden', 'collapse'].includes(getComputedStyle(element).visibility) &&
      element.closest('[inert]') == null &&
      !skippedRadio(element),
  )
}

// Whether `element` comes after `from` in page order (inside it counts as after).
const follows = (element, from) =>
  (from.compareDocumentPosition(element) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0

/**
 * Handles a Tab keydown inside `container` that would leave it: moves the
 * focus round to its other end instead and returns true. A Tab from one of
 * its stops to the next is left to the browser.
 */
export function keepTabInside(event, container) {
  if (event.key !== 'Tab' || container == null || event.defaultPrevented) return false
  const stops = tabStops(container)
  const active = document.activeElement
  // From inside, the browser goes on to the next stop in page order, so it
  // is left the key while there is one that way. Past the last stop (on it,
  // or on a part after it that is no stop, such as a status line the focus
  // was handed to) it would go on out of the container. From the container
  // itself, or from outside, the focus goes to the end the key points to.
  if (active !== container && container.contains(active)) {
    const ahead = stops.some((stop) =>
      event.shiftKey ? follows(active, stop) : follows(stop, active),
    )
    if (ahead) return false
  }
  event.preventDefault()
  if (stops.length > 0) (event.shiftKey ? stops.at(-1) : stops[0]).focus()
  return true
}
