import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import TopUpDialog from '../src/components/TopUpDialog.vue'
import UserTokens from '../src/components/UserTokens.vue'
import { packPriceText, packTokenText, topUpPacks } from '../src/account/topUps.js'
import { defaultAuthState } from '../src/shared/shapes.js'
import { installFakeBackend } from './fakeBackend.js'
import { mountWithPage } from './mountWithPage.js'
import { setLanguage } from '../src/i18n/index.js'

const packs = [
  { priceId: 'big', tokenAmount: 5000, price: 40, bonusToken: 0 },
  { priceId: '', tokenAmount: 100, price: 1, bonusToken: 0 },
  { priceId: 'small', tokenAmount: 1000, price: 9.99, bonusToken: 500 },
  { priceId: 'mid', tokenAmount: 2000, price: '15', bonusToken: 0 },
]

function auth(overrides = {}) {
  return { ...defaultAuthState(), topUps: packs, ...overrides }
}

afterEach(() => {
  vi.restoreAllMocks()
  setLanguage('en')
})

describe('top-up packs', () => {
  it('offer only packs with a price id, cheapest first', () => {
    expect(topUpPacks(packs).map((pack) => pack.priceId)).toEqual(['small', 'mid', 'big'])
    expect(topUpPacks(null)).toEqual([])
  })

  it('show the bonus after the amount', () => {
    expect(packTokenText(packs[2])).toBe('1,000 (+500)')
    expect(packTokenText(packs[0])).toBe('5,000')
  })

  it('list their labels and prices in the dialog', () => {
    const wrapper = mountWithPage(TopUpDialog, { props: { auth: auth(), open: true } })
    const rows = wrapper.findAll('[data-test="pack"]')
    expect(rows.map((row) => row.find('[data-test="pack-tokens"]').text())).toEqual([
      '1,000 (+500) tokens',
      '2,000 tokens',
      '5,000 tokens',
    ])
    expect(rows.map((row) => row.find('[data-test="pack-buy"]').text())).toEqual([
      '$9.99',
      '$15.00',
      '$40.00',
    ])
  })

  it.each([
    [1.5, 'en', '$1.50'],
    [10, 'en', '$10.00'],
    [1234.5, 'en', '$1,234.50'],
    ['2.5', 'en', '$2.50'],
    [1.5, 'kr', '$1.50'],
    [1234.5, 'kr', '$1,234.50'],
    [undefined, 'en', '$0.00'],
  ])('show a price of %j in %s as money, %j', (price, language, text) => {
    setLanguage(language)
    expect(packPriceText({ price })).toBe(text)
  })

  it('say prices are pending without any pack', () => {
    const wrapper = mountWithPage(TopUpDialog, {
      props: { auth: auth({ topUps: [] }), open: true },
    })
    expect(wrapper.find('[data-test="packs-pending"]').text()).toBe(
      'Token packs will appear once prices load.',
    )
  })

  it('buy a pack: log it, send "buyTokens" and stay to say where checkout went', async () => {
    const fake = installFakeBackend({ platform: 'linux' })
    const wrapper = mountWithPage(TopUpDialog, { props: { auth: auth(), open: true } })
    await wrapper.find('[data-test="pack-buy"]').trigger('click')
    expect(fake.sent).toEqual([
      {
        name: 'log',
        payload: {
          level: 'info',
          category: 'billing',
          message: 'buying 1000 tokens ($9.99, small)',
        },
      },
      { name: 'buyTokens', payload: { priceId: 'small' } },
    ])
    expect(wrapper.emitted('update:open')).toBeUndefined()
    expect(wrapper.find('[data-test="payment-opening"]').exists()).toBe(true)
  })

  it('show the payment page it opened, open it again and copy its address', async () => {
    const fake = installFakeBackend({ platform: 'linux' })
    const writeText = vi.fn(() => Promise.resolve())
    vi.spyOn(navigator, 'clipboard', 'get').mockReturnValue({ writeText })
    // An earlier purchase's page is still in the state when the pack is chosen.
    const earlier = 'https://checkout.example.test/old'
    const wrapper = mountWithPage(TopUpDialog, {
      props: { auth: auth({ paymentUrl: earlier }), open: true },
    })
    await wrapper.find('[data-test="pack-buy"]').trigger('click')
    expect(wrapper.find('[data-test="payment-opening"]').exists()).toBe(true)

    const page = 'https://checkout.example.test/t1'
    await wrapper.setProps({ auth: auth({ billingBusy: true }) })
    expect(wrapper.find('[data-test="payment-opening"]').exists()).toBe(true)
    await wrapper.setProps({ auth: auth({ paymentUrl: page }) })
    expect(wrapper.find('[data-test="payment-opened"]').exists()).toBe(true)
    expect(wrapper.find('[data-test="payment-address"]').element.value).toBe(page)

    await wrapper.find('[data-test="payment-open-again"]').trigger('click')
    expect(fake.names().filter((name) => name !== 'log')).toEqual(['buyTokens', 'openPaymentPage'])
    await wrapper.find('[data-test="payment-copy"]').trigger('click')
    await flushPromises()
    expect(writeText).toHaveBeenCalledWith(page)
    expect(wrapper.find('[data-test="payment-copy"]').text()).toBe('Copied')
  })

  it('say how the balance moved while open, in both languages, and keep the checkout at hand', async () => {
    installFakeBackend({ platform: 'linux' })
    const paymentUrl = 'https://pay.test/1'
    const at = (tokenBalance) => auth({ user: { username: 'Ada', tokenBalance }, paymentUrl })
    const wrapper = mountWithPage(TopUpDialog, {
      props: { auth: auth({ user: { username: 'Ada', tokenBalance: 191 } }), open: true },
    })
    await wrapper.find('[data-test="pack-buy"]').trigger('click')
    await wrapper.setProps({ auth: at(191) })
    expect(wrapper.find('[data-test="balance-moved"]').exists()).toBe(false)
    await wrapper.setProps({ auth: at(1691) })
    const moved = () => wrapper.get('[data-test="balance-moved"]').text()
    expect(moved()).toBe('Your balance rose by 1,500 to 1,691.')
    await wrapper.setProps({ auth: at(1547) })
    expect(moved()).toBe('Your balance fell by 144 to 1,547.')
    setLanguage('kr')
    await flushPromises()
    expect(moved()).toBe('잔액이 144개 줄어 1,547개가 되었습니다.')
    await wrapper.setProps({ auth: at(12547) })
    expect(moved()).toBe('잔액이 11,000개 늘어 12,547개가 되었습니다.')

    // Whatever moved the balance, the page it opened stays at hand.
    expect(wrapper.get('[data-test="payment-address"]').element.value).toBe(paymentUrl)
    expect(wrapper.find('[data-test="payment-open-again"]').exists()).toBe(true)
    expect(wrapper.find('[data-test="payment-copy"]').exists()).toBe(true)
  })

  // The balance is all the page is told, and runs charged and refunded, a
  // plan's allowance and late polls move it as well as a payment does: the
  // dialog says how it last moved and never that a payment arrived. Each
  // row: the balances from opening to choosing the 1,000 (+500) pack (none
  // chosen when the list after it is null), then the balances after, with
  // the checkout page opened.
  it.each([
    [
      'a run charged before the pack was chosen, then a rise',
      [191, 141],
      [1641],
      'Your balance rose by 1,500 to 1,641.',
    ],
    [
      'a run charged, then refunded, after the pack was chosen',
      [5191],
      [2191, 5191],
      'Your balance rose by 3,000 to 5,191.',
    ],
    [
      'a refund larger than the pack, nothing paid',
      [188, 44],
      [188],
      'Your balance rose by 144 to 188.',
    ],
    [
      'a payment with a run charged while paying',
      [191],
      [141, 1641],
      'Your balance rose by 1,500 to 1,641.',
    ],
    ['a run charged after choosing', [191], [47], 'Your balance fell by 144 to 47.'],
    ['an allowance without a purchase', [191, 2191], null, 'Your balance rose by 2,000 to 2,191.'],
    ['a purchase and the balance as it was', [191], [191], ''],
    ['a move of less than a token', [191], [191.3], ''],
  ])('tell %s by the balance alone', async (_, beforeChoosing, afterChoosing, said) => {
    installFakeBackend({ platform: 'linux' })
    const user = (tokenBalance) => ({ username: 'Ada', tokenBalance })
    const at = (tokenBalance) => auth({ user: user(tokenBalance) })
    const paid = (tokenBalance) =>
      auth({ user: user(tokenBalance), paymentUrl: 'https://pay.test/1' })
    const [opened, ...untilChosen] = beforeChoosing
    const wrapper = mountWithPage(TopUpDialog, { props: { auth: at(opened), open: true } })
    for (const balance of untilChosen) await wrapper.setProps({ auth: at(balance) })
    if (afterChoosing != null) await wrapper.find('[data-test="pack-buy"]').trigger('click')
    for (const balance of afterChoosing ?? []) await wrapper.setProps({ auth: paid(balance) })
    const moved = wrapper.find('[data-test="balance-moved"]')
    expect(moved.exists() ? moved.text() : '').toBe(said)
    expect(wrapper.get('[data-test="top-up-status"]').text()).not.toMatch(
      /payment received|arrived/i,
    )
    expect(wrapper.find('[data-test="payment-opened"]').exists()).toBe(afterChoosing != null)
    expect(wrapper.findAll('[data-test="pack"]')).toHaveLength(afterChoosing != null ? 0 : 3)
  })

  it('forget how the balance moved when it opens again', async () => {
    installFakeBackend({ platform: 'linux' })
    const at = (tokenBalance) => auth({ user: { username: 'Ada', tokenBalance } })
    const wrapper = mountWithPage(TopUpDialog, { props: { auth: at(191), open: true } })
    await wrapper.setProps({ auth: at(291) })
    expect(wrapper.find('[data-test="balance-moved"]').exists()).toBe(true)
    await wrapper.setProps({ open: false })
    await wrapper.setProps({ open: true })
    expect(wrapper.find('[data-test="balance-moved"]').exists()).toBe(false)
  })

  it('open clean after a failed attempt, and show a failure of the next one', async () => {
    installFakeBackend({ platform: 'linux' })
    const failed = auth({ billingMessage: 'Could not start checkout (HTTP 500)' })
    const wrapper = mountWithPage(TopUpDialog, { props: { auth: auth(), open: true } })
    await wrapper.find('[data-test="pack-buy"]').trigger('click')
    await wrapper.setProps({ auth: failed })
    expect(wrapper.get('[data-test="billing-status"]').text()).toBe(
      'Could not start checkout (HTTP 500)',
    )

    await wrapper.setProps({ open: false })
    await wrapper.setProps({ open: true })
    expect(wrapper.find('[data-test="billing-status"]').exists()).toBe(false)
    expect(wrapper.findAll('[data-test="pack"]')).toHaveLength(3)

    // Trying again clears the line (the native side empties it when the job
    // is queued) and the same failure shows once more.
    await wrapper.find('[data-test="pack-buy"]').trigger('click')
    await wrapper.setProps({ auth: auth() })
    await wrapper.setProps({ auth: failed })
    expect(wrapper.get('[data-test="billing-status"]').text()).toBe(
      'Could not start checkout (HTTP 500)',
    )
  })

  it('show the packs again with the reason when the payment page could not be had', async () => {
    installFakeBackend({ platform: 'linux' })
    const wrapper = mountWithPage(TopUpDialog, { props: { auth: auth(), open: true } })
    await wrapper.find('[data-test="pack-buy"]').trigger('click')
    await wrapper.setProps({
      auth: auth({ billingMessage: 'Checkout did not return a URL. Fields: id' }),
    })
    expect(wrapper.find('[data-test="payment-opening"]').exists()).toBe(false)
    expect(wrapper.findAll('[data-test="pack"]')).toHaveLength(3)
    expect(wrapper.find('[data-test="billing-status"]').text()).toBe(
      'Checkout did not return a URL. Fields: id',
    )
  })

  it('disable every pack while billing is busy, and show the billing status', () => {
    const wrapper = mountWithPage(TopUpDialog, {
      props: {
        auth: auth({
          billingBusy: true,
          billingMessageCode: 'noTopUpSelected',
          billingMessage: 'x',
        }),
        open: true,
      },
    })
    const buttons = wrapper.findAll('[data-test="pack-buy"]')
    expect(buttons.every((button) => button.attributes('disabled') !== undefined)).toBe(true)
    expect(wrapper.find('[data-test="billing-status"]').text()).toBe('No top-up selected.')
  })
})

describe('token balance in the header', () => {
  it('asks for the balance on mount and on a press, and opens the dialog', async () => {
    const fake = installFakeBackend({ platform: 'linux' })
    const wrapper = mountWithPage(UserTokens, {
      props: { auth: auth({ user: { ...defaultAuthState().user, tokenBalance: 12345.4 } }) },
    })
    expect(wrapper.find('[data-test="balance"]').text()).toBe('12,345')
    await wrapper.find('[data-test="balance"]').trigger('click')
    expect(fake.names()).toEqual(['requestTokenBalance', 'requestTokenBalance'])
    await wrapper.find('[data-test="top-up"]').trigger('click')
    expect(wrapper.findComponent(TopUpDialog).props('open')).toBe(true)
  })

  it.each([
    ['billing is busy', { billingBusy: true }],
    ['no pack has a price id', { topUps: [{ priceId: '', tokenAmount: 1, price: 1 }] }],
  ])('disables the top-up button while %s', (_, overrides) => {
    const wrapper = mountWithPage(UserTokens, { props: { auth: auth(overrides) } })
    expect(wrapper.find('[data-test="top-up"]').attributes('disabled')).toBeDefined()
  })

  it('does not ask again while the balance is being fetched, and keeps the focus', async () => {
    const fake = installFakeBackend({ platform: 'linux' })
    const wrapper = mountWithPage(UserTokens, { props: { auth: auth({ tokensBusy: true }) } })
    const balance = wrapper.find('[data-test="balance"]')
    await balance.trigger('click')
    expect(fake.names()).toEqual(['requestTokenBalance'])
    // Busy, not disabled: a disabled button would drop the focus to the page body.
    expect(balance.attributes('aria-disabled')).toBe('true')
    expect(balance.attributes('disabled')).toBeUndefined()
  })
})
