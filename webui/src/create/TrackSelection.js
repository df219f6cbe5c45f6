import { computed, reactive, toRaw } from 'vue'
import { pageStore } from '../app/pageStore.js'

// The selection of result and library rows, shared by the create view and
// the library: which rows are selected, which one is being dragged, and the
// drag items a grip hands to the native side.

export function createTrackSelection() {
  // `dragRefused`: a new drag was refused because the one under way still
  // waits for the DAW to say whether it took the drop.
  const state = reactive({ tracks: [], selectedKeys: [], draggingKey: '', dragRefused: false })

  const isSelected = (key) => state.selectedKeys.includes(key)

  function isDragging(key) {
    if (state.draggingKey === '') return false
    return state.draggingKey === key || (isSelected(state.draggingKey) && isSelected(key))
  }

  function dragItemsFor(track, exportSource = 'quillArk') {
    const chosen = isSelected(track.key)
      ? state.tracks.filter((row) => isSelected(row.key))
      : [track]
    const items = []
    const seen = new Set()
    for (const row of chosen) {
      if (!row.ready || !(row.id > 0)) continue
      const name = row.source
      const id = `${row.id}\u0000${name}`
      if (seen.has(id)) continue
      seen.add(id)
      items.push({ id: row.id, name, uuid: row.uuid, exportSource })
    }
    return items
  }

  function handleClick(key, additive) {
    if (!state.tracks.some((row) => row.key === key)) {
      state.selectedKeys = []
    } else if (additive) {
      state.selectedKeys = isSelected(key)
        ? state.selectedKeys.filter((k) => k !== key)
        : [...state.selectedKeys, key]
    } else {
      state.selectedKeys = isSelected(key) && state.selectedKeys.length === 1 ? [] : [key]
    }
  }

  return {
    state,
    selectedCount: computed(() => state.selectedKeys.length),
    dragging: computed(() => state.draggingKey !== ''),
    draggingCount: computed(() =>
      Math.max(1, state.tracks.filter((row) => isDragging(row.key)).length),
    ),
    isSelected,
    isDragging,
    dragItemsFor,
    handleClick,
    setSelected: (keys) => (state.selectedKeys = [...new Set(keys)]),
    clear: () => (state.selectedKeys = []),
    syncTracks(tracks) {
      state.tracks = tracks
      // Read as stored: thousands of library rows need not each be wrapped.
      const keys = new Set(toRaw(tracks).map((row) => row.key))
      const kept = state.selectedKeys.filter((key) => keys.has(key))
      if (kept.length !== state.selectedKeys.length) state.selectedKeys = kept
    },
    setDraggingKey(key, refused = false) {
      state.draggingKey = key ?? ''
      state.dragRefused = state.draggingKey !== '' && refused === true
    },
  }
}

/** The page's one selection. */
export const useTrackSelection = pageStore(createTrackSelection).use
