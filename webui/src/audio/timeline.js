// Where clips sit on the shared timeline, and the player tracks they make.

function start(clip) {
  const value = Number(clip?.startSeconds)
  return Number.isFinite(value) ? value : 0
}

function length(clip) {
  const value = Number(clip?.durationSeconds)
  return Number.isFinite(value) && value > 0 ? value : 0
}

export function timelineOrigin(clips) {
  if (clips.length === 0) return 0
  return Math.min(...clips.map(start))
}

export function offsetFrom(clip, origin) {
  return Math.max(0, start(clip) - origin)
}

export function timelineSpan(clips) {
  const origin = timelineOrigin(clips)
  return Math.max(0, ...clips.map((clip) => offsetFrom(clip, origin) + length(clip)))
}

/**
 * How long `clip` must stay, from its own start, for all clips together to
 * still span `seconds`; undefined when the others already do or the clip
 * starts at or after that point.
 */
export function lengthToKeep(clips, clip, seconds) {
  const origin = timelineOrigin(clips)
  const others = clips.filter((other) => other !== clip)
  const othersSpan = Math.max(0, ...others.map((o) => offsetFrom(o, origin) + length(o)))
  if (othersSpan >= seconds) return undefined
  const offset = offsetFrom(clip, origin)
  if (offset >= seconds) return undefined
  return seconds - offset
}

/** Where a clip sits across a lane: lead and span as fractions of `total`. */
export function lane(clip, origin, total) {
  const duration = length(clip)
  if (!(total > 0) || !(duration > 0)) return { lead: 0, span: 1 }
  return { lead: offsetFrom(clip, origin) / total, span: duration / total }
}

function rangeIsSet(range) {
  return range?.set === true && range.endSeconds > range.startSeconds
}

/** Player tracks of the ready clips, each cut to the Context range when one is set. */
export function contextTracks(clips, range) {
  const tracks = []
  for (const clip of clips) {
    if (!clip?.ready || !clip.audioUrl) continue
    let from = start(clip)
    let to = from + length(clip)
    if (rangeIsSet(range)) {
      from = Math.max(from, range.startSeconds)
      to = Math.min(to, range.endSeconds)
    }
    if (!(to > from)) continue
    tracks.push({
      id: String(clip.id),
      audioUrl: clip.audioUrl,
      startSeconds: from,
      durationSeconds: to - from,
      offsetSeconds: from - start(clip),
    })
  }
  return tracks
}

/** The span the Context mix plays: the set range, else the ready clips' own. */
export function contextFrame(clips, range) {
  if (rangeIsSet(range)) {
    return { origin: range.startSeconds, duration: range.endSeconds - range.startSeconds }
  }
  const ready = clips.filter((clip) => clip?.ready)
  return { origin: timelineOrigin(ready), duration: timelineSpan(ready) }
}
