// The dialogs doing their work end to end; the server's state is read back afterwards.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { existsSync, readFileSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { startServer, launch, openPage, signIn, api, screenshot } from './harness.mjs'
import { fixture, setViewMode, open, nav, names, store, item, errorNote, atPath, unexpected } from './files_helpers.mjs'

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

async function session (viewport) {
  const s = await openPage(browser, viewport ? { viewport } : undefined)
  await s.page.addInitScript(() => {
    window.__alerts = []
    window.alert = (m) => window.__alerts.push(String(m))
  })
  await signIn(s.page, server)
  await setViewMode(s.page, 'list')
  return s
}

const card = (page) => page.locator('.card.floating')
const button = (page, name) => card(page).getByRole('button', { name, exact: true })

test('new folder and new file: blank names stay, names land where the view is', async () => {
  const f = fixture(server, { 'a/': '', 'a/b.txt': 'b' })
  const { context, page, errors } = await session()
  await open(page, server, f.route + 'a/')
  await page.getByRole('button', { name: 'New folder' }).click()
  await card(page).locator('input').fill('   ')
  await button(page, 'Create').click()
  assert.equal(await store(page, 's.state.show'), 'newDir')
  await card(page).locator('input').fill(hostile)
  await card(page).locator('input').press('Enter')
  await atPath(page, f.route + 'a/' + encodeURIComponent(hostile) + '/')
  assert.ok(statSync(join(f.dir, 'a', hostile)).isDirectory())
  assert.equal(await page.locator('#breadcrumbs span a').last().textContent(), hostile)

  // From the editor of a/b.txt the new file is a sibling; a leading "/" gives no "//".
  await nav(page, f.route + 'a/b.txt')
  await page.getByRole('button', { name: 'New file' }).click()
  await card(page).locator('input').fill('/c.txt')
  await button(page, 'Create').click()
  await atPath(page, f.route + 'a/c.txt')
  await page.locator('#editor').waitFor()
  assert.equal(readFileSync(join(f.dir, 'a', 'c.txt'), 'utf8'), '')
  // A name that exists is refused by the server and said so.
  await page.getByRole('button', { name: 'New file' }).click()
  await card(page).locator('input').fill('b.txt')
  await button(page, 'Create').click()
  await errorNote(page).waitFor()
  assert.equal(readFileSync(join(f.dir, 'a', 'b.txt'), 'utf8'), 'b')
  assert.deepEqual(await page.evaluate(() => window.__alerts), [])
  assert.deepEqual(unexpected(errors).filter((e) => !/409|Conflict/.test(e)), [])
  await context.close()
})

test('rename on a listing and in the editor', async () => {
  const f = fixture(server, { 'old name.txt': 'o', [hostile + '.txt']: 'h' })
  const { context, page } = await session()
  await open(page, server, f.route)
  await item(page, hostile + '.txt').click()
  await page.locator('#dropdown #rename-button').click()
  assert.equal(await card(page).locator('code').textContent(), hostile + '.txt')
  assert.equal(await card(page).locator('img').count(), 0)
  await screenshot(page, 'files-dialog-rename-1280x800')
  await card(page).locator('input').fill('safe.txt')
  await button(page, 'Rename').click()
  await item(page, 'safe.txt').waitFor()
  assert.deepEqual(await names(page, f.route), ['old name.txt', 'safe.txt'])

  await nav(page, f.route + 'old%20name.txt')
  await page.locator('#dropdown #rename-button').click()
  await card(page).locator('input').fill('new name.txt')
  await card(page).locator('input').press('Enter')
  await atPath(page, f.route + 'new%20name.txt')
  assert.equal(readFileSync(join(f.dir, 'new name.txt'), 'utf8'), 'o')
  await context.close()
})

test('delete several entries, and the viewed file', async () => {
  const f = fixture(server, { 'd/': '', 'd/in.txt': 'i', 'a.txt': 'a', 'b.txt': 'b', 'pic.png': 'p' })
  const { context, page } = await session()
  await open(page, server, f.route)
  await item(page, 'd').click()
  await item(page, 'a.txt').click({ modifiers: ['Control'] })
  await page.locator('#dropdown #delete-button').click()
  assert.equal(await card(page).locator('p').textContent(), 'Are you sure you want to delete 2 file(s)?')
  await button(page, 'Cancel').click()
  assert.equal(existsSync(join(f.dir, 'a.txt')), true)
  await page.locator('#dropdown #delete-button').click()
  await button(page, 'Delete').click()
  await page.waitForFunction(() => document.querySelectorAll('#listing .item:not(.header)').length === 2)
  assert.deepEqual(await names(page, f.route), ['b.txt', 'pic.png'])

  await nav(page, f.route + 'pic.png')
  await page.locator('#previewer').waitFor()
  await page.keyboard.press('Delete')
  assert.equal(await card(page).locator('p').textContent(), 'Are you sure you want to delete this file/folder?')
  await button(page, 'Delete').click()
  await atPath(page, f.route)
  assert.deepEqual(await names(page, f.route), ['b.txt'])
  await context.close()
})

test('info: a directory, one file with its checksums, several entries', async () => {
  const f = fixture(server, { 'd/': '', 'd/x': 'x', 'a.txt': 'hello', 'b.txt': '1234567890', 'c.txt': 'c' })
  const { context, page } = await session()
  await open(page, server, f.route)
  const lines = () => card(page).locator('.card-content p').allTextContents()
  await page.locator('#dropdown').getByRole('button', { name: 'Info' }).click()
  let text = await lines()
  assert.ok(text.includes(`Display Name: ${f.name}`), text.join('|'))
  assert.ok(text.includes('Number of files: 3') && text.includes('Number of directories: 1'), text.join('|'))
  assert.equal(text.some((l) => l.startsWith('MD5:')), false)
  await button(page, 'OK').click()

  await item(page, 'a.txt').click()
  await page.locator('#dropdown').getByRole('button', { name: 'Info' }).click()
  text = await lines()
  assert.ok(text.includes('Display Name: a.txt') && text.includes('Size: 5 B'), text.join('|'))
  assert.deepEqual(text.filter((l) => /^SHA|^MD5/.test(l)), ['MD5: Show', 'SHA1: Show', 'SHA256: Show', 'SHA512: Show'])
  await card(page).locator('p', { hasText: 'SHA256:' }).locator('a').click()
  const want = createHash('sha256').update('hello').digest('hex')
  await card(page).locator('code', { hasText: want }).waitFor()
  await card(page).locator('p', { hasText: 'MD5:' }).locator('a').click()
  await card(page).locator('code', { hasText: createHash('md5').update('hello').digest('hex') }).waitFor()
  await screenshot(page, 'files-dialog-info-1280x800')
  await button(page, 'OK').click()

  await item(page, 'b.txt').click({ modifiers: ['Control'] })
  await item(page, 'c.txt').click({ modifiers: ['Control'] })
  await page.locator('#dropdown').getByRole('button', { name: 'Info' }).click()
  text = await lines()
  assert.deepEqual(text, ['3 files selected.', 'Size: 16 B'])
  await context.close()
})

test('move and copy through the folder chooser', async () => {
  const f = fixture(server, { 'src/': '', 'src/a.txt': 'a', 'src/b.txt': 'b', 'dst/': '', 'dst/deep/': '', [hostile + '/']: '' })
  const { context, page } = await session()
  await open(page, server, f.route + 'src/')
  await item(page, 'a.txt').click()
  await page.locator('#dropdown #move-button').click()
  const list = card(page).locator('.file-list li')
  assert.deepEqual(await list.allTextContents(), ['..'])
  const move = button(page, 'Move')
  assert.equal(await move.isDisabled(), true)
  await list.first().dblclick()
  await card(page).locator('.file-list li', { hasText: 'dst' }).waitFor()
  assert.deepEqual(await list.allTextContents(), ['..', hostile, 'dst', 'src'])
  assert.equal(await card(page).locator('img').count(), 0)
  assert.equal(await card(page).locator('code').textContent(), f.route.replace(/%20/g, ' ').replace('/files', '/files'))
  await card(page).locator('.file-list li', { hasText: 'dst' }).click()
  assert.equal(await move.isDisabled(), false)
  // Unselecting makes the directory on show the destination again.
  await card(page).locator('.file-list li', { hasText: 'dst' }).click()
  assert.equal(await card(page).locator('.file-list li[aria-selected="true"]').count(), 0)
  await card(page).locator('.file-list li', { hasText: 'dst' }).click()
  await screenshot(page, 'files-dialog-move-1280x800')
  await move.click()
  await atPath(page, f.route + 'dst/')
  assert.deepEqual(await names(page, f.route + 'dst/'), ['a.txt', 'deep'])
  assert.deepEqual(await names(page, f.route + 'src/'), ['b.txt'])

  await nav(page, f.route + 'src/')
  await item(page, 'b.txt').click()
  await page.locator('#dropdown #copy-button').click()
  assert.equal(await card(page).locator('.card-content > p').first().textContent(), 'Choose the place to copy your files:')
  await list.first().dblclick()
  await card(page).locator('.file-list li', { hasText: 'dst' }).dblclick()
  await card(page).locator('.file-list li', { hasText: 'deep' }).click()
  await button(page, 'Copy').click()
  await atPath(page, f.route + 'dst/deep/')
  assert.equal(readFileSync(join(f.dir, 'dst', 'deep', 'b.txt'), 'utf8'), 'b')
  assert.equal(readFileSync(join(f.dir, 'src', 'b.txt'), 'utf8'), 'b')
  await context.close()
})

test('share: permanent and expiring links, their order, copy and delete', async () => {
  const f = fixture(server, { [hostile + '.txt']: 'shared' })
  const { context, page, errors } = await session()
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url })
  await open(page, server, f.route)
  await item(page, hostile + '.txt').click()
  await page.locator('#dropdown').getByRole('button', { name: 'Share' }).click()
  const entries = card(page).locator('.card-content li')
  await card(page).getByText('Get Permanent Link').waitFor()
  assert.equal(await entries.count(), 2)
  const unit = card(page).locator('select')
  assert.equal(await unit.inputValue(), 'hours')
  // An empty number creates nothing.
  await card(page).getByRole('button', { name: 'Create' }).click()
  await card(page).locator('input[type="number"]').fill('1')
  await card(page).getByRole('button', { name: 'Create' }).click()
  await entries.nth(1).getByText('in an hour').waitFor()
  await card(page).locator('input[type="number"]').fill('1')
  await unit.selectOption('minutes')
  await card(page).locator('input[type="number"]').press('Enter')
  await card(page).getByText('in a minute').waitFor()
  await card(page).getByText('Get Permanent Link').click()
  await card(page).getByText('Permanent', { exact: true }).waitFor()
  assert.equal(await card(page).getByText('Get Permanent Link').count(), 0)
  const texts = await card(page).locator('.card-content li a[target="_blank"]').allTextContents()
  assert.deepEqual(texts.map((t) => t.trim()), ['Permanent', 'in a minute', 'in an hour'])
  const stored = JSON.parse((await api(page, 'GET', '/api/share/' + f.name + '/' + encodeURIComponent(hostile + '.txt'))).text)
  assert.equal(stored.length, 3)
  const permanent = stored.find((l) => !l.expires)
  const href = await card(page).locator('.card-content li a[target="_blank"]').first().getAttribute('href')
  assert.equal(href, `${server.url}/share/${permanent.hash}`)
  await screenshot(page, 'files-dialog-share-1280x800')

  await entries.nth(0).getByRole('button', { name: 'Copy to clipboard' }).click()
  await page.locator('.noty_type__success', { hasText: 'Link copied!' }).waitFor()
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), href)

  await entries.nth(0).getByRole('button', { name: 'Delete' }).click()
  await card(page).getByText('Get Permanent Link').waitFor()
  const left = JSON.parse((await api(page, 'GET', '/api/share/' + f.name + '/' + encodeURIComponent(hostile + '.txt'))).text)
  assert.deepEqual(left.map((l) => l.expires), [true, true])
  await button(page, 'Close').click()
  // Opened again: the links are read from the server.
  await page.locator('#dropdown').getByRole('button', { name: 'Share' }).click()
  await card(page).getByText('in a minute').waitFor()
  assert.deepEqual(await page.evaluate(() => window.__alerts), [])
  assert.deepEqual(unexpected(errors), [])
  await context.close()
})

test('dialogs at a narrow width', async () => {
  const f = fixture(server, { 'a.txt': 'a' })
  const { context, page } = await session({ width: 375, height: 667 })
  await open(page, server, f.route)
  await item(page, 'a.txt').click()
  await page.locator('#file-selection #rename-button').click()
  await card(page).locator('input').waitFor()
  await screenshot(page, 'files-dialog-rename-375x667')
  await page.keyboard.press('Escape')
  await page.locator('#more').click()
  await page.locator('#dropdown.active').waitFor()
  await screenshot(page, 'files-menu-375x667')
  await page.locator('#dropdown').getByRole('button', { name: 'Info' }).click()
  await card(page).waitFor()
  await screenshot(page, 'files-dialog-info-375x667')
  await context.close()
})

test('info: long digests wrap inside the card and are read and selected whole', async () => {
  const f = fixture(server, { 'a.txt': 'hello' })
  for (const viewport of [{ width: 375, height: 667 }, { width: 1280, height: 800 }]) {
    const { context, page } = await session(viewport)
    await open(page, server, f.route)
    await item(page, 'a.txt').click()
    if (viewport.width <= 736) await page.locator('#more').click()
    await page.locator('#dropdown').getByRole('button', { name: 'Info' }).click()
    for (const [label, algo] of [['SHA256:', 'sha256'], ['SHA512:', 'sha512']]) {
      const want = createHash(algo).update('hello').digest('hex')
      const link = card(page).locator('p', { hasText: label }).locator('a')
      await link.click()
      await card(page).locator('code', { hasText: want }).waitFor()
      const seen = await link.evaluate((a) => {
        const box = a.closest('.card-content').getBoundingClientRect()
        const range = document.createRange()
        range.selectNodeContents(a)
        const lines = Array.from(range.getClientRects(), (r) => [r.left, r.right])
        window.getSelection().selectAllChildren(a)
        return {
          inside: lines.every(([l, r]) => l >= box.left - 0.5 && r <= box.right + 0.5),
          overflow: a.closest('.card').scrollWidth - a.closest('.card').clientWidth,
          selected: window.getSelection().toString()
        }
      })
      const at = `${label} at ${viewport.width}`
      assert.equal(seen.inside, true, `${at}: the digest runs past the card`)
      assert.equal(seen.overflow, 0, `${at}: the card scrolls sideways`)
      assert.equal(seen.selected, want, at)
    }
    await screenshot(page, `files-dialog-info-digests-${viewport.width}x${viewport.height}`)
    await context.close()
  }
})
