// The page from the keyboard alone: the Generate card's genre and instrument
// menus open, move, choose and close without a pointer; Tab stays inside an
// open dialog; a button busy with its press keeps the focus.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import {
  busyShown,
  deliver,
  likedItem,
  openLibrary,
  openPage,
  openSettings,
  readUntil,
  resizeWindow,
  signIn,
  startBrowser,
  subscribedAccount,
  waitForEvent,
} from './support.js'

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

// Whether the focused control, or the field box around it, draws an outline.
const ringShown = (page) =>
  page.evaluate(() =>
    [document.activeElement, document.activeElement?.closest('label')].some((box) => {
      if (box == null) return false
      const style = getComputedStyle(box)
      return style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0
    }),
  )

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

    // A single choice opens on what is chosen.
    await page.keyboard.press(' ')
    await panel.waitFor()
    assert.equal(await focused(page), 'Rock & Metal')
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
    await page.keyboard.press('ArrowRight')
    const second = await focused(page)
    await page.keyboard.press(' ')
    await page.keyboard.press('ArrowLeft')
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

  it('opens the genre menu on the chosen genre', async () => {
    const { page, problems } = await openPage(browser)
    await signIn(page)
    const trigger = page.locator('[data-test="genre-filter"] [data-test="menu-trigger"]')
    await trigger.click()
    await page.locator('[data-genre="Hip-Hop"]').click()
    await trigger.focus()
    for (const key of ['Enter', 'ArrowDown', 'ArrowUp']) {
      await page.keyboard.press(key)
      await page.locator('[data-test="menu-panel"]').waitFor()
      assert.equal(await focused(page), 'Hip-Hop', key)
      await page.keyboard.press('Escape')
    }
    assert.deepEqual(problems, [])
    await page.close()
  })

  it('moves by a row in the instrument grid, rings the search field and keeps the focus after Clear', async () => {
    const { page, problems } = await openPage(browser)
    await signIn(page)
    await page.locator('[data-test="instrument-filter"] [data-test="menu-trigger"]').focus()
    await page.keyboard.press('Enter')
    const entries = page.locator('[data-instrument]')
    await entries.first().waitFor()
    const names = await entries.evaluateAll((all) => all.map((e) => e.dataset.instrument))
    const left = async () =>
      await page.evaluate(() => document.activeElement.getBoundingClientRect().left)

    assert.equal(await focused(page), names[0])
    const column = await left()
    await page.keyboard.press('ArrowDown')
    assert.equal(await focused(page), names[2], 'ArrowDown goes to the next row')
    assert.equal(await left(), column, 'in the same column')
    await page.keyboard.press('ArrowDown')
    assert.equal(await focused(page), names[4])
    await page.keyboard.press('ArrowRight')
    await page.keyboard.press('ArrowUp')
    assert.equal(await focused(page), names[3], 'ArrowUp from the right column stays in it')
    await page.keyboard.press('ArrowUp')
    await page.keyboard.press('ArrowUp')
    assert.equal(await focused(page), 'instrument-search', 'above the grid is the search field')
    assert.ok(await ringShown(page), 'the search field shows that it has the focus')

    // Choose two, then Clear from the keyboard: the button goes with the
    // selection, the focus stays in the menu and the arrows go on working.
    await page.keyboard.press('ArrowDown')
    assert.equal(await focused(page), names[0], 'below the search field is the first instrument')
    await page.keyboard.press(' ')
    await page.keyboard.press('ArrowRight')
    await page.keyboard.press(' ')
    await page.locator('[data-test="instrument-clear"]').focus()
    await page.keyboard.press('Enter')
    await page.locator('[data-test="instrument-clear"]').waitFor({ state: 'detached' })
    assert.equal(await page.locator('[data-instrument][aria-checked="true"]').count(), 0)
    assert.equal(await page.locator('[data-test="menu-panel"]').count(), 1, 'the menu stays open')
    const inPanel = () =>
      page.evaluate(() => document.activeElement.closest('[data-test="menu-panel"]') != null)
    assert.ok(await inPanel(), `the focus is on ${await focused(page)}, not in the menu`)
    const before = await focused(page)
    await page.keyboard.press('ArrowDown')
    assert.ok(await inPanel())
    assert.notEqual(await focused(page), before, 'the arrows still move')
    assert.deepEqual(problems, [])
    await page.close()
  })
})

describe('the Generate row', () => {
  it('reaches the cost chip by Tab and shows what it means', async () => {
    // Every estimate asked for is answered, as the inputs may settle more than once.
    const { page, problems } = await openPage(browser, {
      beforeLoad: (opened) =>
        opened.exposeFunction('__native', (name, payload) => {
          if (name === 'estimateTokens') {
            deliver(opened, 'tokenEstimate', { id: payload.id, httpStatus: 200, amount: 48 })
          }
        }),
    })
    await signIn(page)
    await deliver(page, 'clips', {
      clips: [{ id: 1, name: 'keys.wav', ready: true, startSeconds: 0, durationSeconds: 8 }],
    })
    await deliver(page, 'promptDraft', {
      mode: 'instrument',
      instruments: ['Bass', 'Drums'],
      genre: '',
      variations: 2,
      textPrompt: '',
    })
    const chip = page.locator('[data-test="cost-chip"]')
    await chip.filter({ hasText: '48' }).waitFor()

    // Short enough for the workspace to scroll.
    await resizeWindow(page, { width: 760, height: 500 })
    await page.locator('[data-test="generate-button"]').focus()
    await page.keyboard.press('Shift+Tab')
    assert.equal(await focused(page), 'cost-chip')
    const tooltip = page.locator('[data-test="tooltip"]')
    assert.equal(await tooltip.innerText(), 'Uses 48 tokens')
    assert.equal(await chip.getAttribute('title'), null, 'no text lives in a hover title alone')

    // The browser scrolls a control reached by Tab into view just after the
    // focus moved: the tooltip follows its element rather than go.
    await chip.evaluate((element) => {
      for (let node = element.parentElement; node != null; node = node.parentElement) {
        if (
          node.scrollHeight > node.clientHeight &&
          getComputedStyle(node).overflowY !== 'visible'
        ) {
          node.scrollBy(0, node.scrollTop > 0 ? -30 : 30)
          return
        }
      }
      throw new Error('nothing scrolls')
    })
    const above = ([bubble, anchor]) => Math.abs(bubble.y + bubble.height - anchor.y) < 12
    const [bubble, anchor] = await readUntil(
      async () => [await tooltip.boundingBox(), await chip.boundingBox()],
      above,
    )
    assert.ok(
      Math.abs(bubble.y + bubble.height - anchor.y) < 12,
      `the tooltip at ${bubble.y}+${bubble.height} sits above the chip at ${anchor.y}`,
    )
    assert.deepEqual(problems, [])
    await page.close()
  })
})

/**
 * Presses `key` until the focus is back where it began, at most `limit`
 * times: every stop on the way is inside `inside` (a selector). Returns how
 * many stops the round had.
 */
async function goRound(page, key, inside, limit = 120) {
  const start = await page.evaluateHandle(() => document.activeElement)
  for (let presses = 1; presses <= limit; presses++) {
    await page.keyboard.press(key)
    const where = await page.evaluate(
      ([selector, first]) => ({
        inside: document.activeElement?.closest(selector) != null,
        back: document.activeElement === first,
        at: document.activeElement?.dataset?.test ?? document.activeElement?.tagName,
      }),
      [inside, start],
    )
    assert.ok(where.inside, `${key} press ${presses} left ${inside} for ${where.at}`)
    if (where.back) return presses
  }
  throw new Error(`${key} did not come round ${inside} in ${limit} presses`)
}

describe('an open dialog', () => {
  it('keeps Tab and Shift+Tab going round the instrument panel', async () => {
    const { page, problems } = await openPage(browser)
    await signIn(page)
    await page.locator('[data-test="instrument-filter"] [data-test="menu-trigger"]').click()
    await page.locator('[data-instrument]').first().waitFor()
    const panel = '[data-test="menu-panel"][role="dialog"]'
    const forward = await goRound(page, 'Tab', panel, 200)
    assert.equal(await goRound(page, 'Shift+Tab', panel, 200), forward)
    // Every instrument, the tabs and the search field are on the way.
    assert.ok(forward > (await page.locator('[data-instrument]').count()) + 2)
    await page.keyboard.press('Escape')
    await page.locator(panel).waitFor({ state: 'detached' })
    assert.equal(await focused(page), 'menu-trigger')
    assert.deepEqual(problems, [])
    await page.close()
  })

  it('keeps Tab and Shift+Tab going round a modal dialog', async () => {
    const { page, problems } = await openPage(browser)
    await deliver(page, 'auth', subscribedAccount())
    await page.locator('[data-screen="main"]').waitFor()
    const dialog = 'dialog[open]'
    const roundBothWays = async (name) => {
      const forward = await goRound(page, 'Tab', dialog)
      const back = await goRound(page, 'Shift+Tab', dialog)
      assert.ok(forward > 1, `${name}: ${forward} stops`)
      assert.equal(back, forward, name)
    }

    await page.locator('[data-test="top-up"]').click()
    await page.locator(dialog).waitFor()
    await roundBothWays('top-up dialog')
    await page.keyboard.press('Escape')
    await page.locator(dialog).waitFor({ state: 'detached' })

    await openSettings(page)
    await page.locator('[data-test="log-out"]').click()
    await page.locator(dialog).waitFor()
    await roundBothWays('log-out confirmation')
    await page.keyboard.press('Escape')
    await page.locator(dialog).waitFor({ state: 'detached' })

    const offer = { priceId: 'price_pro', planName: 'Pro', price: 30, tokenAllowance: 20000 }
    await deliver(page, 'auth', subscribedAccount('en', { subscriptionSwitch: offer }))
    await page.locator(dialog).waitFor()
    await roundBothWays('plan switch dialog')
    assert.deepEqual(problems, [])
    await page.close()
  })
  // Controls hidden with `visibility` keep their room but Tab passes them by,
  // and a part that is no stop (a status line, a note) can hold the focus
  // past the last stop or before the first: the trap goes round from both.
  // Each row: how to open the container, and the container.
  const containers = [
    [
      'the instrument panel',
      (page) => page.locator('[data-test="instrument-filter"] [data-test="menu-trigger"]').click(),
      '[data-test="menu-panel"][role="dialog"]',
    ],
    ['the top-up dialog', (page) => page.locator('[data-test="top-up"]').click(), 'dialog[open]'],
  ]

  for (const [name, openIt, inside] of containers) {
    it(`keeps Tab in ${name} past hidden controls and from a part that is no stop`, async () => {
      const { page, problems } = await openPage(browser)
      await deliver(page, 'auth', subscribedAccount())
      await page.locator('[data-screen="main"]').waitFor()
      await openIt(page)
      await page.locator(inside).waitFor()
      await page.evaluate((selector) => {
        const container = document.querySelector(selector)
        const part = (tag, test, attributes) => {
          const element = document.createElement(tag)
          element.dataset.test = test
          element.textContent = test
          for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value)
          return element
        }
        const hidden = { style: 'visibility: hidden' }
        container.prepend(
          part('button', 'hidden-first', hidden),
          part('p', 'note-first', { tabindex: '-1' }),
        )
        const box = part('div', 'hidden-box', hidden)
        box.append(part('input', 'hidden-last', {}))
        container.append(part('p', 'note-last', { tabindex: '-1' }), box)
      }, inside)
      const focusOn = (test) =>
        page.locator(`${inside} [data-test="${test}"]`).evaluate((element) => element.focus())
      const focusedIn = () =>
        page.evaluate(
          (selector) => ({
            inside: document.activeElement?.closest(selector) != null,
            test: document.activeElement?.dataset?.test ?? document.activeElement?.tagName,
          }),
          inside,
        )

      await focusOn('note-last')
      await page.keyboard.press('Tab')
      const first = await focusedIn()
      assert.ok(
        first.inside && first.test !== 'note-last',
        `Tab from past the end went to ${first.test}`,
      )
      const forward = await goRound(page, 'Tab', inside, 200)
      assert.equal(await goRound(page, 'Shift+Tab', inside, 200), forward)

      await focusOn('note-first')
      await page.keyboard.press('Shift+Tab')
      const last = await focusedIn()
      assert.ok(
        last.inside && last.test !== 'note-first',
        `Shift+Tab from before the start went to ${last.test}`,
      )
      await page.keyboard.press('Tab')
      assert.deepEqual(await focusedIn(), first, 'Tab from the last stop goes round to the first')
      assert.deepEqual(problems, [])
      await page.close()
    })
  }
})

// What has the focus, by its data-test: never the page body.
const focusedTest = (page) => page.evaluate(() => document.activeElement?.dataset?.test ?? '')

/**
 * Where Tab goes from `button` while nothing is busy, then the focus back
 * on `button`: the control a busy press must still lead to.
 */
async function nextAfter(page, button) {
  await page.locator(button).focus()
  await page.keyboard.press('Tab')
  const next = await page.evaluateHandle(() => document.activeElement)
  await page.locator(button).focus()
  return next
}

async function tabLandsOn(page, next, what) {
  await page.keyboard.press('Tab')
  assert.ok(
    await page.evaluate((expected) => document.activeElement === expected, next),
    `Tab from ${what} lands on ${await focusedTest(page)}`,
  )
}

describe('a button busy with its press', () => {
  it('keeps the focus: the balance, "Check for updates" and "Manage billing"', async () => {
    const { page, problems } = await openPage(browser)
    await deliver(page, 'auth', subscribedAccount())
    await page.locator('[data-screen="main"]').waitFor()

    const balance = '[data-test="balance"]'
    const afterBalance = await nextAfter(page, balance)
    await page.keyboard.press('Enter')
    await deliver(page, 'auth', subscribedAccount('en', { tokensBusy: true }))
    await busyShown(page, balance)
    assert.equal(await focusedTest(page), 'balance')
    await deliver(page, 'auth', subscribedAccount())
    await busyShown(page, balance, false)
    assert.equal(await focusedTest(page), 'balance')
    await tabLandsOn(page, afterBalance, 'the balance')

    await openSettings(page)
    await deliver(page, 'update', { configured: true })
    const check = '[data-test="check-updates"]'
    const afterCheck = await nextAfter(page, check)
    await page.keyboard.press('Enter')
    await waitForEvent(page, 'checkForUpdates')
    await deliver(page, 'update', { configured: true, checking: true })
    await busyShown(page, check)
    assert.equal(await focusedTest(page), 'check-updates')
    // Pressed again while busy: nothing more is asked.
    await page.keyboard.press('Enter')
    await deliver(page, 'update', { configured: true, checked: true })
    await busyShown(page, check, false)
    assert.equal(await focusedTest(page), 'check-updates')
    const checks = (await page.evaluate(() => window.__sent)).filter(
      (event) => event.name === 'checkForUpdates',
    )
    assert.equal(checks.length, 1)
    await tabLandsOn(page, afterCheck, '"Check for updates"')

    const manage = '[data-test="manage-billing"]'
    const afterManage = await nextAfter(page, manage)
    await page.keyboard.press('Enter')
    await waitForEvent(page, 'openBillingPortal')
    await deliver(page, 'auth', subscribedAccount('en', { billingBusy: true }))
    await busyShown(page, manage)
    assert.equal(await focusedTest(page), 'manage-billing')
    await deliver(page, 'auth', subscribedAccount())
    await busyShown(page, manage, false)
    await tabLandsOn(page, afterManage, '"Manage billing"')
    assert.deepEqual(problems, [])
    await page.close()
  })

  it('"Load more" keeps the focus while it loads and hands it to the first row it brought', async () => {
    const { page, problems } = await openPage(browser)
    const first = await openLibrary(page)
    const answer = (request, items, hasMore) =>
      deliver(page, 'library', {
        requestId: request.requestId,
        tab: 'liked',
        items,
        page: request.page,
        hasMore,
        total: 5,
      })
    await answer(
      first,
      [1, 2, 3].map((n) => likedItem(n)),
      true,
    )
    const loadMore = page.locator('[data-test="load-more"]')
    await loadMore.focus()
    await page.keyboard.press('Enter')
    const second = await waitForEvent(page, 'libraryPage', (e) => e.payload.page === 2)
    await busyShown(page, '[data-test="load-more"]')
    assert.equal(await focusedTest(page), 'load-more')

    // The last page: the button goes, the focus goes to the first new row.
    await answer(
      second,
      [4, 5].map((n) => likedItem(n)),
      false,
    )
    await loadMore.waitFor({ state: 'detached' })
    await page.waitForFunction(() => document.activeElement !== document.body)
    const row = () =>
      page.evaluate(() => document.activeElement.closest('[data-test="library-row"]')?.dataset.key)
    assert.equal(await row(), 'liked-u4')
    await page.keyboard.press('Tab')
    assert.equal(await row(), 'liked-u4', 'the next Tab goes on inside the page')
    assert.deepEqual(problems, [])
    await page.close()
  })
})
