import { fileSlug } from '../shared/format.js'

// Output sets: the variation sets of a run as the results panel shows them,
// built from the run's merged groups and a snapshot of the settings it ran
// with. Pure functions; the store keeps the list.

function text(value) {
  return typeof value === 'string' ? value : ''
}

function positive(value) {
  const n = Number(value)
  return Number.isFinite(n) && n > 0 ? n : undefined
}

/** Where a track starts: the Context range start when set, else the earliest ready clip. */
function trackStart(settings) {
  const range = settings?.contextRange
  if (range?.set) return Number(range.startSeconds) || 0
  const starts = (settings?.contextClips ?? [])
    .filter((clip) => clip?.ready)
    .map((clip) => Number(clip.startSeconds) || 0)
  return starts.length > 0 ? Math.min(...starts) : 0
}

/** One track from one item (its position in its group counts from 0). */
export function buildTrack(item, position, set, settings) {
  const name = text(item.displayName) || text(item.instrumentName)
  const variation = (Number.isFinite(item.instrumentIndex) ? item.instrumentIndex : position) + 1
  const uuid = text(item.uuid)
  return {
    id: 0,
    ready: false,
    audioUrl: '',
    status: '',
    failed: item.status === 'failed' ? 'generation' : false,
    name,
    label: name,
    variation,
    path: '',
    source: `${fileSlug(name, `track_${variation}`)}.wav`,
    durationSeconds:
      positive(item.duration) ??
      positive(set.contextMix?.durationSeconds) ??
      positive(settings?.generatedSeconds) ??
      0,
    startSeconds: trackStart(settings),
    sampleRate: 0,
    channels: 0,
    trimmed: false,
    waveformUrl: item.waveformUri,
    uri: text(item.uri),
    uuid,
    key: `${set.id}-track-${uuid !== '' ? uuid : position}`,
    instrument: text(item.instrumentName),
  }
}

/**
 * The settings a run's sets are made with, given the melody the plug-in
 * says it sent ('' or null: none): a set claims the melody only when it went
 * with the run, under the name it went by, whatever notes the page read.
 */
export function withSentMelody(settings, sentMelody) {
  if (settings?.melody == null) return settings
  const { melody, ...rest } = settings
  if (typeof sentMelody !== 'string' || sentMelody === '') return rest
  return { ...rest, melody: { ...melody, name: sentMelody } }
}

/** A new set (without tracks) holding the settings snapshot. */
export function newSet(id, number, settings) {
  const set = {
    id,
    number,
    genre: settings?.genre ?? '',
    promptMode: settings?.promptMode ?? '',
    bpm: settings?.bpm ?? 0,
    timeSigNumerator: settings?.timeSigNumerator ?? 4,
    timeSigDenominator: settings?.timeSigDenominator ?? 4,
    musicalKey: settings?.musicalKey ?? '',
    contextClips: settings?.contextClips ?? [],
    contextRange: settings?.contextRange ?? null,
    contextMix: settings?.contextMix ?? null,
  }
  if (settings?.melody) set.melody = settings.melody
  set.tracks = []
  return set
}

function shares(track, item) {
  return (
    (track.uri !== '' && track.uri === text(item.uri)) ||
    (track.uuid !== '' && track.uuid === text(item.uuid))
  )
}

/** The group's tracks for a set, keeping each track that already exists. */
export function rebuildTracks(set, group, settings) {
  return group.map((item, position) => {
    const existing = set.tracks.find((track) => shares(track, item))
    if (existing == null) return buildTrack(item, position, set, settings)
    return item.waveformUri ? { ...existing, waveformUrl: item.waveformUri } : existing
  })
}

/**
 * Lays a delivery over the sets: each group updates the set that already
 * holds one of its stems, or becomes a new set. `makeSet` gives a new set.
 */
export function deliverGroups(sets, groups, settings, makeSet) {
  const next = [...sets]
  const matched = new Set()
  for (const group of groups) {
    const index = next.findIndex(
      (set, i) =>
        !matched.has(i) && set.tracks.some((track) => group.some((item) => shares(track, item))),
    )
    if (index >= 0) {
      const set = { ...next[index] }
      if (settings?.contextMix) set.contextMix = settings.contextMix
      set.tracks = rebuildTracks(set, group, settings)
      next[index] = set
      matched.add(index)
    } else {
      const set = makeSet()
      set.tracks = rebuildTracks(set, group, settings)
      next.push(set)
      matched.add(next.length - 1)
    }
  }
  return next
}

/** The placeholder counts shown while a run still delivers. */
export function placeholderCounts(
  groups,
  { settled, requestedCount, requestedGroups, expectedOutputs, expectedSets },
) {
  const delivered = groups.reduce((sum, group) => sum + group.length, 0)
  const target = settled
    ? delivered
    : (positive(requestedCount) ?? positive(expectedOutputs) ?? delivered + 1)
  const largest = Math.max(0, ...groups.map((group) => group.length))
  const perSetDivisor = positive(requestedGroups) ?? positive(expectedSets) ?? 1
  return {
    pendingCount: Math.max(0, target - delivered),
    pendingPerSet: Math.max(1, largest, Math.ceil(target / perSetDivisor)),
  }
}
