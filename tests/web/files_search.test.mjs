// The search and command box: hints, type boxes, search results and a command's output.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startServer, launch, openPage, signIn, api, screenshot } from './harness.mjs'
import { fixture, setViewMode, open, nav, store, atPath, unexpected } from './files_helpers.mjs'

const hostile = '<img src=x onerror=alert(1)>'

let server
let browser

before(async () => {
  server = await startServer()
  browser = await launch()
})

after(async () => {
  if (browser) await browser.close()
  if (server) await server.stop()
})

async function session (username = 'admin', password, viewport) {
  const s = await openPage(browser, viewport ? { viewport } : undefined)
  await s.page.addInitScript(() => {
    window.__alerts = []
    window.alert = (m) => window.__alerts.push(String(m))
  })
  await signIn(s.page, server, username, password)
  await setViewMode(s.page, 'list')
  return s
}

async function makeUser (username, data) {
  const admin = await session()
  const res = await api(admin.page, 'POST', '/api/users/', {
    body: JSON.stringify({ what: 'user', which: 'new', data: { username, password: username + '-pass', filesystem: server.scope, locale: 'en', ...data } })
  })
  assert.equal(res.status, 201, res.text)
  await admin.context.close()
}

const input = (page) => page.locator('#search input')
const hint = (page) => page.locator('#search #result > div > p').first()

test('search: type boxes, quoted phrases, results below the directory on show', async () => {
  const f = fixture(server, {
    'photos/': '',
    'photos/cat.png': 'p',
    'photos/dog.jpg': 'j',
    'notes/': '',
    'notes/my report.txt': 'r',
    'notes/report-2.txt': 'r',
    [hostile + '.txt']: 'h'
  })
  await makeUser('searcher', { allowCommands: false, commands: [], allowEdit: true })
  const { context, page, errors } = await session('searcher', 'searcher-pass')
  await open(page, server, f.route)
  assert.equal(await input(page).getAttribute('placeholder'), 'Search...')
  await page.locator('#search').click()
  await page.locator('#search.active').waitFor()
  assert.equal(await hint(page).textContent(), 'Type and press enter to search.')
  assert.deepEqual(await page.locator('#search .boxes p').allTextContents(), ['Images', 'Music', 'Video', 'PDF'])
  await page.locator('#search .boxes [role="button"]', { hasText: 'Images' }).click()
  assert.equal(await input(page).inputValue(), 'type:image ')
  assert.equal(await hint(page).textContent(), 'Press enter to search.')
  await screenshot(page, 'files-search-1280x800')
  await input(page).press('Enter')
  await page.locator('#search #result li').nth(1).waitFor()
  const results = () => page.locator('#search #result li a').evaluateAll((els) => els.map((a) => [a.textContent.replace(/\s+/g, ' ').trim(), a.getAttribute('href')]))
  assert.deepEqual((await results()).sort(), [
    ['insert_drive_file ./photos/cat.png', f.route + 'photos/cat.png'],
    ['insert_drive_file ./photos/dog.jpg', f.route + 'photos/dog.jpg']
  ])
  // A quoted phrase is one term.
  await input(page).fill('"my report"')
  await input(page).press('Enter')
  await page.locator('#search #result li').first().waitFor()
  await page.waitForFunction(() => !document.querySelector('#search').classList.contains('ongoing'))
  assert.deepEqual(await results(), [['insert_drive_file ./notes/my report.txt', f.route + 'notes/my%20report.txt']])
  // The hostile name is text, and its link works.
  await input(page).fill('onerror')
  await input(page).press('Enter')
  await page.locator('#search #result li').first().waitFor()
  assert.equal(await page.locator('#search #result img').count(), 0)
  await page.locator('#search #result li a').first().click()
  await atPath(page, f.route + encodeURIComponent(hostile + '.txt'))
  await page.locator('#previewer, #editor').first().waitFor()
  assert.equal(await store(page, 's.state.show'), null)
  // From a file, the search covers the directory that holds it.
  await nav(page, f.route + 'notes/report-2.txt')
  await page.locator('#editor').waitFor()
  await page.locator('#search').click()
  await input(page).fill('report')
  await input(page).press('Enter')
  await page.locator('#search #result li').nth(1).waitFor()
  await page.waitForFunction(() => !document.querySelector('#search').classList.contains('ongoing'))
  assert.deepEqual((await results()).map((r) => r[0]).sort(), ['insert_drive_file ./my report.txt', 'insert_drive_file ./report-2.txt'])
  // Closing with the back arrow resets the box and does not reload.
  const reloads = await page.evaluate(() => {
    window.__reloads = 0
    document.querySelector('#app').__vue__.$store.subscribe((m) => { if (m.type === 'setReload' && m.payload) window.__reloads++ })
  })
  assert.equal(reloads, undefined)
  await page.getByRole('button', { name: 'Close' }).click()
  assert.equal(await input(page).inputValue(), '')
  assert.equal(await page.evaluate(() => window.__reloads), 0)
  assert.deepEqual(await page.evaluate(() => window.__alerts), [])
  assert.deepEqual(unexpected(errors), [])
  await context.close()
})

test('commands: the hint names them, output streams in, other lines are searched', async () => {
  const f = fixture(server, { 'x.txt': 'x' })
  await makeUser('runner', { allowCommands: true, commands: ['echo', 'ls', 'hg'] })
  const { context, page } = await session('runner', 'runner-pass')
  const sockets = []
  page.on('websocket', (ws) => sockets.push(ws.url()))
  await open(page, server, f.route)
  assert.equal(await input(page).getAttribute('placeholder'), 'Search or execute a command...')
  await page.keyboard.press('Control+f')
  await page.locator('#search.active').waitFor()
  assert.equal(await hint(page).textContent(), 'Search or use one of your supported commands: echo, ls, hg.')
  await input(page).fill('ls -1')
  await input(page).press('l')
  await input(page).press('Backspace')
  assert.equal(await hint(page).textContent(), 'Press enter to execute.')
  await page.evaluate(() => {
    window.__reloads = 0
    document.querySelector('#app').__vue__.$store.subscribe((m) => { if (m.type === 'setReload' && m.payload) window.__reloads++ })
  })
  await input(page).press('Enter')
  await page.locator('#search #result pre', { hasText: 'x.txt' }).waitFor()
  await page.waitForFunction(() => !document.querySelector('#search').classList.contains('ongoing'))
  assert.deepEqual(sockets, [server.url.replace('http', 'ws') + '/api/command' + f.route.slice(6)])
  await screenshot(page, 'files-command-1280x800')
  // "Ls" is no command: it is searched.
  await input(page).fill('Ls x')
  await input(page).press('Space')
  assert.equal(await hint(page).textContent(), 'Press enter to search.')
  // A listed command the server does not allow answers in the output.
  await input(page).fill('hg status')
  await input(page).press('Enter')
  await page.locator('#search #result pre').waitFor()
  await page.waitForFunction(() => !document.querySelector('#search').classList.contains('ongoing'))
  const out = await page.locator('#search #result pre').textContent()
  assert.ok(/Command not (allowed|implemented)\./.test(out), out)
  // After a command, closing the box reloads the listing.
  await page.keyboard.press('Escape')
  await page.waitForFunction(() => window.__reloads === 1)
  await context.close()
})

test('every way of opening the box puts the focus in its input', async () => {
  const f = fixture(server, { 'a.txt': 'a' })
  const wide = { width: 1280, height: 800 }
  const narrow = { width: 375, height: 667 }
  const ways = [
    // window, way, opening
    [wide, 'a click on the box', (page) => page.locator('#search').click()],
    [wide, 'Ctrl+F', (page) => page.keyboard.press('Control+f')],
    [narrow, 'the Search button', (page) => page.getByRole('button', { name: 'Search', exact: true }).click()],
    [narrow, 'Ctrl+F', (page) => page.keyboard.press('Control+f')]
  ]
  const focused = (page) => page.evaluate(() => document.activeElement === document.querySelector('#search input'))
  for (const [viewport, way, openBox] of ways) {
    const { context, page } = await session('admin', undefined, viewport)
    await open(page, server, f.route)
    // Twice: a box opened again after closing takes the focus as well.
    for (const time of [1, 2]) {
      const at = `${way} at ${viewport.width}, time ${time}`
      await openBox(page)
      await page.locator('#search.active').waitFor()
      assert.equal(await focused(page), true, at)
      await page.keyboard.type('abc')
      assert.equal(await input(page).inputValue(), 'abc', at)
      await page.keyboard.press('Escape')
      await page.locator('#search.active').waitFor({ state: 'detached' })
      assert.equal(await focused(page), false, at)
    }
    await context.close()
  }
})
