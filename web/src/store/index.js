// The one state store of the page. Views read it through mapState/mapGetters and change it
// only through the named mutations.
import Vue from 'vue'
import Vuex from 'vuex'
import mutations from './mutations.js'
import getters from './getters.js'
import { readPageValues } from './page.js'

Vue.use(Vuex)

export function initialState (page = readPageValues()) {
  return {
    user: {},
    req: {},
    clipboard: { key: '', items: [] },
    css: page.css,
    recaptcha: page.recaptcha,
    staticGen: page.staticGen,
    baseURL: page.baseURL,
    noAuth: page.noAuth,
    version: page.version,
    jwt: '',
    progress: 0,
    schedule: '',
    loading: false,
    reload: false,
    selected: [],
    multiple: false,
    show: null,
    showConfirm: null
  }
}

export default new Vuex.Store({
  strict: false,
  state: initialState(),
  getters,
  mutations
})
