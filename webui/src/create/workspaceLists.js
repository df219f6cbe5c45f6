import { logger } from '../log/PageLogger.js'
import { fieldsHaveTypes, hasType } from '../shared/fieldTypes.js'

// The context clips and references the native side pushes, checked before
// any screen reads them. An item that is not an object, has no numeric id or
// carries a field of another type than the native side sends is left out,
// and each payload that had such items is logged once, so the screens keep
// rendering what is sound.

const clipFields = {
  id: 'number',
  name: 'string',
  path: 'string',
  source: 'string',
  status: 'string',
  ready: 'boolean',
  durationSeconds: 'number',
  startSeconds: 'number',
  sampleRate: 'number',
  channels: 'number',
  colorIndex: 'number',
  trimmed: 'boolean',
  uploadBytes: 'number',
  sourceDurationSeconds: 'number',
  trimStartSeconds: 'number',
  trimEndSeconds: 'number',
  audioUrl: 'string',
  sourceAudioUrl: 'string',
}

const referenceFields = {
  id: 'number',
  name: 'string',
  durationSeconds: 'number',
  sourceDurationSeconds: 'number',
  uploadBytes: 'number',
  trimStartSeconds: 'number',
  trimEndSeconds: 'number',
  audioUrl: 'string',
  sourceAudioUrl: 'string',
}

function isSound(item, fields) {
  if (item == null || typeof item !== 'object' || Array.isArray(item)) return false
  return hasType(item.id, 'number') && fieldsHaveTypes(item, fields)
}

function soundItems(payload, key, fields) {
  const list = payload?.[key]
  if (list == null) return []
  if (!Array.isArray(list)) {
    logger.warn('ui', `"${key}" was not a list and was read as empty`)
    return []
  }
  const kept = list.filter((item) => isSound(item, fields))
  if (kept.length < list.length) {
    logger.warn('ui', `"${key}": left out ${list.length - kept.length} malformed item(s)`)
  }
  return kept
}

/** The clips of a "clips" payload that the screens can show. */
export function clipsFrom(payload) {
  return soundItems(payload, 'clips', clipFields)
}

/** The references of a "references" payload that the screens can show. */
export function referencesFrom(payload) {
  return soundItems(payload, 'references', referenceFields)
}

function addressesOf(items) {
  return items.flatMap((item) => [item.audioUrl, item.sourceAudioUrl]).filter(Boolean)
}

/** The audio addresses the previous list had and the next one has not. */
export function addressesLeaving(previous, next) {
  const kept = new Set(addressesOf(next))
  return [...new Set(addressesOf(previous))].filter((address) => !kept.has(address))
}
