// Shared steps of the file-browser tests: a directory of its own per test, the view mode, and
// reading the server's state back through the API.
import { mkdirSync, writeFileSync } from 'node:fs'
import { join, dirname } from 'node:path'
import { api } from './harness.mjs'

let counter = 0

// Makes a fresh directory below the scope holding `files` (a name ending in "/" is a
// directory) and answers its route, "/files/<dir>/".
export function fixture (server, files, name = `t${++counter}`) {
  const root = join(server.scope, name)
  mkdirSync(root, { recursive: true })
  for (const [path, content] of Object.entries(files)) {
    const full = join(root, path)
    if (path.endsWith('/')) {
      mkdirSync(full, { recursive: true })
    } else {
      mkdirSync(dirname(full), { recursive: true })
      writeFileSync(full, content)
    }
  }
  return { route: `/files/${encodeURIComponent(name)}/`, dir: root, name }
}

export async function setViewMode (page, viewMode) {
  const user = await page.evaluate(() => document.querySelector('#app').__vue__.$store.state.user)
  const res = await api(page, 'PUT', `/api/users/${user.ID}`, {
    body: JSON.stringify({ what: 'user', which: 'partial', data: { ...user, viewMode } })
  })
  if (res.status !== 200) throw new Error(`view mode: ${res.status} ${res.text}`)
}

// Opens a route of the file area and waits until its content is on show.
export async function open (page, server, route, selector = '#listing, #editor, #previewer, .message') {
  await page.goto(server.url + route)
  await page.waitForFunction(() => document.getElementById('loading') === null)
  await page.locator(selector).first().waitFor()
}

export async function listing (page, route) {
  const res = await api(page, 'GET', '/api/resource' + route.replace(/^\/files/, ''))
  if (res.status !== 200) return null
  return JSON.parse(res.text)
}

export async function names (page, route) {
  const l = await listing(page, route)
  return l && l.items ? l.items.map((i) => i.name).sort() : []
}

export function store (page, expr) {
  return page.evaluate((e) => {
    const s = document.querySelector('#app').__vue__.$store
    return new Function('s', 'return ' + e)(s)
  }, expr)
}

export const item = (page, name) => page.locator(`#listing .item[aria-label="${name.replace(/"/g, '\\"')}"]`)

export const errorNote = (page) => page.locator('.noty_type__error').first()

// Navigates inside the running application (the store, and with it the clipboard, stays).
export async function nav (page, route) {
  await page.evaluate((r) => document.querySelector('#app').__vue__.$router.push(r).catch(() => {}), route)
  await page.waitForFunction((r) => {
    const app = document.querySelector('#app').__vue__
    const d = decodeURIComponent
    return d(app.$route.path) === d(r) && !app.$store.state.loading && d(app.$store.state.req.url || '') === d(r)
  }, route)
}

// Waits until the address shows `route` (compared decoded: escaping may differ in detail).
export function atPath (page, route) {
  return page.waitForFunction((r) => decodeURIComponent(window.location.pathname) === decodeURIComponent(r), route)
}

// The page's errors, less the expected ones: a language without a mode script asks for it once
// and the browser logs the refused answer.
export function unexpected (errors) {
  return errors.filter((e) => !/codemirror\/mode\/|^Failed to load resource: .* 404 \(Not Found\)$/.test(e))
}
