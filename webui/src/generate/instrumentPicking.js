import { instrumentLabel } from '../shared/catalogue.js'

// The instrument picker's rules: a click removes a selected name; with room
// for one a click replaces the selection (and says why when something was
// replaced); otherwise it adds below the limit.

/** The new selection after clicking `name`, and whether the one-only callout shows. */
export function pickInstrument(selected, name, max) {
  if (selected.includes(name)) {
    return { selected: selected.filter((other) => other !== name), callout: false }
  }
  if (max === 1) return { selected: [name], callout: selected.length > 0 }
  if (selected.length >= max) return { selected, callout: false }
  return { selected: [...selected, name], callout: false }
}

/** The catalogue entries whose name or display name holds the search text. */
export function searchInstruments(entries, text, language) {
  const wanted = String(text ?? '')
    .trim()
    .toLowerCase()
  if (wanted === '') return entries
  return entries.filter(
    (entry) =>
      entry.name.toLowerCase().includes(wanted) ||
      instrumentLabel(entry.name, language).toLowerCase().includes(wanted),
  )
}

/** Why a name cannot be clicked (a message), or null. */
export function instrumentBlock(name, { selected, max, disabledNames }) {
  if (disabledNames.includes(name)) return { key: 'generate.instrument.noMelody' }
  if (max > 1 && !selected.includes(name) && selected.length >= max) {
    return { key: 'generate.instrument.atLimit', params: { max } }
  }
  return null
}
