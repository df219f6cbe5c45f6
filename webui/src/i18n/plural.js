// Plural choice for both tables. Three forms are zero | one | many; two forms
// are one | other; a single form serves every count (the Korean table).
export function pluralChoice(count, formCount) {
  const n = Math.abs(Number(count) || 0)
  if (formCount >= 3) return n === 0 ? 0 : n === 1 ? 1 : 2
  if (formCount === 2) return n === 1 ? 0 : 1
  return 0
}
