import { mount } from '@vue/test-utils'
import { i18n } from '../src/i18n/index.js'

/** Mounts a page component with the page's message lookup. */
export function mountWithPage(component, options = {}) {
  return mount(component, { ...options, global: { plugins: [i18n], ...options.global } })
}
