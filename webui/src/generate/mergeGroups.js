import { withoutMistypedFields } from '../shared/fieldTypes.js'

// Merging the parts of a run as they arrive. The service streams each stem
// several times as it progresses (first without an address, then with one,
// sometimes again from a recovered run); the page keeps one entry per stem
// in one group per variation.

function isFailed(item) {
  return item?.status === 'failed'
}

function hasUri(item) {
  return typeof item?.uri === 'string' && item.uri !== ''
}

// The fields the page reads of an item and the type each must have. The
// service's answer is not trusted to be well formed: a field of another type
// is left out, as if it had not been sent.
const readFields = {
  uri: 'string',
  uuid: 'string',
  status: 'string',
  displayName: 'string',
  instrumentName: 'string',
  waveformUri: 'string',
  variationIndex: 'number',
  instrumentIndex: 'number',
  duration: 'number',
}

/** Items that can be shown: with an address, or failed (address emptied). */
function usable(raw) {
  if (raw == null || typeof raw !== 'object' || Array.isArray(raw)) return undefined
  const item = withoutMistypedFields(raw, readFields)
  if (isFailed(item)) return { ...item, uri: '', waveformUri: undefined }
  return hasUri(item) ? item : undefined
}

function itemKey(item, group, position) {
  if (typeof item.uuid === 'string' && item.uuid !== '') return item.uuid
  const index = Number.isFinite(item.instrumentIndex) ? item.instrumentIndex : position
  return `${group}:${index}`
}

function instrumentOrder(item) {
  return Number.isFinite(item.instrumentIndex) ? item.instrumentIndex : 0
}

/** Old groups, then new groups, merged into one list of groups. */
export function mergeGroups(oldGroups, newGroups) {
  const byGroup = new Map()
  const add = (groups) => {
    ;(Array.isArray(groups) ? groups : []).forEach((list, groupPosition) => {
      ;(Array.isArray(list) ? list : []).forEach((raw, position) => {
        const item = usable(raw)
        if (item == null) return
        const group = Number.isFinite(item.variationIndex) ? item.variationIndex : groupPosition
        if (!byGroup.has(group)) byGroup.set(group, new Map())
        const items = byGroup.get(group)
        const key = itemKey(item, group, position)
        items.set(key, items.has(key) ? { ...items.get(key), ...item } : { ...item })
      })
    })
  }
  add(oldGroups)
  add(newGroups)
  return [...byGroup.keys()]
    .sort((a, b) => a - b)
    .map((group) =>
      [...byGroup.get(group).values()].sort((a, b) => instrumentOrder(a) - instrumentOrder(b)),
    )
}

/** True when some group holds an item that did not fail. */
export function hasPlayableItem(groups) {
  return groups.some((group) => group.some((item) => !isFailed(item)))
}

/** Every item of every group, in order. */
export function allItems(groups) {
  return groups.flat()
}
