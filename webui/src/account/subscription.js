import { isSubscriptionActive } from '../shared/results.js'
import { moneyAmount } from '../shared/format.js'

// The rules behind the subscription card: which plan the user is on, which
// plans are offered, how prices read, and the state of the coupon field.

function finite(value) {
  const number = Number(value)
  return Number.isFinite(number) ? number : 0
}

/** A plan from the payload with its numbers made safe to show. */
function cleanPlan(plan) {
  return {
    name: typeof plan?.name === 'string' ? plan.name : '',
    type: typeof plan?.type === 'string' ? plan.type : '',
    priceId: typeof plan?.priceId === 'string' ? plan.priceId : '',
    price: finite(plan?.price),
    tokenAllowance: finite(plan?.tokenAllowance),
    interval: typeof plan?.interval === 'string' ? plan.interval : '',
  }
}

export function plansOf(auth) {
  return Array.isArray(auth?.plans) ? auth.plans.map(cleanPlan) : []
}

/** The plan shown when the list has no "basic" one. */
export function placeholderPlan(t) {
  return {
    name: t('settings.subscription.basic'),
    type: 'basic',
    priceId: '',
    price: 0,
    tokenAllowance: 0,
    interval: 'daily',
  }
}

export function currentPlan(auth, t) {
  const plans = plansOf(auth)
  const subscription = auth?.user?.userSubscription
  if (isSubscriptionActive(subscription)) {
    const found = plans.find((plan) => plan.priceId === subscription.pricingId)
    if (found != null) return found
    return {
      ...placeholderPlan(t),
      name: t('settings.subscription.currentPlan'),
      type: 'plus',
      priceId: subscription.pricingId,
    }
  }
  return plans.find((plan) => plan.type === 'basic') ?? placeholderPlan(t)
}

/** Plans the user can buy: not "basic", with a price id, cheapest first. */
export function offeredPlans(auth) {
  return plansOf(auth)
    .filter((plan) => plan.type !== 'basic' && plan.priceId !== '')
    .sort((a, b) => a.price - b.price)
}

/** Which button an offer shows: "current", "awaiting" or "subscribe". */
export function offerState(plan, auth) {
  const subscription = auth?.user?.userSubscription
  if (isSubscriptionActive(subscription) && subscription.pricingId === plan.priceId) {
    return 'current'
  }
  const pending = auth?.user?.incompleteSubscription?.pricingId
  if (pending && pending === plan.priceId) return 'awaiting'
  return 'subscribe'
}

export function intervalLabel(interval, t) {
  return interval === 'daily'
    ? t('settings.subscription.interval.day')
    : t('settings.subscription.interval.month')
}

/** A plan's price after the texts' "$": "30.00", "9.50". */
export function formatPrice(price) {
  return moneyAmount(finite(price))
}

export function priceLabel(plan, t) {
  if (plan.price === 0) return t('settings.subscription.free')
  return t('settings.subscription.pricePerInterval', {
    price: formatPrice(plan.price),
    interval: intervalLabel(plan.interval, t),
  })
}

/** "empty", "pending", "applied" or "invalid" for the typed code. */
export function couponFieldState(text, coupon) {
  const code = String(text ?? '').trim()
  if (code === '') return 'empty'
  if (coupon?.busy || coupon?.code !== code) return 'pending'
  return coupon.valid ? 'applied' : 'invalid'
}

/** A date in the display language's medium style, or the text as sent. */
export function billingDate(value, documentLanguage) {
  if (typeof value !== 'string' && typeof value !== 'number') return ''
  const date = new Date(value)
  if (Number.isNaN(date.getTime())) return String(value)
  return new Intl.DateTimeFormat(documentLanguage, { dateStyle: 'medium' }).format(date)
}
