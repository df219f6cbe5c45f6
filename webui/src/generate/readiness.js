import { uploadCapBytes } from '../create/contextTimeline.js'
import { formatCount, formatDuration } from '../shared/format.js'

// Whether Generate may be pressed, and the one status line that says why
// not. Every limit is a little wider than the figure the messages name, so
// that a length shown rounded as "4.0s" or "60.0s" is never refused.

export const contextLimits = { min: 3.95, max: 60.05, shownMin: 4, shownMax: 60 }
export const referenceLimits = { min: 1.95, max: 30.05, shownMin: 2, shownMax: 30 }

const summary = (key, params) => ({ key: `generate.summary.${key}`, params })

function megabytes(bytes) {
  return Math.round(bytes / 1000000)
}

/** The cost line for the mode and estimate; null when there is nothing to say. */
export function costText(mode, estimate, locale) {
  if (mode === 'textPrompt') return summary('costUnknownTextPrompt')
  switch (estimate?.status) {
    case 'pending':
      return summary('costPending')
    case 'ready':
      return summary('cost', { tokens: formatCount(Math.round(estimate.amount), locale) })
    case 'unavailable':
      return estimate.error
        ? summary('costUnavailableReason', { reason: estimate.error })
        : summary('costUnavailable')
    default:
      return null
  }
}

function referenceProblems(references, isSilent, hasMelody) {
  const badLength = references.filter((reference) => {
    const length = Number(reference.durationSeconds) || 0
    return length > 0 && (length < referenceLimits.min || length > referenceLimits.max)
  })
  return {
    tooShort: badLength.filter((reference) => reference.durationSeconds < referenceLimits.min),
    tooLong: badLength.filter((reference) => reference.durationSeconds > referenceLimits.max),
    silent: references.filter(isSilent),
    melodyWithSeveral: hasMelody && references.length >= 2,
  }
}

function oneOrMany(list, one, many, params) {
  if (list.length === 0) return null
  if (list.length === 1) {
    const length = formatDuration(Number(list[0].durationSeconds) || 0)
    return summary(one, { name: list[0].name, length, ...params })
  }
  return summary(many, { count: list.length, ...params })
}

/** What a run would work from: the Context, else the melody alone. */
export function runSource(timeline, melodySeconds) {
  const melodyOnly = !timeline.hasContext && melodySeconds > 0
  return {
    melodyOnly,
    hasSource: timeline.hasContext || melodyOnly,
    sourceSeconds: timeline.hasContext ? timeline.generatedSeconds : melodySeconds,
  }
}

/**
 * The readiness of the Generate button. `status` and `cost` are messages
 * ({key, params}, or the stream's own message) or null.
 */
export function generateReadiness({
  mode,
  plan,
  timeline,
  contextSilent = false,
  melodySeconds = 0,
  hasMelody = false,
  references = [],
  isReferenceSilent = () => false,
  bpm = 0,
  barSupported = true,
  bar = '',
  balance = 0,
  estimate = null,
  generating = false,
  stream = { phase: 'idle', message: null },
  locale,
}) {
  const { melodyOnly, hasSource, sourceSeconds } = runSource(timeline, melodySeconds)
  const hasTempo = bpm > 0
  const hasTokens = balance > 0 && estimate?.status !== 'insufficient'
  const canUseContextLength =
    sourceSeconds >= contextLimits.min && sourceSeconds <= contextLimits.max
  const oversizedFiles = timeline.oversized.map((clip) => ({
    name: clip.name,
    bytes: Number(clip.uploadBytes) || 0,
  }))
  if (mode === 'audioReference') {
    for (const reference of references) {
      if ((Number(reference.uploadBytes) || 0) > uploadCapBytes) {
        oversizedFiles.push({ name: reference.name, bytes: Number(reference.uploadBytes) })
      }
    }
  }
  const problems =
    mode === 'audioReference'
      ? referenceProblems(references, isReferenceSilent, hasMelody)
      : { tooShort: [], tooLong: [], silent: [], melodyWithSeveral: false }
  const canUseReferences =
    problems.tooShort.length + problems.tooLong.length + problems.silent.length === 0 &&
    !problems.melodyWithSeveral
  const silentContext = timeline.hasContext && contextSilent
  const canGenerate =
    hasSource &&
    canUseContextLength &&
    !silentContext &&
    oversizedFiles.length === 0 &&
    canUseReferences &&
    plan.hasPrompt &&
    hasTempo &&
    barSupported
  const cost = costText(mode, estimate, locale)

  function statusLine() {
    if ((generating || stream.phase === 'failed') && stream.message != null) return stream.message
    if (!hasSource) return null
    if (oversizedFiles.length > 0) {
      const first = oversizedFiles[0]
      return summary('fileTooLarge', {
        name: first.name,
        size: megabytes(first.bytes),
        max: megabytes(uploadCapBytes),
      })
    }
    if (!canUseContextLength) {
      const length = formatDuration(sourceSeconds)
      if (sourceSeconds < contextLimits.min) {
        return summary(melodyOnly ? 'melodyTooShort' : 'contextTooShort', {
          min: contextLimits.shownMin,
          length,
        })
      }
      return summary(melodyOnly ? 'melodyTooLong' : 'contextTooLong', {
        max: contextLimits.shownMax,
        length,
      })
    }
    if (silentContext) return summary('contextSilent')
    if (problems.melodyWithSeveral) {
      return summary('melodyOneReference', { count: references.length })
    }
    return (
      oneOrMany(problems.silent, 'referenceSilent', 'referencesSilent', {}) ??
      oneOrMany(problems.tooShort, 'referenceTooShort', 'referencesTooShort', {
        min: referenceLimits.shownMin,
      }) ??
      oneOrMany(problems.tooLong, 'referenceTooLong', 'referencesTooLong', {
        max: referenceLimits.shownMax,
      }) ??
      laterLines()
    )
  }

  function laterLines() {
    if (!hasTempo) return summary('noTempo')
    if (!barSupported) return summary('barUnsupported', { bar })
    if (plan.hasPrompt && !hasTokens) {
      if (estimate?.status === 'insufficient') {
        if (estimate.error) return { text: estimate.error }
        if (typeof estimate.amount !== 'number') return summary('outOfTokens')
        return summary('notEnoughTokens', {
          tokens: formatCount(Math.round(estimate.amount), locale),
        })
      }
      return summary('outOfTokens')
    }
    return canGenerate ? cost : null
  }

  const badSetting =
    oversizedFiles.length > 0 ||
    !canUseContextLength ||
    silentContext ||
    !canUseReferences ||
    !barSupported ||
    (plan.hasPrompt && hasTempo && !hasTokens)
  let tone = 'info'
  if (!generating && (stream.phase === 'failed' || (hasSource && badSetting))) tone = 'error'

  return {
    hasTempo,
    hasTokens,
    canUseTimeSignature: barSupported,
    canUseContextLength,
    hasSource,
    sourceSeconds,
    canUseReferences,
    oversizedFiles,
    canGenerate,
    status: statusLine(),
    tone,
    cost,
  }
}
