import { afterEach, describe, expect, it } from 'vitest'
import NumberStepper from '../src/components/NumberStepper.vue'
import { setLanguage, t } from '../src/i18n/index.js'
import { mountWithPage } from './mountWithPage.js'

afterEach(() => setLanguage('en'))

// What a screen reader hears of the stepper's buttons, in each language:
// the label's own words, never English around a Korean label.
describe('number stepper', () => {
  it.each([
    ['en', {}, ['Fewer Variations', 'More Variations']],
    ['kr', {}, ['Variations 수 줄이기', 'Variations 수 늘리기']],
    [
      'en',
      { down: 'melody.semitoneDownLabel', up: 'melody.semitoneUpLabel' },
      ['Down a semitone', 'Up a semitone'],
    ],
    [
      'kr',
      { down: 'melody.semitoneDownLabel', up: 'melody.semitoneUpLabel' },
      ['반음 내리기', '반음 올리기'],
    ],
  ])('names its buttons in %s with the labels %j as %j', (language, keys, names) => {
    setLanguage(language)
    const stepper = mountWithPage(NumberStepper, {
      props: {
        modelValue: 2,
        label: t('generate.variations'),
        downLabel: keys.down ? t(keys.down) : '',
        upLabel: keys.up ? t(keys.up) : '',
      },
    })
    const name = (test) => stepper.get(`[data-test="stepper-${test}"]`).attributes('aria-label')
    expect([name('down'), name('up')]).toEqual(names)
  })
})
