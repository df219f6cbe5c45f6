import { onMounted, onUnmounted } from 'vue'

// The one module that reaches the object the web view injects at document
// start. Every other module talks to the native side through these functions,
// so a page running without the plug-in (a plain browser, a test) only ever
// sees console lines instead of errors.

function juceObject() {
  return typeof window === 'undefined' ? undefined : window.__JUCE__
}

function backend() {
  return juceObject()?.backend
}

/** True when the page runs inside a web view that injected a backend. */
export function isAttached() {
  return backend() != null
}

/** Sends one named event with its JSON payload to the native side. */
export function emit(name, payload = {}) {
  const target = backend()
  if (target == null) {
    console.log('[dev] would send to JUCE:', name, payload)
    return
  }
  target.emitEvent(name, payload)
}

/**
 * Registers a handler for a native event for the life of the calling
 * component: added when it mounts, removed when it unmounts. Must be called
 * from a component's set-up.
 */
export function listen(name, handler) {
  let registration = null
  onMounted(() => {
    registration = subscribe(name, handler)
  })
  onUnmounted(() => {
    registration?.()
    registration = null
  })
}

/**
 * Registers a handler outside a component (page-wide stores). Returns the
 * function that removes it, or null when there is no backend.
 */
export function subscribe(name, handler) {
  const target = backend()
  if (target == null) return null
  const token = target.addEventListener(name, guardedHandler(name, handler))
  return () => target.removeEventListener(token)
}

let reportHandlerError = null

/**
 * Sets who hears of a handler that threw (the error hooks send it to the log);
 * null falls back on the console.
 */
export function setHandlerErrorReporter(reporter) {
  reportHandlerError = reporter
}

// The backend calls every handler of an event in turn; one that throws must
// not keep the others from hearing the event.
function guardedHandler(name, handler) {
  return (payload) => {
    try {
      handler(payload)
    } catch (error) {
      if (reportHandlerError != null) reportHandlerError(name, error)
      else console.error(`handler for "${name}" failed:`, error)
    }
  }
}

/**
 * The first element of one initialisation-data value (the web view hands
 * each one over as a one-element list), or undefined.
 */
export function initialisationValue(name) {
  const value = juceObject()?.initialisationData?.[name]
  return Array.isArray(value) ? value[0] : value
}
