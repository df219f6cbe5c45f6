// One shared instance of a page-wide store: the page root starts it once per
// page life (replacing, and stopping, any earlier one); everything else uses
// that instance, which is made on first use when nothing started it.
export function pageStore(create) {
  let shared = null
  return {
    start(options) {
      shared?.stop?.()
      shared = create(options)
      return shared
    },
    use() {
      if (shared == null) shared = create()
      return shared
    },
  }
}
