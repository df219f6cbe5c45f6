// Where each line of a library list lies, so that a list of thousands can be
// drawn in part: every line has a fixed height, a group's title and then its
// rows, so the lines near the screen are found without laying out the rest.

export const rowHeight = 44
export const titleHeight = 32
const lineGap = 2
const groupGap = 12

/**
 * The lines of `groups` (each {key, rows} and, for a set shown under its
 * title, its `number`): {lines, height}, each line {key, top, row} or, for a
 * title, {key, top, group}, with `top` in CSS pixels from the list's top.
 */
export function layOut(groups) {
  const lines = []
  let top = 0
  groups.forEach((group, index) => {
    if (index > 0) top += groupGap - lineGap
    if (group.number != null) {
      lines.push({ key: `${index}:title`, top, group })
      top += titleHeight + lineGap
    }
    for (const row of group.rows) {
      lines.push({ key: `${index}:${row.key}`, top, row })
      top += rowHeight + lineGap
    }
  })
  return { lines, height: Math.max(0, top - lineGap) }
}

function bottomOf(line) {
  return line.top + (line.row ? rowHeight : titleHeight)
}

/** The first line for which `test` holds, in lines where it holds from some point on. */
function firstWhere(lines, test) {
  let low = 0
  let high = lines.length
  while (low < high) {
    const middle = (low + high) >> 1
    if (test(lines[middle])) high = middle
    else low = middle + 1
  }
  return low
}

/** [first, end): the lines that reach into [from, to) pixels. */
export function linesBetween(lines, from, to) {
  const first = firstWhere(lines, (line) => bottomOf(line) > from)
  const end = firstWhere(lines, (line) => line.top >= to)
  return [first, Math.max(first, end)]
}
