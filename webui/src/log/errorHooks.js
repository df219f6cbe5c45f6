import { setHandlerErrorReporter } from '../bridge/PageBridge.js'
import { forwardsToNative, logger } from './PageLogger.js'

// Catches what would otherwise only reach a console nobody sees inside the
// plug-in window, and sends it to the log.

function describeErrorEvent(event) {
  if (event.error != null) return event.error
  return `${event.message} (${event.filename}:${event.lineno}:${event.colno})`
}

function guarded(handler) {
  return (...args) => {
    try {
      handler(...args)
    } catch {
      // A failing hook must never raise a second error from inside the first.
    }
  }
}

function wrapConsole(target) {
  const original = { error: target.error, warn: target.warn }
  for (const level of ['error', 'warn']) {
    target[level] = (...values) => {
      original[level].apply(target, values)
      logger[level]('console', ...values)
    }
  }
  return () => Object.assign(target, original)
}

/** Installs the page-wide error hooks; returns a function that removes them. */
export function installErrorHooks(target = window) {
  const onError = guarded((event) => logger.error('page', describeErrorEvent(event)))
  const onRejection = guarded((event) => logger.error('page', 'unhandled rejection:', event.reason))
  target.addEventListener('error', onError)
  target.addEventListener('unhandledrejection', onRejection)
  setHandlerErrorReporter((name, error) =>
    logger.error('page', `handler for "${name}" failed:`, error),
  )
  const unwrapConsole = forwardsToNative() ? wrapConsole(target.console ?? console) : () => {}
  return () => {
    target.removeEventListener('error', onError)
    target.removeEventListener('unhandledrejection', onRejection)
    setHandlerErrorReporter(null)
    unwrapConsole()
  }
}

/** Reports rendering errors of one application. */
export function installRenderErrorHook(app) {
  app.config.errorHandler = guarded((error, _instance, where) =>
    logger.error('vue', `error during ${where}:`, error),
  )
}
