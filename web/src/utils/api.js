// The one module that talks to the server's API. Paths come in as routes of the file area
// ("/files/..."), already escaped, and go out unchanged after removePrefix.
//
// Rejection values, which callers switch on:
//   fetch:                 an Error whose message is the status as text ("404", "403", ...)
//   post:                  the number 409 when the file exists; else the body text
//   getShare/share/deleteShare: the status number
//   every other operation: the answer's body text
//   no answer at all:      the browser's error (a TypeError from fetch, an event from XHR)
import store from '../store/index.js'

const wsProtocol = typeof window !== 'undefined' && window.location.protocol === 'https:' ? 'wss:' : 'ws:'

// "/files" (alone or followed by "/") taken off the front; always rooted.
export function removePrefix (url) {
  if (url.startsWith('/files') && (url.length === 6 || url[6] === '/')) url = url.slice(6)
  if (url === '') url = '/'
  if (url[0] !== '/') url = '/' + url
  return url
}

function base () {
  return store.state.baseURL
}

function authHeader () {
  return store.state.noAuth ? {} : { Authorization: `Bearer ${store.state.jwt}` }
}

function request (url, opts = {}) {
  return window.fetch(url, { ...opts, headers: { ...authHeader(), ...(opts.headers || {}) } })
}

async function textOr (res, want = 200) {
  const text = await res.text()
  if (res.status !== want) throw text
  return text
}

async function jsonOr (res) {
  if (res.status !== 200) throw await res.text()
  return res.json()
}

export async function fetch (url) {
  const res = await request(`${base()}/api/resource${removePrefix(url)}`)
  if (res.status !== 200) throw new Error(String(res.status))
  return res.json()
}

export async function remove (url) {
  const res = await request(`${base()}/api/resource${removePrefix(url)}`, { method: 'DELETE' })
  return textOr(res)
}

// XMLHttpRequest rather than fetch: only it reports upload progress.
export function post (url, content = '', overwrite = false, onupload) {
  return new Promise((resolve, reject) => {
    const xhr = new window.XMLHttpRequest()
    xhr.open('POST', `${base()}/api/resource${removePrefix(url)}`, true)
    const headers = authHeader()
    for (const name of Object.keys(headers)) xhr.setRequestHeader(name, headers[name])
    if (overwrite) xhr.setRequestHeader('Action', 'override')
    if (typeof onupload === 'function') xhr.upload.onprogress = onupload
    xhr.onload = () => {
      if (xhr.status === 200) resolve(xhr.responseText)
      else if (xhr.status === 409) reject(xhr.status)
      else reject(xhr.responseText)
    }
    xhr.onerror = (error) => reject(error)
    xhr.send(content)
  })
}

export async function put (url, content = '', publish = false, date = '') {
  const headers = { Publish: publish ? 'true' : 'false' }
  if (date !== '' && date !== null && date !== undefined) headers.Schedule = date
  const res = await request(`${base()}/api/resource${removePrefix(url)}`, {
    method: 'PUT',
    headers,
    body: content
  })
  return textOr(res)
}

function moveCopy (items, copy) {
  return Promise.all(items.map(async (item) => {
    const headers = { Destination: removePrefix(item.to) }
    if (copy) headers.Action = 'copy'
    const res = await request(`${base()}/api/resource${removePrefix(item.from)}`, {
      method: 'PATCH',
      headers
    })
    return textOr(res)
  }))
}

export function move (items) {
  return moveCopy(items, false)
}

export function copy (items) {
  return moveCopy(items, true)
}

export async function checksum (url, algo) {
  const res = await request(`${base()}/api/checksum${removePrefix(url)}?algo=${algo}`)
  return textOr(res)
}

function socket (word, url, text, onmessage, onclose) {
  const ws = new window.WebSocket(`${wsProtocol}//${window.location.host}${base()}/api/${word}${removePrefix(url)}`)
  ws.onopen = () => ws.send(text)
  ws.onmessage = onmessage
  ws.onclose = onclose
  return ws
}

// onmessage gets each MessageEvent (its text in .data); onclose the CloseEvent.
export function command (url, text, onmessage, onclose) {
  return socket('command', url, text, onmessage, onclose)
}

export function search (url, text, onmessage, onclose) {
  return socket('search', url, text, onmessage, onclose)
}

// The address that download() opens: one path as itself, several as a "files" list.
export function downloadURL (format, ...files) {
  let url = `${base()}/api/download`
  if (files.length === 1) {
    url += removePrefix(files[0]) + '?'
  } else {
    url += '/?files=' + encodeURIComponent(files.map(removePrefix).join(',')) + '&'
  }
  if (format !== null && format !== undefined) url += `&format=${format}`
  return url
}

export function download (format, ...files) {
  window.open(downloadURL(format, ...files))
}

export async function getSettings () {
  return jsonOr(await request(`${base()}/api/settings/`))
}

export async function updateSettings (value, which) {
  const res = await request(`${base()}/api/settings/`, {
    method: 'PUT',
    body: JSON.stringify({ what: 'settings', which, data: { [which]: value } })
  })
  await textOr(res)
}

export async function getUsers () {
  return jsonOr(await request(`${base()}/api/users/`))
}

export async function getUser (id) {
  return jsonOr(await request(`${base()}/api/users/${id}`))
}

export async function newUser (user) {
  const res = await request(`${base()}/api/users/`, {
    method: 'POST',
    body: JSON.stringify({ what: 'user', which: 'new', data: user })
  })
  await textOr(res, 201)
  return res.headers.get('Location')
}

export async function updateUser (user, which) {
  const res = await request(`${base()}/api/users/${user.ID}`, {
    method: 'PUT',
    body: JSON.stringify({ what: 'user', which: typeof which === 'string' ? which : 'all', data: user })
  })
  await textOr(res)
  return res.headers.get('Location')
}

export async function deleteUser (id) {
  await textOr(await request(`${base()}/api/users/${id}`, { method: 'DELETE' }))
}

export async function getShare (url) {
  const res = await request(`${base()}/api/share${removePrefix(url)}`)
  if (res.status !== 200) throw res.status
  return res.json()
}

export async function share (url, expires = '', unit = 'hours') {
  let address = `${base()}/api/share${removePrefix(url)}`
  if (expires !== '') address += `?expires=${expires}&unit=${unit}`
  const res = await request(address, { method: 'POST' })
  if (res.status !== 200) throw res.status
  return res.json()
}

export async function deleteShare (hash) {
  const res = await request(`${base()}/api/share/${hash}`, { method: 'DELETE' })
  if (res.status !== 200) throw res.status
}

// New content from a site-generator archetype; fulfilled with the route to open.
export async function newArchetype (url, archetype) {
  const res = await request(`${base()}/api/resource${removePrefix(url)}`, {
    method: 'POST',
    headers: { Archetype: encodeURIComponent(archetype) }
  })
  await textOr(res)
  return res.headers.get('Location')
}

// Addresses that views place in the page themselves (the cookie authenticates them).
export function fileDownloadURL (route) {
  return `${base()}/api/download${route.slice(6)}`
}

export function fileInlineURL (route) {
  return `${fileDownloadURL(route)}?&inline=true`
}

export function previewURL () {
  return `${base()}/preview/`
}

export function shareURL (hash) {
  return `${window.location.origin}${base()}/share/${hash}`
}

export function modeURL () {
  return `${base()}/static/js/codemirror/mode/%N/%N.js`
}

// The listing order that the server applies when a listing request names none.
export function setSortCookies (sort, order) {
  const path = base() || '/'
  document.cookie = `sort=${sort}; max-age=31536000; path=${path}`
  document.cookie = `order=${order}; max-age=31536000; path=${path}`
}

export default {
  removePrefix,
  fetch,
  remove,
  post,
  put,
  move,
  copy,
  checksum,
  command,
  search,
  download,
  downloadURL,
  getSettings,
  updateSettings,
  getUsers,
  getUser,
  newUser,
  updateUser,
  deleteUser,
  getShare,
  share,
  deleteShare,
  newArchetype,
  fileDownloadURL,
  fileInlineURL,
  previewURL,
  shareURL,
  modeURL,
  setSortCookies
}
