// Arrow-key movement inside a popup menu, shared by the menus that keep their
// entries in a panel of their own.

/** The enabled controls of `panel` the arrows stop on, in page order. */
export function menuStops(panel) {
  if (panel == null) return []
  return [...panel.querySelectorAll('button:not([disabled]), input:not([disabled])')]
}

/**
 * Moves the focus among `stops` for ArrowDown/ArrowUp (wrapping) and
 * Home/End; ArrowRight/ArrowLeft move too while an entry, not a text field,
 * has the focus. Returns whether the key was used.
 */
export function stepFocus(event, stops) {
  if (stops.length === 0) return false
  const at = stops.indexOf(document.activeElement)
  const inField = document.activeElement?.tagName === 'INPUT'
  const steps = { ArrowDown: 1, ArrowUp: -1 }
  if (!inField) Object.assign(steps, { ArrowRight: 1, ArrowLeft: -1 })
  let next
  if (event.key in steps) next = at < 0 ? 0 : (at + steps[event.key] + stops.length) % stops.length
  else if (event.key === 'Home' && !inField) next = 0
  else if (event.key === 'End' && !inField) next = stops.length - 1
  else return false
  stops[next].focus()
  return true
}
