// A stand-in for the browser globals that the application's plain modules touch: the page
// shell's meta elements, the cookie jar, location, fetch and XMLHttpRequest.
export function installPage ({ meta = {}, captcha = false, css = '', language = 'en-US' } = {}) {
  const jar = new Map()
  const cookieWrites = []
  const document = {
    title: '',
    querySelector (sel) {
      const m = /^meta\[name="(.+)"\]$/.exec(sel)
      if (!m || !(m[1] in meta)) return null
      return { getAttribute: () => meta[m[1]] }
    },
    getElementById (id) {
      return id === 'recaptcha-script' && captcha ? {} : null
    },
    get cookie () {
      return Array.from(jar, ([k, v]) => `${k}=${v}`).join('; ')
    },
    set cookie (text) {
      cookieWrites.push(text)
      const [pair, ...attrs] = text.split(';')
      const eq = pair.indexOf('=')
      const name = pair.slice(0, eq).trim()
      const value = pair.slice(eq + 1).trim()
      if (attrs.some((a) => a.trim() === 'max-age=0')) jar.delete(name)
      else jar.set(name, value)
    },
    styleSheets: [],
    createEvent: () => ({ timeStamp: 0 })
  }
  const fetchCalls = []
  const responses = []
  const fakeFetch = async (url, opts = {}) => {
    fetchCalls.push({ url, method: opts.method || 'GET', headers: opts.headers || {}, body: opts.body })
    const next = responses.shift() || { status: 200, body: '' }
    if (next.networkError) throw new TypeError('Failed to fetch')
    return {
      status: next.status,
      ok: next.status >= 200 && next.status < 300,
      headers: { get: (name) => (next.headers || {})[name] ?? null },
      text: async () => next.body,
      json: async () => JSON.parse(next.body)
    }
  }
  const xhrs = []
  class FakeXHR {
    constructor () {
      this.headers = {}
      this.upload = {}
      xhrs.push(this)
    }

    open (method, url) { this.method = method; this.url = url }
    setRequestHeader (name, value) { this.headers[name] = value }
    send (body) { this.body = body }
    // Test side: finish the request.
    answer (status, text) {
      this.status = status
      this.responseText = text
      this.onload()
    }
  }
  globalThis.document = document
  globalThis.window = globalThis
  Object.defineProperty(globalThis, 'navigator', { value: { language, userAgent: 'node' }, configurable: true, writable: true })
  globalThis.location = { protocol: 'http:', host: '127.0.0.1:8080', origin: 'http://127.0.0.1:8080' }
  globalThis.CSS = css
  globalThis.fetch = fakeFetch
  globalThis.XMLHttpRequest = FakeXHR
  return { document, jar, cookieWrites, fetchCalls, responses, xhrs }
}
