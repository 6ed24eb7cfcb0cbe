import { test } from 'node:test'
import assert from 'node:assert/strict'
import { installPage } from './page.mjs'

installPage({
  meta: { base: '/fm', noauth: 'true', version: '1.3.12', recaptcha: 'site-key', staticgen: 'hugo' },
  captcha: false,
  css: 'body { color: red }',
  language: 'pt-BR'
})
const { default: store, initialState } = await import('../../src/store/index.js')
const { readPageValues } = await import('../../src/store/page.js')
const { default: i18n } = await import('../../src/i18n/index.js')
const { default: moment } = await import('moment')

test('page values are read once; the page variable is cleared', () => {
  assert.equal(store.state.baseURL, '/fm')
  assert.equal(store.state.noAuth, true)
  assert.equal(store.state.version, '1.3.12')
  assert.equal(store.state.staticGen, 'hugo')
  assert.equal(store.state.css, 'body { color: red }')
  assert.equal(globalThis.CSS, null)
  // A site key without the captcha script in the page counts as none.
  assert.equal(store.state.recaptcha, '')
})

test('the site key is kept when the captcha script is in the page', () => {
  const doc = {
    querySelector: (sel) => sel === 'meta[name="recaptcha"]' ? { getAttribute: () => 'k' } : null,
    getElementById: (id) => id === 'recaptcha-script' ? {} : null
  }
  assert.equal(readPageValues(doc, {}).recaptcha, 'k')
  assert.equal(readPageValues(doc, {}).noAuth, false)
})

test('showHover takes a name or a prompt with its confirm action; closeHovers clears show', () => {
  const confirm = () => {}
  store.commit('showHover', 'help')
  assert.equal(store.state.show, 'help')
  store.commit('showHover', { prompt: 'replace', confirm })
  assert.equal(store.state.show, 'replace')
  assert.equal(store.state.showConfirm, confirm)
  store.commit('closeHovers')
  assert.equal(store.state.show, null)
})

test('selection keeps selection order and removes only the first occurrence', () => {
  store.commit('resetSelected')
  for (const i of [3, 1, 3, 2]) store.commit('addSelected', i)
  assert.equal(store.getters.selectedCount, 4)
  store.commit('removeSelected', 3)
  assert.deepEqual([...store.state.selected], [1, 3, 2])
  store.commit('removeSelected', 9) // absent: nothing happens
  assert.deepEqual([...store.state.selected], [1, 3, 2])
  store.commit('resetSelected')
  assert.equal(store.getters.selectedCount, 0)
})

test('updateUser merges fields and ignores anything but a record', () => {
  store.commit('setUser', { ID: 1, username: 'ana', locale: 'en', viewMode: 'list' })
  store.commit('updateUser', { viewMode: 'mosaic' })
  assert.deepEqual({ ...store.state.user }, { ID: 1, username: 'ana', locale: 'en', viewMode: 'mosaic' })
  for (const bad of ['mosaic', null, 3, undefined]) store.commit('updateUser', bad)
  assert.equal(store.state.user.viewMode, 'mosaic')
})

test('setUser applies the account language to the tables and relative times', () => {
  const cases = [
    { locale: 'fr', i18n: 'fr', moment: 'fr' },
    { locale: 'zh-tw', i18n: 'zh-tw', moment: 'zh-tw' },
    { locale: '', i18n: 'pt', moment: 'pt' }, // empty: the browser's language (pt-BR)
    // A code without a table: texts fall back to English, moment uses its own locale.
    { locale: 'de', i18n: 'de', moment: 'de' }
  ]
  for (const c of cases) {
    store.commit('setUser', { ID: 2, locale: c.locale })
    assert.equal(i18n.locale, c.i18n, c.locale)
    assert.equal(moment.locale(), c.moment, c.locale)
    assert.equal(store.state.user.locale, c.locale)
  }
  assert.equal(i18n.t('login.submit'), 'Login') // "de" has no table
  store.commit('setUser', { ID: 2, locale: 'xx-unknown' })
  assert.equal(moment.locale(), 'de', 'moment keeps its locale for a code it does not know')
})

test('the other mutations set their field', () => {
  const cases = [
    ['setLoading', 'loading', true], ['setReload', 'reload', true], ['setCSS', 'css', 'a{}'],
    ['setJWT', 'jwt', 'x.y.z'], ['multiple', 'multiple', true], ['setSchedule', 'schedule', '2024-05-01T09:30'],
    ['setProgress', 'progress', 42], ['updateRequest', 'req', { kind: 'listing' }]
  ]
  for (const [mutation, field, value] of cases) {
    store.commit(mutation, value)
    assert.deepEqual(JSON.parse(JSON.stringify(store.state[field])), value, mutation)
  }
  store.commit('updateClipboard', { key: 'x', items: [{ from: '/files/a', name: 'a' }] })
  assert.equal(store.state.clipboard.key, 'x')
  assert.equal(store.state.clipboard.items.length, 1)
})

test('initial state', () => {
  const s = initialState({ baseURL: '', noAuth: false, version: 'v', recaptcha: '', staticGen: '', css: '' })
  assert.deepEqual(s.clipboard, { key: '', items: [] })
  assert.equal(s.show, null)
  assert.equal(s.jwt, '')
  assert.equal(s.selected.length, 0)
})
