import { describe, expect, it } from 'vitest'
import { layOut, linesBetween, rowHeight, titleHeight } from '../src/library/listLayout.js'
import { assignSlots, noSlots } from '../src/library/lineSlots.js'

const rows = (prefix, count) => Array.from({ length: count }, (_, i) => ({ key: `${prefix}${i}` }))

describe('a library list laid out in lines', () => {
  it('places titles and rows as the page draws them: 2 px apart, sets 12 px apart', () => {
    const { lines, height } = layOut([
      { key: 'a', number: 1, rows: rows('a', 2) },
      { key: 'b', number: 2, rows: rows('b', 1) },
    ])
    expect(lines.map((line) => [line.key, line.top])).toEqual([
      ['0:title', 0],
      ['0:a0', titleHeight + 2],
      ['0:a1', titleHeight + 2 + rowHeight + 2],
      ['1:title', titleHeight + 2 + 2 * (rowHeight + 2) - 2 + 12],
      ['1:b0', titleHeight + 2 + 2 * (rowHeight + 2) - 2 + 12 + titleHeight + 2],
    ])
    expect(height).toBe(lines.at(-1).top + rowHeight)
    // A row that appears in two sets is two lines.
    const twice = layOut([
      { key: 'a', number: 1, rows: rows('r', 1) },
      { key: 'a', number: 2, rows: rows('r', 1) },
    ])
    expect(new Set(twice.lines.map((line) => line.key)).size).toBe(4)
    expect(layOut([{ key: '', rows: [] }])).toEqual({ lines: [], height: 0 })
  })

  it.each([
    ['the top of the list', -800, 100, [0, 3]],
    ['a span cutting into the second row', 50, 60, [1, 2]],
    ['a span ending where a row starts', 0, 46, [0, 1]],
    ['a span past the end', 10000, 12000, [100, 100]],
    ['the whole list', -1, 5000, [0, 100]],
  ])('finds the lines reaching into %s', (_name, from, to, expected) => {
    const { lines } = layOut([{ key: '', rows: rows('r', 100) }])
    expect(linesBetween(lines, from, to)).toEqual(expected)
  })
})

describe('the slots drawing a list in part', () => {
  const lines = (...keys) => keys.map((key) => (key.startsWith('t') ? { key } : { key, row: {} }))
  const slotsOf = (assigned, keys) => keys.map((key) => assigned.slots.get(key))

  it('keep a line in its slot and give a line that comes near the slot of one that went far', () => {
    const first = assignSlots(lines('t1', 'a', 'b', 'c'), noSlots)
    expect(new Set(first.slots.values()).size).toBe(4)
    // Scrolled by one row: "a" went far, "d" came near and takes its slot.
    const second = assignSlots(lines('b', 'c', 'd'), first)
    expect(slotsOf(second, ['b', 'c'])).toEqual(slotsOf(first, ['b', 'c']))
    expect(second.slots.get('d')).toBe(first.slots.get('a'))
    // A title takes only a title's slot, a row only a row's.
    const third = assignSlots(lines('c', 'd', 't2', 'e'), second)
    expect(third.slots.get('t2')).not.toBe(second.slots.get('b'))
    expect(third.slots.get('e')).toBe(second.slots.get('b'))
    expect(new Set(third.slots.values()).size).toBe(4)
  })

  it('keep a slot no line needs as a spare, so scrolling back and forth makes no new ones', () => {
    const first = assignSlots(lines('t1', 'a', 'b', 'c'), noSlots)
    // One row fewer near the screen: its slot is spare, with the row it drew.
    const second = assignSlots(lines('t1', 'b', 'c'), first)
    const aSlot = first.slots.get('a')
    expect(second.spares).toEqual([aSlot])
    expect(second.drawn.get(aSlot).key).toBe('a')
    // The row that comes near next takes the spare, and no slot is made.
    const third = assignSlots(lines('t1', 'b', 'c', 'd'), second)
    expect(third.slots.get('d')).toBe(aSlot)
    expect(third.spares).toEqual([])
    expect(third.next).toBe(first.next)
    // A line comes back to the spare that still draws it.
    const fourth = assignSlots(lines('b', 'c'), third)
    const fifth = assignSlots(lines('t1', 'b', 'c'), fourth)
    expect(fifth.slots.get('t1')).toBe(first.slots.get('t1'))
    // However the lines near the screen change, there are never more
    // slots of a kind than the most lines of that kind near at once.
    let assigned = noSlots
    for (let top = 0; top < 40; top++) {
      const count = 3 + (top % 3)
      const near = lines(...Array.from({ length: count }, (_, i) => `r${top + i}`))
      assigned = assignSlots(near, assigned)
      expect(new Set(near.map((line) => assigned.slots.get(line.key))).size).toBe(count)
    }
    expect(assigned.next).toBe(5)
    expect(assigned.drawn.size).toBe(5)
  })
})
