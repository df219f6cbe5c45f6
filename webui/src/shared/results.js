// Small rules about subscriptions, result tracks and output sets.

export function isSubscriptionActive(subscription) {
  return subscription?.status === 'active' && Boolean(subscription?.pricingId)
}

/** The track failed in the generation itself (not while downloading it). */
export function failedByGeneration(track) {
  return track?.failed === 'generation'
}

/** How long a set plays: its Context mix, else its melody, else its longest track. */
export function setDuration(set) {
  const mix = set?.contextMix?.durationSeconds
  if (mix > 0) return mix
  const melody = set?.melody?.seconds
  if (melody > 0) return melody
  const longest = Math.max(0, ...(set?.tracks ?? []).map((track) => track.durationSeconds || 0))
  return longest
}
