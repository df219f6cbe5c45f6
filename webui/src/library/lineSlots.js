// Which element draws each line of a list drawn in part. A line keeps its
// slot while it stays drawn; a line that comes near takes the slot of one of
// its kind that went far, so scrolling refills elements instead of making
// new ones. A slot that no line near the screen needs is kept as a spare,
// still holding the line it drew last: the number of lines near the screen
// changes by one or two as the list scrolls, and a slot dropped there would
// be made again a moment later. (A refilled row gives up the keyboard's
// focus, and a spare one leaves the page with it: the focus never passes to
// another row.)

const kindOf = (slot) => slot.split(':')[0]

/**
 * The slots of `lines` ({key, row?}) given the `previous` assignment (start
 * with `noSlots`): {slots: Map line key → slot name, drawn: Map slot name →
 * the line it draws or, for a spare, drew last, spares: [slot name], next}.
 */
export function assignSlots(lines, previous) {
  const wanted = new Set(lines.map((line) => line.key))
  const slots = new Map()
  const free = { row: [], title: [] }
  for (const [slot, line] of previous.drawn) {
    if (wanted.has(line.key) && !slots.has(line.key)) slots.set(line.key, slot)
    else free[kindOf(slot)].push(slot)
  }
  let next = previous.next
  const drawn = new Map(previous.drawn)
  for (const line of lines) {
    const kind = line.row ? 'row' : 'title'
    if (!slots.has(line.key)) slots.set(line.key, free[kind].shift() ?? `${kind}:${next++}`)
    drawn.set(slots.get(line.key), line)
  }
  return { slots, drawn, spares: [...free.row, ...free.title], next }
}

export const noSlots = { slots: new Map(), drawn: new Map(), spares: [], next: 0 }
