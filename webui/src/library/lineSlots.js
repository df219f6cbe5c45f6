// Which element draws each line of a list drawn in part. A line keeps its
// slot while it stays drawn; a line that comes near takes the slot of one of
// its kind that went far, so scrolling refills elements instead of making
// new ones. (A refilled element moves in the page, which takes the
// keyboard's focus off it: the focus never passes to another row.)

/**
 * The slots of `lines` ({key, row?}): {slots: Map line key → slot name,
 * next}, given the `previous` assignment ({slots, next}; start with
 * `noSlots`).
 */
export function assignSlots(lines, previous) {
  const wanted = new Set(lines.map((line) => line.key))
  const slots = new Map()
  const free = { row: [], title: [] }
  for (const [key, slot] of previous.slots) {
    if (wanted.has(key)) slots.set(key, slot)
    else free[slot.split(':')[0]].push(slot)
  }
  let next = previous.next
  for (const line of lines) {
    if (slots.has(line.key)) continue
    const kind = line.row ? 'row' : 'title'
    slots.set(line.key, free[kind].pop() ?? `${kind}:${next++}`)
  }
  return { slots, next }
}

export const noSlots = { slots: new Map(), next: 0 }
