// Musical key labels and the parser for keys the user types.

export function keyShortLabel(key) {
  if (!key?.root || !key?.scale) return ''
  return key.root + (key.scale === 'minor' ? 'm' : 'M')
}

export function keyLabel(key) {
  if (!key?.root) return ''
  return key.scale ? `${key.root} ${key.scale.slice(0, 3)}` : key.root
}

const keyPattern = /^([A-G][#b]?)\s*([A-Za-z]*)$/

function scaleFromWord(word) {
  if (word === '') return ''
  if (word === 'M' || /^maj/i.test(word)) return 'major'
  if (word === 'm' || /^min/i.test(word)) return 'minor'
  return null
}

/** Reads "Bb minor", "F#m", "C" ...; anything else gives the empty key. */
export function parseKey(text) {
  const empty = { root: '', scale: '', estimated: false, detecting: false }
  const match = keyPattern.exec(String(text ?? '').trim())
  if (match == null) return empty
  const scale = scaleFromWord(match[2])
  if (scale == null) return empty
  return { root: match[1], scale, estimated: false, detecting: false }
}
