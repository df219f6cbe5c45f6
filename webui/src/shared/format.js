import { currentLanguage } from '../i18n/index.js'
import { documentLanguage } from '../i18n/language.js'

// Number and time formatting shared by the page's screens.

export function clamp(x, low, high) {
  return Math.min(high, Math.max(low, x))
}

export function clamp01(x) {
  return clamp(x, 0, 1)
}

/** A linear level on a meter that shows 0 dB full and −48 dB or less empty. */
export function levelMeter(level) {
  if (!(level > 0)) return 0
  return clamp01(1 - (20 * Math.log10(level)) / -48)
}

function twoDigits(n) {
  return String(n).padStart(2, '0')
}

/** "MM:SS" (or "M:SS" without padding); seconds rounded unless `rounding` is "floor". */
export function formatClock(seconds, rounding = 'round', padMinutes = true) {
  const whole = Math.max(0, rounding === 'floor' ? Math.floor(seconds) : Math.round(seconds))
  const minutes = Math.floor(whole / 60)
  return `${padMinutes ? twoDigits(minutes) : minutes}:${twoDigits(whole % 60)}`
}

export function formatClockTenths(seconds) {
  const tenths = Math.max(0, Math.round(seconds * 10))
  return `${formatClock(Math.floor(tenths / 10), 'floor')}.${tenths % 10}`
}

/** "1:23.5", "83.5" or "1:05" to seconds; anything else gives undefined. */
export function parseClock(text) {
  const match = /^\s*(?:(\d+):)?(\d+(?:\.\d+)?)\s*$/.exec(String(text ?? ''))
  if (match == null) return undefined
  return (match[1] ? Number(match[1]) * 60 : 0) + Number(match[2])
}

export function formatDuration(seconds) {
  const tenths = Math.round(seconds * 10) / 10
  if (tenths < 60) return `${tenths.toFixed(1)}s`
  return formatClock(tenths, 'round', false)
}

// One number format a language, made once: making one is what costs, and
// a long list words thousands of counts as it scrolls.
const countFormats = new Map()

/** A count rounded and grouped for the display language ("1,000" in English). */
export function formatCount(n, locale = documentLanguage(currentLanguage())) {
  if (!countFormats.has(locale)) countFormats.set(locale, new Intl.NumberFormat(locale))
  return countFormats.get(locale).format(Math.round(Number(n) || 0))
}

/**
 * An amount of US dollars (the service's only currency) as every price on the
 * page reads it, in both languages: grouped, always two decimals, "1,234.50".
 */
export function moneyAmount(amount) {
  const value = Number(amount)
  return new Intl.NumberFormat('en-US', {
    minimumFractionDigits: 2,
    maximumFractionDigits: 2,
  }).format(Number.isFinite(value) ? value : 0)
}

/** "$1.50" in English and Korean alike. */
export function formatMoney(amount) {
  return `$${moneyAmount(amount)}`
}

/** Where `clientX` lies across `rect`, 0 to 1; undefined without a box that has a width. */
export function fractionAcross(clientX, rect) {
  if (rect == null || !(rect.width > 0)) return undefined
  return clamp01((clientX - rect.left) / rect.width)
}

/** Where the pointer is across the element handling the event, 0 to 1. */
export function pointerFraction(event) {
  return fractionAcross(event.clientX, event.currentTarget?.getBoundingClientRect?.())
}

export function fileSlug(text, fallback = 'track') {
  const slug = String(text ?? '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '_')
    .replace(/^_+|_+$/g, '')
  return slug === '' ? fallback : slug
}

export function unitCount(total, unit) {
  if (!(total > 0) || !(unit > 0)) return 0
  return Math.ceil(total / unit - 0.000001)
}

/** Bar numbers to label on a ruler: every 2^k-th bar so at most `most` show. */
export function barLabels(count, most = 16) {
  let step = 1
  while (Math.ceil(count / step) > most) step *= 2
  const labels = []
  for (let bar = 1; bar <= count; bar += step) labels.push(bar)
  return labels
}
