import { t } from '../i18n/index.js'

/** "2 tracks could not be generated in this run.", for `missing` stems that never came. */
export function missingTracksText(missing, translate = t) {
  return translate('results.someFailed', {
    tracks: `${missing} ${translate('units.nouns.track', missing)}`,
  })
}
