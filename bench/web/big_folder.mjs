// A folder of 10,000 entries in the browser: how long until every entry is on the page, the
// longest main-thread task meanwhile, how long a selection click and Esc block the page, and how
// long a resize of the mosaic takes until the next frame. All figures are measured inside the page
// (Long Tasks and Event Timing, performance.now), in Debian's Chromium on loopback.
// Run: node bench/web/big_folder.mjs  (VANTRY_BIN points at a build; RUNS, default 3)
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { startServer, launch, openPage, signIn } from '../../tests/web/harness.mjs'
import { setViewMode, open } from '../../tests/web/files_helpers.mjs'

const runs = Number(process.env.RUNS || 3)
const entries = 10000
const dirs = 500
const kinds = ['txt', 'png', 'mp3', 'mp4', 'bin']

const server = await startServer()
const big = join(server.scope, 'big')
mkdirSync(big)
for (let i = 0; i < dirs; i++) mkdirSync(join(big, `folder-${String(i).padStart(5, '0')}`))
for (let i = dirs; i < entries; i++) {
  writeFileSync(join(big, `file-${String(i).padStart(5, '0')}.${kinds[i % kinds.length]}`), 'x'.repeat(i % 3000))
}
const route = '/files/big/'

// Installed in every page: long tasks are collected from the start; `__mark()` starts a new
// window of them, `__tasks()` answers the durations since the mark.
function probes () {
  window.__long = []
  window.__events = []
  window.__since = 0
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__long.push({ start: e.startTime, duration: e.duration })
  }).observe({ type: 'longtask' })
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__events.push({ name: e.name, start: e.startTime, duration: e.duration })
  }).observe({ type: 'event', durationThreshold: 16 })
  window.__mark = () => { window.__since = performance.now() }
  window.__tasks = () => window.__long.filter((t) => t.start >= window.__since).map((t) => t.duration)
  // Resolves after the frame that follows now has been drawn.
  window.__afterPaint = () => new Promise((resolve) => requestAnimationFrame(() => {
    const ch = new MessageChannel()
    ch.port1.onmessage = () => resolve(performance.now())
    ch.port2.postMessage(0)
  }))
}

// From the router's push to the first drawn frame with every entry on the page.
async function load (page) {
  await open(page, server, '/files/')
  return page.evaluate(({ route, entries }) => new Promise((resolve) => {
    window.__mark()
    const start = performance.now()
    document.querySelector('#app').__vue__.$router.push(route)
    // A live list, cheap to count in every frame: the entries and the listing's header row.
    const items = document.getElementsByClassName('item')
    const check = () => {
      if (items.length === entries + 1 && document.querySelector('#listing .item:not(.header)') !== null) {
        window.__afterPaint().then((end) => resolve({ shown: end - start, tasks: window.__tasks() }))
      } else {
        requestAnimationFrame(check)
      }
    }
    check()
  }), { route, entries })
}

// How long one input blocks the page: the longest Event Timing entry of the interaction (from the
// input to the next frame drawn after its handlers), and independently the time from the input
// event to the frame after it.
async function blocked (page, act, names) {
  await page.evaluate((names) => {
    window.__events = []
    window.__input = null
    const note = (e) => { if (window.__input === null) window.__input = e.timeStamp }
    for (const n of names) window.addEventListener(n, note, { capture: true, once: true })
  }, names)
  await act()
  return page.evaluate(async (names) => {
    const painted = await window.__afterPaint()
    await window.__afterPaint() // Event Timing entries arrive after the frame
    const timing = window.__events.filter((e) => names.includes(e.name)).reduce((m, e) => Math.max(m, e.duration), 0)
    return { timing, frame: painted - window.__input }
  }, names)
}

async function resize (page, viewport) {
  await page.evaluate(() => {
    window.__mark()
    window.__resized = new Promise((resolve) => {
      window.addEventListener('resize', (e) => {
        const start = e.timeStamp
        window.__afterPaint().then((end) => resolve(end - start))
      }, { once: true, capture: true })
    })
  })
  await page.setViewportSize(viewport)
  const frame = await page.evaluate(() => window.__resized)
  // Tasks that the resize started may end after the frame: let them finish.
  await page.evaluate(() => window.__afterPaint())
  return { frame, tasks: await page.evaluate(() => window.__tasks()) }
}

const median = (list) => { const s = list.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)] }
const worst = (list) => Math.max(0, ...list)
const ms = (v) => `${Math.round(v)} ms`
// Event Timing reports only inputs of 16 ms and more.
const input = (v) => v < 16 ? '<16 ms' : ms(v)

const view = () => ({ shown: [], tasks: [], click: [], clickFrame: [], esc: [], escFrame: [] })
const results = { list: view(), mosaic: { ...view(), resize: [], resizeTasks: [] } }
const browser = await launch()
try {
  for (let run = 0; run < runs; run++) {
    for (const mode of ['list', 'mosaic']) {
      const { context, page } = await openPage(browser)
      await page.addInitScript(probes)
      await signIn(page, server)
      await setViewMode(page, mode)
      const r = results[mode]
      const loaded = await load(page)
      r.shown.push(loaded.shown)
      r.tasks.push(...loaded.tasks)
      const entry = (n) => page.locator(`#listing .item[aria-label="file-${String(n).padStart(5, '0')}.${kinds[n % kinds.length]}"]`)
      // A plain click, a click on another entry, a Ctrl-click, each followed by Esc.
      for (const [n, modifiers] of [[5000, []], [9990, []], [700, ['Control']]]) {
        await entry(n).scrollIntoViewIfNeeded()
        await page.evaluate(() => window.__afterPaint())
        const c = await blocked(page, () => entry(n).click({ modifiers }), ['pointerdown', 'pointerup', 'mousedown', 'mouseup', 'click'])
        r.click.push(c.timing)
        r.clickFrame.push(c.frame)
        const e = await blocked(page, () => page.keyboard.press('Escape'), ['keydown', 'keyup'])
        r.esc.push(e.timing)
        r.escFrame.push(e.frame)
      }
      if (mode === 'mosaic') {
        // Fewer columns, more columns, and a step that keeps the column count.
        for (const viewport of [{ width: 1000, height: 800 }, { width: 1280, height: 800 }, { width: 1260, height: 800 }]) {
          const s = await resize(page, viewport)
          r.resize.push(s.frame)
          r.resizeTasks.push(...s.tasks)
        }
      }
      await context.close()
    }
  }
} finally {
  await browser.close()
  await server.stop()
}

console.log(`folder of ${entries} entries (${dirs} folders), ${runs} runs per view, median / worst`)
for (const [mode, r] of Object.entries(results)) {
  const over = (t) => Math.round(r.tasks.filter((d) => d > t).length / runs * 10) / 10
  console.log(`${mode.padEnd(7)} all shown ${ms(median(r.shown))} / ${ms(worst(r.shown))}; ` +
    `tasks while loading: longest ${ms(worst(r.tasks))}, per load ${over(50)} over 50 ms, ${over(100)} over 100 ms`)
  console.log(`${''.padEnd(7)} selection click ${input(median(r.click))} / ${input(worst(r.click))}; Esc ${input(median(r.esc))} / ${input(worst(r.esc))} ` +
    `(input to the next frame: click ${ms(worst(r.clickFrame))}, Esc ${ms(worst(r.escFrame))} at worst)`)
  if (r.resize) {
    console.log(`${''.padEnd(7)} resize to the next frame ${ms(median(r.resize))} / ${ms(worst(r.resize))}; longest task ${ms(worst(r.resizeTasks))}`)
  }
}
