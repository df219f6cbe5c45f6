import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import App from '../src/App.vue'
import SwitchSubscriptionDialog from '../src/components/settings/SwitchSubscriptionDialog.vue'
import { chooseScreen, maxContentWidth } from '../src/app/screen.js'
import { setLanguage } from '../src/i18n/index.js'
import { defaultAuthState, defaultUpdateState } from '../src/shared/shapes.js'
import { decodeAudio, isDecodeCached } from '../src/audio/decodeCache.js'
import { installFakeBackend } from './fakeBackend.js'
import { fakeFetch, installFakeAudio } from './support/fakeAudio.js'
import { mountWithPage } from './mountWithPage.js'

const signedIn = { ...defaultAuthState(), status: 'signedIn' }

afterEach(() => {
  vi.useRealTimers()
  setLanguage('en')
})

describe('screen choice', () => {
  it.each([
    ['signedOut', false, 'signIn'],
    ['pairing', false, 'signIn'],
    ['failed', false, 'signIn'],
    ['signedIn', false, 'main'],
    ['signedIn', true, 'updateRequired'],
    ['signedOut', true, 'updateRequired'],
  ])('with the account %s and rejected %s is %s', (status, rejected, screen) => {
    const auth = { ...defaultAuthState(), status }
    expect(chooseScreen(auth, { ...defaultUpdateState(), rejected })).toBe(screen)
  })

  it.each([
    ['settings', 'sideBySide', 760],
    ['workspace', 'stacked', 960],
    ['library', 'sideBySide', null],
  ])('limits the %s view in the %s layout to %j px', (view, layout, width) => {
    expect(maxContentWidth(view, layout)).toBe(width)
  })
})

function mountApp(data = { platform: 'linux', pluginVersion: '1.4.0', pluginEnv: 'prod' }) {
  const fake = installFakeBackend(data)
  const wrapper = mountWithPage(App, { attachTo: document.body })
  return { fake, wrapper }
}

async function deliver(fake, name, payload) {
  fake.deliver(name, payload)
  await nextTick()
}

describe('page root', () => {
  it('asks for the state on mount and shows the sign-in screen first', () => {
    const { fake, wrapper } = mountApp()
    expect(fake.names()).toEqual(['requestState'])
    expect(wrapper.find('[data-screen="signIn"]').exists()).toBe(true)
    wrapper.unmount()
  })

  it('blocks a signed-in user while the update is rejected, and returns to the main frame after', async () => {
    const { fake, wrapper } = mountApp()
    await deliver(fake, 'auth', signedIn)
    expect(wrapper.find('[data-screen="main"]').exists()).toBe(true)
    await deliver(fake, 'update', { ...defaultUpdateState(), rejected: true })
    expect(wrapper.text()).toContain('This plugin is out of date')
    expect(wrapper.find('[data-screen="main"]').exists()).toBe(false)
    await deliver(fake, 'update', { ...defaultUpdateState(), rejected: false })
    expect(wrapper.find('[data-screen="main"]').exists()).toBe(true)
    wrapper.unmount()
  })

  it('returns to sign-in on sign-out from the library, and to the workspace on the next sign-in', async () => {
    const { fake, wrapper } = mountApp()
    await deliver(fake, 'auth', signedIn)
    await wrapper.find('[data-test="tab-library"]').trigger('click')
    expect(wrapper.find('[data-view="library"]').exists()).toBe(true)
    await deliver(fake, 'auth', defaultAuthState())
    expect(wrapper.find('[data-screen="signIn"]').exists()).toBe(true)
    await deliver(fake, 'auth', signedIn)
    expect(wrapper.find('[data-view="workspace"]').exists()).toBe(true)
    wrapper.unmount()
  })

  it('follows layout events and sends the layout the user picks', async () => {
    const { fake, wrapper } = mountApp()
    await deliver(fake, 'auth', signedIn)
    const pressed = () => wrapper.find('[aria-pressed="true"]').attributes('data-test')
    expect(pressed()).toBe('layout-stacked')
    await deliver(fake, 'layout', { layout: 'sideBySide' })
    expect(pressed()).toBe('layout-sideBySide')
    await deliver(fake, 'layout', { layout: 'diagonal' })
    expect(pressed()).toBe('layout-stacked')
    await wrapper.find('[data-test="layout-sideBySide"]').trigger('click')
    expect(pressed()).toBe('layout-sideBySide')
    expect(fake.sent.at(-1)).toEqual({ name: 'setLayout', payload: { layout: 'sideBySide' } })
    wrapper.unmount()
  })

  it.each([
    ['prod', false],
    ['staging', true],
  ])('with the environment %s shows a badge: %s', async (env, shown) => {
    const { fake, wrapper } = mountApp({ platform: 'linux', pluginEnv: env })
    await deliver(fake, 'auth', signedIn)
    expect(wrapper.find('[data-test="environment"]').exists()).toBe(shown)
    wrapper.unmount()
  })

  it('shows whether a host is linked', async () => {
    const { fake, wrapper } = mountApp()
    await deliver(fake, 'auth', signedIn)
    expect(wrapper.find('[data-test="host"]').text()).toBe('No host')
    await deliver(fake, 'transport', { hasHost: true, bpm: 120 })
    expect(wrapper.find('[data-test="host"]').text()).toBe('Host linked')
    wrapper.unmount()
  })

  it('switches to the account language, region suffix and all, and back to the browser language', async () => {
    const { fake, wrapper } = mountApp()
    const korean = { ...signedIn, user: { ...signedIn.user, languageId: 'ko-KR' } }
    await deliver(fake, 'auth', korean)
    expect(document.documentElement.lang).toBe('ko')
    expect(wrapper.find('[data-test="tab-settings"]').text()).toBe('설정')
    await deliver(fake, 'auth', { ...signedIn, user: { ...signedIn.user, languageId: 'de' } })
    expect(document.documentElement.lang).toBe('en')
    wrapper.unmount()
  })

  it('asks for the balance 50 ms after becoming visible while signed in, and only logs while signed out', async () => {
    vi.useFakeTimers()
    const { fake, wrapper } = mountApp()
    window.dispatchEvent(new window.Event('focus'))
    vi.advanceTimersByTime(60)
    expect(fake.sent.slice(1)).toEqual([
      {
        name: 'log',
        payload: {
          level: 'debug',
          category: 'billing',
          message: 'page visible again, signed in: false',
        },
      },
    ])
    await deliver(fake, 'auth', signedIn)
    fake.sent.length = 0
    window.dispatchEvent(new window.Event('focus'))
    document.dispatchEvent(new window.Event('visibilitychange'))
    vi.advanceTimersByTime(40)
    expect(fake.names()).toEqual([])
    vi.advanceTimersByTime(20)
    expect(fake.names()).toEqual(['log', 'requestTokenBalance'])
    wrapper.unmount()
  })

  it('opens a plan-switch offer again after a sign-out, though it is the last one seen', async () => {
    const { fake, wrapper } = mountApp()
    const offer = { priceId: 'price_pro', planName: 'Pro', price: 30, tokenAllowance: 20000 }
    const switchOpen = () => wrapper.findComponent(SwitchSubscriptionDialog).props('open')
    // Each session's offer arrives while the workspace shows; the settings
    // then open its dialog once.
    for (let session = 0; session < 2; session++) {
      await deliver(fake, 'auth', { ...signedIn, subscriptionSwitch: offer })
      await wrapper.find('[data-test="tab-settings"]').trigger('click')
      expect(switchOpen()).toBe(true)
      await wrapper.findComponent(SwitchSubscriptionDialog).vm.$emit('update:open', false)
      expect(switchOpen()).toBe(false)
      await deliver(fake, 'auth', defaultAuthState())
    }
    wrapper.unmount()
  })

  it('lets go of the decoded audio of clips and references that leave the workspace', async () => {
    installFakeAudio()
    const addresses = ['/clip-audio/1.wav', '/clip-audio/2.wav', '/clip-audio/2-source.wav']
    vi.stubGlobal('fetch', fakeFetch(Object.fromEntries(addresses.map((a) => [a, { seconds: 1 }]))))
    const { fake, wrapper } = mountApp()
    const cached = () => addresses.map(isDecodeCached)
    await deliver(fake, 'clips', {
      clips: [
        { id: 1, audioUrl: addresses[0] },
        { id: 2, audioUrl: addresses[1], sourceAudioUrl: addresses[2] },
      ],
    })
    await Promise.all(addresses.map(decodeAudio))

    // Clip 2 became a reference: only clip 1's audio goes.
    await deliver(fake, 'references', { references: [{ id: 5, audioUrl: addresses[1] }] })
    await deliver(fake, 'clips', { clips: [] })
    expect(cached()).toEqual([false, true, false])

    await deliver(fake, 'references', { references: [] })
    expect(cached()).toEqual([false, false, false])
    wrapper.unmount()
    vi.unstubAllGlobals()
  })

  it('removes its listeners when it unmounts', () => {
    const { fake, wrapper } = mountApp()
    expect(fake.listenerCount('auth')).toBe(1)
    wrapper.unmount()
    expect(fake.listenerCount('auth')).toBe(0)
  })
})
