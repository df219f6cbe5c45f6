import { afterEach, beforeEach } from 'vitest'

// A warning or error on the console that a test did not expect (by mocking
// the console itself) fails that test: Vue and vue-i18n report misuse there.
const unexpected = []

for (const level of ['warn', 'error']) {
  const original = console[level]
  console[level] = (...args) => {
    unexpected.push(`console.${level}: ${args.map(String).join(' ')}`)
    original.apply(console, args)
  }
}

beforeEach(() => {
  unexpected.length = 0
})

afterEach(() => {
  delete window.__JUCE__
  if (unexpected.length > 0) {
    const lines = unexpected.splice(0)
    throw new Error(`unexpected console output:\n${lines.join('\n')}`)
  }
})
