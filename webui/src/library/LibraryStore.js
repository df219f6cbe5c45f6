import { computed, reactive, shallowRef, toRaw } from 'vue'
import { emit, isAttached, subscribe } from '../bridge/PageBridge.js'
import { logger } from '../log/PageLogger.js'
import { resolveUris } from './StemUrlBatcher.js'
import { downloadedFields, rowsFromItems, rowsFromSets } from './rows.js'
import { pageStore } from '../app/pageStore.js'

// The library's page-wide store: the liked and history lists with their
// paging and search, likes (optimistic, corrected by "liked"), downloads
// (completed by "generatedClips") and the URLs of the rows' audio and
// waveforms. The screens only read it.

export const pageSize = 20
export const pageTimeoutMs = 15000
export const searchDelayMs = 300
// Waveform addresses go to the native side in batches of at most this many,
// one batch at a time, for the rows near the screen only.
export const waveformBatchSize = 50
// Rows are asked for once they have stayed near the screen this long, and
// no row came near in the frame after (a frame slower than this is no pause
// in the scrolling): a fast scroll asks nothing for the rows it only passes
// by, however slowly the page draws.
export const waveformSettleMs = 200
export const tabs = ['liked', 'history']

function emptyList() {
  return {
    rows: [],
    stale: false,
    query: '',
    loadingQuery: '',
    sets: [],
    page: 0,
    hasMore: false,
    total: 0,
    loading: false,
    message: '',
    messageCode: '',
    leftOut: 0,
  }
}

function countOf(value) {
  const number = Number(value)
  return Number.isSafeInteger(number) && number > 0 ? number : 0
}

function text(value) {
  return typeof value === 'string' ? value : ''
}

function finiteOr(value, fallback) {
  const number = Number(value)
  return Number.isFinite(number) ? number : fallback
}

export function createLibraryStore({ onRevealReady = () => {} } = {}) {
  const state = reactive({
    tab: 'liked',
    showing: false,
    query: '',
    lists: { liked: emptyList(), history: emptyList() },
    liked: {},
    pendingLikes: {},
    likeCorrection: 0,
  })
  const inFlight = new Set()
  const finished = new Map()
  const waveformUrls = new Map()
  const audioUrls = new Map()
  const wantedWaveforms = new Set()
  const waveformsAsked = new Set()
  let waveformBatchInFlight = false
  let settleTimer = null
  let urlGeneration = 0
  const revealWhenReady = new Set()
  const pendingPages = new Map()
  const latestLoad = { liked: 0, history: 0 }
  let requestCounter = 0
  let historyStaleMark = 0
  let searchTimer = null

  // --- Pages -------------------------------------------------------------

  function requestPage(payload) {
    if (!isAttached()) return Promise.resolve(null)
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        pendingPages.delete(payload.requestId)
        resolve(null)
      }, pageTimeoutMs)
      pendingPages.set(payload.requestId, { resolve, timer })
      emit('libraryPage', payload)
    })
  }

  function answerPage(payload) {
    const pending = pendingPages.get(payload?.requestId)
    if (pending == null) return
    pendingPages.delete(payload.requestId)
    clearTimeout(pending.timer)
    pending.resolve(payload)
  }

  function everyRow() {
    return [...state.lists.liked.rows, ...state.lists.history.rows]
  }

  // The rows of each uri, gathered again only once a list's rows were
  // replaced: thousands of rows are not searched for each answer.
  let indexed = { liked: null, history: null, byUri: new Map() }

  function rowsWithUri(uri) {
    const { liked, history } = state.lists
    if (indexed.liked !== liked.rows || indexed.history !== history.rows) {
      const byUri = new Map()
      for (const row of [...toRaw(liked.rows), ...toRaw(history.rows)]) {
        if (!byUri.has(row.uri)) byUri.set(row.uri, [])
        byUri.get(row.uri).push(row)
      }
      indexed = { liked: liked.rows, history: history.rows, byUri }
    }
    return (indexed.byUri.get(uri) ?? []).map((row) => reactive(row))
  }

  // Counts the changes of the rows that move or add drag grips: lists
  // replaced, rows downloaded.
  const rowsChanged = shallowRef(0)

  /** Marks the rows whose waveform address is being asked for: they shimmer. */
  function markWaveformsPending(uris, pending) {
    for (const uri of uris) {
      for (const row of rowsWithUri(uri)) row.waveformPending = pending
    }
  }

  async function load(tab, more = false, quiet = false) {
    const list = state.lists[tab]
    const page = more ? list.page + 1 : 1
    const number = ++requestCounter
    latestLoad[tab] = number
    const query = state.query
    const staleMarkAtStart = historyStaleMark
    list.loading = true
    list.loadingQuery = query
    if (!more) {
      list.message = ''
      list.messageCode = ''
    }
    logger.debug('library', `${tab} page ${page} requested${query ? ` for "${query}"` : ''}`)
    const answer = await requestPage({
      requestId: `library-${number}`,
      tab,
      query,
      page,
      pageSize,
    })
    if (latestLoad[tab] !== number) {
      logger.debug('library', `${tab} page ${page} abandoned, a newer load is in flight`)
      return
    }
    list.loading = false
    list.query = query
    if (!(tab === 'history' && historyStaleMark !== staleMarkAtStart)) list.stale = false
    if (tab === 'liked') state.likeCorrection = 0

    if (answer == null) {
      logger.warn('library', `${tab} page ${page} went unanswered`)
      if (quiet) {
        list.stale = true
        return
      }
      list.messageCode = 'loadFailed'
      if (!more)
        Object.assign(list, { rows: [], sets: [], page: 0, hasMore: false, total: 0, leftOut: 0 })
      rowsChanged.value++
      return
    }
    takeAnswer(tab, list, answer, page, more)
  }

  function takeAnswer(tab, list, answer, page, more) {
    let rows
    let groups = []
    if (tab === 'history' && Array.isArray(answer.sets)) {
      const shaped = rowsFromSets(answer.sets, (more ? list.sets.length : 0) + 1)
      rows = shaped.rows
      groups = shaped.groups
    } else {
      rows = rowsFromItems(answer.items, tab, more ? list.rows.length : 0)
    }
    for (const item of Array.isArray(answer.items) ? answer.items : []) {
      if (text(item?.uuid) && typeof item?.liked === 'boolean') state.liked[item.uuid] = item.liked
    }
    for (const set of Array.isArray(answer.sets) ? answer.sets : []) {
      for (const item of Array.isArray(set?.result?.items) ? set.result.items : []) {
        if (text(item?.uuid) && typeof item?.liked === 'boolean') {
          state.liked[item.uuid] = item.liked
        }
      }
    }
    for (const row of rows) {
      const fields = finished.get(row.uri)
      if (fields != null) Object.assign(row, fields)
      if (waveformUrls.has(row.uri)) row.waveformUrl = waveformUrls.get(row.uri)
      if (!row.audioUrl && audioUrls.has(row.uri)) row.audioUrl = audioUrls.get(row.uri)
      row.waveformPending = waveformsAsked.has(row.uri)
    }
    list.rows = more ? [...list.rows, ...rows] : rows
    rowsChanged.value++
    list.sets = more ? [...list.sets, ...groups] : groups
    list.page = finiteOr(answer.page, page)
    list.hasMore = answer.hasMore === true
    list.total = Math.max(0, finiteOr(answer.total, list.rows.length))
    list.message = text(answer.message)
    list.messageCode = answer.tooLarge === true ? 'tooLarge' : ''
    // The native side cut an answer larger than it gives the page.
    list.leftOut = (more ? list.leftOut : 0) + countOf(answer.leftOut)
    const extras = [
      groups.length > 0 ? ` in ${groups.length} set(s)` : '',
      list.hasMore ? ', more to come' : '',
      list.leftOut > 0 ? `, ${list.leftOut} left out` : '',
    ].join('')
    logger.info('library', `${tab} page ${list.page}: ${rows.length} row(s)${extras}`)
  }

  // --- URLs ----------------------------------------------------------------

  /** Resolves uris and gives each URL to every row of its uri that lacks one. */
  async function resolveIntoRows(uris, isWaveform) {
    const cache = isWaveform ? waveformUrls : audioUrls
    const field = isWaveform ? 'waveformUrl' : 'audioUrl'
    const generation = urlGeneration
    const resolved = await resolveUris(uris, isWaveform)
    // Answers for a session that ended meanwhile are dropped.
    if (generation !== urlGeneration) return
    if (resolved.size < uris.length) {
      const kind = isWaveform ? 'waveform' : 'audio'
      logger.warn('library', `only ${resolved.size} of ${uris.length} ${kind} uri(s) resolved`)
    }
    for (const [uri, url] of resolved) {
      cache.set(uri, url)
      for (const row of rowsWithUri(uri)) {
        if (!row[field]) row[field] = url
      }
    }
  }

  /** Rows came near the screen: their waveform addresses are resolved. */
  function showWaveforms(rows) {
    for (const row of rows) {
      if (!row?.uri || row.peaks || row.waveformUrl) continue
      if (waveformUrls.has(row.uri)) row.waveformUrl = waveformUrls.get(row.uri)
      else if (!waveformsAsked.has(row.uri)) wantedWaveforms.add(row.uri)
    }
    clearTimeout(settleTimer)
    const timer = setTimeout(() => {
      // Rows that come near in the next frame set a timer of their own.
      requestAnimationFrame(() => {
        if (settleTimer !== timer) return
        settleTimer = null
        sendWaveformBatch()
      })
    }, waveformSettleMs)
    settleTimer = timer
  }

  /** Rows went far off screen: addresses not yet sent are not wanted. */
  function forgetWaveforms(rows) {
    for (const row of rows) wantedWaveforms.delete(row?.uri)
  }

  async function sendWaveformBatch() {
    if (waveformBatchInFlight || wantedWaveforms.size === 0) return
    const batch = []
    for (const uri of wantedWaveforms) {
      batch.push(uri)
      if (batch.length === waveformBatchSize) break
    }
    for (const uri of batch) {
      wantedWaveforms.delete(uri)
      waveformsAsked.add(uri)
    }
    markWaveformsPending(batch, true)
    const generation = urlGeneration
    waveformBatchInFlight = true
    try {
      await resolveIntoRows(batch, true)
    } finally {
      waveformBatchInFlight = false
      for (const uri of batch) waveformsAsked.delete(uri)
      // A row whose address did not resolve stops shimmering; it is asked
      // again when it comes near the screen again.
      if (generation === urlGeneration) markWaveformsPending(batch, false)
    }
    // While rows still come near, the next batch waits for them to settle.
    if (settleTimer == null) sendWaveformBatch()
  }

  async function ensureAudio(row) {
    if (!row?.uri || row.audioUrl) return row?.audioUrl ?? ''
    if (audioUrls.has(row.uri)) row.audioUrl = audioUrls.get(row.uri)
    else await resolveIntoRows([row.uri], false)
    return row.audioUrl
  }

  // --- Showing tabs and searching -----------------------------------------

  function cancelSearch() {
    clearTimeout(searchTimer)
    searchTimer = null
  }

  function showTab() {
    cancelSearch()
    const tab = state.tab
    const list = state.lists[tab]
    if (tab === 'liked') {
      // A row the service listed as liked stays unless it was unliked since.
      list.rows = list.rows.filter(
        (row) => state.liked[row.uuid] !== false || row.uuid in state.pendingLikes,
      )
      rowsChanged.value++
    }
    if (list.loading && list.rows.length === 0 && list.loadingQuery === state.query) return
    if (list.rows.length === 0 || list.query !== state.query || list.stale) {
      load(tab)
      return
    }
    load(tab, false, true)
  }

  function enter() {
    state.showing = true
    showTab()
  }

  function leave() {
    state.showing = false
    cancelSearch()
  }

  function setTab(tab) {
    if (!tabs.includes(tab)) return
    state.tab = tab
    showTab()
  }

  function setQuery(value) {
    state.query = String(value ?? '')
    cancelSearch()
    searchTimer = setTimeout(() => {
      searchTimer = null
      load(state.tab)
    }, searchDelayMs)
  }

  function prime() {
    logger.info('library', 'priming both tabs')
    load('liked')
    load('history')
  }

  function reset() {
    cancelSearch()
    for (const pending of pendingPages.values()) clearTimeout(pending.timer)
    // Answers still on their way belong to the session that ended.
    for (const [, pending] of pendingPages) pending.resolve(null)
    pendingPages.clear()
    latestLoad.liked = ++requestCounter
    latestLoad.history = ++requestCounter
    state.lists = { liked: emptyList(), history: emptyList() }
    rowsChanged.value++
    state.liked = {}
    state.pendingLikes = {}
    state.likeCorrection = 0
    state.query = ''
    state.tab = 'liked'
    inFlight.clear()
    finished.clear()
    waveformUrls.clear()
    audioUrls.clear()
    wantedWaveforms.clear()
    waveformsAsked.clear()
    waveformBatchInFlight = false
    clearTimeout(settleTimer)
    settleTimer = null
    urlGeneration++
    revealWhenReady.clear()
    logger.debug('library', 'cleared')
  }

  function markHistoryStale() {
    historyStaleMark++
    state.lists.history.stale = true
    if (state.showing && state.tab === 'history') load('history', false, true)
  }

  // --- Likes ---------------------------------------------------------------

  function toggleLike(uuid) {
    if (!uuid || uuid in state.pendingLikes) return
    const next = state.liked[uuid] !== true
    state.liked[uuid] = next
    logger.info('library', `${next ? 'liking' : 'unliking'} ${uuid}`)
    emit('setLiked', { uuid, liked: next })
    state.lists.liked.stale = true
    state.likeCorrection += next ? 1 : -1
    state.pendingLikes[uuid] = next
  }

  function answerLike(payload) {
    const uuid = text(payload?.uuid)
    if (!(uuid in state.pendingLikes) || state.pendingLikes[uuid] !== payload.liked) return
    delete state.pendingLikes[uuid]
    if (payload.ok === false) {
      state.liked[uuid] = !payload.liked
      state.likeCorrection -= payload.liked ? 1 : -1
      logger.warn('library', `${payload.liked ? 'like' : 'unlike'} ${uuid} failed`)
    }
  }

  // --- Downloads -------------------------------------------------------------

  function download(...rows) {
    const wanted = rows.filter(
      (row) => row?.uri && !row.ready && !row.downloading && !inFlight.has(row.uri),
    )
    if (wanted.length === 0) return
    const bySet = new Map()
    for (const row of wanted) {
      if (inFlight.has(row.uri)) continue
      inFlight.add(row.uri)
      for (const same of rowsWithUri(row.uri)) same.downloading = true
      row.downloading = true
      const setId = row.setId ?? ''
      if (!bySet.has(setId)) bySet.set(setId, [])
      bySet.get(setId).push({ uri: row.uri, id: row.stemUuid })
    }
    logger.debug('library', `downloading ${wanted.map((row) => row.uri).join(', ')}`)
    for (const [setId, stems] of bySet) {
      emit('downloadStems', { sessionUuid: '', requestUuid: setId, stems })
    }
  }

  function downloadKeys(keys) {
    const wanted = new Set(keys)
    download(...everyRow().filter((row) => wanted.has(row.key)))
  }

  /** A download that, once ready, hands the file over (web mode). */
  function downloadAndReveal(row) {
    if (row.ready) return onRevealReady(row)
    revealWhenReady.add(row.uri)
    return download(row)
  }

  function applyGeneratedClip(payload) {
    const uri = text(payload?.uri)
    if (uri === '') return
    inFlight.delete(uri)
    const fields = downloadedFields(payload)
    const rows = rowsWithUri(uri)
    for (const row of rows) Object.assign(row, fields)
    rowsChanged.value++
    if (fields.ready) finished.set(uri, fields)
    if (fields.ready && revealWhenReady.delete(uri) && rows.length > 0) onRevealReady(rows[0])
  }

  const stops = [subscribe('library', answerPage), subscribe('liked', answerLike)]

  return {
    state,
    tab: computed(() => state.tab),
    query: computed(() => state.query),
    lists: computed(() => state.lists),
    likedCount: computed(() => Math.max(0, state.lists.liked.total + state.likeCorrection)),
    historyCount: computed(() => state.lists.history.total),
    rowsChanged: computed(() => rowsChanged.value),
    load,
    prime,
    reset,
    setTab,
    setQuery,
    enter,
    leave,
    refresh: showTab,
    download,
    downloadKeys,
    downloadAndReveal,
    ensureAudio,
    showWaveforms,
    forgetWaveforms,
    applyGeneratedClip,
    markHistoryStale,
    isLiked: (uuid) => state.liked[uuid] === true,
    isLikePending: (uuid) => uuid in state.pendingLikes,
    toggleLike,
    rowForSession(sessionId) {
      if (typeof sessionId !== 'string' || !sessionId.startsWith('library-')) return undefined
      const key = sessionId.slice('library-'.length)
      return everyRow().find((row) => row.key === key)
    },
    stop: () => stops.forEach((stop) => stop?.()),
  }
}

const shared = pageStore(createLibraryStore)

/** Starts the page's library store (once per page life, from the page root). */
export const startLibraryStore = shared.start

export const useLibraryStore = shared.use
