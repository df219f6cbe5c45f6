// Where the outputs still due show while a run delivers: first as extra rows
// of the sets that already exist (up to the per-set count), then as pending
// set cards of up to the per-set count each.

/**
 * `trackCounts`: the track count of each existing set, in order. Returns the
 * placeholder rows of each set and the row counts of the pending set cards.
 */
export function placeholderLayout(trackCounts, pendingCount, pendingPerSet) {
  const perSet = Math.max(1, Math.floor(Number(pendingPerSet) || 0))
  let left = Math.max(0, Math.floor(Number(pendingCount) || 0))
  const rows = trackCounts.map((count) => {
    const room = Math.max(0, perSet - count)
    const taken = Math.min(room, left)
    left -= taken
    return taken
  })
  const cards = []
  while (left > 0) {
    const taken = Math.min(perSet, left)
    cards.push(taken)
    left -= taken
  }
  return { rows, cards }
}
