import { test } from 'node:test'
import assert from 'node:assert/strict'
import { installPage } from './page.mjs'

// The socket protocol follows the page's own, fixed when the client module loads.
installPage({ meta: { base: '/fm' } })
globalThis.location = { protocol: 'https:', host: 'files.example:8443', origin: 'https://files.example:8443' }
const sockets = []
globalThis.WebSocket = class {
  constructor (url) {
    this.url = url
    this.sent = []
    sockets.push(this)
  }

  send (text) { this.sent.push(text) }
}
const api = await import('../../src/utils/api.js')

test('command and search connect below the root URL and send their text once open', () => {
  const onmessage = () => {}
  const onclose = () => {}
  const cases = [
    [api.command, '/files/a%20b/', 'ls -l', 'wss://files.example:8443/fm/api/command/a%20b/'],
    [api.search, '/files', 'type:image x', 'wss://files.example:8443/fm/api/search/']
  ]
  for (const [call, path, text, url] of cases) {
    const ws = call(path, text, onmessage, onclose)
    assert.equal(ws.url, url)
    assert.deepEqual(ws.sent, [], 'nothing goes out before the connection opens')
    ws.onopen()
    assert.deepEqual(ws.sent, [text])
    assert.equal(ws.onmessage, onmessage)
    assert.equal(ws.onclose, onclose)
  }
})
