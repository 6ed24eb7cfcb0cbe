// $showSuccess and $showError, available in every component.
import Noty from 'noty'
import i18n from '../i18n/index.js'
import { issuesURL } from './constants.js'

Noty.overrideDefaults({
  layout: 'bottomRight',
  timeout: 1000,
  progressBar: true,
  closeWith: ['click']
})

function errorText (error) {
  if (error === null || error === undefined) return ''
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  if (typeof error === 'object' && typeof error.message === 'string') return error.message
  return String(error)
}

export function showSuccess (message) {
  new Noty({ type: 'success', text: message }).show()
}

export function showError (error) {
  const n = new Noty({
    type: 'error',
    timeout: false,
    text: errorText(error),
    buttons: [
      // Another site's page gets no handle on this window (as with the credits link).
      Noty.button(i18n.t('buttons.reportIssue'), '', () => {
        window.open(issuesURL, '_blank', 'noopener,noreferrer')
      }),
      Noty.button(i18n.t('buttons.close'), '', () => {
        n.close()
      })
    ]
  })
  n.show()
}

export default {
  install (Vue) {
    Vue.prototype.$showSuccess = showSuccess
    Vue.prototype.$showError = showError
  }
}
