// What the header's controls do, for the keys and dialogs that start the same work, so that no
// one has to find a control on the page and click it.
import Vue from 'vue'
import store from '../store/index.js'
import * as api from './api.js'
import { entryPairs, transfers } from './files.js'

// Requests for work that a component on the page owns: "save" and "publish" (the editor saves
// its text), "upload" (the listing opens its file chooser). The owner listens while it is on the
// page; a request that nobody listens to does nothing. Listeners run at once, inside the user's
// click or key press, which the browser asks for before it opens a file chooser.
export const requests = new Vue()

// The Download button on the route `path`: the viewed file, or the one selected file, is fetched
// as it is; a directory or several entries are asked about their archive format first.
export function download (path) {
  const { req, selected } = store.state
  if (req.kind !== 'listing') {
    api.download(null, path)
    return
  }
  const item = selected.length === 1 ? req.items[selected[0]] : null
  if (item && !item.isDir) {
    api.download(null, item.url)
    return
  }
  store.commit('showHover', 'download')
}

// Copies or moves (`action`, "copy" or "move") the selected entries of the listing into the folder
// `dest`, a route ending in "/": one request per entry, all at once; settles as the API client's
// `copy` and `move` do.
export function transferSelected (action, dest) {
  const { req, selected } = store.state
  return api[action](transfers(entryPairs(req.items, selected), dest))
}
