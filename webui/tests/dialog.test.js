import { describe, expect, it } from 'vitest'
import Dialog from '../src/components/Dialog.vue'
import { mountWithPage } from './mountWithPage.js'

describe('dialog backdrop', () => {
  it.each([
    ['pressed and released on the backdrop', 'backdrop', [[false]]],
    ['pressed in the panel and released over the backdrop', 'panel', undefined],
  ])('closes only when %s', async (_name, pressedOn, emitted) => {
    const wrapper = mountWithPage(Dialog, {
      props: { title: 'T', open: true },
      slots: { default: '<p class="inside">text</p>' },
      attachTo: document.body,
    })
    const backdrop = wrapper.find('dialog')
    const target = pressedOn === 'backdrop' ? backdrop : wrapper.find('.inside')
    await target.trigger('pointerdown')
    await backdrop.trigger('click')
    expect(wrapper.emitted('update:open')).toEqual(emitted)
    wrapper.unmount()
  })
})
