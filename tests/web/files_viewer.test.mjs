// The viewer and the editor: media, previous and next, saving, front matter, modes fetched on
// demand, and publishing with a site generator.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync, writeFileSync, mkdirSync, chmodSync, existsSync } from 'node:fs'
import { join } from 'node:path'
import { startServer, launch, openPage, signIn, api, screenshot } from './harness.mjs'
import { fixture, setViewMode, open, nav, store, atPath, unexpected } from './files_helpers.mjs'

// Sorted last among the files ("~" comes after the letters).
const hostile = '~<img src=x onerror=alert(1)>'
// A PNG of one pixel.
const png = Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010806000000' +
  '1f15c4890000000d49444154789c6360f8cfc0f01f0005000201e2ad7c5d0000000049454e44ae426082', 'hex')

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

async function session (srv = server, viewport) {
  const s = await openPage(browser, viewport ? { viewport } : undefined)
  await s.page.addInitScript(() => {
    window.__alerts = []
    window.alert = (m) => window.__alerts.push(String(m))
    window.__opened = []
    window.open = (u) => { window.__opened.push(String(u)); return null }
  })
  await signIn(s.page, srv)
  await setViewMode(s.page, 'list')
  return s
}

const modeRequests = (requests) => requests.filter((u) => u.includes('/static/js/codemirror/mode/')).map((u) => new URL(u).pathname.split('/')[5])

test('the viewer shows each kind of file and steps through the directory', async () => {
  const f = fixture(server, {
    'a-dir/': '',
    'b.png': png,
    'c.pdf': '%PDF-1.4\n%%EOF\n',
    'd.mp4': 'not really a video',
    'e.bin': Buffer.from([0, 1, 2, 3, 0, 255]),
    'f.PDF': '%PDF-1.4\n',
    [hostile + '.png']: png
  })
  const { context, page, errors } = await session()
  await open(page, server, f.route + 'b.png', '#previewer')
  const inline = `/api/download/${f.name}/b.png?&inline=true`
  await page.locator(`#previewer .preview img[src="${inline}"]`).waitFor()
  assert.equal(await page.locator('#previewer .preview img').evaluate((img) => img.complete && img.naturalWidth), 1)
  await page.locator('#previewer button.previous').waitFor()
  await screenshot(page, 'files-viewer-image-1280x800')
  // Previous of the first file is the folder before it; Enter and the right arrow go on.
  await page.keyboard.press('ArrowRight')
  await atPath(page, f.route + 'c.pdf')
  await page.locator('#previewer .preview object.pdf').waitFor()
  assert.equal(await page.locator('#previewer .preview object.pdf').getAttribute('data'), `/api/download/${f.name}/c.pdf?&inline=true`)
  await page.locator('#previewer button.next').waitFor()
  await page.keyboard.press('Enter')
  await atPath(page, f.route + 'd.mp4')
  const video = page.locator('#previewer .preview video')
  await video.waitFor()
  assert.equal(await video.getAttribute('src'), `/api/download/${f.name}/d.mp4?&inline=true`)
  assert.deepEqual(await video.evaluate((v) => [v.controls, v.autoplay]), [true, true])
  await page.locator('#previewer button.next').waitFor()
  await page.locator('#previewer button.next').click()
  await atPath(page, f.route + 'e.bin')
  const link = page.locator('#previewer .preview a')
  await link.waitFor()
  assert.equal(await link.getAttribute('href'), `/api/download/${f.name}/e.bin`)
  assert.equal((await link.textContent()).trim(), 'Download file_download')
  // Upper-case ".PDF" is a download link, not embedded.
  await nav(page, f.route + 'f.PDF')
  await page.locator('#previewer .preview').waitFor()
  assert.equal(await page.locator('#previewer .preview object').count(), 0)
  // The last entry has no next; the arrow does nothing.
  await nav(page, f.route + encodeURIComponent(hostile + '.png'))
  await page.locator('#previewer button.previous').waitFor()
  assert.equal(await page.locator('#previewer button.next').count(), 0)
  await page.keyboard.press('ArrowRight')
  await page.waitForTimeout(200)
  assert.equal(await store(page, 's.state.req.name'), hostile + '.png')
  assert.equal(await page.title(), hostile + '.png')
  assert.equal(await page.locator('#breadcrumbs span a').last().textContent(), hostile + '.png')
  await nav(page, f.route + 'a-dir/')
  await nav(page, f.route + 'b.png')
  await page.locator('#previewer button.previous').click()
  await atPath(page, f.route + 'a-dir/')
  // Ctrl+S in the viewer downloads; the close button goes to the directory.
  await nav(page, f.route + 'e.bin')
  await page.keyboard.press('Control+s')
  assert.deepEqual(await page.evaluate(() => window.__opened), [`/api/download/${f.name}/e.bin?`])
  await page.locator('#previewer #close').click()
  await atPath(page, f.route)
  assert.deepEqual(await page.evaluate(() => window.__alerts), [])
  assert.deepEqual(unexpected(errors), [])
  await context.close()
})

// A PDF of one page with one line of text (cross-reference offsets computed, so viewers need no
// repair).
function onePagePDF () {
  const text = 'BT /F1 24 Tf 20 40 Td (Hello) Tj ET'
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${text.length} >>\nstream\n${text}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'
  ]
  let out = '%PDF-1.4\n'
  const offsets = objects.map((o, i) => {
    const at = out.length
    out += `${i + 1} 0 obj\n${o}\nendobj\n`
    return at
  })
  const xref = out.length
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`
  for (const at of offsets) out += `${String(at).padStart(10, '0')} 00000 n \n`
  return out + `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`
}

// A tenth of a second of silence: 8-bit mono PCM at 8000 Hz.
function silentWAV () {
  const samples = 800
  const b = Buffer.alloc(44 + samples, 0x80)
  b.write('RIFF', 0)
  b.writeUInt32LE(36 + samples, 4)
  b.write('WAVEfmt ', 8)
  b.writeUInt32LE(16, 16)
  b.writeUInt16LE(1, 20) // PCM
  b.writeUInt16LE(1, 22) // mono
  b.writeUInt32LE(8000, 24)
  b.writeUInt32LE(8000, 28)
  b.writeUInt16LE(1, 32)
  b.writeUInt16LE(8, 34)
  b.write('data', 36)
  b.writeUInt32LE(samples, 40)
  return b
}

// A short WebM video of 64x48 pixels, recorded by the browser itself.
async function recordedWebM (page) {
  const base64 = await page.evaluate(async () => {
    const canvas = document.createElement('canvas')
    canvas.width = 64
    canvas.height = 48
    const g = canvas.getContext('2d')
    const recorder = new MediaRecorder(canvas.captureStream(25), { mimeType: 'video/webm' })
    const parts = []
    recorder.ondataavailable = (e) => parts.push(e.data)
    const stopped = new Promise((resolve) => { recorder.onstop = resolve })
    recorder.start()
    for (let i = 0; i < 10; i++) {
      g.fillStyle = i % 2 ? 'red' : 'blue'
      g.fillRect(0, 0, 64, 48)
      await new Promise((resolve) => setTimeout(resolve, 40))
    }
    recorder.stop()
    await stopped
    const bytes = new Uint8Array(await new Blob(parts).arrayBuffer())
    return btoa(Array.from(bytes, (c) => String.fromCharCode(c)).join(''))
  })
  return Buffer.from(base64, 'base64')
}

// Whether Chromium's PDF viewer has laid out the pages of a document somewhere in the page: its
// sizer gets the pages' size only once the document has loaded.
async function pdfShown (page) {
  for (let i = 0; i < 100; i++) {
    for (const frame of page.frames()) {
      const width = await frame.evaluate(() => document.getElementById('sizer')?.offsetWidth || 0).catch(() => 0)
      if (width > 0) return true
    }
    await page.waitForTimeout(100)
  }
  return false
}

test('inline files show in the viewer, and an uploaded page runs no script in the application origin', async () => {
  const { context, page, errors } = await session()
  await page.evaluate(() => localStorage.setItem('probe', 'app-secret'))
  // Reports what it can read by asking for an address that the test watches.
  const leak = "new Image().src = '/leak?' + encodeURIComponent(document.cookie + '|' + localStorage.getItem('probe'))"
  const f = fixture(server, {
    'a.png': png,
    'b.pdf': onePagePDF(),
    'c.wav': silentWAV(),
    'd.webm': await recordedWebM(page),
    'evil.html': `<!DOCTYPE html><html><body><p>page</p><script>${leak}</script></body></html>`,
    'evil.svg': `<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><script>${leak}</script></svg>`
  })
  await open(page, server, f.route + 'a.png', '#previewer')
  await page.waitForFunction(() => document.querySelector('#previewer .preview img')?.naturalWidth === 1)
  await nav(page, f.route + 'b.pdf')
  await page.locator('#previewer .preview object.pdf').waitFor()
  assert.ok(await pdfShown(page), 'the PDF viewer shows the document')
  await screenshot(page, 'files-viewer-pdf-1280x800')
  await nav(page, f.route + 'c.wav')
  await page.waitForFunction(() => document.querySelector('#previewer .preview audio')?.duration > 0)
  await nav(page, f.route + 'd.webm')
  await page.waitForFunction(() => document.querySelector('#previewer .preview video')?.videoWidth === 64)

  const hash = JSON.parse((await api(page, 'POST', `/api/share/${f.name}/evil.html`)).text).hash
  const svgHash = JSON.parse((await api(page, 'POST', `/api/share/${f.name}/evil.svg`)).text).hash
  for (const url of [`/api/download/${f.name}/evil.html?inline=true`, `/api/download/${f.name}/evil.svg?inline=true`,
    `/share/${hash}?dl=1&inline=true`, `/share/${svgHash}?dl=1&inline=true`]) {
    const p = await context.newPage()
    const leaked = []
    p.on('request', (r) => { if (new URL(r.url()).pathname === '/leak') leaked.push(r.url()) })
    const res = await p.goto(server.url + url)
    assert.equal(res.status(), 200, url)
    assert.equal(res.headers()['content-security-policy'], 'sandbox', url)
    assert.equal(res.headers()['x-content-type-options'], 'nosniff', url)
    await p.waitForTimeout(300)
    assert.deepEqual(leaked, [], url)
    assert.equal(await p.evaluate(() => window.origin), 'null', url)
    await p.close()
  }
  // The application's own pages are untouched by the answers above.
  assert.equal(await page.evaluate(() => localStorage.getItem('probe')), 'app-secret')
  assert.deepEqual(unexpected(errors), [])
  await context.close()
})

test('a text file of a user who may not edit is read-only, with no rename or delete', async () => {
  const f = fixture(server, { 'notes.txt': 'read <b>only</b>' })
  const admin = await session()
  assert.equal((await api(admin.page, 'POST', '/api/users/', {
    body: JSON.stringify({ what: 'user', which: 'new', data: { username: 'reader', password: 'reader-pass', filesystem: server.scope, locale: 'en', allowEdit: false, allowNew: false } })
  })).status, 201)
  await admin.context.close()
  const s = await openPage(browser)
  await signIn(s.page, server, 'reader', 'reader-pass')
  await open(s.page, server, f.route + 'notes.txt', '#previewer')
  assert.equal(await s.page.locator('#previewer pre').textContent(), 'read <b>only</b>')
  assert.equal(await s.page.locator('#previewer #rename-button, #previewer #delete-button').count(), 0)
  assert.equal(await s.page.locator('#previewer #download-button').count(), 1)
  await s.page.keyboard.press('Delete')
  assert.equal(await store(s.page, 's.state.show'), null)
  await open(s.page, server, f.route)
  assert.equal(await s.page.locator('#upload-button:visible').count(), 0)
  assert.equal(await s.page.getByRole('button', { name: 'New folder' }).count(), 0)
  await s.context.close()
})

test('the editor saves with Ctrl+S and the Save button, keeps front matter apart, loads modes once', async () => {
  const f = fixture(server, {
    'post.md': '---\ntitle: Hello\n---\n\nThe *body*.\n',
    'plain.md': 'No front matter.\n',
    'json.md': '{"title": "j"}\n\nbody\n',
    'page.html': '<p>hi</p>\n',
    'a.go': 'package main\n',
    'b.go': 'package b\n'
  })
  const { context, page, errors, requests } = await session()
  await open(page, server, f.route)
  assert.deepEqual(modeRequests(requests), [])
  await nav(page, f.route + 'post.md')
  await page.locator('#editor.markdown .CodeMirror').nth(1).waitFor()
  assert.deepEqual(await page.locator('#editor h2').allTextContents(), ['Metadata', 'Body'])
  await page.waitForFunction(() => document.querySelectorAll('#editor .cm-header, #editor .cm-em').length > 0)
  assert.deepEqual(modeRequests(requests).sort(), ['markdown', 'xml', 'yaml'])
  await screenshot(page, 'files-editor-1280x800')
  await page.setViewportSize({ width: 375, height: 667 })
  await page.waitForTimeout(600) // the narrow layout slides in
  await screenshot(page, 'files-editor-375x667')
  await page.setViewportSize({ width: 1280, height: 800 })
  // Unchanged, then edited: front matter, one empty line, the body.
  await page.keyboard.press('Control+s')
  await page.waitForFunction(() => document.querySelector('#save-button i').textContent === 'done')
  assert.equal(readFileSync(join(f.dir, 'post.md'), 'utf8'), '---\ntitle: Hello\n---\n\nThe *body*.')
  await page.locator('#editor > .CodeMirror').click()
  await page.keyboard.press('Control+End')
  await page.keyboard.type(' More.')
  await page.locator('#save-button').click()
  await page.waitForFunction(() => readFile => true)
  for (let i = 0; i < 50 && !readFileSync(join(f.dir, 'post.md'), 'utf8').endsWith('More.'); i++) await new Promise((resolve) => setTimeout(resolve, 50))
  assert.equal(readFileSync(join(f.dir, 'post.md'), 'utf8'), '---\ntitle: Hello\n---\n\nThe *body*. More.')
  assert.deepEqual(await page.evaluate(() => window.__opened), [])

  await nav(page, f.route + 'plain.md')
  await page.locator('#editor .CodeMirror').waitFor()
  assert.equal(await page.locator('#editor h2').count(), 0)
  await nav(page, f.route + 'json.md')
  await page.locator('#editor .CodeMirror').nth(1).waitFor()
  await nav(page, f.route + 'page.html')
  await page.waitForFunction(() => document.querySelectorAll('#editor .cm-tag').length > 0)
  await nav(page, f.route + 'a.go')
  await page.locator('#editor .CodeMirror').waitFor()
  await nav(page, f.route + 'b.go')
  await page.locator('#editor .CodeMirror').waitFor()
  const modes = modeRequests(requests)
  // Every script once; "golang" and "json" (no such scripts) asked for once although two Go
  // files were opened.
  assert.deepEqual(modes.slice().sort(), ['css', 'golang', 'htmlmixed', 'javascript', 'json', 'markdown', 'xml', 'yaml'])
  assert.equal(await page.locator('#publish-button, #schedule-button').count(), 0)
  assert.deepEqual(unexpected(errors), [])
  await context.close()
})

test('publish and schedule with a site generator', async () => {
  const bin = join(server.root, 'bin')
  mkdirSync(bin, { recursive: true })
  const log = join(server.root, 'hugo.log')
  writeFileSync(join(bin, 'hugo'), `#!/bin/sh\necho "$@" >> '${log}'\nif [ "$1" = new ]; then mkdir -p "content/$(dirname "$2")"; printf -- '---\\ntitle: new\\n---\\n\\nbody\\n' > "content/$2"; fi\nexit 0\n`)
  chmodSync(join(bin, 'hugo'), 0o755)
  const oldPath = process.env.PATH
  process.env.PATH = `${bin}:${oldPath}`
  const site = await startServer({ config: { StaticGen: 'hugo' }, files: { 'content/': '', 'content/a.md': '---\ndraft: true\n---\n\ntext\n', 'config.toml': 'title = "x"\n' } })
  process.env.PATH = oldPath
  try {
    const { context, page, requests } = await session(site)
    await page.getByRole('button', { name: 'Hugo New' }).waitFor()
    await page.getByRole('button', { name: 'Preview' }).click()
    assert.deepEqual(await page.evaluate(() => window.__opened), ['/preview/'])
    await open(page, site, '/files/content/a.md', '#editor')
    await page.locator('#publish-button').waitFor()
    const puts = []
    page.on('request', (r) => { if (r.method() === 'PUT') puts.push(r.headers()) })
    await page.locator('#publish-button').click()
    await page.waitForFunction(() => document.querySelector('#publish-button i').textContent === 'done')
    assert.equal(puts[0].publish, 'true')
    assert.equal(puts[0].schedule, undefined)

    await page.locator('#dropdown #schedule-button').click()
    const date = page.locator('.card.floating input[type="datetime-local"]')
    await page.locator('.card.floating').getByRole('button', { name: 'Schedule', exact: true }).click()
    assert.equal(await store(page, 's.state.show'), 'schedule')
    await date.fill('2031-01-31T09:30')
    await page.locator('.card.floating').getByRole('button', { name: 'Schedule', exact: true }).click()
    await page.waitForFunction(() => document.querySelector('#schedule-button i').textContent === 'done')
    assert.equal(puts.length, 2)
    assert.equal(puts[1].publish, 'false')
    assert.equal(puts[1].schedule, '2031-01-31T09:30')
    assert.equal(await store(page, 's.state.schedule'), '')
    await page.keyboard.press('Control+s')
    await page.waitForFunction(() => document.querySelector('#save-button i').textContent === 'done')
    assert.equal(puts[2].schedule, undefined)

    // New content from an archetype.
    await page.getByRole('button', { name: 'Hugo New' }).click()
    const inputs = page.locator('.card.floating input')
    assert.equal(await inputs.nth(1).inputValue(), 'default')
    await inputs.nth(0).fill('posts/first')
    await inputs.nth(0).press('Enter')
    await page.waitForFunction(() => window.location.pathname === '/files/content/posts/first.markdown')
    await page.locator('#editor').waitFor()
    assert.match(readFileSync(log, 'utf8'), /^new posts\/first\.markdown --kind default$/m)
    assert.ok(existsSync(join(site.scope, 'content', 'posts', 'first.markdown')))
    assert.ok(requests.length > 0)
    await context.close()
  } finally {
    await site.stop()
  }
})
