import { test } from 'node:test'
import assert from 'node:assert/strict'
import moment from 'moment'
import {
  breadcrumbs, sortIcon, clickOrder, clickSelection, hasConflict, meanProgress, itemKey, fromNow,
  entryPairs, transfers, sortLinks, isCommand, canRunCommands, newEntryPath, archetypePath, neighbours, mosaicColumns
} from '../../src/utils/files.js'

test('breadcrumbs: names decoded, links kept escaped, deep paths shortened', () => {
  assert.deepEqual(breadcrumbs('/files/'), [])
  assert.deepEqual(breadcrumbs('/files/a%20b/c.txt'), [
    { name: 'a b', url: '/files/a%20b/' },
    { name: 'c.txt', url: '/files/a%20b/c.txt/' }
  ])
  assert.deepEqual(breadcrumbs('/files/1/2/3/'), [
    { name: '1', url: '/files/1/' }, { name: '2', url: '/files/1/2/' }, { name: '3', url: '/files/1/2/3/' }
  ])
  // Four levels: "..." for the first, which still links to its own directory.
  assert.deepEqual(breadcrumbs('/files/1/2/3/4/').map((c) => [c.name, c.url]), [
    ['...', '/files/1/'], ['2', '/files/1/2/'], ['3', '/files/1/2/3/'], ['4', '/files/1/2/3/4/']
  ])
  assert.deepEqual(breadcrumbs('/files/1/2/3/4/5/6').map((c) => c.name), ['...', '4', '5', '6'])
  assert.equal(breadcrumbs('/files/100%/')[0].name, '100%')
})

test('sort headers: icons and the order a click asks for', () => {
  const cases = [
    // field, sort, order, icon, click order
    ['name', 'name', 'asc', 'arrow_downward', 'desc'],
    ['name', 'name', 'desc', 'arrow_upward', 'asc'],
    ['name', 'size', 'asc', 'arrow_downward', 'desc'],
    ['size', 'size', 'asc', 'arrow_downward', 'desc'],
    ['size', 'size', 'desc', 'arrow_upward', 'asc'],
    ['size', 'name', 'asc', 'arrow_upward', 'asc'],
    ['modified', 'modified', 'asc', 'arrow_downward', 'desc'],
    ['modified', 'name', 'desc', 'arrow_upward', 'asc']
  ]
  for (const [field, sort, order, icon, click] of cases) {
    assert.equal(sortIcon(field, sort, order), icon, `${field} ${sort} ${order}`)
    assert.equal(clickOrder(field, sort, order), click, `${field} ${sort} ${order}`)
  }
})

test('click selection rules', () => {
  const cases = [
    // selected, index, modifiers, expected
    [[], 2, {}, { prevent: false, reset: true, add: [2], remove: null }],
    [[1], 1, {}, { prevent: true, reset: false, add: [], remove: 1 }],
    [[1], 3, {}, { prevent: true, reset: true, add: [3], remove: null }],
    [[1], 3, { ctrl: true }, { prevent: true, reset: false, add: [3], remove: null }],
    [[1], 3, { multiple: true }, { prevent: true, reset: false, add: [3], remove: null }],
    [[1], 4, { shift: true }, { prevent: true, reset: false, add: [2, 3, 4], remove: null }],
    [[4], 1, { shift: true }, { prevent: true, reset: false, add: [1, 2, 3], remove: null }],
    // Shift with two selected is a plain click.
    [[1, 5], 3, { shift: true }, { prevent: true, reset: true, add: [3], remove: null }],
    [[1, 5], 3, { shift: true, ctrl: true }, { prevent: true, reset: false, add: [3], remove: null }]
  ]
  for (const [selected, index, mods, want] of cases) {
    assert.deepEqual(clickSelection(selected, index, mods), want, JSON.stringify([selected, index, mods]))
  }
})

test('upload conflicts and progress', () => {
  const items = [{ name: 'a.txt' }, { name: 'dir' }]
  assert.equal(hasConflict(['b.txt', 'a.txt'], items), true)
  assert.equal(hasConflict(['dir'], items), true)
  assert.equal(hasConflict(['A.txt'], items), false)
  assert.equal(hasConflict(['a.txt'], null), false)
  assert.equal(meanProgress([0, 0, 1]), 1)
  assert.equal(meanProgress([100, 50]), 75)
  assert.equal(meanProgress([]), 0)
})

test('item keys are Base64 of the UTF-8 name', () => {
  assert.equal(itemKey('a'), 'YQ==')
  assert.equal(itemKey('a\u007f'), 'YX8=')
  assert.equal(itemKey('\u0080'), 'woA=')
  assert.equal(itemKey('é'), 'w6k=')
  assert.notEqual(itemKey('日本'), itemKey('日本語'))
})

test('entries moved or copied into a folder keep their names whole', () => {
  const items = [
    { name: 'a.txt', url: '/files/src/a.txt' },
    { name: 'two #?%.txt', url: '/files/src/two%20%23%3F%25.txt' },
    { name: 'dir', url: '/files/src/dir/' }
  ]
  // In the order of the selection, not of the listing.
  const pairs = entryPairs(items, [2, 1])
  assert.deepEqual(pairs, [
    { from: '/files/src/dir/', name: 'dir' },
    { from: '/files/src/two%20%23%3F%25.txt', name: 'two%20%23%3F%25.txt' }
  ])
  assert.deepEqual(transfers(pairs, '/files/dst/'), [
    { from: '/files/src/dir/', to: '/files/dst/dir' },
    { from: '/files/src/two%20%23%3F%25.txt', to: '/files/dst/two%20%23%3F%25.txt' }
  ])
  assert.deepEqual(transfers(entryPairs(items, []), '/files/dst/'), [])
})

test('relative times read as moment reads them', () => {
  const hour = 3600 * 1000
  const iso = (ms) => new Date(ms).toISOString()
  const cases = [
    iso(Date.now() - 3 * hour),
    iso(Date.now() - 30 * 1000).replace('Z', '+00:00'),
    '2001-02-03T04:05:06.123456789+05:30',
    '2001-02-03T04:05:06-11:00',
    '0001-01-01T00:00:00Z',
    iso(Date.now() + 2 * hour),
    // Not the server's form: left to moment.
    '2001-02-03T04:05:06',
    '2001-02-03',
    '2001-13-45T99:00:00Z',
    ''
  ]
  for (const text of cases) assert.equal(fromNow(text), moment(text).fromNow(), text)
  assert.equal(fromNow(iso(Date.now() - 3 * hour)), '3 hours ago')
})

test('share links: permanent first, then by expiry', () => {
  const links = [
    { hash: 'h', expires: true, expireDate: '2030-01-01T02:00:00Z' },
    { hash: 'p', expires: false, expireDate: '0001-01-01T00:00:00Z' },
    { hash: 'm', expires: true, expireDate: '2030-01-01T00:01:00Z' }
  ]
  assert.deepEqual(sortLinks(links).map((l) => l.hash), ['p', 'm', 'h'])
  assert.deepEqual(links.map((l) => l.hash), ['h', 'p', 'm'])
})

test('command test of the search box', () => {
  const user = { allowCommands: true, commands: ['git', 'svn'] }
  assert.equal(isCommand('git status', user), true)
  assert.equal(isCommand('Git status', user), false)
  assert.equal(isCommand('gitk', user), false)
  assert.equal(isCommand('git status', { ...user, allowCommands: false }), false)
  assert.equal(canRunCommands(user), true)
  assert.equal(canRunCommands({ allowCommands: true, commands: [] }), false)
  assert.equal(canRunCommands({ allowCommands: false, commands: ['git'] }), false)
})

test('paths of new entries and archetype content', () => {
  assert.equal(newEntryPath('/files/a/', true, 'c.txt', false), '/files/a/c.txt')
  assert.equal(newEntryPath('/files/a/b.txt', false, 'c.txt', false), '/files/a/c.txt')
  assert.equal(newEntryPath('/files/a/', true, 'new', true), '/files/a/new/')
  assert.equal(newEntryPath('/files/', true, '/x', false), '/files/x')
  assert.equal(newEntryPath('/files/', true, 'a #1?%.txt', false), '/files/a%20%231%3F%25.txt')
  assert.equal(newEntryPath('/files/', true, 'sub/b c', true), '/files/sub/b%20c/')
  assert.equal(archetypePath('/post'), '/post.markdown')
  assert.equal(archetypePath('/post.md'), '/post.md')
  assert.equal(archetypePath('/a.markdown'), '/a.markdown')
})

test('previous and next around a file', () => {
  const items = [{ name: 'd', url: '/files/d/' }, { name: 'a', url: '/files/a' }, { name: 'b', url: '/files/b' }]
  assert.deepEqual(neighbours(items, 'a'), { previous: '/files/d/', next: '/files/b' })
  assert.deepEqual(neighbours(items, 'd'), { previous: '', next: '/files/a' })
  assert.deepEqual(neighbours(items, 'b'), { previous: '/files/a', next: '' })
  assert.deepEqual(neighbours(items, 'x'), { previous: '', next: '' })
  assert.deepEqual(neighbours(null, 'a'), { previous: '', next: '' })
})

test('mosaic columns', () => {
  assert.equal(mosaicColumns(250), 1)
  assert.equal(mosaicColumns(0), 1)
  assert.equal(mosaicColumns(1250), 4)
  assert.equal(mosaicColumns(600), 2)
})
