import { readdirSync, readFileSync, statSync } from 'node:fs'
import path from 'node:path'
import { describe, expect, it } from 'vitest'
import { i18n } from '../src/i18n/index.js'

// Every literal key the page's sources look up exists in both tables, so a
// typo shows here and not as a raw key on screen.

const srcDir = path.resolve(import.meta.dirname, '../src')

function sources(dir) {
  return readdirSync(dir).flatMap((name) => {
    const file = path.join(dir, name)
    if (statSync(file).isDirectory()) return name === 'messages' ? [] : sources(file)
    return /\.(vue|js)$/.test(name) ? [file] : []
  })
}

const keys = new Set()
for (const file of sources(srcDir)) {
  for (const match of readFileSync(file, 'utf8').matchAll(/\bt\(\s*'([A-Za-z0-9_.]+)'/g)) {
    keys.add(match[1])
  }
}

describe('looked-up keys', () => {
  it('are found in the sources', () => {
    expect(keys.size).toBeGreaterThan(100)
  })

  it.each(['en', 'kr'])('all exist in the %s table', (language) => {
    const missing = [...keys].filter((key) => !i18n.global.te(key, language))
    expect(missing).toEqual([])
  })
})
