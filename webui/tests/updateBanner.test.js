import { describe, expect, it } from 'vitest'
import UpdateBanner from '../src/components/UpdateBanner.vue'
import { defaultUpdateState } from '../src/shared/shapes.js'
import { installFakeBackend } from './fakeBackend.js'
import { mountWithPage } from './mountWithPage.js'

const available = (version) => ({
  ...defaultUpdateState(),
  available: true,
  latestVersion: version,
})

describe('update banner', () => {
  it('shows while an update is available, until dismissed; a newer version brings it back', async () => {
    const wrapper = mountWithPage(UpdateBanner, { props: { update: defaultUpdateState() } })
    const shown = () => wrapper.find('[data-test="update-banner"]').exists()
    expect(shown()).toBe(false)
    await wrapper.setProps({ update: available('1.5.0') })
    expect(shown()).toBe(true)
    await wrapper.find('[data-test="dismiss"]').trigger('click')
    expect(shown()).toBe(false)
    await wrapper.setProps({ update: available('1.5.0') })
    expect(shown()).toBe(false)
    await wrapper.setProps({ update: available('1.6.0') })
    expect(shown()).toBe(true)
  })

  it('sends "downloadUpdate" from its install button', async () => {
    const fake = installFakeBackend({ platform: 'linux' })
    const wrapper = mountWithPage(UpdateBanner, { props: { update: available('1.5.0') } })
    await wrapper.find('[data-test="install"]').trigger('click')
    expect(fake.sent).toEqual([{ name: 'downloadUpdate', payload: {} }])
  })
})
