// The file listing in the browser against the real server: views, sorting, selection, keys,
// clipboard, dragging onto folders and uploads.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs'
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
    window.__opened = []
    window.open = (u) => { window.__opened.push(String(u)); return null }
  })
  await signIn(s.page, server)
  return s
}

test('list and mosaic views show the entries as text, at both widths', async () => {
  const f = fixture(server, { [hostile + '/']: '', [hostile + '.txt']: 'x', 'b.png': 'p', 'c.mp3': 'm', 'd.bin': '\u0000\u0001' }, hostile)
  for (const viewport of [{ width: 1280, height: 800 }, { width: 375, height: 667 }]) {
    const { context, page, errors } = await session(viewport)
    for (const mode of ['list', 'mosaic']) {
      await setViewMode(page, mode)
      await open(page, server, f.route + encodeURIComponent(hostile) + '/', '.message')
      await open(page, server, f.route)
      await page.locator(`#listing.${mode}`).waitFor()
      assert.deepEqual(await page.locator('#listing .item:not(.header) .name').allTextContents(),
        [hostile, hostile + '.txt', 'b.png', 'c.mp3', 'd.bin'])
      assert.deepEqual(await page.locator('#listing h2').allTextContents(), ['Folders', 'Files'])
      assert.deepEqual(await page.locator('#listing .item:not(.header) i').allTextContents(),
        ['folder', 'insert_drive_file', 'insert_photo', 'volume_up', 'insert_drive_file'])
      assert.equal(await page.locator('#breadcrumbs a').last().textContent(), hostile)
      assert.equal(await page.locator('#listing img, #breadcrumbs img').count(), 0)
      assert.equal(await item(page, hostile).getAttribute('data-dir'), 'true')
      assert.equal(await item(page, hostile + '.txt').locator('.size').textContent(), '1 B')
      await screenshot(page, `files-listing-${mode}-${viewport.width}x${viewport.height}`)
    }
    assert.deepEqual(await page.evaluate(() => window.__alerts), [])
    assert.deepEqual(unexpected(errors), [])
    await context.close()
  }
})

test('a long name stays in its own column; the narrow selection bar shows only with a selection', async () => {
  const long = 'long-name-'.repeat(15) + '.txt'
  const f = fixture(server, { [long]: 'x', 'b.txt': 'b' })
  for (const viewport of [{ width: 375, height: 667 }, { width: 1280, height: 800 }]) {
    const { context, page } = await session(viewport)
    await setViewMode(page, 'list')
    await open(page, server, f.route)
    await page.locator('#listing.list').waitFor()
    const columns = (name) => item(page, name).evaluate((el) => {
      const name = el.querySelector('.name')
      return {
        nameRight: name.getBoundingClientRect().right,
        sizeLeft: el.querySelector('.size').getBoundingClientRect().left,
        longer: name.scrollWidth > name.clientWidth,
        overflow: getComputedStyle(name).overflowX,
        textOverflow: getComputedStyle(name).textOverflow
      }
    })
    const [a, b] = [await columns(long), await columns('b.txt')]
    assert.ok(a.nameRight <= a.sizeLeft + 0.5, `${viewport.width}: name ends at ${a.nameRight}, size starts at ${a.sizeLeft}`)
    assert.ok(Math.abs(a.sizeLeft - b.sizeLeft) < 0.5, `${viewport.width}: size columns at ${a.sizeLeft} and ${b.sizeLeft}`)
    // The text is longer than its column and is cut there, not painted on over the next one.
    assert.deepEqual([a.longer, a.overflow, a.textOverflow], [true, 'hidden', 'ellipsis'])
    await screenshot(page, `files-listing-long-name-${viewport.width}x${viewport.height}`)

    const bar = page.locator('#file-selection')
    if (viewport.width > 736) {
      assert.equal(await bar.count(), 0)
    } else {
      assert.equal(await bar.isVisible(), false)
      await item(page, 'b.txt').click()
      await bar.waitFor()
      assert.equal(await bar.locator('> span').textContent(), '1 selected')
      await screenshot(page, `files-selection-bar-${viewport.width}x${viewport.height}`)
      await item(page, 'b.txt').click()
      await bar.waitFor({ state: 'hidden' })
    }
    await context.close()
  }
})

test('the list shows its sizes, times and column titles whole, also at 375 pixels', async () => {
  const f = fixture(server, { 'sub/': '', 'big.bin': 'x'.repeat(1048000), 'a-rather-long-name-for-a-phone.txt': 'a' })
  for (const viewport of [{ width: 375, height: 667 }, { width: 1280, height: 800 }]) {
    const { context, page } = await session(viewport)
    await setViewMode(page, 'list')
    await open(page, server, f.route)
    await page.locator('#listing.list').waitFor()
    const cells = await page.evaluate(() => Array.from(document.querySelectorAll('#listing .item'), (row) => {
      const cell = (name) => {
        const el = row.querySelector('.' + name)
        const clip = el.parentElement.getBoundingClientRect()
        const r = el.getBoundingClientRect()
        return { text: el.textContent.trim(), cut: el.scrollWidth > el.clientWidth || r.right > clip.right + 0.5, width: r.width }
      }
      return { header: row.classList.contains('header'), name: cell('name'), size: cell('size'), modified: cell('modified') }
    }))
    const at = (c) => `${viewport.width}: ${c.name.text}`
    for (const c of cells) {
      // A long name may end in "..." (its own test above); the column titles, sizes and times not.
      const cut = c.header ? [c.name.cut, c.size.cut, c.modified.cut] : [c.size.cut, c.modified.cut]
      assert.ok(cut.every((x) => x === false), `${at(c)}: ${c.size.text} | ${c.modified.text}`)
      // The name keeps the widest column of an entry.
      if (!c.header) assert.ok(c.name.width >= c.modified.width, `${at(c)}: name ${c.name.width}, time ${c.modified.width}`)
    }
    assert.ok(cells[0].header && cells[0].modified.text.startsWith('Last modified'), cells[0].modified.text)
    assert.deepEqual(cells.slice(1).map((c) => c.modified.text), ['a few seconds ago', 'a few seconds ago', 'a few seconds ago'])
    await screenshot(page, `files-listing-columns-${viewport.width}x${viewport.height}`)
    await context.close()
  }
})

test('hovering a column title moves no title, at both widths', async () => {
  const f = fixture(server, { 'sub/': '', 'a.txt': 'a' })
  for (const viewport of [{ width: 375, height: 667 }, { width: 1280, height: 800 }]) {
    const { context, page } = await session(viewport)
    await setViewMode(page, 'list')
    await open(page, server, f.route)
    await page.locator('#listing.list').waitFor()
    const header = page.locator('#listing .item.header')
    // Where each title's label and arrow stand, and whether the row still holds them.
    const boxes = () => header.evaluate((row) => {
      const out = {}
      for (const c of ['name', 'size', 'modified']) {
        for (const part of ['span', 'i']) {
          const r = row.querySelector(`.${c} ${part}`).getBoundingClientRect()
          out[`${c} ${part}`] = [r.left, r.top, r.width, r.height].map(Math.round)
        }
      }
      out.overflow = row.scrollWidth - row.clientWidth
      return out
    })
    await page.mouse.move(0, viewport.height - 1)
    const still = await boxes()
    assert.equal(still.overflow, 0, `${viewport.width}: the titles run past the row`)
    // Sorted by name: the size and time titles have their arrows hidden until hovered.
    for (const title of ['name', 'size', 'modified']) {
      await header.locator('.' + title).hover()
      await page.waitForTimeout(150) // the arrow fades in over 0.1 s
      assert.deepEqual(await boxes(), still, `${viewport.width}: hovering ${title}`)
    }
    await context.close()
  }
})

test('switch view changes the class at once and is kept for the account', async () => {
  const f = fixture(server, { 'a.txt': 'a' })
  const { context, page } = await session()
  await setViewMode(page, 'mosaic')
  await open(page, server, f.route)
  await page.locator('#listing.mosaic').waitFor()
  let fetches = 0
  page.on('request', (r) => { if (r.url().includes('/api/resource/')) fetches++ })
  assert.equal(await page.locator('#switch-view-button i').textContent(), 'view_list')
  await page.locator('#switch-view-button').click()
  await page.locator('#listing.list').waitFor()
  assert.equal(fetches, 0)
  assert.equal(await page.locator('#switch-view-button i').textContent(), 'view_module')
  const id = await store(page, 's.state.user.ID')
  const stored = JSON.parse((await api(page, 'GET', `/api/users/${id}`)).text)
  assert.equal(stored.viewMode, 'list')
  await context.close()
})

test('an empty directory is lonely; a deep path shortens its crumbs', async () => {
  const f = fixture(server, { 'a/b/c/d/': '' })
  const { context, page } = await session()
  await open(page, server, f.route + 'a/b/c/d/')
  assert.equal(await page.locator('h2.message').textContent(), 'sentiment_dissatisfied It feels lonely here...')
  assert.equal(await page.locator('#upload-input').count(), 1)
  const crumbs = await page.locator('#breadcrumbs span a').evaluateAll((els) => els.map((e) => [e.textContent, e.getAttribute('href')]))
  assert.deepEqual(crumbs, [['...', f.route + 'a/'], ['b', f.route + 'a/b/'], ['c', f.route + 'a/b/c/'], ['d', f.route + 'a/b/c/d/']])
  // A directory without its "/" gets it added.
  await page.goto(server.url + f.route + 'a/b')
  await atPath(page, f.route + 'a/b/')
  await page.locator('#listing').waitFor()
  assert.equal(await store(page, 's.state.req.url'), f.route + 'a/b/')
  assert.equal(await page.evaluate(() => document.querySelector('#app').__vue__.$route.path), f.route + 'a/b/')
  await context.close()
})

test('sort headers write the cookies and the server order shows', async () => {
  const f = fixture(server, { 'big.txt': 'x'.repeat(3000), 'mid.txt': 'x'.repeat(20), 'a.txt': 'x'.repeat(100) })
  const { context, page } = await session()
  await setViewMode(page, 'list')
  await open(page, server, f.route)
  const order = () => page.locator('#listing .item:not(.header) .name').allTextContents()
  const cookies = async () => Object.fromEntries((await context.cookies()).filter((c) => c.name === 'sort' || c.name === 'order').map((c) => [c.name, c.value]))
  const steps = [
    // header, cookies after the click, order shown
    ['Sort by size', { sort: 'size', order: 'asc' }, ['mid.txt', 'a.txt', 'big.txt']],
    ['Sort by size', { sort: 'size', order: 'desc' }, ['big.txt', 'a.txt', 'mid.txt']],
    ['Sort by name', { sort: 'name', order: 'desc' }, ['mid.txt', 'big.txt', 'a.txt']],
    ['Sort by name', { sort: 'name', order: 'asc' }, ['a.txt', 'big.txt', 'mid.txt']],
    ['Sort by last modified', { sort: 'modified', order: 'asc' }, null]
  ]
  for (const [label, want, shown] of steps) {
    await page.getByRole('button', { name: label, exact: true }).click()
    await page.waitForFunction((w) => {
      const s = document.querySelector('#app').__vue__.$store.state
      return !s.loading && s.req.sort === w.sort && s.req.order === w.order
    }, want)
    assert.deepEqual(await cookies(), want)
    if (shown) assert.deepEqual(await order(), shown)
    assert.equal(await page.locator('#listing .header .active').count(), 1)
  }
  const cookie = (await context.cookies()).find((c) => c.name === 'sort')
  assert.equal(cookie.path, '/')
  assert.ok(cookie.expires - Date.now() / 1000 > 31536000 - 100)
  await setViewMode(page, 'list')
  await page.evaluate(() => { document.cookie = 'sort=name; path=/'; document.cookie = 'order=asc; path=/' })
  await context.close()
})

test('selection by click, Ctrl and Shift decides which buttons show', async () => {
  const f = fixture(server, { 'd/': '', 'a.txt': 'a', 'b.txt': 'b', 'c.txt': 'c', 'e.txt': 'e' })
  const { context, page } = await session()
  await setViewMode(page, 'list')
  await open(page, server, f.route)
  const selected = () => store(page, 's.state.selected.slice()')
  const visible = async () => {
    const out = []
    for (const id of ['rename-button', 'copy-button', 'move-button', 'delete-button', 'upload-button', 'download-button']) {
      if (await page.locator(`#dropdown #${id}`).isVisible()) out.push(id)
    }
    return out
  }
  assert.deepEqual(await visible(), ['upload-button', 'download-button'])
  await item(page, 'a.txt').click()
  assert.deepEqual(await selected(), [1])
  assert.deepEqual(await visible(), ['rename-button', 'copy-button', 'move-button', 'delete-button', 'upload-button', 'download-button'])
  await item(page, 'c.txt').click({ modifiers: ['Shift'] })
  assert.deepEqual(await selected(), [1, 2, 3])
  assert.equal(await page.locator('#download-button .counter').textContent(), '3')
  assert.deepEqual(await visible(), ['copy-button', 'move-button', 'delete-button', 'upload-button', 'download-button'])
  // Shift with several selected is a plain click; Ctrl adds; a click on a selected one removes it.
  await item(page, 'd').click({ modifiers: ['Shift'] })
  assert.deepEqual(await selected(), [0])
  await item(page, 'e.txt').click({ modifiers: ['Control'] })
  assert.deepEqual(await selected(), [0, 4])
  await item(page, 'd').click()
  assert.deepEqual(await selected(), [4])
  assert.equal(await item(page, 'e.txt').getAttribute('aria-selected'), 'true')
  // Multiple mode: plain clicks add.
  await page.getByRole('button', { name: 'Select multiple' }).click()
  assert.equal(await page.locator('#multiple-selection.active').count(), 1)
  await item(page, 'a.txt').click()
  assert.deepEqual(await selected(), [4, 1])
  await screenshot(page, 'files-multiple-1280x800')
  await page.getByRole('button', { name: 'Clear' }).click()
  assert.equal(await store(page, 's.state.multiple'), false)
  // Download: one file directly, a directory through the format dialog.
  await page.keyboard.press('Escape')
  await item(page, 'e.txt').click()
  await page.locator('#dropdown #download-button').click()
  assert.deepEqual(await page.evaluate(() => window.__opened), ['/api/download/' + f.name + '/e.txt?'])
  await item(page, 'd').click()
  await page.locator('#dropdown #download-button').click()
  await page.locator('#download').waitFor()
  await page.getByRole('button', { name: 'tar.gz' }).click()
  assert.equal((await page.evaluate(() => window.__opened))[1], '/api/download/' + f.name + '/d/?&format=targz')
  // Another directory: nothing selected, nothing open.
  await item(page, 'b.txt').click({ modifiers: ['Control'] })
  assert.equal(await store(page, 's.state.selected.length'), 2)
  await page.keyboard.press('F1')
  await nav(page, f.route + 'd/')
  assert.equal(await store(page, 's.state.selected.length'), 0)
  assert.equal(await store(page, 's.state.show'), null)
  await context.close()
})

test('keys: Del, F2, F1, Esc, Ctrl+F and Ctrl+S', async () => {
  const f = fixture(server, { 'a.txt': 'a', 'b.txt': 'b' })
  const { context, page } = await session()
  await setViewMode(page, 'list')
  await open(page, server, f.route)
  const show = () => store(page, 's.state.show')
  await page.keyboard.press('Delete')
  assert.equal(await show(), null)
  await item(page, 'a.txt').click()
  await page.keyboard.press('Delete')
  assert.equal(await show(), 'delete')
  await page.keyboard.press('Escape')
  assert.equal(await show(), null)
  assert.equal(await store(page, 's.state.selected.length'), 0)
  await item(page, 'a.txt').click()
  await item(page, 'b.txt').click({ modifiers: ['Control'] })
  await page.keyboard.press('F2')
  assert.equal(await show(), null)
  await item(page, 'b.txt').click()
  await page.keyboard.press('F2')
  assert.equal(await show(), 'rename')
  await page.keyboard.press('Escape')
  await page.keyboard.press('F1')
  await page.locator('#help').waitFor()
  assert.equal(await page.locator('#help li').count(), 9)
  await page.keyboard.press('Escape')
  await page.keyboard.press('Control+f')
  assert.equal(await show(), 'search')
  await page.keyboard.press('Escape')
  assert.equal(await show(), null)
  await page.keyboard.press('Control+s')
  assert.deepEqual(await page.evaluate(() => window.__opened), [])
  assert.equal(await show(), 'download')
  await context.close()
})

test('copy, cut and paste; pasting a cut again fails and says so', async () => {
  const f = fixture(server, { 'src/': '', 'src/one.txt': '1', 'src/two #?%.txt': '2', 'dst/': '' })
  const { context, page } = await session()
  await setViewMode(page, 'list')
  await open(page, server, f.route + 'src/')
  await item(page, 'one.txt').click()
  await page.keyboard.press('Control+c')
  assert.deepEqual(await store(page, 's.state.clipboard'), { key: 'c', items: [{ from: f.route + 'src/one.txt', name: 'one.txt' }] })
  await nav(page, f.route + 'dst/')
  await page.keyboard.press('Control+v')
  await item(page, 'one.txt').waitFor()
  await nav(page, f.route + 'src/')
  await item(page, 'two #?%.txt').click()
  await page.keyboard.press('Control+x')
  await nav(page, f.route + 'dst/')
  await page.keyboard.press('Control+v')
  await item(page, 'two #?%.txt').waitFor()
  assert.deepEqual(await names(page, f.route + 'src/'), ['one.txt'])
  assert.deepEqual(await names(page, f.route + 'dst/'), ['one.txt', 'two #?%.txt'])
  await page.keyboard.press('Control+v')
  await errorNote(page).waitFor()
  // Ctrl+C in the search box copies text, not entries.
  await item(page, 'one.txt').click()
  await page.locator('#search input').click()
  await page.keyboard.press('Control+c')
  assert.equal(await store(page, 's.state.clipboard.key'), 'x')
  await context.close()
})

test('an entry dragged onto a folder moves there with the selection', async () => {
  const f = fixture(server, { 'box/': '', 'a.txt': 'a', 'b.txt': 'b', 'c.txt': 'c' })
  const { context, page } = await session()
  await setViewMode(page, 'list')
  await open(page, server, f.route)
  await item(page, 'a.txt').click()
  await item(page, 'b.txt').click({ modifiers: ['Control'] })
  await item(page, 'b.txt').dragTo(item(page, 'box'))
  await page.waitForFunction(() => document.querySelectorAll('#listing .item:not(.header)').length === 2)
  assert.deepEqual(await names(page, f.route + 'box/'), ['a.txt', 'b.txt'])
  // A drag of an unselected entry replaces the selection; a drop on a file does nothing.
  await item(page, 'c.txt').dragTo(item(page, 'box'))
  await page.waitForFunction(() => document.querySelectorAll('#listing .item:not(.header)').length === 1)
  assert.deepEqual(await names(page, f.route + 'box/'), ['a.txt', 'b.txt', 'c.txt'])
  await context.close()
})

// Drops files made in the page on the element matched by `selector`.
function dropFiles (page, selector, files) {
  return page.evaluate(({ selector, files }) => {
    const dt = new DataTransfer()
    for (const [name, text] of files) dt.items.add(new File([text], name))
    const target = document.querySelector(selector)
    target.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }))
  }, { selector, files })
}

test('uploads: the chooser, a drop on the page and on a folder, the replace question, progress', async () => {
  const f = fixture(server, { 'sub/': '', 'sub/x.txt': 'old x', 'keep.txt': 'old keep' })
  const { context, page, errors } = await session()
  await setViewMode(page, 'list')
  await open(page, server, f.route)
  // Record every progress value the store takes.
  await page.evaluate(() => {
    window.__progress = []
    document.querySelector('#app').__vue__.$store.subscribe((m) => {
      if (m.type === 'setProgress') window.__progress.push(m.payload)
    })
  })
  const big = 'b'.repeat(4 * 1024 * 1024)
  await page.setInputFiles('#upload-input', [
    { name: 'one #1?.txt', mimeType: 'text/plain', buffer: Buffer.from('one') },
    { name: '100%.txt', mimeType: 'text/plain', buffer: Buffer.from(big) }
  ])
  await item(page, '100%.txt').waitFor()
  assert.equal(readFileSync(join(f.dir, 'one #1?.txt'), 'utf8'), 'one')
  assert.equal(readFileSync(join(f.dir, '100%.txt'), 'utf8').length, big.length)
  const progress = await page.evaluate(() => window.__progress)
  assert.ok(progress.some((p) => p > 0 && p <= 100), JSON.stringify(progress))
  assert.equal(progress[progress.length - 1], 0)
  assert.equal(await store(page, 's.state.progress'), 0)

  // A drop on the page with one clash asks first; cancel uploads nothing.
  await dropFiles(page, '#listing h2', [['keep.txt', 'new keep'], ['fresh.txt', 'fresh']])
  await page.getByText('One of the files you\'re trying to upload is conflicting').waitFor()
  await page.getByRole('button', { name: 'Cancel' }).click()
  assert.equal(existsSync(join(f.dir, 'fresh.txt')), false)
  await dropFiles(page, '#listing h2', [['keep.txt', 'new keep'], ['fresh.txt', 'fresh']])
  await page.getByRole('button', { name: 'Replace' }).click()
  await item(page, 'fresh.txt').waitFor()
  assert.equal(readFileSync(join(f.dir, 'keep.txt'), 'utf8'), 'new keep')

  // Dropped on a folder entry: into that folder, checked against its entries.
  await dropFiles(page, '#listing .item[aria-label="sub"] .name', [['x.txt', 'new x']])
  await page.getByRole('button', { name: 'Replace' }).click()
  await page.waitForFunction(() => document.querySelector('#app').__vue__.$store.state.progress === 0 &&
    !document.querySelector('#upload-button i').classList.contains('spin'))
  await new Promise((resolve) => setTimeout(resolve, 300))
  assert.equal(readFileSync(join(f.dir, 'sub', 'x.txt'), 'utf8'), 'new x')
  await dropFiles(page, '#listing .item[aria-label="sub"]', [['y.txt', 'y']])
  await page.waitForFunction(() => document.querySelector('#app').__vue__.$store.state.reload === false)
  for (let i = 0; i < 50 && !existsSync(join(f.dir, 'sub', 'y.txt')); i++) await new Promise((resolve) => setTimeout(resolve, 50))
  assert.equal(readFileSync(join(f.dir, 'sub', 'y.txt'), 'utf8'), 'y')

  // Into an empty directory reached without its "/".
  mkdirSync(join(f.dir, 'empty'))
  await page.goto(server.url + f.route + 'empty')
  await page.locator('h2.message').waitFor()
  await page.setInputFiles('#upload-input', [{ name: 'in.txt', mimeType: 'text/plain', buffer: Buffer.from('in') }])
  await item(page, 'in.txt').waitFor()
  assert.equal(readFileSync(join(f.dir, 'empty', 'in.txt'), 'utf8'), 'in')
  assert.deepEqual(unexpected(errors), [])
  await context.close()
})

test('an entry opens on a double click and on a second touch within 300 ms', async () => {
  const f = fixture(server, { 'sub/': '', 'sub/in.txt': 'i', 'a.txt': 'a' })
  const { context, page } = await session()
  await setViewMode(page, 'list')
  await open(page, server, f.route)
  const touch = (name) => item(page, name).evaluate((el) => el.dispatchEvent(new Event('touchstart', { bubbles: true })))
  // One touch, and two touches further apart than 300 ms, open nothing.
  await touch('sub')
  await new Promise((resolve) => setTimeout(resolve, 400))
  await touch('sub')
  await new Promise((resolve) => setTimeout(resolve, 400))
  assert.equal(await store(page, 's.state.req.url'), f.route)
  await touch('sub')
  await touch('sub')
  await atPath(page, f.route + 'sub/')
  await item(page, 'in.txt').waitFor()
  await nav(page, f.route)
  await item(page, 'sub').dblclick()
  await atPath(page, f.route + 'sub/')
  await context.close()
})

// Entries of a big folder are grouped into boxes the browser may skip while they are far from the
// window; the rows and tiles must run on across the boxes as if there were none, and the page must
// keep its height as the skipped parts are drawn.
test('a big folder keeps its rows across its parts and its height while drawn', async () => {
  const count = 2000
  const files = {}
  for (let i = 0; i < count; i++) files[`f-${String(i).padStart(4, '0')}.txt`] = ''
  const f = fixture(server, files)
  const cases = [
    // view, window, columns
    ['list', { width: 1280, height: 800 }, 1],
    ['list', { width: 375, height: 667 }, 1],
    ['mosaic', { width: 1280, height: 800 }, 3],
    ['mosaic', { width: 375, height: 667 }, 1],
    // Nine columns do not divide the parts' size: the tiles flow without them.
    ['mosaic', { width: 3100, height: 800 }, 9]
  ]
  for (const [mode, viewport, columns] of cases) {
    const { context, page } = await session(viewport)
    await setViewMode(page, mode)
    await open(page, server, f.route)
    await page.waitForFunction((n) => document.getElementsByClassName('item').length === n + 1, count, { timeout: 60000 })
    const boxes = () => page.evaluate(() => Array.from(document.querySelectorAll('#listing .item:not(.header)'), (el) => {
      const r = el.getBoundingClientRect()
      return [Math.round(r.left), Math.round(r.top + window.scrollY), Math.round(r.height)]
    }))
    const height = () => page.evaluate(() => document.documentElement.scrollHeight)
    const before = await height()
    const all = await boxes()
    const label = `${mode} ${viewport.width}`
    // Every entry sits where the one `columns` before it sits, one row further down; the first row
    // starts at the first entry's left edge, each next tile right of the one before.
    const pitch = all[columns][1] - all[0][1]
    assert.ok(pitch > 0, `${label}: row pitch ${pitch}`)
    for (let i = 0; i < count; i++) {
      if (i >= columns) {
        assert.deepEqual([all[i][0], all[i][1] - all[i - columns][1]], [all[i - columns][0], pitch], `${label}: entry ${i}`)
      } else if (i > 0) {
        assert.ok(all[i][0] > all[i - 1][0] && all[i][1] === all[0][1], `${label}: entry ${i} in the first row`)
      }
    }
    // Drawing the far end and coming back moves nothing.
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight))
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))
    await page.evaluate(() => window.scrollTo(0, 0))
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))
    assert.equal(await height(), before, `${label}: page height`)
    assert.deepEqual(await boxes(), all, `${label}: positions after drawing`)
    await context.close()
  }
})

test('a listing of 10,000 entries stays usable', async () => {
  const f = fixture(server, {})
  for (let i = 0; i < 10000; i++) writeFileSync(join(f.dir, `file-${String(i).padStart(5, '0')}.txt`), '')
  const { context, page } = await session()
  await setViewMode(page, 'list')
  await open(page, server, '/files/')
  // The longest main-thread task while the listing is shown, measured in the page.
  await page.evaluate(() => {
    window.__longest = 0
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration)
    }).observe({ type: 'longtask' })
  })
  const start = Date.now()
  await page.evaluate((route) => document.querySelector('#app').__vue__.$router.push(route), f.route)
  await item(page, 'file-00000.txt').waitFor()
  const first = Date.now() - start
  await page.waitForFunction(() => document.querySelectorAll('#listing .item:not(.header)').length === 10000, null, { timeout: 60000 })
  const all = Date.now() - start
  await item(page, 'file-09999.txt').click()
  assert.equal(await store(page, 's.state.selected[0]'), 9999)
  const longest = await page.evaluate(() => window.__longest)
  console.log(`10,000 entries: first entries after ${first} ms, all after ${all} ms, longest task ${Math.round(longest)} ms`)
  await context.close()
})
