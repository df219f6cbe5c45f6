// The page's one audio context, made on first use and never closed. Tests
// put a stand-in in its place. Audio the page only reads (peaks, silence) is
// decoded by an offline context, which opens no output: a page that has not
// played anything holds no audio device, and starts no sound server client
// beside the host's own.

let context = null
let factory = () => new (window.AudioContext ?? window.webkitAudioContext)()
let decoder = null

export function audioContext() {
  if (context == null) context = factory()
  return context
}

/**
 * The context that decodes audio for reading: the playing context once there
 * is one, else an offline context (the playing one where there is none).
 */
export function readingContext() {
  if (context != null) return context
  if (decoder == null) {
    const Offline = window.OfflineAudioContext ?? window.webkitOfflineAudioContext
    if (Offline == null) return audioContext()
    decoder = new Offline(2, 1, 48000)
  }
  return decoder
}

/** Resumes a suspended context before playback starts. */
export async function resumeAudioContext() {
  const ctx = audioContext()
  if (ctx.state === 'suspended') await ctx.resume()
  return ctx
}

/** For tests: the factory of the next context, dropping the current one. */
export function setAudioContextFactory(next) {
  factory = next
  context = null
  decoder = null
}
