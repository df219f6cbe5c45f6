import { createI18n } from 'vue-i18n'
import en from './messages/en.js'
import kr from './messages/kr.js'
import { documentLanguage, fallbackLanguage } from './language.js'
import { pluralChoice } from './plural.js'
import { compileMessage } from './compileMessage.js'

// The page's one message lookup. Components use it through useI18n(); code
// outside components uses `t` and `te` below.
export const i18n = createI18n({
  legacy: false,
  locale: fallbackLanguage,
  fallbackLocale: fallbackLanguage,
  messages: { en, kr },
  pluralRules: { en: pluralChoice, kr: pluralChoice },
  // The built page reads its messages with a compiler of its own, so the
  // library's general one is left out of it (tests run the library's).
  messageCompiler: import.meta.env.PROD ? compileMessage : undefined,
})

export function currentLanguage() {
  return i18n.global.locale.value
}

/** Switches every shown text and the document's language attribute. */
export function setLanguage(language) {
  i18n.global.locale.value = language
  if (typeof document !== 'undefined') {
    document.documentElement.lang = documentLanguage(language)
  }
}

export const t = (...args) => i18n.global.t(...args)
export const te = (key) => i18n.global.te(key)

/** The Context mix's label; read it where it is shown so it follows the language. */
export function contextMixLabel() {
  return t('results.contextMix')
}

/**
 * A label that looks its text up where it is shown, for one kept beyond the
 * moment it was made (the player's footer names what plays until it stops),
 * so that it follows a change of language.
 */
export function liveText(key, params) {
  return () => t(key, params)
}

// A code from the service only ever names a leaf of its own group: anything
// but a plain identifier could walk elsewhere in the table.
const plainCode = /^[A-Za-z][A-Za-z0-9_]*$/

/** The key `prefix + code` when the code is plain and that key exists, else ''. */
export function codedKey(prefix, code) {
  if (typeof code !== 'string' || !plainCode.test(code)) return ''
  const key = prefix + code
  return te(key) ? key : ''
}

/** The text of `prefix + code` when that key exists, else the fallback text. */
export function codedText(prefix, code, fallbackText) {
  const key = codedKey(prefix, code)
  return key !== '' ? t(key) : (fallbackText ?? '')
}
