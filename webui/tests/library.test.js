import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import LibraryView from '../src/views/LibraryView.vue'
import LibraryRow from '../src/components/library/LibraryRow.vue'
import {
  createLibraryStore,
  startLibraryStore,
  waveformSettleMs,
} from '../src/library/LibraryStore.js'
import {
  handleStems,
  resetStemUrlBatcher,
  resolveUris,
  startStemUrlBatcher,
} from '../src/library/StemUrlBatcher.js'
import { rowFromItem } from '../src/library/rows.js'
import { installFakeBackend } from './fakeBackend.js'
import { mountWithPage } from './mountWithPage.js'

beforeEach(() => {
  vi.useFakeTimers()
  resetStemUrlBatcher()
})

afterEach(() => {
  vi.useRealTimers()
})

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve()
}

function item(n, extra = {}) {
  return {
    uuid: `u${n}`,
    itemId: `stem${n}`,
    uri: `s3://bucket/${n}.wav`,
    displayName: `Track ${n}`,
    duration: 12.4,
    bpm: 92.6,
    key: 'Bbm',
    genre: 'Pop',
    instrumentName: 'Bass',
    waveform: [0.5, 1],
    ...extra,
  }
}

function setup() {
  const fake = installFakeBackend({ platform: 'linux' })
  const store = createLibraryStore()
  const pages = () => fake.sent.filter((e) => e.name === 'libraryPage').map((e) => e.payload)
  const answer = (request, fields) =>
    fake.deliver('library', { requestId: request.requestId, tab: request.tab, ...fields })
  const logs = () => fake.sent.filter((e) => e.name === 'log').map((e) => e.payload.message)
  return { fake, store, pages, answer, logs }
}

describe('library rows', () => {
  it('shape an item with finite numbers and a relabelled key', () => {
    expect(rowFromItem(item(1), 'liked-u1')).toMatchObject({
      key: 'liked-u1',
      name: 'Track 1',
      source: 'Track 1',
      uuid: 'u1',
      stemUuid: 'stem1',
      musicalKey: 'Bb min',
      bpm: 92.6,
      durationSeconds: 12.4,
      detail: 'Pop',
      peaks: [
        { min: -0.5, max: 0.5 },
        { min: -1, max: 1 },
      ],
    })
    const junk = rowFromItem(
      { duration: 'x', bpm: {}, displayName: 5, key: 'weird', waveform: 'no' },
      'k',
    )
    expect(junk).toMatchObject({
      durationSeconds: 0,
      bpm: 0,
      name: '',
      source: 'untitled',
      musicalKey: 'weird',
      peaks: null,
      stemUuid: '',
    })
  })
})

describe('library pages', () => {
  it('sends one page request for three letters typed within 300 ms', () => {
    const { store, pages } = setup()
    for (const text of ['d', 'dr', 'dru']) {
      store.setQuery(text)
      vi.advanceTimersByTime(100)
    }
    expect(pages()).toEqual([])
    vi.advanceTimersByTime(200)
    expect(pages()).toEqual([
      { requestId: 'library-1', tab: 'liked', query: 'dru', page: 1, pageSize: 20 },
    ])
  })

  it('drops a page answered after a newer request for the same tab', async () => {
    const { store, pages, answer, logs } = setup()
    store.load('liked')
    store.load('liked')
    const [first, second] = pages()
    answer(second, { items: [item(2)], page: 1, total: 1 })
    answer(first, { items: [item(1)], page: 1, total: 1 })
    await flush()
    expect(store.lists.value.liked.rows.map((r) => r.uuid)).toEqual(['u2'])
    expect(logs()).toContain('liked page 1 abandoned, a newer load is in flight')
  })

  it('shows "loadFailed" after 15 s without an answer; a quiet reload keeps its rows', async () => {
    const { store, pages, answer } = setup()
    store.load('history')
    answer(pages()[0], { items: [item(1)], total: 1 })
    await flush()
    store.load('history', false, true)
    vi.advanceTimersByTime(15000)
    await flush()
    expect(store.lists.value.history).toMatchObject({ stale: true, messageCode: '' })
    expect(store.lists.value.history.rows).toHaveLength(1)
    store.load('history')
    vi.advanceTimersByTime(14999)
    await flush()
    expect(store.lists.value.history.loading).toBe(true)
    vi.advanceTimersByTime(1)
    await flush()
    expect(store.lists.value.history).toMatchObject({
      messageCode: 'loadFailed',
      rows: [],
      total: 0,
    })
  })

  it('groups a history answer by set, naming unnamed sets by number, and pages on', async () => {
    const { store, pages, answer } = setup()
    store.load('history')
    const set = (n, name) => ({
      uuid: `set${n}`,
      name,
      result: { items: [1, 2, 3, 4].map((i) => item(`${n}-${i}`)) },
    })
    answer(pages()[0], {
      sets: [set(1, 'Night drive'), set(2, '')],
      page: 1,
      hasMore: true,
      total: 12,
    })
    await flush()
    const list = store.lists.value.history
    expect(list.rows).toHaveLength(8)
    expect(list.rows[0]).toMatchObject({ key: 'set-set1-u1-1', setId: 'set1' })
    expect(list.sets).toEqual([
      { id: 'set1', name: 'Night drive', number: 1, count: 4 },
      { id: 'set2', name: '', number: 2, count: 4 },
    ])
    store.load('history', true)
    expect(pages()[1].page).toBe(2)
    answer(pages()[1], { sets: [set(3, '')], page: 2, hasMore: false })
    await flush()
    expect(list.sets.map((s) => s.number)).toEqual([1, 2, 3])
    expect(list.rows).toHaveLength(12)
    expect(list.hasMore).toBe(false)
  })

  it('shows the empty state for a malformed answer', async () => {
    const { store, pages, answer } = setup()
    store.load('liked')
    answer(pages()[0], { items: 'oops', page: 'x', total: null })
    await flush()
    expect(store.lists.value.liked).toMatchObject({ rows: [], page: 1, total: 0, hasMore: false })
  })
})

describe('a library larger than one answer', () => {
  it('counts the tracks left out over the pages and tells a too large answer apart', async () => {
    const { store, pages, answer } = setup()
    store.load('liked')
    answer(pages()[0], { items: [item(1)], page: 1, hasMore: true, total: 10000, leftOut: 4999 })
    await flush()
    const list = store.lists.value.liked
    expect(list).toMatchObject({ leftOut: 4999, messageCode: '' })
    store.load('liked', true)
    answer(pages()[1], { items: [item(2)], page: 2, leftOut: 3 })
    await flush()
    expect(list.leftOut).toBe(5002)

    for (const [leftOut, counted] of [
      [undefined, 0],
      [-4, 0],
      ['7', 7],
      [1.5, 0],
    ]) {
      store.load('liked')
      answer(pages().at(-1), { items: [item(3)], leftOut })
      await flush()
      expect(store.lists.value.liked.leftOut).toBe(counted)
    }

    store.load('liked')
    answer(pages().at(-1), {
      items: [],
      message: 'The library answered with more than can be shown.',
      tooLarge: true,
    })
    await flush()
    expect(store.lists.value.liked).toMatchObject({ messageCode: 'tooLarge', leftOut: 0 })
  })

  // A store whose liked tab holds `count` rows without waveforms, and the
  // batches of waveform addresses it has asked for.
  async function rowsWithoutWaveforms(count) {
    const { fake, store, pages, answer } = setup()
    startStemUrlBatcher()
    store.load('liked')
    const items = Array.from({ length: count }, (_, n) => item(n, { waveform: null }))
    answer(pages()[0], { items })
    await flush()
    const batches = () => fake.sent.filter((e) => e.name === 'resolveStems').map((e) => e.payload)
    return { fake, store, items, rows: store.lists.value.liked.rows, batches }
  }

  it('asks for the waveforms of the rows shown in batches of 50, one batch at a time', async () => {
    const { fake, store, items, rows, batches } = await rowsWithoutWaveforms(120)
    // An answer alone asks for nothing: only rows shown have waveforms.
    expect(batches()).toEqual([])

    store.showWaveforms(rows.slice(0, 110))
    store.showWaveforms(rows.slice(0, 10))
    // Rows only passed by are never asked for; the others once they stay.
    store.showWaveforms(rows.slice(110))
    store.forgetWaveforms(rows.slice(110))
    vi.advanceTimersByTime(waveformSettleMs - 1)
    expect(batches()).toEqual([])
    vi.advanceTimersByTime(1)
    vi.advanceTimersToNextFrame()
    expect(batches()).toHaveLength(1)
    expect(batches()[0]).toMatchObject({
      isWaveform: true,
      uris: items.slice(0, 50).map((i) => i.uri),
    })
    // Only the rows whose addresses are asked for wait for them.
    const pending = () => rows.filter((row) => row.waveformPending).map((row) => row.uri)
    expect(pending()).toEqual(items.slice(0, 50).map((i) => i.uri))

    fake.deliver('stems', {
      batchId: batches()[0].batchId,
      resolved: [{ uri: items[0].uri, url: 'https://x/0.json' }],
    })
    await flush()
    expect(rows[0].waveformUrl).toBe('https://x/0.json')
    expect(batches()).toHaveLength(2)
    expect(batches()[1].uris).toEqual(items.slice(50, 100).map((i) => i.uri))
    // The addresses that did not resolve wait no more.
    expect(pending()).toEqual(items.slice(50, 100).map((i) => i.uri))

    // Rows that went far off screen before their turn are not asked for.
    store.forgetWaveforms(rows.slice(100))
    fake.deliver('stems', { batchId: batches()[1].batchId, resolved: [] })
    await flush()
    expect(batches().slice(2)).toEqual([])
  })

  it('asks for nothing while rows keep coming near, however slowly the page draws', async () => {
    const { store, items, rows, batches } = await rowsWithoutWaveforms(12)
    // A scroll the page draws a frame at a time, each frame later than the
    // settling time: every frame brings a row near before its callbacks run.
    store.showWaveforms([rows[0]])
    for (let frame = 1; frame < rows.length; frame++) {
      vi.advanceTimersByTime(waveformSettleMs)
      store.showWaveforms([rows[frame]])
      vi.advanceTimersToNextFrame()
    }
    expect(batches()).toEqual([])
    // Once the list stays still, the rows near are asked for.
    vi.advanceTimersByTime(waveformSettleMs)
    vi.advanceTimersToNextFrame()
    expect(batches()).toHaveLength(1)
    expect(batches()[0].uris).toEqual(items.map((i) => i.uri))
  })
})

describe('likes', () => {
  it('revert when the service refuses, leaving the count unchanged', async () => {
    const { fake, store, pages, answer, logs } = setup()
    store.load('liked')
    answer(pages()[0], { items: [item(1, { liked: true })], total: 1 })
    await flush()
    store.toggleLike('u2')
    expect(store.isLiked('u2')).toBe(true)
    expect(store.likedCount.value).toBe(2)
    fake.deliver('liked', { uuid: 'u2', liked: true, ok: false })
    expect(store.isLiked('u2')).toBe(false)
    expect(store.likedCount.value).toBe(1)
    expect(logs()).toContain('like u2 failed')
  })

  it('send one "setLiked" for two quick presses, and ignore answers that match nothing', () => {
    const { fake, store } = setup()
    store.toggleLike('u1')
    store.toggleLike('u1')
    expect(fake.sent.filter((e) => e.name === 'setLiked')).toEqual([
      { name: 'setLiked', payload: { uuid: 'u1', liked: true } },
    ])
    fake.deliver('liked', { uuid: 'u1', liked: false, ok: false })
    expect(store.isLikePending('u1')).toBe(true)
    fake.deliver('liked', { uuid: 'u1', liked: true, ok: true })
    expect(store.isLikePending('u1')).toBe(false)
    expect(store.isLiked('u1')).toBe(true)
  })
})

describe('showing the liked tab again', () => {
  it('drops the rows unliked meanwhile and reloads quietly', async () => {
    const { fake, store, pages, answer } = setup()
    store.enter()
    answer(pages()[0], {
      items: [item(1, { liked: true }), item(2, { liked: true }), item(3)],
      total: 3,
    })
    await flush()
    store.toggleLike('u2')
    fake.deliver('liked', { uuid: 'u2', liked: false, ok: true })
    store.setTab('liked')
    expect(store.lists.value.liked.rows.map((row) => row.uuid)).toEqual(['u1', 'u3'])
    expect(pages()).toHaveLength(2)
  })
})

describe('stem URL batches', () => {
  it('wait 15 s plus 3 s for every outstanding uri before resolving empty', async () => {
    const { fake } = setup()
    startStemUrlBatcher()
    resolveUris(['a', 'b', 'c'])
    let result
    resolveUris(['d', 'e', 'e', '']).then((map) => (result = map))
    expect(fake.sent.filter((e) => e.name === 'resolveStems').map((e) => e.payload)).toEqual([
      { batchId: 'stems-1', uris: ['a', 'b', 'c'], isWaveform: false },
      { batchId: 'stems-2', uris: ['d', 'e'], isWaveform: false },
    ])
    vi.advanceTimersByTime(29999)
    await flush()
    expect(result).toBeUndefined()
    vi.advanceTimersByTime(1)
    await flush()
    expect(result).toEqual(new Map())
  })

  it('resolve with the answer for their batch id and ignore late answers', async () => {
    const { fake } = setup()
    startStemUrlBatcher()
    const pending = resolveUris(['a'], true)
    fake.deliver('stems', { batchId: 'stems-1', resolved: [{ uri: 'a', url: 'https://x/a.json' }] })
    expect(await pending).toEqual(new Map([['a', 'https://x/a.json']]))
    expect(() => handleStems({ batchId: 'stems-1', resolved: [] })).not.toThrow()
  })

  it('resolve empty at once without a backend', async () => {
    expect(await resolveUris(['a'])).toEqual(new Map())
  })
})

describe('downloads', () => {
  it('download rows by key, grouped by set, and complete every row of that uri', async () => {
    const { fake, store, pages, answer } = setup()
    store.load('history')
    answer(pages()[0], {
      sets: [{ uuid: 'set1', name: 'A', result: { items: [item(1), item(2)] } }],
    })
    await flush()
    store.downloadKeys(['set-set1-u1', 'set-set1-u2'])
    store.downloadKeys(['set-set1-u1'])
    expect(fake.sent.filter((e) => e.name === 'downloadStems').map((e) => e.payload)).toEqual([
      {
        sessionUuid: '',
        requestUuid: 'set1',
        stems: [
          { uri: 's3://bucket/1.wav', id: 'stem1' },
          { uri: 's3://bucket/2.wav', id: 'stem2' },
        ],
      },
    ])
    store.applyGeneratedClip({
      uri: 's3://bucket/1.wav',
      id: 9,
      ready: true,
      status: '',
      audioUrl: '/clip-audio/9.wav',
    })
    store.applyGeneratedClip({
      uri: 's3://bucket/2.wav',
      id: 0,
      ready: false,
      status: 'Download failed',
    })
    const [one, two] = store.lists.value.history.rows
    expect(one).toMatchObject({
      id: 9,
      ready: true,
      downloading: false,
      failed: false,
      audioUrl: '/clip-audio/9.wav',
    })
    expect(two).toMatchObject({ ready: false, failed: 'download', status: 'Download failed' })
  })
})

describe('library view', () => {
  // The view mounted on a fresh store, once it has asked for its first page.
  async function openView(platform, storeOptions) {
    const fake = installFakeBackend({ platform })
    const store = startLibraryStore(storeOptions)
    const wrapper = mountWithPage(LibraryView, { attachTo: document.body })
    await nextTick()
    return { fake, store, wrapper }
  }

  // Answers the first page request of the "liked" tab with `fields`.
  async function answerFirstPage(fake, fields) {
    const request = fake.sent.find((e) => e.name === 'libraryPage').payload
    fake.deliver('library', { requestId: request.requestId, tab: 'liked', ...fields })
    await flush()
    await nextTick()
  }

  it('loads on entry, shows placeholders while loading, then the empty state with its hint', async () => {
    const { fake, wrapper } = await openView('linux')
    expect(wrapper.findAll('[data-test="row-placeholder"]')).toHaveLength(6)
    await answerFirstPage(fake, { items: [] })
    expect(wrapper.find('[data-test="library-empty"]').text()).toContain('Nothing liked yet')
    wrapper.unmount()
  })

  it('says how many tracks an answer left out, above the rows, and a too large answer as such', async () => {
    const { fake, wrapper } = await openView('linux')
    await answerFirstPage(fake, { items: [item(1, { liked: true })], total: 7346, leftOut: 7345 })
    // Grouped in thousands, as every other count on the page.
    expect(wrapper.find('[data-test="library-left-out"]').text()).toBe(
      'This list was cut short: 7,345 more tracks were left out. Search to narrow it down.',
    )
    expect(wrapper.find('[data-test="library-tab-liked"]').text()).toBe('Liked 7,346')
    expect(wrapper.findAll('[data-test="library-row"]')).toHaveLength(1)
    wrapper.unmount()

    const tooLarge = await openView('linux')
    await answerFirstPage(tooLarge.fake, { items: [], message: 'x', tooLarge: true })
    expect(tooLarge.wrapper.find('[data-test="library-notice"]').text()).toBe(
      'The library answered with more than can be shown. Search to narrow it down.',
    )
    expect(tooLarge.wrapper.find('[data-test="library-left-out"]').exists()).toBe(false)
    tooLarge.wrapper.unmount()
  })

  it('draws only the rows near the screen, and the rows that come near as the list scrolls', async () => {
    const { fake, wrapper } = await openView('linux')
    startStemUrlBatcher()
    const items = Array.from({ length: 200 }, (_, n) => item(n, { liked: true, waveform: null }))
    await answerFirstPage(fake, { items, total: 200 })
    await nextTick()
    const drawn = () =>
      wrapper.findAll('[data-test="library-row"]').map((row) => row.attributes('data-key'))
    const asked = () =>
      fake.sent.filter((e) => e.name === 'resolveStems').flatMap((e) => e.payload.uris)
    // A window's height and a margin below it, rows of 46 px from the top.
    const near = Math.ceil((window.innerHeight + 800) / 46)
    expect(drawn()).toEqual(items.slice(0, near).map((i) => `liked-${i.uuid}`))
    vi.advanceTimersByTime(waveformSettleMs)
    vi.advanceTimersToNextFrame()
    expect(asked()).toEqual(items.slice(0, near).map((i) => i.uri))

    // Scrolled so that the list's top lies 5,000 px above the window's.
    const list = wrapper.find('section').element
    list.getBoundingClientRect = () => ({ top: -5000, bottom: 4200, left: 0, right: 700 })
    window.dispatchEvent(new Event('scroll'))
    await nextTick()
    const first = Math.floor((5000 - 800 - 44) / 46) + 1
    expect(drawn()[0]).toBe(`liked-u${first}`)
    expect(drawn()).toContain('liked-u130')
    expect(drawn()).not.toContain(`liked-u${first - 1}`)
    // Once the batch in flight is answered and the rows settled, the next
    // asks for the rows near the screen now, and for none of those that
    // went far.
    const batches = fake.sent.filter((e) => e.name === 'resolveStems')
    fake.deliver('stems', { batchId: batches[0].payload.batchId, resolved: [] })
    await flush()
    vi.advanceTimersByTime(waveformSettleMs)
    vi.advanceTimersToNextFrame()
    const next = fake.sent.filter((e) => e.name === 'resolveStems')[1].payload.uris
    expect(next[0]).toBe(`s3://bucket/${first}.wav`)
    expect(next.every((uri) => drawn().includes(`liked-u${/(\d+)\.wav/.exec(uri)[1]}`))).toBe(true)
    wrapper.unmount()
  })

  it('starts the download of a row selected while not downloaded', async () => {
    const { fake, wrapper } = await openView('linux')
    await answerFirstPage(fake, { items: [item(1, { liked: true })], total: 1 })
    expect(wrapper.find('[data-test="library-tab-liked"]').text()).toContain('1')
    await wrapper.find('[data-test="library-row"]').trigger('click')
    await nextTick()
    const downloads = fake.sent.filter((e) => e.name === 'downloadStems')
    expect(downloads.map((e) => e.payload)).toEqual([
      { sessionUuid: '', requestUuid: '', stems: [{ uri: 's3://bucket/1.wav', id: 'stem1' }] },
    ])
    expect(wrapper.find('[data-test="library-row"]').text()).toContain('Downloading…')
    wrapper.unmount()
  })

  it('reports the grip of a row once it is downloaded', async () => {
    const { fake, store, wrapper } = await openView('linux')
    await answerFirstPage(fake, { items: [item(1, { liked: true })], total: 1 })
    const grips = () =>
      fake.surfaces
        .filter((e) => e.name === 'dragHandles')
        .at(-1)
        ?.payload.handles.map((handle) => handle.key)
    expect(grips()).toEqual([])
    store.applyGeneratedClip({ uri: 's3://bucket/1.wav', id: 7, ready: true, status: '' })
    await flush()
    await nextTick()
    expect(grips()).toEqual(['liked-u1'])
    wrapper.unmount()
  })

  it('in web mode, downloads from the grip and hands the file over once ready', async () => {
    const revealed = []
    const { fake, store, wrapper } = await openView('web', {
      onRevealReady: (row) => revealed.push(row.uri),
    })
    await answerFirstPage(fake, { items: [item(1, { liked: true })] })
    await wrapper.find('[data-test="row-grip"]').trigger('click')
    expect(fake.sent.filter((e) => e.name === 'downloadStems')).toHaveLength(1)
    expect(revealed).toEqual([])
    store.applyGeneratedClip({ uri: 's3://bucket/1.wav', id: 4, ready: true, status: '' })
    expect(revealed).toEqual(['s3://bucket/1.wav'])
    wrapper.unmount()
  })

  it("keeps a row's open menu and pending play with that row when its place shows another", async () => {
    const fake = installFakeBackend({ platform: 'linux' })
    startLibraryStore()
    startStemUrlBatcher()
    const [first, second] = [1, 2].map((n) => rowFromItem(item(n), `liked-u${n}`))
    const wrapper = mountWithPage(LibraryRow, { props: { row: first, tab: 'liked' } })
    await wrapper.find('[data-test="row-menu"]').trigger('click')
    expect(wrapper.find('[data-test="row-menu-panel"]').exists()).toBe(true)
    // Its audio address is asked for: the play button waits.
    await wrapper.find('[data-test="row-play"]').trigger('click')
    await nextTick()
    expect(fake.sent.filter((e) => e.name === 'resolveStems')).toHaveLength(1)
    expect(wrapper.find('[data-test="row-play"]').attributes('disabled')).toBeDefined()

    await wrapper.setProps({ row: second })
    expect(wrapper.find('[data-test="row-menu-panel"]').exists()).toBe(false)
    expect(wrapper.find('[data-test="row-play"]').attributes('disabled')).toBeUndefined()
    // The same row in a new answer keeps its menu.
    await wrapper.find('[data-test="row-menu"]').trigger('click')
    await wrapper.setProps({ row: { ...second } })
    expect(wrapper.find('[data-test="row-menu-panel"]').exists()).toBe(true)
    wrapper.unmount()
  })

  it("gives up the keyboard's focus when its place shows another row", async () => {
    installFakeBackend({ platform: 'linux' })
    startLibraryStore()
    const [first, second] = [1, 2].map((n) => rowFromItem(item(n), `liked-u${n}`))
    const wrapper = mountWithPage(LibraryRow, {
      props: { row: first, tab: 'liked' },
      attachTo: document.body,
    })
    wrapper.find('[role="checkbox"]').element.focus()
    expect(wrapper.element.contains(document.activeElement)).toBe(true)
    // The same row in a new answer keeps it; another row does not get it.
    await wrapper.setProps({ row: { ...first } })
    expect(wrapper.element.contains(document.activeElement)).toBe(true)
    await wrapper.setProps({ row: second })
    expect(wrapper.element.contains(document.activeElement)).toBe(false)
    wrapper.unmount()
  })
})
