import { describe, expect, it } from 'vitest'
import {
  chooseLanguage,
  documentLanguage,
  reduceLanguageTag,
  serviceLanguage,
} from '../src/i18n/language.js'
import { currentLanguage, setLanguage, t } from '../src/i18n/index.js'

describe('language tags', () => {
  it.each([
    ['ko', 'kr'],
    ['kr', 'kr'],
    ['ko-KR', 'kr'],
    ['KO-kr', 'kr'],
    ['en', 'en'],
    ['en-GB', 'en'],
    ['de-DE', undefined],
    ['', undefined],
    [undefined, undefined],
  ])('reduce %s to %s', (tag, expected) => {
    expect(reduceLanguageTag(tag)).toBe(expected)
  })

  it.each([
    ['ko-KR', 'en-US', 'kr'],
    ['fr', 'ko', 'kr'],
    ['fr', 'de', 'en'],
    ['', 'en-GB', 'en'],
    [undefined, undefined, 'en'],
  ])('choose for the account %s and the browser %s: %s', (account, browser, expected) => {
    expect(chooseLanguage(account, browser)).toBe(expected)
  })

  it('write Korean as "ko" towards the document and the service', () => {
    expect(documentLanguage('kr')).toBe('ko')
    expect(documentLanguage('en')).toBe('en')
    expect(serviceLanguage('kr')).toBe('ko')
    expect(serviceLanguage('en')).toBe('en')
  })

  it('switch the texts and the document language together', () => {
    setLanguage('kr')
    expect(currentLanguage()).toBe('kr')
    expect(document.documentElement.lang).toBe('ko')
    expect(t('common.cancel')).toBe('취소')
    setLanguage('en')
    expect(document.documentElement.lang).toBe('en')
    expect(t('common.cancel')).toBe('Cancel')
  })
})
