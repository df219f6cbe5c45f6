import { shallowRef } from 'vue'

/** The one tooltip on show (a token its component owns), or null; message-loop state of the page. */
export const shownTooltip = shallowRef(null)
