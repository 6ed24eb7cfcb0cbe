// The language tables. Every shown text is looked up here by key; a key that the current
// table lacks falls back to English.
import Vue from 'vue'
import VueI18n from 'vue-i18n'
import en from './en.json'
import fr from './fr.json'
import pt from './pt.json'
import ja from './ja.json'
import zhCN from './zh-cn.json'
import zhTW from './zh-tw.json'
import es from './es.json'

Vue.use(VueI18n)

export const messages = { en, fr, pt, ja, 'zh-cn': zhCN, 'zh-tw': zhTW, es }

// The codes in the order the language selector offers them, with the key of each name.
export const languages = [
  { code: 'en', key: 'languages.en' },
  { code: 'fr', key: 'languages.fr' },
  { code: 'pt', key: 'languages.pt' },
  { code: 'ja', key: 'languages.ja' },
  { code: 'zh-cn', key: 'languages.zhCN' },
  { code: 'zh-tw', key: 'languages.zhTW' },
  { code: 'es', key: 'languages.es' }
]

const prefixes = [
  ['en', 'en'], ['fr', 'fr'], ['pt', 'pt'], ['ja', 'ja'],
  ['zh-cn', 'zh-cn'], ['zh-tw', 'zh-tw'], ['zh', 'zh-cn'], ['es', 'es']
]

// The table code for the browser's language; nav is injectable for tests.
export function detectLocale (nav = typeof navigator !== 'undefined' ? navigator : undefined) {
  let tag = nav ? (nav.language || nav.userLanguage) : undefined
  if (!tag) return 'en'
  tag = String(tag).toLowerCase()
  for (const [prefix, code] of prefixes) {
    if (tag.startsWith(prefix)) return code
  }
  return 'en'
}

const i18n = new VueI18n({
  locale: detectLocale(),
  fallbackLocale: 'en',
  messages,
  silentFallbackWarn: true
})

export default i18n
