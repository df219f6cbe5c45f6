import { readonly, ref } from 'vue'

// The page's one live region speaks what a screen reader would otherwise
// miss: the course of a run, which happens away from the focus. The region
// is in the page from its start and only its text changes, which is what
// screen readers follow.

const said = ref('')

/** The region's text now. */
export const announcement = readonly(said)

/**
 * Has `text` read out, once. The same words twice in a row would be no
 * change of the region: the second time they carry a no-break space.
 */
export function announce(text) {
  if (typeof text !== 'string' || text === '') return
  said.value = said.value === text ? `${text}\u00a0` : text
}
