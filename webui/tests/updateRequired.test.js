import { describe, expect, it } from 'vitest'
import UpdateRequiredView from '../src/views/UpdateRequiredView.vue'
import { defaultUpdateState } from '../src/shared/shapes.js'
import { installFakeBackend } from './fakeBackend.js'
import { mountWithPage } from './mountWithPage.js'

function render(overrides) {
  return mountWithPage(UpdateRequiredView, {
    props: { update: { ...defaultUpdateState(), rejected: true, ...overrides } },
  })
}

describe('update-required screen', () => {
  it.each([
    [
      'the service message first',
      { rejectedMessage: 'Please update.', minimumVersion: '2.0.0' },
      'Please update.',
    ],
    [
      'the minimum version next',
      { minimumVersion: '2.0.0' },
      'Quillark now needs version 2.0.0 or newer.',
    ],
    ['a plain refusal last', {}, 'Quillark no longer supports this version of the plugin.'],
  ])('says %s', (_, state, message) => {
    expect(render(state).find('[data-test="message"]').text()).toBe(message)
  })

  it.each([
    [
      'a download address and version',
      { downloadUrl: 'd', latestVersion: '2.1.0' },
      'Download 2.1.0',
    ],
    ['a download address only', { downloadUrl: 'd' }, 'Download the latest version'],
    ['a web page only', { webUrl: 'w', latestVersion: '2.1.0' }, 'Get the latest version'],
  ])('labels the button for %s', (_, state, label) => {
    const wrapper = render(state)
    expect(wrapper.find('[data-test="download"]').text()).toBe(label)
    expect(wrapper.find('[data-test="no-link"]').exists()).toBe(false)
  })

  it('without any address tells the user what to do and shows no button', () => {
    const wrapper = render({})
    expect(wrapper.find('[data-test="download"]').exists()).toBe(false)
    expect(wrapper.find('[data-test="no-link"]').text()).toBe(
      'Download the latest Quillark and install it, then reopen it in your DAW.',
    )
  })

  it('names the installed version, or "unknown" without one', () => {
    expect(render({}).find('[data-test="footnote"]').text()).toBe(
      'Installed unknown. Your projects and your account are untouched.',
    )
    installFakeBackend({ pluginVersion: '1.4.0', platform: 'linux' })
    expect(render({}).find('[data-test="footnote"]').text()).toBe(
      'Installed 1.4.0. Your projects and your account are untouched.',
    )
  })

  it('sends "downloadUpdate" and never opens the address itself', async () => {
    const fake = installFakeBackend({ platform: 'linux' })
    const wrapper = render({ downloadUrl: 'https://example.invalid/q.deb' })
    expect(wrapper.find('a').exists()).toBe(false)
    await wrapper.find('[data-test="download"]').trigger('click')
    expect(fake.sent).toEqual([{ name: 'downloadUpdate', payload: {} }])
  })
})
