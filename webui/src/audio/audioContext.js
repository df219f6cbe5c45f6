// The page's one audio context, made on first use and never closed. Tests
// put a stand-in in its place.

let context = null
let factory = () => new (window.AudioContext ?? window.webkitAudioContext)()

export function audioContext() {
  if (context == null) context = factory()
  return context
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
}
