// The page's messages use plain text, named places ("{count}"), quoted
// literals ("{'@'}") and plural forms split by "|", nothing more. This turns
// exactly that into the functions vue-i18n runs, so the page carries no
// compiler of the whole message syntax; a message using anything else fails
// loudly rather than showing wrong.

const place = /\{\s*(?:'([^']*)'|([A-Za-z_]\w*))\s*\}/g

function parts(text, source) {
  const pieces = []
  const add = (piece) => {
    if (typeof piece === 'string' && typeof pieces.at(-1) === 'string')
      pieces.push(pieces.pop() + piece)
    else if (piece !== '') pieces.push(piece)
  }
  const addText = (raw) => {
    if (/[{}@]/.test(raw)) throw new Error(`a message the page cannot read: ${source}`)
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
    const cases = source.split('|')
    const shaped = cases.map((text) => parts(cases.length > 1 ? text.trim() : text, source))
    message =
      shaped.length > 1
        ? (ctx) => ctx.plural(shaped.map((pieces) => render(ctx, pieces)))
        : (ctx) => render(ctx, shaped[0])
    compiled.set(source, message)
  }
  return message
}
