import { ref } from 'vue'

// A press of Generate asks the results card to open, light up and come into
// view; the card watches the count of such requests.

const requests = ref(0)

export function revealResults() {
  requests.value++
}

export function useResultsFocus() {
  return requests
}
