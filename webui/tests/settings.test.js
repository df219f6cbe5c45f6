import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import SettingsView from '../src/views/SettingsView.vue'
import SubscriptionCard from '../src/components/settings/SubscriptionCard.vue'
import SwitchSubscriptionDialog from '../src/components/settings/SwitchSubscriptionDialog.vue'
import AccountCard from '../src/components/settings/AccountCard.vue'
import {
  billingDate,
  couponFieldState,
  currentPlan,
  offerState,
  offeredPlans,
  priceLabel,
} from '../src/account/subscription.js'
import { fetchPicture, pictureByteCap } from '../src/account/profilePicture.js'
import { setLanguage, t } from '../src/i18n/index.js'
import { authStateFrom, defaultCoupon } from '../src/shared/shapes.js'
import { startStarterPresetStore } from '../src/presets/StarterPresetStore.js'
import { installFakeBackend } from './fakeBackend.js'
import { mountWithPage } from './mountWithPage.js'

const plans = [
  { name: 'Basic', type: 'basic', priceId: '', price: 0, tokenAllowance: 100, interval: 'daily' },
  {
    name: 'Pro',
    type: 'pro',
    priceId: 'price_pro',
    price: 30,
    tokenAllowance: 20000,
    interval: 'monthly',
  },
  {
    name: 'Plus',
    type: 'plus',
    priceId: 'price_plus',
    price: 9.5,
    tokenAllowance: 5000,
    interval: 'monthly',
  },
]

function account(fields = {}, user = {}) {
  return authStateFrom({ status: 'signedIn', plans, ...fields, user: { username: 'Ada', ...user } })
}

afterEach(() => {
  vi.useRealTimers()
  setLanguage('en')
})

describe('current plan', () => {
  it.each([
    ['no subscription', {}, 'Basic', 'Free · 100 tokens / day'],
    [
      'an active known plan',
      { userSubscription: { status: 'active', pricingId: 'price_plus' } },
      'Plus',
      '$9.50 / month · 5,000 tokens / month',
    ],
    [
      'an active plan not in the list',
      { userSubscription: { status: 'active', pricingId: 'price_old' } },
      'Current plan',
      'Active subscription',
    ],
    [
      'a cancelled plan',
      { userSubscription: { status: 'canceled', pricingId: 'price_plus' } },
      'Basic',
      'Free · 100 tokens / day',
    ],
  ])('with %s is %s', async (_name, user, name, line) => {
    installFakeBackend({ platform: 'linux' })
    const wrapper = mountWithPage(SubscriptionCard, { props: { auth: account({}, user) } })
    expect(wrapper.find('[data-test="plan-name"]').text()).toBe(name)
    expect(wrapper.find('[data-test="plan-line"]').text()).toBe(line)
    wrapper.unmount()
  })

  it('falls back on the placeholder without a basic plan', () => {
    const plan = currentPlan({ plans: [plans[1]], user: {} }, t)
    expect(plan).toMatchObject({ name: 'Basic', type: 'basic', price: 0, interval: 'daily' })
    expect(priceLabel(plan, t)).toBe('Free')
  })
})

describe('offers', () => {
  it.each([
    [
      'active on Plus',
      { userSubscription: { status: 'active', pricingId: 'price_plus' } },
      ['current', 'subscribe'],
    ],
    [
      'awaiting Pro',
      { incompleteSubscription: { pricingId: 'price_pro' } },
      ['subscribe', 'awaiting'],
    ],
    ['nothing', {}, ['subscribe', 'subscribe']],
  ])('%s', (_name, user, states) => {
    const auth = account({}, user)
    const offers = offeredPlans(auth)
    expect(offers.map((plan) => plan.name)).toEqual(['Plus', 'Pro'])
    expect(offers.map((plan) => offerState(plan, auth))).toEqual(states)
  })

  it('subscribes, cancels a pending payment, and does nothing while busy', async () => {
    const fake = installFakeBackend({ platform: 'linux' })
    const auth = account({}, { incompleteSubscription: { pricingId: 'price_pro' } })
    const wrapper = mountWithPage(SubscriptionCard, { props: { auth } })
    await wrapper.find('[data-test="offer-price_plus"] [data-test="subscribe"]').trigger('click')
    await wrapper.find('[data-test="cancel-pending"]').trigger('click')
    await wrapper.find('[data-test="manage-billing"]').trigger('click')
    await wrapper.find('[data-test="refresh-billing"]').trigger('click')
    expect(fake.sent.filter((e) => e.name !== 'log')).toEqual([
      { name: 'subscribe', payload: { priceId: 'price_plus' } },
      { name: 'cancelIncompleteSubscription', payload: {} },
      { name: 'openBillingPortal', payload: {} },
      { name: 'requestBilling', payload: {} },
    ])
    expect(fake.sent.filter((e) => e.name === 'log').map((e) => e.payload.message)).toEqual([
      'subscribing to Plus (price_plus)',
      'cancelling pending payment',
      'opening billing portal',
    ])
    await wrapper.setProps({ auth: { ...auth, billingBusy: true } })
    fake.sent.length = 0
    await wrapper.find('[data-test="refresh-billing"]').trigger('click')
    await wrapper.find('[data-test="manage-billing"]').trigger('click')
    expect(fake.sent).toEqual([])
    wrapper.unmount()
  })

  it('keeps its busy buttons reachable, marked busy, while they ignore presses', async () => {
    const fake = installFakeBackend({ platform: 'linux' })
    const auth = account(
      { billingBusy: true },
      { userSubscription: { status: 'active', pricingId: 'price_pro' } },
    )
    const wrapper = mountWithPage(SubscriptionCard, { props: { auth } })
    for (const key of ['manage-billing', 'cancel-subscription', 'subscribe']) {
      const button = wrapper.find(`[data-test="${key}"]`)
      expect(button.attributes('aria-disabled'), key).toBe('true')
      expect(button.attributes('disabled'), key).toBeUndefined()
      await button.trigger('click')
    }
    expect(fake.sent.filter((e) => e.name !== 'log')).toEqual([])
    await wrapper.setProps({ auth: { ...auth, billingBusy: false } })
    expect(wrapper.find('[data-test="manage-billing"]').attributes('aria-disabled')).toBeUndefined()
    await wrapper.find('[data-test="manage-billing"]').trigger('click')
    expect(fake.names()).toContain('openBillingPortal')
    wrapper.unmount()
  })

  it('cancels an active subscription at once and shows a coded billing status', async () => {
    const fake = installFakeBackend({ platform: 'linux' })
    const auth = account(
      { billingMessageCode: 'noPlanSelected', billingMessage: 'raw' },
      { userSubscription: { status: 'active', pricingId: 'price_pro' } },
    )
    const wrapper = mountWithPage(SubscriptionCard, { props: { auth } })
    expect(wrapper.find('[data-test="billing-status"]').text()).toBe('No plan selected.')
    await wrapper.find('[data-test="cancel-subscription"]').trigger('click')
    expect(fake.names().at(-1)).toBe('cancelSubscription')
    await wrapper.setProps({
      auth: { ...auth, billingMessageCode: '../x', billingMessage: 'Card declined' },
    })
    expect(wrapper.find('[data-test="billing-status"]').text()).toBe('Card declined')
    wrapper.unmount()
  })
})

describe('coupon field', () => {
  it.each([
    ['', { ...defaultCoupon(), code: 'X' }, 'empty'],
    ['  ', defaultCoupon(), 'empty'],
    ['SAVE', { ...defaultCoupon(), code: 'SAVE', busy: true }, 'pending'],
    ['SAVE', { ...defaultCoupon(), code: 'OTHER', valid: true }, 'pending'],
    [' SAVE ', { ...defaultCoupon(), code: 'SAVE', valid: true }, 'applied'],
    ['SAVE', { ...defaultCoupon(), code: 'SAVE', valid: false }, 'invalid'],
  ])('%j with %j is %s', (text, coupon, state) => {
    expect(couponFieldState(text, coupon)).toBe(state)
  })

  it('reads the billing date in the display language, or as sent', () => {
    expect(billingDate('2027-01-15T00:00:00Z', 'en')).toMatch(/Jan 1[45], 2027/)
    expect(billingDate('2027-01-15T00:00:00Z', 'ko')).toMatch(/2027/)
    expect(billingDate('next month', 'en')).toBe('next month')
  })
})

describe('plan switch dialog', () => {
  const offer = {
    priceId: 'price_pro',
    planName: 'Pro',
    price: 30,
    tokenAllowance: 20000,
    nextBillingDate: 'soon',
    hasDefaultPaymentMethod: true,
  }

  function mountDialog(coupon = defaultCoupon(), extra = {}) {
    const fake = installFakeBackend({ platform: 'linux' })
    const wrapper = mountWithPage(SwitchSubscriptionDialog, {
      props: { currentPlanName: 'Plus', offer: { ...offer, ...extra }, coupon, open: true },
      attachTo: document.body,
    })
    return { fake, wrapper }
  }

  it('checks a typed code once, 400 ms after the last keystroke, and not when it is the known code', async () => {
    vi.useFakeTimers()
    const { fake, wrapper } = mountDialog({ ...defaultCoupon(), code: 'OLD' })
    const field = wrapper.find('[data-test="coupon"]')
    expect(field.element.value).toBe('OLD')
    for (const text of ['S', 'SA', 'SAV', ' SAVE ']) {
      await field.setValue(text)
      vi.advanceTimersByTime(200)
    }
    expect(fake.names()).toEqual([])
    vi.advanceTimersByTime(200)
    expect(fake.sent).toEqual([
      { name: 'checkCoupon', payload: { code: 'SAVE', priceId: 'price_pro' } },
    ])
    await field.setValue('OLD')
    vi.advanceTimersByTime(1000)
    expect(fake.sent).toHaveLength(1)
    await field.setValue('NEW')
    wrapper.unmount()
    vi.advanceTimersByTime(1000)
    expect(fake.sent).toHaveLength(1)
  })

  it('blocks confirming while the check runs and while the code is invalid', async () => {
    const { wrapper } = mountDialog()
    const confirm = () => wrapper.find('[data-test="confirm-switch"]')
    expect(confirm().text()).toBe('Pay $30.00 & Switch')
    await wrapper.find('[data-test="coupon"]').setValue('BAD')
    expect(confirm().attributes('disabled')).toBeDefined()
    expect(wrapper.find('[data-test="coupon-spinner"]').exists()).toBe(true)
    await wrapper.setProps({ coupon: { ...defaultCoupon(), code: 'BAD', valid: false } })
    expect(confirm().attributes('disabled')).toBeDefined()
    expect(wrapper.find('[data-test="coupon-invalid"]').text()).toBe('This coupon is not valid')
    wrapper.unmount()
  })

  it('shows an applied discount and hands the trimmed code over on confirm', async () => {
    const { wrapper } = mountDialog()
    await wrapper.find('[data-test="coupon"]').setValue(' HALF ')
    await wrapper.setProps({
      coupon: { ...defaultCoupon(), code: 'HALF', valid: true, discountPrice: 15, percentOff: 50 },
    })
    expect(wrapper.find('[data-test="charged-today"]').text()).toBe('$30.00$15.00')
    expect(wrapper.find('[data-test="coupon-applied"]').text()).toContain('50% off')
    await wrapper.find('[data-test="confirm-switch"]').trigger('click')
    expect(wrapper.emitted('confirm')).toEqual([['HALF']])
    expect(wrapper.emitted('update:open')).toEqual([[false]])
    wrapper.unmount()
  })

  it('asks to continue to payment without a saved payment method', () => {
    const { wrapper } = mountDialog(defaultCoupon(), { hasDefaultPaymentMethod: false })
    expect(wrapper.find('[data-test="confirm-switch"]').text()).toBe('Continue to Payment')
    wrapper.unmount()
  })

  it('opens once per new offer and confirms with the coupon only when one was entered', async () => {
    const fake = installFakeBackend({ platform: 'linux' })
    const wrapper = mountWithPage(SubscriptionCard, {
      props: { auth: account() },
      attachTo: document.body,
    })
    const dialog = () => wrapper.findComponent(SwitchSubscriptionDialog)
    expect(dialog().props('open')).toBe(false)
    await wrapper.setProps({ auth: account({ subscriptionSwitch: offer }) })
    expect(dialog().props('open')).toBe(true)
    await wrapper.find('[data-test="confirm-switch"]').trigger('click')
    expect(fake.sent.at(-1)).toEqual({
      name: 'confirmSubscriptionChange',
      payload: { priceId: 'price_pro' },
    })
    await wrapper.setProps({
      auth: account({ subscriptionSwitch: { ...offer }, billingBusy: true }),
    })
    expect(dialog().props('open')).toBe(false)
    wrapper.unmount()
    // Shown again later with the same offer, the card keeps the dialog closed.
    const again = mountWithPage(SubscriptionCard, {
      props: { auth: account({ subscriptionSwitch: offer }) },
      attachTo: document.body,
    })
    expect(again.findComponent(SwitchSubscriptionDialog).props('open')).toBe(false)
    again.unmount()
  })
})

describe('settings view', () => {
  function mountView(data = { platform: 'linux', pluginVersion: '1.4.0' }) {
    const fake = installFakeBackend(data)
    startStarterPresetStore()
    const update = {
      configured: true,
      checked: true,
      available: true,
      latestVersion: '1.5.0',
      releaseDate: '2027-01-02',
      notesUrl: 'https://x',
    }
    const wrapper = mountWithPage(SettingsView, {
      props: { auth: account(), update },
      attachTo: document.body,
    })
    return { fake, wrapper }
  }

  it('asks for billing, updates and diagnostics, and each card emits its events', async () => {
    const { fake, wrapper } = mountView()
    expect(fake.names()).toEqual(['requestUpdate', 'requestDiagnostics', 'requestBilling'])
    fake.deliver('diagnostics', {
      logLevel: 'trace',
      logFile: '/logs/q.log',
      lastArchive: '',
      environment: ['Debian 12'],
    })
    fake.deliver('presetOptions', { loadDefaultOnStartup: false })
    await nextTick()
    fake.sent.length = 0
    await wrapper.find('[data-test="verbose"]').setValue(false)
    await wrapper.find('[data-test="save-logs"]').trigger('click')
    await wrapper.find('[data-test="reveal-logs"]').trigger('click')
    await wrapper.find('[data-test="download-update"]').trigger('click')
    await wrapper.find('[data-test="check-updates"]').trigger('click')
    await wrapper.find('[data-test="release-notes"]').trigger('click')
    expect(wrapper.find('[data-test="load-on-startup"]').element.checked).toBe(false)
    await wrapper.find('[data-test="load-on-startup"]').setValue(true)
    await wrapper.find('[data-test="language-select"]').setValue('kr')
    expect(fake.sent).toEqual([
      { name: 'setLogLevel', payload: { level: 'debug' } },
      { name: 'saveDiagnostics', payload: {} },
      { name: 'revealLogs', payload: {} },
      { name: 'downloadUpdate', payload: {} },
      { name: 'checkForUpdates', payload: {} },
      { name: 'openReleaseNotes', payload: {} },
      { name: 'setPresetOptions', payload: { loadDefaultOnStartup: true } },
      { name: 'setLanguage', payload: { languageId: 'ko' } },
    ])
    expect(document.documentElement.lang).toBe('ko')
    expect(wrapper.find('[data-test="updates-card"]').text()).toContain('1.5.0 · 2027-01-02')
    wrapper.unmount()
  })

  it('shows verbose logging only once the native side confirms it', async () => {
    const { fake, wrapper } = mountView()
    const verbose = () => wrapper.find('[data-test="verbose"]')
    const diagnostics = (logLevel) => fake.deliver('diagnostics', { logLevel, environment: [] })
    diagnostics('debug')
    await nextTick()
    await verbose().setValue(true)
    expect(fake.sent.at(-1)).toEqual({ name: 'setLogLevel', payload: { level: 'trace' } })
    expect(verbose().element.checked).toBe(false)
    // Refused (the environment pins the level): the answer keeps "debug".
    diagnostics('debug')
    await nextTick()
    expect(verbose().element.checked).toBe(false)
    await verbose().setValue(true)
    diagnostics('trace')
    await nextTick()
    expect(verbose().element.checked).toBe(true)
    wrapper.unmount()
  })

  it('signs out only after confirmation', async () => {
    const { fake, wrapper } = mountView()
    await wrapper.find('[data-test="log-out"]').trigger('click')
    expect(fake.names()).not.toContain('signOut')
    const confirm = wrapper
      .findAll('button')
      .find((b) => b.text() === 'Log out' && !b.attributes('data-test'))
    await confirm.trigger('click')
    expect(fake.names().at(-1)).toBe('signOut')
    wrapper.unmount()
  })

  it('leaves out the updates and diagnostics cards in web mode', async () => {
    const { fake, wrapper } = mountView({ platform: 'web' })
    fake.deliver('diagnostics', { logLevel: 'debug' })
    await nextTick()
    expect(wrapper.find('[data-test="updates-card"]').exists()).toBe(false)
    expect(wrapper.find('[data-test="diagnostics-card"]').exists()).toBe(false)
    expect(fake.names()).toEqual(['requestBilling'])
    wrapper.unmount()
  })
})

describe('account card', () => {
  function response(status, type, bytes, length) {
    const headers = new Map([['content-type', type]])
    if (length != null) headers.set('content-length', String(length))
    return {
      ok: status === 200,
      status,
      headers: { get: (name) => headers.get(name) ?? null },
      arrayBuffer: async () => new Uint8Array(bytes).buffer,
    }
  }

  it.each([
    ['an https PNG', 'https://cdn.example.com/p.png', response(200, 'image/png', 10), true],
    ['http', 'http://cdn.example.com/p.png', response(200, 'image/png', 10), false],
    ['a failed fetch', 'https://cdn.example.com/p.png', response(404, 'image/png', 10), false],
    ['an SVG', 'https://cdn.example.com/p.svg', response(200, 'image/svg+xml', 10), false],
    ['HTML', 'https://cdn.example.com/p', response(200, 'text/html', 10), false],
    [
      'too large',
      'https://cdn.example.com/p.png',
      response(200, 'image/png', pictureByteCap + 1),
      false,
    ],
    [
      'declared too large',
      'https://cdn.example.com/p.png',
      response(200, 'image/png', 1, pictureByteCap + 1),
      false,
    ],
  ])('shows %s: %s', async (_name, address, answer, shown) => {
    const fetchImpl = vi.fn(async () => answer)
    const blob = await fetchPicture(address, fetchImpl)
    expect(blob != null).toBe(shown)
    for (const [, init] of fetchImpl.mock.calls) expect(init.credentials).toBe('omit')
  })

  it('shows the initial without a picture, the name and e-mail, and releases the object address', async () => {
    installFakeBackend({ platform: 'linux' })
    const created = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:pic-1')
    const revoked = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
    vi.stubGlobal('fetch', async () => ({
      ok: true,
      headers: { get: (name) => (name === 'content-type' ? 'image/jpeg' : null) },
      arrayBuffer: async () => new ArrayBuffer(4),
    }))
    const auth = account({}, { username: 'ada', email: 'ada@example.com' })
    const wrapper = mountWithPage(AccountCard, { props: { auth } })
    expect(wrapper.find('[data-test="avatar-initial"]').text()).toBe('A')
    expect(wrapper.text()).toContain('ada@example.com')
    await wrapper.setProps({
      auth: account({}, { profileThumbnailUrl: 'https://cdn.example.com/a.jpg' }),
    })
    await vi.waitFor(() => expect(wrapper.find('[data-test="avatar"]').exists()).toBe(true))
    expect(created).toHaveBeenCalledTimes(1)
    wrapper.unmount()
    expect(revoked).toHaveBeenCalledWith('blob:pic-1')
    vi.unstubAllGlobals()
    created.mockRestore()
    revoked.mockRestore()
  })
})

describe('account state', () => {
  it('keeps the default of each malformed field', () => {
    const state = authStateFrom({
      status: 'signedIn',
      plans: 'x',
      topUps: { a: 1 },
      user: [1],
      coupon: null,
      billingBusy: true,
    })
    expect(state.plans).toEqual([])
    expect(state.topUps).toEqual([])
    expect(state.user.tokenBalance).toBe(0)
    expect(state.coupon).toEqual(defaultCoupon())
    expect(state.billingBusy).toBe(true)
    expect(authStateFrom('nonsense').status).toBe('signedOut')
  })
})
