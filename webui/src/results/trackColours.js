import { coreInstruments, gugakInstruments } from '../shared/catalogue.js'

// The colour a result track is painted with: a catalogue instrument keeps
// its own colour, anything else takes one picked by a hash of its text, so a
// name always comes back in the same colour.

export const trackPalette = [
  '#E5955D',
  '#39BCDF',
  '#92BA66',
  '#B09BEE',
  '#D2A249',
  '#65B2F1',
  '#6FC082',
  '#CC91DA',
  '#B6AF4D',
  '#8DA7F7',
  '#4BC39F',
  '#E08BBC',
  '#F8C19C',
  '#91DBF2',
  '#BDD9A2',
  '#D1C4FD',
  '#EAC992',
  '#A3D4FE',
  '#A9DDB2',
  '#E6BDEF',
  '#D5D194',
  '#BBCCFE',
  '#98DFC6',
  '#F5B9DA',
]

const catalogueOrder = [...coreInstruments, ...gugakInstruments].map((item) =>
  item.name.toLowerCase(),
)

/** The palette position a text hashes to (32-bit unsigned arithmetic throughout). */
export function hashIndex(text) {
  let h = 2166136261
  for (let i = 0; i < text.length; i++) {
    h = (h ^ ((text.charCodeAt(i) + Math.imul(i + 1, 2654435761)) >>> 0)) >>> 0
    h = Math.imul(h, 16777619) >>> 0
  }
  h = (h ^ text.length) >>> 0
  h = (h ^ (h >>> 16)) >>> 0
  h = Math.imul(h, 2146121005) >>> 0
  h = (h ^ (h >>> 15)) >>> 0
  h = Math.imul(h, 2221713035) >>> 0
  h = (h ^ (h >>> 16)) >>> 0
  return (Math.imul(h, 668265261) >>> 0) % trackPalette.length
}

/** The colour of a track: from its instrument, else its name, else its key. */
export function trackColour(track) {
  const text = [track?.instrument, track?.name, track?.key]
    .find((value) => typeof value === 'string' && value !== '')
    ?.toLowerCase()
  if (text == null) return trackPalette[0]
  const position = catalogueOrder.indexOf(text)
  return trackPalette[position >= 0 ? position : hashIndex(text)]
}
