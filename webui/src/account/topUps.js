import { formatCount, formatMoney } from '../shared/format.js'

// Token packs as the top-up dialog offers them.

/** The packs that can be bought (they have a price id), cheapest first. */
export function topUpPacks(topUps) {
  return (topUps ?? [])
    .filter((pack) => Boolean(pack?.priceId))
    .sort((a, b) => Number(a.price) - Number(b.price))
}

export function hasBuyablePack(topUps) {
  return topUpPacks(topUps).length > 0
}

/** "1,000" or "1,000 (+500)": the number the pack's token label shows. */
export function packTokenText(pack) {
  const base = formatCount(pack.tokenAmount)
  return pack.bonusToken > 0 ? `${base} (+${formatCount(pack.bonusToken)})` : base
}

/** The pack's price as money: "$1.50", never "$1.5" nor "US$1.50". */
export function packPriceText(pack) {
  return formatMoney(pack.price)
}
