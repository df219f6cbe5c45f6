import { computed, reactive } from 'vue'
import { emit, isAttached, subscribe } from '../bridge/PageBridge.js'
import { clientVersion } from '../bridge/pageInfo.js'
import { codedKey, currentLanguage, t } from '../i18n/index.js'
import { serviceLanguage } from '../i18n/language.js'
import { logger } from '../log/PageLogger.js'
import { resolveUris } from '../library/StemUrlBatcher.js'
import { pageStore } from '../app/pageStore.js'
import { allItems, hasPlayableItem, mergeGroups } from './mergeGroups.js'
import { allowedStreamAddress } from './streamAddress.js'

// Follows one generation run. The native side submits the request and hands
// over the address of the run's stream; from then on the page listens to the
// stream itself, merges the parts that arrive, asks the native side to
// download each new stem and to resolve its waveform, and asks the native
// side what became of the run when the stream falls silent or cannot be
// reopened. Everything runs on the page's one event loop.

export const submitTimeoutMs = 30000
export const runLimitMs = 600000
export const silenceMs = 60000
export const reconnectDelayMs = 2000
export const reconnectWindowMs = 30000

const wsOpen = 1
const wsConnecting = 0

function text(value) {
  return typeof value === 'string' ? value : ''
}

function newRunId() {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') {
    return crypto.randomUUID()
  }
  return `req-${Date.now()}-${Math.random().toString(36).slice(2, 10)}`
}

/** The message to show: a key with its parameters, or the service's own text. */
export function keyMessage(key, params) {
  return params == null ? { key } : { key, params }
}

export function rawMessage(raw) {
  return { text: raw }
}

/** The shown text of a message; raw service text never goes through `t()`. */
export function messageText(message, translate = t) {
  if (message == null) return ''
  if (message.key != null) return translate(message.key, message.params ?? {})
  return text(message.text)
}

export function createGenerationStream({
  WebSocketImpl = () => globalThis.WebSocket,
  resolveWaveforms = (uris) => resolveUris(uris, true),
  onRunCompleted = () => {},
  makeRunId = newRunId,
  now = () => Date.now(),
} = {}) {
  const state = reactive({
    phase: 'idle',
    message: null,
    httpStatus: 0,
    requestedCount: 0,
    requestedGroups: 0,
    receivedCount: 0,
    settled: false,
    runId: '',
    restored: null,
    // The name of the melody the plug-in sent with the run ('' for none),
    // once it has accepted the run; null before.
    sentMelody: null,
  })
  const missingCount = computed(() =>
    state.settled ? Math.max(0, state.requestedCount - state.receivedCount) : 0,
  )

  let active = false
  let promise = null // { resolve, reject } of the running start or resume
  let onUpdate = null
  let socket = null
  let acceptedState = null
  let dialog = {}
  let groups = []
  let handled = new Set()
  let waveforms = new Map()
  let chain = Promise.resolve()
  let lookupsInFlight = 0
  let warnedMissing = 0
  let epoch = 0
  let attempts = 0
  let outageStart = null
  let recovering = false
  let failureReason = ''
  const timers = { submit: null, runLimit: null, silence: null, reconnect: null }

  function stopTimer(name) {
    clearTimeout(timers[name])
    timers[name] = null
  }

  function stopTimers() {
    for (const name of Object.keys(timers)) stopTimer(name)
  }

  function closeSocket() {
    if (socket == null) return
    const old = socket
    socket = null
    old.onopen = old.onmessage = old.onclose = old.onerror = null
    if (old.readyState === wsOpen || old.readyState === wsConnecting) {
      try {
        old.close()
      } catch {
        // A socket that cannot close is dropped all the same.
      }
    }
  }

  function clearRun() {
    stopTimers()
    closeSocket()
    active = false
    acceptedState = null
    dialog = {}
    recovering = false
    attempts = 0
    outageStart = null
    failureReason = ''
  }

  function resetRun() {
    groups = []
    handled = new Set()
    waveforms = new Map()
    chain = Promise.resolve()
    lookupsInFlight = 0
    warnedMissing = 0
    epoch++
    state.httpStatus = 0
    state.requestedCount = 0
    state.requestedGroups = 0
    state.receivedCount = 0
    state.settled = false
    state.sentMelody = null
  }

  function shownGroups() {
    return groups.map((group) =>
      group.map((item) =>
        waveforms.has(item.uri) ? { ...item, waveformUri: waveforms.get(item.uri) } : item,
      ),
    )
  }

  function update() {
    onUpdate?.(shownGroups())
  }

  function fail(key, httpStatus = 0, raw = '', params) {
    const reason = raw !== '' ? raw : t(key, params ?? {})
    const wasActive = active
    if (wasActive) {
      logger.error('gen', `run failed${httpStatus ? ` (HTTP ${httpStatus})` : ''}: ${reason}`)
    }
    clearRun()
    onUpdate = null
    state.phase = 'failed'
    state.message = raw !== '' ? rawMessage(raw) : keyMessage(key, params)
    state.httpStatus = httpStatus
    const running = promise
    promise = null
    running?.reject(new Error(reason))
    // A failed run may have been charged and refunded since the balance was
    // last read: the header and the top-up dialog show it now, not at the
    // next refresh.
    if (wasActive) emit('requestTokenBalance')
  }

  async function complete() {
    const runEpoch = epoch
    const running = promise
    promise = null
    const lookups = chain
    clearRun()
    state.settled = true
    update()
    if (lookupsInFlight > 0) {
      state.message = keyMessage('generate.progress.fetchingWaveforms')
      await lookups
    }
    const finalGroups = shownGroups()
    if (epoch === runEpoch) {
      onUpdate = null
      state.phase = 'idle'
      onRunCompleted()
      emit('requestTokenBalance')
    }
    running?.resolve(finalGroups)
  }

  // --- Timers ------------------------------------------------------------------

  function armSilence() {
    stopTimer('silence')
    timers.silence = setTimeout(() => {
      timers.silence = null
      logger.warn(
        'ws',
        'the stream has said nothing for 60s; asking the backend what became of the run',
      )
      emit('recoverGeneration')
    }, silenceMs)
  }

  function armRunLimit() {
    if (timers.runLimit != null) return
    timers.runLimit = setTimeout(() => {
      timers.runLimit = null
      fail(failureReason !== '' ? failureReason : 'generate.errors.runTimeout')
    }, runLimitMs)
  }

  // --- The socket --------------------------------------------------------------

  function send(frame) {
    const json = JSON.stringify(frame)
    logger.trace('ws', '->', json)
    socket.send(json)
  }

  function attachFrame() {
    return {
      action: 'attach',
      applicationId: 'Quillark',
      clientVersion: clientVersion() ?? '',
      sessionUuid: text(dialog.sessionUuid),
      requestUuid: text(dialog.requestUuid),
      dialogUuid: text(dialog.uuid),
    }
  }

  function connect(generationState) {
    closeSocket()
    state.phase = 'streaming'
    state.message = keyMessage('generate.progress.waitingForAgent')
    state.sentMelody = text(generationState?.melody)
    acceptedState = generationState
    dialog =
      generationState?.dialog && typeof generationState.dialog === 'object'
        ? generationState.dialog
        : {}

    const address = allowedStreamAddress(generationState?.websocketUrl)
    if (address == null) {
      // A stream address the page will not dial cannot become one it will by
      // trying again, so the run ends here instead of reconnecting.
      logger.error(
        'ws',
        `refused the stream address ${text(generationState?.websocketUrl).slice(0, 200)}: not wss, nor ws to this machine`,
      )
      fail('generate.errors.streamOpenFailed')
      return
    }
    const Impl = WebSocketImpl()
    let opened
    try {
      opened = new Impl(address)
    } catch (error) {
      logger.error('ws', 'the websocket constructor threw:', error)
      failureReason = 'generate.errors.streamOpenFailed'
      reconnect()
      return
    }
    socket = opened
    armSilence()
    opened.onopen = () => {
      attempts = 0
      outageStart = null
      logger.info('ws', 'socket open, attaching to dialog', text(dialog.uuid) || '?')
      send(attachFrame())
    }
    opened.onmessage = (event) => handleFrame(event?.data)
    opened.onerror = () => logger.warn('ws', 'the generation stream errored')
    opened.onclose = (event) => {
      const reason = text(event?.reason)
      logger.info('ws', `socket closed (code ${event?.code}${reason ? `, ${reason}` : ''})`)
      if (socket === opened) socket = null
      if (!active) return
      failureReason = 'generate.errors.streamClosedEarly'
      reconnect()
    }
  }

  function reconnect() {
    stopTimer('silence')
    if (outageStart == null) outageStart = now()
    const elapsed = now() - outageStart
    if (elapsed >= reconnectWindowMs) {
      askNative(true)
      return
    }
    attempts++
    state.message = keyMessage('generate.progress.reconnecting')
    logger.info('ws', `reconnecting (attempt ${attempts}, ${Math.round(elapsed / 1000)}s of 30s)`)
    stopTimer('reconnect')
    timers.reconnect = setTimeout(() => {
      timers.reconnect = null
      if (active) connect(acceptedState)
    }, reconnectDelayMs)
  }

  function askNative(streamGone) {
    if (streamGone) {
      closeSocket()
      stopTimer('reconnect')
      state.message = keyMessage('generate.progress.recovering')
      logger.warn('ws', 'no stream for 30s; asking the backend what became of the run')
      recovering = true
    }
    emit('recoverGeneration')
  }

  // --- Frames -------------------------------------------------------------------

  function handleFrame(data) {
    if (!active) return
    armSilence()
    failureReason = ''
    if (typeof data !== 'string') {
      const type = data?.constructor?.name ?? typeof data
      logger.trace('ws', '<-', `[${type}]`)
      return
    }
    logger.trace('ws', '<-', data)
    let frame
    try {
      frame = JSON.parse(data)
    } catch {
      logger.warn('ws', 'a frame could not be read and was dropped')
      failureReason = 'generate.errors.unreadableFrame'
      return
    }
    if (frame == null || typeof frame !== 'object') {
      logger.warn('ws', 'a frame could not be read and was dropped')
      failureReason = 'generate.errors.unreadableFrame'
      return
    }
    const data_ = frame.data && typeof frame.data === 'object' ? frame.data : {}
    const requestUuid = text(dialog.requestUuid)
    if (text(data_.uuid) !== '' && requestUuid !== '' && data_.uuid !== requestUuid) return
    if (frame.status === 'error') {
      fail('generate.errors.agentFailed')
      return
    }
    const answer = data_.answer && typeof data_.answer === 'object' ? data_.answer : {}
    const chatText = text(answer.chatMessage?.chatText)
    if (answer.status === 'error' || answer.status === 'rejected') {
      fail('generate.errors.agentRefused', 0, text(answer.errorMessage) || chatText)
      return
    }
    if (answer.dataType === 'quillArk') {
      const part = answer.quillArk && typeof answer.quillArk === 'object' ? answer.quillArk : {}
      adoptRequestedCount(part.requestedCount)
      if (chatText !== '') state.message = rawMessage(chatText)
      landPart(part)
    }
    if (frame.status === 'completed') {
      if (!hasPlayableItem(groups)) fail('generate.errors.nothingToGenerate')
      else complete()
    }
  }

  // Only a number counts: anything else in its place is ignored rather than
  // converted, which can throw.
  function adoptRequestedCount(count) {
    if (typeof count === 'number' && Number.isFinite(count) && count !== 0) {
      state.requestedCount = count
    }
  }

  function landPart(part) {
    const items = Array.isArray(part?.items) ? part.items : []
    if (items.length > 0) state.requestedGroups = items.length
    const flat = items.flatMap((group) => (Array.isArray(group) ? group : []))
    const noUri = flat.filter(
      (item) => item?.status !== 'failed' && (typeof item?.uri !== 'string' || item.uri === ''),
    ).length
    if (noUri > warnedMissing) {
      logger.warn('gen', `${noUri} of ${flat.length} item(s) arrived with no uri`)
      warnedMissing = noUri
    }
    groups = mergeGroups(groups, items)
    const fresh = allItems(groups).filter((item) => item.uri !== '' && !handled.has(item.uri))
    if (fresh.length === 0) {
      if (groups.length > 0) update()
      return
    }
    for (const item of fresh) handled.add(item.uri)
    state.receivedCount = handled.size
    lookupsInFlight++
    const of = state.requestedCount > 0 ? ` of ${state.requestedCount}` : ''
    logger.info('gen', `part landed: ${fresh.length} stem(s), ${handled.size}${of} so far`)
    state.message =
      state.requestedCount > 0
        ? keyMessage('generate.progress.receivedStemsOf', {
            done: handled.size,
            total: state.requestedCount,
          })
        : keyMessage('generate.progress.receivedStems', { done: handled.size })
    update()
    emit('downloadStems', {
      sessionUuid: text(dialog.sessionUuid),
      requestUuid: text(dialog.requestUuid),
      stems: fresh.map((item) => ({ uri: item.uri, id: text(item.uuid) })),
    })
    queueWaveforms(fresh.map((item) => item.uri))
  }

  function queueWaveforms(uris) {
    const lookupEpoch = epoch
    chain = chain.then(async () => {
      try {
        const resolved = await resolveWaveforms(uris)
        if (epoch !== lookupEpoch) return
        if (resolved.size < uris.length) {
          logger.error(
            'gen',
            `only ${resolved.size} of ${uris.length} waveform(s) could be resolved`,
          )
        } else {
          logger.debug('gen', `resolved ${resolved.size} waveform(s)`)
        }
        for (const [uri, url] of resolved) waveforms.set(uri, url)
        update()
      } catch (error) {
        logger.error('gen', "a part's waveforms could not be resolved:", error)
      } finally {
        if (epoch === lookupEpoch) lookupsInFlight--
      }
    })
  }

  // --- Native events -------------------------------------------------------------

  function handleGeneration(payload) {
    if (payload == null || typeof payload !== 'object') return
    if (!active) {
      state.restored = payload
      return
    }
    if (payload.requestId !== state.runId) return
    if (payload.status === 'failed') {
      // A run the plug-in refused itself names its reason by a code, shown
      // in the page's language; the service's refusals come as its text.
      const coded = codedKey('generate.errors.', payload.messageCode)
      if (coded !== '') fail(coded, 0, '', { file: text(payload.file) })
      else fail('generate.errors.refused', Number(payload.httpStatus) || 0, text(payload.message))
      return
    }
    if (payload.status === 'submitting') {
      if (text(payload.message) !== '') state.message = rawMessage(payload.message)
      return
    }
    if (payload.status === 'accepted') {
      stopTimer('submit')
      armRunLimit()
      if (socket == null && !recovering && timers.reconnect == null) connect(payload)
    }
  }

  function handleRecovered(run) {
    if (!active || run == null || typeof run !== 'object') return
    const sameRequest = text(run.uuid) !== '' && run.uuid === text(dialog.requestUuid)
    const sameDialog = text(run.dialogUuid) !== '' && run.dialogUuid === text(dialog.uuid)
    if (!sameRequest && !sameDialog) return
    adoptRequestedCount(run.requestedCount)
    landPart(run)
    if (!active) return
    const status = text(run.status)
    const finished = status !== '' && status !== 'processing'
    if (finished && groups.length > 0) {
      logger.info('gen', `answered off the turn: ${groups.length} group(s)`)
      complete()
      return
    }
    if (finished) {
      logger.info('gen', `the turn is ${status} with nothing playable on it`)
      fail(
        status === 'completed'
          ? 'generate.errors.nothingToGenerate'
          : 'generate.errors.agentRefused',
      )
      return
    }
    failureReason = status === 'processing' ? '' : 'generate.errors.backendUnreachable'
    if (!recovering) {
      armSilence()
      return
    }
    logger.info('ws', 'the run is still going; dialling the stream again')
    recovering = false
    attempts = 0
    outageStart = null
    connect(acceptedState)
  }

  const stops = [
    subscribe('generation', handleGeneration),
    subscribe('generationRecovered', handleRecovered),
  ]

  // --- Public ---------------------------------------------------------------------

  function start(request, update_) {
    if (!isAttached()) return Promise.reject(new Error(t('generate.errors.noPlugin')))
    state.restored = null
    if (active) fail('generate.errors.superseded')
    resetRun()
    onUpdate = update_ ?? null
    state.runId = makeRunId()
    state.phase = 'submitting'
    state.message = keyMessage('generate.progress.sendingRequest')
    active = true
    const running = new Promise((resolve, reject) => {
      promise = { resolve, reject }
    })
    timers.submit = setTimeout(() => {
      timers.submit = null
      fail('generate.errors.submitTimeout')
    }, submitTimeoutMs)
    logger.info('gen', `requesting ${state.runId}`)
    emit('generate', {
      ...request,
      requestId: state.runId,
      language: serviceLanguage(currentLanguage()),
    })
    return running
  }

  function resume(requestId, update_) {
    const restored = state.restored
    if (active || restored?.status !== 'accepted' || restored.requestId !== requestId) {
      return undefined
    }
    state.restored = null
    resetRun()
    onUpdate = update_ ?? null
    state.runId = requestId
    active = true
    const running = new Promise((resolve, reject) => {
      promise = { resolve, reject }
    })
    logger.info('gen', `resuming ${requestId}`)
    armRunLimit()
    connect(restored)
    if (active) emit('recoverGeneration')
    return running
  }

  function abort() {
    clearRun()
    epoch++
    onUpdate = null
    state.phase = 'idle'
    state.message = null
    state.httpStatus = 0
    state.restored = null
    const running = promise
    promise = null
    running?.reject(new Error('signed out'))
  }

  return {
    state,
    missingCount,
    isActive: () => active,
    start,
    resume,
    abort,
    stop() {
      abort()
      stops.forEach((stop) => stop?.())
    },
  }
}

const shared = pageStore(createGenerationStream)

/** Starts the page's generation stream (once per page life, from the page root). */
export const startGenerationStream = shared.start

export const useGenerationStream = shared.use
