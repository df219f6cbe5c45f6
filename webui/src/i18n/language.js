// Which language the page speaks. The page knows "en" and "kr"; the service
// and the document use the standard tag "ko" for Korean.

export const languages = [
  { id: 'en', name: 'English' },
  { id: 'kr', name: '한국어' },
]

export const fallbackLanguage = 'en'

/** "ko-KR" → "kr", "en-GB" → "en", anything else → undefined. */
export function reduceLanguageTag(tag) {
  if (typeof tag !== 'string') return undefined
  const base = tag.split('-')[0].toLowerCase()
  if (base === 'ko' || base === 'kr') return 'kr'
  if (base === 'en') return 'en'
  return undefined
}

/** The language to use for an account tag, else the browser's, else English. */
export function chooseLanguage(accountTag, browserTag) {
  return reduceLanguageTag(accountTag) ?? reduceLanguageTag(browserTag) ?? fallbackLanguage
}

export function documentLanguage(language) {
  return language === 'kr' ? 'ko' : 'en'
}

/** The tag the service expects ("setLanguage", generation requests). */
export function serviceLanguage(language) {
  return language === 'kr' ? 'ko' : language
}

export function browserLanguageTag() {
  return typeof navigator === 'undefined' ? undefined : navigator.language
}
