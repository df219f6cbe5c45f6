import { emit } from '../bridge/PageBridge.js'

// Files dragged over the page itself are refused, so they only land on the
// native drop zones, which read them from the host.

function carriesFiles(event) {
  return Array.from(event.dataTransfer?.types ?? []).includes('Files')
}

export function refuseFileDrops(target = window) {
  const refuse = (event) => {
    if (!carriesFiles(event)) return
    event.preventDefault()
    event.dataTransfer.dropEffect = 'none'
  }
  target.addEventListener('dragover', refuse)
  target.addEventListener('drop', refuse)
  return () => {
    target.removeEventListener('dragover', refuse)
    target.removeEventListener('drop', refuse)
  }
}

/** On Windows the native side needs to hear of drags entering the page. */
export function reportDragHover(target = window, intervalMs = 250, now = () => Date.now()) {
  let last = -Infinity
  const onEnter = () => {
    const time = now()
    if (time - last < intervalMs) return
    last = time
    emit('externalDragHover')
  }
  target.addEventListener('dragenter', onEnter)
  return () => target.removeEventListener('dragenter', onEnter)
}
