import { logger } from '../log/PageLogger.js'

// Which addresses the page may fetch: its own resource root, https anywhere,
// and plain http only to this machine (local runs and tests). Every fetch
// leaves cookies and credentials behind. An address from a payload that
// breaks the rule (a storage uri that was never resolved, say) is never
// fetched: it is ignored with one quiet line per address, and its callers
// treat it as no address at all.

const loopbackHosts = new Set(['127.0.0.1', '[::1]', 'localhost'])
const refusedOnce = new Set()

function pageBase() {
  return typeof document !== 'undefined' && document.baseURI
    ? document.baseURI
    : 'http://127.0.0.1/'
}

/** The absolute address when the page may fetch it, else undefined. */
export function allowedAddress(address, base = pageBase()) {
  if (typeof address !== 'string' || address === '') return undefined
  let url
  let root
  try {
    root = new URL(base)
    url = new URL(address, root)
  } catch {
    return undefined
  }
  // Custom schemes have an opaque origin, so the root is compared by parts.
  if (url.protocol === root.protocol && url.host === root.host) return url.href
  if (url.protocol === 'https:') return url.href
  if (url.protocol === 'http:' && loopbackHosts.has(url.hostname)) return url.href
  return undefined
}

export class RefusedAddressError extends Error {
  constructor(address) {
    super(`refused address ${address}`)
    this.name = 'RefusedAddressError'
  }
}

/** Whether an error is the refusal of an address, which was logged already. */
export function isRefusal(error) {
  return error instanceof RefusedAddressError
}

/**
 * fetch() for an address the page may reach, without credentials; a refused
 * address throws RefusedAddressError after logging it (once per address).
 */
export function safeFetch(address, init = {}) {
  const allowed = allowedAddress(address)
  if (allowed == null) {
    const text = String(address).slice(0, 200)
    if (!refusedOnce.has(text)) {
      refusedOnce.add(text)
      logger.info('audio', `ignored the address ${text}: not the page's own root or https`)
    }
    return Promise.reject(new RefusedAddressError(text))
  }
  return fetch(allowed, { ...init, credentials: 'omit' })
}

/** For tests: forget which refusals were logged. */
export function forgetRefusals() {
  refusedOnce.clear()
}
