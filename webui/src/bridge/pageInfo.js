import { initialisationValue } from './PageBridge.js'

// Pure readers of the initialisation data, kept apart from the bridge so the
// rules can be tested without a web view.

const nativePlatforms = ['macos', 'windows', 'linux']

/** The platform name: a native one as given, otherwise guessed from the user agent. */
export function platformFrom(value, userAgent) {
  if (nativePlatforms.includes(value)) return value
  if (userAgent == null) return 'macos'
  if (userAgent.includes('Windows')) return 'windows'
  // The plug-in ships on Linux, so a Linux browser is not taken for a Mac.
  if (userAgent.includes('Linux') && !userAgent.includes('Android')) return 'linux'
  return 'macos'
}

/** The version up to its first "+" (build metadata is not part of it). */
export function clientVersionFrom(version) {
  if (typeof version !== 'string' || version === '') return undefined
  return version.split('+')[0]
}

export function layoutFrom(value) {
  return value === 'sideBySide' ? 'sideBySide' : 'stacked'
}

function stringValue(name) {
  const value = initialisationValue(name)
  return typeof value === 'string' && value !== '' ? value : undefined
}

export function pluginVersion() {
  return stringValue('pluginVersion')
}

export function clientVersion() {
  return clientVersionFrom(pluginVersion())
}

export function pluginEnv() {
  return stringValue('pluginEnv')
}

export function platform() {
  const agent = typeof window === 'undefined' ? undefined : (window.navigator?.userAgent ?? '')
  return platformFrom(stringValue('platform'), agent)
}

export function initialLayout() {
  return layoutFrom(initialisationValue('layout'))
}

export function isWebMode() {
  return initialisationValue('platform') === 'web'
}
