import { describe, expect, it } from 'vitest'
import SignInView from '../src/views/SignInView.vue'
import { defaultAuthState } from '../src/shared/shapes.js'
import { installFakeBackend } from './fakeBackend.js'
import { mountWithPage } from './mountWithPage.js'

function auth(overrides) {
  return { ...defaultAuthState(), ...overrides }
}

function render(state) {
  return mountWithPage(SignInView, { props: { auth: state } })
}

const text = (wrapper, selector) => wrapper.find(selector).text()

describe('sign-in screen', () => {
  it.each([
    [
      'signed out',
      auth({}),
      {
        button: 'Log in to Morvelt',
        status: null,
        note: 'Authentication continues in your browser.',
      },
    ],
    [
      'failed with a known code',
      auth({ status: 'failed', messageCode: 'codeExpired', message: 'expired' }),
      {
        button: 'Try again',
        status: 'The code expired before it was approved. Try again.',
        note: 'Authentication continues in your browser.',
      },
    ],
    [
      'failed with an unknown code',
      auth({ status: 'failed', messageCode: 'rateLimited', message: 'Slow down, please.' }),
      {
        button: 'Try again',
        status: 'Slow down, please.',
        note: 'Authentication continues in your browser.',
      },
    ],
    [
      'signed out without a stored session',
      auth({ persistent: false }),
      {
        button: 'Log in to Morvelt',
        status: null,
        note: "This platform can't store a session yet, so you'll sign in again next time.",
      },
    ],
  ])('when %s shows the right button, status and note', (_, state, expected) => {
    const wrapper = render(state)
    expect(text(wrapper, '[data-test="sign-in"]')).toBe(expected.button)
    expect(text(wrapper, '[data-test="note"]')).toBe(expected.note)
    const status = wrapper.find('[data-test="status"]')
    if (expected.status == null) expect(status.exists()).toBe(false)
    else {
      expect(status.text()).toBe(expected.status)
      expect(status.classes()).toContain('text-recording')
    }
  })

  it('shows the service message as text, never as markup', () => {
    const wrapper = render(auth({ status: 'failed', message: '<b>bold</b>' }))
    expect(text(wrapper, '[data-test="status"]')).toBe('<b>bold</b>')
    expect(wrapper.find('b').exists()).toBe(false)
  })

  it.each([
    ['an empty message', '', '', 'Waiting for approval…'],
    ['a known code', 'waitingForApproval', 'x', 'Waiting for approval in your browser'],
    ['a service message', '', 'Still waiting', 'Still waiting'],
  ])('while pairing with %s shows the code and the status line', (_, code, message, line) => {
    const wrapper = render(
      auth({ status: 'pairing', userCode: 'ABCD-1234', messageCode: code, message }),
    )
    expect(wrapper.find('[data-screen="pairing"]').exists()).toBe(true)
    expect(text(wrapper, '[data-test="user-code"]')).toBe('ABCD-1234')
    expect(text(wrapper, '[data-test="status"]')).toBe(line)
  })

  it('emits its events with empty payloads', async () => {
    const fake = installFakeBackend({ platform: 'linux' })
    await render(auth({})).find('[data-test="sign-in"]').trigger('click')
    const pairing = render(auth({ status: 'pairing', userCode: 'X' }))
    await pairing.find('[data-test="open-again"]').trigger('click')
    await pairing.find('[data-test="cancel"]').trigger('click')
    expect(fake.sent).toEqual([
      { name: 'signIn', payload: {} },
      { name: 'openVerificationUrl', payload: {} },
      { name: 'cancelSignIn', payload: {} },
    ])
  })
})
