// Balance, prices, checkout, billing portal, plan change, coupons and
// cancellations, with local pages that stand in for the payment provider's:
// paying there changes the balance or the plan.

import { HttpError, escapeHtml, page, readForm, readJson } from '../http.js';
import { newId } from '../state.js';
import { pick, wrap } from '../shapes.js';

export const plans = [
  { name: 'Basic', priceId: 'price_basic_daily', price: 0, tokenAllowance: 20, interval: 'daily' },
  { name: 'Pro', priceId: 'price_pro_month', price: 19, tokenAllowance: 500, interval: 'month' },
  { name: 'Studio', priceId: 'price_studio_month', price: 49, tokenAllowance: 1500, interval: 'month' },
];

export const topUps = [
  { priceId: 'price_tokens_100', tokenAmount: 100, price: 5, bonus: [{ pricingId: 'price_pro_month', tokenAmount: 10 }, { pricingId: 'price_studio_month', tokenAmount: 25 }] },
  { priceId: 'price_tokens_500', tokenAmount: 500, price: 20, bonus: [] },
  { priceId: 'price_tokens_1500', tokenAmount: 1500, price: 50, bonus: [{ pricingId: 'price_basic_daily', tokenAmount: 0, isActive: false }] },
];

const coupons = {
  WELCOME10: { percentOff: 10 },
  TAKE5: { amountOff: 5 },
};

const planOf = (priceId) => plans.find((p) => p.priceId === priceId);
const topUpOf = (priceId) => topUps.find((t) => t.priceId === priceId);

function pricesJson(config) {
  const priceKey = pick(config, ['stripePriceId', 'priceId']);
  return {
    subscriptionPlans: plans.map((p) => ({
      name: p.name,
      subscriptionPrices: [
        {
          [priceKey]: p.priceId,
          price: p.price,
          [pick(config, ['tokenAllowancePerInterval', 'tokenAllowance'])]: p.tokenAllowance,
          interval: p.interval,
        },
      ],
    })),
    tokenPricings: topUps.map((t) => ({
      [priceKey]: t.priceId,
      [pick(config, ['tokenAmount', 'quantity'])]: t.tokenAmount,
      price: t.price,
      bonus: t.bonus.map((b) => ({
        [pick(config, ['subcriptionPricingId', 'subscriptionPricingId'])]: b.pricingId,
        tokenAmount: b.tokenAmount,
        isActive: b.isActive ?? true,
      })),
    })),
  };
}

function priceIdOf(body) {
  if (typeof body.priceId !== 'string' || body.priceId === '') throw new HttpError(400, 'priceId is required.');
  return body.priceId;
}

function openCheckout(standIn, kind, priceId) {
  const id = newId();
  standIn.state.checkouts.set(id, { kind, priceId, status: 'open', createdAt: new Date().toISOString() });
  standIn.state.save();
  return `${standIn.pagesOrigin}/pay/${kind === 'portal' ? 'portal' : 'checkout'}/${id}`;
}

/** Carries out a finished local payment. False when the checkout is not open. */
export function completeCheckout(standIn, id) {
  const { state } = standIn;
  const checkout = state.checkouts.get(id);
  if (!checkout || checkout.status !== 'open' || checkout.kind === 'portal') return false;
  const { user } = state;
  if (checkout.kind === 'tokens') {
    const topUp = topUpOf(checkout.priceId);
    const bonus = topUp.bonus.find((b) => (b.isActive ?? true) && user.subscription?.status === 'active' && user.subscription.pricingId === b.pricingId);
    user.tokenBalance += topUp.tokenAmount + (bonus?.tokenAmount ?? 0);
  } else {
    user.subscription = { pricingId: checkout.priceId, status: 'active' };
    if (user.incomplete?.pricingId === checkout.priceId) user.incomplete = null;
    user.tokenBalance += planOf(checkout.priceId).tokenAllowance;
  }
  checkout.status = 'paid';
  state.save();
  return true;
}

function describe(checkout) {
  if (checkout.kind === 'tokens') {
    const t = topUpOf(checkout.priceId);
    return [`${t.tokenAmount} tokens`, t.price];
  }
  const p = planOf(checkout.priceId);
  return [`the ${p.name} plan (${p.tokenAllowance} tokens each ${p.interval === 'daily' ? 'day' : 'month'})`, p.price];
}

export function register(standIn) {
  const { api, site, state, config } = standIn;

  api.get('/users/token/balance/available', async () => ({ json: wrap(config, { tokenBalance: state.user.tokenBalance }) }));
  api.get('/users/token/prices', async () => ({ json: wrap(config, pricesJson(config)) }));

  api.post('/users/stripe/payment', async ({ req }) => {
    const priceId = priceIdOf(await readJson(req));
    if (!planOf(priceId)) throw new HttpError(400, 'No plan has this price.');
    const { subscription } = state.user;
    if (subscription?.status === 'active') throw new HttpError(409, 'You already have a subscription; change its plan instead.');
    state.user.incomplete = { pricingId: priceId };
    return { status: 201, json: wrap(config, { url: openCheckout(standIn, 'subscription', priceId) }) };
  });

  api.post('/users/stripe/payment/tokens', async ({ req }) => {
    const priceId = priceIdOf(await readJson(req));
    if (!topUpOf(priceId)) throw new HttpError(400, 'No token pack has this price.');
    return { status: 201, json: wrap(config, { url: openCheckout(standIn, 'tokens', priceId) }) };
  });

  api.get('/users/stripe/subscription/incomplete/pay', async () => {
    const pending = state.user.incomplete;
    if (!pending) throw new HttpError(404, 'No payment is waiting.');
    return { json: wrap(config, { url: openCheckout(standIn, 'subscription', pending.pricingId) }) };
  });

  api.get('/users/stripe/next-billing-date', async ({ query }) => {
    const plan = planOf(query.get('priceId') ?? '');
    if (!plan) throw new HttpError(400, 'No plan has this price.');
    const next = new Date(Date.now() + (plan.interval === 'daily' ? 1 : 30) * 86400000);
    return {
      json: wrap(config, {
        subscriptionPrice: {
          price: plan.price,
          [pick(config, ['tokenAllowancePerInterval', 'tokenAllowance'])]: plan.tokenAllowance,
          interval: plan.interval,
          subscriptionPlan: { name: plan.name },
        },
        nextBillingDate: next.toISOString().slice(0, 10),
        hasDefaultPaymentMethod: true,
      }),
    };
  });

  api.post('/users/stripe/coupon', async ({ req }) => {
    const body = await readJson(req);
    const plan = planOf(priceIdOf(body));
    if (!plan) throw new HttpError(400, 'No plan has this price.');
    const coupon = coupons[String(body.couponCode ?? '').toUpperCase()];
    if (!coupon) throw new HttpError(404, 'This coupon does not apply.');
    const discountPrice = coupon.percentOff ? plan.price * (1 - coupon.percentOff / 100) : Math.max(0, plan.price - coupon.amountOff);
    const answer = { discountPrice: Math.round(discountPrice * 100) / 100 };
    if (coupon.percentOff) answer.percent_off = coupon.percentOff;
    if (coupon.amountOff) answer.amount_off = coupon.amountOff;
    return { json: wrap(config, answer) };
  });

  api.put('/users/stripe/subscription', async ({ req }) => {
    const body = await readJson(req);
    const priceId = priceIdOf(body);
    if (!planOf(priceId)) throw new HttpError(400, 'No plan has this price.');
    if (state.user.subscription?.status !== 'active') throw new HttpError(409, 'There is no active subscription to change.');
    if (body.couponCode !== undefined && !coupons[String(body.couponCode).toUpperCase()]) {
      throw new HttpError(400, 'This coupon does not apply.');
    }
    state.user.subscription = { pricingId: priceId, status: 'active' };
    state.save();
    return { json: wrap(config, { status: 'active' }) };
  });

  api.get('/users/stripe/billing', async () => ({ json: wrap(config, { url: openCheckout(standIn, 'portal', '') }) }));

  api.delete('/users/stripe/subscription', async () => {
    if (state.user.subscription?.status !== 'active') throw new HttpError(404, 'There is no active subscription.');
    state.user.subscription.status = 'canceled';
    state.save();
    return { json: wrap(config, { status: 'canceled' }) };
  });

  api.delete('/users/stripe/subscription/incomplete', async () => {
    if (!state.user.incomplete) throw new HttpError(404, 'No payment is waiting.');
    for (const checkout of state.checkouts.values()) {
      if (checkout.kind === 'subscription' && checkout.status === 'open') checkout.status = 'canceled';
    }
    state.user.incomplete = null;
    state.save();
    return { json: wrap(config, { status: 'canceled' }) };
  });

  // The payment provider's pages.
  site.get('/pay/checkout/:id', async ({ params }) => {
    const checkout = state.checkouts.get(params.id);
    if (!checkout || checkout.kind === 'portal') return { status: 404, html: page('Checkout', '<p>No such checkout.</p>') };
    if (checkout.status !== 'open') return { html: page('Checkout', `<p>This checkout is ${escapeHtml(checkout.status)}.</p>`) };
    const [what, price] = describe(checkout);
    return {
      html: page('Checkout', `<p>Pay <b>$${price}</b> for ${escapeHtml(what)}.</p>
<form method="post"><button name="decision" value="pay">Pay</button><button name="decision" value="cancel">Cancel</button></form>`),
    };
  });

  site.post('/pay/checkout/:id', async ({ req, params }) => {
    const form = await readForm(req);
    const checkout = state.checkouts.get(params.id);
    if (!checkout || checkout.status !== 'open') return { status: 404, html: page('Checkout', '<p>This checkout is not open.</p>') };
    if (form.decision !== 'pay') {
      checkout.status = 'canceled';
      state.save();
      return { html: page('Checkout cancelled', '<p>Nothing was paid. You can close this page.</p>') };
    }
    completeCheckout(standIn, params.id);
    return { html: page('Paid', `<p>Thank you. Your balance is now ${state.user.tokenBalance} tokens. You can close this page.</p>`) };
  });

  site.get('/pay/portal/:id', async ({ params }) => {
    if (state.checkouts.get(params.id)?.kind !== 'portal') return { status: 404, html: page('Billing', '<p>No such page.</p>') };
    const { subscription, tokenBalance } = state.user;
    const plan = subscription ? `${planOf(subscription.pricingId)?.name ?? subscription.pricingId} (${subscription.status})` : 'none';
    const cancel = subscription?.status === 'active'
      ? '<form method="post"><button name="action" value="cancel">Cancel the subscription</button></form>'
      : '';
    return { html: page('Billing', `<p>Plan: ${escapeHtml(plan)}<br>Balance: ${tokenBalance} tokens</p>${cancel}`) };
  });

  site.post('/pay/portal/:id', async ({ req, params }) => {
    const form = await readForm(req);
    if (state.checkouts.get(params.id)?.kind !== 'portal') return { status: 404, html: page('Billing', '<p>No such page.</p>') };
    if (form.action === 'cancel' && state.user.subscription?.status === 'active') {
      state.user.subscription.status = 'canceled';
      state.save();
    }
    return { html: page('Billing', '<p>Your subscription is cancelled. You can close this page.</p>') };
  });
}
