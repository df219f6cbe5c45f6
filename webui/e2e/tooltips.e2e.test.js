// Tooltips in the browser: inside the window at the editor's sizes, one at a
// time, and never left behind where their element used to be.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import {
  likedItem,
  openLikedLibrary,
  openPage,
  readUntil,
  resizeWindow,
  startBrowser,
} from './support.js'

let browser

before(async () => {
  browser = await startBrowser()
})

after(async () => {
  await browser?.close()
})

const item = (n) =>
  likedItem(n, { displayName: `A rather long groove name for the row tooltip number ${n}` })

const rowName = (page, n) => page.locator(`[data-key="liked-u${n}"] [role="checkbox"]`)

// The tooltips on show, each with its box.
const tooltips = (page) =>
  page.locator('[data-test="tooltip"]').evaluateAll((all) =>
    all.map((tip) => {
      const box = tip.getBoundingClientRect()
      return {
        text: tip.textContent.trim(),
        left: box.left,
        right: box.right,
        top: box.top,
        bottom: box.bottom,
      }
    }),
  )

describe('a tooltip', () => {
  for (const size of [
    { width: 760, height: 800 },
    { width: 900, height: 600 },
  ]) {
    it(`stays inside a ${size.width}×${size.height} window`, async () => {
      const { page, problems } = await openPage(browser)
      await resizeWindow(page, size)
      await openLikedLibrary(page, [item(1), item(2)])
      await rowName(page, 1).hover()
      await page.locator('[data-test="tooltip"]').waitFor()
      const [tip] = await tooltips(page)
      assert.ok(tip.text.startsWith(item(1).displayName), tip.text)
      assert.ok(
        tip.left >= 0 && tip.right <= size.width,
        `tooltip from ${tip.left} to ${tip.right}`,
      )
      assert.ok(
        tip.top >= 0 && tip.bottom <= size.height,
        `tooltip from ${tip.top} to ${tip.bottom}`,
      )
      assert.deepEqual(problems, [])
      await page.close()
    })
  }

  it('shows one at a time and does not stay behind when the page scrolls', async () => {
    const { page, problems } = await openPage(browser)
    await resizeWindow(page, { width: 760, height: 400 })
    const items = Array.from({ length: 12 }, (_, i) => item(i + 1))
    await openLikedLibrary(page, items)
    // The keyboard's focus on a row's name shows its tooltip.
    await page.keyboard.press('Shift')
    await rowName(page, 1).focus()
    await page.locator('[data-test="tooltip"]').waitFor()

    await rowName(page, 2).hover()
    await page.waitForFunction(() =>
      document.querySelector('[data-test="tooltip"]')?.textContent.includes('number 2'),
    )
    assert.equal((await tooltips(page)).length, 1, 'one tooltip at a time')

    await page.mouse.move(1, 1)
    await rowName(page, 1).blur()
    await page.keyboard.press('Shift')
    await rowName(page, 1).focus()
    await page.locator('[data-test="tooltip"]').waitFor()
    const scrolled = await rowName(page, 1).evaluate((name) => {
      for (let node = name.parentElement; node != null; node = node.parentElement) {
        if (
          node.scrollHeight > node.clientHeight + 40 &&
          getComputedStyle(node).overflowY !== 'visible'
        ) {
          node.scrollBy(0, 40)
          return true
        }
      }
      window.scrollBy(0, 40)
      return document.scrollingElement.scrollTop > 0
    })
    assert.ok(scrolled, 'the list scrolls')
    // Once the scroll has landed, every tooltip shown sits at its element.
    const placed = async () => ({
      anchor: await rowName(page, 1).boundingBox(),
      tips: await tooltips(page),
    })
    const atItsElement = ({ anchor, tips }) =>
      tips.every(
        (tip) =>
          Math.abs(tip.bottom - anchor.y) < 12 ||
          Math.abs(tip.top - (anchor.y + anchor.height)) < 12,
      )
    const { anchor, tips } = await readUntil(placed, atItsElement)
    for (const tip of tips) {
      assert.ok(
        Math.abs(tip.bottom - anchor.y) < 12 || Math.abs(tip.top - (anchor.y + anchor.height)) < 12,
        `a tooltip at ${tip.top}–${tip.bottom} for its element at ${anchor.y}`,
      )
    }
    assert.deepEqual(problems, [])
    await page.close()
  })
})
