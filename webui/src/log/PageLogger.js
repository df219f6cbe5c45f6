import { emit, isAttached } from '../bridge/PageBridge.js'
import { isWebMode } from '../bridge/pageInfo.js'
import { formatLogValues } from './formatLogValues.js'

// The page's logger. Inside the plug-in every line goes to the native log,
// which decides by its own level what to keep; in a browser the lines go to
// the console (in web mode only the errors, so visitors see a quiet console).

export const levels = ['error', 'warn', 'info', 'debug', 'trace']

const consoleMethod = { error: 'error', warn: 'warn', info: 'log', debug: 'log', trace: 'log' }

let writing = false

export function forwardsToNative() {
  return isAttached() && !isWebMode()
}

function print(level, category, text) {
  if (isWebMode() && level !== 'error') return
  console[consoleMethod[level]](`[${category}]`, text)
}

/** Writes one line at `level`; never throws and never recurses into itself. */
export function write(level, category, values) {
  if (writing) return
  writing = true
  try {
    const message = formatLogValues(values)
    if (forwardsToNative()) emit('log', { level, category, message })
    else print(level, category, message)
  } catch {
    // A broken backend must not turn a log call into an error of its own.
  } finally {
    writing = false
  }
}

export const logger = Object.fromEntries(
  levels.map((level) => [level, (category, ...values) => write(level, category, values)]),
)
