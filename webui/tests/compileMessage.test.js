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
// A count for each form of three, of two and of one.
const pluralIndices = [0, 1, 2, 5]

function shown(message, locale = 'en') {
  return pluralIndices.map((pluralIndex) =>
    message(
      createMessageContext({ locale, pluralIndex, named, pluralRules: { [locale]: pluralChoice } }),
    ),
  )
}

/** What the library's compiler makes of `source`: its errors and what it shows. */
function libraryReading(source, locale = 'en') {
  const errors = []
  const message = compile(source, {
    key: 'k',
    locale,
    onError: (error) => errors.push(error.message),
  })
  return { errors, shown: shown(message, locale) }
}

/** What ours shows of `source`, or null when it refuses it. */
function ourReading(source, locale = 'en') {
  let message
  try {
    message = compileMessage(source)
  } catch (error) {
    expect(error.message).toMatch(/cannot read/)
    return null
  }
  return shown(message, locale)
}

/**
 * Where ours reads `source` otherwise than the library: it must refuse what
 * the library reads with an error or differently, and may refuse more.
 */
function disagreement(source) {
  const ours = ourReading(source)
  if (ours == null) return null
  const theirs = libraryReading(source)
  if (theirs.errors.length > 0) return { source, ours, libraryErrors: theirs.errors }
  return JSON.stringify(ours) === JSON.stringify(theirs.shown)
    ? null
    : { source, ours, library: theirs.shown }
}

/** Every sequence of up to `length` pieces of `alphabet`. */
function sequences(alphabet, length) {
  let last = ['']
  const all = []
  for (let n = 1; n <= length; n++) {
    last = last.flatMap((start) => alphabet.map((piece) => start + piece))
    all.push(...last)
  }
  return all
}

describe("the built page's message compiler", () => {
  for (const [language, table] of [
    ['en', en],
    ['kr', kr],
  ]) {
    it(`reads every ${language} message as the library's compiler does`, () => {
      let plurals = 0
      for (const [key, source] of flatten(table)) {
        const theirs = libraryReading(source, language)
        expect(theirs.errors, `${language} ${key}`).toEqual([])
        expect(ourReading(source, language), `${language} ${key}`).toEqual(theirs.shown)
        if (source.includes('|')) plurals++
      }
      expect(plurals).toBeGreaterThan(0)
    })
  }

  // Each of these the library reads otherwise than plain text, places and
  // plural forms would suggest.
  it.each([
    ['a linked message', 'See @:common.play'],
    ['a place by position', 'Take {0}'],
    ['an unclosed place', 'Take {count'],
    ['a stray brace', 'Take } now'],
    ['a blank at the start of the first plural form', ' one | many'],
    ['a blank at the end of the last plural form', 'one | many '],
    ['a tab before a "|"', 'one\t | many'],
    ['a tab after a "|"', 'one | \tmany'],
    ['a no-break space before a "|"', 'one\u00a0| many'],
    ['an ideographic space before a "|"', 'one\u3000| many'],
    ['an empty plural form', 'none | | many'],
    ['a backslash before a "|"', 'one \\| many'],
    ['a backslash before a brace', 'a \\{brace}'],
    ['a backslash before a backslash', 'a \\\\ b'],
    ['a backslash before a letter', 'C:\\music'],
    ['a unicode escape in a literal', "{'\\u0041'}"],
    ['a long unicode escape in a literal', "{'\\U01F600'}"],
    ['an escaped quote in a literal', "{'it\\'s'}"],
    ['an unclosed literal', "{'a}"],
    ['a literal across lines', "{'a\nb'}"],
    ['a tab inside a place', '{\tcount}'],
    ['a newline inside a place', '{count\n}'],
    ['a place named with a dash', '{a-b}'],
    ['a carriage return and line feed', 'one\r\nline'],
    ['a line separator', 'one\u2028line'],
  ])('refuses %s', (_name, source) => {
    expect(() => compileMessage(source)).toThrow(/cannot read/)
  })

  // The shapes it takes are read as the library reads them.
  it.each([
    ['text alone', 'Generate'],
    ['blanks at the ends of a single form', ' padded\n'],
    ['a newline inside', 'two\nlines'],
    ['a quote in text', "it's"],
    ['places', '{count}/{max} tracks'],
    ['spaces inside a place', '{ count }'],
    ['a literal', "mail{'@'}example.org"],
    ['an empty literal', "a{''}b"],
    ['spaces around "|"', 'one | two | {count} many'],
    ['newlines around "|"', 'one\n|\ntwo'],
    ['no spaces around "|"', 'one|{count} many'],
    ['a tab inside a form', 'one\tcount | many'],
  ])('reads %s as the library does', (_name, source) => {
    const theirs = libraryReading(source)
    expect(theirs.errors).toEqual([])
    expect(ourReading(source)).toEqual(theirs.shown)
  })

  // Whatever ours takes among every short sequence of the syntax's
  // characters, blanks and escapes, it reads as the library does.
  it('refuses every short message the library reads otherwise', () => {
    const syntax = ['a', ' ', '\n', '\t', '|', '{', '}', "'", '\\', '@']
    const pieces = [...syntax, 'n', '\u00a0', ' | ', '{n}', "{'x'}", '\\u0041', '\r\n', '\u2028']
    const sources = [...new Set([...sequences(pieces, 3), ...sequences(syntax, 4)])]
    const found = sources.map(disagreement).filter((found) => found != null)
    expect(found.slice(0, 10)).toEqual([])
    // The comparison reached messages ours takes, plural ones among them.
    const taken = sources.filter((source) => ourReading(source) != null)
    expect(taken.filter((source) => source.includes('|')).length).toBeGreaterThan(50)
  })
})
