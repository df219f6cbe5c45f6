// Whether an element can be seen: some part of its box shows through every
// area that clips it (the scrolling areas it sits in, and the window). A
// popup placed over the page by its trigger follows the trigger only while
// this holds.

const clips = (overflow) => ['auto', 'scroll', 'hidden', 'clip'].includes(overflow)

/**
 * The boxes that clip `element`, in window coordinates: each ancestor's box
 * along the axes its `overflow` clips (unbounded along the others), then the
 * window's.
 */
export function clipBoxes(element) {
  const boxes = []
  for (let at = element.parentElement; at != null; at = at.parentElement) {
    if (at === document.body || at === document.documentElement) break
    const style = getComputedStyle(at)
    const [across, down] = [clips(style.overflowX), clips(style.overflowY)]
    if (!across && !down) continue
    const box = at.getBoundingClientRect()
    boxes.push({
      left: across ? box.left : -Infinity,
      right: across ? box.right : Infinity,
      top: down ? box.top : -Infinity,
      bottom: down ? box.bottom : Infinity,
    })
  }
  boxes.push({ left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight })
  return boxes
}

/** Whether some of `box` is left inside all of `boxes` (a touching edge is not enough). */
export function showsThrough(box, boxes) {
  const left = Math.max(box.left, ...boxes.map((clip) => clip.left))
  const right = Math.min(box.right, ...boxes.map((clip) => clip.right))
  const top = Math.max(box.top, ...boxes.map((clip) => clip.top))
  const bottom = Math.min(box.bottom, ...boxes.map((clip) => clip.bottom))
  return right > left && bottom > top
}

/** Whether some of `element` can be seen through the areas that clip it. */
export function inView(element) {
  return showsThrough(element.getBoundingClientRect(), clipBoxes(element))
}
