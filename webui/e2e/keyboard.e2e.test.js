// The page from the keyboard alone: the Generate card's genre and instrument
// menus open, move, choose and close without a pointer.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { openPage, signIn, startBrowser } from './support.js'

let browser

before(async () => {
  browser = await startBrowser()
})

after(async () => {
  await browser?.close()
})

// What has the focus: its data-test, else its genre or instrument, else its tag.
const focused = (page) =>
  page.evaluate(() => {
    const element = document.activeElement
    return (
      element?.dataset?.test ??
      element?.dataset?.genre ??
      element?.dataset?.instrument ??
      element?.tagName ??
      ''
    )
  })

describe('the genre and instrument menus', () => {
  it('choose a genre and add an instrument from the keyboard alone', async () => {
    const { page, problems } = await openPage(browser)
    await signIn(page)
    const genreTrigger = page.locator('[data-test="genre-filter"] [data-test="menu-trigger"]')
    const panel = page.locator('[data-test="menu-panel"]')

    // Where Tab goes from the closed trigger is where it must go from the menu.
    await genreTrigger.focus()
    await page.keyboard.press('Tab')
    const afterGenre = await focused(page)
    await genreTrigger.focus()

    await page.keyboard.press('ArrowDown')
    await panel.waitFor()
    assert.equal(await focused(page), 'Pop')
    await page.keyboard.press('ArrowDown')
    await page.keyboard.press('ArrowDown')
    assert.equal(await focused(page), 'Electronic')
    await page.keyboard.press('ArrowUp')
    await page.keyboard.press('Enter')
    await panel.waitFor({ state: 'detached' })
    assert.equal(await page.locator('[data-test="genre-trigger"]').textContent(), 'Rock & Metal')
    assert.equal(await focused(page), 'menu-trigger', 'the choice hands the focus back')

    await page.keyboard.press(' ')
    await panel.waitFor()
    assert.equal(await focused(page), 'Pop')
    await page.keyboard.press('Escape')
    await panel.waitFor({ state: 'detached' })
    assert.equal(await focused(page), 'menu-trigger')

    await page.keyboard.press('Enter')
    await panel.waitFor()
    await page.keyboard.press('Tab')
    await panel.waitFor({ state: 'detached' })
    assert.equal(await focused(page), afterGenre, 'Tab closes the menu and moves on')

    const instrumentTrigger = page.locator(
      '[data-test="instrument-filter"] [data-test="menu-trigger"]',
    )
    await instrumentTrigger.focus()
    await page.keyboard.press('Enter')
    await panel.waitFor()
    const first = await focused(page)
    assert.equal(
      await page.locator('[data-instrument]').first().getAttribute('data-instrument'),
      first,
      'the menu opens on its first instrument',
    )
    await page.keyboard.press('ArrowDown')
    const second = await focused(page)
    await page.keyboard.press(' ')
    await page.keyboard.press('ArrowUp')
    await page.keyboard.press('Enter')
    const checked = page.locator('[data-instrument][aria-checked="true"]')
    assert.deepEqual(
      (await checked.evaluateAll((all) => all.map((e) => e.dataset.instrument))).sort(),
      [first, second].sort(),
    )
    await page.keyboard.press('Escape')
    await panel.waitFor({ state: 'detached' })
    assert.equal(await focused(page), 'menu-trigger')
    assert.equal(
      await page.locator('[data-test="instrument-trigger"]').textContent(),
      '2 instruments',
    )

    assert.deepEqual(problems, [])
    await page.close()
  })
})
