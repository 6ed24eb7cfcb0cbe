// The only code that writes the store's state. All of it is synchronous.
import Vue from 'vue'
import moment from 'moment'
import 'moment/min/locales.js'
import i18n, { detectLocale } from '../i18n/index.js'

const mutations = {
  closeHovers: (state) => { state.show = null },
  showHover: (state, value) => {
    if (typeof value !== 'object' || value === null) {
      state.show = value
      return
    }
    state.show = value.prompt
    state.showConfirm = value.confirm
  },
  setLoading: (state, value) => { state.loading = value },
  setReload: (state, value) => { state.reload = value },
  setUser: (state, value) => {
    let locale = value && value.locale
    if (!locale) locale = detectLocale()
    // moment keeps its current locale for a code it does not know.
    moment.locale(locale)
    i18n.locale = locale
    state.user = value
  },
  setCSS: (state, value) => { state.css = value },
  setJWT: (state, value) => { state.jwt = value },
  multiple: (state, value) => { state.multiple = value },
  addSelected: (state, value) => { state.selected.push(value) },
  removeSelected: (state, value) => {
    const i = state.selected.indexOf(value)
    if (i === -1) return
    state.selected.splice(i, 1)
  },
  resetSelected: (state) => { state.selected = [] },
  updateUser: (state, value) => {
    if (typeof value !== 'object' || value === null) return
    for (const field of Object.keys(value)) {
      Vue.set(state.user, field, value[field])
    }
  },
  updateRequest: (state, value) => { state.req = value },
  updateClipboard: (state, value) => {
    state.clipboard.key = value.key
    state.clipboard.items = value.items
  },
  setSchedule: (state, value) => { state.schedule = value },
  setProgress: (state, value) => { state.progress = value }
}

export default mutations
