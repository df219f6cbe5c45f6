// What a prompt draft asks for, and the request the page sends for it.

export const mostTargets = 6
export const longestTextPrompt = 240

function clampVariations(value) {
  const n = Math.round(Number(value) || 0)
  return Math.min(4, Math.max(1, n))
}

/** Whether the draft says what to generate, and how many tracks, outputs and sets it makes. */
export function promptPlan(draft, references = []) {
  const mode = draft?.mode
  const instruments = draft?.instruments ?? []
  let hasPrompt = false
  let expectedTracks = null
  if (mode === 'instrument') {
    hasPrompt = instruments.length > 0
    expectedTracks = instruments.length
  } else if (mode === 'audioReference') {
    hasPrompt = references.length > 0
    expectedTracks = references.length
  } else if (mode === 'textPrompt') {
    hasPrompt = String(draft?.textPrompt ?? '').trim() !== ''
  }
  let expectedOutputs = null
  if (expectedTracks != null) {
    expectedOutputs =
      mode === 'audioReference'
        ? references.length
        : clampVariations(draft?.variations) * expectedTracks
  }
  const expectedSets =
    mode === 'audioReference' ? 1 : Math.max(1, clampVariations(draft?.variations))
  return { hasPrompt, expectedTracks, expectedOutputs, expectedSets }
}

function firstTargets(list, melody) {
  return list.slice(0, melody ? 1 : mostTargets)
}

/**
 * The "generate" request, in the key order the native side reads it:
 * the material first, then what the mode asks for.
 */
export function shapeRequest({
  mode,
  clips = [],
  contextDuration = 0,
  references = [],
  genre = '',
  bpm = 0,
  timeSignature = '',
  key = '',
  variations = 1,
  instruments = [],
  text = '',
  melody = false,
}) {
  const request = {
    promptMode: mode,
    context: clips.map((clip) => ({
      id: clip.id,
      uri: clip.uri,
      startTime: Number(clip.startTime) || 0,
    })),
    contextDuration,
    bpm,
    timeSignature,
  }
  if (key !== '') request.key = key
  if (melody) request.melody = true
  if (mode === 'audioReference') {
    request.references = firstTargets(references, melody).map((reference) => ({ id: reference.id }))
    request.stemsCount = request.references.length
    return request
  }
  if (genre !== '') request.genre = genre
  request.variations = clampVariations(variations)
  if (mode === 'textPrompt') {
    request.chatText = String(text ?? '').trim()
  } else if (mode === 'instrument') {
    request.instruments = firstTargets(instruments, melody)
    request.stemsCount = request.instruments.length
  }
  return request
}
