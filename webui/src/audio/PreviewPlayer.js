import { reactive, ref, watch } from 'vue'
import { clamp, clamp01 } from '../shared/format.js'
import { audioContext, resumeAudioContext } from './audioContext.js'
import { decodeAudio, protectAddresses } from './decodeCache.js'
import { audible, defaultMonitor, silencer } from './monitors.js'
import { offsetFrom, timelineOrigin, timelineSpan } from './timeline.js'

// The page's one preview player. It plays one session at a time: a set of
// time-aligned tracks over a frame of the timeline, each through its own gain
// (mute and solo) into a master gain (the volume). A start counter lets only
// the latest play() that finishes decoding start its sources.

const scheduleAhead = 0.05
const glide = 0.01
const durationSlack = 0.05

function nextFrame(callback) {
  const raf = globalThis.requestAnimationFrame
  if (typeof raf === 'function') return { id: raf(callback), raf: true }
  return { id: setTimeout(() => callback(), 16), raf: false }
}

function cancelFrame(handle) {
  if (handle == null) return
  if (handle.raf) globalThis.cancelAnimationFrame?.(handle.id)
  else clearTimeout(handle.id)
}

function frameOf(tracks, frame) {
  if (frame != null && Number.isFinite(frame.origin) && Number.isFinite(frame.duration)) {
    return { origin: frame.origin, duration: frame.duration }
  }
  return { origin: timelineOrigin(tracks), duration: timelineSpan(tracks) }
}

function sameTracks(a, b) {
  if (a.length !== b.length) return false
  return a.every((track, i) => {
    const other = b[i]
    return (
      track.id === other.id &&
      track.audioUrl === other.audioUrl &&
      track.startSeconds === other.startSeconds &&
      track.durationSeconds === other.durationSeconds &&
      (track.offsetSeconds ?? 0) === (other.offsetSeconds ?? 0)
    )
  })
}

export function createPreviewPlayer({ decode = decodeAudio, context = audioContext } = {}) {
  const isPlaying = ref(false)
  const progress = ref(0)
  const label = ref(null)
  const sessionId = ref(null)
  const volume = ref(0.72)
  const monitors = reactive({})

  let session = null
  let pausedPosition = 0
  let startCounter = 0
  let starting = false
  let sources = []
  let startedAt = 0
  let startPosition = 0
  let loop = null
  let master = null
  const gains = new Map()

  function masterGain() {
    if (master == null) {
      const ctx = context()
      master = ctx.createGain()
      master.gain.value = volume.value
      master.connect(ctx.destination)
    }
    return master
  }

  function gainFor(id) {
    let node = gains.get(id)
    if (node == null) {
      node = context().createGain()
      node.connect(masterGain())
      gains.set(id, node)
    }
    return node
  }

  function monitorOf(id) {
    return monitors[id] ?? defaultMonitor()
  }

  function sessionIds() {
    return session == null ? [] : session.tracks.map((track) => String(track.id))
  }

  function applyGains(immediately) {
    const ids = sessionIds()
    if (ids.length === 0) return
    const now = context().currentTime
    for (const id of ids) {
      const target = audible(monitorOf, id, ids) ? 1 : 0
      const node = gainFor(id)
      if (immediately) node.gain.value = target
      else node.gain.setTargetAtTime(target, now, glide)
    }
  }

  function changeMonitor(id, change) {
    monitors[id] = { ...monitorOf(id), ...change }
    applyGains(false)
  }

  function stopSources() {
    for (const source of sources) {
      try {
        source.stop()
      } catch {
        // A source that never started cannot be stopped; it is dropped anyway.
      }
      source.disconnect()
    }
    sources = []
  }

  function stopLoop() {
    cancelFrame(loop)
    loop = null
  }

  function currentPosition() {
    if (session == null) return 0
    if (!isPlaying.value) return pausedPosition
    const elapsed = startPosition + Math.max(0, context().currentTime - startedAt)
    return clamp(elapsed, 0, session.duration)
  }

  function tick() {
    if (!isPlaying.value || session == null) return
    const position = startPosition + Math.max(0, context().currentTime - startedAt)
    if (position >= session.duration) {
      stopSources()
      progress.value = 1
      pausedPosition = 0
      isPlaying.value = false
      loop = null
      return
    }
    progress.value = clamp01(position / session.duration)
    loop = nextFrame(tick)
  }

  async function play(tracks, playLabel, fraction = 0, id, frame) {
    const counter = ++startCounter
    starting = true
    stopSources()
    stopLoop()
    isPlaying.value = false
    if (!Array.isArray(tracks) || tracks.length === 0) {
      starting = false
      return
    }
    label.value = playLabel
    sessionId.value = id ?? (typeof playLabel === 'string' ? playLabel : null)
    const span = frameOf(tracks, frame)
    session = { tracks: [...tracks], origin: span.origin, duration: span.duration }
    if (!(span.duration > 0)) {
      starting = false
      return
    }
    progress.value = clamp01(Number(fraction) || 0)
    const position = progress.value * span.duration
    pausedPosition = position
    protectAddresses(tracks.map((track) => track.audioUrl))
    const ctx = await resumeAudioContext().catch(() => context())
    const buffers = await Promise.all(
      tracks.map((track) => (track.audioUrl ? decode(track.audioUrl).catch(() => null) : null)),
    )
    if (counter !== startCounter) return
    // Nothing to hear (every address refused or undecodable): a clock
    // running over silence would look like playback stuck at its start.
    if (buffers.every((buffer) => buffer == null)) {
      starting = false
      return
    }

    applyGains(true)
    const at = ctx.currentTime + scheduleAhead
    tracks.forEach((track, i) => {
      const buffer = buffers[i]
      if (buffer == null) return
      const trackOffset = offsetFrom(track, span.origin)
      const duration = Number(track.durationSeconds) || 0
      const into = position - trackOffset
      if (duration > 0 && into >= duration) return
      const offsetSeconds = Number(track.offsetSeconds) || 0
      const delay = Math.max(0, -into)
      const inside = Math.max(0, into)
      const source = ctx.createBufferSource()
      source.buffer = buffer
      source.connect(gainFor(String(track.id)))
      const held = buffer.duration - offsetSeconds
      if (duration > 0 && duration < held - durationSlack) {
        source.start(at + delay, offsetSeconds + inside, duration - inside)
      } else {
        source.start(at + delay, offsetSeconds + inside)
      }
      sources.push(source)
    })
    starting = false
    startedAt = at
    startPosition = position
    isPlaying.value = true
    loop = nextFrame(tick)
  }

  function pause() {
    if (starting) {
      startCounter++
      starting = false
    }
    if (!isPlaying.value) return
    pausedPosition = currentPosition()
    startCounter++
    stopSources()
    stopLoop()
    isPlaying.value = false
  }

  function resume() {
    if (session == null || !(session.duration > 0)) return undefined
    return play(session.tracks, label.value, pausedPosition / session.duration, sessionId.value, {
      origin: session.origin,
      duration: session.duration,
    })
  }

  function seekBy(seconds) {
    if (session == null || !(session.duration > 0)) return undefined
    const from = isPlaying.value ? currentPosition() : progress.value * session.duration
    const next = clamp(from + seconds, 0, session.duration)
    if (isPlaying.value || starting) {
      return play(session.tracks, label.value, next / session.duration, sessionId.value, {
        origin: session.origin,
        duration: session.duration,
      })
    }
    pausedPosition = next
    progress.value = next / session.duration
    return undefined
  }

  function restart(id) {
    if (session == null) return undefined
    if (id != null && id !== sessionId.value) return undefined
    return seekBy(-session.duration)
  }

  function toggle(tracks, playLabel, id, frame) {
    const wanted = id ?? (typeof playLabel === 'string' ? playLabel : null)
    if (session == null || wanted !== sessionId.value)
      return play(tracks, playLabel, 0, wanted, frame)
    if (isPlaying.value) return pause()
    const span = frameOf(tracks, frame)
    const fraction = span.duration > 0 ? pausedPosition / span.duration : 0
    return play(tracks, playLabel, fraction, wanted, frame)
  }

  function seek(tracks, playLabel, fraction, id, frame) {
    return play(tracks, playLabel, fraction, id, frame)
  }

  function updateTracks(id, tracks, frame) {
    if (session == null || id !== sessionId.value) return undefined
    if (!Array.isArray(tracks) || tracks.length === 0) return undefined
    const span = frameOf(tracks, frame)
    if (!(span.duration > 0)) return undefined
    const unchanged =
      span.origin === session.origin &&
      span.duration === session.duration &&
      sameTracks(tracks, session.tracks)
    if (unchanged) return undefined
    if (isPlaying.value || starting) {
      const position = clamp(currentPosition(), 0, span.duration)
      return play(tracks, label.value, position / span.duration, id, span)
    }
    session = { tracks: [...tracks], origin: span.origin, duration: span.duration }
    pausedPosition = clamp(pausedPosition, 0, span.duration)
    progress.value = pausedPosition / span.duration
    return undefined
  }

  function unload() {
    startCounter++
    starting = false
    stopSources()
    stopLoop()
    isPlaying.value = false
    session = null
    label.value = null
    sessionId.value = null
    progress.value = 0
    pausedPosition = 0
    protectAddresses([])
  }

  function stopIfGone(previousIds, currentIds) {
    const id = sessionId.value
    if (id == null) return
    if (previousIds.includes(id) && !currentIds.includes(id)) unload()
  }

  // "Solo only this": one exclusive track at most among the session's.
  function toggleExclusive(id, ids) {
    const on = !monitorOf(id).exclusive
    for (const other of ids) {
      if (other !== id && monitorOf(other).exclusive) {
        monitors[other] = { ...monitorOf(other), exclusive: false }
      }
    }
    changeMonitor(id, { exclusive: on })
  }

  function pressSolo(id, alternate, ids) {
    if (alternate) return toggleExclusive(id, ids)
    if (monitorOf(id).exclusive) return changeMonitor(id, { exclusive: false })
    return changeMonitor(id, { solo: !monitorOf(id).solo })
  }

  watch(volume, (value) => {
    if (master == null) return
    master.gain.setTargetAtTime(clamp01(value), context().currentTime, glide)
  })

  return {
    isPlaying,
    progress,
    label,
    sessionId,
    volume,
    monitorOf,
    isAudible: (id, ids) => audible(monitorOf, id, ids),
    silencedBy: (id, ids) => silencer(monitorOf, id, ids),
    setMonitor: (id, flag, on) => changeMonitor(id, { [flag]: Boolean(on) }),
    toggleExclusive,
    pressMute: (id) => changeMonitor(id, { muted: !monitorOf(id).muted }),
    pressSolo,
    play,
    pause,
    resume,
    restart,
    toggle,
    seek,
    seekBy,
    updateTracks,
    stopIfGone,
    unload,
    hasSession: () => session != null,
    isStarting: () => starting,
    session: () => session,
  }
}

let shared = null

/** The page's one player; every component gets the same instance. */
export function usePreviewPlayer() {
  if (shared == null) shared = createPreviewPlayer()
  return shared
}

/** For tests: drop the shared player. */
export function resetPreviewPlayer() {
  shared = null
}
