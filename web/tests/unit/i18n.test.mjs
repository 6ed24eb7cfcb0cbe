import { test } from 'node:test'
import assert from 'node:assert/strict'
import { installPage } from './page.mjs'

installPage({ language: 'fr-FR' })
const { default: i18n, detectLocale, messages, languages } = await import('../../src/i18n/index.js')

function flatten (table, prefix = '', out = new Map()) {
  for (const [k, v] of Object.entries(table)) {
    if (typeof v === 'string') out.set(prefix + k, v)
    else flatten(v, `${prefix}${k}.`, out)
  }
  return out
}

const en = flatten(messages.en)
const params = (text) => (text.match(/\{[a-z0-9]+\}/gi) || []).sort()

test('detectLocale', () => {
  const cases = [
    ['en-GB', 'en'], ['pt-BR', 'pt'], ['PT', 'pt'], ['zh-CN', 'zh-cn'], ['zh-TW', 'zh-tw'],
    ['zh-HK', 'zh-cn'], ['zh-Hant-TW', 'zh-cn'], ['zh', 'zh-cn'], ['es-419', 'es'], ['ja-JP', 'ja'],
    ['fr', 'fr'], ['de', 'en'], ['', 'en']
  ]
  for (const [language, want] of cases) assert.equal(detectLocale({ language }), want, language)
  assert.equal(detectLocale({ userLanguage: 'es-ES' }), 'es', 'the older property')
  assert.equal(detectLocale({}), 'en')
  assert.equal(detectLocale(null), 'en')
  assert.equal(i18n.locale, 'fr', 'the tables start in the browser language')
})

test('the English table has all 169 texts', () => {
  assert.equal(en.size, 169)
  assert.equal(en.get('help.ctrl.s'), 'save a file or download the directory where you are')
})

test('every other table holds only English keys with the same parameters', () => {
  const missing = { fr: ['settings.lockPassword', 'success.linkCopied'], pt: [], ja: [], 'zh-cn': [], 'zh-tw': [], es: [] }
  for (const [code, table] of Object.entries(messages)) {
    if (code === 'en') continue
    const flat = flatten(table)
    for (const [key, text] of flat) {
      assert.ok(en.has(key), `${code}: ${key} is not an English key`)
      assert.deepEqual(params(text), params(en.get(key)), `${code}: parameters of ${key}`)
      assert.notEqual(text.trim(), '', `${code}: ${key} is empty`)
    }
    const lacking = [...en.keys()].filter((k) => !flat.has(k)).sort()
    assert.deepEqual(lacking, missing[code], `${code} lacks`)
  }
})

test('languages are named in themselves in every table', () => {
  for (const table of Object.values(messages)) assert.deepEqual(table.languages, messages.en.languages)
  assert.deepEqual(languages.map((l) => l.code), ['en', 'fr', 'pt', 'ja', 'zh-cn', 'zh-tw', 'es'])
  for (const l of languages) assert.ok(l.code in messages)
})

test('missing keys fall back to English; parameters are filled', () => {
  i18n.locale = 'fr'
  assert.equal(i18n.t('success.linkCopied'), 'Link copied!')
  assert.equal(i18n.t('buttons.cancel'), 'Annuler')
  i18n.locale = 'en'
  assert.equal(i18n.t('prompts.deleteMessageMultiple', { count: 3 }), 'Are you sure you want to delete 3 file(s)?')
})
