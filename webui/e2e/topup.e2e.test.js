// The top-up dialog in the browser: the keyboard's focus stays in it once a
// pack is chosen, its status is spoken as it changes, and it tells how the
// balance moved without claiming a payment it cannot know of.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { deliver, openPage, signIn, startBrowser, waitForEvent } from './support.js'

let browser

before(async () => {
  browser = await startBrowser()
})

after(async () => {
  await browser?.close()
})

const topUps = [{ priceId: 'price_100', tokenAmount: 100, price: 1.5, bonusToken: 0 }]
const user = (tokenBalance) => ({ username: 'Ada', tokenBalance, languageId: 'en' })

const focusInDialog = (page) =>
  page.evaluate(() => document.activeElement?.closest('dialog[open]') != null)

// Waits for the dialog's spoken status to hold the text, and gives it whole.
async function waitForStatus(page, text) {
  const shown = await page.waitForFunction((said) => {
    const status = document.querySelector('dialog[open] [role="status"]')?.innerText ?? ''
    return status.includes(said) && status
  }, text)
  return shown.jsonValue()
}

describe('the top-up dialog', () => {
  it('keeps the focus, speaks its status, tells the balance and keeps the checkout at hand', async () => {
    const { page, problems } = await openPage(browser)
    await signIn(page)
    await deliver(page, 'auth', { status: 'signedIn', user: user(191), topUps })
    await page.locator('[data-test="top-up"]').click()
    const dialog = page.locator('dialog[open]')
    await dialog.waitFor()
    const status = dialog.locator('[role="status"]')
    assert.equal(await status.getAttribute('aria-live'), 'polite')

    await dialog.locator('[data-test="pack-buy"]').focus()
    await page.keyboard.press('Enter')
    await waitForEvent(page, 'buyTokens')
    await dialog.locator('[data-test="payment-opening"]').waitFor()
    assert.ok(await focusInDialog(page), 'the focus stays in the dialog after choosing a pack')
    assert.ok((await status.innerText()).includes('Opening the payment page'))

    const paymentUrl = 'https://checkout.example.test/t1'
    await deliver(page, 'auth', { status: 'signedIn', user: user(191), topUps, paymentUrl })
    await dialog.locator('[data-test="payment-opened"]').waitFor()
    assert.ok(await focusInDialog(page))
    assert.ok((await status.innerText()).includes('The payment page opened in your browser'))

    await deliver(page, 'auth', { status: 'signedIn', user: user(291), topUps, paymentUrl })
    await waitForStatus(page, 'Your balance rose by 100 to 291.')
    assert.equal(
      await page.evaluate(() => document.activeElement?.dataset.test),
      'payment-open-again',
      'the focus stays on the checkout page, still at hand',
    )
    assert.equal(await dialog.locator('[data-test="payment-address"]').inputValue(), paymentUrl)
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })

    assert.deepEqual(problems, [])
    await page.close()
  })

  // The balance is all the page is told, and runs charged and refunded move
  // it as a payment does (a run can cost more than this 100-token pack): what
  // the dialog says after each run of balances it is shown, in each language.
  const balanceCases = [
    {
      name: 'a run charged and refunded while paying',
      buys: true,
      balances: [191, 47, 191],
      said: 'Your balance rose by 144 to 191.',
    },
    {
      name: 'a refund larger than the pack, in Korean',
      language: 'ko',
      buys: true,
      balances: [188, 44, 188],
      said: '잔액이 144개 늘어 188개가 되었습니다.',
    },
    {
      name: 'a run charged while paying',
      buys: true,
      balances: [1191, 1047],
      said: 'Your balance fell by 144 to 1,047.',
    },
    {
      name: 'an allowance without a purchase',
      buys: false,
      balances: [191, 1191],
      said: 'Your balance rose by 1,000 to 1,191.',
    },
  ]

  for (const { name, language = 'en', buys, balances, said } of balanceCases) {
    it(`tells ${name} by the balance alone`, async () => {
      const { page, problems } = await openPage(browser)
      await signIn(page)
      const [opened, ...later] = balances
      const state = (tokenBalance) => ({
        status: 'signedIn',
        user: { ...user(tokenBalance), languageId: language },
        topUps,
        ...(buys ? { paymentUrl: 'https://checkout.example.test/t2' } : {}),
      })
      await deliver(page, 'auth', { ...state(opened), paymentUrl: '' })
      await page.waitForFunction((lang) => document.documentElement.lang === lang, language)
      await page.locator('[data-test="top-up"]').click()
      const dialog = page.locator('dialog[open]')
      await dialog.waitFor()
      if (buys) {
        await dialog.locator('[data-test="pack-buy"]').click()
        await waitForEvent(page, 'buyTokens')
      }
      for (const balance of later) await deliver(page, 'auth', state(balance))
      const shown = await waitForStatus(page, said)
      assert.ok(!/payment received|arrived|결제 완료/i.test(shown), shown)
      assert.equal(await dialog.locator('[data-test="payment-opened"]').count(), buys ? 1 : 0)
      assert.equal(await dialog.locator('[data-test="pack"]').count(), buys ? 0 : 1)
      assert.deepEqual(problems, [])
      await page.close()
    })
  }

  it('opens clean after a failed attempt', async () => {
    const { page, problems } = await openPage(browser)
    await signIn(page)
    const state = { status: 'signedIn', user: user(191), topUps }
    await deliver(page, 'auth', state)
    await page.locator('[data-test="top-up"]').click()
    const dialog = page.locator('dialog[open]')
    await dialog.locator('[data-test="pack-buy"]').click()
    await waitForEvent(page, 'buyTokens')
    await deliver(page, 'auth', { ...state, billingMessage: 'Could not start checkout (HTTP 500)' })
    await dialog.locator('[data-test="billing-status"]').waitFor()

    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
    await page.locator('[data-test="top-up"]').click()
    await dialog.locator('[data-test="pack"]').waitFor()
    assert.equal(await dialog.locator('[data-test="billing-status"]').count(), 0)
    assert.ok(!(await dialog.innerText()).includes('Could not start checkout'))
    assert.deepEqual(problems, [])
    await page.close()
  })

  it('prices packs as "$" with two decimals in Korean too, and breaks Korean lines between words', async () => {
    const { page, problems } = await openPage(browser)
    await signIn(page)
    await deliver(page, 'auth', {
      status: 'signedIn',
      user: { username: 'Ada', tokenBalance: 10, languageId: 'ko' },
      topUps,
    })
    await page.waitForFunction(() => document.documentElement.lang === 'ko')
    await page.locator('[data-test="top-up"]').click()
    const buy = page.locator('dialog[open] [data-test="pack-buy"]')
    assert.equal((await buy.innerText()).trim(), '$1.50')
    const wordBreak = await page
      .locator('dialog[open] [data-test="pack-tokens"]')
      .evaluate((element) => getComputedStyle(element).wordBreak)
    assert.equal(wordBreak, 'keep-all')
    assert.deepEqual(problems, [])
    await page.close()
  })
})
