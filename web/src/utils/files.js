// Plain rules of the file area, kept apart from the components so they can be tested alone.
import moment from 'moment'
import { removeLastDir, readable } from './url.js'

// The crumbs of a route path below "/files/": [{ name, url }], at most four, the first of four
// named "..." (it still links to its own directory).
export function breadcrumbs (path) {
  const parts = path.split('/')
  if (parts[0] === '') parts.shift()
  if (parts.length > 0 && parts[parts.length - 1] === '') parts.pop()
  const crumbs = []
  let url = '/'
  for (const part of parts) {
    url += part + '/'
    crumbs.push({ name: readable(part), url })
  }
  crumbs.shift()
  if (crumbs.length > 3) {
    while (crumbs.length > 4) crumbs.shift()
    crumbs[0] = { ...crumbs[0], name: '...' }
  }
  return crumbs
}

// The arrow of a sort header. Name points up only while sorted by name descending; size and
// modified point down only while sorted by themselves ascending.
export function sortIcon (field, sort, order) {
  if (field === 'name') return sort === 'name' && order === 'desc' ? 'arrow_upward' : 'arrow_downward'
  return sort === field && order === 'asc' ? 'arrow_downward' : 'arrow_upward'
}

// The order that a click on a header asks for.
export function clickOrder (field, sort, order) {
  return sortIcon(field, sort, order) === 'arrow_upward' ? 'asc' : 'desc'
}

// What a click on item `index` does to the selection: { prevent, reset, add: [...], remove }.
export function clickSelection (selected, index, { shift = false, ctrl = false, multiple = false } = {}) {
  const result = { prevent: selected.length > 0, reset: false, add: [], remove: null }
  if (selected.includes(index)) {
    result.remove = index
    return result
  }
  if (shift && selected.length === 1) {
    const from = selected[0]
    if (index > from) {
      for (let i = from + 1; i <= index; i++) result.add.push(i)
    } else {
      for (let i = index; i < from; i++) result.add.push(i)
    }
    return result
  }
  if (!ctrl && !multiple) result.reset = true
  result.add.push(index)
  return result
}

// True when any of the file names equals the name of one of the entries.
export function hasConflict (names, items) {
  if (!Array.isArray(items)) return false
  const taken = new Set(items.map((i) => i.name))
  return names.some((n) => taken.has(n))
}

// Mean upload progress in whole percent, rounded up.
export function meanProgress (list) {
  if (list.length === 0) return 0
  const sum = list.reduce((a, b) => a + b, 0)
  return Math.ceil(sum / list.length)
}

const utf8 = new TextEncoder()
const ascii = /^[\x00-\x7f]*$/

// The key of an item: Base64 of its name's UTF-8 bytes. A listing keys every entry at once, so
// the common all-ASCII name (its own UTF-8 form) skips the encoder.
export function itemKey (name) {
  if (ascii.test(name)) return btoa(name)
  const bytes = utf8.encode(name)
  let bin = ''
  for (const b of bytes) bin += String.fromCharCode(b)
  return btoa(bin)
}

// Times as the server writes them: RFC 3339 with an offset.
const rfc3339 = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)$/

// The relative time of `text` against now, as moment(text).fromNow() gives it. A listing shows
// one per entry: the engine's own parser reads such a time to the same instant many times faster
// than moment's, which stays for any other form.
export function fromNow (text) {
  const ms = typeof text === 'string' && rfc3339.test(text) ? Date.parse(text) : NaN
  return (Number.isNaN(ms) ? moment(text) : moment(ms)).fromNow()
}

// The entries `indexes` of `items`, in that order, as the clipboard holds them: `from` an entry's
// route, `name` its name encoded as one path segment.
export function entryPairs (items, indexes) {
  return indexes.map((i) => ({ from: items[i].url, name: encodeURIComponent(items[i].name) }))
}

// The copies or moves that put entries held as `pairs` (see entryPairs) into the folder `dest`, a
// route ending in "/".
export function transfers (pairs, dest) {
  return pairs.map((p) => ({ from: p.from, to: dest + p.name }))
}

// Share links: the ones that never expire first, then by expiry, earliest first.
export function sortLinks (links) {
  return links.slice().sort((a, b) => {
    if (!a.expires && !b.expires) return 0
    if (!a.expires) return -1
    if (!b.expires) return 1
    return new Date(a.expireDate) - new Date(b.expireDate)
  })
}

// Whether a line of the search box runs as a command for this account.
export function isCommand (line, user) {
  if (!user || user.allowCommands !== true || !Array.isArray(user.commands)) return false
  return user.commands.includes(line.split(' ')[0])
}

export function canRunCommands (user) {
  return !!user && user.allowCommands === true && Array.isArray(user.commands) && user.commands.length > 0
}

// The target of the new-file and new-directory dialogs. Each "/"-separated part of the name
// is escaped, so "#", "?" and "%" stay part of the name.
export function newEntryPath (routePath, isListing, name, dir) {
  let path = routePath
  if (!isListing) path = removeLastDir(routePath) + '/'
  path += name.split('/').map(encodeURIComponent).join('/')
  if (dir) path += '/'
  return path.replace('//', '/')
}

// New site-generator content is Markdown: a name without a Markdown extension gets one.
export function archetypePath (path) {
  if (!path.endsWith('.md') && !path.endsWith('.markdown')) path += '.markdown'
  return path
}

// Previous and next routes around `name` in a listing's items.
export function neighbours (items, name) {
  const none = { previous: '', next: '' }
  if (!Array.isArray(items)) return none
  const i = items.findIndex((item) => item.name === name)
  if (i === -1) return none
  return {
    previous: i > 0 ? items[i - 1].url : '',
    next: i < items.length - 1 ? items[i + 1].url : ''
  }
}

// Mosaic columns for a main area of `width` pixels.
export function mosaicColumns (width) {
  return Math.floor(width / 300) || 1
}

export default {
  breadcrumbs,
  sortIcon,
  clickOrder,
  clickSelection,
  hasConflict,
  meanProgress,
  itemKey,
  fromNow,
  entryPairs,
  transfers,
  sortLinks,
  isCommand,
  canRunCommands,
  newEntryPath,
  archetypePath,
  neighbours,
  mosaicColumns
}
