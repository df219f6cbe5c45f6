// Arrow-key movement inside a popup menu, shared by the menus that keep their
// entries in a panel of their own.

/** The enabled controls of `panel` the arrows stop on, in page order. */
export function menuStops(panel) {
  if (panel == null) return []
  return [...panel.querySelectorAll('button:not([disabled]), input:not([disabled])')]
}

// A box's extent along the way the arrow goes: [near edge, far edge], both
// growing in the arrow's direction.
const extent = (box, down) => (down ? [box.top, box.bottom] : [-box.bottom, -box.top])
const across = (box) => box.left + box.width / 2

/**
 * The index of the stop ArrowDown (`down`) or ArrowUp reaches from stop `at`:
 * in the next row that way, the one nearest across (so a grid of two columns
 * moves straight down), past the last row back to the first. From a stop as
 * wide as several of that row (a search field over a grid) it is the row's
 * first. A page without a layout (no sizes) has no rows: the next stop in
 * page order.
 */
function rowStep(stops, at, down) {
  const boxes = stops.map((stop) => stop.getBoundingClientRect())
  const here = boxes[at]
  if (here.height === 0) return (at + (down ? 1 : -1) + stops.length) % stops.length
  const all = boxes.map((box, index) => ({ index, box, span: extent(box, down) }))
  const beyond = all.filter((stop) => stop.span[0] >= extent(here, down)[1] - 1)
  const pool = beyond.length > 0 ? beyond : all
  const nearest = pool.reduce((best, stop) => (stop.span[0] < best.span[0] ? stop : best))
  const row = pool.filter((stop) => stop.span[0] < nearest.span[1])
  const under = row.filter((stop) => {
    const centre = across(stop.box)
    return centre >= here.left && centre <= here.right
  })
  if (under.length > 1) return Math.min(...under.map((stop) => stop.index))
  const distance = (stop) => Math.abs(across(stop.box) - across(here))
  return row.reduce((best, stop) => (distance(stop) < distance(best) ? stop : best)).index
}

/**
 * Moves the focus among `stops` for ArrowDown/ArrowUp (by a row, wrapping)
 * and Home/End; ArrowRight/ArrowLeft step in page order while an entry, not
 * a text field, has the focus. Returns whether the key was used.
 */
export function stepFocus(event, stops) {
  if (stops.length === 0) return false
  const at = stops.indexOf(document.activeElement)
  const inField = document.activeElement?.tagName === 'INPUT'
  const sideways = { ArrowRight: 1, ArrowLeft: -1 }
  let next
  if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    next = at < 0 ? 0 : rowStep(stops, at, event.key === 'ArrowDown')
  } else if (event.key in sideways && !inField) {
    next = at < 0 ? 0 : (at + sideways[event.key] + stops.length) % stops.length
  } else if (event.key === 'Home' && !inField) next = 0
  else if (event.key === 'End' && !inField) next = stops.length - 1
  else return false
  stops[next].focus()
  return true
}
