// Which screen the page shows, and how wide its content may grow.

export const views = ['workspace', 'library', 'settings']
export const layouts = ['stacked', 'sideBySide']

export function isSignedIn(auth) {
  return auth?.status === 'signedIn'
}

/** A refused client version blocks everything, even a signed-in user. */
export function chooseScreen(auth, update) {
  if (update?.rejected === true) return 'updateRequired'
  return isSignedIn(auth) ? 'main' : 'signIn'
}

/** The content's maximum width in pixels, or null for no limit. */
export function maxContentWidth(view, layout) {
  if (view === 'settings') return 760
  return layout === 'sideBySide' ? null : 960
}
