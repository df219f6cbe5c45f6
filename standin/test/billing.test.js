import { test } from 'node:test';
import assert from 'node:assert/strict';

import { startSignedIn } from './helpers.js';

const form = (body) => ({ headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body });

test('balance and prices come in the shapes the account reads', async () => {
  const client = await startSignedIn();
  assert.deepEqual((await client.api('GET', '/users/token/balance/available')).json, { tokenBalance: 200 });
  const prices = (await client.api('GET', '/users/token/prices?tokenUsages=false')).json;
  assert.deepEqual(prices.subscriptionPlans.map((p) => p.name), ['Basic', 'Pro', 'Studio']);
  assert.equal(prices.subscriptionPlans[1].subscriptionPrices[0].stripePriceId, 'price_pro_month');
  assert.equal(prices.tokenPricings[0].bonus[0].subcriptionPricingId, 'price_pro_month');
  assert.equal((await client.api('GET', '/users/token/balance/available', { token: '' })).status, 401);
});

test('buying tokens on the local payment page raises the balance; cancelling there does not', async () => {
  const client = await startSignedIn();
  assert.equal((await client.api('POST', '/users/stripe/payment/tokens', { body: { priceId: 'price_pro_month' } })).status, 400);

  const cancelled = await client.api('POST', '/users/stripe/payment/tokens', { body: { priceId: 'price_tokens_100' } });
  await client.fetch('POST', new URL(cancelled.json.url).pathname, form('decision=cancel'));
  assert.equal((await client.api('GET', '/users/token/balance/available')).json.tokenBalance, 200);

  const checkout = await client.api('POST', '/users/stripe/payment/tokens', { body: { priceId: 'price_tokens_100' } });
  assert.equal(checkout.status, 201);
  const path = new URL(checkout.json.url).pathname;
  assert.match((await client.fetch('GET', path)).text, /100 tokens/);
  assert.equal((await client.fetch('POST', path, form('decision=pay'))).status, 200);
  assert.equal((await client.api('GET', '/users/token/balance/available')).json.tokenBalance, 300);
  assert.equal((await client.fetch('POST', path, form('decision=pay'))).status, 404, 'a checkout is paid once');
});

test('a subscription checkout waits as an incomplete payment until paid', async () => {
  const client = await startSignedIn();
  const checkout = await client.api('POST', '/users/stripe/payment', { body: { priceId: 'price_pro_month' } });
  assert.equal(checkout.status, 201);
  let user = (await client.api('GET', '/users/user')).json.user;
  assert.deepEqual(user.incompleteUserSubscription, { pricingId: 'price_pro_month' });

  const invoice = await client.api('GET', '/users/stripe/subscription/incomplete/pay');
  assert.equal(invoice.status, 200);
  await client.control('POST', 'pay', { checkoutId: new URL(invoice.json.url).pathname.split('/').pop() });
  user = (await client.api('GET', '/users/user')).json.user;
  assert.deepEqual(user.userSubscription, { pricingId: 'price_pro_month', status: 'active' });
  assert.equal(user.incompleteUserSubscription, null);
  assert.equal(user.tokenBalance, 700);

  assert.equal((await client.api('POST', '/users/stripe/payment', { body: { priceId: 'price_studio_month' } })).status, 409);
  assert.equal((await client.api('GET', '/users/stripe/subscription/incomplete/pay')).status, 404);
});

test('plan change: the offer, coupons, the change and the cancellation', async () => {
  const client = await startSignedIn();
  await client.control('POST', 'user', { subscription: { pricingId: 'price_pro_month', status: 'active' } });

  const offer = (await client.api('GET', '/users/stripe/next-billing-date?priceId=price_studio_month')).json;
  assert.equal(offer.subscriptionPrice.subscriptionPlan.name, 'Studio');
  assert.equal(offer.subscriptionPrice.price, 49);
  assert.match(offer.nextBillingDate, /^\d{4}-\d{2}-\d{2}$/);
  assert.equal(offer.hasDefaultPaymentMethod, true);

  const coupon = await client.api('POST', '/users/stripe/coupon', { body: { priceId: 'price_studio_month', couponCode: 'WELCOME10' } });
  assert.deepEqual(coupon.json, { discountPrice: 44.1, percent_off: 10 });
  assert.equal((await client.api('POST', '/users/stripe/coupon', { body: { priceId: 'price_studio_month', couponCode: 'NOPE' } })).status, 404);

  assert.equal((await client.api('PUT', '/users/stripe/subscription', { body: { priceId: 'price_studio_month', couponCode: 'NOPE' } })).status, 400);
  assert.equal((await client.api('PUT', '/users/stripe/subscription', { body: { priceId: 'price_studio_month', couponCode: 'TAKE5' } })).status, 200);
  assert.equal((await client.api('GET', '/users/user')).json.user.userSubscription.pricingId, 'price_studio_month');

  const portal = await client.api('GET', '/users/stripe/billing');
  assert.match((await client.fetch('GET', new URL(portal.json.url).pathname)).text, /Studio \(active\)/);

  assert.equal((await client.api('DELETE', '/users/stripe/subscription')).status, 200);
  assert.equal((await client.api('GET', '/users/user')).json.user.userSubscription.status, 'canceled');
  assert.equal((await client.api('DELETE', '/users/stripe/subscription')).status, 404);
  assert.equal((await client.api('PUT', '/users/stripe/subscription', { body: { priceId: 'price_pro_month' } })).status, 409);
});

test('a pending payment can be cancelled', async () => {
  const client = await startSignedIn();
  await client.api('POST', '/users/stripe/payment', { body: { priceId: 'price_basic_daily' } });
  assert.equal((await client.api('DELETE', '/users/stripe/subscription/incomplete')).status, 200);
  assert.equal((await client.api('GET', '/users/user')).json.user.incompleteUserSubscription, null);
  assert.equal((await client.api('DELETE', '/users/stripe/subscription/incomplete')).status, 404);
});
