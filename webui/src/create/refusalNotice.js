import { currentLanguage } from '../i18n/index.js'
import { documentLanguage } from '../i18n/language.js'
import { formatCount } from '../shared/format.js'

// The notice for a refused drop or import: its title and hint, by the zone
// the refusal names.

const melodyReasons = ['hostClip', 'notMidi', 'noNotes', 'tooLarge', 'tooManyNotes']
const contextReasons = ['format', 'limit', 'duplicate', 'tooShort', 'unreadable', 'melodyLimit']
// A file dialog's answer the plug-in refused whole, in whichever zone opened it.
const dialogReasons = ['tooManyPicks', 'unsafeAnswer']
export const mostReferences = 6
export const shortestReferenceSeconds = 2
// The plug-in refuses a larger MIDI file as a melody, or one of more notes.
export const largestMelodyMegabytes = 4
export const mostMelodyNotes = 10000
// The most files one answer of a file dialog may give.
export const mostDialogPicks = 10000

/** Upper-cased formats joined as an "or" list in the page language. */
export function formatsList(supported, language = currentLanguage()) {
  const names = (Array.isArray(supported) ? supported : []).map((name) =>
    String(name).toUpperCase(),
  )
  return new Intl.ListFormat(documentLanguage(language), { type: 'disjunction' }).format(names)
}

/** How a melody notice names its file: by its name, else as "this file". */
export function melodyFileName(name, t) {
  return typeof name === 'string' && name !== '' ? name : t('melody.thisFile')
}

/** {zone, title, hint} for a "rejectedDrop" payload with a reason, else null. */
export function refusalNotice(rejected, t, language = currentLanguage()) {
  if (!rejected?.reason) return null
  const zone = rejected.zone || 'context'
  const count = (value) => formatCount(value, documentLanguage(language))
  if (dialogReasons.includes(rejected.reason)) {
    const key = `context.drop.rejected.${rejected.reason}`
    const params = { most: count(mostDialogPicks) }
    return { zone, title: t(`${key}.title`, params), hint: t(`${key}.hint`, params) }
  }
  if (zone === 'melody') {
    const reason = melodyReasons.includes(rejected.reason) ? rejected.reason : 'rejected'
    const params = {
      name: melodyFileName(rejected.name, t),
      max: largestMelodyMegabytes,
      notes: count(mostMelodyNotes),
    }
    return {
      zone,
      title: t(`melody.${reason}.title`, params),
      hint: t(`melody.${reason}.hint`, params),
    }
  }
  // A reason this page does not know reads as unreadable rather than as a key.
  const reason = contextReasons.includes(rejected.reason) ? rejected.reason : 'unreadable'
  const params = {
    max: mostReferences,
    min: shortestReferenceSeconds,
    formats: formatsList(rejected.supported, language),
  }
  return {
    zone,
    title: t(`context.drop.rejected.${reason}.title`, params),
    hint: t(`context.drop.rejected.${reason}.hint`, params),
  }
}
