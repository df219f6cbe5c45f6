// The page is a frame the size of the editor's window: the header and the
// player's footer stay where they are and the document itself never
// scrolls, however far a mouse wheels past the end of what it is over; only
// the area under the pointer scrolls. Each screen is wheeled past its end in
// both window layouts, at the sizes the editor gives them.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import {
  answerLiked,
  deliver,
  likedItem,
  melodyRoutes,
  openPage,
  openSettings,
  resultSets,
  sineWav,
  startBrowser,
  waitForEvent,
} from './support.js'

let browser

before(async () => {
  browser = await startBrowser({
    '/clip-audio/1.wav': { type: 'audio/wav', body: sineWav(8) },
    ...melodyRoutes,
  })
})

after(async () => {
  await browser?.close()
})

// The editor's smallest window in each layout.
const windows = {
  stacked: { width: 760, height: 800 },
  sideBySide: { width: 1280, height: 715 },
}

const notch = 120
const timeout = 60000

/**
 * Where the frame's parts are and how far the document is scrolled; with
 * what reaches below the window, named, when anything does.
 */
function frame(page) {
  return page.evaluate(() => {
    const place = (element) => {
      if (element == null) return null
      const { top, bottom, left, right } = element.getBoundingClientRect()
      return { top, bottom, left, right }
    }
    const documentScroller = document.scrollingElement
    const below = [...document.body.querySelectorAll('*')]
      .filter((element) => element.getBoundingClientRect().bottom > window.innerHeight + 0.5)
      // Placed in the window itself, outside every scrolling area.
      .filter((element) => getComputedStyle(element).position === 'absolute')
      .filter((element) => element.offsetParent === document.body)
      .map((element) => `${element.tagName.toLowerCase()}.${element.getAttribute('class')}`)
    return {
      header: place(document.querySelector('[data-screen="main"] header')),
      footer: place(document.querySelector('[data-test="player-footer"]')),
      documentTop: Math.max(documentScroller.scrollTop, window.scrollY),
      documentHeight: documentScroller.scrollHeight,
      windowHeight: window.innerHeight,
      below,
    }
  })
}

/** Wheels down over the pointer until the area marked as wheeled reaches its end. */
async function wheelToEnd(page) {
  const atEnd = () =>
    page.evaluate(() => {
      const area = window.__wheeled
      return area.scrollTop + area.clientHeight >= area.scrollHeight - 1
    })
  const deadline = Date.now() + timeout
  while (!(await atEnd())) {
    assert.ok(Date.now() < deadline, `the area reached its end within ${timeout} ms`)
    await page.mouse.wheel(0, notch)
  }
}

/**
 * Wheels the mouse over the middle of `selector` until the area scrolling
 * there reaches its end, then ten notches more, and one back up; resolves
 * once the browser has handled all of them. Returns the furthest the
 * document was scrolled meanwhile and the scroll positions, before and
 * after, of the areas around the wheeled one (they must not move).
 */
async function wheelPastEnd(page, selector) {
  // The middle of the part of it that shows, inside every area that clips it.
  const [x, y] = await page.locator(selector).evaluate((element) => {
    let { left, top, right, bottom } = element.getBoundingClientRect()
    for (let outer = element.parentElement; outer != null; outer = outer.parentElement) {
      if (getComputedStyle(outer).overflowY === 'visible') continue
      const clip = outer.getBoundingClientRect()
      left = Math.max(left, clip.left)
      top = Math.max(top, clip.top)
      right = Math.min(right, clip.right)
      bottom = Math.min(bottom, clip.bottom, window.innerHeight)
    }
    return [(left + right) / 2, (top + bottom) / 2]
  })
  await page.mouse.move(x, y)
  const found = await page.evaluate(
    ([x, y]) => {
      const scrollsDown = (element) =>
        /auto|scroll/.test(getComputedStyle(element).overflowY) &&
        element.scrollHeight > element.clientHeight
      let area = document.elementFromPoint(x, y)
      while (area != null && !scrollsDown(area)) area = area.parentElement
      window.__wheeled = area
      window.__around = []
      for (let outer = area?.parentElement; outer != null; outer = outer.parentElement) {
        if (getComputedStyle(outer).overflowY !== 'visible') window.__around.push(outer)
      }
      // The furthest down each area and the document went from here on.
      const top = (target) =>
        target === document ? document.scrollingElement.scrollTop : target.scrollTop
      window.__top = top
      window.__furthest = new Map(
        [area, ...window.__around, document].filter(Boolean).map((t) => [t, top(t)]),
      )
      if (!window.__watchingScrolls) {
        window.__watchingScrolls = true
        const note = ({ target }) => {
          const furthest = window.__furthest.get(target) ?? 0
          window.__furthest.set(target, Math.max(furthest, window.__top(target)))
        }
        window.addEventListener('scroll', note, { capture: true, passive: true })
      }
      return { area: area != null, around: window.__around.map((outer) => outer.scrollTop) }
    },
    [x, y],
  )
  assert.ok(found.area, `something scrolls under the pointer in ${selector}`)
  await wheelToEnd(page)
  for (let i = 0; i < 10; i++) await page.mouse.wheel(0, notch)
  // Wheel events are handled in order: once a notch up has moved anything
  // back up, every notch before it has had its effect.
  await page.mouse.wheel(0, -notch)
  await page.waitForFunction(
    () => [...window.__furthest].some(([target, furthest]) => window.__top(target) < furthest),
    null,
    { timeout },
  )
  return page.evaluate(
    (aroundBefore) => ({
      documentScrolled: window.__furthest.get(document),
      aroundBefore,
      aroundAfter: window.__around.map((outer) => window.__furthest.get(outer) ?? outer.scrollTop),
    }),
    found.around,
  )
}

/** Wheels `selector` past its end and checks that only its area moved. */
async function checkFrameHolds(page, selector, where) {
  await page.locator(selector).scrollIntoViewIfNeeded()
  const before = await frame(page)
  const wheeled = await wheelPastEnd(page, selector)
  const after = await frame(page)
  assert.equal(wheeled.documentScrolled, 0, `${where}: the document never scrolled`)
  assert.equal(after.documentTop, 0, `${where}: the document is at rest`)
  assert.deepEqual(wheeled.aroundAfter, wheeled.aroundBefore, `${where}: the areas around stayed`)
  assert.ok(
    after.documentHeight <= after.windowHeight,
    `${where}: nothing reaches below the window (the document is ${after.documentHeight} px ` +
      `in a window of ${after.windowHeight} px: ${after.below.join(', ')})`,
  )
  assert.deepEqual(after.header, before.header, `${where}: the header stayed`)
  assert.equal(after.header.top, 0, `${where}: the header at the window's top`)
  assert.deepEqual(after.footer, before.footer, `${where}: the footer stayed`)
  assert.equal(after.footer.bottom, after.windowHeight, `${where}: the footer at the window's foot`)
}

const clip = (id) => ({
  id,
  name: `loop ${id}.wav`,
  ready: true,
  startSeconds: 0,
  durationSeconds: 8,
  colorIndex: id,
  audioUrl: '/clip-audio/1.wav',
  sourceAudioUrl: '/clip-audio/1.wav',
  sourceDurationSeconds: 8,
  trimStartSeconds: 0,
  trimEndSeconds: 8,
})

/** Signs in with Context clips, a melody and result sets, one of them playing. */
async function openWorkspace(page, layout) {
  await page.setViewportSize(windows[layout])
  await deliver(page, 'auth', {
    status: 'signedIn',
    user: { username: 'Ada', email: 'ada@example.com', tokenBalance: 12500, languageId: 'en' },
  })
  await page.locator('[data-screen="main"]').waitFor()
  await deliver(page, 'layout', { layout })
  await deliver(page, 'transport', {
    hasHost: true,
    bpm: 120,
    timeSigNumerator: 4,
    timeSigDenominator: 4,
  })
  // Context enough to put the melody's card below the window's end.
  await deliver(page, 'clips', { clips: [1, 2, 3, 4, 5, 6].map(clip) })
  await deliver(page, 'melody', {
    melody: { name: 'lead.mid', url: '/melody/m.mid', audioUrl: '/melody/m.wav', settings: {} },
  })
  await deliver(page, 'outputSets', {
    pending: null,
    sets: resultSets(3, ['Drums', 'Bass'], { durationSeconds: 8, audioUrl: '/clip-audio/1.wav' }),
  })
  // The melody's card open, down to its transposition.
  await page.locator('[data-test="melody-transpose"]').waitFor()
  await page.locator('[data-test="set-play"]').first().click()
  await page.locator('[data-test="player-footer"]').waitFor()
}

describe('the frame of the page', () => {
  for (const layout of ['stacked', 'sideBySide']) {
    it(`keeps the header and footer in place on every screen, ${layout}`, async () => {
      const { page, problems } = await openPage(browser)
      await openWorkspace(page, layout)
      await checkFrameHolds(page, '[data-test="melody-section"]', 'the workspace')
      // A click where the library's tab is still reaches it.
      const tab = await page.locator('[data-test="tab-library"]').boundingBox()
      await page.mouse.click(tab.x + tab.width / 2, tab.y + tab.height / 2)
      await page.locator('[data-view="library"]').waitFor()
      const asked = await waitForEvent(page, 'libraryPage', (e) => e.payload.tab === 'liked')
      await answerLiked(
        page,
        asked,
        Array.from({ length: 60 }, (_, n) => likedItem(n)),
      )
      await page.locator('[data-test="library-row"]').nth(20).waitFor()
      await checkFrameHolds(page, '[data-view="library"]', 'the library')
      await openSettings(page)
      await checkFrameHolds(page, '[data-test="settings-view"]', 'the settings')
      assert.deepEqual(problems, [])
      await page.close()
    })
  }

  it('scrolls the sign-in screen inside the window when the window is short', async () => {
    const { page, problems } = await openPage(browser)
    await page.setViewportSize({ width: 760, height: 160 })
    await deliver(page, 'auth', {
      status: 'pairing',
      userCode: 'WXYZ-1234',
      verificationUrl: 'https://example.invalid/pair',
    })
    await page.locator('[data-screen="pairing"]').waitFor()
    const wheeled = await wheelPastEnd(page, '[data-screen="pairing"]')
    assert.equal(wheeled.documentScrolled, 0, 'the document never scrolled')
    // What lay below the window is reached.
    await wheelToEnd(page)
    const last = await page.locator('[data-test="cancel"]').boundingBox()
    assert.ok(last.y + last.height <= 160, `the screen's end is at ${last.y + last.height} px`)
    assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0)
    assert.deepEqual(problems, [])
    await page.close()
  })
})
