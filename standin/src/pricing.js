// What a run costs: a few tokens per stem, more for a longer context. The
// token estimate and the charge of a run use the same rule.

export function runCost({ variations = 1, contextDuration = 0, stemsCount = 0 }) {
  const perStem = 2 + Math.ceil(Math.min(Math.max(Number(contextDuration) || 0, 0), 60) / 15);
  return Math.max(1, Number(variations) || 1) * Math.max(1, Number(stemsCount) || 0) * perStem;
}
