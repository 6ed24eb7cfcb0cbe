// The settings screens against the real server, and the look at the widths that matter.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { startServer, launch, openPage, signIn, api, screenshot } from './harness.mjs'

let server
let browser

before(async () => {
  server = await startServer({ files: { 'public/': '', 'public/p.txt': 'p', 'secret.txt': 's', '.hidden': 'h' } })
  browser = await launch()
})

after(async () => {
  if (browser) await browser.close()
  if (server) await server.stop()
})

const success = (page, text) => page.locator('.noty_type__success', { hasText: text }).first().waitFor()

test('profile: password change, then sign-in with the new password', async () => {
  const { context, page } = await openPage(browser)
  await signIn(page, server)
  assert.equal((await api(page, 'POST', '/api/users/', {
    body: JSON.stringify({ what: 'user', which: 'new', data: { username: 'pw', password: 'old-pass', filesystem: server.scope, locale: 'en' } })
  })).status, 201)
  await context.close()

  const user = await openPage(browser)
  await signIn(user.page, server, 'pw', 'old-pass')
  await user.page.goto(server.url + '/settings/profile')
  const fields = user.page.locator('input[type="password"]')
  await fields.nth(0).fill('new-pass-1')
  await fields.nth(1).fill('new-pass-2')
  assert.deepEqual(await fields.evaluateAll((els) => els.map((e) => e.className)), ['red', 'red'])
  await fields.nth(1).fill('new-pass-1')
  assert.deepEqual(await fields.evaluateAll((els) => els.map((e) => e.className)), ['green', 'green'])
  await user.page.getByRole('button', { name: 'Update' }).nth(1).click()
  await success(user.page, 'Password updated!')
  await user.context.close()

  const again = await openPage(browser)
  await signIn(again.page, server, 'pw', 'new-pass-1')
  await again.page.waitForURL('**/files/')
  await again.context.close()
})

test('global settings: stylesheet and hooks are saved, read back, and the hook runs', async () => {
  const { context, page, errors } = await openPage(browser)
  await signIn(page, server)
  await page.goto(server.url + '/settings/global')
  await page.getByRole('heading', { name: 'Custom Stylesheet' }).waitFor()
  await screenshot(page, 'settings-global-1280x800')
  await page.locator('textarea[name="css"]').fill('header { --global-mark: 7; }')
  await page.getByRole('button', { name: 'Update' }).nth(0).click()
  await success(page, 'Settings updated!')
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('header')).getPropertyValue('--global-mark').trim()), '7')

  const marker = join(server.root, 'hook-ran')
  await page.getByText('After Save').click()
  await page.locator('textarea[name="after_save"]').fill(`touch ${marker}`)
  await page.getByRole('button', { name: 'Update' }).nth(1).click()
  await success(page, 'Commands updated!')

  await page.reload()
  await page.getByText('After Save').click()
  assert.equal(await page.locator('textarea[name="after_save"]').inputValue(), `touch ${marker}`)
  assert.equal(await page.locator('textarea[name="css"]').inputValue(), 'header { --global-mark: 7; }')

  const saved = await api(page, 'PUT', '/api/resource/public/p.txt', { body: 'changed', headers: { Publish: 'false' } })
  assert.equal(saved.status, 200)
  assert.ok(existsSync(marker), 'the after_save hook ran')
  assert.equal(readFileSync(join(server.scope, 'public', 'p.txt'), 'utf8'), 'changed')
  assert.deepEqual(errors, [])
  await context.close()
})

test('users: create with rules and permissions, use it, edit it, delete it', async () => {
  const { context, page, errors } = await openPage(browser)
  await signIn(page, server)
  await page.goto(server.url + '/settings/users')
  await page.getByRole('button', { name: 'New', exact: true }).click()
  await page.waitForURL('**/settings/users/new')
  await page.getByRole('heading', { name: 'New User' }).waitFor()
  assert.equal(await page.getByRole('button', { name: 'Delete' }).count(), 0)
  await page.locator('#username').fill('limited')
  await page.locator('#password').fill('limited-pass')
  await page.locator('#scope').fill(server.scope)
  for (const id of ['#allowNew', '#allowEdit', '#allowCommands']) await page.locator(id).uncheck()
  await page.locator('#rules').fill('disallow /secret.txt\ndisallow regex \\/\\..+\nnot-a-rule')
  await page.locator('#commands').fill('')
  await screenshot(page, 'settings-user-1280x800')
  await page.getByRole('button', { name: 'Save' }).click()
  await page.waitForURL(/\/settings\/users\/\d+$/)
  await success(page, 'User created!')
  const id = new URL(page.url()).pathname.split('/').pop()
  await page.getByRole('heading', { name: 'User limited' }).waitFor()
  assert.equal(await page.locator('#rules').inputValue(), 'disallow /secret.txt\ndisallow regex \\/\\..+')

  // The new account, in a browser context of its own.
  const other = await openPage(browser)
  await signIn(other.page, server, 'limited', 'limited-pass')
  const listing = JSON.parse((await api(other.page, 'GET', '/api/resource/')).text)
  const names = (listing.items || []).map((i) => i.name).sort()
  assert.deepEqual(names, ['public'])
  assert.equal((await api(other.page, 'GET', '/api/resource/secret.txt')).status, 403)
  assert.equal((await api(other.page, 'DELETE', '/api/resource/public/p.txt')).status, 403)
  await other.context.close()

  // Edit: administrator checks every permission and unlocks the password.
  await page.locator('#lockPassword').check()
  await page.locator('#admin').check()
  for (const box of ['#allowNew', '#allowEdit', '#allowCommands', '#lockPassword']) {
    assert.equal(await page.locator(box).isDisabled(), true, box)
  }
  assert.equal(await page.locator('#lockPassword').isChecked(), false)
  await page.getByRole('button', { name: 'Save' }).click()
  await success(page, 'User updated!')
  const stored = JSON.parse((await api(page, 'GET', `/api/users/${id}`)).text)
  assert.equal(stored.admin, true)
  assert.equal(stored.allowEdit, true)
  assert.equal(stored.rules.length, 2)

  await page.getByRole('button', { name: 'Delete' }).click()
  await page.getByText('Are you sure you want to delete this user?').waitFor()
  await page.locator('#delete-user').getByRole('button', { name: 'Delete' }).click()
  await page.waitForURL((u) => u.pathname === '/settings/users')
  await success(page, 'User deleted!')
  assert.deepEqual(errors, [])
  assert.equal((await api(page, 'GET', `/api/users/${id}`)).status, 404)
  await context.close()
})

test('a closed confirmation leaves no overlay over the form', async () => {
  const { context, page } = await openPage(browser)
  await signIn(page, server)
  await page.goto(server.url + '/settings/users/1')
  await page.locator('#username').waitFor()
  const overlay = page.locator('.overlay').last()
  await page.getByRole('button', { name: 'Delete' }).click()
  await page.getByText('Are you sure you want to delete this user?').waitFor()
  await page.waitForTimeout(200) // past the fade-in
  assert.equal(await overlay.isVisible(), true)
  await page.locator('#delete-user').getByRole('button', { name: 'Cancel' }).click()
  await overlay.waitFor({ state: 'hidden', timeout: 2000 })
  // The form takes clicks again.
  await page.locator('#scope').click()
  assert.equal(await page.evaluate(() => document.activeElement.id), 'scope')
  await context.close()
})

test('look: colours, the two breakpoints and screenshots of every screen', async () => {
  const widths = [{ width: 1280, height: 800 }, { width: 1024, height: 768 }, { width: 736, height: 800 }, { width: 375, height: 667 }]
  for (const viewport of widths) {
    const { context, page } = await openPage(browser, { viewport })
    await signIn(page, server)
    await page.goto(server.url + '/settings/profile')
    await page.locator('#locale').waitFor()
    const look = await page.evaluate(() => {
      const nav = document.querySelector('nav')
      const style = getComputedStyle(nav)
      return {
        body: getComputedStyle(document.body).backgroundColor,
        navWidth: parseFloat(style.width) / parseFloat(getComputedStyle(document.body).fontSize),
        navLeft: nav.getBoundingClientRect().left,
        logo: getComputedStyle(document.querySelector('header img')).display
      }
    })
    assert.equal(look.body, 'rgb(250, 250, 250)')
    if (viewport.width > 1024) assert.equal(look.navWidth, 16)
    else if (viewport.width > 736) assert.equal(look.navWidth, 10)
    else {
      assert.ok(look.navLeft < 0, 'the sidebar is a hidden drawer')
      assert.equal(look.logo, 'none')
    }
    for (const screen of ['profile', 'global', 'users', 'users/new']) {
      await page.goto(server.url + '/settings/' + screen)
      await page.locator('.card').first().waitFor()
      await page.waitForTimeout(150)
      await screenshot(page, `settings-${screen.replace('/', '-')}-${viewport.width}x${viewport.height}`)
    }
    await context.close()
  }

  const { context, page } = await openPage(browser)
  await page.goto(server.url + '/login')
  await page.getByPlaceholder('Username').fill('admin')
  await page.getByPlaceholder('Password').fill('nope')
  assert.equal(await page.getByRole('button', { name: 'Login' }).evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(33, 150, 243)')
  await page.getByRole('button', { name: 'Login' }).click()
  await page.locator('.wrong').waitFor()
  await page.waitForTimeout(250) // the banner fades in
  assert.equal(await page.locator('.wrong').evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(244, 67, 54)')
  await context.close()
})

test('look: the rules that decide sizes, spacing and what narrow screens hide', async () => {
  // Sample elements with the classes and ids that components set, measured at each width.
  const sample = `
    <div class="card" id="sample-card"><div class="card-title"><h2>T</h2></div><div class="card-content">C</div><div class="card-action">A</div></div>
    <div class="card floating" id="sample-dialog"><div class="card-content">D</div></div>
    <div class="card floating" id="download"><div class="card-content">D</div></div>
    <div class="card floating" id="share"><ul><li><input type="number"><select><option>h</option></select></li></ul></div>
    <div class="card" id="sample-form"><button class="button flat" id="sample-disabled" disabled>Move</button></div>`
  const measure = () => {
    const px = (el, prop) => parseFloat(getComputedStyle(el)[prop])
    const em = parseFloat(getComputedStyle(document.body).fontSize)
    const card = document.getElementById('sample-card')
    const [title, content, action] = card.children
    const share = document.querySelector('#share input')
    const disabled = getComputedStyle(document.getElementById('sample-disabled'))
    const search = document.getElementById('search')
    const searchButton = document.querySelector('header .search-button')
    return {
      parts: [title, content, action].map((el) => ['paddingTop', 'paddingRight', 'paddingBottom', 'paddingLeft'].map((p) => px(el, p) / em)),
      dialog: document.getElementById('sample-dialog').getBoundingClientRect().width,
      download: document.getElementById('download').getBoundingClientRect().width,
      shareMargins: ['marginTop', 'marginRight', 'marginBottom'].map((p) => px(share, p) / em),
      disabled: [disabled.color, disabled.cursor],
      search: search ? getComputedStyle(search).display : null,
      searchButton: searchButton ? getComputedStyle(searchButton).display : null,
      nav: px(document.querySelector('nav'), 'width') / em,
      em
    }
  }
  const cases = [
    { width: 1280, dialog: 25, download: 15, nav: 16, search: true },
    { width: 1025, dialog: 25, download: 15, nav: 16, search: true },
    { width: 1024, dialog: 25, download: 15, nav: 10, search: true },
    { width: 737, dialog: 25, download: 15, nav: 10, search: true },
    { width: 736, dialog: 25, download: 15, nav: 16, search: false },
    { width: 375, dialog: null, download: 15, nav: 16, search: false }
  ]
  for (const c of cases) {
    const { context, page } = await openPage(browser, { viewport: { width: c.width, height: 700 } })
    await signIn(page, server)
    await page.locator('header').waitFor()
    await page.evaluate((html) => document.body.insertAdjacentHTML('beforeend', html), sample)
    await page.waitForTimeout(200) // dialogs fade in
    const got = await page.evaluate(measure)
    const at = `at ${c.width}px`
    assert.deepEqual(got.parts, [[1.5, 1, 1, 1], [1, 1, 1, 1], [1, 1, 1.5, 1]], `card parts ${at}`)
    // Dialogs: 90% of the window, up to 25em (the download dialog 15em).
    const dialog = c.dialog === null ? 0.9 * c.width : c.dialog * got.em
    assert.ok(Math.abs(got.dialog - dialog) < 0.5, `dialog ${got.dialog} ${at}`)
    assert.ok(Math.abs(got.download - Math.min(15 * got.em, 0.9 * c.width)) < 0.5, `download ${at}`)
    assert.deepEqual(got.shareMargins, [0, 0.5, 0], `share fields ${at}`)
    assert.deepEqual(got.disabled, ['rgb(204, 204, 204)', 'not-allowed'], `disabled flat button ${at}`)
    assert.equal(got.nav, c.nav, `sidebar ${at}`)
    assert.equal(got.search !== 'none', c.search, `closed search box ${at}`)
    assert.equal(got.searchButton !== 'none', !c.search, `search button ${at}`)
    await context.close()
  }
})

test('with authentication off the files open without sign-in and settings are refused', async () => {
  const open = await startServer({ flags: ['--no-auth'], files: { 'x.txt': 'x' } })
  try {
    const { context, page } = await openPage(browser)
    await page.goto(open.url + '/login')
    await page.waitForURL((u) => u.pathname === '/files/')
    const sent = []
    page.on('request', (r) => { if (r.url().includes('/api/')) sent.push(r.headers().authorization) })
    await page.goto(open.url + '/settings/profile')
    await page.waitForURL('**/403')
    await page.getByText("You're not welcome here.").waitFor()
    assert.equal(await page.getByRole('button', { name: 'Logout' }).count(), 0)
    assert.ok(sent.length > 0)
    assert.deepEqual(sent.filter((h) => h !== undefined), [], 'no Authorization header')
    await context.close()
  } finally {
    await open.stop()
  }
})

test('site-generator settings: fields by kind, saved and read back', async () => {
  const site = await startServer({ flags: ['--staticgen', 'hugo'], files: { 'config.toml': 'title = "x"\n', 'content/': '' } })
  try {
    const { context, page, errors } = await openPage(browser)
    await signIn(page, site)
    await page.goto(site.url + '/settings/global')
    await page.getByRole('heading', { name: 'Hugo' }).waitFor()
    const before = JSON.parse((await api(page, 'GET', '/api/settings/')).text).staticGen
    const list = before.find((o) => Array.isArray(o.value))
    const flag = before.find((o) => typeof o.value === 'boolean')
    assert.ok(list && flag, 'the generator has a list option and a true/false option')
    assert.equal(await page.locator(`#sg-${flag.variable}`).getAttribute('type'), 'checkbox')
    await page.locator(`#sg-${list.variable}`).fill('  --drafts --minify ')
    if (flag.value) await page.locator(`#sg-${flag.variable}`).uncheck()
    else await page.locator(`#sg-${flag.variable}`).check()
    await page.getByRole('button', { name: 'Update' }).first().click()
    await success(page, 'Settings updated!')
    const after = JSON.parse((await api(page, 'GET', '/api/settings/')).text).staticGen
    assert.deepEqual(after.find((o) => o.variable === list.variable).value, ['--drafts', '--minify'])
    assert.equal(after.find((o) => o.variable === flag.variable).value, !flag.value)
    await page.reload()
    assert.equal(await page.locator(`#sg-${list.variable}`).inputValue(), '--drafts --minify')
    await screenshot(page, 'settings-global-hugo-1280x800')

    await page.goto(site.url + '/settings/users/new')
    await page.locator('#allowPublish').waitFor()
    assert.deepEqual(errors, [])
    await context.close()
  } finally {
    await site.stop()
  }
})

test('a refused save shows the sticky error notification with its two buttons', async () => {
  const { context, page } = await openPage(browser)
  await signIn(page, server)
  await page.goto(server.url + '/settings/users/new')
  await page.locator('#username').waitFor()
  await page.locator('#scope').fill(server.scope)
  await page.getByRole('button', { name: 'Save' }).click() // no user name, no password
  const note = page.locator('.noty_type__error').first()
  await note.waitFor()
  assert.equal((await note.locator('.noty_body').textContent()).trim(), 'Bad Request')
  await page.waitForTimeout(1500) // error notifications do not time out
  assert.equal(await note.isVisible(), true)
  assert.equal(new URL(page.url()).pathname, '/settings/users/new', 'the form stays')
  // Report Issue opens the project's page in a window of its own that cannot reach this one.
  await context.route((u) => !u.href.startsWith(server.url), (route) => route.fulfill({ status: 200, body: 'issues' }))
  const [report] = await Promise.all([context.waitForEvent('page'), note.getByRole('button', { name: 'Report Issue' }).click()])
  await report.waitForLoadState()
  assert.equal(await report.evaluate(() => window.opener), null)
  await report.close()
  assert.equal(await note.isVisible(), true, 'the notification stays')
  await note.getByRole('button', { name: 'Close' }).click()
  await note.waitFor({ state: 'detached' })
  await context.close()
})

test('profile: an own stylesheet saved in the form applies at once, after the global one', async () => {
  const { context, page } = await openPage(browser)
  await signIn(page, server)
  await page.goto(server.url + '/settings/profile')
  await page.locator('textarea[name="css"]').fill('main { --own-mark: 3; }')
  await page.getByRole('button', { name: 'Update' }).first().click()
  await success(page, 'Settings updated!')
  const style = await page.evaluate(() => {
    const el = document.querySelector('style[title="custom-css"]')
    return { text: el.textContent, last: document.head.lastElementChild === el, mark: getComputedStyle(document.querySelector('main')).getPropertyValue('--own-mark').trim() }
  })
  assert.ok(style.text.endsWith('\nmain { --own-mark: 3; }'), style.text)
  assert.equal(style.last, true)
  assert.equal(style.mark, '3')
  await page.locator('textarea[name="css"]').fill('')
  await page.getByRole('button', { name: 'Update' }).first().click()
  await success(page, 'Settings updated!')
  await context.close()
})

test('look: in the list view every column title stands over its column', async () => {
  const { context, page } = await openPage(browser)
  await signIn(page, server)
  await page.goto(server.url + '/files/public/')
  await page.locator('#listing').waitFor()
  const switchView = page.getByRole('button', { name: 'Switch view' }).first()
  if (!(await page.locator('#listing.list').count())) await switchView.click()
  await page.locator('#listing.list').waitFor()
  const columns = await page.evaluate(() => {
    const lefts = (row) => ['.name', '.size', '.modified'].map((c) => row.querySelector(c).getBoundingClientRect().left)
    return { header: lefts(document.querySelector('#listing .item.header')), entry: lefts(document.querySelector('#listing .item:not(.header)')) }
  })
  for (let i = 0; i < 3; i++) {
    assert.ok(Math.abs(columns.header[i] - columns.entry[i]) < 5, `column ${i}: ${columns.header[i]} over ${columns.entry[i]}`)
  }
  await switchView.click() // back to the mosaic for the other tests
  await page.locator('#listing.mosaic').waitFor()
  await context.close()
})
