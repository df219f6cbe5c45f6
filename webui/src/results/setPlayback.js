import { setDuration, failedByGeneration } from '../shared/results.js'

// How a set plays in the preview player: its Context mix and every track
// with audio, each at its own start, framed from the mix's start over the
// set's duration. Without a mix the frame starts at the earliest track, so
// that a track placed later on the host timeline is not cut off.

export const mixMonitorId = (set) => `${set.id}-context-mix`
export const trackMonitorId = (set, track) => `${set.id}-track-${track.key}`

function seconds(value) {
  const n = Number(value)
  return Number.isFinite(n) ? n : 0
}

export function setFrame(set) {
  const mix = set.contextMix
  let origin = 0
  if (mix != null) origin = seconds(mix.startSeconds)
  else {
    const starts = (set.tracks ?? []).map((track) => seconds(track.startSeconds))
    origin = starts.length > 0 ? Math.min(...starts) : 0
  }
  return { origin, duration: setDuration(set) }
}

export function setPlayerTracks(set) {
  const tracks = []
  const mix = set.contextMix
  if (mix?.audioUrl) {
    tracks.push({
      id: mixMonitorId(set),
      audioUrl: mix.audioUrl,
      startSeconds: seconds(mix.startSeconds),
      durationSeconds: seconds(mix.durationSeconds),
    })
  }
  for (const track of set.tracks ?? []) {
    if (!track.audioUrl || failedByGeneration(track)) continue
    tracks.push({
      id: trackMonitorId(set, track),
      audioUrl: track.audioUrl,
      startSeconds: seconds(track.startSeconds),
      durationSeconds: seconds(track.durationSeconds),
    })
  }
  return tracks
}

/** Where an item sits across the set's timeline: lead and span as fractions. */
export function setLane(item, frame) {
  if (!(frame.duration > 0)) return { lead: 0, span: 1 }
  const lead = Math.min(
    1,
    Math.max(0, (seconds(item?.startSeconds) - frame.origin) / frame.duration),
  )
  const span = Math.min(1 - lead, Math.max(0, seconds(item?.durationSeconds) / frame.duration))
  return { lead, span: span > 0 ? span : 1 - lead }
}

/** The set's tracks that were generated (failed downloads included). */
export function playableTracks(set) {
  return (set.tracks ?? []).filter((track) => !failedByGeneration(track))
}
