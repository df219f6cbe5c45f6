import { uploadCapBytes } from '../create/contextTimeline.js'
import { formatDuration } from '../shared/format.js'
import { referenceLimits } from './readiness.js'

// Why one audio reference cannot be used (a message for its tooltip), or
// null: silent, too large, too short or too long.
export function referenceProblem(reference, silent) {
  if (silent === true) return { key: 'generate.reference.silent' }
  const bytes = Number(reference?.uploadBytes) || 0
  if (bytes > uploadCapBytes) {
    return {
      key: 'generate.reference.tooLarge',
      params: { size: Math.round(bytes / 1000000), max: Math.round(uploadCapBytes / 1000000) },
    }
  }
  const length = Number(reference?.durationSeconds) || 0
  if (length > 0 && length < referenceLimits.min) {
    return {
      key: 'generate.reference.tooShort',
      params: { length: formatDuration(length), min: referenceLimits.shownMin },
    }
  }
  if (length > referenceLimits.max) {
    return {
      key: 'generate.reference.tooLong',
      params: { length: formatDuration(length), max: referenceLimits.shownMax },
    }
  }
  return null
}
