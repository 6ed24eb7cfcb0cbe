import { test } from 'node:test'
import assert from 'node:assert/strict'
import { decide, decideLogin } from '../../src/router/guard.js'

const route = (name, fullPath, ...metas) => ({ name, fullPath, matched: metas.map((meta) => ({ meta })) })
const ok = async () => {}
const fail = async () => { throw new Error('403') }

test('guard decisions', async () => {
  const admin = { user: { admin: true }, noAuth: false }
  const plain = { user: { admin: false }, noAuth: false }
  const noAuth = { user: { admin: true }, noAuth: true }
  const layout = { requiresAuth: true }
  const cases = [
    { why: 'sign-in needs no renewal', to: route('Login', '/login', {}), renew: fail, state: plain, want: true },
    { why: 'renewed', to: route('Files', '/files/a/', layout, {}), renew: ok, state: plain, want: true },
    {
      why: 'failed renewal keeps the whole target',
      to: route('Files', '/files/notes/?x=1#h', layout, {}),
      renew: fail,
      state: admin,
      want: { path: '/login', query: { redirect: '/files/notes/?x=1#h' } }
    },
    {
      why: 'admin screen for a non-admin',
      to: route('User', '/settings/users/3', layout, { disableOnNoAuth: true }, { requiresAdmin: true }),
      renew: ok,
      state: plain,
      want: { path: '/403' }
    },
    {
      why: 'admin screen for an admin',
      to: route('Global Settings', '/settings/global', layout, { disableOnNoAuth: true }, { requiresAdmin: true }),
      renew: ok,
      state: admin,
      want: true
    },
    {
      why: 'settings with authentication off',
      to: route('Profile Settings', '/settings/profile', layout, { disableOnNoAuth: true }, {}),
      renew: ok,
      state: noAuth,
      want: { path: '/403' }
    },
    {
      why: 'profile for a non-admin',
      to: route('Profile Settings', '/settings/profile', layout, { disableOnNoAuth: true }, {}),
      renew: ok,
      state: plain,
      want: true
    },
    { why: 'files with authentication off', to: route('Files', '/files/', layout, {}), renew: ok, state: noAuth, want: true }
  ]
  for (const c of cases) {
    let title = null
    const got = await decide(c.to, { renew: c.renew, state: c.state, setTitle: (t) => { title = t } })
    assert.deepEqual(got, c.want, c.why)
    assert.equal(title, c.to.name, c.why)
  }
})

test('the guard renews exactly once per navigation into the signed-in area', async () => {
  let renewals = 0
  const renew = async () => { renewals++ }
  await decide(route('Files', '/files/', { requiresAuth: true }), { renew, state: { user: {} }, setTitle () {} })
  await decide(route('Login', '/login', {}), { renew, state: { user: {} }, setTitle () {} })
  assert.equal(renewals, 1)
})

test('a non-admin is refused when the admin flag is anything but true', async () => {
  for (const admin of [undefined, 'true', 1]) {
    const got = await decide(route('Users', '/settings/users', { requiresAuth: true }, { requiresAdmin: true }),
      { renew: ok, state: { user: { admin } }, setTitle () {} })
    assert.deepEqual(got, { path: '/403' }, String(admin))
  }
})

test('the sign-in route skips the form for a valid token', async () => {
  let title = null
  const setTitle = (t) => { title = t }
  assert.deepEqual(await decideLogin({ renew: ok, setTitle }), { path: '/files' })
  assert.equal(title, null)
  assert.equal(await decideLogin({ renew: fail, setTitle }), true)
  assert.equal(title, 'Login')
})
