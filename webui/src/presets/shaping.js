import { genres, knownInstruments } from '../shared/catalogue.js'
import { rootNames } from '../shared/shapes.js'

// The starter-preset catalogue as the page uses it. Entries with a missing
// or malformed field are left out silently.

const modeOfTab = {
  Instrument: 'instrument',
  'Audio Reference': 'audioReference',
  'Text Prompt': 'textPrompt',
}
const scaleOfWord = { maj: 'major', min: 'minor' }

function text(value) {
  return typeof value === 'string' ? value : ''
}

function isMidi(name) {
  return /\.midi?$/i.test(name)
}

/** One catalogue entry shaped, or undefined when it cannot be used. */
export function shapePreset(entry) {
  const id = text(entry?.id)
  const mode = modeOfTab[entry?.generationTab]
  const [root, word, ...rest] = text(entry?.key).split(' ')
  const scale = rest.length === 0 ? scaleOfWord[word] : undefined
  const bar = text(entry?.bar)
  const [numerator, denominator] = bar.includes('/') ? bar.split('/').map(Number) : [NaN, NaN]
  const bpm = Number(entry?.bpm)
  const usable =
    id !== '' &&
    mode != null &&
    scale != null &&
    rootNames.includes(root) &&
    Number.isFinite(bpm) &&
    bpm > 0 &&
    numerator > 0 &&
    denominator > 0
  if (!usable) return undefined

  const files =
    entry.files != null && typeof entry.files === 'object' ? Object.values(entry.files) : []
  const fileNames = files.filter((name) => typeof name === 'string' && name !== '')
  const references = Array.isArray(entry.audioReferences)
    ? entry.audioReferences.filter((name) => typeof name === 'string' && name !== '')
    : []
  return {
    id,
    name: text(entry.name),
    group: text(entry.group),
    mode,
    bpm,
    root,
    scale,
    numerator,
    denominator,
    genre: genres.some((genre) => genre.name === entry.genre) ? entry.genre : '',
    instruments: Array.isArray(entry.instruments)
      ? entry.instruments.filter((name) => knownInstruments.includes(name))
      : [],
    textPrompt: text(entry.prompt),
    contextFiles: fileNames.filter((name) => !isMidi(name)),
    melodyFiles: fileNames.filter(isMidi),
    referenceFiles: references,
  }
}

/** {presets, groups, defaultId} from a "presetList" list. */
export function shapeCatalogue(list) {
  const presets = (Array.isArray(list?.presets) ? list.presets : [])
    .map(shapePreset)
    .filter((preset) => preset != null)
  const used = new Set(presets.map((preset) => preset.group))
  const order = [
    ...(Array.isArray(list?.groupOrder) ? list.groupOrder : []),
    ...presets.map((p) => p.group),
  ]
  const groups = []
  for (const group of order) {
    if (used.has(group) && !groups.includes(group)) groups.push(group)
  }
  return { presets, groups, defaultId: text(list?.defaultPreset) }
}

/** The last part of a file path ("a/b/lead.mid" → "lead.mid"). */
export function baseName(path) {
  return text(path).split(/[\\/]/).pop()
}
