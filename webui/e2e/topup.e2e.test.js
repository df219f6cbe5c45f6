// The top-up dialog in the browser: the keyboard's focus stays in it once a
// pack is chosen, its status is spoken as it changes, and it knows when the
// payment has arrived.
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

describe('the top-up dialog', () => {
  it('keeps the focus, speaks its status and says when the tokens arrived', async () => {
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
    assert.ok((await status.innerText()).includes('Finish paying there'))

    await deliver(page, 'auth', { status: 'signedIn', user: user(291), topUps, paymentUrl })
    await dialog.locator('[data-test="payment-arrived"]').waitFor()
    const said = await status.innerText()
    assert.ok(said.includes('100 tokens arrived') && !said.includes('Finish paying'), said)
    assert.equal(
      await page.evaluate(() => document.activeElement?.dataset.test),
      'payment-done',
      'the focus is on the offer to close',
    )
    await page.keyboard.press('Enter')
    await dialog.waitFor({ state: 'detached' })

    assert.deepEqual(problems, [])
    await page.close()
  })

  // The balance is all the service tells of a payment, and runs charged and
  // refunded move it too (a run can cost more than this 100-token pack): what
  // the dialog says after each run of balances it is shown.
  const balanceCases = [
    {
      name: 'a run charged and refunded while paying',
      buys: true,
      balances: [191, 47, 191],
      said: 'Your balance is now 191.',
    },
    {
      name: 'a payment after a run charged and refunded',
      buys: true,
      balances: [1191, 1047, 1191, 1291],
      said: 'Payment received: 100 tokens arrived. Your balance is now 1,291.',
    },
    {
      name: 'a refill without a purchase',
      buys: false,
      balances: [191, 1191],
      said: 'Your balance is now 1,191.',
    },
  ]

  for (const { name, buys, balances, said } of balanceCases) {
    it(`tells ${name} by the balance alone`, async () => {
      const { page, problems } = await openPage(browser)
      await signIn(page)
      const [opened, ...later] = balances
      await deliver(page, 'auth', { status: 'signedIn', user: user(opened), topUps })
      await page.locator('[data-test="top-up"]').click()
      const dialog = page.locator('dialog[open]')
      await dialog.waitFor()
      if (buys) {
        await dialog.locator('[data-test="pack-buy"]').click()
        await waitForEvent(page, 'buyTokens')
      }
      for (const balance of later) {
        await deliver(page, 'auth', { status: 'signedIn', user: user(balance), topUps })
      }
      const status = dialog.locator('[role="status"]')
      await page.waitForFunction(
        ([text]) =>
          document.querySelector('dialog[open] [role="status"]')?.innerText.includes(text),
        [said],
      )
      const shown = await status.innerText()
      assert.equal(shown.includes('Payment received'), said.startsWith('Payment'), shown)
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
