// Which stream addresses the page will open: the service hands the address
// over inside the native "generation" state, and the page dials it itself,
// so it must be an encrypted socket, or a plain one only to this machine
// (local runs and tests against the stand-in service).

const loopbackHosts = new Set(['127.0.0.1', '[::1]', 'localhost'])

/** The absolute address when the page may open it, else undefined. */
export function allowedStreamAddress(address) {
  if (typeof address !== 'string' || address === '') return undefined
  let url
  try {
    url = new URL(address)
  } catch {
    return undefined
  }
  if (url.username !== '' || url.password !== '') return undefined
  if (url.protocol === 'wss:') return url.href
  if (url.protocol === 'ws:' && loopbackHosts.has(url.hostname)) return url.href
  return undefined
}
