// The application shell against the real server: sign-in, routes and renewal, the 403 view,
// languages, the custom stylesheet element, the loading overlay and console errors.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startServer, launch, openPage, signIn, api, screenshot, adminPassword } from './harness.mjs'

let server
let browser

before(async () => {
  server = await startServer({ files: { 'notes/': '', 'notes/a.txt': 'hello', 'a/b/': '' } })
  browser = await launch()
})

after(async () => {
  if (browser) await browser.close()
  if (server) await server.stop()
})

const path = (page) => new URL(page.url()).pathname + new URL(page.url()).search

test('sign-in: wrong credentials, then the redirect target; overlay gone, no console errors', async () => {
  for (const viewport of [{ width: 1280, height: 800 }, { width: 375, height: 667 }]) {
    const { context, page } = await openPage(browser, { viewport })
    await page.goto(server.url + '/login')
    await page.getByRole('button', { name: 'Login' }).waitFor()
    await screenshot(page, `login-${viewport.width}x${viewport.height}`)
    await context.close()
  }

  const { context, page, errors, requests } = await openPage(browser)
  await page.goto(server.url + '/files/notes/')
  await page.waitForURL('**/login?redirect=*')
  assert.equal(path(page), '/login?redirect=%2Ffiles%2Fnotes%2F')
  assert.equal(await page.title(), 'Login')
  await page.waitForFunction(() => document.getElementById('loading') === null)

  await page.getByPlaceholder('Username').fill('admin')
  await page.getByPlaceholder('Password').fill('wrong')
  await page.getByRole('button', { name: 'Login' }).click()
  await page.getByText('Wrong credentials').waitFor()
  assert.equal(await page.getByPlaceholder('Username').inputValue(), 'admin', 'inputs are kept')

  requests.length = 0
  await page.getByPlaceholder('Password').fill(adminPassword)
  await page.getByRole('button', { name: 'Login' }).click()
  await page.waitForURL('**/files/notes/')
  const auth = requests.filter((u) => u.includes('/api/auth/'))
  assert.deepEqual(auth.map((u) => new URL(u).pathname), ['/api/auth/get', '/api/auth/renew'])
  const cookies = await context.cookies()
  const cookie = cookies.find((c) => c.name === 'auth')
  assert.equal(cookie.sameSite, 'Strict')
  assert.equal(cookie.path, '/')
  assert.deepEqual(errors, [])
  await context.close()
})

test('routes and their redirects', async () => {
  const { context, page, errors } = await openPage(browser)
  await signIn(page, server)
  const cases = [
    ['/', '/files/'],
    ['/files', '/files/'],
    ['/a/b', '/files/a/b'],
    ['/settings', '/settings/profile'],
    ['/settings/other', '/files/settings/other'],
    ['/login', '/files/'], // a signed-in user never sees the form
    ['/FILES/notes/', '/FILES/notes/'] // routes ignore case
  ]
  for (const [from, want] of cases) {
    await page.goto(server.url + from)
    await page.waitForURL((u) => u.pathname === want, { timeout: 5000 })
    assert.equal(new URL(page.url()).pathname, want, from)
  }
  // Some targets above do not exist (the browser logs their 404s); the page itself is sound.
  await page.waitForLoadState('networkidle')
  errors.length = 0
  // The file area names the page after what it shows.
  await page.goto(server.url + '/files/notes/')
  await page.waitForFunction(() => document.title === 'notes')
  assert.deepEqual(errors, [])
  await context.close()
})

test('every navigation into the signed-in area renews the token', async () => {
  const { context, page, requests } = await openPage(browser)
  await signIn(page, server)
  await page.waitForURL('**/files/')
  requests.length = 0
  await page.getByRole('link', { name: 'Settings' }).click()
  await page.waitForURL('**/settings/profile')
  await page.getByRole('link', { name: 'My files' }).click()
  await page.waitForURL((u) => u.pathname === '/files/')
  const renewals = requests.filter((u) => new URL(u).pathname === '/api/auth/renew')
  // /settings, its redirect to /settings/profile, then /files/.
  assert.ok(renewals.length >= 2, `renewals: ${renewals.length}`)
  await context.close()
})

test('logout returns to the sign-in view, and back leads there again', async () => {
  const { context, page } = await openPage(browser)
  await signIn(page, server)
  await page.goto(server.url + '/files/notes/')
  await page.getByRole('button', { name: 'Logout' }).click()
  await page.waitForURL('**/login')
  assert.equal((await context.cookies()).some((c) => c.name === 'auth'), false)
  await page.goto(server.url + '/files/notes/')
  await page.waitForURL('**/login?redirect=*')
  await context.close()
})

test('a non-administrator gets the 403 view for admin screens only', async () => {
  const { context, page } = await openPage(browser)
  await signIn(page, server)
  const made = await api(page, 'POST', '/api/users/', {
    body: JSON.stringify({
      what: 'user',
      which: 'new',
      data: { username: 'plain', password: 'plain-pass', filesystem: server.scope, admin: false, locale: 'en' }
    })
  })
  assert.equal(made.status, 201)
  await context.close()

  const second = await openPage(browser)
  await signIn(second.page, server, 'plain', 'plain-pass')
  for (const target of ['/settings/global', '/settings/users', '/settings/users/1']) {
    await second.page.goto(server.url + target)
    await second.page.waitForURL('**/403')
    await second.page.getByText("You're not welcome here.").waitFor()
    assert.equal(await second.page.title(), 'Forbidden')
  }
  await second.page.goto(server.url + '/settings/profile')
  await second.page.waitForURL('**/settings/profile')
  assert.equal(await second.page.locator('#nav').count(), 0, 'no tab bar for non-admins')
  await second.context.close()
})

test('custom stylesheets: global alone on the sign-in view, then global and own in one element', async () => {
  const { context, page } = await openPage(browser)
  await signIn(page, server)
  assert.equal((await api(page, 'PUT', '/api/settings/', {
    body: JSON.stringify({ what: 'settings', which: 'css', data: { css: 'body { --global: 1; }' } })
  })).status, 200)
  const me = JSON.parse(await page.evaluate(() => atob(document.cookie.split('auth=')[1].split('.')[1].replace(/-/g, '+').replace(/_/g, '/'))))
  assert.equal((await api(page, 'PUT', `/api/users/${me.ID}`, {
    body: JSON.stringify({ what: 'user', which: 'partial', data: { ...me, css: 'body { --own: 2; }' } })
  })).status, 200)

  const styles = () => page.evaluate(() => {
    const all = Array.from(document.querySelectorAll('style[title="custom-css"]'))
    const last = document.head.lastElementChild
    return { count: all.length, text: all.map((s) => s.textContent).join('|'), last: last && last.title }
  })
  await page.goto(server.url + '/files/')
  await page.waitForFunction(() => (document.querySelector('style[title="custom-css"]') || {}).textContent?.includes('--own'))
  assert.deepEqual(await styles(), { count: 1, text: 'body { --global: 1; }\nbody { --own: 2; }', last: 'custom-css' })
  const order = await page.evaluate(() => getComputedStyle(document.body).getPropertyValue('--own').trim())
  assert.equal(order, '2')

  await page.getByRole('button', { name: 'Logout' }).click()
  await page.waitForURL('**/login')
  assert.deepEqual(await styles(), { count: 1, text: 'body { --global: 1; }', last: 'custom-css' })
  await context.close()
})

test('languages: the account language applies at once, follows reloads and dates', async () => {
  const { context, page } = await openPage(browser)
  await signIn(page, server)
  await page.goto(server.url + '/settings/profile')
  await page.locator('#locale').selectOption('fr')
  await page.getByRole('button', { name: 'Update' }).first().click()
  await page.getByRole('link', { name: 'Mes fichiers' }).waitFor()
  // The names of the languages do not change with the language.
  assert.equal(await page.locator('#locale option[value="ja"]').textContent(), '日本語')
  await page.reload()
  await page.getByRole('link', { name: 'Mes fichiers' }).waitFor()
  // Keys the French table lacks show in English.
  assert.equal(await page.evaluate(() => document.querySelector('#app').__vue__.$t('success.linkCopied')), 'Link copied!')
  await page.goto(server.url + '/files/notes/')
  await page.locator('time').first().waitFor()
  assert.match(await page.locator('time').first().textContent(), /^il y a /)
  await page.goto(server.url + '/settings/profile')
  await page.locator('#locale').selectOption('en')
  await page.getByRole('button', { name: 'Mettre à jour' }).first().click()
  await page.getByRole('link', { name: 'My files' }).waitFor()
  await context.close()
})

test('the first load fetches no font and no editor mode', async () => {
  const { context, page, requests } = await openPage(browser)
  await signIn(page, server)
  await page.goto(server.url + '/files/notes/')
  await page.locator('time').first().waitFor()
  const fonts = requests.filter((u) => /\.(woff2?|ttf|otf|eot)(\?|$)/.test(u))
  assert.deepEqual(fonts, [])
  assert.deepEqual(requests.filter((u) => u.includes('/codemirror/mode/')), [])
  assert.ok(await page.evaluate(() => document.fonts.check('16px "Material Icons"')))
  await context.close()
})

test('a redirect to another site after sign-in is not followed', async () => {
  const { context, page } = await openPage(browser)
  await page.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.abort())
  await page.goto(server.url + '/login?redirect=' + encodeURIComponent('//evil.example/x'))
  await page.getByPlaceholder('Username').fill('admin')
  await page.getByPlaceholder('Password').fill(adminPassword)
  await page.getByRole('button', { name: 'Login' }).click()
  await page.waitForURL((u) => u.pathname === '/files/')
  assert.equal(new URL(page.url()).host, new URL(server.url).host)
  await context.close()
})
