import { cleanPeaks } from '../audio/peaks.js'
import { keyLabel, parseKey } from '../shared/musicalKey.js'

// Library rows made from the service's items, with every number made finite
// and every text a string, so a malformed answer shows as empty, not broken.

function text(value) {
  return typeof value === 'string' ? value : ''
}

function finite(value) {
  const number = Number(value)
  return Number.isFinite(number) ? number : 0
}

function waveformPeaks(value) {
  if (Array.isArray(value)) return cleanPeaks(value)
  return cleanPeaks(value?.peaks) ?? cleanPeaks(value?.data)
}

export function rowFromItem(item, key, setId = '') {
  const name = text(item?.displayName)
  const uuid = text(item?.uuid)
  const parsedKey = keyLabel(parseKey(item?.key))
  return {
    id: 0,
    name,
    label: name,
    source: name || 'untitled',
    status: '',
    downloading: false,
    ready: false,
    failed: false,
    durationSeconds: Math.max(0, finite(item?.duration)),
    startSeconds: 0,
    sampleRate: 0,
    channels: 0,
    trimmed: false,
    audioUrl: '',
    waveformUrl: '',
    // Its waveform address is being asked for.
    waveformPending: false,
    key,
    instrument: text(item?.instrumentName),
    uri: text(item?.uri),
    uuid,
    stemUuid: text(item?.itemId) || uuid,
    bpm: finite(item?.bpm),
    musicalKey: parsedKey || text(item?.key),
    detail: text(item?.genre),
    peaks: waveformPeaks(item?.waveform) ?? null,
    setId,
  }
}

/** Rows of a page of items ("<tab>-<uuid>", else uri, else position). */
export function rowsFromItems(items, tab, firstPosition = 0) {
  return (Array.isArray(items) ? items : []).map((item, i) => {
    const id = text(item?.uuid) || text(item?.uri) || String(firstPosition + i)
    return rowFromItem(item, `${tab}-${id}`)
  })
}

/** Rows and groups of history sets. */
export function rowsFromSets(sets, firstNumber = 1) {
  const rows = []
  const groups = []
  ;(Array.isArray(sets) ? sets : []).forEach((set, position) => {
    const setId = text(set?.uuid)
    const items = Array.isArray(set?.result?.items) ? set.result.items : []
    items.forEach((item, i) => {
      rows.push(rowFromItem(item, `set-${setId}-${text(item?.uuid) || i}`, setId))
    })
    groups.push({
      id: setId,
      name: text(set?.name),
      number: firstNumber + position,
      count: items.length,
    })
  })
  return { rows, groups }
}

/** The fields a finished download gives every row with its uri. */
export function downloadedFields(payload) {
  const id = finite(payload?.id)
  const ready = payload?.ready === true
  const fields = {
    id,
    ready,
    status: text(payload?.status),
    downloading: false,
    failed: !ready && id <= 0 ? 'download' : false,
  }
  if (text(payload?.audioUrl)) fields.audioUrl = payload.audioUrl
  if (payload?.sampleRate != null) fields.sampleRate = finite(payload.sampleRate)
  if (payload?.channels != null) fields.channels = finite(payload.channels)
  if (finite(payload?.durationSeconds) > 0) fields.durationSeconds = finite(payload.durationSeconds)
  return fields
}
