// Popups in the browser close the way the desktop's do: a row's menu on a
// press elsewhere, on focus leaving it and on Escape; a dialog only on a press
// that both starts and ends on its backdrop.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { deliver, likedItem, openLikedLibrary, openPage, signIn, startBrowser } from './support.js'

let browser

before(async () => {
  browser = await startBrowser()
})

after(async () => {
  await browser?.close()
})

const item = (n) => likedItem(n)

const activeTest = (page) => page.evaluate(() => document.activeElement?.dataset?.test ?? '')

describe('a library row menu', () => {
  it('closes on a press elsewhere, on Escape and when focus leaves it, above the next row', async () => {
    const { page, problems } = await openPage(browser)
    await openLikedLibrary(page, [item(1), item(2), item(3)])
    const first = page.locator('[data-key="liked-u1"]')
    const menu = first.locator('[data-test="row-menu-panel"]')

    await first.locator('[data-test="row-menu"]').click()
    await menu.waitFor()
    // The open menu takes the focus and lies above the row beneath it.
    assert.equal(await activeTest(page), 'row-download')
    const box = await menu.boundingBox()
    const onTop = await page.evaluate(
      ({ x, y }) =>
        document.elementFromPoint(x, y)?.closest('[data-test="row-menu-panel"]') != null,
      { x: box.x + box.width / 2, y: box.y + box.height - 4 },
    )
    assert.ok(onTop, 'the menu is drawn over the next row')

    await page.keyboard.press('Escape')
    await menu.waitFor({ state: 'detached' })
    assert.equal(await activeTest(page), 'row-menu')

    await first.locator('[data-test="row-menu"]').click()
    await menu.waitFor()
    await page.locator('[data-test="library-view"]').click({ position: { x: 4, y: 4 } })
    await menu.waitFor({ state: 'detached' })

    await first.locator('[data-test="row-menu"]').click()
    await menu.waitFor()
    await page.keyboard.press('Shift+Tab')
    await page.keyboard.press('Shift+Tab')
    await menu.waitFor({ state: 'detached' })

    assert.deepEqual(problems, [])
    await page.close()
  })
})

describe('a dialog', () => {
  it('closes only on a press that starts and ends on the backdrop', async () => {
    const { page, problems } = await openPage(browser)
    await signIn(page)
    await deliver(page, 'auth', {
      status: 'signedIn',
      user: { username: 'Ada', tokenBalance: 10, languageId: 'en' },
      topUps: [{ priceId: 'price_1k', tokenAmount: 1000, price: 5, bonusToken: 0 }],
    })
    await page.locator('[data-test="top-up"]').click()
    const dialog = page.locator('dialog[open]')
    await dialog.waitFor()
    const panel = await dialog.boundingBox()
    const inPanel = { x: panel.x + panel.width / 2, y: panel.y + 20 }
    const onBackdrop = { x: 6, y: 6 }

    async function press(from, to) {
      await page.mouse.move(from.x, from.y)
      await page.mouse.down()
      await page.mouse.move(to.x, to.y, { steps: 4 })
      await page.mouse.up()
    }

    await press(onBackdrop, inPanel)
    assert.equal(await dialog.count(), 1, 'a press carried from the backdrop into the panel')
    await press(inPanel, onBackdrop)
    assert.equal(await dialog.count(), 1, 'a press carried from the panel onto the backdrop')
    await press(onBackdrop, { x: 10, y: 10 })
    await dialog.waitFor({ state: 'detached' })

    assert.deepEqual(problems, [])
    await page.close()
  })
})
