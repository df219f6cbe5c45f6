import { logger } from '../log/PageLogger.js'
import { fieldsHaveTypes, hasType } from '../shared/fieldTypes.js'

// The output sets the native side hands back, checked before the results
// panel reads them. A set or a track that is not an object, lacks its
// identity or carries a field of another type than the page writes is left
// out, and a payload that had any is logged once, so the panel keeps
// rendering what is sound.

const setFields = {
  id: 'string',
  number: 'number',
  genre: 'string',
  promptMode: 'string',
  bpm: 'number',
  timeSigNumerator: 'number',
  timeSigDenominator: 'number',
  musicalKey: 'string',
  contextClips: 'object',
  contextRange: 'object',
  contextMix: 'object',
  melody: 'object',
}

const trackFields = {
  key: 'string',
  id: 'number',
  ready: 'boolean',
  audioUrl: 'string',
  status: 'string',
  name: 'string',
  label: 'string',
  variation: 'number',
  path: 'string',
  source: 'string',
  durationSeconds: 'number',
  startSeconds: 'number',
  sampleRate: 'number',
  channels: 'number',
  trimmed: 'boolean',
  waveformUrl: 'string',
  uri: 'string',
  uuid: 'string',
  instrument: 'string',
}

const isObject = (value) => value != null && typeof value === 'object' && !Array.isArray(value)

function isSoundTrack(track) {
  return (
    isObject(track) &&
    hasType(track.key, 'string') &&
    fieldsHaveTypes(track, trackFields) &&
    (typeof track.failed === 'string' || typeof track.failed === 'boolean' || !('failed' in track))
  )
}

function isSoundSet(set) {
  return (
    isObject(set) &&
    hasType(set.id, 'string') &&
    fieldsHaveTypes(set, setFields) &&
    (!('tracks' in set) || Array.isArray(set.tracks))
  )
}

/** The sets of an "outputSets" payload that the results panel can show, each with its sound tracks. */
export function outputSetsFrom(payload) {
  const list = payload?.sets
  if (list == null) return []
  if (!Array.isArray(list)) {
    logger.warn('ui', '"outputSets": the sets were not a list and were read as empty')
    return []
  }
  let leftSets = 0
  let leftTracks = 0
  const kept = []
  for (const set of list) {
    if (!isSoundSet(set)) {
      leftSets++
      continue
    }
    const tracks = set.tracks ?? []
    const soundTracks = tracks.filter(isSoundTrack)
    leftTracks += tracks.length - soundTracks.length
    kept.push(soundTracks.length === tracks.length ? set : { ...set, tracks: soundTracks })
  }
  if (leftSets > 0 || leftTracks > 0) {
    logger.warn(
      'ui',
      `"outputSets": left out ${leftSets} malformed set(s) and ${leftTracks} malformed track(s)`,
    )
  }
  return kept
}
