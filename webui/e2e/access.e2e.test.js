// What every user can read and reach, checked in the browser where the
// colours, focus, accessible names and landmarks are real.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import {
  axeViolations,
  deliver,
  likedItem,
  openSettings,
  openLikedLibrary,
  openPage,
  resultSets,
  waitForEvent,
  signIn,
  sineWav,
  startBrowser,
  textContrasts,
} from './support.js'

let browser

before(async () => {
  browser = await startBrowser({ '/clip-audio/1.wav': { type: 'audio/wav', body: sineWav(3) } })
})

after(async () => {
  await browser?.close()
})

describe('text contrast', () => {
  it('is at least 4.5:1 in the log-out confirmation, its red button included', async () => {
    const { page, problems } = await openPage(browser)
    await signIn(page)
    await page.locator('[data-test="tab-settings"]').click()
    await page.locator('[data-test="log-out"]').click()
    await page.locator('dialog[open]').waitFor()
    const contrasts = await textContrasts(page, 'dialog[open]')
    assert.ok(
      contrasts.some((entry) => entry.text === 'Log out'),
      JSON.stringify(contrasts),
    )
    const faint = contrasts.filter((entry) => entry.ratio < 4.5)
    assert.deepEqual(faint, [])
    assert.deepEqual(problems, [])
    await page.close()
  })
})

const longName = 'Warm analogue bass with slow filter sweep and tape saturation, take 12'

const tooltipText = (page) => page.locator('[data-test="tooltip"]').innerText()

describe('rows from the keyboard', () => {
  it('choose a library row with Space and show its whole name on focus', async () => {
    const { page, problems } = await openPage(browser)
    await openLikedLibrary(page, [
      { uuid: 'u1', uri: 's3://bucket/1.wav', displayName: longName, duration: 4 },
    ])
    const row = page.locator('[data-key="liked-u1"]')
    assert.equal(
      await row.locator('[data-test="row-play"]').getAttribute('aria-label'),
      `Play ${longName}`,
    )

    // The play button, then Tab: the row's name is the next stop.
    await row.locator('[data-test="row-play"]').focus()
    await page.keyboard.press('Tab')
    const grip = row.locator('[data-test="row-grip"]')
    assert.equal(await grip.evaluate((element) => element === document.activeElement), true)
    assert.match(await tooltipText(page), new RegExp(`^${longName} · `))

    await page.keyboard.press('Space')
    assert.equal(await grip.getAttribute('aria-checked'), 'true')
    // Choosing a row that is not downloaded starts its download.
    const download = await waitForEvent(page, 'downloadStems')
    assert.deepEqual(
      download.stems.map((stem) => stem.uri),
      ['s3://bucket/1.wav'],
    )
    await page.keyboard.press('Enter')
    assert.equal(await grip.getAttribute('aria-checked'), 'false')
    assert.deepEqual(problems, [])
    await page.close()
  })

  it('keep the other library rows chosen when Space chooses one, as result rows do', async () => {
    const { page, problems } = await openPage(browser)
    await openLikedLibrary(page, [
      { uuid: 'u1', uri: 's3://bucket/1.wav', displayName: 'One', duration: 4 },
      { uuid: 'u2', uri: 's3://bucket/2.wav', displayName: 'Two', duration: 4 },
    ])
    const name = (n) => page.locator(`[data-key="liked-u${n}"] [data-test="row-grip"]`)
    await name(1).focus()
    await page.keyboard.press('Space')
    await name(2).focus()
    await page.keyboard.press('Space')
    assert.equal(await name(1).getAttribute('aria-checked'), 'true')
    assert.equal(await name(2).getAttribute('aria-checked'), 'true')
    await page.keyboard.press('Space')
    assert.equal(await name(1).getAttribute('aria-checked'), 'true')
    assert.equal(await name(2).getAttribute('aria-checked'), 'false')
    assert.deepEqual(problems, [])
    await page.close()
  })

  it('choose a result track with Space and name what each play button plays', async () => {
    const { page, problems } = await openPage(browser)
    await signIn(page)
    await deliver(page, 'clips', {
      clips: [
        {
          id: 1,
          name: longName,
          ready: true,
          durationSeconds: 3,
          startSeconds: 0,
          audioUrl: '/clip-audio/1.wav',
        },
      ],
    })
    await deliver(page, 'outputSets', {
      pending: null,
      sets: [
        {
          id: 'set-1',
          number: 1,
          contextMix: null,
          tracks: [
            {
              id: 3,
              ready: true,
              failed: false,
              name: 'Bass',
              label: 'Bass',
              variation: 1,
              source: 'bass.wav',
              durationSeconds: 3,
              startSeconds: 0,
              uri: 's3://bucket/3.wav',
              uuid: 'u3',
              key: 'set-1-track-u3',
            },
          ],
        },
      ],
    })
    const clipPlay = page.locator('[data-test="clip-play"]')
    assert.equal(await clipPlay.getAttribute('aria-label'), `Play ${longName}`)
    await page.keyboard.press('Tab')
    await clipPlay.focus()
    assert.match(await tooltipText(page), new RegExp(`^${longName}`))

    const grip = page.locator('[data-test="track-grip"]')
    await grip.focus()
    await page.keyboard.press('Space')
    assert.equal(await grip.getAttribute('aria-checked'), 'true')
    assert.equal(await page.locator('[data-test="set-count"]').innerText(), '1 of 1 selected')
    assert.deepEqual(problems, [])
    await page.close()
  })
})

describe('the names of the buttons of a row', () => {
  it('say which track or set each acts on', async () => {
    const { page, problems } = await openPage(browser)
    await signIn(page)
    await deliver(page, 'outputSets', { pending: null, sets: resultSets(2, ['Drums', 'Bass']) })
    const labels = (selector) =>
      page.locator(selector).evaluateAll((all) => all.map((e) => e.getAttribute('aria-label')))
    const row = '[data-track-key="set-2-track-u21"]'
    assert.deepEqual(await labels(`${row} button[aria-label]:not([data-test="track-grip"])`), [
      'Solo Bass',
      'Mute Bass',
      'Add Bass to Liked',
      'Show Bass in folder',
    ])
    assert.deepEqual(await labels('[data-test="set-play"]'), [
      'Play Variation set 1',
      'Play Variation set 2',
    ])
    // Large enough to hit: 24 px square at the least.
    for (const key of ['solo', 'mute']) {
      const box = await page.locator(`${row} [data-test="${key}"]`).boundingBox()
      assert.ok(box.width >= 24 && box.height >= 24, `${key}: ${box.width}x${box.height}`)
    }

    await openLikedLibrary(page, [likedItem(1)])
    assert.deepEqual(
      await labels(
        '[data-key="liked-u1"] [data-test="like"], [data-key="liked-u1"] [data-test="row-menu"]',
      ),
      ['Remove Groove 1 from Liked', 'More actions for Groove 1'],
    )
    assert.deepEqual(problems, [])
    await page.close()
  })
})

describe('the set-wide buttons of each result set', () => {
  it('name their set, in both languages', async () => {
    const { page, problems } = await openPage(browser)
    await signIn(page)
    const mix = {
      id: 99,
      name: 'context-mixdown',
      source: 'Context mix',
      ready: true,
      durationSeconds: 3,
      startSeconds: 0,
      audioUrl: '/clip-audio/1.wav',
    }
    const sets = resultSets(2, ['Drums', 'Bass']).map((set) => ({ ...set, contextMix: mix }))
    await deliver(page, 'outputSets', { pending: null, sets })
    await page.locator('[data-test="context-mix-row"]').nth(1).waitFor()
    // Each selector's buttons, in page order, by their names.
    const expectNames = async (expected) => {
      for (const [selector, names] of Object.entries(expected)) {
        const shown = await page
          .locator(selector)
          .evaluateAll((all) => all.map((e) => e.getAttribute('aria-label')))
        assert.deepEqual(shown, names, selector)
      }
    }
    const solo = '[data-test="context-mix-row"] [data-test="solo"]'
    const mute = '[data-test="context-mix-row"] [data-test="mute"]'
    const selectAll = '[data-test="select-all"]'
    await expectNames({
      [solo]: ['Solo Context Mix in Variation set 1', 'Solo Context Mix in Variation set 2'],
      [mute]: ['Mute Context Mix in Variation set 1', 'Mute Context Mix in Variation set 2'],
      '[data-test="to-context"]': [
        'To Context from Variation set 1',
        'To Context from Variation set 2',
      ],
      [selectAll]: ['Select all in Variation set 1', 'Select all in Variation set 2'],
    })
    await page.locator(selectAll).nth(1).click()
    await expectNames({
      [selectAll]: ['Select all in Variation set 1', 'Deselect all in Variation set 2'],
    })

    await deliver(page, 'auth', {
      status: 'signedIn',
      user: { username: 'Ada', tokenBalance: 12500, languageId: 'kr' },
    })
    await page.waitForFunction(() => document.documentElement.lang === 'ko')
    await expectNames({
      [solo]: ['Variations Set 1의 Context 믹스 솔로', 'Variations Set 2의 Context 믹스 솔로'],
      [selectAll]: ['Variations Set 1 모두 선택', 'Variations Set 2 모두 선택 해제'],
    })
    assert.deepEqual(problems, [])
    await page.close()
  })
})

describe('the signed-in screens', () => {
  const rules = [
    'landmark-one-main',
    'page-has-heading-one',
    'region',
    'landmark-no-duplicate-main',
  ]

  async function expectLandmarks(page, where, heading) {
    assert.deepEqual(await axeViolations(page, { only: rules }), [], where)
    assert.deepEqual(
      await page.locator('h1').allInnerTexts(),
      [heading],
      `${where}: the level-one heading`,
    )
  }

  it('each have a main landmark and a level-one heading, and lay every part in a landmark', async () => {
    const { page, problems } = await openPage(browser)
    await signIn(page)
    await expectLandmarks(page, 'workspace', 'Workspace')
    for (const filter of ['genre-filter', 'instrument-filter']) {
      await page.locator(`[data-test="${filter}"] [data-test="menu-trigger"]`).click()
      await page.locator('[data-test="menu-panel"]').waitFor()
      await expectLandmarks(page, `workspace with the ${filter} open`, 'Workspace')
      await page.keyboard.press('Escape')
      await page.locator('[data-test="menu-panel"]').waitFor({ state: 'detached' })
    }

    await page.locator('[data-test="tab-library"]').click()
    await page.locator('[data-test="library-view"]').waitFor()
    await expectLandmarks(page, 'library', 'Library')

    await openSettings(page)
    await expectLandmarks(page, 'settings', 'Settings')
    assert.deepEqual(problems, [])
    await page.close()
  })
})
