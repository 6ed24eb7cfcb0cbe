// Starts the real vantry executable on 127.0.0.1 with a temporary database and scope, and
// drives Debian's Chromium through playwright-core (never a downloaded browser).
import { spawn, execFileSync } from 'node:child_process'
import { createRequire } from 'node:module'
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const webDir = join(here, '..', '..', 'web')
const require = createRequire(join(webDir, 'package.json'))
const { chromium } = require('playwright-core')

export const binary = process.env.VANTRY_BIN || join(here, '..', '..', 'build', 'vantry')
export const shotDir = process.env.VANTRY_SCREENSHOTS || join(tmpdir(), 'vantry-screenshots')
export const adminPassword = 'admin-pass-for-tests'

// A running server: { url, root, scope, stop() }. flags are extra command-line flags;
// files maps scope-relative paths to contents (a name ending in "/" is a directory).
export async function startServer ({ flags = [], files = {}, config = {} } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'vantry-web-'))
  const scope = join(root, 'scope')
  mkdirSync(scope)
  for (const [name, content] of Object.entries(files)) {
    const path = join(scope, name)
    if (name.endsWith('/')) {
      mkdirSync(path, { recursive: true })
    } else {
      mkdirSync(dirname(path), { recursive: true })
      writeFileSync(path, content)
    }
  }
  writeFileSync(join(root, 'vantry.json'), JSON.stringify({ AdminPassword: adminPassword, ...config }))
  const child = spawn(binary, ['-a', '127.0.0.1', '-p', '0', '-d', join(root, 'vantry.db'), '-s', scope, ...flags], {
    cwd: root,
    stdio: ['ignore', 'pipe', 'pipe']
  })
  let output = ''
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no "Listening on" line; output:\n${output}`)), 15000)
    const onData = (chunk) => {
      output += chunk
      const m = /Listening on (\S+)/.exec(output)
      if (m) {
        clearTimeout(timer)
        resolve(m[1])
      }
    }
    child.stdout.on('data', onData)
    child.stderr.on('data', (chunk) => { output += chunk })
    child.on('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`vantry ended with ${code}:\n${output}`))
    })
  })
  const port = address.slice(address.lastIndexOf(':') + 1)
  const url = `http://127.0.0.1:${port}`
  // Listening comes before the database is open; wait until pages are served.
  for (let i = 0; i < 100; i++) {
    try {
      const res = await fetch(url + '/login')
      if (res.status === 200) break
    } catch (e) {}
    await new Promise((resolve) => setTimeout(resolve, 50))
  }
  return {
    url,
    root,
    scope,
    log: () => output,
    async stop () {
      child.removeAllListeners('exit')
      child.kill('SIGTERM')
      await new Promise((resolve) => child.once('close', resolve))
      rmSync(root, { recursive: true, force: true })
    }
  }
}

function chromiumPath () {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('which', [name], { encoding: 'utf8' }).trim()
    } catch (e) {}
  }
  throw new Error('chromium is not on PATH (Debian package "chromium")')
}

export async function launch () {
  return chromium.launch({ executablePath: chromiumPath(), headless: true })
}

// A fresh browser context in English with a page that records console errors, page errors and
// every request it makes.
export async function openPage (browser, { viewport = { width: 1280, height: 800 }, locale = 'en-US' } = {}) {
  const context = await browser.newContext({ viewport, locale })
  const page = await context.newPage()
  const errors = []
  const requests = []
  // The browser logs every refused request; refused sign-ins and renewals are expected.
  page.on('console', (msg) => {
    if (msg.type() !== 'error') return
    if (/^Failed to load resource: .* 403 \(Forbidden\)$/.test(msg.text())) return
    errors.push(msg.text())
  })
  page.on('pageerror', (err) => errors.push(String(err)))
  page.on('request', (req) => requests.push(req.url()))
  return { context, page, errors, requests }
}

export async function signIn (page, server, username = 'admin', password = adminPassword) {
  await page.goto(server.url + '/login')
  await page.getByPlaceholder('Username').fill(username)
  await page.getByPlaceholder('Password').fill(password)
  await page.getByRole('button', { name: 'Login' }).click()
  await page.waitForURL((u) => !u.pathname.startsWith('/login'))
}

// Calls the API from inside the page with the page's own token, as the application does.
export async function api (page, method, path, { body, headers = {} } = {}) {
  return page.evaluate(async ({ method, path, body, headers }) => {
    const token = document.cookie.split(';').map((c) => c.trim()).find((c) => c.startsWith('auth='))
    const h = { ...headers }
    if (token) h.Authorization = 'Bearer ' + token.slice(5)
    const res = await fetch(path, { method, headers: h, body })
    return { status: res.status, text: await res.text(), location: res.headers.get('Location') }
  }, { method, path, body, headers })
}

export async function screenshot (page, name) {
  mkdirSync(shotDir, { recursive: true })
  await page.screenshot({ path: join(shotDir, name + '.png'), fullPage: false })
}
