// The page templates as the server renders them: the page shell's data, the web manifest and
// the share pages.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startServer, launch, openPage, signIn, api } from './harness.mjs'

let server
let browser

before(async () => {
  server = await startServer({ files: { 'docs/': '', 'docs/report.pdf': '%PDF-1.4', 'a & b.txt': 'x' } })
  browser = await launch()
})

after(async () => {
  if (browser) await browser.close()
  if (server) await server.stop()
})

test('the page shell hands its data to the application', async () => {
  const { context, page, errors } = await openPage(browser)
  await signIn(page, server)
  const tricky = 'a::after { content: "</script><b>\\"q\\"</b>"; }\n/* \\ back */'
  assert.equal((await api(page, 'PUT', '/api/settings/', {
    body: JSON.stringify({ what: 'settings', which: 'css', data: { css: tricky } })
  })).status, 200)
  await page.goto(server.url + '/files/')
  await page.waitForFunction(() => document.getElementById('loading') === null)
  const shell = await page.evaluate(() => {
    const meta = (n) => document.querySelector(`meta[name="${n}"]`).getAttribute('content')
    const store = document.querySelector('#app').__vue__.$store
    return {
      base: meta('base'),
      staticgen: meta('staticgen'),
      noauth: meta('noauth'),
      version: meta('version'),
      recaptcha: meta('recaptcha'),
      css: store.state.css,
      pageVariable: window.CSS,
      captchaScript: document.querySelectorAll('script[src*="recaptcha"]').length,
      scripts: Array.from(document.querySelectorAll('script[src]')).map((s) => new URL(s.src).pathname)
    }
  })
  assert.deepEqual(
    { ...shell, scripts: undefined },
    { base: '', staticgen: '', noauth: 'false', version: '1.3.12', recaptcha: '', css: tricky, pageVariable: null, captchaScript: 0, scripts: undefined })
  assert.equal(shell.scripts.length, 3)
  assert.match(shell.scripts[0], /^\/static\/js\/manifest\.[0-9a-f]{20}\.js$/)
  assert.match(shell.scripts[1], /^\/static\/js\/vendor\.[0-9a-f]{20}\.js$/)
  assert.match(shell.scripts[2], /^\/static\/js\/app\.[0-9a-f]{20}\.js$/)
  assert.deepEqual(errors, [])
  await context.close()
})

test('the web manifest names the icons below the root URL', async () => {
  const res = await fetch(server.url + '/static/manifest.json')
  assert.equal(res.status, 200)
  const manifest = await res.json()
  assert.equal(manifest.start_url, '/')
  assert.deepEqual(manifest.icons.map((i) => [i.src, i.sizes]), [
    ['/static/img/icons/android-chrome-192x192.png', '192x192'],
    ['/static/img/icons/android-chrome-512x512.png', '512x512']
  ])
  for (const icon of manifest.icons) {
    const img = await fetch(server.url + icon.src)
    assert.equal(img.headers.get('content-type'), 'image/png')
  }
  assert.equal((await fetch(server.url + '/static/js/codemirror/mode/yaml/yaml.js')).status, 200)
  assert.equal((await fetch(server.url + '/static/js/codemirror/mode/asciidoc/asciidoc.js')).status, 404)
})

test('share pages: a file, a folder and a missing link', async () => {
  const { context, page } = await openPage(browser)
  await signIn(page, server)
  const file = JSON.parse((await api(page, 'POST', '/api/share/a%20&%20b.txt')).text)
  const dir = JSON.parse((await api(page, 'POST', '/api/share/docs/')).text)
  await context.close()

  const visitor = await openPage(browser)
  await visitor.page.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.abort())
  await visitor.page.goto(`${server.url}/share/${file.hash}`)
  assert.equal(await visitor.page.title(), 'a & b.txt')
  await visitor.page.getByText('Download File').waitFor()
  assert.equal(await visitor.page.locator('h1').textContent(), 'a & b.txt')
  assert.equal(await visitor.page.locator('a.share').getAttribute('href'), '?dl=1')

  await visitor.page.goto(`${server.url}/share/${dir.hash}`)
  await visitor.page.getByText('Download Folder').waitFor()
  assert.equal(await visitor.page.locator('h1').textContent(), 'docs')

  const missing = await visitor.page.goto(`${server.url}/share/${'0'.repeat(64)}`)
  assert.equal(missing.status(), 404)
  await visitor.page.getByRole('heading', { name: '404 Not Found' }).waitFor()
  assert.equal(await visitor.page.title(), 'Vantry')
  await visitor.context.close()
})

test('under a base URL every address of the shell starts with it', async () => {
  const based = await startServer({ flags: ['--baseurl', '/drive'] })
  try {
    const { context, page, errors } = await openPage(browser)
    await page.goto(based.url + '/drive/login')
    await page.getByRole('button', { name: 'Login' }).waitFor()
    const urls = await page.evaluate(() => [
      ...Array.from(document.querySelectorAll('script[src]')).map((s) => s.getAttribute('src')),
      ...Array.from(document.querySelectorAll('link[href]')).map((l) => l.getAttribute('href'))
    ])
    for (const u of urls) assert.ok(u.startsWith('/drive/'), u)
    const manifest = await (await fetch(based.url + '/drive/static/manifest.json')).json()
    assert.equal(manifest.start_url, '/drive/')
    await page.getByPlaceholder('Username').fill('admin')
    await page.getByPlaceholder('Password').fill((await import('./harness.mjs')).adminPassword)
    await page.getByRole('button', { name: 'Login' }).click()
    await page.waitForURL((u) => u.pathname === '/drive/files/')
    const cookie = (await context.cookies()).find((c) => c.name === 'auth')
    assert.equal(cookie.path, '/drive')
    assert.deepEqual(errors, [])
    await context.close()
  } finally {
    await based.stop()
  }
})

test('reCAPTCHA: a key alone is no captcha; with the secret the form waits for the script', async () => {
  const keyOnly = await startServer({ flags: ['--recaptcha-key', 'site-key-1'] })
  try {
    const { context, page } = await openPage(browser)
    await page.goto(keyOnly.url + '/login')
    await page.getByRole('button', { name: 'Login' }).waitFor()
    assert.equal(await page.locator('meta[name="recaptcha"]').getAttribute('content'), 'site-key-1')
    assert.equal(await page.locator('script[src*="recaptcha"]').count(), 0)
    assert.equal(await page.locator('#recaptcha').count(), 0)
    await context.close()
  } finally {
    await keyOnly.stop()
  }

  const both = await startServer({ flags: ['--recaptcha-key', 'site-key-2', '--recaptcha-secret', 'secret-2'] })
  try {
    const { context, page } = await openPage(browser)
    let release
    const held = new Promise((resolve) => { release = resolve })
    // A stand-in for the captcha service's script, held back until the test lets it load.
    await page.route(/recaptcha\/api\.js/, async (route) => {
      await held
      await route.fulfill({
        contentType: 'application/javascript',
        body: 'window.rendered = []; window.grecaptcha = { render: function (el, o) { window.rendered.push([el, o.sitekey]) }, getResponse: function () { return "" } };'
      })
    })
    const sent = []
    page.on('request', (r) => { if (r.url().includes('/api/auth/get')) sent.push(r.url()) })
    await page.goto(both.url + '/login', { waitUntil: 'commit' })
    await page.waitForTimeout(600)
    assert.equal(await page.locator('#loading').count(), 1, 'the overlay waits for the captcha script')
    release()
    await page.waitForFunction(() => document.getElementById('loading') === null)
    assert.deepEqual(await page.evaluate(() => window.rendered), [['recaptcha', 'site-key-2']])
    assert.equal(await page.locator('#login.recaptcha').count(), 1)
    await page.getByPlaceholder('Username').fill('admin')
    await page.getByPlaceholder('Password').fill('whatever')
    await page.getByRole('button', { name: 'Login' }).click()
    await page.getByText('Wrong credentials').waitFor()
    assert.deepEqual(sent, [], 'an unsolved captcha sends nothing')
    await context.close()
  } finally {
    await both.stop()
  }
})
