// Where a dropdown panel goes: below its trigger, or above it when the panel
// does not fit below and there is more room above; kept 8 px from the window
// edges and 6 px from the trigger, at least 120 px high; aligned to the
// trigger's start edge unless that overflows the window, then to its end.

export const edgeGap = 8
export const triggerGap = 6
export const shortestPanel = 120

/** `trigger`: a DOMRect-like box; `panel`: {width, height}; `view`: {width, height}. */
export function placeMenu(trigger, panel, view) {
  const below = view.height - trigger.bottom - triggerGap - edgeGap
  const above = trigger.top - triggerGap - edgeGap
  const up = below < panel.height && above > below
  const room = Math.max(shortestPanel, up ? above : below)
  const height = Math.min(panel.height, room)
  const top = up ? trigger.top - triggerGap - height : trigger.bottom + triggerGap
  let left = trigger.left
  if (left + panel.width > view.width - edgeGap) left = trigger.right - panel.width
  left = Math.max(edgeGap, left)
  return { top: Math.round(top), left: Math.round(left), maxHeight: Math.round(room) }
}
