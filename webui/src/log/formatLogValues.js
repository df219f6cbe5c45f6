// Turns the values handed to a log call into one line of text.

function formatError(error) {
  return `${error.name}: ${error.message}\n${error.stack ?? ''}`.trim()
}

function formatOther(value) {
  try {
    const json = JSON.stringify(value)
    if (json !== undefined) return json
  } catch {
    // Cycles and BigInt values fall through to the plain string form.
  }
  try {
    return String(value)
  } catch {
    return Object.prototype.toString.call(value)
  }
}

export function formatLogValue(value) {
  if (typeof value === 'string') return value
  if (value instanceof Error) return formatError(value)
  return formatOther(value)
}

export function formatLogValues(values) {
  return values.map(formatLogValue).join(' ')
}
