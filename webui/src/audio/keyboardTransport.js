import { onMounted, onUnmounted, unref } from 'vue'
import { contextMixLabel } from '../i18n/index.js'
import { clamp01 } from '../shared/format.js'
import { usePreviewPlayer } from './PreviewPlayer.js'
import { contextFrame, contextTracks } from './timeline.js'

// Space plays or pauses, Left/Right seek 5 s, Up/Down change the volume.

const seekStep = 5
const volumeStep = 0.05

const interactive =
  'input, textarea, select, button, a[href], summary, [role="button"], [role="checkbox"], [contenteditable=""], [contenteditable="true"]'
const textEntry = 'input, textarea, select, [contenteditable=""], [contenteditable="true"]'

function focusInside(target, selector) {
  return target instanceof Element && target.closest(selector) != null
}

function read(source) {
  return typeof source === 'function' ? source() : unref(source)
}

/** Handles one key press; returns whether it acted. Exported for tests. */
export function handleTransportKey(event, player, clips, range, documentRef = document) {
  if (event.metaKey || event.ctrlKey || event.altKey || event.shiftKey) return false
  // A focused control (a row choosing itself, a menu moving between its
  // entries) has taken the key already.
  if (event.defaultPrevented) return false
  if (documentRef.querySelector('dialog[open]') != null) return false
  const target = documentRef.activeElement
  if (event.code === 'Space') {
    if (event.repeat || focusInside(target, interactive)) return false
    if (!player.hasSession()) {
      const tracks = contextTracks(read(clips) ?? [], read(range))
      if (tracks.length === 0) return false
      event.preventDefault()
      player.play(tracks, contextMixLabel, 0, 'context-mix', contextFrame(read(clips), read(range)))
      return true
    }
    event.preventDefault()
    if (player.isPlaying.value) player.pause()
    else player.resume()
    return true
  }
  const arrows = ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown']
  if (!arrows.includes(event.key)) return false
  if (!player.hasSession() || focusInside(target, textEntry)) return false
  event.preventDefault()
  if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
    if (!event.repeat) player.seekBy(event.key === 'ArrowLeft' ? -seekStep : seekStep)
  } else {
    const step = event.key === 'ArrowUp' ? volumeStep : -volumeStep
    player.volume.value = clamp01(Math.round((player.volume.value + step) * 100) / 100)
  }
  return true
}

/** Installs the transport keys while the calling component is mounted. */
export function useKeyboardTransport(clips, range) {
  const player = usePreviewPlayer()
  const onKey = (event) => handleTransportKey(event, player, clips, range)
  onMounted(() => window.addEventListener('keydown', onKey))
  onUnmounted(() => window.removeEventListener('keydown', onKey))
}
