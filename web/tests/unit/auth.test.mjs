import { test, beforeEach } from 'node:test'
import assert from 'node:assert/strict'
import { installPage } from './page.mjs'

const page = installPage({ meta: { base: '/fm', noauth: 'false' } })
const { default: store } = await import('../../src/store/index.js')
const auth = await import('../../src/utils/auth.js')
const { default: cookie } = await import('../../src/utils/cookie.js')

const b64url = (text) => Buffer.from(text, 'utf8').toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
const token = (payload) => `eyJhbGciOiJIUzI1NiJ9.${b64url(JSON.stringify(payload))}.sig`

beforeEach(() => {
  page.jar.clear()
  page.cookieWrites.length = 0
  page.fetchCalls.length = 0
  page.responses.length = 0
  store.state.baseURL = '/fm'
  store.state.noAuth = false
})

test('parseToken decodes base64url UTF-8 payloads and stores the token', () => {
  // "?>" and "~" in a rule give "-" and "_" in base64url; the name has letters outside ASCII.
  const payload = { ID: 4, username: 'Zoë 日本', rules: [{ regexp: { raw: '??>>~~' } }], locale: 'ja', exp: 99, iss: 'Vantry' }
  const t = token(payload)
  assert.match(t.split('.')[1], /[-_]/)
  auth.parseToken(t)
  assert.deepEqual(JSON.parse(JSON.stringify(store.state.user)), payload)
  assert.equal(store.state.jwt, t)
  assert.deepEqual(page.cookieWrites, [`auth=${t}; max-age=86400; path=/fm; SameSite=Strict`])
  assert.equal(cookie('auth'), t)
})

test('the cookie path is "/" at the site root', () => {
  store.state.baseURL = ''
  auth.parseToken(token({ ID: 1, locale: 'en' }))
  assert.match(page.cookieWrites[0], /; path=\/; SameSite=Strict$/)
})

test('an unreadable token changes nothing', () => {
  auth.parseToken(token({ ID: 1, locale: 'en' }))
  const before = store.state.jwt
  page.cookieWrites.length = 0
  for (const bad of ['', 'abc', 'a.b', 'a.!!!.c', `a.${b64url('[1')}.c`, `a.${b64url('"text"')}.c`]) {
    assert.throws(() => auth.parseToken(bad), undefined, bad)
  }
  assert.equal(store.state.jwt, before)
  assert.deepEqual(page.cookieWrites, [])
})

test('login posts the credentials without a token and stores the answer', async () => {
  const t = token({ ID: 2, username: 'ana', locale: 'en' })
  page.responses.push({ status: 200, body: t })
  await auth.login('ana', 'secret', '')
  const call = page.fetchCalls[0]
  assert.equal(call.url, '/fm/api/auth/get')
  assert.equal(call.method, 'POST')
  assert.deepEqual(JSON.parse(call.body), { username: 'ana', password: 'secret', recaptcha: '' })
  assert.equal('Authorization' in call.headers, false)
  assert.equal(store.state.jwt, t)

  page.responses.push({ status: 403, body: '403 Forbidden\n' })
  await assert.rejects(auth.login('ana', 'wrong', ''), (e) => e === '403 Forbidden\n')
  page.responses.push({ networkError: true })
  await assert.rejects(auth.login('ana', 'x', ''), { message: 'Could not finish the request' })
  page.responses.push({ status: 200, body: 'not a token' })
  await assert.rejects(auth.login('ana', 'x', ''))
})

test('loggedIn renews with the cookie, not the stored token', async () => {
  page.jar.set('auth', 'c.o.okie')
  store.state.jwt = 's.t.ore'
  const t = token({ ID: 2, locale: 'en' })
  page.responses.push({ status: 200, body: t })
  await auth.loggedIn()
  assert.equal(page.fetchCalls[0].url, '/fm/api/auth/renew')
  assert.equal(page.fetchCalls[0].headers.Authorization, 'Bearer c.o.okie')
  assert.equal(store.state.jwt, t)

  page.responses.push({ status: 403, body: '403 Forbidden\n' })
  await assert.rejects(auth.loggedIn(), { message: '403 Forbidden\n' })

  store.state.noAuth = true
  page.responses.push({ status: 200, body: token({ ID: 0, locale: '' }) })
  await auth.loggedIn()
  assert.equal('Authorization' in page.fetchCalls[2].headers, false)
  assert.equal(store.state.user.ID, 0)
})

test('cookie reads exactly the named cookie', () => {
  const doc = { cookie: 'xauth=1; auth = tok.en.x ;sort=name; empty=' }
  assert.equal(cookie('auth', doc), 'tok.en.x')
  assert.equal(cookie('sort', doc), 'name')
  assert.equal(cookie('empty', doc), '')
  assert.equal(cookie('order', doc), '')
  assert.equal(cookie('auth', { cookie: '' }), '')
})
