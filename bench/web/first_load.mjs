// First-load cost of the browser application: gzip sizes of the scripts and the stylesheet that
// the page shell loads, and the time until the sign-in view is usable, on loopback.
// Run: node bench/web/first_load.mjs  (VANTRY_BIN and VANTRY_WEB_DIST point at a build)
import { readFileSync } from 'node:fs'
import { gzipSync } from 'node:zlib'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { startServer, launch, openPage } from '../../tests/web/harness.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const dist = process.env.VANTRY_WEB_DIST || join(here, '..', '..', 'build', 'web', 'dist')
const runs = Number(process.env.RUNS || 7)

const shell = readFileSync(join(dist, 'index.html'), 'utf8')
const bundles = [...new Set(shell.match(/static\/(js|css)\/[a-z]+\.[0-9a-f]+\.(js|css)/g))]
let total = 0
console.log('first-load bundle                               raw KiB   gzip KiB')
for (const name of bundles) {
  const data = readFileSync(join(dist, name))
  const gz = gzipSync(data, { level: 9 }).length
  total += gz
  console.log(`${name.padEnd(46)} ${(data.length / 1024).toFixed(1).padStart(8)} ${(gz / 1024).toFixed(1).padStart(10)}`)
}
console.log(`${'total'.padEnd(46)} ${''.padStart(8)} ${(total / 1024).toFixed(1).padStart(10)}`)

const server = await startServer()
const browser = await launch()
const times = []
let modeRequests = 0
try {
  for (let i = 0; i < runs; i++) {
    const { context, page, requests } = await openPage(browser)
    await page.goto(server.url + '/login', { waitUntil: 'commit' })
    // Milliseconds from the start of the navigation until the application marks itself ready
    // (the loading overlay gets "done" and fades), measured inside the page.
    const ready = await page.evaluate(() => new Promise((resolve) => {
      const check = () => {
        const el = document.getElementById('loading')
        if (!el || el.classList.contains('done')) resolve(performance.now())
        else requestAnimationFrame(check)
      }
      check()
    }))
    await page.getByRole('button', { name: 'Login' }).waitFor()
    times.push(Math.round(ready))
    modeRequests += requests.filter((u) => u.includes('/codemirror/mode/')).length
    await context.close()
  }
} finally {
  await browser.close()
  await server.stop()
}
times.sort((a, b) => a - b)
console.log(`sign-in view usable: median ${times[Math.floor(times.length / 2)]} ms, best ${times[0]} ms, worst ${times[times.length - 1]} ms (${runs} cold loads, fresh context each)`)
console.log(`editor mode scripts fetched before any editor: ${modeRequests}`)
