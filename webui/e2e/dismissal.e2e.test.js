// Popups in the browser close the way the desktop's do: a row's menu on a
// press elsewhere, on focus leaving it and on Escape; a dialog only on a press
// that both starts and ends on its backdrop.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import {
  deliver,
  likedItem,
  openLikedLibrary,
  openPage,
  readUntil,
  resizeWindow,
  signIn,
  startBrowser,
} from './support.js'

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

// Where an open panel is against its trigger, and how far the trigger's
// scrolling area has scrolled: the panel lies 6 px below the trigger (or
// above it, where there is more room) and starts at its start edge.
function placeOf(page, filter) {
  return page.evaluate((name) => {
    const trigger = document.querySelector(`[data-test="${name}"] [data-test="menu-trigger"]`)
    const panel = document.querySelector('[data-test="menu-panel"]')
    let scroller = trigger.parentElement
    while (scroller.scrollHeight <= scroller.clientHeight) scroller = scroller.parentElement
    const at = trigger.getBoundingClientRect()
    const area = scroller.getBoundingClientRect()
    const box = panel?.getBoundingClientRect()
    return {
      open: panel != null,
      scrolled: scroller.scrollTop,
      gap: box && Math.round(box.top >= at.bottom ? box.top - at.bottom : at.top - box.bottom),
      left: box && Math.round(box.left - at.left),
      triggerTop: Math.round(at.top),
      triggerOut: at.top >= area.bottom || at.bottom <= area.top,
      focus: document.activeElement?.dataset?.test ?? '',
    }
  }, filter)
}

const nextToTrigger = (place) => place.open && Math.abs(place.gap - 6) <= 1

describe('the genre menu and the instrument panel', () => {
  for (const filter of ['genre-filter', 'instrument-filter']) {
    it(`${filter}: follows its trigger while the area under it scrolls, and closes once the trigger has left it`, async () => {
      const { page, problems } = await openPage(browser)
      // A window short enough for the Generate card to scroll out of sight.
      await resizeWindow(page, { width: 760, height: 480 })
      await signIn(page)
      const trigger = page.locator(`[data-test="${filter}"] [data-test="menu-trigger"]`)
      // The trigger near the top of its area, with the area able to scroll back.
      await trigger.evaluate((element) => element.scrollIntoView({ block: 'start' }))
      await trigger.focus()
      await page.keyboard.press('Enter')
      const panel = page.locator('[data-test="menu-panel"]')
      await panel.waitFor()
      const before = await placeOf(page, filter)
      assert.ok(nextToTrigger(before) && before.scrolled > 100, JSON.stringify(before))

      // The wheel over the area, beside the panel: the area scrolls under it.
      const box = await panel.boundingBox()
      const beside = box.x > 200 ? box.x - 20 : Math.min(box.x + box.width + 20, 740)
      await page.mouse.move(beside, box.y + 10)
      await page.mouse.wheel(0, -40)
      const moved = await readUntil(
        () => placeOf(page, filter),
        (place) => place.triggerTop > before.triggerTop && nextToTrigger(place),
      )
      assert.ok(moved.scrolled < before.scrolled, JSON.stringify(moved))
      assert.ok(nextToTrigger(moved), `the panel keeps to its trigger: ${JSON.stringify(moved)}`)
      assert.ok(Math.abs(moved.left - before.left) <= 1, JSON.stringify(moved))

      // Scrolled on until the trigger is out of its area: the panel closes,
      // the focus goes back to the trigger and the area stays where it went.
      const out = await readUntil(
        async () => {
          const place = await placeOf(page, filter)
          if (place.open && !place.triggerOut) await page.mouse.wheel(0, -40)
          return place
        },
        (place) => place.triggerOut && !place.open,
      )
      assert.ok(out.triggerOut && !out.open, JSON.stringify(out))
      const after = await placeOf(page, filter)
      assert.ok(after.triggerOut, JSON.stringify(after))
      assert.equal(after.focus, 'menu-trigger')
      assert.deepEqual(problems, [])
      await page.close()
    })
  }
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
