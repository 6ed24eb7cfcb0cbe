import { test, beforeEach } from 'node:test'
import assert from 'node:assert/strict'
import { installPage } from './page.mjs'

const page = installPage({ meta: { base: '/fm', noauth: 'false' } })
const { default: store } = await import('../../src/store/index.js')
const api = await import('../../src/utils/api.js')

beforeEach(() => {
  page.fetchCalls.length = 0
  page.responses.length = 0
  page.xhrs.length = 0
  store.state.noAuth = false
  store.state.jwt = 'h.p.s'
})

const answer = (status, body = '', headers = {}) => page.responses.push({ status, body, headers })
const last = () => page.fetchCalls[page.fetchCalls.length - 1]

test('requests: address, method, headers and body', async () => {
  const cases = [
    { call: () => api.fetch('/files/a%20b/'), url: '/fm/api/resource/a%20b/', method: 'GET', body: '{"kind":"listing"}' },
    { call: () => api.remove('/files/x.txt'), url: '/fm/api/resource/x.txt', method: 'DELETE' },
    { call: () => api.put('/files/n.md', 'text'), url: '/fm/api/resource/n.md', method: 'PUT', headers: { Publish: 'false' }, sent: 'text' },
    { call: () => api.put('/files/n.md', 't', true, '2024-05-01T09:30'), url: '/fm/api/resource/n.md', method: 'PUT', headers: { Publish: 'true', Schedule: '2024-05-01T09:30' } },
    { call: () => api.checksum('/files/a.bin', 'sha256'), url: '/fm/api/checksum/a.bin?algo=sha256', method: 'GET' },
    { call: () => api.getSettings(), url: '/fm/api/settings/', method: 'GET', body: '{}' },
    { call: () => api.getUsers(), url: '/fm/api/users/', method: 'GET', body: '[]' },
    { call: () => api.getUser('base'), url: '/fm/api/users/base', method: 'GET', body: '{}' },
    { call: () => api.deleteUser(3), url: '/fm/api/users/3', method: 'DELETE' },
    { call: () => api.getShare('/files/d/'), url: '/fm/api/share/d/', method: 'GET', body: '[]' },
    { call: () => api.share('/files/d/'), url: '/fm/api/share/d/', method: 'POST', body: '{}' },
    { call: () => api.share('/files/d/', '2', 'days'), url: '/fm/api/share/d/?expires=2&unit=days', method: 'POST', body: '{}' },
    { call: () => api.share('/files/d/', '5'), url: '/fm/api/share/d/?expires=5&unit=hours', method: 'POST', body: '{}' },
    { call: () => api.deleteShare('ab12'), url: '/fm/api/share/ab12', method: 'DELETE' },
    { call: () => api.newArchetype('/post.markdown', 'my type'), url: '/fm/api/resource/post.markdown', method: 'POST', headers: { Archetype: 'my%20type' } }
  ]
  for (const c of cases) {
    answer(200, c.body || '')
    await c.call()
    const got = last()
    assert.equal(got.url, c.url, c.url)
    assert.equal(got.method, c.method, c.url)
    assert.equal(got.headers.Authorization, 'Bearer h.p.s', c.url)
    for (const [name, value] of Object.entries(c.headers || {})) assert.equal(got.headers[name], value, `${c.url} ${name}`)
    if (c.method === 'PUT' && !(c.headers || {}).Schedule) assert.equal('Schedule' in got.headers, false, 'no date, no Schedule')
    if (c.sent !== undefined) assert.equal(got.body, c.sent)
  }
})

test('with authentication off no request carries a token', async () => {
  store.state.noAuth = true
  answer(200, '{}')
  await api.fetch('/files/')
  answer(200, '')
  await api.move([{ from: '/files/a', to: '/files/b' }])
  const p = api.post('/files/up.txt', 'x')
  page.xhrs[0].answer(200, '')
  await p
  for (const call of page.fetchCalls) assert.equal('Authorization' in call.headers, false)
  assert.equal('Authorization' in page.xhrs[0].headers, false)
})

test('change requests', async () => {
  answer(200)
  await api.updateSettings('a { color: red }', 'css')
  assert.deepEqual(JSON.parse(last().body), { what: 'settings', which: 'css', data: { css: 'a { color: red }' } })

  const user = { ID: 7, username: 'bo' }
  const kinds = [[undefined, 'all'], ['partial', 'partial'], ['password', 'password']]
  for (const [which, want] of kinds) {
    answer(200)
    await api.updateUser(user, which)
    assert.equal(last().url, '/fm/api/users/7')
    assert.equal(last().method, 'PUT')
    assert.deepEqual(JSON.parse(last().body), { what: 'user', which: want, data: user })
  }

  answer(201, '201 Created\n', { Location: '/settings/users/9' })
  assert.equal(await api.newUser({ username: 'new' }), '/settings/users/9')
  assert.deepEqual(JSON.parse(last().body), { what: 'user', which: 'new', data: { username: 'new' } })
})

test('rejection values', async () => {
  answer(404, '404 Not Found\n')
  await assert.rejects(api.fetch('/files/none'), (e) => e instanceof Error && e.message === '404')
  answer(403, '403 Forbidden\n')
  await assert.rejects(api.remove('/files/x'), (e) => e === '403 Forbidden\n')
  answer(404, '')
  await assert.rejects(api.getShare('/files/x'), (e) => e === 404)
  answer(500, '')
  await assert.rejects(api.deleteShare('h'), (e) => e === 500)
  // A permanent link that exists already comes back as plain text: not JSON.
  answer(200, 'http://host/share/abc')
  await assert.rejects(api.share('/files/x'), SyntaxError)
  answer(400, '400 Bad Request\n')
  await assert.rejects(api.newUser({}), (e) => e === '400 Bad Request\n')
  page.responses.push({ networkError: true })
  await assert.rejects(api.getUsers(), TypeError)
})

test('post: override header, progress callback, 409 as a number', async () => {
  const progress = () => {}
  const first = api.post('/files/a%23b.txt', 'body', true, progress)
  const xhr = page.xhrs[0]
  assert.equal(xhr.method, 'POST')
  assert.equal(xhr.url, '/fm/api/resource/a%23b.txt')
  assert.equal(xhr.headers.Action, 'override')
  assert.equal(xhr.headers.Authorization, 'Bearer h.p.s')
  assert.equal(xhr.upload.onprogress, progress)
  assert.equal(xhr.body, 'body')
  xhr.answer(200, 'ok')
  assert.equal(await first, 'ok')

  const second = api.post('/files/b.txt')
  assert.equal('Action' in page.xhrs[1].headers, false)
  page.xhrs[1].answer(409, '409 Conflict\n')
  await assert.rejects(second, (e) => e === 409)

  const third = api.post('/files/c.txt')
  page.xhrs[2].answer(403, '403 Forbidden\n')
  await assert.rejects(third, (e) => e === '403 Forbidden\n')
})

test('move and copy: one request per item, first failure rejects', async () => {
  const items = [{ from: '/files/a.txt', to: '/files/d/a.txt' }, { from: '/files/b/', to: '/files/d/b' }]
  answer(200, 'one')
  answer(200, 'two')
  assert.deepEqual(await api.copy(items), ['one', 'two'])
  assert.deepEqual(page.fetchCalls.map((c) => [c.method, c.url, c.headers.Destination, c.headers.Action]), [
    ['PATCH', '/fm/api/resource/a.txt', '/d/a.txt', 'copy'],
    ['PATCH', '/fm/api/resource/b/', '/d/b', 'copy']
  ])
  page.fetchCalls.length = 0
  answer(200, 'one')
  answer(409, '409 Conflict\n')
  await assert.rejects(api.move(items), (e) => e === '409 Conflict\n')
  assert.equal('Action' in page.fetchCalls[0].headers, false)
})

test('download addresses', () => {
  const cases = [
    [[null, '/files/a.txt'], '/fm/api/download/a.txt?'],
    [['zip', '/files/notes/'], '/fm/api/download/notes/?&format=zip'],
    [['tar', '/files/a%20b/', '/files/c.txt'], '/fm/api/download/?files=' + encodeURIComponent('/a%20b/,/c.txt') + '&&format=tar']
  ]
  for (const [args, want] of cases) assert.equal(api.downloadURL(...args), want)
  // The server decodes "files" once and finds each path still in its escaped form.
  const files = new URL('http://h' + cases[2][1]).searchParams.get('files')
  assert.equal(files, '/a%20b/,/c.txt')
})

test('addresses placed in the page', () => {
  assert.equal(api.fileDownloadURL('/files/a/b.png'), '/fm/api/download/a/b.png')
  assert.equal(api.fileInlineURL('/files/a/b.png'), '/fm/api/download/a/b.png?&inline=true')
  assert.equal(api.previewURL(), '/fm/preview/')
  assert.equal(api.shareURL('ab'), 'http://127.0.0.1:8080/fm/share/ab')
  assert.equal(api.modeURL().replace(/%N/g, 'yaml'), '/fm/static/js/codemirror/mode/yaml/yaml.js')
})

test('sort cookies', () => {
  page.cookieWrites.length = 0
  api.setSortCookies('size', 'desc')
  assert.deepEqual(page.cookieWrites, ['sort=size; max-age=31536000; path=/fm', 'order=desc; max-age=31536000; path=/fm'])
  store.state.baseURL = ''
  page.cookieWrites.length = 0
  api.setSortCookies('name', 'asc')
  assert.match(page.cookieWrites[0], /; path=\/$/)
  store.state.baseURL = '/fm'
})
