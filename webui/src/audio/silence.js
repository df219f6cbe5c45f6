// Whether a stretch of audio carries anything to work from. A range is silent
// when its loudest sample stays under −45 dB, or when fewer than 5 % of its
// 100 ms windows rise above −50 dB RMS (a lone click is not content).

const windowSeconds = 0.1
const activeWindowDb = -50
const silentPeakDb = -45
const activeShare = 0.05
const levelFloor = 1e-12

function decibels(level) {
  return 20 * Math.log10(Math.max(levelFloor, level))
}

/** {isSilent, reason: "peak" | "inactive" | "ok"} over equally long channels. */
export function silenceCheck(channels, sampleRate) {
  const count = channels.length === 0 ? 0 : channels[0].length
  if (count === 0) return { isSilent: true, reason: 'peak' }

  let peak = 0
  for (const channel of channels) {
    for (let i = 0; i < count; i++) {
      const magnitude = Math.abs(channel[i])
      if (magnitude > peak) peak = magnitude
    }
  }

  const windowLength = Math.max(1, Math.round(sampleRate * windowSeconds))
  const windows = Math.max(1, Math.floor(count / windowLength))
  let active = 0
  // A range shorter than one window has no full window to measure.
  if (count >= windowLength) {
    for (let w = 0; w < windows; w++) {
      let sum = 0
      const from = w * windowLength
      for (const channel of channels) {
        for (let i = from; i < from + windowLength; i++) sum += channel[i] * channel[i]
      }
      const rms = Math.sqrt(sum / (channels.length * windowLength))
      if (decibels(rms) > activeWindowDb) active++
    }
  }

  if (decibels(peak) < silentPeakDb) return { isSilent: true, reason: 'peak' }
  if (active / windows < activeShare) return { isSilent: true, reason: 'inactive' }
  return { isSilent: false, reason: 'ok' }
}

/** The silence check over [from, to] seconds of a decoded buffer. */
export function rangeIsSilent(buffer, fromSeconds = 0, toSeconds = buffer.duration) {
  const rate = buffer.sampleRate
  const from = Math.max(0, Math.round(fromSeconds * rate))
  const to = Math.min(buffer.length, Math.round(toSeconds * rate))
  const channels = []
  for (let c = 0; c < buffer.numberOfChannels; c++) {
    channels.push(buffer.getChannelData(c).subarray(from, Math.max(from, to)))
  }
  return silenceCheck(channels, rate).isSilent
}
