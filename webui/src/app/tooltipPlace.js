// Where a tooltip's bubble goes: 5 px above its element, centred on it or
// ending at its end; below it when there is no room above; always at least
// 4 px inside the window, so no part of the text is cut.

const gap = 5
const margin = 4

const clamp = (value, low, high) => Math.max(low, Math.min(value, Math.max(low, high)))

/**
 * `anchor`: the element's client rect; `bubble` {width, height}; `view`
 * {width, height} of the window; `align` "center" or "end". Returns the
 * bubble's {left, top} in window coordinates.
 */
export function tooltipPlace(anchor, bubble, view, align = 'center') {
  const wanted =
    align === 'end'
      ? anchor.right - bubble.width
      : anchor.left + anchor.width / 2 - bubble.width / 2
  const left = clamp(wanted, margin, view.width - margin - bubble.width)
  const above = anchor.top - gap - bubble.height
  const top =
    above >= margin
      ? above
      : clamp(anchor.bottom + gap, margin, view.height - margin - bubble.height)
  return { left, top }
}
