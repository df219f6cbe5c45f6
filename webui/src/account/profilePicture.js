import { onUnmounted, ref, watch } from 'vue'
import { logger } from '../log/PageLogger.js'

// The profile picture: fetched by the page itself (https only, without
// credentials), accepted only as a raster image under a size cap, and shown
// from an object address that is released when the picture changes or the
// card goes away.

export const pictureByteCap = 2 * 1024 * 1024
const imageTypes = ['image/png', 'image/jpeg', 'image/gif', 'image/webp', 'image/avif']

function isHttps(address) {
  try {
    return new URL(address).protocol === 'https:'
  } catch {
    return false
  }
}

/** The picture's bytes as a Blob, or undefined when it may not be shown. */
export async function fetchPicture(address, fetchImpl = fetch) {
  if (!isHttps(address)) return undefined
  const response = await fetchImpl(address, { credentials: 'omit' })
  if (!response.ok) return undefined
  const type = (response.headers.get('content-type') ?? '').split(';')[0].trim().toLowerCase()
  if (!imageTypes.includes(type)) return undefined
  const declared = Number(response.headers.get('content-length'))
  if (Number.isFinite(declared) && declared > pictureByteCap) return undefined
  const bytes = await response.arrayBuffer()
  if (bytes.byteLength > pictureByteCap) return undefined
  return new Blob([bytes], { type })
}

/** A reactive object address of the picture at `address()` (or null). */
export function useProfilePicture(address, fetchImpl = (...args) => fetch(...args)) {
  const objectUrl = ref(null)
  let generation = 0

  function release() {
    if (objectUrl.value != null) URL.revokeObjectURL(objectUrl.value)
    objectUrl.value = null
  }

  watch(
    address,
    async (next) => {
      const current = ++generation
      release()
      if (!next) return
      try {
        const blob = await fetchPicture(next, fetchImpl)
        if (current !== generation || blob == null) return
        objectUrl.value = URL.createObjectURL(blob)
      } catch (error) {
        if (current === generation) logger.debug('ui', 'profile picture not loaded:', error)
      }
    },
    { immediate: true },
  )

  onUnmounted(() => {
    generation++
    release()
  })
  return objectUrl
}
