import { ref, watch } from 'vue'
import { emit, subscribe } from '../bridge/PageBridge.js'
import { contextLimits } from './readiness.js'

// The token cost of the run the user is setting up, asked of the native side
// 300 ms after the inputs settle. Only the answer to the latest question
// counts; an older one arriving late is dropped.

export const estimateDelayMs = 300

/** The estimate's inputs, or null when there is nothing to estimate yet. */
export function estimateInputs({ signedIn, hasSource, sourceSeconds, mode, plan, variations }) {
  if (!signedIn || !hasSource || !plan.hasPrompt || plan.expectedTracks == null) return null
  if (sourceSeconds < contextLimits.min || sourceSeconds > contextLimits.max) return null
  return {
    variations:
      mode === 'audioReference' ? 1 : Math.min(4, Math.max(1, Math.round(Number(variations) || 1))),
    contextDuration: sourceSeconds,
    stemsCount: Math.min(6, plan.expectedTracks),
  }
}

/** The estimate state for one "tokenEstimate" answer. */
export function estimateFromAnswer(answer) {
  const status = Number(answer?.httpStatus) || 0
  const ok = status >= 200 && status < 300
  if (status === 402 || (ok && answer?.canProceed === false)) {
    const state = { status: 'insufficient' }
    if (typeof answer?.amount === 'number') state.amount = answer.amount
    if (typeof answer?.error === 'string' && answer.error !== '') state.error = answer.error
    return state
  }
  if (ok && typeof answer?.amount === 'number') return { status: 'ready', amount: answer.amount }
  const state = { status: 'unavailable' }
  if (typeof answer?.error === 'string' && answer.error !== '') state.error = answer.error
  return state
}

/**
 * Follows `inputs` (a getter of estimateInputs' result) and `balance` (a
 * getter); `estimate` holds the current state. Call stop when the view goes.
 */
export function createTokenEstimate({ inputs, balance }) {
  const estimate = ref(null)
  let latest = 0
  let timer = null

  function cancel() {
    clearTimeout(timer)
    timer = null
  }

  const stopWatching = watch(
    () => [JSON.stringify(inputs()), balance()],
    () => {
      cancel()
      const id = ++latest
      const current = inputs()
      estimate.value = current == null ? null : { status: 'pending' }
      if (current == null) return
      timer = setTimeout(() => {
        timer = null
        emit('estimateTokens', { id, ...current })
      }, estimateDelayMs)
    },
    { immediate: true },
  )

  const stopListening = subscribe('tokenEstimate', (answer) => {
    if (answer?.id !== latest || estimate.value == null) return
    estimate.value = estimateFromAnswer(answer)
  })

  return {
    estimate,
    stop() {
      cancel()
      stopWatching()
      stopListening?.()
    },
  }
}
