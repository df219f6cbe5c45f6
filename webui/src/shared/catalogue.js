import { currentLanguage } from '../i18n/index.js'

// Genres and instruments the service knows. The name is what the page sends
// and stores; the display names are what it shows.

function entry(name, kr, en = name) {
  return { name, en, kr }
}

export const genres = [
  entry('Pop', '팝'),
  entry('Rock & Metal', '록 & 메탈'),
  entry('Electronic', '일렉트로닉'),
  entry('Hip-Hop', '힙합'),
  entry('R&B / Soul', 'R&B / 소울'),
]

export const coreInstruments = [
  entry('Pluck Synth', '플럭 신스'),
  entry('Arpeggiator Synth', '아르페지에이터 신스'),
  entry('Pad Synth', '패드 신스'),
  entry('Key Synth', '키 신스'),
  entry('Synth Bass', '신스 베이스'),
  entry('Bass', '베이스'),
  entry('Acoustic Piano', '어쿠스틱 피아노'),
  entry('Electric Piano', '일렉트릭 피아노'),
  entry('Organ', '오르간'),
  entry('Bells', '벨'),
  entry('Drums', '드럼'),
]

export const gugakInstruments = [
  entry('Gayageum', '가야금'),
  entry('Geomungo', '거문고'),
  entry('Haegeum', '해금'),
  entry('Ajaeng', '아쟁'),
  entry('Piri', '피리'),
  entry('Daegeum', '대금'),
  entry('Yanggeum', '양금'),
  entry('Korean Percussion', '타악기', 'Percussion'),
]

/** Instruments without pitch, which cannot play a melody. */
export const unpitchedInstruments = ['Drums', 'Korean Percussion']

export const knownInstruments = [...coreInstruments, ...gugakInstruments].map((item) => item.name)

const byName = new Map([...genres, ...coreInstruments, ...gugakInstruments].map((e) => [e.name, e]))

/** The display name in the current language; an unknown name is shown as it is. */
export function instrumentLabel(name, language = currentLanguage()) {
  const found = byName.get(name)
  if (found == null) return name
  return language === 'kr' ? found.kr : found.en
}
