import { describe, expect, it } from 'vitest'
import { compile, createMessageContext } from '@intlify/core-base'
import en from '../src/i18n/messages/en.js'
import kr from '../src/i18n/messages/kr.js'
import { compileMessage } from '../src/i18n/compileMessage.js'
import { pluralChoice } from '../src/i18n/plural.js'

function flatten(table, prefix = '') {
  return Object.entries(table).flatMap(([key, value]) =>
    typeof value === 'string' ? [[prefix + key, value]] : flatten(value, `${prefix}${key}.`),
  )
}

// Every place is given a value naming it, so a misplaced one shows.
const named = new Proxy({}, { get: (_, name) => `<${String(name)}>` })

describe("the built page's message compiler", () => {
  for (const [language, table] of [
    ['en', en],
    ['kr', kr],
  ]) {
    it(`reads every ${language} message as the library's compiler does`, () => {
      let plurals = 0
      for (const [key, source] of flatten(table)) {
        const theirs = compile(source, { key, locale: language })
        const ours = compileMessage(source)
        if (source.includes('|')) plurals++
        for (const pluralIndex of [0, 1, 2, 5]) {
          const context = () =>
            createMessageContext({
              locale: language,
              pluralIndex,
              named,
              pluralRules: { [language]: pluralChoice },
            })
          expect(ours(context()), `${language} ${key} for ${pluralIndex}`).toBe(theirs(context()))
        }
      }
      expect(plurals).toBeGreaterThan(0)
    })
  }

  it.each([
    ['a linked message', 'See @:common.play'],
    ['a place by position', 'Take {0}'],
    ['an unclosed place', 'Take {count'],
    ['a stray brace', 'Take } now'],
  ])('refuses %s', (_name, source) => {
    expect(() => compileMessage(source)).toThrow(/cannot read/)
  })
})
