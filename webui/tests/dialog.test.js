import { describe, expect, it } from 'vitest'
import Dialog from '../src/components/Dialog.vue'
import { mountWithPage } from './mountWithPage.js'

describe('dialog backdrop', () => {
  it.each([
    ['pressed and released on the backdrop', 'backdrop', 'backdrop', [[false]]],
    ['pressed in the panel and released over the backdrop', 'panel', 'backdrop', undefined],
    ['pressed on the backdrop and released in the panel', 'backdrop', 'panel', undefined],
  ])('closes only when %s', async (_name, pressedOn, releasedOn, emitted) => {
    const wrapper = mountWithPage(Dialog, {
      props: { title: 'T', open: true },
      slots: { default: '<p class="inside">text</p>' },
      attachTo: document.body,
    })
    const backdrop = wrapper.find('dialog')
    const on = (where) => (where === 'backdrop' ? backdrop : wrapper.find('.inside'))
    await on(pressedOn).trigger('pointerdown')
    await on(releasedOn).trigger('pointerup')
    // Down and up on different elements click their common ancestor, the dialog.
    await backdrop.trigger('click')
    expect(wrapper.emitted('update:open')).toEqual(emitted)
    wrapper.unmount()
  })
})
