import { onUnmounted, ref } from 'vue'
import { refusalNotice } from '../create/refusalNotice.js'
import { t } from '../i18n/index.js'
import { announce } from './liveAnnouncer.js'

// A refusal in the melody card stays until the next thing done there: the
// card dismisses it on a load, a removal or a play, and a drag coming over
// the card takes it away. Any other refusal shows for a while, and a drag
// coming over the window takes it away. Each is also said through the live
// region: a refused drop or dialog answer is seen where the focus is not.
const lasting = (payload) => payload?.zone === 'melody'

/** The refused-drop notice, replaced by each new one. */
export function useRejectedDropNotice(durationMs = 5000) {
  const notice = ref(null)
  let timer = null

  function clear() {
    clearTimeout(timer)
    timer = null
    notice.value = null
  }

  function show(payload) {
    clear()
    if (!payload?.reason) return
    notice.value = payload
    const shown = refusalNotice(payload, t)
    if (shown) announce(`${shown.title}. ${shown.hint}`)
    if (!lasting(payload)) timer = setTimeout(clear, durationMs)
  }

  /** A drag has come over the drop zone `zone`. */
  function hover(zone) {
    if (!lasting(notice.value) || zone === notice.value.zone) clear()
  }

  onUnmounted(clear)
  return { notice, show, clear, hover }
}
