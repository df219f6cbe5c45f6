// Per-track mute, solo and "solo only this" (exclusive) marks, and the rule
// that says which tracks of a session sound.

export function defaultMonitor() {
  return { muted: false, solo: false, exclusive: false }
}

/** Whether `id` sounds among the session's `ids`, given the monitor lookup. */
export function audible(monitorOf, id, ids) {
  if (monitorOf(id).muted) return false
  if (ids.some((other) => monitorOf(other).exclusive)) return monitorOf(id).exclusive
  if (ids.some((other) => monitorOf(other).solo)) return monitorOf(id).solo
  return true
}

/** What keeps `id` quiet: "exclusive", "solo", or undefined. */
export function silencer(monitorOf, id, ids) {
  const own = monitorOf(id)
  if (ids.some((other) => other !== id && monitorOf(other).exclusive)) return 'exclusive'
  if (!own.solo && !own.exclusive && ids.some((other) => other !== id && monitorOf(other).solo)) {
    return 'solo'
  }
  return undefined
}
