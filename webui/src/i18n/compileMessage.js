// The page's messages use plain text, named places ("{count}"), quoted
// literals ("{'@'}") and plural forms split by "|", nothing more. This turns
// exactly that into the functions vue-i18n runs, so the page carries no
// compiler of the whole message syntax. Whatever the library's compiler
// would read otherwise fails loudly rather than showing wrong: a backslash
// anywhere (the library reads escapes in text and in literals), a line end
// other than "\n" (it reads each as "\n"), a blank at either end of a plural
// form once the spaces and newlines around its "|" are dropped, an empty
// form, and any brace, "@" or "|" outside the shapes above.

const place = /\{ *(?:'([^'\n]*)'|([A-Za-z_][A-Za-z0-9_]*)) *\}/g
const readDifferently = /[\\\r\u2028\u2029]/
const blankAtAnEnd = /^\s|\s$/

function refuse(source, why) {
  throw new Error(`a message the page cannot read (${why}): ${JSON.stringify(source)}`)
}

// The library drops spaces and newlines next to each "|" and keeps what
// lies at the message's own ends.
function forms(source) {
  const texts = source.split('|')
  if (texts.length === 1) return texts
  return texts.map((text, i) => {
    let form = text
    if (i > 0) form = form.replace(/^[ \n]+/, '')
    if (i < texts.length - 1) form = form.replace(/[ \n]+$/, '')
    if (form === '') refuse(source, 'an empty plural form')
    if (blankAtAnEnd.test(form)) refuse(source, 'a blank at the end of a plural form')
    return form
  })
}

function parts(text, source) {
  const pieces = []
  const add = (piece) => {
    if (typeof piece === 'string' && typeof pieces.at(-1) === 'string')
      pieces.push(pieces.pop() + piece)
    else if (piece !== '') pieces.push(piece)
  }
  const addText = (raw) => {
    if (/[{}@]/.test(raw)) refuse(source, 'a brace or "@" outside a place')
    add(raw)
  }
  let at = 0
  for (const match of text.matchAll(place)) {
    addText(text.slice(at, match.index))
    add(match[1] ?? { name: match[2] })
    at = match.index + match[0].length
  }
  addText(text.slice(at))
  return pieces
}

function render(ctx, pieces) {
  if (pieces.length === 1 && typeof pieces[0] === 'string') {
    return ctx.type === 'text' ? pieces[0] : ctx.normalize(pieces)
  }
  return ctx.normalize(
    pieces.map((piece) =>
      typeof piece === 'string' ? piece : ctx.interpolate(ctx.named(piece.name)),
    ),
  )
}

const compiled = new Map()

/** The message function of `source` (vue-i18n's `messageCompiler`). */
export function compileMessage(source) {
  if (typeof source !== 'string') throw new Error('the page reads only text messages')
  let message = compiled.get(source)
  if (message == null) {
    if (readDifferently.test(source)) refuse(source, 'a backslash or a line end other than "\\n"')
    const shaped = forms(source).map((text) => parts(text, source))
    message =
      shaped.length > 1
        ? (ctx) => ctx.plural(shaped.map((pieces) => render(ctx, pieces)))
        : (ctx) => render(ctx, shaped[0])
    compiled.set(source, message)
  }
  return message
}
