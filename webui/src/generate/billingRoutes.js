import { reactive } from 'vue'
import { emit } from '../bridge/PageBridge.js'
import { logger } from '../log/PageLogger.js'
import { pageStore } from '../app/pageStore.js'

// Where a user without tokens or without a subscription is sent: the top-up
// dialog (after asking the native side for fresh billing data) or the
// dialog that leads to the plans in Settings. The page root shows both.

export function createBillingRoutes() {
  const dialogs = reactive({ topUp: false, subscribe: false })
  // The last plan-switch offer seen in this session: each new one opens the
  // switch dialog once, even when the settings are shown again later.
  let lastSwitchOffer = ''
  return {
    dialogs,
    openTopUp() {
      logger.info('billing', 'top-up dialog opened after no tokens')
      emit('requestBilling')
      dialogs.topUp = true
    },
    openSubscribe() {
      logger.info('billing', 'subscribe dialog opened after no subscription')
      dialogs.subscribe = true
    },
    /** Whether an offer's price id is new (and so opens the dialog); remembers it. */
    takeSwitchOffer(priceId) {
      const id = typeof priceId === 'string' ? priceId : ''
      const fresh = id !== '' && id !== lastSwitchOffer
      lastSwitchOffer = id
      return fresh
    },
    /** Sign-out: nothing of the last session's offers and dialogs stays. */
    reset() {
      dialogs.topUp = false
      dialogs.subscribe = false
      lastSwitchOffer = ''
    },
  }
}

const shared = pageStore(createBillingRoutes)

export const startBillingRoutes = shared.start

export const useBillingRoutes = shared.use
