import { test } from 'node:test'
import assert from 'node:assert/strict'
import { installPage } from './page.mjs'

installPage({ meta: { base: '' } })
const { removeLastDir, redirectTarget } = await import('../../src/utils/url.js')
const { removePrefix } = await import('../../src/utils/api.js')
const { getRule } = await import('../../src/utils/css.js')

test('removeLastDir', () => {
  const cases = [
    ['/files/a/b', '/files/a'],
    ['/files/a/b/', '/files/a'],
    ['/files/', ''],
    ['/files', ''],
    ['name', ''],
    ['', '']
  ]
  for (const [input, want] of cases) assert.equal(removeLastDir(input), want, input)
})

test('removePrefix', () => {
  const cases = [
    ['/files', '/'],
    ['/files/', '/'],
    ['/files/a/b', '/a/b'],
    ['notes', '/notes'],
    ['/filesystem/x', '/filesystem/x'], // only the whole segment "files" goes
    ['/files/a%20b/', '/a%20b/'],
    ['', '/']
  ]
  for (const [input, want] of cases) assert.equal(removePrefix(input), want, input)
})

test('getRule finds the first matching rule in document order, ignoring case', () => {
  const rule = (selectorText) => ({ selectorText })
  const wanted = rule('#LISTING.mosaic .item')
  const later = rule('.mosaic#listing .item')
  const doc = {
    styleSheets: [
      { cssRules: [rule('body'), { cssRules: [] }] }, // a non-style rule has no selectorText
      { get cssRules () { throw new Error('SecurityError') } }, // another origin's sheet
      { cssRules: [rule('a'), wanted] },
      { cssRules: [later] }
    ]
  }
  const selectors = ['#listing.mosaic .item', '.mosaic#listing .item']
  assert.equal(getRule(selectors, doc), wanted)
  assert.equal(getRule(['.nothing'], doc), undefined)
})

test('redirectTarget keeps the sign-in inside the application', () => {
  const cases = [
    [undefined, '/files/'], ['', '/files/'], [['/a', '/b'], '/files/'],
    ['/files/notes/', '/files/notes/'], ['/settings/users/3?x=1#h', '/settings/users/3?x=1#h'],
    ['//evil.example/x', '/files/'], ['/\\evil.example', '/files/'],
    ['https://evil.example/', '/files/'], ['javascript:alert(1)', '/files/'], ['files/', '/files/']
  ]
  for (const [input, want] of cases) assert.equal(redirectTarget(input), want, String(input))
})
