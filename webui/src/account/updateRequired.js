// What the update-required screen says, from the update state.

/** The message: the service's own text, else the needed version, else a plain refusal. */
export function updateRequiredMessage(update) {
  if (update.rejectedMessage) return { text: update.rejectedMessage }
  if (update.minimumVersion) {
    return { key: 'updateRequired.needsVersion', params: { version: update.minimumVersion } }
  }
  return { key: 'updateRequired.unsupported' }
}

/** The download button's label, or null when there is nowhere to download from. */
export function updateRequiredButton(update) {
  if (update.downloadUrl) {
    return update.latestVersion
      ? { key: 'updateRequired.download', params: { version: update.latestVersion } }
      : { key: 'updateRequired.download', versionKey: 'updateRequired.latestVersion' }
  }
  if (update.webUrl) return { key: 'updateRequired.downloadLatest' }
  return null
}
