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

// A production build hands the error handler an address of Vue's error
// reference ("…#runtime-1") instead of the hook's name; these are its codes.
const runtimeSources = {
  0: 'setup function',
  1: 'render function',
  2: 'watcher getter',
  3: 'watcher callback',
  4: 'watcher cleanup function',
  5: 'native event handler',
  6: 'component event handler',
  7: 'vnode hook',
  8: 'directive hook',
  9: 'transition hook',
  10: 'app errorHandler',
  11: 'app warnHandler',
  12: 'ref function',
  13: 'async component loader',
  14: 'scheduler flush',
  15: 'component update',
  16: 'app unmount cleanup function',
  sp: 'serverPrefetch hook',
  bc: 'beforeCreate hook',
  c: 'created hook',
  bm: 'beforeMount hook',
  m: 'mounted hook',
  bu: 'beforeUpdate hook',
  u: 'updated hook',
  bum: 'beforeUnmount hook',
  um: 'unmounted hook',
  a: 'activated hook',
  da: 'deactivated hook',
  ec: 'errorCaptured hook',
  rtc: 'renderTracked hook',
  rtg: 'renderTriggered hook',
}

/** Which hook an error came from, in words, whatever the build. */
export function describeWhere(where) {
  const text = String(where ?? '')
  const code = /#runtime-(\w+)$/.exec(text)?.[1]
  if (code == null) return text
  return runtimeSources[code] ?? `hook ${code}`
}

function componentName(instance) {
  const type = instance?.$?.type ?? instance?.$options
  return type?.name ?? type?.__name ?? undefined
}

/** Reports rendering errors of one application, naming the component and hook. */
export function installRenderErrorHook(app) {
  app.config.errorHandler = guarded((error, instance, where) => {
    const component = componentName(instance)
    const place = component ? `${describeWhere(where)} of ${component}` : describeWhere(where)
    logger.error('vue', `error during ${place}:`, error)
  })
}
