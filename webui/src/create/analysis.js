import { tempoText } from '../shared/tempo.js'

// What the settings row says about the tempo, the time signature and the
// key: where each value comes from, and the titles of their controls.

/** "preset", "daw" or "user" for the tempo or the bar. */
export function valueSource({ following, hostValue, presetApplied }) {
  if (presetApplied) return 'preset'
  return following && hostValue ? 'daw' : 'user'
}

/** "", "preset", "detected" or "user" for the key. */
export function keySource(key, presetApplied) {
  if (!key?.root && !key?.scale) return ''
  if (presetApplied) return 'preset'
  return key.estimated ? 'detected' : 'user'
}

/** The title key of a value field: following, set by the user, or no host. */
export function fieldTitleKey(group, { hasHost, following, hostValue }) {
  if (!hasHost) return `analysis.${group}.noHost`
  return following && hostValue ? `analysis.${group}.following` : `analysis.${group}.user`
}

/** [key, params] of a link button's title. */
export function linkTitle(group, { following, hostValue, hostText }) {
  if (following) {
    return [`analysis.${group}.${hostValue ? 'linkedWithHost' : 'linkedSilentHost'}`, {}]
  }
  if (hostValue) return [`analysis.${group}.unlinkedWithHost`, { value: hostText }]
  return [`analysis.${group}.unlinkedSilentHost`, {}]
}

export function bpmLinkTitle(tempo) {
  return linkTitle('bpmLinkTitle', {
    following: tempo.followTempo,
    hostValue: tempo.hostBpm > 0,
    hostText: tempoText(tempo.hostBpm),
  })
}

export function barLinkTitle(tempo) {
  const hostValue = tempo.hostNumerator > 0 && tempo.hostDenominator > 0
  return linkTitle('barLinkTitle', {
    following: tempo.followTimeSignature,
    hostValue,
    hostText: hostValue ? `${tempo.hostNumerator}/${tempo.hostDenominator}` : '',
  })
}

/** The estimate button's title key: says where the key came from, as the pill's source does. */
export function keyTitleKey(key, hasContext, presetApplied = false) {
  if (key?.detecting) return 'analysis.keyTitle.detecting'
  if (!hasContext) return 'analysis.keyTitle.noContext'
  if (!key?.root) return 'analysis.keyTitle.none'
  const titles = { preset: 'preset', detected: 'estimated', user: 'user' }
  return `analysis.keyTitle.${titles[keySource(key, presetApplied)]}`
}
