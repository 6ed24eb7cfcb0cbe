// Start-up: the store reads the page shell's values as it is created, the language tables start
// in the browser's language, then one application mounts on #app.
import 'normalize.css'
import 'noty/lib/noty.css'
import './css/fonts.css'
import './css/styles.css'
import 'codemirror/lib/codemirror.css'
import 'codemirror/theme/ttcn.css'
import './css/editor.css'

import Vue from 'vue'
import store from './store/index.js'
import router from './router/index.js'
import i18n from './i18n/index.js'
import notify from './utils/notify.js'
import App from './App.vue'

Vue.config.productionTip = false
Vue.use(notify)
// v-focus: the element takes the focus once it is on the page; v-focus="false" leaves it be.
Vue.directive('focus', {
  inserted: (el, binding) => { if (binding.value !== false) el.focus() }
})

/* eslint-disable no-new */
new Vue({
  el: '#app',
  store,
  router,
  i18n,
  render: (h) => h(App)
})
