// A stand-in for the object the web view injects: records what the page
// emits and lets a test deliver native events to the page's listeners.
// The drag-surface reports ("dragHandles", "dropZones") follow every render of
// a view; they are kept apart in `surfaces` so that `sent` holds what the
// user's actions sent.
const surfaceEvents = ['dragHandles', 'dropZones']

export function installFakeBackend(initialisationData = {}) {
  const sent = []
  const surfaces = []
  const listeners = new Map()
  let nextId = 1
  const backend = {
    emitEvent: (name, payload) =>
      (surfaceEvents.includes(name) ? surfaces : sent).push({ name, payload }),
    addEventListener: (name, handler) => {
      const id = nextId++
      if (!listeners.has(name)) listeners.set(name, new Map())
      listeners.get(name).set(id, handler)
      return [name, id]
    },
    removeEventListener: ([name, id]) => listeners.get(name)?.delete(id),
    // Like the web view's bridge, the native side hands the payload over as JSON text.
    emitByBackend: (name, payloadJson) => {
      const payload = JSON.parse(payloadJson)
      for (const handler of [...(listeners.get(name)?.values() ?? [])]) handler(payload)
    },
  }
  const data = Object.fromEntries(Object.entries(initialisationData).map(([k, v]) => [k, [v]]))
  window.__JUCE__ = { backend, initialisationData: data }
  return {
    sent,
    surfaces,
    deliver: (name, payload) => backend.emitByBackend(name, JSON.stringify(payload)),
    listenerCount: (name) => listeners.get(name)?.size ?? 0,
    names: () => sent.map((event) => event.name),
  }
}
